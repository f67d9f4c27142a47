#pragma once
// The surrogate model builder of the surrogate-based optimizer. It does two jobs:
//  - it generates the initial training set of a run (screening the caller's designs,
//    drawing new ones from the random polytope of the design space, evaluating them in
//    batches) and trains the surrogate model of the expensive responses on it;
//  - it is a problem view of the wrapped problem's cheap part: the same design space, one
//    dummy objective (0) and only the constraints whose cost type is cheap, so that solvers
//    working on the view spend no expensive evaluation.
// The view answers from the description read by the last generation; it is always owned by
// a shared pointer (the generation builds problem layers over the builder itself).
//
// Concurrency: a generation holds the builder's mutex exclusively; the view's evaluations
// may come from several threads at once and are passed on to the wrapped problem.

#include "opt/common/Enumerations.h"
#include "opt/common/Logger.h"
#include "opt/common/UserProblemInterface.h"
#include "opt/solverapi/SBOParameters.h"
#include "opt/surrogate/SurrogateModelFactory.h"
#include "opt/surrogate/SurrogateTypes.h"

#include <Eigen/Core>
#include "opt/common/SharedMutex.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qx::opt {

class AdapterInterface;
class DecisionTree;
class LightDesignArchive;
class OptimizationManagerInterface;
class OptionsList;
class RandomGenerator;
class SurrogateModelInterface;

// The outcome of one generation of an initial training set.
struct InitialTrainingSetResult {
  EnumWrapper<OptimizerStatusEnum> status{OptimizerStatusEnum::INTERNAL_ERROR};
  // Wall-clock seconds inside the batch evaluations, and the sampled designs examined.
  double evaluationTime = 0;
  int32_t evaluatedCount = 0;
  // The given undefined designs and every new design with undefined responses.
  std::shared_ptr<LightDesignArchive> undefinedArchive;
  // The trained model (only on the path through training).
  std::shared_ptr<SurrogateModelInterface> model;
  bool feasibilityAssured = false;
  // The model could not be trained on the sample (its update failed, not by a stop).
  bool trainingFailed = false;
  // Every defined in-box design with its status.
  std::shared_ptr<DecisionTree> decisionTree;
  int32_t feasibleInitialCount = 0;
  int32_t feasibleDoECount = 0;
  int32_t feasibleSeedCount = 0;
  int32_t undefinedFeasibleCount = 0;
};
using SurrogateTrainingResult = InitialTrainingSetResult;

