/*
 * Runs one controller step from the host's input array to its output array. regulation_call loads
 * the parameters at the first call, advances the clock and then runs regulation_step, catching its
 * arithmetic faults. The step filters the speed, then runs a torque PID and after it a pitch PID,
 * setting the limits of each just before its call. Torque comes first because the resulting power
 * or torque decides whether the pitch is held at its optimum. Filter histories, PID memory and
 * settings stay in regulatorvar between calls.
 */
#include "regulation.h"

#include <cstring>

#include "console.h"
#include "export.h"
#include "init.h"
#include "procedures.h"
#include "step_clock.h"

namespace {

// Start-up torque floor: holds the torque controller's lower limit at 0 until
// pitch_cutin_t0 + 250 s and slows its filter to 0.01 Hz from then on.
void startup_torque_floor(float time, float pitch_cutin_t0, float& lower_limit)
{
    // A negative cut-in time means that there is no start-up sequence.
    if (!(pitch_cutin_t0 >= 0)) return;
    if (xreal(time) < xreal(pitch_cutin_t0) + 250) lower_limit = 0;
    // Set on both sides of the 250 s mark, so the release of the floor also passes through the
    // slow filter.
    regulatorvar.omega2ordervar.f0 = sng(xreal(0.01L));
}

// Generator stop: no power reference after generator_stoptime.
void generator_stop(float time, float& Pelekref)
{
    // Only the power reference drops to zero; the torque in output 5 stays as the PID gave it.
    if (time > regulatorvar.generator_stoptime) Pelekref = 0;
}

// Pitch stop, then start-up parking and run-up: they override the pitch
// controller's limits and rate, and during the run-up its speed error.
void pitch_limit_overrides(float time, float pitch_cutin_t0, float pitang_com, float WSPfilt,
                           float omegafilt, float& omega_err)
{
    auto& r = regulatorvar;
    auto& pid = r.PID_com_var;
    // With a stop time of 100 s and a delay of 2 s, the pitch stop acts after 102 s.
    const xreal t_s = xreal(r.generator_stoptime) + r.pitch_stopdelay;
    if (xreal(time) > t_s) {
        switch (r.pitch_stoptype) {
        case 1:
            pid.outmax = r.pitch_stopang;
            pid.outmin = r.pitch_stopang;
            // Two-stage stop: the first rate holds for pitch_stopdelay2 seconds, the second from
            // then on.
            pid.velmax = xreal(time) <= t_s + r.pitch_stopdelay2 ? r.pitch_stopvelmax : r.pitch_stopvelmax2;
            break;
        case 2: {
            pid.outmax = pid.outmin = r.pitch_stopang;
            const xreal x = (xreal(time) - t_s) / r.pitch_stopdelay2;
            // The rate decays exponentially with time constant pitch_stopdelay2. For a stop angle
            // of 1.5 and a constant of 3 s, it is 0.5 at the start and about 0.18 after 3 s.
            if (x < xreal(10))
                pid.velmax = sng(xexp(-x) * (xreal(r.pitch_stopang) / r.pitch_stopdelay2));
            else
                pid.velmax = 0;
            if (pid.velmax > r.pitch_stopvelmax) pid.velmax = r.pitch_stopvelmax;
            // Applied last, so the lower bound wins, also over the 0 set after ten time constants.
            if (pid.velmax < r.pitch_stopvelmax2) pid.velmax = r.pitch_stopvelmax2;
            break;
        }
        case 3: {
            pid.outmax = pid.outmin = r.pitch_stopang;
            const xreal x = (xreal(time) - t_s) / r.pitch_stopdelay2;
            // After ten time constants the limits move to the measured mean pitch, so the blades
            // are asked to stay where they are.
            if (x < xreal(10))
                pid.velmax = sng(xexp(-x) * (xreal(r.pitch_stopang) / r.pitch_stopdelay2));
            else
                pid.outmax = pid.outmin = pitang_com;
            if (pid.velmax > r.pitch_stopvelmax) pid.velmax = r.pitch_stopvelmax;
            break;
        }
        default:
            // Reached only once the pitch stop is due; an unknown type has no effect before that.
            console_write("Pitch stoptype not known");
            end_process(1);
        }
    }

    // Comes after the stop, so the start-up limits win when both apply.
    if (!(pitch_cutin_t0 >= 0)) return;
    if (time < pitch_cutin_t0) {
        pid.outmax = pid.outmin = r.pitch_stopang;
        pid.velmax = r.pitch_stopvelmax;
    } else if (xreal(time) < xreal(pitch_cutin_t0) + 300) {
        pid.outmax = r.pitch_stopang;
        pid.velmax = r.pitch_stopvelmax;
        // The speed target follows the wind up to omega_ref and is ramped in over 150 s. At a
        // filtered wind of 5.1 the target is 1.1 if omega_ref is higher, and 75 s after cut-in the
        // ramp stands at 0.55. Beyond 150 s interpolate would extend the line, hence the cap at
        // omega_tmp.
        const xreal target = (xreal(11) * WSPfilt) / 51;
        const float omega_tmp = target < xreal(r.omega_ref) ? sng(target) : r.omega_ref;
        const float ramp = interpolate(time, pitch_cutin_t0, sng(xreal(pitch_cutin_t0) + 150), 0.0f, omega_tmp);
        omega_err = sng(xreal(omegafilt) - (ramp < omega_tmp ? ramp : omega_tmp));
    }
}

}  // namespace

