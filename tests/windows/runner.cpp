// Conformance runner: drives one library through one call sequence, the way
// a host does, and writes every output element as its bit pattern in hex,
// interleaved with the library's own console lines. The same source is built
// for Linux (loading the .so files) and for Windows (loading the DLLs); the
// two transcripts of a sequence must be identical.
//
//   runner <sequence> [--by-ordinal] [--caller-fpu=<x87 cw>,<mxcsr>]
//
// --by-ordinal        binds the exports by ordinal instead of by name
//                     (Windows; elsewhere by name).
// --caller-fpu=CW,CSR calls every export with the caller's x87 control word
//                     and MXCSR set to these hex values and checks that the
//                     export gives them back; the transcript must not change.
//
// The sequences write the files they need (parameter file, input file) into
// the working folder first. Every arithmetic step of the stand-in plant is a
// plain IEEE double operation (+ - * / and sqrt, no library functions), so
// both platforms feed the libraries the same inputs bit for bit.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "loader.h"

#if defined(_WIN32)
#include <direct.h>
#define make_folder(name) _mkdir(name)
#else
#include <sys/stat.h>
#define make_folder(name) mkdir(name, 0755)
#endif

#if defined(_WIN32)
int windows_check(int argc, char** argv);  // win_checks.cpp
#endif

