#pragma once

#include "linalg/Matrix.h"
#include "tarn/model/FunctionInterfaces.h"
#include "tarn/model/SomeFunction.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {

// The piecewise-linear model of one varying input: strictly increasing knots and one row
// of outputs per knot, interpolated linearly; no value outside the knots. Immutable after
// construction; clones and split-off models share the buffers.
class PLA1DFunction : public SomeFunction, public AlienableFunction, public DissolvableFunction {
 public:
  // Sorts the points by x and merges coinciding ones into the weighted mean of their
  // outputs (the plain mean without weights; a group whose weights sum to 0 keeps the
  // outputs of its first point). Checks, in this order: inputCount >= 1, data present,
  // the effective input in range, as many outputs as points, no weights or one per point,
  // no NaN among x (WrongArgumentException).
  static PLA1DFunction* create(int64_t inputCount, int64_t effectiveInput, const linalg::Vector& x,
                               const linalg::Vector& weights, const linalg::Matrix& y);
  static SomeFunction* loadVersion1(vex::qx::IFile* file);

  VariableInfo variableInfo(VariableCausality causality, int64_t index) const override;
  int64_t sizeX() const override { return inputCount_; }
  int64_t sizeF() const override { return values_.cols; }
  // False (NaN values and gradient) outside the knots and for a NaN input.
  bool calc(const double* x, int64_t incX, double* f, int64_t incF, double* dfdx, int64_t lddfdx,
            GradientOutputOrder order) const override;
  void save(vex::qx::IFile* file) const override;
  SomeFunction* clone() const override;
  std::string writeHRF(HRFWriter& writer) const override;
  void exportModel(AlienCodeGenerator& generator) const override;
  std::vector<std::shared_ptr<SomeFunction>> decomposeModelOutputs(const std::vector<int64_t>& outputs,
                                                                   bool grouped) const override;

  int64_t effectiveInput() const { return effectiveInput_; }
  const linalg::Vector& knots() const { return knots_; }
  const linalg::Matrix& values() const { return values_; }

 private:
  PLA1DFunction(int64_t inputCount, int64_t effectiveInput, const linalg::Vector& knots, const linalg::Matrix& values);

  int64_t inputCount_;
  int64_t effectiveInput_;
  linalg::Vector knots_;
  linalg::Matrix values_;
};

}  // namespace model
}  // namespace k4core
}  // namespace qv
