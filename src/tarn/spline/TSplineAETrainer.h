#pragma once
// The coefficients of the accuracy estimate of a smoothed spline: on the extended node
// grid (one ghost node before the first node and one after the last) a quadratic per
// interval from the model's residuals at the nodes and its squared deviation from the
// blended chord, raised in the inner intervals by a cross-validated error scale.
//
// The rules are those of data in unit ranges (nodes spanning 1, values spanning 1), written
// in the data's own units, so that the estimate follows the units: values scaled by c give
// estimates scaled by |c|, nodes scaled give the same estimates at the scaled points, and a
// power of two scales them bit for bit.

#include "core/ILog.h"
#include "core/IProgress.h"
#include "linalg/Vector.h"
#include "toolbox/options/OptionValue.h"

#include <cstdint>

namespace qv {
namespace k4core {
namespace model {
namespace tspline {

class TSplineFuncSmooth;

// x[0] - R, x[0] ... x[N-1], x[N-1] + R with R the range of x.
linalg::Vector extendNodes(const linalg::Vector& x);
// The values at those nodes: y[0] - (y[1] - y[0]), y[0] ... y[N-1], y[N-1] + (y[N-1] -
// y[N-2]): the end differences times the step to the extra node, which is 1 in units of the
// nodes' range. At least two values.
linalg::Vector extendValues(const linalg::Vector& y);
// The unit the estimates of these values are measured in: the range of entries first ...
// last - 1, or 1 where that range is 0 or not finite (the values are then taken as they are).
double valueUnit(const linalg::Vector& y, int64_t first, int64_t last);

class TSplineAETrainer {
 public:
  // The extended nodes and values (equal lengths); neither pointer is owned.
  TSplineAETrainer(const linalg::Vector& x, const linalg::Vector& y, vex::qx::ILog* logger,
                   vex::qx::IProgress* watcher);

  // Reads "/TSplines/AE/Points", "/TSplines/AE/UseCV" and "/TSplines/AE/CVWeight"; the map
  // also configures the splines of the cross-validation.
  void setOptions(const toolbox::options::OptionsMap& options);

  // c2, c1, c0 (n entries each, entry 0 zero) of the pieces c0 + c1 u + c2 u^2 of every
  // interval, u from its left node.
  void computeCoefficients(const TSplineFuncSmooth& model, linalg::Vector& c2, linalg::Vector& c1,
                           linalg::Vector& c0) const;
  // cvWeight times the median fold error of splines trained without each fold of the real
  // nodes (at most 10 folds of a fixed shuffle), smoothed by the factor when it is not 0.
  double getErrorScale(double smoothingFactor) const;
  // The trapezoid integral of the squared deviation of the model from the chord of
  // interval i blended towards its mean value.
  double intervalError(const TSplineFuncSmooth& model, int64_t i, double range) const;

 private:
  int points_;
  bool useCV_;
  double cvWeight_;
  int64_t n_;
  linalg::Vector x_;
  linalg::Vector y_;
  // The range of the real nodes (the length of each extra interval) and the unit of the
  // real values.
  double nodeRange_;
  double valueUnit_;
  vex::qx::ILog* logger_;
  vex::qx::IProgress* watcher_;
  toolbox::options::OptionsMap options_;
};

}  // namespace tspline
}  // namespace model
}  // namespace k4core
}  // namespace qv
