// Soak run of the four libraries as a host drives them: every step calls
// regulation, pitchservo, servo, generator, murvane and hydrel with inputs
// that sweep the turbine slowly through its operating range (the wind
// between 5 and 21 m/s over 10 minutes, the rotor speed following it, the
// measured pitch the pitch servo's command, the power reference passed on
// to the generator model).
//
//   rilmo_soak <steps> [<library folder>]
//
// Reports the resident memory after the first call and at the end, the
// peak, and the cost per step in each tenth of the run. Fails (exit 1) when
// the anonymous memory (heap and stacks) grew by more than 256 KiB after the
// first call or the peak by more than 1 MiB, or
// when the last tenth cost more than three times the first (a cost that
// grows with the run, not a slow machine).
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "memory_use.h"

namespace fs = std::filesystem;

namespace {

using export4 = void (*)(int32_t, float*, int32_t, float*);
using hydrel_fn = void (*)(void*, void*, const double*, void*, void*, const double*, void*, double*, double*);

void* open_library(const std::string& folder, const char* name)
{
    const std::string path = folder + "/" + name + ".so";
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        std::fprintf(stderr, "rilmo_soak: %s\n", dlerror());
        std::exit(2);
    }
    return h;
}

void* symbol(void* h, const char* name)
{
    void* p = dlsym(h, name);
    if (!p) {
        std::fprintf(stderr, "rilmo_soak: no symbol %s\n", name);
        std::exit(2);
    }
    return p;
}


}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: rilmo_soak <steps> [<library folder>]\n");
        return 2;
    }
    const int64_t steps = std::atoll(argv[1]);
    const std::string folder = fs::absolute(argc > 2 ? argv[2] : RILMO_LIB_DIR).string();
    if (steps < 10) {
        std::fprintf(stderr, "rilmo_soak: at least 10 steps\n");
        return 2;
    }
    constexpr int channels = 3;

    // Working folder: the example parameter file and a seeded noise input.
    char dir[] = "/tmp/rilmo-soak-XXXXXX";
    if (!mkdtemp(dir)) return 2;
    fs::create_directories(fs::path(dir) / "control");
    fs::copy_file(fs::path(RILMO_EXAMPLES_DIR) / "control" / "rilmo_input_rv42tz.1",
                  fs::path(dir) / "control" / "rilmo_input_rv42tz.1");
    fs::create_directories(fs::path(dir) / "data");
    std::ofstream(fs::path(dir) / "data" / "murvane.inp") << "0.0\n2.0e5\n0.6\n0.05\nseed 7\n";
    if (chdir(dir) != 0) return 2;

    // The console goes to a file: the load-time and first calls' lines, and any fault line.
    if (!std::freopen("console.txt", "w", stdout)) return 2;

    void* ctl = open_library(folder, "rilmo_rv42tz");
    void* kap = open_library(folder, "kapstel");
    void* mur = open_library(folder, "murvane");
    void* hyd = open_library(folder, "hydrel");
    const auto regulation = reinterpret_cast<export4>(symbol(ctl, "regulation"));
    const auto generator = reinterpret_cast<export4>(symbol(ctl, "generator"));
    const auto pitchservo = reinterpret_cast<export4>(symbol(ctl, "pitchservo"));
    const auto servo = reinterpret_cast<export4>(symbol(kap, "servo"));
    const auto murvane = reinterpret_cast<export4>(symbol(mur, "murvane"));
    const auto hydrel = reinterpret_cast<hydrel_fn>(symbol(hyd, "hydrel"));

    float rin[25] = {}, rout[15] = {}, pin[15] = {}, pout[15] = {}, sin_[15] = {}, sout[15] = {}, gin[15] = {},
          gout[15] = {}, min[3] = {};
    std::vector<float> mout(channels);
    double lin[3], ang[3], force[3], moment[3];
    rin[0] = 1;
    const float settings[] = {0.608734f, 0.0869619f, 0.0f, 4.0e6f, 1.0e6f, 0.0f, 1.0e9f, 0.5f, 8.0f, 1.0f, -1.0f,
                              1.0f,      2.0f,       8.0f};
    for (int k = 0; k < 14; ++k) rin[9 + k] = settings[k];
    min[0] = channels;
    min[1] = static_cast<float>(steps + 1);

    const int64_t tenth = steps / 10;
    std::vector<double> cost(10, 0.0);
    memory_use first;
    double checksum = 0;
    auto t0 = std::chrono::steady_clock::now();
    for (int64_t i = 0; i < steps; ++i) {
        const double t = 0.01 * static_cast<double>(i + 1);
        const double wind = 13.0 + 8.0 * std::sin(2.0 * M_PI * t / 600.0);
        const double omega = std::fmin(1.267, 0.0905 * wind + 0.2) + 0.01 * std::sin(1.3 * t);
        const float time = static_cast<float>(t);

        rin[1] = time;
        rin[2] = static_cast<float>(omega);
        rin[3] = pout[0];
        rin[4] = pout[1];
        rin[5] = pout[2];
        rin[6] = static_cast<float>(wind);
        rin[7] = static_cast<float>(0.5 * std::sin(0.1 * t));
        regulation(25, rin, 15, rout);

        pin[0] = time;
        for (int b = 0; b < 3; ++b) {
            pin[1 + b] = rout[1 + b];
            pin[4 + b] = pout[b];
        }
        pitchservo(15, pin, 15, pout);

        sin_[0] = time;
        for (int b = 0; b < 3; ++b) sin_[1 + b] = rout[1 + b];
        servo(15, sin_, 15, sout);

        gin[0] = time;
        gin[1] = rout[0];
        gin[2] = 0.944f;
        gin[3] = static_cast<float>(97.0 * omega);
        gin[4] = 97.0f;
        generator(15, gin, 15, gout);

        min[2] = time;
        murvane(3, min, channels, mout.data());

        lin[0] = 0.3 * std::sin(0.5 * t);
        lin[1] = 0.1 * std::sin(0.4 * t);
        lin[2] = 0.05 * std::sin(0.6 * t);
        ang[0] = 0.01 * std::sin(0.3 * t);
        ang[1] = 0.02 * std::sin(0.35 * t);
        ang[2] = 0.005 * std::sin(0.2 * t);
        hydrel(nullptr, nullptr, lin, nullptr, nullptr, ang, nullptr, force, moment);

        checksum += static_cast<double>(gout[0]) + sout[0] + mout[0] + force[0];
        if (i == 0) {
            first = memory_of("self");
            t0 = std::chrono::steady_clock::now();
        }
        if ((i + 1) % tenth == 0 && (i + 1) / tenth <= 10) {
            const auto t1 = std::chrono::steady_clock::now();
            cost[static_cast<size_t>((i + 1) / tenth - 1)] = std::chrono::duration<double>(t1 - t0).count();
            t0 = t1;
        }
    }
    const memory_use end = memory_of("self");
    std::fflush(stdout);

    const double per_step_first = 1e9 * cost[0] / static_cast<double>(tenth - 1);
    const double per_step_last = 1e9 * cost[9] / static_cast<double>(tenth);
    std::fprintf(stderr, "steps                  %lld\n", static_cast<long long>(steps));
    std::fprintf(stderr, "after the first call   VmRSS %ld KiB, VmHWM %ld KiB, RssAnon %ld KiB\n", first.rss, first.hwm,
                 first.anon);
    std::fprintf(stderr, "at the end             VmRSS %ld KiB, VmHWM %ld KiB, RssAnon %ld KiB (%+ld KiB)\n", end.rss,
                 end.hwm, end.anon, end.anon - first.anon);
    std::fprintf(stderr, "cost per step          first tenth %.1f ns, last tenth %.1f ns (ratio %.3f)\n",
                 per_step_first, per_step_last, per_step_last / per_step_first);
    std::fprintf(stderr, "per tenth [ns/step]   ");
    for (size_t k = 0; k < 10; ++k)
        std::fprintf(stderr, " %.1f", 1e9 * cost[k] / static_cast<double>(k == 0 ? tenth - 1 : tenth));
    std::fprintf(stderr, "\nchecksum               %.17g\n", checksum);

    int status = 0;
    if (!watch_memory) std::fprintf(stderr, "note: sanitizer build, memory growth not judged\n");
    if (watch_memory && (end.anon - first.anon > 256 || end.hwm - first.hwm > 1024)) {
        std::fprintf(stderr, "FAIL: memory grew after the first call\n");
        status = 1;
    }
    if (per_step_last > 3.0 * per_step_first) {
        std::fprintf(stderr, "FAIL: the cost per step grew during the run\n");
        status = 1;
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return status;
}
