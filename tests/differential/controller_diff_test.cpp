// Differential test of the controller library against an independent model
// (controller_oracle): random but meaningful call sequences (parameter files
// valid and mutated, settings, times going forward, repeating and back,
// rotor speeds in and out of range, wind, pitch) are run through the built
// library, one child process per sequence, and through the model; every
// output element's bit pattern after every call, every console line and the
// exit status are compared. Elements an export must not write hold a
// sentinel before each call, so "not written" is compared too.
//
// RILMO_DIFF_SEQUENCES=<n> sets the number of random sequences (default 1500,
// 300 under AddressSanitizer),
// RILMO_DIFF_SEED=<n> the first seed, RILMO_DIFF_COVERAGE=1 prints how often
// the model went through each of its branches. A mismatch prints a reduced
// reproducer: the parameter file and the call list up to the first
// difference, with both bit patterns.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "controller_oracle.h"
#include "harness.h"

namespace {

enum kind { k_regulation = 0, k_generator = 1, k_pitchservo = 2 };
const char* kind_name[] = {"regulation", "generator", "pitchservo"};

struct call {
    int k = k_regulation;
    int32_t na = 0, nb = 15;  // element counts passed along (never read)
    std::array<float, 25> in{};
    std::array<float, 15> pre{};
};

struct sequence {
    uint64_t seed = 0;
    // The caller's floating-point settings around each call (0: the defaults):
    // x87 control word and MXCSR; the library must compute as under the
    // defaults and hand the settings back as it found them.
    uint16_t x87_cw = 0;
    uint32_t mxcsr = 0;
    float version_in = 1;  // input element 1 of the first regulation call
    std::vector<std::pair<int32_t, std::string>> files;
    std::vector<call> calls;
};

// ---------------------------------------------------------------------------
// Random numbers with a fixed algorithm, so a seed gives the same sequence
// everywhere.

struct rng {
    uint64_t s;
    explicit rng(uint64_t seed) : s(seed * 0x9E3779B97F4A7C15ull + 0x1234567ull) {}
    uint64_t next()
    {
        uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    double uni() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
    double uni(double a, double b) { return a + (b - a) * uni(); }
    int range(int a, int b) { return a + static_cast<int>(next() % static_cast<uint64_t>(b - a + 1)); }
    bool chance(double p) { return uni() < p; }
    template <class T>
    const T& pick(const std::vector<T>& v)
    {
        return v[next() % v.size()];
    }
};

const float qnan = std::numeric_limits<float>::quiet_NaN();
const float inf = std::numeric_limits<float>::infinity();

// ---------------------------------------------------------------------------
// Parameter files.

std::string fmt_real(rng& r, double v)
{
    char buf[96];
    switch (r.range(0, 9)) {
    case 0: std::snprintf(buf, sizeof buf, "%.*e", r.range(1, 9), v); break;
    case 1: std::snprintf(buf, sizeof buf, "%.*E", r.range(0, 6), v); break;
    case 2: std::snprintf(buf, sizeof buf, "%.9g", v); break;
    default: std::snprintf(buf, sizeof buf, "%.*f", r.range(1, 7), v); break;
    }
    return buf;
}

std::string comment_text(rng& r)
{
    static const std::vector<std::string> c = {"reference speed [rad/s]", "# comment", "; 12 34", "[deg]",
                                               "value 1.0 here", "-- 5 --", "x", "!!"};
    std::string sep = r.pick(std::vector<std::string>{" ", "  ", "\t", " \t ", "      "});
    return sep + r.pick(c);
}

struct file_params {
    bool const_power;
    int rows;
};

// A parameter file: valid with random values, or with one or two mutations.
std::string random_file(rng& r, file_params& fp, bool mutate)
{
    double omega_ref = r.uni(0.8, 2.0);
    double omega_min = omega_ref * r.uni(0.3, 0.8);
    double kga = r.uni(2.0, 12.0);
    double rel = r.uni(1.05, 1.5);
    double pmax = r.uni(500.0, 8000.0);
    fp.const_power = r.chance(0.5);
    int flag = fp.const_power ? 1 : r.pick(std::vector<int>{0, 0, 0, 2, -1});
    double lsk = r.uni(500.0, 3000.0);
    double f0 = r.uni(0.05, 1.0), ksi = r.uni(0.3, 1.0);
    double tau = r.chance(0.1) ? 0.0 : r.uni(0.02, 0.5);
    int n = r.range(2, 30);
    std::vector<std::string> lines;
    lines.push_back(fmt_real(r, omega_ref));
    lines.push_back(fmt_real(r, omega_min));
    lines.push_back(fmt_real(r, kga));
    lines.push_back(fmt_real(r, rel));
    lines.push_back(fmt_real(r, pmax));
    lines.push_back(std::to_string(flag));
    lines.push_back(fmt_real(r, lsk));
    lines.push_back(fmt_real(r, f0) + r.pick(std::vector<std::string>{" ", "\t", "   "}) + fmt_real(r, ksi));
    lines.push_back(fmt_real(r, tau));
    lines.push_back(std::to_string(n));
    double ws = r.uni(2.0, 4.0), pitch = 0;
    int knee = r.range(1, n);
    for (int i = 1; i <= n; ++i) {
        if (i > knee) pitch += r.uni(0.5, 3.5);
        lines.push_back(fmt_real(r, ws) + r.pick(std::vector<std::string>{" ", "  ", "\t"}) + fmt_real(r, pitch));
        ws += r.uni(0.5, 1.5);
    }
    lines.push_back(fmt_real(r, r.uni(0.3, 5.0)));
    lines.push_back(fmt_real(r, r.uni(0.03, 0.5)));
    lines.push_back(fmt_real(r, r.uni(45.0, 95.0)));
    const size_t table_end = 10 + static_cast<size_t>(n);  // index of the first line after the table

    std::vector<std::string> comments(lines.size());
    for (auto& c : comments)
        if (r.chance(0.6)) c = comment_text(r);

    std::string eol = r.pick(std::vector<std::string>{"\n", "\n", "\n", "\r\n", "\r"});
    bool mixed_eol = false, trailing_eol = true, leading_blank = false;
    int blank_lines = 0;
    bool nul = false;

    size_t truncate_at = std::numeric_limits<size_t>::max();
    if (mutate) {
        int count = r.range(1, 2);
        for (int m = 0; m < count; ++m) {
            size_t li = static_cast<size_t>(r.range(0, static_cast<int>(lines.size()) - 1));
            switch (r.range(0, 23)) {
            case 0: lines[li] += r.pick(std::vector<std::string>{"#x", "[rad/s]", ";", "abc", ","}); break;
            case 1: truncate_at = static_cast<size_t>(r.range(0, static_cast<int>(lines.size()) - 1)); break;
            case 2: lines[9] = r.pick(std::vector<std::string>{"$", "0x"}) + [&] {
                    char b[16];
                    std::snprintf(b, sizeof b, r.chance(0.5) ? "%X" : "%x", n);
                    return std::string(b);
                }();
                break;
            case 3: lines[5] = r.pick(std::vector<std::string>{"$1", "0x1", "$0", "0x00000001", "+1", "-0"}); break;
            case 4: mixed_eol = true; break;
            case 5: {  // 101 rows, or 100
                int want = r.chance(0.7) ? 101 : 100;
                std::vector<std::string> nl(lines.begin(), lines.begin() + 10);
                nl[9] = std::to_string(want);
                double w = 3.0;
                for (int i = 0; i < want; ++i, w += 0.25) nl.push_back(fmt_real(r, w) + " " + fmt_real(r, i * 0.1));
                nl.insert(nl.end(), lines.begin() + static_cast<long>(table_end), lines.end());
                lines = nl;
                comments.assign(lines.size(), "");
                break;
            }
            case 6: lines[0] = r.pick(std::vector<std::string>{"0", "0.0", "-0.0", "0e5"}); break;
            case 7: lines[5] = r.pick(std::vector<std::string>{"1.0", "1e0", "one", "1.", "2147483648", "-2147483648",
                                                              "2147483647", "99999999999"});
                break;
            case 8: {  // long tokens
                std::string z(static_cast<size_t>(r.range(40, 70)), '0');
                lines[li] = r.chance(0.5) ? z + "1.5" : "1." + std::string(static_cast<size_t>(r.range(55, 70)), '2');
                break;
            }
            case 9: blank_lines = r.range(1, 4); break;
            case 10: leading_blank = true; break;
            case 11: trailing_eol = false; break;
            case 12: lines[li] = r.pick(std::vector<std::string>{"1e39", "-1e39", "1e-50", "3.4e38", "1e5000", "inf",
                                                                 "nan", ".5", "-.5", "+2.5", "5.", "1E3", "e5", "-"});
                break;
            case 13: lines[4] = r.pick(std::vector<std::string>{"4e35", "3.4e35", "0"}); break;
            case 14: lines[9] = r.pick(std::vector<std::string>{"0", "1", "-3", "$0"}); break;
            case 15: lines[7] = fmt_real(r, f0); break;  // the damping ratio then comes from line 9
            case 16: lines[li] += " " + fmt_real(r, r.uni(-5, 5)); break;  // a second value: a comment
            case 17: nul = true; break;
            case 18: lines[2] = "0"; break;                                                  // kga_set 0
            case 19: lines[3] = r.pick(std::vector<std::string>{"1", "1.0", "0.99999"}); break;  // rel_limit
            case 20: {  // two rows with the same wind speed
                size_t i = 10 + static_cast<size_t>(r.range(1, n - 1));
                lines[i] = lines[i - 1].substr(0, lines[i - 1].find_first_of(" \t")) + " " + fmt_real(r, r.uni(0, 20));
                break;
            }
            case 21:  // rows in falling wind speed
                for (int i = 0; i < n; ++i)
                    lines[10 + static_cast<size_t>(i)] = fmt_real(r, 25.0 - i * 0.8) + " " + fmt_real(r, r.uni(-5, 20));
                break;
            case 22:  // negative or zero pitch angles only
                for (int i = 0; i < n; ++i)
                    lines[10 + static_cast<size_t>(i)] =
                        fmt_real(r, 3.0 + i) + " " + (r.chance(0.5) ? std::string("0") : fmt_real(r, -r.uni(0, 5)));
                break;
            case 23: lines[8] = r.pick(std::vector<std::string>{"0", "-0.05", "-0.01", "1e-7"}); break;  // generator lag
            }
        }
    }
    if (truncate_at < lines.size()) lines.resize(truncate_at);  // a file that ends early
    comments.resize(lines.size());
    fp.rows = n;

    std::string s;
    if (leading_blank) s += "  " + eol + "\t" + eol;
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string e = mixed_eol ? r.pick(std::vector<std::string>{"\n", "\r\n", "\r"}) : eol;
        if (r.chance(0.05)) s += " ";
        s += lines[i] + comments[i];
        if (i + 1 < lines.size() || trailing_eol) s += e;
        if (blank_lines > 0 && r.chance(0.2)) {
            for (int b = 0; b < blank_lines; ++b) s += (r.chance(0.5) ? "   " : "") + e;
        }
        if (nul && r.chance(0.1)) s += std::string("\0\x0b\x0c", 3) + e;
    }
    return s;
}

// ---------------------------------------------------------------------------
// Call sequences. The host is stood in for by a loop that feeds the model's
// own outputs back (pitch demands to the servo, power reference to the
// generator), so the sequences reach the operating regions a real host does.

struct settings {
    float gains[6];
    float stoptime, stopdelay, stopvelmax_deg, stoptype, cutin, delay2, stopvelmax2_deg, velmax_deg;
};

settings random_settings(rng& r, double t_end, double grid = 0)
{
    settings s{};
    s.gains[0] = static_cast<float>(r.uni(0.0, 0.05));
    s.gains[1] = static_cast<float>(r.uni(0.0, 0.02));
    s.gains[2] = r.chance(0.7) ? 0.0f : static_cast<float>(r.uni(0.0, 0.01));
    s.gains[3] = static_cast<float>(r.uni(0.0, 5e6));
    s.gains[4] = static_cast<float>(r.uni(0.0, 5e6));
    s.gains[5] = r.chance(0.7) ? 0.0f : static_cast<float>(r.uni(0.0, 1e5));
    s.stoptime = r.chance(0.5) ? 1e6f : static_cast<float>(r.uni(0.0, t_end));
    s.stopdelay = static_cast<float>(r.uni(0.0, 5.0));
    s.stopvelmax_deg = static_cast<float>(r.uni(1.0, 10.0));
    s.stoptype = r.pick(std::vector<float>{1.0f, 2.0f, 3.0f, 2.9f, 1.5f, 3.99f});
    s.cutin = r.chance(0.5) ? -1.0f : static_cast<float>(r.uni(0.0, t_end * 0.6));
    s.delay2 = r.chance(0.05) ? 0.0f : static_cast<float>(r.uni(0.2, 10.0));
    s.stopvelmax2_deg = r.chance(0.2) ? 0.0f : static_cast<float>(r.uni(0.0, 5.0));
    s.velmax_deg = r.chance(0.05) ? 0.0f : static_cast<float>(r.uni(2.0, 10.0));
    if (r.chance(0.1)) {  // settings a host should not pass, but may
        switch (r.range(0, 7)) {
        case 0: s.delay2 = static_cast<float>(-r.uni(1e-4, 1.0)); break;  // x negative: a growing rate
        case 1: s.stoptype = r.pick(std::vector<float>{qnan, 3e9f, -3e9f}); break;  // a fault of the step
        case 2: s.stopvelmax2_deg = static_cast<float>(r.uni(10.0, 30.0)); break;  // the bounds cross
        case 3: s.velmax_deg = static_cast<float>(-r.uni(0.0, 10.0)); break;
        case 4: s.gains[1] = static_cast<float>(-r.uni(0.0, 0.02)); break;
        case 5: s.gains[3] = 1e30f; break;
        case 6: s.stopdelay = static_cast<float>(-r.uni(0.0, t_end)); break;
        case 7: s.cutin = static_cast<float>(r.uni(-1e-3, 0.0)); break;
        }
    }
    if (grid > 0) {  // times on the step grid: the boundaries themselves are met
        auto on_grid = [&](float& v, int most) {
            if (v >= 0 && v < 1e5f) v = static_cast<float>(grid * r.range(0, most));
        };
        on_grid(s.stoptime, static_cast<int>(t_end / grid));
        on_grid(s.stopdelay, 4);
        on_grid(s.delay2, 6);
        on_grid(s.cutin, static_cast<int>(t_end / grid / 2));
        if (s.delay2 == 0 && r.chance(0.8)) s.delay2 = static_cast<float>(grid);
    }
    return s;
}

float garbage(rng& r)
{
    switch (r.range(0, 5)) {
    case 0: return qnan;
    case 1: return -inf;
    case 2: return 1e30f;
    default: return static_cast<float>(r.uni(-1e3, 1e3));
    }
}

std::array<float, 15> sentinels(size_t index)
{
    std::array<float, 15> a{};
    for (size_t k = 0; k < 15; ++k)
        a[k] = harness::from_bits(0x4E6E0000u + static_cast<uint32_t>((index * 16 + k) & 0xFFFF));
    return a;
}

// Builds one sequence from a seed, running the model alongside to feed its
// outputs back into the next inputs.
sequence random_sequence(uint64_t seed)
{
    rng r(seed);
    sequence q;
    q.seed = seed;
    // Parameter set number as the host passes it.
    float version_in = r.pick(std::vector<float>{1.0f, 3.9f, -2.7f, 7.0f, 0.0f, 12.5f, -1.0f});
    int32_t version = static_cast<int32_t>(std::trunc(version_in));
    q.version_in = version_in;
    file_params fp{};
    bool mutate = r.chance(0.4);
    if (!r.chance(0.03)) q.files.emplace_back(version, random_file(r, fp, mutate));
    if (r.chance(0.1)) q.files.emplace_back(version + 1, random_file(r, fp, false));  // a set not chosen

    if (r.chance(0.1)) {
        // 53 or 24 bits, any rounding, some exceptions unmasked; MXCSR with
        // another rounding, flush to zero, some exceptions unmasked.
        q.x87_cw = static_cast<uint16_t>(0x0040 | (r.pick(std::vector<int>{0, 2}) << 8) | (r.range(0, 3) << 10) |
                                         (r.chance(0.5) ? 0x3F : r.pick(std::vector<int>{0x3E, 0x3B, 0x37, 0x32})));
        q.mxcsr = static_cast<uint32_t>((r.range(0, 3) << 13) | (r.chance(0.5) ? 0x8040 : 0) |
                                        (r.chance(0.5) ? 0x1F80 : r.pick(std::vector<int>{0x1E00, 0x1D80, 0x1B80})));
    }
    oracle::model m;
    m.files = q.files;
    static const std::vector<double> dts = {0.0125, 0.02, 0.05, 0.1, 0.5, 2.0, 10.0};
    const bool on_grid = r.chance(0.2);
    double dt = on_grid ? r.pick(std::vector<double>{0.25, 0.5, 2.0, 10.0}) : r.pick(dts);
    int steps = r.range(10, 160);
    double t_end = dt * steps;
    const double grid = on_grid ? dt : 0.0;
    settings st = random_settings(r, t_end, grid);
    double omega_ref = r.uni(0.8, 2.0);  // the file's value is unknown here; speeds scale with this guess
    double omega = omega_ref * r.uni(0.5, 1.2);
    double wind = r.uni(3.0, 25.0), wdir = r.uni(-0.3, 0.3);
    float pitch[3] = {0, 0, 0};
    float servo_out[3] = {0, 0, 0};
    double gear = r.pick(std::vector<double>{97.0, 97.0, 1.0, 50.0});
    double eff = r.uni(0.88, 1.0);
    bool use_servo = r.chance(0.7), use_gen = r.chance(0.7);
    // Extreme values (0, negative, huge, infinite, NaN) in a quarter of the
    // sequences only: an infinite or NaN input stays in a filter's state for
    // good, and the rest of such a sequence exercises little else.
    const double extreme = r.chance(0.25) ? 0.02 : 0.0;
    float last_pref = 0, last_theta = 0;

    auto push = [&](int k, std::array<float, 25> in) {
        call c;
        c.k = k;
        c.in = in;
        c.na = r.chance(0.8) ? (k == k_regulation ? 25 : 15) : r.pick(std::vector<int32_t>{0, -1, 1000, 3});
        c.nb = r.chance(0.8) ? 15 : r.pick(std::vector<int32_t>{0, -7, 12});
        c.pre = sentinels(q.calls.size());
        oracle::call_result res;
        if (k == k_regulation) {
            res = m.regulation(c.in, c.pre);
            if (!res.ended) {
                last_pref = res.out[0];
                last_theta = res.out[1];
            }
        } else {
            std::array<float, 15> in15{};
            std::copy(in.begin(), in.begin() + 15, in15.begin());
            res = k == k_generator ? m.generator(in15, c.pre) : m.pitchservo(in15, c.pre);
            if (k == k_pitchservo)
                for (int i = 0; i < 3; ++i) servo_out[i] = res.out[static_cast<size_t>(i)];
        }
        q.calls.push_back(c);
        return !res.ended;
    };

    // A pitch-servo call before the first regulation call, sometimes.
    double t = r.chance(0.03) ? r.pick(std::vector<double>{1000.0, 1e5, 3e6}) : 0.0;  // float times grow coarse
    if (r.chance(0.1)) {
        std::array<float, 25> in{};
        for (auto& v : in) v = garbage(r);
        in[0] = r.chance(0.3) ? 0.0f : static_cast<float>(dt);
        in[1] = 0.1f, in[2] = 0.0f, in[3] = -0.05f, in[4] = 0.0f, in[5] = 0.0f, in[6] = 0.0f;
        push(k_pitchservo, in);
    }

    for (int s = 0; s < steps; ++s) {
        // Time of this host step.
        double u = r.uni();
        if (s == 0 || u > 0.12)
            t += dt;
        else if (u > 0.06) {  // repeat
        } else if (u > 0.02)
            t = std::max(0.0, t - dt * r.range(1, 3));  // going back
        else if (u > 0.017)
            t = dt;  // a second run in the same loaded library
        float tf = static_cast<float>(t);
        if (s > 0 && r.chance(0.01)) tf = 0.0f;
        if (s > 0 && r.chance(extreme / 4)) tf = qnan;
        if (s > 0 && r.chance(0.005)) tf = static_cast<float>(-dt);  // a time before the start

        if (r.chance(0.03)) {  // the host changes its settings, now and then keeping its sequence times
            settings next = random_settings(r, t_end, grid);
            if (r.chance(0.5)) next.cutin = st.cutin, next.stoptime = st.stoptime, next.stopdelay = st.stopdelay;
            st = next;
        }  // the host changes its settings

        // Rotor speed around the operating range, sometimes extreme.
        omega += (omega_ref - omega) * 0.05 + r.uni(-0.05, 0.05) * omega_ref;
        omega = std::min(std::max(omega, 0.2 * omega_ref), 1.4 * omega_ref);
        float om = static_cast<float>(omega);
        if (r.chance(extreme)) om = r.pick(std::vector<float>{0.0f, -1.0f, 1e6f, inf, qnan, 1e30f, -1e-3f});
        wind = std::min(std::max(wind + r.uni(-0.8, 0.8), 0.5), 30.0);
        float w7 = static_cast<float>(wind * std::cos(wdir)), w8 = static_cast<float>(wind * std::sin(wdir));
        if (r.chance(extreme)) w7 = r.pick(std::vector<float>{0.0f, 1e20f, inf, qnan, 40.0f, -10.0f});

        // Measured pitch: the servo's command, or the demand, with noise.
        for (int i = 0; i < 3; ++i) {
            float src = use_servo ? servo_out[i] : last_theta;
            if (!std::isfinite(src)) src = 0;
            pitch[i] = static_cast<float>(src + r.uni(-0.002, 0.002));
            if (r.chance(extreme / 4)) pitch[i] = r.pick(std::vector<float>{qnan, 2.0f, -0.5f, inf});
        }

        auto do_regulation = [&](int rep) {
            std::array<float, 25> in{};
            for (auto& v : in) v = garbage(r);
            in[0] = !m.global_init ? version_in : static_cast<float>(r.uni(-1e4, 1e4));
            in[1] = tf;
            in[2] = rep == 0 ? om : static_cast<float>(om * r.uni(0.98, 1.02));
            in[3] = pitch[0], in[4] = pitch[1], in[5] = pitch[2];
            in[6] = w7, in[7] = w8;
            for (int g = 0; g < 6; ++g) in[9 + static_cast<size_t>(g)] = st.gains[g];
            in[15] = st.stoptime, in[16] = st.stopdelay, in[17] = st.stopvelmax_deg, in[18] = st.stoptype;
            in[19] = st.cutin, in[20] = st.delay2, in[21] = st.stopvelmax2_deg, in[22] = st.velmax_deg;
            if (!m.global_init && !(tf > 0)) in[1] = static_cast<float>(dt);  // the host's first call lies after 0
            return push(k_regulation, in);
        };
        auto do_servo = [&]() {
            std::array<float, 25> in{};
            for (auto& v : in) v = garbage(r);
            in[0] = r.chance(0.95) ? tf : static_cast<float>(t + dt * 0.5);
            for (int i = 0; i < 3; ++i) {
                in[1 + static_cast<size_t>(i)] = r.chance(extreme / 2) ? garbage(r) : last_theta;
                in[4 + static_cast<size_t>(i)] = r.chance(0.2) ? last_theta : pitch[i];
            }
            return push(k_pitchservo, in);
        };
        auto do_generator = [&]() {
            std::array<float, 25> in{};
            for (auto& v : in) v = garbage(r);
            in[0] = r.chance(0.97) ? tf : static_cast<float>(t + dt * 0.5);
            in[1] = r.chance(0.05) ? static_cast<float>(r.uni(-1e6, 6e6)) : last_pref;
            in[2] = r.chance(extreme) ? r.pick(std::vector<float>{2.5f, 0.0f, -1.0f, qnan}) : static_cast<float>(eff);
            in[3] = static_cast<float>(om * gear);
            if (r.chance(extreme)) in[3] = r.pick(std::vector<float>{0.0f, -50.0f, 5e-7f, 1e30f, inf});
            in[4] = r.chance(0.01) ? 0.0f : static_cast<float>(gear);
            if (!m.gen.stepno && !(in[0] > 0)) in[0] = static_cast<float>(dt);
            return push(k_generator, in);
        };
        // The calls of one host step: regulation (sometimes twice), the servo
        // and the generator (now and then twice, or in another order).
        std::vector<int> order;
        order.push_back(k_regulation);
        if (r.chance(0.1)) order.push_back(k_regulation);
        if (use_servo && r.chance(0.9)) order.push_back(k_pitchservo);
        if (use_servo && r.chance(0.05)) order.push_back(k_pitchservo);
        if (use_gen && r.chance(0.9)) order.push_back(k_generator);
        if (use_gen && r.chance(0.05)) order.push_back(k_generator);
        if (r.chance(0.15))
            for (size_t i = order.size(); i > 1; --i) std::swap(order[i - 1], order[r.next() % i]);
        int reg_seen = 0;
        for (int k : order) {
            bool going = true;
            if (k == k_regulation)
                going = do_regulation(reg_seen++);
            else if (k == k_pitchservo)
                going = do_servo();
            else if (m.global_init)
                going = do_generator();
            if (!going) return q;
        }
    }
    return q;
}

// ---------------------------------------------------------------------------
// Running a sequence.

struct observed {
    std::vector<std::array<float, 15>> outs;       // after each call that returned
    std::vector<std::vector<std::string>> lines;  // console lines of each call
    int exit_status = 0;
    std::string stray;  // console text outside any call
    size_t defined_calls = std::numeric_limits<size_t>::max();  // calls before the first undefined one
};

const char marker = '\x01';

observed run_library(const sequence& q)
{
    harness::temp_dir dir;
    for (auto& f : q.files) dir.write("control/rilmo_input_rv42tz." + std::to_string(f.first), f.second);
    auto res = harness::run_in_child(
        [&]() -> std::string {
            harness::library lib("rilmo_rv42tz");
            harness::export4 fn[3] = {lib.export4_of("regulation"), lib.export4_of("generator"),
                                      lib.export4_of("pitchservo")};
            FILE* trace = std::fopen("trace.bin", "wb");
            for (size_t i = 0; i < q.calls.size(); ++i) {
                const call& c = q.calls[i];
                std::printf("%c%zu\n", marker, i);
                std::fflush(stdout);
                std::array<float, 25> in = c.in;
                std::array<float, 15> out = c.pre;
#if defined(__x86_64__) || defined(__i386__)
                uint16_t cw_default = 0, cw = q.x87_cw, cw_after = 0, sw_after = 0;
                uint32_t mx_default = 0, mx = q.mxcsr, mx_after = 0;
                __asm__ volatile("fnstcw %0" : "=m"(cw_default));
                __asm__ volatile("stmxcsr %0" : "=m"(mx_default));
                if (cw) __asm__ volatile("fnclex\n\tfldcw %0" : : "m"(cw) : "memory");
                if (mx) __asm__ volatile("ldmxcsr %0" : : "m"(mx) : "memory");
                fn[c.k](c.na, in.data(), c.nb, out.data());
                __asm__ volatile("fnstcw %0" : "=m"(cw_after));
                __asm__ volatile("fnstsw %0" : "=m"(sw_after));
                __asm__ volatile("stmxcsr %0" : "=m"(mx_after));
                __asm__ volatile("fnclex\n\tfldcw %0" : : "m"(cw_default) : "memory");
                __asm__ volatile("ldmxcsr %0" : : "m"(mx_default) : "memory");
                if (cw && (cw_after != cw || (sw_after & 0x3F & ~cw))) std::printf("(the x87 settings came back changed)\n");
                if (mx && (mx_after & ~0x3Fu) != (mx & ~0x3Fu)) std::printf("(MXCSR came back changed)\n");
#else
                fn[c.k](c.na, in.data(), c.nb, out.data());
#endif
                std::fwrite(out.data(), 4, 15, trace);
                std::fflush(trace);
            }
            std::fclose(trace);
            return "";
        },
        dir.path());
    observed o;
    o.exit_status = res.exit_status;
    std::ifstream f(dir.path() + "/trace.bin", std::ios::binary);
    std::array<float, 15> a{};
    while (f.read(reinterpret_cast<char*>(a.data()), 60)) o.outs.push_back(a);
    for (const std::string& line : harness::lines(res.console)) {
        if (!line.empty() && line[0] == marker)
            o.lines.emplace_back();
        else if (o.lines.empty())
            o.stray += line + "\n";
        else
            o.lines.back().push_back(line);
    }
    return o;
}

observed run_model(const sequence& q, const oracle::switches& sw)
{
    oracle::model m;
    m.sw = sw;
    m.files = q.files;
    observed o;
    for (const call& c : q.calls) {
        oracle::call_result res;
        if (c.k == k_regulation)
            res = m.regulation(c.in, c.pre);
        else {
            std::array<float, 15> in15{};
            std::copy(c.in.begin(), c.in.begin() + 15, in15.begin());
            res = c.k == k_generator ? m.generator(in15, c.pre) : m.pitchservo(in15, c.pre);
        }
        if (res.undefined && o.defined_calls > o.lines.size()) o.defined_calls = o.lines.size();
        o.lines.push_back(res.lines);
        if (res.ended) {
            o.exit_status = res.exit_status;
            return o;
        }
        o.outs.push_back(res.out);
    }
    return o;
}

struct mismatch {
    bool found = false;
    size_t call = 0;
    std::string what;
};

bool lines_match(const std::vector<std::string>& want, const std::vector<std::string>& got)
{
    if (want.size() != got.size()) return false;
    for (size_t i = 0; i < want.size(); ++i)
        if (want[i] != oracle::any_line && want[i] != got[i]) return false;
    return true;
}

std::string hex(float f)
{
    char b[64];
    std::snprintf(b, sizeof b, "0x%08X (%.9g)", harness::bits(f), static_cast<double>(f));
    return b;
}

std::string show_lines(const std::vector<std::string>& v)
{
    std::string s;
    for (auto& l : v) s += "      | " + (l == oracle::any_line ? std::string("<any one line>") : l) + "\n";
    return s.empty() ? "      (none)\n" : s;
}

mismatch compare(const sequence& q, const observed& lib, const observed& want)
{
    mismatch mm;
    if (!lib.stray.empty()) {
        mm.found = true;
        mm.what = "console text before the first call:\n" + lib.stray;
        return mm;
    }
    size_t n = std::min(q.calls.size(), want.defined_calls);
    for (size_t i = 0; i < n; ++i) {
        bool want_has = i < want.lines.size(), lib_has = i < lib.lines.size();
        if (!want_has && !lib_has) break;
        std::ostringstream w;
        if (want_has != lib_has) {
            w << (lib_has ? "the library went on where the model ended the process"
                          : "the library ended the process (or crashed) where the model went on");
        } else if (!lines_match(want.lines[i], lib.lines[i])) {
            w << "console lines differ\n    library:\n" << show_lines(lib.lines[i]) << "    model:\n"
              << show_lines(want.lines[i]);
        } else {
            bool wo = i < want.outs.size(), lo = i < lib.outs.size();
            if (wo != lo)
                w << (lo ? "the library returned where the model ended the process"
                         : "the library did not return from the call");
            else if (wo)
                for (size_t k = 0; k < 15; ++k)
                    if (harness::bits(want.outs[i][k]) != harness::bits(lib.outs[i][k])) {
                        w << "output element " << k + 1 << ": library " << hex(lib.outs[i][k]) << ", model "
                          << hex(want.outs[i][k]) << (harness::bits(q.calls[i].pre[k]) ==
                                                                  harness::bits(lib.outs[i][k])
                                                              ? " (library left it unwritten)"
                                                              : "");
                        break;
                    }
        }
        if (!w.str().empty()) {
            mm.found = true;
            mm.call = i;
            mm.what = w.str();
            return mm;
        }
    }
    if (n < q.calls.size() && (lib.exit_status != 0 || lib.lines.size() != q.calls.size())) {
        // After a case the library decides, it still has to come through every call.
        mm.found = true;
        mm.call = n;
        mm.what = "after a case the library decides, the library did not come through the rest of the calls (exit "
                  "status " + std::to_string(lib.exit_status) + ", " + std::to_string(lib.lines.size()) + " of " +
                  std::to_string(q.calls.size()) + " calls)";
        return mm;
    }
    if (n == q.calls.size() && lib.lines.size() >= want.lines.size() && want.exit_status != lib.exit_status) {
        mm.found = true;
        mm.call = n ? n - 1 : 0;
        mm.what = "exit status: library " + std::to_string(lib.exit_status) + ", model " +
                  std::to_string(want.exit_status);
    }
    return mm;
}

std::string escape(const std::string& s)
{
    std::string o;
    for (unsigned char c : s) {
        if (c == '\n')
            o += "\\n\n";
        else if (c == '\r')
            o += "\\r";
        else if (c == '\t')
            o += "\\t";
        else if (c < 32 || c > 126) {
            char b[8];
            std::snprintf(b, sizeof b, "\\x%02X", c);
            o += b;
        } else
            o += static_cast<char>(c);
    }
    return o;
}

std::string describe(const sequence& q, const mismatch& mm)
{
    std::ostringstream s;
    s << "seed " << q.seed << ", " << q.calls.size() << " calls\n";
    for (auto& f : q.files) s << "file control/rilmo_input_rv42tz." << f.first << ":\n" << escape(f.second) << "\n";
    if (q.files.empty()) s << "no parameter file\n";
    if (q.x87_cw || q.mxcsr) {
        char b[96];
        std::snprintf(b, sizeof b, "caller's x87 control word 0x%04X, MXCSR 0x%08X around each call\n", q.x87_cw,
                      q.mxcsr);
        s << b;
    }
    for (size_t i = 0; i < q.calls.size(); ++i) {
        const call& c = q.calls[i];
        s << "  [" << i << "] " << kind_name[c.k] << "(na " << c.na << ", nb " << c.nb << "; ";
        size_t n = c.k == k_regulation ? 25 : 15;
        for (size_t k = 0; k < n; ++k) {
            char b[40];
            std::snprintf(b, sizeof b, "%s%.9g", k ? ", " : "", static_cast<double>(c.in[k]));
            s << b;
        }
        s << ")\n";
    }
    s << "first difference at call [" << mm.call << "] " << kind_name[q.calls[mm.call].k] << ": " << mm.what << "\n";
    return s.str();
}

// Shortens a failing sequence: cuts it after the failing call, then drops
// earlier calls (and spare files) while it still fails.
sequence reduce(sequence q, const oracle::switches& sw)
{
    auto fails = [&](const sequence& c, mismatch* out) {
        mismatch mm = compare(c, run_library(c), run_model(c, sw));
        if (out) *out = mm;
        return mm.found;
    };
    mismatch mm;
    if (!fails(q, &mm)) return q;
    q.calls.resize(mm.call + 1);
    for (size_t chunk = 16; chunk >= 1; chunk /= 2) {
        for (size_t i = 0; i + chunk < q.calls.size();) {
            sequence c = q;
            c.calls.erase(c.calls.begin() + static_cast<long>(i), c.calls.begin() + static_cast<long>(i + chunk));
            for (size_t j = 0; j < c.calls.size(); ++j) c.calls[j].pre = sentinels(j);
            for (auto& k : c.calls)
                if (k.k == k_regulation) {
                    k.in[0] = q.version_in;
                    break;
                }
            if (fails(c, &mm)) {
                c.calls.resize(mm.call + 1);
                q = c;
            } else
                i += chunk;
        }
        if (chunk == 1) break;
    }
    return q;
}

long env_long(const char* name, long fallback)
{
    const char* v = std::getenv(name);
    return v && *v ? std::strtol(v, nullptr, 10) : fallback;
}

struct sweep_result {
    long sequences = 0, calls = 0, failing = 0, cut_short = 0;
    std::vector<std::string> reports;
};

sweep_result sweep(uint64_t first, long count, const oracle::switches& sw, size_t max_reports)
{
    sweep_result sr;
    for (long i = 0; i < count; ++i) {
        sequence q = random_sequence(first + static_cast<uint64_t>(i));
        observed lib = run_library(q);
        observed want = run_model(q, sw);
        ++sr.sequences;
        size_t compared = std::min(q.calls.size(), want.defined_calls);
        sr.calls += static_cast<long>(compared);
        if (compared < q.calls.size()) ++sr.cut_short;
        mismatch mm = compare(q, lib, want);
        if (mm.found) {
            ++sr.failing;
            if (sr.reports.size() < max_reports) {
                sequence small = reduce(q, sw);
                mismatch m2 = compare(small, run_library(small), run_model(small, sw));
                sr.reports.push_back(describe(m2.found ? small : q, m2.found ? m2 : mm));
            }
        }
    }
    return sr;
}

TEST(ControllerDifferential, RandomSequencesAgreeWithTheModel)
{
#if defined(__SANITIZE_ADDRESS__)
    const long default_count = 300;  // a forked child costs much more under AddressSanitizer
#else
    const long default_count = 1500;
#endif
    const long count = env_long("RILMO_DIFF_SEQUENCES", default_count);
    const uint64_t first = static_cast<uint64_t>(env_long("RILMO_DIFF_SEED", 1));
    oracle::switches sw;
    sweep_result sr = sweep(first, count, sw, 3);
    std::printf("%ld sequences, %ld calls compared (%ld sequences cut short at a case the library decides), "
                "%ld differ\n",
                sr.sequences, sr.calls, sr.cut_short, sr.failing);
    if (std::getenv("RILMO_DIFF_COVERAGE"))
        for (auto& c : oracle::coverage()) std::printf("  %-45s %ld\n", c.first.c_str(), c.second);
    for (auto& r : sr.reports) ADD_FAILURE() << r;
    EXPECT_EQ(sr.failing, 0);
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------
// Tokens of the parameter file, one at a time in each kind of place: the
// echoed reference speed, the power (converted and echoed), the flag and the
// row count (integers), the first value of a two-value line, a table value.

std::string base_file(const std::string& eol = "\n")
{
    std::string rows;
    const char* table[] = {"3.0 0.0", "8.0 0.0", "11.0 0.0", "12.0 3.45", "16.0 11.9", "25.0 22.96"};
    for (const char* t : table) rows += std::string(t) + "   wind, pitch" + eol;
    return "1.267109   reference speed" + eol + "0.723322" + eol + "6.302335" + eol + "1.2" + eol + "5000.0" + eol +
           "1" + eol + "2128.6" + eol + "0.25 0.7" + eol + "0.1" + eol + "6" + eol + rows + "2.0" + eol + "0.1" + eol +
           "90.0" + eol;
}

// Replaces the first token of line `line` (counted from 0) of a base file.
std::string with_token(int line, const std::string& token)
{
    std::string f = base_file();
    size_t pos = 0;
    for (int i = 0; i < line; ++i) pos = f.find('\n', pos) + 1;
    size_t end = f.find_first_of(" \n", pos);
    return f.substr(0, pos) + token + f.substr(end);
}

sequence token_sequence(const std::string& file)
{
    sequence q;
    q.files.emplace_back(1, file);
    for (int i = 0; i < 3; ++i) {
        call c;
        c.k = k_regulation;
        for (auto& v : c.in) v = 0.0f;
        c.in[0] = 1.0f;
        c.in[1] = 0.1f * static_cast<float>(i + 1);
        c.in[2] = 1.2f, c.in[3] = c.in[4] = c.in[5] = 0.01f, c.in[6] = 11.0f, c.in[7] = 1.0f;
        c.in[9] = 0.02f, c.in[10] = 0.008f, c.in[12] = 2e6f, c.in[13] = 1e6f, c.in[15] = 1e6f, c.in[18] = 1.0f;
        c.in[19] = -1.0f, c.in[20] = 1.0f, c.in[22] = 8.0f;
        c.pre = sentinels(q.calls.size());
        q.calls.push_back(c);
    }
    return q;
}

struct token_case {
    std::string token;
    bool ambiguous;  // the file's rules leave its reading open
};

TEST(ControllerDifferential, ParameterFileTokensAgreeWithTheModel)
{
    const std::string zeros64(64, '0'), zeros70(70, '0');
    std::vector<token_case> reals = {
        {"1.5", false}, {"-3", false}, {".5", false}, {"1.2E-3", false}, {"1.2e-3", false}, {"12.5e2", false},
        {"1E3", false}, {"1e+3", false}, {"00012.5000", false}, {"5.", true}, {"+2.5", true}, {"1.e3", true},
        {".e3", false}, {"e3", false}, {"1e", false}, {"1e+", false}, {"--1", false}, {"+-1", false},
        {"1.2.3", false}, {"0x10", false}, {"$10", false}, {"1,5", false}, {"inf", false}, {"nan", false},
        {"NaN", false}, {"1d3", false}, {"1.5f", false}, {".", false}, {"-", false}, {"+", false},
        {"1E39", false}, {"-1E39", false}, {"3.4028235e38", false}, {"3.4028235677e38", false},
        {"3.4028235678e38", false}, {"1e-46", false}, {"1e-40", false}, {"1e-5000", false}, {"1e5000", false},
        {"1." + std::string(62, '5'), false}, {"1." + std::string(63, '5'), false}, {zeros64 + "1.5", false},
        {zeros70, false}, {"0.0000000000000000000000000000000000000000000000000000000000012e60", false},
        {"-0", false}, {"-0.0", false}, {"1.5#", false}, {"1.5[m]", false},
        // bytes: above 127 and 127 itself belong to a token, 0 to 31 separate
        {"1.5\xB0", false}, {"\xEF\xBB\xBF" "1.5", false}, {"1.5\x7F", false}, {std::string("1.5\0x", 5), false},
        {std::string("\0" "1.5", 4), false}, {"1.5\x01x", false}, {"\x1F" "1.5", false}, {"1.5\xC2\xB0", false},
        {"1.5\r", false}, {"1.5\r\r", false}, {"\r\n\r\n1.5", false}};
    std::vector<token_case> integers = {
        {"1", false}, {"0", false}, {"+1", false}, {"-1", false}, {"01", false}, {"$1", false}, {"$a", false},
        {"$A", false}, {"0x1", false}, {"0xa", false}, {"0x0000000A", false}, {"0X1", true}, {"$", false},
        {"0x", false}, {"1.0", false}, {"1e0", false}, {"1.", false}, {"2147483647", false},
        {"2147483648", false}, {"-2147483648", false}, {"-2147483649", false}, {"$7FFFFFFF", false},
        {"$80000000", true}, {"0xFFFFFFFF", true}, {"-$1", true}, {"+$1", true}, {"$-1", false},
        {std::string(31, '0') + "1", false}, {std::string(32, '0') + "1", false},
        {std::string(40, '0') + "6", false}, {"1a", false}, {"0b1", false}, {"6#", false}, {"$6g", false},
        {"99999999999999999999", false}, {"-0", false}, {"6\xB0", false}, {std::string("6\0" "7", 3), false},
        {"\x80" "6", false}, {"6\x7F", false}};
    struct place {
        int line;
        bool integer;
        const char* name;
    };
    const place places[] = {{0, false, "reference speed"}, {4, false, "rated power"},
                            {7, false, "filter frequency (two-value line)"}, {10, false, "first table value"},
                            {5, true, "constant-power flag"}, {9, true, "row count"}};
    oracle::switches sw;
    int compared = 0, failed = 0;
    for (const place& p : places)
        for (const token_case& t : p.integer ? integers : reals) {
            sequence q = token_sequence(with_token(p.line, t.token));
            mismatch mm = compare(q, run_library(q), run_model(q, sw));
            ++compared;
            if (!mm.found) continue;
            if (t.ambiguous) {
                std::printf("open reading: '%s' as %s: the library differs from the model's reading\n%s\n",
                            t.token.c_str(), p.name, mm.what.c_str());
                continue;
            }
            ++failed;
            ADD_FAILURE() << "token '" << t.token << "' as " << p.name << "\n" << describe(q, mm);
        }
    std::printf("%d parameter-file cases compared\n", compared);
    EXPECT_EQ(failed, 0);
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------
// Sequences that end the process: the generator before the first regulation
// call, and a stop type other than 1, 2 or 3 once the pitch stop is due (and
// not before). The outputs and lines up to the end are compared as well.

TEST(ControllerDifferential, SequencesThatEndTheProcessAgreeWithTheModel)
{
    std::vector<sequence> cases;
    {  // generator first, after a pitch-servo call
        sequence q = token_sequence(base_file());
        call servo;
        servo.k = k_pitchservo;
        servo.in[0] = 0.05f, servo.in[1] = 0.1f;
        servo.pre = sentinels(0);
        call gen;
        gen.k = k_generator;
        gen.in[0] = 0.05f, gen.in[1] = 1e6f, gen.in[2] = 0.95f, gen.in[3] = 120.0f, gen.in[4] = 97.0f;
        gen.pre = sentinels(1);
        q.calls.insert(q.calls.begin(), {servo, gen});
        cases.push_back(q);
    }
    for (float type : {0.0f, 4.0f, -1.0f, 0.99f, 1e9f, -2.5f}) {
        for (float stoptime : {0.15f, 0.1f}) {  // due at the second call; the second never becomes due
            sequence q = token_sequence(base_file());
            for (auto& c : q.calls) {
                c.in[15] = stoptime;
                c.in[16] = 0.0f;
                c.in[18] = type;
            }
            if (stoptime == 0.1f)
                for (auto& c : q.calls) c.in[16] = 10.0f;
            cases.push_back(q);
        }
    }
    oracle::switches sw;
    int ended = 0;
    for (const sequence& q : cases) {
        observed lib = run_library(q), want = run_model(q, sw);
        mismatch mm = compare(q, lib, want);
        if (want.lines.size() < q.calls.size()) ++ended;
        EXPECT_FALSE(mm.found) << describe(q, mm);
    }
    EXPECT_EQ(ended, 7);  // the generator case and the six types once due (0.99 truncates to 0, -2.5 to -2)
}

}  // namespace

namespace {

// The model itself against worked examples of the behaviour, so that an
// agreement with the library means something.
TEST(ControllerDifferential, ModelReproducesWorkedExamples)
{
    EXPECT_EQ(oracle::real23(1.25L), " 1.25000000000000E+0000");
    EXPECT_EQ(oracle::real23(-0.5L), "-5.00000000000000E-0001");
    {
        oracle::model m;
        m.files.emplace_back(3, with_token(2, "6"));
        sequence q = token_sequence(base_file());
        q.calls[0].in[0] = 3.9f;
        oracle::call_result res = m.regulation(q.calls[0].in, q.calls[0].pre);
        ASSERT_GE(res.lines.size(), 5u);
        EXPECT_EQ(res.lines[1], "Opening file : .control/rilmo_input_rv42tz.3");
        EXPECT_EQ(res.lines[2], "omega_ref : 1.26710903644562E+0000");
        EXPECT_EQ(res.lines[3], "kga_set : 6.00000016696706E+0000");
        EXPECT_EQ(res.lines[6], "Const power: 1");
        // Generator at 2.0 s: the ramp factor is one half.
        std::array<float, 15> in{}, pre{};
        in[0] = 2.0f, in[1] = 1e6f, in[2] = 1.0f, in[3] = 100.0f, in[4] = 1.0f;
        oracle::call_result g = m.generator(in, pre);
        EXPECT_EQ(g.out[0], -5000.0f);
    }
    {
        oracle::model m;  // the servo's first call at 0.01 s toward 0.1 rad from 0
        std::array<float, 15> in{}, pre{};
        in[0] = 0.01f, in[1] = 0.1f;
        oracle::call_result s = m.pitchservo(in, pre);
        EXPECT_EQ(s.out[0], static_cast<float>(0.17453292f * static_cast<long double>(0.01f)));
        EXPECT_NEAR(s.out[0], 0.0017453f, 1e-7f);
        EXPECT_EQ(s.out[6], 0.1f);
    }
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------
// Inputs placed just inside the extended thresholds (1e-6 of the generator's
// speed guard, 1e-8 of the servo's skip, 0.95 of the pitch release), where
// a threshold taken as a float would decide the other way.

call regulation_call(float time, float omega, float kpro_gen)
{
    sequence q = token_sequence(base_file());
    call c = q.calls[0];
    c.in[1] = time;
    c.in[2] = omega;
    c.in[3] = c.in[4] = c.in[5] = 0.0f;
    c.in[12] = kpro_gen, c.in[13] = 0.0f, c.in[14] = 0.0f;
    return c;
}

TEST(ControllerDifferential, ThresholdsAreExtendedConstants)
{
    oracle::switches sw;
    std::vector<std::pair<std::string, sequence>> cases;
    {  // generator speed exactly 1e-6 as a float: below the extended 1e-6, no torque
        sequence q = token_sequence(base_file());
        q.calls.resize(1);
        call g;
        g.k = k_generator;
        g.in[0] = 3.0f, g.in[1] = 1e6f, g.in[2] = 1.0f, g.in[3] = 1e-6f, g.in[4] = 97.0f;
        g.pre = sentinels(1);
        q.calls.push_back(g);
        cases.emplace_back("generator speed 1e-6", q);
    }
    {  // servo: reference minus measurement a hair below the extended 1e-8, above the float 1e-8
        const float a = std::nextafter(1e-8f, 1.0f);
        const float b = static_cast<float>(static_cast<long double>(a) - 1e-8L + 3e-17L);
        const long double d = static_cast<long double>(a) - b;
        ASSERT_TRUE(d > static_cast<long double>(1e-8f) && d <= 1e-8L);
        sequence q;
        call s;
        s.k = k_pitchservo;
        s.in[0] = 0.1f, s.in[1] = a, s.in[4] = b;  // blade 1 skipped: its output is the measured angle
        s.in[2] = 0.2f, s.in[5] = 0.0f;
        s.pre = sentinels(0);
        q.calls.push_back(s);
        cases.emplace_back("servo skip at 1e-8", q);
    }
    // Constant torque, torque on the optimal-speed law at step 1: search a
    // rated power and a speed whose law torque falls in [0.95f x T_max,
    // 0.95 x T_max): held by the extended constant, released by the float.
    for (int k = 0; k < 400 && cases.size() < 3; ++k) {
        char pmax[32];
        std::snprintf(pmax, sizeof pmax, "%.3f", 5000.0 + 0.731 * k);
        std::string file = with_token(4, pmax);
        file = file.substr(0, file.find("\n1\n")) + "\n0\n" + file.substr(file.find("\n1\n") + 3);
        oracle::model probe;
        probe.files.emplace_back(1, file);
        sequence q0 = token_sequence(file);
        probe.regulation(q0.calls[0].in, q0.calls[0].pre);
        ASSERT_FALSE(probe.reg.const_power);
        const long double T_max = probe.reg.T_max, LSK = probe.reg.LSK;
        const long double lo = static_cast<long double>(0.95f) * T_max, hi = 0.95L * T_max;
        float w = static_cast<float>(sqrtl(hi / LSK));
        for (int i = 0; i < 8; ++i) w = std::nextafter(w, 0.0f);
        for (int i = 0; i < 16; ++i, w = std::nextafter(w, 10.0f)) {
            oracle::model m;
            m.files.emplace_back(1, file);
            call c = regulation_call(0.1f, w, 0.0f);
            oracle::call_result res = m.regulation(c.in, c.pre);
            const long double mg = res.out[4];
            if (mg >= lo && mg < hi) {
                EXPECT_EQ(res.out[8], 2.0f);  // held
                sequence q;
                q.files.emplace_back(1, file);
                q.calls.push_back(c);
                cases.emplace_back(std::string("pitch held just below 0.95 T_max, rated power ") + pmax, q);
                break;
            }
        }
    }
    for (auto& [name, q] : cases) {
        mismatch mm = compare(q, run_library(q), run_model(q, sw));
        EXPECT_FALSE(mm.found) << name << "\n" << describe(q, mm);
    }
    for (auto& c : cases) std::printf("threshold case: %s\n", c.first.c_str());
}

}  // namespace
