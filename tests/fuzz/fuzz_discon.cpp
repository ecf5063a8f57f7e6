// The DISCON export driven by arbitrary swap-array contents and call
// sequences (status records of any value, times forward, repeated, back or
// anything, measured values of any size, message and file-name lengths of
// any value) with the example settings file. The adapter's module is
// compiled into this target so that its state, and the controller's, can
// be set back to the load state before every input.
#include "../../discon/adapter.cpp"

#include <cstring>
#include <string>
#include <vector>

#include "controller_reset.h"
#include "fuzz_common.h"

extern "C" void DISCON(float* avrSWAP, int* aviFAIL, const char* accINFILE, char* avcOUTNAME, char* avcMSG);

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::silence_console();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    reset_controller();
    disconvar = {};
    failure_text.clear();

    static const std::string settings = RILMO_EXAMPLES_DIR "/discon/rilmo_discon.in";
    FuzzedDataProvider in(data, size);
    std::vector<float> swap(129, 0.0f);
    char msg[64];
    char outname[8] = {};
    float t = 0;
    for (int call = 0; call < 48 && in.remaining_bytes() > 0; ++call) {
        const int kind = in.ConsumeIntegralInRange<int>(0, 7);
        swap[0] = kind == 0 ? 0.0f : kind == 7 ? fuzz::any_float(in, -1.0f) : (kind == 6 ? -1.0f : 1.0f);
        t = fuzz::next_time(in, t);
        swap[1] = t;
        swap[3] = fuzz::any_float(in, 0.05f);
        swap[32] = fuzz::any_float(in, 0.05f);
        swap[33] = fuzz::any_float(in, 0.05f);
        swap[19] = fuzz::any_float(in, 110.0f);
        swap[20] = fuzz::any_float(in, 1.1f);
        swap[26] = fuzz::any_float(in, 11.0f);
        swap[48] = in.ConsumeBool() ? static_cast<float>(sizeof msg) : static_cast<float>(in.ConsumeIntegralInRange<int>(0, 64));
        swap[49] = in.ConsumeBool() ? static_cast<float>(settings.size()) : fuzz::any_float(in, 300.0f);
        if (!(swap[49] >= static_cast<float>(settings.size())) && !(swap[49] < 1.0f)) swap[49] = static_cast<float>(settings.size());
        swap[128] = in.ConsumeIntegralInRange<int>(0, 15) == 0 ? fuzz::any_float(in, 129.0f) : 129.0f;
        if (swap[128] > 129.0f) swap[128] = 129.0f;  // the array holds 129 records
        std::memset(msg, 0x5A, sizeof msg);
        int fail = 12345;
        DISCON(swap.data(), &fail, settings.c_str(), outname, msg);
        if (fail == 12345) fuzz::fail("aviFAIL not set");
        const size_t room = static_cast<size_t>(swap[48]);
        if (room >= 1 && std::memchr(msg, '\0', room) == nullptr) fuzz::fail("message without its NUL inside record 49 bytes");
        for (size_t k = room; k < sizeof msg; ++k)
            if (static_cast<unsigned char>(msg[k]) != 0x5A) fuzz::fail("message written past record 49 bytes");
    }
    return 0;
}
