// The damping export with arbitrary velocities, on separate and on
// overlapping arrays: the load is read in full before it is written, so
// both give the same bits; the moments about x and y are never finite and
// non-zero.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "fuzz_common.h"

extern "C" void hydrel(void*, void*, const double*, void*, void*, const double*, void*, double*, double*);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    while (in.remaining_bytes() > 0) {
        double v[6];
        for (double& x : v) {
            if (in.ConsumeBool()) {
                const uint64_t u = in.ConsumeIntegral<uint64_t>();
                std::memcpy(&x, &u, 8);
            } else {
                x = static_cast<double>(in.ConsumeIntegralInRange<int>(-1000, 1000)) / 100.0;
            }
        }
        double force[3], moment[3];
        hydrel(nullptr, nullptr, v, nullptr, nullptr, v + 3, nullptr, force, moment);
        // The same velocities with the outputs written over the inputs.
        double shared[6];
        std::memcpy(shared, v, sizeof v);
        hydrel(nullptr, nullptr, shared, nullptr, nullptr, shared + 3, nullptr, shared, shared + 3);
        if (std::memcmp(shared, force, sizeof force) != 0 || std::memcmp(shared + 3, moment, sizeof moment) != 0)
            fuzz::fail("overlapping arrays changed the load");
        for (int k = 0; k < 2; ++k)
            if (std::isfinite(moment[k]) && moment[k] != 0.0) fuzz::fail("moment about x or y");
    }
    return 0;
}
