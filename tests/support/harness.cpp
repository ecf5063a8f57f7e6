/*
 * Loads the built libraries, runs test bodies in forked children, and supplies the temporary
 * folders, fixtures and text helpers around them. A child's result comes back on two channels: the
 * string its body returns goes through a pipe, its standard output through a temporary file. pack
 * and unpack carry floats in such a string as raw bytes, so bit patterns survive the trip.
 */
#include "harness.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace harness {

std::string library_path(const std::string& name) { return std::string(RILMO_LIB_DIR) + "/" + name + ".so"; }

library::library(const std::string& name) : handle_(dlopen(library_path(name).c_str(), RTLD_NOW | RTLD_LOCAL))
{
    // Throwing here means the destructor never runs, so dlclose is not handed the null handle.
    if (!handle_) throw std::runtime_error(std::string("dlopen: ") + dlerror());
}

library::~library() { dlclose(handle_); }

void* library::symbol(const char* name) const
{
    void* p = dlsym(handle_, name);
    if (!p) throw std::runtime_error(std::string("dlsym ") + name + ": " + dlerror());
    return p;
}

namespace {

std::string read_all(int fd)
{
    std::string s;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
    close(fd);
    return s;
}

}  // namespace

child_result run_in_child(const std::function<std::string()>& body, const std::string& workdir)
{
    // The console goes to a file, so that a large transcript cannot block the child.
    char console_name[] = "/tmp/rilmo-console-XXXXXX";
    const int console_fd = mkstemp(console_name);
    int data_pipe[2];
    if (console_fd < 0 || pipe(data_pipe) != 0) throw std::runtime_error("cannot create the child's channels");
    // Text still buffered in stdout would be duplicated by fork and turn up again in the child's
    // console.
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        close(data_pipe[0]);
        dup2(console_fd, STDOUT_FILENO);
        if (!workdir.empty() && chdir(workdir.c_str()) != 0) _exit(126);
        std::string data;
        try {
            data = body();
        } catch (...) {
            _exit(125);
        }
        // _exit flushes no stdio buffers, so pending console text would be lost without this.
        std::fflush(stdout);
        size_t off = 0;
        // write may accept only part of the data, so off advances by what was taken.
        while (off < data.size()) {
            const ssize_t n = write(data_pipe[1], data.data() + off, data.size() - off);
            if (n <= 0) _exit(124);
            off += static_cast<size_t>(n);
        }
        // _exit skips the exit handlers and static destructors inherited from the parent.
        _exit(0);
    }
    // While the parent holds a write end, read_all would never see the end of the data.
    close(data_pipe[1]);
    child_result r;
    // Read before waiting: a child whose data exceeds the pipe's capacity blocks until someone
    // reads, and waitpid would then never return.
    r.data = read_all(data_pipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    r.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Parent and child share one file offset, which the child's output has moved to the end.
    lseek(console_fd, 0, SEEK_SET);
    r.console = read_all(console_fd);
    unlink(console_name);
    return r;
}

temp_dir::temp_dir()
{
    char name[] = "/tmp/rilmo-test-XXXXXX";
    if (!mkdtemp(name)) throw std::runtime_error("mkdtemp failed");
    path_ = name;
}

temp_dir::~temp_dir()
{
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void temp_dir::write(const std::string& relative, const std::string& content) const
{
    // `relative` must not be an absolute path, since operator/ would then drop the temporary
    // folder.
    const std::filesystem::path p = std::filesystem::path(path_) / relative;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream f(p, std::ios::binary);
    f << content;
}

std::string pack(const std::vector<float>& values)
{
    return std::string(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(float));
}

std::vector<float> unpack(const std::string& data)
{
    // Trailing bytes short of a whole float are dropped: 10 bytes give 2 floats.
    std::vector<float> v(data.size() / sizeof(float));
    if (!v.empty()) std::memcpy(v.data(), data.data(), v.size() * sizeof(float));  // no null pointer to memcpy
    return v;
}

std::set<std::string> exported_names(const std::string& name)
{
    const std::string cmd = std::string(RILMO_NM) + " -D --defined-only " + library_path(name);
    std::set<std::string> names;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return names;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) {
        std::istringstream fields(buf);
        std::string address, type, symbol;
        if (fields >> address >> type >> symbol) names.insert(symbol);
    }
    // A failed nm may have printed some names already, and a partial set must not pass for the
    // full one.
    if (pclose(p) != 0) names.clear();
    return names;
}

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

std::string fixture(const std::string& relative)
{
    std::ifstream f(std::string(RILMO_TESTS_DIR) + "/" + relative, std::ios::binary);
    if (!f) throw std::runtime_error("missing fixture " + relative);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

}  // namespace harness
