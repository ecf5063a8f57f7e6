// The libraries, loaded by file name at run time and bound by export name,
// as the host simulator loads them. They are never linked.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace simhost {

using export4 = void (*)(int32_t na, float* inputvektor, int32_t nb, float* outputvektor);
using export_hydrel = void (*)(void*, void*, const double* lin_vel, void*, void*, const double* ang_vel, void*,
                               double* force, double* moment);

struct load_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// File names of the four libraries in the library folder.
inline constexpr const char* controller_file = "rilmo_rv42tz.so";
inline constexpr const char* servo_file = "kapstel.so";
inline constexpr const char* noise_file = "murvane.so";
inline constexpr const char* damping_file = "hydrel.so";

// Opens `folder`/`file` (RTLD_NOW); throws load_error "cannot load <path>: <reason>".
void* open_library(const std::string& folder, const char* file);
// Binds `name` in `handle`; throws load_error "<path>: no export <name>: <reason>".
void* bind_export(void* handle, const std::string& folder, const char* file, const char* name);

struct bound_libraries {
    export4 regulation = nullptr;
    export4 generator = nullptr;
    export4 pitchservo = nullptr;
    export4 servo = nullptr;        // kapstel, when the case uses it
    export4 murvane = nullptr;      // floating cases
    export_hydrel hydrel = nullptr; // floating cases
};

// Loads the libraries a case needs and binds every export of each.
bound_libraries load_libraries(const std::string& folder, bool kapstel, bool floating);

// The default library folder: <folder of the simhost executable>/../lib.
std::string default_library_folder();

}  // namespace simhost
