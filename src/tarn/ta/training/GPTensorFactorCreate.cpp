// Training of the Gaussian-process and sparse Gaussian-process tensor factors, with the
// linear-regression factor as their fall-back when the process turns out constant.
#include "tarn/common/normalization/StdDataNormalizer.h"
#include "tarn/gp/CovarianceCalculator.h"
#include "tarn/gp/GPCalculator.h"
#include "tarn/gp/GPFunction.h"
#include "tarn/gp/training/GPFactory.h"
#include "tarn/gp/training/SparseGPFactory.h"
#include "tarn/gp/training/GPUtilities.h"
#include "tarn/model/Sample.h"
#include "tarn/ta/GPTensorFactor.h"
#include "tarn/ta/LRTensorFactor.h"
#include "tarn/ta/SGPTensorFactor.h"
#include "tarn/ta/training/TensorFactorOptions.h"
#include "tarn/train/framework/GPOptions.h"
#include "tarn/train/framework/ProgressCallback.h"
#include "tarn/train/framework/TrainingOptions.h"
#include "toolbox/options/OptionBase.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <cmath>
#include <memory>
#include <string>

namespace qv {
namespace k4core {
namespace model {
namespace TA {

namespace opt = ::qv::toolbox::options;
namespace go = gp_options;
using linalg::Matrix;

namespace {

void setEnum(opt::OptionsMap& options, const opt::OptionEnum<go::GPOptimizationTarget>& option,
             go::GPOptimizationTarget value) {
  for (const auto& enumerator : option.enumerators())
    if (enumerator.first == value) options[option.name()] = opt::OptionValue(std::string(enumerator.second));
}

// Whether the calculator has normalizers and its active outputs are the columns of its
// weights; active receives their count.
bool usable(const GP::GPCalculator& g, int64_t& active) {
  if (!g.inputNormalizer || !g.outputNormalizer || g.outputNormalizer->usedSize() != g.posteriorAlpha.cols)
    return false;
  active = g.outputNormalizer->usedSize();
  return true;
}

// The calculator of the trained function when it is a usable process; null otherwise.
const GP::GPCalculator* usable(const SomeFunction* trained, int64_t& active) {
  const auto* function = dynamic_cast<const GP::GPFunction*>(trained);
  if (!function || !function->calculator()) return nullptr;
  return usable(*function->calculator(), active) ? function->calculator().get() : nullptr;
}

std::shared_ptr<const GP::CovarianceCalculator> covarianceOf(const GP::GPCalculator& g) {
  return std::shared_ptr<const GP::CovarianceCalculator>(g.createCovarianceCalculator(g.covarianceParameters));
}

GPTensorFactor* factorOf(const GP::GPCalculator& g) {
  return new GPTensorFactor(covarianceOf(g), std::make_shared<const StdDataNormalizer>(*g.inputNormalizer),
                            std::exp(2.0 * g.covarianceParameters.logNoiseStd), g.trainPoints);
}

SGPTensorFactor* factorOf(const GP::SparseGPFactory& g) {
  linalg::IndexVector order = g.pivot;
  bool identity = true;
  for (int64_t t = 0; t < order.size && identity; ++t) identity = order[t] == t;
  if (identity) order = linalg::IndexVector();
  return new SGPTensorFactor(covarianceOf(g), std::make_shared<const StdDataNormalizer>(*g.inputNormalizer),
                             std::exp(2.0 * g.covarianceParameters.logNoiseStd), g.trainPoints,
                             std::exp(2.0 * g.basePointsLogNoiseSigma), g.extraPoints, order);
}

// The options of a factor's process: no separate outputs, error predictors or trend, and
// the output normalization of the tensor model unless the process names its own.
opt::OptionsMap processOptions(const opt::OptionsMap& options) {
  opt::OptionsMap adjusted(options);
  adjusted[training_options::Componentwise.name()] = opt::OptionValue(false);
  adjusted[training_options::ErrorPredictors.name()] = opt::OptionValue(false);
  adjusted[go::Trend.name()] = opt::OptionValue(std::string("None"));
  if (!adjusted.count(go::DontNormalizeOutput.name()))
    adjusted[go::DontNormalizeOutput.name()] =
        opt::OptionValue(ta_options::DontNormalizeOutput.readAndValidate(options));
  return adjusted;
}

// Switches the target "Auto" of the caller's options to the one it does not resolve to;
// false for another target (no second training then).
bool switchOptimizationTarget(const opt::OptionsMap& options, opt::OptionsMap& adjusted) {
  if (go::OptimizationTarget.readAndValidate(options) != go::GPOptimizationTarget::Auto) return false;
  setEnum(adjusted, go::OptimizationTarget,
          GP::effectiveOptimizationTarget(adjusted) == go::GPOptimizationTarget::Likelihood
              ? go::GPOptimizationTarget::LoocvRms
              : go::GPOptimizationTarget::Likelihood);
  return true;
}

void logLine(const std::shared_ptr<ProgressCallback>& callback, vex::qx::ILog::ELogLevel level,
             const std::string& text) {
  if (callback)
    if (vex::qx::ILog* log = callback->rootLog()) log->log(level, text.c_str());
}

}  // namespace

TensorFactor* GPTensorFactor::create(const Matrix& points, const Matrix& values, const opt::OptionsMap& options,
                                     const std::shared_ptr<ProgressCallback>& callback) {
  opt::OptionsMap adjusted = processOptions(options);
  GP::checkDataset(points, values, adjusted);
  logLine(callback, vex::qx::ILog::Info, "Creating GP approximator...");
  Sample sample;
  sample.inputs = points;
  sample.outputs = values;
  std::unique_ptr<SomeFunction> trained(GP::GPFactoryBase::create(sample, nullptr, adjusted, callback));
  int64_t active = 0;
  if (const GP::GPCalculator* g = usable(trained.get(), active)) {
    if (active > 0) return factorOf(*g);
    if (switchOptimizationTarget(options, adjusted)) {
      trained.reset(GP::GPFactoryBase::create(sample, nullptr, adjusted, callback));
      const GP::GPCalculator* again = usable(trained.get(), active);
      if (again && active > 0) return factorOf(*again);
    }
  }
  return LRTensorFactor::create(points, values, options, callback);
}

TensorFactor* SGPTensorFactor::create(const Matrix& points, const Matrix& values, const opt::OptionsMap& options,
                                      const std::shared_ptr<ProgressCallback>& callback) {
  const int64_t requested = go::NumberOfBasePoints.readAndValidate(options);
  if (requested >= points.rows) {
    logLine(callback, vex::qx::ILog::Warn,
            (qv::toolbox::text::classicFormat(
                 "Sparse GP approximation cannot be used because tensor factor contains %1% points while "
                 "%2% pseudo points is requested. Using ordinary GP approximation.") %
             points.rows % requested)
                .str());
    return GPTensorFactor::create(points, values, options, callback);
  }
  opt::OptionsMap adjusted = processOptions(options);
  GP::checkDataset(points, values, adjusted);
  logLine(callback, vex::qx::ILog::Info, "Creating Sparse GP approximation...");
  // Values constant over all points make a constant model under any target, which the
  // sparse trainer refuses to train: the linear-regression factor at once.
  if (!go::DontNormalizeOutput.readAndValidate(adjusted) &&
      GP::createDataNormalizer(nullptr, values, false, GP::outputMeanOption(adjusted))->usedSize() == 0)
    return LRTensorFactor::create(points, values, options, callback);
  const auto train = [&]() {
    return std::unique_ptr<GP::SparseGPFactory>(
        GP::SparseGPFactory::train(points, nullptr, values, nullptr, Matrix(), adjusted, callback));
  };
  std::unique_ptr<GP::SparseGPFactory> trained = train();
  int64_t active = 0;
  if (!trained || !usable(*trained, active)) return nullptr;
  if (active > 0) return factorOf(*trained);
  if (switchOptimizationTarget(options, adjusted)) {
    trained = train();
    if (trained && usable(*trained, active) && active > 0) return factorOf(*trained);
  }
  return LRTensorFactor::create(points, values, options, callback);
}

}  // namespace TA
}  // namespace model
}  // namespace k4core
}  // namespace qv
