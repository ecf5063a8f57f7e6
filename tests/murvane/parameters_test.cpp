// The input file's reading rules, from memory: the forms a value may take,
// comments after it, blank lines, line ends, the seed line, and the errors.
#include <gtest/gtest.h>

#include <cctype>
#include <clocale>
#include <cstring>
#include <string>

#include "murvane.h"

namespace {

// Feeds short texts to parse_noise_parameters and compares the returned flag, the parameters and
// the message with expected ones. Three tables drive one parameterised suite each: accepted
// values, seed lines and errors. These tests go through the helper parse, which presets the
// parameters to -1, so a value that was read can be told from one that was never stored. Single
// tests add rounding under other locales, a seed on the fourth value's line, and count_from_host
// at the edges of the 32-bit range.
struct parsed {
    bool ok;
    Tnoiseparameters p;
    std::string error;
};

// GoogleTest accepts only letters, digits and underscores in a parameterised test's name, so "D
// exponents" becomes "D_exponents". Names within one table must still differ after this
// replacement, because duplicate test names are refused.
template <class T>
std::string case_name(const ::testing::TestParamInfo<T>& param)
{
    std::string n = param.param.name;
    // The cast matters because isalnum is undefined for a negative char, which a non-ASCII byte
    // can be.
    for (char& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n;
}

parsed parse(const std::string& text)
{
    parsed r{};
    // No table expects -1 as a value, so finding it after a call means that nothing was stored.
    r.p = {-1.0, -1.0, -1.0, -1.0, false, 0};
    r.ok = parse_noise_parameters(text.data(), text.size(), r.p, r.error);
    return r;
}

struct value_case {
    const char* name;
    const char* text;
    double mean, sigma, omega, zeta;
};

// The columns follow the order of the lines in the file. A d or D works as an exponent letter, so
// "2d2" is 2 * 10^2 = 200. The byte order mark is a literal of its own because a hex escape takes
// in every hex digit that follows: "\xBF1" would be read as one escape.
const value_case value_cases[] = {
    {"plain integers", "1\n2\n3\n4\n", 1, 2, 3, 4},
    {"reals and exponents", "0.25\n1.5E-3\n2.5e+01\n-.5E1\n", 0.25, 1.5e-3, 25, -5},
    {"D exponents", "1.5D-3\n2d2\n+3.\n1.D0\n", 1.5e-3, 200, 3, 1},
    {"comment after a blank", "1.5 mean of the forcing\n2 sigma\n3.0\tomega [rad/s]\n0.7  zeta\n", 1.5, 2, 3, 0.7},
    {"comment after a comma", "1.5,mean\n2, sigma\n3.0,\n0.7,zeta, more, words\n", 1.5, 2, 3, 0.7},
    {"comma takes a decimal comma's tail as comment", "0,05\n1\n1\n1\n", 0, 1, 1, 1},
    {"blank lines and leading blanks are passed over", "\n   \n\t1\n\n  2 ! two\n\n\n3\n \t \n4", 1, 2, 3, 4},
    {"CR LF line ends", "1\r\n2\r\n\r\n3\r\n4\r\n", 1, 2, 3, 4},
    {"lone CR line ends", "1\r2\r3\r4\r", 1, 2, 3, 4},
    {"no line end after the last value", "1\n2\n3\n4", 1, 2, 3, 4},
    {"byte order mark", "\xEF\xBB\xBF" "1\n2\n3\n4\n", 1, 2, 3, 4},
    {"lines after the four values are ignored", "1\n2\n3\n4\nnot a number\n5\n", 1, 2, 3, 4},
    {"subnormal value", "4.9e-324\n0\n0\n0\n", 4.9e-324, 0, 0, 0},
};

// GoogleTest finds this overload by argument-dependent lookup. Without it a failing case would be
// shown as the raw bytes of the struct.
void PrintTo(const value_case& c, std::ostream* os) { *os << c.name; }

class Values : public ::testing::TestWithParam<value_case> {};

TEST_P(Values, ReadAsTheirDoubles)
{
    const value_case& c = GetParam();
    const parsed r = parse(c.text);
    // Stops here on a refused text, so the parser's message is shown instead of four mismatches
    // against -1.
    ASSERT_TRUE(r.ok) << r.error;
    // Exact equality is intended: the reader must give the same double as the compiler gives for
    // the literal.
    EXPECT_EQ(r.p.noise_mean, c.mean);
    EXPECT_EQ(r.p.noise_sigma, c.sigma);
    EXPECT_EQ(r.p.osc_omega, c.omega);
    EXPECT_EQ(r.p.osc_zeta, c.zeta);
    // Holds also for the case with further lines after the values, since none of them starts with
    // the seed word.
    EXPECT_FALSE(r.p.has_seed);
}

INSTANTIATE_TEST_SUITE_P(InputFile, Values, ::testing::ValuesIn(value_cases),
                         case_name<value_case>);

TEST(InputFile, ValuesAreCorrectlyRoundedWhateverTheLocale)
{
    // 0.1, the smallest normal double, a halfway case and the largest double;
    // a decimal-comma locale must not change the reading (that part is
    // skipped where no such locale is installed).
    const char* text = "0.1\n2.2250738585072014e-308\n9007199254740993\n1.7976931348623157e308\n";
    const parsed before = parse(text);
    ASSERT_TRUE(before.ok);
    EXPECT_EQ(before.p.noise_mean, 0.1);
    EXPECT_EQ(before.p.noise_sigma, 2.2250738585072014e-308);
    // The text is 2^53 + 1, exactly midway between the doubles 2^53 and 2^53 + 2.
    EXPECT_EQ(before.p.osc_omega, 9007199254740992.0);  // ties to even
    EXPECT_EQ(before.p.osc_zeta, 1.7976931348623157e308);
    // setlocale returns null for a locale that is not installed, and the loop tries the next name.
    // The first one found is tested and ends the test.
    for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8", "de_DE", "German_Germany.1252"}) {
        if (!std::setlocale(LC_NUMERIC, name)) continue;
        const parsed after = parse(text);
        // The locale belongs to the whole process, so it is put back before the assertion, which
        // could leave the test early.
        std::setlocale(LC_NUMERIC, "C");
        ASSERT_TRUE(after.ok);
        EXPECT_EQ(std::memcmp(&after.p, &before.p, sizeof after.p), 0) << name;
        return;
    }
}

// The seed column is compared only where has_seed is true; the 0 in the other rows is a filler.
struct seed_case {
    const char* name;
    const char* tail;  // text after the four values
    bool has_seed;
    uint64_t seed;
};

// Negative seeds wrap modulo 2^64: -1 gives 2^64 - 1 and -2^63 gives 2^63. The word must be lower
// case and come first on the first non-blank line after the values; any other text there is
// ignored without an error.
const seed_case seed_cases[] = {
    {"seed line", "seed 42\n", true, 42},
    {"seed with comment", "seed 7, fixed for the load case\n", true, 7},
    {"seed after a tab and blank lines", "\n\n  seed\t9", true, 9},
    {"largest seed", "seed 18446744073709551615\n", true, UINT64_MAX},
    {"negative seed", "seed -1\n", true, UINT64_MAX},
    {"most negative seed", "seed -9223372036854775808\n", true, uint64_t{1} << 63},
    {"plus sign", "seed +5\n", true, 5},
    {"no seed line", "", false, 0},
    {"other word", "seeds 4\n", false, 0},
    {"word in another case", "Seed 4\n", false, 0},
    {"word not first", "# seed 4\n", false, 0},
    {"seed line after another line", "comment\nseed 4\n", false, 0},
};

void PrintTo(const seed_case& c, std::ostream* os) { *os << c.name; }

class Seeds : public ::testing::TestWithParam<seed_case> {};

TEST_P(Seeds, OnlyALineWhoseFirstWordIsSeedCounts)
{
    const seed_case& c = GetParam();
    // The four values end with a line end, so the tail starts on a line of its own.
    const parsed r = parse(std::string("1\n2\n3\n4\n") + c.tail);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.p.has_seed, c.has_seed);
    if (c.has_seed) {
        EXPECT_EQ(r.p.seed, c.seed);
    }
    EXPECT_EQ(r.p.osc_zeta, 4.0);
}

