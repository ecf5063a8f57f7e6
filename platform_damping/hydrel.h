// Linear damping of the floating platform: load = -B * velocity with the
// built-in 6x6 damping matrix B. Rows and columns 1 to 3 are the translations
// along x, y, z [m/s, N], 4 to 6 the rotations about x, y, z [rad/s, N m].
// All values are doubles.
#pragma once

// One call: reads lin_vel(1..3) and ang_vel(1..3) before it writes
// force(1..3) and moment(1..3), so the arrays may overlap. The matrix is
// built at the first call.
void hydrel_call(const double* lin_vel, const double* ang_vel, double* force, double* moment);
