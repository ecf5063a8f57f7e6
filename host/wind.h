// Free-stream wind speed at the hub over time.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "settings.h"

namespace simhost {

struct wind_field {
    // Points (time, speed) joined by straight lines (file, ramp) or held until
    // the next point (steps); before the first and after the last point the
    // end values hold.
    std::vector<std::pair<double, double>> points;
    bool hold = false;
    mutable size_t cursor = 0;  // last segment used: the loop asks in increasing time
};

// From the case; a wind file is read here (throws settings_error).
wind_field make_wind(const case_settings& c);

double wind_at(const wind_field& w, double t);

}  // namespace simhost
