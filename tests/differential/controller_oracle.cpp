/*
 * Computes one call of a wind turbine controller, its generator and its pitch servo in long
 * double, rounding to float where results are stored, and turns invalid, divide-by-zero and
 * overflow cases into a thrown fault. regulation, generator and pitchservo each advance their own
 * step counter when time grows, run the shared filter blocks with it, and return the caller's old
 * outputs if a fault occurs. State changed before a fault is not rolled back. regulation has to
 * run first, because it loads the parameter file that also sets up the generator's filters;
 * pitchservo does not depend on it. Counters filled by cover record which branches ran.
 */
#include "controller_oracle.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

namespace oracle {

namespace {
std::map<std::string, long>& counters()
{
    static std::map<std::string, long> c;
    return c;
}
inline void cover(const char* what) { ++counters()[what]; }
}  // namespace

std::vector<std::pair<std::string, long>> coverage()
{
    // The map keeps its keys sorted, so the pairs come out in name order whatever order the
    // branches ran in.
    return {counters().begin(), counters().end()};
}
void reset_coverage() { counters().clear(); }

// Marks a line whose text is left open. The hex escape ends at '<', which is not a hex digit, so
// the string starts with the single byte 2.
const std::string any_line = "\x02<any one line>";

namespace {

// ---------------------------------------------------------------------------
// Checked extended arithmetic: an operation that raises invalid, divide by
// zero or overflow throws `fault`; NaN operands pass quietly.

struct fault {};

// At least one operand must already be an X for the checked operators to apply. An expression of
// plain floats is evaluated by the built-in operators and never throws, which is why formulas wrap
// their first operand.
struct X {
    long double v;
    X(long double x) : v(x) {}  // NOLINT: implicit on purpose, floats enter as exact values
};

inline bool is_nan(long double a) { return std::isnan(a); }
inline bool is_fin(long double a) { return std::isfinite(a); }

// Tells a new error from an inherited one by looking at the operands. Infinity minus infinity
// gives NaN from two non-NaN operands and throws; NaN + 1 stays NaN, and infinity + 1 stays
// infinite, without a throw.
inline X checked(long double r, long double a, long double b)
{
    if (is_nan(r) && !is_nan(a) && !is_nan(b)) throw fault{};
    if (std::isinf(r) && is_fin(a) && is_fin(b)) throw fault{};
    return X(r);
}
inline X operator+(X a, X b) { return checked(a.v + b.v, a.v, b.v); }
inline X operator-(X a, X b) { return checked(a.v - b.v, a.v, b.v); }
inline X operator*(X a, X b) { return checked(a.v * b.v, a.v, b.v); }
inline X operator/(X a, X b)
{
    if (b.v == 0 && is_fin(a.v)) throw fault{};  // 0/0 invalid, x/0 divide by zero
    return checked(a.v / b.v, a.v, b.v);
}
inline X operator-(X a) { return X(-a.v); }
// Comparisons with NaN are false, except that a negated test such as !(a >= b) becomes true.
// Several range checks below depend on that, so rewriting them as a < b changes the NaN case.
inline bool operator<(X a, X b) { return a.v < b.v; }
inline bool operator>(X a, X b) { return a.v > b.v; }
inline bool operator<=(X a, X b) { return a.v <= b.v; }
inline bool operator>=(X a, X b) { return a.v >= b.v; }
inline bool operator==(X a, X b) { return a.v == b.v; }

inline X xsqrt(X a)
{
    // NaN and negative zero are not below zero, so both pass through to sqrtl.
    if (a.v < 0) throw fault{};
    return X(sqrtl(a.v));
}
inline X xsin(X a)
{
    if (std::isinf(a.v)) throw fault{};
    return X(sinl(a.v));
}
inline X xexp(X a)
{
    long double r = expl(a.v);
    if (std::isinf(r) && is_fin(a.v)) throw fault{};
    return X(r);
}
inline X xabs(X a) { return X(fabsl(a.v)); }

// Store as a float: a finite value beyond the float range overflows.
inline float sng(X a)
{
    // This is where extended precision is lost, so where sng is placed in a formula affects the
    // result. Values too small for a float round towards zero without a fault, and NaN or infinite
    // inputs are stored as they are.
    float f = static_cast<float>(a.v);
    if (is_fin(a.v) && std::isinf(f)) throw fault{};
    return f;
}

// Truncation toward zero to a 32-bit signed integer; out of range: fault.
inline int32_t trunc32(float f)
{
    long double t = truncl(static_cast<long double>(f));
    // Written as a negated range so that NaN faults too. 2.7 gives 2 and -0.9 gives 0; the float
    // 2147483648 is just out of range.
    if (!(t >= -2147483648.0L && t <= 2147483647.0L)) throw fault{};
    return static_cast<int32_t>(t);
}

// These constants carry a limited number of digits, and the results depend on them. Fuller values
// could change the last bits of a stored float.
constexpr long double pi = 3.14159265359L;
constexpr long double halfpi = 1.570796326795L;
constexpr long double degrad = 0.0174532925L;
constexpr long double raddeg = 57.2957795131L;
constexpr long double eps = 1e-6L;

// ---------------------------------------------------------------------------
// The blocks.

float interpolate(float x, float x0, float x1, float f0, float f1)
{
    // Equal abscissas would divide by zero. Otherwise x is not confined to [x0, x1]: with f going
    // from 2 at 0 to 4 at 10, x = 5 gives 3 and x = -5 extrapolates to 1.
    if (x0 == x1) return f0;
    return sng(((X(x) - x1) / (X(x0) - x1)) * f0 + ((X(x) - x0) / (X(x1) - x0)) * f1);
}

// Trapezoidal step of a first-order lag with time constant tau. With tau 0.5, deltat 1, zero
// history and input 1 it gives 1 / 2 = 0.5. Every call in step 1 restarts the filter at its input,
// so the output then equals x.
float firstorderfilter(float deltat, int32_t stepno, firstorder& v, float x)
{
    float y;
    if (stepno == 1) {
        v.x1_old = x;
        v.y1_old = x;
        y = x;
    } else {
        // History moves on only when the step number has grown. A repeated call in the same step
        // therefore recomputes from the same previous values instead of filtering twice.
        if (v.stepno1 < stepno) {
            v.x1_old = v.x1;
            v.y1_old = v.y1;
        }
        y = sng((((X(x) + v.x1_old) - v.y1_old) * deltat + (X(2) * v.tau) * v.y1_old) /
                ((X(2) * v.tau) + deltat));
    }
    v.x1 = x;
    v.y1 = y;
    v.stepno1 = stepno;
    return y;
}

// Central-difference step of a second-order low-pass with frequency f0 and damping ksi. A is the
// angular frequency times deltat. With ksi 1, A 0.5, zero history and input 1 the result is 0.25 /
// 1.5, about 0.167; a constant input equal to the history is returned unchanged.
float lowpass2orderfilt(float deltat, int32_t stepno, lowpass2& f, float input)
{
    float y;
    // Seeds on the first call of step 1 only. A repeat in step 1 finds stepno1 already 1 and runs
    // the formula from the seeded history, unlike firstorderfilter, which reseeds.
    if (stepno == 1 && f.stepno1 < 1) {
        f.Omf0 = f.Omf1 = f.Omf0_old = f.Omf1_old = input;
        y = input;
    } else {
        if (f.stepno1 < stepno) {
            f.Omf0_old = f.Omf0;
            f.Omf1_old = f.Omf1;
        }
        float A = sng(((X(f.f0) * 2) * pi) * deltat);
        y = sng(((((X(input) - f.Omf0_old) * A) * A + X(f.Omf0_old) * 2) + (X(f.ksi) * A - 1) * f.Omf1_old) /
                (X(f.ksi) * A + 1));
    }
    // Omf1 must be the output of the previous step, so it is taken from Omf0_old; Omf0 may already
    // hold a result from an earlier call in this step.
    f.Omf1 = f.Omf0_old;
    f.Omf0 = y;
    f.stepno1 = stepno;
    return y;
}

// Clamp of steps 4 and 9: unless v >= outmin, outmin; else at most outmax.
inline float clamp_part(float v, const pidvar& p)
{
    // NaN fails this test and becomes outmin. The lower bound is tested first, which matters when
    // a filtered outmax has dropped below outmin: a value under outmin then yields outmin.
    if (!(v >= p.outmin)) {
        cover("PID clamp at outmin");
        return p.outmin;
    }
    if (v > p.outmax) {
        cover("PID clamp at outmax");
        return p.outmax;
    }
    return v;
}

// Limits the change since the previous step to velmax * deltat. From 0.1 towards 0.5 with velmax 1
// and deltat 0.1, the rate of 4 is too high and the result is 0.2. A velmax of 1e-6 or less
// switches the limit off; with it on, a zero deltat faults.
inline float rate_limit(float v, float old, float velmax, float deltat)
{
    if (X(velmax) > eps) {
        X d = X(v) - old;
        if (xabs(d) / deltat > velmax) {
            long double s = d.v > 0 ? 1.0L : (d.v < 0 ? -1.0L : 0.0L);
            cover("PID rate limit acts");
            return sng((X(s) * velmax) * deltat + old);
        }
    }
    return v;
}

// The integral part is clamped and rate limited by itself before the sum is, and that limited
// value is carried to the next step, so it cannot wind up beyond the bounds. The history is
// handled as in the filters, so repeated calls in one step start from the same old values.
float PID(int32_t stepno, float deltat, float kgain, pidvar& p, float error)
{
    if (stepno == 1) {
        p.outset1 = p.outres1 = p.error1 = p.error1_old = p.outset1_old = p.outres1_old = 0;
    }
    if (p.stepno1 < stepno) {
        p.outset1_old = p.outset1;
        p.outres1_old = p.outres1;
        p.error1_old = p.error1;
    }
    p.outset = sng(((X(error) * kgain) * p.Kint) * deltat + p.outset1_old);
    p.outset = clamp_part(p.outset, p);
    p.outset = rate_limit(p.outset, p.outset1_old, p.velmax, deltat);
    p.outpro = sng((X(kgain) * p.Kpro) * error);
    p.outdif = sng(((X(kgain) * p.Kdif) * (X(error) - p.error1_old)) / deltat);
    p.outres = sng((X(p.outset) + p.outpro) + p.outdif);
    p.outres = clamp_part(p.outres, p);
    // Runs after the clamp, so the result may lie outside the bounds while it moves towards them.
    // If outmin jumps to 5 from an old output of 0, velmax 1 and deltat 0.1 give 0.1, not 5.
    p.outres = rate_limit(p.outres, p.outres1_old, p.velmax, deltat);
    p.outset1 = p.outset;
    p.outres1 = p.outres;
    p.error1 = error;
    p.stepno1 = stepno;
    // In step 0 the state is still updated; only the returned value is forced to zero.
    return stepno == 0 ? 0.0f : p.outres;
}

// Row i of the table, with its bounds check.
inline float& row(wpdata& t, int32_t i, int col)
{
    if (i < 1 || i > 100) throw fault{};
    return t.wp[i][col];
}

// Set by regulation to the model's own undefined member before any table search, so GetOptiPitch
// can report an open case without access to the model.
bool* undefined_flag = nullptr;
// Names the step in progress. step updates it before each block, and the fault handler in
// regulation counts the name it finds there.
const char* stage = "";

// Walks to the first row whose speed exceeds wsp and interpolates between that row and the one
// before. With speeds 4, 6 and 8, wsp 7 stops at row 3 and uses rows 2 and 3.
float GetOptiPitch(wpdata& t, float wsp)
{
    if (t.lines <= 1 && undefined_flag) {
        *undefined_flag = true;
        cover("left open: table of fewer than two rows searched");
    }
    int32_t i = 1;
    for (;;) {
        if (row(t, i, 1) > wsp) break;
        // At or above the last speed the search stops here, and interpolate extrapolates from the
        // last two rows. With a line count of zero or less this never matches, so the walk ends at
        // a larger speed or at the bounds fault of row.
        if (i == t.lines) break;
        ++i;
    }
    if (i == 1) cover("GetOptiPitch below the table");
    if (i == t.lines && !(row(t, i, 1) > wsp)) cover("GetOptiPitch at or above the last row");
    // Row 1 has no predecessor, so speeds below the table extrapolate from rows 1 and 2.
    if (i == 1) i = 2;
    return interpolate(wsp, row(t, i - 1, 1), row(t, i, 1), row(t, i - 1, 2), row(t, i, 2));
}

// ---------------------------------------------------------------------------
// Parameter file.

struct read_failure {};

// Keeps a reference to the file text, which must outlive the reader. The value methods stop right
// after their token, so several can be read from one line, and skip_line then drops whatever
// trails them.
struct reader {
    const std::string& s;
    size_t pos = 0;

