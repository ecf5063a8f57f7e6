// The normal-deviate generator: the uniform stream against its published
// reference values, the ziggurat's tables, the statistics of the deviates
// (moments, shape with both tails, independence), and the stream rules
// (fill continues the stream, seeds, the process's stream).
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "normal_deviates.h"
#include "stats.h"
#include "ziggurat_tables.h"

namespace {

std::vector<double> draw(uint64_t seed, size_t n)
{
    Tnormalstream s;
    seed_stream(s, seed);
    std::vector<double> v(n);
    fill_normal(s, static_cast<int64_t>(n), v.data());
    return v;
}

TEST(UniformStream, MatchesTheReferenceOutputsOfXoshiro256PlusPlus)
{
    // From the state {1, 2, 3, 4}: rotl(s0 + s3, 23) + s0, then the state update.
    Tnormalstream s{{1, 2, 3, 4}};
    EXPECT_EQ(next_uniform64(s), 41943041u);
    EXPECT_EQ(next_uniform64(s), 58720359u);
    EXPECT_EQ(next_uniform64(s), 3588806011781223u);
}

TEST(ZigguratTables, LayersHaveEqualAreaAndNestInsideEachOther)
{
    using namespace ziggurat;
    EXPECT_EQ(x[0], r);
    EXPECT_EQ(x[255], 0.0);
    EXPECT_EQ(f[255], 1.0);
    const double tail = std::sqrt(std::numbers::pi / 2) * std::erfc(r / std::sqrt(2.0));
    EXPECT_NEAR(r * f[0] + tail, v, 1e-15);
    EXPECT_NEAR(w[0] * 0x1.0p53 * f[0], v, 1e-15);  // base drawn as a rectangle of area v
    for (int i = 1; i < 256; ++i) {
        SCOPED_TRACE(i);
        ASSERT_LT(x[i], x[i - 1]);
        EXPECT_NEAR(x[i - 1] * (f[i] - f[i - 1]) / v, 1.0, 1e-12);
        EXPECT_NEAR(f[i] / std::exp(-0.5 * x[i] * x[i]), 1.0, 1e-14);
        EXPECT_EQ(w[i], x[i - 1] * 0x1.0p-53);
    }
    for (int i = 0; i < 256; ++i) {
        SCOPED_TRACE(i);
        // The fast acceptance stays inside the density: j < k[i] means j * w[i] < x[i]
        // (up to the rounding of the stored w and x), and it is not far inside.
        const long double kw = static_cast<long double>(k[i]) * w[i];
        EXPECT_LE(kw, x[i] * (1 + 0x1.0p-51L));
        EXPECT_GT(kw + 8 * static_cast<long double>(w[i]), x[i]);
    }
}

class NormalStatistics : public ::testing::Test {
protected:
    static void SetUpTestSuite() { sample = new std::vector<double>(draw(20261222, size_t{1} << 24)); }
    static void TearDownTestSuite() { delete sample; }
    static std::vector<double>* sample;
};
std::vector<double>* NormalStatistics::sample = nullptr;

TEST_F(NormalStatistics, MomentsAreThoseOfTheStandardNormal)
{
    const double n = static_cast<double>(sample->size());
    const stats::moments m = stats::moments_of(*sample);
    // Five standard errors of each estimate.
    EXPECT_NEAR(m.mean, 0.0, 5 * std::sqrt(1 / n));
    EXPECT_NEAR(m.variance, 1.0, 5 * std::sqrt(2 / n));
    EXPECT_NEAR(m.skewness, 0.0, 5 * std::sqrt(6 / n));
    EXPECT_NEAR(m.excess_kurtosis, 0.0, 5 * std::sqrt(24 / n));
}

TEST_F(NormalStatistics, ShapeFitsTheNormalIncludingTheTails)
{
    const stats::chi_square_result c = stats::chi_square_normal(*sample);
    EXPECT_GT(c.bins, 90);  // the bins reach beyond |x| = 4.5
    EXPECT_LT(c.statistic, stats::chi_square_quantile(c.bins - 1, 3.72)) << c.bins << " bins";  // p = 1e-4
    EXPECT_LT(stats::ks_scaled(std::vector<double>(sample->begin(), sample->begin() + (1 << 20))), 1.95);  // p = 0.001
}

TEST_F(NormalStatistics, TailCountsMatchTheNormalBeyondTheBaseLayer)
{
    // The tail beyond r = 3.654 is drawn by a method of its own: count both
    // tails beyond a few thresholds against the normal's expectation.
    const double n = static_cast<double>(sample->size());
    for (double t : {3.0, ziggurat::r, 4.0, 4.5, 5.0}) {
        double count = 0;
        for (double x : *sample) count += std::fabs(x) > t ? 1 : 0;
        const double expected = n * std::erfc(t / std::sqrt(2.0));
        EXPECT_NEAR(count, expected, 5 * std::sqrt(expected) + 1) << "beyond " << t;
    }
    double largest = 0;
    for (double x : *sample) largest = std::max(largest, std::fabs(x));
    EXPECT_GT(largest, 5.0);
    EXPECT_LT(largest, 7.5);
}

TEST_F(NormalStatistics, SuccessiveDeviatesAreUncorrelated)
{
    const size_t n = sample->size() - 2;
    for (size_t lag : {1u, 2u}) {
        std::vector<double> a(sample->begin(), sample->begin() + static_cast<long>(n));
        std::vector<double> b(sample->begin() + static_cast<long>(lag), sample->begin() + static_cast<long>(n + lag));
        EXPECT_NEAR(stats::correlation(a, b), 0.0, 5 / std::sqrt(static_cast<double>(n))) << "lag " << lag;
        // Sizes of neighbours are independent as well (squares correlate under a dependence of the magnitudes).
        for (auto& x : a) x *= x;
        for (auto& x : b) x *= x;
        EXPECT_NEAR(stats::correlation(a, b), 0.0, 5 / std::sqrt(static_cast<double>(n))) << "lag " << lag;
    }
}

TEST(NormalStream, FillContinuesTheStreamOneDeviateAfterTheOther)
{
    Tnormalstream a, b;
    seed_stream(a, 99);
    seed_stream(b, 99);
    std::vector<double> filled(1000);
    fill_normal(a, 400, filled.data());
    fill_normal(a, 600, filled.data() + 400);
    for (size_t i = 0; i < filled.size(); ++i) ASSERT_EQ(filled[i], next_normal(b)) << i;
}

TEST(NormalStream, SameSeedRepeatsAndNeighbouringSeedsDiffer)
{
    EXPECT_EQ(draw(7, 100), draw(7, 100));
    const std::vector<double> a = draw(7, 100), b = draw(8, 100);
    int equal = 0;
    for (size_t i = 0; i < a.size(); ++i) equal += a[i] == b[i];
    EXPECT_EQ(equal, 0);
    EXPECT_NE(draw(0, 10), draw(uint64_t(-1), 10));
}

TEST(NormalStream, SystemSeedsDifferFromOneStreamToTheNext)
{
    Tnormalstream a, b;
    seed_stream_from_system(a);
    seed_stream_from_system(b);
    EXPECT_NE(next_uniform64(a), next_uniform64(b));
}

TEST(NormalStream, ProcessStreamTakesItsSeedAndRefusesCountsBelowOne)
{
    double sentinel[2] = {-7.0, -7.0};
    EXPECT_FALSE(normal_deviates(0, sentinel));
    EXPECT_FALSE(normal_deviates(-5, sentinel));
    EXPECT_EQ(sentinel[0], -7.0);

    normal_seed(31337);
    std::vector<double> got(50);
    ASSERT_TRUE(normal_deviates(20, got.data()));
    ASSERT_TRUE(normal_deviates(30, got.data() + 20));
    EXPECT_EQ(got, draw(31337, 50));
}

}  // namespace
