// Every export with its arrays fenced by inaccessible pages (fence.h): the
// input arrays hold exactly the elements an export may read, the output
// arrays exactly the elements it may read or write (unwritten elements in
// between hold a sentinel that must survive), hydrel's unused arguments are
// null pointers. Each case runs in a child process in both placements (the
// arrays ending at a page end, and starting at a page start), through call
// sequences that reach the exports' branches: first calls, advancing and
// repeated steps, a time going back, every stop type, the start-up, a fault.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <string.h>

#include "fence.h"
#include "harness.h"

namespace {

using fence::place;

constexpr uint32_t sentinel_bits = 0x7FC0DEADu;  // a quiet NaN no export computes
const float sentinel = harness::from_bits(sentinel_bits);

std::string example_parameters()
{
    std::ifstream f(std::string(RILMO_EXAMPLES_DIR) + "/control/rilmo_input_rv42tz.1", std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Collects what went wrong in a child; the child returns the text.
struct findings {
    std::string text;
    void check(bool ok, const std::string& what)
    {
        if (!ok) text += what + "\n";
    }
};

// Output elements that must keep the sentinel (counted from 1).
void check_unwritten(findings& f, const fence::array<float>& out, const std::vector<int>& unwritten,
                     const std::string& when)
{
    for (int k : unwritten)
        f.check(harness::bits(out(static_cast<size_t>(k))) == sentinel_bits,
                when + ": output element " + std::to_string(k) + " was written");
    f.check(out.intact(), when + ": bytes beside the output array changed");
}

// Regulation inputs 1 to 23 of one step.
struct regulation_step {
    float time, omega, pitch, wind;
    float stoptime = 1.0e9f, stopdelay = 0.5f, stopvel = 8.0f, stoptype = 1.0f, cutin = -1.0f, stopdelay2 = 2.0f,
          stopvel2 = 4.0f;
};

void fill_regulation(fence::array<float>& in, const regulation_step& s, float element9 = sentinel)
{
    const float v[23] = {1.0f, s.time, s.omega, s.pitch, s.pitch, s.pitch, s.wind, 0.5f,
                         element9,  // not read
                         0.6f, 0.09f, 0.0f, 4.0e6f, 1.0e6f, 0.0f, s.stoptime, s.stopdelay, s.stopvel, s.stoptype,
                         s.cutin, s.stopdelay2, s.stopvel2, 8.0f};
    for (size_t k = 1; k <= 23; ++k) in(k) = v[k - 1];
}

// A sequence of regulation steps through partial load, transition and full
// load, then the stop of `stoptype` (or the start-up), with a repeated call
// and a call back in time along the way.
std::vector<regulation_step> regulation_sequence(float stoptype, float cutin, float stopdelay2)
{
    std::vector<regulation_step> steps;
    for (int i = 0; i < 400; ++i) {
        const float t = 0.01f * static_cast<float>(i + 1);
        const float ramp = static_cast<float>(i) / 400.0f;
        regulation_step s{t, 0.8f + 0.5f * ramp, 0.4f * ramp * ramp, 6.0f + 14.0f * ramp};
        s.stoptime = 2.5f;
        s.stopdelay = 0.3f;
        s.stoptype = stoptype;
        s.cutin = cutin;
        s.stopdelay2 = stopdelay2;
        steps.push_back(s);
        if (i == 100) steps.push_back(s);  // repeated step
        if (i == 200) {                    // a time going back
            regulation_step back = s;
            back.time = 0.5f;
            steps.push_back(back);
        }
    }
    return steps;
}

std::string run_regulation(place where, float stoptype, float cutin, float stopdelay2)
{
    findings f;
    harness::library lib("rilmo_rv42tz");
    const auto regulation = lib.export4_of("regulation");
    fence::array<float> in(23, where);
    fence::array<float> out(15, where);
    for (size_t k = 1; k <= 15; ++k) out(k) = sentinel;
    int n = 0;
    for (const regulation_step& s : regulation_sequence(stoptype, cutin, stopdelay2)) {
        fill_regulation(in, s);
        regulation(25, in.data(), 15, out.data());
        check_unwritten(f, out, {13, 14, 15}, "regulation call " + std::to_string(++n));
        f.check(in.intact(), "bytes beside the input array changed");
    }
    return f.text;
}

std::string run_generator(place where)
{
    findings f;
    harness::library lib("rilmo_rv42tz");
    const auto regulation = lib.export4_of("regulation");
    const auto generator = lib.export4_of("generator");
    {
        fence::array<float> rin(23, where);
        fence::array<float> rout(15, where);
        fill_regulation(rin, regulation_step{0.01f, 1.0f, 0.0f, 9.0f});
        regulation(25, rin.data(), 15, rout.data());
    }
    fence::array<float> in(5, where);
    fence::array<float> out(4, where);
    const float gears[] = {97.0f, 97.0f, 0.0f, 97.0f, -1.0f};
    for (int i = 0; i < 400; ++i) {
        in(1) = 0.01f * static_cast<float>(i + 1);
        if (i == 50) in(1) = 0.2f;  // a time going back
        in(2) = 4.0e6f + 1.0e4f * static_cast<float>(i);
        in(3) = 0.944f;
        in(4) = 100.0f + 0.05f * static_cast<float>(i);
        in(5) = gears[i % 5];
        for (size_t k = 1; k <= 4; ++k) out(k) = sentinel;
        generator(15, in.data(), 15, out.data());
        f.check(out.intact(), "generator: bytes beside the output array changed");
        f.check(in.intact(), "generator: bytes beside the input array changed");
    }
    return f.text;
}

std::string run_pitchservo(place where)
{
    findings f;
    harness::library lib("rilmo_rv42tz");
    const auto pitchservo = lib.export4_of("pitchservo");
    fence::array<float> in(7, where);
    fence::array<float> out(9, where);
    for (size_t k = 1; k <= 9; ++k) out(k) = sentinel;
    for (int i = 0; i < 300; ++i) {
        in(1) = i == 0 ? 0.0f : 0.01f * static_cast<float>(i);  // a first call at time 0
        if (i == 120) in(1) = 0.3f;                             // back in time
        for (size_t b = 0; b < 3; ++b) {
            in(2 + b) = 0.1f * static_cast<float>(b) + (i > 150 ? 1.0f : 0.0f);  // a step far above
            in(5 + b) = i % 7 == 0 ? in(2 + b) : (out(1 + b) == out(1 + b) ? out(1 + b) : 0.0f);
        }
        pitchservo(15, in.data(), 15, out.data());
        check_unwritten(f, out, {4, 5, 6}, "pitchservo call " + std::to_string(i + 1));
        f.check(in.intact(), "pitchservo: bytes beside the input array changed");
    }
    return f.text;
}

std::string run_servo(place where)
{
    findings f;
    harness::library lib("kapstel");
    const auto servo = lib.export4_of("servo");
    fence::array<float> in(4, where);
    fence::array<float> out(3, where);
    for (int i = 0; i < 300; ++i) {
        in(1) = 0.01f * static_cast<float>(i);
        if (i == 100) in(1) = 0.2f;
        for (size_t b = 0; b < 3; ++b)
            in(2 + b) = i == 200 && b == 1 ? std::numeric_limits<float>::quiet_NaN() : 0.7f * static_cast<float>(b);
        servo(15, in.data(), 15, out.data());
        f.check(out.intact(), "servo: bytes beside the output array changed");
        f.check(in.intact(), "servo: bytes beside the input array changed");
    }
    return f.text;
}

std::string run_hydrel(place where)
{
    findings f;
    harness::library lib("hydrel");
    using hydrel_fn = void (*)(void*, void*, const double*, void*, void*, const double*, void*, double*, double*);
    const auto hydrel = reinterpret_cast<hydrel_fn>(lib.symbol("hydrel"));
    fence::array<double> lin(3, where), ang(3, where), force(3, where), moment(3, where);
    for (int i = 0; i < 50; ++i) {
        for (size_t k = 1; k <= 3; ++k) {
            lin(k) = 0.1 * static_cast<double>(i) - static_cast<double>(k);
            ang(k) = i == 7 ? std::numeric_limits<double>::infinity() : 0.01 * static_cast<double>(k);
        }
        hydrel(nullptr, nullptr, lin.data(), nullptr, nullptr, ang.data(), nullptr, force.data(), moment.data());
        f.check(force.intact() && moment.intact(), "hydrel: bytes beside an output array changed");
        f.check(lin.intact() && ang.intact(), "hydrel: bytes beside an input array changed");
    }
    return f.text;
}

std::string run_murvane(place where, int channels)
{
    findings f;
    harness::library lib("murvane");
    const auto murvane = lib.export4_of("murvane");
    fence::array<float> in(3, where);
    const size_t n = static_cast<size_t>(channels > 0 ? channels : 0);
    fence::array<float> out(n, where);
    in(1) = static_cast<float>(channels);
    in(2) = 500.0f;
    for (int i = 0; i < 400; ++i) {
        in(3) = 0.01f * static_cast<float>(i);
        if (i == 100 || i == 101) in(3) = 0.5f;  // a repeat, then a time going back
        murvane(3, in.data(), channels, out.data());
        f.check(out.intact(), "murvane: bytes beside the output array changed");
        f.check(in.intact(), "murvane: bytes beside the input array changed");
    }
    return f.text;
}

// The DISCON adapter: a swap array of exactly the 129 records its length
// record names, the settings file's name without a terminating NUL and with
// its length in record 50, a message buffer of record 49 bytes, the
// failure flag and the unused output name each in a fenced array of their
// own. Records the adapter does not own keep their sentinel.
std::string run_discon(place where)
{
    findings f;
    harness::library lib("rilmo_discon");
    using discon_fn = void (*)(float*, int*, const char*, char*, char*);
    const auto discon = reinterpret_cast<discon_fn>(lib.symbol("DISCON"));
    const std::string settings = std::string(RILMO_EXAMPLES_DIR) + "/discon/rilmo_discon.in";
    fence::array<float> swap(129, where);
    fence::array<char> infile(settings.size(), where);
    std::memcpy(infile.data(), settings.data(), settings.size());
    fence::array<char> msg(48, where);
    fence::array<char> outname(1, where);
    fence::array<int> fail(1, where);
    const std::vector<int> written = {35, 36, 42, 43, 44, 45, 47, 55, 56, 65};
    for (size_t k = 1; k <= 129; ++k) swap(k) = sentinel;
    for (int i = 0; i < 300; ++i) {
        for (int k : written) swap(static_cast<size_t>(k)) = sentinel;
        swap(1) = i == 0 ? 0.0f : (i == 299 ? -1.0f : 1.0f);  // first, later and final call
        swap(2) = 0.01f * static_cast<float>(i);
        if (i == 120) swap(2) = 0.3f;  // a time going back
        swap(4) = swap(33) = swap(34) = 0.02f;
        swap(20) = 97.0f * (0.9f + 0.001f * static_cast<float>(i));
        swap(21) = 0.9f + 0.001f * static_cast<float>(i);
        swap(27) = 6.0f + 0.05f * static_cast<float>(i);
        swap(49) = 48.0f;
        swap(50) = static_cast<float>(settings.size());
        swap(129) = 129.0f;
        discon(swap.data(), fail.data(), infile.data(), outname.data(), msg.data());
        for (size_t k = 1; k <= 129; ++k) {
            const bool own = std::find(written.begin(), written.end(), static_cast<int>(k)) != written.end();
            const bool input = k == 1 || k == 2 || k == 4 || k == 20 || k == 21 || k == 27 || k == 33 || k == 34 ||
                               k == 49 || k == 50 || k == 129;
            if (!own && !input)
                f.check(harness::bits(swap(k)) == sentinel_bits,
                        "DISCON call " + std::to_string(i + 1) + ": record " + std::to_string(k) + " was written");
        }
        f.check(swap.intact() && infile.intact() && msg.intact() && outname.intact() && fail.intact(),
                "DISCON: bytes beside an argument changed");
        f.check(fail(1) >= 0, "DISCON call " + std::to_string(i + 1) + " failed: " +
                                  std::string(msg.data(), strnlen(msg.data(), msg.size())));
    }
    return f.text;
}

struct bounds_case {
    const char* name;
    const char* library;
    std::function<std::string(place)> body;
};

const std::vector<bounds_case>& cases()
{
    static const std::vector<bounds_case> all = {
        {"regulation_stop_type_1", "rilmo_rv42tz", [](place p) { return run_regulation(p, 1.0f, -1.0f, 0.5f); }},
        {"regulation_stop_type_2", "rilmo_rv42tz", [](place p) { return run_regulation(p, 2.0f, -1.0f, 0.5f); }},
        {"regulation_stop_type_3", "rilmo_rv42tz", [](place p) { return run_regulation(p, 3.9f, -1.0f, 0.2f); }},
        {"regulation_start_up", "rilmo_rv42tz", [](place p) { return run_regulation(p, 1.0f, 1.5f, 0.5f); }},
        {"regulation_faulting_stop", "rilmo_rv42tz", [](place p) { return run_regulation(p, 2.0f, -1.0f, 0.0f); }},
        {"generator", "rilmo_rv42tz", run_generator},
        {"pitchservo", "rilmo_rv42tz", run_pitchservo},
        {"servo", "kapstel", run_servo},
        {"hydrel", "hydrel", run_hydrel},
        {"murvane_no_channel", "murvane", [](place p) { return run_murvane(p, 0); }},
        {"murvane_one_channel", "murvane", [](place p) { return run_murvane(p, 1); }},
        {"murvane_six_channels", "murvane", [](place p) { return run_murvane(p, 6); }},
        {"discon", "rilmo_discon", run_discon},
    };
    return all;
}

class bounds : public ::testing::TestWithParam<std::tuple<size_t, place>> {};

TEST_P(bounds, export_stays_inside_its_arrays)
{
    const bounds_case& c = cases()[std::get<0>(GetParam())];
    const place where = std::get<1>(GetParam());
    if (!std::filesystem::exists(harness::library_path(c.library)))
        GTEST_SKIP() << c.library << " is not built";
    harness::temp_dir dir;
    dir.write("control/rilmo_input_rv42tz.1", example_parameters());
    dir.write("data/murvane.inp", "0.0\n1.0\n0.6\n0.05\n");
    dir.write("data\\murvane.inp", "0.0\n1.0\n0.6\n0.05\n");
    const harness::child_result r = harness::run_in_child([&] { return c.body(where); }, dir.path());
    EXPECT_EQ(r.exit_status, 0) << "the child did not finish (a fault on a fenced page ends it)\n" << r.console;
    EXPECT_EQ(r.data, "");
}

std::string case_name(const ::testing::TestParamInfo<std::tuple<size_t, place>>& info)
{
    return std::string(cases()[std::get<0>(info.param)].name) +
           (std::get<1>(info.param) == place::at_end ? "_at_page_end" : "_at_page_start");
}

INSTANTIATE_TEST_SUITE_P(all_exports, bounds,
                         ::testing::Combine(::testing::Range<size_t>(0, 13),
                                            ::testing::Values(place::at_end, place::at_start)),
                         case_name);

// Element 9 of regulation's input lies inside the fenced array: it must not
// matter what it holds.
TEST(regulation, input_element_9_changes_nothing)
{
    const auto outputs = [](float element9) {
        harness::temp_dir dir;
        dir.write("control/rilmo_input_rv42tz.1", example_parameters());
        return harness::run_in_child(
            [element9] {
                harness::library lib("rilmo_rv42tz");
                const auto regulation = lib.export4_of("regulation");
                fence::array<float> in(23, place::at_end);
                fence::array<float> out(15, place::at_end);
                std::vector<float> all;
                for (const regulation_step& s : regulation_sequence(2.0f, 1.5f, 0.5f)) {
                    fill_regulation(in, s, element9);
                    regulation(25, in.data(), 15, out.data());
                    all.insert(all.end(), out.data(), out.data() + 12);
                }
                return harness::pack(all);
            },
            dir.path());
    };
    const auto a = outputs(0.0f), b = outputs(sentinel), c = outputs(-3.0e38f);
    ASSERT_EQ(a.exit_status, 0) << a.console;
    EXPECT_FALSE(a.data.empty());
    EXPECT_EQ(a.data, b.data);
    EXPECT_EQ(a.data, c.data);
}

// The helper itself: an access one element past either end does fault.
TEST(fence_helper, an_access_past_either_end_faults)
{
    for (place where : {place::at_end, place::at_start}) {
        const auto r = harness::run_in_child([where] {
            fence::array<float> a(5, where);
            volatile float* p = a.data();
            const float x = where == place::at_end ? p[5] : p[-1];
            return std::to_string(x);
        });
        EXPECT_NE(r.exit_status, 0);  // a signal, or the sanitizer's report
    }
    fence::array<float> a(5, place::at_end);
    a(1) = 1.0f;
    a(5) = 5.0f;
    EXPECT_TRUE(a.intact());
}

}  // namespace
