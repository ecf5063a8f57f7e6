/*
 * Defines the one copy of the records through which the exports share settings and keep history.
 */
#include "global.h"

bool           global_init;
Tregulator     regulatorvar;
Tgenerator     generatorvar;
Tpitchservovar pitchservovar[3];
Tfirstordervar firstordervar_gen;
Tlowpass2order lowpass2ordergen;
Tlowpass2order lowpass2orderservo[3];
float          time_old_servo;
int32_t        stepno_servo;
float          deltat_servo;
