// The pitch servo model: per-blade filter, rate limit against the measured
// angle, skipped blades, its own clock, and the outputs it leaves alone.
#include <cmath>

#include <gtest/gtest.h>

#include "law_fixture.h"

namespace {

using law::servo;
using law_model::ld;
using law_model::st;

float out(const law::outcome& o, size_t i, int k) { return o.outputs.at(i)[static_cast<size_t>(k - 1)]; }

const float pitvel_max = 0.17453292f;

// pitchservo needs no parameter file and no earlier regulation call.
law::outcome run(const law::script& s) { return law::check_script("", s); }

TEST(PitchServo, FirstCallMovesAtMostTheRateLimit)
{
    const auto o = run({servo(0.01f, {0.1f, 0.2f, -0.05f}, {0, 0.2f, 0})});
    EXPECT_EQ(out(o, 0, 1), st((ld)pitvel_max * 0.01f));  // 0.0017453...
    EXPECT_NEAR(out(o, 0, 1), 0.0017453f, 1e-7f);
    EXPECT_EQ(out(o, 0, 2), 0.2f);  // reference equals the measurement
    EXPECT_EQ(out(o, 0, 3), -st((ld)pitvel_max * 0.01f));
    EXPECT_EQ(out(o, 0, 7), 0.1f);
    EXPECT_EQ(out(o, 0, 8), 0.2f);
    EXPECT_EQ(out(o, 0, 9), -0.05f);
    for (int k : {4, 5, 6, 10, 11, 12, 13, 14, 15}) EXPECT_EQ(out(o, 0, k), law::sentinel);
}

TEST(PitchServo, FarStepsMoveAtTheRateLimitUpAndDown)
{
    // The measured angle follows the command; the references lie far off.
    law::outcome o;
    law::script s;
    float m[3] = {0.3f, 0.3f, 0.3f};
    const float dt = 0.0125f;
    law_model::library model("");
    for (int i = 1; i <= 30; ++i) {
        s.push_back(servo(st((ld)i * dt), {2.0f, -2.0f, 0.3f}, {m[0], m[1], m[2]}));
        const auto step = law::run_model(model, {s.back()});
        for (int b = 0; b < 3; ++b) m[b] = step.outputs[0][static_cast<size_t>(b)];
    }
    o = law::run_library("", s);
    law::expect_same(o, law::run_model("", s));
    for (size_t i = 0; i < s.size(); ++i) {
        const float m1 = s[i].in[4], m2 = s[i].in[5];
        const float step = i == 0 ? s[0].in[0] : st((ld)s[i].in[0] - s[i - 1].in[0]);
        EXPECT_EQ(out(o, i, 1), st((ld)pitvel_max * step + m1));
        EXPECT_EQ(out(o, i, 2), st((ld)-pitvel_max * step + m2));
        EXPECT_EQ(out(o, i, 3), 0.3f);
    }
}

TEST(PitchServo, SmallStepIsTheFilterOutputItself)
{
    const auto o = run({servo(0.01f, {0.001f, 0, 0}, {0, 0, 0}), servo(0.02f, {0.0015f, 0, 0}, {0.001f, 0, 0})});
    EXPECT_EQ(out(o, 0, 1), 0.001f);  // the filter starts at its reference
    EXPECT_GT(out(o, 1, 1), 0.001f);
    EXPECT_LT(out(o, 1, 1), 0.0015f);
}

TEST(PitchServo, SkippedBladeKeepsItsFilterAndALateStartBeginsFromZero)
{
    law::script s;
    for (int i = 1; i <= 8; ++i) {
        const float t = st(i * 0.01L);
        // Blade 1 runs, is skipped at steps 4 and 5, runs again; blade 2 holds
        // its reference at its measurement until step 6.
        const float ref1 = i == 4 || i == 5 ? 0.35f : 0.4f;
        const float ref2 = i < 6 ? 0.5f : 0.6f;
        s.push_back(servo(t, {ref1, ref2, 0}, {0.35f, 0.5f, 0}));
    }
    const auto o = run(s);
    EXPECT_EQ(out(o, 3, 1), 0.35f);
    EXPECT_EQ(out(o, 4, 1), 0.35f);
    EXPECT_EQ(out(o, 4, 2), 0.5f);
    // Blade 2 at step 6: its filter starts from zero history, far below the
    // measured angle, so the command moves down although the reference is above.
    EXPECT_EQ(out(o, 5, 2), st((ld)-pitvel_max * st((ld)s[5].in[0] - s[4].in[0]) + 0.5f));
}

TEST(PitchServo, BeforeTheFirstTimeAdvanceTheCommandIsTheMeasuredAngle)
{
    const auto o = run({servo(0, {0.2f, 0.1f, 0}, {0.05f, 0.1f, 0}), servo(0, {0.2f, 0.1f, 0}, {0.05f, 0.1f, 0}),
                        servo(0.01f, {0.2f, 0.1f, 0}, {0.05f, 0.1f, 0})});
    EXPECT_EQ(out(o, 0, 1), 0.05f);
    EXPECT_EQ(out(o, 1, 1), 0.05f);
    EXPECT_EQ(out(o, 0, 7), 0.2f);
    EXPECT_TRUE(o.console.empty());
    // Step 1 starts the filter from its reference as if nothing came before.
    EXPECT_EQ(out(o, 2, 1), st((ld)pitvel_max * 0.01f + 0.05f));
}

TEST(PitchServo, RepeatedCallsGiveTheSameOutputs)
{
    law::script straight, repeated;
    for (int i = 1; i <= 50; ++i) {
        const float t = st(i * 0.02L);
        const auto c = servo(t, {st(0.2L * std::sin(0.3L * i)), 0.1f, st(0.002L * i)},
                             {st(0.19L * std::sin(0.3L * i)), 0.09f, 0});
        straight.push_back(c);
        // Another call first, except at step 1, whose second call does not
        // start the filters again.
        if (i > 1) repeated.push_back(servo(t, {1, -1, 0.5f}, {0, 0, 0}));
        else repeated.push_back(c);
        repeated.push_back(c);
        repeated.push_back(c);
    }
    const auto a = run(straight);
    const auto b = run(repeated);
    for (size_t i = 0; i < straight.size(); ++i)
        for (int k = 1; k <= 15; ++k) {
            EXPECT_EQ(harness::bits(out(a, i, k)), harness::bits(out(b, 3 * i + 1, k)));
            EXPECT_EQ(harness::bits(out(a, i, k)), harness::bits(out(b, 3 * i + 2, k)));
        }
}

TEST(PitchServo, ArithmeticFaultWritesOneLineAndNoOutputs)
{
    // A pitch rate beyond the single range; at the next call the blade is skipped.
    const auto o =
        law::run_library("", {servo(0.01f, {3e38f, 0, 0}, {-3e38f, 0, 0}), servo(0.02f, {0, 0, 0}, {0, 0, 0})});
    ASSERT_EQ(o.outputs.size(), 2u);
    for (int k = 1; k <= 15; ++k) EXPECT_EQ(out(o, 0, k), law::sentinel);
    EXPECT_EQ(o.console, std::vector<std::string>{"pitchservo: overflow, outputs not written, time= " +
                                                  law_model::real23(0.01f)});
    EXPECT_EQ(out(o, 1, 1), 0.0f);
}

}  // namespace