namespace conformance {
namespace {

// ---------------------------------------------------------------- output

void emit(const std::string& text)
{
    std::string line = text + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

uint32_t bits_of(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

uint64_t bits_of(double d)
{
    uint64_t u;
    std::memcpy(&u, &d, 8);
    return u;
}

float float_of(uint32_t u)
{
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

double double_of(uint64_t u)
{
    double d;
    std::memcpy(&d, &u, 8);
    return d;
}

std::string hex(float f)
{
    char b[16];
    std::snprintf(b, sizeof b, "%08lx", static_cast<unsigned long>(bits_of(f)));
    return b;
}

std::string hex(double d)
{
    char b[24];
    std::snprintf(b, sizeof b, "%016llx", static_cast<unsigned long long>(bits_of(d)));
    return b;
}

std::string hex_array(const float* a, int n)
{
    std::string s;
    for (int k = 0; k < n; ++k) s += (k ? " " : "") + hex(a[k]);
    return s;
}

[[noreturn]] void usage_error(const std::string& what)
{
    std::fprintf(stderr, "runner: %s\n", what.c_str());
    std::exit(2);
}

void write_file(const char* folder, const char* name, const std::string& content)
{
    make_folder(folder);
    const std::string path = std::string(folder) + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(content.data(), 1, content.size(), f) != content.size() || std::fclose(f) != 0)
        usage_error("cannot write " + path);
}

// ---------------------------------------------------------- caller's FPU

struct options {
    bool by_ordinal = false;
    bool caller_fpu = false;
    uint16_t x87_cw = 0;
    uint32_t mxcsr = 0;
};

options opts;

uint16_t read_x87_cw()
{
    uint16_t cw;
    __asm__ volatile("fnstcw %0" : "=m"(cw) : : "memory");
    return cw;
}

uint32_t read_mxcsr()
{
    uint32_t csr;
    __asm__ volatile("stmxcsr %0" : "=m"(csr) : : "memory");
    return csr;
}

void load_fpu(uint16_t cw, uint32_t csr)
{
    __asm__ volatile("fnclex\n\tfldcw %0" : : "m"(cw) : "memory");
    __asm__ volatile("ldmxcsr %0" : : "m"(csr) : "memory");
}

// Runs one export call; with --caller-fpu under the caller's settings, which
// must come back unchanged (the status flags of MXCSR aside).
template <class Call>
void call(Call&& body)
{
    if (!opts.caller_fpu) {
        body();
        return;
    }
    const uint16_t own_cw = read_x87_cw();
    const uint32_t own_csr = read_mxcsr();
    load_fpu(opts.x87_cw, opts.mxcsr);
    body();
    const uint16_t cw = read_x87_cw();
    const uint32_t csr = read_mxcsr();
    load_fpu(own_cw, own_csr);
    if (cw != opts.x87_cw || (csr & ~0x3Fu) != (opts.mxcsr & ~0x3Fu)) {
        char b[160];
        std::snprintf(b, sizeof b, "caller's floating-point settings not restored: x87 %04x (was %04x), mxcsr %08lx (was %08lx)",
                      cw, opts.x87_cw, static_cast<unsigned long>(csr), static_cast<unsigned long>(opts.mxcsr));
        emit(b);
        std::exit(92);
    }
}

// A host array: 15 (or 25) elements, filled once with a quiet-NaN pattern
// that marks the elements no export writes; it persists between calls as a
// host's arrays do.
struct host_array {
    explicit host_array(int n, uint32_t mark) : v(static_cast<size_t>(n))
    {
        for (size_t k = 0; k < v.size(); ++k) v[k] = float_of(mark + static_cast<uint32_t>(k));
    }
    float& operator()(int k) { return v[static_cast<size_t>(k - 1)]; }
    float* data() { return v.data(); }
    int size() const { return static_cast<int>(v.size()); }
    std::vector<float> v;
};

constexpr uint32_t in_mark = 0x7FC1A000u;
constexpr uint32_t out_mark = 0x7FC2B000u;

bool is_nan(double x) { return x != x; }

// Deterministic pseudo-random numbers in [0, 1), exact in double.
struct lcg {
    uint64_t s;
    double next()
    {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<double>(s >> 11) * (1.0 / 9007199254740992.0);
    }
};

double piecewise(const std::vector<std::pair<double, double>>& pts, double t)
{
    if (t <= pts.front().first) return pts.front().second;
    for (size_t i = 1; i < pts.size(); ++i)
        if (t < pts[i].first)
            return pts[i - 1].second +
                   (pts[i].second - pts[i - 1].second) * ((t - pts[i - 1].first) / (pts[i].first - pts[i - 1].first));
    return pts.back().second;
}

// ------------------------------------------------------------ controller

const char* const parameter_set_1 =
    "1.267109      reference rotor speed [rad/s] (12.1 rpm)\n"
    "0.723322      minimum generator speed [rad/s] (6.907 rpm)\n"
    "6.302335      gain-scheduling pitch angle [deg]\n"
    "1.2           relative speed limit [-]: pitch gain factor 2 at 20 % overspeed\n"
    "5000.0        rated power [kW]\n"
    "1             constant-power flag: 1 constant power above rated, 0 constant torque\n"
    "2128.6        torque constant of the optimal-speed law [kN m/(rad/s)^2]\n"
    "0.25 0.7      speed filter: natural frequency [Hz], damping ratio [-]\n"
    "0.1           time constant of the generator torque lag [s]\n"
    "23            number of rows of the optimal-pitch table\n"
    "3.0   0.00\n4.0   0.00\n5.0   0.00\n6.0   0.00\n7.0   0.00\n8.0   0.00\n9.0   0.00\n10.0  0.00\n"
    "11.0  0.00\n12.0  3.45\n13.0  6.31\n14.0  8.44\n15.0  10.26\n16.0  11.89\n17.0  13.40\n18.0  14.77\n"
    "19.0  16.07\n20.0  17.32\n21.0  18.52\n22.0  19.69\n23.0  20.82\n24.0  21.90\n25.0  22.96\n"
    "2.0           time constant of the wind-speed filter [s]\n"
    "0.1           natural frequency of the two limit filters [Hz]\n"
    "90.0          stop pitch angle [deg]\n";

std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    const size_t at = text.find(from);
    if (at == std::string::npos) usage_error("fixture text not found: " + from);
    return text.replace(at, from.size(), to);
}

// Set 1 constant power, set 2 constant torque, set 3 a table row that is not
// a number; set 4 is never written.
void write_parameter_files()
{
    write_file("control", "rilmo_input_rv42tz.1", parameter_set_1);
    write_file("control", "rilmo_input_rv42tz.2",
               replaced(parameter_set_1, "1             constant-power", "0             constant-power"));
    write_file("control", "rilmo_input_rv42tz.3", replaced(parameter_set_1, "14.0  8.44", "14.0  8,44"));
}

struct controller_settings {
    int set = 1;
    double pitch_kpro = 1.8, pitch_kint = 0.78, pitch_kdif = 0.0;
    double torque_kpro = 4.0e7, torque_kint = 4.0e6, torque_kdif = 0.0;
    double generator_stoptime = 1.0e5, pitch_stopdelay = 0.5, pitch_stopvelmax = 8.0, pitch_stoptype = 1.0;
    double pitch_cutin_t0 = -1.0, pitch_stopdelay2 = 4.0, pitch_stopvelmax2 = 2.0, velmax = 8.0;
};

// A rigid rotor on a one-mass drivetrain; its power coefficient is a plain
// polynomial in tip-speed ratio and pitch, good enough to take the
// controller through all its regions.
struct rotor {
    double omega = 0.0;
    void step(double wind, double pitch_rad, double torque, double dt)
    {
        const double radius = 63.0, area = 12468.98, rho = 1.225, inertia = 43702538.0;
        const double lambda = omega * radius / wind;
        const double pitch_deg = pitch_rad * 57.29577951308232;
        double cp = 0.482 - 0.004 * (lambda - 7.55) * (lambda - 7.55) - 0.0125 * pitch_deg;
        if (cp < 0.0) cp = 0.0;
        const double aero = 0.5 * rho * area * radius * wind * wind * cp / (lambda > 1.0 ? lambda : 1.0);
        const double friction = 1.0e5 * omega;
        omega += dt * (aero - friction - torque) / inertia;
        if (omega < 0.0) omega = 0.0;
    }
};

struct controller {
    module lib{"rilmo_rv42tz"};
    export4 pitchservo = reinterpret_cast<export4>(lib.bind("pitchservo", 1, opts.by_ordinal));
    export4 generator = reinterpret_cast<export4>(lib.bind("generator", 2, opts.by_ordinal));
    export4 regulation = reinterpret_cast<export4>(lib.bind("regulation", 3, opts.by_ordinal));
    host_array reg_in{25, in_mark}, reg_out{15, out_mark};
    host_array gen_in{15, in_mark + 0x100}, gen_out{15, out_mark + 0x100};
    host_array ps_in{15, in_mark + 0x200}, ps_out{15, out_mark + 0x200};

    void call_regulation() { call([&] { regulation(25, reg_in.data(), 15, reg_out.data()); }); }
    void call_generator() { call([&] { generator(15, gen_in.data(), 15, gen_out.data()); }); }
    void call_pitchservo() { call([&] { pitchservo(15, ps_in.data(), 15, ps_out.data()); }); }
};

struct region_count {
    long partial = 0, transition = 0, full = 0, other = 0;
    void add(float switch1, float switch2)
    {
        if (switch1 == 2.0f && switch2 == 2.0f) ++partial;
        else if (switch1 == 2.0f && switch2 == 1.0f) ++transition;
        else if (switch1 == 1.0f && switch2 == 1.0f) ++full;
        else ++other;
    }
    void report() const
    {
        emit("regions partial " + std::to_string(partial) + " transition " + std::to_string(transition) + " full " +
             std::to_string(full) + " other " + std::to_string(other));
    }
};

struct closed_loop {
    controller_settings s;
    std::vector<std::pair<double, double>> wind;  // (time, mean wind speed)
    double turbulence = 0.0;                      // amplitude of the gusts [m/s]
    double dt = 0.05;
    double t_end = 100.0;
    double omega0 = 0.0;
    double pitch0 = 0.0;
    double forced_omega_until = -1.0;  // before this time the rotor is held at omega0
};

// One host time step after another: regulation (repeated within some steps,
// and once with an earlier time), then generator and pitchservo fed from it,
// then the rotor. Prints the three output arrays of every step.
void run_closed_loop(controller& c, const closed_loop& run)
{
    const controller_settings& s = run.s;
    rotor r;
    r.omega = run.omega0;
    double pitch[3] = {run.pitch0, run.pitch0, run.pitch0};
    lcg rng{12345};
    double gust = 0.0;
    region_count regions;
    const long steps = static_cast<long>(run.t_end / run.dt + 0.5);
    for (long k = 1; k <= steps; ++k) {
        const double t = static_cast<double>(k) * run.dt;
        gust += (run.turbulence * (2.0 * rng.next() - 1.0) - gust) * 0.05;
        const double v = piecewise(run.wind, t) + gust;
        if (t < run.forced_omega_until) r.omega = run.omega0;

        host_array& in = c.reg_in;
        in(1) = static_cast<float>(s.set);
        in(2) = static_cast<float>(t);
        in(3) = static_cast<float>(r.omega);
        for (int b = 0; b < 3; ++b) in(4 + b) = static_cast<float>(pitch[b]);
        in(7) = static_cast<float>(v * 0.96);
        in(8) = static_cast<float>(v * 0.28);
        in(10) = static_cast<float>(s.pitch_kpro);
        in(11) = static_cast<float>(s.pitch_kint);
        in(12) = static_cast<float>(s.pitch_kdif);
        in(13) = static_cast<float>(s.torque_kpro);
        in(14) = static_cast<float>(s.torque_kint);
        in(15) = static_cast<float>(s.torque_kdif);
        in(16) = static_cast<float>(s.generator_stoptime);
        in(17) = static_cast<float>(s.pitch_stopdelay);
        in(18) = static_cast<float>(s.pitch_stopvelmax);
        in(19) = static_cast<float>(s.pitch_stoptype);
        in(20) = static_cast<float>(s.pitch_cutin_t0);
        in(21) = static_cast<float>(s.pitch_stopdelay2);
        in(22) = static_cast<float>(s.pitch_stopvelmax2);
        in(23) = static_cast<float>(s.velmax);

        if (k % 10 == 0) {  // a first try of the step, which the next call replaces
            const float measured = in(3);
            in(3) = static_cast<float>(r.omega * 1.01);
            c.call_regulation();
            emit("repeat " + hex_array(c.reg_out.data(), 15));
            in(3) = measured;
        }
        if (k == steps / 2) {  // the host steps back in time once
            in(2) = static_cast<float>(t - 1.5 * run.dt);
            c.call_regulation();
            emit("back " + hex_array(c.reg_out.data(), 15));
            in(2) = static_cast<float>(t);
        }
        c.call_regulation();
        regions.add(c.reg_out(8), c.reg_out(9));

        host_array& g = c.gen_in;
        g(1) = static_cast<float>(t);
        g(2) = c.reg_out(1);
        g(3) = 0.944f;
        g(4) = static_cast<float>(r.omega * 97.0);
        g(5) = 97.0f;
        c.call_generator();

        host_array& p = c.ps_in;
        p(1) = static_cast<float>(t);
        for (int b = 0; b < 3; ++b) {
            p(2 + b) = c.reg_out(2 + b);
            p(5 + b) = static_cast<float>(pitch[b]);
        }
        c.call_pitchservo();
        for (int b = 0; b < 3; ++b) pitch[b] = is_nan(c.ps_out(1 + b)) ? pitch[b] : c.ps_out(1 + b);

        // The generator model's torque, on the rotor side of the gearbox.
        const double torque = is_nan(c.gen_out(1)) ? 0.0 : -97.0 * static_cast<double>(c.gen_out(1));
        r.step(v, (pitch[0] + pitch[1] + pitch[2]) / 3.0, torque, run.dt);

        emit(std::to_string(k) + " " + hex_array(c.reg_out.data(), 15) + " | " + hex_array(c.gen_out.data(), 15) +
             " | " + hex_array(c.ps_out.data(), 15));
    }
    regions.report();
}

int controller_sequence(const std::string& name)
{
    write_parameter_files();
    controller c;
    closed_loop run;
    if (name == "controller-power" || name == "controller-torque") {
        // Through partial load, the transition and full load and back.
        run.s.set = name == "controller-power" ? 1 : 2;
        run.wind = {{0, 6}, {40, 7}, {120, 10.5}, {180, 12}, {260, 16}, {330, 29}, {380, 29}, {450, 9}, {500, 6}};
        run.turbulence = 1.5;
        run.omega0 = 0.8;
        run.t_end = 500.0;
    } else if (name == "controller-stop1" || name == "controller-stop2" || name == "controller-stop3") {
        // A generator stop at 40 s in full load, the pitch stop 0.5 s later.
        run.s.pitch_stoptype = name.back() - '0';
        run.s.generator_stoptime = 40.0;
        run.s.pitch_stopvelmax2 = name == "controller-stop1" ? 2.0 : 0.5;
        run.wind = {{0, 16}};
        run.turbulence = 1.0;
        run.omega0 = 1.25;
        run.pitch0 = 0.2;
        run.t_end = 100.0;
    } else if (name == "controller-startup") {
        // Parked until 20 s, then the run-up.
        run.s.pitch_cutin_t0 = 20.0;
        run.wind = {{0, 10}, {200, 13}};
        run.turbulence = 0.5;
        run.omega0 = 0.3;
        run.pitch0 = 1.5707964;
        run.t_end = 350.0;
    } else if (name == "controller-fault") {
        // Constant power with the rotor held still: every step faults. The
        // rotor is let go at 1 s.
        run.wind = {{0, 9}};
        run.omega0 = 0.0;
        run.forced_omega_until = 1.0;
        run.t_end = 10.0;
    } else if (name == "controller-badfile" || name == "controller-nofile") {
        run.s.set = name == "controller-badfile" ? 3 : 4;
        run.wind = {{0, 9}};
        run.omega0 = 0.9;
        run.t_end = 2.0;
    } else if (name == "controller-stoptype") {
        // A stop type that does not exist ends the process once the stop is due.
        run.s.pitch_stoptype = 4.0;
        run.s.generator_stoptime = 1.0;
        run.wind = {{0, 9}};
        run.omega0 = 0.9;
        run.t_end = 5.0;
    } else if (name == "controller-generator-first") {
        // pitchservo needs nothing before it; generator before the first
        // regulation call ends the process.
        c.ps_in(1) = 0.1f;
        c.call_pitchservo();
        emit("pitchservo " + hex_array(c.ps_out.data(), 15));
        c.gen_in(1) = 0.1f;
        c.call_generator();
        emit("generator returned");
        return 0;
    } else {
        return -1;
    }
    run_closed_loop(c, run);
    if (name == "controller-fault") {
        // A stop type beyond the 32-bit range is a fault of the step.
        c.reg_in(2) = 10.5f;
        c.reg_in(19) = 3.0e9f;
        c.call_regulation();
        emit("stoptype 3e9 " + hex_array(c.reg_out.data(), 15));
    }
    return 0;
}

// --------------------------------------------------------------- kapstel

int kapstel_sequence()
{
    module lib("kapstel");
    emit("loaded");
    const export4 servo = reinterpret_cast<export4>(lib.bind("servo", 1, opts.by_ordinal));
    host_array in(15, in_mark), out(15, out_mark);
    auto step = [&](double t, double d1, double d2, double d3) {
        in(1) = static_cast<float>(t);
        in(2) = static_cast<float>(d1);
        in(3) = static_cast<float>(d2);
        in(4) = static_cast<float>(d3);
        call([&] { servo(15, in.data(), 15, out.data()); });
        emit(hex(in(1)) + " " + hex_array(out.data(), 15));
    };
    step(0.0, 0.1, 0.2, 0.3);   // no step yet: a zero history
    step(0.02, 0.1, 0.2, 0.3);  // step 1 takes the demands as history
    step(0.02, 0.2, 0.5, 0.2);  // repeats of step 1
    step(0.02, 0.2, 0.2, 0.2);
    step(0.03, 2.0, -2.0, 0.0);  // beyond the limits
    step(0.025, 0.0, 0.0, 0.1);  // earlier: a repeat
    lcg rng{777};
    double t = 0.03;
    for (int k = 0; k < 3000; ++k) {
        t += (k % 97 == 0) ? 0.05 : 0.01;
        const double phase = static_cast<double>(k % 400) / 400.0;
        const double tri = phase < 0.5 ? 4.0 * phase - 1.0 : 3.0 - 4.0 * phase;
        const double nan = std::numeric_limits<double>::quiet_NaN();
        step(t, 1.2 * tri, 0.3 * tri + 0.1 * rng.next(), k == 2500 ? nan : 0.5 * (rng.next() - 0.5));
        if (k % 13 == 0) step(t, 0.0, 0.0, 0.0);
    }
    return 0;
}

// ---------------------------------------------------------------- hydrel

int hydrel_sequence()
{
    module lib("hydrel");
    const export9 hydrel = reinterpret_cast<export9>(lib.bind("hydrel", 1, opts.by_ordinal));
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<std::vector<double>> cases = {
        {1, 1, 1, 1, 1, 1},
        {1, 1, 1, 1, 1, 1},
        {-0.5, 0, 2, 3, -4, 0.01},
        {0, 0, 0, 0, 0, 0},
        {-0.0, -0.0, -0.0, -0.0, -0.0, -0.0},
        {inf, 0, 0, 0, 0, 0},
        {0, 0, 0, 0, 0, -inf},
        {0, nan, 0, 0, 0, 0},
        {4.9e-324, -4.9e-324, 2.2e-308, 1e-300, 1e-310, 5e-324},
        {1e300, -1e300, 1.7e308, 0, 0, 1e302},
    };
    lcg rng{4242};
    for (int k = 0; k < 500; ++k) {
        std::vector<double> c(6);
        for (double& x : c) x = (rng.next() - 0.5) * 10.0 / (1.0 + 1000.0 * rng.next());
        cases.push_back(c);
    }
    // The arguments the library must not touch point at marked words.
    uint32_t untouched[5][4];
    for (int a = 0; a < 5; ++a)
        for (int w = 0; w < 4; ++w) untouched[a][w] = 0xA5A50000u + static_cast<uint32_t>(16 * a + w);
    for (const std::vector<double>& c : cases) {
        double lin[3] = {c[0], c[1], c[2]}, ang[3] = {c[3], c[4], c[5]};
        double force[3] = {double_of(0x7FF8DEAD00000001ull), 0, 0}, moment[3] = {0, 0, 0};
        call([&] { hydrel(untouched[0], untouched[1], lin, untouched[2], untouched[3], ang, untouched[4], force, moment); });
        emit(hex(force[0]) + " " + hex(force[1]) + " " + hex(force[2]) + " " + hex(moment[0]) + " " + hex(moment[1]) +
             " " + hex(moment[2]));
    }
    // Outputs over the inputs.
    double lin[3] = {0.25, -1.5, 3.0}, ang[3] = {7.0, 8.0, -0.125};
    call([&] { hydrel(nullptr, nullptr, lin, nullptr, nullptr, ang, nullptr, lin, ang); });
    emit("overlapping " + hex(lin[0]) + " " + hex(lin[1]) + " " + hex(lin[2]) + " " + hex(ang[0]) + " " + hex(ang[1]) +
         " " + hex(ang[2]));
    for (int a = 0; a < 5; ++a)
        for (int w = 0; w < 4; ++w)
            if (untouched[a][w] != 0xA5A50000u + static_cast<uint32_t>(16 * a + w))
                emit("argument " + std::to_string(a) + " was written through");
    return 0;
}

// --------------------------------------------------------------- murvane

// With a standard deviation of 0 every channel is driven by the mean alone,
// so the responses do not depend on the random stream.
int murvane_sequence()
{
    write_file("data", "murvane.inp",
               "1.5     noise mean\n"
               "0.0     noise standard deviation\n"
               "\n"
               "2.0D0,  natural angular frequency [rad/s]\n"
               "1E-1    damping ratio\n");
    module lib("murvane");
    const export4 murvane = reinterpret_cast<export4>(lib.bind("murvane", 1, opts.by_ordinal));
    host_array in(15, in_mark), out(15, out_mark);
    in(1) = 3.9f;     // three channels
    in(2) = 5000.0f;  // noise samples per channel
    auto step = [&](double t) {
        in(3) = static_cast<float>(t);
        call([&] { murvane(15, in.data(), 15, out.data()); });
        emit(hex(in(3)) + " " + hex_array(out.data(), 15));
    };
    step(0.0);  // the first call at time 0 takes no step
    double t = 0.0;
    for (int k = 0; k < 3000; ++k) {
        t += (k % 50 == 49) ? 0.03 : 0.01;
        step(t);
        if (k % 17 == 0) step(t);  // the same time: no step
        if (k == 1500) step(t - 0.005);  // an earlier time: a step with a negative increment
    }
    return 0;
}

// ------------------------------------------------------------------ load

// Loading alone: only kapstel writes anything (its two lines).
int load_sequence(const std::string& name)
{
    module lib(name);
    emit("loaded");
    return 0;
}

// Unloading ends a library's state: loaded again, each starts afresh (the
// controller and murvane read their files again, kapstel writes its lines
// again and starts its step count anew).
int reload_sequence()
{
    write_parameter_files();
    write_file("data", "murvane.inp", "0.5\n0.0\n1.0\n0.2\n");
    for (int round = 1; round <= 2; ++round) {
        emit("round " + std::to_string(round));
        {
            module lib("rilmo_rv42tz");
            const export4 regulation = reinterpret_cast<export4>(lib.bind("regulation", 3, false));
            host_array in(25, in_mark), out(15, out_mark);
            for (int k = 1; k <= 25; ++k) in(k) = 0.0f;
            in(1) = 2.0f;
            in(3) = 0.9f;
            in(7) = 8.0f;
            in(10) = 1.8f;
            in(11) = 0.78f;
            in(13) = 4.0e7f;
            in(14) = 4.0e6f;
            in(16) = 1000.0f;
            in(20) = -1.0f;
            for (int step = 1; step <= 3; ++step) {
                in(2) = 0.1f * static_cast<float>(step);
                call([&] { regulation(25, in.data(), 15, out.data()); });
                emit("regulation " + hex_array(out.data(), 15));
            }
            lib.unload();
        }
        {
            module lib("kapstel");
            const export4 servo = reinterpret_cast<export4>(lib.bind("servo", 1, false));
            host_array in(15, in_mark), out(15, out_mark);
            for (int step = 1; step <= 3; ++step) {
                in(1) = 0.01f * static_cast<float>(step);
                in(2) = in(3) = in(4) = 0.1f * static_cast<float>(round + step);
                call([&] { servo(15, in.data(), 15, out.data()); });
                emit("servo " + hex_array(out.data(), 15));
            }
            lib.unload();
        }
        {
            module lib("murvane");
            const export4 murvane = reinterpret_cast<export4>(lib.bind("murvane", 1, false));
            host_array in(15, in_mark), out(15, out_mark);
            in(1) = 2.0f;
            in(2) = 10.0f;
            for (int step = 1; step <= 3; ++step) {
                in(3) = 0.5f * static_cast<float>(step);
                call([&] { murvane(15, in.data(), 15, out.data()); });
                emit("murvane " + hex_array(out.data(), 15));
            }
            lib.unload();
        }
    }
    return 0;
}

options parse_options(int argc, char** argv)
{
    options o;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--by-ordinal") {
            o.by_ordinal = true;
        } else if (a.rfind("--caller-fpu=", 0) == 0) {
            unsigned cw = 0;
            unsigned long csr = 0;
            if (std::sscanf(a.c_str() + 13, "%x,%lx", &cw, &csr) != 2) usage_error("bad option " + a);
            o.caller_fpu = true;
            o.x87_cw = static_cast<uint16_t>(cw);
            o.mxcsr = static_cast<uint32_t>(csr);
        } else {
            usage_error("unknown option " + a);
        }
    }
    return o;
}

}  // namespace
}  // namespace conformance

int main(int argc, char** argv)
{
    using namespace conformance;
    if (argc < 2) usage_error("usage: runner <sequence> [--by-ordinal] [--caller-fpu=CW,MXCSR]");
    const std::string name = argv[1];
#if defined(_WIN32)
    if (name.rfind("check-", 0) == 0) return windows_check(argc, argv);
#endif
    opts = parse_options(argc, argv);
    int status = -1;
    if (name.rfind("controller-", 0) == 0) status = controller_sequence(name);
    else if (name == "kapstel") status = kapstel_sequence();
    else if (name == "hydrel") status = hydrel_sequence();
    else if (name == "murvane") status = murvane_sequence();
    else if (name == "reload") status = reload_sequence();
    else if (name.rfind("load-", 0) == 0) status = load_sequence(name.substr(5));
    if (status < 0) usage_error("unknown sequence " + name);
    return status;
}
