#pragma once
// One candidate design of a robust design problem: its design point, its cheap responses
// with their uncertainties, the sample of its expensive responses, and the reductions of
// its objective or constraint vector to one number, either at the sample means, at the best
// or worst point of the sample's box, or as a large-deviation rate at a level (the smallest
// rate over the response vectors of the box whose reduction equals the level, found by a
// nested solve).

#include "opt/common/UserProblemInterface.h"
#include "opt/rdo/RDOConfig.h"
#include "opt/rdo/RDOConstraintsData.h"
#include "opt/rdo/RDOSampleEntry.h"
#include "opt/rdo/RateFunctionReduction.h"

#include <Eigen/Core>
#include "opt/common/SharedMutex.h"

#include <memory>
#include <ostream>
#include <vector>

namespace qx {
namespace opt {

class RDOArchiveEntry {
 public:
  using Config = RDOArchiveEntryConfig;

  // What the nested problem of a reduction minimises, and under which equality constraints.
  enum ReductorModeEnum {
    OBJECTIVE_RATE = 0,       // the rate, with reductionF(y) = levelF
    CONSTRAINT_RATE = 1,      // the rate, with reductionC(y) = levelC
    JOINT_RATE = 2,           // the rate, with both
    MINIMIZE_OBJECTIVE = 3,   // reductionF(y)
    MAXIMIZE_OBJECTIVE = 4,   // -reductionF(y)
    MINIMIZE_CONSTRAINT = 5,  // reductionC(y)
    MAXIMIZE_CONSTRAINT = 6   // -reductionC(y)
  };

  class RateFunctionReductor;

  RDOArchiveEntry(Eigen::VectorXd design, Eigen::VectorXd cheapObjectives, Eigen::VectorXd cheapObjectiveUncertainties,
                  Eigen::VectorXd cheapConstraints, Eigen::VectorXd cheapConstraintUncertainties,
                  std::shared_ptr<RDOConstraintsData> constraints, int expensiveObjectives, bool pairFlag,
                  std::shared_ptr<const CheapConstraintsData> cheapConstraintsData,
                  std::shared_ptr<const Config> config);

  const Eigen::VectorXd& design() const { return design_; }
  const std::shared_ptr<RDOSampleEntry>& sample() const { return sample_; }
  const std::shared_ptr<const Config>& config() const { return config_; }
  const Eigen::VectorXd& cheapObjectives() const { return cheapObjectives_; }
  const Eigen::VectorXd& cheapConstraints() const { return cheapConstraints_; }
  const Eigen::VectorXd& cheapObjectiveUncertainties() const { return cheapObjectiveUncertainties_; }
  const Eigen::VectorXd& cheapConstraintUncertainties() const { return cheapConstraintUncertainties_; }
  int expensiveObjectivesCount() const { return sample_->objectivesCount(); }
  int expensiveConstraintsCount() const { return sample_->constraints()->size(); }

  int sampleSize() const { return sample_->samplesCount(); }
  Eigen::VectorXd sampleLowerBounds() const { return sample_->minimum(); }
  Eigen::VectorXd sampleUpperBounds() const { return sample_->maximum(); }
  // Expensive values first, then the cheap ones.
  Eigen::VectorXd objectiveValues() const;
  Eigen::VectorXd objectiveErrors() const;
  // transformed: chance constraints as violation frequencies.
  Eigen::VectorXd constraintValues(bool transformed) const;
  Eigen::VectorXd constraintErrors(bool transformed) const;
  // Relative violations of the cheap constraints minus their tolerance, and their uncertainties.
  Eigen::VectorXd cheapPsi() const;
  Eigen::VectorXd cheapPsiUncertainties() const;
  Eigen::VectorXd psiValues(bool transformed) const;
  Eigen::VectorXd psiUncertainties(bool transformed) const;
  // The largest violation over all constraints (0 without constraints) and its uncertainty.
  double totalPsi(bool transformed) const;
  double totalPsiUncertainty(bool transformed) const;

