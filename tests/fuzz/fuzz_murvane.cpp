// The noise export driven by arbitrary channel counts, series lengths,
// parameters and time sequences. The library's state is set back to the
// load state before every input, and its stream seeded, so that a finding
// replays. Inputs that end the process by design are left out: a series
// shorter than the run (its length is at least the number of calls), and
// set-ups that ask for more than a few megabytes.
#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_common.h"
#include "murvane.h"
#include "normal_deviates.h"

extern "C" void murvane(int32_t na, float* inputvektor, int32_t nb, float* outputvektor);

namespace {

void write_parameters(FuzzedDataProvider& in)
{
    std::FILE* f = std::fopen("data/murvane.inp", "wb");
    if (!f) fuzz::fail("cannot write data/murvane.inp");
    const double typical[4] = {0.0, 1.0, 0.6, 0.05};
    for (double t : typical) {
        double v = t;
        if (in.ConsumeBool()) {
            const uint64_t u = in.ConsumeIntegral<uint64_t>();
            std::memcpy(&v, &u, 8);
            if (!std::isfinite(v)) v = t;  // the file holds numbers
        }
        std::fprintf(f, "%.17g\n", v);
    }
    std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    char dir[] = "/tmp/rilmo-fuzz-murvane-XXXXXX";
    if (!mkdtemp(dir) || chdir(dir) != 0) fuzz::fail("cannot make a working folder");
    mkdir("data", 0700);
    fuzz::silence_console();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    first_call = true;
    n_channels = 0;
    n_samples = 0;
    noise_series.reset();
    osc_state.reset();
    step_count = 0;
    time_last = 0;
    normal_seed(12345);
    write_parameters(in);

    const int calls = in.ConsumeIntegralInRange<int>(1, 64);
    const int channels = in.ConsumeIntegralInRange<int>(-3, 40);
    const int extra = in.ConsumeIntegralInRange<int>(0, 64);
    float setup[3] = {static_cast<float>(channels) + 0.9f * static_cast<float>(in.ConsumeBool()),
                      static_cast<float>(calls + extra), 0.0f};
    if (channels < 1 && in.ConsumeBool()) setup[1] = fuzz::any_float(in, 100.0f);  // not used without channels
    std::vector<float> out(64, -7.25f);
    float t = 0;
    for (int call = 0; call < calls; ++call) {
        t = fuzz::next_time(in, t);
        float buf[3] = {setup[0], setup[1], t};
        if (call > 0) {
            buf[0] = fuzz::any_float(in, 5.0f);  // read at the first call only
            buf[1] = fuzz::any_float(in, 5.0f);
        }
        murvane(3, buf, channels, out.data());
        for (size_t k = static_cast<size_t>(channels > 0 ? channels : 0); k < out.size(); ++k)
            if (out[k] != -7.25f) fuzz::fail("murvane wrote past its channels");
    }
    return 0;
}
