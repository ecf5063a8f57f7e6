// The DISCON adapter in closed loop with the stand-in host's turbine model,
// and the same loop through the controller's four-argument exports.
#include <gtest/gtest.h>

#include <cmath>

#include "harness.h"
#include "settings.h"
#include "stand_in.h"

namespace {

using stand_in::row_size;

// A case folder: the settings file and its parameter folder, and a separate
// working directory for the host, so that only the settings file's own
// folder can lead to the parameter file.
struct case_folder {
    harness::temp_dir tmp;
    std::string settings_text;

    explicit case_folder(std::string settings, const std::string& parameters = stand_in::example(
                                                    "discon/control/rilmo_input_rv42tz.1"))
        : settings_text(std::move(settings))
    {
        tmp.write("case/rilmo_discon.in", settings_text);
        tmp.write("case/control/rilmo_input_rv42tz.1", parameters);
        tmp.write("host/readme", "the host's working directory\n");
    }
    std::string settings() const { return tmp.path() + "/case/rilmo_discon.in"; }
    std::string host_dir() const { return tmp.path() + "/host"; }
    std::string case_dir() const { return tmp.path() + "/case"; }

    stand_in::routing routing() const
    {
        Tdisconsettings s{};
        std::string error;
        if (!read_settings_text("settings", settings_text, s, error)) throw std::runtime_error(error);
        stand_in::routing r;
        r.parameter_set = s.parameter_set;
        for (int k = 0; k < 14; ++k) r.regulation_in[k] = s.regulation_in[k];
        r.generator_model = s.torque_from_generator;
        r.pitch_servo = s.pitch_from_servo;
        r.gear_ratio = s.gear_ratio;
        r.efficiency = s.generator_efficiency;
        return r;
    }
};

struct rows {
    std::vector<float> v;
    size_t size() const { return v.size() / row_size; }
    float time(size_t i) const { return v[i * row_size]; }
    float omega(size_t i) const { return v[i * row_size + 1]; }
    float pitch(size_t i, int b) const { return v[i * row_size + 2 + b]; }
    float mean_pitch(size_t i) const { return v[i * row_size + 5]; }
    float torque(size_t i) const { return v[i * row_size + 6]; }
    int fail(size_t i) const { return static_cast<int>(v[i * row_size + 7]); }
};

rows discon_run(const case_folder& f, const stand_in::run_case& c, std::string* console = nullptr)
{
    const std::string settings = f.settings();
    const auto r = harness::run_in_child([&] { return harness::pack(stand_in::run_discon(settings, c)); },
                                         f.host_dir());
    EXPECT_EQ(r.exit_status, 0) << r.console;
    if (console) *console = r.console;
    return rows{harness::unpack(r.data)};
}

const std::string example_settings = stand_in::example("discon/rilmo_discon.in");
constexpr double omega_ref = 1.267109;
constexpr double rated_shaft_power = 5296.61e3;  // [W], 5 MW electrical at 94.4 %
constexpr double lsk = 2128.6e3;                 // [N m/(rad/s)^2]

struct window_means {
    double omega = 0, power = 0, pitch_deg = 0, omega_min = 1e9, omega_max = 0;
};

window_means means_after(const rows& r, double from_time)
{
    window_means m;
    int n = 0;
    for (size_t i = 0; i < r.size(); ++i) {
        if (r.time(i) < from_time) continue;
        m.omega += r.omega(i);
        m.power += static_cast<double>(r.torque(i)) * stand_in::gear * r.omega(i);
        m.pitch_deg += r.mean_pitch(i) * 180.0 / M_PI;
        m.omega_min = std::min(m.omega_min, static_cast<double>(r.omega(i)));
        m.omega_max = std::max(m.omega_max, static_cast<double>(r.omega(i)));
        ++n;
    }
    m.omega /= n;
    m.power /= n;
    m.pitch_deg /= n;
    return m;
}

void expect_no_failure(const rows& r)
{
    for (size_t i = 0; i < r.size(); ++i) ASSERT_EQ(r.fail(i), 0) << "at time " << r.time(i);
}

// Above rated the pitch holds the speed; the pitch stays pinned at the
// optimal angle until the power comes within 5 % of rated, so in steady wind
// the power settles between 95 % of rated and rated.
TEST(DisconClosedLoop, HoldsRatedSpeedAndPowerAboveRated)
{
    const case_folder f(example_settings);
    for (const double wind : {12.5, 18.0, 24.0}) {
        SCOPED_TRACE(wind);
        const rows r = discon_run(f, {wind, omega_ref, 10.0, 12000});
        ASSERT_EQ(r.size(), 12001u);
        expect_no_failure(r);
        const window_means m = means_after(r, 110.0);
        EXPECT_NEAR(m.omega, omega_ref, 0.005 * omega_ref);
        EXPECT_GT(m.omega_min, 0.99 * omega_ref);
        EXPECT_LT(m.omega_max, 1.01 * omega_ref);
        EXPECT_GT(m.power, 0.94 * rated_shaft_power);
        EXPECT_LT(m.power, 1.005 * rated_shaft_power);
        EXPECT_GT(m.pitch_deg, 3.0);
    }
}

TEST(DisconClosedLoop, FollowsTheOptimalSpeedLawBelowRated)
{
    const case_folder f(example_settings);
    for (const double wind : {7.0, 9.0}) {
        SCOPED_TRACE(wind);
        const rows r = discon_run(f, {wind, 7.5 * wind / stand_in::rotor_radius, 0.0, 16000});
        expect_no_failure(r);
        const size_t last = r.size() - 1;
        const double omega = r.omega(last);
        EXPECT_LT(omega, 0.9 * omega_ref);
        // Settled: the torque on the law K omega^2 (on the rotor shaft), the
        // tip-speed ratio near the rotor's optimum, the blades at fine pitch.
        EXPECT_NEAR(omega, r.omega(last - 800), 1e-3 * omega);
        EXPECT_NEAR(r.torque(last) * stand_in::gear, lsk * omega * omega, 0.005 * lsk * omega * omega);
        const double tsr = omega * stand_in::rotor_radius / wind;
        EXPECT_GT(tsr, 7.0);
        EXPECT_LT(tsr, 8.5);
        EXPECT_NEAR(r.mean_pitch(last), 0.0f, 1e-6f);
    }
}

// Stops through the generator model: the power reference is cut at 30 s,
// the torque demand decays with the model's lag, and from 30.5 s the blades
// go to the 90 deg stop angle in the way the stop type gives: type 1 at
// 8 deg/s, type 2 at a decaying rate kept between 4 and 8 deg/s, type 3 at a
// decaying rate capped at 8 deg/s and held after ten time constants (80.5 s).
TEST(DisconClosedLoop, StopSequencesFeatherTheBladesAndCutTheTorque)
{
    struct stop_case {
        const char* type;
        double      feathered_by;   // time from which the pitch stays above `feathered_deg` [s]
        double      feathered_deg;
    };
    const double deg = M_PI / 180.0;
    for (const stop_case& sc : {stop_case{"1", 46.0, 89.9}, stop_case{"2", 46.0, 89.9}, stop_case{"3", 55.0, 83.0}}) {
        SCOPED_TRACE(sc.type);
        const case_folder f(stand_in::with_values(example_settings, {{"torque_demand", "generator_model"},
                                                                     {"generator_stoptime", "30.0"},
                                                                     {"pitch_stoptype", sc.type}}));
        const rows r = discon_run(f, {16.0, omega_ref, 11.89, 7200});
        expect_no_failure(r);
        double max_rate = 0;
        bool pitched_early = false, torque_left = false, fell_back = false, moved_while_held = false;
        for (size_t i = 1; i < r.size(); ++i) {
            const double t = r.time(i);
            const double rate = std::fabs(r.mean_pitch(i) - r.mean_pitch(i - 1)) / 0.0125;
            if (t > 30.5) max_rate = std::max(max_rate, rate);
            if (t >= 20.0 && t <= 30.0 && r.mean_pitch(i) > 15.0 * deg) pitched_early = true;
            if (t > 31.5 && std::fabs(r.torque(i)) > 2000.0f) torque_left = true;  // of 43 kN m
            if (t >= sc.feathered_by && r.mean_pitch(i) < sc.feathered_deg * deg) fell_back = true;
            if (t > 80.6 && r.mean_pitch(i) != r.mean_pitch(i - 1)) moved_while_held = true;
        }
        EXPECT_FALSE(pitched_early);
        EXPECT_FALSE(torque_left);
        EXPECT_FALSE(fell_back);
        if (std::string(sc.type) == "3") {
            EXPECT_FALSE(moved_while_held);
        }
        EXPECT_LE(max_rate, 8.0 * deg * 1.0001);
        EXPECT_LT(r.omega(r.size() - 1), 0.3 * omega_ref);
    }
}

// The adapter's outputs are those of the four-argument exports fed the same
// inputs, bit for bit, step after step, and so is the console.
TEST(DisconMatchesExports, BitForBitInClosedLoop)
{
    struct variant {
        const char*                                      name;
        std::vector<std::pair<std::string, std::string>> values;
        stand_in::run_case                               run;
    };
    const std::vector<variant> variants = {
        {"example, above rated", {}, {16.0, omega_ref, 11.89, 3200}},
        {"example, below rated", {}, {7.0, 0.7, 0.0, 3200}},
        {"generator model and pitch servo",
         {{"torque_demand", "generator_model"}, {"pitch_demand", "pitch_servo"}},
         {13.0, omega_ref, 6.31, 3200}},
        {"stop of type 2",
         {{"torque_demand", "generator_model"}, {"generator_stoptime", "10"}, {"pitch_stoptype", "2"}},
         {16.0, omega_ref, 11.89, 2400}},
        {"stop of type 3 and start-up at 5 s",
         {{"pitch_cutin_t0", "5"}, {"generator_stoptime", "20"}, {"pitch_stoptype", "3"},
          {"pitch_stopdelay2", "1"}},
         {10.0, 0.3, 0.0, 2400}},
    };
    for (const variant& v : variants) {
        SCOPED_TRACE(v.name);
        const case_folder f(stand_in::with_values(example_settings, v.values));
        std::string discon_console;
        const rows a = discon_run(f, v.run, &discon_console);
        const stand_in::routing routing = f.routing();
        const auto b = harness::run_in_child([&] { return harness::pack(stand_in::run_exports(routing, v.run)); },
                                             f.case_dir());
        ASSERT_EQ(b.exit_status, 0) << b.console;
        const std::vector<float> expected = harness::unpack(b.data);
        ASSERT_EQ(a.v.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i)
            ASSERT_EQ(harness::bits(a.v[i]), harness::bits(expected[i]))
                << "row " << i / row_size << " column " << i % row_size << ": " << a.v[i] << " vs " << expected[i];
        EXPECT_EQ(discon_console, b.console);
    }
}

}  // namespace
