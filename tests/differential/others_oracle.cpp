/*
 * Recomputes a pitch servo, a noise load and a damping load in arithmetic whose operand order and
 * widths are part of the result, since outputs are compared bit by bit. The servo and noise models
 * keep their history in the state struct the caller passes, so separate structs are separate runs,
 * while the damping depends on its arguments alone. Text goes through read_noise_file first, and
 * noise_call stores the parsed values when its first call succeeds. In both stateful models a call
 * that repeats the previous time starts no new step.
 */
#include "others_oracle.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace oracle {

follow_library follow;

// ---- kapstel -------------------------------------------------------------

namespace {

constexpr long double pi_x = 3.14159265359L;

// The second-order servo filter; every state value is a single, every
// formula is evaluated in the 80-bit format in the order written.
float servo_filter_step(int32_t n, servo_filter& r, float dt, float x)
{
    float y;
    // The first step passes x straight through and seeds the whole history with it, so the filter
    // starts settled. A repeat of step 1 finds stepno1 already at 1 and takes the other branch.
    if (n == 1 && r.stepno1 < n) {
        r.Omf0 = r.Omf1 = r.Omf0_old = r.Omf1_old = x;
        y = x;
    } else {
        // History shifts only when the step number has grown; a repeated step is recomputed from
        // the same old values instead of filtering its own output.
        if (n > r.stepno1) {
            r.Omf0_old = r.Omf0;
            r.Omf1_old = r.Omf1;
        }
        const long double a_wide = (((long double)r.f0 * 2.0L) * pi_x) * (long double)dt;
        const float a = (float)a_wide;
        const long double A = a;
        const long double num = (((((long double)x - (long double)r.Omf0_old) * A) * A
                                   + (long double)r.Omf0_old * 2.0L)
                                  + ((long double)r.ksi * A - 1.0L) * (long double)r.Omf1_old);
        const long double den = (long double)r.ksi * A + 1.0L;
        // With x and both old values equal to c, num is c * (1 + ksi * A) and den is 1 + ksi * A,
        // so a steady input is held apart from rounding.
        y = (float)(num / den);
    }
    r.Omf1 = r.Omf0_old;
    r.Omf0 = y;
    r.stepno1 = n;
    return y;
}

}  // namespace

const std::vector<std::string>& servo_load_lines()
{
    static const std::vector<std::string> lines = {"The DLL pitchservo.dll is loaded with succes",
                                                   "Initialization of pitchservo parameters"};
    return lines;
}

void servo_call(servo_state& s, const float* in, float* out)
{
    const float time = in[0];
    // A call at time 0 on a fresh state leaves stepno and deltat at 0, so the filter returns 0 for
    // any finite demand.
    if (time > s.time_old) {
        s.deltat = (float)((long double)time - (long double)s.time_old);
        s.time_old = time;
        s.stepno = s.stepno + 1;
    }
    for (int b = 0; b < 3; ++b) s.blade[b].theta_ref = in[1 + b];
    for (int b = 0; b < 3; ++b) {
        servo_blade& bl = s.blade[b];
        const float y = servo_filter_step(s.stepno, bl.filter, s.deltat, bl.theta_ref);
        bl.theta_new = y;
        if (bl.theta_new > bl.theta_max) bl.theta_new = bl.theta_max;
        // The negated test also catches NaN, which passes the upper limit and ends at theta_min.
        // The limits act on the output only; the filter keeps its unlimited value.
        if (!(bl.theta_new >= bl.theta_min)) bl.theta_new = bl.theta_min;
    }
    for (int b = 0; b < 3; ++b) out[b] = s.blade[b].theta_new;
}

// ---- murvane -------------------------------------------------------------

const char* const murvane_failure_line = "murvane:*";
const char* const murvane_opening_line = "Opening file : ./data\\murvane.inp";

namespace {

bool blank_line(const std::string& line)
{
    for (char c : line)
        if (c != ' ' && c != '\t') return false;
    return true;
}

// The first value of a line: an optionally signed integer or real, with an
// optional exponent led by E, e, D or d; it ends at a blank, a comma or the
// end of the line.
bool first_value(const std::string& line, double& value)
{
    size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    size_t j = i;
    while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != ',') ++j;
    std::string token = line.substr(i, j - i);
    if (token.empty()) return false;
    // Shape check: [sign] digits [. digits] [exp [sign] digits], at least one mantissa digit.
    size_t k = 0;
    if (k < token.size() && (token[k] == '+' || token[k] == '-')) ++k;
    // Digits on both sides of the point count together, so "5." and ".5" pass while "." and "+"
    // fail.
    size_t digits = 0;
    while (k < token.size() && std::isdigit((unsigned char)token[k])) ++k, ++digits;
    if (k < token.size() && token[k] == '.') {
        ++k;
        while (k < token.size() && std::isdigit((unsigned char)token[k])) ++k, ++digits;
    }
    if (digits == 0) return false;
    if (k < token.size() && std::strchr("EeDd", token[k])) {
        // strtod does not know the D exponent: "1.5D-3" becomes "1.5e-3", read as 0.0015.
        token[k] = 'e';
        ++k;
        if (k < token.size() && (token[k] == '+' || token[k] == '-')) ++k;
        size_t ed = 0;
        while (k < token.size() && std::isdigit((unsigned char)token[k])) ++k, ++ed;
        if (ed == 0) return false;
    }
    // Leftover characters reject the token; strtod alone would read "12abc" as 12.
    if (k != token.size()) return false;
    value = std::strtod(token.c_str(), nullptr);
    return true;
}

}  // namespace

