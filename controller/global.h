// Records, constants and the static state of the turbine controller.
// All reals are singles; the four state values of a second-order filter are
// extended reals. Arrays of the host are counted from 1 (see `el`).
#pragma once

#include <cstdint>

#include "lowpass2order.h"

inline constexpr int32_t maxwplines = 100;
inline constexpr int32_t maxwpset = 10;  // declared beside maxwplines; sizes nothing

// Extended constants, used as the controller holds them.
inline constexpr long double pi = 3.14159265359L;  // not full-precision pi
inline constexpr long double half_pi = 1.570796326795L;
inline constexpr long double degrad = 0.0174532925L;
inline constexpr long double raddeg = 57.2957795131L;

using array_3 = float[3];
using array_4 = float[4];
using array_15 = float[15];
using array_25 = float[25];

using Tlowpass2order = basic_lowpass2order<long double>;

// First-order low-pass 1/(tau*s + 1), bilinear rule.
struct Tfirstordervar {
    float   tau;             // parameter: time constant [s]
    float   x1, y1;          // input and output of the latest call
    float   x1_old, y1_old;  // input and output of the previous step
    int32_t stepno1;         // step number of the latest call
};

// PID controller with output limits, rate limit and a separately limited
// integral part.
struct Tpidvar {
    float   Kpro, Kdif, Kint;   // parameters: proportional, derivative, integral gains
    float   outmin, outmax;     // parameters: output limits
    float   velmax;             // parameter: rate limit [unit/s]; <= 1e-6 switches it off
    float   error1;             // error of the latest call
    float   outset1;            // integral part of the latest call, after limits
    float   outres1;            // output of the latest call, after limits
    int32_t stepno1;            // step number of the latest call
    float   outset;             // integral part being computed
    float   outpro;             // proportional part of the latest call
    float   outdif;             // derivative part of the latest call
    float   error1_old, outset1_old, outres1_old;  // history: previous step
    float   outres;             // output of the latest call
};

// Operating-point table: wind speed [m/s] and optimal pitch [rad] per row.
struct Twpdata {
    float   wpdata[maxwplines][2];  // row i (from 1) is wpdata[i - 1]
    int32_t lines;                  // rows in use
};

struct Tregulator {
    int32_t        stepno;             // step counter of `regulation`
    float          deltat;             // time increment of the last advancing call [s]
    const char*    wpname;             // no operation sets or reads it
    float          omega_ref;          // reference (rated) speed [rad/s]
    float          omega_min;          // speed below which the torque reference is 0 [rad/s]
    float          kga_set;            // pitch at which the pitch gain is halved [rad]
    float          P_max;              // rated power [W]
    float          T_max;              // rated torque P_max/omega_ref [N m]
    float          LSK;                // torque constant of the optimal-speed law [N m/(rad/s)^2]
    bool           const_power;        // constant power (true) or torque (false) above rated
    float          rel_limit;          // relative speed at which the pitch gain factor reaches 2
    float          generator_stoptime; // [s]
    float          pitch_stopdelay;    // [s]
    float          pitch_stopdelay2;   // [s]
    float          pitch_stopvelmax;   // [rad/s]
    float          pitch_stopvelmax2;  // [rad/s]
    int32_t        pitch_stoptype;     // 1, 2 or 3
    float          pitch_stopang;      // stop (parking) pitch angle [rad]
    array_15       outputvektor_old;   // copy of the outputs of the last completed step
    float          time_old;           // time of the last advancing call [s]
    float          pit_limit;          // mean pitch above which the turbine is at full load [rad]
    float          counter;            // set to 0 at initialisation; not read
    float          time_switch_last;   // time of the last release of the pitch limit [s]
    Tlowpass2order lowpass2order;      // speed filter
    Tfirstordervar firstordervar1;     // not used
    Tlowpass2order omega2ordervar;     // filter of the torque controller's lower limit
    Tlowpass2order outmax2ordervar;    // filter of the pitch controller's upper limit
    Tpidvar        PID_com_var;        // collective pitch controller
    Tpidvar        PID_gen_var;        // generator torque controller
    Twpdata        OPdatavar;          // operating-point table
    Tfirstordervar wspfirstordervar;   // wind-speed filter
};

struct Tgenerator {
    float    tau;               // time constant of the torque lag [s]
    float    mgenwa1, mgenera1; // not used
    int32_t  stepno;            // step counter of `generator`
    float    deltat;            // time increment of the last advancing call [s]
    array_15 outputvektor_old;  // not used
    float    time_old;          // time of the last advancing call [s]
};

struct Tpitchservovar {
    float          theta_ref;           // demanded pitch angle [rad]
    float          theta_new;           // demand handed to the actuator filter [rad]
    float          theta;               // measured, then commanded pitch angle [rad]
    float          theta_max, theta_min;// not used
    float          pitvel_max;          // pitch-rate limit [rad/s]
    Tfirstordervar servofirstordervar;  // not read
};

// Declared beside the others; no export uses these three.
struct Tavefiltervar {   // moving average
    double* values;      // window of inputs, sized at run time
    float   time;        // [s]
    int32_t size;        // number of values in the window
    int32_t stepno1;     // step number of the latest call
};

struct Tglobal {
    array_3 pitang;      // pitch angle of each blade [rad]
};

struct Tbuttervar {      // second-order Butterworth section
    float   a[3], b[3];  // denominator and numerator coefficients
    array_3 x, z, y;     // input, intermediate and output histories
    int32_t stepno1;     // step number of the latest call
};

// Static state, zero at load, never reset.
extern bool           global_init;
extern Tregulator     regulatorvar;
extern Tgenerator     generatorvar;
extern Tpitchservovar pitchservovar[3];      // blade i is pitchservovar[i - 1]
extern Tfirstordervar firstordervar_gen;
extern Tlowpass2order lowpass2ordergen;
extern Tlowpass2order lowpass2orderservo[3]; // blade i is lowpass2orderservo[i - 1]
extern float          time_old_servo;
extern int32_t        stepno_servo;
extern float          deltat_servo;
