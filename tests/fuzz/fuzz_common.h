// Shared by the fuzz targets: the console sent to /dev/null (the libraries
// write their lines to standard output; libFuzzer reports on standard
// error), the controller's records set back to their load state, and values
// drawn from the fuzzer's bytes.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace fuzz {

inline void silence_console()
{
    std::fflush(stdout);
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
        dup2(null, STDOUT_FILENO);
        close(null);
    }
}

inline void fail(const char* what)
{
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

inline std::string read_file(const char* path)
{
    std::string s;
    if (FILE* f = std::fopen(path, "rb")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
        std::fclose(f);
    }
    return s;
}

// A single of any kind: mostly raw bit patterns (NaN, infinities, huge and
// subnormal values included), sometimes a value of a realistic size.
inline float any_float(FuzzedDataProvider& in, float typical)
{
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0: {
        const uint32_t u = in.ConsumeIntegral<uint32_t>();
        float f;
        std::memcpy(&f, &u, 4);
        return f;
    }
    case 1: return typical;
    case 2: return typical * (1.0f + static_cast<float>(in.ConsumeIntegralInRange<int>(-100, 100)) / 100.0f);
    default: {
        static const float special[] = {0.0f, -0.0f, 1.0f, -1.0f, 1e-45f, 1e38f, -1e38f, 3.4028235e38f,
                                        INFINITY, -INFINITY, NAN, 2147483648.0f, -2147483904.0f, 0.01f};
        return special[in.ConsumeIntegralInRange<size_t>(0, sizeof special / sizeof special[0] - 1)];
    }
    }
}

// The time of the next call: forward by a step, repeated, back, or any value.
inline float next_time(FuzzedDataProvider& in, float last)
{
    switch (in.ConsumeIntegralInRange<int>(0, 4)) {
    case 0:
    case 1: return last + 0.01f;
    case 2: return last;
    case 3: return last - static_cast<float>(in.ConsumeIntegralInRange<int>(1, 1000)) * 0.01f;
    default: return any_float(in, last + 0.05f);
    }
}

}  // namespace fuzz
