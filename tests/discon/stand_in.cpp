/*
 * Drives the controller in a closed loop with a one-mass turbine model and returns a flat log,
 * either through the DISCON swap array or through three four-argument exports. In both loops a
 * step reads the turbine state, obtains the demands, logs a row and only then advances the
 * turbine, so a row pairs a speed with the demands given for it. Both runs share the start state,
 * the logging and the turbine, which lets their rows be compared element by element. The last
 * functions load and edit example texts.
 */
#include "stand_in.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "harness.h"

namespace stand_in {

namespace {

// The rotor's performance surface: Cp over tip-speed ratio (rows) and pitch
// (columns, degrees), read once from the shared data file.
struct cp_surface {
    std::vector<double> pitch, tsr, cp;

    cp_surface()
    {
        std::ifstream f(RILMO_ROTOR_DATA);
        if (!f) throw std::runtime_error("missing rotor data " RILMO_ROTOR_DATA);
        std::vector<std::vector<double>> rows;
        std::string line;
        while (std::getline(f, line)) {
            if (line.empty() || line[0] == '#') continue;
            std::istringstream in(line);
            std::vector<double> row;
            double x;
            while (in >> x) row.push_back(x);
            if (!row.empty()) rows.push_back(row);
        }
        // Expected order of the rows: the pitch axis, the tip-speed axis, one row that is skipped,
        // then one row of Cp per tip-speed ratio. With too few rows, at() throws.
        pitch = rows.at(0);
        tsr = rows.at(1);
        for (size_t i = 0; i < tsr.size(); ++i) cp.insert(cp.end(), rows.at(3 + i).begin(), rows.at(3 + i).end());
    }

    // Index i and weight w of x between axis[i] and axis[i + 1], clamped to the axis.
    static void locate(const std::vector<double>& axis, double x, size_t& i, double& w)
    {
        x = std::clamp(x, axis.front(), axis.back());
        // Stops at the last interval so that axis[i + 1] exists; the axis must rise and hold at
        // least two values. On {0, 5, 10}, x = 7 gives i = 1 and w = 0.4, and x = 10 gives i = 1
        // and w = 1.
        i = 0;
        while (i + 2 < axis.size() && axis[i + 1] < x) ++i;
        w = (x - axis[i]) / (axis[i + 1] - axis[i]);
    }

