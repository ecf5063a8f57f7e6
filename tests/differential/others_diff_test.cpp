// Differential test of kapstel, murvane and hydrel: random call sequences
// from fixed seeds go through the built library (loaded by file name in a
// child process of its own) and through the independent model of
// others_oracle; every output element after every call (with sentinels in
// the elements that must stay untouched), every console line and the exit
// status must agree bit for bit.
//
// RILMO_DIFF_SWEEP=<factor> multiplies the number of sequences (a longer
// sweep); RILMO_DIFF_SEED=<n> moves the seeds to another range.
#include "others_oracle.h"

#include <gtest/gtest.h>

#include "harness.h"

#include <fenv.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

// ---- common machinery ----------------------------------------------------

struct rng {
    // The standard fixes the output sequence of this engine, and the helpers below use no standard
    // distributions, whose results differ between libraries. A reported seed therefore rebuilds
    // the same sequence elsewhere.
    std::mt19937_64 e;
    explicit rng(uint64_t seed) : e(seed) {}
    // The top 53 bits, scaled by 2^-53, give an exact double from 0 up to but not including 1, so
    // chance(0) is false and chance(1) is true.
    double uni() { return (double)(e() >> 11) * 0x1p-53; }
    double uni(double lo, double hi) { return lo + (hi - lo) * uni(); }
    // The result runs from 0 to n - 1. n must be positive, since 0 would divide by zero, so
    // callers guard bounds that they compute themselves.
    int below(int n) { return (int)(e() % (uint64_t)n); }
    bool chance(double p) { return uni() < p; }
    // The result refers into v. Callers that pass a temporary vector copy the value within the
    // same statement, before the vector goes away.
    template <class T>
    const T& pick(const std::vector<T>& v) { return v[(size_t)below((int)v.size())]; }
};

// Text that is not a number reads as 0 through atol and falls back to 1, like a negative factor,
// so a bad setting does not switch the sweep off.
uint64_t sweep_factor()
{
    const char* s = std::getenv("RILMO_DIFF_SWEEP");
    if (!s) return 1;
    const long v = std::atol(s);
    return v > 0 ? (uint64_t)v : 1;
}

// The value is added to the fixed base of each library's seeds, so running with the offset moved
// up by the number of sequences continues where the last sweep stopped.
uint64_t seed_base()
{
    const char* s = std::getenv("RILMO_DIFF_SEED");
    return s ? std::strtoull(s, nullptr, 10) : 0;
}

// Both patterns are quiet NaNs. An x87 load would change a signalling NaN, and reading one under a
// caller with invalid unmasked would trap.
constexpr uint32_t float_sentinel = 0x7FC0DEADu;
constexpr uint64_t double_sentinel = 0x7FF8DEADBEEF0001ull;

float sentinel_f() { return harness::from_bits(float_sentinel); }
double sentinel_d()
{
    // Copying the bytes keeps the exact pattern without reading an object through a pointer of
    // another type.
    double d;
    std::memcpy(&d, &double_sentinel, 8);
    return d;
}
uint64_t dbits(double d)
{
    uint64_t u;
    std::memcpy(&u, &d, 8);
    return u;
}

// Bit patterns as traced: a NaN that arithmetic produced counts as NaN
// whatever its sign and payload (IEEE leaves them open, and the compiler may
// order the operands of a commutative operation either way); the sentinels
// keep their own patterns, so an untouched element still shows.
uint64_t trace_bits(float f)
{
    const uint32_t u = harness::bits(f);
    // 0xFFC00000 from arithmetic becomes 0x7FC00000, while the sentinel 0x7FC0DEAD stays. Zeros
    // and infinities keep their sign bit, so -0 against +0 counts as a difference.
    return (std::isnan(f) && u != float_sentinel) ? 0x7FC00000u : u;
}
uint64_t trace_dbits(double d)
{
    const uint64_t u = dbits(d);
    return (std::isnan(d) && u != double_sentinel) ? 0x7FF8000000000000ull : u;
}

// What one run produced: the output elements after every call (as bit
// patterns), the console lines and the exit status.
struct trace {
    // One record for each completed call. Slots 0 and 1 hold the two flags on the caller's
    // environment, and output element k stands in slot k + 2.
    std::vector<std::vector<uint64_t>> outs;
    // The "@n" markers stand among the library's own lines, so a line written during the wrong
    // call shows as a difference too.
    std::vector<std::string> console;
    int exit_status = 0;
};

// Records the outputs of each call to a file as they come, so that a
// process that ends in the middle of a call sequence keeps what it did.
struct recorder {
    // Owned by the recorder and closed in the destructor. A library run keeps a single recorder
    // and does not copy it.
    FILE* f;
    explicit recorder(const std::string& path) : f(std::fopen(path.c_str(), "wb")) {}
    ~recorder()
    {
        if (f) std::fclose(f);
    }
    // A record is a 4-byte count followed by that many 8-byte values in the machine's own byte
    // order, the layout that read_records expects.
    void put(const std::vector<uint64_t>& v)
    {
        const uint32_t n = (uint32_t)v.size();
        std::fwrite(&n, 4, 1, f);
        std::fwrite(v.data(), 8, v.size(), f);
        // The flush hands the record to the system before the next call starts. A process that is
        // then killed, or leaves without flushing its streams, loses no finished call.
        std::fflush(f);
    }
};

// Reading stops at the first incomplete record and drops it, and a file that cannot be opened
// gives an empty list. The number of records is thus the number of calls completed.
std::vector<std::vector<uint64_t>> read_records(const std::string& path)
{
    std::vector<std::vector<uint64_t>> out;
    std::ifstream in(path, std::ios::binary);
    for (;;) {
        uint32_t n;
        if (!in.read(reinterpret_cast<char*>(&n), 4)) break;
        std::vector<uint64_t> v(n);
        if (!in.read(reinterpret_cast<char*>(v.data()), (std::streamsize)(8 * n))) break;
        out.push_back(std::move(v));
    }
    return out;
}

// Printed before the call, so whatever call n writes follows "@n". The flush keeps that order when
// the library writes through another buffer, and keeps the marker if the process ends inside the
// call.
void marker(size_t call)
{
    std::printf("@%zu\n", call);
    std::fflush(stdout);
}

// Must give the same text as marker, without the line end, because the model's console is already
// split into lines.
std::string marker_text(size_t call) { return "@" + std::to_string(call); }

// The two arguments are not interchangeable. The model's failure line stands for any text that
// begins with "murvane:", since the wording after it is the library's own; other lines must be
// equal.
bool line_matches(const std::string& model, const std::string& lib)
{
    if (model == oracle::murvane_failure_line) return lib.rfind("murvane:", 0) == 0;
    return model == lib;
}

std::string hex64(uint64_t u, bool single)
{
    char b[32];
    if (single)
        std::snprintf(b, sizeof b, "0x%08" PRIx32, (uint32_t)u);
    else
        std::snprintf(b, sizeof b, "0x%016" PRIx64, u);
    return b;
}

// Nine digits identify a float and seventeen a double, and the hexadecimal form tells apart zeros
// of either sign and NaN payloads. A float's pattern sits in the low 32 bits of u.
std::string show_value(uint64_t u, bool single)
{
    char b[64];
    if (single) {
        std::snprintf(b, sizeof b, "%.9g (%s)", (double)harness::from_bits((uint32_t)u), hex64(u, true).c_str());
    } else {
        double d;
        std::memcpy(&d, &u, 8);
        std::snprintf(b, sizeof b, "%.17g (%s)", d, hex64(u, false).c_str());
    }
    return b;
}

