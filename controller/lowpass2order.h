// Second-order low-pass filter, shared by the controller (extended state)
// and the position servo (single state).
//
// Continuous model y'' + 2*ksi*w*y' + w^2*(y - x) = 0, w = 2*pi*f0,
// discretised with central differences and the restoring term taken as
// w^2*(y(n-1) - x(n)). With A = w*deltat:
//   y(n) = (A^2*(x(n) - y(n-1)) + 2*y(n-1) + (ksi*A - 1)*y(n-2)) / (ksi*A + 1)
// evaluated as ((((x - Omf0_old)*A)*A + Omf0_old*2) + (ksi*A - 1)*Omf1_old) / (ksi*A + 1).
//
// The state values only ever hold singles (inputs or results rounded to
// single), so the width of the state type does not change any result.
#pragma once

#include <cstdint>

#include "xreal.h"

template <class Real>
struct basic_lowpass2order {
    float   ksi;       // parameter: damping ratio
    float   f0;        // parameter: natural frequency [Hz]
    Real    Omf0;      // output of the latest call, y(n)
    Real    Omf1;      // output one step before it, y(n-1)
    Real    Omf0_old;  // history: output of the previous step
    Real    Omf1_old;  // history: output two steps back
    int32_t stepno1;   // step number of the latest call
};

// The filter's constant pi, shorter than full-precision pi.
inline constexpr long double filter_pi = 3.14159265359L;

// Arith is xreal (arithmetic faults raise) or ireal (plain IEEE).
template <class Arith, class Real>
float lowpass2orderfilt(float deltat, int32_t stepno, basic_lowpass2order<Real>& filt_var, float input)
{
    auto& v = filt_var;
    float y;
    if (stepno == 1 && v.stepno1 < 1) {
        v.Omf0 = v.Omf1 = v.Omf0_old = v.Omf1_old = input;
        y = input;
    } else {
        if (v.stepno1 < stepno) {
            v.Omf0_old = v.Omf0;
            v.Omf1_old = v.Omf1;
        }
        const float A = sng(lazy<Arith>([&](auto r) {
            using R = decltype(r);
            return ((R(v.f0) * 2) * filter_pi) * deltat;
        }));
        y = sng(lazy<Arith>([&](auto r) {
            using R = decltype(r);
            const R ksiA = R(v.ksi) * A;
            return ((((R(input) - R(v.Omf0_old)) * A) * A + R(v.Omf0_old) * 2) + (ksiA - 1) * R(v.Omf1_old)) /
                   (ksiA + 1);
        }));
    }
    v.Omf1 = v.Omf0_old;
    v.Omf0 = y;
    v.stepno1 = stepno;
    return y;
}
