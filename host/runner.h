// simhost's commands: one simulation in a process of its own, or a sweep of
// steady-wind simulations in parallel processes; working folders, console
// logs, summaries and plots.
#pragma once

#include <string>

#include "settings.h"

namespace simhost {

struct run_options {
    std::string library_folder;   // where the four libraries are
    std::string results = "results";
    bool plot = true;
    int jobs = 0;                 // sweep: parallel processes; 0 = one per core
    bool has_wind = false;        // sweep: --wind given
    double wind_from = 0, wind_to = 0, wind_step = 0;
};

// Exit status: 0 done, 1 the simulation failed or ended early, 3 a library
// could not be loaded.
int run_command(const case_settings& c, const run_options& o);
int sweep_command(const case_settings& c, const run_options& o);

}  // namespace simhost
