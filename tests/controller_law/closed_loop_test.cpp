// A rigid rotor in steady wind, driven through the three exports of the
// built library with the example parameter file (5 MW class):
//   J dOmega/dt = Q_aero(Omega, theta, V) - Q_gen
// with a simple analytic power coefficient. The regulation step's power
// reference goes to the generator model, whose torque brakes the rotor; its
// pitch demands go to the pitch servo model, whose commands are the blades'
// angles at the next step.
#include <cmath>
#include <functional>

#include <gtest/gtest.h>

#include "law_fixture.h"

namespace {

constexpr double rho = 1.225;          // air density [kg/m^3]
constexpr double radius = 63;          // rotor radius [m]
constexpr double inertia = 43702538;   // rotor and generator on the rotor shaft [kg m^2]
constexpr double dt = 0.0125;          // time step [s]
constexpr double deg = 0.0174532925;

// Power coefficient of a three-bladed rotor, the common exponential fit;
// pitch in degrees. Its peak is about 0.48 near a tip-speed ratio of 8.
double cp(double lambda, double pitch_deg)
{
    const double inv = 1 / (lambda + 0.08 * pitch_deg) - 0.035 / (pitch_deg * pitch_deg * pitch_deg + 1);
    const double c = 0.5176 * (116 * inv - 0.4 * pitch_deg - 5) * std::exp(-21 * inv) + 0.0068 * lambda;
    return c > 0 ? c : 0;
}

double cp_max()
{
    double best = 0;
    for (double l = 2; l < 14; l += 0.01) best = std::max(best, cp(l, 0));
    return best;
}

struct sample {
    float time, omega, pitch, power, switch2, torque;
};

// One export call: which export, its input array and its output array.
using export_call = std::function<void(law::which, float*, float*)>;

// Runs the loop for `seconds` in a wind of `wind` m/s plus a gust of `gust`
// m/s amplitude and 20 s period, and samples it every second. With
// `repeat`, every export is first called at each time with other inputs,
// which the second call at the same time must replace.
std::vector<sample> loop(const export_call& call, double wind, double gust, double omega0, double pitch0_deg,
                         double seconds, bool repeat)
{
    double omega = omega0;
    float pitch = static_cast<float>(pitch0_deg * deg);
    std::vector<sample> data;
    const int steps = static_cast<int>(seconds / dt + 0.5);
    for (int k = 1; k <= steps; ++k) {
        const float t = static_cast<float>(k * dt);
        const double v = wind + gust * std::sin(2 * M_PI * t / 20);
        law::reg_in in;
        in.time = t;
        in.omega = static_cast<float>(omega);
        in.blades(pitch);
        in.wind_x = static_cast<float>(v);
        in.wind_y = 0;
        in.kp_com = 1.826201f;  // rotor-speed gains of the reference turbine
        in.ki_com = 0.782657f;
        in.kd_com = 0;
        in.kp_gen = 1e8f;
        in.ki_gen = 2e7f;
        in.kd_gen = 0;
        in.velmax = 8;
        auto a = in.array();
        float o[15] = {};
        if (repeat && k > 1) {  // a second call at step 1 does not start the filters again
            auto b = a;
            b[2] *= 1.3f;
            b[6] += 4;
            call(law::which::regulation, b.data(), o);
        }
        call(law::which::regulation, a.data(), o);

        float s_in[15] = {t, o[1], o[2], o[3], pitch, pitch, pitch};
        float s_out[15] = {};
        if (repeat && k > 1) {
            float other[15] = {t, 1, 1, 1, 0, 0, 0};
            call(law::which::pitchservo, other, s_out);
        }
        call(law::which::pitchservo, s_in, s_out);

        // The generator gets the rotor speed, so its torque is a rotor-shaft torque.
        float g_in[15] = {t, o[0], 1.0f, static_cast<float>(omega), 97};
        float g_out[15] = {};
        if (repeat && k > 1) {
            float other[15] = {t, 9e6f, 0.5f, 2, 97};
            call(law::which::generator, other, g_out);
        }
        call(law::which::generator, g_in, g_out);
        const double q_gen = -g_out[0];

        const double lambda = omega * radius / v;
        const double q_aero = 0.5 * rho * M_PI * radius * radius * v * v * v * cp(lambda, pitch / deg) / omega;
        omega += dt * (q_aero - q_gen) / inertia;
        pitch = s_out[0];
        if (k % 80 == 0) data.push_back({t, static_cast<float>(omega), pitch, o[0], o[8], o[4]});
    }
    return data;
}

// The loop through the built library, in a child process.
std::vector<sample> simulate(double wind, double omega0, double pitch0_deg, double seconds, bool repeat)
{
    harness::temp_dir dir;
    dir.write("control/rilmo_input_rv42tz.1", law::example_params());
    const auto r = harness::run_in_child(
        [&]() {
            harness::library lib("rilmo_rv42tz");
            const harness::export4 f[3] = {lib.export4_of("regulation"), lib.export4_of("generator"),
                                           lib.export4_of("pitchservo")};
            const auto call = [&](law::which w, float* in, float* out) { f[static_cast<int>(w)](25, in, 15, out); };
            const auto data = loop(call, wind, 0, omega0, pitch0_deg, seconds, repeat);
            std::vector<float> flat;
            for (const auto& x : data)
                flat.insert(flat.end(), {x.time, x.omega, x.pitch, x.power, x.switch2, x.torque});
            return harness::pack(flat);
        },
        dir.path());
    EXPECT_EQ(r.exit_status, 0);
    const auto v = harness::unpack(r.data);
    std::vector<sample> out;
    for (size_t i = 0; i + 6 <= v.size(); i += 6)
        out.push_back({v[i], v[i + 1], v[i + 2], v[i + 3], v[i + 4], v[i + 5]});
    return out;
}

const double omega_ref = 1.267109;

// Above rated the pitch holds the speed. The torque controller acts on the
// same speed error: a little above the reference it sits on rated power, a
// little below it sinks toward the optimal-speed law, so the power moves
// between the two while the speed stays put.
TEST(ClosedLoop, AboveRatedHoldsTheReferenceSpeed)
{
    const auto run = simulate(18, omega_ref, 14.77, 400, false);
    ASSERT_EQ(run.size(), 400u);
    double peak = 0, mean = 0;
    int released = 0;
    for (size_t i = 300; i < run.size(); ++i) {
        SCOPED_TRACE(run[i].time);
        peak = std::max(peak, std::abs(run[i].omega / omega_ref - 1));
        mean += (run[i].omega / omega_ref - 1) / 100;
        released += run[i].switch2 == 1.0f;
        EXPECT_GT(run[i].power, 0.85 * 5e6);
        EXPECT_LE(run[i].power, 5e6 * 1.0001);
        EXPECT_GT(run[i].pitch, 20 * deg);  // pitched well beyond the optimum of 14.77 deg
    }
    EXPECT_LT(peak, 0.01);
    EXPECT_LT(std::abs(mean), 0.002);
    EXPECT_GT(released, 20);
}

TEST(ClosedLoop, BelowRatedFollowsTheOptimalSpeedLaw)
{
    const auto run = simulate(8, 0.8, 0, 400, false);
    ASSERT_EQ(run.size(), 400u);
    const double best = cp_max();
    for (size_t i = 300; i < run.size(); ++i) {
        SCOPED_TRACE(run[i].time);
        const double lambda = run[i].omega * radius / 8;
        EXPECT_GT(cp(lambda, 0), 0.97 * best) << "tip-speed ratio " << lambda;
        EXPECT_EQ(run[i].pitch, 0.0f);
        EXPECT_EQ(run[i].switch2, 2.0f);
        // The torque sits on the law 2128.6 kN m/(rad/s)^2 * omega^2.
        EXPECT_NEAR(run[i].torque / (2128.6e3 * run[i].omega * run[i].omega), 1, 0.01);
    }
}

TEST(ClosedLoop, RepeatedCallsAtEachTimeChangeNothing)
{
    const auto a = simulate(14, 1.1, 8.44, 60, false);
    const auto b = simulate(14, 1.1, 8.44, 60, true);
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(harness::bits(a[i].omega), harness::bits(b[i].omega));
        EXPECT_EQ(harness::bits(a[i].pitch), harness::bits(b[i].pitch));
        EXPECT_EQ(harness::bits(a[i].power), harness::bits(b[i].power));
    }
}

}  // namespace

namespace {

// The loop closed through the model in a gusty wind that crosses rated; the
// calls it made, replayed on the library, give the model's outputs bit for
// bit, so the library would have flown the same trajectory.
TEST(ClosedLoop, LibraryAgreesWithTheModelAlongAGustyRun)
{
    law_model::library model(law::example_params());
    law::script calls;
    const auto call = [&](law::which w, float* in, float* out) {
        law::call c{w, {}};
        std::copy(in, in + (w == law::which::regulation ? 25 : 15), c.in.begin());
        calls.push_back(c);
        switch (w) {
        case law::which::regulation: model.regulation(in, out); break;
        case law::which::generator: model.generator(in, out); break;
        case law::which::pitchservo: model.pitchservo(in, out); break;
        }
    };
    const auto run = loop(call, 11.5, 3, 1.0, 0, 40, true);
    bool partial = false, released = false;
    for (const auto& x : run) (x.switch2 == 2.0f ? partial : released) = true;
    EXPECT_TRUE(partial);
    EXPECT_TRUE(released);
    law::check_script(law::example_params(), calls);
}

}  // namespace
