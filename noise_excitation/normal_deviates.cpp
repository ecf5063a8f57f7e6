// Uniform stream: xoshiro256++ (Blackman and Vigna), period 2^256 - 1, all
// 64 output bits of full quality.
//
// Normal deviates: the ziggurat of Marsaglia and Tsang with 256 layers of
// equal area (tables in ziggurat_tables.h). One 64-bit draw gives the layer
// i (bits 0-7), the sign (bit 8) and a 53-bit integer j (bits 11-63);
// x = j * w[i] lies in the layer's rectangle. Inside the density (j < k[i],
// about 98.8% of draws) x is returned at once; in the wedge of layer i >= 1,
// x is kept when a uniform height in [f(x[i-1]), f(x[i])] falls below
// exp(-x^2/2); beyond r the tail is drawn exactly by Marsaglia's method:
// a = -ln(U1)/r, b = -ln(U2), keep r + a when 2b > a^2. Every rejection draws
// afresh, so the result is exactly normal up to the 53-bit grid.
// rand_s is declared only where _CRT_RAND_S comes before the first header of
// the C runtime.
#if defined(_WIN32) && !defined(_CRT_RAND_S)
#define _CRT_RAND_S
#endif
#include "normal_deviates.h"

#include <bit>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "ziggurat_tables.h"

#if defined(_WIN32)
#include <process.h>
#include <stdlib.h>
#else
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>
#endif

namespace {

inline uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

inline uint64_t splitmix64(uint64_t& z)
{
    uint64_t r = (z += 0x9e3779b97f4a7c15u);
    r = (r ^ (r >> 30)) * 0xbf58476d1ce4e5b9u;
    r = (r ^ (r >> 27)) * 0x94d049bb133111ebu;
    return r ^ (r >> 31);
}

inline uint64_t next64(uint64_t& s0, uint64_t& s1, uint64_t& s2, uint64_t& s3)
{
    const uint64_t result = rotl(s0 + s3, 23) + s0;
    const uint64_t t = s1 << 17;
    s2 ^= s0;
    s3 ^= s1;
    s1 ^= s2;
    s0 ^= s3;
    s2 ^= t;
    s3 = rotl(s3, 45);
    return result;
}

inline uint64_t next64(uint64_t s[4]) { return next64(s[0], s[1], s[2], s[3]); }

// x with the sign bit of the double set from bit 8 of u (no branch: the
// sign is a coin toss that no predictor can learn).
inline double with_sign(double x, uint64_t u)
{
    return std::bit_cast<double>(std::bit_cast<uint64_t>(x) | ((u & 0x100) << 55));
}

// Uniform in (0, 1]: never 0, so that its logarithm is finite.
inline double uniform_open0(uint64_t s[4])
{
    return static_cast<double>((next64(s) >> 11) + 1) * 0x1.0p-53;
}

// Uniform in [0, 1).
inline double uniform01(uint64_t s[4]) { return static_cast<double>(next64(s) >> 11) * 0x1.0p-53; }

// The rare paths: wedge test, tail, and redraws.
[[gnu::noinline]] double normal_slow(uint64_t s[4], unsigned i, double x)
{
    for (;;) {
        if (i == 0) {
            double a, b;
            do {
                a = -std::log(uniform_open0(s)) * ziggurat::inv_r;
                b = -std::log(uniform_open0(s));
            } while (!(b + b > a * a));
            return x < 0 ? -(ziggurat::r + a) : ziggurat::r + a;
        }
        const double y = ziggurat::f[i - 1] + uniform01(s) * (ziggurat::f[i] - ziggurat::f[i - 1]);
        if (y < std::exp(-0.5 * x * x)) return x;
        // Redraw from the start.
        const uint64_t u = next64(s);
        i = static_cast<unsigned>(u & 0xff);
        const uint64_t j = u >> 11;
        x = with_sign(static_cast<double>(static_cast<int64_t>(j)) * ziggurat::w[i], u);
        if (j < ziggurat::k[i]) return x;
    }
}

inline double normal_from(uint64_t s[4])
{
    const uint64_t u = next64(s);
    const unsigned i = static_cast<unsigned>(u & 0xff);
    const uint64_t j = u >> 11;
    const double x = with_sign(static_cast<double>(static_cast<int64_t>(j)) * ziggurat::w[i], u);
    if (__builtin_expect(j < ziggurat::k[i], 1)) return x;
    return normal_slow(s, i, x);
}

void make_nonzero(Tnormalstream& stream)
{
    if ((stream.s[0] | stream.s[1] | stream.s[2] | stream.s[3]) == 0) stream.s[0] = 0x9e3779b97f4a7c15u;
}

// Fills `out` with bytes of the operating system's entropy source; false
// when that source could not give them all.
bool system_entropy(unsigned char* out, size_t n)
{
#if defined(_WIN32)
    for (size_t i = 0; i < n; i += 4) {
        unsigned int v = 0;
        if (rand_s(&v) != 0) return false;
        for (size_t b = 0; b < 4 && i + b < n; ++b) out[i + b] = static_cast<unsigned char>(v >> (8 * b));
    }
    return true;
#else
    size_t got = 0;
    while (got < n) {
        const ssize_t r = getrandom(out + got, n - got, 0);
        if (r <= 0) break;
        got += static_cast<size_t>(r);
    }
    if (got == n) return true;
    const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    while (got < n) {
        const ssize_t r = read(fd, out + got, n - got);
        if (r <= 0) break;
        got += static_cast<size_t>(r);
    }
    close(fd);
    return got == n;
#endif
}

Tnormalstream process_stream;
bool process_stream_seeded = false;

}  // namespace

