#pragma once
// Test support: a classification model of three inputs and two categorical outputs with
// two and three classes. Class k of output o has probability (k + 1) / (sizeP(o) + 1) +
// x0 / 1000 (the same values in the joint form, output after output); the outputs are the
// most probable class. It keeps no state, so any number of threads may evaluate it.

#include "tarn/model/FunctionInterfaces.h"
#include "tarn/model/SomeFunction.h"
#include "toolbox/exception/Exception.h"

#include <map>
#include <string>

namespace qv {
namespace k4core {
namespace approx {
namespace testing {

class ProbabilisticTestFunction : public model::SomeFunction, public model::ProbabilisticFunction {
 public:
  static double probability(int64_t output, int64_t k, double x0) {
    return static_cast<double>(k + 1) / static_cast<double>(output + 3) + x0 / 1000.0;
  }

  VariableInfo variableInfo(VariableCausality causality, int64_t index) const override {
    VariableInfo v;
    v.causality = causality;
    v.index = index;
    v.variability = VariableVariability::Continuous;
    return v;
  }
  int64_t sizeX() const override { return 3; }
  int64_t sizeF() const override { return 2; }
  bool calc(const double*, int64_t, double* f, int64_t incF, double*, int64_t,
            model::GradientOutputOrder) const override {
    if (f) {
      f[0] = 1.0;
      f[incF] = 2.0;
    }
    return true;
  }
  void save(vex::qx::IFile*) const override { QV_THROW(toolbox::exception::NotImplementedException()); }
  SomeFunction* clone() const override { return new ProbabilisticTestFunction(); }
  std::string writeHRF(model::HRFWriter&) const override { return std::string(); }

  int64_t sizeP(int64_t output) const override { return output + 2; }
  int64_t totalSizeP() const override { return 5; }
  std::map<int64_t, std::string> getOutputEncoding(int64_t) const override { return {}; }
  void estimateProbabilities(int64_t output, const double* x, int64_t, double* p, int64_t incp, double*, int64_t,
                             model::GradientOutputOrder) const override {
    for (int64_t k = 0; k < sizeP(output); ++k) p[k * incp] = probability(output, k, x[0]);
  }
  void estimateProbabilities(const double* x, int64_t incx, double* p, int64_t incp, double* dp, int64_t lddp,
                             model::GradientOutputOrder order) const override {
    estimateProbabilities(0, x, incx, p, incp, dp, lddp, order);
    estimateProbabilities(1, x, incx, p + 2 * incp, incp, dp, lddp, order);
  }
};

}  // namespace testing
}  // namespace approx
}  // namespace k4core
}  // namespace qv
