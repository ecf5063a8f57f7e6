// Realistic call sequences for the exports: a time that advances by the
// host's step and inputs that move the way a turbine's do. Shared by the
// benchmarks and by the instruction-count driver.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace bench {

inline constexpr double host_step = 0.01;  // s

// Time of call i (i from 0): the host's step times, as singles.
inline float step_time(int64_t i) { return static_cast<float>(host_step * static_cast<double>(i + 1)); }

// Operating points of the regulation step.
enum class region { partial, soft_start, transition, full, pitch_stop };

inline const char* region_name(region r)
{
    switch (r) {
    case region::partial: return "partial_load";
    case region::soft_start: return "soft_start";
    case region::transition: return "transition";
    case region::full: return "full_load";
    case region::pitch_stop: return "pitch_stop";
    }
    return "";
}

// The input array of `regulation` at call i: rotor speed, pitch and wind
// move on slow sines around the operating point; gains of the reference
// turbine; no stop due except in the pitch-stop case (type 2, so that the
// decaying rate is evaluated at every step).
inline void regulation_inputs(region r, int64_t i, float in[25])
{
    struct point {
        double omega, omega_amp, pitch, pitch_amp, wind, wind_amp;
    };
    point p{};
    switch (r) {
    case region::partial: p = {0.95, 0.02, 0.0, 0.0, 8.0, 0.8}; break;
    case region::soft_start: p = {0.76, 0.01, 0.0, 0.0, 5.0, 0.5}; break;
    case region::transition: p = {1.25, 0.03, 0.01, 0.01, 11.4, 0.8}; break;
    case region::full: p = {1.267, 0.02, 0.26, 0.03, 18.0, 1.5}; break;
    case region::pitch_stop: p = {1.2, 0.05, 0.6, 0.1, 18.0, 1.5}; break;
    }
    const double t = host_step * static_cast<double>(i + 1);
    const double s1 = std::sin(0.7 * t), s2 = std::sin(0.23 * t + 1.0), s3 = std::sin(1.9 * t + 2.0);
    for (int k = 0; k < 25; ++k) in[k] = 0;
    in[0] = 1;                                               // parameter set
    in[1] = static_cast<float>(t);                           // time
    in[2] = static_cast<float>(p.omega + p.omega_amp * s1);  // rotor speed
    for (int b = 0; b < 3; ++b)
        in[3 + b] = static_cast<float>(p.pitch + p.pitch_amp * s2 + 0.001 * b);
    in[6] = static_cast<float>(p.wind + p.wind_amp * s3);  // wind, two components
    in[7] = static_cast<float>(0.1 * p.wind * s2);
    in[9] = 0.608734f;   // pitch controller Kp
    in[10] = 0.0869619f; // Ki
    in[11] = 0.0f;       // Kd
    in[12] = 4.0e6f;     // torque controller Kp
    in[13] = 1.0e6f;     // Ki
    in[14] = 0.0f;       // Kd
    in[15] = 1.0e9f;     // generator stop time: none
    in[16] = 0.5f;       // pitch stop delay
    in[17] = 8.0f;       // first stop rate [deg/s]
    in[18] = 2.0f;       // stop type
    in[19] = -1.0f;      // no start-up
    in[20] = 1.0e6f;     // stop time constant
    in[21] = 0.5f;       // lowest stop rate [deg/s]
    in[22] = 8.0f;       // pitch rate limit [deg/s]
    if (r == region::pitch_stop) in[15] = 1.0f;
}

// Calls before a measurement: past the first call and the start-up ramps.
inline constexpr int64_t warmup_calls = 400;

// `generator` inputs at call i: power reference and generator speed moving.
inline void generator_inputs(int64_t i, float in[15])
{
    const double t = host_step * static_cast<double>(i + 1);
    for (int k = 0; k < 15; ++k) in[k] = 0;
    in[0] = static_cast<float>(t);
    in[1] = static_cast<float>(4.6e6 + 2.0e5 * std::sin(0.9 * t));  // power reference [W]
    in[2] = 0.944f;                                                 // efficiency
    in[3] = static_cast<float>(122.9 + 2.0 * std::sin(0.7 * t));    // generator speed [rad/s]
    in[4] = 97.0f;                                                  // gear ratio
}

// Pitch reference of blade b at call i, for the two servo models.
inline float pitch_reference(int64_t i, int b)
{
    const double t = host_step * static_cast<double>(i + 1);
    return static_cast<float>(0.2 + 0.05 * std::sin(0.8 * t + 0.3 * b));
}

// `pitchservo` inputs: references moving, measured angles the previous
// commands (the host closes the loop).
inline void pitchservo_inputs(int64_t i, const float last_out[15], float in[15])
{
    for (int k = 0; k < 15; ++k) in[k] = 0;
    in[0] = step_time(i);
    for (int b = 0; b < 3; ++b) {
        in[1 + b] = pitch_reference(i, b);
        in[4 + b] = last_out[b];
    }
}

inline void servo_inputs(int64_t i, float in[15])
{
    for (int k = 0; k < 15; ++k) in[k] = 0;
    in[0] = step_time(i);
    for (int b = 0; b < 3; ++b) in[1 + b] = pitch_reference(i, b);
}

// Platform velocities at call i (heave, surge, sway and yaw moving).
inline void hydrel_inputs(int64_t i, double lin[3], double ang[3])
{
    const double t = host_step * static_cast<double>(i + 1);
    lin[0] = 0.3 * std::sin(0.5 * t);
    lin[1] = 0.1 * std::sin(0.4 * t);
    lin[2] = 0.05 * std::sin(0.6 * t);
    ang[0] = 0.01 * std::sin(0.3 * t);
    ang[1] = 0.02 * std::sin(0.35 * t);
    ang[2] = 0.005 * std::sin(0.2 * t);
}

// A table of precomputed inputs, cycled through, so that a measurement
// holds the export's cost and not the cost of making its inputs. The time
// is set at every call.
template <size_t N>
struct input_table {
    static constexpr size_t size = 1024;
    std::vector<std::array<float, N>> rows = std::vector<std::array<float, N>>(size);
    const std::array<float, N>& operator[](int64_t i) const { return rows[static_cast<size_t>(i) % size]; }
};

}  // namespace bench
