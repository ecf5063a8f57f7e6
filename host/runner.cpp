/*
 * Runs one case or a sweep over steady wind speeds, with each simulation in a forked process of
 * its own. The parent prepares a working folder and a run_status record in shared memory before
 * the fork; the child enters the folder, loads the libraries, simulates and stores its result in
 * that record. The parent then turns the record and the wait status into messages, an exit code,
 * CSV files and optional plots. run_command copies the child's console to the terminal and a log,
 * while sweep_command sends each console straight to a log and runs several children at once.
 */
#include "runner.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <new>
#include <set>
#include <thread>
#include <vector>

#include "simulation.h"
#include "wind.h"

namespace fs = std::filesystem;

namespace simhost {

namespace {

void write_file(const fs::path& p, const std::string& text)
{
    std::ofstream out(p, std::ios::binary);
    out << text;
    // A file that could not be opened is caught here too, because the stream is then already in
    // its failed state.
    if (!out) throw std::runtime_error("cannot write " + p.string());
}

// The working folder of one simulation: the controller's parameter file and
// murvane's input file where the libraries look for them.
void prepare_folder(const fs::path& dir, const case_settings& c)
{
    fs::create_directories(dir / "control");
    fs::create_directories(dir / "data");
    // Results of an earlier run are removed first, so that a run that fails does not leave old
    // output that looks like its own. Removing a file that does not exist is not an error.
    for (const char* old : {"timeseries.csv", "summary.csv", "console.log", "timeseries.png", "timeseries.gp"})
        fs::remove(dir / old);
    write_file(dir / "control" / ("rilmo_input_rv42tz." + std::to_string(c.controller.set)), controller_parameter_text(c));
    write_file(dir / "data" / "murvane.inp", murvane_input_text(c.waves));
}

// A shared, zero-filled page holding `n` run_status records.
run_status* shared_status(size_t n)
{
    // MAP_SHARED lets the parent see what a child writes after the fork, so the mapping has to be
    // made before forking. n must be at least 1, since mmap refuses a length of zero.
    void* p = mmap(nullptr, n * sizeof(run_status), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::runtime_error(std::string("cannot map shared memory: ") + std::strerror(errno));
    auto* s = static_cast<run_status*>(p);
    // Placement new gives each record its proper initial state inside the mapping instead of
    // relying on the zero bytes.
    for (size_t i = 0; i < n; ++i) new (&s[i]) run_status();
    return s;
}

void set_error(run_status& st, const std::string& what)
{
    // The text is copied into the record itself, because memory the child allocates on its own
    // heap is not visible to the parent. A message that is too long is cut off and still
    // terminated.
    std::snprintf(st.error, sizeof st.error, "%s", what.c_str());
}

// The simulation's own process: console to `out_fd`, working folder `dir`,
// libraries loaded there.
[[noreturn]] void child_main(const case_settings& c, const rotor_model& rotor, const fs::path& dir, int out_fd,
                             const std::string& libdir, double settle_from, run_status& st)
{
    // The redirection comes before the libraries are loaded, so that whatever they print to
    // standard output goes to out_fd. A negative descriptor, from a log that could not be opened,
    // leaves the inherited output in place.
    if (out_fd >= 0 && out_fd != STDOUT_FILENO) {
        dup2(out_fd, STDOUT_FILENO);
        close(out_fd);
    }
    try {
        // The folder change must come before loading and simulating, since the input files and
        // timeseries.csv are found relative to it. libdir is already absolute and so is
        // unaffected.
        if (chdir(dir.c_str()) != 0) throw std::runtime_error("cannot enter " + dir.string());
        const bound_libraries libs =
            load_libraries(libdir, c.controller.servo == "kapstel", c.platform.type == "floating");
        simulate(c, libs, rotor, "timeseries.csv", settle_from, st);
        // The state is stored last on every path: 1 means simulate returned, 3 a library that
        // could not be loaded, 2 another exception. A child that dies earlier leaves none of
        // these, which outcome recognises.
        st.state.store(1);
    } catch (const load_error& e) {
        set_error(st, e.what());
        st.state.store(3);
    } catch (const std::exception& e) {
        set_error(st, e.what());
        st.state.store(2);
    }
    // _exit skips the normal flush of the C streams, so the buffered console text has to be pushed
    // out here. The exit status is 0 even after a caught error; the parent learns of it from the
    // state.
    std::fflush(stdout);
    _exit(0);
}

// Whether the library folder holds the files a case needs; the first missing
// one as the loader would name it.
std::string missing_library(const std::string& folder, const case_settings& c)
{
    // The conditions must match the flags child_main passes to load_libraries, or a needed file
    // would go unnoticed until the child starts.
    std::vector<const char*> files = {controller_file};
    if (c.controller.servo == "kapstel") files.push_back(servo_file);
    if (c.platform.type == "floating") {
        files.push_back(noise_file);
        files.push_back(damping_file);
    }
    for (const char* f : files) {
        const fs::path p = fs::path(folder) / f;
        // This tests only whether the file can be read. One that is readable but does not load is
        // still reported by the child as state 3.
        if (access(p.c_str(), R_OK) != 0)
            return "cannot load " + p.string() + ": " + p.string() + ": cannot open shared object file: " +
                   std::strerror(errno);
    }
    return {};
}

// The children change their working folder before loading, so a relative library folder would no
// longer point to the same place.
std::string absolute_folder(const std::string& f) { return fs::absolute(f).lexically_normal().string(); }

bool on_path(const char* program)
{
    const char* path = std::getenv("PATH");
    if (!path) return false;
    std::string all = path;
    size_t b = 0;
    // The bound includes all.size() so that an empty last entry is visited as well. An empty entry
    // stands for the current folder: in "/usr/bin:" the second entry becomes ".".
    while (b <= all.size()) {
        size_t e = all.find(':', b);
        if (e == std::string::npos) e = all.size();
        const fs::path p = fs::path(all.substr(b, e - b).empty() ? "." : all.substr(b, e - b)) / program;
        if (access(p.c_str(), X_OK) == 0) return true;
        b = e + 1;
    }
    return false;
}

// Runs gnuplot on `script` in `dir`; false with a message when it cannot.
bool run_gnuplot(const fs::path& dir, const std::string& script)
{
    if (!on_path("gnuplot")) {
        std::fprintf(stderr, "simhost: no plot: gnuplot is not installed (on Debian: apt-get install gnuplot-nox)\n");
        return false;
    }
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        // The folder is changed in the child alone, so the parent's relative paths keep their
        // meaning. Status 127 reports a failed chdir or a failed exec to the check below.
        if (chdir(dir.c_str()) != 0) _exit(127);
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) dup2(null, STDOUT_FILENO);
        execlp("gnuplot", "gnuplot", script.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int ws = 0;
    // pid < 0 is tested first because waitpid(-1) would wait for some other child. A gnuplot that
    // was killed or returned a nonzero status counts as a failure.
    if (pid < 0 || waitpid(pid, &ws, 0) < 0 || !WIFEXITED(ws) || WEXITSTATUS(ws) != 0) {
        std::fprintf(stderr, "simhost: gnuplot failed on %s\n", (dir / script).c_str());
        return false;
    }
    return true;
}

// gnuplot counts columns from 1 and channels count from 0. The plots rely on timeseries.csv having
// its columns in channel order.
int col(channel ch) { return static_cast<int>(ch) + 1; }

std::string timeseries_script(bool floating)
{
    char s[4096];
    int n = std::snprintf(
        s, sizeof s,
        "set terminal pngcairo size 1200,%d font ',10'\n"
        "set output 'timeseries.png'\n"
        "set datafile separator ','\n"
        "set grid\n"
        "set key outside right\n"
        "set lmargin 12\n"
        "set multiplot layout %d,1\n"
        "set ylabel 'wind [m/s]'\n"
        "plot 'timeseries.csv' using %d:%d with lines title 'free', '' using %d:%d with lines title 'at hub'\n"
        "set ylabel 'speed [rpm]'\n"
        "plot 'timeseries.csv' using %d:($%d*30/pi) with lines title 'rotor'\n"
        "set ylabel 'pitch [deg]'\n"
        "plot 'timeseries.csv' using %d:%d with lines title 'demand', '' using %d:%d with lines title 'blade 1'\n"
        "set ylabel 'power [kW]'\n"
        "plot 'timeseries.csv' using %d:%d with lines title 'electrical', '' using %d:%d with lines title 'reference'\n"
        "set ylabel 'torque, thrust [kN m, kN]'\n"
        "plot 'timeseries.csv' using %d:%d with lines title 'shaft torque', '' using %d:%d with lines title 'thrust'\n",
        floating ? 1500 : 1200, floating ? 6 : 5, col(ch_time), col(ch_wind), col(ch_time), col(ch_wind_rel),
        col(ch_time), col(ch_rotor_speed), col(ch_time), col(ch_pitch_demand1), col(ch_time), col(ch_pitch1),
        col(ch_time), col(ch_elec_power), col(ch_time), col(ch_power_ref), col(ch_time), col(ch_shaft_torque),
        col(ch_time), col(ch_thrust));
    // snprintf returns the length the full text needs, not the length stored, so s must stay large
    // enough for the whole script if panels are added.
    std::string out(s, static_cast<size_t>(n));
    // The sixth panel has to be added before "unset multiplot" and matches the layout count of 6
    // chosen above for a floating platform.
    if (floating) {
        n = std::snprintf(s, sizeof s,
                          "set xlabel 'time [s]'\n"
                          "set ylabel 'platform [m, deg]'\n"
                          "plot 'timeseries.csv' using %d:%d with lines title 'surge', '' using %d:%d with lines "
                          "title 'pitch', '' using %d:%d with lines title 'heave'\n",
                          col(ch_time), col(ch_surge), col(ch_time), col(ch_platform_pitch), col(ch_time), col(ch_heave));
        out.append(s, static_cast<size_t>(n));
    }
    out += "unset multiplot\n";
    return out;
}

void print_summary(const case_settings& c, const run_status& st)
{
    // This is a selection for the terminal; write_summary_csv writes every channel from the same
    // statistics.
    std::vector<channel> main = {ch_wind, ch_wind_rel, ch_rotor_speed, ch_gen_speed, ch_pitch1, ch_power_ref,
                                 ch_shaft_torque, ch_gen_torque, ch_elec_power, ch_thrust, ch_tsr, ch_cp};
    if (c.platform.type == "floating")
        for (channel ch : {ch_surge, ch_heave, ch_platform_pitch, ch_yaw, ch_wave_surge, ch_wave_pitch, ch_damp_fx})
            main.push_back(ch);
    std::printf("\n%-16s %-7s %13s %13s %13s %13s\n", "channel", "unit", "mean", "std", "min", "max");
    for (channel ch : main) {
        const stats& s = st.all[ch];
        std::printf("%-16s %-7s %13.5g %13.5g %13.5g %13.5g\n", channels[ch].name, channels[ch].unit, s.mean, s.std(),
                    s.min, s.max);
    }
    std::fflush(stdout);
}

void write_summary_csv(const fs::path& p, const run_status& st)
{
    std::ofstream out(p);
    out.precision(8);
    out << "channel,unit,mean,std,min,max\n";
    for (int i = 0; i < channel_count; ++i) {
        const stats& s = st.all[i];
        out << channels[i].name << ',' << channels[i].unit << ',' << s.mean << ',' << s.std() << ',' << s.min << ','
            << s.max << '\n';
    }
    if (!out) throw std::runtime_error("cannot write " + p.string());
}

void draw_progress(double t, double duration)
{
    const int width = 40;
    // Clamping keeps the bar within its 40 characters. At t = 150 of 600 s, f is 0.25, which gives
    // 10 marks and 25%. A duration of zero shows a full bar.
    const double f = duration > 0 ? std::clamp(t / duration, 0.0, 1.0) : 1.0;
    const int full = static_cast<int>(f * width);
    char bar[width + 1];
    for (int i = 0; i < width; ++i) bar[i] = i < full ? '#' : '.';
    bar[width] = 0;
    std::fprintf(stderr, "\r[%s] %3d%%  t = %.1f / %.0f s", bar, static_cast<int>(f * 100), t, duration);
    std::fflush(stderr);
}

// Returns to the start of the line and erases it, so that the next text does not mix with the
// remains of the bar.
void clear_progress() { std::fprintf(stderr, "\r\033[K"); }

// Reports the outcome of a child; 0 when it finished.
int outcome(const run_status& st, int wait_status, const std::string& last_line, const std::string& label)
{
    // The return value becomes the program's result: 0 for a finished run, 3 for a library that
    // cannot be loaded, 1 for any other failure.
    const int state = st.state.load();
    if (state == 1) return 0;
    if (state == 3) {
        std::fprintf(stderr, "simhost: %s%s\n", label.c_str(), st.error);
        return 3;
    }
    if (state == 2) {
        std::fprintf(stderr, "simhost: %s%s\n", label.c_str(), st.error);
        return 1;
    }
    // No final state was stored, so the process ended without returning to child_main's end, for
    // example by a crash or an exit call inside a library. The wait status tells how, and the
    // shared time how far it got.
    char how[64];
    if (WIFEXITED(wait_status)) std::snprintf(how, sizeof how, "with exit status %d", WEXITSTATUS(wait_status));
    else if (WIFSIGNALED(wait_status)) std::snprintf(how, sizeof how, "by signal %d", WTERMSIG(wait_status));
    else std::snprintf(how, sizeof how, "abnormally");
    std::fprintf(stderr, "simhost: %sthe simulation ended %s at t = %.4g s of %.4g s%s%s%s\n", label.c_str(), how,
                 st.time.load(), st.duration, last_line.empty() ? "" : " (last console line: \"",
                 last_line.c_str(), last_line.empty() ? "" : "\")");
    return 1;
}

std::string last_line_of_file(const fs::path& p)
{
    std::ifstream in(p);
    std::string line, last;
    // Empty lines are passed over, and a missing or empty file gives an empty string, which
    // outcome leaves out of its message.
    while (std::getline(in, line))
        if (!line.empty()) last = line;
    return last;
}

}  // namespace

int run_command(const case_settings& c, const run_options& o)
{
    const std::string libdir = absolute_folder(o.library_folder);
    // Checked before the folder is prepared, so a missing library leaves earlier results
    // untouched.
    if (const std::string m = missing_library(libdir, c); !m.empty()) {
        std::fprintf(stderr, "simhost: %s\n", m.c_str());
        return 3;
    }
    // The rotor is built in the parent, and the child receives its copy through the fork.
    const rotor_model rotor = make_rotor(c);
    make_wind(c);  // a wind file is checked before anything starts
    const fs::path dir = fs::absolute(fs::path(o.results) / c.name);
    prepare_folder(dir, c);
    run_status* st = shared_status(1);

    int pipe_fd[2];
    if (pipe(pipe_fd) != 0) throw std::runtime_error("cannot create a pipe");
    // Text still buffered at the fork would exist in both processes, and the child's own flush
    // would send it into the pipe a second time.
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("cannot start the simulation's process");
    if (pid == 0) {
        close(pipe_fd[0]);
        // settle_from lies one second past the end of the run, as a single case reports whole-run
        // statistics and needs no settled window.
        child_main(c, rotor, dir, pipe_fd[1], libdir, c.duration + 1.0, *st);
    }
    // The parent must give up its write end. Otherwise read would never report the end of the pipe
    // and the loop below would not finish.
    close(pipe_fd[1]);

    // Tee of the libraries' console: the log file and the terminal.
    const auto started = std::chrono::steady_clock::now();
    std::FILE* log = std::fopen((dir / "console.log").c_str(), "wb");
    const bool tty = isatty(STDERR_FILENO);
    bool bar = false;
    std::string pending, last_line;
    char buf[8192];
    for (;;) {
        pollfd pf{pipe_fd[0], POLLIN, 0};
        // The 100 ms timeout keeps the progress bar moving while the libraries print nothing.
        const int r = poll(&pf, 1, 100);
        if (r > 0) {
            const ssize_t n = read(pipe_fd[0], buf, sizeof buf);
            // A read of zero bytes means that every write end is closed, normally because the
            // child has ended.
            if (n <= 0) break;
            if (log) std::fwrite(buf, 1, static_cast<size_t>(n), log);
            if (bar) clear_progress();
            std::fwrite(buf, 1, static_cast<size_t>(n), stdout);
            std::fflush(stdout);
            // A read can stop in the middle of a line, so the unfinished part waits in pending.
            // The chunks "ab" and "c\nd" give last_line "abc" and leave "d".
            pending.append(buf, static_cast<size_t>(n));
            size_t e;
            while ((e = pending.find('\n')) != std::string::npos) {
                if (e > 0) last_line = pending.substr(0, e);
                pending.erase(0, e + 1);
            }
        } else if (r < 0 && errno != EINTR) {
            break;
        }
        // The bar is held back for 300 ms, so very short runs do not flash one, and it is drawn
        // only when stderr is a terminal.
        if (tty && std::chrono::steady_clock::now() - started > std::chrono::milliseconds(300)) {
            bar = true;
            draw_progress(st->time.load(), c.duration);
        }
    }
    close(pipe_fd[0]);
    if (log) std::fclose(log);
    if (bar) clear_progress();
    int ws = 0;
    waitpid(pid, &ws, 0);
    // Text without a final newline is often the last thing a dying process prints, so it takes
    // precedence as the last line.
    if (!pending.empty()) last_line = pending;

    // A failed run returns before any summary is written; its console.log stays in the folder for
    // diagnosis.
    if (const int rc = outcome(*st, ws, last_line, ""); rc != 0) return rc;
    write_summary_csv(dir / "summary.csv", *st);
    print_summary(c, *st);
    const bool floating = c.platform.type == "floating";
    bool png = false;
    // Plotting is optional: a missing or failing gnuplot prints a message but does not change the
    // return value.
    if (o.plot && c.plot) {
        write_file(dir / "timeseries.gp", timeseries_script(floating));
        png = run_gnuplot(dir, "timeseries.gp");
    }
    std::printf("\nsimhost: %s: %.0f s in %lld steps of %g s, %.2f s of computing; results in %s "
                "(timeseries.csv, summary.csv, console.log%s)\n",
                c.name.c_str(), c.duration, static_cast<long long>(st->steps), c.time_step, st->cpu_seconds,
                dir.c_str(), png ? ", timeseries.png" : "");
    return 0;
}

int sweep_command(const case_settings& base, const run_options& o)
{
    double from = base.sweep.from, to = base.sweep.to, step = base.sweep.step;
    if (o.has_wind) from = o.wind_from, to = o.wind_to, step = o.wind_step;
    std::vector<double> winds;
    for (int i = 0;; ++i) {
        // Each speed is computed from the index, so rounding errors do not add up, and the small
        // tolerance keeps the end point. From 4 to 5 in steps of 0.1 this gives 11 speeds. The
        // step must be positive, since the loop ends when v passes to.
        const double v = from + i * step;
        if (v > to + 1e-9 * std::max(1.0, std::fabs(to))) break;
        winds.push_back(v);
    }
    const std::string libdir = absolute_folder(o.library_folder);
    if (const std::string m = missing_library(libdir, base); !m.empty()) {
        std::fprintf(stderr, "simhost: %s\n", m.c_str());
        return 3;
    }
    const rotor_model rotor = make_rotor(base);
    const fs::path top = fs::absolute(fs::path(o.results) / base.name / "sweep");
    fs::create_directories(top);

    std::vector<case_settings> cases;
    std::vector<fs::path> dirs;
    for (const double v : winds) {
        case_settings c = base;
        c.wind.type = "steady";
        c.wind.speed = v;
        c.duration = base.sweep.duration;
        char name[32];
        // Zero padding makes the folders sort by wind speed: 8 becomes wind_08.00 and 12.5 becomes
        // wind_12.50. Speeds must differ in two decimals to get separate folders.
        std::snprintf(name, sizeof name, "wind_%05.2f", v);
        dirs.push_back(top / name);
        prepare_folder(dirs.back(), c);
        cases.push_back(std::move(c));
    }
    run_status* st = shared_status(cases.size());
    // hardware_concurrency may return 0 when the number is unknown, so at least one process is
    // assumed.
    const int jobs = o.jobs > 0 ? o.jobs : std::max(1u, std::thread::hardware_concurrency());
    // With a duration of 600 s and an average of 100 s, the settled statistics start at 500 s.
    const double settle_from = base.sweep.duration - base.sweep.average;

    // Maps each live process to its case index, because children finish in any order while st,
    // dirs and wait_status are indexed by case.
    std::map<pid_t, size_t> running;
    std::vector<int> wait_status(cases.size(), 0);
    size_t next = 0, done = 0;
    const bool tty = isatty(STDERR_FILENO);
    const auto started = std::chrono::steady_clock::now();
    std::fflush(stdout);
    std::fflush(stderr);
    while (done < cases.size()) {
        // Tops up the running children to the limit; the wait below then frees one place at a
        // time.
        while (next < cases.size() && static_cast<int>(running.size()) < jobs) {
            const int log = open((dirs[next] / "console.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const pid_t pid = fork();
            if (pid < 0) throw std::runtime_error("cannot start a simulation's process");
            // child_main does not return, so the lines after this run in the parent alone.
            if (pid == 0) child_main(cases[next], rotor, dirs[next], log, libdir, settle_from, st[next]);
            // The child holds its own copy of the descriptor. Without this close the parent would
            // gather one open file per case.
            if (log >= 0) close(log);
            running[pid] = next++;
        }
        int ws = 0;
        const pid_t pid = waitpid(-1, &ws, 0);
        if (pid < 0) break;
        const auto it = running.find(pid);
        // A process that is not in the map is not one of the simulations and must not count as
        // done.
        if (it == running.end()) continue;
        wait_status[it->second] = ws;
        running.erase(it);
        ++done;
        if (tty) {
            std::fprintf(stderr, "\rsweep: %zu of %zu wind speeds done", done, cases.size());
            std::fflush(stderr);
        }
    }
    if (tty) clear_progress();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    int rc = 0;
    // Holds the load errors already printed, so that a repeated one sets the return code without
    // another message.
    std::set<std::string> reported;
    for (size_t i = 0; i < cases.size(); ++i) {
        const int state = st[i].state.load();
        if (state == 1) continue;
        // A library that cannot be loaded fails every case alike: say it once.
        if (state == 3 && !reported.insert(st[i].error).second) {
            rc = 3;
            continue;
        }
        char label[64];
        std::snprintf(label, sizeof label, "wind %g m/s: ", winds[i]);
        // A load error is printed without the wind speed, as it does not depend on it; other
        // failures name their case.
        const int r = outcome(st[i], wait_status[i], last_line_of_file(dirs[i] / "console.log"), state == 3 ? "" : label);
        // The larger code wins, so a load error (3) outranks a failed simulation (1).
        rc = std::max(rc, r);
    }

    std::FILE* csv = std::fopen((top / "sweep.csv").c_str(), "wb");
    if (!csv) throw std::runtime_error("cannot write " + (top / "sweep.csv").string());
    std::fprintf(csv, "wind [m/s],rotor_speed [rad/s],rotor_speed [rpm],pitch [deg],shaft_torque [kN m],"
                      "gen_torque [kN m],elec_power [kW],thrust [kN],tsr [-],cp [-],rotor_speed_std [rad/s],"
                      "platform_pitch [deg],surge [m]\n");
    std::printf("\n%8s %10s %8s %8s %14s %12s %10s %7s %7s %10s\n", "wind", "rotor", "rotor", "pitch", "shaft torque",
                "elec power", "thrust", "tsr", "cp", "speed std");
    std::printf("%8s %10s %8s %8s %14s %12s %10s %7s %7s %10s\n", "[m/s]", "[rad/s]", "[rpm]", "[deg]", "[kN m]", "[kW]",
                "[kN]", "[-]", "[-]", "[rad/s]");
    // Converts rad/s to rpm: 1.2 rad/s is about 11.46 rpm.
    constexpr double rpm = 30.0 / 3.141592653589793;
    for (size_t i = 0; i < cases.size(); ++i) {
        // Failed cases are left out of both the table and the file, so sweep.csv can have fewer
        // rows than there are wind speeds.
        if (st[i].state.load() != 1) continue;
        const stats* s = st[i].settled;
        // The limit matches the three decimals of the table; the CSV line below keeps the
        // unrounded mean.
        const double shown_pitch = std::fabs(s[ch_pitch1].mean) < 5e-4 ? 0.0 : s[ch_pitch1].mean;  // no "-0.000"
        std::printf("%8.2f %10.4f %8.3f %8.3f %14.1f %12.1f %10.1f %7.3f %7.4f %10.4f\n", winds[i],
                    s[ch_rotor_speed].mean, s[ch_rotor_speed].mean * rpm, shown_pitch,
                    s[ch_shaft_torque].mean, s[ch_elec_power].mean, s[ch_thrust].mean, s[ch_tsr].mean, s[ch_cp].mean,
                    s[ch_rotor_speed].std());
        std::fprintf(csv, "%.6g,%.7g,%.7g,%.7g,%.7g,%.7g,%.7g,%.7g,%.7g,%.7g,%.7g,%.7g,%.7g\n", winds[i],
                     s[ch_rotor_speed].mean, s[ch_rotor_speed].mean * rpm, s[ch_pitch1].mean, s[ch_shaft_torque].mean,
                     s[ch_gen_torque].mean, s[ch_elec_power].mean, s[ch_thrust].mean, s[ch_tsr].mean, s[ch_cp].mean,
                     s[ch_rotor_speed].std(), s[ch_platform_pitch].mean, s[ch_surge].mean);
    }
    // Closing writes out the buffered rows, which must be in the file before gnuplot reads it.
    std::fclose(csv);
    std::fflush(stdout);

    bool png = false;
    // The curve is drawn only when every case succeeded. The script picks columns by number (1
    // wind, 3 rpm, 4 pitch, 7 electrical power), so a change to the CSV's column order must be
    // repeated there.
    if (o.plot && base.plot && rc == 0) {
        const std::string script =
            "set terminal pngcairo size 1000,900 font ',10'\n"
            "set output 'power_curve.png'\n"
            "set datafile separator ','\n"
            "set grid\n"
            "set multiplot layout 3,1\n"
            "set ylabel 'electrical power [kW]'\n"
            "plot 'sweep.csv' using 1:7 with linespoints title 'power'\n"
            "set ylabel 'rotor speed [rpm]'\n"
            "plot 'sweep.csv' using 1:3 with linespoints title 'rotor speed'\n"
            "set xlabel 'wind speed [m/s]'\n"
            "set ylabel 'pitch [deg]'\n"
            "plot 'sweep.csv' using 1:4 with linespoints title 'pitch'\n"
            "unset multiplot\n";
        write_file(top / "power_curve.gp", script);
        png = run_gnuplot(top, "power_curve.gp");
    }
    std::printf("\nsimhost: %s: %zu steady-wind runs of %g s in %d processes, %.2f s; settled values: mean over "
                "the last %g s; results in %s (sweep.csv%s)\n",
                base.name.c_str(), cases.size(), base.sweep.duration, std::min<int>(jobs, static_cast<int>(cases.size())),
                wall, base.sweep.average, top.c_str(), png ? ", power_curve.png" : "");
    return rc;
}

}  // namespace simhost
