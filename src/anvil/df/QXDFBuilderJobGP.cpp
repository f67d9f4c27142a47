// The Gaussian-process fusion techniques of the build job: the co-kriging models (VFGP, its
// blackbox-based form VFGP_BB and the sparse SVFGP) trained by the multi-fidelity train
// drivers from the first low-fidelity sample and the high-fidelity sample, with their
// internal validation, and the multi-fidelity model MFGP of every sample.

#include "anvil/df/QXDFBuilderJob.h"
#include "anvil/df/QXDFTrainDriverWrapper.h"

#include "anvil/approx/builder/BuilderReaders.h"
#include "anvil/approx/builder/QXApproxBuilderDriverImpl.h"
#include "anvil/approx/model/QXApproxModelImpl.h"
#include "anvil/approx/options/Options.h"
#include "anvil/approx/technique/AccelerationPresets.h"
#include "anvil/approx/technique/TechniqueGP.h"
#include "anvil/approx/technique/TechniqueSGP.h"
#include "anvil/df/model/QXDFModelImpl.h"
#include "anvil/qx/callback/LoggerWatcherAdapter.h"
#include "core/Guid.h"
#include "core/PortableComPtr.h"
#include "tarn/cv/CrossValidationDriver.h"
#include "tarn/cv/IterativeCrossValidationSimple.h"
#include "tarn/gp/multifidelity/training/CoKrigingTrainDriver.h"
#include "tarn/gp/multifidelity/training/MFGPTrainDriver.h"
#include "tarn/model/SomeFunction.h"
#include "tarn/statistics/ValidationResult.h"
#include "tarn/train/framework/GPOptions.h"
#include "tarn/train/framework/TrainingOptions.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <algorithm>
#include <memory>

