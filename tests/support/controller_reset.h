// The controller's records set back to their state at load (test-only: the
// library itself never resets).
#pragma once

#include "global.h"

inline void reset_controller()
{
    global_init = false;
    regulatorvar = {};
    generatorvar = {};
    for (auto& p : pitchservovar) p = {};
    firstordervar_gen = {};
    lowpass2ordergen = {};
    for (auto& l : lowpass2orderservo) l = {};
    time_old_servo = 0;
    stepno_servo = 0;
    deltat_servo = 0;
}
