/*
 * Runs one simulation with fixed time steps and writes its channels to a CSV file. In each step
 * simulate() passes the rotor state through regulation, pitch servo and generator, then works out
 * aerodynamics and platform loads, records the channels, and only then moves the rotor and
 * platform on by one step. The other functions prepare this loop: the rotor model, the operating
 * point to start from, and the scale that turns murvane's unit-free output into loads. The arrays
 * passed to the libraries live through the whole run, so entries set once before the loop stay in
 * force.
 */
#include "simulation.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "platform.h"
#include "wind.h"

namespace simhost {

// The order must match the ch_ indices, since names and values meet only by position. The groups
// for the three blades, the four murvane outputs and the four wave loads must stay contiguous,
// because simulate() fills them as first index + i. Units are those after the conversions made
// there.
const channel_info channels[channel_count] = {
    {"time", "s"}, {"wind", "m/s"}, {"wind_rel", "m/s"}, {"rotor_speed", "rad/s"}, {"gen_speed", "rad/s"},
    {"pitch_demand_1", "deg"}, {"pitch_demand_2", "deg"}, {"pitch_demand_3", "deg"},
    {"pitch_1", "deg"}, {"pitch_2", "deg"}, {"pitch_3", "deg"},
    {"power_ref", "kW"}, {"torque_ref", "kN m"}, {"shaft_torque", "kN m"}, {"gen_torque", "kN m"},
    {"gen_power", "kW"}, {"elec_power", "kW"},
    {"switch1", "-"}, {"switch2", "-"},
    {"aero_torque", "kN m"}, {"aero_power", "kW"}, {"thrust", "kN"}, {"tsr", "-"}, {"cp", "-"},
    {"surge", "m"}, {"heave", "m"}, {"platform_pitch", "deg"}, {"yaw", "deg"},
    {"surge_vel", "m/s"}, {"heave_vel", "m/s"}, {"platform_pitch_rate", "deg/s"}, {"yaw_rate", "deg/s"},
    {"murvane_1", "-"}, {"murvane_2", "-"}, {"murvane_3", "-"}, {"murvane_4", "-"},
    {"wave_surge", "kN"}, {"wave_heave", "kN"}, {"wave_pitch", "kN m"}, {"wave_yaw", "kN m"},
    {"damp_fx", "kN"}, {"damp_fy", "kN"}, {"damp_fz", "kN"}, {"damp_mx", "kN m"}, {"damp_my", "kN m"},
    {"damp_mz", "kN m"},
};

// Divides by n, not n - 1, so this is the deviation of the samples themselves. Fewer than two
// samples give 0.
double stats::std() const { return n > 1 ? std::sqrt(m2 / n) : 0.0; }

namespace {

constexpr double deg = 57.29577951308232;   // degrees per radian
constexpr double pi = 3.141592653589793;

// Buffered writer of the time series: numbers with std::to_chars, one
// fwrite per megabyte.
class csv_writer {
public:
    explicit csv_writer(const std::string& path) : f_(std::fopen(path.c_str(), "wb")), path_(path)
    {
        if (!f_) throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
        buf_.resize(1 << 20);
    }
    ~csv_writer()
    {
        if (f_) std::fclose(f_);
    }
    void text(const char* s)
    {
        const size_t n = std::strlen(s);
        room(n);
        std::memcpy(&buf_[len_], s, n);
        len_ += n;
    }
    void row(const double* v, int n)
    {
        // Reserves 32 bytes per number plus the line end, well above what 10 significant digits
        // with sign, point, exponent and comma can take. This is why the result of to_chars is
        // used without an error check.
        room(static_cast<size_t>(n) * 32 + 2);
        char* p = &buf_[len_];
        char* end = buf_.data() + buf_.size();
        for (int i = 0; i < n; ++i) {
            if (i) *p++ = ',';
            const double x = v[i] == 0.0 ? 0.0 : v[i];  // no "-0"
            // The time in the first column gets 10 digits, the rest 7: at 7 digits 12345.678 would
            // shrink to 12345.68 and long runs would lose the finer part of their time stamps.
            p = std::to_chars(p, end, x, std::chars_format::general, i == 0 ? 10 : 7).ptr;
        }
        *p++ = '\n';
        len_ = static_cast<size_t>(p - buf_.data());
    }
    void close()
    {
        // The tail of the buffer reaches the file only here, since the destructor closes without
        // flushing. fclose is checked as well because the C library may report a failed write only
        // then.
        flush();
        if (std::fclose(f_) != 0) {
            f_ = nullptr;
            throw std::runtime_error("cannot write " + path_);
        }
        f_ = nullptr;
    }

private:
    void room(size_t n)
    {
        // Makes space by emptying the whole buffer, so one request must not be larger than the
        // buffer itself.
        if (len_ + n > buf_.size()) flush();
    }
    void flush()
    {
        if (len_ && std::fwrite(buf_.data(), 1, len_, f_) != len_)
            throw std::runtime_error("cannot write " + path_ + ": " + std::strerror(errno));
        len_ = 0;
    }
    std::FILE* f_;
    std::string path_;
    std::vector<char> buf_;
    size_t len_ = 0;
};

double tip_speed_ratio_optimum(const rotor_model& rotor)
{
    // Scans tip speed ratios from 2 to 14 at zero pitch in steps of 0.01 and keeps the one with
    // the highest cp. The value 7 remains if no cp is above 0.
    double best = 0, at = 7.0;
    for (double l = 2.0; l <= 14.0; l += 0.01) {
        const double cp = rotor_coefficients(rotor, l, 0.0).cp;
        if (cp > best) best = cp, at = l;
    }
    return at;
}

}  // namespace

rotor_model make_rotor(const case_settings& c)
{
    rotor_model m;
    if (c.turbine.performance != "analytic") {
        m.analytic = false;
        try {
            m.table = read_performance_table(case_path(c, c.turbine.performance).string());
        } catch (const std::runtime_error& e) {
            // Rewrapped so that a bad surface file is reported like any other bad setting, with
            // the case and key that named it.
            throw settings_error(c.source + ": turbine.performance: " + e.what());
        }
    }
    return m;
}

double noise_response_std(double sigma, double omega, double zeta, double dt)
{
    // x(n+1) = c1 x(n-1) + c2 x(n) + c3 f(n): an AR(2) process with
    // phi1 = c2, phi2 = c1 and innovation c3 * sigma.
    const double a = zeta * omega * dt;
    const double c1 = (a - 1.0) / (a + 1.0), c2 = (2.0 - omega * omega * dt * dt) / (a + 1.0), c3 = dt * dt / (a + 1.0);
    const double p1 = c2, p2 = c1, s = c3 * sigma;
    // Stationary variance of an AR(2) process. With the default omega 0.628, zeta 0.1, sigma 1 and
    // a step of 0.01 s the variance is about 0.101 and the result about 0.318. It depends on dt,
    // so it must be computed with the step the simulation uses.
    const double var = (1.0 - p2) * s * s / ((1.0 + p2) * ((1.0 - p2) * (1.0 - p2) - p1 * p1));
    return std::sqrt(var);
}

std::string murvane_input_text(const wave_settings& w)
{
    std::ostringstream s;
    // 17 significant digits let a double be read back from the text unchanged.
    s.precision(17);
    s << w.mean << "    mean of the noise\n"
      << w.sigma << "    standard deviation of the noise\n"
      << w.omega << "    natural angular frequency of the oscillator [rad/s]\n"
      << w.zeta << "    damping ratio of the oscillator\n";
    if (w.has_seed) s << "seed " << w.seed << "\n";
    return s.str();
}

void starting_point(const case_settings& c, const rotor_model& rotor, double v, double& speed, double& pitch_deg)
{
    const auto& t = c.turbine;
    speed = c.initial.rotor_speed;
    pitch_deg = c.initial.pitch;
    // Holds the best tip speed ratio until rated speed is reached. With a ratio of 7 and a radius
    // of 63 m, 8 m/s gives 0.889 rad/s, while 12 m/s gives 1.333 and is cut to the rated 1.267.
    if (c.initial.auto_rotor_speed) speed = std::min(tip_speed_ratio_optimum(rotor) * v / t.radius, t.rated_speed);
    if (c.initial.auto_pitch) {
        pitch_deg = 0.0;
        const double area = pi * t.radius * t.radius;
        const double wanted = t.rated_power / t.efficiency;
        if (v > 0 && speed > 0) {
            const double lambda = speed * t.radius / v;
            // Takes the first pitch angle at which the aerodynamic power is no more than rated
            // power / efficiency, 5.30 MW by default. In low wind that is already so at 0 degrees;
            // if no angle is enough, the last one tried, about 30 degrees, stays.
            for (double th = 0.0; th <= 30.0; th += 0.05) {
                pitch_deg = th;
                if (0.5 * t.air_density * area * v * v * v * rotor_coefficients(rotor, lambda, th).cp <= wanted) break;
            }
        }
    }
}

void simulate(const case_settings& c, const bound_libraries& libs, const rotor_model& rotor, const std::string& csv_path,
              double settle_from, run_status& status)
{
    const auto& tb = c.turbine;
    const auto& k = c.controller;
    const auto& sp = c.stop;
    const bool floating = c.platform.type == "floating";
    const bool kapstel = k.servo == "kapstel";
    const wind_field wind = make_wind(c);
    const double dt = c.time_step;
    // Rounded, not truncated, because a quotient such as 60 / 0.01 may fall just below the whole
    // number.
    const int64_t steps = static_cast<int64_t>(std::llround(c.duration / dt));
    // Rows can only fall on whole steps, so the interval is rounded to a multiple of dt: 0.05 s at
    // 0.01 s gives every fifth step.
    const int64_t every = std::max<int64_t>(1, std::llround(c.output_interval / dt));
    const double area = pi * tb.radius * tb.radius;
    const double q_area = 0.5 * tb.air_density * area;

    platform_model plat = make_platform(c.platform, tb.hub_height);
    const double wave_unit = noise_response_std(c.waves.sigma, c.waves.omega, c.waves.zeta, dt);
    // Dividing by the deviation of the raw signal makes each load's deviation the one asked for.
    // With the default values surge gets 3.0e5 / 0.318, about 9.4e5 N per unit of output.
    const double wave_gain[4] = {c.waves.surge_std / wave_unit, c.waves.heave_std / wave_unit,
                                 c.waves.pitch_std / wave_unit, c.waves.yaw_std / wave_unit};

    // Starting point.
    double omega, pitch0;
    starting_point(c, rotor, wind_at(wind, 0.0), omega, pitch0);
    double blade[3] = {pitch0 / deg, pitch0 / deg, pitch0 / deg};
    // Without this the platform would begin away from its balance under the starting thrust and
    // swing towards it during the first part of the run.
    if (floating && c.platform.start_at_equilibrium) {
        const double v0 = wind_at(wind, 0.0);
        const double lambda = v0 > 0 ? omega * tb.radius / v0 : 0.0;
        const double thrust = q_area * v0 * v0 * rotor_coefficients(rotor, lambda, pitch0).ct;
        platform_equilibrium(plat, thrust);
    }

    float reg_in[25] = {0}, reg_out[15] = {0};
    float gen_in[15] = {0}, gen_out[15] = {0};
    float srv_in[15] = {0}, srv_out[15] = {0};
    float mur_in[3] = {4.0f, static_cast<float>(steps + 16), 0.0f}, mur_out[4] = {0};
    double lin_vel[3] = {0}, ang_vel[3] = {0}, force[3] = {0}, moment[3] = {0};

    // Entries 0 and 9 to 22 are constant and set once; the loop rewrites only 1 to 7.
    reg_in[0] = static_cast<float>(k.set);
    reg_in[9] = static_cast<float>(k.pitch.kp);
    reg_in[10] = static_cast<float>(k.pitch.ki);
    reg_in[11] = static_cast<float>(k.pitch.kd);
    reg_in[12] = static_cast<float>(k.torque.kp);
    reg_in[13] = static_cast<float>(k.torque.ki);
    reg_in[14] = static_cast<float>(k.torque.kd);
    reg_in[15] = static_cast<float>(sp.generator_time);
    reg_in[16] = static_cast<float>(sp.pitch_delay);
    reg_in[17] = static_cast<float>(sp.pitch_rate);
    reg_in[18] = static_cast<float>(sp.pitch_type);
    reg_in[19] = static_cast<float>(sp.startup_time);
    reg_in[20] = static_cast<float>(sp.pitch_delay2);
    reg_in[21] = static_cast<float>(sp.pitch_rate2);
    reg_in[22] = static_cast<float>(k.pitch_rate_limit);

    csv_writer csv(csv_path);
    {
        std::string header;
        for (int i = 0; i < channel_count; ++i) {
            if (i) header += ',';
            header += std::string(channels[i].name) + " [" + channels[i].unit + "]";
        }
        header += '\n';
        csv.text(header.c_str());
    }

    status.duration = c.duration;
    status.steps = steps;
    double v[channel_count] = {0};
    const auto started = std::chrono::steady_clock::now();

    for (int64_t n = 1; n <= steps; ++n) {
        // Computed from the step number instead of summed up, so rounding errors do not build up
        // over a long run.
        const double t = static_cast<double>(n) * dt;
        const float tf = static_cast<float>(t);
        const double v_free = wind_at(wind, t);
        // The hub's own motion is taken off the free wind, which is how platform movement feeds
        // back into the controller and the aerodynamics.
        const double v_rel = v_free - plat.hub_velocity();

        // Regulation: time, rotor speed, measured pitch, wind, gains and stop settings.
        reg_in[1] = tf;
        reg_in[2] = static_cast<float>(omega);
        reg_in[3] = static_cast<float>(blade[0]);
        reg_in[4] = static_cast<float>(blade[1]);
        reg_in[5] = static_cast<float>(blade[2]);
        reg_in[6] = static_cast<float>(v_rel);
        reg_in[7] = 0.0f;
        libs.regulation(25, reg_in, 15, reg_out);

        // Pitch actuators: demands in, blade angles out.
        srv_in[0] = tf;
        srv_in[1] = reg_out[1];
        srv_in[2] = reg_out[2];
        srv_in[3] = reg_out[3];
        // The two servos differ in input: pitchservo also gets the present blade angles, while
        // kapstel gets only the time and the three demands.
        if (kapstel) {
            libs.servo(4, srv_in, 3, srv_out);
        } else {
            srv_in[4] = static_cast<float>(blade[0]);
            srv_in[5] = static_cast<float>(blade[1]);
            srv_in[6] = static_cast<float>(blade[2]);
            libs.pitchservo(7, srv_in, 15, srv_out);
        }
        // From here on the step uses the new angles: the aerodynamics below see them, while
        // regulation above worked with those of the step before.
        for (int i = 0; i < 3; ++i) blade[i] = srv_out[i];

        // Generator: power reference, efficiency, speed and gear ratio, all on
        // the rotor shaft: its torque mgenera is the rotor-shaft torque.
        gen_in[0] = tf;
        gen_in[1] = reg_out[0];
        gen_in[2] = static_cast<float>(tb.efficiency);
        gen_in[3] = static_cast<float>(omega);
        gen_in[4] = static_cast<float>(tb.gear_ratio);
        libs.generator(5, gen_in, 15, gen_out);
        const double q_gen = gen_out[0];  // -mgenera: the generator's torque on the rotor shaft

        // Aerodynamics at the hub-relative wind and the mean blade pitch.
        const double pitch_mean = (blade[0] + blade[1] + blade[2]) / 3.0 * deg;
        // The floor keeps the tip speed ratio finite in calm air or when the hub moves downwind
        // faster than the wind. Torque and thrust use the same floored value and so almost vanish
        // there.
        const double vw = std::max(v_rel, 0.01);
        const double lambda = omega * tb.radius / vw;
        const coefficients cf = rotor_coefficients(rotor, lambda, pitch_mean);
        const double q_aero = q_area * tb.radius * vw * vw * cf.cq;
        const double thrust = q_area * vw * vw * cf.ct;

        // Platform loads: waves from murvane, damping from hydrel.
        if (floating) {
            mur_in[2] = tf;
            libs.murvane(3, mur_in, 4, mur_out);
            // hydrel works with x, y, z vectors, the platform with surge, heave, pitch, yaw. Surge
            // and heave go to x and z, pitch and yaw to the rotations about y and z; the remaining
            // components stay 0.
            lin_vel[0] = plat.vel[0];
            lin_vel[2] = plat.vel[1];
            ang_vel[1] = plat.vel[2];
            ang_vel[2] = plat.vel[3];
            libs.hydrel(nullptr, nullptr, lin_vel, nullptr, nullptr, ang_vel, nullptr, force, moment);
        }

        // Channels at time t, before the state moves on.
        v[ch_time] = t;
        v[ch_wind] = v_free;
        v[ch_wind_rel] = v_rel;
        v[ch_rotor_speed] = omega;
        v[ch_gen_speed] = omega * tb.gear_ratio;
        for (int i = 0; i < 3; ++i) {
            v[ch_pitch_demand1 + i] = reg_out[1 + i] * deg;
            v[ch_pitch1 + i] = blade[i] * deg;
        }
        v[ch_power_ref] = reg_out[0] * 1e-3;
        v[ch_torque_ref] = reg_out[4] * 1e-3;
        v[ch_shaft_torque] = -gen_out[0] * 1e-3;
        v[ch_gen_torque] = -gen_out[2] * 1e-3;
        v[ch_gen_power] = gen_out[3];
        v[ch_elec_power] = gen_out[3] * tb.efficiency;
        v[ch_switch1] = reg_out[7];
        v[ch_switch2] = reg_out[8];
        v[ch_aero_torque] = q_aero * 1e-3;
        v[ch_aero_power] = q_aero * omega * 1e-3;
        v[ch_thrust] = thrust * 1e-3;
        v[ch_tsr] = lambda;
        v[ch_cp] = cf.cp;
        double wave[4] = {0, 0, 0, 0};
        if (floating) {
            v[ch_surge] = plat.pos[0];
            v[ch_heave] = plat.pos[1];
            v[ch_platform_pitch] = plat.pos[2] * deg;
            v[ch_yaw] = plat.pos[3] * deg;
            v[ch_surge_vel] = plat.vel[0];
            v[ch_heave_vel] = plat.vel[1];
            v[ch_platform_pitch_rate] = plat.vel[2] * deg;
            v[ch_yaw_rate] = plat.vel[3] * deg;
            for (int i = 0; i < 4; ++i) {
                v[ch_murvane1 + i] = mur_out[i];
                wave[i] = wave_gain[i] * mur_out[i];
                v[ch_wave_surge + i] = wave[i] * 1e-3;
            }
            v[ch_damp_fx] = force[0] * 1e-3;
            v[ch_damp_fy] = force[1] * 1e-3;
            v[ch_damp_fz] = force[2] * 1e-3;
            v[ch_damp_mx] = moment[0] * 1e-3;
            v[ch_damp_my] = moment[1] * 1e-3;
            v[ch_damp_mz] = moment[2] * 1e-3;
        }
        // Half a step of tolerance keeps the first wanted step in when n * dt is rounded to just
        // below settle_from.
        const bool settled = t >= settle_from - 0.5 * dt;
        for (int i = 0; i < channel_count; ++i) {
            status.all[i].add(v[i]);
            if (settled) status.settled[i].add(v[i]);
        }
        // The statistics above take in every step; only the file is thinned out. Counting starts
        // at step 1, so there is no row for time 0.
        if (n % every == 0) csv.row(v, channel_count);

        // Integration to t + dt.
        omega += dt * (q_aero + q_gen) / tb.inertia;
        if (omega < 0.0) omega = 0.0;  // a brake holds the rotor at standstill
        if (floating) {
            // In the order surge, heave, pitch, yaw. Thrust acts at hub height and so also adds a
            // pitching moment about the still-water-level point.
            const double loads[4] = {thrust + wave[0] + force[0], wave[1] + force[2],
                                     thrust * plat.hub_height + wave[2] + moment[1], wave[3] + moment[2]};
            platform_step(plat, loads, dt);
        }
        // Relaxed order guarantees only the time value itself; a thread that reads it must not
        // take the statistics as up to date with it.
        status.time.store(t, std::memory_order_relaxed);
        if (!std::isfinite(omega) || !std::isfinite(plat.pos[2]))
            throw std::runtime_error("the simulation diverged at t = " + std::to_string(t) + " s");
    }
    csv.close();
    // Elapsed clock time of the loop and of closing the file, not processor time.
    status.cpu_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

}  // namespace simhost
