// Rotor performance: power and thrust coefficients over tip-speed ratio and
// pitch angle, from an analytic approximation or from a Cp/Ct/Cq surface file.
#pragma once

#include <string>
#include <vector>

namespace simhost {

// A surface file: a row of pitch angles [deg], a row of tip-speed ratios,
// then the Cp, Ct and Cq matrices (one row per tip-speed ratio, one column
// per pitch angle). Lines starting with '#' and blank lines are skipped; the
// wind-speed line after the tip-speed ratios is read and ignored.
struct performance_table {
    std::vector<double> pitch;   // [deg], increasing
    std::vector<double> tsr;     // [-], increasing
    std::vector<double> cp, ct, cq;  // row-major: [i_tsr * pitch.size() + j_pitch]
};

// Reads a surface file; throws std::runtime_error with the file name and line.
performance_table read_performance_table(const std::string& path);

// Bilinear interpolation in a matrix of the table; outside the table the
// nearest edge value is used.
double table_lookup(const performance_table& t, const std::vector<double>& m, double tsr, double pitch_deg);

struct rotor_model {
    bool analytic = true;
    performance_table table;
};

struct coefficients {
    double cp;  // power coefficient P / (1/2 rho pi R^2 V^3)
    double ct;  // thrust coefficient T / (1/2 rho pi R^2 V^2)
    double cq;  // torque coefficient Q / (1/2 rho pi R^3 V^2) = Cp / lambda, finite at standstill
};

// Power and thrust coefficients at tip-speed ratio `tsr` and pitch `pitch_deg`.
//
// analytic: Heier's Cp = 0.5176 (116/li - 0.4 th - 5) exp(-21/li) + 0.0068 lambda,
//           1/li = 1/(lambda + 0.08 th) - 0.035/(th^3 + 1), th in degrees
//           (th below 0 counts as 0);
//           Ct from one-dimensional momentum theory: Cp = 4a(1-a)^2, Ct = 4a(1-a),
//           a <= 1/3, Ct >= 0.
// Both models are taken as they are up to the top pitch (30 deg for the
// analytic model, the table's last pitch otherwise) and down to the lowest
// tip-speed ratio (2, or the table's first); below it Cp falls linearly to 0
// at standstill (the torque coefficient Cp/lambda stays finite); above the
// highest (14 for the analytic model, the table's last) Cp and Ct hold their
// values there; above the top
// pitch Cp blends linearly to the feathered-blade drag law -0.001 lambda^3
// and Ct to 0 at 90 deg.
coefficients rotor_coefficients(const rotor_model& m, double tsr, double pitch_deg);

}  // namespace simhost
