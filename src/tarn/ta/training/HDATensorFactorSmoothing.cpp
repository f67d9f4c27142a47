// The variability of the HDA tensor factor's basis fit, which its smoothing searches a
// ridge term by: the static smoothing record of the linear regression (with intercept) of
// the values on the basis functions at the factor's points. Installed while the library
// loads, so that every program with the training code smooths HDA factors.
#include "tarn/hda/HDAStaticSmoothingParameters.h"
#include "tarn/hda/training/LinearRegressionTrainer.h"
#include "tarn/model/Sample.h"
#include "tarn/ta/HDATensorFactor.h"
#include "toolbox/options/OptionValue.h"

namespace qv {
namespace k4core {
namespace model {
namespace TA {

namespace {

using HDA2::HDAStaticSmoothingParameters;

VariabilityCalculator* basisFitVariability(const SomeFunction& basis, const linalg::Matrix& points,
                                           const linalg::Matrix& values, const linalg::Vector& factors) {
  const Sample sample{points, values, SupplementaryData()};
  const HDAStaticSmoothingParameters record = HDA2::LinearRegressionTrainer::calculateStaticSmoothingParameters(
      HDAStaticSmoothingParameters::ExtendedCholesky, sample, &basis, toolbox::options::OptionsMap(), nullptr);
  return record.createVariabilityCalculator(factors);
}

const bool installed = (HDATensorFactor::setVariabilitySource(&basisFitVariability), true);

}  // namespace

}  // namespace TA
}  // namespace model
}  // namespace k4core
}  // namespace qv
