// The noise library's input-file parser on arbitrary text. A success gives
// four values and no message, a failure a message and the parameters as
// they were.
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_common.h"
#include "murvane.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Tnoiseparameters p;
    std::memset(&p, 0x5A, sizeof p);
    Tnoiseparameters before;
    std::memcpy(&before, &p, sizeof p);
    std::string error;
    const bool ok = parse_noise_parameters(reinterpret_cast<const char*>(data), size, p, error);
    if (ok && !error.empty()) fuzz::fail("a successful parse with a message");
    if (!ok && error.empty()) fuzz::fail("a failed parse without a message");
    if (!ok && std::memcmp(&before, &p, sizeof p) != 0) fuzz::fail("a failed parse changed the parameters");
    return 0;
}
