// A stand-in host for the DISCON adapter: the swap-array calling sequence of
// Bladed-style hosts (status 0 at t = 0 on a zeroed array, status 1 once per
// step, status -1 at the end) around a small turbine model, and the same
// closed loop driven through the controller's four-argument exports.
//
// Turbine: the 5 MW reference rotor (radius 63 m, gear ratio 97, inertia
// 43,702,538 kg m^2 on the low-speed shaft) as one rigid body,
//   J domega/dt = Q_aero - 97 T_gen,  Q_aero = 0.5 rho pi R^2 V^3 Cp(lambda, theta) / omega,
// with the rotor's Cp surface from the shared data folder (faded beyond its
// last pitch of 30 deg to a small braking value at 90 deg), ideal pitch actuators that take each demand at the next step, and
// the generator torque applied as demanded. Explicit Euler in double.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace stand_in {

constexpr double gear = 97.0;
constexpr double rotor_radius = 63.0;  // [m]
constexpr double inertia = 43702538.0; // [kg m^2], rotor plus generator on the low-speed shaft
constexpr double air_density = 1.225;  // [kg/m^3]

// Power coefficient at tip-speed ratio `lambda` and pitch `theta_deg` [deg],
// interpolated bilinearly, clamped to the surface's axes and to [-0.3, 0.6].
double power_coefficient(double lambda, double theta_deg);

struct turbine {
    double omega;     // rotor speed [rad/s]
    double pitch[3];  // blade pitch [rad]

    // Aerodynamic torque on the rotor shaft [N m] at hub wind `wind`.
    double aero_torque(double wind) const;
    // One step with the demands of the controller.
    void advance(double dt, double wind, const float pitch_demand[3], float generator_torque);
};

struct run_case {
    double wind;          // hub wind speed [m/s], steady
    double omega0;        // initial rotor speed [rad/s]
    double pitch0_deg;    // initial pitch [deg]
    int    steps;         // controller steps after the first call
    double dt = 0.0125;   // [s]
};

// One row per call: time, rotor speed, records 42 to 45 and 47 (or their
// four-argument equivalents), and aviFAIL (0 for the four-argument run).
constexpr int row_size = 8;

// How the four-argument run routes the demands, as the settings do.
struct routing {
    int32_t parameter_set = 1;
    float   regulation_in[14];    // inputs 10 to 23
    bool    generator_model = false;
    bool    pitch_servo = false;
    float   gear_ratio = 97.0f;
    float   efficiency = 0.944f;
};

// Runs DISCON of rilmo_discon (loaded in the calling process) with the
// settings file `settings`, from the first call (row 0, t = 0) to the final
// call; rows as above.
std::vector<float> run_discon(const std::string& settings, const run_case& c);

// The same loop through regulation, generator and pitchservo of
// rilmo_rv42tz (working directory: the folder holding control/). The first
// row (t = 0) holds the measured pitch and no torque, as the adapter gives.
std::vector<float> run_exports(const routing& r, const run_case& c);

// Settings text with the values of some keys replaced.
std::string with_values(std::string text, const std::vector<std::pair<std::string, std::string>>& values);

// A file of the source tree's examples folder.
std::string example(const std::string& relative);
std::string examples_dir();

// The DISCON entry point.
using discon_fn = void (*)(float* avrSWAP, int* aviFAIL, const char* accINFILE, char* avcOUTNAME, char* avcMSG);

// A swap array as the host gives it: zeroed, 300 records, record 129 its
// length, record 49 the message room, record 50 the settings name's length.
struct swap_array {
    std::vector<float> r;
    std::string infile;
    char outname[64] = "stand_in";
    char msg[1025] = {};
    int fail = 0;

    explicit swap_array(const std::string& settings);
    float& operator[](int k) { return r[k - 1]; }
    // One call with status `status` at `time`.
    void call(discon_fn fn, float status, float time);
};

}  // namespace stand_in
