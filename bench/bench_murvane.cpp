// The noise library: the step with 1, 6 and 32 channels, the set-up of the
// first call for 10^6 and 10^7 deviates, and its normal generator side by
// side with std::normal_distribution<double> over std::mt19937_64.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "loader.h"
#include "normal_deviates.h"
#include "scenarios.h"

namespace {

using namespace bench;

// Resident memory of the process [bytes].
double vm_rss()
{
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmRSS:", 0) == 0) return 1024.0 * std::stod(line.substr(6));
    return 0;
}

// Steady steps: the table is drawn in the warm-up; the series is as long
// as the run (a step past its end ends the process), hence the fixed count.
void BM_murvane_step(benchmark::State& state)
{
    const int channels = static_cast<int>(state.range(0));
    const int64_t calls = state.max_iterations;
    enter_workdir();
    instance lib("murvane");
    const export4 murvane = lib.export4_of("murvane");
    std::vector<float> out(static_cast<size_t>(channels));
    float in[3] = {static_cast<float>(channels), static_cast<float>(warmup_calls + calls + 1), 0.0f};
    int64_t i = 0;
    {
        quiet q;
        for (; i < warmup_calls; ++i) {
            in[2] = step_time(i);
            murvane(3, in, channels, out.data());
        }
    }
    for (auto _ : state) {
        in[2] = static_cast<float>(host_step * static_cast<double>(i + 1));
        murvane(3, in, channels, out.data());
        benchmark::DoNotOptimize(out.data());
        ++i;
    }
}
BENCHMARK(BM_murvane_step)->Arg(1)->Arg(6)->Iterations(2000000);
BENCHMARK(BM_murvane_step)->Arg(32)->Iterations(1000000);

// The first call of a fresh instance: input file, table of n deviates
// (one channel), oscillator start. Only the call is timed; the growth of
// resident memory is reported per byte of the table.
void BM_murvane_setup(benchmark::State& state)
{
    const int64_t n = state.range(0);
    enter_workdir();
    double growth = 0, total = 0;
    for (auto _ : state) {
        instance lib("murvane");
        const export4 murvane = lib.export4_of("murvane");
        float in[3] = {1.0f, static_cast<float>(n), 0.0f}, out[1];
        quiet q;
        const double before = vm_rss();
        const auto t0 = std::chrono::steady_clock::now();
        murvane(3, in, 1, out);
        const auto t1 = std::chrono::steady_clock::now();
        growth = vm_rss() - before;
        const double seconds = std::chrono::duration<double>(t1 - t0).count();
        total += seconds;
        state.SetIterationTime(seconds);
    }
    state.counters["ns_per_deviate"] = 1e9 * total / static_cast<double>(state.iterations() * n);
    state.counters["rss_per_table_byte"] = growth / (8.0 * static_cast<double>(n));
}
BENCHMARK(BM_murvane_setup)->Arg(1000000)->Arg(10000000)->UseManualTime()->Unit(benchmark::kMillisecond);

// The generator alone, filling a vector of 10^6 deviates.
constexpr int64_t fill_count = 1000000;

void BM_normal_fill_murvane(benchmark::State& state)
{
    Tnormalstream s;
    seed_stream(s, 1);
    std::vector<double> v(fill_count);
    for (auto _ : state) {
        fill_normal(s, fill_count, v.data());
        benchmark::DoNotOptimize(v.data());
    }
    state.SetItemsProcessed(state.iterations() * fill_count);
}
BENCHMARK(BM_normal_fill_murvane)->Unit(benchmark::kMillisecond);

void BM_normal_fill_std(benchmark::State& state)
{
    std::mt19937_64 engine(1);
    std::normal_distribution<double> normal;
    std::vector<double> v(fill_count);
    for (auto _ : state) {
        for (double& x : v) x = normal(engine);
        benchmark::DoNotOptimize(v.data());
    }
    state.SetItemsProcessed(state.iterations() * fill_count);
}
BENCHMARK(BM_normal_fill_std)->Unit(benchmark::kMillisecond);

// Both in one measurement, interleaved, so that the ratio holds on a noisy
// machine: throughput of murvane's generator over that of the standard one.
void BM_normal_ratio(benchmark::State& state)
{
    Tnormalstream s;
    seed_stream(s, 1);
    std::mt19937_64 engine(1);
    std::normal_distribution<double> normal;
    std::vector<double> v(fill_count);
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        fill_normal(s, fill_count, v.data());
        benchmark::DoNotOptimize(v.data());
        const auto t1 = std::chrono::steady_clock::now();
        for (double& x : v) x = normal(engine);
        benchmark::DoNotOptimize(v.data());
        const auto t2 = std::chrono::steady_clock::now();
        ours += std::chrono::duration<double>(t1 - t0).count();
        theirs += std::chrono::duration<double>(t2 - t1).count();
    }
    state.counters["murvane_ns"] = 1e9 * ours / static_cast<double>(state.iterations() * fill_count);
    state.counters["std_ns"] = 1e9 * theirs / static_cast<double>(state.iterations() * fill_count);
    state.counters["speedup"] = theirs / ours;
}
BENCHMARK(BM_normal_ratio)->Unit(benchmark::kMillisecond);

}  // namespace
