// The DISCON export: C linkage, the caller's default convention (cdecl on
// 32-bit Windows), the floating-point guard, and nothing escaping to the host.
#include "adapter.h"
#include "export.h"
#include "fpguard.h"

HOST_EXPORT void DISCON(float* avrSWAP, int* aviFAIL, const char* accINFILE, char* avcOUTNAME, char* avcMSG)
{
    (void)avcOUTNAME;  // no logging channels: record 65 is 0
    fp_guard guard;
    int fail = -1;
    try {
        fail = discon_call(avrSWAP, accINFILE, avcMSG);
    } catch (...) {
        discon_message(avrSWAP, avcMSG, "internal error of the controller adapter");
    }
    if (aviFAIL) *aviFAIL = fail;
}
