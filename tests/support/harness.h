// Test harness: libraries loaded by file name as the host loads them, each
// case in a child process of its own (the libraries' state is process-global
// and never reset), with its console output and exit status collected.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace harness {

// Path of a built library (rilmo_rv42tz, kapstel, murvane, hydrel).
std::string library_path(const std::string& name);

using export4 = void (*)(int32_t na, float* inputvektor, int32_t nb, float* outputvektor);

// A library loaded with dlopen from its file; symbols bound by name.
class library {
public:
    explicit library(const std::string& name);
    ~library();
    library(const library&) = delete;
    library& operator=(const library&) = delete;

    void* symbol(const char* name) const;
    export4 export4_of(const char* name) const { return reinterpret_cast<export4>(symbol(name)); }

private:
    void* handle_;
};

struct child_result {
    int exit_status = -1;   // exit status, or -1 when the child did not exit normally
    std::string console;    // everything the child wrote to standard output
    std::string data;       // what the body returned
};

// Runs `body` in a forked child whose working directory is `workdir` (when
// not empty) and whose standard output is captured.
child_result run_in_child(const std::function<std::string()>& body, const std::string& workdir = "");

// A temporary folder, removed with its contents at the end of the scope.
class temp_dir {
public:
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;

    const std::string& path() const { return path_; }
    // Writes `content` to `relative` below the folder, creating folders on the way.
    void write(const std::string& relative, const std::string& content) const;

private:
    std::string path_;
};

// Bit pattern of a single, and a single from its bit pattern.
inline uint32_t bits(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}
inline float from_bits(uint32_t u)
{
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

// Floats packed into the string a child returns, and back.
std::string pack(const std::vector<float>& values);
std::vector<float> unpack(const std::string& data);

// Names of the dynamic symbols a built library defines (nm -D --defined-only);
// empty when nm fails.
std::set<std::string> exported_names(const std::string& name);

// Splits console output into its lines (without line ends).
std::vector<std::string> lines(const std::string& text);

// Contents of a file in the source tree's tests folder.
std::string fixture(const std::string& relative);

}  // namespace harness
