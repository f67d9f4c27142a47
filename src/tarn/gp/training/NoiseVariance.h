#pragma once
// The output noise variances given with a training sample: their check and their units
// of the normalized outputs, and the training sample of the model of the noise variance
// (the logarithm of the total noise variance at the points whose noise was given).

#include "linalg/IndexVector.h"
#include "linalg/Matrix.h"

namespace qv {
namespace k4core {
namespace model {

class StdDataNormalizer;

namespace GP {

class GPCalculator;
struct TrainCovarianceFunctionParameters;

// result: one row per selected point (all points when selection is empty) and one column
// per kept output (transposed when resultTransposed), each variance divided by the squared
// deviation of its output; NaN stays NaN (not given). True when some variance is positive.
// Throws WrongArgumentException for a wrong shape, a negative or infinite variance, or a
// point whose noise is given for some outputs only.
bool normalizeNoiseVariance(const StdDataNormalizer& normalizer, const linalg::Matrix& noise, bool noiseTransposed,
                            linalg::Matrix& result, bool resultTransposed, linalg::IndexVector selection);

// The noise-model sample of a trained calculator: the normalized inputs of the points whose
// noise is given for every output that has noise (rows), and per output the logarithm of
// the regularization variance plus the given variance (one row per output). Both empty
// when there is nothing to model.
void prepareNoiseVarianceSample(const GPCalculator& model, const TrainCovarianceFunctionParameters& parameters,
                                linalg::Matrix& inputs, linalg::Matrix& targets);

}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
