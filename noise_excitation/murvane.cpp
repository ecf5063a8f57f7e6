// Set-up at the first call (input file, noise table drawn channel after
// channel) and the oscillator step at every call.
//
// Step, central differences of x'' + 2*zeta*omega*x' + omega^2*x = f:
//   a  = zeta*omega*dt
//   c1 = (a - 1)/(a + 1),  c2 = (2 - omega^2*dt^2)/(a + 1),  c3 = dt^2/(a + 1)
//   x_new = c1*x_prev + c2*x_curr + c3*f(k, j)
// with omega^2*dt^2 evaluated as (omega*omega)*(dt*dt), all in double.
#include "murvane.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <system_error>

#include "console.h"
#include "normal_deviates.h"

// The state below is filled by setup at the first murvane_call and carried from call to call, so
// one loaded library serves one run; nothing in this file sets first_call back to true.
bool                      first_call = true;
int32_t                   n_channels;
int32_t                   n_samples;
std::unique_ptr<double[]> noise_series;
std::unique_ptr<double[]> osc_state;
int32_t                   step_count;
double                    time_last;
double                    noise_mean, noise_sigma, osc_omega, osc_zeta;

namespace {

#if defined(_WIN32)
const char* const input_path = "data\\murvane.inp";
#else
const char* const input_path = "data/murvane.inp";
#endif
const char* const input_name = "./data\\murvane.inp";  // as the console names it

// In the order of the values in the file; parse_noise_parameters uses one index for this table and
// for its array of destinations, so both must change together.
const char* const parameter_names[4] = {"noise_mean", "noise_sigma", "osc_omega", "osc_zeta"};

// Callers rely on this not returning: setup, for example, writes through noise_series right after
// its null check without a return of its own.
[[noreturn]] void fail(const std::string& message)
{
    console_write(("murvane: " + message).c_str());
    end_process(1);
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool ends_token(char c) { return is_blank(c) || c == ','; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// One line of the text, without its line end (LF, CR LF or a lone CR).
struct text_line {
    const char* begin;
    const char* end;
    int number;  // counted from 1
};

class line_reader {
public:
    line_reader(const char* text, size_t n) : p_(text), end_(text + n)
    {
        // Left in place, these three bytes would become part of the first word and parse_real
        // would refuse the first value.
        if (n >= 3 && std::memcmp(text, "\xEF\xBB\xBF", 3) == 0) p_ += 3;  // byte order mark
    }

    bool next(text_line& line)
    {
        if (p_ >= end_) return false;
        line.begin = p_;
        while (p_ < end_ && *p_ != '\n' && *p_ != '\r') ++p_;
        line.end = p_;
        line.number = ++number_;
        if (p_ < end_) {
            if (*p_ == '\r' && p_ + 1 < end_ && p_[1] == '\n') ++p_;
            ++p_;
        }
        return true;
    }

private:
    const char* p_;
    const char* end_;
    int number_ = 0;
};

// The first word of a line: from its first non-blank character up to a
// blank, tab, comma or the line's end; empty for a line of blanks.
std::string first_word(const text_line& line, const char*& after)
{
    const char* p = line.begin;
    while (p < line.end && is_blank(*p)) ++p;
    const char* q = p;
    while (q < line.end && !ends_token(*q)) ++q;
    // Points at the character that ended the word, not past it, so the caller can read a second
    // word or quote the remainder of the line.
    after = q;
    return std::string(p, q);
}

bool line_is_blank(const text_line& line)
{
    for (const char* p = line.begin; p < line.end; ++p)
        if (!is_blank(*p)) return false;
    return true;
}

std::string quoted(const std::string& word)
{
    return "'" + (word.size() > 40 ? word.substr(0, 40) + "..." : word) + "'";
}

enum class number_status { ok, not_a_number, out_of_range };

// [+-] (digits [. [digits]] | . digits) [(E|e|D|d) [+-] digits], read
// without regard to the process's locale.
number_status parse_real(const std::string& word, double& value)
{
    // The word is copied into a form std::from_chars accepts, since that takes neither a leading
    // plus nor the exponent letter D: "+1.5D3" becomes "1.5e3" and reads as 1500.
    std::string buf;
    size_t i = 0;
    if (i < word.size() && (word[i] == '+' || word[i] == '-')) {
        if (word[i] == '-') buf += '-';
        ++i;
    }
    int digits = 0;
    while (i < word.size() && is_digit(word[i])) buf += word[i++], ++digits;
    if (i < word.size() && word[i] == '.') {
        buf += word[i++];
        while (i < word.size() && is_digit(word[i])) buf += word[i++], ++digits;
    }
    // Refuses a lone sign or point, and also words such as "nan" and "inf", which std::from_chars
    // would accept.
    if (digits == 0) return number_status::not_a_number;
    if (i < word.size() && (word[i] == 'e' || word[i] == 'E' || word[i] == 'd' || word[i] == 'D')) {
        buf += 'e';
        ++i;
        if (i < word.size() && (word[i] == '+' || word[i] == '-')) buf += word[i++];
        if (i == word.size() || !is_digit(word[i])) return number_status::not_a_number;
        while (i < word.size() && is_digit(word[i])) buf += word[i++];
    }
    if (i != word.size()) return number_status::not_a_number;
    const auto [end, ec] = std::from_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::general);
    if (ec == std::errc::result_out_of_range) return number_status::out_of_range;
    if (ec != std::errc() || end != buf.data() + buf.size()) return number_status::not_a_number;
    return number_status::ok;
}

// [+-] digits in [-2^63, 2^64 - 1]; a negative value as its two's complement.
number_status parse_seed(const std::string& word, uint64_t& value)
{
    size_t i = 0;
    const bool negative = !word.empty() && word[0] == '-';
    if (!word.empty() && (word[0] == '+' || word[0] == '-')) ++i;
    if (i == word.size()) return number_status::not_a_number;
    const uint64_t limit = negative ? (uint64_t{1} << 63) : std::numeric_limits<uint64_t>::max();
    uint64_t magnitude = 0;
    for (; i < word.size(); ++i) {
        if (!is_digit(word[i])) return number_status::not_a_number;
        const uint64_t d = static_cast<uint64_t>(word[i] - '0');
        // Tests before multiplying, so magnitude * 10 + d cannot wrap. With the limit
        // 18446744073709551615 and magnitude 1844674407370955161, the digit 5 still passes, while
        // 6 lowers the quotient to 1844674407370955160 and is refused.
        if (magnitude > (limit - d) / 10) return number_status::out_of_range;
        magnitude = magnitude * 10 + d;
    }
    // Negation in unsigned arithmetic, which also covers -2^63: "-1" gives 2^64 - 1 and "-0" gives
    // 0.
    value = negative ? ~magnitude + 1 : magnitude;
    return number_status::ok;
}

// Decimal digits of 8 * cells, cells below 2^62 (the product may pass 2^64).
std::string times8_decimal(uint64_t cells)
{
    std::string digits = std::to_string(cells);
    unsigned carry = 0;
    // Multiplies digit by digit from the right. For 125: 5 * 8 = 40 writes 0 and carries 4, 2 * 8
    // + 4 = 20 writes 0 and carries 2, 1 * 8 + 2 = 10 writes 0 and carries 1, giving 1000. The
    // carry is at most 7, so one leading digit is enough.
    for (size_t i = digits.size(); i-- > 0;) {
        const unsigned d = static_cast<unsigned>(digits[i] - '0') * 8u + carry;
        digits[i] = static_cast<char>('0' + d % 10);
        carry = d / 10;
    }
    return carry ? std::to_string(carry) + digits : digits;
}

// Returns nullptr both for a count whose byte size would exceed the ptrdiff_t range and for a
// failed allocation, so setup can report the size it wanted. The doubles are uninitialised and
// must be written before they are read.
double* obtain_doubles(uint64_t count)
{
    constexpr uint64_t max_count = static_cast<uint64_t>(std::numeric_limits<std::ptrdiff_t>::max()) / sizeof(double);
    if (count > max_count) return nullptr;
    return new (std::nothrow) double[static_cast<size_t>(count)];
}

void setup(const float* inputvektor)
{
    // Comes first because it sets the mean and sigma used for scaling below and, given a seed
    // line, seeds the stream before the first deviate is drawn.
    read_noise_parameters();
    n_channels = count_from_host(inputvektor[0]);
    const int32_t n_s = count_from_host(inputvektor[1]);
    if (n_channels >= 1) {
        if (n_s < 1)
            fail("input 2, the series length, is " + std::to_string(n_s) + ": it must be at least 1 when input 1 gives " +
                 std::to_string(n_channels) + (n_channels == 1 ? " channel" : " channels"));
        // Widened before multiplying, as the product of two 32-bit counts may not fit in 32 bits.
        const uint64_t cells = static_cast<uint64_t>(n_s) * static_cast<uint64_t>(n_channels);
        noise_series.reset(obtain_doubles(cells));
        if (!noise_series)
            fail("cannot obtain memory for the noise series of " + std::to_string(n_s) + " samples x " +
                 std::to_string(n_channels) + " channels (" + times8_decimal(cells) + " bytes)");
        for (int32_t j = 0; j < n_channels; ++j) {
            double* column = noise_series.get() + static_cast<size_t>(j) * static_cast<size_t>(n_s);
            // Each channel takes the next stretch of the same stream: with 1000 samples the second
            // column holds deviates 1001 to 2000. With a fixed seed, changing the series length
            // therefore changes the noise of every channel after the first. The result needs no
            // check, since n_s is at least 1 here.
            normal_deviates(n_s, column);
            for (int32_t i = 0; i < n_s; ++i) column[i] = column[i] * noise_sigma + noise_mean;
        }
        osc_state.reset(obtain_doubles(2 * static_cast<uint64_t>(n_channels)));
        if (!osc_state)
            fail("cannot obtain memory for the oscillator states of " + std::to_string(n_channels) + " channels (" +
                 times8_decimal(2 * static_cast<uint64_t>(n_channels)) + " bytes)");
        for (int32_t i = 0; i < 2 * n_channels; ++i) osc_state[i] = 0.0;
        n_samples = n_s;
    }
    // A first call at time 0 thus takes no step and returns the zero initial state, while a first
    // call at 0.1 steps at once with dt = 0.1.
    time_last = 0.0;
    step_count = 0;
    first_call = false;
}

}  // namespace

bool parse_noise_parameters(const char* text, size_t n, Tnoiseparameters& out, std::string& error)
{
    // Values are collected here and copied to out only at the end, which keeps out untouched on
    // failure.
    Tnoiseparameters p{};
    double* const values[4] = {&p.noise_mean, &p.noise_sigma, &p.osc_omega, &p.osc_zeta};
    line_reader reader(text, n);
    text_line line;
    int found = 0;
    // The count is tested before reading, so the line after the fourth value is not consumed and
    // stays available to the seed search.
    while (found < 4 && reader.next(line)) {
        if (line_is_blank(line)) continue;
        const char* after;
        const std::string word = first_word(line, after);
        const std::string where = "line " + std::to_string(line.number) + ": " + parameter_names[found];
        switch (parse_real(word, *values[found])) {
        case number_status::ok: break;
        case number_status::not_a_number:
            // On a line that isn't blank the word is empty only when a comma comes first; the
            // message then quotes the line from that comma on.
            error = where + " must be a number, found " + quoted(word.empty() ? std::string(after, line.end) : word);
            return false;
        case number_status::out_of_range:
            error = where + " is out of the range of doubles: " + quoted(word);
            return false;
        }
        ++found;
    }
    if (found < 4) {
        std::string missing;
        // With two values found this builds "osc_omega and osc_zeta", and with none "noise_mean,
        // noise_sigma, osc_omega and osc_zeta".
        for (int i = found; i < 4; ++i)
            missing += std::string(i == found ? "" : (i == 3 ? " and " : ", ")) + parameter_names[i];
        error = missing + (found == 3 ? " is" : " are") + " missing (the file holds " +
                (found == 0 ? std::string("none") : std::to_string(found)) + " of the 4 values)";
        return false;
    }
    while (reader.next(line)) {
        if (line_is_blank(line)) continue;
        const char* after;
        if (first_word(line, after) != "seed") break;
        // The remainder begins at the character that ended the word seed. Blanks there are
        // skipped, but a comma ends the next word at once, so "seed,42" is reported as giving no
        // integer.
        text_line rest{after, line.end, line.number};
        const std::string word = first_word(rest, after);
        const std::string where = "line " + std::to_string(line.number) + ": ";
        switch (parse_seed(word, p.seed)) {
        case number_status::ok: break;
        case number_status::not_a_number:
            error = where + "the seed line must give an integer after seed, found " +
                    (word.empty() ? std::string("nothing") : quoted(word));
            return false;
        case number_status::out_of_range:
            error = where + "the seed " + quoted(word) + " is out of the 64-bit range";
            return false;
        }
        p.has_seed = true;
        break;
    }
    out = p;
    return true;
}

void read_noise_parameters()
{
    // Binary mode hands over the line ends unchanged; line_reader deals with each kind itself.
    FILE* f = std::fopen(input_path, "rb");
    if (!f) fail(std::string("cannot open the input file ") + input_name + " (" + std::strerror(errno) + ")");
    console_write("Opening file : ./data\\murvane.inp");
    std::string text;
    char buf[4096];
    size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, got);
    const bool read_failed = std::ferror(f) != 0;
    // Saved before fclose, which may overwrite errno.
    const int read_errno = errno;
    std::fclose(f);
    if (read_failed) fail(std::string("cannot read the input file ") + input_name + " (" + std::strerror(read_errno) + ")");

