// Test-only library for the benchmarks: two exports of the host's shape
// that return at once, one with the floating-point guard and one without,
// so that the guard's own cost can be measured through a library call.
#include "export.h"
#include "fpguard.h"

HOST_EXPORT void HOST_CALL probe_guarded(int32_t na, float* inputvektor, int32_t nb, float* outputvektor)
{
    fp_guard guard;
    (void)na;
    (void)nb;
    __asm__ volatile("" : : "r"(inputvektor), "r"(outputvektor) : "memory");
}

HOST_EXPORT void HOST_CALL probe_bare(int32_t na, float* inputvektor, int32_t nb, float* outputvektor)
{
    (void)na;
    (void)nb;
    __asm__ volatile("" : : "r"(inputvektor), "r"(outputvektor) : "memory");
}