void seed_stream(Tnormalstream& stream, uint64_t seed)
{
    uint64_t z = seed;
    for (uint64_t& word : stream.s) word = splitmix64(z);
    make_nonzero(stream);
}

void seed_stream_from_system(Tnormalstream& stream)
{
    unsigned char bytes[32];
    if (system_entropy(bytes, sizeof bytes)) {
        for (int w = 0; w < 4; ++w) {
            uint64_t word = 0;
            for (int b = 0; b < 8; ++b) word |= static_cast<uint64_t>(bytes[8 * w + b]) << (8 * b);
            stream.s[w] = word;
        }
        make_nonzero(stream);
        return;
    }
    // No entropy source: the clock and the process id still change from run to run.
    const uint64_t now = static_cast<uint64_t>(std::chrono::high_resolution_clock::now().time_since_epoch().count());
#if defined(_WIN32)
    const uint64_t pid = static_cast<uint64_t>(_getpid());
#else
    const uint64_t pid = static_cast<uint64_t>(getpid());
#endif
    seed_stream(stream, now ^ (pid << 32) ^ reinterpret_cast<uintptr_t>(&stream));
}

uint64_t next_uniform64(Tnormalstream& stream) { return next64(stream.s); }

double next_normal(Tnormalstream& stream) { return normal_from(stream.s); }

void fill_normal(Tnormalstream& stream, int64_t n, double* r)
{
    // The state stays in registers on the fast path; the rare slow path
    // works on the record in memory.
    uint64_t s0 = stream.s[0], s1 = stream.s[1], s2 = stream.s[2], s3 = stream.s[3];
    for (int64_t m = 0; m < n; ++m) {
        const uint64_t u = next64(s0, s1, s2, s3);
        const unsigned i = static_cast<unsigned>(u & 0xff);
        const uint64_t j = u >> 11;
        double x = with_sign(static_cast<double>(static_cast<int64_t>(j)) * ziggurat::w[i], u);
        if (__builtin_expect(j >= ziggurat::k[i], 0)) {
            stream.s[0] = s0, stream.s[1] = s1, stream.s[2] = s2, stream.s[3] = s3;
            x = normal_slow(stream.s, i, x);
            s0 = stream.s[0], s1 = stream.s[1], s2 = stream.s[2], s3 = stream.s[3];
        }
        r[m] = x;
    }
    stream.s[0] = s0, stream.s[1] = s1, stream.s[2] = s2, stream.s[3] = s3;
}

bool normal_deviates(int64_t n, double* r)
{
    if (n < 1) return false;
    if (!process_stream_seeded) {
        seed_stream_from_system(process_stream);
        process_stream_seeded = true;
    }
    fill_normal(process_stream, n, r);
    return true;
}

void normal_seed(uint64_t seed)
{
    seed_stream(process_stream, seed);
    process_stream_seeded = true;
}