class SurrogateModelBuilder : public UserProblemInterface,
                              public SurrogateModelWatcherInterface,
                              public std::enable_shared_from_this<SurrogateModelBuilder> {
 public:
  using Traits = SurrogateTraits;

  // New traits: the previous record's response indices (none without one), gpi the larger
  // of the given one and the previous record's, index −1. The previous record is not changed.
  static std::shared_ptr<Traits> makeTraits(const std::shared_ptr<const Traits>& previous, double gpi);

  // doeBudget (may be null) limits the feasible designs a generation takes in; with
  // cumulative set, undefined designs whose constraints hold count against it too.
  SurrogateModelBuilder(std::shared_ptr<OptionsList> options, int32_t* doeBudget, bool cumulative);
  ~SurrogateModelBuilder() override;
  SurrogateModelBuilder(const SurrogateModelBuilder&) = delete;
  SurrogateModelBuilder& operator=(const SurrogateModelBuilder&) = delete;

  // The view.
  int32_t variablesCount() override { return dimension_; }
  void defineVariablesTypes(int32_t* types) override;
  bool isIntegerRelaxed() override;
  void defineVariablesResolution(double* resolution) override;
  void defineBounds(double* lower, double* upper) override;
  bool querySupport() override;
  void evaluateObjectives(const double* x, double* out, const int32_t* mask, SampleIteratorPtr sample) override;
  // The cheap constraints; the wrapped problem's cheap objectives are evaluated alongside
  // (and discarded) so that it sees every design the view is evaluated at. The single form
  // reports a standard exception as InvalidProblem "defineConstraints failed: ...", the batch
  // form lets it through.
  void evaluateConstraintsBatch(const double* x, const int32_t* xOffsets, double* out, const int32_t* outOffsets,
                                int32_t count, const int32_t* mask, SampleIteratorPtr sample) override;
  void evaluateConstraints(const double* x, double* out, const int32_t* mask, SampleIteratorPtr sample) override;
  int32_t objectivesCount() override { return 1; }
  int32_t constraintsCount() override { return cheapConstraintsCount_; }
  void defineConstraintsBounds(double* lower, double* upper) override;
  void defineConstraintsLinearity(int32_t* linearity) override;
  void defineConstraintsCosts(int32_t* costs) override;

  // True without a watcher, else the watcher's answer to going on.
  bool notify() override;

  // Builds the initial training set and, with train, the model of the expensive responses
  // (expensive objectives first, then expensive constraints). A negative halfWidth selects
  // the DoE-only mode: designs are drawn into the solutions archive (in the box around the
  // centre, within the limits, when given), nothing is evaluated. Throws InvalidProblem for
  // an empty or ill-described problem; every other outcome is the result's status.
  InitialTrainingSetResult generateInitialTrainingSet(
      const SurrogateModelFactory::Type& modelType, int preprocessorType, std::shared_ptr<UserProblemInterface> problem,
      std::shared_ptr<UserProgressInterface> watcher, std::shared_ptr<Traits> traits, int sampleSize,
      int maximalSampleSize, std::shared_ptr<RandomGenerator> generator, OptimizationManagerInterface* diagnostics,
      const Eigen::VectorXd* center, double halfWidth, const Eigen::VectorXd* lowerLimits,
      const Eigen::VectorXd* upperLimits, bool train, LoggerPtr logger, LoggerDataPtr loggerData,
      std::shared_ptr<LightDesignArchive> solutionsArchive, std::shared_ptr<LightDesignArchive> initialSet,
      std::shared_ptr<LightDesignArchive> undefinedPoints, bool clusterInitialSet);

  // What the main loop hands the generation of its first training set.
  struct InitialModelRequest {
    SurrogateModelFactory::Type modelType;
    std::shared_ptr<UserProblemInterface> problem;
    std::shared_ptr<UserProgressInterface> watcher;
    std::shared_ptr<Traits> traits;
    int sampleSize = 1;
    int maximalSampleSize = 1;
    std::shared_ptr<RandomGenerator> generator;
    OptimizationManagerInterface* diagnostics = nullptr;
    LoggerPtr logger;
    LoggerDataPtr loggerData;
    std::shared_ptr<LightDesignArchive> solutions;
    std::shared_ptr<LightDesignArchive> initialSet;
    std::shared_ptr<LightDesignArchive> undefinedPoints;
    bool cluster = false;
  };
  // The run's first training set with its model, or (local mode) only the sample.
  SurrogateTrainingResult buildInitialModels(const InitialModelRequest& request) { return buildInitial(request, true); }
  SurrogateTrainingResult buildInitialSample(const InitialModelRequest& request) {
    return buildInitial(request, false);
  }

  // Draws designs into the solutions archive within the box around the centre of half-width
  // distance and the limits (DoE-only mode): the solutions archive's own designs inside the
  // box first, then new ones from the polytope, count in all; the seeds repel the draws.
  // The traits (none: the problem's own linearities) mark constraints the sampler takes as
  // linear. Answers the generation's status.
  EnumWrapper<OptimizerStatusEnum> addDoEDesigns(
      std::shared_ptr<UserProblemInterface> problem, std::shared_ptr<UserProgressInterface> watcher,
      std::shared_ptr<Traits> traits, int count, std::shared_ptr<RandomGenerator> generator,
      const Eigen::VectorXd& center, double distance, const Eigen::VectorXd& lower, const Eigen::VectorXd& upper,
      std::shared_ptr<LightDesignArchive> solutions, std::shared_ptr<LightDesignArchive> seeds, LoggerPtr logger,
      LoggerDataPtr loggerData);

  // The description read by the last generation (empty after a reset).
  int32_t dimension() const { return dimension_; }
  int32_t wrappedObjectivesCount() const { return objectivesCount_; }
  int32_t wrappedConstraintsCount() const { return constraintsCount_; }
  const std::vector<int32_t>& objectiveCosts() const { return objectiveCosts_; }
  const std::vector<int32_t>& constraintCosts() const { return constraintCosts_; }
  const Eigen::VectorXd& lowerBounds() const { return lower_; }
  const Eigen::VectorXd& upperBounds() const { return upper_; }
  const std::shared_ptr<UserProblemInterface>& problem() const { return problem_; }

 private:
  struct Intake;
  // Reads and checks the problem description into the members; false (after the warning)
  // when the localization box misses the design box.
  bool readProblem(Intake& intake, bool doeOnly, const Traits* traits, const Eigen::VectorXd* center, double h,
                   const Eigen::VectorXd* lowerLimits, const Eigen::VectorXd* upperLimits,
                   const std::shared_ptr<LightDesignArchive>& solutionsArchive,
                   OptimizationManagerInterface* diagnostics);
  void resetInitialState();
  SurrogateTrainingResult buildInitial(const InitialModelRequest& request, bool train);
  [[noreturn]] void raiseInvalidProblem(const std::string& message);

  std::shared_ptr<OptionsList> options_;
  int32_t* doeBudget_;
  bool cumulative_;
  LoggerPtr logger_;
  LoggerDataPtr loggerData_;
  std::shared_ptr<UserProblemInterface> problem_;
  std::shared_ptr<UserProgressInterface> watcher_;
  int32_t dimension_ = 0;
  int32_t objectivesCount_ = 0;
  int32_t constraintsCount_ = 0;
  int32_t cheapConstraintsCount_ = 0;
  std::vector<int32_t> variableTypes_;
  Eigen::VectorXd lower_;
  Eigen::VectorXd upper_;
  std::vector<int32_t> objectiveCosts_;
  std::vector<int32_t> cheapObjectives_;
  std::vector<int32_t> constraintCosts_;
  std::vector<int32_t> cheapConstraints_;
  std::vector<int32_t> cheapLinearity_;
  std::vector<double> cheapLower_;
  std::vector<double> cheapUpper_;
  qx::opt::SharedMutex mutex_;
};

