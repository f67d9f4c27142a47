#pragma once
// Single-output models joined into one model function: output i is the only output of
// component i, and all components share one input space. Besides plain evaluation it
// evaluates with a low-fidelity blackbox of one output per component: each component that
// is blackbox-based gets the one blackbox output that belongs to it, through a view that
// evaluates the blackbox once per point for all of them.
//
// The class is always handed out inside a stack (see create) that adds the tunable
// parameters when some component has them and the training samples when every component
// keeps them; the member functions behind those interfaces are public members here.

#include "tarn/common/blackbox/BlackboxBasedFunction.h"
#include "tarn/model/FunctionInterfaces.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {

class HRFWriter;
class AlienCodeGenerator;

namespace details {

class ComponentwiseBlackboxBasedFunction : public BlackboxBasedFunction,
                                           public AlienableFunction,
                                           public DissolvableFunction {
 public:
  using Components = std::vector<std::shared_ptr<SomeFunction>>;

  // Takes the components as given; used by the stacks. Prefer create.
  explicit ComponentwiseBlackboxBasedFunction(const Components& components);
  ~ComponentwiseBlackboxBasedFunction() override;

  ComponentwiseBlackboxBasedFunction(const ComponentwiseBlackboxBasedFunction&) = delete;
  ComponentwiseBlackboxBasedFunction& operator=(const ComponentwiseBlackboxBasedFunction&) = delete;

  // A new function over the components (shared, not copied), owned by the caller: every
  // component non-null (NullPointerException), with one output and the input count of
  // component 0 (WrongArgumentException). An empty list gives a function of no inputs and
  // no outputs.
  static ComponentwiseBlackboxBasedFunction* create(const Components& components);
  // The registered loader: the component count, then each component's stored form.
  static SomeFunction* loadVersion1(vex::qx::IFile* stream);

  const Components& components() const { return components_; }

  // SomeFunction.
  VariableInfo variableInfo(VariableCausality causality, int64_t index) const override;
  int64_t sizeX() const override;
  int64_t sizeF() const override;
  // Component i writes output i and row i (F-major) or column i (X-major) of the
  // gradient. A component that fails gets NaN in its slots, and the result is false.
  bool calc(const double* x, int64_t incx, double* f, int64_t incf, double* dfdx, int64_t lddfdx,
            GradientOutputOrder order) const override;
  void save(vex::qx::IFile* stream) const override;
  SomeFunction* clone() const override;
  std::string writeHRF(HRFWriter& writer) const override;

  // BlackboxBasedFunction: a null blackbox is calc. Otherwise the blackbox must have the
  // model's input count and at least one output per component (WrongArgumentException).
  bool calcWithBlackbox(const SomeFunction* blackbox, const double* x, int64_t incx, double* f, int64_t incf,
                        double* dfdx, int64_t lddfdx, GradientOutputOrder order) const override;

  // AlienableFunction and DissolvableFunction.
  void exportModel(AlienCodeGenerator& generator) const override;
  std::vector<std::shared_ptr<SomeFunction>> decomposeModelOutputs(const std::vector<int64_t>& outputs,
                                                                   bool grouped) const override;

  // Code export shared with the componentwise error predictor, which sets the flag.
  void doExportModel(AlienCodeGenerator& generator, bool withErrorPrediction) const;
  std::string doWriteHRF(HRFWriter& writer, bool withErrorPrediction) const;

  // Tunable parameters: those of the components that have them, end to end in component
  // order. The Jacobian is block diagonal.
  int64_t tunableParametersCount() const { return tunableParametersTotal_; }
  void readAllParameters(double* destination, int64_t increment) const;
  void writeAllParameters(const double* source, int64_t increment);
  void calculateParametersJacobian(const double* x, int64_t incx, linalg::SparseBlockMatrixCallback& jacobian,
                                   GradientOutputOrder order, const double* outputs, int64_t incOutputs) const;

  // Training samples: the largest count among the components, the union of their flags,
  // and per level one sample whose output columns are the components' samples side by
  // side (aligned at the end of the lists; a component without a sample at that level
  // answers with its predictions at another component's training points).
  uint64_t trainingSamplesCount() const;
  uint32_t trainingSampleFlags() const;
  Sample trainingSampleData(uint64_t index) const;

 private:
  // Evaluates the components, each through evaluate(i, f_i, dfdx_i), and marks the slots
  // of those that fail.
  template <class Evaluate>
  bool evaluateComponents(double* f, int64_t incf, double* dfdx, int64_t lddfdx, GradientOutputOrder order,
                          const Evaluate& evaluate) const;

  Components components_;
  int64_t tunableParametersTotal_ = 0;
};

// The stack over the components: the tunable-parameters layer when some component has
// tunable parameters, the training-sample layer when every component keeps samples (also
// for no components). Checks nothing; the caller owns the result.
ComponentwiseBlackboxBasedFunction* makeComponentwiseStack(const ComponentwiseBlackboxBasedFunction::Components& c);

}  // namespace details
}  // namespace model
}  // namespace k4core
}  // namespace qv
