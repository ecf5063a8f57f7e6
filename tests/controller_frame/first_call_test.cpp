// The first `regulation` call through the loaded library: which parameter
// set it reads, its console transcript, and that a failed read is not
// retried. Each case runs in a fresh child process.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "harness.h"

namespace {

using harness::bits;

std::string example(int set) { return harness::fixture("../examples/control/rilmo_input_rv42tz." + std::to_string(set)); }

// Inputs of a quiet operating point: no stop due, no start-up sequence.
std::vector<float> inputs(float set, float time)
{
    std::vector<float> in(25, 0.0f);
    in[0] = set;
    in[1] = time;
    in[2] = 1.2f;            // rotor speed [rad/s]
    in[6] = 9.0f;            // wind speed components
    in[9] = 0.6f;            // pitch controller gains
    in[10] = 0.1f;
    in[12] = 4e6f;           // torque controller gains
    in[13] = 1e6f;
    in[15] = 1e4f;           // generator stop time [s]
    in[18] = 1.0f;           // pitch stop type
    in[19] = -1.0f;          // no start-up sequence
    in[20] = 1.0f;
    in[22] = 8.0f;           // pitch rate limit [deg/s]
    return in;
}

constexpr float untouched = -7.25f;

// Calls `regulation` at the given times in a child whose folder holds the
// files; returns the 15 outputs of every call.
harness::child_result run_regulation(float set, const std::vector<float>& times,
                                     const std::vector<std::pair<std::string, std::string>>& files)
{
    harness::temp_dir dir;
    for (const auto& f : files) dir.write(f.first, f.second);
    return harness::run_in_child(
        [&] {
            harness::library lib("rilmo_rv42tz");
            const auto regulation = lib.export4_of("regulation");
            std::vector<float> all;
            for (float t : times) {
                std::vector<float> in = inputs(set, t);
                std::vector<float> out(15, untouched);
                regulation(25, in.data(), 15, out.data());
                all.insert(all.end(), out.begin(), out.end());
            }
            return harness::pack(all);
        },
        dir.path());
}

TEST(FirstCall, ExampleSetEchoesByteForByte)
{
    const auto c = run_regulation(1.9f, {0.1f}, {{"control/rilmo_input_rv42tz.1", example(1)}});
    EXPECT_EQ(c.exit_status, 0);
    EXPECT_EQ(c.console, harness::fixture("controller_frame/golden/example_set1.txt"));
    const auto out = harness::unpack(c.data);
    ASSERT_EQ(out.size(), 15u);
    EXPECT_EQ(bits(out[6]), 0x3ef9da5bu);  // output 7: pit_limit of the example
    for (int k = 13; k <= 15; ++k) EXPECT_EQ(out[k - 1], untouched) << "output " << k;
}

TEST(FirstCall, SetNumberIsTruncatedTowardZero)
{
    const struct {
        float element1;
        int set;
    } cases[] = {{3.9f, 3}, {-2.7f, -2}, {0.99f, 0}, {-0.5f, 0}};
    for (const auto& c : cases) {
        const std::string name = "control/rilmo_input_rv42tz." + std::to_string(c.set);
        const auto r = run_regulation(c.element1, {0.1f}, {{name, example(1)}});
        const auto lines = harness::lines(r.console);
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[1], "Opening file : .control/rilmo_input_rv42tz." + std::to_string(c.set)) << c.element1;
        // the file was found and read to its end
        std::string expected = harness::fixture("controller_frame/golden/example_set1.txt");
        expected.replace(expected.find("tz.1\n"), 4, "tz." + std::to_string(c.set));
        EXPECT_EQ(r.console, expected) << c.element1;
        EXPECT_EQ(bits(harness::unpack(r.data).at(6)), 0x3ef9da5bu) << c.element1;
    }
}

TEST(FirstCall, FailedReadIsNotRetried)
{
    // The stop angle at the end is glued to its comment: everything before it
    // is read, the full-load threshold is not derived.
    std::string broken = example(1);
    broken.replace(broken.rfind("90.0 "), 5, "90.0#");
    harness::temp_dir dir;
    dir.write("control/rilmo_input_rv42tz.1", broken);
    const auto c = harness::run_in_child(
        [&] {
            harness::library lib("rilmo_rv42tz");
            const auto regulation = lib.export4_of("regulation");
            std::vector<float> all;
            for (float t : {0.1f, 0.2f}) {
                if (t > 0.15f) dir.write("control/rilmo_input_rv42tz.1", example(1));  // mended too late
                std::vector<float> in = inputs(1.0f, t);
                std::vector<float> out(15, untouched);
                regulation(25, in.data(), 15, out.data());
                all.insert(all.end(), out.begin(), out.end());
            }
            return harness::pack(all);
        },
        dir.path());
    const auto lines = harness::lines(c.console);
    ASSERT_GE(lines.size(), 11u);
    EXPECT_EQ(lines[9], "Error opening or reading rilmo_rv42_input file");
    EXPECT_EQ(lines[10], "./control/rilmo_input_rv42tz.1, line 36: expected a real number, found '90.0#'");
    int init_lines = 0;
    for (const auto& l : lines) init_lines += l == "Initialization of rilmo rv42 DLL";
    EXPECT_EQ(init_lines, 1);
    const auto out = harness::unpack(c.data);
    ASSERT_EQ(out.size(), 30u);
    EXPECT_EQ(out[6], 0.0f);   // pit_limit stays 0 at the first call
    EXPECT_EQ(out[21], 0.0f);  // and at the second
}

TEST(FirstCall, SetNumberOutsideThe32BitRange)
{
    const float cases[] = {3e9f, -2147483904.0f, std::numeric_limits<float>::quiet_NaN(), INFINITY};
    const char* details[] = {
        "input element 1 is not a 32-bit parameter set number: 3.00000000000000E+0009",
        "input element 1 is not a 32-bit parameter set number:-2.14748390400000E+0009",
        "input element 1 is not a 32-bit parameter set number:                    Nan",
        "input element 1 is not a 32-bit parameter set number:                   +Inf",
    };
    for (size_t i = 0; i < 4; ++i) {
        const auto c = run_regulation(cases[i], {0.1f}, {});
        EXPECT_EQ(c.exit_status, 0);
        const auto lines = harness::lines(c.console);
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(lines[0], "Initialization of rilmo rv42 DLL");
        EXPECT_EQ(lines[1], "Error opening or reading rilmo_rv42_input file");
        EXPECT_EQ(lines[2], details[i]);
    }
}

}  // namespace
