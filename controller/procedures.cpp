/*
 * Implements the interpolation, first-order filter, PID and optimal-pitch lookup used by the
 * control step. Expressions are evaluated in xreal, where arithmetic faults raise, and rounded to
 * single by sng. The filter and the PID shift their history first, compute from it, then store the
 * latest values for the next step. GetOptiPitch only picks two table rows and leaves the
 * arithmetic to interpolate.
 */
#include "procedures.h"

float interpolate(float x, float x0, float x1, float f0, float f1)
{
    // Equal support points would divide by zero below.
    if (x0 == x1) return f0;
    return sng(lazy<xreal>([&](auto r) {
        using R = decltype(r);
        return ((R(x) - x1) / (R(x0) - x1)) * f0 + ((R(x) - x0) / (R(x1) - x0)) * f1;
    }));
}

float firstorderfilter(float deltat, int32_t stepno, Tfirstordervar& firstordervar, float x)
{
    auto& v = firstordervar;
    float y = x;
    if (stepno == 1) {
        v.x1_old = x;
        v.y1_old = x;
    } else {
        if (v.stepno1 < stepno) {
            v.x1_old = v.x1;
            v.y1_old = v.y1;
        }
        y = sng(lazy<xreal>([&](auto r) {
            using R = decltype(r);
            const R two_tau = R(2) * v.tau;
            return (((R(x) + v.x1_old) - v.y1_old) * deltat + two_tau * v.y1_old) / (two_tau + deltat);
        }));
    }
    v.x1 = x;
    v.y1 = y;
    v.stepno1 = stepno;
    return y;
}

namespace {

constexpr long double eps = 1e-6L;

// Clamp to [outmin, outmax]; a value that is not >= outmin (NaN included) takes outmin.
float clamp_to_limits(float value, const Tpidvar& v)
{
    if (!(value >= v.outmin)) return v.outmin;
    if (value > v.outmax) return v.outmax;
    return value;
}

// Rate limit of `value` against the previous step's `previous`.
float rate_limit(float value, float previous, float deltat, float velmax)
{
    // A velmax at or below eps switches the limit off; it does not freeze the output.
    if (!(xreal(velmax) > eps)) return value;
    const xreal change = lazy<xreal>([&](auto r) { return decltype(r)(value) - previous; });
    if (lazy<xreal>([&](auto r) { return xabs(decltype(r)(change.v)) / deltat; }) > xreal(velmax)) {
        const int s = change > xreal(0) ? 1 : (change < xreal(0) ? -1 : 0);
        // From previous 0 towards value 1 with deltat 0.1 and velmax 2, the rate of 10 is too high
        // and the result is 0.2.
        return sng(lazy<xreal>([&](auto r) { return (decltype(r)(s) * velmax) * deltat + previous; }));
    }
    return value;
}

}  // namespace

float PID(int32_t stepno, float deltat, float kgain, Tpidvar& PIDvar, float error)
{
    auto& v = PIDvar;
    if (stepno == 1) {
        v.outset1 = v.outres1 = v.error1 = 0;
        v.error1_old = v.outset1_old = v.outres1_old = 0;
    }
    if (v.stepno1 < stepno) {
        v.outset1_old = v.outset1;
        v.outres1_old = v.outres1;
        v.error1_old = v.error1;
    }
    v.outset = sng(lazy<xreal>([&](auto r) { return ((decltype(r)(error) * kgain) * v.Kint) * deltat + v.outset1_old; }));
    v.outset = clamp_to_limits(v.outset, v);
    // The limited value is stored as history, so the integral cannot wind up freely. Because the
    // rate limit comes after the clamp, the result may lie outside limits that have just jumped.
    v.outset = rate_limit(v.outset, v.outset1_old, deltat, v.velmax);
    v.outpro = sng(lazy<xreal>([&](auto r) { return (decltype(r)(kgain) * v.Kpro) * error; }));
    v.outdif = sng(lazy<xreal>([&](auto r) {
        using R = decltype(r);
        return ((R(kgain) * v.Kdif) * (R(error) - v.error1_old)) / deltat;
    }));
    v.outres = sng(lazy<xreal>([&](auto r) { return (decltype(r)(v.outset) + v.outpro) + v.outdif; }));
    v.outres = clamp_to_limits(v.outres, v);
    v.outres = rate_limit(v.outres, v.outres1_old, deltat, v.velmax);
    v.outset1 = v.outset;
    v.outres1 = v.outres;
    v.error1 = error;
    v.stepno1 = stepno;
    return stepno == 0 ? 0.0f : v.outres;
}

float GetOptiPitch(float wsp)
{
    const Twpdata& t = regulatorvar.OPdatavar;
    int32_t i = 1;
    // Wind speeds must ascend. With rows at 4, 5 and 6, a wsp of 5.5 stops at row 3 and
    // interpolates between rows 2 and 3.
    for (;;) {
        if (i > maxwplines) raise_fault(fault_kind::index_range);
        if (t.wpdata[i - 1][0] > wsp || i >= t.lines) break;
        ++i;
    }
    // A speed below the first row has no row before it, so rows 1 and 2 are extended downwards.
    if (i == 1) i = 2;
    return interpolate(wsp, t.wpdata[i - 2][0], t.wpdata[i - 1][0], t.wpdata[i - 2][1], t.wpdata[i - 1][1]);
}
