// The position servo's export driven by arbitrary call sequences and
// demands. The library module is compiled into this target so that its
// static state can be set back to the load state before every input.
#include "../../position_servo/exports.cpp"

#include <cstring>

#include "fuzz_common.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::silence_console();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    time_old = 0;
    stepno = 0;
    deltat = 0;
    for (Tservovar& s : servovar) s = {};
    load_servo();

    FuzzedDataProvider in(data, size);
    float t = 0;
    for (int call = 0; call < 64 && in.remaining_bytes() > 0; ++call) {
        float buf_in[4], out[15];
        for (float& o : out) o = -7.25f;
        t = fuzz::next_time(in, t);
        buf_in[0] = t;
        for (int b = 1; b <= 3; ++b) buf_in[b] = fuzz::any_float(in, 0.2f);
        servo(4, buf_in, 3, out);
        // Always within the limits (NaN leaves as the lower limit); nothing past element 3.
        for (int b = 0; b < 3; ++b)
            if (!(out[b] >= -1.5707964f && out[b] <= 1.5707964f)) fuzz::fail("servo output outside its limits");
        for (int k = 3; k < 15; ++k)
            if (out[k] != -7.25f) fuzz::fail("servo wrote an element after the third");
    }
    return 0;
}
