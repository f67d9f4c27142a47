/*
 * Turns a checked sample and a set of options into a trained model. checkInput logs and validates,
 * selectTrainDriver fixes the technique and seed in the driver's options, and buildModel validates
 * internally if asked, trains on the whole sample and lets fillModelInfo assemble the model and
 * its description. These steps have to run in that order, because later ones read the technique,
 * seed and other settings from the train driver rather than from options_. buildSubsample is a
 * separate route that trains on part of a sample with the technique chosen for the whole. The
 * training accuracy is computed separately, once a model exists.
 */
#include "anvil/approx/builder/QXApproxBuilderDriverImpl.h"

#include "anvil/approx/builder/BuilderReaders.h"
#include "anvil/approx/model/QXApproxModelImpl.h"
#include "anvil/approx/options/Options.h"
#include "anvil/approx/technique/AdvancedTechniqueSelection.h"
#include "anvil/approx/technique/TechniqueSelector.h"
#include "anvil/qx/BuildInfo.h"
#include "anvil/qx/callback/LoggerWatcherAdapter.h"
#include "core/PortableComPtr.h"
#include "tarn/common/surgery/ModelStructure.h"
#include "tarn/common/transformer/OutputTransformer.h"
#include "tarn/cv/IterativeCrossValidationCartesianInput.h"
#include "tarn/cv/IterativeCrossValidationSimple.h"
#include "tarn/ta/training/TensorFactorOptions.h"
#include "tarn/model/FunctionInterfaces.h"
#include "tarn/model/SomeFunction.h"
#include "tarn/statistics/ValidationResult.h"
#include "tarn/train/framework/TrainDriver.h"
#include "tarn/train/framework/TrainingOptions.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/options/EchoedName.h"
#include "toolbox/options/Registry.h"
#include "toolbox/text/LocaleFreeNumbers.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <limits>
#include <strings.h>

