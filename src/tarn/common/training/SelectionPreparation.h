#pragma once
// Steps shared by the subsample selectors, the fast partitioning and the tree clustering:
// the rows holding invalid values and the share of a requested count they get, the matrix
// of the rows that enter a selection (optionally standardised), its coordinates on its
// leading principal components, the way back from positions to sample rows, the order of
// the rows of a tree leaf, and doubles compared on a grid of 2^-48.
//
// Invalid values: NaN, infinities and any magnitude of 2^1023 or more.

#include "linalg/Matrix.h"
#include "linalg/Vector.h"

#include <cstdint>
#include <vector>

namespace qv {
namespace k4core {
namespace model {

// The factor of the comparison grid: 2^48.
extern const double selectionGridFactor;

// floor(2^48 a + 0.5) == floor(2^48 b + 0.5).
bool sameOnGrid(double a, double b);

// The Euclidean norm of n values, of a - b when b is given, with running scaling.
double scaledNorm(const double* a, const double* b, int64_t n);

// One flag per row: false for a row with an invalid value in a column that holds at least
// one valid value (columns without any valid value disqualify no row).
std::vector<bool> findFiniteRows(const linalg::Matrix& A);

struct FiniteRowsPartition {
  // Both empty when every row is finite; otherwise the ascending rows finite in inputs and
  // outputs and the others (after reserveNonFiniteShare: the non-finite rows chosen).
  linalg::IndexVector finite;
  linalg::IndexVector nonFinite;

  // Gives the non-finite rows their proportional share of count (a reproducible draw when
  // only some of them fit) and takes it off count; whether a selection among the finite
  // rows remains to be done.
  bool reserveNonFiniteShare(int64_t& count);
};

FiniteRowsPartition partitionFiniteRows(const linalg::Matrix& X, const linalg::Matrix& Y);

// The entering rows, inputs then outputs side by side; standardised (constant columns
// dropped) when asked.
linalg::Matrix assembleSelectionMatrix(const linalg::Matrix& X, const linalg::Matrix& Y, bool standardise,
                                       const FiniteRowsPartition& part);

// The rows' coordinates on their leading principal components, at most 10 (mode 0) or 20
// (mode 1); eigenvalues at most 2 eps times the first one are left out. Never fails: the
// input comes back when the analysis does.
linalg::Matrix projectOnPrincipalComponents(const linalg::Matrix& M, unsigned mode);
// The same over [X | Y] (X or Y alone when the other has no cell); an empty matrix when the
// row counts differ.
linalg::Matrix projectOnPrincipalComponents(const linalg::Matrix& X, const linalg::Matrix& Y, unsigned mode);

// Sample rows of selected positions: in their order when every row is finite, otherwise
// sorted and joined with the chosen non-finite rows.
linalg::IndexVector mapSelectionBack(const linalg::IndexVector& positions, const FiniteRowsPartition& part);

// The strict order of the rows of a leaf: by the key (K's single column, else the norm of
// K's row) on the grid, then by T's columns on the grid, then by row number.
class LeafRowOrder {
 public:
  LeafRowOrder(const linalg::Matrix& K, const linalg::Matrix& T);
  bool operator()(int64_t a, int64_t b) const;

 private:
  std::vector<double> keys_;
  const linalg::Matrix& T_;
};

}  // namespace model
}  // namespace k4core
}  // namespace qv
