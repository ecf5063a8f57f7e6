// Rigid floating platform in surge, heave, pitch and yaw about the point on
// its axis at the still-water level: M q'' = F - K q, with M the rigid-body
// mass plus the added mass and K the hydrostatic and mooring stiffness.
// Surge and pitch are coupled through the mass (centre of mass below the
// water line), the added mass and the mooring.
#pragma once

#include "settings.h"

namespace simhost {

struct platform_model {
    double hub_height = 0.0;      // [m] above the still-water level
    double mass_inv[4][4] = {};   // M^-1
    double stiff[4][4] = {};      // K
    double pos[4] = {};           // surge [m], heave [m], pitch [rad], yaw [rad]
    double vel[4] = {};           // their rates
    // Velocity of the hub along the wind, surge + hub height * pitch rate [m/s].
    double hub_velocity() const { return vel[0] + hub_height * vel[2]; }
};

platform_model make_platform(const platform_settings& p, double hub_height);

// Puts the platform at rest at its static offset under a steady thrust at the hub.
void platform_equilibrium(platform_model& m, double thrust);

// One step of the semi-implicit (symplectic) Euler rule: the velocities from
// the loads at the current state, then the positions from the new velocities.
// `loads`: surge force, heave force, pitch moment, yaw moment (about the
// still-water-level point), not including the stiffness.
void platform_step(platform_model& m, const double loads[4], double dt);

}  // namespace simhost
