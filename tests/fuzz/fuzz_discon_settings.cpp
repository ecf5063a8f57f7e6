// The DISCON adapter's settings reader on arbitrary text: a failure has a
// message, a success none and a stop type the regulation step knows.
#include <cstdint>
#include <string>

#include "fuzz_common.h"
#include "settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Tdisconsettings s{};
    std::string error;
    const bool ok = read_settings_text("rilmo_discon.in", std::string(reinterpret_cast<const char*>(data), size), s,
                                       error);
    if (ok != error.empty()) fuzz::fail("a message goes with a failure, and only with one");
    // Input 19, the stop type, is regulation_in[9]: it must truncate to 1, 2 or 3,
    // or the regulation step would end the process at a stop.
    if (ok && !(s.regulation_in[9] >= 1.0f && s.regulation_in[9] < 4.0f))
        fuzz::fail("a stop type other than 1, 2 or 3 was accepted");
    return 0;
}
