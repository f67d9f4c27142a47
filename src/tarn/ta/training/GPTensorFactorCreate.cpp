// Training of the Gaussian-process tensor factor, with the linear-regression factor as its
// fall-back when no usable process results.
#include "tarn/common/normalization/StdDataNormalizer.h"
#include "tarn/gp/CovarianceCalculator.h"
#include "tarn/gp/GPCalculator.h"
#include "tarn/gp/GPFunction.h"
#include "tarn/gp/training/GPFactory.h"
#include "tarn/gp/training/GPUtilities.h"
#include "tarn/model/Sample.h"
#include "tarn/ta/GPTensorFactor.h"
#include "tarn/ta/LRTensorFactor.h"
#include "tarn/ta/training/TensorFactorOptions.h"
#include "tarn/train/framework/GPOptions.h"
#include "tarn/train/framework/ProgressCallback.h"
#include "tarn/train/framework/TrainingOptions.h"
#include "toolbox/options/OptionBase.h"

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

// The calculator of the trained function when it is a process with normalizers whose
// active outputs are the columns of its weights; null otherwise. active receives their
// count.
const GP::GPCalculator* usable(const SomeFunction* trained, int64_t& active) {
  const auto* function = dynamic_cast<const GP::GPFunction*>(trained);
  if (!function || !function->calculator()) return nullptr;
  const GP::GPCalculator& g = *function->calculator();
  if (!g.inputNormalizer || !g.outputNormalizer || g.outputNormalizer->usedSize() != g.posteriorAlpha.cols)
    return nullptr;
  active = g.outputNormalizer->usedSize();
  return &g;
}

GPTensorFactor* factorOf(const GP::GPCalculator& g) {
  return new GPTensorFactor(
      std::shared_ptr<const GP::CovarianceCalculator>(g.createCovarianceCalculator(g.covarianceParameters)),
      std::make_shared<const StdDataNormalizer>(*g.inputNormalizer), std::exp(2.0 * g.covarianceParameters.logNoiseStd),
      g.trainPoints);
}

}  // namespace

TensorFactor* GPTensorFactor::create(const Matrix& points, const Matrix& values, const opt::OptionsMap& options,
                                     const std::shared_ptr<ProgressCallback>& callback) {
  opt::OptionsMap adjusted(options);
  adjusted[training_options::Componentwise.name()] = opt::OptionValue(false);
  adjusted[training_options::ErrorPredictors.name()] = opt::OptionValue(false);
  adjusted[go::Trend.name()] = opt::OptionValue(std::string("None"));
  if (!adjusted.count(go::DontNormalizeOutput.name()))
    adjusted[go::DontNormalizeOutput.name()] =
        opt::OptionValue(ta_options::DontNormalizeOutput.readAndValidate(options));

  GP::checkDataset(points, values, adjusted);
  if (callback)
    if (vex::qx::ILog* log = callback->rootLog()) log->log(vex::qx::ILog::Info, "Creating GP approximator...");
  Sample sample;
  sample.inputs = points;
  sample.outputs = values;
  std::unique_ptr<SomeFunction> trained(GP::GPFactoryBase::create(sample, nullptr, adjusted, callback));
  int64_t active = 0;
  if (const GP::GPCalculator* g = usable(trained.get(), active)) {
    if (active > 0) return factorOf(*g);
    if (go::OptimizationTarget.readAndValidate(options) == go::GPOptimizationTarget::Auto) {
      setEnum(adjusted, go::OptimizationTarget,
              GP::effectiveOptimizationTarget(adjusted) == go::GPOptimizationTarget::Likelihood
                  ? go::GPOptimizationTarget::LoocvRms
                  : go::GPOptimizationTarget::Likelihood);
      trained.reset(GP::GPFactoryBase::create(sample, nullptr, adjusted, callback));
      const GP::GPCalculator* again = usable(trained.get(), active);
      if (again && active > 0) return factorOf(*again);
    }
  }
  return LRTensorFactor::create(points, values, options, callback);
}

}  // namespace TA
}  // namespace model
}  // namespace k4core
}  // namespace qv
