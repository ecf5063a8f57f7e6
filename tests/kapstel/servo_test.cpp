// The position servo library, loaded by file name as the host loads it.
// Each case runs in a child process of its own: the library's state lives
// from load to unload and is never reset.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "harness.h"

namespace {

constexpr uint32_t limit_max = 0x3FC90FDB;  //  1.5707964
constexpr uint32_t limit_min = 0xBFC90FDB;  // -1.5707964
const float nan_f = std::numeric_limits<float>::quiet_NaN();

struct call {
    float time, d1, d2, d3;
};

using outputs = std::vector<float>;  // three per call, in call order

// Runs `calls` through `servo` in a fresh process and returns every output.
// Output elements after the third carry a sentinel that must survive.
outputs run_servo(const std::vector<call>& calls)
{
    const auto r = harness::run_in_child([&] {
        harness::library lib("kapstel");
        const auto servo = lib.export4_of("servo");
        std::vector<float> all;
        for (const call& c : calls) {
            float in[25] = {c.time, c.d1, c.d2, c.d3};
            for (int k = 4; k < 25; ++k) in[k] = 7.0f;  // elements after the fourth have no effect
            float out[15];
            for (float& o : out) o = harness::from_bits(0x7FC0DEAD);
            servo(25, in, 15, out);
            for (int k = 3; k < 15; ++k)
                if (harness::bits(out[k]) != 0x7FC0DEAD) throw std::runtime_error("output beyond the third written");
            all.insert(all.end(), out, out + 3);
        }
        return harness::pack(all);
    });
    EXPECT_EQ(r.exit_status, 0);
    return harness::unpack(r.data);
}

// An independent model of the servo: step clock, filter and limits in plain
// long double, as the host would expect them.
struct servo_model {
    float time_old = 0, deltat = 0;
    int32_t stepno = 0;
    struct blade {
        float o0 = 0, o1 = 0, o0_old = 0, o1_old = 0;
        int32_t stepno1 = 0;
    } blades[3];
    bool clamp_state = false;  // a faulty variant: the limits also act on the filter's state

    float filter(blade& b, float x)
    {
        float y;
        if (stepno == 1 && b.stepno1 < 1) {
            b.o0 = b.o1 = b.o0_old = b.o1_old = x;
            y = x;
        } else {
            if (b.stepno1 < stepno) {
                b.o0_old = b.o0;
                b.o1_old = b.o1;
            }
            const float A = static_cast<float>(((3.0L * 2) * 3.14159265359L) * deltat);
            const long double ksiA = static_cast<long double>(0.9f) * A;
            y = static_cast<float>(((((static_cast<long double>(x) - b.o0_old) * A) * A + b.o0_old * 2.0L) +
                                    (ksiA - 1) * b.o1_old) /
                                   (ksiA + 1));
        }
        b.o1 = b.o0_old;
        b.o0 = y;
        b.stepno1 = stepno;
        return y;
    }

    void step(const call& c, std::vector<float>& out)
    {
        if (c.time > time_old) {
            deltat = static_cast<float>(static_cast<long double>(c.time) - time_old);
            time_old = c.time;
            ++stepno;
        }
        const float d[3] = {c.d1, c.d2, c.d3};
        for (int i = 0; i < 3; ++i) {
            float y = filter(blades[i], d[i]);
            if (y > harness::from_bits(limit_max)) y = harness::from_bits(limit_max);
            if (!(y >= harness::from_bits(limit_min))) y = harness::from_bits(limit_min);
            if (clamp_state) blades[i].o0 = y;
            out.push_back(y);
        }
    }

    outputs run(const std::vector<call>& calls)
    {
        outputs out;
        for (const call& c : calls) step(c, out);
        return out;
    }
};

std::vector<uint32_t> bits_of(const outputs& v)
{
    std::vector<uint32_t> b;
    for (float f : v) b.push_back(harness::bits(f));
    return b;
}

std::string decimal5(float f)
{
    char s[32];
    std::snprintf(s, sizeof s, "%.5g", static_cast<double>(f));
    return s;
}

// Step response from rest: the demand jumps from 0 to 0.1 rad (blade 1) and
// to -0.1 rad (blade 2) after the first step of 0.01 s; blade 3 stays at 0.
std::vector<call> step_response(int steps)
{
    std::vector<call> calls;
    for (int k = 1; k <= steps; ++k) {
        const float d = k == 1 ? 0.0f : 0.1f;
        calls.push_back({static_cast<float>(k * 0.01), d, -d, 0.0f});
    }
    return calls;
}

TEST(ServoLibrary, ExportsOnlyServo)
{
    EXPECT_EQ(harness::exported_names("kapstel"), (std::set<std::string>{"servo"}));
}

TEST(ServoLibrary, WritesTwoLinesAtLoadAndNothingAfter)
{
    const auto r = harness::run_in_child([] {
        harness::library lib("kapstel");
        const off_t at_load = lseek(STDOUT_FILENO, 0, SEEK_CUR);
        const auto servo = lib.export4_of("servo");
        // Calls that start, repeat, clamp and carry NaN.
        const call calls[] = {{0.0f, 1, 2, 3},       {0.01f, 2.0f, -2.0f, nan_f}, {0.01f, 0.3f, 0.2f, 0.1f},
                              {0.005f, 0, 0, 0},    {nan_f, 0, 0, 0},            {0.02f, 0.1f, nan_f, 5.0f}};
        for (const call& c : calls) {
            float in[4] = {c.time, c.d1, c.d2, c.d3}, out[3];
            servo(4, in, 3, out);
        }
        return std::to_string(at_load);
    });
    ASSERT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.console,
              "The DLL pitchservo.dll is loaded with succes\n"
              "Initialization of pitchservo parameters\n");
    EXPECT_EQ(r.data, std::to_string(r.console.size())) << "the lines must be written at load, before any call";
}

