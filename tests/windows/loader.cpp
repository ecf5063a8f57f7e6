/*
 * Loads a library by name, looks up its entry points and unloads it, with one implementation for
 * Windows and one for systems with dlopen. The plain lookups return null for a missing symbol,
 * while bind, shared by both platforms, ends the program instead. Failures exit with a status of
 * their own: 90 for loading, 91 for binding, 93 for unloading.
 */
#include "loader.h"

#include <cstdio>
#include <cstdlib>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace conformance {

namespace {

// Flushing stdout first keeps the output printed so far ahead of the error message.
[[noreturn]] void fail(int status, const std::string& what)
{
    std::fflush(stdout);
    std::fprintf(stderr, "runner: %s\n", what.c_str());
    std::exit(status);
}

}  // namespace

#if defined(_WIN32)

std::string library_file(const std::string& name) { return name + ".dll"; }

bool module::has_ordinals() { return true; }

// By file name only: the loader finds the library beside the program, as a
// host finds the libraries of its model.
module::module(const std::string& name) : file_(library_file(name))
{
    handle_ = reinterpret_cast<void*>(LoadLibraryA(file_.c_str()));
    if (!handle_) fail(90, "cannot load " + file_ + " (error " + std::to_string(GetLastError()) + ")");
}

void* module::by_name(const char* symbol) const
{
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), symbol));
}

void* module::by_ordinal(int ordinal) const
{
    // MAKEINTRESOURCEA packs the ordinal into the pointer argument where GetProcAddress otherwise
    // expects a name; WORD limits it to 16 bits.
    return reinterpret_cast<void*>(
        GetProcAddress(static_cast<HMODULE>(handle_), MAKEINTRESOURCEA(static_cast<WORD>(ordinal))));
}

void module::unload()
{
    if (!FreeLibrary(static_cast<HMODULE>(handle_))) fail(93, "cannot unload " + file_);
    handle_ = nullptr;
}

#else

#ifndef RILMO_LIB_DIR
#error "RILMO_LIB_DIR names the folder of the built libraries"
#endif

std::string library_file(const std::string& name) { return name + ".so"; }

bool module::has_ordinals() { return false; }

module::module(const std::string& name) : file_(std::string(RILMO_LIB_DIR) + "/" + library_file(name))
{
    // RTLD_NOW makes unresolved functions fail here rather than at their first call.
    handle_ = dlopen(file_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) fail(90, "cannot load " + file_ + ": " + dlerror());
}

void* module::by_name(const char* symbol) const { return dlsym(handle_, symbol); }

void* module::by_ordinal(int) const { return nullptr; }

void module::unload()
{
    // Pointers obtained from by_name or bind must not be called once the library is unloaded.
    if (dlclose(handle_) != 0) fail(93, "cannot unload " + file_ + ": " + dlerror());
    handle_ = nullptr;
}

#endif

void* module::bind(const char* symbol, int ordinal, bool use_ordinal) const
{
    // A request by ordinal falls back to the name where has_ordinals is false, so callers can pass
    // both on either platform.
    void* p = use_ordinal && has_ordinals() ? by_ordinal(ordinal) : by_name(symbol);
    if (!p) fail(91, file_ + " does not export " + symbol + " (ordinal " + std::to_string(ordinal) + ")");
    return p;
}

}  // namespace conformance
