// The DISCON adapter's settings file: one "key value" pair per line, '#'
// starts a comment (at the start of a line or after a blank), blank lines
// are skipped. Every key is required once; an unknown key, a repeated key,
// a missing key or a value out of its range is an error naming the file, the
// line and the key.
//
//   parameter_set         controller parameter set N (its file is rilmo_input_rv42tz.N)
//   parameter_folder      folder holding that file, named "control"; a relative
//                         path is taken from the settings file's own folder
//   pitch_kpro, pitch_kint, pitch_kdif       regulation inputs 10, 11, 12
//   torque_kpro, torque_kint, torque_kdif    regulation inputs 13, 14, 15
//   generator_stoptime    input 16 [s]
//   pitch_stopdelay       input 17 [s]
//   pitch_stopvelmax      input 18 [deg/s]
//   pitch_stoptype        input 19: 1, 2 or 3
//   pitch_cutin_t0        input 20 [s]; negative: no start-up sequence
//   pitch_stopdelay2      input 21 [s]; above 0 for stop types 2 and 3
//   pitch_stopvelmax2     input 22 [deg/s]
//   pitch_velmax          input 23 [deg/s]
//   torque_demand         generator_model | regulation
//   pitch_demand          pitch_servo | regulation
//   gear_ratio            above 0
//   generator_efficiency  above 0, at most 1
#pragma once

#include <cstdint>
#include <string>

struct Tdisconsettings {
    int32_t     parameter_set;          // controller parameter set number
    std::string parameter_folder;       // as written in the file
    float       regulation_in[14];      // regulation inputs 10 to 23, as the host passes them
    bool        torque_from_generator;  // torque demand from the generator model (else Mgen / gear_ratio)
    bool        pitch_from_servo;       // pitch demands from the pitch servo model (else the regulation's)
    float       gear_ratio;             // [-]
    float       generator_efficiency;   // [-], input 3 of the generator model
};

// Reads settings from text in memory as if read from the file `file_name`.
// On failure returns false with a one-line message in `error`.
bool read_settings_text(const std::string& file_name, const std::string& text, Tdisconsettings& out,
                        std::string& error);

// Reads the settings file at `path`.
bool read_settings_file(const std::string& path, Tdisconsettings& out, std::string& error);
