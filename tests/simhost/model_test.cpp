// simhost's model and settings without the libraries: the Cp/Ct/Cq surface
// reader on the 5 MW rotor's file, the rotor coefficients at the edges of
// their range, the noise response used to scale the wave loads, and the
// checks of the case settings.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <random>
#include <string>

#include "harness.h"
#include "rotor.h"
#include "settings.h"
#include "simulation.h"

namespace {

// Calls simhost's functions within the test process and compares the results with known values,
// closed formulas or message text. The surface tests read a performance file into a table and
// interpolate in it, or provoke reading errors. The rotor test sweeps the default analytic model
// over tip-speed ratio and pitch, and the wave test steps an oscillator of its own to check
// noise_response_std. The settings tests pass YAML text to load_case_text and look at the defaults
// or at the error thrown. The tests share only this path, so their order does not matter.
const std::string surface_file = std::string(SIMHOST_SHARED_DATA) + "/Cp_Ct_Cq.NREL5MW.txt";

TEST(SimhostSurfaceFile, ReadsTheFiveMegawattRotor)
{
    if (!std::filesystem::exists(surface_file)) GTEST_SKIP() << surface_file << " is not there";
    const simhost::performance_table t = simhost::read_performance_table(surface_file);
    // The sizes are asserted because the lines below index into the matrices. Pitch runs from -5
    // to 30 in 36 values and tip-speed ratio from 2 to 14.5 in 26.
    ASSERT_EQ(t.pitch.size(), 36u);
    ASSERT_EQ(t.tsr.size(), 26u);
    EXPECT_EQ(t.pitch.front(), -5.0);
    EXPECT_EQ(t.pitch.back(), 30.0);
    EXPECT_EQ(t.tsr.front(), 2.0);
    EXPECT_EQ(t.tsr.back(), 14.5);
    ASSERT_EQ(t.cp.size(), 36u * 26u);
    ASSERT_EQ(t.ct.size(), 36u * 26u);
    ASSERT_EQ(t.cq.size(), 36u * 26u);
    // Corners and one inner point of each matrix, as the file holds them.
    EXPECT_DOUBLE_EQ(t.cp[0], 0.006673);
    // The lookup takes tip-speed ratio first, then pitch. Storage is one row of 36 pitch values
    // per ratio, so cp[1] is the next pitch and cp[36] the next ratio.
    EXPECT_DOUBLE_EQ(simhost::table_lookup(t, t.cp, 2.0, 0.0), 0.023918);
    EXPECT_DOUBLE_EQ(simhost::table_lookup(t, t.cp, 14.5, 30.0), -11.852766);
    EXPECT_DOUBLE_EQ(simhost::table_lookup(t, t.ct, 2.0, 0.0), 0.127629);
    EXPECT_DOUBLE_EQ(simhost::table_lookup(t, t.ct, 14.5, 30.0), -2.222470);
    // Bilinear between (2, -5), (2, -4), (2.5, -5), (2.5, -4).
    const double a = t.cp[0], b = t.cp[1], c = t.cp[36], d = t.cp[37];
    // The point is midway in both directions, so each corner has weight 0.25; the tolerance leaves
    // room for rounding only.
    EXPECT_NEAR(simhost::table_lookup(t, t.cp, 2.25, -4.5), 0.25 * (a + b + c + d), 1e-15);
    // Outside the table the edge holds.
    EXPECT_DOUBLE_EQ(simhost::table_lookup(t, t.cp, 1.0, -9.0), a);
    // The rotor's best Cp at 0 deg: 0.466 at tip-speed ratio 7.5.
    double best = 0, at = 0;
    // At 0 deg, a pitch angle of the table, the lookup is linear between neighbouring ratios, so
    // the peak lies on a table point. The 0.05 step comes close enough to it for the tolerances
    // below.
    for (double l = 2; l <= 14.5; l += 0.05)
        if (simhost::table_lookup(t, t.cp, l, 0.0) > best) best = simhost::table_lookup(t, t.cp, l, 0.0), at = l;
    EXPECT_NEAR(best, 0.466, 0.001);
    EXPECT_NEAR(at, 7.5, 0.1);
}

TEST(SimhostSurfaceFile, BadFilesNameTheirLine)
{
    harness::temp_dir dir;
    // A null text means that no file is written; the message is a fragment that must occur in the
    // error.
    struct bad {
        const char* label;
        const char* text;
        const char* message;
    };
    const bad cases[] = {
        {"missing file", nullptr, "cannot open the rotor performance file"},
        {"short row", "0 1\n2 3\n8\n0.1 0.2\n0.3\n", ":5: expected 2 values (one per pitch angle), got 1"},
        {"not a number", "0 1\n2 3\n8\n0.1 x\n", ":4: expected a row of numbers"},
        {"ends early", "# c\n0 1\n2 3\n8\n0.1 0.2\n0.3 0.4\n0.5 0.6\n", "ends before the Cp, Ct and Cq matrices"},
        {"pitch not increasing", "1 0\n2 3\n8\n1 1\n1 1\n1 1\n1 1\n1 1\n1 1\n", "pitch angles must be at least two"},
    };
    for (const bad& b : cases) {
        const std::string path = dir.path() + "/f.txt";
        // All cases use the same path, so the previous file must go first, or the missing file
        // case would depend on its place in the list. Removing a file that does not exist is no
        // error.
        std::filesystem::remove(path);
        if (b.text) dir.write("f.txt", b.text);
        try {
            simhost::read_performance_table(path);
            ADD_FAILURE() << b.label << ": no error";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(b.message), std::string::npos) << b.label << ": " << e.what();
            // rfind with position 0 matches only at the start, so the message must begin with the
            // path.
            EXPECT_EQ(std::string(e.what()).rfind(path, 0), 0u) << b.label << ": " << e.what();
        }
    }
}

