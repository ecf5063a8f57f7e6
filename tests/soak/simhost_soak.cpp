// Soak run of the stand-in host's floating case: the built-in default case
// (the floating turbine, every library called in each step) stretched to
// <steps> steps of 0.01 s, run in a child process while this one watches
// the child's memory and its progress.
//
//   simhost_soak <steps> [<library folder>]
//
// The time series goes to /dev/null (it is still formatted). Reports the
// child's VmRSS, VmHWM and RssAnon once the first steps are done and near
// the end, and the cost per step of each tenth of the run (wall time over
// simulated time, from the progress the simulation publishes). Fails
// (exit 1) when the anonymous memory grew by more than 256 KiB after the
// first steps or the peak by more than 1 MiB, or when the last tenth cost
// more than three times the first.
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "memory_use.h"

#include "loader.h"
#include "rotor.h"
#include "settings.h"
#include "simulation.h"

namespace fs = std::filesystem;

namespace {


void write(const fs::path& p, const std::string& text)
{
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: simhost_soak <steps> [<library folder>]\n");
        return 2;
    }
    const long long steps = std::atoll(argv[1]);
    if (steps < 1000) {
        std::fprintf(stderr, "simhost_soak: at least 1000 steps\n");
        return 2;
    }
    const std::string folder = fs::absolute(argc > 2 ? argv[2] : RILMO_LIB_DIR).string();

    simhost::case_settings c = simhost::builtin_case();
    c.duration = static_cast<double>(steps) * c.time_step;
    const simhost::rotor_model rotor = simhost::make_rotor(c);
    char dir[] = "/tmp/rilmo-simhost-soak-XXXXXX";
    if (!mkdtemp(dir)) return 2;
    write(fs::path(dir) / "control" / ("rilmo_input_rv42tz." + std::to_string(c.controller.set)),
          simhost::controller_parameter_text(c));
    write(fs::path(dir) / "data" / "murvane.inp", simhost::murvane_input_text(c.waves));

    void* page = mmap(nullptr, sizeof(simhost::run_status), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) return 2;
    auto* st = new (page) simhost::run_status();
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir) != 0) _exit(2);
        if (!std::freopen("console.log", "w", stdout)) _exit(2);
        try {
            const auto libs = simhost::load_libraries(folder, c.controller.servo == "kapstel",
                                                      c.platform.type == "floating");
            simhost::simulate(c, libs, rotor, "/dev/null", c.duration + 1, *st);
            st->state.store(1);
        } catch (const std::exception& e) {
            std::snprintf(st->error, sizeof st->error, "%s", e.what());
            st->state.store(2);
        }
        std::fflush(stdout);
        _exit(0);
    }

    // Watch: the wall time at which each tenth of the simulated time is
    // reached, the memory after the first second and at 95 %.
    std::vector<double> reached(11, -1.0);
    memory_use first, late;
    const auto t0 = std::chrono::steady_clock::now();
    reached[0] = 0;
    while (st->state.load() == 0) {
        const double t = st->time.load();
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const int k = static_cast<int>(10.0 * t / c.duration);
        for (int j = 1; j <= k && j <= 10; ++j)
            if (reached[static_cast<size_t>(j)] < 0) reached[static_cast<size_t>(j)] = wall;
        if (first.anon < 0 && t >= 1.0) first = memory_of(std::to_string(pid));
        if (late.anon < 0 && t >= 0.95 * c.duration) late = memory_of(std::to_string(pid));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    int ws = 0;
    waitpid(pid, &ws, 0);
    const double end_wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (st->state.load() != 1) {
        std::fprintf(stderr, "simhost_soak: the simulation failed: %s\n", st->error);
        return 1;
    }
    if (reached[10] < 0) reached[10] = end_wall;

    const double per_tenth = static_cast<double>(steps) / 10.0;
    std::fprintf(stderr, "steps                  %lld (%.0f s simulated), loop %.2f s\n", steps, c.duration,
                 st->cpu_seconds);
    std::fprintf(stderr, "after 1 s simulated    VmRSS %ld KiB, VmHWM %ld KiB, RssAnon %ld KiB\n", first.rss, first.hwm,
                 first.anon);
    std::fprintf(stderr, "at 95 %%                VmRSS %ld KiB, VmHWM %ld KiB, RssAnon %ld KiB (%+ld KiB)\n", late.rss,
                 late.hwm, late.anon, late.anon - first.anon);
    std::fprintf(stderr, "per tenth [ns/step]   ");
    std::vector<double> cost(10);
    for (size_t k = 0; k < 10; ++k) {
        cost[k] = 1e9 * (reached[k + 1] - reached[k]) / per_tenth;
        std::fprintf(stderr, " %.0f", cost[k]);
    }
    std::fprintf(stderr, "\n");

    int status = 0;
    if (!watch_memory) std::fprintf(stderr, "note: sanitizer build, memory growth not judged\n");
    if (first.anon < 0 || late.anon < 0) {
        std::fprintf(stderr, "note: the run was too short to sample the memory twice\n");
    } else if (watch_memory && (late.anon - first.anon > 256 || late.hwm - first.hwm > 1024)) {
        std::fprintf(stderr, "FAIL: memory grew after the first steps\n");
        status = 1;
    }
    if (cost[9] > 3.0 * cost[0]) {
        std::fprintf(stderr, "FAIL: the cost per step grew during the run\n");
        status = 1;
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return status;
}
