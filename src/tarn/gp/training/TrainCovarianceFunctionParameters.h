#pragma once
// The hyper-parameters under training: the calculator's covariance parameters and the
// extra trained blocks keyed by number (the Gamma priors of the variances and magnitudes
// and the like), with their serialized form, one vector in the order the searches move
// through. The derivatives of an objective by them have the same shape.

#include "linalg/Matrix.h"
#include "linalg/Vector.h"
#include "tarn/gp/GPCalculator.h"

#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>

namespace qv {
namespace k4core {
namespace model {
namespace GP {

struct TrainCovarianceFunctionParameters : GPCalculator::CovarianceFunctionParameters {
  using Base = GPCalculator::CovarianceFunctionParameters;

  // Extra trained blocks by key (0 and 1: the Gamma prior of the variances; 2 and 3: that
  // of the magnitudes; ...).
  std::map<int, linalg::Matrix> auxiliaryParameters;

  TrainCovarianceFunctionParameters() = default;
  // A copy of the calculator's parameters in storage of its own.
  explicit TrainCovarianceFunctionParameters(const Base& source);
  // Copies are deep: every vector and every auxiliary block gets storage of its own.
  TrainCovarianceFunctionParameters(const TrainCovarianceFunctionParameters& source);
  TrainCovarianceFunctionParameters& operator=(const TrainCovarianceFunctionParameters& source);
  TrainCovarianceFunctionParameters(TrainCovarianceFunctionParameters&&) = default;
  TrainCovarianceFunctionParameters& operator=(TrainCovarianceFunctionParameters&&) = default;

  // The length of the serialized form.
  int64_t size() const;
  // index < 0: the whole form into out (resized when its length differs); otherwise only
  // element index into a one-element out.
  void serialize(linalg::Vector& out, int64_t index) const;
  // The inverse of serialize; a length other than size() (index < 0) or 1 (index >= 0)
  // throws UnconformedDimensions.
  void deserialize(const linalg::Vector& in, int64_t index);
  // The first element of the block under key.
  double auxiliaryValue(int key) const;
  // A reference to it, the block made 1 x 1 first when it is missing or empty.
  double& auxiliaryValueRef(int key);
  // The text report, one labelled line per field, each line after prefix; the magnitudes
  // only with a trend.
  void print(std::ostream& os, const std::string& prefix) const;
};

// A copy without any nugget (logNoiseStd and logUnknownNoiseStd at -infinity): the
// parameters whose covariance matrix a regularization level is estimated for, since that
// level is the whole nugget the matrix needs, not an extra on top of one it carries.
TrainCovarianceFunctionParameters withoutNugget(const TrainCovarianceFunctionParameters& parameters);

// One auxiliary block: a value, a row "[a, b, ]", a column "[a; b; ]" or rows of rows.
void printParameterBlock(const linalg::Matrix& block, std::ostream& os);
// name + "=[" + the shape parameters separated by ", " + "]".
std::string formatCovarianceVariance(const TrainCovarianceFunctionParameters& parameters, const std::string& name);

struct TrainCovarianceFunctionDerivatives : TrainCovarianceFunctionParameters {
  using TrainCovarianceFunctionParameters::TrainCovarianceFunctionParameters;
};

// Gives every field the shape of the same field of parameters, all zeros.
void resetDerivatives(TrainCovarianceFunctionDerivatives& derivatives,
                      const TrainCovarianceFunctionParameters& parameters);

}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
