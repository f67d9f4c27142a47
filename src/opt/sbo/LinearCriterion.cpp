/*
 * Computes the mean, the deviation and four improvement measures of a weighted sum of responses,
 * with optional gradients. The responses come as distribution objects, as plain values, or as
 * means with deviations. Each improvement measure first obtains the combined mean, and the
 * deviation where there is one, together with their gradients, and then applies the chain rule to
 * those; in the value and Gaussian forms the caller's vectors hold these intermediate gradients on
 * the way. A null gradient pointer means that gradient is not wanted.
 */
#include "opt/sbo/LinearCriterion.h"

#include "opt/common/Numerics.h"
#include "opt/common/OptException.h"
#include "opt/sbo/CDFInterface.h"
#include "opt/sbo/ImprovementFunction.h"
#include "opt/sbo/ValueForms.h"

#include <cmath>
#include <limits>
#include <string>
#include <utility>

namespace qx::opt::sbocriteria {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Sizes the vector as well as clearing it: callers may pass an empty one, and the distribution
// forms take the addresses of its single entries.
void zero(Eigen::VectorXd* out, Eigen::Index n) {
  if (out) out->setZero(n);
}

void scale(Eigen::VectorXd* out, double factor) {
  if (out) *out *= factor;
}

// True for a usable z; otherwise every entry of the wanted gradients becomes NaN.
bool usableOrNaN(double z, Eigen::VectorXd* dMeans, Eigen::VectorXd* dSigmas) {
  if (Numerics::isFinite(z)) return true;
  // The vectors have their final length by now, because gaussianScore has run; setConstant keeps
  // that length.
  if (dMeans) dMeans->setConstant(kNaN);
  if (dSigmas) dSigmas->setConstant(kNaN);
  return false;
}

}  // namespace

// Any length is accepted, even 0, for which the mean is an empty sum, 0.
Linear::Linear(Eigen::VectorXd weights) : weights(std::move(weights)) {}

// Guards the loops, which run over the weights and index the inputs without a check of their own.
// Extra responses are refused as well as missing ones.
void Linear::checkLength(Eigen::Index n) const {
  if (n != weights.size()) {
    throw Exception("Linear criterion of " + std::to_string(weights.size()) + " weights given " + std::to_string(n) +
                    " responses");
  }
}

// Means ------------------------------------------------------------------------------------

double Linear::mean(const Distributions& distributions, Eigen::VectorXd* dFirst, Eigen::VectorXd* dSecond) const {
  const Eigen::Index n = weights.size();
  checkLength(static_cast<Eigen::Index>(distributions.size()));
  zero(dFirst, n);
  zero(dSecond, n);
  double result = 0.0;
  for (Eigen::Index i = 0; i < n; ++i) {
    // Each distribution writes the derivatives of its own mean by its two parameters into entry i;
    // multiplying by the weights after the loop turns them into derivatives of the sum.
    const double v = distributions[static_cast<size_t>(i)]->mean(dFirst ? &(*dFirst)[i] : nullptr,
                                                                 dSecond ? &(*dSecond)[i] : nullptr);
    result += weights[i] * v;
  }
  if (dFirst) *dFirst = dFirst->cwiseProduct(weights);
  if (dSecond) *dSecond = dSecond->cwiseProduct(weights);
  return result;
}

double Linear::mean(const Eigen::VectorXd& values, Eigen::VectorXd* gradient) const {
  checkLength(values.size());
  // The gradient of a linear form is its weights. The improvement measures count on finding them
  // here and rescale them.
  if (gradient) *gradient = weights;
  double result = 0.0;
  for (Eigen::Index i = 0; i < weights.size(); ++i) result += weights[i] * values[i];
  return result;
}

double Linear::mean(const Eigen::VectorXd& means, const Eigen::VectorXd& sigmas, Eigen::VectorXd* dMeans,
                    Eigen::VectorXd* dSigmas) const {
  checkLength(sigmas.size());
  // The mean does not depend on the deviations, so their gradient is 0. The length of means is
  // checked by the overload called next.
  zero(dSigmas, sigmas.size());
  return mean(means, dMeans);
}

// Deviations -------------------------------------------------------------------------------

