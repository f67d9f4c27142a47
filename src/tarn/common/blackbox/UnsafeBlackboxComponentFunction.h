#pragma once
// One output of a multi-output blackbox seen as a single-output model function. The
// components of a componentwise model each ask the blackbox about the same point during
// one evaluation, so the view keeps the last point and the blackbox's whole answer there
// and serves every component from that one evaluation. The cache is keyed by the point
// alone: all requests at one point are assumed to ask for the same parts (values,
// gradients). A view therefore lives inside one evaluation call only and is never shared
// between threads.

#include "linalg/Matrix.h"
#include "linalg/Vector.h"
#include "tarn/model/SomeFunction.h"

#include <cstdint>
#include <string>

namespace qv {
namespace k4core {
namespace model {
namespace details {

class UnsafeBlackboxComponentFunction : public SomeFunction {
 public:
  // The blackbox is not owned and must outlive the view. Its sizes are read once here.
  UnsafeBlackboxComponentFunction(const SomeFunction* blackbox, int64_t componentIndex);

  // The blackbox output presented; callers set it before each component's evaluation.
  int64_t componentIndex;

  VariableInfo variableInfo(VariableCausality causality, int64_t index) const override;
  int64_t sizeX() const override { return pointCache_.size; }
  int64_t sizeF() const override { return 1; }
  // Evaluates the blackbox only when the point differs from the cached one (a NaN
  // coordinate never matches), then answers output componentIndex of the cached answer.
  // A componentIndex outside the blackbox's outputs is a WrongArgumentException.
  bool calc(const double* x, int64_t incx, double* f, int64_t incf, double* dfdx, int64_t lddfdx,
            GradientOutputOrder order) const override;
  // A view is never stored nor exported: NotImplementedException.
  void save(vex::qx::IFile* stream) const override;
  // A view on the same blackbox and component with an empty cache.
  SomeFunction* clone() const override;
  std::string writeHRF(HRFWriter& writer) const override;

 private:
  const SomeFunction* blackbox_;
  mutable bool lastResult_ = false;
  mutable linalg::Vector pointCache_;
  mutable linalg::Vector valueCache_;
  mutable linalg::Matrix gradientCache_;
};

}  // namespace details
}  // namespace model
}  // namespace k4core
}  // namespace qv
