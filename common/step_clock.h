// The step clock of an export: previous time, time increment and step
// counter, all 0 at load. A call whose time is strictly greater than the
// previous time begins a new step; any other call (the same time, an earlier
// one, or NaN) repeats the current step.
//
// The 32-bit counter stops at its largest value instead of wrapping: once
// reached (2^31 - 1 steps, 248 days at 0.01 s), every later call repeats that
// step.
#pragma once

#include <cstdint>
#include <limits>

#include "xreal.h"

inline void advance_clock(float time, float& time_old, float& deltat, int32_t& stepno)
{
    if (time > time_old) {
        deltat = sng(ireal(time) - time_old);
        time_old = time;
        if (stepno < std::numeric_limits<int32_t>::max()) ++stepno;
    }
}
