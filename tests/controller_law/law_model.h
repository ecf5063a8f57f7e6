// A plain re-computation of the controller library in long double: the
// control law with its stop and start-up sequences, the generator model and
// the pitch servo model, with the blocks they use. It shares no code with the
// library and serves the tests as their oracle: every formula is written out
// once more, evaluated at extended precision in the order stated, and rounded
// to single where a value is stored.
//
// Arithmetic faults are modelled as divisions by zero, the only faults that
// the tested cases reach.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace law_model {

using ld = long double;

struct fault {};         // an arithmetic fault of the step
struct stop_unknown {};  // a pitch stop of an unknown type falls due

inline float st(ld x) { return static_cast<float>(x); }
inline ld dv(ld a, ld b)
{
    if (b == 0) throw fault{};
    return a / b;
}

constexpr ld degrad = 0.0174532925L;

// The 23-character real format of the console.
std::string real23(ld value);

// ---- blocks ---------------------------------------------------------------

struct lowpass2 {
    float ksi = 0, f0 = 0;
    ld y0 = 0, y1 = 0, y0_old = 0, y1_old = 0;
    int32_t step = 0;
};

inline float lowpass2_run(float dt, int32_t n, lowpass2& f, float x)
{
    float y;
    if (n == 1 && f.step < 1) {
        f.y0 = f.y1 = f.y0_old = f.y1_old = x;
        y = x;
    } else {
        if (f.step < n) {
            f.y0_old = f.y0;
            f.y1_old = f.y1;
        }
        const float A = st((((ld)f.f0 * 2) * 3.14159265359L) * dt);
        const ld num = ((((ld)x - f.y0_old) * A) * A + f.y0_old * 2) + ((ld)f.ksi * A - 1) * f.y1_old;
        y = st(dv(num, (ld)f.ksi * A + 1));
    }
    f.y1 = f.y0_old;
    f.y0 = y;
    f.step = n;
    return y;
}

struct firstorder {
    float tau = 0, x1 = 0, y1 = 0, x1_old = 0, y1_old = 0;
    int32_t step = 0;
};

inline float firstorder_run(float dt, int32_t n, firstorder& f, float x)
{
    float y = x;
    if (n == 1) {
        f.x1_old = x;
        f.y1_old = x;
    } else {
        if (f.step < n) {
            f.x1_old = f.x1;
            f.y1_old = f.y1;
        }
        const ld two_tau = (ld)2 * f.tau;
        y = st(dv((((ld)x + f.x1_old) - f.y1_old) * dt + two_tau * f.y1_old, two_tau + dt));
    }
    f.x1 = x;
    f.y1 = y;
    f.step = n;
    return y;
}

struct pid {
    float kp = 0, kd = 0, ki = 0, lo = 0, hi = 0, vmax = 0;
    float e1 = 0, s1 = 0, r1 = 0, e1_old = 0, s1_old = 0, r1_old = 0;
    int32_t step = 0;
};

inline float pid_limit(float v, const pid& c)
{
    if (!(v >= c.lo)) return c.lo;
    if (v > c.hi) return c.hi;
    return v;
}

inline float pid_rate(float v, float prev, float dt, float vmax)
{
    if (!((ld)vmax > 1e-6L)) return v;
    const ld d = (ld)v - prev;
    if (dv(std::fabs(d), dt) > vmax) {
        const ld s = d > 0 ? 1 : (d < 0 ? -1 : 0);
        return st((s * vmax) * dt + prev);
    }
    return v;
}

inline float pid_run(int32_t n, float dt, float kgain, pid& c, float e)
{
    if (n == 1) c.s1 = c.r1 = c.e1 = c.e1_old = c.s1_old = c.r1_old = 0;
    if (c.step < n) {
        c.s1_old = c.s1;
        c.r1_old = c.r1;
        c.e1_old = c.e1;
    }
    float s = st((((ld)e * kgain) * c.ki) * dt + c.s1_old);
    s = pid_rate(pid_limit(s, c), c.s1_old, dt, c.vmax);
    const float p = st(((ld)kgain * c.kp) * e);
    const float d = st(dv(((ld)kgain * c.kd) * ((ld)e - c.e1_old), dt));
    float r = st(((ld)s + p) + d);
    r = pid_rate(pid_limit(r, c), c.r1_old, dt, c.vmax);
    c.s1 = s;
    c.r1 = r;
    c.e1 = e;
    c.step = n;
    return n == 0 ? 0.0f : r;
}

inline float interpolate(float x, float x0, float x1, float f0, float f1)
{
    if (x0 == x1) return f0;
    return st((((ld)x - x1) / ((ld)x0 - x1)) * f0 + (((ld)x - x0) / ((ld)x1 - x0)) * f1);
}

// ---- parameters -----------------------------------------------------------

struct params {
    float omega_ref = 0, omega_min = 0, kga_set = 0, rel_limit = 0, P_max = 0, T_max = 0, LSK = 0;
    bool const_power = false;
    float speed_f0 = 0, speed_ksi = 0, tau_gen = 0;
    int32_t lines = 0;
    std::vector<std::array<float, 2>> rows;  // wind speed [m/s], pitch [rad]
    float tau_wsp = 0, limit_f0 = 0, stopang = 0, pit_limit = 0;
};

// Reads a well-formed parameter file (values first on their lines).
params read_params(const std::string& text);

inline float opti_pitch(const params& p, float wsp)
{
    size_t i = 1;
    while (!(p.rows[i - 1][0] > wsp) && i < p.rows.size()) ++i;
    if (i == 1) i = 2;
    return interpolate(wsp, p.rows[i - 2][0], p.rows[i - 1][0], p.rows[i - 2][1], p.rows[i - 1][1]);
}

// ---- the three exports ----------------------------------------------------

struct clock {
    float time_old = 0, deltat = 0;
    int32_t stepno = 0;
    void tick(float time)
    {
        if (time > time_old) {
            deltat = st((ld)time - time_old);
            time_old = time;
            ++stepno;
        }
    }
};

// The library as a whole, one process: console lines and the end of the
// process are recorded instead of happening.
class library {
public:
    explicit library(std::string params_text) : text_(std::move(params_text)) {}

    void regulation(const float* in, float* out);  // arrays counted from 0
    void generator(const float* in, float* out);
    void pitchservo(const float* in, float* out);

    std::vector<std::string> console;
    bool ended = false;
    int exit_status = 0;

    // State for tests that look inside.
    params p;
    clock reg, gen, servo;
    lowpass2 speed, lowlim, uplim, gen_speed, servo_filter[3];
    firstorder wsp_filter, gen_lag;
    pid com, torque;
    float time_switch_last = 0;

private:
    void regulation_step(const float* in, float* out);

    std::string text_;
    bool init_ = false;
    float generator_stoptime_ = 0, pitch_stopdelay_ = 0, pitch_stopvelmax_ = 0, pitch_stopdelay2_ = 0,
          pitch_stopvelmax2_ = 0;
    int32_t pitch_stoptype_ = 0;
};

}  // namespace law_model
