// Calls one export a fixed number of times in steady operation, for
// instruction counts under callgrind:
//
//   valgrind --tool=callgrind --toggle-collect=<export> --callgrind-out-file=cg.out
//            rilmo_callcount <case> <calls>
//
// counts only the instructions inside the export; Ir / calls is the cost of
// one call. Cases: regulation:<region> (partial_load, soft_start,
// transition, full_load, pitch_stop), generator, pitchservo, servo, hydrel,
// murvane:<channels>, probe_bare, probe_guarded.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "loader.h"
#include "scenarios.h"

using namespace bench;

namespace {

// The export is entered warmup_calls + calls times, so calls = 1000 gives 1400 entries. Two runs
// with different counts share the same first calls, and their difference in instructions belongs
// to the extra calls at the end. The inputs are computed in the loop without a table, as the
// toggle counts only what runs inside the export.
int run_regulation(region r, int64_t calls)
{
    enter_workdir();
    instance lib("rilmo_rv42tz");
    const export4 regulation = lib.export4_of("regulation");
    float in[25], out[15] = {};
    quiet q;
    for (int64_t i = 0; i < warmup_calls + calls; ++i) {
        regulation_inputs(r, i, in);
        regulation(25, in, 15, out);
    }
    return 0;
}

// One regulation call on the same instance comes first, as in the benchmark; with the collection
// toggled on generator, its instructions stay out of the count.
int run_generator(int64_t calls)
{
    enter_workdir();
    instance lib("rilmo_rv42tz");
    const export4 regulation = lib.export4_of("regulation");
    const export4 generator = lib.export4_of("generator");
    float rin[25], rout[15] = {}, in[15], out[15] = {};
    regulation_inputs(region::partial, 0, rin);
    quiet q;
    regulation(25, rin, 15, rout);
    for (int64_t i = 0; i < warmup_calls + calls; ++i) {
        generator_inputs(i, in);
        generator(15, in, 15, out);
    }
    return 0;
}

// The array out starts at zero and is both the result of one call and the measured angles of the
// next, so the order of the two calls in the loop matters.
int run_pitchservo(int64_t calls)
{
    instance lib("rilmo_rv42tz");
    const export4 pitchservo = lib.export4_of("pitchservo");
    float in[15], out[15] = {};
    for (int64_t i = 0; i < warmup_calls + calls; ++i) {
        pitchservo_inputs(i, out, in);
        pitchservo(15, in, 15, out);
    }
    return 0;
}

int run_servo(int64_t calls)
{
    instance lib("kapstel");
    const export4 servo = lib.export4_of("servo");
    float in[15], out[15] = {};
    for (int64_t i = 0; i < warmup_calls + calls; ++i) {
        servo_inputs(i, in);
        servo(15, in, 15, out);
    }
    return 0;
}

int run_hydrel(int64_t calls)
{
    instance lib("hydrel");
    const auto hydrel = reinterpret_cast<hydrel_fn>(lib.symbol("hydrel"));
    double lin[3], ang[3], force[3], moment[3];
    for (int64_t i = 0; i < warmup_calls + calls; ++i) {
        hydrel_inputs(i, lin, ang);
        hydrel(nullptr, nullptr, lin, nullptr, nullptr, ang, nullptr, force, moment);
    }
    return 0;
}

int run_murvane(int channels, int64_t calls)
{
    enter_workdir();
    instance lib("murvane");
    const export4 murvane = lib.export4_of("murvane");
    std::vector<float> out(static_cast<size_t>(channels));
    // The same series length for every count, so that the set-up's cost
    // is the same in runs of different lengths.
    const int64_t series = calls + warmup_calls < 65536 ? 65536 : calls + warmup_calls + 1;
    // Up to 65135 calls the series stays at 65536, as 65135 + 400 is still below it; with 100000
    // calls it becomes 100401, one more than the steps taken, and the length then follows the run.
    float in[3] = {static_cast<float>(channels), static_cast<float>(series), 0.0f};
    quiet q;
    for (int64_t i = 0; i < warmup_calls + calls; ++i) {
        in[2] = step_time(i);
        murvane(3, in, channels, out.data());
    }
    return 0;
}

// There is no warm-up here: the probes keep no state of their own, so the count covers exactly the
// calls asked for.
int run_probe(const char* name, int64_t calls)
{
    instance lib("rilmo_guard_probe");
    const export4 fn = lib.export4_of(name);
    float in[25] = {}, out[15] = {};
    for (int64_t i = 0; i < calls; ++i) fn(25, in, 15, out);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: rilmo_callcount <case> <calls>\n");
        return 2;
    }
    const std::string c = argv[1];
    // Text that is not a number gives 0, and then the controller, servo, hydrel and murvane cases
    // run their warm-up calls only.
    const int64_t calls = std::atoll(argv[2]);
    const region regions[] = {region::partial, region::soft_start, region::transition, region::full,
                              region::pitch_stop};
    // The names come from region_name, so a new region needs an entry both there and in this array
    // to be reachable.
    for (region r : regions)
        if (c == std::string("regulation:") + region_name(r)) return run_regulation(r, calls);
    if (c == "generator") return run_generator(calls);
    if (c == "pitchservo") return run_pitchservo(calls);
    if (c == "servo") return run_servo(calls);
    if (c == "hydrel") return run_hydrel(calls);
    // The prefix is 8 characters long, so for murvane:6 the conversion starts at the 6.
    if (c.rfind("murvane:", 0) == 0) return run_murvane(std::atoi(c.c_str() + 8), calls);
    if (c == "probe_bare" || c == "probe_guarded") return run_probe(c.c_str(), calls);
    std::fprintf(stderr, "unknown case %s\n", c.c_str());
    return 2;
}