// The first difference of two traces, or "" when they agree.
std::string first_difference(const trace& model, const trace& lib, bool single)
{
    // Outputs come first, then the number of calls, the console and the exit status. A wrong value
    // is thus reported with its call number, which first_bad_call reads back, before later effects
    // of the same fault.
    const size_t n = std::min(model.outs.size(), lib.outs.size());
    for (size_t c = 0; c < n; ++c) {
        const auto& a = model.outs[c];
        const auto& b = lib.outs[c];
        for (size_t k = 0; k < std::max(a.size(), b.size()); ++k) {
            if (k >= a.size() || k >= b.size() || a[k] != b[k]) {
                std::ostringstream s;
                // Slots 0 and 1 are plain flags but pass through show_value as well, so a kept
                // control word, value 1, prints as a tiny subnormal with the pattern 0x00000001 in
                // single mode.
                s << "call " << c + 1 << ", "
                  << (k == 0 ? "caller's x87 control word kept (1/0)" : k == 1 ? "caller's MXCSR kept (1/0)" : "output slot ")
                  << (k >= 2 ? std::to_string(k - 2) : std::string()) << ": model "
                  << (k < a.size() ? show_value(a[k], single) : "<none>") << ", library "
                  << (k < b.size() ? show_value(b[k], single) : "<none>");
                return s.str();
            }
        }
    }
    // Reached when the calls that both sides completed agree but one side stopped earlier, for
    // instance because the library ended the process where the model went on.
    if (model.outs.size() != lib.outs.size()) {
        std::ostringstream s;
        s << "the model completed " << model.outs.size() << " calls, the library " << lib.outs.size();
        return s.str();
    }
    for (size_t k = 0; k < std::max(model.console.size(), lib.console.size()); ++k) {
        if (k >= model.console.size() || k >= lib.console.size() ||
            !line_matches(model.console[k], lib.console[k])) {
            std::ostringstream s;
            s << "console line " << k + 1 << " (markers @n precede call n): model \""
              << (k < model.console.size() ? model.console[k] : "<none>") << "\", library \""
              << (k < lib.console.size() ? lib.console[k] : "<none>") << "\"";
            return s.str();
        }
    }
    if (model.exit_status != lib.exit_status) {
        std::ostringstream s;
        s << "exit status: model " << model.exit_status << ", library " << lib.exit_status;
        return s.str();
    }
    return "";
}

// Greedy shrinking: the sequence is cut after the first differing call, then
// calls are dropped one at a time while the two sides still disagree.
template <class Call>
std::vector<Call> shrink(std::vector<Call> calls, const std::function<std::string(const std::vector<Call>&)>& diff)
{
    // Each trial runs a whole sequence through a fresh child process, so the number of trials is
    // capped. A long sequence may come back not fully reduced.
    int budget = 400;
    for (size_t i = 0; i < calls.size() && budget > 0;) {
        std::vector<Call> fewer = calls;
        fewer.erase(fewer.begin() + (long)i);
        --budget;
        // Any remaining difference is accepted, even another one than at the start, so callers
        // compute the difference again afterwards. An empty sequence is not tried.
        if (!fewer.empty() && !diff(fewer).empty())
            calls = std::move(fewer);
        else
            ++i;
    }
    return calls;
}

// The number counts from 1, so resizing the sequence to it keeps the differing call as the last
// one. Differences in call count, console or exit status carry no such prefix and give 0, which
// leaves the sequence uncut.
size_t first_bad_call(const std::string& diff)
{
    unsigned long c;
    if (std::sscanf(diff.c_str(), "call %lu", &c) == 1) return c;
    return 0;
}

std::string fhex(float f)
{
    char b[64];
    std::snprintf(b, sizeof b, "%.9g/0x%08" PRIx32, (double)f, harness::bits(f));
    return b;
}
std::string dhex(double d)
{
    char b[64];
    std::snprintf(b, sizeof b, "%.17g/0x%016" PRIx64, d, dbits(d));
    return b;
}

std::string console_text(const trace& t)
{
    std::string s;
    for (const auto& l : t.console) s += "  | " + l + "\n";
    s += "  exit status " + std::to_string(t.exit_status);
    return s;
}

// A caller with another floating-point environment: x87 at 53-bit
// precision, rounding toward zero, invalid / divide-by-zero / overflow
// unmasked. Every export must compute as under the default environment and
// hand the caller's environment back unchanged, with no exception left
// pending for the caller's next x87 instruction.
bool hostile_caller = false;

// The standard floating-point functions do not show the precision field, hence the assembly.
// fnstcw is the form that does not wait for pending exceptions, so reading the word cannot itself
// trap.
uint16_t x87_control()
{
    uint16_t cw;
    asm volatile("fnstcw %0" : "=m"(cw));
    return cw;
}
void set_x87_control(uint16_t cw) { asm volatile("fldcw %0" : : "m"(cw)); }
uint32_t mxcsr_control()
{
    uint32_t m;
    asm volatile("stmxcsr %0" : "=m"(m));
    // The low six bits record exceptions that have occurred, such as inexact, and ordinary
    // arithmetic sets them. Rounding, exception masks and the flush-to-zero modes remain for the
    // comparison.
    return m & ~0x3Fu;  // without the sticky status flags
}

// enter and leave form a pair around a single export call. With hostile_caller off enter does
// nothing and leave reports two ones, so records have the same layout in both modes.
struct caller_env {
    fenv_t saved{};
    uint16_t cw = 0;
    uint32_t mx = 0;
    void enter()
    {
        if (!hostile_caller) return;
        fegetenv(&saved);
        // With the GNU library on x86 this sets the rounding direction for both x87 and SSE,
        // whereas the precision set next exists for x87 alone.
        fesetround(FE_TOWARDZERO);
        // Bits 8 and 9 hold the precision: 0x300 clears them and 0x200 selects 53 bits. An export
        // that needs the full 64 bits of long double must set the word itself and put it back.
        set_x87_control((uint16_t)((x87_control() & ~0x300u) | 0x200u));
        // No flag may stand when the exceptions are unmasked: a caller that
        // runs unmasked has none pending (it would have trapped already).
        feclearexcept(FE_ALL_EXCEPT);
        feenableexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW);
        // Read after all the changes above, so these are the values the export has to hand back.
        cw = x87_control();
        mx = mxcsr_control();
    }
    // Two more record slots: 1 where the control word and MXCSR came back as set.
    void leave(std::vector<uint64_t>& record)
    {
        if (!hostile_caller) {
            record.push_back(1);
            record.push_back(1);
            return;
        }
        // Both words are read before fesetenv below, which would overwrite what the export left
        // behind.
        const bool cw_same = x87_control() == cw;
        const bool mx_same = mxcsr_control() == mx;
        // volatile keeps the multiplication from being worked out at compile time. The product 1 *
        // 3 is exact and raises nothing of its own, so a trap here comes from the export.
        volatile long double z = 1.0L;
        z = z * 3.0L;  // traps here if the export left an unmasked exception pending
        // The saved environment returns before the test goes on with its own work, so the harness
        // does not run with exceptions unmasked.
        fesetenv(&saved);
        record.push_back(cw_same ? 1 : 0);
        record.push_back(mx_same ? 1 : 0);
    }
};

// The model has no environment to disturb, so it states the expected result. A 0 from the library
// in either slot then shows as an ordinary difference.
void model_env_slots(std::vector<uint64_t>& record)
{
    record.push_back(1);
    record.push_back(1);
}

// Where a run unloads the library and loads it again (before call
// reload_at + 1; 0 for never): the state starts afresh with the new load.
size_t reload_at = 0;

std::string reload_note(size_t calls)
{
    // Cutting or shrinking can leave fewer calls than reload_at. The run then has no reload, and
    // the note is left out to match.
    return reload_at && reload_at < calls ? "; the library is unloaded and loaded again before call " + std::to_string(reload_at + 1)
                     : std::string();
}

struct totals {
    uint64_t sequences = 0;
    uint64_t calls = 0;
    // Counts sequences, not values: a sequence adds one however many of its outputs differ.
    uint64_t mismatches = 0;
    uint64_t ended = 0;  // runs that end with status 1 on both sides
};

// ---- kapstel -------------------------------------------------------------

using servo_call_in = std::array<float, 6>;  // elements 5 and 6 have no effect

// The element counts the host passes; no library reads them.
int32_t random_count(uint64_t salt)
{
    static const int32_t counts[] = {6, 4, 3, 0, -1, 1000, 12, INT32_MIN};
    // The multiplication spreads the salt and its top three bits choose one of the eight entries:
    // salt 0 gives entry 0, which is 6, and salt 1 gives entry 4, which is -1. No random draw is
    // used, so the counts do not shift the generated sequence.
    return counts[(salt * 0x9E3779B97F4A7C15ull >> 61) & 7];
}

