/*
 * Recomputes the three exports step by step, with state kept in the library object between calls.
 * The first regulation call parses the parameters and sets up the filters, including those of the
 * generator, which therefore has to run later; the pitch servo needs no such start. Each export
 * has its own clock, and a call whose time is not later than the last one reuses the step number,
 * so the filters and controllers redo that step from their saved old values. Intermediate results
 * stay in long double and are rounded through st where they are stored.
 */
#include "law_model.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace law_model {

// The exponent is rewritten with four digits behind a sign column, so 3 becomes a blank followed
// by 3.00000000000000E+0000, 23 characters in all.
std::string real23(ld value)
{
    char b[64];
    std::snprintf(b, sizeof b, "%.14Le", value);
    std::string s(b);
    const bool neg = s[0] == '-';
    if (neg) s.erase(0, 1);
    const size_t e = s.find('e');
    const int ex = std::atoi(s.c_str() + e + 1);
    char out[64];
    std::snprintf(out, sizeof out, "%c%sE%c%04d", neg ? '-' : ' ', s.substr(0, e).c_str(), ex < 0 ? '-' : '+',
                  ex < 0 ? -ex : ex);
    return out;
}

params read_params(const std::string& text)
{
    std::istringstream lines(text);
    std::string line;
    auto next = [&](int count) {
        std::getline(lines, line);
        std::istringstream words(line);
        std::vector<std::string> v(static_cast<size_t>(count));
        for (auto& w : v) words >> w;
        return v;
    };
    // A number is rounded to single here, before any scaling; the scaled product is then rounded a
    // second time by st. Merging the two roundings could change the last bit.
    auto real = [](const std::string& s) { return static_cast<float>(std::strtold(s.c_str(), nullptr)); };
    params p;
    p.omega_ref = real(next(1)[0]);
    p.omega_min = real(next(1)[0]);
    p.kga_set = st((ld)real(next(1)[0]) * degrad);
    p.rel_limit = real(next(1)[0]);
    p.P_max = st((ld)real(next(1)[0]) * 1000);
    p.T_max = st((ld)p.P_max / p.omega_ref);
    p.const_power = std::atoi(next(1)[0].c_str()) == 1;
    p.LSK = st((ld)real(next(1)[0]) * 1000);
    const auto f = next(2);
    p.speed_f0 = real(f[0]);
    p.speed_ksi = real(f[1]);
    p.tau_gen = real(next(1)[0]);
    p.lines = std::atoi(next(1)[0].c_str());
    for (int i = 0; i < p.lines; ++i) {
        const auto r = next(2);
        p.rows.push_back({real(r[0]), st((ld)real(r[1]) * degrad)});
    }
    p.tau_wsp = real(next(1)[0]);
    p.limit_f0 = real(next(1)[0]);
    p.stopang = st((ld)real(next(1)[0]) * degrad);
    float pl = 0;
    for (const auto& r : p.rows)
        if (r[1] > pl) pl = r[1];
    // The margin is 5 times degrad, so 5 degrees above the largest table pitch. The search starts
    // from 0, so a table of negative angles gives just the margin.
    p.pit_limit = st((ld)pl + 0.0872664625L);
    return p;
}

void library::regulation(const float* in, float* out)
{
    if (ended) return;
    if (!init_) {
        p = read_params(text_);
        speed.f0 = p.speed_f0;
        speed.ksi = p.speed_ksi;
        // Copied before either filter has run: the settings are shared, the state is not.
        gen_speed = speed;
        gen_lag.tau = p.tau_gen;
        wsp_filter.tau = p.tau_wsp;
        lowlim.f0 = p.limit_f0;
        lowlim.ksi = 1;
        uplim = lowlim;
        time_switch_last = -100;
        init_ = true;
    }
    // Ticking outside the try block means that a step which faults still counts as a step.
    reg.tick(in[1]);
    try {
        regulation_step(in, out);
    } catch (const fault&) {
        console.push_back("error 2, dll");
        console.push_back("time= " + real23(in[1]));
    } catch (const stop_unknown&) {
        console.push_back("Pitch stoptype not known");
        ended = true;
        exit_status = 1;
    }
}

