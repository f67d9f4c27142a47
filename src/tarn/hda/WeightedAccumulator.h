#pragma once
// The body of every trained HDA model: F(x) = sum of w_k f_k(x) over components f_k that
// share their input and output counts. Accuracy estimates combine as
// sqrt(sum of w_k AE_k^2). The components are shared, never copied, by the sums built
// from one another; clone copies them.
//
// A sum is built only by instantiate, inside the stack of capability layers its
// components allow: smoothing when some component is smoothable, the single error
// predictor when every component has exactly one, tunable parameters (the components'
// own, then the weights) when some component has them, and decomposition by outputs when
// every component has it.

#include "tarn/hda/BlockValues.h"
#include "tarn/model/FunctionInterfaces.h"
#include "tarn/model/SomeFunction.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace HDA2 {

class WeightedAccumulator : public SomeFunction, public AlienableFunction, public BlockValues {
 public:
  struct WeightedBFC {
    double weight;
    std::shared_ptr<SomeFunction> function;
  };
  using Terms = std::vector<WeightedBFC>;
  using Models = std::vector<std::shared_ptr<SomeFunction>>;

  // Keeps the terms as given; called by the layers of the stacks only (see instantiate).
  explicit WeightedAccumulator(const Terms& terms);
  ~WeightedAccumulator() override;

  // The sum of the models with the weights, which must be finite and, unless absolute,
  // positive (they are then scaled to add up to 1); null models are refused.
  static WeightedAccumulator* create(const Models& models, const linalg::Vector& weights, bool absoluteWeights);
  // Every model with the weight 1/n.
  static WeightedAccumulator* createAverage(const Models& models);
  // The sum of the terms inside its stack: null functions and zero weights are dropped; a
  // NaN weight, components of other sizes than the first kept one, or no term left raise
  // WrongArgumentException.
  static WeightedAccumulator* instantiate(const Terms& terms);
  static SomeFunction* loadVersion1(vex::qx::IFile* file);

  const Terms& terms() const { return terms_; }
  // Component i; IndexOutOfBounds outside [0, terms).
  const SomeFunction& getElementFunction(int64_t i) const;

  // SomeFunction.
  VariableInfo variableInfo(VariableCausality causality, int64_t index) const override;
  int64_t sizeX() const override { return terms_.front().function->sizeX(); }
  int64_t sizeF() const override { return terms_.front().function->sizeF(); }
  bool calc(const double* x, int64_t incX, double* f, int64_t incF, double* dfdx, int64_t lddfdx,
            GradientOutputOrder order) const override;
  // The values at runs of points: each component's over the run, then their weighted sum
  // point by point in the order of calc.
  bool calcBatch(int64_t count, const double* x, int64_t ldX, int64_t incX, double* f, int64_t ldF,
                 int64_t incF) const override;
  // BlockValues.
  bool blockValues(int64_t count, const double* x, int64_t ldX, int64_t incX, double* f, int64_t ldF,
                   int64_t incF) const override;
  void save(vex::qx::IFile* file) const override;
  SomeFunction* clone() const override;
  std::string writeHRF(HRFWriter& writer) const override;

  void exportModel(AlienCodeGenerator& generator) const override;

  // The accuracy estimate in the layout of calc; NaN when the sum or a component has no
  // error predictor.
  void errorPrediction(const double* x, int64_t incX, double* ae, int64_t incAE, double* daedx, int64_t lddaedx,
                       GradientOutputOrder order) const;
  // Those of the first component's error predictor; WrongUsageException without one.
  const std::string& errorPredictorName() const;
  const std::string& errorPredictorDescription() const;
  int errorPredictorFlags() const;
  // The sum without error prediction.
  SomeFunction* removeErrorPrediction() const;

  // The nested sums taken apart: a new sum of their components with the products of the
  // weights, or a copy of the one component of weight 1.
  SomeFunction* flatten() const;
  std::vector<std::shared_ptr<SomeFunction>> decomposeModelOutputs(const std::vector<int64_t>& outputs,
                                                                   bool grouped) const;

  int64_t tunableParametersCount() const { return componentParameters_ + static_cast<int64_t>(terms_.size()); }
  void readAllParameters(double* destination, int64_t increment) const;
  void writeAllParameters(const double* source, int64_t increment);
  void calculateParametersJacobian(const double* x, int64_t incX, linalg::SparseBlockMatrixCallback& jacobian,
                                   GradientOutputOrder order, const double* outputs, int64_t incOutputs) const;

  // The sum of the components' smoothed copies; null when a component is not smoothable or
  // gives no smoothed copy.
  SomeFunction* createSmoothClone(const linalg::Matrix& factors, bool outputMajor) const;
  bool isSmoothed() const;
  SomeFunction* stripSmoothingInterface() const;

 private:
  Terms terms_;
  int64_t componentParameters_ = 0;
};

}  // namespace HDA2
}  // namespace model
}  // namespace k4core
}  // namespace qv
