// Reading rules of the parameter file:
// - a value is found by skipping every character of code 32 or lower (across
//   lines), then taking the following run of characters above 32, at most 64
//   for a real and 32 for an integer;
// - a real is a decimal number with a point and an optional E/e exponent, an
//   integer a signed decimal or a hexadecimal number ($ or 0x) in the 32-bit
//   range; any other run is a read failure;
// - after a line's values the rest of the line is skipped up to and including
//   its line end (LF, CR LF or a lone CR);
// - at the end of the file a value reads as 0.
#include "init.h"

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "console.h"
#include "global.h"

namespace {

struct read_failure {
    std::string detail;
};

// Characters of the file, from memory or from an open file.
class char_source {
public:
    char_source(const char* text, size_t size) : p_(text), end_(text + size) {}
    explicit char_source(FILE* f) : f_(f) {}

    int peek()
    {
        if (f_) {
            const int c = std::getc(f_);
            if (c != EOF) std::ungetc(c, f_);
            return c;
        }
        return p_ < end_ ? static_cast<unsigned char>(*p_) : EOF;
    }
    int get()
    {
        if (f_) return std::getc(f_);
        return p_ < end_ ? static_cast<unsigned char>(*p_++) : EOF;
    }
    // True when the end came from a failed read rather than the end of the file.
    bool failed() const { return f_ && std::ferror(f_); }

private:
    const char* p_ = nullptr;
    const char* end_ = nullptr;
    FILE* f_ = nullptr;
};

class parameter_reader {
public:
    parameter_reader(char_source& src, const char* file_name) : src_(src), file_name_(file_name) {}

    float real()
    {
        char tok[65];
        if (!token(tok, 64)) return 0.0f;
        if (!is_real(tok)) fail(std::string("expected a real number, found '") + tok + "'");
        const long double v = parse_real(tok);
        if (__builtin_isinf(v)) fail(std::string("real number out of range: '") + tok + "'");
        try {
            return sng(xreal(v));
        } catch (const arith_fault&) {
            fail(std::string("real number out of the single range: '") + tok + "'");
        }
    }

    int32_t integer()
    {
        char tok[33];
        if (!token(tok, 32)) return 0;
        int32_t v;
        if (!parse_integer(tok, v)) fail(std::string("expected an integer, found '") + tok + "'");
        return v;
    }

    // Skips the rest of the current line, its line end included.
    void end_line()
    {
        for (;;) {
            const int c = src_.get();
            if (c == EOF) return;
            if (c == '\n') break;
            if (c == '\r') {
                if (src_.peek() == '\n') src_.get();
                break;
            }
        }
        ++line_;
    }

    int line() const { return line_; }

    [[noreturn]] void fail(const std::string& reason)
    {
        throw read_failure{std::string(file_name_) + ", line " + std::to_string(line_) + ": " + reason};
    }

private:
    // Skips characters of code <= 32 and takes a run of at most `max`
    // characters above 32; false at the end of the file.
    bool token(char* out, int max)
    {
        int c;
        while ((c = src_.peek()) != EOF && c <= 32) {
            src_.get();
            if (c == '\n' || (c == '\r' && src_.peek() != '\n')) ++line_;
        }
        if (c == EOF) {
            if (src_.failed()) fail("read error");
            return false;
        }
        int n = 0;
        while (n < max && (c = src_.peek()) != EOF && c > 32) out[n++] = static_cast<char>(src_.get());
        out[n] = '\0';
        return true;
    }

    static bool is_digit(char c) { return c >= '0' && c <= '9'; }

    // [+-] (digits [. [digits]] | . digits) [(E|e) [+-] digits]
    static bool is_real(const char* s)
    {
        if (*s == '+' || *s == '-') ++s;
        int digits = 0;
        while (is_digit(*s)) ++s, ++digits;
        if (*s == '.') {
            ++s;
            while (is_digit(*s)) ++s, ++digits;
        }
        if (digits == 0) return false;
        if (*s == 'e' || *s == 'E') {
            ++s;
            if (*s == '+' || *s == '-') ++s;
            if (!is_digit(*s)) return false;
            while (is_digit(*s)) ++s;
        }
        return *s == '\0';
    }

    // Correctly rounded to extended whatever the process's locale.
    static long double parse_real(const char* s)
    {
        char buf[72];
        std::strcpy(buf, s);
        const char point = *std::localeconv()->decimal_point;
        if (point != '.')
            for (char* p = buf; *p; ++p)
                if (*p == '.') *p = point;
#if defined(__MINGW32__)
        return __mingw_strtold(buf, nullptr);
#else
        return std::strtold(buf, nullptr);
#endif
    }

    static int hex_value(char c)
    {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    static bool parse_integer(const char* s, int32_t& out)
    {
        bool negative = false;
        if (*s == '+' || *s == '-') negative = *s++ == '-';
        int base = 10;
        if (*s == '$') {
            base = 16;
            ++s;
        } else if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
            base = 16;
            s += 2;
        }
        if (*s == '\0') return false;
        const int64_t limit = negative ? 2147483648LL : 2147483647LL;
        int64_t v = 0;
        for (; *s; ++s) {
            const int d = base == 16 ? hex_value(*s) : (is_digit(*s) ? *s - '0' : -1);
            if (d < 0) return false;
            v = v * base + d;
            if (v > limit) return false;
        }
        out = static_cast<int32_t>(negative ? -v : v);
        return true;
    }

