// Scripts of export calls, run once through the built library in a fresh
// process and once through the long-double model, and compared bit for bit.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "harness.h"
#include "law_model.h"

namespace law {

// Every output array starts filled with this value, so that an element an
// export does not write shows as the sentinel.
inline constexpr float sentinel = -7777.25f;

// Inputs of one `regulation` call, by name (elements 1 to 25).
struct reg_in {
    float version = 1;
    float time = 0.05f;
    float omega = 1.0f;
    float pitch[3] = {0, 0, 0};
    float wind_x = 8, wind_y = 0;
    float kp_com = 1.8f, ki_com = 0.78f, kd_com = 0;
    float kp_gen = 5e7f, ki_gen = 1e7f, kd_gen = 0;
    float generator_stoptime = 1e6f, pitch_stopdelay = 0, pitch_stopvelmax = 8, pitch_stoptype = 1;
    float pitch_cutin_t0 = -1, pitch_stopdelay2 = 1, pitch_stopvelmax2 = 4, velmax = 8;

    reg_in& at(float t) { time = t; return *this; }
    reg_in& blades(float p) { pitch[0] = pitch[1] = pitch[2] = p; return *this; }
    std::array<float, 25> array() const;
};

enum class which { regulation, generator, pitchservo };

struct call {
    which kind;
    std::array<float, 25> in;
};
using script = std::vector<call>;

call reg(const reg_in& r);
// generator: time, power reference, efficiency, generator speed, gear ratio.
call gen(float time, float powref, float efficiency, float omegagen, float gearratio);
// pitchservo: time, three references, three measured angles.
call servo(float time, std::array<float, 3> ref, std::array<float, 3> measured);

struct outcome {
    int exit_status = 0;
    std::vector<std::string> console;            // without the parameter file's echo
    std::vector<std::array<float, 15>> outputs;  // one per call made
};

// Runs the script through the built library in a child process whose
// folder holds control/rilmo_input_rv42tz.1 with `params_text`.
outcome run_library(const std::string& params_text, const script& s);

// The same through the model; `model` is left as the script leaves it.
outcome run_model(law_model::library& model, const script& s);
outcome run_model(const std::string& params_text, const script& s);

// Both runs agree: exit status, console lines, every output element's bits.
void expect_same(const outcome& library, const outcome& model);

// Runs both and compares; returns the library's outcome.
outcome check_script(const std::string& params_text, const script& s);

// Fixture parameter files of this folder, and the example file of the repository.
std::string params(const std::string& name);
std::string example_params();

}  // namespace law
