#include "adapter.h"

#include <cstdio>
#include <cstring>
#include <string>

#if defined(_WIN32)
#include <direct.h>
#else
#include <unistd.h>
#endif

#include "console.h"
#include "export.h"
#include "global.h"
#include "init.h"
#include "regulation.h"
#include "settings.h"
#include "xreal.h"

namespace {

enum class Tphase : uint8_t {
    fresh,    // nothing read yet, or the last attempt failed before the controller was touched
    running,  // settings read, controller initialised
    failed,   // the controller's initialisation failed; it cannot be repeated while loaded
};

// The adapter's own state. The exchange arrays of the three models live
// here between calls, as a host keeps its arrays: a model that cannot
// compute its step leaves its previous outputs in place.
struct Tdiscon {
    Tphase          phase;
    Tdisconsettings settings;
    array_25        reg_in;
    array_15        reg_out;
    array_15        gen_in, gen_out;
    array_15        servo_in, servo_out;
};

Tdiscon     disconvar;
std::string failure_text;  // reported at every call once the phase is failed

constexpr int records_needed = 129;  // the interface's records; 129 gives the array's length

// Bit pattern put into a model's outputs before its call: a quiet NaN with a
// payload that no computation produces, so an output still holding it was
// not written (the model's step faulted).
constexpr uint32_t unwritten_bits = 0x7fc0d15cu;

void mark_unwritten(float* out, int count)
{
    for (int k = 1; k <= count; ++k) std::memcpy(&el(out, k), &unwritten_bits, 4);
}

bool is_unwritten(const float* out, int k)
{
    uint32_t u;
    std::memcpy(&u, &out[k - 1], 4);
    return u == unwritten_bits;
}

// Calls a model on its persistent arrays; true when it wrote its outputs
// 1 to `count`. When it did not, the previous outputs are put back.
template <class Model>
bool run_model(Model model, const float* in, float* out, int count)
{
    float saved[15];
    std::memcpy(saved, out, sizeof saved);
    mark_unwritten(out, count);
    model(in, out);
    bool written = false;
    for (int k = 1; k <= count; ++k) written = written || !is_unwritten(out, k);
    if (!written) std::memcpy(out, saved, sizeof saved);
    return written;
}

// Paths. A separator is '/' (and '\' on Windows).
bool separator(char c)
{
#if defined(_WIN32)
    return c == '/' || c == '\\';
#else
    return c == '/';
#endif
}

bool is_absolute(const std::string& p)
{
#if defined(_WIN32)
    if (p.size() >= 2 && p[1] == ':') return true;
#endif
    return !p.empty() && separator(p[0]);
}

// The folder part of a path: "." for a bare name, "/" for a name in the root.
std::string folder_of(const std::string& path)
{
    size_t e = path.size();
    while (e > 0 && separator(path[e - 1])) --e;
    while (e > 0 && !separator(path[e - 1])) --e;
    const size_t name_start = e;
    while (e > 0 && separator(path[e - 1])) --e;
    if (e == 0) return name_start == 0 ? std::string(".") : path.substr(0, 1);
#if defined(_WIN32)
    if (e == 2 && path[1] == ':') return path.substr(0, 3);
#endif
    return path.substr(0, e);
}

std::string join(const std::string& folder, const std::string& relative)
{
    if (is_absolute(relative)) return relative;
    if (folder.empty() || folder == ".") return relative;
    return separator(folder.back()) ? folder + relative : folder + "/" + relative;
}

bool current_dir(std::string& out)
{
    char buf[4096];
#if defined(_WIN32)
    if (!_getcwd(buf, sizeof buf)) return false;
#else
    if (!getcwd(buf, sizeof buf)) return false;
#endif
    out = buf;
    return true;
}

bool change_dir(const std::string& dir)
{
#if defined(_WIN32)
    return _chdir(dir.c_str()) == 0;
#else
    return chdir(dir.c_str()) == 0;
#endif
}

// The settings file's name: at most record 50 characters when that is
// given, up to the first NUL.
std::string settings_name(const float* swap, const char* infile)
{
    const float r50 = el(swap, 50);
    const size_t limit = r50 >= 1.0f && r50 < 65536.0f ? static_cast<size_t>(r50) : 65536;
    size_t n = 0;
    while (n < limit && infile[n] != '\0') ++n;
    return std::string(infile, n);
}

// Reads the settings and initialises the controller from its parameter
// file. The controller opens ./control/rilmo_input_rv42tz.N relative to the
// working directory, so for that one call the working directory is the
// parent of the parameter folder; the host's is restored right after.
int initialise(const float* swap, const char* infile, std::string& message)
{
    auto& d = disconvar;
    if (!infile) {
        message = "no settings file named (accINFILE is null)";
        return -1;
    }
    const std::string name = settings_name(swap, infile);
    if (name.empty()) {
        message = "no settings file named (accINFILE is empty)";
        return -1;
    }
    Tdisconsettings s{};
    if (!read_settings_file(name, s, message)) return -1;

    std::string folder = join(folder_of(name), s.parameter_folder);
    while (folder.size() > 1 && separator(folder.back())) folder.pop_back();
    const std::string parameter_file = folder + "/rilmo_input_rv42tz." + std::to_string(s.parameter_set);
    if (FILE* f = std::fopen(parameter_file.c_str(), "rb")) {
        std::fclose(f);
    } else {
        message = parameter_file + ": cannot open the controller's parameter file (" + std::strerror(errno) +
                  "); parameter_folder of " + name + " is taken relative to that file's folder";
        return -1;
    }

    std::string host_dir;
    if (!current_dir(host_dir)) {
        message = "cannot learn the working directory";
        return -1;
    }
    const std::string run_dir = folder_of(folder);
    if (!change_dir(run_dir)) {
        message = run_dir + ": cannot change into the parameter folder's parent";
        return -1;
    }
    init(s.parameter_set);
    global_init = true;
    const bool restored = change_dir(host_dir);

    d.settings = s;
    // init writes its starting values only after the whole file was read.
    if (regulatorvar.time_switch_last != -100.0f) {
        failure_text = parameter_file +
                       ": the controller could not read its parameter file (see the console); "
                       "it reads it once per loaded library";
    } else if (!restored) {
        failure_text = host_dir + ": cannot change back into the host's working directory";
    }
    if (!failure_text.empty()) {
        d.phase = Tphase::failed;
        message = failure_text;
        return -1;
    }

    el(d.reg_in, 1) = static_cast<float>(s.parameter_set);
    for (int k = 10; k <= 23; ++k) el(d.reg_in, k) = s.regulation_in[k - 10];
    el(d.gen_in, 3) = s.generator_efficiency;
    el(d.gen_in, 5) = s.gear_ratio;
    d.phase = Tphase::running;
    return 0;
}

void write_demands(float* swap, const float pitch[3], float torque)
{
    el(swap, 35) = 1.0f;
    el(swap, 36) = 0.0f;
    el(swap, 42) = pitch[0];
    el(swap, 43) = pitch[1];
    el(swap, 44) = pitch[2];
    el(swap, 45) = sng((ireal(pitch[0]) + pitch[1] + pitch[2]) / 3);
    el(swap, 47) = torque;
    el(swap, 55) = 0.0f;
    el(swap, 56) = 0.0f;
    el(swap, 65) = 0.0f;
}

void held_message(std::string& message, const char* model, float time)
{
    char t[24];
    format_real(time, t);
    message = std::string(model) + " could not compute its step at time=" + t +
              " (see the console); its outputs of the previous step are used";
}

// One controller step: regulation, then the generator model and the pitch
// servo model where the settings route the demands through them.
int step(float* swap, std::string& message)
{
    auto& d = disconvar;
    const Tdisconsettings& s = d.settings;
    const float time = el(swap, 2);
    const float measured[3] = {el(swap, 4), el(swap, 33), el(swap, 34)};

    el(d.reg_in, 2) = time;
    el(d.reg_in, 3) = el(swap, 21);
    el(d.reg_in, 4) = measured[0];
    el(d.reg_in, 5) = measured[1];
    el(d.reg_in, 6) = measured[2];
    el(d.reg_in, 7) = el(swap, 27);
    el(d.reg_in, 8) = 0.0f;
    // The stop type was checked to be 1, 2 or 3 when the settings were read,
    // and the controller is initialised: nothing here can end the process.
    int fail = 0;
    if (!run_model(regulation_call, d.reg_in, d.reg_out, 12)) {
        held_message(message, "regulation step", time);
        fail = 1;
    }

    float torque;
    if (s.torque_from_generator) {
        el(d.gen_in, 1) = time;
        el(d.gen_in, 2) = el(d.reg_out, 1);
        el(d.gen_in, 4) = el(swap, 20);
        if (!run_model(generator_call, d.gen_in, d.gen_out, 4) && fail == 0) {
            held_message(message, "generator model", time);
            fail = 2;
        }
        torque = -el(d.gen_out, 1);
    } else {
        torque = sng(ireal(el(d.reg_out, 5)) / s.gear_ratio);
    }

    float pitch[3];
    if (s.pitch_from_servo) {
        el(d.servo_in, 1) = time;
        for (int i = 0; i < 3; ++i) {
            el(d.servo_in, 2 + i) = el(d.reg_out, 2 + i);
            el(d.servo_in, 5 + i) = measured[i];
        }
        if (!run_model(pitchservo_call, d.servo_in, d.servo_out, 3) && fail == 0) {
            held_message(message, "pitch servo model", time);
            fail = 3;
        }
        for (int i = 0; i < 3; ++i) pitch[i] = el(d.servo_out, 1 + i);
    } else {
        for (int i = 0; i < 3; ++i) pitch[i] = el(d.reg_out, 2 + i);
    }
    write_demands(swap, pitch, torque);
    return fail;
}

int call(float* swap, const char* infile, std::string& message)
{
    const float status = el(swap, 1);
    if (status == -1.0f) return 0;  // final call: changes nothing
    if (status != 0.0f && status != 1.0f) {
        char t[24];
        format_real(status, t);
        message = std::string("status record 1 holds") + t + "; this controller takes 0, 1 and -1";
        return -1;
    }
    const float length = el(swap, 129);
    if (!(length >= static_cast<float>(records_needed))) {
        char t[24];
        format_real(length, t);
        message = std::string("record 129 gives the swap array's length as") + t + "; at least 129 are needed";
        return -1;
    }

    auto& d = disconvar;
    if (d.phase == Tphase::failed) {
        message = failure_text;
        return -1;
    }
    if (d.phase == Tphase::fresh) {
        const int fail = initialise(swap, infile, message);
        if (fail != 0) return fail;
    }
    if (status == 0.0f) {
        // First call at t = 0: no controller step (see adapter.h).
        const float pitch[3] = {el(swap, 4), el(swap, 33), el(swap, 34)};
        write_demands(swap, pitch, 0.0f);
        return 0;
    }
    return step(swap, message);
}

}  // namespace

void discon_message(const float* avrSWAP, char* avcMSG, const char* text) noexcept
{
    if (!avrSWAP || !avcMSG) return;
    const float r49 = el(avrSWAP, 49);
    if (!(r49 >= 1.0f)) return;
    const size_t room = r49 < 65536.0f ? static_cast<size_t>(r49) : 65536;
    size_t n = std::strlen(text);
    if (n > room - 1) n = room - 1;
    std::memcpy(avcMSG, text, n);
    avcMSG[n] = '\0';
}

int discon_call(float* avrSWAP, const char* accINFILE, char* avcMSG)
{
    if (!avrSWAP) return -1;
    std::string message;
    const int fail = call(avrSWAP, accINFILE, message);
    discon_message(avrSWAP, avcMSG, message.c_str());
    return fail;
}
