#pragma once
// A stochastic user problem seen as an ordinary deterministic one over sample statistics of
// N realizations per design: objective means (and, for the mean-variance type, the
// dispersion of the one random response), expectation constraints on sample means, expensive
// chance constraints on violation shares and cheap chance constraints split into sides
// whose smoothed estimates psi must stay below −tolerance. Any solver of the optimizer can run
// on it; the stochastic iteration loop builds one for every sample size it tries, solves it,
// estimates the statistics of the answer and collects the designs the inner solver reported.
//
// Owned by a shared pointer (the optimality measure hands itself to a nested estimator).
// Built on one thread; afterwards its evaluations may run on several threads at once: all
// per-evaluation state is per thread, the shared counters, the most feasible design, the
// progress flags and the pending scalings are updated under their own short locks.

#include "opt/common/EnumWrapper.h"
#include "opt/common/LightDesignArchive.h"
#include "opt/common/Logger.h"
#include "opt/common/PerThreadValue.h"
#include "opt/common/UserProblemInterface.h"
#include "opt/stochastic/ChanceEstimator.h"
#include "opt/stochastic/ConstraintEstimator.h"
#include "opt/stochastic/ObjectiveEstimator.h"
#include "opt/stochastic/SampleEnlargement.h"
#include "opt/stochastic/StochasticLayout.h"

#include <Eigen/Core>
#include "opt/common/SharedMutex.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace qx::opt {

class OptionsList;
class Registry;
class ChanceTuningInterface;
class SBOCriterionInterface;
struct SurrogateTraits;

