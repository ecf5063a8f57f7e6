// The platform damping library, loaded by file name as the host loads it;
// each case in a child process of its own (fresh library state).
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "harness.h"

namespace {

using hydrel_fn = void (*)(void*, void*, const double*, void*, void*, const double*, void*, double*, double*);

const double inf = std::numeric_limits<double>::infinity();
const double nan_d = std::numeric_limits<double>::quiet_NaN();

// Results are compared as bit patterns because == takes +0 and -0 for equal, and the tests tell
// them apart.
uint64_t bits64(double d)
{
    uint64_t u;
    std::memcpy(&u, &d, 8);
    return u;
}

// The child's results travel to the parent as raw bytes, so every bit survives, including the sign
// of a zero and NaN payloads, which a trip through decimal text could lose.
std::string pack_doubles(const std::vector<double>& v)
{
    return std::string(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(double));
}

std::vector<double> unpack_doubles(const std::string& s)
{
    // An empty string gives an empty vector, and bytes short of a whole double are dropped.
    // Callers therefore check the size before they index the result.
    std::vector<double> v(s.size() / sizeof(double));
    std::memcpy(v.data(), s.data(), v.size() * sizeof(double));
    return v;
}

// Runs `body` with the bound export in a fresh process; returns the doubles it produced.
std::vector<double> in_child(const std::function<std::vector<double>(hydrel_fn)>& body)
{
    const auto r = harness::run_in_child([&] {
        harness::library lib("hydrel");
        // The body has to finish while lib is in scope, since the function pointer belongs to the
        // library that lib holds. Only the packed bytes leave the child.
        return pack_doubles(body(reinterpret_cast<hydrel_fn>(lib.symbol("hydrel"))));
    });
    // These checks do not stop the test: whatever data arrived is still returned, and the caller's
    // ASSERT on the size catches a short result.
    EXPECT_EQ(r.exit_status, 0) << "the child did not finish";
    EXPECT_EQ(r.console, "") << "the library prints nothing";
    return unpack_doubles(r.data);
}

// One call with separate arrays; returns force then moment. A sentinel after
// each output array must survive.
std::vector<double> call(hydrel_fn hydrel, const double lin[3], const double ang[3])
{
    double force[4] = {0, 0, 0, -7.5}, moment[4] = {0, 0, 0, -7.5};
    hydrel(nullptr, nullptr, lin, nullptr, nullptr, ang, nullptr, force, moment);
    // The sentinel is compared inside the child, because only the six real outputs are sent back.
    // Only the one element straight after each array is watched.
    if (force[3] != -7.5 || moment[3] != -7.5) throw std::runtime_error("written beyond the third element");
    return {force[0], force[1], force[2], moment[0], moment[1], moment[2]};
}

struct load_case {
    const char* name;
    double lin[3], ang[3];
    double expected[6];  // force x, y, z, moment x, y, z; compared bit for bit
};

TEST(DampingLibrary, ExportsOnlyHydrel)
{
    // Comparing whole sets makes an additional exported name fail as well as a missing one.
    EXPECT_EQ(harness::exported_names("hydrel"), (std::set<std::string>{"hydrel"}));
}

TEST(DampingLibrary, ForceAndMoment)
{
    // The expected loads are minus the velocity times 1e5 along x and y, 1.3e5 along z and 1.3e7
    // about z; rotations about x and y count for nothing. For example, 2 along z gives -2.6e5, and
    // -2^-10 about z gives 1.3e7 / 1024 = 12695.3125, which is exact in binary.
    const load_case cases[] = {
        {"unit velocities", {1, 1, 1}, {1, 1, 1}, {-1.0e5, -1.0e5, -1.3e5, 0, 0, -1.3e7}},
        {"rotations about x and y have no effect",
         {-0.5, 0, 2},
         {3, -4, 0.01},
         {5.0e4, 0, -2.6e5, 0, 0, -1.3e5}},
        {"at rest", {0, 0, 0}, {0, 0, 0}, {0, 0, 0, 0, 0, 0}},
        // Every output is 0 - p with p summed from +0: +0 even for -0 velocities.
        {"negative zeros give positive zeros", {-0.0, -0.0, -0.0}, {-0.0, -0.0, -0.0}, {0, 0, 0, 0, 0, 0}},
        {"large and small velocities",
         {0x1p1000, -0x1p-1000, 3},
         {0, 0, -0x1p-10},
         {-1e5 * 0x1p1000, 1e5 * 0x1p-1000, -3.9e5, 0, 0, 12695.3125}},
        // A finite velocity whose load overflows: infinite in its own row only.
        {"overflow along x", {1e304, 1, 1}, {1, 1, 1}, {-inf, -1.0e5, -1.3e5, 0, 0, -1.3e7}},
    };
    for (const auto& c : cases) {
        const std::vector<double> out = in_child([&](hydrel_fn h) { return call(h, c.lin, c.ang); });
        ASSERT_EQ(out.size(), 6u) << c.name;
        for (int k = 0; k < 6; ++k)
            EXPECT_EQ(bits64(out[k]), bits64(c.expected[k])) << c.name << ", output " << k + 1 << " = " << out[k];
    }
}

TEST(DampingLibrary, RepeatedCallsDoNotAccumulate)
{
    const double lin[3] = {0.25, -1.5, 0.75}, ang[3] = {0.1, 0.2, -0.3};
    const double other_lin[3] = {9, 9, 9}, other_ang[3] = {9, 9, 9};
    const std::vector<double> out = in_child([&](hydrel_fn h) {
        std::vector<double> all;
        for (int k = 0; k < 50; ++k) {
            // Even k uses the first velocities and odd k the second, so a load left over from the
            // call before would show from the second call on.
            const auto r = k % 2 ? call(h, other_lin, other_ang) : call(h, lin, ang);
            all.insert(all.end(), r.begin(), r.end());
        }
        return all;
    });
    ASSERT_EQ(out.size(), 300u);
    const double first[6] = {-2.5e4, 1.5e5, -9.75e4, 0, 0, 3.9e6};
    const double second[6] = {-9e5, -9e5, -1.17e6, 0, 0, -1.17e8};
    for (size_t k = 0; k < out.size(); ++k) {
        // k / 6 is the call and k % 6 the output. For k = 8 that is call 1 counted from zero, so
        // second[2] = -1.17e6 applies.
        const double expected = (k / 6) % 2 ? second[k % 6] : first[k % 6];
        EXPECT_EQ(bits64(out[k]), bits64(expected)) << "call " << k / 6 + 1 << ", output " << k % 6 + 1;
    }
}

// 'i' +infinity, 'm' -infinity, 'n' NaN, per output.
struct nonfinite_case {
    const char* name;
    double lin[3], ang[3];
    // Six letters, one per output, in the order force x, y, z, then moment x, y, z.
    const char* expected;
};

TEST(DampingLibrary, NonFiniteVelocitiesRunThroughTheFullProduct)
{
    // Infinity times a zero coefficient is NaN, so an infinite velocity spoils every row but the
    // one where its coefficient is non-zero. Infinity along x gives 0 - 1e5 * inf = -infinity in
    // the first row and NaN in the other five. About x it has no non-zero coefficient, so all six
    // are NaN. A library that skipped the zero terms would return finite numbers here and fail.
    const nonfinite_case cases[] = {
        {"+inf along x", {inf, 1, 2}, {3, 4, 5}, "mnnnnn"},
        {"-inf about z", {1, 2, 3}, {0, 0, -inf}, "nnnnni"},
        {"inf about x, a zero coefficient", {1, 2, 3}, {inf, 0, 0}, "nnnnnn"},
        {"NaN about y, a zero coefficient", {1, 2, 3}, {0, nan_d, 0}, "nnnnnn"},
        {"NaN along z", {0, 0, nan_d}, {0, 0, 0}, "nnnnnn"},
    };
    for (const auto& c : cases) {
        const std::vector<double> out = in_child([&](hydrel_fn h) { return call(h, c.lin, c.ang); });
        ASSERT_EQ(out.size(), 6u) << c.name;
        for (int k = 0; k < 6; ++k) {
            const double v = out[k];
            const char e = c.expected[k];
            // Any NaN passes, whatever its sign or payload, while an infinity must have the right
            // sign.
            const bool ok = e == 'n' ? std::isnan(v) : (std::isinf(v) && (e == 'i') == (v > 0));
            EXPECT_TRUE(ok) << c.name << ", output " << k + 1 << " = " << v << ", expected " << e;
        }
    }
}

TEST(DampingLibrary, OutputsMayOverlapInputs)
{
    const double lin[3] = {0.5, -2, 1.25}, ang[3] = {7, 8, -0.5};
    const double force[3] = {-5e4, 2e5, -1.625e5}, moment[3] = {0, 0, 6.5e6};
    // Offsets of lin_vel, ang_vel, force and moment into one buffer.
    struct layout {
        const char* name;
        int lin, ang, force, moment;
    };
    // In the interleaved layout force covers elements 1 to 3 and so lands on ang[2] at element 2.
    // If it were written before the angular velocity was read, the moment about z would come out
    // wrong.
    const layout layouts[] = {
        {"force on lin_vel, moment on ang_vel", 0, 3, 0, 3},
        {"force on ang_vel, moment on lin_vel", 0, 3, 3, 0},
        {"outputs shifted by one", 0, 3, 1, 4},
        {"inputs and outputs interleaved", 3, 0, 1, 5},
        {"both outputs on lin_vel: the moment is written last", 0, 3, 0, 0},
    };
    // The highest offset is 5, so the arrays reach element 7 at most; element 8 stays zero and
    // shows a write past the end.
    constexpr int size = 9;
    for (const auto& l : layouts) {
        double expected[size] = {};
        for (int k = 0; k < 3; ++k) {
            expected[l.lin + k] = lin[k];
            expected[l.ang + k] = ang[k];
        }
        // The order matters: inputs first, then force, then moment, so that later writes win where
        // ranges overlap. With outputs shifted by one, element 0 keeps lin[0] = 0.5 and elements 1
        // to 3 hold the force.
        for (int k = 0; k < 3; ++k) expected[l.force + k] = force[k];
        for (int k = 0; k < 3; ++k) expected[l.moment + k] = moment[k];
        const std::vector<double> out = in_child([&](hydrel_fn h) {
            std::vector<double> buf(size, 0.0);
            for (int k = 0; k < 3; ++k) {
                buf[l.lin + k] = lin[k];
                buf[l.ang + k] = ang[k];
            }
            double* b = buf.data();
            h(nullptr, nullptr, b + l.lin, nullptr, nullptr, b + l.ang, nullptr, b + l.force, b + l.moment);
            return buf;
        });
        ASSERT_EQ(out.size(), size_t{size}) << l.name;
        for (int k = 0; k < size; ++k) EXPECT_EQ(bits64(out[k]), bits64(expected[k])) << l.name << ", element " << k;
    }
}

TEST(DampingLibrary, UnusedArgumentsAreNeverTouched)
{
    // Pointers into a page that may be neither read nor written: any access
    // ends the child with a signal.
    const std::vector<double> out = in_child([](hydrel_fn h) {
        void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (page == MAP_FAILED) throw std::runtime_error("mmap");
        char* p = static_cast<char*>(page);
        const double lin[3] = {1, 2, 3}, ang[3] = {4, 5, 6};
        double force[3], moment[3];
        std::vector<double> all;
        // The offsets spread over the page from its first byte to its last eight, 4088 to 4095.
        h(p, p + 8, lin, p + 64, p + 2048, ang, p + 4088, force, moment);
        all.insert(all.end(), force, force + 3);
        all.insert(all.end(), moment, moment + 3);
        // The second call passes addresses that are not mapped memory at all, as well as null, and
        // must give the same six numbers.
        h(reinterpret_cast<void*>(uintptr_t{1}), reinterpret_cast<void*>(~uintptr_t{0}), lin, nullptr,
          reinterpret_cast<void*>(uintptr_t{0xDEADBEEF}), ang, p, force, moment);
        all.insert(all.end(), force, force + 3);
        all.insert(all.end(), moment, moment + 3);
        return all;
    });
    const double expected[6] = {-1e5, -2e5, -3.9e5, 0, 0, -7.8e7};
    ASSERT_EQ(out.size(), 12u);
    for (size_t k = 0; k < 12; ++k) EXPECT_EQ(bits64(out[k]), bits64(expected[k % 6])) << "output " << k;
}

TEST(DampingLibrary, CallerFloatingPointModeDoesNotChangeResults)
{
    // The caller treats subnormals as zero and flushes results to zero,
    // rounding toward zero: a subnormal velocity still counts, and the
    // caller's settings come back.
    const std::vector<double> out = in_child([](hydrel_fn h) {
        // 1e-310 lies below the smallest normal double, about 2.2e-308, but its load of about
        // 1e-305 is normal. A zero result therefore means the input was treated as zero. The
        // thirds are inexact in binary, so their products need rounding and can reveal the wrong
        // rounding mode.
        const double lin[3] = {1e-310, 1.0 / 3.0, 0}, ang[3] = {0, 0, 1.0 / 3.0};
        double force[3], moment[3];
        // 0x8000 flushes results to zero, 0x6000 rounds toward zero, 0x1F80 masks the exceptions
        // and 0x0040 treats subnormal inputs as zero; together they make 0xFFC0.
        const uint32_t csr = 0xFFC0;
        uint32_t csr_after;
        __asm__ volatile("ldmxcsr %0" : : "m"(csr));
        h(nullptr, nullptr, lin, nullptr, nullptr, ang, nullptr, force, moment);
        __asm__ volatile("stmxcsr %0" : "=m"(csr_after));
        const uint32_t csr_default = 0x1F80;
        // The default mode returns before any further floating-point work in the child.
        __asm__ volatile("ldmxcsr %0" : : "m"(csr_default));
        // The low six bits are sticky exception flags that the arithmetic may raise, so they are
        // left out of the comparison. The verdict travels as 1.0 or 0.0 because in_child returns
        // only doubles.
        return std::vector<double>{force[0], force[1], moment[2], double((csr_after & ~0x3Fu) == csr)};
    });
    ASSERT_EQ(out.size(), 4u);
    // volatile keeps the compiler from folding the products, so they are worked out at run time.
    volatile double v = 1e-310, third = 1.0 / 3.0;  // computed here, in the default mode
    EXPECT_EQ(bits64(out[0]), bits64(0.0 - 1.0e5 * v));
    EXPECT_EQ(bits64(out[1]), bits64(0.0 - 1.0e5 * third));
    EXPECT_EQ(bits64(out[2]), bits64(0.0 - 1.3e7 * third));
    // Guards the first comparison, which would also pass if both sides had been flushed to zero.
    EXPECT_NE(out[0], 0.0);
    EXPECT_EQ(out[3], 1.0) << "the caller's MXCSR was not restored";
}

}  // namespace
