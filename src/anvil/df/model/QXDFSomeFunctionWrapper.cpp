#include "anvil/df/model/QXDFSomeFunctionWrapper.h"

#include "tarn/model/VariableInfo.h"
#include "toolbox/exception/Exception.h"

namespace qv {
namespace k4core {
namespace qxdf {

namespace ex = qv::toolbox::exception;

QXDFSomeFunctionWrapper::QXDFSomeFunctionWrapper(std::shared_ptr<const QXDFModelImpl> model)
    : model_(std::move(model)) {
  if (!model_) QV_THROW(ex::NullPointerException("NULL pointer is given."));
}

model::SomeFunction::VariableInfo QXDFSomeFunctionWrapper::variableInfo(VariableCausality causality,
                                                                        int64_t index) const {
  validateVariableInfoParameters(causality, index, sizeX(), sizeF());
  VariableInfo info;
  info.causality = causality;
  info.index = index;
  info.variability = VariableVariability::Continuous;
  return info;
}

bool QXDFSomeFunctionWrapper::calc(const double* x, int64_t incX, double* f, int64_t incF, double* dfdx, int64_t lddfdx,
                                   model::GradientOutputOrder order) const {
  if (dfdx) QV_THROW(ex::FeatureNotSupported());
  if (f) model_->calcF(nullptr, x, static_cast<uint64_t>(incX), f, static_cast<uint64_t>(incF));
  return true;
}

void QXDFSomeFunctionWrapper::save(vex::qx::IFile*) const { QV_THROW(ex::FeatureNotSupported()); }

std::string QXDFSomeFunctionWrapper::writeHRF(model::HRFWriter&) const { QV_THROW(ex::FeatureNotSupported()); }

}  // namespace qxdf
}  // namespace k4core
}  // namespace qv

namespace {

// A stored data-fusion model read as one model function: the model's combined function,
// independent of the model read.
qv::k4core::model::SomeFunction* loadDataFusionModelFunction(vex::qx::IFile* stream) {
  QXDFModelImpl model;
  model.load(stream, 0);
  return model.createModelFunction();
}

const bool kRegistered = (qv::k4core::model::SomeFunction::registerLoader(
                              qv::k4core::qxdf::kDataFusionModelFunctionSignature, &loadDataFusionModelFunction),
                          true);

}  // namespace
