/*
 * Moves a platform in surge, heave, pitch and yaw, indices 0 to 3, under its stiffness and the
 * loads passed in; damping has to come in with the loads. make_platform inverts the mass matrix
 * once, so that platform_step only multiplies. platform_equilibrium can set a starting state at
 * rest under steady thrust. pos and vel carry the motion from one step to the next.
 */
#include "platform.h"

#include <cmath>
#include <stdexcept>

namespace simhost {

namespace {

// Inverse of a 4x4 matrix by Gauss-Jordan elimination with partial pivoting.
void invert(const double a_in[4][4], double inv[4][4])
{
    double a[4][8];
    // The right half starts as the identity and has become the inverse once the left half is
    // reduced to the identity.
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 8; ++j) a[i][j] = j < 4 ? a_in[i][j] : (j - 4 == i ? 1.0 : 0.0);
    for (int c = 0; c < 4; ++c) {
        // Taking the largest entry of the column as pivot limits rounding errors and avoids
        // dividing by a zero on the diagonal.
        int p = c;
        for (int r = c + 1; r < 4; ++r)
            if (std::fabs(a[r][c]) > std::fabs(a[p][c])) p = r;
        if (a[p][c] == 0.0) throw std::runtime_error("the platform's mass matrix is singular");
        for (int j = 0; j < 8; ++j) std::swap(a[c][j], a[p][j]);
        // Copied first, since the loop overwrites a[c][c] with 1; f below is copied for the same
        // reason.
        const double d = a[c][c];
        for (int j = 0; j < 8; ++j) a[c][j] /= d;
        for (int r = 0; r < 4; ++r)
            if (r != c) {
                const double f = a[r][c];
                for (int j = 0; j < 8; ++j) a[r][j] -= f * a[c][j];
            }
    }
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) inv[i][j] = a[i][j + 4];
}

}  // namespace

platform_model make_platform(const platform_settings& p, double hub_height)
{
    platform_model m;
    m.hub_height = hub_height;
    const double coupling = p.mass * p.cg_height + p.added_surge_pitch;
    const double mass[4][4] = {{p.mass + p.added_surge, 0, coupling, 0},
                               {0, p.mass + p.added_heave, 0, 0},
                               {coupling, 0, p.pitch_inertia + p.added_pitch, 0},
                               {0, 0, 0, p.yaw_inertia + p.added_yaw}};
    invert(mass, m.mass_inv);
    const double k[4][4] = {{p.k_surge, 0, p.k_surge_pitch, 0},
                            {0, p.k_heave, 0, 0},
                            {p.k_pitch_surge, 0, p.k_pitch, 0},
                            {0, 0, 0, p.k_yaw}};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) m.stiff[i][j] = k[i][j];
    return m;
}

void platform_equilibrium(platform_model& m, double thrust)
{
    // K q = (T, 0, T h, 0) in surge and pitch.
    const double a = m.stiff[0][0], b = m.stiff[0][2], c = m.stiff[2][0], d = m.stiff[2][2];
    const double f1 = thrust, f3 = thrust * m.hub_height;
    const double det = a * d - b * c;
    // Cramer's rule, which needs det other than 0. With a = 2, b = c = 1, d = 3, thrust 1 and hub
    // height 2, det is 5, surge 0.2 and pitch 0.6.
    m.pos[0] = (d * f1 - b * f3) / det;
    m.pos[2] = (a * f3 - c * f1) / det;
    m.pos[1] = m.pos[3] = 0.0;
    for (double& v : m.vel) v = 0.0;
}

void platform_step(platform_model& m, const double loads[4], double dt)
{
    double f[4];
    for (int i = 0; i < 4; ++i) {
        // The forces are all taken from the old positions before anything moves.
        f[i] = loads[i];
        for (int j = 0; j < 4; ++j) f[i] -= m.stiff[i][j] * m.pos[j];
    }
    for (int i = 0; i < 4; ++i) {
        double acc = 0.0;
        for (int j = 0; j < 4; ++j) acc += m.mass_inv[i][j] * f[j];
        m.vel[i] += dt * acc;
    }
    // Uses the velocities just updated (semi-implicit Euler). With the old ones, an undamped
    // oscillation would grow from step to step.
    for (int i = 0; i < 4; ++i) m.pos[i] += dt * m.vel[i];
}

}  // namespace simhost
