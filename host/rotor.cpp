/*
 * Turns a tip-speed ratio and a pitch angle into power, thrust and torque coefficients.
 * rotor_coefficients brings both inputs into the model's range, takes the values there from
 * in_range, then extends them down to standstill and out to feather. in_range uses either the
 * analytic formula with momentum theory or interpolation in a table. read_performance_table checks
 * the table's size and order, on which table_lookup relies.
 */
#include "rotor.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <stdexcept>

namespace simhost {

namespace {

constexpr double analytic_top_pitch = 30.0;  // [deg]
constexpr double analytic_low_tsr = 2.0;
constexpr double analytic_high_tsr = 14.0;
constexpr double feather_pitch = 90.0;       // [deg]
constexpr double feather_drag = 0.001;       // Cp = -feather_drag * lambda^3 at feather

// Heier's form (Grid Integration of Wind Energy Conversion Systems, 1998),
// with the linear term of the common MATLAB/Simulink variant, th in degrees.
double heier_cp(double tsr, double th)
{
    // At th = -1 the term th^3 + 1 would be zero, so negative angles are cut off before the
    // division.
    th = std::max(th, 0.0);
    const double inv_li = 1.0 / (tsr + 0.08 * th) - 0.035 / (th * th * th + 1.0);
    return 0.5176 * (116.0 * inv_li - 0.4 * th - 5.0) * std::exp(-21.0 * inv_li) + 0.0068 * tsr;
}

// Thrust coefficient of an ideal actuator disc with power coefficient cp.
double momentum_ct(double cp)
{
    if (cp <= 0.0) return 0.0;
    // 16/27 is the largest cp the disc theory allows, reached at a = 1/3, where Ct = 4/3 * 2/3 =
    // 8/9. A larger cp has no root for the search below.
    if (cp >= 16.0 / 27.0) return 8.0 / 9.0;
    double lo = 0.0, hi = 1.0 / 3.0;  // 4a(1-a)^2 increases on [0, 1/3]
    // Forty halvings narrow a to about 3e-13. For cp = 0.512 they settle at a = 0.2, so Ct = 4 *
    // 0.2 * 0.8 = 0.64.
    for (int i = 0; i < 40; ++i) {
        const double a = 0.5 * (lo + hi);
        (4.0 * a * (1.0 - a) * (1.0 - a) < cp ? lo : hi) = a;
    }
    const double a = 0.5 * (lo + hi);
    return 4.0 * a * (1.0 - a);
}

// The zero for cq is a placeholder that rotor_coefficients overwrites.
coefficients in_range(const rotor_model& m, double tsr, double pitch)
{
    if (m.analytic) {
        const double l = std::min(tsr, analytic_high_tsr);
        const double cp = heier_cp(l, pitch);
        return {cp, momentum_ct(cp), 0.0};
    }
    return {table_lookup(m.table, m.table.cp, tsr, pitch), table_lookup(m.table, m.table.ct, tsr, pitch), 0.0};
}

[[noreturn]] void bad(const std::string& path, int line, const std::string& what)
{
    throw std::runtime_error(path + ":" + std::to_string(line) + ": " + what);
}

// The numbers of one line; false when a field is not a number.
bool numbers_of(const std::string& line, std::vector<double>& out)
{
    out.clear();
    const char* p = line.data();
    const char* end = p + line.size();
    while (p < end) {
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\r' || *p == ',')) ++p;
        if (p == end) break;
        double v;
        // std::from_chars does not accept a leading plus sign, so it is stepped over.
        const char* q = (*p == '+') ? p + 1 : p;
        const auto r = std::from_chars(q, end, v);
        if (r.ec != std::errc() || (r.ptr < end && *r.ptr != ' ' && *r.ptr != '\t' && *r.ptr != '\r' && *r.ptr != ','))
            return false;
        out.push_back(v);
        p = r.ptr;
    }
    return true;
}

}  // namespace

performance_table read_performance_table(const std::string& path)
{
    std::ifstream in(path);
    if (!in) throw std::runtime_error(path + ": cannot open the rotor performance file");
    performance_table t;
    std::vector<std::vector<double>*> rows_of;
    int stage = 0;  // 0 pitch, 1 tsr, 2 wind, 3 cp, 4 ct, 5 cq, 6 done
    std::string line;
    std::vector<double> v;
    int n = 0;
    while (stage < 6 && std::getline(in, line)) {
        ++n;
        const auto first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos || line[first] == '#') continue;
        if (!numbers_of(line, v) || v.empty()) bad(path, n, "expected a row of numbers");
        switch (stage) {
        case 0:
            t.pitch = v;
            ++stage;
            break;
        case 1:
            t.tsr = v;
            ++stage;
            break;
        case 2:
            ++stage;  // wind speed of the surfaces: not used
            break;
        default: {
            std::vector<double>& m = stage == 3 ? t.cp : stage == 4 ? t.ct : t.cq;
            if (v.size() != t.pitch.size())
                bad(path, n, "expected " + std::to_string(t.pitch.size()) + " values (one per pitch angle), got " +
                                 std::to_string(v.size()));
            m.insert(m.end(), v.begin(), v.end());
            // With 3 pitch angles and 4 tip-speed ratios a matrix is full after 12 values, and the
            // next row starts the following matrix. Once Cq is full the loop ends, so later lines
            // are not read.
            if (m.size() == t.pitch.size() * t.tsr.size()) ++stage;
        }
        }
    }
    if (stage < 6) bad(path, n, "the file ends before the Cp, Ct and Cq matrices are complete");
    // table_lookup needs strictly rising axes for its binary search and for a nonzero interval to
    // divide by, and two entries to form a cell.
    const auto increasing = [](const std::vector<double>& a) {
        for (size_t i = 1; i < a.size(); ++i)
            if (!(a[i] > a[i - 1])) return false;
        return a.size() >= 2;
    };
    if (!increasing(t.pitch)) bad(path, 0, "the pitch angles must be at least two, in increasing order");
    if (!increasing(t.tsr)) bad(path, 0, "the tip-speed ratios must be at least two, in increasing order");
    return t;
}

