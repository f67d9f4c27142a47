// Training of the cubic-spline tensor factor: the factor's spline is a cubic B-spline
// factory trained on the axis points.
#include "tarn/bspline/training/CubicSplineFactory.h"
#include "tarn/common/normalization/MinmaxDataNormalizer.h"
#include "tarn/ta/CubicSplineTensorFactor.h"
#include "tarn/ta/training/TensorFactorOptions.h"
#include "tarn/train/framework/ProgressCallback.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/options/OptionBase.h"
#include "toolbox/options/OptionRanged.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <cmath>
#include <limits>
#include <memory>

namespace qv {
namespace k4core {
namespace model {
namespace TA {

namespace ex = ::qv::toolbox::exception;
namespace opt = ::qv::toolbox::options;

namespace {

const opt::Option<bool>& dontNormalizeOutput() {
  // The local static is built on the first call and shared by later ones.
  static const opt::Option<bool> option("/BSpline/DontNormalizeOutput", false);
  return option;
}

void log(const std::shared_ptr<ProgressCallback>& callback, vex::qx::ILog::ELogLevel level, const std::string& text) {
  // Both a missing callback and a callback without a root log drop the message, so training can
  // run without either.
  if (!callback) return;
  if (vex::qx::ILog* sink = callback->rootLog()) sink->log(level, text.c_str());
}

}  // namespace

CubicSplineTensorFactor* CubicSplineTensorFactor::create(const linalg::Matrix& points, const linalg::Matrix& values,
                                                         const opt::OptionsMap& options,
                                                         const std::shared_ptr<ProgressCallback>& callback) {
  const bool normalizeOutput = dontNormalizeOutput().readAndValidate(options);
  const bool reduced = ta_options::ReductionRatio.readAndValidate(options) != 1.0;
  std::unique_ptr<opt::OptionsMap> overridden;
  // The caller's options are const, so changes go into a copy, made only if one is needed. A
  // DontNormalizeOutput of true is replaced by false, so the factory gets false even then. A
  // ReductionRatio other than 1 forces NumberExtraKnots to 3, replacing a value the caller may
  // have set.
  if (normalizeOutput || reduced) {
    overridden = std::make_unique<opt::OptionsMap>(options);
    if (normalizeOutput) (*overridden)["/BSpline/DontNormalizeOutput"] = opt::OptionValue(false);
    if (reduced) (*overridden)["/BSpline/NumberExtraKnots"] = opt::OptionValue(3u);
  }
  auto factory = std::make_shared<BSpline::CubicSplineFactory>(overridden ? *overridden : options);
  log(callback, vex::qx::ILog::Info, "Creating approximator based on cubic splines");
  factory->train(true, points, values, callback);

  // The check must follow train and come before the factory's outputs are used; on a throw the
  // shared pointer releases the factory.
  if (!factory->isValid())
    QV_THROW(ex::WrongDataException() << ex::ErrMessage("Cubic spline regressors are in invalid state"));
  const std::unique_ptr<BSpline::CubicSplineRegressors::Variability> variability(
      factory->createVariabilityCalculator(factory->normalizedOutputs(), false, true));
  auto trainInfo = std::make_shared<TrainInfo>();
  // This stores ln(1 + v), so a variability of 0 gives 0, and log1p keeps precision when v is
  // tiny.
  trainInfo->logVariability = std::log1p(variability->calculate(0.0));

  log(callback, vex::qx::ILog::Debug,
      (qv::toolbox::text::classicFormat("Cubic splines regularization is %g") %
       (factory->baseRegularization() + factory->smoothing()))
          .str());
  log(callback, vex::qx::ILog::Info, "Cubic splines based approximator successfully created");
  // The normalizer is fetched before the factory is moved from. Inside the constructor call the
  // order of evaluating arguments is unspecified, so reading it there could go through an already
  // emptied pointer.
  std::shared_ptr<const MinmaxDataNormalizer> normalizer = factory->inputNormalizer();
  // The factor is returned as a raw pointer from new, so the caller must take ownership of it.
  return new CubicSplineTensorFactor(std::move(factory), std::move(normalizer), std::move(trainInfo));
}

}  // namespace TA
}  // namespace model
}  // namespace k4core
}  // namespace qv
