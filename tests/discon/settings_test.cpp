// The DISCON adapter's settings file, read from memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "settings.h"
#include "stand_in.h"

namespace {

// Read during static initialisation, so a missing file throws before a test has run. The tests
// share it and edit copies made by with_values.
const std::string example = stand_in::example("discon/rilmo_discon.in");

// Line of `key` in `text`, counted from 1.
int line_of(const std::string& text, const std::string& key)
{
    // The newline in front and the blank behind limit the match to a whole key at the start of a
    // line, so `key` must be present and not on the first line. The loop leaves out the matched
    // newline, hence the start at 2: in "a\nb\nkey 1" the match is at index 3, one newline lies
    // before it, and the result is 3.
    const size_t at = text.find("\n" + key + " ");
    int line = 2;
    for (size_t i = 0; i < at; ++i) line += text[i] == '\n';
    return line;
}

std::string read_error(const std::string& text)
{
    Tdisconsettings s{};
    std::string error;
    // A read that succeeds fails the test here without stopping it, and the caller still compares
    // the text it gets back.
    EXPECT_FALSE(read_settings_text("rilmo_discon.in", text, s, error));
    return error;
}

TEST(DisconSettings, ExampleReadsEveryKey)
{
    Tdisconsettings s{};
    std::string error;
    ASSERT_TRUE(read_settings_text("rilmo_discon.in", example, s, error)) << error;
    EXPECT_EQ(s.parameter_set, 1);
    EXPECT_EQ(s.parameter_folder, "control");
    // Regulation inputs 10 to 23, as the host would pass them.
    const float expected[14] = {1.826201f, 0.782657f, 0.0f, 0.0f, 5.0e6f, 0.0f, 1.0e6f,
                                0.5f,      8.0f,      1.0f, -1.0f, 5.0f, 4.0f, 8.0f};
    // Exact comparison: each setting must come out as the same single as its literal. Element k is
    // input k + 10, so expected[8] is input 18.
    for (int k = 0; k < 14; ++k) EXPECT_EQ(s.regulation_in[k], expected[k]) << "input " << k + 10;
    EXPECT_FALSE(s.torque_from_generator);
    EXPECT_FALSE(s.pitch_from_servo);
    EXPECT_EQ(s.gear_ratio, 97.0f);
    EXPECT_EQ(s.generator_efficiency, 0.944f);
}

TEST(DisconSettings, LineEndsMarksAndCommentsDoNotChangeTheValues)
{
    Tdisconsettings a{}, b{};
    std::string error;
    ASSERT_TRUE(read_settings_text("a", example, a, error)) << error;

    std::string crlf, cr;
    for (const char c : example) {
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
        cr += c == '\n' ? '\r' : c;
    }
    const std::string variants[] = {crlf, cr, "\xEF\xBB\xBF" + example};
    for (const std::string& v : variants) {
        ASSERT_TRUE(read_settings_text("b", v, b, error)) << error;
        // Compares bytes, so a zero of the other sign would count as a difference, which == would
        // let pass.
        EXPECT_EQ(0, std::memcmp(a.regulation_in, b.regulation_in, sizeof a.regulation_in));
        EXPECT_EQ(a.parameter_folder, b.parameter_folder);
        EXPECT_EQ(a.gear_ratio, b.gear_ratio);
    }

    // Blanks and tabs around a value, a sign, a comment after a blank.
    ASSERT_TRUE(read_settings_text("c", stand_in::with_values(example, {{"pitch_kpro", "\t +2.5\t# tab"}}), b, error))
        << error;
    // with_values puts the key and one blank before the value, so the reader has to skip a run of
    // blanks and tabs and end the value at the tab before the '#'.
    EXPECT_EQ(b.regulation_in[0], 2.5f);
    // A '#' right after a value is part of the value.
    EXPECT_EQ(read_error(stand_in::with_values(example, {{"torque_demand", "regulation#1"}})),
              "rilmo_discon.in, line " + std::to_string(line_of(example, "torque_demand")) +
                  ", key torque_demand: expected generator_model or regulation, found 'regulation#1'");
}

TEST(DisconSettings, ErrorsNameFileLineAndKey)
{
    struct error_case {
        const char* key;
        const char* value;   // replaces the key's value in the example
        const char* reason;
    };
    // Some values sit just past a limit: 2147483648 is 2^31, one more than a signed 32-bit integer
    // holds. 1e39 is finite as a double but above the largest single, about 3.4e38, so it gets the
    // range message and not the one for inf.
    const error_case cases[] = {
        {"pitch_kpro", "abc", "expected a finite real number, found 'abc'"},
        {"pitch_kpro", "1.5x", "expected a finite real number, found '1.5x'"},
        {"pitch_kpro", "1,5", "expected a finite real number, found '1,5'"},
        {"pitch_kint", "-0.1", "must not be negative, found '-0.1'"},
        {"torque_kint", "1e39", "beyond the single-precision range, found '1e39'"},
        {"torque_kint", "-1e39", "beyond the single-precision range, found '-1e39'"},
        {"torque_kint", "inf", "expected a finite real number, found 'inf'"},
        {"torque_kdif", "nan", "expected a finite real number, found 'nan'"},
        {"generator_stoptime", "0x10", "expected a finite real number, found '0x10'"},
        {"pitch_stoptype", "0", "expected 1, 2 or 3, found '0'"},
        {"pitch_stoptype", "4", "expected 1, 2 or 3, found '4'"},
        {"pitch_stoptype", "2.0", "expected 1, 2 or 3, found '2.0'"},
        {"parameter_set", "1.5", "expected a 32-bit integer, found '1.5'"},
        {"parameter_set", "2147483648", "expected a 32-bit integer, found '2147483648'"},
        {"parameter_folder", "params",
         "the controller reads its parameter file from a folder named control, found 'params'"},
        {"parameter_folder", "control/sub", "the controller reads its parameter file from a folder named control, "
                                            "found 'control/sub'"},
        {"gear_ratio", "0", "must be above 0, found '0'"},
        {"generator_efficiency", "0", "must be above 0 and at most 1, found '0'"},
        {"generator_efficiency", "1.01", "must be above 0 and at most 1, found '1.01'"},
        {"torque_demand", "generator", "expected generator_model or regulation, found 'generator'"},
        {"pitch_demand", "servo", "expected pitch_servo or regulation, found 'servo'"},
        {"pitch_velmax", "", "no value"},
    };
    for (const error_case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + c.value);
        const std::string text = stand_in::with_values(example, {{c.key, c.value}});
        // None of the replacement values holds a newline, so the key keeps its line number and can
        // be looked up in the unedited example.
        EXPECT_EQ(read_error(text), "rilmo_discon.in, line " + std::to_string(line_of(example, c.key)) + ", key " +
                                        c.key + ": " + c.reason);
    }
}

