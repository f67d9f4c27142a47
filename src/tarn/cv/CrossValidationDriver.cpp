/*
 * Runs cross-validation around an existing train driver: one loop asks a validation object for
 * learning data, trains a model on it and hands the model back until no session is left, then
 * collects the result. The subclasses supply what differs between kinds of train driver: the
 * options map, the training call, the state guard and, for one of them, the validation object. The
 * train driver is held by plain pointer and its own options are used during the run, so it must
 * outlive the validation driver. A guard puts its options and log back when the run ends or
 * throws.
 */
#include "tarn/cv/CrossValidationDriver.h"

#include "tarn/cv/IterativeCrossValidationCartesianInput.h"
#include "tarn/ta/training/TensorFactorOptions.h"
#include "tarn/ta/training/driver/TATrainDriver.h"

#include "tarn/cv/IterativeCrossValidationSimple.h"
#include "tarn/gp/multifidelity/training/MultiFidelityTrainDriver.h"
#include "tarn/model/SomeFunction.h"
#include "tarn/train/framework/TrainDriver.h"

#include <limits>
#include <utility>

namespace qv {
namespace k4core {
namespace model {

namespace la = qv::k4core::linalg;
namespace opt = qv::toolbox::options;

// Copies the options, or keeps an empty map for a null driver, and moves the log out of the
// training object for as long as the guard lives. Either pointer may be null, and the matching
// half of the work is then skipped.
TrainingStateGuard::TrainingStateGuard(TunableObject* driver, LoggedTraining* logged)
    : trainDriver(driver), loggedTraining(logged), savedOptions(driver ? driver->options : opt::OptionsMap()) {
  if (loggedTraining) log = std::move(loggedTraining->log);
}

// Whatever the sessions left in the options or the log is replaced by the saved state, so entries
// added during the run do not survive it.
TrainingStateGuard::~TrainingStateGuard() {
  if (trainDriver) {
    trainDriver->options.clear();
    trainDriver->options = savedOptions;
  }
  if (loggedTraining) loggedTraining->log = std::move(log);
}

// The deleter that run() gives to its unique_ptr; makeTrainingGuard() returns an owning raw
// pointer that ends here.
void releaseTrainingStateGuard(TrainingStateGuard* guard) { delete guard; }

// The missing value marker starts as NaN, which compares unequal even to itself, so it can only be
// recognised by a NaN test and not with ==.
CrossValidationDriver::CrossValidationDriver(const la::Matrix& inputs, const la::Matrix& outputs,
                                             const SupplementaryData& supplementary)
    : inputs(inputs),
      outputs(outputs),
      missingValueMarker(std::numeric_limits<double>::quiet_NaN()),
      supplementary(supplementary) {}

CrossValidationDriver::~CrossValidationDriver() = default;

std::unique_ptr<IterativeCrossValidation> CrossValidationDriver::createValidation() {
  return IterativeCrossValidationSimple::create(inputs, outputs, &supplementary);
}

std::unique_ptr<ValidationResult> CrossValidationDriver::run(unsigned int subsets, unsigned int sessions,
                                                             unsigned int retained) {
  // Declared first, destroyed last: the train driver is restored after the models and the
  // validation are gone, also when a step throws.
  const std::unique_ptr<TrainingStateGuard, void (*)(TrainingStateGuard*)> guard(makeTrainingGuard(),
                                                                                 &releaseTrainingStateGuard);
  std::unique_ptr<IterativeCrossValidation> validation = createValidation();
  // Seed, marker, partitioning and retained data are all set before beginValidation(), and the
  // options are prepared before the first training.
  validation->setRandomSeed(seed);
  validation->setMissingValueMarker(missingValueMarker);
  validation->setPartitioning(subsets, sessions);
  validation->setRetainedData(static_cast<int>(retained));
  validation->beginValidation();
  // sessionOptions() refers to the train driver's live map, not a copy, so a change made through
  // it holds for every session until the guard restores the map.
  validation->prepareTrainingOptions(sessionOptions());
  std::unique_ptr<SomeFunction> model;
  bool more = true;
  // The body runs at least once; finishTrainingSession() decides whether another session follows.
  while (more) {
    // Fresh objects in each pass keep the data of one session from leaking into the next.
    la::Matrix x, y, weights;
    SupplementaryData learning;
    validation->readLearningData(IterativeCrossValidation::LEARNING_INPUTS, x);
    validation->readLearningData(IterativeCrossValidation::LEARNING_OUTPUTS, y);
    validation->readLearningData(IterativeCrossValidation::LEARNING_NOISE_VARIANCES, learning.outputNoiseVariance);
    // Weights arrive as a matrix and its first column becomes the vector. When the read returns
    // false, the learning data keeps its default weights.
    if (validation->readLearningData(IterativeCrossValidation::LEARNING_WEIGHTS, weights))
      learning.weights = weights.col(0);
    std::unique_ptr<SomeFunction> trained(train(x, y, learning));
    model = std::move(trained);  // the previous session's model goes after the new one exists
    more = validation->finishTrainingSession(model.get());
  }
  std::unique_ptr<ValidationResult> result;
  // The last model is still alive here, because it is declared outside the loop; being declared
  // after the validation, it is also destroyed before it.
  validation->finalizeValidation(result);
  return result;
}

ApproximationCrossValidationDriver::ApproximationCrossValidationDriver(BasicTrainDriver* driver,
                                                                       const la::Matrix& inputs,
                                                                       const la::Matrix& outputs,
                                                                       const SupplementaryData& supplementary)
    : CrossValidationDriver(inputs, outputs, supplementary), trainDriver(driver) {}

opt::OptionsMap& ApproximationCrossValidationDriver::sessionOptions() { return trainDriver->options; }

// Noise variances and weights reach only a driver that implements the extended interface; any
// other is trained on x and y alone. The map of used options is dropped after the call, and the
// caller owns the returned model.
SomeFunction* ApproximationCrossValidationDriver::train(const la::Matrix& x, const la::Matrix& y,
                                                        const SupplementaryData& learning) {
  opt::OptionsMap used;
  if (auto* extended = dynamic_cast<ExtendedSampleTrainDriver*>(trainDriver))
    return extended->train(x, y, learning, used);
  return trainDriver->train(x, y, used);
}

// The cast gives null for a driver without a training log, and the guard then restores the options
// only.
TrainingStateGuard* ApproximationCrossValidationDriver::makeTrainingGuard() {
  return new TrainingStateGuard(trainDriver, dynamic_cast<LoggedTraining*>(trainDriver));
}

TACrossValidationDriver::TACrossValidationDriver(BasicTrainDriver* driver, const la::Matrix& inputs,
                                                 const la::Matrix& outputs)
    : CrossValidationDriver(inputs, outputs, SupplementaryData()), trainDriver(driver) {}

opt::OptionsMap& TACrossValidationDriver::sessionOptions() { return trainDriver->options; }

SomeFunction* TACrossValidationDriver::train(const la::Matrix& x, const la::Matrix& y, const SupplementaryData&) {
  opt::OptionsMap used;
  return trainDriver->train(x, y, used);
}

TrainingStateGuard* TACrossValidationDriver::makeTrainingGuard() {
  return new TrainingStateGuard(trainDriver, dynamic_cast<LoggedTraining*>(trainDriver));
}

// The dry-run option picks the simple validation; otherwise the Cartesian one is created and also
// receives the driver's options. This is read before prepareTrainingOptions() has run, so the
// options are still the caller's.
std::unique_ptr<IterativeCrossValidation> TACrossValidationDriver::createValidation() {
  if (ta_options::DryRun.readAndValidate(trainDriver->options))
    return IterativeCrossValidationSimple::create(inputs, outputs, &supplementary);
  return IterativeCrossValidationCartesianInput::create(inputs, outputs, trainDriver->options, &supplementary);
}

MultiFidelityCrossValidationDriver::MultiFidelityCrossValidationDriver(MultiFidelityTrainDriver* driver,
                                                                       std::vector<Sample> lower,
                                                                       const la::Matrix& inputs,
                                                                       const la::Matrix& outputs)
    : CrossValidationDriver(inputs, outputs, SupplementaryData()),
      trainDriver(driver),
      lowerFidelitySamples(std::move(lower)) {}

MultiFidelityCrossValidationDriver::~MultiFidelityCrossValidationDriver() { lowerFidelitySamples.clear(); }

opt::OptionsMap& MultiFidelityCrossValidationDriver::sessionOptions() { return trainDriver->options; }

// Only the sample passed to the base class is split into sessions; the lower-fidelity samples go
// whole into each training, ahead of the session's sample. The list is copied because appending to
// the member would make it grow: with one lower sample, the third session would train on four
// samples instead of two.
SomeFunction* MultiFidelityCrossValidationDriver::train(const la::Matrix& x, const la::Matrix& y,
                                                        const SupplementaryData& learning) {
  std::vector<Sample> samples = lowerFidelitySamples;
  samples.push_back(Sample{x, y, learning});
  opt::OptionsMap used;
  return trainDriver->train(samples, used);
}

TrainingStateGuard* MultiFidelityCrossValidationDriver::makeTrainingGuard() {
  return new TrainingStateGuard(trainDriver, trainDriver);
}

std::unique_ptr<CrossValidationDriver> createMultiFidelityCrossValidationDriver(MultiFidelityTrainDriver* trainDriver,
                                                                                const la::Matrix& lowerInputs,
                                                                                const la::Matrix& lowerOutputs,
                                                                                const la::Matrix& inputs,
                                                                                const la::Matrix& outputs) {
  return std::make_unique<MultiFidelityCrossValidationDriver>(
      trainDriver, std::vector<Sample>{Sample{lowerInputs, lowerOutputs, SupplementaryData()}}, inputs, outputs);
}

// The TA check comes first because the general driver accepts any train driver. A null
// supplementary pointer stands for empty supplementary data.
std::unique_ptr<CrossValidationDriver> createCrossValidationDriver(BasicTrainDriver* trainDriver,
                                                                   const la::Matrix& inputs, const la::Matrix& outputs,
                                                                   const SupplementaryData* supplementary) {
  if (dynamic_cast<TATrainDriver*>(trainDriver))
    return std::make_unique<TACrossValidationDriver>(trainDriver, inputs, outputs);
  return std::make_unique<ApproximationCrossValidationDriver>(trainDriver, inputs, outputs,
                                                              supplementary ? *supplementary : SupplementaryData());
}

// Takes effect only when called before the run, which reads the seed once at its start.
void setSeed(CrossValidationDriver* driver, unsigned int seed) { driver->seed = seed; }

// The result is assigned after run() has returned, so a run that throws leaves the caller's
// previous result in place.
void runCrossValidation(CrossValidationDriver* driver, std::unique_ptr<ValidationResult>& result, unsigned int subsets,
                        unsigned int sessions, unsigned int retained) {
  result = driver->run(subsets, sessions, retained);
}

}  // namespace model
}  // namespace k4core
}  // namespace qv
