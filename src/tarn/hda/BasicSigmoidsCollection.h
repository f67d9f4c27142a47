#pragma once
// A collection of n sigmoid basis functions over d inputs: output k is
// tanh(w_k . x + b_k), with the weight row w_k (row k of the weights) and the bias b_k.
// The weights and biases are the tunable parameters, grouped by basis function: w_k
// (d values) then b_k. The rows of the collection are the weights, its values the biases.

#include "linalg/Matrix.h"
#include "tarn/hda/RowBasisCollection.h"
#include "tarn/model/DenseHelpers.h"

#include <boost/random/mersenne_twister.hpp>

#include <cstdint>
#include <deque>
#include <memory>
#include <random>
#include <string>

namespace qv {
namespace k4core {
namespace model {
namespace HDA2 {

class BasicSigmoidsCollection : public RowBasisCollection {
 public:
  // Shares both; a bias count other than the weights' row count raises
  // UnconformedDimensions.
  BasicSigmoidsCollection(const linalg::Matrix& weights, const linalg::Vector& biases);
  ~BasicSigmoidsCollection() override;

  // n sigmoids over d inputs whose weights (drawn column by column) and then biases are
  // uniform in [-scale, scale), each from one 32-bit draw of the engine.
  static BasicSigmoidsCollection* createRandomSigmoids(int64_t d, int64_t n, double scale, std::mt19937* engine);
  // The initial sigmoids of training over the sample inputs (one point per row): the
  // random ones of createRandomSigmoids with the scale 1.3 / sqrt(rows * meanSquare + 1).
  static BasicSigmoidsCollection* createInitialSigmoids(const linalg::Matrix& inputs, int64_t n, std::mt19937* engine);
  // The same from the training's generator (the same draws from the same state).
  static BasicSigmoidsCollection* createInitialSigmoids(const linalg::Matrix& inputs, int64_t n,
                                                        boost::random::mt19937* engine);
  // The sigmoid collections of the list merged into one, in list order, and removed from
  // it; null when there are none (or the list is empty). Every element must have the first
  // one's input count.
  static SomeFunction* join(std::deque<std::shared_ptr<SomeFunction>>& list);

  static SomeFunction* loadVersion1(vex::qx::IFile* file);
  static SomeFunction* loadDeprecatedVersion1(vex::qx::IFile* file);
  static SomeFunction* loadDeprecatedVersion2(vex::qx::IFile* file);

  const linalg::Matrix& weights() const { return rows_; }
  const linalg::Vector& biases() const { return values_; }

  // SomeFunction.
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
  // tanh of the affine function of basis function k at x.
  double value(int64_t k, const double* x, int64_t incX) const;
  SomeFunction* make(const linalg::Matrix& weights, const linalg::Vector& biases) const override;
};

}  // namespace HDA2
}  // namespace model
}  // namespace k4core
}  // namespace qv
