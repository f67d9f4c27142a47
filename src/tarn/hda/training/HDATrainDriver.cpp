/*
 * Picks one of three inner drivers for a training run and wraps it with logging and bookkeeping.
 * Categorical inputs take precedence over the componentwise split, and the plain driver serves the
 * remaining case. The two composite drivers get a creator from which they can make plain HDA
 * drivers. Once the inner driver has its options and has trained, facts it left behind, such as
 * its seed, are copied into the results map.
 */
#include "tarn/hda/training/HDATrainDriver.h"

#include "tarn/common/input/EncodingOptions.h"
#include "tarn/hda/training/ApproximationTrainDriver.h"
#include "tarn/hda/training/ComponentwiseTrainDriver.h"
#include "tarn/model/TrainingHelpers.h"
#include "tarn/train/classes/DiscreteClassesTrainDriver.h"
#include "tarn/train/framework/TrainDriverDetails.h"
#include "tarn/train/framework/TrainingOptions.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/options/Registry.h"

#include <memory>
#include <new>
#include <string>

namespace qv {
namespace k4core {
namespace model {

namespace ex = ::qv::toolbox::exception;
namespace opt = ::qv::toolbox::options;
namespace to = training_options;

namespace {

// Makes one HDA driver per output, sharing the training's callback and generator.
struct ApproximationTrainDriverCreator : HDA2::TrainDriverCreator {
  BasicTrainDriver* create(const std::shared_ptr<ProgressCallback>& progress,
                           const std::shared_ptr<random_generator>& generator) const override {
    return new HDA2::ApproximationTrainDriver(progress, generator);
  }
};

}  // namespace

HDATrainDriver::HDATrainDriver(vex::qx::ILog* log, vex::qx::IProgress* progress) : LoggedTraining(log, progress) {}

HDATrainDriver::~HDATrainDriver() = default;

SomeFunction* HDATrainDriver::train(const linalg::Matrix& X, const linalg::Matrix& Y,
                                    const SupplementaryData& supplementary, opt::OptionsMap& results) {
  beforeTrain(X, Y, results);
  opt::Registry::instance()->validate(options);
  const bool categorical = DiscreteClassesTrainDriver::readDiscreteVariables(options).size > 0;
  // The option is not read with fewer than two outputs, so a single-output run records false
  // whatever the user set.
  const bool componentwise = Y.cols >= 2 && to::Componentwise.readAndValidate(options);
  const unsigned level = static_cast<unsigned>(encoding_options::trainingLogLevel().readAndValidate(options));
  const std::string name = categorical     ? "HDA approximator with categorical inputs"
                           : componentwise ? "componentwise HDA approximator"
                                           : "HDA approximator";
  logCreationStart(log.get(), level, name);
  // Declared before inner, which may hold its address, so that it is destroyed after the driver.
  ApproximationTrainDriverCreator creator;
  std::unique_ptr<HDA2::BasicTrainDriverDetails> inner;
  if (categorical)
    inner.reset(new DiscreteClassesTrainDriver(trainingCallback(nullptr, *this, options), nullptr, &creator));
  else if (componentwise)
    inner.reset(new HDA2::ComponentwiseTrainDriver(trainingCallback(nullptr, *this, options), nullptr, &creator));
  else
    inner.reset(new HDA2::ApproximationTrainDriver(log.get(), progress.get()));
  // Owns the model until the final release, so that an exception in the bookkeeping below does not
  // leak it.
  std::unique_ptr<SomeFunction> result;
  try {
    inner->setOptions(options);
    result.reset(inner->train(X, Y, supplementary, results));
  } catch (const std::bad_alloc&) {
    QV_THROW(ex::OutOfMemoryException() << ex::ErrMessage(
                 "Out of memory error: please consider reducing training dataset size."));
  }
  // The seed is taken from the inner driver's own options, and no entry is written when that map
  // has none.
  if (to::SeedValue.findValue(inner->options) != inner->options.end())
    results[to::SeedValue.name()] = opt::OptionValue(to::SeedValue.readAndValidate(inner->options));
  results[to::Componentwise.name()] = opt::OptionValue(componentwise);
  results[to::ErrorPredictors.name()] = opt::OptionValue(false);
  // The entry appears just for an interrupted run; its value comes from the inner progress, or is
  // true when the inner driver has none.
  if (progress && progress->isInterrupted())
    results[to::TrainExplicitlyAbortedByUser.name()] =
        opt::OptionValue(inner->progress ? inner->progress->interrupted() : true);
  logCreationResult(log.get(), level, name, result != nullptr);
  return result.release();
}

}  // namespace model
}  // namespace k4core
}  // namespace qv
