// Generator model and pitch servo model.
#include <cstdint>

#include "console.h"
#include "export.h"
#include "procedures.h"
#include "regulation.h"
#include "step_clock.h"

namespace {

// Ramp of the generator torque over the first seconds of a simulation:
// 0 before 1.5 s, sin^2 rise over one second, 1 from 2.5 s.
xreal startup_factor(float time)
{
    if (time < 1.5f) return xreal(0);
    if (time < 2.5f) {
        // At 2.0 s the argument is a quarter of pi, so the factor is 0.5. The squared sine is flat
        // at both ends and meets 0 and 1 without a kink.
        const xreal s = xsin(((xreal(time) - 1.5L) * half_pi) / xreal(1.0f));
        return s * s;
    }
    return xreal(1);
}

void report_fault(const char* model, const arith_fault& f, float time)
{
    console_line()
        .text(model)
        .text(": ")
        .text(fault_name(f.kind))
        .text(", outputs not written, time= ")
        .real(time)
        .emit();
}

}  // namespace

void generator_call(const float* inputvektor, float* outputvektor)
{
    // The filter parameters and time constant used below are loaded by init, so running earlier
    // would filter with zeros.
    if (!global_init) {
        console_write("In RILMO_rv42tz.dll GENERATOR subroutine called before initialisation of "
                      "REGULATION subroutine - ERROR");
        end_process(1);
    }
    auto& g = generatorvar;
    const float time = el(inputvektor, 1);
    advance_clock(time, g.time_old, g.deltat, g.stepno);
    try {
        const float powref = el(inputvektor, 2);
        const float efficiency = el(inputvektor, 3);
        const float omegagen = el(inputvektor, 4);
        const float gearratio = el(inputvektor, 5);

        // 2 - efficiency stands in for 1/efficiency near 1: 0.95 gives 1.05.
        const float pmref = sng((xreal(2) - efficiency) * powref);
        const float omegagenfilt = lowpass2orderfilt(g.deltat, g.stepno, lowpass2ordergen, omegagen);
        // A speed near zero or negative gives zero torque instead of a huge, faulting or negative
        // quotient.
        const float mgenwa = xreal(omegagenfilt) < xreal(1e-6L) ? 0.0f : sng(xreal(pmref) / omegagenfilt);
        float mgenera = firstorderfilter(g.deltat, g.stepno, firstordervar_gen, mgenwa);
        // The ramp scales the filter's result, not its input, so the lag does not delay it.
        mgenera = sng(xreal(mgenera) * startup_factor(time));

        const float out1 = -mgenera;
        const float out4 = sng((xreal(mgenera) * omegagen) / 1000);
        // Tested before dividing, since a fault here would also lose outputs 1 and 4.
        if (gearratio == 0) {
            el(outputvektor, 1) = out1;
            el(outputvektor, 4) = out4;
            console_line()
                .text("generator: gear ratio is 0, outputs 2 and 3 not written, time= ")
                .real(time)
                .emit();
            return;
        }
        // Every result is computed before the first store, so a fault leaves all outputs
        // untouched. Torque 100 with ratio 50 gives -100, -98 and -2.
        const float out2 = sng(xreal(mgenera) / gearratio + (-xreal(mgenera)));
        const float out3 = sng(xreal(-mgenera) / gearratio);
        el(outputvektor, 1) = out1;
        el(outputvektor, 2) = out2;
        el(outputvektor, 3) = out3;
        el(outputvektor, 4) = out4;
    } catch (const arith_fault& f) {
        report_fault("generator", f, time);
    }
}

void pitchservo_call(const float* inputvektor, float* outputvektor)
{
    for (int i = 0; i < 3; ++i) {
        lowpass2orderservo[i].f0 = 1.0f;
        lowpass2orderservo[i].ksi = 0.7f;
        pitchservovar[i].pitvel_max = 0.17453292f;
    }
    const float time = el(inputvektor, 1);
    advance_clock(time, time_old_servo, deltat_servo, stepno_servo);
    try {
        // Keeps the measured angles, because the filter result overwrites theta.
        float m[3];
        for (int i = 0; i < 3; ++i) {
            pitchservovar[i].theta_ref = el(inputvektor, 2 + i);
            pitchservovar[i].theta = el(inputvektor, 5 + i);
            m[i] = pitchservovar[i].theta;
        }
        for (int i = 0; i < 3; ++i) {
            auto& s = pitchservovar[i];
            // Written as a negated test so that a NaN difference also skips the blade, which then
            // outputs its measured angle.
            if (!(xabs(xreal(s.theta_ref) - s.theta) > xreal(1e-8L))) continue;
            s.theta_new = s.theta_ref;
            s.theta = lowpass2orderfilt(deltat_servo, stepno_servo, lowpass2orderservo[i], s.theta_new);
            // A repeated time keeps the previous increment, so a repeat does not by itself lead
            // here.
            if (deltat_servo == 0) {
                s.theta = m[i];  // no time has passed: the blade stays where it is
                continue;
            }
            float p = sng((xreal(s.theta) - m[i]) / deltat_servo);
            if (xabs(xreal(p)) > xreal(s.pitvel_max)) {
                // |p| / p is the sign of p, which cannot be 0 here. Moving from 0.1 to 0.2 rad in
                // 0.1 s is a rate of 1, cut to 0.1745, so theta becomes about 0.1175.
                p = sng((xabs(xreal(p)) / p) * s.pitvel_max);
                s.theta = sng(xreal(p) * deltat_servo + m[i]);
            }
        }
        // Stored only after all three blades are done; elements 4 to 6 are left alone.
        for (int i = 0; i < 3; ++i) {
            el(outputvektor, 1 + i) = pitchservovar[i].theta;
            el(outputvektor, 7 + i) = pitchservovar[i].theta_ref;
        }
    } catch (const arith_fault& f) {
        report_fault("pitchservo", f, time);
    }
}
