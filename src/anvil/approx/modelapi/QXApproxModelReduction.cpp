// The exported functions that make a copy of a model whose function exports smaller code:
// numbers of reduced precision, or no accuracy estimates.

#include "anvil/QXApprox.h"
#include "anvil/approx/model/QXApproxModelImpl.h"
#include "anvil/qx/CBoundary.h"
#include "tarn/common/surgery/ModelSurgery.h"
#include "toolbox/options/OptionSparseVector.h"

#include <memory>
#include <stdexcept>
#include <set>
#include <string>

namespace qx = qv::k4core::qx;
namespace model = qv::k4core::model;

namespace {

// The reductions a caller may name; built once, then only read.
const qv::toolbox::options::OptionSparseEnumVector<model::ExportedCodeReductionFlags>& reductionFlagsOption() {
  static const auto option = [] {
    qv::toolbox::options::OptionSparseEnumVector<model::ExportedCodeReductionFlags> o("//ExportedCodeReductionFlags",
                                                                                      "");
    o.add(model::DegradeFloatingPoint, "degrade_fp").add(model::StripErrorPrediction, "strip_ae");
    return o;
  }();
  return option;
}

// A new model: a copy of the source with its function reduced, without training details
// and validation results; null (and the error) when anything fails.
QXApproxModelImpl* reducedCopy(const QXApproxModelImpl* source,
                               const std::set<model::ExportedCodeReductionFlags>& flags,
                               QXErrorDescriptionImpl** error) {
  return qx::standardFrame<QXApproxModelImpl*>(error, nullptr, [&]() -> QXApproxModelImpl* {
    std::unique_ptr<QXApproxModelImpl> copy(source->clone());
    std::unique_ptr<model::SomeFunction> function(model::reduceExportedModelSize(*source->function, flags));
    copy->setFunction(function.release(), nullptr, true);
    if (!copy->function) throw std::runtime_error("");
    return copy.release();
  });
}

}  // namespace

QX_API QXApproxModelImpl* QXApproxModelReduceExportedModelSize(const QXApproxModelImpl* model,
                                                               QXErrorDescriptionImpl** error) {
  if (!model || !model->function) return qx::wrongUsage<QXApproxModelImpl*>(error, nullptr);
  return reducedCopy(model, {model::DegradeFloatingPoint}, error);
}

QX_API QXApproxModelImpl* QXApproxModelReduceExportedModelSizeEx(const QXApproxModelImpl* model, const char* flags,
                                                                 QXErrorDescriptionImpl** error) {
  if (!model || !model->function || !flags) return qx::wrongUsage<QXApproxModelImpl*>(error, nullptr);
  std::set<model::ExportedCodeReductionFlags> set;
  const bool parsed = qx::standardFrame<bool>(error, false, [&] {
    // An empty text (or spaces only) names no reduction.
    if (std::string(flags).find_first_not_of(' ') == std::string::npos) return true;
    const auto value = reductionFlagsOption().parse(flags);
    if (value.isScalar()) set.insert(*value.scalar);
    if (value.isList()) set.insert(value.values->begin(), value.values->end());
    return true;
  });
  if (!parsed) return nullptr;
  return reducedCopy(model, set, error);
}
