// The stop and start-up sequences of the regulation step. Most cases are read
// through the pitch demand: while a stop pins both pitch limits, the demand
// moves from one step to the next by the rate limit the sequence chose.
#include <cmath>

#include <gtest/gtest.h>

#include "law_fixture.h"

namespace {

using law::reg;
using law::reg_in;
using law_model::degrad;
using law_model::ld;
using law_model::st;

float out(const law::outcome& o, size_t i, int k) { return o.outputs.at(i)[static_cast<size_t>(k - 1)]; }

// Pitch rate between calls i-1 and i of a script.
ld rate(const law::outcome& o, const law::script& s, size_t i)
{
    return ((ld)out(o, i, 2) - out(o, i - 1, 2)) / ((ld)s[i].in[1] - s[i - 1].in[1]);
}

const float stopang = st(90 * degrad);

// Partial load in the torque fixture: the pitch demand sits at 0 until a
// sequence moves it. The generator stops at 10 s and the pitch stop is due
// 2 s later (t_s = 12 s); its time constant or second phase lasts 4 s.
reg_in stop_settings(float type, float velmax, float velmax2)
{
    reg_in r;
    r.generator_stoptime = 10;
    r.pitch_stopdelay = 2;
    r.pitch_stopdelay2 = 4;
    r.pitch_stoptype = type;
    r.pitch_stopvelmax = velmax;
    r.pitch_stopvelmax2 = velmax2;
    return r;
}

law::script at_times(const reg_in& r, std::initializer_list<float> times)
{
    law::script s;
    for (float t : times) s.push_back(reg(reg_in(r).at(t)));
    return s;
}

TEST(PitchStop, TypeOneTwoRates)
{
    const auto r = stop_settings(1, 8, 4);
    const auto s = at_times(r, {11.9f, 12.0f, 12.05f, 16.0f, 16.05f});
    const auto o = law::check_script(law::params("torque.txt"), s);
    EXPECT_EQ(out(o, 1, 2), 0.0f);                      // t_s itself: no stop yet
    EXPECT_NEAR(rate(o, s, 2), 8 * degrad, 1e-6L);      // first rate
    EXPECT_NEAR(rate(o, s, 3), 8 * degrad, 1e-6L);      // t_s + delay2: still the first
    EXPECT_NEAR(rate(o, s, 4), 4 * degrad, 1e-5L);      // then the second
}

TEST(PitchStop, TypeTwoDecayingRateWithinBounds)
{
    {
        SCOPED_TRACE("unbounded above, lower bound 0");
        const auto s = at_times(stop_settings(2, 30, 0), {11.9f, 12.0f, 12.05f, 51.95f, 52.0f});
        const auto o = law::check_script(law::params("torque.txt"), s);
        EXPECT_EQ(out(o, 1, 2), 0.0f);
        EXPECT_NEAR(rate(o, s, 2) / (std::exp(-0.0125L) * stopang / 4), 1, 1e-4L);
        EXPECT_NEAR(rate(o, s, 3) / (std::exp(-9.9875L) * stopang / 4), 1, 1e-2L);
        EXPECT_EQ(out(o, 4, 2), stopang);  // x = 10: rate 0, no rate limit at all
    }
    {
        SCOPED_TRACE("bounded to [1, 8] deg/s");
        const auto s = at_times(stop_settings(2, 8, 1), {11.9f, 12.0f, 12.05f, 20.0f, 56.0f});
        const auto o = law::check_script(law::params("torque.txt"), s);
        EXPECT_NEAR(rate(o, s, 2), 8 * degrad, 1e-6L);                                  // upper bound
        EXPECT_NEAR(rate(o, s, 3) / (std::exp(-2.0L) * stopang / 4), 1, 1e-4L);         // x = 2
        EXPECT_NEAR(rate(o, s, 4), 1 * degrad, 1e-6L);                                  // x = 11
    }
    {
        SCOPED_TRACE("element 19 = 2.9 is type 2");
        auto r = stop_settings(2.9f, 8, 1);
        const auto s = at_times(r, {11.9f, 12.0f, 12.05f, 20.0f, 56.0f});
        const auto a = law::check_script(law::params("torque.txt"), s);
        const auto b = law::run_library(law::params("torque.txt"), at_times(stop_settings(2, 8, 1),
                                                                           {11.9f, 12.0f, 12.05f, 20.0f, 56.0f}));
        for (size_t i = 0; i < s.size(); ++i) EXPECT_EQ(out(a, i, 2), out(b, i, 2));
    }
}

TEST(PitchStop, TypeThreeDecaysThenHoldsTheMeanPitch)
{
    auto r = stop_settings(3, 30, 0);
    r.blades(0.3f);
    r.velmax = 0;  // the normal rate limit, which type 3 keeps at x >= 10: none
    const auto s = at_times(r, {11.9f, 12.0f, 12.05f, 51.95f, 52.0f});
    const auto o = law::check_script(law::params("torque.txt"), s);
    EXPECT_NEAR(rate(o, s, 2) / (std::exp(-0.0125L) * stopang / 4), 1, 1e-4L);
    EXPECT_NEAR(rate(o, s, 3) / (std::exp(-9.9875L) * stopang / 4), 1, 1e-2L);
    EXPECT_EQ(out(o, 4, 2), 0.3f);  // both limits at the mean pitch

    // With a normal rate limit above the stop's first rate, the stop's bounds it.
    r.velmax = 40;
    r.pitch_stopvelmax = 5;
    const auto s2 = at_times(r, {11.9f, 12.0f, 51.95f, 52.0f});
    const auto o2 = law::check_script(law::params("torque.txt"), s2);
    EXPECT_NEAR(rate(o2, s2, 3), 5 * degrad, 1e-6L);
}

TEST(PitchStop, UnknownTypeEndsTheProcessOnceDue)
{
    const auto s = at_times(stop_settings(4, 8, 4), {11.9f, 12.0f, 12.05f, 12.1f});
    const auto o = law::check_script(law::params("torque.txt"), s);
    EXPECT_EQ(o.exit_status, 1);
    EXPECT_EQ(o.console, std::vector<std::string>{"Pitch stoptype not known"});
    ASSERT_EQ(o.outputs.size(), 2u);  // the calls at and before t_s ran normally
    EXPECT_EQ(out(o, 1, 8), 2.0f);
}

TEST(GeneratorStop, CutsThePowerReferenceAfterItsTime)
{
    reg_in r;
    r.generator_stoptime = 0.1f;
    r.pitch_stopdelay = 100;
    const auto s = at_times(r, {0.05f, 0.1f, 0.15f});
    const auto o = law::check_script(law::params("torque.txt"), s);
    EXPECT_NE(out(o, 1, 1), 0.0f);  // at the stop time: not yet
    EXPECT_EQ(out(o, 2, 1), 0.0f);
    EXPECT_NE(out(o, 2, 5), 0.0f);  // the torque stays
}

// Start-up at 20 s: parked before, run-up with a speed reference rising to
// omega_ref over 150 s, torque floor until 270 s, nothing from 320 s. A
// proportional-only pitch controller without rate limits shows the speed
// error: theta = kgain*Kpro*omega_err, with kgain close to 2 at a steady
// speed error of -(rel_limit - 1)*omega_ref.
TEST(StartUp, ParkingRunUpAndTorqueFloor)
{
    const auto p = law_model::read_params(law::params("torque.txt"));
    const ld kgain = 1 + (ld)0.0625L / std::pow(((ld)p.rel_limit - 1) * p.omega_ref, 2);
    reg_in r;
    r.omega = 1.0f;
    r.pitch_cutin_t0 = 20;
    r.kp_com = 0.5f;
    r.ki_com = 0;
    r.pitch_stopvelmax = 0;  // the start-up's rate limit: none
    r.velmax = 0;
    {
        SCOPED_TRACE("parked");
        const auto o = law::check_script(law::params("torque.txt"), at_times(r, {10.0f, 19.9f}));
        EXPECT_EQ(out(o, 0, 2), stopang);
        EXPECT_EQ(out(o, 1, 2), stopang);
    }
    // The run-up from its first step, so that the integral part of the
    // pitch controller has not been pinned at the stop angle while parked.
    auto s = at_times(r, {20.0f, 95.0f, 170.0f, 245.0f, 269.9f, 270.0f, 319.9f, 320.0f, 330.0f});
    // At t0 + 225 the line lies at 1.5 omega_ref while the reference stays at
    // omega_ref; a negative gain shows the error 1.0 - 1.25.
    s[3].in[9] = -0.5f;
    const auto o = law::check_script(law::params("torque.txt"), s);
    EXPECT_NEAR(out(o, 0, 2), kgain * 0.5L * 1.0L, 1e-5L);     // reference 0 at t0
    EXPECT_NEAR(out(o, 1, 2), kgain * 0.5L * 0.375L, 1e-5L);   // t0 + 75: omega_ref / 2
    EXPECT_EQ(out(o, 2, 2), 0.0f);                             // t0 + 150: omega_ref; error < 0
    EXPECT_NEAR(out(o, 3, 2), kgain * -0.5L * -0.25L, 1e-5L);  // t0 + 225: still omega_ref
    for (size_t i = 0; i <= 4; ++i) EXPECT_EQ(out(o, i, 10), 0.0f) << "torque floor at call " << i + 1;
    EXPECT_GT(out(o, 5, 10), 0.0f);                            // t0 + 250: the law returns

    // At t0 + 300 the run-up's rate limit (here 1 deg/s) gives way to the
    // normal one (element 23: none), so a demand of 0.25 rad is met at once.
    r.pitch_stopvelmax = 1;
    auto end = at_times(r, {319.9f, 320.0f});
    end[1].in[9] = -0.5f;
    const auto o2 = law::check_script(law::params("torque.txt"), end);
    EXPECT_EQ(out(o2, 0, 2), 0.0f);
    EXPECT_NEAR(out(o2, 1, 2), kgain * -0.5L * -0.25L, 1e-5L);
}

TEST(StartUp, SlowsTheLowerLimitFilterForGood)
{
    // One call with a start-up time, then none: the lower limit rises from 0
    // toward the law at 0.01 Hz instead of starting at it.
    reg_in r;
    r.omega = 1.0f;
    law::script s = {reg(reg_in(r).at(1.0f))};
    s[0].in[19] = 0;
    for (int t = 2; t <= 40; ++t) s.push_back(reg(reg_in(r).at(static_cast<float>(t))));
    const auto o = law::check_script(law::params("torque.txt"), s);
    const auto plain = law::run_library(law::params("torque.txt"), {reg(reg_in(r).at(1.0f))});
    EXPECT_EQ(out(o, 0, 10), 0.0f);
    EXPECT_LT(out(o, 9, 10), 0.5f * out(plain, 0, 10));  // 10 s on: at 0.1 Hz it would be there
    EXPECT_GT(out(o, 9, 10), 0.0f);
}

TEST(StartUp, RunUpWinsOverAStopInTheSameStep)
{
    // Run-up from 20 s; a type 1 stop due at 49.5 s, in its second phase
    // (2 deg/s) from 49.75 s. The pitch controller alone would give 0.
    reg_in r;
    r.omega = 1.0f;
    r.kp_com = 0;
    r.ki_com = 0;
    r.pitch_cutin_t0 = 20;
    r.generator_stoptime = 49;
    r.pitch_stopdelay = 0.5f;
    r.pitch_stopdelay2 = 0.25f;
    r.pitch_stopvelmax = 8;
    r.pitch_stopvelmax2 = 2;
    const auto s = at_times(r, {21.0f, 49.0f, 50.0f, 50.05f});
    const auto o = law::check_script(law::params("torque.txt"), s);
    EXPECT_EQ(out(o, 1, 2), 0.0f);
    EXPECT_EQ(out(o, 2, 1), 0.0f);                  // generator stopped
    EXPECT_NEAR(rate(o, s, 2), 8 * degrad, 1e-6L);  // the stop's lower limit drives the pitch up,
    EXPECT_NEAR(rate(o, s, 3), 8 * degrad, 1e-5L);  // at the run-up's rate, not the stop's
}

}  // namespace
