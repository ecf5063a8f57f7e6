// simhost: a stand-in host that loads the turbine controller, the pitch
// servo, the noise-load and the damping libraries by file name and runs
// closed-loop simulations of a 5 MW turbine, fixed or floating.
#include <CLI/CLI.hpp>

#include <charconv>
#include <cstdio>
#include <exception>
#include <string>

#include "loader.h"
#include "runner.h"
#include "settings.h"

namespace {

// "from:to:step" in m/s.
bool parse_wind_range(const std::string& s, simhost::run_options& o)
{
    // "4:25:1" gives 4, 25 and 1. The options are written only after all the checks, so a bad
    // range leaves them unchanged.
    double v[3];
    const char* p = s.data();
    const char* end = p + s.size();
    for (int i = 0; i < 3; ++i) {
        const auto r = std::from_chars(p, end, v[i]);
        if (r.ec != std::errc()) return false;
        p = r.ptr;
        if (i < 2) {
            // A colon must follow the first two numbers; after the third, p has to be at the end,
            // so "4:25:1x" fails below.
            if (p == end || *p != ':') return false;
            ++p;
        }
    }
    // The comparisons are negated so that NaN, which from_chars accepts, is refused as well. FROM
    // equal to TO passes.
    if (p != end || !(v[0] > 0) || !(v[1] >= v[0]) || !(v[2] > 0)) return false;
    o.has_wind = true;
    o.wind_from = v[0];
    o.wind_to = v[1];
    o.wind_step = v[2];
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    CLI::App app{"simhost: closed-loop turbine simulations with the controller, servo, noise-load and damping "
                 "libraries loaded by file name"};
    // Exactly one subcommand must be given, so a bare call is a parse error and ends with 2.
    app.require_subcommand(1);
    simhost::run_options o;
    // Set before the options are declared, because capture_default_str copies the current value
    // into the help text.
    o.library_folder = simhost::default_library_folder();
    std::string case_file;
    bool no_plot = false;

    // Both subcommands bind the same variables, which works since only one of them can be given.
    // The variables are held by reference and must live until parse has run.
    const auto common = [&](CLI::App* sub) {
        sub->add_option("CASE", case_file, "case settings (YAML); without it the built-in default case");
        sub->add_option("--lib-dir", o.library_folder, "folder of the libraries")->capture_default_str();
        sub->add_option("--results", o.results, "folder of the results: <results>/<case name>/")->capture_default_str();
        sub->add_flag("--no-plot", no_plot, "do not draw the PNG");
    };
    CLI::App* run = app.add_subcommand("run", "one simulation: timeseries.csv, a summary and a plot");
    common(run);
    CLI::App* sweep = app.add_subcommand("sweep", "steady-wind simulations in parallel: the settled operating points "
                                                  "and the power curve");
    common(sweep);
    // Kept as text here and split after parsing, so a bad range gets its own message.
    std::string wind;
    sweep->add_option("--wind", wind, "wind speeds FROM:TO:STEP in m/s (default: the case's sweep settings, 4:25:1)");
    sweep->add_option("-j,--jobs", o.jobs, "parallel processes (default: one per core)")->check(CLI::Range(1, 4096));
    CLI::App* show = app.add_subcommand("default-case", "print the built-in default case (a start for your own)");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // --help prints and ends well; a bad option is a usage error (2).
        return app.exit(e) == 0 ? 0 : 2;
    }
    o.plot = !no_plot;

    // Answered before any case file is loaded.
    if (show->parsed()) {
        std::fputs(simhost::builtin_case_text().c_str(), stdout);
        return 0;
    }
    // Without --wind, has_wind is left as it was and the range comes from the case's sweep
    // settings.
    if (!wind.empty() && !parse_wind_range(wind, o)) {
        std::fprintf(stderr, "simhost: --wind: expected FROM:TO:STEP with 0 < FROM <= TO and STEP > 0, got %s\n",
                     wind.c_str());
        return 2;
    }
    try {
        const simhost::case_settings c =
            case_file.empty() ? simhost::builtin_case() : simhost::load_case_file(case_file);
        // default-case has already returned, so what is not run must be sweep.
        return run->parsed() ? simhost::run_command(c, o) : simhost::sweep_command(c, o);
    } catch (const simhost::settings_error& e) {
        // Exit code 2 stands for wrong input, as with a bad option. Other failures, such as a
        // library that cannot be loaded, end with 1.
        std::fprintf(stderr, "simhost: %s\n", e.what());
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "simhost: %s\n", e.what());
        return 1;
    }
}