double Linear::sigma(const Distributions& distributions, Eigen::VectorXd* dFirst, Eigen::VectorXd* dSecond) const {
  const Eigen::Index n = weights.size();
  checkLength(static_cast<Eigen::Index>(distributions.size()));
  zero(dFirst, n);
  zero(dSecond, n);
  Eigen::VectorXd s(n);
  double sum = 0.0;
  for (Eigen::Index i = 0; i < n; ++i) {
    s[i] = distributions[static_cast<size_t>(i)]->standardDeviation(dFirst ? &(*dFirst)[i] : nullptr,
                                                                    dSecond ? &(*dSecond)[i] : nullptr);
    sum += (weights[i] * s[i]) * (weights[i] * s[i]);
  }
  const double result = std::sqrt(sum);
  for (Eigen::Index i = 0; i < n; ++i) {
    // Chain rule: ∂σ/∂s_i = w_i²·s_i / σ, times the derivative of s_i already stored. It needs the
    // finished sum, hence the second loop. If all s_i are 0, the factor is 0/0 and the wanted
    // gradients become NaN.
    const double factor = weights[i] * weights[i] * s[i] / result;
    if (dFirst) (*dFirst)[i] *= factor;
    if (dSecond) (*dSecond)[i] *= factor;
  }
  return result;
}

double Linear::sigma(const Eigen::VectorXd& means, const Eigen::VectorXd& sigmas, Eigen::VectorXd* dMeans,
                     Eigen::VectorXd* dSigmas) const {
  // The means are checked for length only; the deviation does not use them, so their gradient is
  // 0.
  checkLength(means.size());
  checkLength(sigmas.size());
  const Eigen::Index n = weights.size();
  zero(dMeans, n);
  double sum = 0.0;
  for (Eigen::Index i = 0; i < n; ++i) sum += (weights[i] * sigmas[i]) * (weights[i] * sigmas[i]);
  const double result = std::sqrt(sum);
  if (dSigmas) {
    dSigmas->resize(n);
    for (Eigen::Index i = 0; i < n; ++i) (*dSigmas)[i] = weights[i] * weights[i] * sigmas[i] / result;
  }
  return result;
}

// Distribution forms -----------------------------------------------------------------------

template <class MeasureAt>
double Linear::distributionMeasure(double target, const Distributions& distributions, Eigen::VectorXd* dFirst,
                                   Eigen::VectorXd* dSecond, MeasureAt measureAt) const {
  // Here a is the gradient of the deviation and b that of the mean, with 1 and 2 for the two
  // parameters. Keeping them in locals is what leaves the caller's vectors untouched when z is
  // unusable.
  Eigen::VectorXd a1, a2, b1, b2;
  const double s = sigma(distributions, dFirst ? &a1 : nullptr, dSecond ? &a2 : nullptr);
  const double m = mean(distributions, dFirst ? &b1 : nullptr, dSecond ? &b2 : nullptr);
  const double z = (target - m) / s;
  if (!Numerics::isFinite(z)) return kNaN;
  const Measure measure = measureAt(z, s);
  // One parameter of a distribution may move both its deviation and its mean, so the two
  // contributions are added.
  if (dFirst) *dFirst = measure.bySigma * a1 + measure.byMean * b1;
  if (dSecond) *dSecond = measure.bySigma * a2 + measure.byMean * b2;
  return measure.value;
}

double Linear::probabilityOfImprovement(double target, const Distributions& distributions, Eigen::VectorXd* dFirst,
                                        Eigen::VectorXd* dSecond) const {
  return distributionMeasure(target, distributions, dFirst, dSecond, [this](double z, double s) {
    // From z = (T − m)/s follow ∂z/∂s = −z/s and ∂z/∂m = −1/s; the derivative of the cdf adds the
    // factor p.
    const double p = normal.pdf(z);
    return Measure{normal.cdf(z), -p * z / s, -p / s};
  });
}

double Linear::standardizedImprovement(double target, const Distributions& distributions, Eigen::VectorXd* dFirst,
                                       Eigen::VectorXd* dSecond) const {
  return distributionMeasure(target, distributions, dFirst, dSecond, [](double z, double s) {
    // T = 3, m = 1 and s = 2 give z = 1, with both factors −0.5.
    return Measure{z, -z / s, -1.0 / s};
  });
}

double Linear::expectedImprovement(double target, const Distributions& distributions, Eigen::VectorXd* dFirst,
                                   Eigen::VectorXd* dSecond) const {
  return distributionMeasure(target, distributions, dFirst, dSecond, [this](double z, double s) {
    const double P = normal.cdf(z), p = normal.pdf(z);
    // The value equals (T − m)·P + s·p. The terms that come from the change of z cancel, since the
    // derivative of p is −z·p, which leaves just p and −P.
    return Measure{s * (z * P + p), p, -P};
  });
}

