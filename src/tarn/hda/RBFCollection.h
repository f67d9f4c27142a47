#pragma once
// A collection of Gaussian radial basis functions over d inputs: output i is
// exp(-w_i^2 |x - c_i|^2) with the centre c_i (row i of the centres) and the width w_i.
// The tunable parameters are the centres row by row, then the widths. Derived classes may
// give a clone of their own.

#include "linalg/Matrix.h"
#include "tarn/model/DenseHelpers.h"
#include "tarn/model/FunctionInterfaces.h"
#include "tarn/model/RearrangableOutputs.h"
#include "tarn/model/SomeFunction.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

namespace qv {
namespace k4core {
namespace model {
namespace HDA2 {

class RBFCollection : public SomeFunction,
                      public RearrangableOutputs,
                      public SomeFunctionHessian,
                      public SomeFunctionTunableParameters,
                      public AlienableFunction {
 public:
  // Shares both; checks nothing.
  RBFCollection(const linalg::Matrix& centres, const linalg::Vector& widths);
  ~RBFCollection() override;

  // A new collection owned by the caller; a width count other than the centres' row count
  // raises UnconformedDimensions.
  static RBFCollection* create(const linalg::Matrix& centres, const linalg::Vector& widths);
  // The collections of the list merged into one, in list order, and removed from it; null
  // when no kernel remains. Every element must have the first one's input count.
  static SomeFunction* join(std::deque<std::shared_ptr<SomeFunction>>& list);

  static SomeFunction* loadVersion1(vex::qx::IFile* file);
  static SomeFunction* loadDeprecatedVersion1(vex::qx::IFile* file);

  const linalg::Matrix& centres() const { return centres_; }
  const linalg::Vector& widths() const { return widths_; }

  VariableInfo variableInfo(VariableCausality causality, int64_t index) const override;
  int64_t sizeX() const override { return centres_.cols; }
  int64_t sizeF() const override { return centres_.rows; }
  bool calc(const double* x, int64_t incX, double* f, int64_t incF, double* dfdx, int64_t lddfdx,
            GradientOutputOrder order) const override;
  void save(vex::qx::IFile* file) const override;
  SomeFunction* clone() const override;
  std::string writeHRF(HRFWriter& writer) const override;

  int64_t outputsCount() const override { return sizeF(); }
  SomeFunction* rearrangeOutputs(int64_t count, const int64_t* indices) const override;

  void calculateHessian(HessianCalculationMode mode, const double* x, int64_t incX, double* h, int64_t ldOutput,
                        int64_t ldRow) const override;
  int getHessianProperties() const override { return 1; }

  int64_t tunableParametersCount() const override;
  void readAllParameters(double* destination, int64_t increment) const override;
  void writeAllParameters(const double* source, int64_t increment) override;
  void calculateParametersJacobian(const double* x, int64_t incX, linalg::SparseBlockMatrixCallback& jacobian,
                                   GradientOutputOrder order, const double* outputs, int64_t incOutputs) const override;

  void exportModel(AlienCodeGenerator& generator) const override;

 private:
  // The kernel value of output i at x.
  double value(int64_t i, const double* x, int64_t incX) const;

  linalg::Matrix centres_;
  linalg::Vector widths_;
};

}  // namespace HDA2
}  // namespace model
}  // namespace k4core
}  // namespace qv
