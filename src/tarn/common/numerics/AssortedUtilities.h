#pragma once
// Utilities of the model library that stand on their own: Latin hypercube designs and the
// option value of an index vector.

#include "linalg/Matrix.h"
#include "linalg/Vector.h"
#include "toolbox/options/OptionVector.h"

#include <atomic>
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

// One chunk of the search for the smallest dot product of two different rows of a design:
// the loop runs over the indices 0 ... N - 2, index t standing for row t + 1, and the
// chunk [first, last) pairs each of the rows first + 1 ... last with every row before it.
// Each product adds the columns of equal remainder mod 4 in four partial sums, joined as
// ((s1 + s0) + s2) + s3, then the remaining columns in order. The chunk's smallest value
// lowers the shared minimum by compare-and-swap; the caller starts it at +infinity.
void minRowDotProductBody(std::atomic<double>* shared, const linalg::Matrix& design, int64_t first, int64_t last);

// A Latin hypercube design of n points in the unit cube of d dimensions (n x d), the best
// by the criterion of the first design and the further candidates; empty when n or d is
// not positive. Null options are the defaults.
linalg::Matrix generateLHS(int64_t n, int64_t d, const LHSDesignOptions* options);

// Sets the option's entry of the map to the vector option value of the indices: in the
// 32-bit form each element is narrowed to its low 32 bits (2^32 + 5 is stored as 5).
void writeIndexVectorOption(const linalg::IndexVector& indices, const toolbox::options::OptionVector<int>& option,
                            toolbox::options::OptionsMap& map);
void writeIndexVectorOption(const linalg::IndexVector& indices,
                            const toolbox::options::OptionVector<std::uint64_t>& option,
                            toolbox::options::OptionsMap& map);

}  // namespace model
}  // namespace k4core
}  // namespace qv
