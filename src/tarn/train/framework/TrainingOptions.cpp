/*
 * Defines the option objects that drivers read their settings through and whose names they use as
 * keys for results. Each object ties a key to a default and, where needed, to a range or a list of
 * accepted texts. Plain options are built while the program loads, whereas the two "/TA/" options
 * sit behind functions that build them on first call. Two helpers turn values into what drivers
 * work with: a clean index list and the text of a technique.
 */
#include "tarn/train/framework/TrainingOptions.h"

#include "toolbox/options/OptionVector.h"

#include <algorithm>
#include <limits>

namespace qv {
namespace k4core {
namespace model {

// Uses no global state, so the option definitions below can call it while globals are still being
// built.
std::string hdaOptionName(const char* suffix) { return std::string("/HDA/") + suffix; }

namespace training_options {

namespace {
const double kInfinity = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();
using Kind = ExtendedSampleTrainDriver::SupplementaryDataKind;
}  // namespace

const opt::ClosedRangeOption<int> SeedValue({hdaOptionName("SeedValue")}, 15313, 0, 2147483647);
const opt::Option<bool> Componentwise(hdaOptionName("Componentwise"), false);
const opt::Option<bool> ErrorPredictors(hdaOptionName("ErrorPredictors"), false);
const opt::Option<bool> ExactFitMode(hdaOptionName("ExactFitMode"), false);
const opt::ClosedRangeOption<unsigned int> SingleApproximatorTrainTimeout(
    {hdaOptionName("SingleApproximatorTrainTimeout")}, 0u, 0u, 4294967295u);
// The suffix brings its own "HDA/", so the full key starts with "/HDA/HDA/". The upper bound is
// open: infinity itself is not accepted.
const opt::HalfOpenRangeOption<double> ProgressIsAbortedRequestsTimeout(
    {hdaOptionName("HDA/~ProgressIsAbortedRequetstsTimeout")}, 1.0, 0.0, kInfinity);

// NaN stands for "no error known". It compares unequal even to itself, so test for it with isnan.
const opt::Option<double> OptimalError(hdaOptionName("OUT/OptimalError"), kNaN);
const opt::Option<bool> TrainExplicitlyAbortedByUser(hdaOptionName("OUT/TrainExplicitlyAbortedByUser"), false);
// -1 cannot be mistaken for a chosen complexity, unlike the 0 that the counters below start from.
const opt::Option<int> EstimatedComplexity(hdaOptionName("OUT/EstimatedComplexity"), -1);
const opt::Option<int> PhaseCount(hdaOptionName("OUT/PhaseCount"), 0);
const opt::Option<int> MultistartTupleSize(hdaOptionName("OUT/MultistartTupleSize"), 0);
const opt::Option<double> BasicApproximatorRegularization(hdaOptionName("OUT/BasicApproximator/Regularization"), 0.0);
const opt::Option<bool> LMApplied(hdaOptionName("OUT/LM/LMApplied"), false);
const opt::Option<double> LMTrainOptimalError(hdaOptionName("OUT/LM/TrainOptimalError"), kNaN);
const opt::Option<int> LMTrainIterationsPerformed(hdaOptionName("OUT/LM/TrainIterationsPerformed"), 0);
const opt::Option<double> RPROPTrainOptimalError(hdaOptionName("OUT/RPROP/TrainOptimalError"), kNaN);
const opt::Option<int> RPROPTrainIterationsPerformed(hdaOptionName("OUT/RPROP/TrainIterationsPerformed"), 0);
const opt::OptionEnum<Kind> SupplementaryDataUsed(
    opt::OptionEnum<Kind>("/Out/SupplementaryDataUsed", ExtendedSampleTrainDriver::NoSupplementaryData)
        .add(ExtendedSampleTrainDriver::NoSupplementaryData, "NoSupplementaryData")
        .add(ExtendedSampleTrainDriver::PointsWeight, "PointsWeight")
        .add(ExtendedSampleTrainDriver::OutputNoiseVariance, "OutputNoiseVariance"));

const opt::Option<bool> IterativeIVSessionIsRunning("//IterativeIV/SessionIsRunning", false);

const opt::OptionVector<unsigned int>& discreteVariables() {
  // A local static is built on the first call, so code that runs while other globals are being
  // built still gets a finished option.
  static const opt::OptionVector<unsigned int> option("/TA/DiscreteVariables", "[]");
  return option;
}
namespace {
// Registered while the library loads, so that option validation knows it.
const opt::OptionVector<unsigned int>& gDiscreteVariables = discreteVariables();
}  // namespace

const TensorFactorsOption& tensorFactors() {
  // The lambda fills in all techniques before the constant is initialized, so no caller sees a
  // partly filled option.
  static const TensorFactorsOption option([] {
    using T = TensorApproximationTechnique;
    TensorFactorsOption o("/TA/TensorFactors", 0);
    // A technique missing from this list has no accepted text in the option; a new one needs an
    // entry here and a case in techniqueName.
    for (const T t : {T::Auto, T::BSPL, T::GP, T::HDA, T::LR0, T::LR, T::DV, T::SGP, T::PLA})
      o.add(t, techniqueName(t));
    return o;
  }());
  return option;
}
namespace {
// Forces the first call at load time, for the same reason as for the discrete variables.
const TensorFactorsOption& gTensorFactors = tensorFactors();
}  // namespace

std::vector<unsigned int> readDiscreteVariables(const opt::OptionsMap& options) {
  // Goes through text, so the stored value may be of any kind whose text form the option can
  // parse.
  std::vector<unsigned int> indices =
      discreteVariables().parse(opt::valueToString(discreteVariables().readValue(options)));
  // unique drops only equal neighbours, so the sort must come first: 3, 1, 3 becomes 1, 3, 3 and
  // then 1, 3.
  std::sort(indices.begin(), indices.end());
  indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
  return indices;
}

}  // namespace training_options

std::string techniqueName(TensorApproximationTechnique technique) {
  // These texts are also the ones accepted in "/TA/TensorFactors", so changing one changes which
  // settings are valid.
  switch (technique) {
    case TensorApproximationTechnique::Auto:
      return "Auto";
    case TensorApproximationTechnique::BSPL:
      return "BSPL";
    case TensorApproximationTechnique::GP:
      return "GP";
    case TensorApproximationTechnique::HDA:
      return "HDA";
    case TensorApproximationTechnique::LR0:
      return "LR0";
    case TensorApproximationTechnique::LR:
      return "LR";
    case TensorApproximationTechnique::DV:
      return "DV";
    case TensorApproximationTechnique::SGP:
      return "SGP";
    case TensorApproximationTechnique::PLA:
      return "PLA";
  }
  // Reached only by a value without a case above, for example an integer cast to the enum.
  return "???";
}
}  // namespace model
}  // namespace k4core
}  // namespace qv