namespace qv {
namespace k4core {
namespace qxapprox {

namespace ex = qv::toolbox::exception;
namespace opt = qv::toolbox::options;
namespace to = qv::k4core::model::training_options;
using model::BasicTrainDriver;
using model::SomeFunction;
using opt::OptionsMap;
using opt::OptionValue;

namespace {

const char* const kInvalidArgument = "Invalid argument is given";

// Names that begin with two slashes are kept out of the logged option lists and of the options in
// the model's training details; a single leading slash does not hide a name.
bool hidden(const std::string& name) { return name.size() >= 2 && name[0] == '/' && name[1] == '/'; }

// A number that is neither normal nor zero: infinite, NaN or subnormal.
bool badValue(double v) {
  const int c = std::fpclassify(v);
  return c != FP_NORMAL && c != FP_ZERO;
}

// Stops at the first bad value. The row count is passed in, and validateOptions gives the inputs'
// count for the outputs too, so the outputs need at least as many rows as the inputs.
void checkValues(const linalg::Matrix& m, int64_t points, const char* message) {
  for (int64_t i = 0; i < points; ++i)
    for (int64_t j = 0; j < m.cols; ++j)
      if (badValue(m(i, j)))
        QV_THROW(ex::NanInfDataException("Invalid (NaN or Infinite) value encountered.") << ex::ErrMessage(message));
}

// For a train driver's options this gives the technique that was actually chosen, because
// selectTrainDriver writes it there.
std::string techniqueName(const OptionsMap& options) {
  return option::Technique.getEnumeratorName(option::Technique.readAndValidate(options));
}

}  // namespace

std::string formatOptionEntry(const std::pair<const std::string, OptionValue>& entry) {
  return "  " + entry.first + ": " + qv::toolbox::options::printValue(entry.second);
}

std::string localTimestamp() {
  const std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  // The month names are spelled out here because the ones from strftime would follow the host's
  // locale.
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Written as the C locale writes it, whatever locale the host's streams have.
  return qv::toolbox::text::formatPrintf("%04d-%s-%02d %02d:%02d:%02d", local.tm_year + 1900, months[local.tm_mon % 12],
                                         local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
}

// Gives a seed from 1 to 2147483646, so it is never 0 and survives the later casts to int32_t. It
// counts microseconds since local midnight: 1 second and 5 microseconds after midnight make
// 1000005 and the seed 1000006. At 01:00:00 exactly, 3600000000 is over the range, leaves
// 1452516354 and gives 1452516355.
uint32_t clockSeed() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&t, &local);
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() % 1000000;
  const uint64_t seconds = (static_cast<uint64_t>(local.tm_hour) * 60 + local.tm_min) * 60 + local.tm_sec;
  // The count outgrows 32 bits after a little more than an hour; the cast keeps the low bits,
  // which is enough for a seed.
  const uint32_t low = static_cast<uint32_t>(seconds * 1000000 + static_cast<uint64_t>(micros));
  return low % (2147483647u - 1u) + 1u;
}

std::vector<model::OutputTransformation> readOutputTransformations(const OptionsMap& map, uint64_t n) {
  return readOutputTransformations(option::OutputTransformation, map, n);
}

// Returns exactly n entries, one for each output, or throws. With n = 3, a list of 2 is an error,
// an empty list falls back to the option's default, and a single value is not subject to the
// length check.
std::vector<model::OutputTransformation> readOutputTransformations(const OutputTransformationOption& option,
                                                                   const OptionsMap& map, uint64_t n) {
  const std::string text = option.effectiveText(map);
  opt::VectorWithDefault<model::OutputTransformation> value = option.parse(text);
  // Done before the length check, so that an empty list means the default instead of a wrong
  // length.
  if (value.isList() && value.values->empty()) value = option.parse(opt::valueToString(option.defaultValue()));
  if (value.isList() && value.values->size() != n) {
    QV_THROW(ex::WrongOptionException() << ex::ErrMessage(
                 (qv::toolbox::text::classicFormat("Invalid \"%3%\"=\"%4%\" vector option length: %1% (%2% expected)") %
                  value.values->size() % n % option.name() % text)
                     .str()));
  }
  std::vector<model::OutputTransformation> out(n);
  if (n != 0 && value.isNothing()) {
    QV_THROW(ex::WrongOptionException() << ex::ErrMessage(
                 (qv::toolbox::text::classicFormat(
                      "Invalid \"%1%\"=\"%2%\" vector option: neither a value nor a list of values") %
                  option.name() % text)
                     .str()));
  }
  for (uint64_t i = 0; i < n; ++i) out[i] = value.at(i);
  return out;
}

// A matrix without a reference count does not hold on to its memory, so it is cloned; counted or
// empty ones are passed on as they are. fillModelInfo needs this because the stored sample has to
// last as long as the model.
model::Sample detachSample(const model::Sample& sample) {
  auto own = [](const linalg::Matrix& m) { return m.storage.refCount || m.rows == 0 || m.cols == 0 ? m : m.clone(); };
  model::Sample out;
  out.inputs = own(sample.inputs);
  out.outputs = own(sample.outputs);
  out.supplementary.outputNoiseVariance = own(sample.supplementary.outputNoiseVariance);
  const linalg::Vector& w = sample.supplementary.weights;
  out.supplementary.weights = w.storage.refCount || w.size == 0 ? w : w.clone();
  return out;
}

// Only an incremental driver receives the initial model, and only an incremental or extended one
// the weights and noise variances; a plain driver gets just inputs and outputs. Incremental is
// tested first, so a driver of both kinds keeps the initial model. The caller owns the result.
SomeFunction* trainWithDriver(BasicTrainDriver& driver, const SomeFunction* initialModel, const model::Sample& sample,
                              OptionsMap& used) {
  if (auto* incremental = dynamic_cast<model::IncrementalTrainingDriver*>(&driver))
    return incremental->train(initialModel, sample, used);
  if (auto* extended = dynamic_cast<model::ExtendedSampleTrainDriver*>(&driver))
    return extended->train(sample.inputs, sample.outputs, sample.supplementary, used);
  return driver.train(sample.inputs, sample.outputs, used);
}

// An error does not reach the caller as an exception: it is kept in lastError_ and logged at level
// 3.
void QXApproxBuilderDriverImpl::setOption(const std::string& name, const OptionValue& value) {
  try {
    options_[name] = value;
  } catch (const std::exception& e) {
    lastError_ = e.what();
    log(3, lastError_);
  } catch (...) {
    lastError_ = "Unknown exception caught!";
    log(3, lastError_);
  }
}

void QXApproxBuilderDriverImpl::setOptionFromText(const std::string& name, const std::string& text) {
  try {
    auto it = options_.find(name);
    // Alternative 0 of the variant is the string, so its text is replaced in place. A value of
    // another type gives way to a new string value; the text is not parsed here.
    if (it != options_.end() && it->second.index() == 0)
      std::get<std::string>(it->second) = text;
    else
      options_[name] = OptionValue(text);
  } catch (const std::exception& e) {
    lastError_ = e.what();
    log(3, lastError_);
  } catch (...) {
    lastError_ = "Unknown exception caught!";
    log(3, lastError_);
  }
}

void QXApproxBuilderDriverImpl::log(int level, const std::string& message) const {
  // Messages below the configured level are dropped, as is everything when no logger is set.
  if (!logger_ || level < logLevel_) return;
  try {
    logger_->log(level, message);
  } catch (...) {
  }
}

void QXApproxBuilderDriverImpl::logSection(const std::string& message) const {
  log(1, "\n");
  log(1, message);
}

// Runs the complete sequence for one sample. A caller that passes no info gets the model alone, as
// the local one is dropped on return. The training accuracy is not computed here.
QXApproxModelImpl* QXApproxBuilderDriverImpl::build(const SampleData& sample, const SomeFunction* initialModel,
                                                    ModelInfo* info) {
  checkInput(sample);
  std::shared_ptr<BasicTrainDriver> driver;
  {
    std::unique_ptr<QXApproxTechniqueSelectorImpl> selector(
        QXApproxTechniqueSelectorImpl::create(sample, initialModel, options_));
    driver = selectTrainDriver(*selector);
  }
  ModelInfo local;
  return buildModel(driver, sample, initialModel, info ? *info : local);
}

// The options are logged before they are validated, so the log shows what was set even when
// validation throws.
void QXApproxBuilderDriverImpl::checkInput(const SampleData& sample) const {
  logSection("The following options are specified:");
  for (const auto& entry : options_) {
    if (hidden(entry.first)) continue;
    log(1, (qv::toolbox::text::classicFormat("  %s: %s") % entry.first % opt::valueToString(entry.second)).str());
  }
  // This only warns; the option keeps its value here.
  if (option::HDAFDSigmoid.readAndValidate(options_) == Options::HDAFDSigmoid::Adaptive) {
    log(2, (qv::toolbox::text::classicFormat(
                "The value '%1%' for option '%2%' is deprecated! This value will be perceived as '%3%'.") %
            "Adaptive" % option::HDAFDSigmoid.name() % "Ordinary")
               .str());
  }
  logSection("Checking input data and options...");
  validateOptions(options_, sample);
  log(1, (qv::toolbox::text::classicFormat("Effective input size: %d") % sample.effectiveInputDimension).str());
  if (sample.effectiveInputDimension == 0) log(2, "Effective dimensionality of input vector is zero!");
  log(1, (qv::toolbox::text::classicFormat("Effective output size: %d") % sample.effectiveOutputDimension).str());
  if (sample.effectiveOutputDimension == 0) log(2, "Effective dimensionality of output vector is zero!");
  log(1, (qv::toolbox::text::classicFormat("Duplicate samples: %d") % sample.duplicatesCount).str());
  if (sample.ambiguousCount != 0)
    log(2, (qv::toolbox::text::classicFormat("Model has ambiguous points: %d") % sample.ambiguousCount).str());
  log(1, (qv::toolbox::text::classicFormat("Total number of samples: %d") % sample.inputs.rows).str());
}

// Checks names first, then values, then the sample. It changes nothing and reports problems by
// throwing.
void QXApproxBuilderDriverImpl::validateOptions(const OptionsMap& options, const SampleData& sample) {
  const std::shared_ptr<opt::Registry> registry = opt::Registry::instance();
  for (const auto& entry : options) {
    // Names with a leading slash skip the name lookup, though registry->validate below still
    // receives them.
    if (!entry.first.empty() && entry.first[0] == '/') continue;
    if (registry->find(entry.first).empty())
      QV_THROW(ex::WrongOptionException()
               << ex::ErrMessage((qv::toolbox::text::classicFormat("Unknown option is specified: '%1%'!") %
                                  opt::echoedName(entry.first))
                                     .str()));
  }
  const std::vector<double> mean = option::GPMeanValue.parse(option::GPMeanValue.effectiveText(options));
  // An empty list is accepted; otherwise there must be one mean value for each output column.
  if (!mean.empty() && static_cast<int64_t>(mean.size()) != sample.outputs.cols)
    QV_THROW(ex::WrongOptionException() << ex::ErrMessage(
                 (qv::toolbox::text::classicFormat("Unconformed value dimension in option '%1%'") %
                  option::GPMeanValue.name())
                     .str()));
  registry->validate(options);
  // Called only for its checks, as the result is dropped: subset settings that do not fit the
  // number of rows are found before training starts. It is left out when an outer validation
  // session is already running.
  if (option::InternalValidation.readAndValidate(options) && !to::IterativeIVSessionIsRunning.readAndValidate(options))
    qx::readIVOptions(static_cast<uint64_t>(sample.inputs.rows), options, option::IVSubsetCount, option::IVSubsetSize,
                      option::IVTrainingCount, option::IVSavePredictions);
  if (sample.inputs.rows > 0) {
    checkValues(sample.inputs, sample.inputs.rows,
                "Incorrect (NaN or Inf or denormalized zero) value is found in the training sample inputs!");
    checkValues(sample.outputs, sample.inputs.rows,
                "Incorrect (NaN or Inf or denormalized zero) value is found in the training sample outputs!");
  }
}

// Creates the driver for the chosen technique and gives it a complete set of options. Two choices
// become concrete here, the technique and the seed, so that what is later read from the driver's
// options is what was really used.
std::shared_ptr<BasicTrainDriver> QXApproxBuilderDriverImpl::selectTrainDriver(
    const QXApproxTechniqueSelectorImpl& selector) const {
  const Options::Technique technique = selector.selectTechnique(logger_);
  const std::string name = option::Technique.getEnumeratorName(technique);
  vex::qx::ILog* rawLog = nullptr;
  if (!LoggerWatcherAdapter::create(logger_, logLevel_, watcher_, &rawLog) || !rawLog) throw std::bad_alloc();
  vex::qx::PortableComPtr<vex::qx::ILog> log;
  // create hands over a reference that is already counted, so it is attached without adding
  // another.
  log.attach(rawLog);
  void* p = nullptr;
  vex::qx::PortableComPtr<vex::qx::IProgress> progress;
  // Progress is optional: if the log object does not offer the interface, progress stays empty and
  // the driver is created without it.
  if (rawLog->QueryInterface(vex::qx::IID_IProgress, &p) == 0) progress.attach(static_cast<vex::qx::IProgress*>(p));
  std::shared_ptr<BasicTrainDriver> driver(selector.createTrainDriver(technique, log.get(), progress.get()));
  if (!driver)
    QV_THROW(
        ex::WrongOptionException() << ex::ErrMessage(
            (qv::toolbox::text::classicFormat("Failed to create train driver for the '%1%' technique!") % name).str()));
  OptionsMap driverOptions = selector.options();
  {
    auto it = driverOptions.find(option::Technique.name());
    const OptionValue wanted(static_cast<int>(technique));
    // Replaces an automatic choice with the technique that was selected, which techniqueName and
    // fillModelInfo read later.
    if (it == driverOptions.end() || !(it->second == wanted)) driverOptions[option::Technique.name()] = wanted;
  }
  // Has to be read before the next line sets the option to true, or each run would take the
  // configured seed. In a run that is not deterministic the clock supplies the seed, which is then
  // stored like a configured one and ends up in the model info.
  const bool deterministic = option::Deterministic.readAndValidate(driverOptions);
  driverOptions[option::Deterministic.name()] = OptionValue(true);
  const unsigned int seed = deterministic ? option::Seed.readAndValidate(driverOptions) : clockSeed();
  {
    auto it = driverOptions.find(option::Seed.name());
    const OptionValue wanted(seed);
    if (it == driverOptions.end() || !(it->second == wanted)) driverOptions[option::Seed.name()] = wanted;
  }
  driver->setOptions(driverOptions);
  return driver;
}

// Checks the initial model, warns about data the technique will not use, validates internally,
// then trains on the whole sample. Returns null when the driver yields no function, leaving it to
// the caller to report that.
QXApproxModelImpl* QXApproxBuilderDriverImpl::buildModel(const std::shared_ptr<BasicTrainDriver>& driver,
                                                         const SampleData& sample, const SomeFunction* initialModel,
                                                         ModelInfo& info) const {
  auto* incremental = dynamic_cast<model::IncrementalTrainingDriver*>(driver.get());
  const model::Sample trainingSample = sample.sample();
  if (incremental && initialModel) {
    std::string reason;
    // An unsuitable initial model is refused before the possibly long validation and training
    // begin.
    if (!incremental->checkInitialModel(initialModel, trainingSample, reason))
      QV_THROW(ex::InvalidProblem("The problem given is ill formulated.") << ex::ErrMessage(reason));
  }
  if (!incremental) {
    const std::string technique = techniqueName(driver->options);
    if (initialModel)
      log(2, (qv::toolbox::text::classicFormat("%1% approximation technique ignores initial model given.") % technique)
                 .str());
    // Weights and noise variances reach only incremental and extended drivers (see
    // trainWithDriver), so for a plain driver the log says they are not used.
    if (!dynamic_cast<model::ExtendedSampleTrainDriver*>(driver.get())) {
      if (sample.supplementaryData.weights.size != 0)
        log(2, (qv::toolbox::text::classicFormat("%1% technique ignores points weights given.") % technique).str());
      else if (sample.supplementaryData.outputNoiseVariance.rows != 0 &&
               sample.supplementaryData.outputNoiseVariance.cols != 0)
        log(2,
            (qv::toolbox::text::classicFormat("%1% technique ignores output noise variance given.") % technique).str());
    }
  }
  // Comes before the final training so that its results are in info when fillModelInfo attaches
  // them to the model.
  performInternalValidation(driver, sample, initialModel, info);
  const std::string modelName = comment_.empty() ? std::string("approximation") : comment_;
  logSection((qv::toolbox::text::classicFormat("Building %1%...") % modelName).str());
  OptionsMap used;
  std::unique_ptr<SomeFunction> function(trainWithDriver(*driver, initialModel, trainingSample, used));
  if (!driver->options.empty()) {
    log(0, (qv::toolbox::text::classicFormat("The following options are really used for %1%:") % modelName).str());
    for (const auto& entry : driver->options)
      if (!hidden(entry.first)) log(0, formatOptionEntry(entry));
  } else {
    log(0, (qv::toolbox::text::classicFormat("The changed options are really not used for %1%") % modelName).str());
  }
  if (!function) return nullptr;
  info.auxiliaryOptions = driver->options;
  info.options = options_;
  info.details = used;
  info.comment = comment_;
  // fillModelInfo attaches an accuracy that is not empty, so one left over from the initial
  // model's info or an earlier use of info has to go first.
  info.trainingAccuracy.clear();
  return fillModelInfo(function.release(), driver->options, sample, info);
}

// The technique is chosen on the full sample, so each subsample is trained with the technique the
// whole would get, while the training data comes from the subsample alone.
QXApproxModelImpl* QXApproxBuilderDriverImpl::buildSubsample(const SampleData& fullSample, const SampleData& subsample,
                                                             const SomeFunction* initialModel) const {
  // The row check also keeps n - m below from wrapping around, as both are unsigned.
  if (subsample.outputs.cols != fullSample.outputs.cols || subsample.inputs.cols != fullSample.inputs.cols ||
      subsample.inputs.rows > fullSample.inputs.rows) {
    QV_THROW(ex::WrongArgumentException(kInvalidArgument)
             << ex::ErrMessage((qv::toolbox::text::classicFormat(
                                    "The subsample (%1% points, %2% inputs, %3% outputs) does not fit the full sample "
                                    "(%4% points, %5% inputs, %6% outputs).") %
                                subsample.inputs.rows % subsample.inputs.cols % subsample.outputs.cols %
                                fullSample.inputs.rows % fullSample.inputs.cols % fullSample.outputs.cols)
                                   .str()));
  }
  checkInput(subsample);
  std::shared_ptr<BasicTrainDriver> driver;
  {
    std::unique_ptr<QXApproxTechniqueSelectorImpl> selector(
        QXApproxTechniqueSelectorImpl::create(fullSample, initialModel, options_));
    driver = selectTrainDriver(*selector);
  }
  const std::string technique = techniqueName(driver->options);
  const std::string insufficient =
      (qv::toolbox::text::classicFormat(
           "The %1% technique is selected, but the sample size is not sufficient to perform internal "
           "validation with this technique. Please select another approximation technique manually or "
           "disable internal validation.") %
       technique)
          .str();
  std::shared_ptr<BasicTrainDriver> validationDriver;
  if (auto* advanced = dynamic_cast<AdvancedTechniqueSelection*>(driver.get())) {
    const uint64_t n = static_cast<uint64_t>(fullSample.inputs.rows);
    const uint64_t m = static_cast<uint64_t>(subsample.inputs.rows);
    // The number of points left out is turned into a number of subsets, rounded up. With 100
    // points of which 80 are used, 20 are left out and (100 + 19) / 20 gives 5; with 70 used, 129
    // / 30 gives 4. Equal sizes count as one point left out, which also avoids a division by zero.
    const uint64_t o = (n == m || n - m == 1) ? 1 : n - m;
    validationDriver.reset(advanced->substituteTrainDriver(fullSample, (n + o - 1) / o));
  } else {
    try {
      driver->check(subsample.inputs.rows, static_cast<int64_t>(subsample.effectiveInputDimension),
                    static_cast<int64_t>(subsample.effectiveOutputDimension));
    } catch (const ex::Exception&) {
      QV_THROW(ex::WrongOptionException() << ex::ErrMessage(insufficient));
    }
  }
  // Without a substitute, the driver chosen for the full sample does the training.
  if (!validationDriver) validationDriver = driver;
  logSection("Building approximation for validation session...");
  // Tested on validationDriver, since a substitute may be of another kind than the driver it
  // replaces.
  auto* incremental = dynamic_cast<model::IncrementalTrainingDriver*>(validationDriver.get());
  const model::Sample part = subsample.sample();
  if (incremental && initialModel) {
    std::string reason;
    if (!incremental->checkInitialModel(initialModel, part, reason))
      QV_THROW(ex::InvalidProblem("The problem given is ill formulated.") << ex::ErrMessage(reason));
  } else if (initialModel) {
    log(2, (qv::toolbox::text::classicFormat("%1% approximation technique ignores initial model given.") % technique)
               .str());
  }
  OptionsMap used;
  std::unique_ptr<SomeFunction> function(trainWithDriver(*validationDriver, initialModel, part, used));
  std::unique_ptr<QXApproxModelImpl> model(new QXApproxModelImpl());
  // Only the function is set. The description, statistics and training details that fillModelInfo
  // adds are not filled in here.
  model->setFunction(function.release(), nullptr, true);
  return model.release();
}

// Estimates accuracy by training on parts of the sample and checking on what was left out, and
// puts the results into info. The session models are dropped; only the accuracy and the validation
// settings are kept.
void QXApproxBuilderDriverImpl::performInternalValidation(const std::shared_ptr<BasicTrainDriver>& driver,
                                                          const SampleData& sample, const SomeFunction* initialModel,
                                                          ModelInfo& info) const {
  const std::string technique = techniqueName(driver->options);
  // The second condition keeps a training run that is itself a validation session from starting a
  // validation of its own.
  if (!option::InternalValidation.readAndValidate(driver->options) ||
      to::IterativeIVSessionIsRunning.readAndValidate(driver->options)) {
    info.internalValidation = false;
    return;
  }
  info.internalValidation = true;
  // Needed because the sessions may run on the same driver that trains the final model: the change
  // below and each setOptions in the loop must not leak into that training.
  ScopedOptionsRestore restore(driver->options, nullptr);
  driver->options["/HDA/ErrorPredictors"] = OptionValue(false);
  const unsigned int seed = option::IVDeterministic.readAndValidate(driver->options)
                                ? option::IVSeed.readAndValidate(driver->options)
                                : clockSeed();
  logSection((qv::toolbox::text::classicFormat("Performing Internal Validation%1%%2%...") %
              (comment_.empty() ? "" : " for ") % comment_)
                 .str());
  const uint64_t n = static_cast<uint64_t>(sample.inputs.rows);
  const qx::IVCommonOptions iv = qx::readIVOptions(n, driver->options, option::IVSubsetCount, option::IVSubsetSize,
                                                   option::IVTrainingCount, option::IVSavePredictions);
  // With fewer than two subsets nothing would remain to train on once one is held out. The check
  // also protects the division by subsetCount further down.
  if (iv.subsetCount < 2) {
    QV_THROW(ex::WrongOptionException() << ex::ErrMessage(
                 (qv::toolbox::text::classicFormat(
                      "The %1% technique is selected, but the sample size is not sufficient to perform "
                      "internal validation with this technique. Please select another approximation "
                      "technique manually or disable internal validation.") %
                  technique)
                     .str()));
  }
  log(1, "Internal Validation Parameters:");
  log(1, (qv::toolbox::text::classicFormat("- subset count: %d") % iv.subsetCount).str());
  log(1, (qv::toolbox::text::classicFormat("- validation sessions: %d") % iv.trainingCount).str());
  log(1, (qv::toolbox::text::classicFormat("- random seed: %d") % seed).str());

  std::shared_ptr<BasicTrainDriver> validationDriver;
  if (auto* advanced = dynamic_cast<AdvancedTechniqueSelection*>(driver.get())) {
    validationDriver.reset(advanced->substituteTrainDriver(sample, iv.subsetCount));
  } else {
    // Asks whether the technique can train on the sample less one subset: 100 points in 10 subsets
    // give 100 - 10 = 90. An empty sample is checked as one point.
    driver->check(n == 0 ? 1 : static_cast<int64_t>(n - n / iv.subsetCount),
                  static_cast<int64_t>(sample.effectiveInputDimension),
                  static_cast<int64_t>(sample.effectiveOutputDimension));
  }
  if (!validationDriver) validationDriver = driver;
  // Taken after the error predictors were switched off, so the sessions inherit that when the
  // driver validates itself.
  OptionsMap validationOptions = validationDriver->options;
  {
    // The output transformations are chosen once, on the whole sample, for every session.
    const model::Sample whole = sample.sample();
    const std::vector<model::OutputTransformation> requested =
        readOutputTransformations(validationOptions, static_cast<uint64_t>(sample.outputs.cols));
    OptionsMap effective;
    translateTechniqueOptions(option::Technique.readAndValidate(driver->options), initialModel, whole,
                              validationOptions, effective);
    const model::OutputTransformer::Kinds resolved =
        model::OutputTransformer::select(requested, whole, initialModel, effective, nullptr, nullptr);
    opt::VectorWithDefault<model::OutputTransformation> fixed;
    // A single kind is written as a scalar and several as a list with one entry for each. Writing
    // the result back keeps a session from choosing again on its smaller part.
    if (resolved.size() == 1)
      fixed.scalar = resolved.front();
    else
      fixed.values = std::make_shared<std::vector<model::OutputTransformation>>(resolved);
    validationOptions[option::OutputTransformation.name()] = option::OutputTransformation.formatValue(fixed);
  }

  const model::SupplementaryData& supplementary = sample.supplementaryData;
  std::unique_ptr<model::IterativeCrossValidation> validator;
  if (tensoredTechnique(technique)) {
    // A tensored technique validates on whole levels of its factors, so that every
    // training part keeps the grid, unless it runs dry.
    OptionsMap tensorOptions;
    // A substitute driver may settle its options only for a given sample, so the dry-run setting
    // is read from the effective options rather than the configured ones.
    if (auto* advanced = dynamic_cast<AdvancedTechniqueSelection*>(validationDriver.get()))
      advanced->effectiveOptions(initialModel, sample.sample(), tensorOptions);
    else
      tensorOptions = validationDriver->options;
    if (model::ta_options::DryRun.readAndValidate(tensorOptions))
      validator = model::IterativeCrossValidationSimple::create(sample.inputs, sample.outputs, &supplementary);
    else
      validator = model::IterativeCrossValidationCartesianInput::create(sample.inputs, sample.outputs, tensorOptions,
                                                                        &supplementary);
  } else {
    validator = model::IterativeCrossValidationSimple::create(sample.inputs, sample.outputs, &supplementary);
  }
  // Seed, missing-value marker, partitioning and retained data are all set before beginValidation.
  validator->setRandomSeed(seed);
  validator->setMissingValueMarker(option::Service_MissingValueMarker.readAndValidate(driver->options));
  validator->setPartitioning(static_cast<unsigned int>(iv.subsetCount), static_cast<unsigned int>(iv.trainingCount));
  // The composite-model option counts only when predictions are not saved and partial linear
  // outputs are off.
  if (iv.savePredictions || option::Service_PartialLinearOutputs.readAndValidate(driver->options))
    validator->setRetainedData(3);
  else if (option::Service_BuildingCompositeModel.readAndValidate(driver->options))
    validator->setRetainedData(2);
  validator->beginValidation();
  // The validator adjusts this copy once, and each session then starts from the same options.
  OptionsMap sessionOptions = validationOptions;
  validator->prepareTrainingOptions(sessionOptions);

  // Declared outside the loop so that the last session's model is still alive when
  // finalizeValidation runs.
  std::unique_ptr<SomeFunction> sessionModel;
  for (int session = 1;; ++session) {
    logSection((qv::toolbox::text::classicFormat("Performing validation session #%1%...") % session).str());
    model::Sample part;
    validator->readLearningData(model::IterativeCrossValidation::LEARNING_INPUTS, part.inputs);
    validator->readLearningData(model::IterativeCrossValidation::LEARNING_OUTPUTS, part.outputs);
    linalg::Matrix noise, weights;
    if (validator->readLearningData(model::IterativeCrossValidation::LEARNING_NOISE_VARIANCES, noise))
      part.supplementary.outputNoiseVariance = noise;
    // Weights arrive as a matrix, of which the first column is the vector the sample expects.
    if (validator->readLearningData(model::IterativeCrossValidation::LEARNING_WEIGHTS, weights))
      part.supplementary.weights = weights.col(0);
    // Set again for each session, so that changes a driver makes to its options while training do
    // not carry over to the next.
    validationDriver->setOptions(sessionOptions);
    OptionsMap used;
    sessionModel.reset(trainWithDriver(*validationDriver, initialModel, part, used));
    // The validator decides when to stop, so at least one session is trained; false means there is
    // no further part to read.
    if (!validator->finishTrainingSession(sessionModel.get())) break;
  }
  std::unique_ptr<model::ValidationResult> results;
  validator->finalizeValidation(results);
  logSection("Validation Result:");
  if (results) log(1, model::CrossValidation::formatReport(*results, false));
  info.ivAccuracy = results ? *results : model::ValidationResult();
  info.ivSubsetCount = static_cast<int32_t>(iv.subsetCount);
  info.ivTrainingCount = static_cast<int32_t>(iv.trainingCount);
  // clockSeed stays below 2147483647, so a seed taken from the clock is stored unchanged.
  info.ivRandomSeed = static_cast<int32_t>(seed);
}

// Takes ownership of function and builds the model around it. Data passes both ways: info supplies
// accuracies, options and comment to the model, and the model then supplies its sizes and features
// to info.
QXApproxModelImpl* QXApproxBuilderDriverImpl::fillModelInfo(SomeFunction* function, const OptionsMap& driverOptions,
                                                            const SampleData& sample, ModelInfo& info) const {
  // Owned from the first line, so the function is freed if a later step throws before the model
  // takes it over.
  std::unique_ptr<SomeFunction> owned(function);
  info.builderId = qx::buildStamp();
  info.setTrainingDataset(sample, QXApproxModelImpl::getCategoricalInputSizes(function),
                          QXApproxModelImpl::getCategoricalOutputSizes(function));
  info.interfaceName = "QXApproxBuilderDriver";
  info.technique = techniqueName(driverOptions);
  info.timestamp = localTimestamp();
  // Read from the driver's options, where selectTrainDriver has put the seed really used, even
  // when it came from the clock.
  info.randomSeed = static_cast<int32_t>(option::Seed.readAndValidate(driverOptions));
  std::unique_ptr<QXApproxModelImpl> model(new QXApproxModelImpl());
  model->setFunction(owned.release(), nullptr, true);
  if (!info.ivAccuracy.empty()) model->setValidationResults(InternalValidation, &info.ivAccuracy, false);
  if (!info.trainingAccuracy.empty()) model->setValidationResults(TrainingSetAccuracy, &info.trainingAccuracy, false);
  // Relies on the four statistics kinds having consecutive values that start at
  // TrainingInputStatistics, in the same order as the components of info.
  for (int component = 0; component < 4; ++component)
    setValidationStatistics(model.get(), TrainingInputStatistics + component,
                            info.trainingDatasetStatistics(component));
  model->trainingDetails.technique = info.technique;
  model->trainingDetails.samplePointsNumber = info.samplePointsNumber;
  model->trainingDetails.duplicateSamplePoints = info.duplicatePoints;
  model->trainingDetails.ambiguousPoints = info.ambiguousPoints;
  auto modelOptions = std::make_shared<OptionsMap>();
  for (const auto& entry : info.options)
    if (!hidden(entry.first)) modelOptions->insert(entry);
  model->trainingDetails.options = modelOptions;
  // Falls back to the option's default when the driver's options do not set it. Only On stores the
  // sample; an automatic setting does not.
  const auto storeIt = option::StoreTrainingSample.findValue(driverOptions);
  const auto store = option::StoreTrainingSample.readAndValidate(
      storeIt == driverOptions.end() ? option::StoreTrainingSample.defaultValue() : storeIt->second);
  if (store == opt::OptionAutoBool::On) {
    // The stored sample must not point into the caller's buffers, which may be gone while the
    // model is still in use.
    const model::Sample detached = detachSample(sample.sample());
    model->trainingDetails.trainingDataset.inputs = detached.inputs;
    model->trainingDetails.trainingDataset.outputs = detached.outputs;
    model->trainingDetails.trainingDataset.outputNoiseVariance = detached.supplementary.outputNoiseVariance;
    model->trainingDetails.trainingDataset.pointsWeights = detached.supplementary.weights;
  }
  model->comment = std::make_shared<const std::string>(info.comment);
  // Features and sizes are asked of the model, so this has to come after setFunction.
  info.aeAvailable = model->hasFeature(FeatureAccuracyEvaluation);
  info.peAvailable = model->hasFeature(FeatureProbabilities);
  info.staticSmoothnessAvailable = model->hasFeature(FeatureStaticSmoothing);
  info.outputsRearrangementAvailable = model->hasFeature(FeatureOutputsRearrangement);
  // Starts as zeros, with one row for each output and one column for each input.
  info.smoothnessFactor =
      linalg::Matrix(static_cast<int64_t>(model->getSizeF()), static_cast<int64_t>(model->getSizeX()), 0.0);
  info.inputSize = static_cast<int32_t>(model->getSizeX());
  info.outputSize = static_cast<int32_t>(model->getSizeF());
  info.peSizes.clear();
  for (uint64_t i = 0; i < model->getSizeF(); ++i) info.peSizes.push_back(static_cast<int32_t>(model->getSizeP(i)));
  // Done last because it writes out what was gathered above. A later change to info has to be
  // written again, as the API's build does after adding the accuracy.
  model->info = info.toJson();
  return model.release();
}

// The seed is the one in the driver's options, so choosing a limited subset of points can be
// repeated from the recorded seed.
TrainingAccuracySettings QXApproxBuilderDriverImpl::trainingAccuracySettings(const OptionsMap& options) {
  TrainingAccuracySettings settings;
  settings.skipNanInputs = option::InputNanMode.readAndValidate(options) == Options::InputNanMode::Ignore;
  settings.skipNanOutputs = option::OutputNanMode.readAndValidate(options) == Options::OutputNanMode::Ignore;
  settings.subsetLimit = option::TrainingAccuracySubsetSize.readAndValidate(options);
  settings.seed = option::Seed.readAndValidate(options);
  return settings;
}

void QXApproxBuilderDriverImpl::calculateApproximationErrors(const SomeFunction* function,
                                                             const std::vector<SampleData>& samples,
                                                             const OptionsMap& options, ModelInfo& info,
                                                             const std::function<void(const std::string&)>& logger) {
  // Cleared before the early return, so a calculation that is skipped leaves an empty result, and
  // callers test for that.
  info.trainingAccuracy.clear();
  if (!function || option::Service_BuildingCompositeModel.readAndValidate(options) ||
      option::Service_PartialLinearOutputs.readAndValidate(options))
    return;
  TrainingAccuracySettings settings = trainingAccuracySettings(options);
  // Gradient-boosted trees take missing inputs themselves.
  settings.skipNanInputs = settings.skipNanInputs && !model::hasXGBoostFunction(function);
  if (logger)
    settings.subsetNote = [&logger](uint64_t limit) {
      logger((qv::toolbox::text::classicFormat(
                  "Due to the sample size, only a limited subset of %1% points selected from the training "
                  "set will be used to calculate model accuracy on the training set (check the %2% option "
                  "value).") %
              limit % option::TrainingAccuracySubsetSize.name())
                 .str());
    };
  info.trainingAccuracy = calculateTrainingAccuracy(*function, samples, settings, &info.trainingAccuracyPoints);
}

// Compares names without regard to case. An unknown name throws instead of giving false, so that a
// misspelled technique is not quietly validated on the simple partition.
bool QXApproxBuilderDriverImpl::tensoredTechnique(const std::string& name) {
  for (const auto& word : option::Technique.enumerators()) {
    if (strcasecmp(word.second.c_str(), name.c_str()) == 0)
      return word.first == Options::Technique::TA || word.first == Options::Technique::TGP;
  }
  QV_THROW(ex::WrongArgumentException(kInvalidArgument)
           << ex::ErrMessage((qv::toolbox::text::classicFormat("Invalid technique name: %1%") % name).str()));
}

}  // namespace qxapprox
}  // namespace k4core
}  // namespace qv