// The calls run in a child process, so the library starts from fresh state and may even end the
// process. Outputs come back through the record file, and console and status through the harness.
trace kapstel_library(const std::vector<servo_call_in>& calls)
{
    harness::temp_dir dir;
    const std::string rec = dir.path() + "/rec.bin";
    const auto child = harness::run_in_child(
        [&] {
            auto lib = std::make_unique<harness::library>("kapstel");
            auto servo = lib->export4_of("servo");
            recorder r(rec);
            for (size_t c = 0; c < calls.size(); ++c) {
                if (reload_at && c == reload_at) {
                    // The old instance has to be released before the new load. While it is still
                    // open, loading the same name again would hand back that instance with its
                    // state, and nothing would start afresh.
                    lib.reset();
                    lib = std::make_unique<harness::library>("kapstel");
                    // The earlier pointer leads into the unloaded image, so the function is looked
                    // up again.
                    servo = lib->export4_of("servo");
                }
                marker(c + 1);
                servo_call_in in = calls[c];
                // The model writes at most three elements. The other three keep their sentinels
                // and show a write past the third.
                float out[6];
                for (float& o : out) o = sentinel_f();
                caller_env env;
                env.enter();
                servo(random_count(c), in.data(), random_count(c + 7), out);
                std::vector<uint64_t> v;
                env.leave(v);
                // The outputs are read after leave, when the normal environment is back.
                for (float o : out) v.push_back(trace_bits(o));
                r.put(v);
            }
            // The result string stays empty because the records travel through the file.
            return std::string();
        },
        dir.path());
    trace t;
    t.outs = read_records(rec);
    t.console = harness::lines(child.console);
    t.exit_status = child.exit_status;
    return t;
}

// Mirrors kapstel_library step by step: load lines, then for each call the marker, the outputs
// with sentinels and the two environment slots. A change to the order on one side must be made on
// the other.
trace kapstel_model(const std::vector<servo_call_in>& calls)
{
    trace t;
    oracle::servo_state s;
    t.console = oracle::servo_load_lines();
    for (size_t c = 0; c < calls.size(); ++c) {
        if (reload_at && c == reload_at) {
            // A fresh state and a second set of load lines stand for the reload. They come before
            // the marker, as the library is reloaded before its marker is printed.
            s = oracle::servo_state();
            for (const auto& l : oracle::servo_load_lines()) t.console.push_back(l);
        }
        t.console.push_back(marker_text(c + 1));
        float out[6];
        for (float& o : out) o = sentinel_f();
        oracle::servo_call(s, calls[c].data(), out);
        std::vector<uint64_t> v;
        model_env_slots(v);
        for (float o : out) v.push_back(trace_bits(o));
        t.outs.push_back(v);
    }
    return t;
}

float random_demand(rng& r, float previous)
{
    // A single draw picks the band, and the limits are cumulative: u = 0.72 repeats the previous
    // demand and u = 0.86 lands at the clamp. Some bands draw again, so changing one changes the
    // rest of the sequence for a given seed.
    const double u = r.uni();
    if (u < 0.70) return (float)r.uni(-1.4, 1.4);
    if (u < 0.76) return previous;
    if (u < 0.84) return (float)(r.chance(0.5) ? 1 : -1) * (float)r.uni(1.5, 3.2);
    if (u < 0.88) {
        // This is the float at which the output is clamped. The value itself and its neighbours on
        // both sides are tried, where a wrong comparison or rounding would show.
        const float edge = r.chance(0.5) ? 1.5707964f : -1.5707964f;
        const int k = r.below(3);
        return k == 0 ? edge : k == 1 ? std::nextafter(edge, 10.0f) : std::nextafter(edge, -10.0f);
    }
    if (u < 0.91) return r.chance(0.5) ? 0.0f : -0.0f;
    if (u < 0.95) return (float)r.uni(-1e-3, 1e-3);
    if (u < 0.97) return (float)(r.chance(0.5) ? 1 : -1) * (float)r.uni(10, 1e6);
    // Close to the largest float, about 3.4e38, so intermediate results in single precision can
    // overflow although the input is finite.
    if (u < 0.975) return r.chance(0.5) ? 3e38f : -3e38f;
    if (u < 0.9775) return r.chance(0.5) ? INFINITY : -INFINITY;
    if (u < 0.979) return NAN;
    return (float)r.uni(-1.4, 1.4);
}

std::vector<servo_call_in> kapstel_sequence(uint64_t seed)
{
    rng r(seed);
    // One sequence in five has at most 12 calls, the others up to 160, so both the start-up and
    // long runs of the filter are covered.
    const int n = 1 + r.below(r.chance(0.2) ? 12 : 160);
    const float base_dt = r.pick(std::vector<float>{0.01f, 0.0125f, 0.05f, 0.001f, 0.02f, 0.1f});
    const bool variable = r.chance(0.4);
    std::vector<servo_call_in> calls;
    float tmax = 0;
    float last_t = 0;
    float prev_d[3] = {0, 0, 0};
    // A NaN demand sticks in a blade's filter, after which that blade shows little. Most sequences
    // therefore replace non-finite demands by the blade's previous one, and the rest keep them.
    const bool no_nan_demands = r.chance(0.7);
    for (int c = 0; c < n; ++c) {
        float t;
        const double u = r.uni();
        if (c == 0) {
            // The state starts with time zero, so the first time is drawn around it: either zero,
            // a negative value, tiny and subnormal values, normal steps and a large jump.
            const int k = r.below(9);
            t = k == 0 ? 0.0f : k == 1 ? -0.01f : k == 2 ? 0.02f : k == 3 ? base_dt : k == 4 ? (float)r.uni(1e-4, 2.0)
              : k == 5 ? 100.0f : k == 6 ? -0.0f : k == 7 ? 1e-40f : 1e-9f;
        } else if (u < 0.60) {
            const float dt = variable ? (float)(base_dt * r.uni(0.1, 3.0)) : base_dt;
            // Counted from the highest time so far, not from the last one, so that after a step
            // back the run really advances again.
            t = tmax + dt;
        } else if (u < 0.75) {
            t = last_t;
        } else if (u < 0.83) {
            // Goes back by up to five base steps from the highest time, a time that may lie before
            // the last completed step.
            t = tmax - (float)r.uni(0, 5 * base_dt);
        } else if (u < 0.86) {
            t = 0.0f;
        } else if (u < 0.89) {
            t = -(float)r.uni(0, 1);
        } else if (u < 0.905) {
            t = NAN;
        } else if (u < 0.91) {
            t = r.chance(0.5) ? INFINITY : -INFINITY;
        } else if (u < 0.92) {
            t = tmax + (float)r.uni(10, 1e4);
        } else if (u < 0.93) {
            t = tmax + 1e-9f;  // below the time's resolution: a repeat
        } else if (u < 0.935) {
            t = r.pick(std::vector<float>{-0.0f, 3.4e38f, 1e-44f, std::nextafter(tmax, INFINITY)});
        } else {
            t = tmax + base_dt;
        }
        // NaN compares false and leaves tmax alone. Infinity or 3.4e38 is taken over, and since
        // adding a step no longer changes it, the later "advancing" calls then repeat the same
        // time.
        if (t > tmax) tmax = t;
        last_t = t;
        servo_call_in in;
        in[0] = t;
        for (int b = 0; b < 3; ++b) {
            float d = random_demand(r, prev_d[b]);
            if (no_nan_demands && !std::isfinite(d)) d = prev_d[b];
            // Stored after the replacement, so in a sequence without NaN demands the value carried
            // on is finite.
            prev_d[b] = d;
            in[1 + b] = d;
        }
        // The model does not read the last two elements. Varying them makes the outputs differ if
        // the library does.
        in[4] = (float)r.uni(-100, 100);
        in[5] = r.chance(0.1) ? NAN : 7.0f;
        calls.push_back(in);
    }
    return calls;
}

// Reads hostile_caller and reload_at, so it must be called while both still have the values of the
// run that it describes.
std::string kapstel_reproducer(const std::vector<servo_call_in>& calls)
{
    std::ostringstream s;
    s << "kapstel reproducer (load the library, then call servo with inputs 1..4"
      << (hostile_caller ? "; the caller runs at 53-bit x87 precision, toward zero, exceptions unmasked" : "")
      << reload_note(calls.size()) << "):\n";
    for (size_t c = 0; c < calls.size(); ++c)
        s << "  call " << c + 1 << ": time " << fhex(calls[c][0]) << ", demands " << fhex(calls[c][1]) << ", "
          << fhex(calls[c][2]) << ", " << fhex(calls[c][3]) << "\n";
    return s.str();
}