void library::regulation_step(const float* in, float* out)
{
    const float dt = reg.deltat;
    const int32_t n = reg.stepno;
    const float time = in[1];
    const float omega = in[2];
    const float wsp = st(std::sqrt((ld)in[6] * in[6] + (ld)in[7] * in[7]));
    const float pitang_com = st(((ld)in[3] + in[4] + in[5]) / 3);

    com.kp = in[9];
    com.ki = in[10];
    com.kd = in[11];
    torque.kp = in[12];
    torque.ki = in[13];
    torque.kd = in[14];
    generator_stoptime_ = in[15];
    pitch_stopdelay_ = in[16];
    pitch_stopvelmax_ = st((ld)in[17] * degrad);
    const ld type = std::trunc((ld)in[18]);
    // The negated test also catches NaN, which no integer conversion could represent.
    if (!(type >= -2147483648.0L && type <= 2147483647.0L)) throw fault{};
    pitch_stoptype_ = static_cast<int32_t>(type);
    const float cutin_t0 = in[19];
    pitch_stopdelay2_ = in[20];
    pitch_stopvelmax2_ = st((ld)in[21] * degrad);
    com.vmax = st((ld)in[22] * degrad);

    const float omegafilt = lowpass2_run(dt, n, speed, omega);
    float omega_err = st((ld)omegafilt - p.omega_ref);

    torque.hi = p.const_power ? st(dv(p.P_max, omegafilt)) : p.T_max;
    const ld w = omegafilt;
    // With const_power this is a power, LSK times speed cubed, and the floor made from it is
    // divided by the speed after filtering; otherwise it is already a torque.
    float T_ref = p.const_power ? st((ld)p.LSK * ((w * w) * w)) : st((ld)p.LSK * (w * w));
    float F = 1;
    if (omegafilt < p.omega_min) {
        F = 0;
    } else if (1.1L * p.omega_min > omegafilt) {
        // Fades the reference in between omega_min and 1.1 times omega_min; halfway, at 1.05
        // times, the squared sine gives 0.5.
        const ld s = std::sin(dv((w - p.omega_min) * 1.570796326795L, 0.1L * p.omega_min));
        F = st(s * s);
    }
    T_ref = st((ld)T_ref * F);

    float lower;
    float switch1;
    if (pitang_com > p.pit_limit) {
        lower = p.const_power ? p.P_max : p.T_max;
        switch1 = 1;
    } else {
        lower = T_ref;
        switch1 = 2;
    }
    if (cutin_t0 >= 0) {  // start-up torque floor
        if ((ld)time < (ld)cutin_t0 + 250) lower = 0;
        // The filter is set up only once, so this lower frequency also stays in force for later
        // calls.
        lowlim.f0 = st(0.01L);
    }
    torque.lo = lowpass2_run(dt, n, lowlim, lower);
    if (p.const_power) torque.lo = st(dv(torque.lo, omegafilt));

    const float Mgen = pid_run(n, dt, 1.0f, torque, omega_err);
    float Pelekref = st((ld)Mgen * omegafilt);
    if (time > generator_stoptime_) Pelekref = 0;

    // The gain falls with pitch: at a pitch equal to kga_set it is 1/2. The next factor raises it
    // with speed error, doubling it when the error equals the span, such as 0.1 for rel_limit 1.1
    // and omega_ref 1.
    float kgain = st(dv(1, dv(pitang_com, p.kga_set) + 1));
    const ld span = ((ld)p.rel_limit - 1) * p.omega_ref;
    const ld inv = dv(1, span * span);
    kgain = st((((ld)omega_err * omega_err) * inv + 1) * kgain);

    const float WSPfilt = firstorder_run(dt, n, wsp_filter, wsp);
    com.lo = opti_pitch(p, WSPfilt);
    bool hold;
    if (p.const_power) {
        hold = 0.95L * p.P_max > Pelekref && time >= time_switch_last;
        if (!hold) time_switch_last = time;
    } else {
        hold = 0.95L * p.T_max > Mgen;
    }
    // Equal limits pin the pitch to the table value while output is below 95 percent; otherwise
    // the range opens up to stopang.
    com.hi = hold ? com.lo : p.stopang;
    const float switch2 = hold ? 2.0f : 1.0f;

    // Pitch stop.
    const ld t_s = (ld)generator_stoptime_ + pitch_stopdelay_;
    if (time > t_s) {
        if (pitch_stoptype_ == 1) {
            com.hi = com.lo = p.stopang;
            com.vmax = time <= t_s + pitch_stopdelay2_ ? pitch_stopvelmax_ : pitch_stopvelmax2_;
        } else if (pitch_stoptype_ == 2 || pitch_stoptype_ == 3) {
            com.hi = com.lo = p.stopang;
            // The allowed rate decays with x, the time since the stop measured in units of
            // pitch_stopdelay2_. From x = 10 on, type 2 goes on at its minimum rate, while type 3
            // freezes the pitch at the measured mean.
            const ld x = dv((ld)time - t_s, pitch_stopdelay2_);
            if (x < 10)
                com.vmax = st(std::exp(-x) * dv(p.stopang, pitch_stopdelay2_));
            else if (pitch_stoptype_ == 2)
                com.vmax = 0;
            else
                com.hi = com.lo = pitang_com;
            if (com.vmax > pitch_stopvelmax_) com.vmax = pitch_stopvelmax_;
            if (pitch_stoptype_ == 2 && com.vmax < pitch_stopvelmax2_) com.vmax = pitch_stopvelmax2_;
        } else {
            throw stop_unknown{};
        }
    }
    // Start-up.
    if (cutin_t0 >= 0) {
        // Runs after the stop logic, so its limits replace those of a stop.
        if (time < cutin_t0) {
            com.hi = com.lo = p.stopang;
            com.vmax = pitch_stopvelmax_;
        } else if ((ld)time < (ld)cutin_t0 + 300) {
            com.hi = p.stopang;
            com.vmax = pitch_stopvelmax_;
            const ld target = ((ld)11 * WSPfilt) / 51;
            const float omega_tmp = target < p.omega_ref ? st(target) : p.omega_ref;
            const float r = interpolate(time, cutin_t0, st((ld)cutin_t0 + 150), 0, omega_tmp);
            // Torque and gain have already been computed from the old error, so the ramped speed
            // reference acts on the pitch controller alone. It reaches omega_tmp after 150 s and
            // is capped there.
            omega_err = st((ld)omegafilt - (r < omega_tmp ? r : omega_tmp));
        }
    }

    // Only the upper limit is filtered, so it can lag below com.lo; pid_limit tests the lower
    // limit first, which then wins.
    com.hi = lowpass2_run(dt, n, uplim, com.hi);
    const float theta = pid_run(n, dt, kgain, com, omega_err);

    // Outputs are stored last, so a fault earlier in the step leaves the caller's array untouched.
    out[0] = Pelekref;
    out[1] = out[2] = out[3] = theta;
    out[4] = Mgen;
    out[5] = pitang_com;
    out[6] = p.pit_limit;
    out[7] = switch1;
    out[8] = switch2;
    out[9] = torque.lo;
    out[10] = T_ref;
    out[11] = omegafilt;
}

