#pragma once
// A multi-objective adapter's problem posed for a nested constraint-satisfaction solve that
// restores the feasibility of a design: the same design space, no objectives, the adapter's
// constraints and one more, g·F(x) ≥ g·F_ref, that keeps the objective vector on the far
// side of a hyperplane between the current design and a target (a restored design keeps at
// least half of the current design's distance from the target along g).
//
// The first evaluated design that is feasible and meets the extra constraint is kept; from
// then on every constraint evaluation answers its values, every gradient zeros, and watch
// asks the solver to stop.

#include "opt/adapter/MOPAdapterInterface.h"
#include "opt/common/LightDesignArchive.h"
#include "opt/common/UserProblemInterface.h"

#include "opt/common/SharedMutex.h"

#include <memory>

namespace qx::opt {

class MOPrestorationProblem : public UserProblemInterface, public UserProgressInterface {
 public:
  // The reference is the adapter's current design; target holds the objective values F_T;
  // normal and fallback are directions in objective space (the fallback serves when the
  // normal gives no usable g).
  MOPrestorationProblem(std::shared_ptr<MOPAdapterInterface> adapter, const DesignArchiveEntry& target,
                        const Eigen::VectorXd& normal, const Eigen::VectorXd& fallback);

  // The accepted design, else the last feasible one, else an empty entry.
  DesignArchiveEntry& restoredDesign(DesignArchiveEntry& out) const;
  const Eigen::VectorXd& direction() const { return direction_; }
  const Eigen::VectorXd& referenceObjectives() const { return reference_.f; }

  // ---- design space ----
  int32_t variablesCount() override { return dimension_; }
  void defineVariablesTypes(int32_t* types) override;
  bool isIntegerRelaxed() override;
  void defineVariablesResolution(double* resolution) override;
  void defineVariablesTolerance(double* tolerance) override;
  void defineBounds(double* lower, double* upper) override;
  bool defineInitialGuess(double* x) override;

  // ---- no objectives ----
  int32_t objectivesCount() override { return 0; }
  void defineObjectivesLinearity(int32_t*) override {}
  void defineObjectivesCosts(int32_t*) override {}
  bool evaluateObjectivesUncertainty(const double*, double*, const int32_t*) override { return false; }
  void evaluateObjectives(const double*, double*, const int32_t*, SampleIteratorPtr) override {}
  void evaluateObjectivesGradients(const double*, int32_t*, int32_t*, int32_t*, double*, const int32_t*,
                                   SampleIteratorPtr) override {}

  // ---- the adapter's constraints and g·F ----
  int32_t constraintsCount() override { return constraintsNumber_ + 1; }
  void defineConstraintsBounds(double* lower, double* upper) override;
  void defineConstraintsLinearity(int32_t* linearity) override;
  void defineConstraintsCosts(int32_t* costs) override;
  void defineConstraintsUncertainties(int32_t* uncertain) override;
  bool evaluateConstraintsUncertainty(const double* x, double* out, const int32_t* mask) override;
  void evaluateConstraints(const double* x, double* out, const int32_t* mask, SampleIteratorPtr sample) override;
  // The pattern is the adapter's constraint gradients at construction followed by a dense
  // row for g·F; values are written exactly in that order and count.
  void evaluateConstraintsGradients(const double* x, int32_t* nonZeros, int32_t* rows, int32_t* columns, double* values,
                                    const int32_t* mask, SampleIteratorPtr sample) override;

  // ---- progress ----
  void reportIntermediateResults(int32_t, int32_t, const DesignStatus*, const DesignVectorRef*, const DesignVectorRef*,
                                 const DesignVectorRef*, const DesignVectorRef*) override {}
  // False once a design is accepted; otherwise the adapter's progress answer.
  bool watch(bool flag = false, bool force = false) override;

 private:
  bool hasAccepted() const { return accepted_.x.size() == dimension_; }
  bool patternsUsable() const;

  std::shared_ptr<MOPAdapterInterface> adapter_;
  int dimension_ = 0;
  int objectivesNumber_ = 0;
  int constraintsNumber_ = 0;
  DesignArchiveEntry reference_;
  Eigen::VectorXd direction_;
  GradientMatrix objectivesGradientsPattern_;
  GradientMatrix constraintsGradientsPattern_;
  DesignArchiveEntry accepted_;
  DesignArchiveEntry lastFeasible_;
  mutable qx::opt::SharedMutex designMutex_;
};

}  // namespace qx::opt
