/*
 * Builds one console line in a fixed buffer and sends it to standard output in a single write.
 * Content enters the buffer through text(); real() and integer() format into a local array and
 * pass through it, so its length limit covers them too. Calls chain on one object and end with
 * emit(), which empties the buffer for reuse.
 */
#include "console.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__MINGW32__)
#define xsnprintf __mingw_snprintf
#else
#define xsnprintf snprintf
#endif

void format_real(long double value, char out[24])
{
    if (__builtin_isnan(value) || __builtin_isinf(value)) {
        const char* word = __builtin_isnan(value) ? "Nan" : (value > 0 ? "+Inf" : "-Inf");
        xsnprintf(out, 24, "%23s", word);
        return;
    }
    char digits[64];
    xsnprintf(digits, sizeof digits, "%.14Le", value);  // [-]d<point>dddddddddddddde[+-]dd..
    const bool negative = digits[0] == '-';
    const char* mantissa = negative ? digits + 1 : digits;
    // The point is whatever the process's locale writes; ours is always '.'.
    const size_t point = std::strlen(std::localeconv()->decimal_point);
    const char* e = std::strchr(mantissa, 'e');
    const int exponent = std::atoi(e + 1);  // |exponent| <= 4951 for long double
    const unsigned magnitude = static_cast<unsigned>(exponent < 0 ? -exponent : exponent) % 10000u;
    out[0] = negative ? '-' : ' ';
    out[1] = mantissa[0];
    out[2] = '.';
    // 1.25 prints as 1.25000000000000e+00: the first digit went to out[1], the 14 decimals fill
    // out[3] to out[16], and the exponent is rebuilt as +0000 because printf gives it a varying
    // width.
    std::memcpy(out + 3, mantissa + 1 + point, 14);
    out[17] = 'E';
    out[18] = exponent < 0 ? '-' : '+';
    for (int i = 22, m = static_cast<int>(magnitude); i >= 19; --i, m /= 10) out[i] = static_cast<char>('0' + m % 10);
    out[23] = '\0';
}

console_line& console_line::text(const char* s)
{
    const size_t n = std::strlen(s);
    // One byte stays reserved for the newline of emit(), so a line holds 599 characters and
    // anything longer is cut off silently.
    const size_t room = sizeof buf_ - 1 - len_;
    const size_t take = n < room ? n : room;
    std::memcpy(buf_ + len_, s, take);
    len_ += take;
    return *this;
}

console_line& console_line::real(long double value)
{
    char r[24];
    format_real(value, r);
    return text(r);
}

console_line& console_line::integer(int64_t value)
{
    char r[24];
    xsnprintf(r, sizeof r, "%lld", static_cast<long long>(value));
    return text(r);
}

bool console_line::emit()
{
    buf_[len_++] = '\n';
    const bool ok = std::fwrite(buf_, 1, len_, stdout) == len_;
    len_ = 0;
    return std::fflush(stdout) == 0 && ok;
}

bool console_write(const char* text) { return console_line().text(text).emit(); }

void end_process(int status)
{
    std::fflush(stdout);
    std::exit(status);
}
