/*
 * Trains a gradient-boosted tree model on a sample and records in the results how the run went. A
 * sample with several outputs goes to a componentwise driver, which receives this driver's details
 * object as the creator of further drivers; a sample with one output has its missing-value markers
 * turned into NaN and goes to XGBoostFactory. Drivers made by the creator share progress, random
 * generator and a memory-overflow flag with their parent. A separate function picks a marker value
 * that stands apart from given data.
 */
#include "tarn/gbrt/training/GBRTTrainDriver.h"

#include "tarn/common/input/EncodingOptions.h"
#include "tarn/gbrt/training/XGBoostFactory.h"
#include "tarn/hda/training/ComponentwiseTrainDriver.h"
#include "tarn/train/framework/GBRTOptions.h"
#include "tarn/train/framework/ProgressCallback.h"
#include "tarn/train/framework/TrainingOptions.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/options/Registry.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <set>
#include <vector>

namespace qv {
namespace k4core {
namespace model {

namespace ex = ::qv::toolbox::exception;
namespace opt = ::qv::toolbox::options;
namespace to = training_options;
namespace go = gbrt_options;
using linalg::Matrix;

namespace {

// Holds the state a driver shares with those created from it and acts as their creator, so a
// single object is passed to the componentwise driver.
class RealDetails : public GBRTTrainDriver::GBRTTrainDriverDetails, public HDA2::TrainDriverCreator {
 public:
  BasicTrainDriver* create(const std::shared_ptr<ProgressCallback>& shared,
                           const std::shared_ptr<random_generator>& sharedGenerator) const override {
    std::unique_ptr<GBRTTrainDriver> driver(
        new GBRTTrainDriver(shared ? shared->rootLog() : nullptr, shared ? shared->rootProgress() : nullptr));
    auto& d = static_cast<RealDetails&>(*driver->details);
    d.progress = shared;
    d.generator = sharedGenerator;
    // The pointer is copied at creation, so the parent has to set its flag before componentwise
    // training starts; a driver created earlier would not report to it.
    d.memoryOverflow = memoryOverflow;
    return driver.release();
  }

