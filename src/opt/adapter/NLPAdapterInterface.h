#pragma once
// The last layer of single-objective adapters (slots 97–125): one objective with its value,
// uncertainty, gradient and Hessian approximation, two hooks through which an adapter may
// precondition a solver's directions, and the design comparison by feasibility and then by
// objective value.
//
// Locks for implementing adapters: the objective-values lock (cached objective value and
// uncertainty) and the objective-gradient lock (cached gradient and the Jacobian of the
// underlying objectives); a quantity lock is taken before the current-point lock.

#include "opt/adapter/AdapterInterface.h"

#include "opt/common/SharedMutex.h"

#include <iosfwd>

namespace qx::opt {
namespace caches {
struct PointCachesMutexes;
}

class NLPAdapterInterface : public AdapterInterface {
 public:
  // Slots 97–103.
  virtual EnumWrapper<LinearityTypeEnum> objectiveLinearity() = 0;
  virtual double objectiveTolerance() { return 0.0; }
  virtual bool objectiveIsUncertain() { return false; }
  virtual bool objectiveIsSmooth() { return true; }
  virtual bool hasObjectiveGradient() = 0;
  virtual bool hasAnalyticObjectiveGradient() = 0;
  virtual bool hasFramedObjectiveGradient() = 0;
  // Slots 104–107: the value at a point (the current point does not move) and at the
  // current point, and their uncertainties.
  virtual double objectiveValue(const Eigen::VectorXd& x) = 0;
  virtual double currentObjectiveValue() = 0;
  virtual double objectiveUncertainty(const Eigen::VectorXd& /*x*/) { return 0.0; }
  virtual double currentObjectiveUncertainty() { return 0.0; }
  // Slots 108, 109.
  virtual void evaluateObjectiveGradient(const Eigen::VectorXd& x, Eigen::VectorXd& out,
                                         const DiffParameters& parameters) = 0;
  virtual ConstVectorPtr objectiveGradient() = 0;
  // Slots 110, 111.
  virtual int objectiveEvaluationsCount() = 0;
  virtual int objectiveGradientEvaluationsCount() = 0;
  // Slots 112–122: the objective's Hessian approximation.
  virtual bool hasObjectiveHessian() = 0;
  virtual bool objectiveHessianIsExact() { return false; }
  virtual bool objectiveHessianIsDense() = 0;
  virtual bool objectiveHessianIsPositiveDefinite() = 0;
  virtual ConstMatrixPtr objectiveHessian() = 0;
  virtual ConstMatrixPtr objectiveInverseHessian() = 0;
  virtual void multiplyByObjectiveHessian(Eigen::VectorXd& v) = 0;
  virtual void multiplyByObjectiveInverseHessian(Eigen::VectorXd& v) = 0;
  virtual bool updateObjectiveHessian(const Eigen::VectorXd& step, const Eigen::VectorXd& gradientChange,
                                      double scale) = 0;
  virtual void resetObjectiveHessian() = 0;
  virtual bool objectiveHessianIsLimitedMemory() { return false; }
  // Slot 123: replaces v by the preconditioned vector for the given active bounds; false
  // (v unchanged) when the adapter has no preconditioner.
  virtual bool firstSolverHook(Eigen::VectorXd& /*v*/, ConstActiveSetPtr /*activeBounds*/) { return false; }
  // Slot 124: fills the n x n direction set with preconditioned directions; false (the set
  // unchanged) when the adapter has none.
  virtual bool secondSolverHook(Eigen::MatrixXd& /*directions*/, ConstActiveSetPtr /*activeBounds*/) { return false; }
  // Slot 125: slot 90's verdict when it decides; otherwise the objective values compared
  // with relative tolerance 2.220446049250313e-12 (fx[0] is the value at x; an empty fx is
  // filled by objectiveValue): 1 when x is better, −1 when worse (a NaN on either side
  // included), 0 when equal.
  using AdapterChainInterface::compareDesigns;
  virtual int compareDesigns(const Eigen::VectorXd& x, Eigen::VectorXd& fx, Eigen::VectorXd& cx);

  // The accuracy of objective derivatives handed to Hessian updaters: 0 without a gradient,
  // else 2.220446049250313e-28 analytic, 1.1920928955078126e-08 framed,
  // 2.220446049250313e-12 numerical.
  double derivativeAccuracy();
  // The constraint part is valid and the current objective value (and, when asked and
  // available, its gradient) is finite.
  bool isStateValid(bool withGradient);
  // Up to three random shifts until the constraint state is valid and the objective finite;
  // otherwise the saved design is given back and the answer is false.
  bool tryRandomShift(double amplitude);

 protected:
  qx::opt::SharedMutex& objectiveValuesMutex() const { return objectiveValuesMutex_; }
  qx::opt::SharedMutex& objectiveGradientMutex() const { return objectiveGradientMutex_; }
  // What moving the current point writes (the point and the quantity caches), with the bounds.
  caches::PointCachesMutexes pointCachesMutexes() const;

 private:
  mutable qx::opt::SharedMutex objectiveValuesMutex_;
  mutable qx::opt::SharedMutex objectiveGradientMutex_;
};

// The adapter part, "\n", then "f  :  " and the current objective value.
std::ostream& operator<<(std::ostream& out, NLPAdapterInterface& adapter);

}  // namespace qx::opt
