// Least squares with some unknowns held to a sign: the multipliers of the verdict's active
// constraints (see Verdict.cpp).

#ifndef ANVIL_OPT_SIGNEDLEASTSQUARES_H
#define ANVIL_OPT_SIGNEDLEASTSQUARES_H

#include <cstddef>
#include <vector>

namespace qv {
namespace k4core {
namespace qxopt {
namespace details {

// A matrix held by the nonzero entries of its columns: those of column j are
// [start[j], start[j + 1]) of row and value, their rows increasing.
struct SparseColumns {
  std::size_t rows = 0;
  std::vector<std::size_t> start = std::vector<std::size_t>(1, 0);
  std::vector<std::size_t> row;
  std::vector<double> value;

  std::size_t cols() const { return start.size() - 1; }
  // Appends an entry to the last column (rows in increasing order); endColumn closes it.
  void add(std::size_t r, double v) {
    row.push_back(r);
    value.push_back(v);
  }
  void endColumn() { start.push_back(row.size()); }
};

// min |b + A y| over y with y_j >= 0 where sign[j] is true, y_j free elsewhere, by Lawson and
// Hanson's active set (the free unknowns always in the passive set). The passive columns'
// Gram matrix is held as its Cholesky factor, updated as a column enters or leaves, and
// every passive solve is refined once against A itself, so that a solve costs what its
// factor's columns hold instead of a new factorization. A column that adds nothing beyond
// rounding to the span of the passive ones stays out (its unknown 0): a free one for good,
// a signed one until another column leaves.
std::vector<double> signedLeastSquares(const SparseColumns& A, const std::vector<double>& b,
                                       const std::vector<bool>& sign);

}  // namespace details
}  // namespace qxopt
}  // namespace k4core
}  // namespace qv

#endif