double Linear::robustExpectedImprovement(double target, const Distributions& distributions, Eigen::VectorXd* dFirst,
                                         Eigen::VectorXd* dSecond) const {
  return distributionMeasure(target, distributions, dFirst, dSecond, [this](double z, double s) {
    // For s·i(z) the product rule gives i + s·di·(−z/s) = i − z·di by the deviation, and
    // s·di·(−1/s) = −di by the mean.
    const double i = improvementFunction(normal, z), di = improvementFunctionDerivative(normal, z);
    return Measure{s * i, i - z * di, -di};
  });
}

// Value forms ------------------------------------------------------------------------------

double Linear::probabilityOfImprovement(double target, const Eigen::VectorXd& values, Eigen::VectorXd* gradient) const {
  // mean has to run first, because it puts the weights into gradient for valueProbability to work
  // on. The three forms below get the same order by nesting the calls: arguments are evaluated
  // before the outer function starts.
  const double v = mean(values, gradient);
  return valueProbability(target, v, gradient);
}

double Linear::standardizedImprovement(double target, const Eigen::VectorXd& values, Eigen::VectorXd* gradient) const {
  return valueStandardized(target, mean(values, gradient), gradient);
}

double Linear::expectedImprovement(double target, const Eigen::VectorXd& values, Eigen::VectorXd* gradient) const {
  return valueExpected(target, mean(values, gradient), gradient);
}

double Linear::robustExpectedImprovement(double target, const Eigen::VectorXd& values,
                                         Eigen::VectorXd* gradient) const {
  return valueRobust(target, mean(values, gradient), gradient);
}

// Gaussian forms ---------------------------------------------------------------------------

double Linear::gaussianScore(double target, const Eigen::VectorXd& means, const Eigen::VectorXd& sigmas,
                             Eigen::VectorXd* dMeans, Eigen::VectorXd* dSigmas, double& s) const {
  // The deviation's zero gradient by the means is not asked for, since mean fills dMeans next. A
  // zero s is not caught here; it makes z infinite or NaN.
  s = sigma(means, sigmas, nullptr, dSigmas);
  const double m = mean(means, dMeans);
  return (target - m) / s;
}

double Linear::probabilityOfImprovement(double target, const Eigen::VectorXd& means, const Eigen::VectorXd& sigmas,
                                        Eigen::VectorXd* dMeans, Eigen::VectorXd* dSigmas) const {
  double s = 0.0;
  const double z = gaussianScore(target, means, sigmas, dMeans, dSigmas, s);
  if (!usableOrNaN(z, dMeans, dSigmas)) return kNaN;
  const double p = normal.pdf(z);
  // dMeans holds the weights and dSigmas holds ∂σ/∂s_i, so one factor each completes the chain
  // rule. They match byMean and bySigma of the distribution form, and a change to one needs the
  // same change to the other.
  scale(dMeans, -p / s);
  scale(dSigmas, -p * z / s);
  return normal.cdf(z);
}

double Linear::standardizedImprovement(double target, const Eigen::VectorXd& means, const Eigen::VectorXd& sigmas,
                                       Eigen::VectorXd* dMeans, Eigen::VectorXd* dSigmas) const {
  double s = 0.0;
  const double z = gaussianScore(target, means, sigmas, dMeans, dSigmas, s);
  scale(dMeans, -1.0 / s);
  scale(dSigmas, -z / s);
  return z;
}

double Linear::expectedImprovement(double target, const Eigen::VectorXd& means, const Eigen::VectorXd& sigmas,
                                   Eigen::VectorXd* dMeans, Eigen::VectorXd* dSigmas) const {
  double s = 0.0;
  const double z = gaussianScore(target, means, sigmas, dMeans, dSigmas, s);
  if (!usableOrNaN(z, dMeans, dSigmas)) return kNaN;
  const double P = normal.cdf(z), p = normal.pdf(z);
  scale(dMeans, -P);
  scale(dSigmas, p);
  return (P * z + p) * s;
}

double Linear::robustExpectedImprovement(double target, const Eigen::VectorXd& means, const Eigen::VectorXd& sigmas,
                                         Eigen::VectorXd* dMeans, Eigen::VectorXd* dSigmas) const {
  double s = 0.0;
  const double z = gaussianScore(target, means, sigmas, dMeans, dSigmas, s);
  const double e = improvementFunction(normal, z);
  if (dMeans || dSigmas) {
    // With g = −i'(z), the deviation's factor z·g + e is the i − z·i' of the distribution form.
    // The derivative is evaluated just when a gradient is wanted.
    const double g = -improvementFunctionDerivative(normal, z);
    scale(dMeans, g);
    scale(dSigmas, z * g + e);
  }
  return e * s;
}

}  // namespace qx::opt::sbocriteria
