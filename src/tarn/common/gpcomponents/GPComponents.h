#pragma once
// Trained models taken apart into their Gaussian-process and constant parts, looking
// through the layers that keep outputs and inputs apart (concatenations, punctured balls,
// clipping, input limits, inputs encoding, output transformations, error-prediction
// wrappers), and what is built on that decomposition: the refit of a model with its
// hyper-parameters kept, the output of the largest covariance magnitude, the calculators
// and the leave-one-out errors of every output. The models are only read; every result is
// new, so these may run concurrently on one model.

#include "linalg/Matrix.h"
#include "linalg/Vector.h"
#include "tarn/model/Sample.h"
#include "tarn/model/SomeFunction.h"

#include <boost/optional.hpp>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace qv {
namespace k4core {
namespace model {

namespace GP {
class GPCalculator;
}  // namespace GP

struct GPComponent {
  // The Gaussian-process state of a Gaussian-process part; empty for a constant part.
  std::shared_ptr<GP::GPCalculator> gp;
  // A constant part: the value and the deviation (error estimate) of each of its outputs.
  linalg::Vector constantValues;
  linalg::Vector constantDeviations;
};

// Appends the parts of the model in output order; false when some part is neither
// Gaussian-process based nor constant (the list is then incomplete). Inside an output
// transformation the constant parts' values and deviations are mapped back to the
// caller's units; the transformation of a part is picked by its output position among all
// outputs of the wrapper, Gaussian-process outputs included.
bool collectGPComponents(const SomeFunction* model, std::vector<GPComponent>& components);

// (calculator or empty, constant values) per part; empty when the model does not decompose.
std::vector<std::pair<std::shared_ptr<GP::GPCalculator>, linalg::Vector>> extractGPCalculators(
    const SomeFunction* model);

// The leave-one-out (error, points used) of every output: a GP function answers through
// its calculator, a concatenation part by part on the matching columns of the sample;
// any other model gives (NaN, 0) per output.
std::vector<std::pair<double, int64_t>> estimateModelLOOCV(const SomeFunction* model, bool withNoise,
                                                           const Sample* sample,
                                                           std::vector<linalg::Vector>* collected);

// Whether the calculator has both normalizations and one posterior weight column per
// output its output normalization keeps.
bool isTrained(const GP::GPCalculator& calculator);
// No noise model, no trend, no a-priori noise variances and no smoothing.
bool isPlainGPCalculator(const GP::GPCalculator& calculator);

namespace details {

// A new model trained on (X, F) with every Gaussian process keeping its hyper-parameters.
// constantInputs: empty, or one entry per input of X, a value for an input held at it
// (dropped from the process), none for an input the process models; X then has one column
// per entry (the empty ones matching the model's inputs) and the new model takes X's inputs. renormalizeOutputs
// (a model of one component only): a new output normalization from F. The caller owns it.
SomeFunction* gpTrainFixedParameters(const SomeFunction* model, bool withErrorPrediction, const linalg::Matrix& X,
                                     const linalg::Matrix& F, std::vector<boost::optional<double>> constantInputs,
                                     bool renormalizeOutputs);

// The output whose Gaussian process has the largest covariance magnitude (the first of
// equal ones); 0 for a model of one part.
uint64_t maximumVarianceFindMaxCovarianceMagnitude(const SomeFunction* model);

}  // namespace details

}  // namespace model
}  // namespace k4core
}  // namespace qv
