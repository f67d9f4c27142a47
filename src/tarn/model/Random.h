#pragma once
// Sources of randomness of the model library: a seed that differs from run to run, and
// random orders of indices drawn from a generator the caller owns.

#include "linalg/IndexVector.h"

#include <boost/random/mersenne_twister.hpp>

#include <cstdint>

namespace qv {
namespace k4core {

// A 32-bit seed mixed from the calendar time, the process id and the next value of rand,
// read under one process-wide lock.
uint32_t randomSeed();

namespace details {
// The mixing of randomSeed: three 64-bit hash combinations of t, p and r.
uint32_t mixSeed(uint64_t t, uint64_t p, uint64_t r);
}  // namespace details

namespace model {

// 0, ..., n - 1 in the order of n keys drawn from the generator (one output each).
linalg::IndexVector randomPermutation(int64_t n, boost::random::mt19937& generator);

}  // namespace model
}  // namespace k4core
}  // namespace qv
