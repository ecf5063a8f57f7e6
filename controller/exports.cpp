// The controller's exports: the host's calling convention, the
// floating-point guard, and nothing escaping to the host. `na` and `nb` are
// not read.
#include "export.h"
#include "fpguard.h"
#include "regulation.h"

namespace {

template <void (*call)(const float*, float*)>
void guarded(const float* inputvektor, float* outputvektor)
{
    fp_guard guard;
    try {
        call(inputvektor, outputvektor);
    } catch (...) {
    }
}

}  // namespace

HOST_EXPORT void HOST_CALL regulation(int32_t, float* inputvektor, int32_t, float* outputvektor)
{
    guarded<regulation_call>(inputvektor, outputvektor);
}

HOST_EXPORT void HOST_CALL generator(int32_t, float* inputvektor, int32_t, float* outputvektor)
{
    guarded<generator_call>(inputvektor, outputvektor);
}

HOST_EXPORT void HOST_CALL pitchservo(int32_t, float* inputvektor, int32_t, float* outputvektor)
{
    guarded<pitchservo_call>(inputvektor, outputvektor);
}