INSTANTIATE_TEST_SUITE_P(InputFile, Seeds, ::testing::ValuesIn(seed_cases),
                         case_name<seed_case>);

// Counterpart of the seed table: the rest of a value's line is comment, even if it looks like a
// seed line.
TEST(InputFile, SeedOnTheLineOfTheFourthValueIsAComment)
{
    const parsed r = parse("1\n2\n3\n4 seed 5\n");
    ASSERT_TRUE(r.ok);
    EXPECT_FALSE(r.p.has_seed);
}

struct error_case {
    const char* name;
    const char* text;
    const char* error;
};

const error_case error_cases[] = {
    {"empty file", "", "noise_mean, noise_sigma, osc_omega and osc_zeta are missing (the file holds none of the 4 values)"},
    {"blank lines only", "\n  \n\r\n", "noise_mean, noise_sigma, osc_omega and osc_zeta are missing (the file holds none of the 4 values)"},
    {"two values", "1\n2\n", "osc_omega and osc_zeta are missing (the file holds 2 of the 4 values)"},
    {"three values", "1\n2\n3\n\n", "osc_zeta is missing (the file holds 3 of the 4 values)"},
    {"word", "mean\n2\n3\n4\n", "line 1: noise_mean must be a number, found 'mean'"},
    {"letters after the number", "1\n2x\n3\n4\n", "line 2: noise_sigma must be a number, found '2x'"},
    {"exponent without digits", "1\n\n2\n1.5e\n4\n", "line 4: osc_omega must be a number, found '1.5e'"},
    {"exponent without letter", "1\n2\n3\n4.0+1\n", "line 4: osc_zeta must be a number, found '4.0+1'"},
    {"point alone", ".\n2\n3\n4\n", "line 1: noise_mean must be a number, found '.'"},
    {"leading comma", ",5\n2\n3\n4\n", "line 1: noise_mean must be a number, found ',5'"},
    {"infinity", "inf\n2\n3\n4\n", "line 1: noise_mean must be a number, found 'inf'"},
    {"beyond the double range", "1\n1e309\n3\n4\n", "line 2: noise_sigma is out of the range of doubles: '1e309'"},
    {"underflow to nothing", "1\n2\n1d-400\n4\n", "line 3: osc_omega is out of the range of doubles: '1d-400'"},
    {"seed without integer", "1\n2\n3\n4\nseed\n", "line 5: the seed line must give an integer after seed, found nothing"},
    {"seed with a real", "1\n2\n3\n4\nseed 1.5\n", "line 5: the seed line must give an integer after seed, found '1.5'"},
    {"seed too large", "1\n2\n3\n4\n\nseed 18446744073709551616\n", "line 6: the seed '18446744073709551616' is out of the 64-bit range"},
    {"seed too small", "1\n2\n3\n4\nseed -9223372036854775809\n", "line 5: the seed '-9223372036854775809' is out of the 64-bit range"},
};

