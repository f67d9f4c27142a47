#pragma once
// A spline with tension over one input of a model of several inputs, with one output: a
// Hermite interpolant through knots with given values and derivatives, cubic on the
// intervals whose tension is near zero and hyperbolic on the others; outside the knots it
// follows the end tangent line (with the usual thresholds). It ignores every other input.
// The object never changes after construction; the vectors share the caller's buffers.

#include "linalg/Vector.h"
#include "tarn/model/FunctionInterfaces.h"
#include "tarn/model/SomeFunction.h"

#include <cstdint>
#include <string>

namespace qv {
namespace k4core {
namespace model {
namespace tspline {

class TSplineFunc : public SomeFunction, public AlienableFunction {
 public:
  // Shares the four vectors and checks, in this order (WrongArgumentException with a
  // detail): as many values as knots, at least 3 knots, as many derivatives and tension
  // factors as knots, strictly increasing knots, at least one input and an input index in
  // [0, inputCount). The thresholds are taken as given: intervals of tension below
  // tensionZero are cubic, below tensionSmall hyperbolic by the polynomial forms, above it
  // by negative exponentials bounded by tensionThreshold, which is also the tension
  // outside the knots.
  TSplineFunc(const linalg::Vector& trainX, const linalg::Vector& trainY, const linalg::Vector& trainDY,
              const linalg::Vector& tension, double tensionZero, double tensionThreshold, double tensionSmall,
              int64_t inputIndex, int64_t inputCount);
  ~TSplineFunc() override;

  // The bodies of the two stored layouts; the first has one input. A record of another
  // input index in the first layout, or of a threshold vector other than three values, is
  // the stream read error; other faults are the constructor's.
  static SomeFunction* loadVersion1(vex::qx::IFile* file);
  static SomeFunction* loadVersion2(vex::qx::IFile* file);

  // SomeFunction.
  VariableInfo variableInfo(VariableCausality causality, int64_t index) const override;
  int64_t sizeX() const override { return inputCount_; }
  int64_t sizeF() const override { return 1; }
  // The value to f[0] and the gradient row (zeros but at the input index; consecutive
  // inputs lddfdx apart in the X-major order, next to each other otherwise). Always true.
  bool calc(const double* x, int64_t incX, double* f, int64_t incF, double* dfdx, int64_t lddfdx,
            GradientOutputOrder order) const override;
  void save(vex::qx::IFile* file) const override;
  SomeFunction* clone() const override;
  std::string writeHRF(HRFWriter& writer) const override;

  void exportModel(AlienCodeGenerator& generator) const override;

  // The value and the derivative at v by the input.
  void evaluate(double v, double& value, double& derivative) const;

  // The values at count points on the calling thread: point p at x + p * ldX with input j
  // at stride incX, its value to f[p * ldF], with the bits calc gives it.
  virtual void values(int64_t count, const double* x, int64_t ldX, int64_t incX, double* f, int64_t ldF) const;

  // The index of the first knot not below v, the knot count when every knot is below it,
  // 0 for NaN.
  int64_t firstKnotNotBelow(double v) const;

  const linalg::Vector& trainX() const { return trainX_; }
  const linalg::Vector& trainY() const { return trainY_; }
  const linalg::Vector& trainDY() const { return trainDY_; }
  const linalg::Vector& tension() const { return tension_; }
  int64_t inputIndex() const { return inputIndex_; }
  int64_t knotCount() const { return knotCount_; }
  double tensionZero() const { return tensionZero_; }
  double tensionThreshold() const { return tensionThreshold_; }
  double tensionSmall() const { return tensionSmall_; }

 protected:
  // The record behind the object header: the indices, the thresholds and the vectors.
  void savePayload(vex::qx::IFile* file) const;

 private:
  linalg::Vector trainX_;
  linalg::Vector trainY_;
  linalg::Vector trainDY_;
  linalg::Vector tension_;
  int64_t inputCount_;
  int64_t inputIndex_;
  int64_t knotCount_;
  double tensionZero_;
  double tensionThreshold_;
  double tensionSmall_;
};

}  // namespace tspline
}  // namespace model
}  // namespace k4core
}  // namespace qv
