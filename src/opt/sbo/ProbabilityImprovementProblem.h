#pragma once
// The acquisition sub-problem of the surrogate-based optimizer: an ordinary user problem with
// one cheap objective (the acquisition value to minimise), the cheap constraints of the
// underlying problem, and, outside feasibility restoration over the whole space, one cheap
// constraint per expensive constraint bounding its predicted value (SM constraints mode) or
// one per finite bound of every expensive constraint bounding below the probability that
// the bound holds (probability mode). Expensive responses are replaced by the predictions of
// the surrogate model; the criterion turns the predicted objectives into one number.
//
// Modes: NORMAL optimises the criterion; GLOBAL_FRP minimises the violation of the expensive
// constraints over the whole space (only the cheap constraints stay constraints); LOCAL_FRP
// minimises the scaled distance from the thread's initial guess, or the negated DoE
// criterion when one is given. Types: EI, PI, DOE (whenever a DoE criterion is given), SM (the
// criterion's value at the predictions; needs no error predictions). Kinds select the
// criterion's canonical or custom form of PI and EI.
//
// Concurrency: any number of threads may evaluate the problem at once. Each thread has its
// own workspace (constraints mode, initial guess, best point); the least-violation records
// are shared under their own lock. A model failure never throws: the affected outputs and
// gradients become NaN.

#include "opt/common/EnumWrapper.h"
#include "opt/common/LightDesignArchive.h"
#include "opt/common/Logger.h"
#include "opt/common/PerThreadValue.h"
#include "opt/common/UserProblemInterface.h"

#include <Eigen/Core>
#include "opt/common/SharedMutex.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace qx::opt {

class DoECriterionInterface;
class OptionsList;
class SBOCriterionInterface;
class SurrogateModelInterface;

struct ProbabilityImprovementProblemEnums {
  enum ModeEnum { NORMAL = 0, GLOBAL_FRP, LOCAL_FRP };
  enum TypeEnum { EI = 0, PI, DOE, SM };
  enum KindEnum { CUSTOM = 0, CANONICAL };
};

template <>
struct EnumNames<ProbabilityImprovementProblemEnums::ModeEnum> {
  static constexpr const char* shortName = "ProbabilityImprovementProblemMode";
  static constexpr std::array<const char*, 3> names = {"NORMAL", "GLOBAL_FRP", "LOCAL_FRP"};
};
template <>
struct EnumNames<ProbabilityImprovementProblemEnums::TypeEnum> {
  static constexpr const char* shortName = "ProbabilityImprovementProblemType";
  static constexpr std::array<const char*, 4> names = {"EI", "PI", "DOE", "SM"};
};
template <>
struct EnumNames<ProbabilityImprovementProblemEnums::KindEnum> {
  static constexpr const char* shortName = "ProbabilityImprovementProblemKind";
  static constexpr std::array<const char*, 2> names = {"CUSTOM", "CANONICAL"};
};