void run_kapstel(uint64_t sequences, totals& tot)
{
    int reported = 0;
    for (uint64_t i = 0; i < sequences; ++i) {
        // Each library has its own seed base, a large distance from the others, and the offset
        // from the environment is added on top.
        const uint64_t seed = 0x6b617073ull * 1000003ull + seed_base() + i;
        // Both globals are set before the first comparison because the run functions and the
        // reproducer read them. Seeds that leave 16 on division by 20 get the other environment
        // and a reload together.
        hostile_caller = seed % 4 == 0;
        auto calls = kapstel_sequence(seed);
        // A reload at the middle: 9 calls give 4, so it happens before call 5. A sequence of one
        // call gives 0, which means no reload.
        reload_at = seed % 5 == 1 ? calls.size() / 2 : 0;
        const auto diff = [](const std::vector<servo_call_in>& cs) {
            return first_difference(kapstel_model(cs), kapstel_library(cs), true);
        };
        const std::string d = diff(calls);
        ++tot.sequences;
        tot.calls += calls.size();
        if (d.empty()) continue;
        ++tot.mismatches;
        // After three reports further mismatches are still counted, but the costly shrinking and
        // the long texts are spared.
        if (reported++ >= 3) continue;
        // Calls after the first differing one cannot have caused it, so they are cut before the
        // slower removal one by one.
        if (size_t bad = first_bad_call(d)) calls.resize(bad);
        calls = shrink<servo_call_in>(calls, diff);
        ADD_FAILURE() << "kapstel sequence with seed " << seed << " departs from the model\n"
                      << kapstel_reproducer(calls) << "first difference: " << diff(calls)
                      << "\nlibrary console:\n" << console_text(kapstel_library(calls));
    }
}

// ---- murvane -------------------------------------------------------------

using noise_call_in = std::array<float, 4>;  // element 4 is not read

struct noise_case {
    // When false, no file is written and the content in file is ignored.
    bool file_exists = true;
    std::string file;
    // The first call sets the channel count and series length for the whole run, so its place at
    // the front matters.
    std::vector<noise_call_in> calls;
};

// Larger than the highest channel count that murvane_case produces, 8, so some slots keep their
// sentinels and show a write past the last channel.
constexpr int noise_out_slots = 12;

trace murvane_library(const noise_case& nc)
{
    harness::temp_dir dir;
    // Written before the child starts, so the file is in place when the library looks for it.
    if (nc.file_exists) dir.write("data/murvane.inp", nc.file);
    const std::string rec = dir.path() + "/rec.bin";
    const auto child = harness::run_in_child(
        [&] {
            auto lib = std::make_unique<harness::library>("murvane");
            auto murvane = lib->export4_of("murvane");
            recorder r(rec);
            for (size_t c = 0; c < nc.calls.size(); ++c) {
                if (reload_at && c == reload_at) {
                    lib.reset();
                    lib = std::make_unique<harness::library>("murvane");
                    murvane = lib->export4_of("murvane");
                }
                marker(c + 1);
                noise_call_in in = nc.calls[c];
                float out[noise_out_slots];
                for (float& o : out) o = sentinel_f();
                caller_env env;
                env.enter();
                murvane(random_count(c), in.data(), random_count(c + 3), out);
                std::vector<uint64_t> v;
                env.leave(v);
                for (float o : out) v.push_back(trace_bits(o));
                r.put(v);
            }
            return std::string();
        },
        dir.path());
    trace t;
    t.outs = read_records(rec);
    t.console = harness::lines(child.console);
    t.exit_status = child.exit_status;
    return t;
}

trace murvane_model(const noise_case& nc)
{
    trace t;
    // The content is parsed once, before the first marker, and nothing is reported yet. Lines
    // about the file, and a failure, come out of noise_call, after the marker of the call that
    // meets them.
    const oracle::noise_file file = oracle::read_noise_file(nc.file_exists, nc.file);
    oracle::noise_state s;
    for (size_t c = 0; c < nc.calls.size(); ++c) {
        // The state alone is renewed. The file does not change during a run, so the parsed content
        // still holds after a reload.
        if (reload_at && c == reload_at) s = oracle::noise_state();
        t.console.push_back(marker_text(c + 1));
        float out[noise_out_slots];
        for (float& o : out) o = sentinel_f();
        oracle::noise_call(s, file, nc.calls[c].data(), out, t.console);
        // The library ends the process inside this call and leaves no record of it. The model
        // stops before adding its own record, so both sides have the same number.
        if (s.failed) {
            t.exit_status = 1;
            break;
        }
        std::vector<uint64_t> v;
        model_env_slots(v);
        for (float o : out) v.push_back(trace_bits(o));
        t.outs.push_back(v);
    }
    return t;
}

// One value as the parameter file may hold it.
std::string format_value(rng& r, double v)
{
    char b[64];
    std::string s;
    // The text need not keep v exactly, since model and library read the same characters.
    // Rounding, or the replacement of huge values by 1, therefore does no harm to the comparison.
    switch (r.below(8)) {
    case 0:
        // Values from 1e15 up are replaced because something like 1e300 does not fit the integer
        // that llround returns.
        s = std::fabs(v) < 1e15 ? std::to_string(std::llround(v)) : "1";
        break;
    case 7:  // more digits than a double holds
        std::snprintf(b, sizeof b, "%.*e", 17 + r.below(10), v);
        s = b;
        break;
    case 1:
        std::snprintf(b, sizeof b, "%.*f", 1 + r.below(8), v);
        s = b;
        break;
    case 2: {  // leading point: .5, -.25
        std::snprintf(b, sizeof b, "%.*f", 1 + r.below(6), v);
        s = b;
        // 0.50 becomes .50 and -0.25 becomes -.25; values of 1 and more are left as they are.
        if (s.rfind("0.", 0) == 0) s.erase(0, 1);
        else if (s.rfind("-0.", 0) == 0) s.erase(1, 1);
        break;
    }
    case 3:  // trailing point: 5.
        s = (std::fabs(v) < 1e15 ? std::to_string(std::llround(v)) : "1") + ".";
        break;
    case 4:
    case 5: {  // exponent with E, e, D or d
        std::snprintf(b, sizeof b, "%.*e", r.below(9), v);
        s = b;
        const size_t e = s.find('e');
        s[e] = r.pick(std::vector<char>{'E', 'e', 'D', 'd'});
        // Dropping the plus sign turns 1.5D+02 into 1.5D02.
        if (r.chance(0.3) && s[e + 1] == '+') s.erase(e + 1, 1);
        if (r.chance(0.3)) {  // exponent without leading zeros
            // k skips the sign, and the loop keeps the last digit, so E-03 becomes E-3 and E+00
            // becomes E0 instead of an exponent without digits.
            size_t k = e + 1;
            if (s[k] == '+' || s[k] == '-') ++k;
            while (k + 1 < s.size() && s[k] == '0') s.erase(k, 1);
        }
        break;
    }
    default: {  // integer mantissa with exponent: 15e-1, 3D2
        // The factor 100 is taken back by the exponent -2: 1.5 gives 150 and then, say, 150D-002.
        // Below 1e15 the product stays under 1e17, well within long long.
        const long long m = std::fabs(v) < 1e15 ? std::llround(v * 100) : 100;
        s = std::to_string(m) + r.pick(std::vector<std::string>{"e-2", "E-02", "d-2", "D-002"});
        break;
    }
    }
    if (r.chance(0.15) && s[0] != '-') s = "+" + s;
    // A value that reads as zero is written without a minus sign.
    std::string probe = s;
    // strtod does not know D as an exponent letter and would stop there, so the test for zero is
    // made on a copy with e in its place.
    for (char& ch : probe)
        if (ch == 'd' || ch == 'D') ch = 'e';
    // Rounding can turn a small negative value into zero: -0.04 with one decimal prints as -0.0
    // and is written as 0.0.
    if (std::strtod(probe.c_str(), nullptr) == 0.0 && s[0] == '-') s.erase(0, 1);
    return s;
}

