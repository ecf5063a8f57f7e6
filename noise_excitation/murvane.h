// The filtered-noise load generator: n_c channels of Gaussian white noise
// (mean noise_mean, standard deviation noise_sigma), each shaped by a damped
// second-order oscillator x'' + 2*zeta*omega*x' + omega^2*x = f(t), stepped
// with the host's time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// The four parameters of the input file data\murvane.inp, and its optional
// seed line.
struct Tnoiseparameters {
    double   noise_mean;   // mu: added to every noise sample [load unit]
    double   noise_sigma;  // sigma: every standard normal deviate is multiplied by it [load unit]
    double   osc_omega;    // omega: natural angular frequency [rad per host time unit]
    double   osc_zeta;     // zeta: damping ratio [-]
    bool     has_seed;     // a `seed N` line follows the four values
    uint64_t seed;         // N, two's complement when negative
};

// Parses the text of the input file. Each value stands first on a line of
// its own (integer or real, exponent letter E or D, either case), optionally
// followed by a blank, tab or comma and any text; lines of nothing but
// blanks are passed over. After the four values, the next line that holds
// anything is a seed line when its first word is exactly `seed`; everything
// else after the four values is ignored. On failure `error` says what is
// wrong (with the line number) and `out` is left as it was.
bool parse_noise_parameters(const char* text, size_t n, Tnoiseparameters& out, std::string& error);

// Reads data\murvane.inp (data/murvane.inp where the separator is '/') into
// the parameters and writes the console line of the opening. A file that
// cannot be opened or read, or does not parse, is reported in one console
// line and ends the process with exit status 1.
void read_noise_parameters();

// Host counts: a float truncated toward zero, saturated to the 32-bit range,
// NaN as 0.
int32_t count_from_host(float value);

// One call of the export: the set-up at the first call, then the step.
// inputvektor[0..2] = channel count, series length, time; outputvektor gets
// one value per channel.
void murvane_call(const float* inputvektor, float* outputvektor);

// The library's state (one instance, static, never released while loaded).
extern bool                      first_call;    // the set-up is still to be done
extern int32_t                   n_channels;    // n_c as taken at the first call
extern int32_t                   n_samples;     // n_s: rows of noise_series (0 without channels)
extern std::unique_ptr<double[]> noise_series;  // n_s rows x n_c columns; column j contiguous
extern std::unique_ptr<double[]> osc_state;     // per channel: x_prev, x_curr
extern int32_t                   step_count;    // k: steps taken; step k uses row k
extern double                    time_last;     // time of the last step [host time unit]
extern double                    noise_mean, noise_sigma, osc_omega, osc_zeta;
