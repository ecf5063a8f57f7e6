// The damping library's export: the host's calling convention and the
// floating-point guard. Arguments 1, 2, 4, 5 and 7 belong to the host's
// interface and are never read or written through.
#include "export.h"
#include "fpguard.h"
#include "hydrel.h"

HOST_EXPORT void HOST_CALL hydrel(void* /*arg1*/, void* /*arg2*/, const double* lin_vel, void* /*arg4*/,
                                  void* /*arg5*/, const double* ang_vel, void* /*arg7*/, double* force,
                                  double* moment)
{
    fp_guard guard;
    hydrel_call(lin_vel, ang_vel, force, moment);
}
