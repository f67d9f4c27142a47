#pragma once
// How drivers share one training: the creator through which componentwise and class-wise
// drivers make one sub-driver per output or class, the details that carry a parent's
// callback and generator into a sub-driver, and the common base of the HDA-style drivers.
//
// Every sub-driver made by a creator shares the progress callback of the training (one
// deadline, one interruption flag) and its random generator, and logs to and asks the
// sinks of the outermost callback.

#include "tarn/train/framework/ApproximationProblemDefinition.h"
#include "tarn/train/framework/ProgressCallback.h"
#include "tarn/train/framework/TrainDriver.h"

#include <memory>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {

namespace HDA2 {

// The factory of sub-drivers of one class; ComponentwiseTrainDriver and the class-wise
// driver hold one.
class TrainDriverCreator {
 public:
  virtual ~TrainDriverCreator() = default;
  // A new driver owned by the caller, built over the root sinks of the callback and
  // sharing the callback and the generator.
  virtual BasicTrainDriver* create(const std::shared_ptr<ProgressCallback>& progress,
                                   const std::shared_ptr<random_generator>& generator) const = 0;
};

// The base of the HDA-style drivers: settings, the shared callback and the shared
// generator of the training.
class BasicTrainDriverDetails : public ExtendedSampleTrainDriver {
 public:
  // A new callback over the sinks (each may be null); no generator yet.
  BasicTrainDriverDetails(vex::qx::ILog* log, vex::qx::IProgress* progress);
  // A sub-driver of a training: the given callback and generator are shared.
  BasicTrainDriverDetails(std::shared_ptr<ProgressCallback> progress, std::shared_ptr<random_generator> generator);

  // Validates and stores the settings as TunableObject does, then settles the seed:
  // "/HDA/SeedValue" of the settings, or a random positive one for 0. Without
  // "/HDA/DatasetPartitioningType" in the settings the stored map gets it: "fixed" (1)
  // for the default seed 15313, "random" (0) otherwise. A driver without a generator then
  // makes one from the seed and stores the seed as "/HDA/SeedValue"; one that shares its
  // parent's generator leaves the seed as given.
  void setOptions(const toolbox::options::OptionsMap& settings) override;

  std::shared_ptr<ProgressCallback> progress;
  std::shared_ptr<random_generator> generator;
};

}  // namespace HDA2

// The details of a driver class built with sinks (a LoggedTraining whose member details
// owns a DetailsBase): the callback and generator a parent handed over, empty in a driver
// built directly, and the creator of further drivers of that class.
template <class Driver, class DetailsBase>
class TrainDriverRealDetails : public DetailsBase, public HDA2::TrainDriverCreator {
 public:
  // A new Driver over the root sinks of the callback, whose details share the callback
  // and the generator.
  BasicTrainDriver* create(const std::shared_ptr<ProgressCallback>& shared,
                           const std::shared_ptr<random_generator>& sharedGenerator) const override {
    std::unique_ptr<Driver> driver(
        new Driver(shared ? shared->rootLog() : nullptr, shared ? shared->rootProgress() : nullptr));
    auto& details = static_cast<TrainDriverRealDetails&>(*driver->details);
    details.progress = shared;
    details.generator = sharedGenerator;
    return driver.release();
  }

  std::shared_ptr<ProgressCallback> progress;
  std::shared_ptr<random_generator> generator;
};

// The callback of one train call of a driver with details: the shared one when the
// details hold one (the parent's deadline stays in force), else a new one over the
// driver's own sinks, configured from its settings, which starts the time limit.
std::shared_ptr<ProgressCallback> trainingCallback(const std::shared_ptr<ProgressCallback>& shared,
                                                   const LoggedTraining& sinks,
                                                   const toolbox::options::OptionsMap& settings);

// Whether the sample's parts agree: as many output rows as input rows, noise variances
// empty or of the outputs' shape, weights empty or one per point.
bool isConformantSample(const Sample& sample);

// The model of one training by a new driver of the creator (sharing the callback and the
// generator) with the settings: through its incremental training when it has one, else
// through the plain trainings, for which an initial model is refused (WrongArgumentException
// "The model to use as an initial training point given while the current training driver
// does not support initial training points!"). The driver is deleted afterwards.
SomeFunction* trainByNewDriver(const HDA2::TrainDriverCreator& creator,
                               const std::shared_ptr<ProgressCallback>& progress,
                               const std::shared_ptr<random_generator>& generator, const SomeFunction* initialModel,
                               const Sample& sample, const toolbox::options::OptionsMap& settings,
                               toolbox::options::OptionsMap& results);

// Keeps in merged only the entries that results holds with the same name and an equal
// value: the output entries that every trained part reported alike.
void keepCommonResults(toolbox::options::OptionsMap& merged, const toolbox::options::OptionsMap& results);

// The reasons an initial model of other input or output sizes than the sample's gives.
void appendInitialModelSizeReasons(const SomeFunction& initialModel, const Sample& sample,
                                   std::vector<std::string>& reasons);

}  // namespace model
}  // namespace k4core
}  // namespace qv