namespace qv {
namespace k4core {
namespace qxdf {

namespace ex = qv::toolbox::exception;
namespace opt = qv::toolbox::options;
namespace go = model::gp_options;
namespace to = model::training_options;
using linalg::Matrix;
using qxapprox::SampleData;

namespace {

// Levels grow with severity: createModelMFGP tests level < kWarn to find out whether the sessions
// need a quieter log, so the order of the numbers matters.
const int kInfo = 1;
const int kWarn = 2;

// The log and progress sinks of a trainer over the job's logger and watcher.
struct TrainerSinks {
  // Each sink holds one reference of its own, so the adapter lives as long as either pointer does.
  vex::qx::PortableComPtr<vex::qx::ILog> log;
  // Stays empty when the adapter has no progress interface; the trainer is then built with a log
  // only.
  vex::qx::PortableComPtr<vex::qx::IProgress> progress;
};

// False when the adapter cannot be made.
bool createTrainerSinks(qx::LoggerInterface* logger, int level, qx::WatcherInterface* watcher, TrainerSinks& sinks) {
  // The new adapter arrives with a reference already counted for the caller. attach takes that
  // reference over without adding one, which is why raw is not released here.
  vex::qx::ILog* raw = nullptr;
  if (!qxapprox::LoggerWatcherAdapter::create(logger, level, watcher, &raw) || !raw) return false;
  sinks.log.attach(raw);
  void* p = nullptr;
  // QueryInterface adds a reference on success (0), and attach takes it over. A missing progress
  // interface is not a failure: the function still returns true.
  if (raw->QueryInterface(vex::qx::IID_IProgress, &p) == 0) sinks.progress.attach(static_cast<vex::qx::IProgress*>(p));
  return true;
}

// The sparse translation of the approximation options for the sparse and multi-fidelity
// trainers, with the exact-fit requirement, which that translation leaves out, and without
// replacing a base-point count the caller passed as a hidden option by the default of an
// approximation option the caller never set.
void translateSparseOptions(const opt::OptionsMap& approximation, opt::OptionsMap& trainerOptions) {
  trainerOptions[to::ExactFitMode.name()] =
      opt::OptionValue(qxapprox::option::ExactFitRequired.readAndValidate(approximation));
  const std::string basePoints = go::NumberOfBasePoints.name();
  const auto given = trainerOptions.find(basePoints);
  // A hidden count of 500 in trainerOptions is kept when the approximation options have no
  // SGPNumberOfBasePoints entry. When they have one, keep is false and the translated value wins.
  const bool keep =
      given != trainerOptions.end() && approximation.count(qxapprox::option::SGPNumberOfBasePoints.name()) == 0;
  // Copied by value before the translation, which may write to the very entry that the iterator
  // points at.
  const opt::OptionValue kept = keep ? given->second : opt::OptionValue();
  qxapprox::TechniqueSGP::translateExplicitOptions(approximation, trainerOptions);
  if (keep) trainerOptions[basePoints] = kept;
}

// Ends the build when a trainer returns no function. The callers test for null right after
// training, so the code below them can rely on having a function.
[[noreturn]] void interrupted() {
  QV_THROW(ex::InterruptedException("Interrupted by user or an error encountered in the user-provided callback "
                                    "function.")
           << ex::ErrMessage("Interrupted by user!"));
}

}  // namespace

// Inputs are checked before outputs, so a sample bad in both is reported for its inputs.
void requireFiniteData(const qxapprox::SampleData& s, const std::string& name) {
  qx::requireFinite(s.inputs, "input (X) part of the " + name);
  qx::requireFinite(s.outputs, "output (F) part of the " + name);
}

// The index counts from 0 and the name from 1: k = 1 of 3 gives "low fidelity dataset #2", while k
// = 0 of 1 gives the name without a number.
std::string lowFidelityName(std::size_t k, std::size_t count) {
  return count == 1 ? std::string("low fidelity dataset") : "low fidelity dataset #" + std::to_string(k + 1);
}

QXDFModelImpl* QXDFBuilderJob::createModelVFGP(opt::OptionsMap& details, bool blackboxBased) {
  return createModelCoKriging(details, blackboxBased ? Technique::VFGP_BB : Technique::VFGP);
}

QXDFModelImpl* QXDFBuilderJob::createModelSVFGP(opt::OptionsMap& details) {
  return createModelCoKriging(details, Technique::SVFGP);
}

// Trains one function on all samples, optionally validates it by retraining the same trainer on
// parts of the high-fidelity sample, then wraps the function into a model. The validation borrows
// the trainer's options and log, so both are put back before the options are reported.
QXDFModelImpl* QXDFBuilderJob::createModelMFGP(opt::OptionsMap& details) {
  const int level = static_cast<int>(option::LogLevel.readAndValidate(options));
  TrainerSinks sinks;
  if (!createTrainerSinks(logger, level, watcher, sinks)) failTraining("Can not create logger instance!");
  model::MFGPTrainDriver trainer(sinks.log.get(), sinks.progress.get());
  std::vector<model::Sample> samples;
  for (std::size_t k = 0; k < lowFidelity.size(); ++k) {
    requireFiniteData(lowFidelity[k], lowFidelityName(k, lowFidelity.size()));
    samples.push_back(lowFidelity[k].sample());
  }
  requireFiniteData(highFidelity, "high fidelity dataset");
  // The high-fidelity sample must be last: the validation sessions swap only samples.back() for
  // their training part.
  samples.push_back(highFidelity.sample());

  opt::OptionsMap trainerOptions;
  opt::OptionsMap approximation;
  // Has to come before the translation, which looks in trainerOptions for a base-point count
  // passed as a hidden option.
  prepareApproximationOptions(approximation, trainerOptions);
  translateSparseOptions(approximation, trainerOptions);
  qxapprox::AccelerationPresets(approximation, trainerOptions).applyGPAcceleration();
  // Runs after the steps that fill trainerOptions, so a trend from the hidden options is caught as
  // well as a translated one.
  dropTrend("MFGP", trainerOptions);
  trainer.setOptions(trainerOptions);

  log(kInfo, "\n\nBuilding Approximation...");
  std::unique_ptr<model::SomeFunction> function(trainer.train(samples, details));
  if (!function) interrupted();
  if (option::InternalValidation.readAndValidate(options)) {
    // The sessions train on every low-fidelity sample whole and on the session's part of
    // the high-fidelity one; the trainer's options and the samples are restored afterwards.
    const std::vector<model::Sample> savedSamples = samples;
    // Taken after the main training, so it holds the options as that run left them. Each session
    // starts from this copy.
    const opt::OptionsMap savedOptions = trainer.options;
    // Below Warn the sessions log only their warnings and errors, through an adapter of
    // their own; without one the trainer keeps its log.
    TrainerSinks sessionSinks;
    if (level < kWarn && createTrainerSinks(logger, kWarn, watcher, sessionSinks)) trainer.log = sessionSinks.log;
    runInternalValidation([&]() -> std::unique_ptr<model::ValidationResult> {
      // Weights or noise variances are enough on their own; with neither, the validator gets a
      // null pointer instead of an empty record.
      const bool supplementary = highFidelity.supplementaryData.weights.size > 0 ||
                                 (highFidelity.supplementaryData.outputNoiseVariance.rows > 0 &&
                                  highFidelity.supplementaryData.outputNoiseVariance.cols > 0);
      std::unique_ptr<model::IterativeCrossValidationSimple> validator = beginHighFidelityValidation(
          supplementary ? &highFidelity.supplementaryData : nullptr, Validator::MultiFidelity);
      std::unique_ptr<model::SomeFunction> session;
      // k only numbers the log lines. The loop ends when finishTrainingSession returns false, so
      // it runs at least once.
      for (int k = 1;; ++k) {
        log(kInfo, (qv::toolbox::text::classicFormat("Performing validation session #%1%...") % k).str());
        session.reset();
        try {
          samples.back() = readSessionSample(*validator);
          // A fresh copy for every session, so what prepareTrainingOptions changes for one session
          // does not carry over to the next.
          opt::OptionsMap sessionOptions = savedOptions;
          validator->prepareTrainingOptions(sessionOptions);
          // Cleared first, so that no option the previous training left in the trainer survives
          // beside the new ones.
          trainer.options.clear();
          trainer.setOptions(sessionOptions);
          // Kept apart from details, which must go on describing the main model.
          opt::OptionsMap sessionDetails;
          session.reset(trainer.train(samples, sessionDetails));
        } catch (const std::exception& e) {
          // A failed session is logged and handed to finishTrainingSession as null, so one failure
          // does not by itself end the whole validation.
          log(kWarn, std::string("Validation session failed: ") + e.what());
          session.reset();
        } catch (...) {
          log(kWarn, "Validation session failed: internal error.");
          session.reset();
        }
        if (!validator->finishTrainingSession(session.get())) break;
      }
      std::unique_ptr<model::ValidationResult> results;
      validator->finalizeValidation(results);
      return results;
    });
    // runInternalValidation turns a standard exception into a warning, so these restoring lines
    // are reached after a failed validation too. Without them the option list logged below would
    // be that of the last session.
    trainer.options = savedOptions;
    samples = savedSamples;
    trainer.log = sinks.log;
  }

  auto approximationModel = std::make_shared<QXApproxModelImpl>();
  // release gives the function up, so it must not be used through the local pointer from here on.
  approximationModel->setFunction(function.release(), nullptr, true);
  // ivResults is empty when validation was not requested or gave nothing, and the model then
  // carries no validation results.
  if (!ivResults.empty()) approximationModel->setValidationResults(0, &ivResults, false);
  if (!trainer.options.empty()) {
    log(kInfo, "The following options are really used:");
    for (const auto& entry : trainer.options) log(kInfo, qxapprox::formatOptionEntry(entry));
  } else {
    log(kInfo, "No modifications were made to the user defined options.");
  }
  return new QXDFModelImpl(static_cast<int32_t>(Technique::MFGP), inputSize, outputSize, {approximationModel}, true);
}

void QXDFBuilderJob::dropTrend(const char* technique, opt::OptionsMap& trainerOptions) const {
  // Read from the trainer options, not from the job's, so the value tested is the one the trainer
  // would receive.
  const go::GPTrendType trend = go::Trend.readAndValidate(trainerOptions);
  if (trend == go::GPTrendType::None) return;
  log(kWarn,
      (qv::toolbox::text::classicFormat("The %1% technique does not support trend requested by the %2%=%3% option!") %
       technique % go::Trend.name() % go::Trend.toString(static_cast<int>(trend)))
          .str());
  trainerOptions[go::Trend.name()] = opt::OptionValue(static_cast<int>(go::GPTrendType::None));
}

// Shared path of the three co-kriging techniques: sparse decides the base points and the option
// translation, blackboxBased the trainer class and the way of validating. Only the first
// low-fidelity sample is used, and there must be one, since front() is taken without a check.
QXDFModelImpl* QXDFBuilderJob::createModelCoKriging(opt::OptionsMap& details, Technique technique) {
  const bool blackboxBased = technique == Technique::VFGP_BB;
  const bool sparse = technique == Technique::SVFGP;
  const SampleData& low = lowFidelity.front();
  // Named as a single sample, without a number, because no other low-fidelity sample takes part.
  requireFiniteData(low, lowFidelityName(0, 1));
  requireFiniteData(highFidelity, "high fidelity dataset");
  warnIgnoredSupplementaryData(blackboxBased ? nullptr : &low);
  const int level = static_cast<int>(option::LogLevel.readAndValidate(options));
  // Declared before the trainer and so destroyed after it; the trainer is constructed from the raw
  // pointers held here.
  TrainerSinks sinks;
  if (!createTrainerSinks(logger, level, watcher, sinks)) failTraining("Can not create logger instance!");
  // The static_cast in the validation below relies on this choice: the trainer is the
  // blackbox-based class exactly when blackboxBased is true.
  std::unique_ptr<model::CoKrigingTrainDriver> trainer(
      blackboxBased ? new model::BlackboxBasedCoKrigingTrainDriver(sinks.log.get(), sinks.progress.get())
                    : new model::CoKrigingTrainDriver(sinks.log.get(), sinks.progress.get()));

  opt::OptionsMap trainerOptions;
  // Only an explicit On sets the shift; Auto and Off both leave the option unset.
  if (readAutoBool(option::UnbiasLowFidelityModel, options) == opt::OptionAutoBool::On)
    trainerOptions[go::ShiftCoarseModel.name()] = opt::OptionValue(true);
  if (sparse) {
    // Each co-kriging part has its own base points: the fine-only and difference models
    // those of the high-fidelity sample, the coarse model those of the low-fidelity one.
    const unsigned fineCount = option::HighFidelityBasePointsNumber.readAndValidate(options);
    // A sparse difference model cannot interpolate: an exact fit needs a base point at
    // every high-fidelity point.
    if (option::ExactFitRequired.readAndValidate(options) && static_cast<int64_t>(fineCount) < highFidelity.size())
      QV_THROW(ex::InapplicableTechniqueException("The technique requested is incompatible with the problem given.")
               << ex::ErrMessage((qv::toolbox::text::classicFormat(
                                      "The 'exact fit' requirement needs a base point at every high fidelity "
                                      "point (%1% < %2%).") %
                                  fineCount % highFidelity.size())
                                     .str()));
    // With an exact fit and 120 high-fidelity points, a count of 100 has already thrown above,
    // while 120 or more gets here.
    const opt::OptionValue fine(fineCount);
    const opt::OptionValue coarse(option::LowFidelityBasePointsNumber.readAndValidate(options));
    const std::string name = go::NumberOfBasePoints.name();
    // The prefixed names are separate keys from the plain base-point name, so the plain count that
    // translateSparseOptions keeps or replaces does not overwrite these three.
    trainerOptions["/CoGP/FineOnly/" + name] = fine;
    trainerOptions["/CoGP/Difference/" + name] = fine;
    trainerOptions["/CoGP/Coarse/" + name] = coarse;
  } else {
    // The larger sample sets the count, so neither sample has more points than there are base
    // points: 40 high-fidelity and 300 low-fidelity points give 300.
    trainerOptions[go::NumberOfBasePoints.name()] =
        opt::OptionValue(static_cast<int>(std::max(highFidelity.size(), low.size())));
  }
  opt::OptionsMap approximation;
  prepareApproximationOptions(approximation, trainerOptions);
  if (sparse)
    translateSparseOptions(approximation, trainerOptions);
  else
    qxapprox::TechniqueGP::translateExplicitOptions(approximation, trainerOptions);
  qxapprox::AccelerationPresets(approximation, trainerOptions).applyGPAcceleration();
  // Last change before setOptions, so a trend set by any step above is seen. The blackbox-based
  // form is also called VFGP in the warning.
  dropTrend(sparse ? "SVFGP" : "VFGP", trainerOptions);
  trainer->setOptions(trainerOptions);

  log(kInfo, "\n\nBuilding Approximation...");
  std::unique_ptr<model::SomeFunction> function(
      trainer->train(low.inputs, low.outputs, highFidelity.inputs, highFidelity.outputs, details));
  if (!function) interrupted();

  if (option::InternalValidation.readAndValidate(options)) {
    // The blackbox-based sessions evaluate with the low-fidelity values at the
    // high-fidelity points, computed once, in place of the blackbox.
    std::unique_ptr<QXDFTrainDriverWrapper> sessions;
    runInternalValidation([&]() -> std::unique_ptr<model::ValidationResult> {
      std::unique_ptr<model::CrossValidationDriver> validation;
      uint64_t points = static_cast<uint64_t>(highFidelity.size());
      if (blackboxBased) {
        // Uses the function just trained to fill gaps, so the validation has to run before
        // function is released into the model.
        const Matrix responses =
            calculateLowFidelityResponses(highFidelity.inputs, low.inputs, low.outputs, function.get());
        const SampleData coarse = SampleData::create(highFidelity.inputs, responses, model::SupplementaryData(),
                                                     qxapprox::DuplicatePointsFilteringMode::ForceWeights);
        // The wrapper is owned outside the lambda and so outlives the validation driver, which is
        // given its raw pointer.
        sessions.reset(new QXDFTrainDriverWrapper(static_cast<model::BlackboxBasedCoKrigingTrainDriver*>(trainer.get()),
                                                  Technique::VFGP_BB, coarse.inputs, coarse.outputs, low.inputs,
                                                  low.outputs));
        validation =
            model::createCrossValidationDriver(sessions.get(), highFidelity.inputs, highFidelity.outputs, nullptr);
        // The validation settings are then read for the size of this sample after its duplicate
        // filtering, not for that of highFidelity.
        points = static_cast<uint64_t>(coarse.size());
      } else {
        validation = model::createMultiFidelityCrossValidationDriver(trainer.get(), low.inputs, low.outputs,
                                                                     highFidelity.inputs, highFidelity.outputs);
      }
      const qx::IVCommonOptions common = readIVCommonOptions(points);
      // The seed must be set before the run. beginValidationSessions also keeps it as ivSeed, so
      // the seed reported with the model is the one the sessions used.
      model::setSeed(validation.get(), beginValidationSessions(common, Validator::CoKriging));
      std::unique_ptr<model::ValidationResult> results;
      model::runCrossValidation(validation.get(), results, static_cast<unsigned int>(common.subsetCount),
                                static_cast<unsigned int>(common.trainingCount), common.savePredictions ? 3u : 0u);
      return results;
    });
  }

  if (!trainer->options.empty()) {
    log(kInfo, "The following options are really used:");
    for (const auto& entry : trainer->options) log(kInfo, qxapprox::formatOptionEntry(entry));
  } else {
    log(kInfo, "The changed options are really not used");
  }
  auto approximationModel = std::make_shared<QXApproxModelImpl>();
  approximationModel->setFunction(function.release(), nullptr, true);
  if (!ivResults.empty()) approximationModel->setValidationResults(0, &ivResults, false);
  trainer.reset();
  // The technique is stored as requested, so the three forms stay distinguishable in the model
  // although they share this method.
  return new QXDFModelImpl(static_cast<int32_t>(technique), inputSize, outputSize, {approximationModel}, true);
}

}  // namespace qxdf
}  // namespace k4core
}  // namespace qv
