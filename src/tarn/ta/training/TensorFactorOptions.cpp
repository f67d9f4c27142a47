/*
 * Defines the tensor training options as constants that live as long as the program. Each object
 * holds a name, a default and, for the ranged kinds, the limits; the values themselves come from
 * the options map passed when an option is read. The definitions also register the options, so
 * their order here is part of the behaviour.
 */
#include "tarn/ta/training/TensorFactorOptions.h"

#include <limits>

namespace qv {
namespace k4core {
namespace model {
namespace ta_options {

namespace opt = ::qv::toolbox::options;

namespace {
// Used as the excluded upper end of a range, so every finite value from the lower end up is
// accepted.
const double kInfinity = std::numeric_limits<double>::infinity();
// As an excluded upper end this value is itself refused: with 32 bits, 4294967294 is the largest
// accepted.
const unsigned int kLargest = std::numeric_limits<unsigned int>::max();

// The names are added on a local object because the exported option is const and couldn't take
// them later.
opt::OptionEnum<CartesianStructureEstimation> estimatedCartesian() {
  using C = CartesianStructureEstimation;
  opt::OptionEnum<C> o("/iTA/EstimatedCartesian", C::FeasibleCartesianProduct);
  o.add(C::NoCartesianProduct, "NoCartesianProduct")
      .add(C::FeasibleCartesianProduct, "FeasibleCartesianProduct")
      .add(C::FullFactorial, "FullFactorial")
      .add(C::IncompleteFullFactorial, "IncompleteFullFactorial")
      .add(C::MultidimensionalFactorial, "MultidimensionalFactorial")
      .add(C::IncompleteMultidimensionalFactorial, "IncompleteMultidimensionalFactorial");
  return o;
}
}  // namespace

// Defined in this order, so that they are registered in it while the library loads.
const opt::Option<bool> DontNormalizeOutput("/TA/DontNormalizeOutput", false);
// The arguments after the name are the default, the included lower end and the excluded upper end.
// The default equals the lower end, so 1 is valid and 0.5 is refused.
const opt::HalfOpenRangeOption<double> ReductionRatio({"/TA/ReductionRatio"}, 1.0, 1.0, kInfinity);
const opt::Option<bool> LinearityRequired("/TA/LinearityRequired", false);
const opt::Option<bool> DryRun("/TA/DryRun", false);
const opt::Option<unsigned int> TensorDecompositionTimeout("/TA/TensorDecompositionTimeout", 30u);
const opt::Option<double> CrossValidationMaximalSlowDown("/TA/CrossValidation/MaximalSlowDown", 5.0);
const opt::Option<unsigned int> CrossValidationMaximalValidationSubsetSize(
    "/TA/CrossValidation/MaximalValidationSubsetSize", 10000u);

const opt::OptionEnum<CartesianStructureEstimation> EstimatedCartesian(estimatedCartesian());
const opt::DiscreteTrainingAffectedVector<opt::OptionVector<double>, 1> Regularization(
    opt::OptionVector<double>("/iTA/Regularization", "[]"));
const opt::HalfOpenRangeOption<double> RegularizationFactor({"/iTA/RegularizationFactor"}, 1e-10, 0.0, kInfinity);
const opt::HalfOpenRangeOption<double> GradientConvergenceThreshold({"/iTA/GradientConvergenceThreshold"}, 1e-10, 0.0,
                                                                    kInfinity);
const opt::HalfOpenRangeOption<unsigned int> GradientMinimumIterations({"/iTA/GradientMinimumIterations"}, 20u, 1u,
                                                                       kLargest);
// The lower end is 0 here, not 1 as for the minimum, because the default 0 has to lie in the
// range.
const opt::HalfOpenRangeOption<unsigned int> GradientMaximumIterations({"/iTA/GradientMaximumIterations"}, 0u, 0u,
                                                                       kLargest);
const opt::HalfOpenRangeOption<unsigned int> GradientTimeout({"/iTA/GradientTimeout"}, 120u, 1u, kLargest);
const opt::HalfOpenRangeOption<unsigned int> ObjectiveConvergenceWindow({"/iTA/ObjectiveConvergenceWindow"}, 20u, 1u,
                                                                        kLargest);
// Must stay before the next definition, since a lookup by name returns the two in this order. One
// map entry under the shared name is read by both; without an entry each falls back to its own
// default.
const opt::HalfOpenRangeOption<double> RelativeImprovementThreshold({"/iTA/ObjectiveConvergenceThreshold"}, 0.01, 0.0,
                                                                    kInfinity);
const opt::HalfOpenRangeOption<double> ObjectiveConvergenceThreshold({"/iTA/ObjectiveConvergenceThreshold"}, 1e-14, 0.0,
                                                                     kInfinity);
const opt::Option<unsigned int> MaximalDictionarySize("/iTA/MaximalDictionarySize", 1000000u);
const opt::Option<double> ProximityTresholdMain("/iTA/ProximityTresholdMain", 0.5);
const opt::Option<double> ProximityTresholdInner("/iTA/ProximityTresholdInner", 0.1);

}  // namespace ta_options
}  // namespace model
}  // namespace k4core
}  // namespace qv
