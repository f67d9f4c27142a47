#pragma once
// The piecewise-linear factor of an axis whose points vary in one input: hat functions over
// the sorted knots, two of them non-zero at any point, the first or last interval extended
// linearly outside the knots. The weight of a hat function is the value at its knot.

#include "linalg/Vector.h"
#include "tarn/ta/TensorFactor.h"

#include <cstdint>

namespace qv {
namespace k4core {
namespace model {
namespace TA {

class PLATensorFactor1D : public TensorFactor, public CompactTensorFactor {
 public:
  // Knots at least two and strictly ascending, the input below the input count;
  // WrongArgumentException otherwise.
  PLATensorFactor1D(int64_t inputCount, int64_t inputIndex, const linalg::Vector& knots);

  // Refuses, as damaged data, a record that breaks the invariants above or whose term
  // count is not its knot count.
  static TensorFactor* loadVersion1(vex::qx::IFile* file);

  void save(vex::qx::IFile* file) const override;
  SomeFunction::VariableInfo variableInfo(int64_t index) const override;
  int64_t sizeX() const override { return inputCount_; }
  int64_t regressorsCount() const override { return knots_.size; }
  // A copy of the values.
  linalg::FNDArray calculateWeights(const linalg::FNDArray& values) const override;
  void calculateRegressors(const double* x, int64_t incX, double* regressors, int64_t incRegressors, double* gradient,
                           int64_t ldGradient, int gradientLayout) const override;
  TensorFactor* clone() const override { return new PLATensorFactor1D(*this); }
  std::string writeHRF(HRFWriter& writer) const override;
  std::string exportCalculateRegressors(AlienCodeGenerator& generator, const std::string& name) const override;

  // Always two terms: the ends of the knot interval of the point (the first or last one
  // outside the knots, the last one for NaN).
  void calculateCompactRegressors(const double* x, int64_t incX, int64_t& nonzeroStart, int64_t& nonzeroLength,
                                  double* regressors, int64_t incRegressors, double* gradient, int64_t ldGradient,
                                  int gradientLayout) const override;
  int64_t maxNonzeroCount() const override { return 2; }
  bool hasFixedNonzeroCount() const override { return true; }

  const linalg::Vector& knots() const { return knots_; }

 private:
  // The smallest knot spacing is too small or too large to divide by.
  bool reciprocalScaling() const;

  int64_t inputCount_;
  int64_t inputIndex_;
  linalg::Vector knots_;
};

}  // namespace TA
}  // namespace model
}  // namespace k4core
}  // namespace qv
