// The floating-point guard on its own: an export that returns at once, with
// and without the guard, called through a dlopen pointer. The difference of
// the two is the guard's cost per export. Measured with the host's usual
// settings (x87 and MXCSR at their defaults) and with foreign ones (x87 at
// 53-bit precision, as some hosts set it), where the guard writes and
// restores the control words.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "loader.h"

namespace {

using namespace bench;

void set_x87(uint16_t cw) { __asm__ volatile("fldcw %0" : : "m"(cw)); }

void BM_guard(benchmark::State& state, const char* probe, uint16_t x87)
{
    instance lib("rilmo_guard_probe");
    const export4 fn = lib.export4_of(probe);
    float in[25] = {}, out[15] = {};
    set_x87(x87);
    for (auto _ : state) {
        fn(25, in, 15, out);
        benchmark::ClobberMemory();
    }
    set_x87(0x037F);
}
BENCHMARK_CAPTURE(BM_guard, bare, "probe_bare", 0x037F);
BENCHMARK_CAPTURE(BM_guard, guarded, "probe_guarded", 0x037F);
BENCHMARK_CAPTURE(BM_guard, guarded_foreign_x87, "probe_guarded", 0x027F);

}  // namespace
