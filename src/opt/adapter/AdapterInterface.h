#pragma once
// Layer of the adapter chain that closes the parts every adapter shares (slots 91–96):
// evaluation counts, the numerical step, the differentiation scheme and scale factors;
// with the differentiation parameters handed to gradient evaluations, the derivative
// accuracy of the constraints, the random shift of the current point and the printout.
//
// Lock order: the scheme lock, then the frame lock.

#include "opt/adapter/AdapterChainInterface.h"

#include "opt/common/SharedMutex.h"

#include <iosfwd>

namespace qx::opt {

class AdapterInterface : public AdapterChainInterface {
 public:
  // Slots 91–94.
  virtual void resetEvaluationCounters() = 0;
  virtual int constraintsEvaluationsCount() = 0;
  virtual int constraintsGradientsEvaluationsCount() = 0;
  virtual double numericalDiffStepSize() = 0;
  // Slot 95: stores the scheme when it differs; concrete adapters may also invalidate their
  // gradients.
  virtual void setDiffScheme(EnumWrapper<DiffSchemeEnum> scheme, bool invalidateGradients);
  // Slot 96: coordinate and function scale factors, in and out; the default leaves both.
  virtual void collectScaleFactors(Eigen::VectorXd& /*coordinateFactors*/, Eigen::VectorXd& /*functionFactors*/) {}

  EnumWrapper<DiffSchemeEnum> getDiffScheme() const;
  // Set when the scheme was chosen explicitly rather than adaptively.
  bool isDiffSchemeFixed() const;
  // Step max(0.00011920928955078125, min(|trust|, 1)), the scheme, its fixed mark and the
  // frame data (empty unless the frame changed since the last request).
  DiffParameters getDiffParameters();

  // 0 without constraints or constraint gradients; else 2.220446049250313e-28 for analytic,
  // 1.1920928955078126e-08 for framed and 2.220446049250313e-12 for numerical gradients.
  double constraintsDerivativeAccuracy();

  // Moves every coordinate of the current point by a uniform offset within ±a max(1, |x|),
  // clamped into the box, integer coordinates to an integer inside their bounds, and makes
  // the result current with the frame kept. The draws depend only on the point, the
  // amplitude and the calling thread's stream. True when the adapter holds exactly that
  // point afterwards.
  bool randomShift(double amplitude);

 protected:
  void markDiffSchemeFixed(bool fixed);

 private:
  EnumWrapper<DiffSchemeEnum> diffScheme_{DIFF_ADAPTIVE};
  bool diffSchemeFixed_ = false;
  mutable qx::opt::SharedMutex schemeMutex_;
};

// "x [n] :  " with the current point, "Opt. scale: " with the frame trust, four blanks and
// "diff. scheme: " with the scheme; with constraints a line "c [d] :  " with their values
// and "psi : " with their largest relative violation. No final line break.
std::ostream& operator<<(std::ostream& out, AdapterInterface& adapter);

}  // namespace qx::opt
