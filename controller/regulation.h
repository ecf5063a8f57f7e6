// The control law and the two models that the host may call beside it.
// Each *_call function is one call of its export after the floating-point
// guard; it catches the arithmetic faults of its own computation and reports
// them on the console, so that only `regulation_step` lets `arith_fault` out.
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
