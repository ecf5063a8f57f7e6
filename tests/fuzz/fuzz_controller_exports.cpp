// The controller's three exports driven by arbitrary call sequences and
// input arrays (any time order, NaN, infinities, huge values; gains and
// stop settings of any value), after the example parameter file. Inputs
// that end the process by design are left out: a stop type that truncates
// to an integer other than 1, 2 or 3 (NaN and values outside the 32-bit
// range are faults of the step, and stay in).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "controller_reset.h"
#include "export.h"
#include "fuzz_common.h"
#include "init.h"

extern "C" void regulation(int32_t na, float* inputvektor, int32_t nb, float* outputvektor);
extern "C" void generator(int32_t na, float* inputvektor, int32_t nb, float* outputvektor);
extern "C" void pitchservo(int32_t na, float* inputvektor, int32_t nb, float* outputvektor);

namespace {

std::string parameters;
constexpr float sentinel = -7.25f;

float stop_type(float v)
{
    if (!(v == v) || v >= 2147483648.0f || v <= -2147483904.0f) return v;
    const float t = std::trunc(v);
    if (t >= 1.0f && t <= 3.0f) return v;
    return 1.0f + std::fabs(std::fmod(t, 3.0f));
}

void check_unwritten(const float* out, std::initializer_list<int> elements, const char* what)
{
    for (int k : elements)
        if (out[k - 1] != sentinel) fuzz::fail(what);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    parameters = fuzz::read_file(RILMO_EXAMPLES_DIR "/control/rilmo_input_rv42tz.1");
    if (parameters.empty()) fuzz::fail("example parameter file not found");
    fuzz::silence_console();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    reset_controller();
    init_from_text(1, "./control/rilmo_input_rv42tz.1", parameters.data(), parameters.size());
    global_init = true;

    FuzzedDataProvider in(data, size);
    // Typical values of the regulation inputs 1 to 25.
    static const float typical[25] = {1, 0, 1.1f, 0.05f, 0.05f, 0.05f, 11, 1, 0, 0.6f, 0.09f, 0, 4e6f, 1e6f, 0,
                                      1e9f, 0.5f, 8, 1, -1, 1, 2, 8, 0, 0};
    float times[3] = {0, 0, 0};
    float reg_in[25], reg_out[15] = {};
    for (int k = 0; k < 25; ++k) reg_in[k] = typical[k];
    for (int call = 0; call < 64 && in.remaining_bytes() > 0; ++call) {
        float buf_in[25], out[15];
        for (float& o : out) o = sentinel;
        const int which = in.ConsumeIntegralInRange<int>(0, 2);
        times[which] = fuzz::next_time(in, times[which]);
        if (which == 0) {
            // Change a few elements and keep the rest (the host's gains stay put).
            const int changes = in.ConsumeIntegralInRange<int>(0, 6);
            for (int c = 0; c < changes; ++c) {
                const int k = in.ConsumeIntegralInRange<int>(2, 25);
                reg_in[k - 1] = fuzz::any_float(in, typical[k - 1]);
            }
            reg_in[1] = times[0];
            reg_in[18] = stop_type(reg_in[18]);
            for (int k = 0; k < 25; ++k) buf_in[k] = reg_in[k];
            regulation(25, buf_in, 15, out);
            check_unwritten(out, {13, 14, 15}, "regulation wrote element 13, 14 or 15");
            for (int k = 0; k < 12; ++k) reg_out[k] = out[k];
        } else if (which == 1) {
            for (float& v : buf_in) v = 0;
            buf_in[0] = times[1];
            buf_in[1] = in.ConsumeBool() ? reg_out[0] : fuzz::any_float(in, 4.0e6f);
            buf_in[2] = fuzz::any_float(in, 0.944f);
            buf_in[3] = fuzz::any_float(in, 120.0f);
            buf_in[4] = fuzz::any_float(in, 97.0f);
            generator(15, buf_in, 15, out);
            check_unwritten(out, {5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, "generator wrote an element after the fourth");
        } else {
            for (float& v : buf_in) v = 0;
            buf_in[0] = times[2];
            for (int b = 0; b < 3; ++b) {
                buf_in[1 + b] = in.ConsumeBool() ? reg_out[1] : fuzz::any_float(in, 0.1f);
                buf_in[4 + b] = fuzz::any_float(in, 0.1f);
            }
            pitchservo(15, buf_in, 15, out);
            check_unwritten(out, {4, 5, 6, 10, 11, 12, 13, 14, 15}, "pitchservo wrote an element it does not own");
            // Outputs 7 to 9 echo inputs 2 to 4, unless a fault left all outputs unwritten.
            const bool unwritten = out[0] == sentinel && out[6] == sentinel && out[7] == sentinel && out[8] == sentinel;
            for (int b = 0; b < 3 && !unwritten; ++b)
                if (std::memcmp(&out[6 + b], &buf_in[1 + b], 4) != 0)
                    fuzz::fail("pitchservo outputs 7-9 differ from inputs 2-4");
        }
    }
    return 0;
}
