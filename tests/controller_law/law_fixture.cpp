/*
 * Runs a script of export calls through the built library and through the model, then compares the
 * two outcomes. The builders turn named or positional values into the flat 25-element input both
 * sides take. The library run happens in a child process, which stores each call's outputs as one
 * 15-float record in a file that the parent splits up again. The model run collects the same kind
 * of records in memory. Both start every call from a sentinel-filled array, so an element that is
 * left unwritten has to match too.
 */
#include "law_fixture.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

namespace law {

std::array<float, 25> reg_in::array() const
{
    std::array<float, 25> a{};
    a[0] = version;
    a[1] = time;
    a[2] = omega;
    a[3] = pitch[0];
    a[4] = pitch[1];
    a[5] = pitch[2];
    a[6] = wind_x;
    a[7] = wind_y;
    a[8] = 123.0f;  // not read
    a[9] = kp_com;
    a[10] = ki_com;
    a[11] = kd_com;
    a[12] = kp_gen;
    a[13] = ki_gen;
    a[14] = kd_gen;
    a[15] = generator_stoptime;
    a[16] = pitch_stopdelay;
    a[17] = pitch_stopvelmax;
    a[18] = pitch_stoptype;
    a[19] = pitch_cutin_t0;
    a[20] = pitch_stopdelay2;
    a[21] = pitch_stopvelmax2;
    a[22] = velmax;
    a[23] = 456.0f;  // not read
    a[24] = 789.0f;  // not read
    return a;
}

call reg(const reg_in& r) { return {which::regulation, r.array()}; }

// The empty initialiser zeroes the whole input, so elements 6 to 25 reach the export as 0.
call gen(float time, float powref, float efficiency, float omegagen, float gearratio)
{
    call c{which::generator, {}};
    c.in[0] = time;
    c.in[1] = powref;
    c.in[2] = efficiency;
    c.in[3] = omegagen;
    c.in[4] = gearratio;
    return c;
}

call servo(float time, std::array<float, 3> ref, std::array<float, 3> measured)
{
    call c{which::pitchservo, {}};
    c.in[0] = time;
    for (int i = 0; i < 3; ++i) {
        c.in[1 + i] = ref[i];
        c.in[4 + i] = measured[i];
    }
    return c;
}

namespace {

// Drops the parameter file's echo, from its first line to the "20" after the table.
std::vector<std::string> without_echo(const std::vector<std::string>& lines)
{
    std::vector<std::string> out;
    bool in_echo = false;
    for (const auto& l : lines) {
        if (l == "Initialization of rilmo rv42 DLL") {
            in_echo = true;
            continue;
        }
        if (in_echo) {
            // The closing "20" is dropped as well, because the continue below also runs for it; a
            // "20" outside the echo is kept.
            if (l == "20") in_echo = false;
            continue;
        }
        out.push_back(l);
    }
    return out;
}

}  // namespace

outcome run_library(const std::string& params_text, const script& s)
{
    harness::temp_dir dir;
    dir.write("control/rilmo_input_rv42tz.1", params_text);
    const std::string outputs_file = dir.path() + "/outputs.bin";
    const auto r = harness::run_in_child(
        [&]() {
            harness::library lib("rilmo_rv42tz");
            // The order must follow the enumerators of `which`, since a call's kind is cast to an
            // index into this table.
            const harness::export4 f[3] = {lib.export4_of("regulation"), lib.export4_of("generator"),
                                           lib.export4_of("pitchservo")};
            // Each call's outputs go to a file at once, so that they survive an
            // export that ends the process.
            const int fd = open(outputs_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            for (const auto& c : s) {
                // The script is const and the export takes a writable pointer, so each call works
                // on its own copy.
                std::array<float, 25> in = c.in;
                std::array<float, 15> out;
                out.fill(sentinel);
                f[static_cast<int>(c.kind)](25, in.data(), 15, out.data());
                if (write(fd, out.data(), sizeof out) != static_cast<ssize_t>(sizeof out)) return std::string("w");
            }
            close(fd);
            return std::string();
        },
        dir.path());
    outcome o;
    o.exit_status = r.exit_status;
    o.console = without_echo(harness::lines(r.console));
    std::ifstream f(outputs_file, std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const auto v = harness::unpack(data);
    // A record is written only after its call returns, so a call that ends the process adds none:
    // if the second of three calls exits, the file holds 15 floats and one entry results.
    for (size_t i = 0; i + 15 <= v.size(); i += 15) {
        std::array<float, 15> a;
        std::copy(v.begin() + static_cast<std::ptrdiff_t>(i), v.begin() + static_cast<std::ptrdiff_t>(i + 15),
                  a.begin());
        o.outputs.push_back(a);
    }
    return o;
}

outcome run_model(law_model::library& m, const script& s)
{
    outcome o;
    for (const auto& c : s) {
        std::array<float, 15> out;
        out.fill(sentinel);
        switch (c.kind) {
        case which::regulation: m.regulation(c.in.data(), out.data()); break;
        case which::generator: m.generator(c.in.data(), out.data()); break;
        case which::pitchservo: m.pitchservo(c.in.data(), out.data()); break;
        }
        // Leaving before the push matches the library run, where the ending call stores no record
        // either.
        if (m.ended) break;  // the process ended inside the call
        o.outputs.push_back(out);
    }
    o.exit_status = m.exit_status;
    o.console = m.console;
    return o;
}

outcome run_model(const std::string& params_text, const script& s)
{
    law_model::library m(params_text);
    return run_model(m, s);
}

void expect_same(const outcome& lib, const outcome& model)
{
    EXPECT_EQ(lib.exit_status, model.exit_status);
    EXPECT_EQ(lib.console, model.console);
    // The assertion leaves this function on unequal counts, because the loop below indexes both
    // lists by the library's size.
    ASSERT_EQ(lib.outputs.size(), model.outputs.size());
    int mismatches = 0;
    // The cap is tested between calls, not between elements: with 9 mismatches so far, one more
    // call can still add 15, giving 24 reports at most.
    for (size_t i = 0; i < lib.outputs.size() && mismatches < 10; ++i) {
        for (size_t k = 0; k < 15; ++k) {
            if (harness::bits(lib.outputs[i][k]) != harness::bits(model.outputs[i][k])) {
                ADD_FAILURE() << "call " << i + 1 << ", output " << k + 1 << ": library " << lib.outputs[i][k]
                              << " (0x" << std::hex << harness::bits(lib.outputs[i][k]) << "), model "
                              << model.outputs[i][k] << " (0x" << harness::bits(model.outputs[i][k]) << std::dec
                              << ")";
                ++mismatches;
            }
        }
    }
}

outcome check_script(const std::string& params_text, const script& s)
{
    const outcome lib = run_library(params_text, s);
    // A failed comparison only records test failures, so the library's outcome is still returned
    // for the caller's own checks.
    expect_same(lib, run_model(params_text, s));
    return lib;
}

std::string params(const std::string& name) { return harness::fixture("controller_law/fixtures/" + name); }

std::string example_params() { return harness::fixture("../examples/control/rilmo_input_rv42tz.1"); }

}  // namespace law
