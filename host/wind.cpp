/*
 * Turns the wind settings of a case into a list of (time, speed) points and looks up the speed at
 * a given time. Steady, ramp and steps cases build the points from the settings; every other type
 * reads them from a file. The lookup moves a cursor inside the field even through a const
 * reference, so two threads must not query one field together.
 */
#include "wind.h"

#include <charconv>
#include <fstream>

namespace simhost {

namespace {

std::vector<std::pair<double, double>> read_wind_file(const case_settings& c)
{
    const std::string path = case_path(c, c.wind.file).string();
    std::ifstream in(path);
    if (!in) throw settings_error(c.source + ": wind.file: cannot open " + path);
    std::vector<std::pair<double, double>> pts;
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        ++n;
        const auto first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos || line[first] == '#') continue;
        double v[2];
        const char* p = line.data() + first;
        const char* end = line.data() + line.size();
        bool ok = true;
        for (double& x : v) {
            while (p < end && (*p == ' ' || *p == '\t' || *p == ',')) ++p;
            const auto r = std::from_chars(p, end, x);
            ok = ok && r.ec == std::errc();
            p = r.ptr;
        }
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\r')) ++p;
        // A time equal to or before the previous row's is refused because wind_at searches the
        // points in time order.
        if (!ok || p != end || v[1] < 0 || (!pts.empty() && v[0] <= pts.back().first))
            throw settings_error(path + ":" + std::to_string(n) +
                                 ": expected two numbers, time [s] increasing and wind speed [m/s] >= 0");
        pts.emplace_back(v[0], v[1]);
    }
    if (pts.empty()) throw settings_error(path + ": the wind file holds no (time, speed) rows");
    return pts;
}

}  // namespace

wind_field make_wind(const case_settings& c)
{
    wind_field w;
    const auto& s = c.wind;
    if (s.type == "steady") {
        w.points = {{0.0, s.speed}};
    } else if (s.type == "ramp") {
        w.points = {{s.ramp_start, s.ramp_from}, {s.ramp_end, s.ramp_to}};
    } else if (s.type == "steps") {
        w.points.emplace_back(0.0, s.speed);
        for (const auto& p : s.steps) {
            // A step at or before time 0 replaces the starting speed: speed 8 with steps (0, 10)
            // and (60, 12) gives the points (0, 10) and (60, 12).
            if (p.first <= 0.0) w.points.front().second = p.second;
            else w.points.push_back(p);
        }
        w.hold = true;
    } else {
        w.points = read_wind_file(c);
    }
    return w;
}

double wind_at(const wind_field& w, double t)
{
    const auto& p = w.points;
    if (t <= p.front().first) return p.front().second;
    if (t >= p.back().first) return p.back().second;
    // The cursor is reused only if its segment starts at or before t; otherwise the scan restarts
    // at 0. As t lies before the last point here, p[i + 1] exists.
    size_t i = w.cursor < p.size() - 1 && p[w.cursor].first <= t ? w.cursor : 0;
    while (p[i + 1].first <= t) ++i;
    w.cursor = i;
    if (w.hold) return p[i].second;
    const double f = (t - p[i].first) / (p[i + 1].first - p[i].first);
    return p[i].second + f * (p[i + 1].second - p[i].second);
}

}  // namespace simhost
