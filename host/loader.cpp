/*
 * Opens shared libraries at run time and gathers their exports as typed function pointers in one
 * bound_libraries. load_libraries chooses the files, and open_library and bind_export turn a
 * failure of the dynamic loader into a load_error naming the path. The handles are dropped without
 * dlclose, so the pointers stay usable until the process ends.
 */
#include "loader.h"

#include <dlfcn.h>

#include <filesystem>

namespace simhost {

namespace {

std::string path_of(const std::string& folder, const char* file) { return (std::filesystem::path(folder) / file).string(); }

// The cast is unchecked: F has to match the export's real signature.
template <class F>
F bind_as(void* handle, const std::string& folder, const char* file, const char* name)
{
    return reinterpret_cast<F>(bind_export(handle, folder, file, name));
}

}  // namespace

void* open_library(const std::string& folder, const char* file)
{
    const std::string path = path_of(folder, file);
    dlerror();
    // RTLD_NOW makes an unresolved function fail here and not in the middle of a simulation.
    // RTLD_LOCAL keeps equal names in different libraries apart.
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        const char* why = dlerror();
        throw load_error("cannot load " + path + ": " + (why ? why : "unknown reason"));
    }
    return h;
}

void* bind_export(void* handle, const std::string& folder, const char* file, const char* name)
{
    // Clears any older error, so that a message after dlsym belongs to this lookup.
    dlerror();
    void* p = dlsym(handle, name);
    const char* why = dlerror();
    if (!p || why)
        throw load_error(path_of(folder, file) + ": no export " + name + ": " + (why ? why : "the symbol is null"));
    return p;
}

bound_libraries load_libraries(const std::string& folder, bool kapstel, bool floating)
{
    bound_libraries b;
    void* c = open_library(folder, controller_file);
    b.regulation = bind_as<export4>(c, folder, controller_file, "regulation");
    b.generator = bind_as<export4>(c, folder, controller_file, "generator");
    b.pitchservo = bind_as<export4>(c, folder, controller_file, "pitchservo");
    // Pointers of a library that is not asked for stay null.
    if (kapstel) {
        void* k = open_library(folder, servo_file);
        b.servo = bind_as<export4>(k, folder, servo_file, "servo");
    }
    if (floating) {
        void* m = open_library(folder, noise_file);
        b.murvane = bind_as<export4>(m, folder, noise_file, "murvane");
        void* h = open_library(folder, damping_file);
        b.hydrel = bind_as<export_hydrel>(h, folder, damping_file, "hydrel");
    }
    return b;
}

std::string default_library_folder()
{
    std::error_code ec;
    // /opt/x/bin/simhost gives /opt/x/lib.
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return "lib";
    return (exe.parent_path().parent_path() / "lib").string();
}

}  // namespace simhost
