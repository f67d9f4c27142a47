#pragma once
// Fits interpolating splines with tension through a one-input sample, one per output:
// nodal derivatives for a continuous second derivative (raising single tensions where the
// data's shape needs it, iterated until the derivatives settle) or by a local three-point
// estimate. Outputs trained together share their tensions.

#include "core/ILog.h"
#include "core/IProgress.h"
#include "linalg/Vector.h"
#include "tarn/spline/TSplineFunc.h"
#include "tarn/spline/TSplineFuncSmooth.h"
#include "tarn/spline/TSplineContext.h"
#include "toolbox/options/OptionValue.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace tspline {

class TSplineTrainer {
 public:
  // Neither pointer is owned; either may be null (no log lines, no interruption).
  TSplineTrainer(vex::qx::ILog* logger, vex::qx::IProgress* watcher);
  virtual ~TSplineTrainer();

  virtual void setOptions(const toolbox::options::OptionsMap& options);

  // One spline per element of y over the sorted nodes x, each on input inputIndex of
  // inputDim inputs, through the given nodes and values. The fit runs on the sample mapped
  // to unit ranges, so it does not depend on the units of x and y: scaling either by a
  // power of two scales the functions exactly. The number of tension iterations goes to
  // info under "/TSplines/Out/IterationsC2" when the second derivative is made continuous.
  // No output is WrongArgumentException; the contexts refuse unequal lengths and fewer
  // than 3 points.
  virtual std::vector<std::shared_ptr<TSplineFunc>> train(const linalg::Vector& x, const std::vector<linalg::Vector>& y,
                                                          toolbox::options::OptionsMap& info, int64_t inputIndex,
                                                          int64_t inputDim);

  // The trained functions as smoothed splines over the same nodes with the smoothing
  // factor, all with the band width that the band-width calculator finds for the sample
  // scaled to [0, 1] (times the range of x). y are the sample values the functions were
  // trained on.
  std::vector<std::shared_ptr<TSplineFuncSmooth>> smoothFunctions(
      const linalg::Vector& x, const std::vector<linalg::Vector>& y,
      const std::vector<std::shared_ptr<TSplineFunc>>& functions, int64_t inputIndex, int64_t inputDim,
      double smoothingFactor) const;

  // The option lines of the log (debug level).
  void logOptions() const;

  // Nodal derivatives for a continuous second derivative under the context's tensions, the
  // end derivatives estimated; returns the largest change of a non-zero derivative.
  static double solveC2Derivatives(TSplineCommon::TSplineCtx& context);
  // Nodal derivatives by the local three-point estimate, limited to keep the shape.
  static void estimateQuadraticDerivatives(TSplineCommon::TSplineCtx& context);

 protected:
  void log(vex::qx::ILog::ELogLevel level, const std::string& text) const;

  toolbox::options::OptionsMap options_;
  bool ensureC2_;
  unsigned int maxIterations_;
  vex::qx::ILog* logger_;
  vex::qx::IProgress* watcher_;
};

}  // namespace tspline
}  // namespace model
}  // namespace k4core
}  // namespace qv
