// The stand-in host's speed, run as its users run it (the simhost program
// in a child process, its output to /dev/null): the built-in default case
// (600 s at 0.01 s, the floating turbine, every library called in each
// step, timeseries.csv written), the same case with a single row of
// timeseries.csv (its output interval set to the whole run), and a sweep of
// 60 steady winds with one process against one per core.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "settings.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// Runs simhost with `args` in `dir`; wall time in seconds.
double run_simhost(const std::vector<std::string>& args, const fs::path& dir)
{
    std::vector<std::string> all = {RILMO_SIMHOST};
    all.insert(all.end(), args.begin(), args.end());
    all.push_back("--no-plot");
    all.push_back("--lib-dir");
    all.push_back(RILMO_LIB_DIR);
    all.push_back("--results");
    all.push_back(dir.string());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // The benchmarks may run pinned to one core (tools/bench.sh): simhost
    // gets every core, as its users run it.
    cpu_set_t pinned, every;
    sched_getaffinity(0, sizeof pinned, &pinned);
    CPU_ZERO(&every);
    for (int c = 0; c < CPU_SETSIZE; ++c) CPU_SET(c, &every);
    sched_setaffinity(0, sizeof every, &every);
    const auto t0 = std::chrono::steady_clock::now();
    pid_t pid;
    const int spawned = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    sched_setaffinity(0, sizeof pinned, &pinned);
    if (spawned != 0) throw std::runtime_error("cannot start simhost");
    int status = 0;
    waitpid(pid, &status, 0);
    const auto t1 = std::chrono::steady_clock::now();
    posix_spawn_file_actions_destroy(&fa);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("simhost failed");
    return std::chrono::duration<double>(t1 - t0).count();
}

// simhost's results, removed at the end of the program.
struct results_folder {
    fs::path path;
    results_folder()
    {
        char name[] = "/tmp/rilmo-bench-simhost-XXXXXX";
        if (!mkdtemp(name)) throw std::runtime_error("mkdtemp failed");
        path = name;
    }
    ~results_folder()
    {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

const fs::path& results_dir()
{
    static const results_folder dir;
    return dir.path;
}

// The default case: 60 000 steps with timeseries.csv (the whole process:
// start, library loading, simulation, summary).
void BM_simhost_default_case(benchmark::State& state)
{
    double total = 0;
    for (auto _ : state) {
        const double s = run_simhost({"run"}, results_dir());
        total += s;
        state.SetIterationTime(s);
    }
    state.counters["steps_per_second"] = 60000.0 * static_cast<double>(state.iterations()) / total;
}
BENCHMARK(BM_simhost_default_case)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// The default case without the time series: one row in 600 s.
void BM_simhost_default_case_no_csv(benchmark::State& state)
{
    const fs::path file = results_dir() / "default_no_csv.yaml";
    std::ofstream(file) << std::regex_replace(simhost::builtin_case_text(), std::regex("output_interval: *[0-9.]+"),
                                              "output_interval: 600");
    double total = 0;
    for (auto _ : state) {
        const double s = run_simhost({"run", file.string()}, results_dir());
        total += s;
        state.SetIterationTime(s);
    }
    state.counters["steps_per_second"] = 60000.0 * static_cast<double>(state.iterations()) / total;
}
BENCHMARK(BM_simhost_default_case_no_csv)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// A sweep of 60 winds (4 to 24.65 m/s by 0.35: four runs per core on 15
// cores), one process, then one per core; interleaved so that the ratio
// holds on a busy machine.
void BM_simhost_sweep_speedup(benchmark::State& state)
{
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());  // all of them, whatever our affinity
    double one = 0, all = 0;
    for (auto _ : state) {
        const double a = run_simhost({"sweep", "--wind", "4:24.65:0.35", "-j", "1"}, results_dir());
        const double b = run_simhost({"sweep", "--wind", "4:24.65:0.35", "-j", std::to_string(cores)}, results_dir());
        one += a;
        all += b;
        state.SetIterationTime(a + b);
    }
    state.counters["cores"] = cores;
    state.counters["one_process_s"] = one / static_cast<double>(state.iterations());
    state.counters["all_cores_s"] = all / static_cast<double>(state.iterations());
    state.counters["speedup"] = one / all;
    state.counters["per_core"] = one / all / cores;
}
BENCHMARK(BM_simhost_sweep_speedup)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
