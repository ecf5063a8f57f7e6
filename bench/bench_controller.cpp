// The controller's three exports, called through the pointers dlopen gives,
// in steady operation; and the first `regulation` call, which reads and
// echoes the example parameter file.
#include <benchmark/benchmark.h>

#include <chrono>

#include "loader.h"
#include "scenarios.h"

namespace {

using namespace bench;

// The table is filled before timing starts, and the index i runs on from the warm-up into the
// timed loop, so the export sees one unbroken series of times. The warm-up ends with i = 399 at
// 4.00 s and the first timed call is i = 400 at 4.01 s.
void BM_regulation(benchmark::State& state, region r)
{
    enter_workdir();
    instance lib("rilmo_rv42tz");
    const export4 regulation = lib.export4_of("regulation");
    input_table<25> table;
    for (size_t k = 0; k < table.size; ++k) regulation_inputs(r, static_cast<int64_t>(k), table.rows[k].data());
    float in[25], out[15] = {};
    int64_t i = 0;
    {
        quiet q;  // the first call's echo
        for (; i < warmup_calls; ++i) {
            regulation_inputs(r, i, in);
            regulation(25, in, 15, out);
        }
    }
    for (auto _ : state) {
        const auto& row = table[i];
        for (int k = 0; k < 25; ++k) in[k] = row[static_cast<size_t>(k)];
        // Rows repeat after 1024 calls but the time must not: at i = 1024 the row is row 0 again,
        // whose stored time is 0.01 s, while the call needs 10.25 s. Without this line the library
        // would see time run backwards.
        in[1] = step_time(i);
        regulation(25, in, 15, out);
        benchmark::DoNotOptimize(out);
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(BM_regulation, partial_load, region::partial);
BENCHMARK_CAPTURE(BM_regulation, soft_start, region::soft_start);
BENCHMARK_CAPTURE(BM_regulation, transition, region::transition);
BENCHMARK_CAPTURE(BM_regulation, full_load, region::full);
BENCHMARK_CAPTURE(BM_regulation, pitch_stop, region::pitch_stop);

// The first call of a fresh instance: parameter file read, echo (to
// /dev/null here), records set up, first step. Only the call is timed.
void BM_regulation_first_call(benchmark::State& state)
{
    enter_workdir();
    float in[25], out[15] = {};
    regulation_inputs(region::partial, 0, in);
    for (auto _ : state) {
        instance lib("rilmo_rv42tz");
        const export4 regulation = lib.export4_of("regulation");
        // Declared after lib, so standard output is restored before the library is unloaded; it
        // also sits outside the two clock readings.
        quiet q;
        const auto t0 = std::chrono::steady_clock::now();
        regulation(25, in, 15, out);
        const auto t1 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(out);
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
}
BENCHMARK(BM_regulation_first_call)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);

// Both pointers come from one instance, since another copy of the library would have its own
// globals; one regulation call is made before the first generator call.
void BM_generator(benchmark::State& state)
{
    enter_workdir();
    instance lib("rilmo_rv42tz");
    const export4 regulation = lib.export4_of("regulation");
    const export4 generator = lib.export4_of("generator");
    float rin[25], rout[15] = {};
    regulation_inputs(region::partial, 0, rin);
    {
        quiet q;
        regulation(25, rin, 15, rout);
    }
    input_table<15> table;
    for (size_t k = 0; k < table.size; ++k) generator_inputs(static_cast<int64_t>(k), table.rows[k].data());
    float in[15], out[15] = {};
    int64_t i = 0;
    for (; i < warmup_calls; ++i) {
        generator_inputs(i, in);
        generator(15, in, 15, out);
    }
    for (auto _ : state) {
        const auto& row = table[i];
        // Only the first five inputs are ever non-zero; the other ten keep the zeros that
        // generator_inputs wrote in the warm-up.
        for (int k = 0; k < 5; ++k) in[k] = row[static_cast<size_t>(k)];
        in[0] = step_time(i);
        generator(15, in, 15, out);
        benchmark::DoNotOptimize(out);
        ++i;
    }
}
BENCHMARK(BM_generator);

// The loop is closed through out, so only the references can be tabulated; the measured angles
// have to be taken from the last call's commands.
void BM_pitchservo(benchmark::State& state)
{
    instance lib("rilmo_rv42tz");
    const export4 pitchservo = lib.export4_of("pitchservo");
    input_table<3> refs;
    for (size_t k = 0; k < refs.size; ++k)
        for (int b = 0; b < 3; ++b) refs.rows[k][static_cast<size_t>(b)] = pitch_reference(static_cast<int64_t>(k), b);
    // Zeroed because the first warm-up call already reads out as the measured angles.
    float in[15], out[15] = {};
    int64_t i = 0;
    for (; i < warmup_calls; ++i) {
        pitchservo_inputs(i, out, in);
        pitchservo(15, in, 15, out);
    }
    for (auto _ : state) {
        const auto& row = refs[i];
        in[0] = step_time(i);
        for (int b = 0; b < 3; ++b) {
            in[1 + b] = row[static_cast<size_t>(b)];
            in[4 + b] = out[b];  // measured: the previous command
        }
        pitchservo(15, in, 15, out);
        benchmark::DoNotOptimize(out);
        ++i;
    }
}
BENCHMARK(BM_pitchservo);

}  // namespace
