// The generator model: loss correction, speed filter and torque lag, the
// start-up ramp, the four outputs, the step rule and the zero gear ratio.
#include <cmath>

#include <gtest/gtest.h>

#include "law_fixture.h"

namespace {

using law::gen;
using law_model::ld;
using law_model::st;

float out(const law::outcome& o, size_t i, int k) { return o.outputs.at(i)[static_cast<size_t>(k - 1)]; }

// The regulation step's first call reads the parameter file.
law::call first_regulation() { return law::reg(law::reg_in().at(0.01f)); }

TEST(Generator, RefusesToRunBeforeTheRegulationStep)
{
    const auto o = law::check_script(law::params("torque.txt"), {gen(1, 1e6f, 1, 1, 97)});
    EXPECT_EQ(o.exit_status, 1);
    EXPECT_EQ(o.console, std::vector<std::string>{"In RILMO_rv42tz.dll GENERATOR subroutine called before "
                                                  "initialisation of REGULATION subroutine - ERROR"});
    EXPECT_TRUE(o.outputs.empty());
}

// Constant inputs from the first call on keep both filters at their inputs,
// so the torque is pmref/omegagen times the start-up factor.
TEST(Generator, StartUpFactorRampsFromOneAndAHalfToTwoAndAHalfSeconds)
{
    const float powref = 4e6f, omegagen = 1.2f;
    law::script s = {first_regulation()};
    const float times[] = {0.5f, 1.0f, 1.49f, 1.5f, 2.0f, 2.49f, 2.5f, 3.0f};
    for (float t : times) s.push_back(gen(t, powref, 1, omegagen, 97));
    const auto o = law::check_script(law::params("torque.txt"), s);
    const float torque = st((ld)powref / omegagen);
    for (size_t i = 1; i < s.size(); ++i) {
        const float t = s[i].in[0];
        SCOPED_TRACE(t);
        const float m = -out(o, i, 1);
        if (t < 1.5f) {
            for (int k = 1; k <= 4; ++k) EXPECT_EQ(out(o, i, k), 0.0f);
        } else if (t == 2.0f) {
            EXPECT_NEAR((ld)m / torque, 0.5L, 1e-7L);
        } else if (t >= 2.5f) {
            EXPECT_EQ(m, torque);
        }
        EXPECT_EQ(out(o, i, 2), st((ld)m / 97 + (-(ld)m)));
        EXPECT_EQ(out(o, i, 3), st((ld)(-m) / 97));
        EXPECT_EQ(out(o, i, 4), st(((ld)m * omegagen) / 1000));
        for (int k = 5; k <= 15; ++k) EXPECT_EQ(out(o, i, k), law::sentinel);
    }
}

TEST(Generator, FiltersAdvanceWhileTheOutputsAreZero)
{
    // The speed doubles at 1 s; at 2.5 s the filtered speed still lags, so the
    // torque differs from that of a first call at 2.5 s.
    const auto a = law::check_script(law::params("torque.txt"), {first_regulation(), gen(0.5f, 2e6f, 1, 1, 97),
                                                                 gen(1.0f, 2e6f, 1, 2, 97), gen(2.5f, 2e6f, 1, 2, 97)});
    const auto b = law::check_script(law::params("torque.txt"), {first_regulation(), gen(2.5f, 2e6f, 1, 2, 97)});
    for (size_t i = 1; i <= 2; ++i)
        for (int k = 1; k <= 4; ++k) EXPECT_EQ(out(a, i, k), 0.0f);
    EXPECT_EQ(out(b, 1, 1), -1e6f);
    EXPECT_NE(out(a, 3, 1), out(b, 1, 1));  // the filtered speed has not settled at 2
}

TEST(Generator, LossCorrectionAndUnfilteredSpeedInThePower)
{
    const float powref = 3e6f;
    law::script s = {first_regulation(), gen(3, powref, 0.9f, 1.1f, 97), gen(3.1f, powref, 0.9f, 1.4f, 97)};
    const auto o = law::check_script(law::params("torque.txt"), s);
    // Step 1: both filters start from their inputs.
    EXPECT_EQ(out(o, 1, 1), -st((ld)st((2 - (ld)0.9f) * powref) / 1.1f));
    EXPECT_NEAR(-(ld)out(o, 1, 1) * 1.1f / powref, 1.1L, 1e-6L);
    // Step 2: the speed jumps; the torque follows the filtered speed, the
    // power uses the speed as it came and no efficiency.
    const float m = -out(o, 2, 1);
    EXPECT_GT(m, st((ld)st((2 - (ld)0.9f) * powref) / 1.4f));
    EXPECT_EQ(out(o, 2, 4), st(((ld)m * 1.4f) / 1000));
}

TEST(Generator, RepeatedCallsRedoTheStep)
{
    law::script straight = {first_regulation()};
    law::script repeated = {first_regulation()};
    for (int i = 1; i <= 40; ++i) {
        const float t = st(1.4L + i * 0.05L);
        const float w = st(1.0L + 0.01L * i);
        straight.push_back(gen(t, 2e6f, 0.95f, w, 97));
        if (i > 1) repeated.push_back(gen(t, 5e6f, 0.8f, st(w * 1.5L), 97));  // not at step 1 (see regulation)
        repeated.push_back(gen(t, 2e6f, 0.95f, w, 97));
    }
    repeated.push_back(gen(2.0f, 2e6f, 0.95f, st(1.0L + 0.01L * 40), 97));  // earlier: redoes the last step
    const auto a = law::check_script(law::params("torque.txt"), straight);
    const auto b = law::check_script(law::params("torque.txt"), repeated);
    for (size_t i = 1; i < straight.size(); ++i)
        for (int k = 1; k <= 4; ++k)
            EXPECT_EQ(harness::bits(out(a, i, k)), harness::bits(out(b, i == 1 ? 1 : 2 * i - 1, k)));
    // The start-up factor is that of the call's own time: 0.5 at 2.0 s.
    const size_t last = repeated.size() - 1;
    EXPECT_NEAR((ld)out(b, last, 1) / out(a, straight.size() - 1, 1), 0.5L, 1e-6L);
}

TEST(Generator, ZeroGearRatioWritesOutputsOneAndFourAndALine)
{
    const auto o = law::check_script(law::params("torque.txt"),
                                     {first_regulation(), gen(3, 2e6f, 1, 1.2f, 0), gen(3.1f, 2e6f, 1, 1.2f, 0)});
    for (size_t i = 1; i <= 2; ++i) {
        EXPECT_NE(out(o, i, 1), law::sentinel);
        EXPECT_EQ(out(o, i, 2), law::sentinel);
        EXPECT_EQ(out(o, i, 3), law::sentinel);
        EXPECT_NE(out(o, i, 4), law::sentinel);
    }
    ASSERT_EQ(o.console.size(), 2u);
    EXPECT_EQ(o.console[0], "generator: gear ratio is 0, outputs 2 and 3 not written, time=  3.00000000000000E+0000");
}

TEST(Generator, ArithmeticFaultWritesOneLineAndNoOutputs)
{
    // A gear ratio of 1e-40 takes outputs 2 and 3 beyond the single range.
    const auto o = law::run_library(law::params("torque.txt"), {first_regulation(), gen(3, 2e6f, 1, 1.2f, 1e-40f),
                                                                gen(3.1f, 2e6f, 1, 1.2f, 97)});
    ASSERT_EQ(o.outputs.size(), 3u);
    for (int k = 1; k <= 15; ++k) EXPECT_EQ(out(o, 1, k), law::sentinel);
    EXPECT_EQ(o.console,
              std::vector<std::string>{"generator: overflow, outputs not written, time=  3.00000000000000E+0000"});
    EXPECT_NE(out(o, 2, 1), law::sentinel);
}

}  // namespace
