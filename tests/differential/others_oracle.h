// A second, independent model of the position servo (kapstel), the noise
// load library (murvane, deterministic runs only) and the platform damping
// (hydrel), written from the libraries' documented behaviour in plain C++.
// The differential test runs random call sequences through the built
// libraries and through this model and compares every bit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace oracle {

// Places where the model deliberately follows a library instead of the
// documented behaviour, so that a search can go on past a known departure:
// one named flag per departure. None is needed at present.
struct follow_library {
};
extern follow_library follow;

// ---- kapstel -------------------------------------------------------------

struct servo_filter {
    float ksi = 0.9f;
    float f0 = 3.0f;
    float Omf0 = 0, Omf1 = 0, Omf0_old = 0, Omf1_old = 0;
    int32_t stepno1 = 0;
};

struct servo_blade {
    float theta_ref = 0;
    float theta_new = 0;
    float theta_max = 1.5707964f;
    float theta_min = -1.5707964f;
    servo_filter filter;
};

struct servo_state {
    float time_old = 0;
    int32_t stepno = 0;
    float deltat = 0;
    servo_blade blade[3];
};

// The two lines written when the library is loaded.
const std::vector<std::string>& servo_load_lines();

// One call of `servo`: input elements 1..4 (0-based in[0..3]), outputs 1..3.
void servo_call(servo_state& s, const float* in, float* out);

// ---- murvane -------------------------------------------------------------

// The parameter file's four values as read, or the reason it cannot be read.
struct noise_file {
    bool exists = true;
    bool complete = false;     // four values read
    double mu = 0, sigma = 0, omega = 0, zeta = 0;
};
noise_file read_noise_file(bool exists, const std::string& text);

// Placeholder for a failure line: the library's own line must start with
// "murvane:" (the rest is the library's wording).
extern const char* const murvane_failure_line;
extern const char* const murvane_opening_line;

struct noise_state {
    bool first_call = true;
    bool failed = false;       // the process has ended (exit status 1)
    int32_t n_channels = 0;
    int32_t n_samples = 0;
    std::vector<double> x_prev, x_curr;
    int32_t step_count = 0;
    double time_last = 0;
    noise_file file;
};

// One call of `murvane` for a file whose sigma is 0 (every forcing sample is
// mu). Appends console lines; sets `failed` when the process would end with
// status 1, in which case no output is written.
void noise_call(noise_state& s, const noise_file& file, const float* in, float* out,
                std::vector<std::string>& console);

// ---- hydrel --------------------------------------------------------------

void damping_call(const double* lin_vel, const double* ang_vel, double* force, double* moment);

}  // namespace oracle