void library::generator(const float* in, float* out)
{
    if (ended) return;
    if (!init_) {
        console.push_back("In RILMO_rv42tz.dll GENERATOR subroutine called before initialisation of REGULATION "
                          "subroutine - ERROR");
        ended = true;
        exit_status = 1;
        return;
    }
    const float time = in[0];
    gen.tick(time);
    const float powref = in[1], efficiency = in[2], omegagen = in[3], gearratio = in[4];
    const float pmref = st((2 - (ld)efficiency) * powref);
    const float filt = lowpass2_run(gen.deltat, gen.stepno, gen_speed, omegagen);
    // A speed near zero or negative gives zero torque instead of a division.
    const float mgenwa = (ld)filt < 1e-6L ? 0.0f : st(dv(pmref, filt));
    float mgenera = firstorder_run(gen.deltat, gen.stepno, gen_lag, mgenwa);
    ld factor = 1;
    if (time < 1.5f) {
        factor = 0;
    } else if (time < 2.5f) {
        // Squared sine from 0 at 1.5 s to 1 at 2.5 s, 0.5 at 2.0 s. It scales the result after the
        // filters, which therefore advance from the first call.
        const ld s = std::sin((((ld)time - 1.5L) * 1.570796326795L) / 1.0L);
        factor = s * s;
    }
    mgenera = st((ld)mgenera * factor);
    out[0] = -mgenera;
    out[3] = st(((ld)mgenera * omegagen) / 1000);
    if (gearratio == 0) {
        console.push_back("generator: gear ratio is 0, outputs 2 and 3 not written, time= " + real23(time));
        return;
    }
    out[1] = st((ld)mgenera / gearratio + (-(ld)mgenera));
    out[2] = st((ld)(-mgenera) / gearratio);
}

void library::pitchservo(const float* in, float* out)
{
    if (ended) return;
    for (auto& f : servo_filter) {
        f.f0 = 1.0f;
        f.ksi = 0.7f;
    }
    const float pitvel_max = st(10 * degrad);
    servo.tick(in[0]);
    const float dt = servo.deltat;
    float theta[3];
    for (int i = 0; i < 3; ++i) {
        const float ref = in[1 + i];
        const float m = in[4 + i];
        theta[i] = m;
        // A blade already at its reference keeps the measured angle, and its filter does not
        // advance.
        if (!(std::fabs((ld)ref - m) > 1e-8L)) continue;
        theta[i] = lowpass2_run(dt, servo.stepno, servo_filter[i], ref);
        // The step length is 0 only until a time above 0 arrives, and the rate below divides by
        // it.
        if (dt == 0) {
            theta[i] = m;
            continue;
        }
        float rate = st(((ld)theta[i] - m) / dt);
        if (std::fabs((ld)rate) > pitvel_max) {
            // The quotient is the sign of the rate; at dt = 0.05 a blade moves at most 0.5 degrees
            // from its measured angle.
            rate = st((std::fabs((ld)rate) / rate) * pitvel_max);
            theta[i] = st((ld)rate * dt + m);
        }
    }
    for (int i = 0; i < 3; ++i) {
        out[i] = theta[i];
        out[6 + i] = in[1 + i];
    }
}

}  // namespace law_model