std::string parameter_file(rng& r, const std::vector<std::string>& values, bool seed_line, uint64_t seed_value)
{
    // One kind of line end is chosen for the whole file.
    const std::string eol = r.chance(0.35) ? "\r\n" : "\n";
    static const std::vector<std::string> comments = {
        "mean of the forcing", "! sigma", "noise std dev [N]", "omega (rad/s)", "zeta [-]",
        "1.0 2.0 more numbers", "-- comment", "x", "value", "=parameter"};
    std::string f;
    const auto blanks = [&] {
        const int k = r.chance(0.3) ? 1 + r.below(2) : 0;
        for (int i = 0; i < k; ++i) f += (r.chance(0.5) ? "" : "   ") + eol;
    };
    if (r.chance(0.2)) blanks();
    for (size_t i = 0; i < values.size(); ++i) {
        if (i > 0) blanks();
        if (r.chance(0.2)) f += "  ";
        f += values[i];
        // The text after a value varies between nothing, blanks and a comma, with or without a
        // comment. One of the comments starts with numbers, which must not be taken for the next
        // values.
        switch (r.below(7)) {
        case 0: break;
        case 1: f += " " + r.pick(comments); break;
        case 2: f += "," + r.pick(comments); break;
        case 3: f += ", " + r.pick(comments); break;
        case 4: f += "    " + r.pick(comments); break;
        case 5: f += ","; break;
        default: f += "   "; break;
        }
        // When the last value has no seed line after it, the line end is sometimes left out, so
        // that a file ending right after a number is covered.
        if (i + 1 < values.size() || seed_line || r.chance(0.85)) f += eol;
    }
    if (seed_line) {
        f += "seed " + std::to_string(seed_value);
        if (r.chance(0.8)) f += eol;
    }
    if (r.chance(0.15)) {
        // Without a line end here the extra text would join the last value or the seed number and
        // change it.
        if (!f.empty() && f.back() != '\n') f += eol;
        f += r.pick(std::vector<std::string>{"end of the parameters", "12.5 a value after the four",
                                             "seeds 17", "seeding 3", "# seed 5"}) + eol;
    }
    return f;
}

// Steps the call sequence would take (calls whose time differs from the last step's).
int steps_of(const std::vector<noise_call_in>& calls)
{
    // Zero is the time a fresh state starts from, so a first call at 0 or -0 is no step. Times 0,
    // 0.01, 0.01, 0 give two steps: going back counts as well.
    double last = 0;
    int k = 0;
    for (const auto& c : calls) {
        const double t = c[2];
        // NaN equals nothing, not even itself, so each NaN time counts as a step, and so does the
        // call after it.
        if (!(t == last)) {
            ++k;
            last = t;
        }
    }
    return k;
}

noise_case murvane_case(uint64_t seed, double sigma, bool want_seed_line)
{
    // With sigma 0 the loads do not depend on random draws and can be compared with the model.
    // Other values are for comparing library runs with each other.
    rng r(seed);
    noise_case nc;
    double mu = r.uni(-10, 10);
    if (r.chance(0.1)) mu = 0;
    if (r.chance(0.05)) mu = r.uni(-1e4, 1e4);
    double omega = r.chance(0.15) ? 0.0 : r.uni(0.1, 30);
    double zeta = r.chance(0.1) ? 0.0 : r.uni(0.01, 1.5);
    if (r.chance(0.03)) zeta = 2.5;
    // Extreme values replace the usual ones. The square of 1e160 is beyond the range of a double
    // and that of 1e-300 falls below it.
    if (r.chance(0.03)) omega = r.pick(std::vector<double>{1e-300, 1e160, 1e-5, 1e5});
    if (r.chance(0.02)) zeta = r.pick(std::vector<double>{1e300, 1e-200});
    if (r.chance(0.02)) mu = r.pick(std::vector<double>{1e-310, 1e300, -1e-5});
    std::string sigma_text;
    // Zero is written in many forms, with signs and with D and E exponents, all of which must read
    // as no spread.
    if (sigma == 0.0)
        sigma_text = r.pick(std::vector<std::string>{"0", "0.0", "0.", ".0", "0e0", "0.0D+00", "+0", "-0.0", "0.000E-03"});
    else {
        char b[32];
        // At least two decimals are printed, and the sigma passed by the seeded test is 0.1 or
        // more, so the text cannot round to zero.
        std::snprintf(b, sizeof b, "%.*f", 2 + r.below(6), sigma);
        sigma_text = b;
    }
    std::vector<std::string> values = {format_value(r, mu), sigma_text, format_value(r, omega), format_value(r, zeta)};
    // Some files without spread get a seed line too, which must leave their results as they are.
    const bool seed_line = want_seed_line || r.chance(0.3);
    nc.file = parameter_file(r, values, seed_line, 1 + r.below(1 << 30));

    // Calls.
    const int n = 1 + r.below(r.chance(0.2) ? 6 : 140);
    const float base_dt = r.pick(std::vector<float>{0.01f, 0.05f, 0.1f, 0.001f, 0.025f});
    const bool variable = r.chance(0.4);
    float tmax = 0;
    float last_t = 0;
    for (int c = 0; c < n; ++c) {
        float t;
        const double u = r.uni();
        if (c == 0) {
            const int k = r.below(8);
            t = k <= 1 ? 0.0f : k == 2 ? base_dt : k == 3 ? (float)r.uni(1e-4, 1.0) : k == 4 ? -0.05f : k == 5 ? 1e-7f
              : k == 6 ? -0.0f : 1e-42f;
        } else if (u < 0.62) {
            t = tmax + (variable ? (float)(base_dt * r.uni(0.1, 3.0)) : base_dt);
        } else if (u < 0.78) {
            t = last_t;
        } else if (u < 0.86) {
            t = tmax - (float)r.uni(0, 5 * base_dt);
        } else if (u < 0.89) {
            t = 0.0f;
        } else if (u < 0.895) {
            t = NAN;
        } else if (u < 0.905) {
            t = tmax + (float)r.uni(10, 1e3);
        } else if (u < 0.91) {
            t = r.pick(std::vector<float>{-0.0f, 3.4e38f, INFINITY, -INFINITY, std::nextafter(tmax, INFINITY)});
        } else {
            t = tmax + base_dt;
        }
        if (t > tmax) tmax = t;
        last_t = t;
        // The channel count and length of later calls are random here, which shows up a library
        // that reads them again after its first call.
        nc.calls.push_back({(float)r.uni(-5, 20), (float)r.uni(-5, 500), t, (float)r.uni(-1, 1)});
    }
    // Channel count and series length on the first call.
    const float nc_value = r.chance(0.2) ? r.pick(std::vector<float>{0.99f, 0, -1, -3.7f, -0.0f})
                                         : r.pick(std::vector<float>{1, 2, 3, 4, 5, 6, 8, 2.9f, 1.5f, 6.999f});
    const int steps = steps_of(nc.calls);
    // The series must hold one entry for each step, so the length is the step count plus 0 to 19.
    // With 0 the table is just long enough, which covers its last entry.
    float ns_value = (float)(steps + r.below(20));
    if (r.chance(0.3)) ns_value += 0.7f;
    if (ns_value < 1 && r.chance(0.5)) ns_value = 1;
    nc.calls[0][0] = nc_value;
    nc.calls[0][1] = ns_value;

    // A few runs that must end with a failure line and status 1.
    if (sigma == 0.0 && !want_seed_line && r.chance(0.12)) {
        switch (r.below(5)) {
        case 0: nc.file_exists = false; break;
        case 1: {  // three values only
            values.pop_back();
            nc.file = parameter_file(r, values, false, 0);
            break;
        }
        case 2: nc.file = ""; break;
        case 3:  // series length below 1 with channels
            nc.calls[0][0] = (float)(1 + r.below(4));
            // Cut to whole numbers, 0.5 and -0.9 both become 0, so the limit is met from either
            // side as well as by 0 and -2.
            nc.calls[0][1] = r.pick(std::vector<float>{0, 0.5f, -2, -0.9f});
            break;
        default:  // a series too short for the run's steps
            // With fewer than two steps no positive length is too short, and below(steps - 1)
            // would get 0. For five steps the length lies between 1 and 4.
            if (steps >= 2) {
                nc.calls[0][0] = (float)(1 + r.below(4));
                nc.calls[0][1] = (float)(1 + r.below(steps - 1));
            }
            break;
        }
    }
    return nc;
}

// Makes line ends visible in the report, since whether a file uses \r\n or \n can decide how it is
// read.
std::string escape(const std::string& s)
{
    std::string o;
    for (char c : s) {
        if (c == '\n') o += "\\n";
        else if (c == '\r') o += "\\r";
        else o += c;
    }
    return o;
}

std::string murvane_reproducer(const noise_case& nc)
{
    std::ostringstream s;
    s << "murvane reproducer"
      << (hostile_caller ? " (the caller runs at 53-bit x87 precision, toward zero, exceptions unmasked)" : "")
      << reload_note(nc.calls.size()) << ":\n  data/murvane.inp: "
      << (nc.file_exists ? "\"" + escape(nc.file) + "\"" : std::string("<missing>")) << "\n";
    for (size_t c = 0; c < nc.calls.size(); ++c)
        s << "  call " << c + 1 << ": inputs " << fhex(nc.calls[c][0]) << ", " << fhex(nc.calls[c][1]) << ", time "
          << fhex(nc.calls[c][2]) << "\n";
    return s.str();
}

