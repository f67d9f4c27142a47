#pragma once
// Tensor structure of a sample: whether its points (rows) form a Cartesian product of the
// point sets of disjoint groups of columns (the tensor factors). Values are compared
// exactly. Grids are laid out with the first factor fastest.

#include "linalg/Cblas.h"
#include "linalg/Matrix.h"
#include "linalg/Vector.h"
#include "toolbox/options/OptionValue.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace TA {

// The number of distinct values of every column (zeros for a matrix without rows).
linalg::IndexVector countUniqueColumnValues(const linalg::Matrix& X);
// The number of distinct points of the sample projected on the subspace's columns;
// WrongArgumentException "Invalid subspace given" for an empty subspace or a column out of
// range.
int64_t countUniqueElements(const linalg::IndexVector& subspace, const linalg::Matrix& X);
// The row permutation sorting the rows by the listed columns, from the first listed (most
// significant) when forward, from the last otherwise.
void sortRowIndices(bool forward, const linalg::Matrix& X, const linalg::IndexVector& columns,
                    linalg::IndexVector& order);
// The distinct points of the subspace, one per row, in grid order (first coordinate fastest).
linalg::Matrix getTensorFactor(const linalg::IndexVector& subspace, const linalg::Matrix& X);
// Whether the rows, grouped by their values on the subspace, form groups of equal size with
// the same complement points; rows receives the row numbers of the first group.
bool isTensorFactor(const linalg::Matrix& X, const linalg::IndexVector& uniqueCounts,
                    const linalg::IndexVector& subspace, linalg::IndexVector& rows);
// Whether the factors (each strictly ascending, in range) form the sample's tensor
// structure, and the number of points counted.
std::pair<bool, int64_t> validateTensorStructure(const linalg::Matrix& X,
                                                 const std::vector<linalg::IndexVector>& factors,
                                                 bool acceptSingleFactor, linalg::IndexVector uniqueCounts);
// Whether the counts allow a grid: some column varies and the points are at least the
// product of the largest and the smallest count of the varying columns.
bool mayHaveTensorStructure(int64_t points, const linalg::IndexVector& uniqueCounts);
// Finds the tensor factors of the sample (cleared first): true when a structure of at least
// two varying factors was found.
bool detectTensorStructure(const linalg::Matrix& X, std::vector<linalg::IndexVector>& factors,
                           const toolbox::options::OptionsMap& options);
// The tensor factors of a sample of distinct rows with its column counts, sorted by their
// first column; empty when fewer than two varying factors are found. Every constant column
// is a factor of its own. Runs of consecutive columns are tried first, then every other
// group of columns of each size until "/TA/TensorDecompositionTimeout" seconds have passed,
// after which the columns left form one factor.
std::vector<linalg::IndexVector> findTensorFactors(const linalg::Matrix& X, linalg::IndexVector uniqueCounts,
                                                   const toolbox::options::OptionsMap& options);
// The distinct rows in sorted order (the matrix itself when no row repeats).
linalg::Matrix uniqueRows(const linalg::Matrix& X);
// The rows listed, ascending (a view when they are consecutive).
linalg::Matrix selectRows(linalg::IndexVector rows, const linalg::Matrix& X);
// For each of m columns of an n x m workspace (stored in the order with the leading
// dimension): its first entry becomes the target t[i * stride], then the target becomes the
// median of the column (the mean of the two middle entries for even n).
void medianOfDuplicates(int64_t m, int64_t n, double* workspace, int64_t ld, double* target, int64_t stride,
                        linalg::CBLAS_ORDER order);

}  // namespace TA
}  // namespace model
}  // namespace k4core
}  // namespace qv
