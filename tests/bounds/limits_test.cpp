// Counters and counts at their limits: the step clock at the largest 32-bit
// value, the regulation step running there, and the parameter file's table
// row count at and beyond its bounds. Linked against the code itself; each
// case that touches the controller's global records runs in a child.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "controller_reset.h"
#include "global.h"
#include "harness.h"
#include "init.h"
#include "regulation.h"
#include "step_clock.h"

namespace {

constexpr int32_t int_max = std::numeric_limits<int32_t>::max();

TEST(step_clock, counter_stops_at_the_largest_value)
{
    float time_old = 10.0f, deltat = 0.01f;
    int32_t stepno = int_max - 1;
    advance_clock(10.02f, time_old, deltat, stepno);
    EXPECT_EQ(stepno, int_max);
    EXPECT_EQ(time_old, 10.02f);
    // Further advancing calls keep the counter; the time and increment still move.
    advance_clock(10.05f, time_old, deltat, stepno);
    EXPECT_EQ(stepno, int_max);
    EXPECT_EQ(time_old, 10.05f);
    EXPECT_EQ(deltat, 10.05f - 10.02f);
    // Repeats and times going back change nothing.
    for (float t : {10.05f, 3.0f, std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::infinity()}) {
        advance_clock(t, time_old, deltat, stepno);
        EXPECT_EQ(stepno, int_max);
        EXPECT_EQ(time_old, 10.05f);
    }
    advance_clock(std::numeric_limits<float>::infinity(), time_old, deltat, stepno);
    EXPECT_EQ(stepno, int_max);
}

std::string example_text()
{
    return harness::fixture("../examples/control/rilmo_input_rv42tz.1");
}

void regulation_inputs(float in[25], float time, float omega)
{
    for (int k = 0; k < 25; ++k) in[k] = 0;
    in[0] = 1;
    in[1] = time;
    in[2] = omega;
    in[6] = 10.0f;
    in[9] = 0.6f;
    in[10] = 0.09f;
    in[12] = 4.0e6f;
    in[13] = 1.0e6f;
    in[15] = 1.0e9f;
    in[18] = 1;
    in[19] = -1;
    in[20] = 1;
    in[22] = 8;
}

// The regulation step at the counter's limit: the blocks take the saturated
// counter as a repeat of the same step, so the outputs stay where they are
// while the time moves on, and nothing overflows.
TEST(step_clock, regulation_at_the_counter_limit_repeats_its_last_step)
{
    const auto r = harness::run_in_child([] {
        reset_controller();
        const std::string text = example_text();
        init_from_text(1, "rilmo_input_rv42tz.1", text.data(), text.size());
        global_init = true;
        float in[25], out[15] = {};
        std::vector<float> seen;
        for (int i = 0; i < 50; ++i) {
            regulation_inputs(in, 0.01f * static_cast<float>(i + 1), 1.0f);
            regulation_call(in, out);
        }
        regulatorvar.stepno = int_max - 2;
        for (int i = 50; i < 60; ++i) {
            regulation_inputs(in, 0.01f * static_cast<float>(i + 1), 1.0f + 0.001f * static_cast<float>(i));
            regulation_call(in, out);
            seen.push_back(out[4]);  // torque
            seen.push_back(static_cast<float>(regulatorvar.stepno == int_max));
        }
        return harness::pack(seen);
    });
    ASSERT_EQ(r.exit_status, 0) << r.console;
    EXPECT_EQ(r.console.find("error 2"), std::string::npos) << r.console;
    const std::vector<float> v = harness::unpack(r.data);
    ASSERT_EQ(v.size(), 20u);
    for (size_t k = 0; k < v.size(); k += 2) EXPECT_TRUE(std::isfinite(v[k]));
    EXPECT_EQ(v[1], 0.0f);   // INT32_MAX - 1 after the first call
    EXPECT_EQ(v[3], 1.0f);   // at the limit from the second
    EXPECT_EQ(v[19], 1.0f);
}

// Table row counts: the reader takes at most 100 rows; a larger count is a
// read failure, and a count of zero or below leaves the table empty. In no
// case is a row outside the table touched (the sanitizer build checks this),
// and the step runs afterwards.
TEST(parameter_reader, table_row_counts_at_and_beyond_the_limits)
{
    struct row_case {
        const char* count;
        bool fails;
    };
    const row_case cases[] = {
        {"0", false},          {"-1", false},         {"-2147483648", false}, {"100", false},
        {"101", true},         {"2147483647", true},  {"0x7FFFFFFF", true},   {"2147483648", true},
        {"99999999999", true},
    };
    const std::string text = example_text();
    const size_t at = text.find("23            number of rows");
    ASSERT_NE(at, std::string::npos);
    for (const row_case& c : cases) {
        std::string rows;
        const long long n = std::strtoll(c.count, nullptr, 0);
        for (long long i = 0; i < std::min(n, 120LL); ++i)
            rows += std::to_string(3 + i) + ".0 " + std::to_string(i % 30) + ".0\n";
        const std::string file = text.substr(0, at) + c.count + " rows\n" + rows + "2.0\n0.1\n90.0\n";
        const auto r = harness::run_in_child([&] {
            reset_controller();
            init_from_text(1, "rilmo_input_rv42tz.1", file.data(), file.size());
            global_init = true;
            float in[25], out[15] = {};
            for (int i = 0; i < 20; ++i) {
                regulation_inputs(in, 0.01f * static_cast<float>(i + 1), 1.0f);
                in[6] = 4.0f + static_cast<float>(i);
                regulation_call(in, out);
            }
            return harness::pack({static_cast<float>(regulatorvar.OPdatavar.lines)});
        });
        ASSERT_EQ(r.exit_status, 0) << c.count << "\n" << r.console;
        EXPECT_EQ(r.console.find("Error opening or reading") != std::string::npos, c.fails) << c.count << "\n"
                                                                                             << r.console;
    }
}

}  // namespace
