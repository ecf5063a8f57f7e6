// Loading the built libraries as the host does (dlopen by file name, symbols
// bound by name), each benchmark with an instance of its own: the libraries'
// state is process-global and never reset, so every instance is loaded from
// a fresh copy of the file.
#pragma once

#include <cstdint>
#include <string>

namespace bench {

using export4 = void (*)(int32_t na, float* inputvektor, int32_t nb, float* outputvektor);
using hydrel_fn = void (*)(void*, void*, const double*, void*, void*, const double*, void*, double*, double*);

// Path of a built library (rilmo_rv42tz, kapstel, murvane, hydrel, ...).
std::string library_path(const std::string& name);
bool library_built(const std::string& name);

// A fresh instance of a library: the file copied under a new name, loaded,
// and unloaded and removed at the end of the scope.
class instance {
public:
    explicit instance(const std::string& name);
    ~instance();
    instance(const instance&) = delete;
    instance& operator=(const instance&) = delete;

    void* symbol(const char* name) const;
    export4 export4_of(const char* name) const { return reinterpret_cast<export4>(symbol(name)); }

private:
    std::string copy_;
    void* handle_ = nullptr;
};

// A working folder holding control/rilmo_input_rv42tz.1 (the example parameter
// file) and data/murvane.inp, made the current directory for the process.
void enter_workdir();
const std::string& workdir();

// Standard output sent to /dev/null for the scope (the libraries' console
// lines), then restored.
class quiet {
public:
    quiet();
    ~quiet();
    quiet(const quiet&) = delete;
    quiet& operator=(const quiet&) = delete;

private:
    int saved_;
};

}  // namespace bench