// Short sequences from a fresh load; the outputs of the last call.
struct last_call_case {
    const char* name;
    std::vector<call> calls;
    uint32_t expected[3];
};

TEST(ServoLibrary, FirstStepsAndLimits)
{
    const last_call_case cases[] = {
        {"first call returns the demands", {{0.02f, 0.1f, 0.2f, 0.3f}}, {0x3DCCCCCD, 0x3E4CCCCD, 0x3E99999A}},
        {"repeat within step 1 keeps the first demand as history",
         {{0.02f, 0.1f, 0.1f, 0.1f}, {0.02f, 0.2f, 0.1f, 0.1f}},
         {0x3DE2886A /* 0.11061175 */, 0x3DCCCCCD, 0x3DCCCCCD}},
        {"a first call at time 0 begins no step", {{0.0f, 0.5f, -0.7f, 1.2f}}, {0, 0, 0}},
        {"a first call at a negative time begins no step", {{-1.0f, 0.5f, -0.7f, 1.2f}}, {0, 0, 0}},
        {"step 1 begins with the first positive time",
         {{0.0f, 0.5f, -0.7f, 1.2f}, {0.01f, 0.1f, 0.2f, 0.3f}},
         {0x3DCCCCCD, 0x3E4CCCCD, 0x3E99999A}},
        {"demands beyond the limits", {{0.01f, 2.0f, -2.0f, 1.5707964f}}, {limit_max, limit_min, limit_max}},
        {"a NaN demand leaves as the lower limit", {{0.01f, nan_f, 0.2f, 0.3f}}, {limit_min, 0x3E4CCCCD, 0x3E99999A}},
    };
    for (const auto& c : cases) {
        const outputs out = run_servo(c.calls);
        ASSERT_EQ(out.size(), 3 * c.calls.size()) << c.name;
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(harness::bits(out[out.size() - 3 + k]), c.expected[k]) << c.name << ", output " << k + 1;
    }
    // The repeat's value, as a reader of the console would quote it.
    EXPECT_EQ(decimal5(harness::from_bits(0x3DE2886A)), "0.11061");
}

TEST(ServoLibrary, StepResponseFromRest)
{
    const std::vector<call> calls = step_response(200);
    const outputs out = run_servo(calls);
    ASSERT_EQ(out.size(), 600u);
    EXPECT_EQ(harness::bits(out[0]), 0u);
    EXPECT_EQ(harness::bits(out[3]), 0x3B47147Fu) << out[3];  // 0.0030377207, the step of the jump
    EXPECT_EQ(harness::bits(out[6]), 0x3C055C60u) << out[6];  // 0.0081396997, the next step
    float peak = 0;
    for (size_t k = 0; k < out.size(); k += 3) peak = std::fmax(peak, out[k]);
    EXPECT_EQ(harness::bits(peak), 0x3DCD1429u) << peak;  // 0.10013611, an overshoot of 0.14 %
    EXPECT_EQ(decimal5(out[3]), "0.0030377");
    EXPECT_EQ(decimal5(out[6]), "0.0081397");
    EXPECT_EQ(decimal5(peak), "0.10014");
    for (size_t k = 0; k < out.size(); k += 3) {
        EXPECT_EQ(harness::bits(out[k + 1]), harness::bits(-out[k])) << "call " << k / 3 + 1;
        EXPECT_EQ(harness::bits(out[k + 2]), 0u) << "call " << k / 3 + 1;
    }
    EXPECT_EQ(bits_of(out), bits_of(servo_model().run(calls)));
}

TEST(ServoLibrary, LimitsActOnTheOutputOnly)
{
    // 2 rad held for two steps, then 0: the outputs stay at the limits until
    // the filter's own value, which started from 2, falls inside them.
    std::vector<call> calls = {{0.01f, 2.0f, -2.0f, 0.0f}, {0.02f, 2.0f, -2.0f, 0.0f}};
    for (int k = 3; k <= 40; ++k) calls.push_back({static_cast<float>(k * 0.01), 0.0f, 0.0f, 0.0f});
    const outputs out = run_servo(calls);
    EXPECT_EQ(bits_of(out), bits_of(servo_model().run(calls)));
    EXPECT_EQ(harness::bits(out[6]), limit_max);
    EXPECT_EQ(harness::bits(out[7]), limit_min);
    servo_model faulty;
    faulty.clamp_state = true;
    ASSERT_NE(bits_of(faulty.run(calls)), bits_of(out)) << "the sequence must tell the two apart";
}

