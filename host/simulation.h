// One closed-loop simulation: the turbine and platform model, the calls of
// the libraries in each time step, the time series and its statistics.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "loader.h"
#include "rotor.h"
#include "settings.h"

namespace simhost {

// Channels of timeseries.csv, in column order.
enum channel : int {
    ch_time, ch_wind, ch_wind_rel, ch_rotor_speed, ch_gen_speed,
    ch_pitch_demand1, ch_pitch_demand2, ch_pitch_demand3, ch_pitch1, ch_pitch2, ch_pitch3,
    ch_power_ref, ch_torque_ref, ch_shaft_torque, ch_gen_torque, ch_gen_power, ch_elec_power,
    ch_switch1, ch_switch2,
    ch_aero_torque, ch_aero_power, ch_thrust, ch_tsr, ch_cp,
    ch_surge, ch_heave, ch_platform_pitch, ch_yaw,
    ch_surge_vel, ch_heave_vel, ch_platform_pitch_rate, ch_yaw_rate,
    ch_murvane1, ch_murvane2, ch_murvane3, ch_murvane4,
    ch_wave_surge, ch_wave_heave, ch_wave_pitch, ch_wave_yaw,
    ch_damp_fx, ch_damp_fy, ch_damp_fz, ch_damp_mx, ch_damp_my, ch_damp_mz,
    channel_count
};

struct channel_info {
    const char* name;
    const char* unit;
};
extern const channel_info channels[channel_count];

// Running statistics of one channel over every time step.
struct stats {
    double n = 0, mean = 0, m2 = 0, min = 0, max = 0;
    void add(double x)
    {
        if (n == 0) min = max = x;
        n += 1;
        const double d = x - mean;
        mean += d / n;
        m2 += d * (x - mean);
        if (x < min) min = x;
        if (x > max) max = x;
    }
    double std() const;
};

// Shared between the simulation's process and simhost's: progress, the
// outcome and the statistics. Plain data, so that it can live in a shared
// memory page.
struct run_status {
    std::atomic<double> time{0.0};  // simulated time reached [s]
    std::atomic<int> state{0};      // 0 running, 1 finished, 2 failed
    double duration = 0.0;
    double cpu_seconds = 0.0;       // time spent in the simulation loop
    int64_t steps = 0;
    stats all[channel_count];       // whole run
    stats settled[channel_count];   // over the settling window at the end
    char error[1024] = {0};
};

// Runs the case in the current working directory, where control/ and data/
// are laid out; writes `csv_path`. `settle_from` starts the settled window.
// Throws std::runtime_error on a failure of the host itself.
void simulate(const case_settings& c, const bound_libraries& libs, const rotor_model& rotor, const std::string& csv_path,
              double settle_from, run_status& status);

// The rotor model of a case (reads a surface file; throws settings_error).
rotor_model make_rotor(const case_settings& c);

// Standard deviation of murvane's stationary response to unit-mean-free noise
// of standard deviation `sigma` with its central-difference step at `dt`.
double noise_response_std(double sigma, double omega, double zeta, double dt);

// The text of murvane's input file for the case.
std::string murvane_input_text(const wave_settings& w);

// Steady starting point of the rotor at wind speed v: speed [rad/s], pitch [deg].
void starting_point(const case_settings& c, const rotor_model& rotor, double v, double& speed, double& pitch_deg);

}  // namespace simhost
