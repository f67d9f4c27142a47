#pragma once
// Representative subsamples of a sample given as inputs X and outputs Y (one row per
// point), and the tree clustering of a matrix.
//
// The selectors standardise the finite rows' inputs and outputs, project them on their
// leading principal components and pick rows spread over that space: Kennard-Stone (the
// farthest pair, then always the row farthest from the rows taken), DUPLEX (rows dealt
// alternately to the selection and to a counterpart set, each taking the row farthest from
// its own rows) and the tree selector (a farthest-point selection in every leaf of a
// regression tree, with quotas in proportion to the leaf sizes). Rows that coincide with a
// taken row are taken with it, so Kennard-Stone and DUPLEX may return more rows than
// requested. Rows holding invalid values get their proportional share of the count by a
// reproducible draw; with some of them the result is sorted, otherwise it is in the order
// of selection.

#include "linalg/Matrix.h"
#include "linalg/Vector.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace qv {
namespace k4core {
namespace model {

// Row counts that differ, an empty sample and a count outside [0, rows] are a
// WrongArgumentException.
linalg::IndexVector selectSubsampleCART(const int64_t count, const linalg::Matrix& X, const linalg::Matrix& Y);
linalg::IndexVector selectSubsampleDUPLEX(int64_t count, const linalg::Matrix& X, const linalg::Matrix& Y);
linalg::IndexVector selectSubsampleKennardStone(int64_t count, const linalg::Matrix& X, const linalg::Matrix& Y);

// DUPLEX alone on a prepared matrix of at least two rows: the row numbers of the selection.
linalg::IndexVector selectByDUPLEX(int64_t count, linalg::Matrix M);

// At most k clusters of the rows of X: the leaves of a regression tree over the rows'
// leading principal components. Returns the centres (means of the rows of X, one cluster
// per row); labels, when given, receive the cluster of every row, -1 (all ones) for rows
// with invalid values and for rows of no cluster. An empty X and a k outside [0, rows] are
// a WrongArgumentException.
linalg::Matrix clusterizeCART(int64_t k, const linalg::Matrix& X, linalg::IndexVector* labels);

namespace details {
// The two most distant rows (smaller index first) among those whose flag is 0; exact up to
// 512 rows, above that (with fewer columns than rows) searched among the coordinates'
// extremes.
std::pair<int64_t, int64_t> farthestPair(const linalg::Matrix& M, const std::vector<char>& taken);
}  // namespace details

}  // namespace model
}  // namespace k4core
}  // namespace qv