void run_murvane(uint64_t sequences, totals& tot)
{
    int reported = 0;
    for (uint64_t i = 0; i < sequences; ++i) {
        const uint64_t seed = 0x6d757276ull * 1000003ull + seed_base() + i;
        hostile_caller = seed % 4 == 0;
        noise_case nc = murvane_case(seed, 0.0, false);
        reload_at = seed % 5 == 1 ? nc.calls.size() / 2 : 0;
        if (reload_at) {  // the new load's first call sets up afresh, for the calls that are left
            // The remaining calls are counted from time zero because the reloaded library starts
            // there again.
            const std::vector<noise_call_in> left(nc.calls.begin() + (long)reload_at, nc.calls.end());
            // Without this the call would carry a random count of up to 19, more than the output
            // array of the run holds.
            nc.calls[reload_at][0] = nc.calls[0][0];
            // Leaves 0 to 2 spare entries beyond the steps still to come.
            nc.calls[reload_at][1] = (float)(steps_of(left) + (int)(seed % 3));
        }
        const auto diff_of = [](const noise_case& c) {
            return first_difference(murvane_model(c), murvane_library(c), true);
        };
        const std::string d = diff_of(nc);
        ++tot.sequences;
        tot.calls += nc.calls.size();
        // Counted only where both sides agree, so the figure shows that the failure paths were
        // really reached.
        if (d.empty() && murvane_model(nc).exit_status == 1) ++tot.ended;
        if (d.empty()) continue;
        ++tot.mismatches;
        if (reported++ >= 3) continue;
        // Shrink the calls after the first one (the first carries the set-up).
        if (size_t bad = first_bad_call(d)) nc.calls.resize(bad);
        const noise_call_in first = nc.calls[0];
        std::vector<noise_call_in> rest(nc.calls.begin() + 1, nc.calls.end());
        // Puts the first call back in front before each comparison, so shrinking cannot hand the
        // set-up to a later call with random values.
        const auto diff_rest = [&](const std::vector<noise_call_in>& r) {
            noise_case c = nc;
            c.calls.assign(1, first);
            c.calls.insert(c.calls.end(), r.begin(), r.end());
            return diff_of(c);
        };
        if (!rest.empty()) rest = shrink<noise_call_in>(rest, diff_rest);
        nc.calls.assign(1, first);
        nc.calls.insert(nc.calls.end(), rest.begin(), rest.end());
        ADD_FAILURE() << "murvane sequence with seed " << seed << " departs from the model\n"
                      << murvane_reproducer(nc) << "first difference: " << diff_of(nc)
                      << "\nlibrary console:\n" << console_text(murvane_library(nc));
    }
}

// ---- hydrel --------------------------------------------------------------

using hydrel_fn = void (*)(void*, void*, const double*, void*, void*, const double*, void*, double*, double*);

struct damping_call_in {
    std::array<double, 3> lin, ang;
    // 0 separate arrays, 1 force over lin and moment over ang, 2 force over
    // ang and moment over lin, 3 force and moment shifted over both inputs
    int overlap;
    int unused;  // what the five unused arguments hold
};

// One block of doubles holding the four arrays; every element that is not
// an input holds a sentinel, and the whole block is recorded.
struct damping_buffers {
    double all[20];
    // These point into the object's own block. A copy would still point into the original, so the
    // buffers are built and used in place.
    double *lin, *ang, *force, *moment;
    damping_buffers(const damping_call_in& c)
    {
        // Filled before the inputs are stored, which leaves sentinels around the arrays to catch
        // writes beyond three elements.
        for (double& d : all) d = sentinel_d();
        if (c.overlap == 3) {
            lin = all + 1;     // 1..3
            ang = all + 4;     // 4..6
            force = all + 2;   // 2..4: over lin and ang
            moment = all + 5;  // 5..7: over ang
        } else {
            // With separate arrays the inputs start at 1 and 6 and the outputs at 11 and 16, which
            // leaves one element before the first array, one after the last and two between
            // neighbours.
            lin = all + 1;
            ang = all + 6;
            force = c.overlap == 0 ? all + 11 : c.overlap == 1 ? lin : ang;
            moment = c.overlap == 0 ? all + 16 : c.overlap == 1 ? ang : lin;
        }
        for (int k = 0; k < 3; ++k) {
            lin[k] = c.lin[(size_t)k];
            ang[k] = c.ang[(size_t)k];
        }
    }
    // The whole block is recorded, so a changed input or a stray write is found as well as a wrong
    // result.
    std::vector<uint64_t> record() const
    {
        std::vector<uint64_t> v;
        for (double d : all) v.push_back(trace_dbits(d));
        return v;
    }
};

trace hydrel_library(const std::vector<damping_call_in>& calls)
{
    harness::temp_dir dir;
    const std::string rec = dir.path() + "/rec.bin";
    const auto child = harness::run_in_child(
        [&] {
            harness::library lib("hydrel");
            // This export has nine arguments of its own, not the four of the other libraries, so
            // the plain address is cast to the matching type.
            const auto hydrel = reinterpret_cast<hydrel_fn>(lib.symbol("hydrel"));
            recorder r(rec);
            for (size_t c = 0; c < calls.size(); ++c) {
                marker(c + 1);
                damping_buffers b(calls[c]);
                // Null, 0x10 or 0x20: small addresses that are not mapped, so a library that reads
                // through an unused argument crashes instead of going unnoticed.
                void* unused = calls[c].unused == 0 ? nullptr : reinterpret_cast<void*>(uintptr_t(0x10 * calls[c].unused));
                caller_env env;
                env.enter();
                hydrel(unused, unused, b.lin, unused, unused, b.ang, unused, b.force, b.moment);
                std::vector<uint64_t> v;
                env.leave(v);
                const auto rec_v = b.record();
                v.insert(v.end(), rec_v.begin(), rec_v.end());
                r.put(v);
            }
            return std::string();
        },
        dir.path());
    trace t;
    t.outs = read_records(rec);
    t.console = harness::lines(child.console);
    t.exit_status = child.exit_status;
    return t;
}

trace hydrel_model(const std::vector<damping_call_in>& calls)
{
    trace t;
    for (size_t c = 0; c < calls.size(); ++c) {
        t.console.push_back(marker_text(c + 1));
        damping_buffers b(calls[c]);
        // The results go into separate arrays first, so they depend on the inputs as passed. With
        // overlapping arrays the library must likewise read an input before it overwrites it.
        double force[3], moment[3];
        oracle::damping_call(b.lin, b.ang, force, moment);
        // Force and moment do not overlap each other in any of the four layouts, so the order of
        // these two loops does not matter.
        for (int k = 0; k < 3; ++k) b.force[k] = force[k];
        for (int k = 0; k < 3; ++k) b.moment[k] = moment[k];
        std::vector<uint64_t> v;
        model_env_slots(v);
        const auto rec_v = b.record();
        v.insert(v.end(), rec_v.begin(), rec_v.end());
        t.outs.push_back(v);
    }
    return t;
}

double random_velocity(rng& r)
{
    // A little over half of the values are ordinary velocities. The rest cover zeros of both
    // signs, the whole range of exponents, subnormals, infinities and NaN.
    const double u = r.uni();
    if (u < 0.6) return r.uni(-3, 3);
    if (u < 0.7) return r.chance(0.5) ? 0.0 : -0.0;
    if (u < 0.8) return r.uni(-1, 1) * std::pow(10.0, r.uni(-300, 300));
    // Near the largest double, about 1.8e308, where multiplying by a damping coefficient
    // overflows.
    if (u < 0.84) return r.chance(0.5) ? 1e305 : -1.7e308;
    if (u < 0.88) return r.uni(-1, 1) * 1e-310;  // subnormal
    if (u < 0.90) return r.chance(0.5) ? 4.9e-324 : -4.9e-324;
    if (u < 0.92) return r.chance(0.5) ? INFINITY : -INFINITY;
    if (u < 0.935) return r.chance(0.5) ? NAN : -NAN;
    return (double)(float)r.uni(-10, 10);
}

std::vector<damping_call_in> hydrel_sequence(uint64_t seed)
{
    rng r(seed);
    const int n = 1 + r.below(200);
    std::vector<damping_call_in> calls;
    for (int c = 0; c < n; ++c) {
        damping_call_in in;
        for (double& v : in.lin) v = random_velocity(r);
        for (double& v : in.ang) v = random_velocity(r);
        in.overlap = r.chance(0.75) ? 0 : 1 + r.below(3);
        in.unused = r.below(3);
        calls.push_back(in);
        // The repeat must give the same result, which would show state carried from one call to
        // the next. It can also bring a sequence to more than 200 calls.
        if (r.chance(0.1)) calls.push_back(in);  // the same velocities twice
    }
    return calls;
}

