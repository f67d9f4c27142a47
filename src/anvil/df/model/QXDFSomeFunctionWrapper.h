#pragma once
// A data-fusion model seen as a model function (values only), for the drivers that
// evaluate model functions: the cross-validation of one validation session and the errors
// of a model on its training sample. The wrapper shares the model, so that it stays
// usable whatever becomes of the object that made it.

#include "anvil/df/model/QXDFModelImpl.h"
#include "tarn/model/SomeFunction.h"

#include <memory>
#include <string>

namespace qv {
namespace k4core {
namespace qxdf {

// The signature under which a stored data-fusion model is read as a model function (its
// combined function), registered with the model-function loaders while the library loads.
constexpr const char* kDataFusionModelFunctionSignature = "{1584dd12-c242-4211-bd21-8f1fa22abbbb}";

class QXDFSomeFunctionWrapper final : public model::SomeFunction {
 public:
  explicit QXDFSomeFunctionWrapper(std::shared_ptr<const QXDFModelImpl> model);

  VariableInfo variableInfo(VariableCausality causality, int64_t index) const override;
  int64_t sizeX() const override { return static_cast<int64_t>(model_->sizeX); }
  int64_t sizeF() const override { return static_cast<int64_t>(model_->sizeF); }
  // The model's values; asking for gradients raises FeatureNotSupported.
  bool calc(const double* x, int64_t incX, double* f, int64_t incF, double* dfdx, int64_t lddfdx,
            model::GradientOutputOrder order) const override;
  // Not supported: FeatureNotSupported.
  void save(vex::qx::IFile* stream) const override;
  SomeFunction* clone() const override { return new QXDFSomeFunctionWrapper(model_); }
  // Not supported: FeatureNotSupported.
  std::string writeHRF(model::HRFWriter& writer) const override;

 private:
  std::shared_ptr<const QXDFModelImpl> model_;
};

}  // namespace qxdf
}  // namespace k4core
}  // namespace qv
