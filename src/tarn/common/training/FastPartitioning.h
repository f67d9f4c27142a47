#pragma once
// A deterministic split of a sample into a training part and a test part of about one
// point in five, the test points spread over the whole sample and over the range of the
// outputs: the sample is cut into the leaves of a regression tree, and in each leaf every
// fifth row in the order of the outputs goes to the test part, moved in small leaves by a
// swap search so that test rows lie among training rows.

#include "linalg/Matrix.h"

#include <cstdint>
#include <vector>

namespace qv {
namespace k4core {
namespace model {

// Appends the row numbers of X and Y, each plus offset, to train or test (what the vectors
// held stays in front). One row goes to train; of two rows the second goes to test and
// the first to train. Row counts that differ, and a sample without rows or columns, are a
// WrongArgumentException.
void performFastPartitioning(const linalg::Matrix& X, const linalg::Matrix& Y, uint64_t offset,
                             std::vector<uint64_t>& train, std::vector<uint64_t>& test);

namespace details {
// The score of a split of a leaf (bit 1: test) under the similarities S (upper triangle):
// the mean similarity within the parts less the mean similarity across them.
double splitScore(const std::vector<bool>& bits, const linalg::Matrix& S);
}  // namespace details

}  // namespace model
}  // namespace k4core
}  // namespace qv
