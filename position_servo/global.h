// Records of the position servo: one second-order servo filter and its
// angle limits per blade. All reals are singles.
#pragma once

#include <cstdint>

#include "lowpass2order.h"

// The second-order filter of the controller with single state values; every
// value it stores is a single already, so it gives the same outputs.
using Tlowpass2ordersingle = basic_lowpass2order<float>;

struct Tservovar {
    float                theta_ref;       // demanded pitch angle [rad]
    float                theta_new;       // filtered and limited pitch angle, the output [rad]
    float                theta_max;       // upper limit of the output [rad]
    float                theta_min;       // lower limit of the output [rad]
    Tlowpass2ordersingle servo2ordervar;  // servo filter; its state keeps the unlimited value
};

// Defaults set at load for every blade; nothing changes them afterwards.
inline constexpr uint32_t theta_max_bits = 0x3FC90FDB;  //  1.5707964, the single nearest pi/2
inline constexpr uint32_t theta_min_bits = 0xBFC90FDB;  // -1.5707964
inline constexpr float    servo_ksi = 0.9f;             // damping ratio
inline constexpr float    servo_f0 = 3.0f;              // natural frequency [Hz]