void PrintTo(const error_case& c, std::ostream* os) { *os << c.name; }

class Errors : public ::testing::TestWithParam<error_case> {};

TEST_P(Errors, AreReportedAndLeaveTheParametersAsTheyWere)
{
    const error_case& c = GetParam();
    const parsed r = parse(c.text);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, c.error);
    // In the seed cases all four values were readable before the error, so -1 in the first and
    // last field shows that values are not stored ahead of a later failure.
    EXPECT_EQ(r.p.noise_mean, -1.0);
    EXPECT_EQ(r.p.osc_zeta, -1.0);
}

INSTANTIATE_TEST_SUITE_P(InputFile, Errors, ::testing::ValuesIn(error_cases),
                         case_name<error_case>);

// Converting an out-of-range float to an integer is undefined in C++, so these limits must be
// handled before the cast.
TEST(HostCounts, TruncateTowardZeroAndSaturate)
{
    EXPECT_EQ(count_from_host(2.9f), 2);
    EXPECT_EQ(count_from_host(0.99f), 0);
    EXPECT_EQ(count_from_host(-2.9f), -2);
    // Floats just below 2^31 are 128 apart, hence 2^31 - 128.
    EXPECT_EQ(count_from_host(2147483520.0f), 2147483520);  // largest float below 2^31
    EXPECT_EQ(count_from_host(2147483648.0f), INT32_MAX);
    EXPECT_EQ(count_from_host(1e30f), INT32_MAX);
    EXPECT_EQ(count_from_host(-2147483648.0f), INT32_MIN);
    EXPECT_EQ(count_from_host(-1e30f), INT32_MIN);
    // NaN is neither above nor below a limit, so saturation alone does not settle it; the expected
    // count is 0.
    EXPECT_EQ(count_from_host(__builtin_nanf("")), 0);
}

}  // namespace
