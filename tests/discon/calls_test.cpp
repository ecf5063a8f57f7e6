// DISCON's calling sequence: the first, repeated and final calls, the
// relative-path rule, and the failures it reports through aviFAIL.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstring>

#include "harness.h"
#include "stand_in.h"

namespace {

using stand_in::swap_array;

const std::string example_settings = stand_in::example("discon/rilmo_discon.in");
const std::string example_parameters = stand_in::example("discon/control/rilmo_input_rv42tz.1");

std::string cwd()
{
    char buf[PATH_MAX];
    return getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
}

// Line of `key` in `text`, counted from 1.
int line_of(const std::string& text, const std::string& key)
{
    const size_t at = text.find("\n" + key + " ");
    int line = 2;
    for (size_t i = 0; i < at; ++i) line += text[i] == '\n';
    return line;
}

stand_in::discon_fn bind(const harness::library& lib)
{
    return reinterpret_cast<stand_in::discon_fn>(lib.symbol("DISCON"));
}

// Inputs of a turbine at rated speed in 14 m/s.
void set_inputs(swap_array& s, float omega = 1.267109f)
{
    s[3] = 0.0125f;
    s[4] = s[33] = s[34] = 0.15f;
    s[20] = omega * 97.0f;
    s[21] = omega;
    s[27] = 14.0f;
}

// What one call leaves: aviFAIL, the message and the records it writes.
std::string outcome(const swap_array& s)
{
    std::string out = std::to_string(s.fail) + "|" + s.msg + "|";
    for (const int k : {35, 36, 42, 43, 44, 45, 47, 55, 56, 65}) out += std::to_string(harness::bits(s.r[k - 1])) + " ";
    return out + "\n";
}

struct folder {
    harness::temp_dir tmp;
    folder(const std::string& settings = example_settings, const std::string& parameters = example_parameters)
    {
        tmp.write("case/rilmo_discon.in", settings);
        tmp.write("case/control/rilmo_input_rv42tz.1", parameters);
        tmp.write("host/readme", "the host's working directory\n");
    }
    std::string settings() const { return tmp.path() + "/case/rilmo_discon.in"; }
    std::string host() const { return tmp.path() + "/host"; }
};

// The final call changes no record of the array, writes nothing to the
// console and leaves the controller where it was, whatever inputs it
// carries: a run with a final call in the middle goes on as one without it.
TEST(DisconCalls, FinalCallChangesNothing)
{
    const folder f;
    auto run = [&](bool final_in_the_middle) {
        return harness::run_in_child(
            [&] {
                harness::library lib("rilmo_discon");
                const auto fn = bind(lib);
                swap_array s(f.settings());
                std::string log;
                set_inputs(s);
                s.call(fn, 0, 0);
                for (int k = 1; k <= 40; ++k) {
                    set_inputs(s, 1.267109f + 0.001f * static_cast<float>(k));
                    s.call(fn, 1, 0.0125f * static_cast<float>(k));
                    log += outcome(s);
                    if (final_in_the_middle && k == 20) {
                        // Other inputs than the last step's: a step computed
                        // from them would show in the demands.
                        set_inputs(s, 1.4f);
                        const std::vector<float> before = s.r;
                        std::fflush(stdout);
                        const long console_before = std::ftell(stdout);
                        s.call(fn, -1, s[2]);
                        std::fflush(stdout);
                        if (s.fail != 0 || s.msg[0] != '\0') log += "final call reported something\n";
                        if (std::memcmp(before.data() + 1, s.r.data() + 1, (before.size() - 1) * 4) != 0)
                            log += "final call changed the array\n";
                        if (std::ftell(stdout) != console_before) log += "final call wrote to the console\n";
                    }
                }
                return log;
            },
            f.host());
    };
    const auto plain = run(false);
    const auto with_final = run(true);
    ASSERT_EQ(plain.exit_status, 0);
    ASSERT_EQ(with_final.exit_status, 0);
    EXPECT_EQ(with_final.data, plain.data);
    EXPECT_EQ(with_final.console, plain.console);
}

// A final call before any other reads no file and reports nothing.
TEST(DisconCalls, FinalCallFirstReadsNothing)
{
    const folder f;
    const auto r = harness::run_in_child(
        [&] {
            harness::library lib("rilmo_discon");
            swap_array s(f.tmp.path() + "/no such settings file");
            s.call(bind(lib), -1, 0);
            return outcome(s);
        },
        f.host());
    EXPECT_EQ(r.console, "");
    EXPECT_EQ(r.data, "0||0 0 0 0 0 0 0 0 0 0 \n");
}

// A second first call reads nothing again and gives the first call's
// outputs; the run then goes on as if it had been made once.
TEST(DisconCalls, RepeatedFirstCall)
{
    const folder f;
    auto run = [&](int first_calls) {
        return harness::run_in_child(
            [&] {
                harness::library lib("rilmo_discon");
                const auto fn = bind(lib);
                swap_array s(f.settings());
                std::string log;
                set_inputs(s);
                s.call(fn, 0, 0);
                log += outcome(s);
                for (int i = 1; i < first_calls; ++i) {
                    s.call(fn, 0, 0);
                    if (outcome(s) != log) log += "the repeated first call gave other outputs\n";
                }
                for (int k = 1; k <= 40; ++k) {
                    s.call(fn, 1, 0.0125f * static_cast<float>(k));
                    log += outcome(s);
                }
                return log;
            },
            f.host());
    };
    const auto once = run(1);
    const auto twice = run(2);
    ASSERT_EQ(once.exit_status, 0);
    EXPECT_EQ(twice.data, once.data);
    EXPECT_EQ(twice.console, once.console);
    EXPECT_EQ(harness::lines(once.console).front(), "Initialization of rilmo rv42 DLL");
    // The first call: contactor on, measured pitch as demand, no torque.
    const float pitch = 0.15f;
    EXPECT_EQ(once.data.substr(0, once.data.find('\n') + 1),
              "0||" + std::to_string(harness::bits(1.0f)) + " 0 " + std::to_string(harness::bits(pitch)) + " " +
                  std::to_string(harness::bits(pitch)) + " " + std::to_string(harness::bits(pitch)) + " " +
                  std::to_string(harness::bits(pitch)) + " 0 0 0 0 \n");
}

// The parameter folder is taken from the settings file's folder: a control
// folder in the host's working directory is not read, and the working
// directory is the host's again after the first call.
TEST(DisconCalls, ParameterFolderIsRelativeToTheSettingsFile)
{
    harness::temp_dir tmp;
    std::string decoy_parameters = example_parameters;
    decoy_parameters.replace(decoy_parameters.find("5296.61"), 7, "1234.50");
    tmp.write("run/control/rilmo_input_rv42tz.1", decoy_parameters);
    tmp.write("cases/a/rilmo_discon.in",
              stand_in::with_values(example_settings, {{"parameter_folder", "../shared/control/"}}));
    tmp.write("cases/shared/control/rilmo_input_rv42tz.1", example_parameters);
    tmp.write("cases/b/rilmo_discon.in",
              stand_in::with_values(example_settings, {{"parameter_folder", tmp.path() + "/cases/shared/control"}}));

    for (const char* settings : {"../cases/a/rilmo_discon.in", "../cases/b/rilmo_discon.in"}) {
        SCOPED_TRACE(settings);
        const auto r = harness::run_in_child(
            [&] {
                harness::library lib("rilmo_discon");
                swap_array s(settings);
                set_inputs(s);
                const std::string before = cwd();
                s.call(bind(lib), 0, 0);
                return std::to_string(s.fail) + s.msg + (cwd() == before ? "" : " working directory moved");
            },
            tmp.path() + "/run");
        EXPECT_EQ(r.data, "0");
        const auto lines = harness::lines(r.console);
        ASSERT_GE(lines.size(), 6u) << r.console;
        EXPECT_EQ(lines[5], "P_max : 5.29661000000000E+0003");
    }
}

// Failures that make going on meaningless: a negative aviFAIL, a message,
// no record written.
TEST(DisconCalls, NegativeFailuresWriteNoRecord)
{
    struct failure_case {
        const char* name;
        std::string settings_text;   // empty: no settings file
        std::string parameters;      // empty: no parameter file
        float       status;
        float       length;          // record 129
        std::string message;         // expected, with {dir} for the case folder
    };
    const failure_case cases[] = {
        {"no settings file", "", example_parameters, 0, 300,
         "{dir}/case/rilmo_discon.in: cannot open the settings file (No such file or directory)"},
        {"settings error", stand_in::with_values(example_settings, {{"pitch_stoptype", "5"}}), example_parameters, 0,
         300, "{dir}/case/rilmo_discon.in, line " + std::to_string(line_of(example_settings, "pitch_stoptype")) +
                  ", key pitch_stoptype: expected 1, 2 or 3, found '5'"},
        {"no parameter file", example_settings, "", 0, 300,
         "{dir}/case/control/rilmo_input_rv42tz.1: cannot open the controller's parameter file (No such file or "
         "directory); parameter_folder of {dir}/case/rilmo_discon.in is taken relative to that file's folder"},
        {"status 2", example_settings, example_parameters, 2, 300,
         "status record 1 holds 2.00000000000000E+0000; this controller takes 0, 1 and -1"},
        {"status 0.5", example_settings, example_parameters, 0.5f, 300,
         "status record 1 holds 5.00000000000000E-0001; this controller takes 0, 1 and -1"},
        {"short array", example_settings, example_parameters, 0, 128,
         "record 129 gives the swap array's length as 1.28000000000000E+0002; at least 129 are needed"},
    };
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.name);
        harness::temp_dir tmp;
        if (!c.settings_text.empty()) tmp.write("case/rilmo_discon.in", c.settings_text);
        if (!c.parameters.empty()) tmp.write("case/control/rilmo_input_rv42tz.1", c.parameters);
        tmp.write("host/readme", "\n");
        const auto r = harness::run_in_child(
            [&] {
                harness::library lib("rilmo_discon");
                swap_array s(tmp.path() + "/case/rilmo_discon.in");
                set_inputs(s);
                s[129] = c.length;
                for (const int k : {35, 36, 42, 43, 44, 45, 47, 55, 56, 65}) s[k] = -7.0f;
                s.call(bind(lib), c.status, 0);
                return outcome(s);
            },
            tmp.path() + "/host");
        std::string message = c.message;
        for (size_t at; (at = message.find("{dir}")) != std::string::npos;) message.replace(at, 5, tmp.path());
        const std::string untouched = std::to_string(harness::bits(-7.0f)) + " ";
        std::string expected = "-1|" + message + "|";
        for (int i = 0; i < 10; ++i) expected += untouched;
        EXPECT_EQ(r.data, expected + "\n");
        EXPECT_EQ(r.console, "");
    }
}

