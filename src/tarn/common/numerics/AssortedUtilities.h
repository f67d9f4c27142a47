#pragma once
// Utilities of the model library that stand on their own: Latin hypercube designs.

#include "linalg/Matrix.h"

#include <cstdint>
#include <random>

namespace qv {
namespace k4core {
namespace model {

struct LHSDesignOptions {
  // Seed of the random generator; 0 or negative: taken from the clock.
  int64_t seed = 0;
  // How candidate designs are scored: 0 none, 1 the smallest inner product of two points,
  // 2 correlation (not implemented).
  int32_t criterion = 1;
  // Further candidate designs drawn after the first.
  int64_t iterations = 5;
  // Points at random positions within their cells; false: at the cells' centres.
  bool randomize = true;
};

// Fills the n x d design column by column: the cells 1 ... n in the order of n sorted
// uniform draws, row j at (cell - r) / n with r a further draw (randomize) or 0.5.
void fillLatinHypercube(linalg::Matrix& design, bool randomize, std::mt19937& engine);

// A Latin hypercube design of n points in the unit cube of d dimensions (n x d), the best
// by the criterion of the first design and the further candidates; empty when n or d is
// not positive. Null options are the defaults.
linalg::Matrix generateLHS(int64_t n, int64_t d, const LHSDesignOptions* options);

}  // namespace model
}  // namespace k4core
}  // namespace qv
