#pragma once
// Preparation of the training data of the Gaussian processes: the normalization of a
// sample into the kept components, and the effective number of levels of an input
// column (distinct values, merged while their spread is too uneven to be continuous).

#include "linalg/IndexVector.h"
#include "linalg/Matrix.h"
#include "linalg/Vector.h"

#include <cstdint>

namespace qv {
namespace k4core {
namespace model {

class StdDataNormalizer;

namespace GP {

// out(i, j) = (data(s, c) - mean[c]) * scale[c] for the kept components c = kept[j],
// s = rows[i] (or i when rows is empty); points in columns when dataTransposed, the
// result with points in columns when resultTransposed. A rows vector of another length
// than the points, or data of another dimension than the normalizer:
// UnconformedDimensions.
void applyNormalization(const StdDataNormalizer& normalizer, const linalg::Matrix& data, bool dataTransposed,
                        linalg::Matrix& result, bool resultTransposed, linalg::IndexVector rows);

// The number of levels of the values of a column: distinct values (relative tolerance
// 2^-52), with alpha above 1e-8 merged by their smallest gaps, at most four at a time,
// while a Kolmogorov–Smirnov test rejects an even spread at level alpha and more than
// minimal levels remain. work is scratch storage.
int64_t effectiveLevelCount(const linalg::Vector& column, int64_t minimal, double alpha, linalg::Vector& work);

}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