class StochasticProblem : public UserProblemInterface,
                          public UserProgressInterface,
                          public std::enable_shared_from_this<StochasticProblem>,
                          public StochasticProblemEnums {
 public:
  using Sides = ConstraintEstimator::Sides;

  // The fallback answer of an infeasible solve: in one pass over an archive
  // (LightDesignArchive::accept), the design whose constraint values lie least outside the
  // bounds, with the violation max_i max((c_i − u_i) / max(1, |u_i|), (l_i − c_i) / max(1, |l_i|))
  // (absolute for bounds below 1 in magnitude); negative when every constraint holds with a
  // margin, 0 for a design without constraints. Entries with another number of constraint
  // values, or an undefined one, never qualify; ties keep the entry visited first. A missing
  // bound is stored as ∓FLT_MAX and so scores about −1. The bounds are borrowed and must
  // outlive the visitor, which is used by one thread at a time.
  class MostFeasibleVisitor : public DesignArchiveVisitorInterface {
   public:
    MostFeasibleVisitor(const std::vector<double>& lowerBounds, const std::vector<double>& upperBounds);
    // Over the problem's reformulated constraint bounds.
    explicit MostFeasibleVisitor(const StochasticProblem& problem);
    using DesignArchiveVisitorInterface::visit;
    void visit(const DesignArchiveEntry& entry) override;

    // Empty when no entry qualified.
    const std::vector<double>& bestDesign() const { return bestDesign_; }
    double bestViolation() const { return bestViolation_; }

   private:
    const std::vector<double>* lowerBounds_;
    const std::vector<double>* upperBounds_;
    double bestViolation_;
    std::vector<double> bestDesign_;
  };

  // Validates the underlying problem (the user's problem or its evaluation cache) and lays
  // out its reformulation; throws InvalidProblem with the reason when it cannot be
  // reformulated. sampleSize is rounded up to a multiple of "/Adapters/maximal_concurrency";
  // traits and progress may be null; chanceTuner (null: no tuning) and initialGuess (null:
  // none) are borrowed, the tuner for the problem's life.
  StochasticProblem(std::shared_ptr<OptionsList> options, LoggerDataPtr loggerData,
                    std::shared_ptr<UserProblemInterface> problem, std::shared_ptr<UserProgressInterface> progress,
                    const std::shared_ptr<SurrogateTraits>& traits, EnumWrapper<StochasticProblemTypeEnum> type,
                    EnumWrapper<StochasticProblemModeEnum> mode, bool emulateExpensive, double constraintsTolerance,
                    int32_t sampleSize, double regulator, int32_t frontDensity, ChanceTuningInterface* chanceTuner,
                    const std::vector<double>* initialGuess);
  ~StochasticProblem() override;
  StochasticProblem(const StochasticProblem&) = delete;
  // Declares the stochastic solver's options (once, with the optimizer's root registration).
  static void registerOptions(Registry& registry);
  StochasticProblem& operator=(const StochasticProblem&) = delete;

  // The reformulated problem. Variables: the n design variables, then in mode EXTENDED one
  // non-negative t per chance side. Objectives: max(K, 1) (without objectives the one
  // regularizing objective 0.5·csp_regulator·|x − centre|²). Constraints: m', the
  // expectation and expensive chance constraints first, then the chance sides.
  int32_t variablesCount() override;
  void defineVariablesTypes(int32_t* types) override;
  bool isIntegerRelaxed() override;
  void defineVariablesResolution(double* resolution) override;
  void defineVariablesTolerance(double* tolerance) override;
  void defineBounds(double* lower, double* upper) override;
  bool defineInitialGuess(double* x) override;
  unsigned defineInitialGuesses(double* x, double* f, double* c) override;
  int32_t steppedLevelsCount(int32_t variable) override;
  void defineSteppedLevels(int32_t variable, double* levels) override;
  bool querySupport() override;
  void evaluateObjectives(const double* x, double* out, const int32_t* mask, SampleIteratorPtr sample) override;
  void evaluateObjectivesGradients(const double* x, int32_t* nonZeros, int32_t* rows, int32_t* columns,
                                   double* values, const int32_t* mask, SampleIteratorPtr sample) override;
  void evaluateConstraints(const double* x, double* out, const int32_t* mask, SampleIteratorPtr sample) override;
  void evaluateConstraintsGradients(const double* x, int32_t* nonZeros, int32_t* rows, int32_t* columns,
                                    double* values, const int32_t* mask, SampleIteratorPtr sample) override;

  int32_t objectivesCount() override;
  void defineObjectivesTolerances(double* tolerances) override;
  void defineObjectivesLinearity(int32_t* linearity) override;
  void defineObjectivesCosts(int32_t* costs) override;

  int32_t constraintsCount() override;
  void defineConstraintsBounds(double* lower, double* upper) override;
  void defineConstraintsLinearity(int32_t* linearity) override;
  void defineConstraintsCosts(int32_t* costs) override;
  void defineConstraintsTolerances(double* tolerances) override;

  // Collects the designs an inner solver reports into reportedDesigns (dropping infeasible
  // ones, falling back to the most feasible point met) and applies the scalings the tuner
  // proposed during the solve.
  void reportIntermediateResults(int32_t status, int32_t count, const DesignStatus* statuses,
                                 const DesignVectorRef* xs, const DesignVectorRef* fs, const DesignVectorRef* cs,
                                 const DesignVectorRef* psis) override;
  // Passes the inner solver's progress on to the caller's watcher and the tuner; false stops
  // the inner solve (for good once the caller refused, or to apply new scalings).
  bool watch(bool flag = false, bool force = false) override;

  // The reformulation's layout: sizes, bounds, costs, sides and the constraints map.
  const StochasticLayout& layout() const { return layout_; }
  int32_t sampleSize() const { return layout_.sampleSize; }
  double regulator() const { return layout_.regulator; }
  const std::vector<StochasticLayout::ChanceSide>& chanceSides() const { return layout_.chanceSides; }
  // Chance sides or expensive chance constraints are present.
  bool isChanceConstrained() const { return !layout_.chanceSides.empty() || layout_.haveExpensiveChances; }
  // Some objective or constraint is expensive.
  bool isExpensive() const { return layout_.haveExpensiveObjectives || layout_.haveExpensiveConstraints; }
  // The smallest threshold of the chance constraints; 1 without them.
  double minimalChanceThreshold() const { return layout_.minimalChanceThreshold; }
  // Made from the level of the traits given at construction; null when none were given.
  std::shared_ptr<SurrogateTraits> modelTraits() const { return modelTraits_; }

  // Calls of evaluateObjectives and evaluateConstraints outside statistics estimates.
  int32_t objectiveEvaluations() const;
  int32_t constraintEvaluations() const;
  void resetEvaluationCounters();
  // The watch refused for good after the caller's watcher did; the watch interrupted the
  // inner solve for new scalings.
  bool stopped() const;
  bool interruptedForTuning() const;
  // Clears both flags for another inner solve.
  void clearProgressFlags();

  // The design that later initial guesses start from (a point of n' values; another length
  // is ignored).
  void setInitialGuess(const std::vector<double>& point);
  // The designs collected from the last report; null before any report.
  std::shared_ptr<LightDesignArchive> reportedDesigns() const;
  int32_t accumulatedSolutionsCount() const;
  // Moves every reported design into designs, in the archive's order, and drops the archive.
  void takeReportedDesigns(std::vector<DesignArchiveEntry>& designs);
  // The least violating design of the full constraint evaluations so far (point of n'
  // values, the m' constraint values); false when there is none.
  bool mostFeasible(std::vector<double>& point, std::vector<double>& values, double& violation) const;
  std::vector<double> rScalings() const { return chances_.rScalings(); }
  std::vector<double> cScalings() const { return chances_.cScalings(); }

  // The expensive chance constraints' probabilities to and from their unbounded transform,
  // in place over m' values, for the entries the mask wants (null: all).
  void probabilitiesToTransform(double* values, const int32_t* mask) const;
  void probabilitiesFromTransform(double* values, const int32_t* mask) const;

  // The statistics of one design and their statistical errors: estimates.x when it has n'
  // values, else the best reported design (by criterion, by criterionIndex's objective, by
  // the sum of the objectives, or by feasibility without objectives). withTheta also
  // estimates the optimality measure with its jackknife error, step being the numerical
  // gradients' step. False when no design could be processed or its responses are undefined.
  bool estimateStatistics(SolutionEstimate& estimates, SolutionEstimate& errors, bool withTheta, double step,
                          int criterionIndex, const std::shared_ptr<SBOCriterionInterface>& criterion);
  // The constraint statistics of x with sample skipIndex left out (−1: none); false when the
  // constraints are undefined there.
  bool evaluateConstraintStatistics(const double* x, SolutionEstimate& record, int skipIndex);

  // The K objective estimates at the reformulated point x (see ObjectiveEstimator).
  bool defineFunctions(const double* x, double* out, bool full, int skipIndex, Eigen::MatrixXd* samplesIo,
                       Eigen::VectorXd* meansIo);
  // The m' constraint estimates at the reformulated point x (see ConstraintEstimator).
  bool defineConstraints(const double* x, double* out, bool full, bool updateStatistics, int skipIndex,
                         Eigen::MatrixXd* samplesIo = nullptr, Sides* sidesIo = nullptr,
                         Eigen::VectorXd* meansIo = nullptr);

 private:
  // The per-sample data of one point, for numerical gradients within an estimate.
  struct PerturbedData {
    Eigen::MatrixXd samples;  // R × N responses
    Eigen::VectorXd means;    // R
    Eigen::MatrixXd constraintSamples;
    Sides constraintSides;
    Eigen::VectorXd constraintMeans;
  };
  // A thread's estimation context: while active, its evaluations reuse the stored
  // per-sample data and leave out the sample skipIndex.
  struct PointContext {
    bool active = false;
    double step = 1.1920928955078125e-06;
    int32_t skipIndex = -1;
    std::vector<double> point;
    Eigen::MatrixXd gradientSamples;  // P × N
    Eigen::VectorXd gradientMeans;    // P
    Eigen::MatrixXd samples;          // R × N
    Eigen::VectorXd means;            // R
    std::vector<PerturbedData> perturbed;
    Eigen::MatrixXd constraintGradientSamples;  // L × N
    Eigen::VectorXd constraintGradientMeans;
    Eigen::MatrixXd chanceGradientTerms;  // × 2
    Eigen::MatrixXd constraintSamples;
    Sides constraintSides;
    Eigen::VectorXd constraintMeans;
  };
  // Restores the calling thread's context to the prototype when it leaves scope.
  class ContextReset;

  // The underlying gradient patterns, asked for once.
  struct ObjectivePattern {
    int32_t nonZeros = 0;    // P: entries per sample of the underlying objective gradient
    bool paired = false;     // mean-variance type over a dense pattern of both objectives
    std::vector<int32_t> rows, columns;  // the reformulated pattern (P, or 2P entries)
  };
  struct ConstraintPattern {
    int32_t nonZeros = 0;  // L: entries per sample of the underlying constraint gradient
    std::vector<int32_t> rows, columns;  // the underlying pattern
    int32_t expectationNonZeros = 0;
    int32_t chanceNonZeros = 0;
    int32_t reformulatedNonZeros = 0;
  };

  void setCspCenter();
  // Takes over the scalings the tuner proposed (when usable) and restarts the tuning
  // statistics of every thread.
  void applyPendingScalings();
  const ObjectivePattern& objectivePattern();
  const ConstraintPattern& constraintPattern();
  void analyticObjectiveGradient(const double* x, double* values, int skipIndex, PointContext* context);
  void numericalObjectiveGradient(const double* x, double* values, PointContext& context);
  // The forward (else backward) difference quotients in coordinate j of the values that
  // evaluate gives at the perturbed point, from the reference values; zeros when neither step
  // is admissible. False when evaluate failed.
  template <class Evaluate>
  bool differenceColumn(std::vector<double>& point, int32_t j, double step, const std::vector<double>& reference,
                        double* out, Evaluate&& evaluate);
  void defineConstraintsGradients(const double* x, int32_t* nonZeros, int32_t* rows, int32_t* columns,
                                  double* values, int skipIndex, PointContext* context);
  void numericalConstraintsGradient(const double* x, double* values, int skipIndex, PointContext* context);
  void storedConstraintsGradient(const double* x, double* values, int skipIndex, PointContext& context);
  void sampledConstraintsGradient(const double* x, double* values, int skipIndex, PointContext* context);
  // The derivatives in t of the chance sides (mode EXTENDED) with their leave-one-out
  // correction, into the last nS values.
  void sideSlopes(double* values, int skipIndex, const Sides& sides);
  // A value of the thread's last estimate of side at its sample skipIndex's distance.
  double leftOutSideValue(const Sides& sides, int side, int skipIndex, int kind);
  bool validSkip(int skipIndex) const { return skipIndex >= 0 && skipIndex < layout_.sampleSize; }

  const std::shared_ptr<OptionsList> options_;
  const LoggerPtr logger_;
  const LoggerDataPtr loggerData_;
  const std::shared_ptr<UserProblemInterface> problem_;
  const std::shared_ptr<UserProgressInterface> progress_;
  StochasticLayout layout_;
  ChanceEstimator chances_;
  ObjectiveEstimator objectives_;
  ConstraintEstimator constraints_;
  const int32_t frontDensity_;
  std::shared_ptr<SurrogateTraits> modelTraits_;
  std::vector<double> cspCenter_;
  std::vector<double> initialGuess_;

  PerThreadStorage<PointContext> pointContext_;
  std::once_flag objectivePatternOnce_, constraintPatternOnce_;
  ObjectivePattern objectivePattern_;
  ConstraintPattern constraintPattern_;

  mutable qx::opt::SharedMutex countersMutex_;
  int32_t objectiveEvaluations_ = 0;
  int32_t constraintEvaluations_ = 0;

  mutable qx::opt::SharedMutex progressMutex_;
  bool stopped_ = false;
  bool interruptedForTuning_ = false;

  mutable qx::opt::SharedMutex scalingsMutex_;
  std::vector<double> pendingRScalings_, pendingCScalings_;

  mutable std::mutex reportMutex_;
  std::shared_ptr<LightDesignArchive> reportedDesigns_;
};

}  // namespace qx::opt
