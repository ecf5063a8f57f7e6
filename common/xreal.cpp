#include "xreal.h"

const char* fault_name(fault_kind kind)
{
    switch (kind) {
    case fault_kind::invalid: return "invalid operation";
    case fault_kind::divide_by_zero: return "division by zero";
    case fault_kind::overflow: return "overflow";
    case fault_kind::index_range: return "table index out of range";
    }
    return "arithmetic fault";
}

void raise_fault(fault_kind kind) { throw arith_fault{kind}; }

namespace xreal_detail {

void classify(long double a, long double b, long double r)
{
    if (__builtin_isnan(a) || __builtin_isnan(b)) return;  // a NaN operand propagates
    if (__builtin_isnan(r)) raise_fault(fault_kind::invalid);  // inf - inf, 0 * inf
    if (finite(a) && finite(b)) raise_fault(fault_kind::overflow);
}

void classify_div(long double a, long double b, long double r)
{
    if (__builtin_isnan(a) || __builtin_isnan(b)) return;
    // inf / 0 is an exact infinity, not a division by zero.
    if (b == 0.0L) {
        if (a == 0.0L) raise_fault(fault_kind::invalid);
        if (finite(a)) raise_fault(fault_kind::divide_by_zero);
        return;
    }
    if (__builtin_isnan(r)) raise_fault(fault_kind::invalid);  // inf / inf
    if (finite(a)) raise_fault(fault_kind::overflow);
}

}  // namespace xreal_detail

xreal xsqrt(xreal x)
{
    if (x.v < 0.0L) raise_fault(fault_kind::invalid);
    return sqrtl(x.v);
}

xreal xsin(xreal x)
{
    if (__builtin_isinf(x.v)) raise_fault(fault_kind::invalid);
#if defined(__x86_64__) || defined(__i386__)
    // The x87 instruction is exact to within an ulp of the extended result
    // for |x| < 2^62 and several times faster than the C library's sinl.
    if (__builtin_fabsl(x.v) < 0x1p62L) {
        long double r;
        __asm__("fsin" : "=t"(r) : "0"(x.v));
        return r;
    }
#endif
    return sinl(x.v);
}

xreal xexp(xreal x)
{
    const long double r = expl(x.v);
    if (__builtin_isinf(r) && xreal_detail::finite(x.v)) raise_fault(fault_kind::overflow);
    return r;
}

int32_t trunc_i32(float x)
{
    const long double t = truncl(x);
    if (!(t >= -2147483648.0L && t <= 2147483647.0L)) raise_fault(fault_kind::invalid);
    return static_cast<int32_t>(t);
}
