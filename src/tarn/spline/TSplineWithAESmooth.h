#pragma once
// The smoothed splines of all outputs with their accuracy estimates: values from the
// concatenation, the estimates as the one error predictor. The estimates are stored by
// their settings and rebuilt from the splines when loaded. Immutable; copies share parts.

#include "tarn/model/FunctionInterfaces.h"
#include "tarn/model/SomeFunction.h"
#include "tarn/spline/ConcatenatedFunc.h"
#include "tarn/spline/SplineAE.h"

#include <memory>
#include <string>

namespace qv {
namespace k4core {
namespace model {
namespace tspline {

class TSplineWithAESmooth : public SomeFunction,
                            public SomeFunctionWithErrorPrediction,
                            public StaticallySmoothableFunction,
                            public AlienableFunction {
 public:
  // A null part is NullPointerException; parts of other sizes WrongArgumentException.
  static TSplineWithAESmooth* create(std::shared_ptr<ConcatenatedFuncSmooth> function,
                                     std::shared_ptr<ConcatenatedAESmooth> errorPredictor);
  // A record whose function is of another class is NullPointerException; one whose count
  // or inputs disagree with its function is the stream read error.
  static SomeFunction* loadVersion1(vex::qx::IFile* file);

  VariableInfo variableInfo(VariableCausality causality, int64_t index) const override;
  int64_t sizeX() const override { return function_->sizeX(); }
  int64_t sizeF() const override { return function_->sizeF(); }
  bool calc(const double* x, int64_t incX, double* f, int64_t incF, double* dfdx, int64_t lddfdx,
            GradientOutputOrder order) const override;
  void save(vex::qx::IFile* file) const override;
  SomeFunction* clone() const override { return create(function_, errorPredictor_); }
  std::string writeHRF(HRFWriter& writer) const override;

  uint64_t size() const override { return 1; }
  const SomeErrorPredictor& getErrorPredictor(uint64_t index) const override;
  SomeFunction* removeErrorPrediction() const override { return function_->clone(); }

  // New splines smoothed by the factors and estimates rebuilt over them.
  SomeFunction* createSmoothClone(const linalg::Matrix& factors, bool outputMajor) const override;
  bool isSmoothed() const override { return function_->isSmoothed(); }
  SomeFunction* stripSmoothingInterface() const override { return clone(); }

  void exportModel(AlienCodeGenerator& generator) const override;

  const ConcatenatedFuncSmooth& function() const { return *function_; }
  const ConcatenatedAESmooth& errorPredictor() const { return *errorPredictor_; }

 private:
  TSplineWithAESmooth(std::shared_ptr<ConcatenatedFuncSmooth> function,
                      std::shared_ptr<ConcatenatedAESmooth> errorPredictor);

  std::shared_ptr<ConcatenatedFuncSmooth> function_;
  std::shared_ptr<ConcatenatedAESmooth> errorPredictor_;
};

}  // namespace tspline
}  // namespace model
}  // namespace k4core
}  // namespace qv
