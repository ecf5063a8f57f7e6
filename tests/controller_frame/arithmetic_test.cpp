// Checked extended arithmetic: which operations interrupt a computation.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>

#include "xreal.h"

namespace {

// Each table row wraps one operation in a closure; fault_of runs it and turns a thrown arith_fault
// into its kind, and the test compares that with the expected kind, or with nullopt for an
// operation that must complete. The rows set xreal, which interrupts, against ireal, which carries
// on with the IEEE result. A second test looks at values instead: intermediate results keep
// extended precision, sng rounds once at the store, and trunc_i32 drops the fraction.
constexpr long double inf = std::numeric_limits<long double>::infinity();
constexpr long double nan = std::numeric_limits<long double>::quiet_NaN();

// Catches arith_fault alone. An exception of another type passes through and fails the calling
// test, so it cannot be taken for an expected fault; nullopt means that op ran to its end.
std::optional<fault_kind> fault_of(const std::function<void()>& op)
{
    try {
        op();
    } catch (const arith_fault& f) {
        return f.kind;
    }
    return std::nullopt;
}

struct fault_case {
    const char* name;
    std::function<void()> op;
    std::optional<fault_kind> expected;
};

// Volatile, so that storing a result counts as an observable effect and the compiler may not drop
// the store as unused.
volatile long double sink;

TEST(CheckedArithmetic, FaultTable)
{
    const auto inv = fault_kind::invalid;
    const auto dbz = fault_kind::divide_by_zero;
    const auto ovf = fault_kind::overflow;
    // An infinity that comes from an infinite operand is no fault (inf+1, inf/0); one made from
    // finite operands is. Limits: the largest extended value is about 1.19e4932, so 1.1e4932 twice
    // overflows in the sum, and 3.4028235e38 still rounds to the largest single while 3.5e38 does
    // not.
    const fault_case cases[] = {
        {"0/0", [] { sink = (xreal(0) / xreal(0)).v; }, inv},
        {"-0/0", [] { sink = (xreal(-0.0L) / xreal(0)).v; }, inv},
        {"1/0", [] { sink = (xreal(1) / xreal(0)).v; }, dbz},
        {"-1/-0", [] { sink = (xreal(-1) / xreal(-0.0L)).v; }, dbz},
        {"inf/0 is an exact infinity", [] { sink = (xreal(inf) / xreal(0)).v; }, std::nullopt},
        {"inf/inf", [] { sink = (xreal(inf) / xreal(inf)).v; }, inv},
        {"inf-inf", [] { sink = (xreal(inf) - xreal(inf)).v; }, inv},
        {"inf+(-inf)", [] { sink = (xreal(inf) + xreal(-inf)).v; }, inv},
        {"0*inf", [] { sink = (xreal(0) * xreal(inf)).v; }, inv},
        {"inf+1 propagates", [] { sink = (xreal(inf) + xreal(1)).v; }, std::nullopt},
        {"1/inf", [] { sink = (xreal(1) / xreal(inf)).v; }, std::nullopt},
        {"sqrt(-1)", [] { sink = xsqrt(xreal(-1)).v; }, inv},
        {"sqrt(-0)", [] { sink = xsqrt(xreal(-0.0L)).v; }, std::nullopt},
        {"sqrt(NaN)", [] { sink = xsqrt(xreal(nan)).v; }, std::nullopt},
        {"extended overflow in *", [] { sink = (xreal(1e4000L) * xreal(1e4000L)).v; }, ovf},
        {"extended overflow in /", [] { sink = (xreal(1e4000L) / xreal(1e-4000L)).v; }, ovf},
        {"extended overflow in +", [] { sink = (xreal(1.1e4932L) + xreal(1.1e4932L)).v; }, ovf},
        {"underflow is no fault", [] { sink = (xreal(1e-4000L) * xreal(1e-4000L)).v; }, std::nullopt},
        {"store of 3.5e38 to single", [] { sink = sng(xreal(3.5e38L)); }, ovf},
        {"store of -3.5e38 to single", [] { sink = sng(xreal(-3.5e38L)); }, ovf},
        {"store of 3.4028235e38 to single", [] { sink = sng(xreal(3.4028235e38L)); }, std::nullopt},
        {"store of a single denormal", [] { sink = sng(xreal(1e-40L)); }, std::nullopt},
        {"store of infinity", [] { sink = sng(xreal(inf)); }, std::nullopt},
        {"store of NaN", [] { sink = sng(xreal(nan)); }, std::nullopt},
        {"NaN+1", [] { sink = (xreal(nan) + xreal(1)).v; }, std::nullopt},
        {"NaN*inf", [] { sink = (xreal(nan) * xreal(inf)).v; }, std::nullopt},
        {"NaN/0", [] { sink = (xreal(nan) / xreal(0)).v; }, std::nullopt},
        {"0/NaN", [] { sink = (xreal(0) / xreal(nan)).v; }, std::nullopt},
        {"comparisons with NaN",
         [] { sink = (xreal(nan) < xreal(1)) + (xreal(nan) >= xreal(nan)) + (xreal(1) == xreal(nan)); },
         std::nullopt},
        {"ieee policy never faults", [] { sink = (ireal(1) / ireal(0) + ireal(0) / ireal(0)).v; }, std::nullopt},
        {"ieee store beyond single", [] { sink = sng(ireal(3.5e38L)); }, std::nullopt},
        {"truncation of NaN", [] { sink = trunc_i32(std::numeric_limits<float>::quiet_NaN()); }, inv},
        {"truncation of 2^31", [] { sink = trunc_i32(2147483648.0f); }, inv},
        {"truncation of -2^31", [] { sink = trunc_i32(-2147483648.0f); }, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(fault_of(c.op), c.expected) << c.name;
}

TEST(CheckedArithmetic, ResultsAreExtended)
{
    // 1 + 2^-40 survives in extended, not in double or single
    EXPECT_EQ((xreal(1.0f) + xreal(0x1p-40f)).v - 1.0L, 0x1p-40L);
    // 0.1f lies slightly above 0.1, so its exact square is about 0.0100000003. That is past the
    // midpoint between 0.01f and the next single, and the store rounds up.
    EXPECT_EQ(sng(xreal(0.1f) * xreal(0.1f)), 0x1.47ae16p-7f);  // 0.0100000007, not 0.01f
    EXPECT_TRUE(std::isnan(sng(xreal(nan) * xreal(2))));
    EXPECT_EQ(trunc_i32(3.9f), 3);
    // Truncation goes towards zero; rounding down would give -3.
    EXPECT_EQ(trunc_i32(-2.7f), -2);
    // 2^31 - 128 is the largest single below 2^31, so the next single up is already the faulting
    // case of the table.
    EXPECT_EQ(trunc_i32(2147483520.0f), 2147483520);
}

}  // namespace
