#pragma once
// A data-fusion model seen as a model function (values only), for the drivers that
// evaluate model functions: the cross-validation of one validation session and the errors
// of a model on its training sample. The wrapper shares the model, so that it stays
// usable whatever becomes of the object that made it.
//
// Two more modes serve the validation of blackbox-based models without calling the
// caller's blackbox: a table of low-fidelity values at given points seen as a function
// (table mode), and a blackbox-based function evaluated with such a table as its
// blackbox (table-fed mode), which shares the function.

#include "anvil/df/model/QXDFModelImpl.h"
#include "tarn/common/blackbox/BlackboxBasedFunction.h"
#include "tarn/model/SomeFunction.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace qxdf {

// The signature under which a stored data-fusion model is read as a model function (its
// combined function), registered with the model-function loaders while the library loads.
constexpr const char* kDataFusionModelFunctionSignature = "{1584dd12-c242-4211-bd21-8f1fa22abbbb}";

class QXDFSomeFunctionWrapper final : public model::SomeFunction {
 public:
  // Low-fidelity values by input point (points compared coordinate by coordinate).
  using LowFidelityTable = std::map<std::vector<double>, std::vector<double>>;

  explicit QXDFSomeFunctionWrapper(std::shared_ptr<const QXDFModelImpl> model);
  // Table-fed mode over the function (NullPointerException for null).
  QXDFSomeFunctionWrapper(std::shared_ptr<const model::BlackboxBasedFunction> inner, LowFidelityTable table);
  // Table mode: sizeX inputs, sizeF outputs.
  QXDFSomeFunctionWrapper(int64_t sizeX, int64_t sizeF, LowFidelityTable table);

  VariableInfo variableInfo(VariableCausality causality, int64_t index) const override;
  int64_t sizeX() const override { return sizeX_; }
  int64_t sizeF() const override { return sizeF_; }
  // The model's values, the inner function's with the table as its blackbox, or the
  // table's values (NaN and false at a point the table does not hold); asking for
  // gradients raises FeatureNotSupported.
  bool calc(const double* x, int64_t incX, double* f, int64_t incF, double* dfdx, int64_t lddfdx,
            model::GradientOutputOrder order) const override;
  // Not supported: FeatureNotSupported.
  void save(vex::qx::IFile* stream) const override;
  // The same mode over the same model, function and table.
  SomeFunction* clone() const override { return new QXDFSomeFunctionWrapper(*this); }
  // Not supported: FeatureNotSupported.
  std::string writeHRF(model::HRFWriter& writer) const override;

 private:
  QXDFSomeFunctionWrapper(const QXDFSomeFunctionWrapper&) = default;
  QXDFSomeFunctionWrapper(int64_t sizeX, int64_t sizeF, std::shared_ptr<const LowFidelityTable> table);

  std::shared_ptr<const QXDFModelImpl> model_;
  std::shared_ptr<const model::BlackboxBasedFunction> inner_;
  std::shared_ptr<const LowFidelityTable> table_;
  int64_t sizeX_ = 0;
  int64_t sizeF_ = 0;
};

}  // namespace qxdf
}  // namespace k4core
}  // namespace qv