void regulation_step(const float* inputvektor, float* outputvektor)
{
    auto& r = regulatorvar;
    const float* in = inputvektor;

    // Inputs and settings.
    const float time = el(in, 2);
    const float omega = el(in, 3);
    const float pitang[3] = {el(in, 4), el(in, 5), el(in, 6)};
    const float wsp = sng(xsqrt(xreal(el(in, 7)) * el(in, 7) + xreal(el(in, 8)) * el(in, 8)));
    const float pitang_com = sng((xreal(pitang[0]) + pitang[1] + pitang[2]) / 3);

    r.PID_com_var.Kpro = el(in, 10);
    r.PID_com_var.Kint = el(in, 11);
    r.PID_com_var.Kdif = el(in, 12);
    r.PID_gen_var.Kpro = el(in, 13);
    r.PID_gen_var.Kint = el(in, 14);
    r.PID_gen_var.Kdif = el(in, 15);
    r.generator_stoptime = el(in, 16);
    r.pitch_stopdelay = el(in, 17);
    r.pitch_stopvelmax = sng(xreal(el(in, 18)) * degrad);
    r.pitch_stoptype = trunc_i32(el(in, 19));
    const float pitch_cutin_t0 = el(in, 20);
    r.pitch_stopdelay2 = el(in, 21);
    r.pitch_stopvelmax2 = sng(xreal(el(in, 22)) * degrad);
    // Must be set again at each step, because pitch_limit_overrides may have replaced it in the
    // step before.
    r.PID_com_var.velmax = sng(xreal(el(in, 23)) * degrad);

    const float deltat = r.deltat;
    const int32_t stepno = r.stepno;

    // Speed.
    const float omegafilt = lowpass2orderfilt(deltat, stepno, r.lowpass2order, omega);
    float omega_err = sng(xreal(omegafilt) - r.omega_ref);

    // Torque controller: upper limit, optimal-speed law with soft start, lower limit.
    r.PID_gen_var.outmax = r.const_power ? sng(xreal(r.P_max) / omegafilt) : r.T_max;
    // With const_power, T_ref and the lower limit are powers until the division after the filter.
    // For LSK 2 and speed 3, T_ref is 54 here against a torque of 18 in the other mode.
    float T_ref = r.const_power ? sng(xreal(r.LSK) * (xreal(omegafilt) * omegafilt * omegafilt))
                                : sng(xreal(r.LSK) * (xreal(omegafilt) * omegafilt));
    float F = 1;
    if (omegafilt < r.omega_min)
        F = 0;
    else if (xreal(1.1L) * r.omega_min > xreal(omegafilt)) {
        // Soft start between omega_min and 1.1 times omega_min: with omega_min 1 and a speed of
        // 1.05, the sine squared gives a factor of 0.5.
        const xreal s = xsin(((xreal(omegafilt) - r.omega_min) * half_pi) / (xreal(0.1L) * r.omega_min));
        F = sng(s * s);
    }
    T_ref = sng(xreal(T_ref) * F);

    float switch1;
    if (pitang_com > r.pit_limit) {
        // Above the pitch limit the lower limit goes to the maximum, which pushes the torque
        // controller to its upper limit. The filter below makes this change gradual.
        r.PID_gen_var.outmin = r.const_power ? r.P_max : r.T_max;
        switch1 = 1;
    } else {
        r.PID_gen_var.outmin = T_ref;
        switch1 = 2;
    }
    startup_torque_floor(time, pitch_cutin_t0, r.PID_gen_var.outmin);
    r.PID_gen_var.outmin = lowpass2orderfilt(deltat, stepno, r.omega2ordervar, r.PID_gen_var.outmin);
    // The PID works in torque, so the filtered power is converted back here, after the filter and
    // before the PID call.
    if (r.const_power) r.PID_gen_var.outmin = sng(xreal(r.PID_gen_var.outmin) / omegafilt);

    const float Mgen = PID(stepno, deltat, 1.0f, r.PID_gen_var, omega_err);
    float Pelekref = sng(xreal(Mgen) * omegafilt);
    generator_stop(time, Pelekref);

    // Gain factor of the pitch controller: halved at a mean pitch of kga_set,
    // doubled at a speed error of (rel_limit - 1)*omega_ref.
    float kgain = sng(xreal(1) / (xreal(pitang_com) / r.kga_set + 1));
    const xreal span = (xreal(r.rel_limit) - 1) * r.omega_ref;
    const xreal inv_span2 = xreal(1) / (span * span);
    // The error is squared, so overspeed and underspeed raise the gain alike. With a span of 0.2,
    // an error of 0.1 gives a factor of 1.25. This uses the speed error from before any run-up
    // override.
    kgain = sng(((xreal(omega_err) * omega_err) * inv_span2 + 1) * kgain);

    // Optimal pitch, and the pitch controller's upper limit held at it or released.
    const float WSPfilt = firstorderfilter(deltat, stepno, r.wspfirstordervar, wsp);
    r.PID_com_var.outmin = GetOptiPitch(WSPfilt);
    bool hold;
    if (r.const_power) {
        // For a P_max of 1000 the pitch is held while the reference is below 950. time_switch_last
        // keeps the time of the latest step that released it.
        hold = xreal(0.95L) * r.P_max > xreal(Pelekref) && time >= r.time_switch_last;
        if (!hold) r.time_switch_last = time;
    } else {
        hold = xreal(0.95L) * r.T_max > xreal(Mgen);
    }
    // Equal limits pin the pitch demand to the optimum; released, it may range up to the stop
    // angle.
    r.PID_com_var.outmax = hold ? r.PID_com_var.outmin : r.pitch_stopang;
    const float switch2 = hold ? 2.0f : 1.0f;

    // Must follow the normal limits, which it overrides, and precede the filter and the PID that
    // use them. The torque PID has already run, so a changed omega_err reaches only the pitch PID.
    pitch_limit_overrides(time, pitch_cutin_t0, pitang_com, WSPfilt, omegafilt, omega_err);

    // Smooths jumps of the upper limit between held, released and override values; the lower limit
    // is not filtered.
    r.PID_com_var.outmax = lowpass2orderfilt(deltat, stepno, r.outmax2ordervar, r.PID_com_var.outmax);
    const float theta_com_ref = PID(stepno, deltat, kgain, r.PID_com_var, omega_err);

    float* out = outputvektor;
    el(out, 1) = Pelekref;
    el(out, 2) = theta_com_ref;
    el(out, 3) = theta_com_ref;
    el(out, 4) = theta_com_ref;
    el(out, 5) = Mgen;
    el(out, 6) = pitang_com;
    el(out, 7) = r.pit_limit;
    el(out, 8) = switch1;
    el(out, 9) = switch2;
    el(out, 10) = r.PID_gen_var.outmin;
    el(out, 11) = T_ref;
    el(out, 12) = omegafilt;
    // Copies as many bytes as the record's field holds, so the host's array must be at least that
    // long.
    std::memcpy(r.outputvektor_old, outputvektor, sizeof r.outputvektor_old);
}

void regulation_call(const float* inputvektor, float* outputvektor)
{
    if (!global_init) {
        const float v = el(inputvektor, 1);
        int32_t version = 0;
        bool in_range = true;
        try {
            // A number outside the 32-bit range raises here, and is then reported in place of
            // calling init.
            version = trunc_i32(v);
        } catch (const arith_fault&) {
            in_range = false;
        }
        if (in_range) {
            init(version);
        } else {
            console_write("Initialization of rilmo rv42 DLL");
            console_write("Error opening or reading rilmo_rv42_input file");
            console_line().text("input element 1 is not a 32-bit parameter set number:").real(v).emit();
        }
        // Set after a failure too, so initialisation is tried only once.
        global_init = true;
    }
    auto& r = regulatorvar;
    // The step reads deltat and stepno from the record, so the clock must advance first.
    advance_clock(el(inputvektor, 2), r.time_old, r.deltat, r.stepno);
    try {
        // A fault leaves the output array untouched, but settings and filter states already
        // updated in regulatorvar keep their new values.
        regulation_step(inputvektor, outputvektor);
    } catch (const arith_fault&) {
        console_write("error 2, dll");
        console_line().text("time= ").real(el(inputvektor, 2)).emit();
    }
}
