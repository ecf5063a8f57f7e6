// The one platform-dependent piece of the conformance runner: loading a host
// library by its file name and binding its exports, with LoadLibrary and
// GetProcAddress on Windows and dlopen and dlsym elsewhere.
#pragma once

#include <cstdint>
#include <string>

#include "export.h"

namespace conformance {

// The host's export shapes, called through the host's convention.
using export4 = void(HOST_CALL*)(int32_t na, float* inputvektor, int32_t nb, float* outputvektor);
using export9 = void(HOST_CALL*)(void* a1, void* a2, double* lin_vel, void* a4, void* a5, double* ang_vel,
                                 void* a7, double* force, double* moment);

// File name of a host library on this platform ("rilmo_rv42tz.dll").
std::string library_file(const std::string& name);

class module {
public:
    // Loads the library by file name; on failure writes a line and ends the
    // program with status 90.
    explicit module(const std::string& name);
    module(const module&) = delete;
    module& operator=(const module&) = delete;

    // nullptr when not exported.
    void* by_name(const char* symbol) const;
    // nullptr when not exported, and on platforms without ordinals.
    void* by_ordinal(int ordinal) const;
    // The export `symbol` with ordinal `ordinal`, bound by ordinal where the
    // platform has ordinals and `use_ordinal` is set, else by name; a missing
    // export ends the program with status 91.
    void* bind(const char* symbol, int ordinal, bool use_ordinal) const;

    static bool has_ordinals();

    // Unloads the library (FreeLibrary, dlclose); nothing may be bound after.
    void unload();

private:
    void* handle_;
    std::string file_;
};

}  // namespace conformance
