#pragma once
// The regressors of a response-surface model: a function of d inputs whose n outputs are
// the regression terms. terms(j, k) tells how input j enters term k: for a continuous
// input (no levels) it is the exponent of x_j (0: absent); for a categorical input it is
// NaN when x_j does not enter, else one of the input's levels, and the term carries the
// indicator that x_j equals it. A term of zeros and NaNs is the constant 1. A value of a
// categorical input that is not one of its levels makes the evaluation fail.

#include "linalg/Matrix.h"
#include "tarn/hda/BlockValues.h"
#include "tarn/model/DenseHelpers.h"
#include "tarn/model/FunctionInterfaces.h"
#include "tarn/model/ModelParameters.h"
#include "tarn/model/RearrangableOutputs.h"
#include "tarn/model/SomeFunction.h"
#include "tarn/model/SomeFunctionProperties.h"

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace HDA2 {

class DesignMatrix : public SomeFunction,
                     public RearrangableOutputs,
                     public GeneralSomeFunctionParameters,
                     public SomeFunctionProperties,
                     public SomeFunctionHessian,
                     public AlienableFunction,
                     public BlockValues {
 public:
  // Shares the term matrix and the level vectors (one per input, ascending and distinct
  // for a categorical input, empty for a continuous one); checks nothing.
  DesignMatrix(const linalg::Matrix& terms, const std::vector<linalg::Vector>& categoricalLevels);
  ~DesignMatrix() override;

  // A new design matrix owned by the caller over the shared term matrix; the map gives the
  // levels of the categorical inputs in any order (sorted here, repeats merged). A key
  // outside [0, d) raises WrongArgumentException.
  static DesignMatrix* create(const linalg::Matrix& terms, const std::map<int64_t, linalg::Vector>& categorical);
  static SomeFunction* loadVersion1(vex::qx::IFile* file);

  const linalg::Matrix& terms() const { return terms_; }
  const std::vector<linalg::Vector>& categoricalLevels() const { return levels_; }
  bool isCategorical(int64_t input) const { return levels_[static_cast<std::size_t>(input)].size > 0; }

  // SomeFunction.
  VariableInfo variableInfo(VariableCausality causality, int64_t index) const override;
  int64_t sizeX() const override { return terms_.rows; }
  int64_t sizeF() const override { return terms_.cols; }
  bool calc(const double* x, int64_t incX, double* f, int64_t incF, double* dfdx, int64_t lddfdx,
            GradientOutputOrder order) const override;
  // The sum of weights[k] times term k at x with every term a wide-range product of its
  // factors: where the terms overflow (or an input is infinite) the sum's finite value or
  // the infinity of its leading terms, the square of an input outgrowing its first power.
  // Weights of 0 add nothing.
  double weightedSum(const double* x, int64_t incX, const double* weights) const;
  // The values at blocks of points, four points at a time where every term is a pair of
  // slots; each point gets the bits of calc.
  bool calcBatch(int64_t count, const double* x, int64_t ldX, int64_t incX, double* f, int64_t ldF,
                 int64_t incF) const override;
  void save(vex::qx::IFile* file) const override;
  SomeFunction* clone() const override;
  std::string writeHRF(HRFWriter& writer) const override;

  // BlockValues.
  bool blockValues(int64_t count, const double* x, int64_t ldX, int64_t incX, double* f, int64_t ldF,
                   int64_t incF) const override;

  // RearrangableOutputs.
  int64_t outputsCount() const override { return sizeF(); }
  SomeFunction* rearrangeOutputs(int64_t count, const int64_t* indices) const override;

  // GeneralSomeFunctionParameters: the published surface of the terms.
  std::unique_ptr<GeneralModelParameters> createParametersCollection() const override;

  // SomeFunctionProperties: bit 1 while every term has continuous degree 0 or 1, bit 2
  // while every term is constant in the continuous inputs, bit 4 with a categorical input.
  int getFunctionProperties() const override;

  // SomeFunctionHessian: the second derivatives by the continuous inputs, the indicators
  // of the categorical ones left out. Properties: 2 a zero Hessian, 4 a constant one
  // (terms of degree 2 at most), 1 any other case.
  void calculateHessian(HessianCalculationMode mode, const double* x, int64_t incX, double* h, int64_t ldOutput,
                        int64_t ldRow) const override;
  int getHessianProperties() const override;

  // AlienableFunction.
  void exportModel(AlienCodeGenerator& generator) const override;

  // The languages of farSumCode.
  enum class CodeLanguage { C99, CSharp, Octave };
  // The statements of generated code that set target to weightedSum's value where some
  // input is infinite, each line beginning with indent: weight is the format (%1% the term
  // index, from 1 in Octave) of a term's weight, input that of an input. The sum of the
  // terms with the most infinite factors leads (the infinity of its sign), a term of
  // weight 0 adds nothing, a NaN factor makes the sum NaN and an infinite input times an
  // input at 0 is 0, as in weightedSum; a categorical input off its levels gives NaN. The
  // terms are walked through tables of their factors.
  std::string farSumCode(CodeLanguage language, const std::string& weight, const std::string& input,
                         const std::string& target, const std::string& indent) const;

  // A short text of the term ("x0^2*x3", "(x2==1)*x0", "1").
  std::string printOutputName(int64_t term) const;

 private:
  // calc for the values alone (f not null).
  bool calcValues(const double* x, int64_t incX, double* f, int64_t incF) const;
  // Whether every categorical input holds one of its levels.
  bool levelsHold(const double* x, int64_t incX) const;

  // The factors of each term that are not 1 at every point, in input order: the
  // indicator of a categorical level, or a power of a continuous input. Those of term k
  // are factors_[factorStart_[k]] .. factors_[factorStart_[k + 1] - 1].
  struct Factor {
    enum Kind : int { Indicator, Value, Square, Power };
    int64_t input;
    double exponent;  // the level of an indicator
    Kind kind;
  };

  linalg::Matrix terms_;
  std::vector<linalg::Vector> levels_;
  std::vector<Factor> factors_;
  std::vector<std::size_t> factorStart_;
  std::size_t longestTerm_ = 0;  // the most factors of one term
  // Each term as the product of two slots, when no input is categorical, at most
  // kPairInputs inputs enter and every term has at most two factors, each x_j or x_j^2:
  // slot j holds x_j, slot d + j x_j * x_j and slot 2 d the constant 1, so that a term's
  // value has the bits of its factors multiplied in input order. Empty otherwise.
  static constexpr int64_t kPairInputs = 64;
  std::vector<std::array<int32_t, 2>> pairs_;
};

}  // namespace HDA2
}  // namespace model
}  // namespace k4core
}  // namespace qv
