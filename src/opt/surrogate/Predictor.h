#pragma once
// The prediction of one output of a trained QFT model at a point already normalized by the
// model's preprocessor: the value, the error estimate of the chosen formula and, on
// request, their gradients. Every thread keeps, per predictor, a bounded memo of its recent
// points (one for values with errors, one for gradients), so repeated requests at one point
// in one thread cost one computation per kind. The trained data are read only; any number
// of threads may evaluate one predictor at once.

#include "opt/common/EnumWrapper.h"
#include "opt/common/PerThreadValue.h"

#include <Eigen/Core>

#include <array>
#include <memory>

namespace qx::opt {

class Correlator;
struct HyperParameters;
template <class Value>
class VectorXdCache;

class Predictor {
 public:
  enum ErrorTypeEnum : int32_t { SACKS_HOYLE = 0, WILLIAMS_RASMUSSEN, KEANE_FORESTER, JONES };
  struct CacheEntryValues {
    double value = 0.0;
    double error = 0.0;
  };
  struct CacheEntryGradients {
    double value = 0.0;
    double error = 0.0;
    Eigen::VectorXd valueGradient;
    Eigen::VectorXd errorGradient;
  };

  // inputs: the normalized training inputs, one column per point.
  Predictor(std::shared_ptr<const Eigen::MatrixXd> inputs, std::shared_ptr<const Correlator> correlator,
            std::shared_ptr<HyperParameters> hyperParameters, EnumWrapper<ErrorTypeEnum> errorType);
  virtual ~Predictor();
  Predictor(const Predictor&) = delete;
  Predictor& operator=(const Predictor&) = delete;

  // The gradients, when asked, go into vectors that already hold inputSize entries.
  void evaluate(const Eigen::VectorXd& x, double& value, double& error, Eigen::VectorXd* valueGradient,
                Eigen::VectorXd* errorGradient);

  int inputSize() const { return inputSize_; }
  int sampleSize() const { return sampleSize_; }
  EnumWrapper<ErrorTypeEnum> errorType() const { return errorType_; }
  const std::shared_ptr<HyperParameters>& hyperParameters() const { return hyperParameters_; }

  // The uncached computations. An error type outside the four throws Exception "Unknown
  // type of error prediction" after the value (and its gradient) were written.
  virtual void computeValue(const Eigen::VectorXd& x, double& value, double& error) const;
  virtual void computeGradients(const Eigen::VectorXd& x, double& value, double& error, Eigen::VectorXd& valueGradient,
                                Eigen::VectorXd& errorGradient) const;

 private:
  EnumWrapper<ErrorTypeEnum> errorType_;
  int inputSize_;
  int sampleSize_;
  std::shared_ptr<const Eigen::MatrixXd> inputs_;
  std::shared_ptr<const Correlator> correlator_;
  std::shared_ptr<HyperParameters> hyperParameters_;
  PerThreadValue<std::shared_ptr<VectorXdCache<CacheEntryValues>>> valueCaches_;
  PerThreadValue<std::shared_ptr<VectorXdCache<CacheEntryGradients>>> gradientCaches_;
};

template <>
struct EnumNames<Predictor::ErrorTypeEnum> {
  static constexpr const char* shortName = "ErrorType";
  static constexpr std::array<const char*, 4> names = {"SACKS_HOYLE", "WILLIAMS_RASMUSSEN", "KEANE_FORESTER", "JONES"};
};

}  // namespace qx::opt