std::string hydrel_reproducer(const std::vector<damping_call_in>& calls)
{
    std::ostringstream s;
    s << "hydrel reproducer"
      << (hostile_caller ? " (the caller runs at 53-bit x87 precision, toward zero, exceptions unmasked)" : "")
      << ":\n";
    for (size_t c = 0; c < calls.size(); ++c) {
        s << "  call " << c + 1 << ": lin_vel";
        for (double v : calls[c].lin) s << " " << dhex(v);
        s << ", ang_vel";
        for (double v : calls[c].ang) s << " " << dhex(v);
        s << (calls[c].overlap == 0   ? ""
              : calls[c].overlap == 1 ? " (force over lin_vel, moment over ang_vel)"
              : calls[c].overlap == 2 ? " (force over ang_vel, moment over lin_vel)"
                                      : " (one block: lin_vel at 1, ang_vel at 4, force at 2, moment at 5)")
          << "\n";
    }
    return s.str();
}

void run_hydrel(uint64_t sequences, totals& tot)
{
    int reported = 0;
    for (uint64_t i = 0; i < sequences; ++i) {
        const uint64_t seed = 0x68796472ull * 1000003ull + seed_base() + i;
        hostile_caller = seed % 4 == 0;
        auto calls = hydrel_sequence(seed);
        const auto diff = [](const std::vector<damping_call_in>& cs) {
            // false selects the 64-bit display, as these slots hold doubles.
            return first_difference(hydrel_model(cs), hydrel_library(cs), false);
        };
        const std::string d = diff(calls);
        ++tot.sequences;
        tot.calls += calls.size();
        if (d.empty()) continue;
        ++tot.mismatches;
        if (reported++ >= 3) continue;
        if (size_t bad = first_bad_call(d)) calls.resize(bad);
        calls = shrink<damping_call_in>(calls, diff);
        ADD_FAILURE() << "hydrel sequence with seed " << seed << " departs from the model\n"
                      << hydrel_reproducer(calls) << "first difference: " << diff(calls);
    }
}

void print_totals(const char* name, const totals& t)
{
    std::printf("[ differential ] %s: %" PRIu64 " sequences, %" PRIu64 " calls compared, %" PRIu64
                " sequences departing, %" PRIu64 " runs ending with status 1\n",
                name, t.sequences, t.calls, t.mismatches, t.ended);
}

// ---- tests ---------------------------------------------------------------

// The model itself reproduces the figures the libraries are documented with.
TEST(OthersModel, ReproducesTheDocumentedFigures)
{
    {  // first step returns the demands; a repeat within step 1 filters from it
        oracle::servo_state s;
        float out[3];
        const float a[4] = {0.02f, 0.1f, 0.2f, 0.3f};
        oracle::servo_call(s, a, out);
        EXPECT_EQ(out[0], 0.1f);
        EXPECT_EQ(out[1], 0.2f);
        EXPECT_EQ(out[2], 0.3f);
        // The time is unchanged, so this is a repeat within the first step. The output moves from
        // 0.1 only a small part of the way to the new demand of 0.2.
        const float b[4] = {0.02f, 0.2f, 0.2f, 0.3f};
        oracle::servo_call(s, b, out);
        EXPECT_NEAR(out[0], 0.11061, 5e-6);
    }
    {  // step response from rest at 0.01 s: 0.0030377, 0.0081397, peak 0.10014
        oracle::servo_state s;
        float out[3];
        float in[4] = {0.01f, 0, 0, 0};
        // This call at 0.01 s with zero demands is step 1, which passes the demands through. The
        // jump to 0.1 then starts from rest at k = 2, time 0.02.
        oracle::servo_call(s, in, out);
        float peak = 0;
        for (int k = 2; k < 200; ++k) {
            in[0] = 0.01f * (float)k;
            in[1] = 0.1f;
            oracle::servo_call(s, in, out);
            if (k == 2) {
                EXPECT_NEAR(out[0], 0.0030377, 5e-8);
            }
            if (k == 3) {
                EXPECT_NEAR(out[0], 0.0081397, 5e-8);
            }
            peak = std::max(peak, out[0]);
        }
        // The overshoot over the demand of 0.1 is about 0.14 percent.
        EXPECT_NEAR(peak, 0.10014, 5e-6);
    }
    {  // clamps, and a NaN demand that sticks at the lower limit
        oracle::servo_state s;
        float out[3];
        const float a[4] = {0.02f, 2.0f, -2.0f, NAN};
        oracle::servo_call(s, a, out);
        EXPECT_EQ(harness::bits(out[0]), 0x3FC90FDBu);
        EXPECT_EQ(harness::bits(out[1]), 0xBFC90FDBu);
        EXPECT_EQ(harness::bits(out[2]), 0xBFC90FDBu);
        // The filter keeps the demand of 2.0 as given; the limit is applied to the output alone.
        EXPECT_EQ(s.blade[0].filter.Omf0, 2.0f);
        const float b[4] = {0.04f, 0.1f, 0.1f, 0.1f};
        oracle::servo_call(s, b, out);
        // A finite demand does not bring the blade back, because the NaN stays in the filter's
        // state.
        EXPECT_EQ(harness::bits(out[2]), 0xBFC90FDBu);
    }
    {  // the noise oscillator settles at mu / omega^2
        // The text mixes both line ends, a blank line, a comma after a value and a D exponent, so
        // the reader is tested along with the figures.
        const oracle::noise_file f = oracle::read_noise_file(true, "3.0 mean\r\n\r\n0, sigma\n2.0D0\n0.5e0\n");
        ASSERT_TRUE(f.complete);
        EXPECT_EQ(f.mu, 3.0);
        EXPECT_EQ(f.omega, 2.0);
        EXPECT_EQ(f.zeta, 0.5);
        oracle::noise_state s;
        std::vector<std::string> console;
        float out[2] = {0, 0};
        for (int k = 1; k <= 5000; ++k) {
            // 2.9 channels must be cut to 2, the size of out. The 5000 entries of the series are
            // just enough for the 5000 steps.
            const float in[3] = {2.9f, 5000, 0.01f * (float)k};
            oracle::noise_call(s, f, in, out, console);
        }
        // 3.0 / 2.0^2 = 0.75. After 50 s of simulated time the starting oscillation has died away
        // far below the tolerance.
        EXPECT_NEAR(out[0], 0.75, 1e-6);
        EXPECT_EQ(out[1], out[0]);
        // One line after 5000 calls: the file is opened by the first call and not again.
        ASSERT_EQ(console.size(), 1u);
        EXPECT_EQ(console[0], "Opening file : ./data\\murvane.inp");
    }
    {  // the damping figures
        const double lin[3] = {-0.5, 0, 2}, ang[3] = {3, -4, 0.01};
        double force[3], moment[3];
        oracle::damping_call(lin, ang, force, moment);
        EXPECT_EQ(force[0], 50000.0);
        EXPECT_EQ(force[1], 0.0);
        EXPECT_EQ(force[2], -260000.0);
        // Comparing the bits demands +0, where EXPECT_EQ with 0.0 would also accept -0.
        EXPECT_EQ(dbits(moment[0]), 0u);
        EXPECT_EQ(dbits(moment[1]), 0u);
        EXPECT_EQ(moment[2], -130000.0);
        const double inf_lin[3] = {INFINITY, 1, 1};
        oracle::damping_call(inf_lin, ang, force, moment);
        EXPECT_EQ(force[0], -INFINITY);
        // One infinite velocity turns the other five components into NaN, as zero times infinity
        // does. A formula that used each velocity only for its own component would give finite
        // values here.
        EXPECT_TRUE(std::isnan(force[1]) && std::isnan(force[2]) && std::isnan(moment[0]) &&
                    std::isnan(moment[1]) && std::isnan(moment[2]));
    }
}

TEST(OthersDifferential, ServoAgreesWithTheModel)
{
    totals t;
    run_kapstel(1500 * sweep_factor(), t);
    print_totals("kapstel", t);
    EXPECT_EQ(t.mismatches, 0u);
}

TEST(OthersDifferential, NoiseLoadsWithoutSpreadAgreeWithTheModel)
{
    totals t;
    run_murvane(1500 * sweep_factor(), t);
    print_totals("murvane", t);
    EXPECT_EQ(t.mismatches, 0u);
}

