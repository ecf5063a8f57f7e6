// The parameter file: reading rules, echo lines, stored values and what a
// failure leaves behind. Each case reads in a fresh child process from a
// temporary folder holding control/rilmo_input_rv42tz.N; the child returns
// the records the reader fills, the console is compared with a golden file.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "global.h"
#include "harness.h"
#include "init.h"

namespace {

using harness::bits;

// A plain byte copy of four global records, carried from the child to the test as one string. The
// members must stay trivially copyable: a pointer or a string inside would mean nothing in the
// other process.
struct stored_state {
    Tregulator r;
    Tgenerator g;
    Tfirstordervar first_gen;
    Tlowpass2order lowpass_gen;
};

// When the child returns no usable state, `s` stays zero from its empty initializer.
struct init_result {
    int exit_status;
    std::string console;
    stored_state s;
};

std::string example(int set) { return harness::fixture("../examples/control/rilmo_input_rv42tz." + std::to_string(set)); }
std::string input(const std::string& name) { return harness::fixture("controller_frame/inputs/" + name); }
std::string golden(const std::string& name) { return harness::fixture("controller_frame/golden/" + name); }

// Reads parameter set `version` in a child whose folder holds `file` as
// control/rilmo_input_rv42tz.<file_set> (no file when `file` is empty).
init_result read_set(int32_t version, const std::string& file, int32_t file_set)
{
    // The folder must outlive the child, which looks up the parameter file by a path relative to
    // it; hence the local object held until the function returns.
    harness::temp_dir dir;
    // Empty text stands for "no file", so this helper cannot set up a parameter file that exists
    // but has no content.
    if (!file.empty()) dir.write("control/rilmo_input_rv42tz." + std::to_string(file_set), file);
    const harness::child_result c = harness::run_in_child(
        [version] {
            // `init` fills global records. Running it in a new process lets every case start from
            // zeroed globals, which the checks for zero rely on, and keeps one case from leaking
            // into the next.
            init(version);
            stored_state s;
            std::memcpy(&s.r, &regulatorvar, sizeof s.r);
            std::memcpy(&s.g, &generatorvar, sizeof s.g);
            std::memcpy(&s.first_gen, &firstordervar_gen, sizeof s.first_gen);
            std::memcpy(&s.lowpass_gen, &lowpass2ordergen, sizeof s.lowpass_gen);
            return std::string(reinterpret_cast<const char*>(&s), sizeof s);
        },
        dir.path());
    init_result r{c.exit_status, c.console, {}};
    // The size tells a complete state from a child that died early. A fatal assertion cannot be
    // used in a function that returns a value, so a failure is recorded and the test goes on with
    // a zeroed state.
    if (c.data.size() == sizeof(stored_state)) std::memcpy(&r.s, c.data.data(), sizeof r.s);
    else ADD_FAILURE() << "child returned no state";
    return r;
}

init_result read_set(int32_t version, const std::string& file) { return read_set(version, file, version); }

// The comparison is by bytes, so a stored negative zero counts as nonzero. It also takes whole
// arrays, such as the table `wpdata`.
template <class T>
bool all_zero(const T& v)
{
    const T zero{};
    return std::memcmp(&v, &zero, sizeof v) == 0;
}

// Compares field by field, so that padding bytes cannot matter. The two settings must agree to the
// last bit; the rest use ==, which takes 0 and -0 as equal.
bool same_lowpass(const Tlowpass2order& a, const Tlowpass2order& b)
{
    return bits(a.f0) == bits(b.f0) && bits(a.ksi) == bits(b.ksi) && a.Omf0 == b.Omf0 && a.Omf1 == b.Omf1 &&
           a.Omf0_old == b.Omf0_old && a.Omf1_old == b.Omf1_old && a.stepno1 == b.stepno1;
}

TEST(ParameterFile, ExampleIsStoredConverted)
{
    const init_result res = read_set(1, example(1));
    EXPECT_EQ(res.console, golden("example_set1.txt"));
    const Tregulator& r = res.s.r;
    // Values are compared as bit patterns, so a difference in the last place fails. This fixes the
    // order of conversion and rounding as well as the rough size of the result.
    EXPECT_EQ(bits(r.omega_ref), 0x3fa230a1u);  // 1.26710904
    EXPECT_EQ(bits(r.omega_min), bits(0.723322f));
    EXPECT_EQ(bits(r.kga_set), 0x3de145d7u);    // 6.302335 deg in rad
    EXPECT_EQ(bits(r.rel_limit), bits(1.2f));
    EXPECT_EQ(bits(r.P_max), 0x4a989680u);      // 5e6 W
    // The largest torque is not in the file but derived as power over reference speed: 5e6 /
    // 1.26710904 = 3945990.25.
    EXPECT_EQ(bits(r.T_max), 0x4a70d819u);      // 3945990.25 N m
    EXPECT_TRUE(r.const_power);
    EXPECT_EQ(bits(r.LSK), 0x4a01eb60u);        // 2128600
    EXPECT_EQ(bits(r.lowpass2order.f0), bits(0.25f));
    EXPECT_EQ(bits(r.lowpass2order.ksi), bits(0.7f));
    // One pair of filter settings in the file serves two records, the regulator's own filter and
    // the separate generator one.
    EXPECT_TRUE(same_lowpass(res.s.lowpass_gen, r.lowpass2order));
    EXPECT_EQ(bits(res.s.g.tau), bits(0.1f));
    EXPECT_EQ(bits(res.s.first_gen.tau), bits(0.1f));
    // Rows are stored from index 0, so 23 rows for 3 to 25 m/s end at index 22, and index 23 must
    // still be zero.
    EXPECT_EQ(r.OPdatavar.lines, 23);
    EXPECT_EQ(bits(r.OPdatavar.wpdata[0][0]), bits(3.0f));
    EXPECT_EQ(bits(r.OPdatavar.wpdata[22][0]), bits(25.0f));
    EXPECT_EQ(bits(r.OPdatavar.wpdata[22][1]), 0x3ecd2c2au);  // 22.96 deg in rad
    EXPECT_EQ(r.OPdatavar.wpdata[23][0], 0.0f);
    EXPECT_EQ(bits(r.wspfirstordervar.tau), bits(2.0f));
    EXPECT_EQ(bits(r.omega2ordervar.f0), bits(0.1f));
    EXPECT_EQ(r.omega2ordervar.ksi, 1.0f);
    EXPECT_TRUE(same_lowpass(r.outmax2ordervar, r.omega2ordervar));
    EXPECT_EQ(bits(r.pitch_stopang), 0x3fc90fdbu);  // 90 deg in rad
    // The threshold is the largest table pitch plus 5 degrees, both in radians: 0.4007276 +
    // 0.0872665 = 0.4879941.
    EXPECT_EQ(bits(r.pit_limit), 0x3ef9da5bu);      // 22.96 deg + 0.0872664625
    // This value is set only when the reading gets to its end; after a failed read the field is
    // still 0, which the failure cases below use as a sign.
    EXPECT_EQ(r.time_switch_last, -100.0f);
    EXPECT_EQ(r.stepno, 0);
    EXPECT_EQ(r.time_old, 0.0f);
    EXPECT_EQ(r.counter, 0.0f);
}

TEST(ParameterFile, LineEndsAndHexIntegersReadTheSame)
{
    const std::string lf = input("max_pitch_4deg.txt");
    const init_result ref = read_set(2, lf);
    ASSERT_EQ(ref.console, golden("max_pitch_4deg.txt"));
    std::string crlf, cr, hex = input("hex_counts.txt");
    // Both variants come from the same text, so the line ends are the sole difference from the
    // reference run.
    for (char c : lf) {
        if (c == '\n') {
            crlf += "\r\n";
            cr += '\r';
        } else {
            crlf += c;
            cr += c;
        }
    }
    const struct {
        const char* name;
        std::string text;
    } cases[] = {{"CR LF", crlf}, {"lone CR", cr}, {"$3 and 0x1", hex}};
    // The set number stays 2 for each variant because the console names the file; another number
    // would make the transcripts differ. Integers are echoed in decimal, so the hexadecimal input
    // gives the same lines.
    for (const auto& c : cases) {
        const init_result res = read_set(2, c.text);
        EXPECT_EQ(res.console, ref.console) << c.name;
        EXPECT_EQ(std::memcmp(&res.s, &ref.s, sizeof res.s), 0) << c.name;
    }
}

TEST(ParameterFile, LargestPitchOf4DegreesGivesALimitOf9)
{
    const init_result res = read_set(2, input("max_pitch_4deg.txt"));
    EXPECT_EQ(bits(res.s.r.OPdatavar.wpdata[1][1]), 0x3d8efa35u);  // 4 deg
    EXPECT_EQ(bits(res.s.r.pit_limit), 0x3e20d97cu);              // 9 deg, 0.157079637
    // The product is formed in extended precision and rounded once. The reader adds 5 degrees to
    // the converted 4 degrees and must land on the same single.
    EXPECT_EQ(bits(res.s.r.pit_limit), bits(static_cast<float>(9 * 0.0174532925L)));
}

TEST(ParameterFile, NoRows)
{
    const init_result res = read_set(5, input("rows_0.txt"));
    EXPECT_EQ(res.console, golden("rows_0.txt"));
    const Tregulator& r = res.s.r;
    EXPECT_EQ(r.OPdatavar.lines, 0);
    EXPECT_TRUE(all_zero(r.OPdatavar.wpdata));
    EXPECT_FALSE(r.const_power);
    EXPECT_EQ(bits(r.wspfirstordervar.tau), bits(2.0f));  // line 11
    EXPECT_EQ(bits(r.omega2ordervar.f0), bits(0.1f));
    // With an empty table the largest pitch counts as 0, leaving just the 5-degree margin.
    EXPECT_EQ(bits(r.pit_limit), 0x3db2b8c2u);  // 0.0872664625 as a single
    EXPECT_EQ(r.time_switch_last, -100.0f);
}

TEST(ParameterFile, EndOfFileReadsZeroWithoutError)
{
    const init_result res = read_set(6, input("ends_after_frequency.txt"));
    EXPECT_EQ(res.console, golden("ends_after_frequency.txt"));
    EXPECT_EQ(bits(res.s.r.omega2ordervar.f0), bits(0.1f));
    // The text stops before the stop angle, which therefore reads as 0. Unlike a malformed value
    // this does not end the reading: the threshold below is still derived, 4 + 5 = 9 degrees.
    EXPECT_EQ(res.s.r.pitch_stopang, 0.0f);
    EXPECT_FALSE(res.s.r.const_power);  // flag 2
    EXPECT_EQ(bits(res.s.r.pit_limit), 0x3e20d97cu);
    EXPECT_EQ(res.s.r.time_switch_last, -100.0f);
}

TEST(ParameterFile, MissingFile)
{
    const init_result res = read_set(4, "");
    // A missing file is reported on the console and `init` returns normally, so the process still
    // ends with status 0.
    EXPECT_EQ(res.exit_status, 0);
    EXPECT_EQ(res.console, golden("missing_file.txt"));
    EXPECT_TRUE(all_zero(res.s.r));
    EXPECT_TRUE(all_zero(res.s.g));
    EXPECT_TRUE(all_zero(res.s.first_gen));
    EXPECT_TRUE(all_zero(res.s.lowpass_gen));
}

TEST(ParameterFile, OtherSetNumberIsNotRead)
{
    // Set 7 is asked for; only set 1 is there.
    const init_result res = read_set(7, example(1), 1);
    EXPECT_EQ(harness::lines(res.console).at(1), "Opening file : .control/rilmo_input_rv42tz.7");
    EXPECT_TRUE(all_zero(res.s.r));
}

// A failed read keeps what came before it and skips everything after it.
TEST(ParameterFile, FailuresKeepWhatWasStoredBefore)
{
    // Multiplied in the wider type and narrowed once, as the reader must do for the bits to match.
    const float kga_6deg = sng(xreal(6.0f) * 0.0174532925L);
    struct failure_case {
        // The same name selects both the input text and the golden transcript, so a new case needs
        // a file in each folder.
        const char* file;
        // what must hold afterwards
        std::function<void(const stored_state&)> check;
    };
    const failure_case cases[] = {
        {"flag_real.txt",
         [&](const stored_state& s) {
             EXPECT_EQ(s.r.omega_ref, 1.25f);
             EXPECT_EQ(bits(s.r.kga_set), bits(kga_6deg));
             // 5e6 / 1.25 = 4e6.
             EXPECT_EQ(s.r.T_max, 4e6f);  // derived before the flag
             EXPECT_FALSE(s.r.const_power);
             EXPECT_EQ(s.r.LSK, 0.0f);
             EXPECT_TRUE(all_zero(s.lowpass_gen));
             EXPECT_EQ(s.r.pit_limit, 0.0f);
             EXPECT_EQ(s.r.time_switch_last, 0.0f);
         }},
        {"rows_101.txt",
         [](const stored_state& s) {
             // The count is stored before the rows are read, so it keeps 101 although the reading
             // stops after row 100, which is index 99.
             EXPECT_EQ(s.r.OPdatavar.lines, 101);
             EXPECT_EQ(bits(s.r.OPdatavar.wpdata[99][0]), bits(22.8f));  // row 100
             EXPECT_EQ(bits(s.r.OPdatavar.wpdata[99][1]), bits(sng(xreal(9.9f) * 0.0174532925L)));
             EXPECT_EQ(s.r.wspfirstordervar.tau, 0.0f);
             EXPECT_EQ(s.r.pit_limit, 0.0f);
             EXPECT_EQ(s.r.time_switch_last, 0.0f);
             EXPECT_EQ(bits(s.g.tau), bits(0.1f));
         }},
        {"glued_comment.txt",
         [&](const stored_state& s) {
             EXPECT_EQ(bits(s.r.kga_set), bits(kga_6deg));
             // The malformed value itself is not stored, not even the digits in front of the
             // comment.
             EXPECT_EQ(s.r.rel_limit, 0.0f);
             EXPECT_EQ(s.r.P_max, 0.0f);
             EXPECT_EQ(s.r.pit_limit, 0.0f);
         }},
        {"omega_ref_zero.txt",
         [](const stored_state& s) {
             EXPECT_EQ(s.r.P_max, 5e6f);
             // A reference speed of zero leaves no valid quotient for the torque, so the read
             // fails there, after the power was converted and before the flag.
             EXPECT_EQ(s.r.T_max, 0.0f);
             EXPECT_FALSE(s.r.const_power);
             EXPECT_EQ(s.r.time_switch_last, 0.0f);
         }},
        {"conversion_overflow.txt",
         [](const stored_state& s) {
             // 1e36 fits in a single, whose largest value is about 3.4e38, but the converted power
             // does not. The raw value is stored first and stays when the conversion fails.
             EXPECT_EQ(s.r.P_max, 1e36f);  // as read, not converted
             EXPECT_EQ(s.r.T_max, 0.0f);
         }},
        {"real_out_of_range.txt",
         [](const stored_state& s) {
             EXPECT_EQ(s.r.rel_limit, 0.0f);
             EXPECT_EQ(s.r.P_max, 0.0f);
         }},
        {"count_out_of_range.txt",
         [](const stored_state& s) {
             // A count that does not fit is dropped whole, whereas the 101 above is a valid
             // integer and is kept.
             EXPECT_EQ(s.r.OPdatavar.lines, 0);
             EXPECT_EQ(bits(s.g.tau), bits(0.1f));
             EXPECT_EQ(s.r.pit_limit, 0.0f);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const init_result res = read_set(3, input(c.file));
        EXPECT_EQ(res.exit_status, 0);
        EXPECT_EQ(res.console, golden(c.file));
        EXPECT_EQ(res.s.r.stepno, 0);
        c.check(res.s);
    }
}

TEST(ParameterFile, TextInMemoryReadsLikeTheFile)
{
    const std::string text = input("max_pitch_4deg.txt");
    const init_result from_file = read_set(3, text);
    const harness::child_result c = harness::run_in_child([&] {
        // The name passed here is the path `init` builds for set 3, so that the two transcripts
        // can be equal. No folder is given, since the text comes from memory.
        init_from_text(3, "./control/rilmo_input_rv42tz.3", text.data(), text.size());
        return std::string(reinterpret_cast<const char*>(&regulatorvar), sizeof regulatorvar);
    });
    EXPECT_EQ(c.console, from_file.console);
    // The size must be right before the bytes are compared, or the comparison could read past the
    // end of the string.
    ASSERT_EQ(c.data.size(), sizeof(Tregulator));
    EXPECT_EQ(std::memcmp(c.data.data(), &from_file.s.r, sizeof(Tregulator)), 0);
}

}  // namespace

namespace {

// Echo of a file whose line `line` (1 for a real, 6 for an integer) holds
// `token`; the rest of the file is the 4-degree fixture.
std::vector<std::string> echo_with(int line, const std::string& token)
{
    std::string text = harness::fixture("controller_frame/inputs/max_pitch_4deg.txt");
    size_t start = 0;
    for (int i = 1; i < line; ++i) start = text.find('\n', start) + 1;
    // Only the text up to the first space is replaced, which keeps the comment behind it separate
    // from the new token.
    text.replace(start, text.find(' ', start) - start, token);
    const auto c = harness::run_in_child([&] {
        init_from_text(9, "set9", text.data(), text.size());
        return std::string();
    });
    return harness::lines(c.console);
}

TEST(ParameterFile, IntegerForms)
{
    // Hexadecimal digits follow `$` or `0x` after an optional sign: $17 is 1 * 16 + 7 = 23. The
    // range is that of a signed 32-bit integer, and $80000000, one above the maximum, is refused
    // rather than wrapped to a negative number.
    const struct {
        const char* token;
        const char* echo;  // nullptr: a read failure
    } cases[] = {
        {"17", "Const power: 17"},
        {"+5", "Const power: 5"},
        {"-1", "Const power: -1"},
        {"$17", "Const power: 23"},
        {"0x17", "Const power: 23"},
        {"0X1f", "Const power: 31"},
        {"-$17", "Const power: -23"},
        {"$7FFFFFFF", "Const power: 2147483647"},
        {"-2147483648", "Const power: -2147483648"},
        {"000000000000000000000000000000001", "Const power: 0"},  // 33 digits: the first 32 are read
        {"2147483648", nullptr},
        {"$80000000", nullptr},
        {"0x", nullptr},
        {"$", nullptr},
        {"$1G", nullptr},
        {"1.0", nullptr},
        {"1e3", nullptr},
        {"--1", nullptr},
        {"1;", nullptr},
    };
    for (const auto& c : cases) {
        const auto lines = echo_with(6, c.token);
        ASSERT_GE(lines.size(), 7u) << c.token;
        // The echo and the error message take the same place in the transcript, since a failure
        // replaces the echo of the value that caused it.
        if (c.echo) {
            EXPECT_EQ(lines[6], c.echo) << c.token;
            // The final line is checked too, so an accepted token must not disturb the reading of
            // later values.
            EXPECT_EQ(lines.back(), "20") << c.token;
        } else {
            EXPECT_EQ(lines[6], "Error opening or reading rilmo_rv42_input file") << c.token;
            EXPECT_EQ(lines.at(7), std::string("set9, line 6: expected an integer, found '") + c.token + "'");
        }
    }
}

TEST(ParameterFile, RealForms)
{
    // The echo shows the stored single, not the typed text, so 1.2E-3 appears as
    // 1.20000005699694E-0003. A value too small for a single becomes 0 without an error. In the
    // tie case, rounding straight to single would give 1 + 2^-23; the extended step first drops
    // the 2^-80.
    const struct {
        const char* token;
        const char* echo;  // nullptr: a read failure
    } cases[] = {
        {"12.5", "omega_ref : 1.25000000000000E+0001"},
        {"-3", "omega_ref :-3.00000000000000E+0000"},
        {".5", "omega_ref : 5.00000000000000E-0001"},
        {"5.", "omega_ref : 5.00000000000000E+0000"},
        {"+2", "omega_ref : 2.00000000000000E+0000"},
        {"1.2E-3", "omega_ref : 1.20000005699694E-0003"},
        {"1.2e+3", "omega_ref : 1.20000000000000E+0003"},
        {"1e-50", "omega_ref : 0.00000000000000E+0000"},
        // 1 + 2^-24 + 2^-80: rounded to extended first, the tie goes to even (1)
        {"1.0000000596046447753906250000000008271806125530276748", "omega_ref : 1.00000000000000E+0000"},
        {"1.00000000000000000000000000000000000000000000000000000000000000000009",  // 70 characters
         "omega_ref : 1.00000000000000E+0000"},
        {"1,5", nullptr},
        {"e5", nullptr},
        {"1.2E", nullptr},
        {".", nullptr},
        {"-", nullptr},
        {"1.2.3", nullptr},
        {"0x10", nullptr},
        {"$10", nullptr},
        {"inf", nullptr},
        {"nan", nullptr},
        {"1.25#", nullptr},
    };
    for (const auto& c : cases) {
        const auto lines = echo_with(1, c.token);
        ASSERT_GE(lines.size(), 3u) << c.token;
        if (c.echo) {
            EXPECT_EQ(lines[2], c.echo) << c.token;
        } else {
            EXPECT_EQ(lines[2], "Error opening or reading rilmo_rv42_input file") << c.token;
            EXPECT_EQ(lines.at(3), std::string("set9, line 1: expected a real number, found '") + c.token + "'");
        }
    }
}

TEST(ParameterFile, ValuesAreFoundAcrossBlankLinesAndControlCharacters)
{
    std::string text = harness::fixture("controller_frame/inputs/max_pitch_4deg.txt");
    const std::string plain = text;
    text.insert(0, "\n\n \t\x01\x1f\n");                     // before line 1
    // The search text is 8 characters long, matching the length replaced. The second value then
    // sits two lines below the first and must still be found.
    text.replace(text.find("0.25 0.7"), 8, "0.25\t\n\n0.7");  // the second value of line 8 further down
    const auto read = [](const std::string& t) {
        return harness::run_in_child([&] {
            init_from_text(9, "set9", t.data(), t.size());
            return std::string(reinterpret_cast<const char*>(&regulatorvar), sizeof regulatorvar);
        });
    };
    // The inserted lines shift every line number, but these appear in error messages only, so two
    // successful reads can have equal transcripts.
    const auto a = read(plain), b = read(text);
    EXPECT_EQ(a.console, b.console);
    EXPECT_EQ(a.data, b.data);
}

}  // namespace

namespace {

TEST(ParameterFile, FailingConsoleEndsTheReading)
{
    harness::temp_dir dir;
    dir.write("control/rilmo_input_rv42tz.2", harness::fixture("controller_frame/inputs/max_pitch_4deg.txt"));
    const auto c = harness::run_in_child(
        [] {
            // On Linux every write to this device fails as if the disk were full. The redirection
            // happens in the child, so the test program keeps its own output. If it cannot be set
            // up, the returned text fails the size check below and is printed there.
            if (!std::freopen("/dev/full", "w", stdout)) return std::string("no /dev/full");
            init(2);
            return std::string(reinterpret_cast<const char*>(&regulatorvar), sizeof regulatorvar);
        },
        dir.path());
    ASSERT_EQ(c.data.size(), sizeof(Tregulator)) << c.data;
    Tregulator r;
    std::memcpy(&r, c.data.data(), sizeof r);
    // The same parameter text reads without error in earlier tests, so the zeros here come from
    // the console failure, not from the input.
    EXPECT_TRUE(all_zero(r));  // the first echo line already failed
}

}  // namespace
