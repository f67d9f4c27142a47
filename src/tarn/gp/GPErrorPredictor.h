#pragma once
// The accuracy estimate of a trained Gaussian-process calculator: the posterior standard
// deviation at a point, in output units, with its gradient. The predictor shares the
// calculator and does no numerical work of its own.

#include "tarn/model/FunctionInterfaces.h"

#include <cstdint>
#include <memory>
#include <string>

namespace qv {
namespace k4core {
namespace model {
namespace GP {

class GPCalculator;

// "STD", the standard-deviation description, flags 5.
class GPErrorPredictorInfo : public ErrorPredictorInfo {
 public:
  const std::string& name() const override;
  const std::string& description() const override;
  int flags() const override;
};

class GPErrorPredictor : public SomeErrorPredictor {
 public:
  // A new predictor over the calculator, owned by the caller. A null calculator:
  // NullPointerException; one that cannot predict errors (no normalizers, or used outputs
  // without their error-prediction factors): std::runtime_error "This instance doesn't
  // support error prediction".
  static GPErrorPredictor* create(const std::shared_ptr<GPCalculator>& calculator);

  const ErrorPredictorInfo& info() const override;
  int64_t sizeX() const override;
  int64_t sizeF() const override;
  void calc(const double* x, int64_t incx, double* errors, int64_t incErrors, double* gradients, int64_t ldGradients,
            GradientOutputOrder order) const override;
  // The calculator's batch evaluation of the estimates.
  void calcBatch(int64_t count, const double* x, int64_t ldX, int64_t incX, double* errors, int64_t ldE,
                 int64_t incE) const override;
  void calcGradientBatch(int64_t count, const double* x, int64_t ldX, int64_t incX, double* errors, int64_t ldE,
                         int64_t incE, double* gradients, int64_t ldD, int64_t ldGradients,
                         GradientOutputOrder order) const override;

 private:
  explicit GPErrorPredictor(std::shared_ptr<GPCalculator> calculator) : calculator_(std::move(calculator)) {}
  std::shared_ptr<GPCalculator> calculator_;
};

}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