TEST(OthersDifferential, DampingAgreesWithTheModel)
{
    totals t;
    run_hydrel(400 * sweep_factor(), t);
    print_totals("hydrel", t);
    EXPECT_EQ(t.mismatches, 0u);
}

// With a spread the loads depend on the generator, but a seed line makes a
// run repeatable: the same file and calls give the same bits, console and
// status in two processes; runs of different seeds differ.
TEST(OthersDifferential, NoiseLoadsWithASeedRepeat)
{
    // Earlier tests leave their last values in the globals, so a test that uses the run functions
    // directly has to set them first.
    reload_at = 0;
    uint64_t compared = 0;
    for (uint64_t i = 0; i < 20 * sweep_factor(); ++i) {
        const uint64_t seed = 0x73656564ull * 1000003ull + seed_base() + i;
        hostile_caller = seed % 2 == 0;
        rng r(seed);
        noise_case nc = murvane_case(seed, r.uni(0.1, 3.0), true);
        const trace a = murvane_library(nc);
        const trace b = murvane_library(nc);
        // Both sides are library runs here, so even the wording of the library's lines has to
        // match.
        const std::string d = first_difference(a, b, true);
        EXPECT_EQ(d, "") << "two runs with the same seed differ\n" << murvane_reproducer(nc);
        // The caller's environment changes nothing either.
        hostile_caller = !hostile_caller;
        EXPECT_EQ(first_difference(a, murvane_library(nc), true), "")
            << "another caller environment changes a seeded run\n" << murvane_reproducer(nc);
        hostile_caller = !hostile_caller;
        ++compared;
        // A run that ended early or made no record has nothing to compare with another seed.
        if (a.exit_status != 0 || a.outs.empty()) continue;
        // Another seed: some output of some channel differs once a step was taken.
        noise_case other = nc;
        // The comments after the values do not contain this text and the look-alike lines come
        // later in the file, so the first match is the real seed line.
        const size_t at = other.file.find("seed ");
        ASSERT_NE(at, std::string::npos);
        // The digit goes in front of the number: seed 42 becomes seed 742, a different value
        // whatever the old one was.
        other.file.insert(at + 5, "7");
        const trace c = murvane_library(other);
        const int channels = (int)std::trunc(nc.calls[0][0]);
        bool finite_output = false;  // before a step, and with extreme parameters, every seed gives 0, inf or NaN
        for (const auto& rec : a.outs)
            for (int j = 0; j < channels && j < noise_out_slots; ++j)
                finite_output = finite_output || (std::isfinite(harness::from_bits((uint32_t)rec[2 + (size_t)j])) &&
                                                  harness::from_bits((uint32_t)rec[2 + (size_t)j]) != 0.0f);
        if (channels >= 1 && finite_output) {
            EXPECT_FALSE(first_difference(a, c, true).empty()) << murvane_reproducer(nc);
        }
    }
    std::printf("[ differential ] murvane with a seed: %" PRIu64 " repeated runs compared\n", compared);
}

// Only a line whose first word is `seed` seeds the stream: a seed in a
// comment, a look-alike word or lines after it change nothing.
TEST(OthersDifferential, SeedLineIsALineOfItsOwn)
{
    reload_at = 0;
    hostile_caller = false;
    std::vector<noise_call_in> calls;
    // Three channels and 50 entries, enough for the 40 steps of this run. The later calls pass
    // zeros for both, which are not read.
    calls.push_back({3, 50, 0.01f, 0});
    for (int k = 2; k <= 40; ++k) calls.push_back({0, 0, 0.01f * (float)k, 0});
    const auto run = [&](const std::string& file) {
        noise_case nc;
        nc.file = file;
        nc.calls = calls;
        return murvane_library(nc);
    };
    const std::string four = "0.5\n1.0\n2.0\n0.1\n";
    const trace seeded = run(four + "seed 5\n");
    ASSERT_EQ(seeded.exit_status, 0) << console_text(seeded);
    ASSERT_EQ(seeded.outs.size(), calls.size());
    // Each of these files must act like the plain one with seed 5, whatever seeds stand in
    // comments or after the seed line.
    const std::vector<std::string> same = {
        "0.5\n1.0\n2.0\n0.1 seed 99\nseed 5\n",
        "0.5\r\n1.0\r\n2.0\r\n0.1\r\nseed 5\r\n",
        four + "seed 5",
        four + "seed 5\n12.5 more\nseed 6 is not read\n",
        "0.5, seed 1\n1.0 seed 2\n2.0\n0.1\nseed 5\n",
    };
    for (const auto& f : same) {
        const trace t = run(f);
        EXPECT_EQ(first_difference(seeded, t, true), "") << "file \"" << escape(f) << "\"\n" << console_text(t);
    }
    // Without a seed line every run draws afresh.
    const std::vector<std::string> unseeded = {four, "0.5\n1.0\n2.0\n0.1 seed 5\n", four + "seeds 5\n",
                                               four + "# seed 5\n"};
    for (const auto& f : unseeded) {
        const trace a = run(f);
        const trace b = run(f);
        EXPECT_EQ(a.exit_status, 0) << console_text(a);
        // Agreement would mean that the word was taken as a seed, or that the stream starts from a
        // fixed state.
        EXPECT_NE(first_difference(a, b, true), "") << "two unseeded runs agree: \"" << escape(f) << "\"";
        EXPECT_NE(first_difference(seeded, a, true), "") << "an unseeded run repeats seed 5: \"" << escape(f) << "\"";
    }
}

// Without channels nothing is drawn and nothing is written; the steps are
// still counted, whatever the series length.
TEST(OthersDifferential, NoChannelsNeverFail)
{
    reload_at = 0;
    hostile_caller = false;
    // With channels, -3 and 0 would end the run and 2 would be too short for its eight steps.
    // Without channels none of that may happen.
    for (const float ns : {-3.0f, 0.0f, 2.0f}) {
        noise_case nc;
        nc.file = "1\n0\n2\n0.5\n";
        nc.calls.push_back({0, ns, 0.01f, 0});
        // The later calls ask for four channels, which must not bring any back.
        for (int k = 2; k <= 8; ++k) nc.calls.push_back({4, 100, 0.01f * (float)k, 0});
        const trace model = murvane_model(nc);
        const trace lib = murvane_library(nc);
        EXPECT_EQ(first_difference(model, lib, true), "") << murvane_reproducer(nc) << console_text(lib);
    }
}

// A table that cannot be obtained ends the run with one line and status 1,
// also where the element count passes the range of a 32-bit integer.
TEST(OthersDifferential, TableTooLargeEndsTheRun)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's allocator reports a refused allocation itself";
#endif
    // 2 x 2^30 is 2^31, one more than a 32-bit signed integer holds, and 3 x 1.5e9 passes 2^32
    // too. 600000000 fits, but even at two bytes an element it exceeds the 1 GiB allowed below.
    const std::vector<std::pair<float, float>> sizes = {
        {2, 1073741824.0f}, {8, 268435456.0f}, {3, 1.5e9f}, {1, 600000000.0f}, {16, 134217728.0f}};
    for (const auto& size : sizes) {
        const float nc_value = size.first;  // named copies, which the lambda below can capture
        const float ns_value = size.second;
        harness::temp_dir dir;
        dir.write("data/murvane.inp", "1\n0\n2\n0.5\n");
        const auto child = harness::run_in_child(
            [&] {
                rlimit lim{};
                lim.rlim_cur = lim.rlim_max = (rlim_t)1 << 30;  // 1 GiB of address space
                // Set inside the child, so the test process keeps its own limit, and before the
                // load, so the library's allocations fall under it.
                setrlimit(RLIMIT_AS, &lim);
                harness::library lib("murvane");
                const auto murvane = lib.export4_of("murvane");
                float in[3] = {nc_value, ns_value, 0.01f};
                // Room for more than the largest channel count used here, 16.
                float out[20];
                murvane(3, in, 20, out);
                return std::string("returned");
            },
            dir.path());
        const auto lines = harness::lines(child.console);
        EXPECT_EQ(child.exit_status, 1) << nc_value << " x " << ns_value << ": " << child.console;
        // Stops the test when the count is wrong, because the checks below index both lines.
        ASSERT_EQ(lines.size(), 2u) << nc_value << " x " << ns_value << ": " << child.console;
        EXPECT_EQ(lines[0], oracle::murvane_opening_line);
        EXPECT_EQ(lines[1].rfind("murvane:", 0), 0u) << lines[1];
    }
}

}  // namespace