TEST(ServoLibrary, OnlyTheLastCallOfAStepShapesTheNext)
{
    std::vector<call> once, thrice;
    for (int k = 1; k <= 12; ++k) {
        const float t = static_cast<float>(k * 0.01);
        if (k == 3) {
            for (float d : {0.1f, 0.5f}) thrice.push_back({t, d, -d, 2 * d});
        }
        const float d = k >= 3 ? 0.2f : 0.05f;
        once.push_back({t, d, -d, 2 * d});
        thrice.push_back({t, d, -d, 2 * d});
    }
    const outputs a = run_servo(once);
    const outputs b = run_servo(thrice);
    ASSERT_EQ(b.size(), a.size() + 6);
    // Everything from the last call of step 3 on agrees bit for bit.
    EXPECT_EQ(bits_of(outputs(a.begin() + 6, a.end())), bits_of(outputs(b.begin() + 12, b.end())));
    EXPECT_NE(harness::bits(b[6]), harness::bits(a[6])) << "the first call of step 3 has another demand";
}

TEST(ServoLibrary, NaNDemandSticksAtTheLowerLimit)
{
    std::vector<call> clean, dirty;
    for (int k = 1; k <= 30; ++k) {
        const float t = static_cast<float>(k * 0.01);
        const float d = 0.01f * static_cast<float>(k);
        clean.push_back({t, d, d, -d});
        dirty.push_back({t, d, k == 2 ? nan_f : d, -d});
    }
    const outputs a = run_servo(clean);
    const outputs b = run_servo(dirty);
    ASSERT_EQ(a.size(), b.size());
    for (size_t k = 0; k < a.size(); k += 3) {
        const size_t call_no = k / 3 + 1;
        EXPECT_EQ(harness::bits(b[k]), harness::bits(a[k])) << "call " << call_no;
        EXPECT_EQ(harness::bits(b[k + 2]), harness::bits(a[k + 2])) << "call " << call_no;
        if (call_no >= 2) {
            EXPECT_EQ(harness::bits(b[k + 1]), limit_min) << "call " << call_no;
        }
    }
}

TEST(ServoLibrary, AgreesWithTheModelOnAnIrregularRun)
{
    // Advancing, repeated, earlier and NaN times, demands within and beyond
    // the limits, a start at time 0 and, near the end, a NaN demand on blade 3.
    std::mt19937 gen(20240517);
    std::uniform_real_distribution<float> demand(-2.5f, 2.5f), advance(0.002f, 0.05f);
    std::uniform_int_distribution<int> kind(0, 19);
    std::vector<call> calls = {{0.0f, 0.3f, -0.4f, 0.5f}};
    float t = 0;
    for (int k = 0; k < 3000; ++k) {
        const int r = kind(gen);
        float time = t;
        if (r < 12) time = t = t + advance(gen);
        else if (r < 14) time = t - advance(gen);
        else if (r == 14) time = nan_f;
        const float d3 = k == 2900 ? nan_f : demand(gen);
        calls.push_back({time, demand(gen) * 0.5f, demand(gen), d3});
    }
    const outputs out = run_servo(calls);
    EXPECT_EQ(bits_of(out), bits_of(servo_model().run(calls)));
}

TEST(ServoLibrary, CallerFloatingPointModeDoesNotChangeResults)
{
    const std::vector<call> calls = step_response(60);
    const outputs reference = servo_model().run(calls);
    const auto r = harness::run_in_child([&] {
        harness::library lib("kapstel");
        const auto servo = lib.export4_of("servo");
        std::vector<float> all;
        bool restored = true;
        for (const call& c : calls) {
            float in[4] = {c.time, c.d1, c.d2, c.d3}, out[3];
            // x87 at single precision, rounding toward zero; SSE rounding toward zero, flush to zero.
            const uint16_t cw = 0x0C7F;
            const uint32_t csr = 0xFF80;
            uint16_t cw_after;
            uint32_t csr_after;
            __asm__ volatile("fldcw %0" : : "m"(cw));
            __asm__ volatile("ldmxcsr %0" : : "m"(csr));
            servo(4, in, 3, out);
            __asm__ volatile("fnstcw %0" : "=m"(cw_after));
            __asm__ volatile("stmxcsr %0" : "=m"(csr_after));
            const uint16_t cw_default = 0x037F;
            const uint32_t csr_default = 0x1F80;
            __asm__ volatile("fldcw %0" : : "m"(cw_default));
            __asm__ volatile("ldmxcsr %0" : : "m"(csr_default));
            restored = restored && cw_after == cw && (csr_after & ~0x3Fu) == csr;
            all.insert(all.end(), out, out + 3);
        }
        if (!restored) throw std::runtime_error("caller's control words not restored");
        return harness::pack(all);
    });
    ASSERT_EQ(r.exit_status, 0);
    EXPECT_EQ(bits_of(harness::unpack(r.data)), bits_of(reference));
}

}  // namespace
