#pragma once
// The correlation kernels of the optimizer's surrogate models: k(x, y; p) = P(r(x − y)),
// a distance function r (a weighted norm of the difference, with its own parameters)
// composed with a propagator function P (P(0) = 1, decaying with r). Parameter vectors
// belong to the callers and are passed by pointer, the distance's parameters first, then
// the propagator's. Every object here is immutable after construction and may be used
// from any number of threads, each with its own output arrays.

#include "opt/common/EnumWrapper.h"

#include <Eigen/Core>

#include <array>
#include <cmath>
#include <memory>
#include <string>

namespace qx::opt {

class OptionsList;
class Registry;

class ParametersInterface {
 public:
  virtual ~ParametersInterface() = default;
  virtual const char* name() const = 0;
  virtual int parametersCount() const = 0;
  virtual std::string parameterName(int index) const;
  virtual void parametersBounds(double* lower, double* upper) const = 0;
  virtual void parametersScale(double* scale) const = 0;
  virtual void parametersInitialGuess(double* guess) const = 0;
};

class DistanceInterface : public ParametersInterface {
 public:
  enum DistanceParameterNameEnum { DIAG = 0, SING };

  virtual double evaluate(const double* difference, const double* parameters) const = 0;
  // The two-point forms work on x − y; evaluate answers 0 when x and y are one array.
  virtual double evaluate(const double* x, const double* y, const double* parameters) const;
  // Derivatives with respect to the components of the difference.
  virtual void gradient(const double* difference, const double* parameters, double* out) const = 0;
  virtual void gradient(const double* x, const double* y, const double* parameters, double* out) const;
  virtual void parametersGradient(const double* difference, const double* parameters, double* out) const = 0;
  virtual void parametersGradient(const double* x, const double* y, const double* parameters, double* out) const;
  // A starting parameter vector realising the given correlation lengths (one per input).
  virtual bool initialGuessFromLengthScales(double* parameters, const double* lengthScales) const = 0;
  // Multiplies the correlation lengths encoded in the parameters by the factor; true when
  // some parameter changed.
  virtual bool scaleLengths(double* parameters, double factor) const = 0;
  virtual int dimension() const = 0;
};

class PropagatorInterface : public ParametersInterface {
 public:
  virtual double evaluate(const double* r, const double* parameters) const = 0;
  virtual double derivative(const double* r, const double* parameters) const = 0;
  // Writes dP/dp and answers its first entry.
  virtual double parametersGradient(const double* r, const double* parameters, double* out) const = 0;
};

// exp(−r²/2); no parameters.
class PropagatorSE : public PropagatorInterface {
 public:
  const char* name() const override { return "SE"; }
  int parametersCount() const override { return 0; }
  std::string parameterName(int index) const override;
  void parametersBounds(double* lower, double* upper) const override;
  void parametersScale(double* scale) const override;
  void parametersInitialGuess(double* guess) const override;
  double evaluate(const double* r, const double* parameters) const override;
  double derivative(const double* r, const double* parameters) const override;
  double parametersGradient(const double* r, const double* parameters, double* out) const override;
  // The value at distance r, for callers that know the propagator's type.
  // Below −746 the exponential is 0 in double precision: the call is skipped there.
  static double at(double r) {
    const double t = r * (-0.5) * r;
    return t < -746.0 ? 0.0 : std::exp(t);
  }
};

// (1 + (r/α)²/2)^(−α) with α = hypot(q, 2⁻²³) for the one parameter q.
class PropagatorRQ : public PropagatorInterface {
 public:
  const char* name() const override { return "RQ"; }
  int parametersCount() const override { return 1; }
  std::string parameterName(int index) const override;
  void parametersBounds(double* lower, double* upper) const override;
  void parametersScale(double* scale) const override;
  void parametersInitialGuess(double* guess) const override;
  double evaluate(const double* r, const double* parameters) const override;
  double derivative(const double* r, const double* parameters) const override;
  double parametersGradient(const double* r, const double* parameters, double* out) const override;
};

class PropagatorFactory {
 public:
  enum PropagatorTypeEnum : int32_t { SE = 0, RQ };
  static std::shared_ptr<PropagatorInterface> create(const EnumWrapper<PropagatorTypeEnum>& type);
};

// A distance whose parameters are logarithms (of inverse lengths and direction terms),
// all with the same bounds ±ln(2.220446049250313e-12), scale 1 and initial value 0.
class LogParameterDistance : public DistanceInterface {
 public:
  explicit LogParameterDistance(int dimension) : dimension_(dimension) {}
  void parametersBounds(double* lower, double* upper) const override;
  void parametersScale(double* scale) const override;
  void parametersInitialGuess(double* guess) const override;
  int dimension() const override { return dimension_; }
  using DistanceInterface::evaluate;
  using DistanceInterface::gradient;
  using DistanceInterface::parametersGradient;