TEST(DisconSettings, UnknownRepeatedAndMissingKeys)
{
    const int folder_line = line_of(example, "parameter_folder");
    // Equals the number of the last line as long as the example ends with a newline; the line
    // appended further down relies on that too.
    const int last_line = static_cast<int>(std::count(example.begin(), example.end(), '\n'));

    // The newline inside the value adds a whole line after parameter_folder, which puts the
    // unknown key on folder_line + 1.
    EXPECT_EQ(read_error(stand_in::with_values(example, {{"parameter_folder", "control\npitch_gain 1"}})),
              "rilmo_discon.in, line " + std::to_string(folder_line + 1) + ", key pitch_gain: unknown key");
    EXPECT_EQ(read_error(stand_in::with_values(example, {{"parameter_folder", "control\nPitch_kpro 1"}})),
              "rilmo_discon.in, line " + std::to_string(folder_line + 1) + ", key Pitch_kpro: unknown key");
    EXPECT_EQ(read_error(example + "pitch_kpro 2.0\n"),
              "rilmo_discon.in, line " + std::to_string(last_line + 1) + ", key pitch_kpro: given twice (first on line " +
                  std::to_string(line_of(example, "pitch_kpro")) + ")");

    std::string without = example;
    const size_t at = without.find("\ngear_ratio ");
    // Removes the line with its own newline and leaves the one before it: for "gear_ratio 97" the
    // next newline is at + 14, so 14 characters go, 13 of text and the newline. The text is then
    // one line shorter, hence last_line - 1 below.
    without.erase(at + 1, without.find('\n', at + 1) - at);
    EXPECT_EQ(read_error(without), "rilmo_discon.in, line " + std::to_string(last_line - 1) +
                                       " (end of file), key gear_ratio: missing");
    EXPECT_EQ(read_error(""), "rilmo_discon.in, line 0 (end of file), key parameter_set: missing");
}

// A stop of type 2 or 3 divides by pitch_stopdelay2: 0 is refused there,
// accepted for type 1.
TEST(DisconSettings, StopTimeConstantMustBePositiveForDecayingStops)
{
    const int line = line_of(example, "pitch_stopdelay2");
    for (const char* type : {"2", "3"}) {
        // The pair is refused, not either value alone, and the message points to the line of
        // pitch_stopdelay2.
        EXPECT_EQ(read_error(stand_in::with_values(example, {{"pitch_stoptype", type}, {"pitch_stopdelay2", "0"}})),
                  "rilmo_discon.in, line " + std::to_string(line) +
                      ", key pitch_stopdelay2: must be above 0 for pitch_stoptype 2 or 3");
    }
    Tdisconsettings s{};
    std::string error;
    // Only the delay is replaced, so the example's own pitch_stoptype decides that 0 is accepted.
    EXPECT_TRUE(read_settings_text("x", stand_in::with_values(example, {{"pitch_stopdelay2", "0"}}), s, error)) << error;
}

}  // namespace
