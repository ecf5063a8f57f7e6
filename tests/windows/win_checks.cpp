// Checks that only make sense against the Windows DLLs themselves:
//
//   runner check-exports <library>     every export binds by name and by its
//       ordinal to the same address; decorated names and other ordinals do not
//       bind.
//   runner check-callee-pop <library>  (32-bit only) every export removes
//       exactly its own arguments from the stack: 16 bytes, 36 for hydrel.
//
// Each prints one line per finding and exits with 0 when all hold, 1 if not.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "loader.h"

#define WIN32_LEAN_AND_MEAN
#include <direct.h>
#include <windows.h>

#if defined(__i386__)
// Calls fn with nargs 4-byte arguments pushed right to left and returns how
// many bytes of them the callee removed.
extern "C" uint32_t rilmo_bytes_removed(void* fn, const uint32_t* args, uint32_t nargs);
// Pushes the last argument first and keeps in %ebx the stack pointer from before the pushes. After
// the call, %esp - %ebx + 4 * nargs is what the callee removed: with four arguments, a callee that
// pops its own leaves a difference of 0, giving 16, and one that pops none leaves -16, giving 0.
// Restoring %esp from %ebx balances the stack either way, but relies on the callee preserving %ebx
// and %edi.
__asm__(R"(
    .text
    .globl _rilmo_bytes_removed
    .def _rilmo_bytes_removed; .scl 2; .type 32; .endef
_rilmo_bytes_removed:
    pushl %ebp
    movl %esp, %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    movl 8(%ebp), %eax
    movl 12(%ebp), %esi
    movl 16(%ebp), %edi
    movl %edi, %ecx
    movl %esp, %ebx
1:  testl %ecx, %ecx
    jz 2f
    decl %ecx
    pushl (%esi,%ecx,4)
    jmp 1b
2:  call *%eax
    movl %esp, %eax
    subl %ebx, %eax
    leal (%eax,%edi,4), %eax
    movl %ebx, %esp
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    ret
)");
#endif

namespace {

// argument_bytes serves twice: as the suffix of the decorated names and as the expected callee
// pop.
struct export_entry {
    const char* name;
    int ordinal;
    uint32_t argument_bytes;
};

// An empty table marks an unknown library. Ordinals must run from 1 without gaps, because
// check_exports takes size + 1 as the first unused one.
std::vector<export_entry> exports_of(const std::string& library)
{
    if (library == "rilmo_rv42tz") return {{"pitchservo", 1, 16}, {"generator", 2, 16}, {"regulation", 3, 16}};
    if (library == "kapstel") return {{"servo", 1, 16}};
    if (library == "murvane") return {{"murvane", 1, 16}};
    if (library == "hydrel") return {{"hydrel", 1, 36}};
    return {};
}

// Shared by both checks; any nonzero count turns into exit status 1.
int failures = 0;

void report(bool ok, const std::string& what)
{
    std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
    // Flushed per line, so earlier findings survive if a later library call ends the process.
    std::fflush(stdout);
    if (!ok) ++failures;
}

std::string address(void* p)
{
    char b[32];
    std::snprintf(b, sizeof b, "%p", p);
    return b;
}

int check_exports(const std::string& library)
{
    const std::vector<export_entry> table = exports_of(library);
    conformance::module lib(library);
    for (const export_entry& e : table) {
        void* by_name = lib.by_name(e.name);
        void* by_ordinal = lib.by_ordinal(e.ordinal);
        report(by_name != nullptr, std::string(e.name) + " binds by name");
        // Two null results would also compare equal; the line before this one is what catches a
        // missing name.
        report(by_ordinal == by_name, std::string(e.name) + " is ordinal " + std::to_string(e.ordinal) + " (" +
                                          address(by_ordinal) + " = " + address(by_name) + ")");
        const std::string bytes = std::to_string(e.argument_bytes);
        // For pitchservo these are _pitchservo@16, pitchservo@16 and _pitchservo.
        for (const std::string& decorated : {std::string("_") + e.name + "@" + bytes, std::string(e.name) + "@" + bytes,
                                             std::string("_") + e.name})
            report(lib.by_name(decorated.c_str()) == nullptr, decorated + " is not exported");
    }
    // Three exports probe ordinal 4, a single export probes ordinal 2.
    const int beyond = static_cast<int>(table.size()) + 1;
    report(lib.by_ordinal(beyond) == nullptr, "no ordinal " + std::to_string(beyond));
    for (const char* other : {"DllMain", "DllMain@12", "DllEntryPoint"})
        report(lib.by_name(other) == nullptr, std::string(other) + " is not exported");
    return failures ? 1 : 0;
}

int check_callee_pop(const std::string& library)
{
#if defined(__i386__)
    // murvane reads this file, so it is written before the library is loaded and called. The
    // result of _mkdir is ignored because the folder may already exist.
    if (library == "murvane") {
        _mkdir("data");
        FILE* f = std::fopen("data/murvane.inp", "wb");
        if (!f) return 2;
        std::fputs("0.0\n0.0\n1.0\n0.5\n", f);
        std::fclose(f);
    }
    conformance::module lib(library);
    // One input array serves every four-argument export, sized for regulation, which takes 25
    // elements; those after the first three are zero.
    float in[25] = {1.0f, 10.0f, 0.1f}, out[15] = {};
    double lin[3] = {1, 2, 3}, ang[3] = {4, 5, 6}, force[3], moment[3];
    std::vector<export_entry> order = exports_of(library);
    // Calling generator before the first regulation call would end the process, and the check with
    // it.
    if (library == "rilmo_rv42tz") order = {order[0], order[2], order[1]};  // generator after regulation
    for (const export_entry& e : order) {
        void* fn = lib.by_name(e.name);
        // A missing export is counted and skipped, since the helper would otherwise call through
        // null.
        if (!fn) {
            report(false, std::string(e.name) + " binds by name");
            continue;
        }
        std::vector<uint32_t> args;
        if (e.argument_bytes == 36) {
            // Nine 4-byte words make the 36 bytes. The unused pointers are null, and the casts to
            // uint32_t hold addresses only because this branch is 32-bit.
            args = {0, 0, reinterpret_cast<uint32_t>(lin), 0, 0, reinterpret_cast<uint32_t>(ang), 0,
                    reinterpret_cast<uint32_t>(force), reinterpret_cast<uint32_t>(moment)};
        } else {
            args = {25, reinterpret_cast<uint32_t>(in), 15, reinterpret_cast<uint32_t>(out)};
        }
        const uint32_t removed = rilmo_bytes_removed(fn, args.data(), static_cast<uint32_t>(args.size()));
        report(removed == e.argument_bytes,
               std::string(e.name) + " removes " + std::to_string(removed) + " bytes of arguments");
    }
    return failures ? 1 : 0;
#else
    std::printf("%s: one calling convention on this target, nothing to check\n", library.c_str());
    return 0;
#endif
}

}  // namespace

int windows_check(int argc, char** argv)
{
    const std::string what = argv[1];
    // The count is tested first, so argv[2] is read only when present. Rejecting unknown names
    // here also keeps them from reaching the module constructor, which ends the program with
    // status 90 on failure.
    if (argc != 3 || exports_of(argv[2]).empty()) {
        std::fprintf(stderr, "runner: usage: runner %s <rilmo_rv42tz|kapstel|murvane|hydrel>\n", what.c_str());
        return 2;
    }
    if (what == "check-exports") return check_exports(argv[2]);
    if (what == "check-callee-pop") return check_callee_pop(argv[2]);
    std::fprintf(stderr, "runner: unknown check %s\n", what.c_str());
    return 2;
}
