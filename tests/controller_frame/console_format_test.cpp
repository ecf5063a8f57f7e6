// The 23-character real format and the console line builder.
#include <gtest/gtest.h>

#include <unistd.h>

#include <clocale>

#include <string>

#include "console.h"
#include "global.h"
#include "xreal.h"

namespace {

// Numbers are turned into fixed-width text and compared character by character, either straight
// from format_real or after console_line and console_write have sent them through standard output.
// The buffer holds the 23 characters and a terminating zero. One test redirects descriptor 1 to a
// pipe and another changes the numeric locale; both settings belong to the whole process, so each
// test restores them before it checks its results.
std::string formatted(long double v)
{
    char out[24];
    format_real(v, out);
    return out;
}

TEST(RealFormat, Table)
{
    // Fifteen significant digits are kept, so the final 5 of 1000000000000005 is an exact half:
    // the even digit 0 stays, while in ...015 the odd 1 goes up to 2. 9999999999999995 carries
    // through all digits and raises the exponent to 16. A value that is not negative has a blank
    // in the sign column.
    const struct {
        const char* name;
        long double value;
        const char* expected;
    } cases[] = {
        {"1.25", 1.25L, " 1.25000000000000E+0000"},
        {"-0.5", -0.5L, "-5.00000000000000E-0001"},
        {"zero", 0.0L, " 0.00000000000000E+0000"},
        {"1/3 in extended", 1.0L / 3, " 3.33333333333333E-0001"},
        {"the stored single of 1.26", 1.26f, " 1.25999999046326E+0000"},
        {"exact tie, even digit stays", 1000000000000005.0L, " 1.00000000000000E+0015"},
        {"exact tie, odd digit rounds up", 1000000000000015.0L, " 1.00000000000002E+0015"},
        {"exact tie with a carry", 9999999999999995.0L, " 1.00000000000000E+0016"},
        {"just above a tie (extended only)", 1000000000000005.5L, " 1.00000000000001E+0015"},
        // rounded through a double this would be a tie and go up to ...02
        {"just below a tie (extended only)", 1000000000000015.0L - 0x1p-14L, " 1.00000000000001E+0015"},
        {"single denormal 1e-40", 1e-40f, " 9.99994610111476E-0041"},
        {"kga_set of 6 degrees echoed", (xreal(sng(xreal(6.0f) * degrad)) * raddeg).v, " 6.00000016696706E+0000"},
        {"largest single", 3.40282346638528859811704183484516925e38f, " 3.40282346638529E+0038"},
        {"1e300", 1e300L, " 1.00000000000000E+0300"},
        {"-1e-300", -1e-300L, "-1.00000000000000E-0300"},
        {"1e4000", 1e4000L, " 1.00000000000000E+4000"},
        {"-2.5e-4000", -2.5e-4000L, "-2.50000000000000E-4000"},
        {"largest extended", 1.18973149535723176502e+4932L, " 1.18973149535723E+4932"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatted(c.value), c.expected) << c.name;
}

TEST(RealFormat, LabelAndNumberLine)
{
    // A line in a pipe: read back what console_line writes.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Text still buffered in stdout must leave before the switch, or it could end up in the pipe
    // and in the comparison.
    fflush(stdout);
    const int saved = dup(1);
    dup2(fds[1], 1);
    const bool ok = console_line().text("omega_ref :").real(1.25L).emit() &&
                    console_line().text("Opening file : .control/rilmo_input_rv42tz.").integer(-2).emit() &&
                    console_write("20");
    dup2(saved, 1);
    close(saved);
    // Descriptor 1 has been restored, so this closes the last write end: if nothing was written,
    // read returns 0 instead of waiting forever.
    close(fds[1]);
    char buf[256];
    const ssize_t n = read(fds[0], buf, sizeof buf);
    close(fds[0]);
    ASSERT_TRUE(ok);
    ASSERT_GT(n, 0);
    const std::string out(buf, static_cast<size_t>(n));
    EXPECT_EQ(out,
              "omega_ref : 1.25000000000000E+0000\n"
              "Opening file : .control/rilmo_input_rv42tz.-2\n"
              "20\n");
    // 11 characters of label and 23 of number; the blank after the colon is the sign column.
    EXPECT_EQ(out.find('\n'), 34u);
}

}  // namespace

namespace {

TEST(RealFormat, PointWhateverTheLocale)
{
    const char* names[] = {"de_DE.UTF-8", "de_DE", "fr_FR.UTF-8", "fr_FR"};
    for (const char* name : names) {
        // A null result means that the locale is not installed, and the next name is tried. The
        // first one found decides the test.
        if (!std::setlocale(LC_NUMERIC, name)) continue;
        char out[24];
        format_real(-1.25L, out);
        std::setlocale(LC_NUMERIC, "C");
        EXPECT_STREQ(out, "-1.25000000000000E+0000") << name;
        return;
    }
    GTEST_SKIP() << "no locale with a decimal comma on this machine";
}

}  // namespace
