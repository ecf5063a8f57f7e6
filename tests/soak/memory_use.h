// Memory of a soak run's process, read from /proc.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// Under AddressSanitizer the memory of the process also holds the
// sanitizer's own (quarantine, stacks of returned frames, grown lazily):
// the run then checks memory accesses, not memory growth.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool watch_memory = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool watch_memory = false;
#else
constexpr bool watch_memory = true;
#endif
#else
constexpr bool watch_memory = true;
#endif

// VmRSS, VmHWM and RssAnon of a process [KiB]; -1 where unknown. RssAnon is
// the heap and the stacks; VmRSS also counts pages of the libraries' code
// that a later branch touches for the first time.
struct memory_use {
    long rss = -1, hwm = -1, anon = -1;
};

// `process` is a pid, or "self".
inline memory_use memory_of(const std::string& process)
{
    memory_use m;
    FILE* f = std::fopen(("/proc/" + process + "/status").c_str(), "r");
    if (!f) return m;
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, "VmRSS:", 6) == 0) m.rss = std::atol(line + 6);
        if (std::strncmp(line, "VmHWM:", 6) == 0) m.hwm = std::atol(line + 6);
        if (std::strncmp(line, "RssAnon:", 8) == 0) m.anon = std::atol(line + 8);
    }
    std::fclose(f);
    return m;
}
