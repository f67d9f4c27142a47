#pragma once
// A spline with tension averaged over a window around the input: the spline convolved with
// an Epanechnikov kernel of half-width bandwidth * r(smoothingFactor). Beyond the end knots
// the integral follows straight lines whose slopes come from a kernel-weighted local linear
// fit of the nodal values. A factor of 0 or a bandwidth of 0 is the plain spline. The
// object never changes after construction; the vectors share the caller's buffers.

#include "tarn/model/FunctionInterfaces.h"
#include "tarn/spline/TSplineFunc.h"

#include <cstdint>
#include <iosfwd>
#include <string>

namespace qv {
namespace k4core {
namespace model {
namespace tspline {

class TSplineFuncSmooth : public TSplineFunc, public StaticallySmoothableFunction {
 public:
  // The regimes of the interval integrals: cubic, series form, exponential form.
  enum IntegrateTensionType { SmallTension = 0, MediumTension = 1, LargeTension = 2 };

  // The checks of TSplineFunc first, then at least 4 knots (WrongDataException) and a
  // factor in [0, 1] (WrongArgumentException).
  TSplineFuncSmooth(const linalg::Vector& trainX, const linalg::Vector& trainY, const linalg::Vector& trainDY,
                    const linalg::Vector& tension, double tensionZero, double tensionThreshold, double tensionSmall,
                    int64_t inputIndex, int64_t inputCount, double bandwidth, double smoothingFactor);
  ~TSplineFuncSmooth() override;

  // The first layout has one input and no smoothing factor; a record of another input
  // index in it, or of a parameter vector of the wrong length, is the stream read error.
  static SomeFunction* loadVersion1(vex::qx::IFile* file);
  static SomeFunction* loadVersion2(vex::qx::IFile* file);

  // The window multiplier: 0 for 0, s / (1 - s) bounded to [0.001001..., 999].
  static double windowMultiplier(double smoothingFactor);

  bool calc(const double* x, int64_t incX, double* f, int64_t incF, double* dfdx, int64_t lddfdx,
            GradientOutputOrder order) const override;
  // TSplineFunc's when there is no window, calc at every point otherwise.
  void values(int64_t count, const double* x, int64_t ldX, int64_t incX, double* f, int64_t ldF) const override;
  void save(vex::qx::IFile* file) const override;
  SomeFunction* clone() const override;
  std::string writeHRF(HRFWriter& writer) const override;
  void exportModel(AlienCodeGenerator& generator) const override;

  // StaticallySmoothableFunction.
  SomeFunction* createSmoothClone(const linalg::Matrix& factors, bool outputMajor) const override;
  bool isSmoothed() const override { return smoothingFactor_ != 0.0; }
  SomeFunction* stripSmoothingInterface() const override { return clone(); }

  // The same knots, values, derivatives, tensions, thresholds and inputs with another
  // smoothing factor; the vectors are deep copies.
  TSplineFuncSmooth* withFactor(double smoothingFactor) const;
  // The same with the given knots (shared) instead of the own ones.
  TSplineFuncSmooth* withKnots(const linalg::Vector& knots, double smoothingFactor) const;

  double bandwidth() const { return bandwidth_; }
  double smoothingFactor() const { return smoothingFactor_; }
  // The half-width of the window, bandwidth * r(smoothingFactor).
  double halfWidth() const { return bandwidth_ * windowMultiplier(smoothingFactor_); }
  // The slopes of the lines beyond the first and the last knot for the half-width d.
  void endSlopes(double d, double& left, double& right) const;

  // The kernel integrals of one interval's piece and of its derivative over [lb, ub] inside
  // interval i (between knots i - 1 and i), without the factor 0.75 / d.
  void integrate(IntegrateTensionType regime, double v, int64_t i, double lb, double ub, double d2, double& value,
                 double& derivative) const;

  // The integral functions of the generated code (one per regime) under the writer opened
  // for them, returning the written name; and their C# methods under the requested name.
  std::string writeIntegrateTensionToHRF(IntegrateTensionType regime, HRFWriter& writer) const;
  std::string writeIntegrateTensionCS(AlienCodeGenerator& generator, IntegrateTensionType regime,
                                      const std::string& name) const;

 private:
  // No smoothing window: the values are the spline's own.
  bool windowless() const;
  void writeIntegrateSmallTensionCode(std::ostream& body, HRFWriter& writer) const;
  void writeIntegrateMediumTensionCode(std::ostream& body, HRFWriter& writer) const;
  void writeIntegrateLargeTensionCode(std::ostream& body, HRFWriter& writer) const;

  double bandwidth_;
  double smoothingFactor_;
};

}  // namespace tspline
}  // namespace model
}  // namespace k4core
}  // namespace qv
