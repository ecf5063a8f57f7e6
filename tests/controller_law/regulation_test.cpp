// The regulation step: operating regions, the optimal-speed law with its soft
// start, the pitch gain factor, the hold and release of the pitch, the fault
// path and the step rule for repeated and earlier calls.
#include <cmath>
#include <set>
#include <utility>

#include <gtest/gtest.h>

#include "law_fixture.h"

namespace {

using law::reg;
using law::reg_in;
using law_model::ld;
using law_model::st;

// Output element k (from 1) of call i (from 0).
float out(const law::outcome& o, size_t i, int k) { return o.outputs.at(i)[static_cast<size_t>(k - 1)]; }

law_model::params fixture_params(const std::string& name) { return law_model::read_params(law::params(name)); }

std::string with_line(std::string text, int line, const std::string& value)
{
    size_t at = 0;
    for (int i = 1; i < line; ++i) at = text.find('\n', at) + 1;
    const size_t end = text.find('\n', at);
    return text.replace(at, end - at, value);
}

// A run through every region: the speed, pitch and wind rise together, then
// fall back; among the calls are a repeated time and an earlier one.
law::script region_sweep(bool power)
{
    law::script s;
    const float dt = 0.05f;
    for (int i = 1; i <= 480; ++i) {
        const float t = st((ld)i * dt);
        const ld u = i <= 300 ? i / 300.0L : (480 - i) / 180.0L;  // 0 -> 1 -> 0.4
        reg_in r;
        r.time = t;
        r.omega = st(0.55L + 0.95L * u);
        r.pitch[0] = st(0.60L * u * u * 0.99L);
        r.pitch[1] = st(0.60L * u * u);
        r.pitch[2] = st(0.60L * u * u * 1.01L);
        r.wind_x = st(4 + 18 * u);
        r.wind_y = 1.5f;
        r.kd_com = 0.05f;
        r.kd_gen = power ? 1e5f : 2e5f;
        if (i == 200) {  // the same time twice, first with other inputs
            reg_in other = r;
            other.omega = 2.0f;
            other.wind_x = 30;
            s.push_back(reg(other));
        }
        s.push_back(reg(r));
        if (i == 350) s.push_back(reg(reg_in(r).at(st((ld)t - 0.02L))));  // an earlier time
    }
    return s;
}

class Regions : public ::testing::TestWithParam<const char*> {};

TEST_P(Regions, SweepAgreesWithModelAndVisitsEveryRegion)
{
    const bool power = std::string(GetParam()) == "power.txt";
    const auto o = law::check_script(law::params(GetParam()), region_sweep(power));
    std::set<std::pair<float, float>> regions;
    for (size_t i = 0; i < o.outputs.size(); ++i) {
        regions.insert({out(o, i, 8), out(o, i, 9)});
        EXPECT_EQ(harness::bits(out(o, i, 2)), harness::bits(out(o, i, 3)));
        EXPECT_EQ(harness::bits(out(o, i, 2)), harness::bits(out(o, i, 4)));
        for (int k = 13; k <= 15; ++k) EXPECT_EQ(out(o, i, k), law::sentinel);
    }
    EXPECT_TRUE(regions.count({2.0f, 2.0f})) << "partial load";
    EXPECT_TRUE(regions.count({2.0f, 1.0f})) << "pitch released below the full-load pitch";
    EXPECT_TRUE(regions.count({1.0f, 1.0f})) << "full load";
}

INSTANTIATE_TEST_SUITE_P(BothModes, Regions, ::testing::Values("torque.txt", "power.txt"));

// Soft start, seen through T_ref (output 11) at step 1, where the filtered
// speed equals the input speed.
TEST(SoftStart, FactorRisesFromZeroAtMinimumSpeedToOneAtTenPercentAbove)
{
    struct Case {
        const char* what;
        ld ratio;      // omega / omega_min
        ld factor;     // expected soft-start factor
        ld tolerance;  // on the factor; 0: exact
    };
    const Case cases[] = {
        {"below omega_min", 0.5L, 0, 0},
        {"at omega_min", 1.0L, 0, 0},
        {"half way", 1.05L, 0.5L, 1e-6L},
        {"at 1.1 omega_min", 1.1L, 1, 0},
        {"above", 1.3L, 1, 0},
    };
    for (const char* file : {"torque.txt", "power.txt"}) {
        const auto p = fixture_params(file);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(file) + ": " + c.what);
            reg_in r;
            r.omega = st(c.ratio * p.omega_min);
            const auto o = law::check_script(law::params(file), {reg(r)});
            const ld w = r.omega;
            const float law_value = p.const_power ? st((ld)p.LSK * ((w * w) * w)) : st((ld)p.LSK * (w * w));
            const float T_ref = out(o, 0, 11);
            if (c.tolerance == 0)
                EXPECT_EQ(T_ref, st(law_value * c.factor));
            else
                EXPECT_NEAR((ld)T_ref / law_value, c.factor, c.tolerance);
        }
    }
}

