// An independent model of the turbine controller library, written from the
// description of its behaviour alone: its records, the five blocks, the
// parameter-file reader, the regulation step with its stop and start-up
// sequences, the generator and the pitch servo models, and the console
// lines. Arithmetic is long double with explicit fault checks; values are
// rounded to float where the library stores them.
//
// The differential test runs the same call sequences through the built
// library and through this model and compares every output bit and every
// console line.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace oracle {

// A console line that the library words itself (a detail line after the
// parameter-file error, a generator or pitch-servo fault): any one line.
extern const std::string any_line;

// Switches that make the model follow the library where the two part, so
// that a sweep can go on past a known departure; each would name one place
// where the library departs from its documented behaviour. None is needed at
// present: the library and the model agree everywhere the sweeps reach.
struct switches {
};

struct lowpass2 {
    float ksi = 0, f0 = 0;
    long double Omf0 = 0, Omf1 = 0, Omf0_old = 0, Omf1_old = 0;
    int32_t stepno1 = 0;
};
struct firstorder {
    float tau = 0, x1 = 0, y1 = 0, x1_old = 0, y1_old = 0;
    int32_t stepno1 = 0;
};
struct pidvar {
    float Kpro = 0, Kdif = 0, Kint = 0, outmin = 0, outmax = 0, velmax = 0;
    float error1 = 0, outset1 = 0, outres1 = 0;
    int32_t stepno1 = 0;
    float outset = 0, outpro = 0, outdif = 0, error1_old = 0, outset1_old = 0, outres1_old = 0, outres = 0;
};
struct wpdata {
    float wp[101][3] = {};  // rows and columns from 1
    int32_t lines = 0;
};
struct regulator {
    int32_t stepno = 0;
    float deltat = 0;
    float omega_ref = 0, omega_min = 0, kga_set = 0, P_max = 0, T_max = 0, LSK = 0;
    bool const_power = false;
    float rel_limit = 0;
    float generator_stoptime = 0, pitch_stopdelay = 0, pitch_stopdelay2 = 0, pitch_stopvelmax = 0,
          pitch_stopvelmax2 = 0;
    int32_t pitch_stoptype = 0;
    float pitch_stopang = 0;
    std::array<float, 15> outputvektor_old{};
    float time_old = 0, pit_limit = 0, counter = 0, time_switch_last = 0;
    lowpass2 lowpass2order, omega2ordervar, outmax2ordervar;
    pidvar PID_com_var, PID_gen_var;
    wpdata OPdatavar;
    firstorder wspfirstordervar;
};
struct generator_rec {
    float tau = 0;
    int32_t stepno = 0;
    float deltat = 0, time_old = 0;
};

// What one export call did.
struct call_result {
    std::array<float, 15> out{};     // the output array after the call
    std::vector<std::string> lines;  // console lines written by the call
    bool ended = false;              // the call ended the process
    int exit_status = 0;
    bool undefined = false;          // the call met a case whose outcome the library may choose
};

// The whole library state, zero as at load. `files` maps a parameter-set
// number to the parameter file's content (absent: no such file).
struct model {
    switches sw;
    bool global_init = false;
    regulator reg;
    generator_rec gen;
    firstorder firstordervar_gen;
    lowpass2 lowpass2ordergen;
    lowpass2 servo[4];
    float servo_theta[4] = {};
    float time_old_servo = 0, deltat_servo = 0;
    int32_t stepno_servo = 0;

    // Set when a call meets a case whose outcome is the library's own choice
    // (a table of fewer than two rows searched, a set number beyond 32 bits,
    // a regulation or generator step before the first time advance).
    bool undefined = false;

    // Parameter files by set number: content, or missing.
    std::vector<std::pair<int32_t, std::string>> files;

    call_result regulation(const std::array<float, 25>& in, const std::array<float, 15>& out_before);
    call_result generator(const std::array<float, 15>& in, const std::array<float, 15>& out_before);
    call_result pitchservo(const std::array<float, 15>& in, const std::array<float, 15>& out_before);

private:
    void init(int32_t version, std::vector<std::string>& lines);
    void step(const std::array<float, 25>& in, std::array<float, 15>& out, std::vector<std::string>& lines);
};

// How often the model went through each of its branches (for judging how
// much of the behaviour a sweep reached).
std::vector<std::pair<std::string, long>> coverage();
void reset_coverage();

// The 23-character real form of a value.
std::string real23(long double v);

}  // namespace oracle