// A missing parameter file is looked for again at the next call; a
// parameter file that the controller could not read is reported at every
// later call and never read again.
TEST(DisconCalls, ParameterFileFailures)
{
    harness::temp_dir tmp;
    tmp.write("case/rilmo_discon.in", example_settings);
    tmp.write("host/readme", "\n");
    const std::string parameter_file = tmp.path() + "/case/control/rilmo_input_rv42tz.1";
    const auto r = harness::run_in_child(
        [&] {
            harness::library lib("rilmo_discon");
            const auto fn = bind(lib);
            swap_array s(tmp.path() + "/case/rilmo_discon.in");
            set_inputs(s);
            std::string log;
            s.call(fn, 0, 0);
            log += std::to_string(s.fail) + "\n";
            tmp.write("case/control/rilmo_input_rv42tz.1", "1.267109\n0.7\nsix\n");
            s.call(fn, 0, 0);
            log += std::to_string(s.fail) + "|" + s.msg + "\n";
            s.call(fn, 1, 0.0125f);
            log += std::to_string(s.fail) + "|" + s.msg + "\n";
            return log;
        },
        tmp.path() + "/host");
    const std::string unreadable = parameter_file +
                                   ": the controller could not read its parameter file (see the console); it reads "
                                   "it once per loaded library";
    EXPECT_EQ(r.data, "-1\n-1|" + unreadable + "\n-1|" + unreadable + "\n");
    const auto lines = harness::lines(r.console);
    ASSERT_EQ(lines.size(), 5u) << r.console;
    EXPECT_EQ(lines[0], "Initialization of rilmo rv42 DLL");
    EXPECT_EQ(lines[3], "Error opening or reading rilmo_rv42_input file");
}

