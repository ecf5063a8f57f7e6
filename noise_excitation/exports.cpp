// The export of the noise library: the host's calling convention, the
// floating-point guard, and nothing escaping to the host.
#include <new>

#include "console.h"
#include "export.h"
#include "fpguard.h"
#include "murvane.h"

HOST_EXPORT void HOST_CALL murvane(int32_t na, float* inputvektor, int32_t nb, float* outputvektor)
{
    (void)na;
    (void)nb;
    fp_guard guard;
    try {
        murvane_call(inputvektor, outputvektor);
    } catch (const std::bad_alloc&) {
        console_write("murvane: cannot obtain memory");
        end_process(1);
    } catch (...) {
        console_write("murvane: unexpected failure");
        end_process(1);
    }
}
