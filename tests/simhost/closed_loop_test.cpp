// simhost end to end: the executable runs cases with the built libraries in
// their own processes and working folders; the settled operating points, the
// stop and start-up sequences, the floating platform and the error paths.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"

namespace {

namespace fs = std::filesystem;

constexpr double rated_speed = 1.267109;          // [rad/s]
constexpr double rated_elec_kw = 5000.0 * 0.944 * (2.0 - 0.944);  // the generator's (2 - eff) * eff

struct outcome {
    int status = -1;
    std::string out, err;
};

std::string slurp(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs simhost with `args` in `dir` (`env`: assignments before the command), the output to files.
outcome simhost(const std::string& dir, const std::string& args, const std::string& env = "")
{
    const std::string cmd = "cd '" + dir + "' && " + env + "'" SIMHOST_EXE "' " + args + " > out.txt 2> err.txt";
    const int ws = std::system(cmd.c_str());
    outcome o;
    o.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
    o.out = slurp(fs::path(dir) / "out.txt");
    o.err = slurp(fs::path(dir) / "err.txt");
    return o;
}

// A CSV with a header row: columns by the name before " [unit]".
struct table {
    std::vector<std::string> names;
    std::vector<std::vector<double>> rows;
    size_t col(const std::string& name) const
    {
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i] == name) return i;
        ADD_FAILURE() << "no column " << name;
        return 0;
    }
    double at(size_t row, const std::string& name) const { return rows.at(row)[col(name)]; }
    double last(const std::string& name) const { return rows.back()[col(name)]; }
};

table read_csv(const fs::path& p)
{
    table t;
    std::ifstream in(p);
    std::string line;
    if (!std::getline(in, line)) return t;
    std::stringstream h(line);
    std::string cell;
    while (std::getline(h, cell, ',')) t.names.push_back(cell.substr(0, cell.find(" [")));
    while (std::getline(in, line)) {
        std::stringstream r(line);
        std::vector<double> row;
        while (std::getline(r, cell, ',')) row.push_back(std::strtod(cell.c_str(), nullptr));
        t.rows.push_back(row);
    }
    return t;
}

// summary.csv: channel,unit,mean,std,min,max
std::map<std::string, std::vector<double>> read_summary(const fs::path& p)
{
    std::map<std::string, std::vector<double>> m;
    std::ifstream in(p);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::stringstream r(line);
        std::string name, unit, cell;
        std::getline(r, name, ',');
        std::getline(r, unit, ',');
        while (std::getline(r, cell, ',')) m[name].push_back(std::strtod(cell.c_str(), nullptr));
    }
    return m;
}

const char* const lib_arg = " --lib-dir '" SIMHOST_LIB_DIR "' --no-plot";

TEST(SimhostRun, DefaultCaseRunsAndThePlatformStaysBounded)
{
    harness::temp_dir dir;
    const outcome o = simhost(dir.path(), std::string("run") + lib_arg);
    ASSERT_EQ(o.status, 0) << o.err;
    const fs::path res = fs::path(dir.path()) / "results" / "default";
    // The libraries' console: on the terminal and in the log.
    const std::string log = slurp(res / "console.log");
    EXPECT_NE(log.find("Initialization of rilmo rv42 DLL\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Opening file : ./data\\murvane.inp\n"), std::string::npos) << log;
    EXPECT_NE(o.out.find(log), std::string::npos);
    EXPECT_NE(o.out.find("platform_pitch"), std::string::npos);  // the summary table
    // The working folder as the libraries read it.
    EXPECT_EQ(slurp(res / "control" / "rilmo_input_rv42tz.2").substr(0, 8), "1.267109");
    EXPECT_NE(slurp(res / "data" / "murvane.inp").find("\nseed 20240601\n"), std::string::npos);

    const table t = read_csv(res / "timeseries.csv");
    ASSERT_EQ(t.rows.size(), 12000u);  // 600 s every 0.05 s
    EXPECT_EQ(t.names.size(), t.rows.front().size());
    EXPECT_NEAR(t.at(0, "time"), 0.05, 1e-9);
    EXPECT_NEAR(t.last("time"), 600.0, 1e-9);
    for (const char* name : {"wind", "rotor_speed", "pitch_demand_1", "pitch_1", "power_ref", "gen_torque", "elec_power",
                             "switch1", "switch2", "thrust", "surge", "platform_pitch", "murvane_1", "wave_surge",
                             "damp_fx", "damp_mz"})
        t.col(name);

    const auto s = read_summary(res / "summary.csv");
    // Wave loads and damping act; the platform pitch stays within a few degrees.
    EXPECT_GT(s.at("wave_surge")[1], 100.0);
    EXPECT_GT(s.at("damp_fx")[1], 1.0);
    EXPECT_LT(s.at("platform_pitch")[3], 10.0);
    EXPECT_GT(s.at("platform_pitch")[2], -5.0);
    EXPECT_GT(s.at("platform_pitch")[0], 0.5);  // the thrust tilts it downwind
    // The ramp reaches full load: rated power at the end, speed near its reference.
    EXPECT_NEAR(t.last("elec_power"), rated_elec_kw, 0.1 * rated_elec_kw);
    EXPECT_NEAR(t.last("rotor_speed"), rated_speed, 0.1 * rated_speed);
    EXPECT_GT(t.last("pitch_1"), 15.0);
    EXPECT_LT(t.at(1000, "pitch_1"), 0.5);  // 50 s: partial load at fine pitch
}