  std::shared_ptr<ProgressCallback> progress;
  std::shared_ptr<random_generator> generator;
  std::shared_ptr<std::atomic<bool>> memoryOverflow;
};

// The static cast holds because the constructor of GBRTTrainDriver puts a RealDetails into
// details; another type there would make it undefined behaviour.
RealDetails& realDetails(const GBRTTrainDriver& driver) { return static_cast<RealDetails&>(*driver.details); }

void logLine(vex::qx::ILog* log, vex::qx::ILog::ELogLevel level, const std::string& text) {
  if (log) log->log(level, text.c_str());
}

[[noreturn]] void outOfMemory() {
  QV_THROW(ex::OutOfMemoryException() << ex::ErrMessage(
               "Out of memory error: please consider reducing training dataset size."));
}

}  // namespace

GBRTTrainDriver::GBRTTrainDriver(vex::qx::ILog* log, vex::qx::IProgress* progress)
    : LoggedTraining(log, progress), details(new RealDetails()) {}
GBRTTrainDriver::~GBRTTrainDriver() = default;

SomeFunction* GBRTTrainDriver::train(const Matrix& X, const Matrix& Y, const SupplementaryData& supplementary,
                                     opt::OptionsMap& results) {
  return train(nullptr, Sample{X, Y, supplementary}, results);
}

// The caller owns the returned model, which is null if the factory gave none. Options are
// validated before they are read, and results are filled in on both paths.
SomeFunction* GBRTTrainDriver::train(const SomeFunction* initialModel, const Sample& sample, opt::OptionsMap& results) {
  beforeTrain(sample.inputs, sample.outputs, results);
  opt::Registry::instance()->validate(options);
  RealDetails& own = realDetails(*this);
  const std::shared_ptr<ProgressCallback> callback = trainingCallback(own.progress, *this, options);
  vex::qx::ILog* log = callback->rootLog();
  if (to::ErrorPredictors.readAndValidate(options))
    logLine(log, vex::qx::ILog::Warn, "No accuracy evaluation available for the GBRT technique");
  const vex::qx::ILog::ELogLevel level = encoding_options::trainingLogLevel().readAndValidate(options);
  const bool componentwise = sample.outputs.cols > 1;
  const std::string name = componentwise ? "componentwise GBRT approximator" : "GBRT approximator";
  logLine(log, level, (qv::toolbox::text::classicFormat("Creating %1%...") % name).str());
  std::unique_ptr<SomeFunction> result;
  if (componentwise) {
    HDA2::ComponentwiseTrainDriver driver(callback, own.generator, &own);
    // A fresh flag for this run, set before train so that the drivers made by create pick it up.
    own.memoryOverflow = std::make_shared<std::atomic<bool>>(false);
    driver.setOptions(options);
    // The scale is the number of outputs, for example 4 for four outputs, and is entered after
    // setOptions has handed over this driver's own options.
    driver.options[go::MaximalMemoryUsageScale.name()] =
        opt::OptionValue(static_cast<unsigned int>(sample.outputs.cols));
    result.reset(driver.train(initialModel, sample, results));
    if (to::SeedValue.findValue(driver.options) != driver.options.end())
      results[to::SeedValue.name()] = opt::OptionValue(to::SeedValue.readAndValidate(driver.options));
    results[go::MemoryOverflow.name()] = opt::OptionValue(own.memoryOverflow->load());
  } else {
    std::string reason;
    if (!checkInitialModel(initialModel, sample, reason))
      QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(reason));
    Sample copy = sample;
    const double marker = go::MissingValueMarker.readAndValidate(options);
    // False for a NaN marker, since NaN differs from itself; missing values then already have the
    // form the factory receives.
    if (marker == marker) {
      bool copied = false;
      for (int64_t r = 0; r < copy.inputs.rows; ++r)
        for (int64_t j = 0; j < copy.inputs.cols; ++j) {
          if (copy.inputs(r, j) != marker) continue;
          // The inputs are cloned at the first match only, because a plain copy of the sample may
          // share storage with the caller's matrix. Entries already passed held no marker, so the
          // scan can go on from here.
          if (!copied) {
            copy.inputs = sample.inputs.clone();
            copied = true;
          }
          copy.inputs(r, j) = std::numeric_limits<double>::quiet_NaN();
        }
    }
    GBRT::XGBoostFactory::CompletionStatus status = GBRT::XGBoostFactory::Completed;
    try {
      result.reset(GBRT::XGBoostFactory::create(initialModel, copy, options, callback, status));
    } catch (const std::bad_alloc&) {
      outOfMemory();
    }
    // A stopped run is noted in the results and the log, but a model built up to then is still
    // returned.
    if (!callback->proceed(0, 0, true)) {
      results[to::TrainExplicitlyAbortedByUser.name()] = opt::OptionValue(callback->interrupted());
      logLine(log, vex::qx::ILog::Warn, callback->stopReason());
    }
    const bool overflow = status == GBRT::XGBoostFactory::MemoryLimitReached;
    results[go::MemoryOverflow.name()] = opt::OptionValue(overflow);
    // The flag is only ever raised here, so one output that met the memory limit is enough for the
    // parent to report it.
    if (overflow && own.memoryOverflow) own.memoryOverflow->exchange(true);
  }
  results[go::SeedValue.name()] = opt::OptionValue(go::SeedValue.readAndValidate(options));
  results[to::Componentwise.name()] = opt::OptionValue(componentwise);
  results[to::ErrorPredictors.name()] = opt::OptionValue(false);
  if (sample.supplementary.weights.size > 0)
    results[to::SupplementaryDataUsed.name()] = opt::OptionValue(std::string("PointsWeight"));
  logLine(log, level, result ? name + " successfully created" : "Failed to create " + name);
  return result.release();
}

// No initial model is acceptable and leaves the reason empty. With several outputs the
// componentwise driver decides; otherwise all reasons are collected before they are formatted, so
// the user sees them together.
bool GBRTTrainDriver::checkInitialModel(const SomeFunction* initialModel, const Sample& sample, std::string& reason) {
  reason.clear();
  if (!initialModel) return true;
  if (sample.outputs.cols > 1) {
    RealDetails& own = realDetails(*this);
    const std::shared_ptr<ProgressCallback> callback = trainingCallback(own.progress, *this, options);
    HDA2::ComponentwiseTrainDriver driver(callback, own.generator, &own);
    driver.setOptions(options);
    return driver.checkInitialModel(initialModel, sample, reason);
  }
  std::vector<std::string> reasons;
  appendInitialModelSizeReasons(*initialModel, sample, reasons);
  GBRT::validateInitialModel(initialModel, sample, reasons);
  reason = formatInitialModelReasons(reasons);
  return reason.empty();
}

// Looks for a number that can mark missing values without meeting the data. An empty matrix gives
// 0, and one with no finite value gives the default.
double selectNanMarker(const Matrix& values, double defaultMarker) {
  if (values.rows == 0 || values.cols == 0) return 0.0;
  std::vector<double> mantissas;
  std::vector<int> exponents;
  bool zero = false;
  for (int64_t r = 0; r < values.rows; ++r)
    for (int64_t j = 0; j < values.cols; ++j) {
      const double v = values(r, j);
      if (!std::isfinite(v)) continue;
      int e = 0;
      // frexp splits v into a mantissa of magnitude 0.5 up to 1 and a power of two: 5 becomes
      // 0.625 and exponent 3. Zero gives 0 for both.
      mantissas.push_back(std::frexp(v, &e));
      exponents.push_back(e);
      zero = zero || v == 0.0;
    }
  if (exponents.empty()) return defaultMarker;
  std::sort(exponents.begin(), exponents.end());
  // Exponents of 1 or more mean that each finite value has magnitude 1 or more, so 0 is free.
  if (!zero && exponents.front() >= 1) return 0.0;
  exponents.erase(std::unique(exponents.begin(), exponents.end()), exponents.end());
  const int E = exponents.back();
  // Values lie below 2^E in magnitude and the marker is at least 4. For 0 and 5, E is 3 and the
  // marker is 32. The limit on E keeps the result finite: 1021 gives 2^1023.
  if (E < 1022) return 2.0 * std::ldexp(1.0, std::max(1, E + 1));
  const std::set<int> used(exponents.begin(), exponents.end());
  // Close to the largest double there is no room above the data, so the lowest exponent from 1
  // that no value uses is taken. For 0 and 1e308 that is 1, and the marker becomes 0.5 * 2 = 1.
  int k = 1;
  while (k < 1024 && used.count(k)) ++k;
  std::sort(mantissas.begin(), mantissas.end());
  // A mantissa found in no value cannot produce a match at whatever exponent, which still works
  // when all exponents up to 1023 are in use.
  const auto free = [&](double c) { return !std::binary_search(mantissas.begin(), mantissas.end(), c); };
  if (free(0.5)) return std::ldexp(0.5, k);
  if (free(-0.5)) return std::ldexp(-0.5, k);
  // Tries ever finer mantissas in both signs: 0.75 first, then 0.625, 0.75 and 0.875, and so on
  // with half the step. Infinity is the last resort.
  for (double u = 0.25; u > 2.220446049250313e-16; u *= 0.5)
    for (double c = 0.5 + u; c < 1.0; c += u) {
      if (free(c)) return std::ldexp(c, k);
      if (free(-c)) return std::ldexp(-c, k);
    }
  return std::numeric_limits<double>::infinity();
}

}  // namespace model
}  // namespace k4core
}  // namespace qv
