#pragma once
// The last layer of multi-objective adapters (slots 97–124): several objectives with their
// values, uncertainties, gradients and Hessian approximations. The defaults describe a
// constraint-satisfaction problem: the count is 0 and every objective question throws
// Exception("Should not ask, this is default CSP"). Slots 113 and 115–123 are, in concrete
// adapters, forwarders to the objectives' Hessian updater.
//
// Locks for concrete adapters: the objectives lock (objective values, uncertainties,
// linearity and tolerances) and the objective-gradients lock.

#include "opt/adapter/AdapterInterface.h"

#include "opt/common/LightDesignArchive.h"
#include "opt/common/SharedMutex.h"

#include <iosfwd>
#include <vector>

namespace qx::opt {

namespace caches {
struct PointCachesMutexes;
}

class MOPAdapterInterface : public AdapterInterface {
 public:
  // Slots 97–104.
  virtual int objectivesNumber() { return 0; }
  virtual ConstLinearityTypesPtr objectivesLinearity() { chain::throwCSP(); }
  virtual ConstVectorPtr objectivesTolerances() { chain::throwCSP(); }
  virtual bool hasObjectivesUncertainties() { chain::throwCSP(); }
  virtual bool areObjectivesSmooth() { return true; }
  virtual bool hasObjectivesGradients() { chain::throwCSP(); }
  virtual bool hasAnalyticObjectivesGradients() { chain::throwCSP(); }
  virtual bool hasFramedObjectivesGradients() { chain::throwCSP(); }
  // Slots 105–110: values at a point (the current point does not move) and at the current
  // point, their uncertainties, and gradients with one row per objective.
  virtual void evaluateObjectives(const Eigen::VectorXd& /*x*/, Eigen::VectorXd& /*out*/) { chain::throwCSP(); }
  virtual ConstVectorPtr objectivesValues() { chain::throwCSP(); }
  virtual void evaluateObjectivesUncertainties(const Eigen::VectorXd& /*x*/, Eigen::VectorXd& /*out*/) {
    chain::throwCSP();
  }
  virtual ConstVectorPtr objectivesUncertainties() { chain::throwCSP(); }
  virtual void evaluateObjectivesGradients(const Eigen::VectorXd& /*x*/, GradientMatrix& /*out*/,
                                           const DiffParameters& /*parameters*/) {
    chain::throwCSP();
  }
  virtual ConstGradientPtr objectivesGradients() { chain::throwCSP(); }
  // Slots 111, 112.
  virtual int objectivesEvaluationsCount() { return 0; }
  virtual int objectivesGradientsEvaluationsCount() { return 0; }
  // Slots 113–123: curvature of objective index.
  virtual bool hasObjectiveHessian(int /*index*/) { chain::throwCSP(); }
  virtual bool objectiveHessianIsExact() { return false; }
  virtual bool objectiveHessianIsDense(int /*index*/) { chain::throwCSP(); }
  virtual bool objectiveHessianIsPositiveDefinite(int /*index*/) { chain::throwCSP(); }
  virtual ConstMatrixPtr objectiveHessian(int /*index*/) { chain::throwCSP(); }
  virtual ConstMatrixPtr objectiveInverseHessian(int /*index*/) { chain::throwCSP(); }
  virtual void multiplyByObjectiveHessian(Eigen::VectorXd& /*v*/, int /*index*/) { chain::throwCSP(); }
  virtual void multiplyByObjectiveInverseHessian(Eigen::VectorXd& /*v*/, int /*index*/) { chain::throwCSP(); }
  // The step and the gradient changes of every objective (one row each).
  virtual bool updateObjectivesHessians(const Eigen::VectorXd& /*step*/, const GradientMatrix& /*changes*/,
                                        double /*scale*/) {
    chain::throwCSP();
  }
  virtual void resetObjectivesHessians() { chain::throwCSP(); }
  virtual bool objectiveHessianIsLimitedMemory() { return false; }
  // Slot 124: slot 90's verdict when it decides; otherwise Pareto dominance of the objective
  // vectors (f evaluated at x first when it holds fewer values than there are objectives),
  // and without objectives dominance of the constraint violations. 1 when the candidate is
  // better, −1 when the current design is, 0 otherwise.
  using AdapterChainInterface::compareDesigns;
  virtual int compareDesigns(const Eigen::VectorXd& x, Eigen::VectorXd& f, Eigen::VectorXd& c);

  // The constraint part is valid and every current objective value (and, when asked and
  // available, every stored gradient entry) is finite.
  bool isStateValid(bool checkGradients);
  // The objective counterpart of constraintsDerivativeAccuracy.
  double objectivesDerivativeAccuracy();
  // Up to three random shifts until the state is valid; otherwise the design is given back
  // and the answer is false.
  bool tryRandomShift(double amplitude);

  // The predefined anchors: designs, one per objective in objective order, that whoever built
  // the adapter hands to a multi-objective solve in place of its anchor search. The
  // replacement takes the designs (the given list is left empty); the reader gets a copy.
  void replacePredefinedAnchors(std::vector<DesignArchiveEntry>& designs);
  std::vector<DesignArchiveEntry> predefinedAnchors() const;

 protected:
  qx::opt::SharedMutex& objectivesMutex() const { return objectivesMutex_; }
  qx::opt::SharedMutex& objectiveGradientsMutex() const { return objectiveGradientsMutex_; }
  // The bounds, the point and the four response caches (AdapterCaches.h).
  caches::PointCachesMutexes pointCachesMutexes() const;

 private:
  mutable qx::opt::SharedMutex objectivesMutex_;
  mutable qx::opt::SharedMutex objectiveGradientsMutex_;
  mutable qx::opt::SharedMutex predefinedAnchorsMutex_;
  std::vector<DesignArchiveEntry> predefinedAnchors_;
};

// The adapter part, then with objectives "\n", "f [m] :  " and their values.
std::ostream& operator<<(std::ostream& out, MOPAdapterInterface& adapter);

}  // namespace qx::opt
