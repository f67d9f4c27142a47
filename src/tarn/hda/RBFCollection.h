#pragma once
// A collection of Gaussian radial basis functions over d inputs: output i is
// exp(-w_i^2 |x - c_i|^2) with the centre c_i (row i of the centres) and the width w_i.
// The tunable parameters are the centres row by row, then the widths. Derived classes may
// give a clone of their own. The rows of the collection are the centres, its values the
// widths.

#include "linalg/Matrix.h"
#include "tarn/hda/RowBasisCollection.h"
#include "tarn/model/DenseHelpers.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

namespace qv {
namespace k4core {
namespace model {
namespace HDA2 {

class RBFCollection : public RowBasisCollection {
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

  const linalg::Matrix& centres() const { return rows_; }
  const linalg::Vector& widths() const { return values_; }

  VariableInfo variableInfo(VariableCausality causality, int64_t index) const override;
  bool calc(const double* x, int64_t incX, double* f, int64_t incF, double* dfdx, int64_t lddfdx,
            GradientOutputOrder order) const override;
  void save(vex::qx::IFile* file) const override;
  // BlockValues: the values of four points at a time, each with the bits of calc.
  bool blockValues(int64_t count, const double* x, int64_t ldX, int64_t incX, double* f, int64_t ldF,
                   int64_t incF) const override;
  std::string writeHRF(HRFWriter& writer) const override;

  void calculateHessian(HessianCalculationMode mode, const double* x, int64_t incX, double* h, int64_t ldOutput,
                        int64_t ldRow) const override;

  int64_t tunableParametersCount() const override;
  void readAllParameters(double* destination, int64_t increment) const override;
  void writeAllParameters(const double* source, int64_t increment) override;
  void calculateParametersJacobian(const double* x, int64_t incX, linalg::SparseBlockMatrixCallback& jacobian,
                                   GradientOutputOrder order, const double* outputs, int64_t incOutputs) const override;

  void exportModel(AlienCodeGenerator& generator) const override;

 private:
  // The kernel value of output i at x.
  double value(int64_t i, const double* x, int64_t incX) const;
  SomeFunction* make(const linalg::Matrix& centres, const linalg::Vector& widths) const override;
};

}  // namespace HDA2
}  // namespace model
}  // namespace k4core
}  // namespace qv
