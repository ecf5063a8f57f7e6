// The noise library as the host loads and calls it, one process per case:
// the oscillator step against the written formula (sigma = 0), channel
// counts, repeated times, the seeded noise table against the generator, the
// statistics of the forcing, the input file's comment forms, and the faults
// that end the process.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <unistd.h>
#include <string>
#include <vector>

#include "harness.h"
#include "normal_deviates.h"
#include "stats.h"

namespace {

// The payload sets this NaN apart from an ordinary one such as 0x7fc00000. A NaN compares unequal
// even to itself, so tests look for it through harness::bits and not with a float comparison.
constexpr uint32_t untouched = 0x7fc0beef;  // a quiet NaN written before every call

struct call {
    float n_c, n_s, t;  // input elements 1 to 3
};

struct run_result {
    int exit_status;
    std::vector<std::string> console;
    std::vector<std::vector<float>> out;  // the output array after each call
};

// Calls the export once per entry of `calls` in a fresh process whose working
// folder holds data/murvane.inp with `file` (no file when null).
// With `host_mxcsr` other than 0 the calls are made under that SSE control
// word, and a changed control word after a call ends the child with status 3.
run_result run(const char* file, const std::vector<call>& calls, int nb = 4, bool remove_file_after_first_call = false,
               uint32_t host_mxcsr = 0)
{
    // The folder has to outlive the child, so it is held here until run returns. A null `file`
    // leaves it without an input file, while an empty string still writes an empty one; the fault
    // cases depend on that difference.
    harness::temp_dir dir;
    if (file) dir.write("data/murvane.inp", file);
    const harness::child_result r = harness::run_in_child(
        [&] {
            // Loading inside the child makes the first entry of `calls` the library's first call.
            // State that the library keeps from call to call therefore cannot leak from one run
            // into the next.
            harness::library lib("murvane");
            const harness::export4 murvane = lib.export4_of("murvane");
            std::vector<float> all;
            for (size_t i = 0; i < calls.size(); ++i) {
                float in[3] = {calls[i].n_c, calls[i].n_s, calls[i].t};
                // A fresh array for each call means that an element still holding the marker was
                // not written by this very call. With one shared array, a value left by an earlier
                // call could hide a missing write.
                std::vector<float> out(static_cast<size_t>(nb), harness::from_bits(untouched));
                if (host_mxcsr != 0) {
                    // The control word is set just before the call and read straight after it, so
                    // that only the library runs under it. 0x1F80, the power-on default with round
                    // to nearest and all exceptions masked, is then put back before the vector
                    // code below goes on.
                    __builtin_ia32_ldmxcsr(host_mxcsr);
                    murvane(3, in, nb, out.data());
                    const uint32_t after = __builtin_ia32_stmxcsr();
                    __builtin_ia32_ldmxcsr(0x1F80);
                    // The low six bits are sticky exception flags, which ordinary arithmetic may
                    // raise, so they are left out of the comparison. The rounding, flush and mask
                    // bits have to match exactly.
                    if ((after & ~0x3Fu) != (host_mxcsr & ~0x3Fu)) _exit(3);
                } else {
                    murvane(3, in, nb, out.data());
                }
                all.insert(all.end(), out.begin(), out.end());
                if (i == 0 && remove_file_after_first_call) std::remove("data/murvane.inp");
            }
            // Results leave the child only here, after the last call. A run that the library ends
            // midway hands back none of its earlier outputs.
            return harness::pack(all);
        },
        dir.path());
    run_result result{r.exit_status, harness::lines(r.console), {}};
    const std::vector<float> all = harness::unpack(r.data);
    // Cuts the flat data into rows of `nb`, one per call: 12 floats with nb = 4 give 3 rows. Empty
    // data gives no rows, so a test has to check the exit status or the row count before it
    // indexes `out`.
    for (size_t i = 0; i + static_cast<size_t>(nb) <= all.size(); i += static_cast<size_t>(nb))
        result.out.emplace_back(all.begin() + static_cast<long>(i), all.begin() + static_cast<long>(i) + nb);
    return result;
}

std::vector<call> steps(float n_c, float n_s, const std::vector<float>& times)
{
    std::vector<call> calls;
    for (float t : times) calls.push_back({n_c, n_s, t});
    return calls;
}

// The printed path holds one backslash, although run writes the file with a forward slash. Console
// lines are compared in full, so this text has to match to the character.
const std::string opening = "Opening file : ./data\\murvane.inp";

// The oscillators as written: at a time other than the last step's,
//   a = zeta*omega*dt, c1 = (a-1)/(a+1), c2 = (2 - omega^2*dt^2)/(a+1), c3 = dt^2/(a+1),
//   x_new = c1*x_prev + c2*x_curr + c3*f(k, j).
struct oscillator_model {
    // Positions and the last time start at zero, which is why a first call at time 0 takes no step
    // and one at t0 steps with dt = t0. The state stays in double between calls; only the copies
    // in expected_outputs are narrowed to float.
    double omega, zeta;
    std::vector<double> x_prev, x_curr;
    double time_last = 0.0;
    int k = 0;

