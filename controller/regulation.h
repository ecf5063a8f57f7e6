// The control law and the two models that the host may call beside it.
// Each function is one call of its export after the floating-point guard;
// arithmetic faults leave them as `arith_fault`.
#pragma once

#include "global.h"

// One `regulation` call: first-call initialisation, clock, then the step.
// A fault of the step is reported on the console and no output is written.
void regulation_call(const float* inputvektor, float* outputvektor);

// The step itself; raises arith_fault. Writes outputs 1 to 12 at its end.
void regulation_step(const float* inputvektor, float* outputvektor);

// One `generator` call; ends the process when called before initialisation.
void generator_call(const float* inputvektor, float* outputvektor);

// One `pitchservo` call.
void pitchservo_call(const float* inputvektor, float* outputvektor);