TEST(SimhostRotor, AnalyticModelStaysFiniteAndBrakesWhenFeathered)
{
    const simhost::rotor_model heier;
    // Heier's form peaks at Cp 0.48 near tip-speed ratio 8.1 at 0 deg.
    EXPECT_NEAR(simhost::rotor_coefficients(heier, 8.1, 0.0).cp, 0.480, 0.001);
    // The grid includes standstill, where getting Cq as Cp / lambda would be 0 / 0, and a ratio of
    // 40, far beyond the peak near 8.1.
    for (double pitch : {0.0, 10.0, 30.0, 60.0, 90.0}) {
        for (double l : {0.0, 0.5, 2.0, 7.0, 14.0, 40.0}) {
            const auto c = simhost::rotor_coefficients(heier, l, pitch);
            EXPECT_TRUE(std::isfinite(c.cp) && std::isfinite(c.cq) && std::isfinite(c.ct)) << l << " " << pitch;
            EXPECT_GE(c.ct, 0.0);
            EXPECT_NEAR(c.cp, c.cq * l, 1e-12);  // Cp = lambda Cq
        }
    }
    // At standstill the power is 0 but the torque is not (it can start the rotor).
    EXPECT_EQ(simhost::rotor_coefficients(heier, 0.0, 30.0).cp, 0.0);
    EXPECT_GT(simhost::rotor_coefficients(heier, 0.0, 30.0).cq, 0.0);
    // Feathered: only drag against the rotation, growing with the speed.
    EXPECT_EQ(simhost::rotor_coefficients(heier, 0.0, 90.0).cq, 0.0);
    // A negative Cq brakes, so the smaller value at ratio 8 in the next check is the stronger
    // brake.
    EXPECT_LT(simhost::rotor_coefficients(heier, 5.0, 90.0).cq, 0.0);
    EXPECT_LT(simhost::rotor_coefficients(heier, 8.0, 90.0).cq, simhost::rotor_coefficients(heier, 5.0, 90.0).cq);
    // Momentum theory: Cp = 4a(1-a)^2 and Ct = 4a(1-a) for one induction a <= 1/3.
    for (double l : {4.0, 6.0, 8.1, 10.0}) {
        const auto c = simhost::rotor_coefficients(heier, l, 0.0);
        // Solves Ct = 4a(1-a) for the smaller root. Ct = 8/9 gives a = 0.5 * (1 - 1/3) = 1/3, the
        // limit checked below. A Ct above 1 would make a NaN, which fails both checks.
        const double a = 0.5 * (1.0 - std::sqrt(1.0 - c.ct));
        EXPECT_NEAR(4.0 * a * (1.0 - a) * (1.0 - a), c.cp, 1e-9) << l;
        EXPECT_LE(a, 1.0 / 3.0);
    }
}

TEST(SimhostWaves, ResponseSpreadMatchesTheOscillatorStep)
{
    // The central-difference oscillator that murvane steps, driven by white
    // noise: its spread against the closed form used to scale the loads.
    const double omega = 0.628, zeta = 0.1, dt = 0.01, sigma = 2.0;
    // With central differences for x'' + 2 zeta omega x' + omega^2 x = n, multiplied by dt^2, the
    // newest value has the factor 1 + a, by which all three coefficients are divided. Here a = 0.1
    // * 0.628 * 0.01 = 0.000628.
    const double a = zeta * omega * dt;
    const double c1 = (a - 1) / (a + 1), c2 = (2 - omega * omega * dt * dt) / (a + 1), c3 = dt * dt / (a + 1);
    // The fixed seed keeps the random numbers, and so the result, the same from run to run with a
    // given standard library.
    std::mt19937_64 gen(7);
    std::normal_distribution<double> n(0.0, sigma);
    double x0 = 0, x1 = 0, s2 = 0;
    // The start from rest dies out with the time constant 1 / (zeta * omega), about 16 s; the
    // skipped steps cover 2000 s. Neighbouring samples are strongly correlated, so the 4 million
    // steps (40000 s) count as far fewer independent ones, and a much shorter run would scatter
    // beyond the 3 % allowed.
    const int skip = 200000, count = 4000000;
    for (int k = 0; k < skip + count; ++k) {
        const double x = c1 * x0 + c2 * x1 + c3 * n(gen);
        // x0 must take the old x1 before x1 is overwritten.
        x0 = x1;
        x1 = x;
        if (k >= skip) s2 += x * x;
    }
    // The noise has zero mean and so has the response, so the mean square serves as the variance.
    EXPECT_NEAR(std::sqrt(s2 / count) / simhost::noise_response_std(sigma, omega, zeta, dt), 1.0, 0.03);
}

