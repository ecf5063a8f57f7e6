// Floating-point environment of an export.
//
// The host may run with another x87 precision or rounding mode, or with
// exceptions unmasked. For the duration of an export the guard puts the x87
// control word at 64-bit precision, round to nearest, all exceptions masked
// (0x037F) and MXCSR at its default (0x1F80), and gives the caller back its
// own settings on return. The control words are only written when they
// differ, which keeps the guard to a few instructions in the usual case.
// The "memory" clobbers keep the compiler from moving loads and stores of
// the export's data across the switches.
#pragma once

#include <cstdint>

class fp_guard {
public:
    static constexpr uint16_t x87_default = 0x037F;
    static constexpr uint32_t mxcsr_default = 0x1F80;
    static constexpr uint32_t mxcsr_flags = 0x003F;

    fp_guard()
    {
        __asm__ volatile("fnstcw %0" : "=m"(cw_));
        __asm__ volatile("stmxcsr %0" : "=m"(csr_));
        if (__builtin_expect(cw_ != x87_default, 0)) {
            const uint16_t cw = x87_default;
            __asm__ volatile("fldcw %0" : : "m"(cw) : "memory");
        }
        if (__builtin_expect((csr_ & ~mxcsr_flags) != mxcsr_default, 0)) {
            const uint32_t csr = mxcsr_default;
            __asm__ volatile("ldmxcsr %0" : : "m"(csr) : "memory");
        }
    }

    ~fp_guard()
    {
        if (__builtin_expect(cw_ != x87_default, 0)) {
            // Flags raised here must not turn into a trap under the caller's masks.
            __asm__ volatile("fnclex\n\tfldcw %0" : : "m"(cw_) : "memory");
        }
        if (__builtin_expect((csr_ & ~mxcsr_flags) != mxcsr_default, 0))
            __asm__ volatile("ldmxcsr %0" : : "m"(csr_) : "memory");
    }

    fp_guard(const fp_guard&) = delete;
    fp_guard& operator=(const fp_guard&) = delete;

private:
    uint16_t cw_;
    uint32_t csr_;
};
