#pragma once
// The polynomial trend of a Gaussian-process model: a function of the user-scale inputs
// whose outputs are the trend regressors, one monomial each. exponents(j, k) is the power
// of input j in regressor k; a column of zeros is the constant regressor and a row of
// zeros an input the trend ignores.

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

class StdDataNormalizer;

namespace numerics {
class WideRangeProduct;
class WideRangeSum;
}  // namespace numerics

namespace GP {

class LinearTrendFunction : public SomeFunction, public AlienableFunction, public DissolvableFunction {
 public:
  // Term kinds of create (a bit set).
  static constexpr int kConstantTerm = 1;
  static constexpr int kLinearTerms = 2;
  static constexpr int kInteractionTerms = 4;
  static constexpr int kSquaredTerms = 8;

  // A trend over the exponents (copied by clone, shared here).
  explicit LinearTrendFunction(const linalg::Matrix& exponents);
  ~LinearTrendFunction() override;

  // The trend of the requested term kinds over the used inputs of the normalizer, in the
  // order constant, linear by input, interactions (pairs i < j), squared by input; inputs
  // the normalizer does not use get zero rows. Null when the normalizer uses no input.
  static SomeFunction* create(const std::shared_ptr<StdDataNormalizer>& inputNormalizer, int termKinds);

  static SomeFunction* loadVersion1(vex::qx::IFile* file);
  static SomeFunction* loadVersion2(vex::qx::IFile* file);

  const linalg::Matrix& exponents() const { return exponents_; }

  VariableInfo variableInfo(VariableCausality causality, int64_t index) const override;
  int64_t sizeX() const override { return exponents_.rows; }
  int64_t sizeF() const override { return exponents_.cols; }
  // Adds factor times weights[k] times regressor k at x, for every k, to sum as wide
  // products: the caller sums them with terms of its own before the total is taken. Every
  // product of powers is held as a fraction and a binary exponent of its own, so that
  // regressors that overflow (or are infinite at an infinite input, whose powers count as
  // larger than any finite one) still give the sum's finite value or the infinity of its
  // leading terms. Weights of 0 add nothing.
  void addWeightedTerms(const double* x, int64_t incX, const double* weights, const numerics::WideRangeProduct& factor,
                        numerics::WideRangeSum& sum) const;
  // The same for any trend of a Gaussian process: a polynomial one term by term, another
  // from its values at x (outputs that overflow there are infinite terms).
  static void addWeightedTrendTerms(const SomeFunction& trend, const double* x, int64_t incX, const double* weights,
                                    const numerics::WideRangeProduct& factor, numerics::WideRangeSum& sum);
  bool calc(const double* x, int64_t incX, double* f, int64_t incF, double* dfdx, int64_t lddfdx,
            GradientOutputOrder order) const override;
  void save(vex::qx::IFile* file) const override;
  SomeFunction* clone() const override;
  std::string writeHRF(HRFWriter& writer) const override;
  void exportModel(AlienCodeGenerator& generator) const override;
  std::vector<std::shared_ptr<SomeFunction>> decomposeModelOutputs(const std::vector<int64_t>& outputs,
                                                                   bool grouped) const override;

 private:
  linalg::Matrix exponents_;
};

}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
