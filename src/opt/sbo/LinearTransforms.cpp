/*
 * Carries criteria and distributions over to responses scaled by a positive weight and moved by an
 * offset. A criterion call first checks the input length and maps the responses. It then asks the
 * wrapped criterion for the measure and brings the gradients back to the caller's units by the
 * chain rule. Distributions are wrapped one by one in LinearCDFTransform, which does its own chain
 * rule, while plain values and Gaussian means and sigmas are mapped as vectors and their gradients
 * multiplied by the weights afterwards. The forwarding methods are generated by macros, because
 * they differ only in name and in whether a target is passed.
 */
#include "opt/sbo/LinearTransforms.h"

#include "opt/common/Numerics.h"
#include "opt/common/OptException.h"
#include "toolbox/text/LocaleFreeNumbers.h"

#include <cmath>
#include <string>
#include <utility>

namespace qx::opt {

namespace {

// Positive weights keep the order of responses, which the support bounds and the division in cdf()
// rely on.
void checkWeight(double weight) {
  // The negated comparison also catches NaN, for which weight > 0.0 is false; infinity needs the
  // second test.
  if (!(weight > 0.0) || !Numerics::isFinite(weight)) {
    throw InvalidProblem("Linear transform weight " + qv::toolbox::text::formatF(weight) +
                         " is not positive and finite");
  }
}

// Derivative outputs are optional, so a null pointer means the caller did not ask for this one.
void multiply(double* out, double factor) {
  if (out) *out *= factor;
}

}  // namespace

// LinearCDFTransform -----------------------------------------------------------------------

LinearCDFTransform::LinearCDFTransform(std::shared_ptr<CDFInterface> distribution, double scale, double shift)
    : distribution(std::move(distribution)), scale(scale), shift(shift) {
  // The member has to be tested, since the parameter of the same name has been moved from and is
  // empty by now.
  if (!this->distribution) throw InvalidProblem("Linear transform of no distribution");
  checkWeight(scale);
}

// With a positive scale the lower bound maps to the lower bound; a negative one would swap the two
// ends.
double LinearCDFTransform::lowerSupport() const { return scale * distribution->lowerSupport() + shift; }

double LinearCDFTransform::upperSupport() const { return scale * distribution->upperSupport() + shift; }

// The shift is a constant and drops out of the derivatives, so they take only the factor. They can
// be multiplied only after the wrapped call has written them.
double LinearCDFTransform::mean(double* d1, double* d2) const {
  const double result = scale * distribution->mean(d1, d2) + shift;
  multiply(d1, scale);
  multiply(d2, scale);
  return result;
}

// A shift does not change the spread, so only the scale enters.
double LinearCDFTransform::standardDeviation(double* d1, double* d2) const {
  const double result = scale * distribution->standardDeviation(d1, d2);
  multiply(d1, scale);
  multiply(d2, scale);
  return result;
}

// The target is mapped back instead of the distribution forward: with scale 2 and shift -1, t = 0
// is looked up at 0.5. The derivatives are by the wrapped parameters at that fixed point and need
// no factor.
double LinearCDFTransform::cdf(double t, double* d1, double* d2) const {
  return distribution->cdf((t - shift) / scale, d1, d2);
}

double LinearCDFTransform::standardize(double t, double* d1, double* d2) const {
  return distribution->standardize((t - shift) / scale, d1, d2);
}

// The shift cancels between target and response, which leaves a quantity in response units: it and
// its derivatives grow with the scale.
double LinearCDFTransform::partialExpectation(double t, double* d1, double* d2) const {
  const double result = scale * distribution->partialExpectation((t - shift) / scale, d1, d2);
  multiply(d1, scale);
  multiply(d2, scale);
  return result;
}

double LinearCDFTransform::partialExpectationAsymptotic(double t, double* d1, double* d2) const {
  const double result = scale * distribution->partialExpectationAsymptotic((t - shift) / scale, d1, d2);
  multiply(d1, scale);
  multiply(d2, scale);
  return result;
}

namespace sbocriteria {

// LinearSBOCriterionTransform --------------------------------------------------------------

LinearSBOCriterionTransform::LinearSBOCriterionTransform(std::shared_ptr<SBOCriterionInterface> criterion,
                                                         Eigen::VectorXd weights, Eigen::VectorXd offsets)
    : criterion(std::move(criterion)), weights(std::move(weights)), offsets(std::move(offsets)) {
  if (!this->criterion) throw InvalidProblem("Linear criterion transform of no criterion");
  // Equal lengths have to be settled first, because the later vector arithmetic pairs weights and
  // offsets by index.
  if (this->weights.size() != this->offsets.size()) {
    throw InvalidProblem("Linear criterion transform of " + std::to_string(this->weights.size()) + " weights and " +
                         std::to_string(this->offsets.size()) + " offsets");
  }
  for (Eigen::Index i = 0; i < this->weights.size(); ++i) checkWeight(this->weights[i]);
  for (Eigen::Index i = 0; i < this->offsets.size(); ++i) {
    if (!Numerics::isFinite(this->offsets[i])) throw InvalidProblem("Linear criterion transform offset is not finite");
  }
}

namespace {

// Guards the mapping methods, whose index access and vector products need one entry for each
// weight.
void checkLength(Eigen::Index n, Eigen::Index expected) {
  if (n != expected) {
    throw Exception("Linear criterion transform of " + std::to_string(expected) + " responses given " +
                    std::to_string(n));
  }
}

}  // namespace

// The generated methods do not rescale after this mapping: each wrapper already multiplies its own
// derivatives, and a second factor would count the weight twice.
SBOCriterionInterface::Distributions LinearSBOCriterionTransform::mapped(const Distributions& distributions) const {
  checkLength(static_cast<Eigen::Index>(distributions.size()), weights.size());
  Distributions result;
  result.reserve(distributions.size());
  for (size_t i = 0; i < distributions.size(); ++i) {
    const auto k = static_cast<Eigen::Index>(i);
    // The wrapper shares ownership of the caller's distribution, and its constructor refuses a
    // null one.
    result.push_back(std::make_shared<LinearCDFTransform>(distributions[i], weights[k], offsets[k]));
  }
  return result;
}

Eigen::VectorXd LinearSBOCriterionTransform::mapped(const Eigen::VectorXd& values) const {
  checkLength(values.size(), weights.size());
  return weights.cwiseProduct(values) + offsets;
}

// Offsets do not affect a spread. The magnitude is taken because a sigma may come in negative: -2
// with weight 0.5 gives 1.
Eigen::VectorXd LinearSBOCriterionTransform::mappedSigmas(const Eigen::VectorXd& sigmas) const {
  checkLength(sigmas.size(), weights.size());
  return weights.cwiseProduct(sigmas).cwiseAbs();
}

// Chain rule for a_i·y_i + b_i, applied to what the wrapped criterion wrote; outputs not asked for
// are null and are skipped.
void LinearSBOCriterionTransform::rescale(Eigen::VectorXd* first, Eigen::VectorXd* second) const {
  for (Eigen::VectorXd* out : {first, second}) {
    if (!out) continue;
    if (out->size() != weights.size()) out->resize(weights.size());
    *out = out->cwiseProduct(weights);
  }
}

// The three forms of every measure: distributions mapped one by one, values mapped with the
// gradient rescaled, Gaussians mapped with both gradients rescaled.
#define QX_TRANSFORM_FORMS(NAME, TARGET, TARGET_ARG)                                                           \
  double LinearSBOCriterionTransform::NAME(TARGET const Distributions& distributions, Eigen::VectorXd* dFirst, \
                                           Eigen::VectorXd* dSecond) const {                                   \
    return criterion->NAME(TARGET_ARG mapped(distributions), dFirst, dSecond);                                 \
  }                                                                                                            \
  double LinearSBOCriterionTransform::NAME(TARGET const Eigen::VectorXd& means, const Eigen::VectorXd& sigmas, \
                                           Eigen::VectorXd* dMeans, Eigen::VectorXd* dSigmas) const {          \
    const double result = criterion->NAME(TARGET_ARG mapped(means), mappedSigmas(sigmas), dMeans, dSigmas);    \
    rescale(dMeans, dSigmas);                                                                                  \
    return result;                                                                                             \
  }

// The form for plain values has one gradient only. It is separate from the other forms because
// sigma is not generated for plain values.
#define QX_TRANSFORM_VALUE_FORM(NAME, TARGET, TARGET_ARG)                                                           \
  double LinearSBOCriterionTransform::NAME(TARGET const Eigen::VectorXd& values, Eigen::VectorXd* gradient) const { \
    const double result = criterion->NAME(TARGET_ARG mapped(values), gradient);                                     \
    rescale(gradient);                                                                                              \
    return result;                                                                                                  \
  }

#define QX_NO_TARGET
// The trailing comma belongs to the macro, so that measures without a target can pass an empty
// argument and still give a valid parameter list.
#define QX_TARGET double target,
#define QX_TARGET_ARG target,

QX_TRANSFORM_FORMS(mean, QX_NO_TARGET, QX_NO_TARGET)
QX_TRANSFORM_VALUE_FORM(mean, QX_NO_TARGET, QX_NO_TARGET)
QX_TRANSFORM_FORMS(sigma, QX_NO_TARGET, QX_NO_TARGET)
QX_TRANSFORM_FORMS(probabilityOfImprovement, QX_TARGET, QX_TARGET_ARG)
QX_TRANSFORM_VALUE_FORM(probabilityOfImprovement, QX_TARGET, QX_TARGET_ARG)
QX_TRANSFORM_FORMS(standardizedImprovement, QX_TARGET, QX_TARGET_ARG)
QX_TRANSFORM_VALUE_FORM(standardizedImprovement, QX_TARGET, QX_TARGET_ARG)
QX_TRANSFORM_FORMS(expectedImprovement, QX_TARGET, QX_TARGET_ARG)
QX_TRANSFORM_VALUE_FORM(expectedImprovement, QX_TARGET, QX_TARGET_ARG)
QX_TRANSFORM_FORMS(robustExpectedImprovement, QX_TARGET, QX_TARGET_ARG)
QX_TRANSFORM_VALUE_FORM(robustExpectedImprovement, QX_TARGET, QX_TARGET_ARG)

#undef QX_TARGET_ARG
#undef QX_TARGET
#undef QX_NO_TARGET
#undef QX_TRANSFORM_VALUE_FORM
#undef QX_TRANSFORM_FORMS

}  // namespace sbocriteria
}  // namespace qx::opt