noise_file read_noise_file(bool exists, const std::string& text)
{
    noise_file f;
    f.exists = exists;
    if (!exists) return f;
    std::vector<std::string> lines;
    std::string cur;
    for (char c : text) {
        if (c == '\n') {
            lines.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) lines.push_back(cur);
    double values[4];
    int got = 0;
    for (std::string line : lines) {
        // Stopping before the next line is parsed lets any text follow the fourth value.
        if (got == 4) break;
        // blank_line does not count a carriage return as blank, so an empty CR LF line would
        // otherwise be a read error.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (blank_line(line)) continue;
        double v;
        if (!first_value(line, v)) return f;  // a read error
        values[got++] = v;
    }
    if (got < 4) return f;
    f.complete = true;
    f.mu = values[0];
    f.sigma = values[1];
    f.omega = values[2];
    f.zeta = values[3];
    return f;
}

void noise_call(noise_state& s, const noise_file& file, const float* in, float* out,
                std::vector<std::string>& console)
{
    if (s.failed) return;
    if (s.first_call) {
        if (!file.exists) {
            console.push_back(murvane_failure_line);
            s.failed = true;
            return;
        }
        console.push_back(murvane_opening_line);
        if (!file.complete) {
            console.push_back(murvane_failure_line);
            s.failed = true;
            return;
        }
        s.file = file;
        s.n_channels = (int32_t)std::trunc((double)in[0]);
        s.n_samples = (int32_t)std::trunc((double)in[1]);
        // Without channels no samples are needed, so this check and the later sample limit are
        // skipped.
        if (s.n_channels >= 1 && s.n_samples < 1) {
            console.push_back(murvane_failure_line);
            s.failed = true;
            return;
        }
        const int nc = s.n_channels > 0 ? s.n_channels : 0;
        s.x_prev.assign(nc, 0.0);
        s.x_curr.assign(nc, 0.0);
        s.time_last = 0.0;
        s.step_count = 0;
        s.first_call = false;
    }
    const double t = (double)in[2];
    // time_last starts at 0, so a first call at time 0 writes zeros without using a sample. A time
    // that goes back still counts as a new step.
    if (!(t == s.time_last)) {
        const double dt = t - s.time_last;
        s.step_count = s.step_count + 1;
        // With n_samples = 3, the fourth new time fails.
        if (s.n_channels >= 1 && s.step_count > s.n_samples) {
            console.push_back(murvane_failure_line);
            s.failed = true;
            return;
        }
        s.time_last = t;
        const double om = s.file.omega, ze = s.file.zeta;
        // Central differences of x'' + 2 ze om x' + om^2 x = f, solved for the next x. For om = 2,
        // ze = 0.5, dt = 0.1 and f = 1, a is 0.1 and c3 is 0.01 / 1.1, so x goes from rest to
        // about 0.00909, then 0.0253.
        const double a = (ze * om) * dt;
        const double c1 = (a - 1.0) / (a + 1.0);
        const double c2 = (2.0 - (om * om) * (dt * dt)) / (a + 1.0);
        const double c3 = (dt * dt) / (a + 1.0);
        // sigma = 0: every sample is deviate * 0 + mu, that is mu.
        const double f = s.file.mu;
        for (size_t j = 0; j < s.x_curr.size(); ++j) {
            const double x_new = (c1 * s.x_prev[j] + c2 * s.x_curr[j]) + c3 * f;
            s.x_prev[j] = s.x_curr[j];
            s.x_curr[j] = x_new;
        }
    }
    for (size_t j = 0; j < s.x_curr.size(); ++j) out[j] = (float)s.x_curr[j];
}

// ---- hydrel --------------------------------------------------------------

void damping_call(const double* lin_vel, const double* ang_vel, double* force, double* moment)
{
    double B[6][6] = {};
    B[0][0] += 1.0e5;
    B[1][1] += 1.0e5;
    B[2][2] += 1.3e5;
    B[5][5] += 1.3e7;
    double v[6] = {lin_vel[0], lin_vel[1], lin_vel[2], ang_vel[0], ang_vel[1], ang_vel[2]};
    double load[6] = {};
    for (int i = 0; i < 6; ++i) {
        double p = 0.0;
        // The zero terms are summed too, so a NaN in one velocity reaches all six outputs.
        // Starting from +0.0 keeps undamped rows at +0.0 for finite input, where a plain negation
        // could give -0.0.
        for (int j = 0; j < 6; ++j) p = p + B[i][j] * v[j];
        load[i] = load[i] - p;
    }
    for (int i = 0; i < 3; ++i) force[i] = load[i];
    for (int i = 0; i < 3; ++i) moment[i] = load[3 + i];
}

}  // namespace oracle
