/*
 * Computes the correlation of two points as a propagator applied to a scaled length of their
 * difference, with derivatives by the difference and by the parameters. A distance turns d = x − y
 * into a length r, a propagator turns r into the correlation, and the chain rule joins their
 * derivatives. One parameter vector serves both: the distance's entries come first and the
 * propagator's start at distanceCount_. The parts are passed in or built by the factories from the
 * options, and correlations() is the batch form of evaluate(), which has to give the same values.
 */
#include "opt/surrogate/Correlator.h"

#include "opt/common/OptException.h"
#include "opt/common/OptionValidator.h"
#include "opt/common/OptionsList.h"
#include "opt/common/Registry.h"
#include "opt/surrogate/SurrogateOptions.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <typeinfo>
#include <vector>

namespace qx::opt {

namespace {

// Smallest alpha that PropagatorRQ divides by.
constexpr double kEps23 = 1.1920928955078125e-07;
// 10⁴ times the double-precision machine epsilon, and the log-length bound it gives.
constexpr double kLengthEpsilon = 2.220446049250313e-12;
// About -26.83, so a clamped logarithm lies in [-26.83, 26.83] and its exponential can be squared
// without overflow.
const double kLogLower = std::log(kLengthEpsilon);

// m · sqrt((a/m)² + (b/m)²) with m = max(|a|, |b|); 0 when both are 0.
double safeHypot(double a, double b) {
  // Dividing by the larger magnitude keeps the squares in range: for 3e200 and 4e200 the ratios
  // are 0.75 and 1, and the result is 4e200 · 1.25 = 5e200, although 4e200 squared would overflow.
  const double m = std::max(std::fabs(a), std::fabs(b));
  if (m == 0.0) return 0.0;
  const double p = a / m;
  const double q = b / m;
  return m * std::sqrt(p * p + q * q);
}

// x − y, on the stack for up to 32 inputs: the kernels are evaluated once per pair of
// sample points, and an allocation per pair would cost more than the arithmetic.
class Difference {
 public:
  Difference(const double* x, const double* y, int n) {
    // The resize has to come before data(), which picks the buffer by whether large_ is empty; up
    // to 32 inputs it stays empty and small_ is used.
    if (n > int(small_.size())) large_.resize(static_cast<size_t>(n));
    double* out = data();
    for (int i = 0; i < n; ++i) out[i] = x[i] - y[i];
  }
  // Looked up on each call instead of kept as a pointer, since a stored pointer into small_ would
  // still refer to the old object after a copy.
  double* data() { return large_.empty() ? small_.data() : large_.data(); }