    Tnoiseparameters p;
    std::string error;
    if (!parse_noise_parameters(text.data(), text.size(), p, error))
        fail(std::string("input file ") + input_name + ": " + error);
    noise_mean = p.noise_mean;
    noise_sigma = p.noise_sigma;
    osc_omega = p.osc_omega;
    osc_zeta = p.osc_zeta;
    // Without a seed line the stream is seeded from the system at the first draw, so the noise
    // differs from run to run.
    if (p.has_seed) normal_seed(p.seed);
}

int32_t count_from_host(float value)
{
    // Only NaN is unequal to itself.
    if (!(value == value)) return 0;
    // The bounds come before the cast because converting an out-of-range float to an integer is
    // undefined. 2147483648 is exactly 2^31, and the largest float below it, 2147483520, fits. In
    // range, 2.9 gives 2 and -0.5 gives 0.
    if (value >= 2147483648.0f) return std::numeric_limits<int32_t>::max();
    if (value <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

void murvane_call(const float* inputvektor, float* outputvektor)
{
    if (first_call) setup(inputvektor);

    const double t = static_cast<double>(inputvektor[2]);
    // A repeated call at the same time skips the step and returns the same outputs, so it uses up
    // no noise sample.
    if (!(t == time_last)) {
        // With 100 samples, the 100th step sees a count of 99 and passes; the 101st ends the
        // process before reading beyond the table. Without channels no samples are read, so no
        // limit applies.
        if (n_channels >= 1 && step_count >= n_samples) {
            console_line()
                .text("murvane: the noise series of ")
                .integer(n_samples)
                .text(n_samples == 1 ? " sample is exhausted at time=" : " samples is exhausted at time=")
                .real(t)
                .text(": input 2 must be at least the number of steps of the run")
                .emit();
            end_process(1);
        }
        const double dt = t - time_last;
        // Counted in unsigned arithmetic because a run without channels has no upper limit and
        // signed overflow would be undefined.
        step_count = static_cast<int32_t>(static_cast<uint32_t>(step_count) + 1u);
        time_last = t;
        // The coefficients are recomputed at each step because dt follows the host's time. With
        // zeta 0.5, omega 2 and dt 0.1: a = 0.1, c1 = -0.818, c2 = 1.782 and c3 = 0.00909. A
        // constant f = 1 then settles at c3 / (1 - c1 - c2) = 0.25, which is f / omega^2.
        const double a = (osc_zeta * osc_omega) * dt;
        const double c1 = (a - 1.0) / (a + 1.0);
        const double c2 = (2.0 - (osc_omega * osc_omega) * (dt * dt)) / (a + 1.0);
        const double c3 = (dt * dt) / (a + 1.0);
        if (n_channels >= 1) {
            // Steps count from 1 and samples from 0. Moving to the next channel skips a whole
            // column: with 1000 samples, step 3 of channel j = 2 reads index 2 + 2 * 1000 = 2002.
            const double* row = noise_series.get() + (step_count - 1);
            for (int32_t j = 0; j < n_channels; ++j) {
                double* x = osc_state.get() + 2 * static_cast<size_t>(j);
                const double x_new = (c1 * x[0] + c2 * x[1]) + c3 * row[static_cast<size_t>(j) * static_cast<size_t>(n_samples)];
                // The current value must move to the previous slot before it is overwritten.
                x[0] = x[1];
                x[1] = x_new;
            }
        }
    }
    // Runs on calls without a step too. Rounding to float happens only here; the state stays in
    // double, so the rounding does not feed back into later steps.
    for (int32_t j = 0; j < n_channels; ++j) outputvektor[j] = static_cast<float>(osc_state[2 * static_cast<size_t>(j) + 1]);
}
