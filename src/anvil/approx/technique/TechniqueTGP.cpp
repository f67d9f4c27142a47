/*
 * Trains a Gaussian-process model on inputs that form a grid of factors, by translating the public
 * options and running the tensored driver on them. The applicability test translates the options
 * into a local map, settles the factors from it and keeps them in the cache with the input matrix.
 * Training later takes the factors from that cache when its options name none, so testing first on
 * the same matrix saves a second search. Both paths use the same translation, which starts from
 * the GP and HDA options and then sets the tensor ones.
 */
#include "anvil/approx/technique/TechniqueTGP.h"

#include "anvil/approx/options/Options.h"
#include "anvil/approx/technique/AccelerationPresets.h"
#include "anvil/approx/model/SampleData.h"
#include "anvil/approx/technique/TechniqueFrameSupport.h"
#include "anvil/approx/technique/TechniqueGP.h"
#include "anvil/approx/technique/TechniqueHDA.h"
#include "tarn/ta/training/TensorFactorOptions.h"
#include "tarn/train/framework/GPOptions.h"
#include "tarn/train/framework/TrainingOptions.h"
#include "toolbox/exception/Exception.h"

namespace qv {
namespace k4core {
namespace qxapprox {

namespace ex = qv::toolbox::exception;
namespace go = model::gp_options;
namespace to = model::training_options;
namespace tao = model::ta_options;
using model::Sample;
using model::SomeFunction;

TechniqueTGP::TechniqueTGP(vex::qx::ILog* log, vex::qx::IProgress* progress) : model::TGPTrainDriver(log, progress) {}

std::string TechniqueTGP::check(int64_t, int64_t sizeX, int64_t) const {
  if (option::LinearityRequired.readAndValidate(options))
    QV_THROW(ex::InapplicableTechniqueException() << ex::ErrMessage("Linear mode not supported."));
  // Only an explicit robust mode conflicts here. The automatic mode passes, because the
  // translation resolves it to the accurate mode when an exact fit is required.
  if (option::ExactFitRequired.readAndValidate(options) &&
      option::GPLearningMode.readAndValidate(options) == Options::GPLearningMode::Robust)
    QV_THROW(ex::WrongOptionException() << ex::ErrMessage(
                 "The 'exact fit' requirement is incompatible with 'robust' learning mode."));
  return tensorTechniqueCheck(sizeX);
}

std::string TechniqueTGP::isTechniqueApplicable(const SampleData& data) const {
  // Called for its exceptions only. The returned text is dropped, since for more than one input it
  // is never empty and would make every grid sample look unsuitable.
  check(static_cast<int64_t>(data.size()), static_cast<int64_t>(data.effectiveInputDimension),
        static_cast<int64_t>(data.effectiveOutputDimension));
  const Sample sample{data.inputs, data.outputs, data.supplementaryData};
  opt::OptionsMap effective;
  // The cast is needed because effectiveOptions is not const while this override is; the result
  // goes into the local map, where detected factors can also be written.
  const_cast<TechniqueTGP*>(this)->effectiveOptions(nullptr, sample, effective);
  // The structure is settled before the cache is touched, so a refusal thrown there leaves the
  // previous entry in place.
  cache_.store(data.inputs,
               settleTensorStructure(data.inputs, effective, &model::TGPTrainDriver::validateOptionsCompatibility));
  return tensorApplicabilityReason(data.effectiveInputDimension);
}

void TechniqueTGP::translateExplicitOptions(const opt::OptionsMap& in, opt::OptionsMap& out) {
  // The GP and HDA translations come first, so that the assignments below replace any value they
  // gave the same keys.
  TechniqueGP::translateExplicitOptions(in, out);
  TechniqueHDA::translateExplicitOptions(in, out);
  const auto dryRun = option::DryRun.readAndValidate(option::DryRun.readValue(in));
  out[tao::DryRun.name()] = opt::OptionValue(dryRun == opt::OptionAutoBool::Auto);
  out[to::Componentwise.name()] = opt::OptionValue(componentwiseModeRequested(in));
  const bool exactFit = option::ExactFitRequired.readAndValidate(in);
  out[to::ExactFitMode.name()] = opt::OptionValue(exactFit);
  out[to::ErrorPredictors.name()] = opt::OptionValue(option::AccuracyEvaluation.readAndValidate(in));
  const auto given = option::TensorFactors.get(in);
  // Explicit factors win over the service structure. When both are empty nothing is written here,
  // which leaves the factors to be detected or taken from the cache.
  if (!given.empty()) {
    out[to::tensorFactors().name()] = opt::OptionValue(option::TensorFactors.toString(given));
  } else {
    const auto service = option::Service_CartesianStructure.get(in);
    if (!service.empty())
      out[to::tensorFactors().name()] = opt::OptionValue(option::Service_CartesianStructure.toString(service));
  }
  out[to::discreteVariables().name()] = categoricalInputVariables(in, &option::TADiscreteVariables);
  const auto learning = [&](go::GPLearningMode mode, go::GPOptimizationTarget target) {
    out[go::LearningMode.name()] = opt::OptionValue(static_cast<int>(mode));
    out[go::OptimizationTarget.name()] = opt::OptionValue(static_cast<int>(target));
  };
  switch (option::GPLearningMode.readAndValidate(in)) {
    case Options::GPLearningMode::Accurate:
      learning(go::GPLearningMode::Accurate, go::GPOptimizationTarget::Likelihood);
      break;
    case Options::GPLearningMode::Robust:
      // The check refuses this pair too, but effectiveOptions does not call the check, so the
      // translation has to refuse it itself.
      if (exactFit)
        QV_THROW(ex::WrongOptionException()
                 << ex::ErrMessage("The 'Robust' learning mode is incompatible with the 'Exact Fit' requirement."));
      learning(go::GPLearningMode::Robust, go::GPOptimizationTarget::Likelihood);
      break;
    case Options::GPLearningMode::Auto:
      // Accelerator 2 gives the accurate mode, and 3 gives the robust one with the leave-one-out
      // target, unless an exact fit is required. An explicitly robust mode keeps the likelihood
      // target instead.
      if (exactFit || option::Accelerator.readAndValidate(in) < 3)
        learning(go::GPLearningMode::Accurate, go::GPOptimizationTarget::Likelihood);
      else
        learning(go::GPLearningMode::Robust, go::GPOptimizationTarget::LoocvRms);
      break;
  }
}

void TechniqueTGP::effectiveOptions(const SomeFunction*, const Sample&, opt::OptionsMap& out) {
  effectiveOptionsFrame(options, out, [](const opt::OptionsMap& given, opt::OptionsMap& translated) {
    translateExplicitOptions(given, translated);
    // The presets work on the translated map, so they must follow the translation that fills it.
    AccelerationPresets(given, translated).applyGPAcceleration();
  });
}

SomeFunction* TechniqueTGP::train(const linalg::Matrix& X, const linalg::Matrix& Y, opt::OptionsMap& info) {
  return trainPlainFrame(*this, static_cast<int>(Options::Technique::TGP), options,
                         Sample{X, Y, model::SupplementaryData()}, false, log.get(), progress.get(), info,
                         [this, &X](const Sample& sample, opt::OptionsMap& results) {
                           // The lookup uses the caller's matrix X and not the frame's sample,
                           // because the cache matches by buffer and shape and a copied matrix
                           // would not be found. It must come before the driver call, which trains
                           // with these options.
                           cache_.fillFactors(X, options);
                           return model::TGPTrainDriver::train(sample.inputs, sample.outputs, results);
                         });
}

}  // namespace qxapprox
}  // namespace k4core
}  // namespace qv
