// Console lines: each message is one line on standard output, completed and
// flushed at once. Numbers follow the system's fixed formats:
//   real     23 characters, " 1.25000000000000E+0000" / "-5.00000000000000E-0001"
//            (15 significant digits, correctly rounded, ties to even)
//   integer  plain decimal, a minus sign when negative
#pragma once

#include <cstddef>
#include <cstdint>

// Writes the 23-character real form of `value` into `out` (24 bytes with the
// terminating NUL). Infinities and NaN are written right-aligned as "+Inf",
// "-Inf" and "Nan".
void format_real(long double value, char out[24]);

class console_line {
public:
    console_line& text(const char* s);
    console_line& real(long double value);
    console_line& integer(int64_t value);

    // Writes the line and flushes standard output; false when that failed.
    bool emit();

private:
    char buf_[600];
    size_t len_ = 0;
};

// Writes one line of plain text; false when the write failed.
bool console_write(const char* text);

// Ends the host process after fatal misuse: standard output is flushed first.
[[noreturn]] void end_process(int status);