// The gain factor, seen through the pitch demand of a proportional-only
// pitch controller with the pitch released: theta = kgain*Kpro*omega_err.
TEST(PitchGain, HalvedAtKgaSetAndDoubledAtTheSpeedErrorLimit)
{
    const auto p = fixture_params("torque.txt");
    const ld span = ((ld)p.rel_limit - 1) * p.omega_ref;
    struct Case {
        const char* what;
        float pitch;   // of every blade
        float omega;
        ld kgain;
    };
    const Case cases[] = {
        {"mean pitch at kga_set, speed error small", p.kga_set, st((ld)p.omega_ref + 0.0009765625L), 0.5L},
        {"zero pitch, speed error at the limit", 0.0f, st((ld)p.omega_ref + span), 2.0L},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        reg_in r;
        r.blades(c.pitch);
        r.omega = c.omega;
        r.kp_com = 1;
        r.ki_com = 0;
        r.kp_gen = 1e12f;  // torque at its upper limit: the pitch is released
        r.velmax = 0;
        const auto o = law::check_script(law::params("torque.txt"), {reg(r)});
        EXPECT_EQ(out(o, 0, 9), 1.0f);
        const float err = st((ld)c.omega - p.omega_ref);
        EXPECT_NEAR((ld)out(o, 0, 2) / err, c.kgain, 2e-5L);
    }
    // Speed errors around the limit, where the low bits of kgain depend on the
    // reciprocal being kept at extended precision. Without an integral or
    // derivative part and rate limit the demand depends on this step alone.
    law::script s;
    for (int i = 1; i <= 60; ++i) {
        reg_in r;
        r.at(st(i * 0.05L));
        r.omega = st((ld)p.omega_ref + span * (0.7L + 0.01L * i));
        r.kp_com = 1;
        r.ki_com = 0;
        r.kp_gen = 1e12f;
        r.velmax = 0;
        s.push_back(reg(r));
    }
    law::check_script(law::params("torque.txt"), s);
}

// Mean pitch at and just above the full-load threshold.
TEST(FullLoad, StartsOnlyAboveThePitchLimit)
{
    for (const char* file : {"torque.txt", "power.txt"}) {
        const auto p = fixture_params(file);
        EXPECT_EQ(p.pit_limit, st((ld)st(20 * law_model::degrad) + 0.0872664625L));
        for (const bool above : {false, true}) {
            SCOPED_TRACE(std::string(file) + (above ? ": above" : ": at the limit"));
            reg_in r;
            r.blades(above ? std::nextafter(p.pit_limit, 1.0f) : p.pit_limit);
            r.omega = 1.2f;
            const auto o = law::check_script(law::params(file), {reg(r)});
            EXPECT_EQ(out(o, 0, 6), r.pitch[0]);
            EXPECT_EQ(out(o, 0, 7), p.pit_limit);
            EXPECT_EQ(out(o, 0, 8), above ? 1.0f : 2.0f);
            // At step 1 the lower-limit filter passes its input: rated torque
            // (or rated power over the speed) at full load, the law below.
            const float rated = p.const_power ? st((ld)p.P_max / 1.2f) : p.T_max;
            if (above)
                EXPECT_EQ(out(o, 0, 10), rated);
            else
                EXPECT_EQ(out(o, 0, 10), p.const_power ? st((ld)out(o, 0, 11) / 1.2f) : out(o, 0, 11));
        }
    }
}

