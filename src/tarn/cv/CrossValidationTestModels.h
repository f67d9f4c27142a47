#pragma once
// Small models and samples of the validation tests: affine models with known residuals, a
// model that throws at one point, a two-class model, and samples whose points are told
// apart by their outputs.

#include "linalg/Matrix.h"
#include "tarn/model/FunctionInterfaces.h"
#include "tarn/model/SomeFunction.h"
#include "toolbox/exception/Exception.h"

#include <atomic>
#include <cmath>
#include <map>
#include <string>

namespace qv {
namespace k4core {
namespace model {
namespace testing {

// f_k(x) = offset_k + sum_j x_j, for any number of inputs and outputs (at most 4); throws
// when x_0 equals the trap.
class AffineModel : public SomeFunction {
 public:
  AffineModel(int64_t inputs, int64_t outputs, double offset = 0.0) : inputs_(inputs), outputs_(outputs) {
    for (double& o : offsets) o = offset;
  }
  double offsets[4];
  double trap = std::nan("");
  mutable std::atomic<int> calls{0};

  VariableInfo variableInfo(VariableCausality c, int64_t index) const override {
    return {c, VariableVariability::Continuous, index, {}};
  }
  int64_t sizeX() const override { return inputs_; }
  int64_t sizeF() const override { return outputs_; }
  bool calc(const double* x, int64_t incX, double* f, int64_t incF, double*, int64_t,
            GradientOutputOrder) const override {
    ++calls;
    if (x[0] == trap) QV_THROW(toolbox::exception::WrongDataException());
    double sum = 0;
    for (int64_t j = 0; j < inputs_; ++j) sum += x[j * incX];
    for (int64_t k = 0; k < outputs_; ++k) f[k * incF] = offsets[k] + sum;
    return true;
  }
  void save(vex::qx::IFile*) const override {}
  SomeFunction* clone() const override { return nullptr; }
  std::string writeHRF(HRFWriter&) const override { return {}; }

 private:
  int64_t inputs_;
  int64_t outputs_;
};

// One input, one output with two classes: f(x) = 1 when x_0 > 0, else 0; the probability
// of class 1 is 0.8 when x_0 > 0, else 0.3.
class TwoClassModel : public SomeFunction, public ProbabilisticFunction {
 public:
  VariableInfo variableInfo(VariableCausality c, int64_t index) const override {
    return {c, VariableVariability::Continuous, index, {}};
  }
  int64_t sizeX() const override { return 1; }
  int64_t sizeF() const override { return 1; }
  bool calc(const double* x, int64_t, double* f, int64_t, double*, int64_t, GradientOutputOrder) const override {
    f[0] = x[0] > 0 ? 1.0 : 0.0;
    return true;
  }
  void save(vex::qx::IFile*) const override {}
  SomeFunction* clone() const override { return nullptr; }
  std::string writeHRF(HRFWriter&) const override { return {}; }

  int64_t sizeP(int64_t) const override { return 2; }
  int64_t totalSizeP() const override { return 2; }
  std::map<int64_t, std::string> getOutputEncoding(int64_t) const override { return {}; }
  void estimateProbabilities(int64_t, const double* x, int64_t incx, double* p, int64_t incp, double*, int64_t,
                             GradientOutputOrder order) const override {
    estimateProbabilities(x, incx, p, incp, nullptr, 0, order);
  }
  void estimateProbabilities(const double* x, int64_t, double* p, int64_t incp, double*, int64_t,
                             GradientOutputOrder) const override {
    const double one = x[0] > 0 ? 0.8 : 0.3;
    p[0] = 1 - one;
    p[incp] = one;
  }
};

// n points of one input x_i = i and outputs y_i = x_i (output 0) and 10 x_i (output 1).
inline linalg::Matrix column(int64_t n, double factor, double offset = 0.0) {
  linalg::Matrix m(n, 1);
  for (int64_t i = 0; i < n; ++i) m(i, 0) = factor * static_cast<double>(i) + offset;
  return m;
}

}  // namespace testing
}  // namespace model
}  // namespace k4core
}  // namespace qv
