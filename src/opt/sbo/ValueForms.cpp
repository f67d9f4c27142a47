/*
 * Maps a value v to a measure at a target and, by the chain rule, multiplies the caller's gradient
 * in place by the measure's derivative in v; a null gradient leaves just the value.
 */
#include "opt/sbo/ValueForms.h"

#include <cmath>
#include <utility>

namespace qx::opt::sbocriteria {

namespace {

void scale(Eigen::VectorXd* out, double factor) {
  if (out) *out *= factor;
}

// c = sqrt(1 + v²) and the factor −(1 + (t − v)·v/c²)/c of d((t − v)/c)/dv.
std::pair<double, double> smoothScale(double target, double v) {
  const double c = std::sqrt(1.0 + v * v);
  return {c, -(1.0 + (target - v) * v / (c * c)) / c};
}

}  // namespace

double valueProbability(double target, double v, Eigen::VectorXd* gradient) {
  // Assigned, not multiplied by 0, which would turn infinite or NaN entries into NaN.
  if (gradient) gradient->setZero();
  return v >= target ? 0.0 : 1.0;
}

double valueStandardized(double target, double v, Eigen::VectorXd* gradient) {
  const auto [c, factor] = smoothScale(target, v);
  scale(gradient, factor);
  return (target - v) / c + 0.5;
}

double valueExpected(double target, double v, Eigen::VectorXd* gradient) {
  if (v >= target) {
    if (gradient) gradient->setZero();
    return 0.0;
  }
  scale(gradient, -1.0);
  return target - v;
}

double valueRobust(double target, double v, Eigen::VectorXd* gradient) {
  const auto [c, factor] = smoothScale(target, v);
  const double d = (target - v) / c;
  const double q = std::sqrt(1.0 + d * d);
  scale(gradient, factor * d / q);
  if (d < 0.0) {
    // Second chain-rule factor, since (1/q)' = -q'/q²; the gradient already holds q'. For target 0
    // and v = 1, d² = 0.5, q² = 1.5 and the result is about 0.816.
    scale(gradient, -1.0 / (q * q));
    return 1.0 / q;
  }
  return q;
}

}  // namespace qx::opt::sbocriteria
