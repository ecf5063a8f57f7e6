// Signal blocks against reference bit patterns. The expected values come from
// an exact-rational model of the arithmetic, reference_values.py (each
// operation rounded to the 64-bit significand, stored values to single);
// where a plausible mistake (single arithmetic, another evaluation order, A
// left unrounded) gives other bits, the comment says so.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "harness.h"
#include "procedures.h"

namespace {

using harness::bits;
using harness::from_bits;

// ---------------------------------------------------------------- interpolate

struct interpolate_case {
    const char* name;
    float x, x0, x1, f0, f1;
    // Compared as an integer, so that a difference in the last bit or in the sign of a zero shows.
    uint32_t expected;
};

TEST(Interpolate, Table)
{
    // With x0 equal to x1 the slope would divide by zero; the result is f0 wherever x lies.
    // Outside the interval the line simply goes on: 10 + (4 - 2)*(20 - 10)/(3 - 2) = 30. The last
    // row is 29.4 + (1.5 - 15.4)*(8.4 - 29.4)/(25.9 - 15.4) = 57.2, where the order of rounding
    // decides the last bits.
    const interpolate_case cases[] = {
        {"coincident abscissae give f0", 1.0f, 3.0f, 3.0f, 5.0f, 7.0f, 0x40a00000 /* 5 */},
        {"coincident abscissae, x far away", -1e30f, 3.0f, 3.0f, 5.0f, 7.0f, 0x40a00000 /* 5 */},
        {"extrapolation beyond x1", 4.0f, 2.0f, 3.0f, 10.0f, 20.0f, 0x41f00000 /* 30 */},
        {"at x0", 2.0f, 2.0f, 3.0f, 10.0f, 20.0f, 0x41200000 /* 10 */},
        // single arithmetic gives 0x4264cccb, (x - x1)*f0/(x0 - x1) gives 0x4264cccc
        {"extended, written order", 1.5f, 15.4f, 25.9f, 29.4f, 8.4f, 0x4264cccd /* 57.2000008 */},
    };
    for (const auto& c : cases)
        EXPECT_EQ(bits(interpolate(c.x, c.x0, c.x1, c.f0, c.f1)), c.expected) << c.name;
}

// ----------------------------------------------------------- firstorderfilter

constexpr uint32_t unchecked = 0xffffffff;

// One filter call. The calls of a sequence run on one record, so each expected value depends on
// the rows before it.
struct call {
    int32_t stepno;
    float deltat;
    float input;
    // The first-order test skips the comparison when this is unchecked: such a call is made only
    // for what it leaves in the record. The second-order test has no such exception.
    uint32_t expected;
};

TEST(FirstOrderFilter, Sequences)
{
    struct sequence {
        const char* name;
        float tau;
        std::vector<call> calls;
    };
    // A first call at step 1 returns its input, so a constant input must then stay put to the last
    // bit. With deltat 0 the third input, 9, has no influence. The last row takes the record on to
    // step 5 and back to step 1, where the output must be exactly the new input 4, with nothing
    // left of the old output near 1.
    const sequence sequences[] = {
        {"tau 2, dt 0.01",
         2.0f,
         {{1, 0.01f, 1.0f, 0x3f800000 /* 1 */},
          {2, 0.01f, 2.0f, 0x3f8051b7 /* 1.00249374 */},
          {3, 0.01f, 3.0f, 0x3f814674 /* 1.00996256 */}}},
        {"constant input stays constant",
         0.5f,
         {{1, 0.02f, 0.7f, bits(0.7f)}, {2, 0.02f, 0.7f, bits(0.7f)}, {3, 0.02f, 0.7f, bits(0.7f)}}},
        {"tau 0 passes the input",
         0.0f,
         {{1, 0.02f, 1.5f, 0x3fc00000}, {2, 0.02f, -2.25f, 0xc0100000}, {3, 0.02f, 3.0f, 0x40400000}}},
        {"deltat 0 repeats the previous output",
         2.0f,
         {{1, 0.01f, 1.0f, 0x3f800000}, {2, 0.01f, 2.0f, 0x3f8051b7}, {3, 0.0f, 9.0f, 0x3f8051b7}}},
        {"step 1 restarts a used record",
         2.0f,
         {{1, 0.01f, 1.0f, 0x3f800000}, {2, 0.01f, 2.0f, 0x3f8051b7}, {5, 0.01f, 2.0f, unchecked}, {1, 0.01f, 4.0f, 0x40800000}}},
    };
    for (const auto& s : sequences) {
        // The filter keeps its history in the record, so each sequence needs a zeroed one;
        // otherwise its first results could depend on the sequence before.
        Tfirstordervar v{};
        v.tau = s.tau;
        for (size_t i = 0; i < s.calls.size(); ++i) {
            const call& c = s.calls[i];
            const float y = firstorderfilter(c.deltat, c.stepno, v, c.input);
            if (c.expected != unchecked) {
                EXPECT_EQ(bits(y), c.expected) << s.name << ", call " << i + 1;
            }
        }
    }
}

// ---------------------------------------------------------- lowpass2orderfilt

Tlowpass2order lowpass(float f0, float ksi)
{
    // The braces also zero the history. The sequence that begins at step 5 relies on this: its
    // expected value is the response from a history of zeros.
    Tlowpass2order v{};
    v.f0 = f0;
    v.ksi = ksi;
    return v;
}

TEST(Lowpass2Order, Sequences)
{
    // f0 1 Hz, ksi 0.7, dt 0.02: A is the single 0x3e00adfc (0.125663698).
    struct sequence {
        const char* name;
        std::vector<call> calls;
    };
    // The weight of a new input is A^2/(ksi A + 1) = 0.0157914/1.0879646 = 0.0145146, so a step
    // from 1 to 2 gives 1.0145146. With deltat 0 the filter goes on in a straight line,
    // 2*1.0145146 - 1 = 1.0290291, where the first-order filter repeats its output. Step 1 takes
    // over the input only on a fresh record: after step 5 it returns 0.0145, not 1.
    const sequence sequences[] = {
        {"starts from its input, follows a step",
         {{1, 0.02f, 1.0f, 0x3f800000},
          {2, 0.02f, 2.0f, 0x3f81db9d /* 1.01451457 */},
          {3, 0.02f, 3.0f, 0x3f871aa5 /* 1.05550063 */}}},
        {"constant input stays constant",
         {{1, 0.02f, 0.3f, bits(0.3f)}, {2, 0.02f, 0.3f, bits(0.3f)}, {3, 0.02f, 0.3f, bits(0.3f)}}},
        // x1 + A^2 (x - x1)/(ksi A + 1) with x1 = 1.5, x = 2.5
        {"second call at step 1 does not restart", {{1, 0.02f, 1.5f, 0x3fc00000}, {1, 0.02f, 2.5f, 0x3fc1db9d}}},
        // 2 y(n-1) - y(n-2)
        {"deltat 0", {{1, 0.02f, 1.0f, 0x3f800000}, {2, 0.02f, 2.0f, 0x3f81db9d}, {3, 0.0f, 9.0f, 0x3f83b73a}}},
        // A^2/(ksi A + 1); an A left unrounded gives 0x3c6dcea1
        {"fresh record first called at step 5", {{5, 0.02f, 1.0f, 0x3c6dce9f /* 0.0145145943 */}}},
        {"step 1 after step 5 recomputes from the old history", {{5, 0.02f, 1.0f, 0x3c6dce9f}, {1, 0.02f, 1.0f, 0x3c6dce9f}}},
    };
    for (const auto& s : sequences) {
        Tlowpass2order v = lowpass(1.0f, 0.7f);
        for (size_t i = 0; i < s.calls.size(); ++i) {
            const call& c = s.calls[i];
            EXPECT_EQ(bits(lowpass2orderfilt(c.deltat, c.stepno, v, c.input)), c.expected)
                << s.name << ", call " << i + 1;
        }
    }
}

TEST(Lowpass2Order, SingleStateGivesTheSameResults)
{
    // The records differ in the type that holds their state. Equal bits at each step show that the
    // wide record carries no digits beyond single precision from one step into the next.
    Tlowpass2order wide = lowpass(0.25f, 0.6f);
    basic_lowpass2order<float> narrow{};
    narrow.f0 = 0.25f;
    narrow.ksi = 0.6f;
    const float inputs[] = {0.1f, 0.9f, 0.95f, -0.3f, 0.4f, 0.4f, 1e-3f};
    int32_t step = 0;
    for (float x : inputs) {
        ++step;
        const float a = lowpass2orderfilt(0.05f, step, wide, x);
        // The arithmetic type is given explicitly as xreal: only the storage is narrow, the
        // computation stays extended.
        const float b = lowpass2orderfilt<xreal>(0.05f, step, narrow, x);
        // Stops at the first difference, because the histories would differ from there on and
        // later mismatches would say nothing new.
        ASSERT_EQ(bits(a), bits(b)) << "step " << step;
    }
}

TEST(Lowpass2Order, ZeroDenominatorIsAFault)
{
    // f0 0x3e22f984 (0.159154937) and dt 1 give A = 1, so ksi -1 makes ksi*A + 1 zero.
    Tlowpass2order v = lowpass(from_bits(0x3e22f984), -1.0f);
    // The first call at step 1 hands back its input without using the denominator; the zero
    // matters only once step 2 computes from history.
    EXPECT_EQ(lowpass2orderfilt(1.0f, 1, v, 1.0f), 1.0f);
    EXPECT_THROW(lowpass2orderfilt(1.0f, 2, v, 1.0f), arith_fault);
    // Now ksi*A + 1 = 0.5, and the same record completes the same step: the interrupted call has
    // not made it unusable.
    v.ksi = -0.5f;
    EXPECT_NO_THROW(lowpass2orderfilt(1.0f, 2, v, 1.0f));
}

// ------------------------------------------------------------------------ PID

struct pid_params {
    float Kpro, Kint, Kdif, outmin, outmax, velmax;
};

Tpidvar pid_record(const pid_params& p)
{
    // History starts at zero: no integral part, a previous error of 0 and a previous output of 0.
    // The rate limit and the first derivative in the sequences below are measured from these.
    Tpidvar v{};
    v.Kpro = p.Kpro;
    v.Kint = p.Kint;
    v.Kdif = p.Kdif;
    v.outmin = p.outmin;
    v.outmax = p.outmax;
    v.velmax = p.velmax;
    return v;
}

struct pid_call {
    int32_t stepno;
    float deltat, kgain, error;
    uint32_t expected;
};

TEST(Pid, Sequences)
{
    struct sequence {
        const char* name;
        pid_params params;
        std::vector<pid_call> calls;
    };
    // velmax 0 turns the rate limit off, so only outmin and outmax bound the total.
    const pid_params all = {0.5f, 0.2f, 0.05f, -1.0f, 2.0f, 0.0f};
    // First row, step 1: proportional 1.5*0.5*0.3 = 0.225, integral 1.5*0.2*0.3*0.05 = 0.0045,
    // derivative 1.5*0.05*0.3/0.05 = 0.45, total 0.6795. Step 2: 0.525 + (0.0045 + 0.0105) + 0.6 =
    // 1.14. With kgain 0 only the integral 0.015 remains. A repeated call works from the step
    // before; adding to the integral again and taking the error change as 0 would give 0.5505.
    const sequence sequences[] = {
        // single arithmetic gives 0x3f91eb84 at step 2
        {"all three parts",
         all,
         {{1, 0.05f, 1.5f, 0.3f, 0x3f2df3b7 /* 0.679500043 */}, {2, 0.05f, 1.5f, 0.7f, 0x3f91eb85 /* 1.13999999 */}}},
        {"kgain 0 leaves the previous integral part",
         all,
         {{1, 0.05f, 1.5f, 0.3f, 0x3f2df3b7},
          {2, 0.05f, 1.5f, 0.7f, 0x3f91eb85},
          {3, 0.05f, 0.0f, -0.4f, 0x3c75c290 /* 0.0150000006 */}}},
        {"total clamped to outmax", {0.5f, 0.2f, 0.05f, -1.0f, 1.0f, 0.0f}, {{1, 0.05f, 1.5f, 0.3f, 0x3f2df3b7}, {2, 0.05f, 1.5f, 0.7f, 0x3f800000}}},
        // 10 clamped to 5, then 0 + 0.1*0.1 in extended: not the single 0.01 (0x3c23d70a)
        {"clamp, then rate limit", {10.0f, 0.0f, 0.0f, 0.0f, 5.0f, 0.1f}, {{1, 0.1f, 1.0f, 1.0f, 0x3c23d70b /* 0.0100000007 */}}},
        {"velmax 1e-6 is off", {10.0f, 0.0f, 0.0f, 0.0f, 5.0f, 1e-6f}, {{1, 0.1f, 1.0f, 1.0f, 0x40a00000 /* 5 */}}},
        {"velmax 2e-6 is on", {10.0f, 0.0f, 0.0f, 0.0f, 5.0f, 2e-6f}, {{1, 0.1f, 1.0f, 1.0f, 0x3456bf95 /* 2e-7 */}}},
        {"step 0 returns 0", all, {{0, 0.05f, 1.5f, 0.3f, 0x00000000}}},
        {"NaN error takes outmin", {1.0f, 1.0f, 0.0f, -0.25f, 1.0f, 0.0f}, {{1, 0.1f, 1.0f, std::numeric_limits<float>::quiet_NaN(), 0xbe800000 /* -0.25 */}}},
        {"repeated calls at one step",
         all,
         {{1, 0.05f, 1.5f, 0.3f, 0x3f2df3b7}, {1, 0.05f, 1.5f, 0.3f, 0x3f2df3b7}, {2, 0.05f, 1.5f, 0.7f, 0x3f91eb85}, {2, 0.05f, 1.5f, 0.7f, 0x3f91eb85}}},
    };
    for (const auto& s : sequences) {
        Tpidvar v = pid_record(s.params);
        for (size_t i = 0; i < s.calls.size(); ++i) {
            const pid_call& c = s.calls[i];
            // PID takes the step number before deltat, the filters after it. Swapped arguments
            // would still compile through implicit conversion.
            EXPECT_EQ(bits(PID(c.stepno, c.deltat, c.kgain, v, c.error)), c.expected) << s.name << ", call " << i + 1;
        }
    }
}

TEST(Pid, StepZeroStillUpdatesTheRecord)
{
    Tpidvar v = pid_record({0.5f, 0.2f, 0.05f, -1.0f, 2.0f, 0.0f});
    EXPECT_EQ(PID(0, 0.05f, 1.5f, v, 0.3f), 0.0f);
    // Only the returned value is 0. The record holds the same 0.6795 as a call at step 1 with
    // these inputs, and the error is stored as well.
    EXPECT_EQ(bits(v.outres), 0x3f2df3b7u);
    EXPECT_EQ(v.error1, 0.3f);
    EXPECT_EQ(v.stepno1, 0);
}

TEST(Pid, ZeroTimeStepIsAFault)
{
    // A derivative gain of 0 does not avoid the division by deltat, so a zero time step faults
    // with or without a derivative part.
    Tpidvar v = pid_record({0.5f, 0.2f, 0.0f, -1.0f, 2.0f, 0.0f});
    EXPECT_THROW(PID(0, 0.0f, 1.0f, v, 0.0f), arith_fault);  // 0/0 in the derivative part
    Tpidvar w = pid_record({0.5f, 0.2f, 0.1f, -1.0f, 2.0f, 0.0f});
    EXPECT_THROW(PID(0, 0.0f, 1.0f, w, 1.0f), arith_fault);  // x/0
}

// ---------------------------------------------------------------- GetOptiPitch

void set_table(std::initializer_list<std::pair<float, float>> rows, int32_t lines)
{
    // regulatorvar is global and outlives a test, so the whole table is replaced first; rows of an
    // earlier, longer table would otherwise remain. The line count is passed separately, and the
    // rows must fit into wpdata.
    regulatorvar.OPdatavar = Twpdata{};
    int i = 0;
    for (const auto& r : rows) {
        regulatorvar.OPdatavar.wpdata[i][0] = r.first;
        regulatorvar.OPdatavar.wpdata[i][1] = r.second;
        ++i;
    }
    regulatorvar.OPdatavar.lines = lines;
}

TEST(GetOptiPitch, Table)
{
    // Between 12 and 20 the pitch rises by 0.2 over 8, so 16 gives 0.1, and 24 extends the last
    // segment to 0.3. Below 4 the first segment is extended, which is level at 0. The row for 1e30
    // takes its value from interpolate, so it checks which segment is chosen.
    set_table({{4.0f, 0.0f}, {12.0f, 0.0f}, {20.0f, 0.2f}}, 3);
    const struct {
        float wsp;
        uint32_t expected;
    } cases[] = {
        {16.0f, 0x3dcccccd /* 0.1 */},  {2.0f, 0x00000000 /* first segment extended */},
        {24.0f, 0x3e99999a /* 0.3 */},  {12.0f, 0x00000000},
        {20.0f, 0x3e4ccccd /* 0.2 */},  {4.0f, 0x00000000},
        {1e30f, bits(interpolate(1e30f, 12.0f, 20.0f, 0.0f, 0.2f))},
    };
    for (const auto& c : cases) EXPECT_EQ(bits(GetOptiPitch(c.wsp)), c.expected) << "wsp " << c.wsp;
}

TEST(GetOptiPitch, IndexBeyondTheTableIsAFault)
{
    regulatorvar.OPdatavar = Twpdata{};
    for (int i = 0; i < maxwplines; ++i) {
        regulatorvar.OPdatavar.wpdata[i][0] = static_cast<float>(i + 1);
        regulatorvar.OPdatavar.wpdata[i][1] = 0.01f * static_cast<float>(i);
    }
    regulatorvar.OPdatavar.lines = 101;  // left so by an interrupted parameter read
    const auto& w = regulatorvar.OPdatavar.wpdata;
    // 50.5 is found between rows 49 and 50, long before the end, so the excessive line count does
    // no harm here.
    EXPECT_EQ(bits(GetOptiPitch(50.5f)), bits(interpolate(50.5f, w[49][0], w[50][0], w[49][1], w[50][1])));
    try {
        GetOptiPitch(100.0f);
        ADD_FAILURE() << "no fault";
    } catch (const arith_fault& f) {
        // The kind is checked by hand because EXPECT_THROW sees only the type, and arithmetic
        // faults share it.
        EXPECT_EQ(f.kind, fault_kind::index_range);
    }
    // With a count that fits, a speed far above the table extends the last segment instead of
    // leaving the array.
    regulatorvar.OPdatavar.lines = 100;
    EXPECT_NO_THROW(GetOptiPitch(1000.0f));
}

// ------------------------------------------------- step rule, in two passes

// One step of a small chain of every dynamic block.
struct chain {
    Tfirstordervar first{};
    Tlowpass2order second{};
    Tpidvar pid{};