    double at(double lambda, double theta_deg) const
    {
        size_t i, j;
        double u, w;
        locate(tsr, lambda, i, u);
        locate(pitch, theta_deg, j, w);
        const size_t n = pitch.size();
        const double a = cp[i * n + j] * (1 - w) + cp[i * n + j + 1] * w;
        const double b = cp[(i + 1) * n + j] * (1 - w) + cp[(i + 1) * n + j + 1] * w;
        return a * (1 - u) + b * u;
    }
};

}  // namespace

double power_coefficient(double lambda, double theta_deg)
{
    static const cp_surface surface;
    const double top = surface.pitch.back();
    if (theta_deg <= top) return std::clamp(surface.at(lambda, theta_deg), -0.3, 0.6);
    // Beyond the table's last pitch, towards feather: faded to a small braking coefficient at 90 deg.
    const double f = std::min(1.0, (theta_deg - top) / (90.0 - top));
    // Meets the table at its edge, where f is 0, and reaches -0.05 at 90 deg. With a last pitch of
    // 30 deg, 60 deg gives f = 0.5: half the edge value minus 0.025.
    return std::clamp(surface.at(lambda, top) * (1 - f) - 0.05 * f, -0.3, 0.6);
}

double turbine::aero_torque(double wind) const
{
    // Torque is power over speed, and advance can bring omega to exactly 0; the floor keeps the
    // division finite at standstill. `wind` must not be 0, as lambda divides by it.
    const double omega_eff = std::max(omega, 0.05);
    const double lambda = omega_eff * rotor_radius / wind;
    const double theta = (pitch[0] + pitch[1] + pitch[2]) / 3.0 * 180.0 / M_PI;
    const double area = M_PI * rotor_radius * rotor_radius;
    return 0.5 * air_density * area * wind * wind * wind * power_coefficient(lambda, theta) / omega_eff;
}

void turbine::advance(double dt, double wind, const float pitch_demand[3], float generator_torque)
{
    // Uses the speed and pitch from before this step, so the new demands must be stored after it.
    // The gear ratio refers the generator torque to the rotor shaft.
    const double q = aero_torque(wind) - gear * generator_torque;
    omega = std::max(0.0, omega + dt * q / inertia);
    for (int i = 0; i < 3; ++i) pitch[i] = pitch_demand[i];
}

// Indices are records counted from 1, so record 129 is r[128]. The name lengths include the
// terminating null: a settings name of 4 characters gives 5.
swap_array::swap_array(const std::string& settings) : r(300, 0.0f), infile(settings)
{
    (*this)[129] = 300.0f;
    (*this)[49] = static_cast<float>(sizeof msg);
    (*this)[50] = static_cast<float>(infile.size() + 1);
    (*this)[51] = static_cast<float>(std::strlen(outname) + 1);
    (*this)[64] = static_cast<float>(sizeof outname);
}

void swap_array::call(discon_fn fn, float status, float time)
{
    (*this)[1] = status;
    (*this)[2] = time;
    msg[0] = '\0';
    fn(r.data(), &fail, infile.c_str(), outname, msg);
}

namespace {

void log_row(std::vector<float>& log, float time, const turbine& t, const float d[5], int fail)
{
    log.push_back(time);
    log.push_back(static_cast<float>(t.omega));
    for (int k = 0; k < 5; ++k) log.push_back(d[k]);
    log.push_back(static_cast<float>(fail));
}

turbine start(const run_case& c)
{
    turbine t{};
    t.omega = c.omega0;
    // Rounded to single so that the pitch handed to the controller equals the state exactly, as it
    // does later, when the state comes from single-precision demands.
    for (double& p : t.pitch) p = static_cast<float>(c.pitch0_deg * M_PI / 180.0);
    return t;
}

}  // namespace

std::vector<float> run_discon(const std::string& settings, const run_case& c)
{
    harness::library lib("rilmo_discon");
    const auto fn = reinterpret_cast<discon_fn>(lib.symbol("DISCON"));
    swap_array s(settings);
    turbine t = start(c);
    std::vector<float> log;
    for (int k = 0; k <= c.steps; ++k) {
        // Computed from k and not summed up, so rounding errors do not accumulate over the steps.
        const float time = static_cast<float>(k * c.dt);
        s[3] = static_cast<float>(c.dt);
        s[4] = static_cast<float>(t.pitch[0]);
        s[33] = static_cast<float>(t.pitch[1]);
        s[34] = static_cast<float>(t.pitch[2]);
        s[20] = static_cast<float>(t.omega * gear);
        s[21] = static_cast<float>(t.omega);
        s[27] = static_cast<float>(c.wind);
        s.call(fn, k == 0 ? 0.0f : 1.0f, time);
        const float d[5] = {s[42], s[43], s[44], s[45], s[47]};
        log_row(log, time, t, d, s.fail);
        // A negative fail ends the run after its row is logged; the final call below is still
        // made, at the time of the last one, and adds no row.
        if (s.fail < 0) break;
        const float demand[3] = {s[42], s[43], s[44]};
        t.advance(c.dt, c.wind, demand, s[47]);
    }
    s.call(fn, -1.0f, s[2]);
    return log;
}

std::vector<float> run_exports(const routing& r, const run_case& c)
{
    harness::library lib("rilmo_rv42tz");
    const auto regulation = lib.export4_of("regulation");
    const auto generator = lib.export4_of("generator");
    const auto pitchservo = lib.export4_of("pitchservo");
    float reg_in[25] = {}, reg_out[15] = {}, gen_in[15] = {}, gen_out[15] = {}, servo_in[15] = {}, servo_out[15] = {};
    turbine t = start(c);
    std::vector<float> log;
    for (int k = 0; k <= c.steps; ++k) {
        const float time = static_cast<float>(k * c.dt);
        const float measured[3] = {static_cast<float>(t.pitch[0]), static_cast<float>(t.pitch[1]),
                                   static_cast<float>(t.pitch[2])};
        float d[5];
        if (k == 0) {
            d[0] = measured[0];
            d[1] = measured[1];
            d[2] = measured[2];
            d[4] = 0.0f;
        } else {
            reg_in[0] = static_cast<float>(r.parameter_set);
            reg_in[1] = time;
            reg_in[2] = static_cast<float>(t.omega);
            for (int i = 0; i < 3; ++i) reg_in[3 + i] = measured[i];
            reg_in[6] = static_cast<float>(c.wind);
            reg_in[7] = 0.0f;
            // Element e sits at index e - 1: input 10 goes from regulation_in[0] to reg_in[9],
            // input 23 from regulation_in[13] to reg_in[22].
            for (int e = 10; e <= 23; ++e) reg_in[e - 1] = r.regulation_in[e - 10];
            regulation(25, reg_in, 15, reg_out);
            if (r.generator_model) {
                gen_in[0] = time;
                gen_in[1] = reg_out[0];
                gen_in[2] = r.efficiency;
                gen_in[3] = static_cast<float>(t.omega * gear);
                gen_in[4] = r.gear_ratio;
                generator(15, gen_in, 15, gen_out);
                // Sign turned, because advance takes a positive torque as braking the rotor.
                d[4] = -gen_out[0];
            } else {
                // Widened before the division and rounded to single once: 3.88e6 over a ratio of
                // 97 gives 40000.
                d[4] = static_cast<float>(static_cast<long double>(reg_out[4]) / r.gear_ratio);
            }
            if (r.pitch_servo) {
                servo_in[0] = time;
                for (int i = 0; i < 3; ++i) {
                    servo_in[1 + i] = reg_out[1 + i];
                    servo_in[4 + i] = measured[i];
                }
                pitchservo(15, servo_in, 15, servo_out);
                for (int i = 0; i < 3; ++i) d[i] = servo_out[i];
            } else {
                for (int i = 0; i < 3; ++i) d[i] = reg_out[1 + i];
            }
        }
        d[3] = static_cast<float>((static_cast<long double>(d[0]) + d[1] + d[2]) / 3);
        log_row(log, time, t, d, 0);
        t.advance(c.dt, c.wind, d, d[4]);
    }
    return log;
}

std::string with_values(std::string text, const std::vector<std::pair<std::string, std::string>>& values)
{
    for (const auto& [key, value] : values) {
        const std::string head = "\n" + key + " ";
        const size_t at = text.find(head);
        if (at == std::string::npos) throw std::runtime_error("no key " + key + " in the settings");
        // The rest of the line goes, a trailing comment included. On a last line without a
        // newline, end is npos and replace stops at the end of the text.
        const size_t end = text.find('\n', at + 1);
        text.replace(at + 1, end - at - 1, key + " " + value);
    }
    return text;
}

std::string examples_dir() { return RILMO_EXAMPLES_DIR; }

std::string example(const std::string& relative)
{
    // Binary mode, so the line ends arrive as they are in the file.
    std::ifstream f(examples_dir() + "/" + relative, std::ios::binary);
    if (!f) throw std::runtime_error("missing example " + relative);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

}  // namespace stand_in
