// The exchange frame of the loaded library: its exported names, the
// calling order it requires, and the step clocks of the three exports.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"

namespace {

using harness::bits;

// Fills the output arrays before a call. The value is exact in binary, so finding it again by
// plain comparison shows an output that the library left alone.
constexpr float untouched = -7.25f;

TEST(Exports, OnlyTheThreeEntryPoints)
{
    // Comparing whole sets fails for a missing name as well as for an additional one.
    EXPECT_EQ(harness::exported_names("rilmo_rv42tz"), (std::set<std::string>{"generator", "pitchservo", "regulation"}));
}

TEST(Exports, GeneratorBeforeRegulationEndsTheProcess)
{
    // The call ends its process, so it has to run in a child. The text "returned" would arrive as
    // data only if the call came back.
    const auto c = harness::run_in_child([] {
        harness::library lib("rilmo_rv42tz");
        std::vector<float> in(15, 0.0f), out(15, 0.0f);
        in[0] = 0.1f;
        lib.export4_of("generator")(15, in.data(), 15, out.data());
        return std::string("returned");
    });
    EXPECT_EQ(c.exit_status, 1);  // a failure, not a success
    EXPECT_EQ(c.data, "");
    EXPECT_EQ(c.console,
              "In RILMO_rv42tz.dll GENERATOR subroutine called before initialisation of REGULATION "
              "subroutine - ERROR\n");
}

// pitchservo: with a demand far from the blade angle the rate limit decides,
// so output 1 is pitvel_max * deltat: the increment is visible bit for bit.
std::vector<float> pitchservo_run(const std::vector<float>& times)
{
    // One child loads the library once for all times, so the step clock carries over from call to
    // call, and each run starts with a new clock.
    const auto c = harness::run_in_child([&] {
        harness::library lib("rilmo_rv42tz");
        const auto pitchservo = lib.export4_of("pitchservo");
        std::vector<float> all;
        for (float t : times) {
            std::vector<float> in(15, 0.0f), out(15, untouched);
            in[0] = t;
            in[1] = in[2] = in[3] = 1.0f;  // demands [rad]
            pitchservo(15, in.data(), 15, out.data());
            all.insert(all.end(), out.begin(), out.end());
        }
        return harness::pack(all);
    });
    EXPECT_EQ(c.exit_status, 0);
    EXPECT_EQ(c.console, "");
    return harness::unpack(c.data);
}

TEST(Exports, PitchservoRunsFirstAndKeepsItsClock)
{
    // times 0.1, 0.2, 0.15: steps 1, 2, 2, increment 0.1 each time
    const auto out = pitchservo_run({0.1f, 0.2f, 0.15f});
    ASSERT_EQ(out.size(), 45u);
    // 0x3c8efa35 is 0.0174533, a rate of 0.174533 over 0.1. As a single, 0.2 is exactly twice 0.1,
    // so both increments have the same bits. At 0.15 the increment stays 0.1; 0.15 - 0.1 would
    // halve the output. Outputs 7 to 9 carry the demand of 1 unchanged. k counts from 1, the array
    // from 0.
    for (int call = 0; call < 3; ++call) {
        const float* o = &out[static_cast<size_t>(call) * 15];
        for (int k = 1; k <= 3; ++k) EXPECT_EQ(bits(o[k - 1]), 0x3c8efa35u) << "call " << call + 1 << ", output " << k;
        for (int k = 7; k <= 9; ++k) EXPECT_EQ(o[k - 1], 1.0f) << "call " << call + 1 << ", output " << k;
        for (int k : {4, 5, 6, 10, 11, 12, 13, 14, 15}) EXPECT_EQ(o[k - 1], untouched) << "output " << k;
    }
}

std::string example() { return harness::fixture("../examples/control/rilmo_input_rv42tz.1"); }

// Only time and omega vary between calls, so differing outputs come from these two or from the
// history.
std::vector<float> regulation_inputs(float time, float omega)
{
    std::vector<float> in(25, 0.0f);
    in[0] = 1.0f;
    in[1] = time;
    in[2] = omega;
    in[3] = in[4] = in[5] = 0.02f;
    in[6] = 13.0f;
    in[9] = 0.6f;
    in[10] = 0.1f;
    in[12] = 4e6f;
    in[13] = 1e6f;
    in[15] = 1e4f;
    in[18] = 1.0f;
    in[19] = -1.0f;
    in[20] = 1.0f;
    in[22] = 8.0f;
    return in;
}

struct timed_call {
    float time, omega;
};

// Outputs of every regulation call, followed by generator and pitchservo
// calls at the same time, in one fresh process.
std::vector<float> controller_run(const std::vector<timed_call>& calls)
{
    // The parameter file must exist before the child starts; dir lives until this function
    // returns, after the child has ended.
    harness::temp_dir dir;
    dir.write("control/rilmo_input_rv42tz.1", example());
    const auto c = harness::run_in_child(
        [&] {
            harness::library lib("rilmo_rv42tz");
            const auto regulation = lib.export4_of("regulation");
            const auto generator = lib.export4_of("generator");
            std::vector<float> all;
            for (const auto& k : calls) {
                std::vector<float> in = regulation_inputs(k.time, k.omega), out(15, untouched);
                // regulation must come first: generator ends the process if regulation has not
                // been initialised, and it takes the first regulation output as its input here.
                regulation(25, in.data(), 15, out.data());
                std::vector<float> gin(15, 0.0f), gout(15, untouched);
                gin[0] = k.time;
                gin[1] = out[0];
                gin[2] = 0.95f;
                gin[3] = k.omega * 97.0f;
                gin[4] = 97.0f;
                generator(15, gin.data(), 15, gout.data());
                // Each call adds 15 regulation values and then 15 generator values, the blocks of
                // 30 that call_bits and the index sums below rely on.
                all.insert(all.end(), out.begin(), out.end());
                all.insert(all.end(), gout.begin(), gout.end());
            }
            return harness::pack(all);
        },
        dir.path());
    EXPECT_EQ(c.exit_status, 0);
    // The number of lines does not grow with the number of calls, so a second reading of the file
    // or an error message would show.
    EXPECT_EQ(harness::lines(c.console).size(), 9u) << c.console;  // the echo only
    return harness::unpack(c.data);
}

std::vector<uint32_t> call_bits(const std::vector<float>& all, size_t call)
{
    std::vector<uint32_t> b;
    // The second bound keeps a short result from being read past its end; the vector then comes
    // out shorter and differs from a full one.
    for (size_t i = call * 30; i < call * 30 + 30 && i < all.size(); ++i) b.push_back(bits(all[i]));
    return b;
}

TEST(Exports, EarlierTimeRepeatsTheLatestStep)
{
    // straight: 0.1, 0.2, 0.3; repeated: 0.1, 0.2 (other speed), 0.15, 0.3.
    // The call at 0.15 redoes step 2 with increment 0.1, so it matches the
    // straight call at 0.2, and step 3 follows from it alike.
    const auto straight = controller_run({{0.1f, 1.20f}, {0.2f, 1.25f}, {0.3f, 1.27f}});
    const auto repeated = controller_run({{0.1f, 1.20f}, {0.2f, 1.31f}, {0.15f, 1.25f}, {0.3f, 1.27f}});
    ASSERT_EQ(straight.size(), 90u);
    ASSERT_EQ(repeated.size(), 120u);
    EXPECT_EQ(call_bits(repeated, 0), call_bits(straight, 0));
    // The other speed must reach the outputs. Otherwise the next check would also pass if the call
    // at 0.15 were ignored.
    EXPECT_NE(call_bits(repeated, 1), call_bits(straight, 1));
    EXPECT_EQ(call_bits(repeated, 2), call_bits(straight, 1));
    EXPECT_EQ(call_bits(repeated, 3), call_bits(straight, 2));
    for (size_t call = 0; call < 4; ++call)
        for (int k = 13; k <= 15; ++k) EXPECT_EQ(repeated[call * 30 + k - 1], untouched) << "output " << k;
}

TEST(Exports, SameTimeAgainGivesTheSameOutputs)
{
    const auto once = controller_run({{0.1f, 1.2f}, {0.2f, 1.25f}});
    // Doubling each call must leave no trace: step 2 sees step 1 once as its history, so integrals
    // and filters do not advance twice.
    const auto twice = controller_run({{0.1f, 1.2f}, {0.1f, 1.2f}, {0.2f, 1.25f}, {0.2f, 1.25f}});
    EXPECT_EQ(call_bits(twice, 0), call_bits(once, 0));
    EXPECT_EQ(call_bits(twice, 1), call_bits(once, 0));
    EXPECT_EQ(call_bits(twice, 2), call_bits(once, 1));
    EXPECT_EQ(call_bits(twice, 3), call_bits(once, 1));
}

}  // namespace