class ProbabilityImprovementProblem : public UserProblemInterface,
                                      public UserProgressInterface,
                                      public ProbabilityImprovementProblemEnums {
 public:
  struct CheapConstraintData {
    double lowerBound;
    double upperBound;
    int32_t linearity;
    int32_t constraintIndex;
  };
  struct ExpensiveConstraintData {
    double bound;
    int32_t sign;  // +1 lower bound, −1 upper bound
    int32_t constraintIndex;
    int32_t outputIndex;
    double margin = 0.0;
    double effectiveBound() const { return bound + sign * margin; }
  };
  struct ObjectiveSource {
    bool cheap;
    int32_t index;  // own index when cheap, model output otherwise
  };
  struct ThreadWorkspace {
    bool smConstraintsMode = true;
    std::vector<double> bestPoint;
    std::vector<double> bestValue;
    std::vector<double> bestCriterion;
    std::vector<double> initialGuess;
  };
  struct LeastViolationRecord {
    std::vector<double> point;
    std::array<double, 2> violations{{0.0, 0.0}};
  };

  // Validates the problem and the model and finds a point where the model answers (the
  // initial guess, then five random shifts). Throws InvalidProblem, Exception,
  // NaN_Inf_Problem or UnsupportedProblem with the texts of the failing check.
  ProbabilityImprovementProblem(std::shared_ptr<OptionsList> options, std::shared_ptr<UserProblemInterface> problem,
                                std::shared_ptr<UserProgressInterface> watcher,
                                std::shared_ptr<SurrogateModelInterface> model, const EnumWrapper<ModeEnum>& mode,
                                const EnumWrapper<TypeEnum>& type, const EnumWrapper<KindEnum>& kind, double target,
                                double probabilityThreshold, std::shared_ptr<SBOCriterionInterface> criterion,
                                std::shared_ptr<DoECriterionInterface> doeCriterion, int32_t targetIndex,
                                LoggerDataPtr loggerData, int32_t integerRadius);
  ~ProbabilityImprovementProblem() override;

  // The problem description.
  int32_t variablesCount() override { return n_; }
  void defineVariablesTypes(int32_t* types) override;
  bool isIntegerRelaxed() override { return true; }
  void defineVariablesResolution(double* resolution) override;
  void defineVariablesTolerance(double* tolerance) override;
  void defineBounds(double* lower, double* upper) override;
  bool defineInitialGuess(double* x) override;
  bool querySupport() override;
  int32_t objectivesCount() override { return 1; }
  void defineObjectivesLinearity(int32_t* linearity) override { linearity[0] = objectiveLinearity_; }
  void defineObjectivesCosts(int32_t* costs) override { costs[0] = 0; }
  int32_t constraintsCount() override;
  void defineConstraintsBounds(double* lower, double* upper) override;
  void defineConstraintsLinearity(int32_t* linearity) override;
  void defineConstraintsCosts(int32_t* costs) override;

  // The responses.
  void evaluateObjectives(const double* x, double* out, const int32_t* mask, SampleIteratorPtr sample) override;
  void evaluateObjectivesGradients(const double* x, int32_t* nonZeros, int32_t* rows, int32_t* columns, double* values,
                                   const int32_t* mask, SampleIteratorPtr sample) override;
  void evaluateConstraints(const double* x, double* out, const int32_t* mask, SampleIteratorPtr sample) override;
  void evaluateConstraintsGradients(const double* x, int32_t* nonZeros, int32_t* rows, int32_t* columns, double* values,
                                    const int32_t* mask, SampleIteratorPtr sample) override;
  // The acquisition value at x; with a gradient (n values) also its gradient.
  double computeObjective(const Eigen::VectorXd& x, Eigen::VectorXd* gradient);
  // The constraint values at x into out; with a gradient (rows × n) also the Jacobian. True
  // when the cheap constraints hold within the tolerance.
  bool computeConstraints(const Eigen::VectorXd& x, double* out, Eigen::MatrixXd* gradient);

  // Progress of the nested solve.
  void reportIntermediateResults(int32_t status, int32_t count, const DesignStatus* statuses, const DesignVectorRef* xs,
                                 const DesignVectorRef* fs, const DesignVectorRef* cs,
                                 const DesignVectorRef* psis) override;
  bool watch(bool flag = false, bool force = false) override;

  // Services for the SBO loop.
  void setSearchBounds(const Eigen::VectorXd& lower, const Eigen::VectorXd& upper);
  void setObjectiveNormalization(double offset, double scale);
  // Throws Exception for probability mode without error predictions.
  void setConstraintsMode(bool sm);
  void setInitialGuess(const Eigen::VectorXd& x);
  // Tightens GENERIC two-sided expensive constraints when a DoE criterion runs.
  void adjustExpensiveConstraintMargins(int32_t feasibleCount, int32_t infeasibleCount);
  // The calling thread's workspace and a copy of a least-violation record (1: SM mode).
  ThreadWorkspace& threadState() { return workspaces_.local(); }
  LeastViolationRecord leastViolation(bool smMode) const;
  // setInitialGuess, and the thread's best record emptied.
  void setStartPoint(const Eigen::VectorXd& x);
  // Sets the calling thread's reference point (its initial guess), kept as given.
  void setReferencePoint(const Eigen::VectorXd& x);
  // The point of the first least-violation record (probability mode's preferred) that has one
  // coordinate per variable, with the larger of its two violations as its one objective
  // value; empty when neither has.
  DesignArchiveEntry referencePoint() const;

  const EnumWrapper<ModeEnum>& mode() const { return mode_; }
  const EnumWrapper<TypeEnum>& type() const { return type_; }
  const EnumWrapper<KindEnum>& kind() const { return kind_; }
  bool errorsAvailable() const { return errorsAvailable_; }
  bool objectiveGradientsEnabled() const { return objectiveGradientsEnabled_; }
  bool constraintsGradientsEnabled() const { return constraintsGradientsEnabled_; }
  const std::vector<ExpensiveConstraintData>& expensiveConstraints() const { return expensive_; }
  const std::vector<CheapConstraintData>& cheapConstraints() const { return cheap_; }
  const std::shared_ptr<SBOCriterionInterface>& criterion() const { return criterion_; }

 private:
  bool objectivePredictionsNeeded() const;
  bool constraintPredictionsNeeded() const;
  bool objectiveErrorsNeeded() const;
  bool integral(const Eigen::VectorXd& x) const;
  bool isInterrupted() const;
  void recordBest(ThreadWorkspace& ws, const Eigen::VectorXd& x, double value);
  // The model's predictions (and errors) at x, with gradients when asked; false on failure.
  bool predict(const Eigen::VectorXd& x, bool errors, Eigen::VectorXd& P, Eigen::VectorXd& E, Eigen::MatrixXd* dP,
               Eigen::MatrixXd* dE) const;

  std::shared_ptr<OptionsList> options_;
  double target_;
  double probabilityThreshold_;
  std::shared_ptr<UserProblemInterface> problem_;
  std::shared_ptr<UserProgressInterface> watcher_;
  std::shared_ptr<SurrogateModelInterface> model_;
  EnumWrapper<ModeEnum> mode_;
  EnumWrapper<TypeEnum> type_;
  EnumWrapper<KindEnum> kind_;
  int32_t n_ = 0, m_ = 0, k_ = 0;
  double constraintsTolerance_ = 0;
  int32_t integerRadius_;
  bool analyticDerivativesAllowed_ = false;
  bool objectiveGradientsEnabled_ = false;
  bool constraintsGradientsEnabled_ = false;
  int32_t cheapObjectivesCount_ = 0;
  std::shared_ptr<SBOCriterionInterface> criterion_;
  std::shared_ptr<DoECriterionInterface> doeCriterion_;
  int32_t targetIndex_;
  LoggerPtr logger_;
  LoggerDataPtr loggerData_;
  int32_t objectiveLinearity_ = 2;
  std::vector<ObjectiveSource> objectiveSources_;
  std::vector<int32_t> objectivesCheapMask_;
  std::vector<int32_t> objectivePatternRows_, objectivePatternColumns_;
  std::vector<int32_t> constraintsCheapMask_;
  std::vector<int32_t> constraintPatternRows_, constraintPatternColumns_;
  std::map<int32_t, int32_t> cheapConstraintPosition_;
  bool errorsAvailable_ = true;
  bool cheapResponsesLinear_ = true;
  bool interrupted_ = false;
  mutable qx::opt::SharedMutex interruptLock_;
  std::array<LeastViolationRecord, 2> leastViolation_;
  mutable qx::opt::SharedMutex leastViolationLock_;
  Eigen::VectorXd lower_, upper_;
  Eigen::VectorXd searchLower_, searchUpper_;
  std::vector<int32_t> integerVariables_;
  mutable qx::opt::SharedMutex searchBoundsLock_;
  double objectiveOffset_ = 1.0;
  double objectiveScale_ = 0.0;
  std::vector<CheapConstraintData> cheap_;
  std::vector<ExpensiveConstraintData> expensive_;
  PerThreadValue<ThreadWorkspace> workspaces_;
};

}  // namespace qx::opt
