// The controller's parameter file: arbitrary contents, then a few
// regulation steps with realistic inputs on whatever was read.
#include <cstddef>
#include <cstdint>

#include "controller_reset.h"
#include "export.h"
#include "fuzz_common.h"
#include "init.h"

// Parses arbitrary bytes as the controller's parameter file, then runs eight regulation steps on
// whatever values came out of it. Each input starts with reset_controller, so nothing carries over
// from the one before; the parse comes next, and global_init is set by hand before the first step.
// The fifteen outputs start at -7, and elements 12 to 14 must still hold it after each step.
extern "C" void regulation(int32_t na, float* inputvektor, int32_t nb, float* outputvektor);

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::silence_console();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    reset_controller();
    init_from_text(1, "./control/rilmo_input_rv42tz.1", reinterpret_cast<const char*>(data), size);
    global_init = true;
    float in[25] = {}, out[15];
    for (int k = 0; k < 15; ++k) out[k] = -7.0f;
    const float omega[] = {0.5f, 0.75f, 0.9f, 1.2f, 1.3f, 1.27f, 1.1f, 0.0f};
    for (int i = 0; i < 8; ++i) {
        in[1] = 0.01f * static_cast<float>(i + 1);
        in[2] = omega[i];
        in[3] = in[4] = in[5] = 0.02f * static_cast<float>(i);
        in[6] = 4.0f + 3.0f * static_cast<float>(i);
        in[9] = 0.6f;
        in[10] = 0.09f;
        in[12] = 4.0e6f;
        in[13] = 1.0e6f;
        in[15] = i < 5 ? 1.0e9f : 0.0f;  // the last steps in a pitch stop
        in[17] = 8.0f;
        // The stop type cycles through 1, 2 and 3. In the stop steps i = 5, 6 and 7 it is 3, 1 and
        // 2, so each type is met once.
        in[18] = static_cast<float>(1 + i % 3);
        in[19] = i == 3 ? 0.0f : -1.0f;
        in[20] = 0.5f;
        in[21] = 1.0f;
        in[22] = 8.0f;
        regulation(25, in, 15, out);
        for (int k = 12; k < 15; ++k)
            if (out[k] != -7.0f) fuzz::fail("regulation wrote an output element after the twelfth");
    }
    return 0;
}