TEST(SimhostSweep, SettledValuesFollowTheControlLaw)
{
    harness::temp_dir dir;
    dir.write("fixed.yaml",
              "controller:\n"
              "  parameter_file: builtin:constant-power\n"
              "  set: 1\n"
              "  pitch_gains: {kp: 1.826201, ki: 0.782657, kd: 0}\n"
              "  torque_gains: {kp: 1.0e8, ki: 5.0e7, kd: 0}\n"
              "sweep: {duration: 150, average: 30}\n");
    const outcome o = simhost(dir.path(), std::string("sweep fixed.yaml --wind 8:22:2 -j 4") + lib_arg);
    ASSERT_EQ(o.status, 0) << o.err;
    const table t = read_csv(fs::path(dir.path()) / "results" / "fixed" / "sweep" / "sweep.csv");
    ASSERT_EQ(t.rows.size(), 8u);
    const double law = 2128.6e3 * (2.0 - 0.944);  // shaft torque of the optimal-speed law per (rad/s)^2
    double previous_pitch = -1.0;
    for (size_t i = 0; i < t.rows.size(); ++i) {
        const double v = t.at(i, "wind"), w = t.at(i, "rotor_speed"), q = t.at(i, "shaft_torque") * 1e3;
        const double pitch = t.at(i, "pitch"), p = t.at(i, "elec_power");
        SCOPED_TRACE(v);
        if (v <= 10.0 || v >= 18.0) {
            EXPECT_LT(t.at(i, "rotor_speed_std"), 0.01);  // settled
        }
        if (v <= 10.0) {
            // Below rated: torque on the optimal-speed law, fine pitch.
            EXPECT_NEAR(q / (w * w), law, 0.01 * law);
            EXPECT_LT(w, rated_speed);
            EXPECT_NEAR(pitch, 0.0, 0.01);
        } else if (v >= 18.0) {
            // Above rated: speed at its reference, rated power, pitch rising with the wind.
            EXPECT_NEAR(w, rated_speed, 0.02 * rated_speed);
            EXPECT_NEAR(p, rated_elec_kw, 0.01 * rated_elec_kw);
            EXPECT_GT(pitch, previous_pitch);
            previous_pitch = pitch;
        }
    }
    EXPECT_NE(o.out.find("settled values"), std::string::npos);
}

// A turbine at full load, then a stop: generator off at 60 s, pitch stop after 0.5 s.
std::string stop_case(int type)
{
    std::ostringstream s;
    s << "name: stop" << type << "\n"
      << "duration: 200\n"
      << "wind: {type: steady, speed: 18}\n"
      << "controller: {parameter_file: builtin:constant-power, set: 1,\n"
      << "             pitch_gains: {kp: 1.826201, ki: 0.782657, kd: 0}}\n"
      << "stop: {generator_time: 60, pitch_delay: 0.5, pitch_type: " << type
      << ", pitch_rate: 20, pitch_delay2: 5, pitch_rate2: 4}\n";
    return s.str();
}

TEST(SimhostRun, GeneratorAndPitchStopOfEachTypeBringTheRotorDown)
{
    for (int type : {1, 2, 3}) {
        SCOPED_TRACE(type);
        harness::temp_dir dir;
        dir.write("stop.yaml", stop_case(type));
        const outcome o = simhost(dir.path(), std::string("run stop.yaml") + lib_arg);
        ASSERT_EQ(o.status, 0) << o.err;
        const table t = read_csv(fs::path(dir.path()) / "results" / ("stop" + std::to_string(type)) / "timeseries.csv");
        ASSERT_FALSE(t.rows.empty());
        EXPECT_NEAR(t.at(1180, "rotor_speed"), rated_speed, 0.02 * rated_speed);  // 59 s: running
        EXPECT_GT(t.at(1180, "elec_power"), 4500.0);
        EXPECT_EQ(t.at(1220, "power_ref"), 0.0);                                  // 61 s: generator off
        EXPECT_LT(t.last("rotor_speed"), 0.25 * rated_speed);
        EXPECT_GT(t.last("pitch_1"), 80.0);
    }
}

