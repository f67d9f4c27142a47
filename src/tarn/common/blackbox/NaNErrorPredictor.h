#pragma once
// A stored error predictor that keeps the identity of an accuracy estimate (name,
// description, flags and sizes) but answers every request with NaN estimates and NaN
// estimate gradients. It comes into being by loading a stored model that holds one.

#include "tarn/common/blackbox/BlackboxBasedFunction.h"
#include "tarn/model/FunctionInterfaces.h"
#include "tarn/model/SavableObject.h"

#include <cstdint>
#include <string>

namespace qv {
namespace k4core {
namespace model {
namespace details {

class NaNErrorPredictor : public BlackboxBasedErrorPredictor, public SavableObject, public ErrorPredictorInfo {
 public:
  // A new predictor owned by the caller; sizes below 1 are a WrongArgumentException.
  static NaNErrorPredictor* create(int64_t sizeX, int64_t sizeF, const std::string& name,
                                   const std::string& description, int flags);
  // The registered loader of the error-predictor registry.
  static SomeErrorPredictor* loadVersion1(vex::qx::IFile* stream);

  const ErrorPredictorInfo& info() const override { return *this; }
  int64_t sizeX() const override { return sizeX_; }
  int64_t sizeF() const override { return sizeF_; }
  // Every estimate and every entry of the sizeF-by-sizeX (F-major) or sizeX-by-sizeF
  // (X-major) gradient block becomes quiet NaN; null parts are left alone.
  void calc(const double* x, int64_t incx, double* errors, int64_t incErrors, double* gradients, int64_t ldGradients,
            GradientOutputOrder order) const override;
  void calcWithBlackbox(const SomeFunction* blackbox, const double* x, int64_t incx, double* errors, int64_t incErrors,
                        double* gradients, int64_t ldGradients, GradientOutputOrder order) const override;
  void save(vex::qx::IFile* stream) const override;
  const std::string& name() const override { return name_; }
  const std::string& description() const override { return description_; }
  int flags() const override { return flags_; }

 private:
  NaNErrorPredictor(int64_t sizeX, int64_t sizeF, const std::string& name, const std::string& description, int flags);

  int64_t sizeX_;
  int64_t sizeF_;
  std::string name_;
  std::string description_;
  int flags_;
};

}  // namespace details
}  // namespace model
}  // namespace k4core
}  // namespace qv
