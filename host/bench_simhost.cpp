// Cost of one simulation of the built-in default case (600 s at 0.01 s:
// 60 000 steps, five library calls each, timeseries.csv written), each
// iteration in a fresh process as simhost runs it, and of the host's model
// alone (rotor coefficients and platform step) per time step.
#include <benchmark/benchmark.h>

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <new>

#include "platform.h"
#include "rotor.h"
#include "simulation.h"

namespace {

namespace fs = std::filesystem;

void write(const fs::path& p, const std::string& text)
{
    fs::create_directories(p.parent_path());
    // The temporary stream is closed at the end of this statement, so the file is on hand before
    // any child starts.
    std::ofstream(p, std::ios::binary) << text;
}

void BM_default_case(benchmark::State& state)
{
    const simhost::case_settings c = simhost::builtin_case();
    const simhost::rotor_model rotor = simhost::make_rotor(c);
    const fs::path dir = fs::temp_directory_path() / ("simhost-bench-" + std::to_string(getpid()));
    write(dir / "control" / ("rilmo_input_rv42tz." + std::to_string(c.controller.set)),
          simhost::controller_parameter_text(c));
    write(dir / "data" / "murvane.inp", simhost::murvane_input_text(c.waves));
    // A shared mapping, because after fork the child's writes to ordinary memory would not reach
    // the parent.
    void* page = mmap(nullptr, sizeof(simhost::run_status), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    for (auto _ : state) {
        // Built anew in the same page for each iteration, so a success left by the previous child
        // cannot be mistaken for this one's.
        auto* st = new (page) simhost::run_status();
        const pid_t pid = fork();
        if (pid == 0) {
            // The working directory holds the control and data folders written above, and it takes
            // timeseries.csv, which remove_all deletes at the end.
            if (chdir(dir.c_str()) != 0) _exit(2);
            std::freopen("/dev/null", "w", stdout);
            try {
                const auto libs = simhost::load_libraries(SIMHOST_LIB_DIR, false, true);
                simhost::simulate(c, libs, rotor, "timeseries.csv", c.duration + 1, *st);
                // Reached only when nothing was thrown. The parent tests this mark and not the
                // exit status, which is 0 after an exception too.
                st->state.store(1);
            } catch (...) {
            }
            // _exit skips the exit handlers and stdio buffers inherited from the parent, which
            // could otherwise print benchmark output twice.
            _exit(0);
        }
        int ws = 0;
        waitpid(pid, &ws, 0);
        if (st->state.load() != 1) {
            state.SkipWithError("the simulation failed");
            break;
        }
        // Overwritten in each iteration, so the counter shows the last run and not a mean.
        state.counters["loop_s"] = st->cpu_seconds;
    }
    state.counters["steps"] = static_cast<double>(std::llround(c.duration / c.time_step));
    munmap(page, sizeof(simhost::run_status));
    fs::remove_all(dir);
}
BENCHMARK(BM_default_case)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_model_step(benchmark::State& state)
{
    const simhost::case_settings c = simhost::builtin_case();
    const simhost::rotor_model rotor = simhost::make_rotor(c);
    simhost::platform_model p = simhost::make_platform(c.platform, c.turbine.hub_height);
    double lambda = 7.0;
    for (auto _ : state) {
        const auto cf = simhost::rotor_coefficients(rotor, lambda, 5.0);
        const double loads[4] = {cf.ct * 1e6, 0.0, cf.ct * 9e7, 0.0};
        simhost::platform_step(p, loads, 0.01);
        // Feeding the platform's velocity back makes each step depend on the one before, so the
        // work cannot be moved out of the loop.
        lambda = 7.0 + 1e-3 * p.vel[0];
        benchmark::DoNotOptimize(lambda);
    }
}
BENCHMARK(BM_model_step);

}  // namespace

BENCHMARK_MAIN();
