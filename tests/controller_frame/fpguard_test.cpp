// The exports under a caller with another floating-point environment: x87 at
// 53-bit precision, rounding toward zero, every exception unmasked, and
// MXCSR likewise. The results must be those of a caller with the defaults,
// and the caller must get its environment back with nothing pending.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "harness.h"

namespace {

using harness::bits;

struct environment {
    const char* name;
    uint16_t x87;
    uint32_t mxcsr;
};
const environment hostile_environments[] = {
    {"toward zero, 53 bits, exceptions unmasked", 0x0E40, 0x6000},
    {"toward zero, 53 bits, exceptions masked", 0x0E7F, 0x7F80},
    {"upward, 24 bits, masked; SSE downward, flush to zero", 0x087F, 0xBF80},
};
constexpr uint16_t x87_default = 0x037F;
constexpr uint32_t mxcsr_default = 0x1F80;

struct prepared_call {
    int which;  // 0 regulation, 1 generator, 2 pitchservo
    std::vector<float> in;
};

std::vector<prepared_call> calls()
{
    std::vector<prepared_call> c;
    for (int k = 1; k <= 6; ++k) {
        const float t = 0.05f * static_cast<float>(k);
        std::vector<float> r(25, 0.0f);
        r[0] = 1.0f;
        r[1] = t;
        r[2] = 1.1f + 0.03f * static_cast<float>(k);
        r[3] = r[4] = r[5] = 0.01f * static_cast<float>(k);
        r[6] = 11.0f + 0.5f * static_cast<float>(k);
        r[7] = 0.3f;
        r[9] = 0.6f;
        r[10] = 0.1f;
        r[11] = 0.01f;
        r[12] = 4e6f;
        r[13] = 1e6f;
        r[15] = 1e4f;
        r[18] = 1.0f;
        r[19] = -1.0f;
        r[20] = 1.0f;
        r[22] = 8.0f;
        c.push_back({0, r});
        std::vector<float> g(15, 0.0f);
        g[0] = 1.5f + t;  // inside the torque ramp
        g[1] = 3e6f;
        g[2] = 0.944f;
        g[3] = 120.0f + static_cast<float>(k);
        g[4] = 97.0f;
        c.push_back({1, g});
        std::vector<float> p(15, 0.0f);
        p[0] = t;
        p[1] = 0.1f;
        p[2] = 0.2f;
        p[3] = 0.3f;
        p[4] = p[5] = p[6] = 0.001f * static_cast<float>(k);
        c.push_back({2, p});
    }
    return c;
}

struct env_after {
    uint16_t cw, sw;
    uint32_t csr;
};

// Runs every call, under the hostile environment when `hostile`, and
// returns the outputs followed by the environment found after the calls.
harness::child_result run(const environment* hostile)
{
    harness::temp_dir dir;
    dir.write("control/rilmo_input_rv42tz.1", harness::fixture("../examples/control/rilmo_input_rv42tz.1"));
    return harness::run_in_child(
        [hostile] {
            harness::library lib("rilmo_rv42tz");
            harness::export4 f[3] = {lib.export4_of("regulation"), lib.export4_of("generator"),
                                     lib.export4_of("pitchservo")};
            std::vector<prepared_call> c = calls();
            std::vector<float> out(c.size() * 15, -1.0f);
            env_after env{};
            if (hostile) {
                const uint16_t cw = hostile->x87;
                const uint32_t csr = hostile->mxcsr;
                __asm__ volatile("fnclex\n\tfldcw %0\n\tldmxcsr %1" : : "m"(cw), "m"(csr) : "memory");
            }
            // No floating-point arithmetic of our own from here on.
            for (size_t i = 0; i < c.size(); ++i) f[c[i].which](25, c[i].in.data(), 15, out.data() + i * 15);
            __asm__ volatile("fnstcw %0\n\tfnstsw %1\n\tstmxcsr %2" : "=m"(env.cw), "=m"(env.sw), "=m"(env.csr) : : "memory");
            // An exception left pending would trap here under the unmasked control word.
            __asm__ volatile("fwait\n\tfld1\n\tfld1\n\tfaddp\n\tfstp %%st(0)\n\tfwait" : : : "memory", "st");
            if (hostile) {
                const uint16_t cw = x87_default;
                const uint32_t csr = mxcsr_default;
                __asm__ volatile("fnclex\n\tfldcw %0\n\tldmxcsr %1" : : "m"(cw), "m"(csr) : "memory");
            }
            std::string data = harness::pack(out);
            data.append(reinterpret_cast<const char*>(&env), sizeof env);
            return data;
        },
        dir.path());
}

TEST(FloatingPointGuard, HostileCallerGetsTheSameBitsAndItsEnvironmentBack)
{
    const auto normal = run(nullptr);
    ASSERT_EQ(normal.exit_status, 0);
    const size_t n = normal.data.size() - sizeof(env_after);
    const auto a = harness::unpack(normal.data.substr(0, n));
    for (const environment& e : hostile_environments) {
        SCOPED_TRACE(e.name);
        const auto hostile = run(&e);
        EXPECT_EQ(hostile.exit_status, 0) << "the child trapped or failed";
        if (hostile.data.size() != normal.data.size()) {
            ADD_FAILURE() << "no results";
            continue;
        }
        EXPECT_EQ(hostile.console, normal.console);
        const auto b = harness::unpack(hostile.data.substr(0, n));
        size_t differing = 0;
        for (size_t i = 0; i < a.size(); ++i) differing += bits(a[i]) != bits(b[i]);
        EXPECT_EQ(differing, 0u);

        env_after env;
        std::memcpy(&env, hostile.data.data() + n, sizeof env);
        EXPECT_EQ(env.cw, e.x87);
        EXPECT_EQ(env.csr, e.mxcsr);  // no flag left behind either
        EXPECT_EQ(env.sw & 0x00BF, 0) << "x87 exception flags pending";
    }
}

TEST(FloatingPointGuard, DefaultCallerKeepsItsEnvironment)
{
    const auto normal = run(nullptr);
    ASSERT_EQ(normal.exit_status, 0);
    env_after env;
    std::memcpy(&env, normal.data.data() + normal.data.size() - sizeof env, sizeof env);
    EXPECT_EQ(env.cw, x87_default);
    EXPECT_EQ(env.csr & ~0x3Fu, mxcsr_default);
}

}  // namespace
