// Small statistics for the tests of the normal deviates: moments, a
// chi-square test of the normal shape on bins that reach into both tails,
// and the Kolmogorov-Smirnov distance.
#pragma once

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace stats {

inline double normal_cdf(double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); }

struct moments {
    double mean, variance, skewness, excess_kurtosis;
};

inline moments moments_of(const std::vector<double>& v)
{
    const double n = static_cast<double>(v.size());
    double s = 0;
    for (double x : v) s += x;
    const double m = s / n;
    double m2 = 0, m3 = 0, m4 = 0;
    for (double x : v) {
        const double d = x - m, d2 = d * d;
        m2 += d2;
        m3 += d2 * d;
        m4 += d2 * d2;
    }
    m2 /= n;
    m3 /= n;
    m4 /= n;
    return {m, m2 * n / (n - 1), m3 / std::pow(m2, 1.5), m4 / (m2 * m2) - 3.0};
}

// Upper quantile of the chi-square distribution with `df` degrees of
// freedom for the standard normal quantile z (Wilson-Hilferty).
inline double chi_square_quantile(double df, double z)
{
    const double c = 2.0 / (9.0 * df);
    return df * std::pow(1.0 - c + z * std::sqrt(c), 3.0);
}

// P(lo < X <= hi) for a standard normal X, precise in both tails.
inline double probability_between(double lo, double hi)
{
    if (lo >= 0) return 0.5 * (std::erfc(lo / std::sqrt(2.0)) - std::erfc(hi / std::sqrt(2.0)));
    if (hi <= 0) return 0.5 * (std::erfc(-hi / std::sqrt(2.0)) - std::erfc(-lo / std::sqrt(2.0)));
    return 1.0 - probability_between(-HUGE_VAL, lo) - probability_between(hi, HUGE_VAL);
}

struct chi_square_result {
    double statistic;
    int bins;
};

// Bins of width 0.1 on [-6, 6] and the two open tails, adjacent bins merged
// from the outside in until each expects at least `min_expected` values.
inline chi_square_result chi_square_normal(const std::vector<double>& v, double min_expected = 20.0)
{
    std::vector<double> edges;  // inner edges
    for (int i = -60; i <= 60; ++i) edges.push_back(i / 10.0);
    const size_t cells = edges.size() + 1;
    std::vector<double> observed(cells, 0.0), expected(cells, 0.0);
    for (double x : v) observed[static_cast<size_t>(std::upper_bound(edges.begin(), edges.end(), x) - edges.begin())] += 1;
    const double n = static_cast<double>(v.size());
    const double inf = HUGE_VAL;
    for (size_t c = 0; c < cells; ++c) {
        const double lo = c == 0 ? -inf : edges[c - 1];
        const double hi = c == cells - 1 ? inf : edges[c];
        expected[c] = n * probability_between(lo, hi);
    }
    // Merge: lower side from the left, upper side from the right.
    std::vector<double> o, e;
    double ao = 0, ae = 0;
    size_t c = 0;
    for (; c < cells / 2; ++c) {
        ao += observed[c];
        ae += expected[c];
        if (ae >= min_expected) o.push_back(ao), e.push_back(ae), ao = ae = 0;
    }
    std::vector<double> uo, ue;
    double bo = 0, be = 0;
    for (size_t d = cells; d-- > c;) {
        bo += observed[d];
        be += expected[d];
        if (be >= min_expected) uo.push_back(bo), ue.push_back(be), bo = be = 0;
    }
    // What is left over joins the innermost bins.
    if (!o.empty()) o.back() += ao, e.back() += ae;
    if (!uo.empty()) uo.back() += bo, ue.back() += be;
    for (size_t d = uo.size(); d-- > 0;) o.push_back(uo[d]), e.push_back(ue[d]);
    double chi2 = 0;
    for (size_t i = 0; i < o.size(); ++i) chi2 += (o[i] - e[i]) * (o[i] - e[i]) / e[i];
    return {chi2, static_cast<int>(o.size())};
}

// sqrt(n) times the largest distance between the empirical distribution
// and the standard normal one.
inline double ks_scaled(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const double n = static_cast<double>(v.size());
    double d = 0;
    for (size_t i = 0; i < v.size(); ++i) {
        const double f = normal_cdf(v[i]);
        d = std::max({d, f - static_cast<double>(i) / n, static_cast<double>(i + 1) / n - f});
    }
    return d * std::sqrt(n);
}

// Pearson correlation of two samples of the same length.
inline double correlation(const std::vector<double>& a, const std::vector<double>& b)
{
    const double n = static_cast<double>(a.size());
    double ma = 0, mb = 0;
    for (size_t i = 0; i < a.size(); ++i) ma += a[i], mb += b[i];
    ma /= n;
    mb /= n;
    double sab = 0, saa = 0, sbb = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        sab += (a[i] - ma) * (b[i] - mb);
        saa += (a[i] - ma) * (a[i] - ma);
        sbb += (b[i] - mb) * (b[i] - mb);
    }
    return sab / std::sqrt(saa * sbb);
}

}  // namespace stats
