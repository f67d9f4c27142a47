#pragma once
// Sample utilities of the Gaussian-process trainers: the dataset checks before training,
// the detection of contradictory points, the copy of points in pivot order and the
// diagonal regularization of a matrix.

#include "linalg/IndexVector.h"
#include "linalg/Matrix.h"
#include "linalg/Vector.h"
#include "toolbox/options/OptionBase.h"

#include <cstdint>
#include <memory>
#include <string>

namespace vex {
namespace qx {
struct ILog;
}  // namespace qx
}  // namespace vex

namespace qv {
namespace k4core {
namespace model {

class StdDataNormalizer;

namespace GP {

// given when it is set; otherwise the normalizer of the data (points in columns when
// transposed) from its unweighted deviations around mean (computed when empty).
std::shared_ptr<StdDataNormalizer> createDataNormalizer(const std::shared_ptr<StdDataNormalizer>& given,
                                                        const linalg::Matrix& data, bool transposed,
                                                        linalg::Vector mean);

// With "/HDA/ErrorPredictors" on, warns through log when the output normalizer keeps fewer
// outputs than it has (some outputs are constant).
void warnConstantOutputs(const toolbox::options::OptionsMap& options, const StdDataNormalizer& outputNormalizer,
                         vex::qx::ILog* log);

// True when two points lie closer than xTolerance in their inputs while their outputs
// are farther apart than yTolerance (Euclidean distances). A negative or NaN tolerance,
// or different point counts: WrongArgumentException.
bool hasAmbiguousPoints(const linalg::Matrix& x, bool xTransposed, double xTolerance, const linalg::Matrix& y,
                        bool yTransposed, double yTolerance);

// Target point i becomes source point pivot[i]. Counts and dimensions that do not agree:
// UnconformedDimensions; a pivot entry outside the source points: IndexOutOfBounds.
void copyPivotedSample(const linalg::Matrix& source, bool sourceTransposed, linalg::Matrix& target,
                       bool targetTransposed, const linalg::IndexVector& pivot);

// Adds factor to every diagonal element of a square matrix; NaN: WrongArgumentException.
void regularizeMatrix(linalg::Matrix& m, double factor);

// "The number of vectors in the input dataset ... doesn't match number of vectors in the
// output dataset ..." for the two point counts.
std::string countMismatchMessage(int64_t inputs, int64_t outputs);
// The checks of a raw training sample (points in rows): equal point counts, at least two
// points, and in exact-fit mode no ambiguous points. WrongArgumentException otherwise.
void checkDataset(const linalg::Matrix& inputs, const linalg::Matrix& outputs,
                  const toolbox::options::OptionsMap& options);

}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
