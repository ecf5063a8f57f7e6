// The controller's signal-processing blocks. Each dynamic block keeps its
// memory in a record owned by the caller and follows the step-number rule:
// a counter of 1 starts the block, a counter above the one it saw last
// shifts its latest values into its history, an equal counter recomputes the
// step from the same history.
#pragma once

#include <cstdint>

#include "global.h"

// Value at x of the line through (x0, f0) and (x1, f1); f0 when x0 == x1.
float interpolate(float x, float x0, float x1, float f0, float f1);

// First-order low-pass 1/(tau*s + 1), bilinear rule:
//   y(n) = (deltat*(x(n) + x(n-1)) + (2*tau - deltat)*y(n-1)) / (2*tau + deltat)
// evaluated as (((x + x1_old) - y1_old)*deltat + (2*tau)*y1_old) / ((2*tau) + deltat).
float firstorderfilter(float deltat, int32_t stepno, Tfirstordervar& firstordervar, float x);

// Second-order low-pass on the controller's extended-state record.
inline float lowpass2orderfilt(float deltat, int32_t stepno, Tlowpass2order& filt_var, float input)
{
    return lowpass2orderfilt<xreal>(deltat, stepno, filt_var, input);
}

// PID controller; `kgain` multiplies all three gains. Result 0 at step 0.
float PID(int32_t stepno, float deltat, float kgain, Tpidvar& PIDvar, float error);

// Optimal pitch [rad] at wind speed `wsp` from the operating-point table of
// `regulatorvar`, interpolated linearly, extended beyond the first and last rows.
float GetOptiPitch(float wsp);