// 95 % of rated torque (or power) releases the pitch. A speed of 0.25 rad/s
// lies below omega_min, so the law gives 0 and the speed error is exactly -1;
// a proportional gain of -M puts the torque at M.
TEST(Release, AtNinetyFivePercentOfRated)
{
    for (const char* file : {"torque.txt", "power.txt"}) {
        const auto p = fixture_params(file);
        const ld threshold = 0.95L * (p.const_power ? p.P_max : p.T_max);
        float at = st(threshold);
        if ((ld)at < threshold) at = std::nextafter(at, 1e30f);
        for (const float value : {at, std::nextafter(at, 0.0f)}) {
            SCOPED_TRACE(std::string(file) + ": " + std::to_string(value));
            reg_in r;
            r.omega = 0.25f;
            r.kp_gen = p.const_power ? -4 * value : -value;  // power = torque * 0.25
            r.ki_gen = 0;
            const auto o = law::check_script(law::params(file), {reg(r)});
            EXPECT_EQ(out(o, 0, p.const_power ? 1 : 5), value);
            EXPECT_EQ(out(o, 0, 9), (ld)value >= threshold ? 1.0f : 2.0f);
        }
    }
}

// Constant power: a release stores its time; after the generator stop the
// power is 0 and the pitch is held, unless the call lies before that time.
// Constant power: a release stores its time; with the generator stopped the
// power is 0 and the pitch is held, unless the call lies before that time.
TEST(Release, ConstantPowerRemembersTheReleaseTime)
{
    reg_in full;
    full.omega = 1.3f;
    full.kp_gen = 1e12f;
    reg_in stopped = full;
    stopped.generator_stoptime = 0;  // the host moves the stop time
    const auto o = law::check_script(law::params("power.txt"),
                                     {reg(reg_in(full).at(1.0f)), reg(reg_in(stopped).at(2.0f)),
                                      reg(reg_in(stopped).at(0.5f)), reg(reg_in(stopped).at(2.0f)),
                                      reg(reg_in(stopped).at(0.75f))});
    EXPECT_EQ(out(o, 0, 9), 1.0f);  // released at 1.0 s
    EXPECT_EQ(out(o, 1, 1), 0.0f);  // generator stopped
    EXPECT_NE(out(o, 1, 5), 0.0f);  // the torque is not cut
    EXPECT_EQ(out(o, 1, 9), 2.0f);  // held
    EXPECT_EQ(out(o, 2, 9), 1.0f);  // 0.5 s lies before the release: released again
    EXPECT_EQ(out(o, 3, 9), 2.0f);  // held from 0.5 s on
    EXPECT_EQ(out(o, 4, 9), 2.0f);  // 0.75 s no longer lies before the latest release
}

