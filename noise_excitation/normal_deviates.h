// Standard normal deviates: a xoshiro256++ uniform stream shaped by a
// 256-layer ziggurat with an exact tail.
//
// The library uses one stream for the whole process (`normal_deviates`):
// it is seeded once, at its first use, from the operating system's entropy
// source, unless `normal_seed` has given it a seed before. Successive
// requests continue the same stream.
#pragma once

#include <cstdint>

// State of one uniform stream (xoshiro256++; never all zero).
struct Tnormalstream {
    uint64_t s[4];
};

// Seeds `stream` from the integer `seed` (through splitmix64, so that close
// seeds give unrelated streams).
void seed_stream(Tnormalstream& stream, uint64_t seed);

// Seeds `stream` from the operating system's entropy source (the clock and
// the process id when that source fails).
void seed_stream_from_system(Tnormalstream& stream);

// Next 64 uniform bits of the stream.
uint64_t next_uniform64(Tnormalstream& stream);

// One standard normal deviate (mean 0, variance 1).
double next_normal(Tnormalstream& stream);

// Fills r[0..n-1] with independent standard normal deviates from `stream`.
void fill_normal(Tnormalstream& stream, int64_t n, double* r);

// The process's stream: n (at least 1) deviates into r[0..n-1]; false, with
// nothing drawn, when n is below 1.
bool normal_deviates(int64_t n, double* r);

// Seeds the process's stream with `seed`; a later first use then does not
// seed it again.
void normal_seed(uint64_t seed);