    oscillator_model(double omega_, double zeta_, size_t channels)
        : omega(omega_), zeta(zeta_), x_prev(channels, 0.0), x_curr(channels, 0.0) {}

    template <class Forcing>  // forcing(k, j): sample k (from 1) of channel j (from 0)
    void call(double t, Forcing forcing)
    {
        // The comparison is exact. A time of -0 equals the initial 0 and takes no step, while an
        // earlier time differs and steps with a negative dt.
        if (t == time_last) return;
        const double dt = t - time_last;
        // The count goes up before the forcing is asked for, so the first step uses sample 1. A
        // repeated time has already returned above and uses none.
        ++k;
        time_last = t;
        const double a = zeta * omega * dt;
        const double c1 = (a - 1.0) / (a + 1.0);
        // The grouping of the products is part of the expected result, since another order could
        // round differently and outputs are compared bit for bit. For omega = 2, zeta = 0.3, dt =
        // 0.5: a = 0.3, c1 = -0.7/1.3, c2 = (2 - 1)/1.3 and c3 = 0.25/1.3, so a mean of 1 moves x
        // from 0 to about 0.192.
        const double c2 = (2.0 - (omega * omega) * (dt * dt)) / (a + 1.0);
        const double c3 = (dt * dt) / (a + 1.0);
        for (size_t j = 0; j < x_curr.size(); ++j) {
            const double x_new = c1 * x_prev[j] + c2 * x_curr[j] + c3 * forcing(k, j);
            // The new position is complete before the two stored ones shift. Writing x_curr first
            // would lose the value that x_prev needs.
            x_prev[j] = x_curr[j];
            x_curr[j] = x_new;
        }
    }
};

// Expected output arrays of a run, `nb` elements each, untouched beyond the channels.
template <class Forcing>
std::vector<std::vector<float>> expected_outputs(oscillator_model m, const std::vector<call>& calls, int nb, Forcing forcing)
{
    // The model came in by value, so the caller's copy keeps its state. There is no bounds check
    // when channels are copied into a row, so `nb` must be at least the model's channel count.
    std::vector<std::vector<float>> out;
    for (const call& c : calls) {
        m.call(static_cast<double>(c.t), forcing);
        std::vector<float> o(static_cast<size_t>(nb), harness::from_bits(untouched));
        for (size_t j = 0; j < m.x_curr.size(); ++j) o[j] = static_cast<float>(m.x_curr[j]);
        out.push_back(o);
    }
    return out;
}

// Turns rows into bit patterns, so that equality tells +0 from -0 and lets the untouched marker
// equal itself. Comparing the floats directly would do neither.
std::vector<std::vector<uint32_t>> bits(const std::vector<std::vector<float>>& v)
{
    std::vector<std::vector<uint32_t>> b;
    for (const auto& row : v) {
        b.emplace_back();
        for (float x : row) b.back().push_back(harness::bits(x));
    }
    return b;
}

// sigma = 0: every channel is driven by the constant mean.
struct deterministic_case {
    const char* name;
    const char* file;
    // These repeat by hand what `file` holds, but in another order: the file gives mean, sigma,
    // omega, zeta. A change to one has to be made in the other.
    double omega, zeta, mean;
    float n_c, n_s;  // n_s exactly the number of distinct times: a step too many would end the run
    std::vector<float> times;
    size_t channels;
};

// In the backward-step case, 8 times with two repeats make 6 steps, hence n_s = 6. In the last
// case dt^2 is 1e60, past the float range, yet the first output is about 1e31 and fits; the
// second, near -1e62, becomes minus infinity when narrowed.
const deterministic_case deterministic_cases[] = {
    {"first call at 0 gives zeros and takes no step", "1.0\n0.0\n2.0\n0.3\n", 2.0, 0.3, 1.0, 1, 3,
     {0.0f, 0.1f, 0.2f, 0.3f}, 1},
    {"first call at -0 takes no step either", "1.0\n0.0\n2.0\n0.3\n", 2.0, 0.3, 1.0, 1, 1, {-0.0f, 0.5f, 0.5f}, 1},
    {"first call at t0 steps with dt = t0", "1.0\n0.0\n2.0\n0.3\n", 2.0, 0.3, 1.0, 1, 2, {0.25f, 0.25f, 0.3f}, 1},
    {"variable, repeated and backward steps, two channels from 2.9", "1.5\n0\n2.5\n0.15\n", 2.5, 0.15, 1.5, 2.9f, 6,
     {0.1f, 0.35f, 0.4f, 0.4f, 1.2f, 0.7f, 0.7f, -0.3f}, 2},
    {"omega = 0 integrates twice", "1\n0\n0\n0.5\n", 0.0, 0.5, 1.0, 1, 6, {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f}, 1},
    {"very large step", "1\n0\n1\n0.1\n", 1.0, 0.1, 1.0, 1, 2, {1e30f, 2e30f}, 1},
};

void PrintTo(const deterministic_case& c, std::ostream* os) { *os << c.name; }

class Deterministic : public ::testing::TestWithParam<deterministic_case> {};

TEST_P(Deterministic, OutputsFollowTheStepFormulaBitForBit)
{
    const deterministic_case& c = GetParam();
    const std::vector<call> calls = steps(c.n_c, c.n_s, c.times);
    const run_result r = run(c.file, calls);
    ASSERT_EQ(r.exit_status, 0) << (r.console.empty() ? "" : r.console.back());
    EXPECT_EQ(r.console, std::vector<std::string>{opening});
    // With sigma 0 the forcing is the mean for any sample and channel, so both arguments are
    // ignored.
    const auto expected = expected_outputs(oscillator_model(c.omega, c.zeta, c.channels), calls, 4,
                                           [&](int, size_t) { return c.mean; });
    EXPECT_EQ(bits(r.out), bits(expected));
}

// GoogleTest accepts only letters, digits and underscores in these names and wants them unique, so
// every other character becomes an underscore. Two case names that differ only in punctuation of
// equal length would collide.
INSTANTIATE_TEST_SUITE_P(Murvane, Deterministic, ::testing::ValuesIn(deterministic_cases),
                         [](const ::testing::TestParamInfo<deterministic_case>& param) {
                             std::string n = param.param.name;
                             for (char& ch : n)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

TEST(Murvane, ExportsOnlyMurvane)
{
    EXPECT_EQ(harness::exported_names("murvane"), (std::set<std::string>{"murvane"}));
}

TEST(Murvane, FirstCallAtZeroReturnsZeros)
{
    // Neither call takes a step, so the outputs are the initial state, and the bit checks demand
    // +0 exactly. The third element lies beyond the two channels and has to keep the marker.
    const run_result r = run("1.0\n0.0\n2.0\n0.3\n", steps(2, 1, {0.0f, 0.0f}));
    ASSERT_EQ(r.exit_status, 0);
    for (const auto& out : r.out) {
        EXPECT_EQ(harness::bits(out[0]), 0u);
        EXPECT_EQ(harness::bits(out[1]), 0u);
        EXPECT_EQ(harness::bits(out[2]), untouched);
    }
}

TEST(Murvane, OmegaZeroGivesTheTriangularNumbers)
{
    // c1 = -1, c2 = 2, c3 = dt^2: x_k = mean * dt^2 * k (k + 1) / 2.
    std::vector<float> times;
    // Multiples of 0.5 are exact in float, so each dt is exactly 0.5 and the sums carry no
    // rounding, which allows an exact comparison. With mean 2, c3*f is 0.5 and the outputs run
    // 0.5, 1.5, 3.0; for k = 3 the formula gives 2 * 0.25 * 6 = 3.
    for (int k = 1; k <= 50; ++k) times.push_back(static_cast<float>(k) * 0.5f);
    const run_result r = run("2\n0\n0\n0.3\n", steps(1, 50, times));
    ASSERT_EQ(r.exit_status, 0);
    for (int k = 1; k <= 50; ++k) EXPECT_EQ(r.out[static_cast<size_t>(k - 1)][0], 2.0f * 0.25f * static_cast<float>(k * (k + 1) / 2)) << k;
}

TEST(Murvane, ResponseSettlesAtMeanOverOmegaSquared)
{
    std::vector<float> times;
    // Setting all three positions equal in the step formula leaves x = mean/omega^2, here 2/2.25 =
    // 0.889, whatever dt is. The run reaches time 40, where the transient has decayed by roughly
    // exp(-0.7 * 1.5 * 40), far below the tolerance.
    for (int k = 1; k <= 4000; ++k) times.push_back(static_cast<float>(k) * 0.01f);
    const run_result r = run("2\n0\n1.5\n0.7\n", steps(3, 4000, times));
    ASSERT_EQ(r.exit_status, 0);
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(r.out.back()[static_cast<size_t>(j)], 2.0 / (1.5 * 1.5), 1e-6);
}

struct count_case {
    float n_c, n_s;
    int channels;
};

TEST(Murvane, ChannelCountIsTruncatedAndACountBelowOneWritesNothing)
{
    // The cut is toward zero, so 3.999 gives 3 and 0.99 gives none; a NaN count also gives none.
    // The series lengths of 0 and -1 show that the length is not checked when there is no channel.
    const count_case cases[] = {{2.9f, 3, 2}, {1.0f, 3, 1}, {3.999f, 3, 3}, {0.99f, 3, 0}, {0.0f, 0, 0},
                                {-3.5f, -1, 0}, {__builtin_nanf(""), 0, 0}};
    for (const count_case& c : cases) {
        SCOPED_TRACE(c.n_c);
        // Below one channel the steps are still taken, with no table to run out of.
        const std::vector<float> times = c.channels > 0 ? std::vector<float>{0.1f, 0.2f, 0.3f}
                                                        : std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f, 0.5f};
        const run_result r = run("1\n0\n2\n0.3\n", steps(c.n_c, c.n_s, times));
        ASSERT_EQ(r.exit_status, 0) << (r.console.empty() ? "" : r.console.back());
        EXPECT_EQ(r.console, std::vector<std::string>{opening});
        for (const auto& out : r.out)
            for (int e = 0; e < 4; ++e) {
                if (e < c.channels)
                    EXPECT_NE(harness::bits(out[static_cast<size_t>(e)]), untouched) << "element " << e + 1;
                else
                    EXPECT_EQ(harness::bits(out[static_cast<size_t>(e)]), untouched) << "element " << e + 1;
            }
    }
}

TEST(Murvane, LaterCallsDoNotReadTheFile)
{
    const run_result r = run("1\n0\n2\n0.3\n", steps(1, 3, {0.1f, 0.2f, 0.3f}), 4, true);
    ASSERT_EQ(r.exit_status, 0);
    // A single opening line shows that the file was opened once, and the clean exit shows that the
    // later calls managed after it was deleted.
    EXPECT_EQ(r.console, std::vector<std::string>{opening});
    EXPECT_EQ(r.out.size(), 3u);
}

const char* const seeded = "0.5\n2.0\n3.0\n0.2\nseed 12345\n";

TEST(Murvane, SeededTableHoldsTheStreamChannelAfterChannelScaledThenShifted)
{
    const int n_s = 40, n_c = 3;
    std::vector<float> times;
    for (int k = 1; k <= n_s; ++k) times.push_back(static_cast<float>(k) * 0.05f);
    const std::vector<call> calls = steps(n_c + 0.5f, n_s, times);
    const run_result r = run(seeded, calls);
    ASSERT_EQ(r.exit_status, 0);

    // The expected table is rebuilt with the generator itself. All of channel 0 is drawn before
    // channel 1, so with n_s = 40 the first sample of channel 1 is at index 40. Drawing step by
    // step across the channels would give each channel other deviates.
    Tnormalstream stream;
    seed_stream(stream, 12345);
    std::vector<double> table(static_cast<size_t>(n_s * n_c));
    fill_normal(stream, n_s * n_c, table.data());  // column j holds deviates j*n_s+1 .. (j+1)*n_s
    // Scaled by sigma first, then shifted by the mean. The order counts, because shifting first
    // would scale the mean as well.
    for (double& f : table) f = f * 2.0 + 0.5;
    const auto expected = expected_outputs(oscillator_model(3.0, 0.2, n_c), calls, 4, [&](int k, size_t j) {
        return table[j * static_cast<size_t>(n_s) + static_cast<size_t>(k - 1)];
    });
    EXPECT_EQ(bits(r.out), bits(expected));
}

TEST(Murvane, HostRoundingModeNeitherChangesTheRunNorIsLost)
{
    // The host calls with rounding toward zero and flush-to-zero set.
    const std::vector<call> calls = steps(2, 6, {0.1f, 0.3f, 0.35f, 0.35f, 0.9f, 1.3f, 2.0f});
    const run_result plain = run(seeded, calls);
    // 0xFF80 is the default 0x1F80 plus 0x6000 for rounding toward zero and 0x8000 for
    // flush-to-zero. Status 3 from the child would mean that the word came back changed.
    const run_result host = run(seeded, calls, 4, false, 0xFF80);
    ASSERT_EQ(plain.exit_status, 0);
    ASSERT_EQ(host.exit_status, 0) << "the host's control word was not given back";
    EXPECT_EQ(bits(host.out), bits(plain.out));
}

TEST(Murvane, RepeatedTimesUseNoSample)
{
    // Two passes: the same run straight and with repeated calls at each time.
    const std::vector<float> straight = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f};
    const std::vector<float> repeated = {0.1f, 0.1f, 0.2f, 0.2f, 0.2f, 0.3f, 0.4f, 0.4f, 0.5f, 0.5f};
    const run_result a = run(seeded, steps(2, 5, straight));
    // Ten calls share a series of only 5 samples. If a repeated time used one up, the run would
    // end with the exhaustion fault and not just give other values.
    const run_result b = run(seeded, steps(2, 5, repeated));
    ASSERT_EQ(a.exit_status, 0);
    ASSERT_EQ(b.exit_status, 0);
    size_t i = 0;
    for (size_t k = 0; k < repeated.size(); ++k) {
        // `i` moves on only when the time changes, so it points at the straight run's output for
        // the same time: the sixth call, at 0.3, is compared with the third straight one.
        if (k > 0 && repeated[k] != repeated[k - 1]) ++i;
        EXPECT_EQ(bits({b.out[k]}), bits({a.out[i]})) << "call " << k + 1;
    }
}

TEST(Murvane, SameSeedSameRunOtherSeedOrNoSeedAnotherRun)
{
    const std::vector<call> calls = steps(2, 8, {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f});
    const auto one = bits(run(seeded, calls).out);
    EXPECT_EQ(bits(run(seeded, calls).out), one);
    EXPECT_NE(bits(run("0.5\n2.0\n3.0\n0.2\nseed 12346\n", calls).out), one);

    const auto free1 = bits(run("0.5\n2.0\n3.0\n0.2\n", calls).out);
    const auto free2 = bits(run("0.5\n2.0\n3.0\n0.2\n", calls).out);
    ASSERT_EQ(free1.size(), calls.size());
    for (size_t k = 0; k < calls.size(); ++k) {
        EXPECT_NE(free1[k][0], free2[k][0]) << "call " << k + 1;
        EXPECT_NE(free1[k][1], free2[k][1]) << "call " << k + 1;
        EXPECT_NE(free1[k][0], free1[k][1]) << "channels alike at call " << k + 1;
    }
}

TEST(Murvane, ForcingHasTheSetMeanAndSpreadAndChannelsAreUncorrelated)
{
    // omega = sqrt(2), zeta = 1/sqrt(2), dt = 1: c1 and c2 vanish to within
    // rounding, so every output is c3 * f(k, j) and gives the forcing back.
    const int n = 100000, n_c = 3;
    // These match the file text below: a = zeta*omega = 1, so c1 = 0, c2 = 2 - 2 = 0 and c3 = 1/2.
    // Each output is half its forcing, and dividing by c3, taking off the mean and dividing by
    // sigma gives back the standard deviate.
    const double mean = 0.25, sigma = 1.5, omega = 1.4142135623730951, zeta = 0.7071067811865476;
    std::vector<float> times;
    // Whole numbers up to 100000 are exact in float, which keeps every dt at exactly 1. Otherwise
    // c1 and c2 would no longer vanish and past positions would mix into the output.
    for (int k = 1; k <= n; ++k) times.push_back(static_cast<float>(k));
    const run_result r = run("0.25\n1.5\n1.4142135623730951\n0.7071067811865476\nseed 777\n", steps(n_c, n, times), n_c);
    ASSERT_EQ(r.exit_status, 0);
    ASSERT_EQ(r.out.size(), static_cast<size_t>(n));
    const double c3 = 1.0 / (zeta * omega + 1.0);

    std::vector<std::vector<double>> z(n_c);
    for (const auto& out : r.out)
        for (int j = 0; j < n_c; ++j) z[static_cast<size_t>(j)].push_back((out[static_cast<size_t>(j)] / c3 - mean) / sigma);
    // Standard error of a mean of n unit deviates, about 0.0032 here, so the mean may stray by
    // about 0.016. The variance's standard error is larger by sqrt(2). The seed is fixed, so the
    // result does not vary from run to run.
    const double se = 1 / std::sqrt(static_cast<double>(n));
    for (int j = 0; j < n_c; ++j) {
        SCOPED_TRACE(j + 1);
        const stats::moments m = stats::moments_of(z[static_cast<size_t>(j)]);
        EXPECT_NEAR(m.mean, 0.0, 5 * se);
        EXPECT_NEAR(m.variance, 1.0, 5 * std::sqrt(2.0) * se);
        const stats::chi_square_result c = stats::chi_square_normal(z[static_cast<size_t>(j)]);
        EXPECT_GT(c.bins, 60);
        EXPECT_LT(c.statistic, stats::chi_square_quantile(c.bins - 1, 3.72));  // p = 1e-4
        for (int i = 0; i < j; ++i) EXPECT_NEAR(stats::correlation(z[static_cast<size_t>(i)], z[static_cast<size_t>(j)]), 0.0, 5 * se);
    }
    EXPECT_NE(z[0], z[1]);
    EXPECT_NE(z[1], z[2]);
}

TEST(Murvane, CommentFormsOfTheFileGiveTheSameRun)
{
    // All three spell the values of `seeded`. Between them they cover trailing words, commas and
    // tabs, then blank lines, leading blanks and a Fortran D exponent (2D0 is 2.0), then carriage
    // returns before the line ends.
    const char* const files[] = {
        "0.5 mean\n2.0, sigma\n3.0\tomega\n0.2 zeta\nseed 12345 fixed\n",
        "\n  0.5\n\n2D0\n3.0E+00,,\n  2.0E-1 ! zeta\n\nseed\t12345\n",
        "0.5\r\n2\r\n3\r\n0.2\r\nseed 12345\r\n",
    };
    const std::vector<call> calls = steps(2, 4, {0.1f, 0.2f, 0.3f, 0.4f});
    const run_result plain = run(seeded, calls);
    ASSERT_EQ(plain.exit_status, 0);
    for (const char* file : files) {
        SCOPED_TRACE(file);
        const run_result r = run(file, calls);
        EXPECT_EQ(r.exit_status, 0);
        EXPECT_EQ(r.console, plain.console);
        EXPECT_EQ(bits(r.out), bits(plain.out));
    }
}

struct fault_case {
    const char* name;
    const char* file;  // null: no file; "/": a folder in the file's place
    std::vector<call> calls;
    std::vector<std::string> console;  // the last line may stop at "(": the system's own wording follows
};

// A file that cannot be opened gives no opening line; the other faults come after it. The negative
// length fails even at time 0, before any step is due. In the address-space case both counts are
// capped at 2147483647, and the byte count, about twice 2^64, has to be printed without wrapping.
const fault_case fault_cases[] = {
    {"missing file", nullptr, steps(1, 10, {0.1f}), {"murvane: cannot open the input file ./data\\murvane.inp ("}},
    {"folder in place of the file", "/", steps(1, 10, {0.1f}),
     {opening, "murvane: cannot read the input file ./data\\murvane.inp ("}},
    {"empty file", "", steps(1, 10, {0.1f}),
     {opening, "murvane: input file ./data\\murvane.inp: noise_mean, noise_sigma, osc_omega and osc_zeta are missing "
               "(the file holds none of the 4 values)"}},
    {"two values", "1.0 mean\n0.5 sigma\n", steps(1, 10, {0.1f}),
     {opening, "murvane: input file ./data\\murvane.inp: osc_omega and osc_zeta are missing (the file holds 2 of the 4 values)"}},
    {"value that is no number", "1\n2\nfast\n4\n", steps(1, 10, {0.1f}),
     {opening, "murvane: input file ./data\\murvane.inp: line 3: osc_omega must be a number, found 'fast'"}},
    {"seed that is no integer", "1\n2\n3\n4\nseed now\n", steps(1, 10, {0.1f}),
     {opening, "murvane: input file ./data\\murvane.inp: line 5: the seed line must give an integer after seed, found 'now'"}},
    {"series length 0 with one channel", "1\n2\n3\n4\n", steps(1, 0.9f, {0.1f}),
     {opening, "murvane: input 2, the series length, is 0: it must be at least 1 when input 1 gives 1 channel"}},
    {"negative series length with three channels", "1\n2\n3\n4\n", steps(3, -5, {0.0f}),
     {opening, "murvane: input 2, the series length, is -5: it must be at least 1 when input 1 gives 3 channels"}},
    {"step past the end of the series", "1\n2\n3\n4\n", steps(2, 2, {1.0f, 2.0f, 2.0f, 3.0f}),
     {opening, "murvane: the noise series of 2 samples is exhausted at time= 3.00000000000000E+0000: input 2 must be at "
               "least the number of steps of the run"}},
    {"step past the end after a first step at t0", "1\n2\n3\n4\n", steps(1, 1, {0.5f, 0.5f, 0.25f}),
     {opening, "murvane: the noise series of 1 sample is exhausted at time= 2.50000000000000E-0001: input 2 must be at "
               "least the number of steps of the run"}},
    {"table larger than any address space", "1\n2\n3\n4\n", steps(3e9f, 3e9f, {0.1f}),
     {opening, "murvane: cannot obtain memory for the noise series of 2147483647 samples x 2147483647 channels "
               "(36893488113059364872 bytes)"}},
#if !defined(__SANITIZE_ADDRESS__)  // the sanitizer's allocator reports such a request itself
    {"table the system refuses", "1\n2\n3\n4\n", steps(1000, 1e9f, {0.1f}),
     {opening, "murvane: cannot obtain memory for the noise series of 1000000000 samples x 1000 channels (8000000000000 bytes)"}},
#endif
};

void PrintTo(const fault_case& c, std::ostream* os) { *os << c.name; }

class Faults : public ::testing::TestWithParam<fault_case> {};

TEST_P(Faults, WriteOneLineAndEndTheProcessWithStatus1)
{
    const fault_case& c = GetParam();
    run_result r;
    // run can only write a plain file at that path, so this case makes its own folder: writing a
    // file below murvane.inp turns that name into a directory. It then makes just the first call.
    if (c.file && std::string(c.file) == "/") {
        harness::temp_dir dir;
        dir.write("data/murvane.inp/inside", "1\n2\n3\n4\n");
        const harness::child_result child = harness::run_in_child(
            [&] {
                harness::library lib("murvane");
                float in[3] = {c.calls[0].n_c, c.calls[0].n_s, c.calls[0].t}, out[4];
                lib.export4_of("murvane")(3, in, 4, out);
                return std::string("returned");
            },
            dir.path());
        r = {child.exit_status, harness::lines(child.console), {}};
    } else {
        r = run(c.file, c.calls);
    }
    EXPECT_EQ(r.exit_status, 1);
    // The count has to agree before the loop indexes both lists, so a mismatch stops the test here
    // and prints what the console held.
    ASSERT_EQ(r.console.size(), c.console.size()) << testing::PrintToString(r.console);
    for (size_t i = 0; i < c.console.size(); ++i) {
        const std::string& want = c.console[i];
        // Only a last line that ends in "(" is matched as a prefix, since the rest is the system's
        // error text. Every other line has to match in full.
        if (i + 1 == c.console.size() && want.back() == '(')
            EXPECT_EQ(r.console[i].substr(0, want.size()), want);
        else
            EXPECT_EQ(r.console[i], want);
    }
    EXPECT_TRUE(r.out.empty());  // the run did not go on
}

INSTANTIATE_TEST_SUITE_P(Murvane, Faults, ::testing::ValuesIn(fault_cases),
                         [](const ::testing::TestParamInfo<fault_case>& param) {
                             std::string n = param.param.name;
                             for (char& ch : n)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

}  // namespace