    char_source& src_;
    const char* file_name_;
    int line_ = 1;
};

void echo(console_line& line)
{
    if (!line.emit()) throw read_failure{"cannot write to standard output"};
}

void echo(const char* text)
{
    console_line line;
    echo(line.text(text));
}

// Everything after the file is open, up to the starting values.
void read_parameters(parameter_reader& in)
{
    auto& r = regulatorvar;
    const char* step = "";
    try {
        r.omega_ref = in.real();
        echo(console_line().text("omega_ref :").real(r.omega_ref));
        in.end_line();
        r.omega_min = in.real();
        in.end_line();
        r.kga_set = in.real();
        step = "the conversion of kga_set to radians";
        r.kga_set = sng(xreal(r.kga_set) * degrad);
        echo(console_line().text("kga_set :").real((xreal(r.kga_set) * raddeg).v));
        in.end_line();
        r.rel_limit = in.real();
        echo(console_line().text("rel_limit :").real(r.rel_limit));
        in.end_line();
        r.P_max = in.real();
        step = "the conversion of P_max to W";
        r.P_max = sng(xreal(r.P_max) * 1000);
        echo(console_line().text("P_max :").real((xreal(r.P_max) / 1000).v));
        step = "T_max = P_max / omega_ref";
        r.T_max = sng(xreal(r.P_max) / r.omega_ref);
        in.end_line();

        const int32_t flag = in.integer();
        echo(console_line().text("Const power: ").integer(flag));
        r.const_power = flag == 1;
        in.end_line();

        r.LSK = in.real();
        step = "the conversion of LSK to N m/(rad/s)^2";
        r.LSK = sng(xreal(r.LSK) * 1000);
        in.end_line();
        r.lowpass2order.f0 = in.real();
        r.lowpass2order.ksi = in.real();
        in.end_line();
        lowpass2ordergen = r.lowpass2order;

        generatorvar.tau = in.real();
        firstordervar_gen.tau = generatorvar.tau;
        in.end_line();
        echo("5");

        r.OPdatavar.lines = in.integer();
        in.end_line();
        for (int32_t i = 1; i <= r.OPdatavar.lines; ++i) {
            const float wind = in.real();
            if (i > maxwplines) in.fail("more than 100 table rows");
            r.OPdatavar.wpdata[i - 1][0] = wind;
            r.OPdatavar.wpdata[i - 1][1] = in.real();
            step = "the conversion of the table pitch to radians";
            r.OPdatavar.wpdata[i - 1][1] = sng(xreal(r.OPdatavar.wpdata[i - 1][1]) * degrad);
            in.end_line();
        }
        echo("20");

        r.wspfirstordervar.tau = in.real();
        in.end_line();
        r.omega2ordervar.f0 = in.real();
        in.end_line();
        r.omega2ordervar.ksi = 1.0f;
        r.outmax2ordervar = r.omega2ordervar;

        r.pitch_stopang = in.real();
        step = "the conversion of pitch_stopang to radians";
        r.pitch_stopang = sng(xreal(r.pitch_stopang) * degrad);
        in.end_line();

        step = "pit_limit = largest table pitch + 5 degrees";
        r.pit_limit = 0;
        for (int32_t i = 1; i <= r.OPdatavar.lines; ++i)
            if (r.OPdatavar.wpdata[i - 1][1] > r.pit_limit) r.pit_limit = r.OPdatavar.wpdata[i - 1][1];
        r.pit_limit = sng(xreal(r.pit_limit) + 0.0872664625L);
    } catch (const arith_fault& f) {
        in.fail(std::string(fault_name(f.kind)) + " in " + step);
    }

    r.stepno = 0;
    r.time_old = 0;
    r.counter = 0;
    r.time_switch_last = -100.0f;
    generatorvar.stepno = 0;
    generatorvar.time_old = 0;
}

void report_failure(const std::string& detail)
{
    console_write("Error opening or reading rilmo_rv42_input file");
    console_write(detail.c_str());
}

std::string file_name_of(int32_t version)
{
    return "./control/rilmo_input_rv42tz." + std::to_string(version);
}

void open_echo(int32_t version)
{
    echo("Initialization of rilmo rv42 DLL");
    echo(console_line().text("Opening file : .control/rilmo_input_rv42tz.").integer(version));
}

}  // namespace

void init(int32_t version)
{
    try {
        open_echo(version);
        const std::string name = file_name_of(version);
        FILE* f = std::fopen(name.c_str(), "rb");
        if (!f) {
            const int error = errno;
            throw read_failure{name + ": cannot open (" + std::strerror(error) + ")"};
        }
        struct closer {
            FILE* f;
            ~closer() { std::fclose(f); }
        } close_at_end{f};
        char_source src(f);
        parameter_reader in(src, name.c_str());
        read_parameters(in);
    } catch (const read_failure& e) {
        report_failure(e.detail);
    } catch (...) {
        report_failure("out of memory");
    }
}

void init_from_text(int32_t version, const char* file_name, const char* text, size_t size)
{
    try {
        open_echo(version);
        char_source src(text, size);
        parameter_reader in(src, file_name);
        read_parameters(in);
    } catch (const read_failure& e) {
        report_failure(e.detail);
    } catch (...) {
        report_failure("out of memory");
    }
}