    // The next run of characters above 32, at most `maxlen` of them; empty
    // at the end of the file.
    std::string token(size_t maxlen)
    {
        while (pos < s.size() && static_cast<unsigned char>(s[pos]) <= 32) ++pos;
        // When maxlen cuts a run short, the remaining characters stay in place and are the start
        // of the next token.
        std::string t;
        while (pos < s.size() && static_cast<unsigned char>(s[pos]) > 32 && t.size() < maxlen) t += s[pos++];
        return t;
    }
    void skip_line()
    {
        // Accepts LF, CR and CR LF endings; without the look-ahead after CR, a CR LF pair would
        // count as two lines.
        while (pos < s.size()) {
            char c = s[pos++];
            if (c == '\n') return;
            if (c == '\r') {
                if (pos < s.size() && s[pos] == '\n') ++pos;
                return;
            }
        }
    }
    float real()
    {
        // The spelling is checked by hand because strtold also takes hexadecimal, "inf" and "nan",
        // and stops quietly at trailing text. "5." and ".5" pass; "1e", "." and "12abc" are read
        // failures. A missing token at the end of the file reads as 0.
        std::string t = token(64);
        if (t.empty()) return 0.0f;
        size_t k = 0;
        if (t[k] == '+' || t[k] == '-') ++k;
        size_t digits = 0;
        while (k < t.size() && std::isdigit(static_cast<unsigned char>(t[k]))) ++k, ++digits;
        if (k < t.size() && t[k] == '.') {
            ++k;
            while (k < t.size() && std::isdigit(static_cast<unsigned char>(t[k]))) ++k, ++digits;
        }
        if (digits == 0) throw read_failure{};
        if (k < t.size() && (t[k] == 'e' || t[k] == 'E')) {
            ++k;
            if (k < t.size() && (t[k] == '+' || t[k] == '-')) ++k;
            size_t ed = 0;
            while (k < t.size() && std::isdigit(static_cast<unsigned char>(t[k]))) ++k, ++ed;
            if (ed == 0) throw read_failure{};
        }
        if (k != t.size()) throw read_failure{};
        long double v = strtold(t.c_str(), nullptr);
        if (std::isinf(v)) throw read_failure{};  // beyond the extended range
        try {
            return sng(X(v));
        } catch (const fault&) {
            throw read_failure{};
        }
    }
    int32_t integer()
    {
        // "$1F" and "0x1F" both give 31. A sign is accepted before decimal digits only, so "-$1F"
        // fails at the '$'.
        std::string t = token(32);
        if (t.empty()) return 0;
        size_t k = 0;
        int base = 10;
        bool neg = false;
        if (t[0] == '$') {
            base = 16;
            k = 1;
        } else if (t.size() > 1 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
            base = 16;
            k = 2;
        } else if (t[0] == '+' || t[0] == '-') {
            neg = t[0] == '-';
            k = 1;
        }
        if (k == t.size()) throw read_failure{};
        long long v = 0;
        for (; k < t.size(); ++k) {
            int d;
            char c = t[k];
            if (c >= '0' && c <= '9')
                d = c - '0';
            else if (base == 16 && c >= 'a' && c <= 'f')
                d = c - 'a' + 10;
            else if (base == 16 && c >= 'A' && c <= 'F')
                d = c - 'A' + 10;
            else
                throw read_failure{};
            if (base == 16) cover("init: hexadecimal integer");
            v = v * base + d;
            // Checking after every digit keeps v far from overflow. The bound is one above the
            // largest int so that -2147483648 can pass; the check after the sign rejects the
            // positive form.
            if (v > 2147483648LL) throw read_failure{};
        }
        if (neg) v = -v;
        if (v > 2147483647LL) throw read_failure{};
        return static_cast<int32_t>(v);
    }
};

}  // namespace

// ---------------------------------------------------------------------------
// Console form of a real: sign or blank, d.dddddddddddddd, E, sign, 4 digits.

std::string real23(long double v)
{
    // Every form is 23 characters wide: 20 blanks and "Nan", 19 blanks and a signed "Inf", or
    // sign, 16 mantissa characters, E, sign and 4 digits.
    if (std::isnan(v)) return std::string(20, ' ') + "Nan";
    if (std::isinf(v)) return std::string(19, ' ') + (v > 0 ? "+Inf" : "-Inf");
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.14Le", fabsl(v));
    // buf: d.dddddddddddddde[+-]dd...
    std::string s(buf);
    size_t e = s.find('e');
    std::string mant = s.substr(0, e);
    // snprintf writes at least two exponent digits, so the exponent is parsed and printed again
    // with four. 1234.5 becomes " 1.23450000000000E+0003".
    int ex = std::atoi(s.c_str() + e + 1);
    char out[64];
    std::snprintf(out, sizeof out, "%c%sE%c%04d", std::signbit(v) ? '-' : ' ', mant.c_str(), ex < 0 ? '-' : '+',
                  ex < 0 ? -ex : ex);
    return out;
}

// ---------------------------------------------------------------------------

void model::init(int32_t version, std::vector<std::string>& lines)
{
    // Values are read strictly in file order, and each field and console line is set as soon as it
    // is read. A failure midway keeps what was already stored and reported, then adds the two
    // closing lines.
    const std::string error_line = "Error opening or reading rilmo_rv42_input file";
    regulator& r = reg;
    lines.push_back("Initialization of rilmo rv42 DLL");
    lines.push_back("Opening file : .control/rilmo_input_rv42tz." + std::to_string(version));
    const std::string* content = nullptr;
    // There is no break, so the last entry with this version wins.
    for (auto& f : files)
        if (f.first == version) content = &f.second;
    if (!content) {
        cover("init: missing file");
        lines.push_back(error_line);
        lines.push_back(any_line);
        return;
    }
    reader rd{*content};
    // Two nested try blocks are needed: the inner handler turns an arithmetic fault into a read
    // failure, and a throw from a handler can only be caught by an enclosing try.
    try {
        try {
            r.omega_ref = rd.real();
            rd.skip_line();
            lines.push_back("omega_ref :" + real23(r.omega_ref));
            r.omega_min = rd.real();
            rd.skip_line();
            r.kga_set = rd.real();
            rd.skip_line();
            r.kga_set = sng(X(r.kga_set) * degrad);
            // Printed from the stored radians, so the text can differ in its last digits from the
            // number in the file.
            lines.push_back("kga_set :" + real23((X(r.kga_set) * raddeg).v));
            r.rel_limit = rd.real();
            rd.skip_line();
            lines.push_back("rel_limit :" + real23(r.rel_limit));
            r.P_max = rd.real();
            rd.skip_line();
            r.P_max = sng(X(r.P_max) * 1000.0L);
            lines.push_back("P_max :" + real23((X(r.P_max) / 1000.0L).v));
            // A zero omega_ref faults here and ends as a read failure.
            r.T_max = sng(X(r.P_max) / r.omega_ref);
            int32_t flag = rd.integer();
            rd.skip_line();
            lines.push_back("Const power: " + std::to_string(flag));
            r.const_power = flag == 1;
            r.LSK = rd.real();
            rd.skip_line();
            r.LSK = sng(X(r.LSK) * 1000.0L);
            r.lowpass2order.f0 = rd.real();
            r.lowpass2order.ksi = rd.real();
            rd.skip_line();
            // The generator gets a copy with the same settings; from here on the two filters keep
            // separate histories.
            lowpass2ordergen = r.lowpass2order;
            gen.tau = rd.real();
            rd.skip_line();
            firstordervar_gen.tau = gen.tau;
            lines.push_back("5");
            int32_t n = rd.integer();
            rd.skip_line();
            r.OPdatavar.lines = n;
            // More than 100 rows fault in row and become a read failure. A count of zero or less
            // reads none.
            for (int32_t i = 1; i <= n; ++i) {
                float ws = rd.real();
                row(r.OPdatavar, i, 1) = ws;
                row(r.OPdatavar, i, 2) = rd.real();
                rd.skip_line();
                row(r.OPdatavar, i, 2) = sng(X(row(r.OPdatavar, i, 2)) * degrad);
            }
            lines.push_back("20");
            r.wspfirstordervar.tau = rd.real();
            rd.skip_line();
            r.omega2ordervar.f0 = rd.real();
            rd.skip_line();
            r.omega2ordervar.ksi = 1.0f;
            // Copied here, so the lower f0 that step gives omega2ordervar during start-up does not
            // affect the filter for the upper pitch bound.
            r.outmax2ordervar = r.omega2ordervar;
            r.pitch_stopang = rd.real();
            rd.skip_line();
            r.pitch_stopang = sng(X(r.pitch_stopang) * degrad);
            // Starting from 0 means that a table of only negative angles still gives a limit of 0
            // plus 5 degrees in radians.
            float pl = 0;
            for (int32_t i = 1; i <= n; ++i)
                if (row(r.OPdatavar, i, 2) > pl) pl = row(r.OPdatavar, i, 2);
            r.pit_limit = sng(X(pl) + 0.0872664625L);
            // With counter and old time at zero, the first call with a positive time becomes step
            // 1, the step on which the filters seed themselves.
            r.stepno = 0;
            r.time_old = 0;
            r.counter = 0;
            r.time_switch_last = -100.0f;
            gen.stepno = 0;
            gen.time_old = 0;
            cover(r.const_power ? "init: read, constant power" : "init: read, constant torque");
        } catch (const fault&) {
            throw read_failure{};
        }
    } catch (const read_failure&) {
        cover("init: read failure");
        lines.push_back(error_line);
        lines.push_back(any_line);
    }
}

call_result model::regulation(const std::array<float, 25>& in, const std::array<float, 15>& out_before)
{
    call_result res;
    // These stay the returned outputs unless the step runs to its end.
    res.out = out_before;
    undefined_flag = &undefined;
    if (!global_init) {
        long double v = truncl(static_cast<long double>(in[0]));
        if (!(v >= -2147483648.0L && v <= 2147483647.0L)) {
            undefined = true;
            cover("left open: set number beyond 32 bits");
            v = 0;
        }
        int32_t version = static_cast<int32_t>(v);
        init(version, res.lines);
        // Set even when the file was missing or unreadable, so initialization is tried only once.
        global_init = true;
    }
    float time = in[1];
    // Only a later time starts a new step: times 0.01, 0.01, 0.02 give steps 1, 1, 2. A repeated
    // or earlier time keeps stepno and deltat, and the blocks recompute the current step.
    if (X(time) > reg.time_old) {
        reg.deltat = static_cast<float>(time - static_cast<long double>(reg.time_old));
        reg.time_old = time;
        reg.stepno += 1;
    }
    if (reg.stepno == 0) {
        undefined = true;
        cover("left open: regulation before the first time advance");
    }
    std::array<float, 15> out = out_before;
    try {
        step(in, out, res.lines);
        res.out = out;
        reg.outputvektor_old = out;
        cover("regulation: step completed");
    } catch (const fault&) {
        cover("regulation: fault of the step");
        cover(stage);
        res.lines.push_back("error 2, dll");
        res.lines.push_back("time= " + real23(time));
    } catch (const call_result& ended) {
        // step throws a call_result, not a fault, for an unknown stop type; its lines and exit
        // status are merged into this result.
        res.lines.insert(res.lines.end(), ended.lines.begin(), ended.lines.end());
        res.ended = true;
        res.exit_status = ended.exit_status;
    }
    // Nothing here clears undefined, so one open case marks later results as well.
    res.undefined = undefined;
    return res;
}

void model::step(const std::array<float, 25>& in, std::array<float, 15>& out, std::vector<std::string>&)
{
    regulator& r = reg;
    // Maps 1-based input numbers to the 0-based array, so e(2) is in[1].
    auto e = [&](int k) { return in[k - 1]; };
    const int32_t stepno = r.stepno;
    const float deltat = r.deltat;
    // 1. Inputs.
    stage = "fault in step 1";
    float time = e(2);
    float omega = e(3);
    float pitang[4] = {0, e(4), e(5), e(6)};
    float wsp = sng(xsqrt(X(e(7)) * e(7) + X(e(8)) * e(8)));
    float pitang_com = sng((X(pitang[1]) + pitang[2] + pitang[3]) / 3.0L);
    // 2. Settings.
    stage = "fault in step 2";
    r.PID_com_var.Kpro = e(10);
    r.PID_com_var.Kint = e(11);
    r.PID_com_var.Kdif = e(12);
    r.PID_gen_var.Kpro = e(13);
    r.PID_gen_var.Kint = e(14);
    r.PID_gen_var.Kdif = e(15);
    r.generator_stoptime = e(16);
    r.pitch_stopdelay = e(17);
    r.pitch_stopvelmax = sng(X(e(18)) * degrad);
    // Converted on every call, so a value outside 32 bits faults even when no pitch stop is due.
    r.pitch_stoptype = trunc32(e(19));
    float pitch_cutin_t0 = e(20);
    r.pitch_stopdelay2 = e(21);
    r.pitch_stopvelmax2 = sng(X(e(22)) * degrad);
    // Reloaded on every call, so the rates that step 15 puts in its place last for one call only.
    r.PID_com_var.velmax = sng(X(e(23)) * degrad);
    // 3. Speed.
    stage = "fault in step 3";
    float omegafilt = lowpass2orderfilt(deltat, stepno, r.lowpass2order, omega);
    float omega_err = sng(X(omegafilt) - r.omega_ref);
    // 4.
    stage = "fault in step 4";
    // At constant power the torque ceiling is P_max over filtered speed, so zero speed faults.
    r.PID_gen_var.outmax = r.const_power ? sng(X(r.P_max) / omegafilt) : r.T_max;
    // 5.
    stage = "fault in step 5";
    // At constant power this is a cubic power value, not a torque. It stays a power through the
    // floor filter, and step 9 divides it by speed.
    float T_ref = r.const_power ? sng(X(r.LSK) * omegafilt * omegafilt * omegafilt)
                                : sng(X(r.LSK) * omegafilt * omegafilt);
    // 6. Soft start.
    stage = "fault in step 6";
    float F = 1;
    if (omegafilt < r.omega_min)
        F = 0;
    else if (X(1.1L) * r.omega_min > omegafilt) {
        // Rises from 0 at omega_min to 1 at 1.1 times omega_min as a squared sine. With omega_min
        // 0.6 and speed 0.63 the angle is 45 degrees and F is 0.5.
        X s = xsin(((X(omegafilt) - r.omega_min) * halfpi) / (X(0.1L) * r.omega_min));
        F = sng(s * s);
        cover("soft start ramp");
    }
    T_ref = sng(X(T_ref) * F);
    // 7.
    stage = "fault in step 7";
    float lower;
    float switch1;
    // Beyond pit_limit the torque floor is raised to the maximum, so once the filter has settled
    // the generator PID is held at full load.
    if (pitang_com > r.pit_limit) {
        lower = r.const_power ? r.P_max : r.T_max;
        switch1 = 1.0f;
        cover("full load (switch1 1)");
    } else {
        lower = T_ref;
        switch1 = 2.0f;
    }
    r.PID_gen_var.outmin = lower;
    // 8. Start-up torque floor.
    stage = "fault in step 8";
    // A negative pitch_cutin_t0 turns all start-up handling off. With 100 the floor target is 0
    // until time 350; the low f0 then brings the real floor back slowly.
    if (pitch_cutin_t0 >= 0) {
        if (X(time) < X(pitch_cutin_t0) + 250.0L) r.PID_gen_var.outmin = 0;
        else cover("start-up: floor back");
        r.omega2ordervar.f0 = 0.01f;
    }
    // 9.
    stage = "fault in step 9";
    r.PID_gen_var.outmin = lowpass2orderfilt(deltat, stepno, r.omega2ordervar, r.PID_gen_var.outmin);
    // Comes after the filter so that the filter works on power throughout; the PID needs a torque
    // bound.
    if (r.const_power) r.PID_gen_var.outmin = sng(X(r.PID_gen_var.outmin) / omegafilt);
    // 10.
    stage = "fault in step 10";
    float Mgen = PID(stepno, deltat, 1.0f, r.PID_gen_var, omega_err);
    // 11.
    stage = "fault in step 11";
    float Pelekref = sng(X(Mgen) * omegafilt);
    // Only the power reference is cut; Mgen is computed and reported as before.
    if (time > r.generator_stoptime) {
        Pelekref = 0;
        cover("generator stop");
    }
    // 12.
    stage = "fault in step 12";
    // The gain falls as pitch grows: at a mean pitch equal to kga_set it is 0.5.
    float kgain = sng(X(1) / (X(pitang_com) / r.kga_set + 1));
    {
        // The gain is multiplied by 1 + (omega_err / d) squared, so an error equal to d doubles
        // it. A rel_limit of 1 makes d zero and faults.
        X d = (X(r.rel_limit) - 1) * r.omega_ref;
        X recip = X(1) / (d * d);
        kgain = sng((X(omega_err) * omega_err * recip + 1) * kgain);
    }
    // 13.
    stage = "fault in step 13";
    float WSPfilt = firstorderfilter(deltat, stepno, r.wspfirstordervar, wsp);
    r.PID_com_var.outmin = GetOptiPitch(r.OPdatavar, WSPfilt);
    // 14.
    stage = "fault in step 14";
    float switch2;
    bool hold;
    if (r.const_power) {
        // Holds while power is below 95 percent of P_max, provided time is not before the last
        // release. The start value of -100 lets the first call hold.
        hold = X(0.95L) * r.P_max > Pelekref && time >= r.time_switch_last;
        if (!hold) r.time_switch_last = time;
    } else {
        hold = X(0.95L) * r.T_max > Mgen;
    }
    if (hold) {
        // Equal bounds pin the pitch to the table angle. The filter in step 16 smooths outmax, so
        // both pinning and release take effect gradually.
        r.PID_com_var.outmax = r.PID_com_var.outmin;
        switch2 = 2.0f;
    } else {
        r.PID_com_var.outmax = r.pitch_stopang;
        switch2 = 1.0f;
        cover(r.const_power ? "release, constant power" : "release, constant torque");
    }
    // 15. Pitch stop, then start-up.
    stage = "fault in step 15";
    X t_s = X(r.generator_stoptime) + r.pitch_stopdelay;
    if (X(time) > t_s) {
        switch (r.pitch_stoptype) {
        case 1:
            cover(X(time) <= t_s + r.pitch_stopdelay2 ? "stop type 1, first rate" : "stop type 1, second rate");
            r.PID_com_var.outmax = r.pitch_stopang;
            r.PID_com_var.outmin = r.pitch_stopang;
            // With stop time 100, delay 1 and second delay 5, the first rate applies after 101 up
            // to 106 and the second from then on.
            r.PID_com_var.velmax = X(time) <= t_s + r.pitch_stopdelay2 ? r.pitch_stopvelmax : r.pitch_stopvelmax2;
            break;
        case 2: {
            r.PID_com_var.outmax = r.pitch_stopang;
            r.PID_com_var.outmin = r.pitch_stopang;
            X x = (X(time) - t_s) / r.pitch_stopdelay2;
            // The rate decays so that its integral over time equals pitch_stopang. For an angle of
            // 1.5 and a delay of 5 it starts at 0.3 and is about 0.11 at x = 1. A zero
            // pitch_stopdelay2 faults above.
            if (x < X(10))
                r.PID_com_var.velmax = sng(xexp(-x) * (X(r.pitch_stopang) / r.pitch_stopdelay2));
            else {
                r.PID_com_var.velmax = 0;
                cover("stop type 2, x >= 10");
            }
            cover("stop type 2");
            if (r.PID_com_var.velmax > r.pitch_stopvelmax) r.PID_com_var.velmax = r.pitch_stopvelmax;
            // Applied last, so it wins over the upper limit and also lifts the zero set for x >=
            // 10.
            if (r.PID_com_var.velmax < r.pitch_stopvelmax2) r.PID_com_var.velmax = r.pitch_stopvelmax2;
            break;
        }
        case 3: {
            r.PID_com_var.outmax = r.pitch_stopang;
            r.PID_com_var.outmin = r.pitch_stopang;
            X x = (X(time) - t_s) / r.pitch_stopdelay2;
            if (x < X(10)) {
                r.PID_com_var.velmax = sng(xexp(-x) * (X(r.pitch_stopang) / r.pitch_stopdelay2));
            } else {
                cover("stop type 3, hold");
                // After ten time constants both bounds follow the measured mean pitch. velmax then
                // still holds the input value from step 2, capped below.
                r.PID_com_var.outmax = pitang_com;
                r.PID_com_var.outmin = pitang_com;
            }
            if (r.PID_com_var.velmax > r.pitch_stopvelmax) r.PID_com_var.velmax = r.pitch_stopvelmax;
            cover("stop type 3");
            break;
        }
        default: {
            call_result ended;
            cover("stop type unknown");
            ended.lines.push_back("Pitch stoptype not known");
            ended.ended = true;
            ended.exit_status = 1;
            throw ended;
        }
        }
    }
    // Placed after the stop logic so that start-up settings override it when both apply.
    if (pitch_cutin_t0 >= 0) {
        if (time < pitch_cutin_t0) {
            r.PID_com_var.outmax = r.pitch_stopang;
            r.PID_com_var.outmin = r.pitch_stopang;
            r.PID_com_var.velmax = r.pitch_stopvelmax;
            cover("start-up: parked");
        } else if (X(time) < X(pitch_cutin_t0) + 300.0L) {
            r.PID_com_var.outmax = r.pitch_stopang;
            r.PID_com_var.velmax = r.pitch_stopvelmax;
            X first = (X(11) * WSPfilt) / 51;
            float omega_tmp = first < X(r.omega_ref) ? sng(first) : r.omega_ref;
            // The speed reference climbs from 0 at cut-in to omega_tmp 150 later. With cut-in 100
            // and omega_tmp 1, time 175 gives 0.5. interpolate keeps rising past the end, so the
            // minimum below caps it.
            float rr = interpolate(time, pitch_cutin_t0, sng(X(pitch_cutin_t0) + 150), 0.0f, omega_tmp);
            float m = rr < omega_tmp ? rr : omega_tmp;
            // Mgen and kgain were already computed from the original error, so this replacement
            // reaches only the pitch PID.
            omega_err = sng(X(omegafilt) - m);
            cover(rr < omega_tmp ? "start-up: ramp" : "start-up: ramp done");
        }
    }
    // 16.
    stage = "fault in step 16";
    r.PID_com_var.outmax = lowpass2orderfilt(deltat, stepno, r.outmax2ordervar, r.PID_com_var.outmax);
    // 17.
    stage = "fault in step 17";
    float theta_com_ref = PID(stepno, deltat, kgain, r.PID_com_var, omega_err);
    // 18.
    stage = "fault in step 18";
    // Written after the last operation that can fault. Elements 12 to 14 keep the caller's values.
    out[0] = Pelekref;
    out[1] = out[2] = out[3] = theta_com_ref;
    out[4] = Mgen;
    out[5] = pitang_com;
    out[6] = r.pit_limit;
    out[7] = switch1;
    out[8] = switch2;
    out[9] = r.PID_gen_var.outmin;
    out[10] = T_ref;
    out[11] = omegafilt;
}

call_result model::generator(const std::array<float, 15>& in, const std::array<float, 15>& out_before)
{
    call_result res;
    res.out = out_before;
    // Before regulation has run, the filter constants used below have not been loaded, so the call
    // ends with exit status 1.
    if (!global_init) {
        res.lines.push_back(
            "In RILMO_rv42tz.dll GENERATOR subroutine called before initialisation of REGULATION subroutine - "
            "ERROR");
        res.ended = true;
        res.exit_status = 1;
        return res;
    }
    float time = in[0];
    if (X(time) > gen.time_old) {
        gen.deltat = static_cast<float>(time - static_cast<long double>(gen.time_old));
        gen.time_old = time;
        gen.stepno += 1;
    }
    if (gen.stepno == 0) {
        undefined = true;
        cover("left open: generator before its first time advance");
    }
    res.undefined = undefined;
    try {
        float powref = in[1], efficiency = in[2], omegagen = in[3], gearratio = in[4];
        // Adds the loss to the demand: efficiency 0.94 and power 100 give 106.
        float pmref = sng((X(2) - efficiency) * powref);
        float omegagenfilt = lowpass2orderfilt(gen.deltat, gen.stepno, lowpass2ordergen, omegagen);
        // Near-zero and negative speeds give zero torque instead of a huge or reversed quotient.
        float mgenwa = X(omegagenfilt) < X(1e-6L) ? 0.0f : sng(X(pmref) / omegagenfilt);
        float mgenera = firstorderfilter(gen.deltat, gen.stepno, firstordervar_gen, mgenwa);
        X factor = 1;
        // The filters above run even while the factor is 0, so their history is ready when the
        // ramp starts. The factor is 0.5 at time 2 and 1 from 2.5 on.
        if (time < 1.5f)
            factor = 0;
        else if (time < 2.5f) {
            cover("generator: ramp in");
            X s = xsin(((X(time) - 1.5L) * halfpi) / 1.0L);
            factor = s * s;
        }
        mgenera = sng(X(mgenera) * factor);
        std::array<float, 15> out = out_before;
        out[0] = sng(-X(mgenera));
        // Avoids dividing by a zero ratio; out[1] and out[2] then keep the caller's values.
        if (gearratio == 0) {
            out[3] = sng((X(mgenera) * omegagen) / 1000.0L);
            res.lines.push_back(any_line);
            cover("generator: gear ratio 0");
        } else {
            out[1] = sng(X(mgenera) / gearratio + (-X(mgenera)));
            out[2] = sng((-X(mgenera)) / gearratio);
            out[3] = sng((X(mgenera) * omegagen) / 1000.0L);
        }
        res.out = out;
        cover("generator: completed");
    } catch (const fault&) {
        cover("generator: fault");
        res.lines.push_back(any_line);
    }
    return res;
}

call_result model::pitchservo(const std::array<float, 15>& in, const std::array<float, 15>& out_before)
{
    call_result res;
    res.out = out_before;
    const float pitvel_max = 0.17453292f;
    for (int i = 1; i <= 3; ++i) {
        // Only the settings are rewritten on each call; the filter histories in servo persist.
        servo[i].f0 = 1.0f;
        servo[i].ksi = 0.7f;
    }
    float time = in[0];
    if (X(time) > time_old_servo) {
        deltat_servo = static_cast<float>(time - static_cast<long double>(time_old_servo));
        time_old_servo = time;
        stepno_servo += 1;
    }
    try {
        float theta_ref[4], theta[4], m[4];
        for (int i = 1; i <= 3; ++i) {
            theta_ref[i] = in[i];
            theta[i] = in[3 + i];
            m[i] = theta[i];
        }
        for (int i = 1; i <= 3; ++i) {
            // A blade already at its reference keeps its measured angle, and its filter does not
            // advance.
            if (xabs(X(theta_ref[i]) - theta[i]) > X(1e-8L)) {
                theta[i] = lowpass2orderfilt(deltat_servo, stepno_servo, servo[i], theta_ref[i]);
                // Before the first advance the measured angle is returned and the division by
                // deltat_servo is skipped, although the filter has already been called.
                if (stepno_servo == 0) {
                    theta[i] = m[i];  // no time has passed yet
                    cover("pitchservo: blade before the first advance");
                    continue;
                }
                float p = sng((X(theta[i]) - m[i]) / deltat_servo);
                if (xabs(X(p)) > X(pitvel_max)) {
                    // Dividing the magnitude by p gives the sign. From 0 to 0.05 in 0.1 is a rate
                    // of 0.5, so the blade moves about 0.01745 instead. The filter keeps its own
                    // unlimited output as history.
                    p = sng((xabs(X(p)) / p) * pitvel_max);
                    cover("pitchservo: rate limited");
                    theta[i] = sng(X(p) * deltat_servo + m[i]);
                }
            }
        }
        std::array<float, 15> out = out_before;
        for (int i = 1; i <= 3; ++i) {
            out[i - 1] = theta[i];
            out[6 + i - 1] = theta_ref[i];
        }
        res.out = out;
        cover("pitchservo: completed");
    } catch (const fault&) {
        cover("pitchservo: fault");
        res.lines.push_back(any_line);
    }
    return res;
}

}  // namespace oracle