 private:
  std::array<double, 32> small_;
  std::vector<double> large_;
};

Difference difference(const double* x, const double* y, int n) { return Difference(x, y, n); }

// The argument order matters for NaN: std::max returns its first argument when the comparison
// fails, so a NaN comes out as kLogLower.
double clampLog(double t) { return std::min(-kLogLower, std::max(kLogLower, t)); }

void sameBounds(int count, double* lower, double* upper) {
  for (int i = 0; i < count; ++i) {
    lower[i] = kLogLower;
    upper[i] = -kLogLower;
  }
}

// Shifts the logarithmic parameters by −ln f, clamped; true when one moved beyond noise.
bool shiftLengths(double* parameters, int count, double factor) {
  // A parameter p stands for the length exp(−p), so multiplying the length by f subtracts ln f.
  // With f = 2 a parameter 0 becomes -0.693, and the length goes from 1 to 2. The factor must be
  // positive.
  const double a = std::log(factor);
  bool changed = false;
  for (int i = 0; i < count; ++i) {
    const double old = parameters[i];
    const double now = clampLog(old - a);
    // The tolerance is relative for large parameters and absolute near 0. A parameter that the
    // clamp holds at its bound has not moved and does not count, but each value is written back
    // either way.
    if (!changed && std::fabs(now - old) > (1.0 + std::min(std::fabs(old), std::fabs(now))) * kLengthEpsilon)
      changed = true;
    parameters[i] = now;
  }
  return changed;
}

void guessFromLengths(double* parameters, const double* lengths, int n) {
  // A length of 0.5 gives 0.693, that is a weight of 2. A length that is zero, negative or NaN
  // fails the test and gives 0, the weight 1.
  for (int i = 0; i < n; ++i) parameters[i] = clampLog(lengths[i] > 0.0 ? -std::log(lengths[i]) : 0.0);
}

std::string indexedName(DistanceInterface::DistanceParameterNameEnum prefix, int index) {
  return std::string(EnumWrapper<DistanceInterface::DistanceParameterNameEnum>(prefix).toString()) +
         std::to_string(index);
}

}  // namespace

// ---- shared bodies ----

std::string ParametersInterface::parameterName(int) const { return "UNKNOWN"; }

double DistanceInterface::evaluate(const double* x, const double* y, const double* parameters) const {
  // Compares addresses, not coordinates: the same point needs no arithmetic, and equal points
  // stored apart take the full way.
  if (x == y) return 0.0;
  auto d = difference(x, y, dimension());
  return evaluate(d.data(), parameters);
}

// Needs no shortcut for x == y, because the distances here return a zero gradient when r is 0.
void DistanceInterface::gradient(const double* x, const double* y, const double* parameters, double* out) const {
  auto d = difference(x, y, dimension());
  gradient(d.data(), parameters, out);
}

void DistanceInterface::parametersGradient(const double* x, const double* y, const double* parameters,
                                           double* out) const {
  auto d = difference(x, y, dimension());
  parametersGradient(d.data(), parameters, out);
}

// ---- propagators ----

std::string PropagatorSE::parameterName(int) const { throw Exception("Should not ask parameter name"); }
// PropagatorSE has nothing to tune, so a call to these methods is a logic error and throws. The
// Correlator therefore tests propagatorCount_ before it forwards bounds, scales, guesses or
// parameter gradients.
void PropagatorSE::parametersBounds(double*, double*) const { throw Exception("Should not ask parameters bounds"); }
void PropagatorSE::parametersScale(double*) const { throw Exception("Should not ask parameters scale"); }
void PropagatorSE::parametersInitialGuess(double*) const { throw Exception("Should not ask parameters initial guess"); }
double PropagatorSE::evaluate(const double* r, const double*) const { return at(*r); }
// −r · f is the derivative of f = exp(−r² / 2), so it has to change together with at().
double PropagatorSE::derivative(const double* r, const double* p) const { return -*r * evaluate(r, p); }
double PropagatorSE::parametersGradient(const double*, const double*, double*) const {
  throw Exception("Should not ask");
}

std::string PropagatorRQ::parameterName(int) const { return std::string(name()) + "_alpha"; }
void PropagatorRQ::parametersBounds(double* lower, double* upper) const {
  lower[0] = 1.0;
  upper[0] = 10.0;
}
void PropagatorRQ::parametersScale(double* scale) const { scale[0] = 1.0; }
void PropagatorRQ::parametersInitialGuess(double* guess) const { guess[0] = 4.0; }

// Returns (1 + r² / (2 alpha²))^(−alpha), through the logarithm. For r = 2 and alpha = 4, t is
// 0.5, u is 1.125 and the result is about 0.624. The safeHypot call keeps alpha above zero and
// makes the sign of p[0] irrelevant. derivative() and parametersGradient() are derived from this
// very form and must follow any change to it.
double PropagatorRQ::evaluate(const double* r, const double* p) const {
  const double alpha = safeHypot(p[0], kEps23);
  const double t = *r / alpha;
  const double u = 1.0 + t * t / 2.0;
  return std::exp(-alpha * std::log(u));
}

double PropagatorRQ::derivative(const double* r, const double* p) const {
  const double alpha = safeHypot(p[0], kEps23);
  const double t = *r / alpha;
  const double u = 1.0 + t * t / 2.0;
  return std::exp(-alpha * std::log(u)) * (-t / u);
}

double PropagatorRQ::parametersGradient(const double* r, const double* p, double* out) const {
  const double q = p[0];
  const double alpha = safeHypot(q, kEps23);
  const double t = *r / alpha;
  const double s = t * t / 2.0;
  const double u = 1.0 + s;
  const double lu = std::log(u);
  // The bracket is the derivative of the exponent by alpha; the factor q / alpha is the derivative
  // of alpha = sqrt(q² + kEps23²) by q.
  out[0] = std::exp(-alpha * lu) * (2.0 * s / u - lu) * q / alpha;
  return out[0];
}

std::shared_ptr<PropagatorInterface> PropagatorFactory::create(const EnumWrapper<PropagatorTypeEnum>& type) {
  switch (type.value()) {
    case SE:
      return std::make_shared<PropagatorSE>();
    case RQ:
      return std::make_shared<PropagatorRQ>();
  }
  // Reached only by a value outside the enumerators handled above.
  throw Exception(std::string("Invalid type [") + type.toString() + "] of propagator function");
}

// ---- distances ----

void LogParameterDistance::parametersBounds(double* lower, double* upper) const {
  sameBounds(parametersCount(), lower, upper);
}
void LogParameterDistance::parametersScale(double* scale) const { std::fill(scale, scale + parametersCount(), 1.0); }
void LogParameterDistance::parametersInitialGuess(double* guess) const {
  std::fill(guess, guess + parametersCount(), 0.0);
}

std::string DiagDistance::parameterName(int index) const { return indexedName(DIAG, index); }

double DiagDistance::evaluate(const double* d, const double* theta) const {
  if (dimension_ == 0) return 0.0;
  double sum = 0.0;
  for (int i = 0; i < dimension_; ++i) {
    const double v = std::exp(theta[i]) * d[i];
    sum += v * v;
  }
  return std::sqrt(sum);
}

// The derivative of r by d[i] is w² d[i] / r. At r = 0 the root has no derivative, and the zeros
// returned there avoid 0 / 0. With unit weights and d = (3, 4), r is 5 and the gradient (0.6,
// 0.8).
void DiagDistance::gradient(const double* d, const double* theta, double* out) const {
  const double r = evaluate(d, theta);
  for (int i = 0; i < dimension_; ++i) {
    const double w = std::exp(theta[i]);
    out[i] = r == 0.0 ? 0.0 : w * w * d[i] / r;
  }
}

// The weight exp(theta) is its own derivative, which brings in a second factor d[i]. With unit
// weights and d = (3, 4) the result is (1.8, 3.2); the entries add up to r.
void DiagDistance::parametersGradient(const double* d, const double* theta, double* out) const {
  const double r = evaluate(d, theta);
  for (int i = 0; i < dimension_; ++i) {
    const double w = std::exp(theta[i]);
    out[i] = r == 0.0 ? 0.0 : w * w * d[i] * d[i] / r;
  }
}

bool DiagDistance::initialGuessFromLengthScales(double* parameters, const double* lengths) const {
  guessFromLengths(parameters, lengths, dimension_);
  return true;
}

bool DiagDistance::scaleLengths(double* parameters, double factor) const {
  return shiftLengths(parameters, dimension_, factor);
}

// Indices from dimension_ on name the rank-one half and count from 0 again: in three dimensions
// index 4 is SING with number 1. The test for a positive dimension keeps the modulo from dividing
// by zero.
std::string RankOneDistance::parameterName(int index) const {
  const bool sing = dimension_ != 1 && index >= dimension_;
  return indexedName(sing ? SING : DIAG, dimension_ > 0 ? index % dimension_ : index);
}

// r² is the diagonal part D² plus the square of s, the projection of d on a vector with entries
// sinh(p[dimension_ + i]). The hyperbolic sine lets an entry take either sign and be 0 at
// parameter 0, where r is the diagonal distance. In one dimension a second term would only rescale
// the first, so it is left out and the second half of p is not read.
double RankOneDistance::evaluate(const double* d, const double* p) const {
  double sum = 0.0;
  for (int i = 0; i < dimension_; ++i) {
    const double v = std::exp(p[i]) * d[i];
    sum += v * v;
  }
  const double D = std::sqrt(sum);
  if (dimension_ < 2) return D;
  double s = 0.0;
  for (int i = 0; i < dimension_; ++i) s += std::sinh(p[dimension_ + i]) * d[i];
  return safeHypot(s, D);
}

void RankOneDistance::gradient(const double* d, const double* p, double* out) const {
  // Cleared before d and p are read, so out must not overlap either of them.
  std::fill(out, out + dimension_, 0.0);
  const double r = evaluate(d, p);
  if (r == 0.0) return;
  if (dimension_ >= 2) {
    double s = 0.0;
    for (int i = 0; i < dimension_; ++i) {
      // out holds the bare sinh values until s is complete; only then can they be multiplied by s,
      // hence the separate loops.
      out[i] = std::sinh(p[dimension_ + i]);
      s += d[i] * out[i];
    }
    for (int i = 0; i < dimension_; ++i) out[i] *= s;
  }
  for (int i = 0; i < dimension_; ++i) {
    const double w = std::exp(p[i]);
    out[i] = (out[i] + w * w * d[i]) / r;
  }
}

void RankOneDistance::parametersGradient(const double* d, const double* p, double* out) const {
  const int count = parametersCount();
  std::fill(out, out + count, 0.0);
  const double r = evaluate(d, p);
  if (r == 0.0) return;
  for (int i = 0; i < dimension_; ++i) {
    const double w = std::exp(p[i]);
    out[i] = w * w * d[i] * d[i] / r;
  }
  if (dimension_ >= 2) {
    double s = 0.0;
    for (int j = 0; j < dimension_; ++j) s += std::sinh(p[dimension_ + j]) * d[j];
    // The derivative of sinh is cosh, so the entry is s · cosh · d[i] / r; it is 0 whenever s is
    // 0.
    for (int i = 0; i < dimension_; ++i) out[dimension_ + i] = s * std::cosh(p[dimension_ + i]) * d[i] / r;
  }
}

bool RankOneDistance::initialGuessFromLengthScales(double* parameters, const double* lengths) const {
  // Clears both halves first; the lengths then fill only the diagonal one, so the rank-one part
  // starts switched off.
  if (dimension_ > 1) std::fill(parameters, parameters + 2 * dimension_, 0.0);
  guessFromLengths(parameters, lengths, dimension_);
  return true;
}

bool RankOneDistance::scaleLengths(double* parameters, double factor) const {
  return shiftLengths(parameters, parametersCount(), factor);
}

std::shared_ptr<DistanceInterface> DistanceFactory::create(const EnumWrapper<DistanceTypeEnum>& type, int dimension) {
  switch (type.value()) {
    case DiagDistance:
      // Inside the factory the plain name means the enumerator, so the class has to be qualified.
      return std::make_shared<qx::opt::DiagDistance>(dimension);
    case RankOneDistance:
      return std::make_shared<qx::opt::RankOneDistance>(dimension);
  }
  throw Exception(std::string("Invalid type [") + type.toString() + "] of distance function");
}

// ---- correlator ----

const char* const Correlator::kPrefix = "/Algorithms/SurrogateModels/QFT/Correlator/";

// Parts passed in take precedence, and the options are read only for a part that is null. A
// distance passed in must have the same dimension as the argument, because differences are formed
// with dimension_ entries.
Correlator::Correlator(const std::shared_ptr<OptionsList>& options, int dimension,
                       std::shared_ptr<PropagatorInterface> propagator, std::shared_ptr<DistanceInterface> distance)
    : dimension_(dimension), distance_(std::move(distance)), propagator_(std::move(propagator)) {
  const std::string prefix = kPrefix;
  if (!distance_) {
    const EnumWrapper<DistanceFactory::DistanceTypeEnum> type(options->getValue<std::string>(prefix + "distance"));
    distance_ = DistanceFactory::create(type, dimension);
  }
  if (!propagator_) {
    const EnumWrapper<PropagatorFactory::PropagatorTypeEnum> type(
        options->getValue<std::string>(prefix + "propagator"));
    propagator_ = PropagatorFactory::create(type);
  }
  name_ = std::string(propagator_->name()) + " propagator with '" + distance_->name() + "' distance";
  distanceCount_ = distance_->parametersCount();
  propagatorCount_ = propagator_->parametersCount();
  // Also true for a class derived from DiagDistance, which must then keep its formula, since
  // correlations() writes that formula out instead of calling evaluate(). The propagator is
  // matched by exact type, as PropagatorSE::at() is called without virtual dispatch.
  diagonal_ = dynamic_cast<const qx::opt::DiagDistance*>(distance_.get()) != nullptr;
  squaredExponential_ = propagator_ && typeid(*propagator_) == typeid(PropagatorSE);
}

// Writes the correlations of x with the columns from, ..., to − 1 of points to out[0], out[1] and
// so on; an empty range writes nothing. For a diagonal distance the exponentials are taken once
// per call instead of once per pair.
void Correlator::correlations(const double* x, const Eigen::MatrixXd& points, int from, int to,
                              const double* parameters, double* out) const {
  if (!diagonal_) {
    for (int j = from; j < to; ++j) out[j - from] = evaluate(x, points.col(j).data(), parameters);
    return;
  }
  const double* pp = propagatorParameters(parameters);
  std::array<double, 32> small;
  std::vector<double> large;
  double* w = small.data();
  if (dimension_ > int(small.size())) {
    large.resize(size_t(dimension_));
    w = large.data();
  }
  for (int i = 0; i < dimension_; ++i) w[i] = std::exp(parameters[i]);
  const auto finish = [&](const double* y, double sum) {
    // Same address test as in evaluate(): when x is itself a column of points, its entry is
    // exactly 1.
    if (y == x) return 1.0;
    const double r = dimension_ > 0 ? std::sqrt(sum) : 0.0;
    return squaredExponential_ ? PropagatorSE::at(r) : propagator_->evaluate(&r, pp);
  };
  // Two points at a time, each sum in the order of the dimensions as for one pair.
  int j = from;
  for (; j + 1 < to; j += 2) {
    const double* y0 = points.col(j).data();
    const double* y1 = points.col(j + 1).data();
    double s0 = 0.0, s1 = 0.0;
    for (int i = 0; i < dimension_; ++i) {
      const double v0 = w[i] * (x[i] - y0[i]);
      const double v1 = w[i] * (x[i] - y1[i]);
      s0 += v0 * v0;
      s1 += v1 * v1;
    }
    out[j - from] = finish(y0, s0);
    out[j + 1 - from] = finish(y1, s1);
  }
  // The column left over when the range is odd: for five columns the pairs are (0, 1) and (2, 3),
  // and column 4 is done here.
  if (j < to) {
    const double* y = points.col(j).data();
    double sum = 0.0;
    for (int i = 0; i < dimension_; ++i) {
      const double v = w[i] * (x[i] - y[i]);
      sum += v * v;
    }
    out[j - from] = finish(y, sum);
  }
}

// The constructor reads its two options under these same names, so they have to be registered
// before a Correlator is built from options.
void Correlator::registerOptions(Registry& registry) {
  const std::string prefix = kPrefix;
  details::registerEnumOption<PropagatorFactory::PropagatorTypeEnum>(
      registry, prefix + "propagator", " propagator function", "Propagator function to use", true);
  details::registerEnumOption<DistanceFactory::DistanceTypeEnum>(registry, prefix + "distance", " distance function",
                                                                 "Distance function to use", true);
}

std::string Correlator::parameterName(int index) const {
  return index < distanceCount_ ? distance_->parameterName(index) : propagator_->parameterName(index - distanceCount_);
}

void Correlator::parametersBounds(double* lower, double* upper) const {
  if (distanceCount_ > 0) distance_->parametersBounds(lower, upper);
  // The propagator's entries start right behind those of the distance; the methods below keep the
  // same layout.
  if (propagatorCount_ > 0) propagator_->parametersBounds(lower + distanceCount_, upper + distanceCount_);
}

void Correlator::parametersScale(double* scale) const {
  if (distanceCount_ > 0) distance_->parametersScale(scale);
  if (propagatorCount_ > 0) propagator_->parametersScale(scale + distanceCount_);
}

void Correlator::parametersInitialGuess(double* guess) const {
  if (distanceCount_ > 0) distance_->parametersInitialGuess(guess);
  if (propagatorCount_ > 0) propagator_->parametersInitialGuess(guess + distanceCount_);
}

double Correlator::evaluate(const double* d, const double* parameters) const {
  const double r = distance_->evaluate(d, parameters);
  return propagator_->evaluate(&r, propagatorParameters(parameters));
}

double Correlator::evaluate(const double* x, const double* y, const double* parameters) const {
  if (x == y) return 1.0;
  auto d = difference(x, y, dimension_);
  return evaluate(d.data(), parameters);
}

// The derivative is by d = x − y, hence by x; the derivative by y has the opposite sign. The
// distance gradient goes to out first and is then multiplied by the propagator's slope at r.
void Correlator::gradient(const double* d, const double* parameters, double* out) const {
  distance_->gradient(d, parameters, out);
  const double r = distance_->evaluate(d, parameters);
  const double g = propagator_->derivative(&r, propagatorParameters(parameters));
  for (int i = 0; i < dimension_; ++i) out[i] *= g;
}

void Correlator::parametersGradient(const double* d, const double* parameters, double* out) const {
  const double r = distance_->evaluate(d, parameters);
  if (distanceCount_ >= 1) {
    distance_->parametersGradient(d, parameters, out);
    const double g = propagator_->derivative(&r, propagatorParameters(parameters));
    for (int i = 0; i < distanceCount_; ++i) out[i] *= g;
  }
  // These entries need no chain factor, because the propagator's parameters do not change r.
  if (propagatorCount_ >= 1)
    propagator_->parametersGradient(&r, propagatorParameters(parameters), out + distanceCount_);
}

bool Correlator::initialGuessFromLengthScales(double* parameters, const double* lengthScales) const {
  // The defaults come first because the lengths set only the distance's entries. They stay in
  // place even when the method returns false for a distance without parameters.
  parametersInitialGuess(parameters);
  return distanceCount_ > 0 && distance_->initialGuessFromLengthScales(parameters, lengthScales);
}

bool Correlator::scaleLengths(double* parameters, double factor) const {
  return distanceCount_ > 0 && distance_->scaleLengths(parameters, factor);
}

void Correlator::distanceGradient(const double* x, const double* y, const double* parameters, double* out) const {
  distance_->gradient(x, y, parameters, out);
}

}  // namespace qx::opt
