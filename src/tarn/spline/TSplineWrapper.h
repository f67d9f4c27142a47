#pragma once
// The trained splines as a function of one input on [-1, 1] (the training range) with
// outputs on [-1, 1] (each output's training range; a constant output keeps its value),
// for the band-width calculator of the interpolating trainer. Evaluation only.

#include "tarn/model/SomeFunction.h"
#include "tarn/model/VariableInfo.h"
#include "tarn/spline/TSplineFunc.h"
#include "toolbox/exception/Exception.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace tspline {
namespace detail {

class TSplineWrapper : public SomeFunction {
 public:
  // t in [-1, 1] goes to the input inputIndex of inputDim at xMin + (t + 1) (xMax - xMin) / 2;
  // output k is its value mapped from [yMin[k], yMax[k]] to [-1, 1].
  TSplineWrapper(const std::vector<std::shared_ptr<TSplineFunc>>& functions, int64_t inputIndex, int64_t inputDim,
                 double xMin, double xMax, std::vector<double> yMin, std::vector<double> yMax)
      : functions_(functions),
        inputIndex_(inputIndex),
        inputDim_(inputDim),
        xMin_(xMin),
        xMax_(xMax),
        yMin_(std::move(yMin)),
        yMax_(std::move(yMax)) {}

  VariableInfo variableInfo(VariableCausality causality, int64_t index) const override {
    validateVariableInfoParameters(causality, index, sizeX(), sizeF());
    VariableInfo info;
    info.causality = causality;
    info.index = index;
    info.variability = VariableVariability::Continuous;
    return info;
  }
  int64_t sizeX() const override { return 1; }
  int64_t sizeF() const override { return static_cast<int64_t>(functions_.size()); }
  // Gradients are NotImplementedException.
  bool calc(const double* x, int64_t, double* f, int64_t incF, double* dfdx, int64_t,
            GradientOutputOrder) const override {
    if (dfdx) QV_THROW(toolbox::exception::NotImplementedException());
    if (!f) return true;
    std::vector<double> point(static_cast<std::size_t>(inputDim_), 0.0);
    point[static_cast<std::size_t>(inputIndex_)] = xMin_ + (x[0] + 1.0) * 0.5 * (xMax_ - xMin_);
    for (std::size_t k = 0; k < functions_.size(); ++k) {
      double v = 0.0;
      functions_[k]->calc(point.data(), 1, &v, 1, nullptr, 0, GradientFMajor);
      const double range = yMax_[k] - yMin_[k];
      f[static_cast<int64_t>(k) * incF] = range > 0 ? (v - yMin_[k]) / range * 2.0 - 1.0 : yMax_[k];
    }
    return true;
  }
  void save(vex::qx::IFile*) const override { QV_THROW(toolbox::exception::NotImplementedException()); }
  SomeFunction* clone() const override { QV_THROW(toolbox::exception::NotImplementedException()); }
  std::string writeHRF(HRFWriter&) const override { QV_THROW(toolbox::exception::NotImplementedException()); }

 private:
  std::vector<std::shared_ptr<TSplineFunc>> functions_;
  int64_t inputIndex_, inputDim_;
  double xMin_, xMax_;
  std::vector<double> yMin_, yMax_;
};

}  // namespace detail
}  // namespace tspline
}  // namespace model
}  // namespace k4core
}  // namespace qv
