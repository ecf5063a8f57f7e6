// The controller's exports: the host's calling convention, the
// floating-point guard, and nothing escaping to the host.
#include "export.h"
#include "fpguard.h"
#include "regulation.h"

HOST_EXPORT void HOST_CALL regulation(int32_t na, float* inputvektor, int32_t nb, float* outputvektor)
{
    (void)na;
    (void)nb;
    fp_guard guard;
    try {
        regulation_call(inputvektor, outputvektor);
    } catch (...) {
    }
}

HOST_EXPORT void HOST_CALL generator(int32_t na, float* inputvektor, int32_t nb, float* outputvektor)
{
    (void)na;
    (void)nb;
    fp_guard guard;
    try {
        generator_call(inputvektor, outputvektor);
    } catch (...) {
    }
}

HOST_EXPORT void HOST_CALL pitchservo(int32_t na, float* inputvektor, int32_t nb, float* outputvektor)
{
    (void)na;
    (void)nb;
    fp_guard guard;
    try {
        pitchservo_call(inputvektor, outputvektor);
    } catch (...) {
    }
}
