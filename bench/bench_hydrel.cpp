// The damping export with moving platform velocities.
#include <benchmark/benchmark.h>

#include <array>

#include "loader.h"
#include "scenarios.h"

namespace {

using namespace bench;

void BM_hydrel(benchmark::State& state)
{
    instance lib("hydrel");
    const auto hydrel = reinterpret_cast<hydrel_fn>(lib.symbol("hydrel"));
    std::vector<std::array<double, 6>> table(1024);
    // One row holds the linear velocities in elements 0 to 2 and the angular ones in 3 to 5,
    // matching the two pointers passed below. No time is passed, so the index can simply wrap: i =
    // 1024 reads row 0 again.
    for (size_t k = 0; k < table.size(); ++k) hydrel_inputs(static_cast<int64_t>(k), &table[k][0], &table[k][3]);
    double force[3], moment[3];
    size_t i = 0;
    for (auto _ : state) {
        const auto& v = table[i++ % table.size()];
        hydrel(nullptr, nullptr, &v[0], nullptr, nullptr, &v[3], nullptr, force, moment);
        benchmark::DoNotOptimize(force);
        benchmark::DoNotOptimize(moment);
    }
}
BENCHMARK(BM_hydrel);

}  // namespace