  // Feasible before infeasible, less violation among infeasible ones, then Pareto dominance
  // of the objective values.
  bool isBetterThan(const RDOArchiveEntry& other) const;

  double nominalObjectiveReduction(const RateFunctionReductionPtr& reductionF) const;
  double nominalConstraintReduction(const RateFunctionReductionPtr& reductionC) const;
  // Runs the nested problem of the mode; empty reductions are not given.
  double reduceRateFunction(int mode, double levelF, RateFunctionReductionPtr reductionF, double levelC,
                            RateFunctionReductionPtr reductionC) const;
  double minimalReduction(RateFunctionReductionPtr reductionF, RateFunctionReductionPtr reductionC) const;
  double maximalReduction(RateFunctionReductionPtr reductionF, RateFunctionReductionPtr reductionC) const;
  double reductionRate(double levelF, RateFunctionReductionPtr reductionF, double levelC,
                       RateFunctionReductionPtr reductionC) const;
  double lowerObjectiveReduction(RateFunctionReductionPtr reductionF) const;
  double lowerConstraintReduction(RateFunctionReductionPtr reductionC) const;
  double upperConstraintReduction(RateFunctionReductionPtr reductionC) const;

 private:
  Eigen::VectorXd design_;
  Eigen::VectorXd cheapObjectives_;
  Eigen::VectorXd cheapObjectiveUncertainties_;
  Eigen::VectorXd cheapConstraints_;
  Eigen::VectorXd cheapConstraintUncertainties_;
  std::shared_ptr<const CheapConstraintsData> cheapConstraintsData_;
  std::shared_ptr<RDOSampleEntry> sample_;
  std::shared_ptr<const Config> config_;
};

std::ostream& operator<<(std::ostream& out, const RDOArchiveEntry& entry);

// The nested problem of one reduction over the expensive responses y of an entry, inside the
// sample's box. The answer is built from the best values the evaluations met.
class RDOArchiveEntry::RateFunctionReductor : public UserProblemInterface {
 public:
  RateFunctionReductor(const RDOArchiveEntry* entry, int mode, double levelF, RateFunctionReductionPtr reductionF,
                       double levelC, RateFunctionReductionPtr reductionC, const Config& config);

  int32_t variablesCount() override;
  void defineBounds(double* lower, double* upper) override;
  bool defineInitialGuess(double* x) override;
  void evaluateObjectives(const double* x, double* out, const int32_t* mask, SampleIteratorPtr sample) override;
  void evaluateConstraints(const double* x, double* out, const int32_t* mask, SampleIteratorPtr sample) override;
  int32_t constraintsCount() override;
  void defineConstraintsBounds(double* lower, double* upper) override;

  // The best value met (negated back for the maximising modes), else the distance penalty of
  // the least-violating point of a rate mode, else the value at the centre of the box.
  double result() const;

 private:
  // The mode's objective at y (modes 3 to 6); throws "Unknown mode" for other codes.
  double modeValue(const Eigen::VectorXd& y) const;
  double reduceF(const Eigen::VectorXd& y) const;
  double reduceC(const Eigen::VectorXd& y) const;
  double midpointValue() const;
  double distancePenalty(const Eigen::VectorXd& y) const;
  void recordValue(double value);
  bool negated() const { return mode_ == MAXIMIZE_OBJECTIVE || mode_ == MAXIMIZE_CONSTRAINT; }

  const RDOArchiveEntry* entry_;
  int mode_;
  double levelF_;
  RateFunctionReductionPtr reductionF_;
  double levelC_;
  RateFunctionReductionPtr reductionC_;
  double rateTolerance_;
  double constraintsTolerance_;
  double bestValue_;
  double bestViolation_;
  Eigen::VectorXd bestViolationPoint_;
  mutable qx::opt::SharedMutex mutex_;
};

}  // namespace opt
}  // namespace qx