// The coordinates of x along the principal axes (the columns of axes) about the mean.
Eigen::VectorXd projectOnPrincipalAxes(const Eigen::VectorXd& x, const Eigen::VectorXd& mean,
                                       const Eigen::MatrixXd& axes);
// How many designs of a uniform test sample of the adapter's design space (the default train
// volume at the intensity gpi) lie outside the box of the initial set's principal axes, its
// half-widths max(2^-23, the axis' standard deviation) × max(1, pcaFactor): the designs a
// generation adds to a provided set that covers the space poorly. 0 when the test cannot be
// made (no set, no principal axes, no sampler, a failed draw), with a Warn line for the sampler.
int checkInitialSampleCoverage(std::shared_ptr<OptionsList> options, std::shared_ptr<AdapterInterface> adapter,
                               std::shared_ptr<RandomGenerator> generator, double pcaFactor, double gpi,
                               std::shared_ptr<LightDesignArchive> initialSet, LoggerPtr logger,
                               LoggerDataPtr loggerData);

// max over i < n of max((c[i] − upper[i]) / max(1, |upper[i]|), (lower[i] − c[i]) /
// max(1, |lower[i]|)); 0 when n ≤ 0. Not positive exactly when every value holds its bounds.
double maximalRelativeViolation(int n, const double* c, const double* lower, const double* upper);

// The problem's uncertainties of the expensive responses at x (expensive objectives, then
// expensive constraints, in problem order) for the model's training point: the objective
// uncertainties when objectives is set, then, unless those held a non-finite expensive value,
// the constraint uncertainties when constraints is set. A refused query leaves its zeros; a
// non-finite expensive value makes the whole vector zero (the point is trained without noise).
Eigen::VectorXd expensiveUncertainties(UserProblemInterface& problem, const Eigen::VectorXd& x,
                                       const std::vector<int32_t>& objectiveCosts,
                                       const std::vector<int32_t>& constraintCosts, bool objectives, bool constraints);

}  // namespace qx::opt