TEST(SimhostSettings, EveryValueHasADefault)
{
    // An empty text is a valid case; its name then comes from the last argument.
    const auto c = simhost::load_case_text("", "empty.yaml", ".", "empty");
    EXPECT_EQ(c.name, "empty");
    EXPECT_EQ(c.platform.type, "fixed");
    EXPECT_EQ(c.wind.type, "steady");
    // The built-in case is not the same as an empty file: it has a floating platform and ramp wind
    // where the plain defaults are fixed and steady.
    const auto d = simhost::builtin_case();
    EXPECT_EQ(d.name, "default");
    EXPECT_EQ(d.duration, 600.0);
    EXPECT_EQ(d.time_step, 0.01);
    EXPECT_EQ(d.platform.type, "floating");
    EXPECT_EQ(d.wind.type, "ramp");
    EXPECT_NE(simhost::controller_parameter_text(d).find("23 "), std::string::npos);
}

TEST(SimhostSettings, BadValuesAreOneClearError)
{
    struct bad {
        const char* text;
        const char* message;  // after "case.yaml:"
    };
    const bad cases[] = {
        {"duration: 10\nturbin: {radius: 60}\n", "2: turbin: unknown key (expected one of "},
        {"turbine:\n  radius: 60\n  radios: 3\n", "3: turbine.radios: unknown key (expected one of "},
        {"turbine:\n  radius: big\n", "2: turbine.radius: expected a number > 0, got big"},
        {"turbine:\n  radius: -3\n", "2: turbine.radius: expected a number > 0, got -3"},
        {"turbine:\n  efficiency: 1.2\n", "2: turbine.efficiency: expected a number in [0.5, 1], got 1.2"},
        {"turbine: 5\n", "1: turbine: expected a mapping of keys to values"},
        {"time_step: 0.5\n", "1: time_step: expected a number in (0, 0.1], got 0.5"},
        {"stop:\n  pitch_type: 4\n", "2: stop.pitch_type: expected an integer in 1..3, got 4"},
        {"stop:\n  pitch_type: 2.5\n", "2: stop.pitch_type: expected an integer in 1..3, got 2.5"},
        {"controller:\n  servo: hydraulic\n", "2: controller.servo: expected one of pitchservo, kapstel, got hydraulic"},
        {"controller:\n  pitch_gains: {kp: 1, kx: 2}\n", "2: controller.pitch_gains.kx: unknown key"},
        {"plot: maybe\n", "1: plot: expected true or false, got maybe"},
        {"wind:\n  type: gusty\n", "2: wind.type: expected one of steady, ramp, steps, file, got gusty"},
        {"wind:\n  type: steps\n  steps: [[10, 8], [5, 9]]\n", "3: wind.steps: expected a list of [time, speed] pairs"},
        {"wind:\n  type: steps\n", "2: wind.steps: expected a list of [time, speed] pairs for type steps"},
        {"wind:\n  ramp: {start: 100, end: 50}\n", "2: wind.ramp.end: expected a time after ramp.start (100 s)"},
        {"initial:\n  pitch: sideways\n", "2: initial.pitch: expected a number in [-10, 90] or auto, got sideways"},
        {"waves:\n  seed: -1\n", "2: waves.seed: expected an integer in 0.."},
        {"output_interval: 0.001\n", "1: output_interval: expected at least time_step (0.01 s)"},
        {"duration: 1e6\n", "1: duration: expected at most 20971 s for this time step"},
        {"name: ../up\n", "1: name: expected a folder name"},
        {"duration: [1, 2\n", "2: not a valid YAML file: "},
    };
    for (const bad& b : cases) {
        try {
            // Only settings_error is caught below; an exception of another type would leave the
            // loop and fail the test.
            simhost::load_case_text(b.text, "case.yaml", ".", "case");
            ADD_FAILURE() << b.text << ": no error";
        } catch (const simhost::settings_error& e) {
            const std::string m = e.what();
            // Only the start is compared, so the lists of known keys and the YAML parser's own
            // wording can change without touching the table.
            EXPECT_EQ(m.rfind(std::string("case.yaml:") + b.message, 0), 0u) << "got: " << m;
            // The message must fit on one line, also for the text that is not valid YAML.
            EXPECT_EQ(m.find('\n'), std::string::npos) << m;
        }
    }
}

}  // namespace
