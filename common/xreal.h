// Extended-precision arithmetic with IEEE fault detection.
//
// Stored values are singles; every formula is evaluated in the 80-bit x87
// extended format (64-bit significand) in the order written and rounded to
// single only where a named value is stored (`sng`).
//
// Two arithmetic policies share one interface:
//   xreal   (checked): invalid operation, division by zero and overflow raise
//           `arith_fault` at the operation itself, so that nothing computed
//           after the fault is stored. NaN operands propagate quietly;
//           comparisons never fault.
//   ireal   (ieee): plain non-trapping IEEE arithmetic, for the libraries that
//           check nothing.
//
// A double never converts implicitly: write extended constants with the L
// suffix (0.95L), so that a constant is the extended value nearest to it.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

static_assert(std::numeric_limits<long double>::digits == 64,
              "long double must be the 80-bit x87 extended format");

// The IEEE conditions that interrupt a computation, and a table index
// beyond its bounds (raised by the table look-up).
enum class fault_kind : uint8_t { invalid, divide_by_zero, overflow, index_range };

struct arith_fault {
    fault_kind kind;
};

const char* fault_name(fault_kind kind);

[[noreturn]] void raise_fault(fault_kind kind);

struct checked_policy {
    static constexpr bool checked = true;
};
struct ieee_policy {
    static constexpr bool checked = false;
};

namespace xreal_detail {

// Called only when a result is not finite: decides whether the operation
// created the non-finite value (a fault) or merely propagated one.
[[gnu::cold]] void classify(long double a, long double b, long double r);
[[gnu::cold]] void classify_div(long double a, long double b, long double r);

inline bool finite(long double v) { return __builtin_isfinite(v); }

// Cheap test on a result: v - v is 0 for every finite v and NaN otherwise.
inline bool nonfinite(long double v)
{
    const long double d = v - v;
    return d != d;
}

}  // namespace xreal_detail

template <class Policy>
class basic_xreal {
public:
    long double v;
    static constexpr bool is_checked = Policy::checked;

    basic_xreal() = default;
    constexpr basic_xreal(long double x) : v(x) {}
    constexpr basic_xreal(float x) : v(x) {}
    constexpr basic_xreal(int x) : v(x) {}
    basic_xreal(double) = delete;  // a constant must be written 0.95L, not 0.95

    friend basic_xreal operator+(basic_xreal a, basic_xreal b)
    {
        const long double r = a.v + b.v;
        if constexpr (Policy::checked) {
            if (__builtin_expect(xreal_detail::nonfinite(r), 0)) xreal_detail::classify(a.v, b.v, r);
        }
        return r;
    }
    friend basic_xreal operator-(basic_xreal a, basic_xreal b)
    {
        const long double r = a.v - b.v;
        if constexpr (Policy::checked) {
            if (__builtin_expect(xreal_detail::nonfinite(r), 0)) xreal_detail::classify(a.v, b.v, r);
        }
        return r;
    }
    friend basic_xreal operator*(basic_xreal a, basic_xreal b)
    {
        const long double r = a.v * b.v;
        if constexpr (Policy::checked) {
            if (__builtin_expect(xreal_detail::nonfinite(r), 0)) xreal_detail::classify(a.v, b.v, r);
        }
        return r;
    }
    friend basic_xreal operator/(basic_xreal a, basic_xreal b)
    {
        if constexpr (Policy::checked) {
            if (__builtin_expect(b.v == 0.0L, 0)) xreal_detail::classify_div(a.v, b.v, 0.0L);
        }
        const long double r = a.v / b.v;
        if constexpr (Policy::checked) {
            if (__builtin_expect(xreal_detail::nonfinite(r), 0)) xreal_detail::classify_div(a.v, b.v, r);
        }
        return r;
    }
    friend basic_xreal operator-(basic_xreal a) { return -a.v; }

    friend bool operator<(basic_xreal a, basic_xreal b) { return a.v < b.v; }
    friend bool operator>(basic_xreal a, basic_xreal b) { return a.v > b.v; }
    friend bool operator<=(basic_xreal a, basic_xreal b) { return a.v <= b.v; }
    friend bool operator>=(basic_xreal a, basic_xreal b) { return a.v >= b.v; }
    friend bool operator==(basic_xreal a, basic_xreal b) { return a.v == b.v; }
};

using xreal = basic_xreal<checked_policy>;
using ireal = basic_xreal<ieee_policy>;

// Rounds an extended value to the single it is stored as. Under the checked
// policy a finite value beyond the single range is an overflow.
template <class Policy>
inline float sng(basic_xreal<Policy> x)
{
    const float f = static_cast<float>(x.v);
    if constexpr (Policy::checked) {
        if (__builtin_expect(__builtin_isinf(f), 0) && xreal_detail::finite(x.v))
            raise_fault(fault_kind::overflow);
    }
    return f;
}

template <class Policy>
inline basic_xreal<Policy> xabs(basic_xreal<Policy> x)
{
    return __builtin_fabsl(x.v);
}

// Evaluates `formula`, a generic lambda over the arithmetic type
// ([&](auto r) { using R = decltype(r); return R(x) * y + z; }), once with
// plain extended arithmetic and, only when that result is not finite, once
// more under `Arith`, so that a fault raises where the checked evaluation
// meets it. Both evaluations round identically, so the result is the same.
//
// This is exact for any formula whose quotients never become divisors:
// NaN, the result of every invalid operation, always reaches the end of
// such a formula, and so does an infinite quotient of a division by zero;
// + - * cannot overflow the extended range from operands in the single
// range within a formula of this size.
template <class Arith, class F>
inline Arith lazy(F formula)
{
    if constexpr (Arith::is_checked) {
        const ireal fast = formula(ireal{});
        if (__builtin_expect(!xreal_detail::nonfinite(fast.v), 1)) return fast.v;
        return formula(Arith{});
    } else {
        return formula(Arith{});
    }
}

// Square root; a negative operand (other than -0) is an invalid operation.
xreal xsqrt(xreal x);

// sin and exp in the extended format: sin from the x87 instruction (the same
// on every target), exp from the target's C library. Two implementations may
// differ in the last bit of an extended result; a stored single rounded from
// it changes only when the value lies within that bit of a rounding boundary
// (about 1 in 2^38).
xreal xsin(xreal x);
xreal xexp(xreal x);

// Truncation toward zero to a 32-bit signed integer. NaN or a value outside
// the 32-bit range is an invalid operation.
int32_t trunc_i32(float x);
