/*
 * Presents data-fusion values as a model function, drawn from a whole model, a blackbox-based
 * function or a plain table of points. Which pointer the constructor filled decides the mode: calc
 * tries model_ first, then inner_, and falls back to table_. For inner_ it builds a table-mode
 * wrapper on the spot and passes it as the blackbox. At the end a loader is registered, so that
 * stored data-fusion models can be read back as functions.
 */
#include "anvil/df/model/QXDFSomeFunctionWrapper.h"

#include "tarn/model/VariableInfo.h"
#include "toolbox/exception/Exception.h"

#include <limits>
#include <vector>

namespace qv {
namespace k4core {
namespace qxdf {

namespace ex = qv::toolbox::exception;

QXDFSomeFunctionWrapper::QXDFSomeFunctionWrapper(std::shared_ptr<const QXDFModelImpl> model)
    : model_(std::move(model)) {
  if (!model_) QV_THROW(ex::NullPointerException("NULL pointer is given."));
  sizeX_ = static_cast<int64_t>(model_->sizeX);
  sizeF_ = static_cast<int64_t>(model_->sizeF);
}

QXDFSomeFunctionWrapper::QXDFSomeFunctionWrapper(std::shared_ptr<const model::BlackboxBasedFunction> inner,
                                                 LowFidelityTable table)
    : inner_(std::move(inner)), table_(std::make_shared<const LowFidelityTable>(std::move(table))) {
  if (!inner_) QV_THROW(ex::NullPointerException("NULL pointer is given."));
  sizeX_ = inner_->sizeX();
  sizeF_ = inner_->sizeF();
}

QXDFSomeFunctionWrapper::QXDFSomeFunctionWrapper(int64_t sizeX, int64_t sizeF, LowFidelityTable table)
    : QXDFSomeFunctionWrapper(sizeX, sizeF, std::make_shared<const LowFidelityTable>(std::move(table))) {}

QXDFSomeFunctionWrapper::QXDFSomeFunctionWrapper(int64_t sizeX, int64_t sizeF,
                                                 std::shared_ptr<const LowFidelityTable> table)
    : table_(std::move(table)), sizeX_(sizeX), sizeF_(sizeF) {}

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
  // Gradients are refused in all three modes before a value is written, so f is untouched on this
  // path.
  if (dfdx) QV_THROW(ex::FeatureNotSupported());
  if (model_) {
    if (f) model_->calcF(nullptr, x, static_cast<uint64_t>(incX), f, static_cast<uint64_t>(incF));
    return true;
  }
  if (inner_) {
    // Shares the table rather than copying the map. It lives only for this call, so the inner
    // function must not keep the pointer.
    const QXDFSomeFunctionWrapper table(sizeX_, sizeF_, table_);
    return inner_->calcWithBlackbox(&table, x, incX, f, incF, nullptr, 0, order);
  }
  std::vector<double> key(static_cast<std::size_t>(sizeX_));
  for (int64_t j = 0; j < sizeX_; ++j) key[static_cast<std::size_t>(j)] = x[j * incX];
  const auto found = table_->find(key);
  // A row shorter than sizeF counts as missing too, which keeps the reads below within it; of a
  // longer row only the first sizeF values are used.
  const bool known = found != table_->end() && static_cast<int64_t>(found->second.size()) >= sizeF_;
  if (f)
    for (int64_t i = 0; i < sizeF_; ++i)
      f[i * incF] = known ? found->second[static_cast<std::size_t>(i)] : std::numeric_limits<double>::quiet_NaN();
  return known;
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
  // The local model ends with this function; the function returned is a separate object owned by
  // the caller.
  QXDFModelImpl model;
  model.load(stream, 0);
  return model.createModelFunction();
}

// The comma operator drops the call's result and yields true, so initializing this constant runs
// the registration.
const bool kRegistered = (qv::k4core::model::SomeFunction::registerLoader(
                              qv::k4core::qxdf::kDataFusionModelFunctionSignature, &loadDataFusionModelFunction),
                          true);

}  // namespace