 protected:
  int dimension_;
};

// sqrt(Σ (e^θᵢ Δᵢ)²): one logarithmic inverse length per input.
class DiagDistance : public LogParameterDistance {
 public:
  using LogParameterDistance::LogParameterDistance;
  const char* name() const override { return "DiagDistance"; }
  int parametersCount() const override { return dimension_; }
  std::string parameterName(int index) const override;
  double evaluate(const double* difference, const double* parameters) const override;
  void gradient(const double* difference, const double* parameters, double* out) const override;
  void parametersGradient(const double* difference, const double* parameters, double* out) const override;
  bool initialGuessFromLengthScales(double* parameters, const double* lengthScales) const override;
  bool scaleLengths(double* parameters, double factor) const override;
};

// The diagonal distance plus one tunable direction u = sinh(v): r² = Δᵀ(diag(w²) + u uᵀ)Δ.
class RankOneDistance : public LogParameterDistance {
 public:
  using LogParameterDistance::LogParameterDistance;
  const char* name() const override { return "RankOneDistance"; }
  int parametersCount() const override { return dimension_ == 1 ? 1 : 2 * dimension_; }
  std::string parameterName(int index) const override;
  double evaluate(const double* difference, const double* parameters) const override;
  void gradient(const double* difference, const double* parameters, double* out) const override;
  void parametersGradient(const double* difference, const double* parameters, double* out) const override;
  bool initialGuessFromLengthScales(double* parameters, const double* lengthScales) const override;
  bool scaleLengths(double* parameters, double factor) const override;
};

class DistanceFactory {
 public:
  enum DistanceTypeEnum : int32_t { DiagDistance = 0, RankOneDistance };
  static std::shared_ptr<DistanceInterface> create(const EnumWrapper<DistanceTypeEnum>& type, int dimension);
};

template <>
struct EnumNames<PropagatorFactory::PropagatorTypeEnum> {
  static constexpr const char* shortName = "PropagatorType";
  static constexpr std::array<const char*, 2> names = {"SE", "RQ"};
};
template <>
struct EnumNames<DistanceFactory::DistanceTypeEnum> {
  static constexpr const char* shortName = "DistanceType";
  static constexpr std::array<const char*, 2> names = {"DiagDistance", "RankOneDistance"};
};
template <>
struct EnumNames<DistanceInterface::DistanceParameterNameEnum> {
  static constexpr const char* shortName = "DistanceParameterName";
  static constexpr std::array<const char*, 2> names = {"DIAG", "SING"};
};

class Correlator : public DistanceInterface {
 public:
  // The option group of the kernel choice.
  static const char* const kPrefix;

  // Parts left empty are made from the options "propagator" and "distance".
  Correlator(const std::shared_ptr<OptionsList>& options, int dimension,
             std::shared_ptr<PropagatorInterface> propagator = nullptr,
             std::shared_ptr<DistanceInterface> distance = nullptr);

  static void registerOptions(Registry& registry);

  const char* name() const override { return name_.c_str(); }
  int parametersCount() const override { return distanceCount_ + propagatorCount_; }
  std::string parameterName(int index) const override;
  void parametersBounds(double* lower, double* upper) const override;
  void parametersScale(double* scale) const override;
  void parametersInitialGuess(double* guess) const override;
  double evaluate(const double* difference, const double* parameters) const override;
  // 1 when x and y are one array.
  double evaluate(const double* x, const double* y, const double* parameters) const override;
  void gradient(const double* difference, const double* parameters, double* out) const override;
  using DistanceInterface::gradient;
  void parametersGradient(const double* difference, const double* parameters, double* out) const override;
  using DistanceInterface::parametersGradient;
  bool initialGuessFromLengthScales(double* parameters, const double* lengthScales) const override;
  bool scaleLengths(double* parameters, double factor) const override;
  int dimension() const override { return dimension_; }

  // out[j − from] = correlation of x with points.col(j) for from ≤ j < to: the same numbers
  // as one evaluate per pair, the distance's weights computed once for the diagonal
  // distance.
  void correlations(const double* x, const Eigen::MatrixXd& points, int from, int to, const double* parameters,
                    double* out) const;
  // The gradient of the distance part alone at x − y.
  void distanceGradient(const double* x, const double* y, const double* parameters, double* out) const;
  // The correlation of two designs under a tuning point (its leading coordinates).
  double correlation(const double* a, const double* b, const double* parameters) const {
    return evaluate(a, b, parameters);
  }
  // The correlator's initial guess adapted to the given lengths; false when the distance
  // part has no parameters.
  bool lengthScaleGuess(double* values, const double* lengths) const {
    return initialGuessFromLengthScales(values, lengths);
  }
  const DistanceInterface& distance() const { return *distance_; }
  const PropagatorInterface& propagator() const { return *propagator_; }
  int distanceParametersCount() const { return distanceCount_; }
  // The propagator's parameters inside a full parameter vector (null without any).
  const double* propagatorParameters(const double* parameters) const {
    return propagatorCount_ > 0 ? parameters + distanceCount_ : nullptr;
  }

 private:
  int dimension_;
  std::shared_ptr<DistanceInterface> distance_;
  std::shared_ptr<PropagatorInterface> propagator_;
  std::string name_;
  int distanceCount_;
  int propagatorCount_;
  bool diagonal_;
  // The squared-exponential propagator, evaluated in place by correlations.
  bool squaredExponential_;
};

}  // namespace qx::opt