// A step that the regulation step cannot compute (constant power with the
// rotor at standstill divides by a filtered speed of 0): a positive aviFAIL
// with a one-line message, and the previous demands held; the next step
// that can be computed clears it.
TEST(DisconCalls, RegulationFaultIsPositiveAndHoldsTheDemands)
{
    const folder f;
    const auto r = harness::run_in_child(
        [&] {
            harness::library lib("rilmo_discon");
            const auto fn = bind(lib);
            swap_array s(f.settings());
            std::string log;
            set_inputs(s, 0.0f);
            s.call(fn, 0, 0);
            log += outcome(s);
            s.call(fn, 1, 0.0125f);
            log += outcome(s);
            set_inputs(s, 1.0f);
            s[42] = s[47] = -7.0f;
            s.call(fn, 1, 0.025f);
            log += std::to_string(s.fail) + "|" + s.msg + "|" + (s[42] != -7.0f && s[47] != -7.0f ? "written" : "") + "\n";
            return log;
        },
        f.host());
    ASSERT_EQ(r.exit_status, 0);
    const auto lines = harness::lines(r.data);
    ASSERT_EQ(lines.size(), 3u);
    const std::string one = std::to_string(harness::bits(1.0f));
    const std::string pitch = std::to_string(harness::bits(0.15f));
    EXPECT_EQ(lines[0], "0||" + one + " 0 " + pitch + " " + pitch + " " + pitch + " " + pitch + " 0 0 0 0 ");
    // Held: the regulation step's outputs before its first computed step are 0.
    EXPECT_EQ(lines[1], "1|regulation step could not compute its step at time= 1.25000001862645E-0002 (see the "
                        "console); its outputs of the previous step are used|" +
                            one + " 0 0 0 0 0 0 0 0 0 ");
    EXPECT_EQ(lines[2], "0||written");
    const auto console = harness::lines(r.console);
    ASSERT_GE(console.size(), 2u);
    EXPECT_EQ(console[console.size() - 2], "error 2, dll");
    EXPECT_EQ(console.back(), "time=  1.25000001862645E-0002");
}

// The message fits the host's buffer: record 49 bytes with the NUL.
TEST(DisconCalls, MessageFitsRecord49)
{
    harness::temp_dir tmp;
    tmp.write("host/readme", "\n");
    const auto r = harness::run_in_child(
        [&] {
            harness::library lib("rilmo_discon");
            swap_array s("missing.in");
            s[49] = 12.0f;
            std::memset(s.msg, 'x', sizeof s.msg);
            s.call(bind(lib), 0, 0);
            return std::string(s.msg, 13);
        },
        tmp.path() + "/host");
    EXPECT_EQ(r.data, std::string("missing.in:", 11) + std::string(1, '\0') + "x");
}

}  // namespace
