#pragma once
// The direction numbers of the Sobol sequence: for bit c (0 .. 29) and dimension j
// (0 .. 1109), the word m(c+1, j) * 2^(31-c), where m(1, j), m(2, j), ... are the
// direction integers of dimension j. Dimension 0 is the van der Corput sequence (every m
// is 1); the others follow from their primitive polynomials and initial direction
// integers by the polynomial's recurrence.

#include <cstdint>

namespace qv {
namespace k4core {
namespace qxdoe {

constexpr unsigned kSobolBits = 30;
constexpr unsigned kSobolDimensions = 1110;

// The table, row by row (one row of kSobolDimensions words per bit), built on first use.
const uint32_t* sobolDirections();

}  // namespace qxdoe
}  // namespace k4core
}  // namespace qv
