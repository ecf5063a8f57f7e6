// Case settings of simhost: what one simulation (or one sweep) is made of.
// Read from a YAML file and checked key by key; every value has a default,
// so an empty file is the fixed-bottom turbine in a steady 8 m/s wind.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace simhost {

// One clear line: "<file>:<line>: <key>: <what was expected>".
struct settings_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct turbine_settings {
    double radius = 63.0;                 // rotor radius [m]
    double hub_height = 90.0;             // hub height above the still-water level or the ground [m]
    double inertia = 43702538.0;          // rotor + generator inertia referred to the rotor shaft [kg m^2]
    double gear_ratio = 97.0;             // generator speed / rotor speed [-]
    double efficiency = 0.944;            // generator efficiency [-]
    double air_density = 1.225;           // [kg/m^3]
    double rated_speed = 1.267109;        // rotor speed at rated [rad/s] (starting point and checks)
    double rated_power = 5.0e6;           // electrical rated power [W] (starting point and checks)
    std::string performance = "analytic"; // "analytic" (Heier's form) or a Cp/Ct/Cq surface file
};

struct gains {
    double kp = 0.0, ki = 0.0, kd = 0.0;
};

struct controller_settings {
    std::string parameter_file = "builtin:constant-torque";  // path, or builtin:constant-power / builtin:constant-torque
    int set = 1;                          // N of ./control/rilmo_input_rv42tz.N
    gains pitch{0.608734, 0.0869619, 0.0};     // speed error [rad/s] -> pitch [rad]
    gains torque{3.0e7, 1.0e7, 0.0};           // speed error [rad/s] -> torque [N m]
    double pitch_rate_limit = 8.0;        // [deg/s]
    std::string servo = "pitchservo";     // "pitchservo" (controller library) or "kapstel"
};

struct stop_settings {
    double generator_time = 1.0e9;        // time of the generator stop [s]; the default never comes
    double pitch_delay = 0.0;             // delay from the generator stop to the pitch stop [s]
    int pitch_type = 1;                   // 1, 2 or 3
    double pitch_rate = 8.0;              // first pitch-rate limit [deg/s]
    double pitch_delay2 = 5.0;            // type 1: length of the first-rate phase; 2, 3: time constant [s]
    double pitch_rate2 = 4.0;             // second (type 1) or lowest (type 2) pitch-rate limit [deg/s]
    double startup_time = -1.0;           // start of the start-up sequence [s]; negative: none
};

struct wind_settings {
    std::string type = "steady";          // steady, ramp, steps, file
    double speed = 8.0;                   // steady wind, and the wind before a ramp or the first step [m/s]
    double ramp_from = 7.0, ramp_to = 20.0;       // [m/s]
    double ramp_start = 30.0, ramp_end = 570.0;   // [s]
    std::vector<std::pair<double, double>> steps; // (time [s], speed [m/s]), sorted by time
    std::string file;                     // two columns: time [s], speed [m/s]
};

// Rigid platform in surge, heave, pitch and yaw about the still-water-level
// point on its axis; matrices in the order surge, heave, pitch, yaw.
struct platform_settings {
    std::string type = "fixed";           // fixed or floating
    double mass = 8066048.0;              // platform + tower + rotor-nacelle assembly [kg]
    double cg_height = -78.0;             // centre of mass above the still-water level [m]
    double pitch_inertia = 6.80e10;       // about the still-water-level point [kg m^2]
    double yaw_inertia = 1.915e8;         // [kg m^2]
    double added_surge = 7982666.0;       // [kg]
    double added_heave = 250319.0;        // [kg]
    double added_pitch = 3.80197e10;      // [kg m^2]
    double added_surge_pitch = -4.8643e8; // [kg m]
    double added_yaw = 0.0;               // [kg m^2]
    double k_surge = 41180.0;             // mooring [N/m]
    double k_heave = 344881.0;            // hydrostatics 332941 + mooring 11940 [N/m]
    double k_pitch = 1.482e9;             // hydrostatics + weight + mooring [N m/rad]
    double k_surge_pitch = -2821000.0;    // surge force per pitch angle, with the sign of a stiffness [N/rad]
    double k_pitch_surge = -2816000.0;    // pitch moment per surge, with the sign of a stiffness [N m/m]
    double k_yaw = 109900000.0;           // mooring 11.56e6 + yaw spring 98.34e6 [N m/rad]
    bool start_at_equilibrium = true;     // start at the static offset under the starting thrust
};

struct wave_settings {
    // murvane's input file: white noise (mean, sigma) through an oscillator (omega, zeta)
    double mean = 0.0;
    double sigma = 1.0;
    double omega = 0.628;                 // [rad/s], a 10 s peak period
    double zeta = 0.1;
    bool has_seed = false;
    long long seed = 0;
    // standard deviation of the wave load on each degree of freedom
    double surge_std = 3.0e5;             // [N]
    double heave_std = 1.0e5;             // [N]
    double pitch_std = 1.0e7;             // [N m]
    double yaw_std = 5.0e4;               // [N m]
};

struct initial_settings {
    bool auto_rotor_speed = true;
    double rotor_speed = 0.0;             // [rad/s]
    bool auto_pitch = true;
    double pitch = 0.0;                   // [deg]
};

struct sweep_settings {
    double from = 4.0, to = 25.0, step = 1.0;  // [m/s]
    double duration = 240.0;              // length of each steady-wind run [s]
    double average = 60.0;                // settled values: mean over the last this many seconds [s]
};

struct case_settings {
    std::string name = "case";
    std::string source = "built-in";      // file the case came from, for messages
    std::filesystem::path base;           // folder that relative paths of the case start from
    double duration = 60.0;               // [s]
    double time_step = 0.01;              // [s]
    double output_interval = 0.05;        // time between rows of timeseries.csv [s]
    bool plot = true;
    turbine_settings turbine;
    controller_settings controller;
    stop_settings stop;
    wind_settings wind;
    platform_settings platform;
    wave_settings waves;
    initial_settings initial;
    sweep_settings sweep;
};

// The case of a YAML file; `name` defaults to the file's stem.
case_settings load_case_file(const std::filesystem::path& file);
// The case of a YAML text; `source` names it in messages.
case_settings load_case_text(const std::string& text, const std::string& source, const std::filesystem::path& base,
                             const std::string& default_name);
// The built-in default case: the floating turbine through a 600 s wind ramp.
case_settings builtin_case();
const std::string& builtin_case_text();

// Text of a controller parameter file named by the case (a built-in one or a file).
std::string controller_parameter_text(const case_settings& c);
// The built-in parameter files (constant-power, constant-torque): the example parameter sets with the
// optimal-pitch table of the analytic rotor (examples/data/rilmo_input_analytic.N).
const std::string* builtin_parameter_text(const std::string& name);

// A path of the case, taken relative to the case file's folder.
std::filesystem::path case_path(const case_settings& c, const std::string& p);

}  // namespace simhost