TEST(SimhostRun, StartUpBringsAParkedRotorUp)
{
    harness::temp_dir dir;
    dir.write("start.yaml",
              "name: start\n"
              "duration: 460\n"
              "wind: {type: steady, speed: 10}\n"
              "initial: {rotor_speed: 0, pitch: 90}\n"
              "stop: {startup_time: 60, pitch_rate: 8}\n");
    const outcome o = simhost(dir.path(), std::string("run start.yaml") + lib_arg);
    ASSERT_EQ(o.status, 0) << o.err;
    const table t = read_csv(fs::path(dir.path()) / "results" / "start" / "timeseries.csv");
    // Parked before 60 s (the pitch controller starts from 0 and climbs back to
    // the stop angle at the stop rate, which lets the rotor turn a little).
    EXPECT_GT(t.at(1180, "pitch_1"), 85.0);      // 59 s
    EXPECT_LT(t.at(1180, "rotor_speed"), 0.4);
    EXPECT_EQ(t.at(1180, "elec_power"), 0.0);
    EXPECT_GT(t.last("rotor_speed"), 0.8);       // running in partial load
    EXPECT_LT(t.last("pitch_1"), 1.0);
    EXPECT_GT(t.last("elec_power"), 2000.0);
}

TEST(SimhostRun, PositionServoLibraryCanDriveTheBlades)
{
    harness::temp_dir dir;
    dir.write("k.yaml",
              "name: k\nduration: 60\nwind: {type: steady, speed: 16}\n"
              "controller: {servo: kapstel}\n");
    const outcome o = simhost(dir.path(), std::string("run k.yaml") + lib_arg);
    ASSERT_EQ(o.status, 0) << o.err;
    const std::string log = slurp(fs::path(dir.path()) / "results" / "k" / "console.log");
    EXPECT_EQ(log.rfind("The DLL pitchservo.dll is loaded with succes\nInitialization of pitchservo parameters\n", 0), 0u)
        << log;
    const table t = read_csv(fs::path(dir.path()) / "results" / "k" / "timeseries.csv");
    EXPECT_NEAR(t.last("pitch_1"), t.last("pitch_demand_1"), 0.5);
    EXPECT_NEAR(t.last("rotor_speed"), rated_speed, 0.05 * rated_speed);
}

TEST(SimhostErrors, BadSettingsFileIsOneLineAndNoRun)
{
    harness::temp_dir dir;
    dir.write("bad.yaml", "duration: 60\nturbine:\n  radius: -1\n");
    const outcome o = simhost(dir.path(), std::string("run bad.yaml") + lib_arg);
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err, "simhost: bad.yaml:3: turbine.radius: expected a number > 0, got -1\n");
    EXPECT_FALSE(fs::exists(fs::path(dir.path()) / "results"));

    const outcome w = simhost(dir.path(), std::string("sweep --wind 9:4:1") + lib_arg);
    EXPECT_EQ(w.status, 2);
    EXPECT_EQ(w.err, "simhost: --wind: expected FROM:TO:STEP with 0 < FROM <= TO and STEP > 0, got 9:4:1\n");
}

TEST(SimhostErrors, MissingLibraryOrExportIsOneLine)
{
    harness::temp_dir dir;
    fs::create_directories(fs::path(dir.path()) / "lib");
    const std::string lib = dir.path() + "/lib";
    // No library at all.
    outcome o = simhost(dir.path(), "run --no-plot --lib-dir '" + lib + "'");
    EXPECT_EQ(o.status, 3);
    EXPECT_EQ(o.err, "simhost: cannot load " + lib + "/rilmo_rv42tz.so: " + lib +
                         "/rilmo_rv42tz.so: cannot open shared object file: No such file or directory\n");
    // A library file without the export the case needs: the damping library in place of the servo.
    fs::create_symlink(fs::path(SIMHOST_LIB_DIR) / "rilmo_rv42tz.so", lib + "/rilmo_rv42tz.so");
    fs::create_symlink(fs::path(SIMHOST_LIB_DIR) / "hydrel.so", lib + "/kapstel.so");
    dir.write("k.yaml", "controller: {servo: kapstel}\n");
    o = simhost(dir.path(), "run k.yaml --no-plot --lib-dir '" + lib + "'");
    EXPECT_EQ(o.status, 3);
    EXPECT_EQ(o.err.rfind("simhost: " + lib + "/kapstel.so: no export servo: ", 0), 0u) << o.err;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1);
}