double table_lookup(const performance_table& t, const std::vector<double>& m, double tsr, double pitch_deg)
{
    const auto cell = [](const std::vector<double>& axis, double x, size_t& i, double& f) {
        if (x <= axis.front()) {
            i = 0;
            f = 0.0;
        } else if (x >= axis.back()) {
            // Choosing the last cell with f = 1 gives the edge value while i + 1 stays a valid
            // index.
            i = axis.size() - 2;
            f = 1.0;
        } else {
            // On an axis 2, 4, 6 the value 5 gives i = 1 and f = 0.5.
            i = static_cast<size_t>(std::upper_bound(axis.begin(), axis.end(), x) - axis.begin()) - 1;
            f = (x - axis[i]) / (axis[i + 1] - axis[i]);
        }
    };
    size_t i, j;
    double fi, fj;
    cell(t.tsr, tsr, i, fi);
    cell(t.pitch, pitch_deg, j, fj);
    const size_t w = t.pitch.size();
    const double a = m[i * w + j], b = m[i * w + j + 1];
    const double c = m[(i + 1) * w + j], d = m[(i + 1) * w + j + 1];
    return (1.0 - fi) * ((1.0 - fj) * a + fj * b) + fi * ((1.0 - fj) * c + fj * d);
}

coefficients rotor_coefficients(const rotor_model& m, double tsr, double pitch_deg)
{
    const double top = m.analytic ? analytic_top_pitch : m.table.pitch.back();
    const double low = m.analytic ? analytic_low_tsr : m.table.tsr.front();
    const double pitch = std::min(pitch_deg, top);
    tsr = std::max(tsr, 0.0);
    const double at = std::max(tsr, low);
    coefficients c = in_range(m, at, pitch);
    // For the analytic model at tsr = 1, cp is evaluated at 2, cq is half of that, and cp then
    // becomes cq * 1. Ct keeps its value from the lowest ratio.
    c.cq = c.cp / at;
    if (tsr < low) c.cp = c.cq * tsr;
    if (pitch_deg > top) {
        // With top = 30 a pitch of 60 deg gives w = 0.5, and from 90 deg on w stays 1. The drag
        // terms use the actual tsr, so cp = cq * tsr still holds after the blend.
        const double w = std::min((pitch_deg - top) / (feather_pitch - top), 1.0);
        c.cp = (1.0 - w) * c.cp - w * feather_drag * tsr * tsr * tsr;
        c.cq = (1.0 - w) * c.cq - w * feather_drag * tsr * tsr;
        c.ct = (1.0 - w) * c.ct;
    }
    return c;
}

}  // namespace simhost
