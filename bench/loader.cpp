/*
 * Gives each benchmark a library whose globals no other instance has touched, by copying the built
 * file under a new name and binding symbols from that copy. The copies and the working folder live
 * in temporary folders made on first use and kept until the program ends. Redirecting standard
 * output acts on the file descriptor, so it also covers what a loaded library prints, and it wraps
 * both loading and unloading.
 */
#include "loader.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace bench {

std::string library_path(const std::string& name)
{
    const std::string built = std::string(RILMO_LIB_DIR) + "/" + name + ".so";
    const std::string probe = std::string(RILMO_BENCH_LIB_DIR) + "/" + name + ".so";
    // The probe folder is used only if the file is there and not in the main one; if neither has
    // it, the main path is returned, so library_built gives false and a copy error names that
    // path.
    return fs::exists(built) || !fs::exists(probe) ? built : probe;
}

bool library_built(const std::string& name) { return fs::exists(library_path(name)); }

namespace {

// A temporary folder, removed with its contents at the end of the program.
struct scratch_folder {
    std::string path;
    explicit scratch_folder(const char* prefix)
    {
        std::string name = std::string("/tmp/") + prefix + "-XXXXXX";
        if (!mkdtemp(name.data())) throw std::runtime_error("mkdtemp failed");
        path = name;
    }
    ~scratch_folder()
    {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

const std::string& copies_dir()
{
    static const scratch_folder dir("rilmo-bench-lib");
    return dir.path;
}

std::atomic<unsigned> copy_counter{0};

}  // namespace

instance::instance(const std::string& name)
{
    // For a file already loaded, dlopen returns the existing handle, so the counter makes every
    // path new: name-0.so, then name-1.so.
    copy_ = copies_dir() + "/" + name + "-" + std::to_string(copy_counter++) + ".so";
    fs::copy_file(library_path(name), copy_, fs::copy_options::overwrite_existing);
    quiet q;  // a library may write its load-time lines
    handle_ = dlopen(copy_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) throw std::runtime_error(std::string("dlopen: ") + dlerror());
}

instance::~instance()
{
    {
        quiet q;
        dlclose(handle_);
    }
    std::error_code ec;
    fs::remove(copy_, ec);
}

void* instance::symbol(const char* name) const
{
    void* p = dlsym(handle_, name);
    if (!p) throw std::runtime_error(std::string("dlsym ") + name + ": " + dlerror());
    return p;
}

const std::string& workdir()
{
    static const scratch_folder folder("rilmo-bench-run");
    static const std::string dir = [] {
        const fs::path d(folder.path);
        fs::create_directories(d / "control");
        fs::copy_file(fs::path(RILMO_EXAMPLES_DIR) / "control" / "rilmo_input_rv42tz.1",
                      d / "control" / "rilmo_input_rv42tz.1");
        fs::create_directories(d / "data");
        std::ofstream(d / "data" / "murvane.inp") << "0.0   mean\n1.0e5 sigma\n0.6   omega\n0.05  zeta\nseed 20261222\n";
        return folder.path;
    }();
    return dir;
}

void enter_workdir()
{
    if (chdir(workdir().c_str()) != 0) throw std::runtime_error("chdir to the working folder failed");
}

quiet::quiet()
{
    // Text already buffered must go to the real output before the descriptor is switched.
    std::fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    close(null);
}

quiet::~quiet()
{
    // Whatever is still buffered must go to /dev/null now; after the dup2 it would appear on the
    // real output.
    std::fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
}

}  // namespace bench