TEST(SimhostRun, SurfaceFileRotorRunsTheClosedLoop)
{
    const std::string file = std::string(SIMHOST_SHARED_DATA) + "/Cp_Ct_Cq.NREL5MW.txt";
    if (!fs::exists(file)) GTEST_SKIP() << file << " is not there";
    harness::temp_dir dir;
    // The example parameter set with the optimal-pitch table of this rotor.
    dir.write("table.yaml",
              "name: table\nduration: 120\nwind: {type: steady, speed: 9}\n"
              "turbine: {performance: '" + file + "'}\n"
              "controller: {parameter_file: '" PROJECT_EXAMPLES "/control/rilmo_input_rv42tz.1', set: 1}\n");
    const outcome o = simhost(dir.path(), std::string("run table.yaml") + lib_arg);
    ASSERT_EQ(o.status, 0) << o.err;
    const table t = read_csv(fs::path(dir.path()) / "results" / "table" / "timeseries.csv");
    // Below rated the law keeps the rotor near its best tip-speed ratio (7.5, Cp 0.466).
    EXPECT_NEAR(t.last("tsr"), 7.5, 0.4);
    EXPECT_NEAR(t.last("cp"), 0.466, 0.005);
}

}  // namespace

namespace {

TEST(SimhostRun, EveryExampleCaseRunsAsItStands)
{
    harness::temp_dir dir;
    int count = 0;
    for (const auto& e : fs::directory_iterator(PROJECT_EXAMPLES "/cases")) {
        if (e.path().extension() != ".yaml") continue;
        ++count;
        SCOPED_TRACE(e.path().string());
        const outcome o = simhost(dir.path(), "run '" + e.path().string() + "'" + lib_arg);
        ASSERT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(o.err, "");
        const auto s = read_summary(fs::path(dir.path()) / "results" / e.path().stem() / "summary.csv");
        EXPECT_GT(s.at("rotor_speed")[3], 0.5);            // it turns
        EXPECT_LT(s.at("rotor_speed")[3], 1.3 * rated_speed);
        EXPECT_LT(std::fabs(s.at("platform_pitch")[3]), 10.0);
    }
    EXPECT_GE(count, 5);
}

}  // namespace

namespace {

TEST(SimhostRun, WaveSeedMakesTheRunRepeatable)
{
    harness::temp_dir dir;
    const std::string floating = "duration: 30\nplatform: {type: floating}\nwind: {type: steady, speed: 12}\n";
    dir.write("seeded.yaml", floating + "waves: {seed: 42}\n");
    dir.write("unseeded.yaml", floating);
    std::string csv[4];
    for (int i = 0; i < 4; ++i) {
        const std::string name = i < 2 ? "seeded" : "unseeded";
        const std::string results = "r" + std::to_string(i);
        const outcome o = simhost(dir.path(), "run " + name + ".yaml --results " + results + lib_arg);
        ASSERT_EQ(o.status, 0) << o.err;
        csv[i] = slurp(fs::path(dir.path()) / results / name / "timeseries.csv");
        ASSERT_GT(csv[i].size(), 1000u);
    }
    EXPECT_NE(slurp(fs::path(dir.path()) / "r0" / "seeded" / "data" / "murvane.inp").find("\nseed 42\n"),
              std::string::npos);
    EXPECT_EQ(slurp(fs::path(dir.path()) / "r2" / "unseeded" / "data" / "murvane.inp").find("seed"), std::string::npos);
    EXPECT_EQ(csv[0], csv[1]);  // the same seed: the same run, bit for bit
    EXPECT_NE(csv[2], csv[3]);  // murvane seeds itself: each run its own sea
    EXPECT_NE(csv[0], csv[2]);
}

}  // namespace

namespace {

TEST(SimhostRun, WithoutGnuplotItSaysHowToGetIt)
{
    harness::temp_dir dir;
    dir.write("short.yaml", "duration: 5\n");
    const outcome o = simhost(dir.path(), "run short.yaml --lib-dir '" SIMHOST_LIB_DIR "'", "PATH=/nonexistent ");
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err, "simhost: no plot: gnuplot is not installed (on Debian: apt-get install gnuplot-nox)\n");
    EXPECT_TRUE(fs::exists(fs::path(dir.path()) / "results" / "short" / "timeseries.csv"));
    EXPECT_FALSE(fs::exists(fs::path(dir.path()) / "results" / "short" / "timeseries.png"));
}

}  // namespace
