#include "hydrel.h"

#include "export.h"

namespace {

// Static state, zero at load.
double damp_mat[6][6];  // B, column by column: entry (i, j) is damp_mat[j - 1][i - 1]
double vel_vec[6];      // velocity of the current call: translations, then rotations
double load_vec[6];     // load of the current call: force, then moment
bool   mat_ready;       // damp_mat has been built

double& B(int i, int j) { return damp_mat[j - 1][i - 1]; }

// B is diagonal: 1.0e5 N/(m/s) along x and y, 1.3e5 N/(m/s) along z, nothing
// about x and y, 1.3e7 N m/(rad/s) about z.
void build_matrix()
{
    for (int j = 1; j <= 6; ++j)
        for (int i = 1; i <= 6; ++i) B(i, j) = 0.0;
    for (int i = 1; i <= 6; ++i) el(load_vec, i) = 0.0;
    B(1, 1) = B(1, 1) + 1.0e5;
    B(2, 2) = B(2, 2) + 1.0e5;
    B(3, 3) = B(3, 3) + 1.3e5;
    B(6, 6) = B(6, 6) + 1.3e7;
    mat_ready = true;
}

}  // namespace

// The product runs over all 36 entries, zeros included, so that a non-finite
// velocity gives an infinite load in its own row and NaN (0 * inf) elsewhere.
void hydrel_call(const double* lin_vel, const double* ang_vel, double* force, double* moment)
{
    if (!mat_ready) build_matrix();
    for (int i = 1; i <= 6; ++i) el(load_vec, i) = 0.0;
    for (int i = 1; i <= 3; ++i) {
        el(vel_vec, i) = el(lin_vel, i);
        el(vel_vec, 3 + i) = el(ang_vel, i);
    }
    for (int i = 1; i <= 6; ++i) {
        double p = 0.0;
        for (int j = 1; j <= 6; ++j) p = p + B(i, j) * el(vel_vec, j);
        el(load_vec, i) = el(load_vec, i) - p;
    }
    for (int i = 1; i <= 3; ++i) el(force, i) = el(load_vec, i);
    for (int i = 1; i <= 3; ++i) el(moment, i) = el(load_vec, 3 + i);
}