    chain()
    {
        first.tau = 0.3f;
        second.f0 = 0.4f;
        second.ksi = 0.8f;
        pid = pid_record({0.8f, 0.3f, 0.02f, -0.5f, 0.6f, 2.0f});
    }
    // The three outputs of one call, as bit patterns.
    std::vector<uint32_t> step(int32_t stepno, float deltat, float x)
    {
        // Each block feeds the next, so a wrong history in an early block also reaches the later
        // ones. The PID error 1 - b is formed in extended and rounded once by sng.
        const float a = firstorderfilter(deltat, stepno, first, x);
        const float b = lowpass2orderfilt(deltat, stepno, second, a);
        const float c = PID(stepno, deltat, 1.25f, pid, sng(xreal(1) - b));
        return {bits(a), bits(b), bits(c)};
    }
};

float signal(int k) { return static_cast<float>(std::sin(0.37 * k) + 0.2 * k); }

TEST(StepRule, RepeatedCallsReplaceTheStep)
{
    // Chain a is called once a step; b also gets k % 3 calls to be discarded: none at step 3, one
    // at 4, two at 5. Equal bits over all 40 steps require that a block takes its history from the
    // step before and not from the call before.
    std::vector<std::vector<uint32_t>> straight, repeated;
    chain a, b;
    for (int k = 1; k <= 40; ++k) straight.push_back(a.step(k, 0.05f, signal(k)));
    for (int k = 1; k <= 40; ++k) {
        // Earlier calls at this step with other inputs, then the one that
        // counts. Not at step 1: there the second-order filter keeps the
        // input of its first call as its starting history.
        for (int r = 0; k > 1 && r < k % 3; ++r) b.step(k, 0.05f, signal(k) * 3.0f - 1.0f);
        repeated.push_back(b.step(k, 0.05f, signal(k)));
        if (k % 4 == 0) b.step(k, 0.05f, signal(k));  // a repeat with the same input changes nothing
    }
    EXPECT_EQ(straight, repeated);
    // and the outputs do move: the run is not stuck at a limit
    EXPECT_NE(straight[10], straight[20]);
}

TEST(StepRule, SkippedStepsCopyTheLatestCallOnce)
{
    // A block not called at steps 3 and 4 takes the values of step 2 as history.
    Tfirstordervar a{}, b{};
    a.tau = b.tau = 0.3f;
    firstorderfilter(0.05f, 1, a, 1.0f);
    firstorderfilter(0.05f, 2, a, 2.0f);
    firstorderfilter(0.05f, 1, b, 1.0f);
    firstorderfilter(0.05f, 2, b, 2.0f);
    // The jump from step 2 to 5 counts as a single increment of 0.05, just like going from 2 to 3;
    // the missing steps add no time.
    EXPECT_EQ(bits(firstorderfilter(0.05f, 5, a, 3.0f)), bits(firstorderfilter(0.05f, 3, b, 3.0f)));
}

}  // namespace