// Faults of the step: two console lines, no output element written, and the
// state that the step stored before the fault kept.
TEST(FaultPath, WritesTwoLinesAndNoOutputs)
{
    struct Case {
        const char* what;
        std::string params;
        law::script calls;
        std::vector<bool> faults;  // per call
    };
    reg_in standstill;
    standstill.omega = 0;
    reg_in running;
    running.omega = 1.1f;
    auto stop = [](reg_in r, float delay2) {
        r.generator_stoptime = 0.15f;
        r.pitch_stoptype = 2;
        r.pitch_stopdelay2 = delay2;
        return r;
    };
    reg_in wide_type = running;
    wide_type.pitch_stoptype = 3e9f;
    const Case cases[] = {
        {"constant power at standstill, then turning",
         law::params("power.txt"),
         {reg(reg_in(standstill).at(0.25f)), reg(reg_in(standstill).at(0.5f)), reg(reg_in(running).at(0.75f)),
          reg(reg_in(running).at(1.0f))},
         {true, true, false, false}},
        {"type 2 stop with a zero time constant, then with 1 s",
         law::params("torque.txt"),
         {reg(stop(running, 0).at(0.1f)), reg(stop(running, 0).at(0.2f)), reg(stop(running, 1).at(0.3f)),
          reg(stop(running, 1).at(0.4f))},
         {false, true, false, false}},
        {"kga_set 0, mean pitch 0 and not 0",
         with_line(law::params("torque.txt"), 3, "0.0"),
         {reg(reg_in(running).at(0.25f)), reg(reg_in(running).blades(0.1f).at(0.5f))},
         {true, true}},
        {"a first call at time 0: step 0 divides by its zero time step",
         law::params("torque.txt"),
         {reg(reg_in(running).at(0.0f)), reg(reg_in(running).at(0.0f)), reg(reg_in(running).at(0.25f))},
         {true, true, false}},
        {"stop type beyond the 32-bit range",
         law::params("torque.txt"),
         {reg(reg_in(running).at(0.25f)), reg(reg_in(wide_type).at(0.5f)), reg(reg_in(running).at(0.75f))},
         {false, true, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto o = law::check_script(c.params, c.calls);
        std::vector<std::string> expected;
        for (size_t i = 0; i < c.calls.size(); ++i) {
            for (int k = 1; k <= 15; ++k) {
                if (c.faults[i] || k > 12) {
                    EXPECT_EQ(out(o, i, k), law::sentinel) << "call " << i + 1 << " output " << k;
                }
            }
            if (c.faults[i]) {
                expected.push_back("error 2, dll");
                expected.push_back("time= " + law_model::real23(c.calls[i].in[1]));
            }
        }
        EXPECT_EQ(o.console, expected);
        EXPECT_EQ(o.exit_status, 0);
    }
    // The time in its 23-character form.
    EXPECT_EQ(law_model::real23(0.25f), " 2.50000000000000E-0001");
}

// A repeated call replaces the step; the last call at a time decides.
TEST(StepRule, RepeatedAndEarlierCallsRedoTheLatestStep)
{
    for (const char* file : {"torque.txt", "power.txt"}) {
        SCOPED_TRACE(file);
        const law::script straight = region_sweep(std::string(file) == "power.txt");
        law::script doubled;
        std::vector<size_t> real_calls;
        for (const auto& c : straight) {
            // A second call at step 1 does not start the filters again, so
            // the repetitions begin at step 2.
            if (doubled.empty()) {
                doubled.push_back(c);
                real_calls.push_back(0);
                continue;
            }
            law::call other = c;
            other.in[2] = st((ld)c.in[2] * 1.37L);  // another speed
            other.in[6] = st((ld)c.in[6] + 3);     // and wind
            doubled.push_back(other);
            doubled.push_back(c);
            real_calls.push_back(doubled.size() - 1);
        }
        // One more call at an earlier time with the last inputs.
        law::call earlier = straight.back();
        earlier.in[1] = st((ld)earlier.in[1] - 0.5L);
        doubled.push_back(earlier);

        const auto a = law::run_library(law::params(file), straight);
        const auto b = law::check_script(law::params(file), doubled);
        ASSERT_EQ(b.outputs.size(), doubled.size());
        for (size_t i = 0; i < straight.size(); ++i)
            for (int k = 1; k <= 15; ++k)
                ASSERT_EQ(harness::bits(out(a, i, k)), harness::bits(out(b, real_calls[i], k)))
                    << "call " << i + 1 << " output " << k;
        // In constant-power mode the other inputs may have moved the release
        // time, which an earlier call reads; there the model alone decides.
        if (std::string(file) == "torque.txt") {
            for (int k = 1; k <= 15; ++k) {
                EXPECT_EQ(harness::bits(out(b, doubled.size() - 1, k)),
                          harness::bits(out(a, straight.size() - 1, k)));
            }
        }
    }
}

}  // namespace
