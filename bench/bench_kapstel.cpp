// The position servo's export following a moving reference.
#include <benchmark/benchmark.h>

#include "loader.h"
#include "scenarios.h"

namespace {

using namespace bench;

// No output is fed back here, unlike in the pitchservo benchmark, so the inputs depend on i alone.
void BM_servo(benchmark::State& state)
{
    instance lib("kapstel");
    const export4 servo = lib.export4_of("servo");
    input_table<3> refs;
    for (size_t k = 0; k < refs.size; ++k)
        for (int b = 0; b < 3; ++b) refs.rows[k][static_cast<size_t>(b)] = pitch_reference(static_cast<int64_t>(k), b);
    float in[15], out[15] = {};
    int64_t i = 0;
    for (; i < warmup_calls; ++i) {
        servo_inputs(i, in);
        servo(15, in, 15, out);
    }
    for (auto _ : state) {
        const auto& row = refs[i];
        // The time comes from i and not from the table, so it keeps rising when the references
        // start over at i = 1024; elements 4 to 14 stay at the zeros servo_inputs wrote.
        in[0] = step_time(i);
        in[1] = row[0];
        in[2] = row[1];
        in[3] = row[2];
        servo(15, in, 15, out);
        benchmark::DoNotOptimize(out);
        ++i;
    }
}
BENCHMARK(BM_servo);

}  // namespace
