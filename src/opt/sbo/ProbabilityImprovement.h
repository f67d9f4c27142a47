#pragma once
// The surrogate-based optimizer: it solves problems with expensive responses by training
// surrogate models of them, choosing new designs with acquisition criteria and evaluating
// them in batches. One object serves one run at a time; its settings come from the options
// under "/Algorithms/SBO/ProbabilityImprovement/" and never change after construction.
//
// The local mode ("LSBO") confines the search to a box around the best design, enlarged or
// reduced from cycle to cycle, with candidates judged by a filter of objective value and
// constraint violation; its settings are read here and normalised so that
// minimal size ≤ maximal size, initial size ≤ maximal size, lower sample factor ≤ upper
// factor and the filter's psi limit is not negative (where a compared value is NaN the one
// read second is kept).
//
// Concurrency: notify may be called from any thread that computes surrogate models; the
// per-thread store hands each thread its own object.

#include "opt/common/Enumerations.h"
#include "opt/common/Logger.h"
#include "opt/common/PerThreadValue.h"
#include "opt/solverapi/Enumerations.h"
#include "opt/surrogate/SurrogateTypes.h"

#include <Eigen/Core>

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace qx::opt {

class ClusterFilterInterface;
class Convergence;
class CoordinatesRescalingWrapper;
class DecisionTree;
class Logger;
class ProbabilityImprovementProblem;
class DoECriterionInterface;
class OptimizationManagerInterface;
class OptimizationProblemDetails;
struct SBOParameters;
struct SurrogateTraits;
class SurrogateModelBuilder;
struct DesignArchiveEntry;
struct EntryLexicographicLess;
class IntegerCorrectorInterface;
class LightDesignArchive;
class OptionsList;
class RandomGenerator;
class Registry;
class SBOCriterionInterface;
class SurrogateModelInterface;
class UserProblemInterface;
class UserProgressInterface;

class ProbabilityImprovement : public SurrogateModelWatcherInterface, public ProbabilityImprovementEnums {
 public:
  static constexpr const char* kPrefix = "/Algorithms/SBO/ProbabilityImprovement/";

  // The filter of the local mode and the visitor that feeds it an archive (LSBOFilter.h).
  class LSBO_Filter;
  class LSBO_Filter_Updater;
  // Archive visitors and entry transformers (SBOVisitors.h).
  class BoxCountVisitor;
  class EraseVisitor;
  class CloudEraser;
  class CopyVisitor;
  class RangeVisitor;
  class RescaleVisitor;
  class CloudGeometry;
  class MarkCloudVisitor;
  class FinalizeVisitor;
  class GuessesTransformer;
  class CloudExtractor;

  // How the local box changes from one cycle to the next.
  enum BoxTreatmentPolicy { INTACT = 0, REDUCE, MAXIMAL_REDUCE, ENLARGE, MAXIMAL_ENLARGE };

  // The settings the constructor reads, after their normalisation.
  struct Settings {
    bool traceEnabled = false;
    bool fullDebug = false;
    double boxReductionFactor = 0;
    double boxHalfHistoryReductionFactor = 0;
    double boxActivityTolerance = 0;
    double boxReductionPsiMax = 0;
    double boxReductionPsiMin = 0;
    bool lsboEnabled = false;
    int32_t lsboEnforced = 0;
    double lsboBoxInitialSize = 0;
    double lsboBoxMaximalSize = 0;
    double lsboBoxMinimalSize = 0;
    double lsboBoxEnhancementFactor = 0;
    double lsboBoxReductionFactor = 0;
    double lsboDoETimingThreshold = 0;
    double lsboTimingThreshold = 0;
    double lsboSampleFactorLower = 0;
    double lsboSampleFactorUpper = 0;
    double lsboRetrainScale = 0;
    double lsboFilterPsiMaximal = 0;
    double lsboFilterFReductionFactor = 0;
    double lsboFilterPsiReductionFactor = 0;
    double lsboFilterFRPThreshold = 0;
    double psiAccuracyThreshold = 0;
  };

  // Reads the settings; an option that is not registered, or registered with another type,
  // makes the read throw. A positive "initial_seed" seeds the generator, otherwise it keeps
  // its time-derived seed.
  explicit ProbabilityImprovement(std::shared_ptr<OptionsList> options);
  ~ProbabilityImprovement() override;
  ProbabilityImprovement(const ProbabilityImprovement&) = delete;
  ProbabilityImprovement& operator=(const ProbabilityImprovement&) = delete;

  // Declares the optimizer's 68 options.
  static void registerOptions(Registry& registry);

  // Whether surrogate computations may go on: true without a watcher, else its answer.
  bool notify() override;

  const Settings& settings() const { return settings_; }
  const std::shared_ptr<OptionsList>& options() const { return options_; }
  const LoggerPtr& logger() const { return logger_; }
  const LoggerDataPtr& loggerData() const { return loggerData_; }
  void setLoggerData(LoggerDataPtr data) { loggerData_ = std::move(data); }
  const std::shared_ptr<RandomGenerator>& randomGenerator() const { return randomGenerator_; }
  // Set by a solve for the duration of its run.
  void setWatcher(std::shared_ptr<UserProgressInterface> watcher) { watcher_ = std::move(watcher); }
  const std::shared_ptr<UserProgressInterface>& watcher() const { return watcher_; }

  // The calling thread's object (the solutions archive of its last run), empty on first use.
  std::shared_ptr<LightDesignArchive>& threadObject() { return threadObjects_.local(); }
  // Whether the last solve ended because its surrogate model could not be trained (an update
  // of the model failed other than by a stop), as on a sample whose values leave the float
  // range.
  bool surrogateTrainingFailed() const { return trainingFailed_; }
  // The last run ended because the minimization of its criterion on the surrogate models
  // failed (a nested solve of the sub-problem ended with a fatal status).
  bool criterionOptimizationFailed() const { return criterionFailed_; }

  // The two measures of a design for the local mode's filter: f, the criterion's mean of the
  // objectives (the first objective without a criterion, 0 without objectives), and psi, the
  // summed relative constraint violation (0 when the constraints hold within the tolerance,
  // NaN when a constraint value is NaN). With useModel the modelled responses (mask entries
  // 1) are replaced by the model's predictions where it predicts successfully. The criterion
  // and model are used only, and psi is computed only, when the objective mask is not empty.
  static Eigen::VectorXd designMeasures(const DesignArchiveEntry& entry, bool useModel,
                                        const std::shared_ptr<SBOCriterionInterface>& criterion,
                                        const std::shared_ptr<SurrogateModelInterface>& model,
                                        const std::vector<int32_t>& objectiveMask,
                                        const std::vector<int32_t>& constraintMask, const Eigen::VectorXd& lower,
                                        const Eigen::VectorXd& upper, double tolerance);
  static double objectiveMeasure(const DesignArchiveEntry& entry,
                                 const std::shared_ptr<SBOCriterionInterface>& criterion,
                                 const std::shared_ptr<SurrogateModelInterface>& model,
                                 const std::vector<int32_t>& objectiveMask);
  // Throws Exception when the bounds do not have one value per constraint.
  static double constraintMeasure(const DesignArchiveEntry& entry,
                                  const std::shared_ptr<SurrogateModelInterface>& model,
                                  const std::vector<int32_t>& objectiveMask, const std::vector<int32_t>& constraintMask,
                                  const Eigen::VectorXd& lower, const Eigen::VectorXd& upper, double tolerance);

  // The policy's name; the empty text for a value that is none.
  static std::string boxPolicyName(int policy);
  // The local box size after the policy, within the minimal and maximal sizes; an unknown
  // policy throws Exception "Unknown box treatment policy: ".
  double lsboBoxSize(int policy, double size) const;
  // The box factor after k of N cycles: from 1 at k = 0 linearly to the half-history factor
  // at N/2 and to the reduction factor at N, with N at least 4 and k within [0, N].
  double boxReductionSchedule(int k, int N) const;
  // Whether x touches a face of the inner box (within tolerance × the inner width) in a
  // coordinate where it does not touch the outer box.
  static bool boxActivity(const Eigen::VectorXd& x, const Eigen::VectorXd& innerLower,
                          const Eigen::VectorXd& innerUpper, const Eigen::VectorXd& outerLower,
                          const Eigen::VectorXd& outerUpper, double tolerance, LoggerPtr logger,
                          LoggerDataPtr loggerData);
  // Copies the source's designs inside the box scaled about its centre by 2·lsboRetrainScale
  // into the target (a new archive when it is empty) and returns the target; a given counter
  // grows by the designs the target refused.
  std::shared_ptr<LightDesignArchive> copyBoxPoints(const std::shared_ptr<LightDesignArchive>& source,
                                                    const Eigen::VectorXd& lower, const Eigen::VectorXd& upper,
                                                    std::shared_ptr<LightDesignArchive> target, int* counter) const;
  // Gathers the masked values into out from start on (out may be null); false when a masked
  // value is not finite.
  static bool extractMaskedValues(int count, const double* values, const unsigned* mask, double* out, int start);
  // a rounded to a whole number of batches of b (b below 1 counts as 1): up, or down but to at
  // least one batch.
  static int roundToBatch(int a, int b, bool down);

  // Thins the candidates (first objective: the criterion value, smaller is better) to the
  // best of each cluster of designs linked within distance, best clusters first, at most
  // maximalCount of them (no limit for 0); equal best values keep only the first. Answers the
  // number of candidates left.
  int clusterCandidates(std::shared_ptr<LightDesignArchive> candidates, double distance, unsigned maximalCount) const;
  // The number of clusters of the archive's designs and the largest ratio of a cluster's
  // radius to its distance from the nearest other cluster ((0, −1) when it cannot cluster).
  struct ClusterCount {
    int count = 0;
    double ratio = -1.0;
  };
  static ClusterCount countClusters(std::shared_ptr<LightDesignArchive> archive, unsigned minimumNeighbours,
                                    double distance);

  // Thins a run's solutions (internal coordinates on entry, user coordinates on return) to
  // what the filter keeps of each cluster; the clustering length starts at the mean
  // neighbour distance and is halved (down to the minimal one) until there are at least four
  // clusters or every design is alone, and is at least a positive lower cut. Answers the
  // designs left (0 for an empty archive). A cluster marker outside the clusters found is
  // skipped with a Warn line.
  int clusterSolutions(std::shared_ptr<LightDesignArchive> solutions,
                       std::shared_ptr<CoordinatesRescalingWrapper> wrapper,
                       std::shared_ptr<ClusterFilterInterface> filter, double lowerCut) const;

  // The mean seconds per call of one kind of time and the number of calls.
  struct TimingEstimate {
    double mean = 0;
    int count = 0;
  };
  // "Estimated timings: ..." with the external and internal means and the ratio of the total
  // times, "UKNOWN" where nothing was measured; no line end.
  static void writeTimings(std::ostream& out, const TimingEstimate& internal, const TimingEstimate& external);
  // The value and the violation by which a cycle judges its front: the objective measure and
  // the constraint measure of the front's first entry, the reference design of the search
  // box (both 3.4028234663852886e38 for an empty front).
  static double frontCriterion(const std::vector<DesignArchiveEntry>& front,
                               const std::shared_ptr<SurrogateModelInterface>& model,
                               const std::shared_ptr<SBOCriterionInterface>& criterion,
                               const std::vector<int32_t>& objectiveCosts);
  static double frontViolation(const std::vector<DesignArchiveEntry>& front,
                               const std::shared_ptr<SurrogateModelInterface>& model,
                               const std::vector<int32_t>& objectiveCosts, const std::vector<int32_t>& constraintCosts,
                               const Eigen::VectorXd& cLower, const Eigen::VectorXd& cUpper, double tolerance);
  // The search box of a cycle: the reference box widened on each side by half the factor
  // times the bound width, that half width at least the minimal length, the variable's
  // resolution (when given) and 1 for an integer variable, then cut to the bounds; integer
  // variables get integral ends (lower down, upper up). A factor that is not positive keeps
  // the box as it is.
  static void searchBoxAround(const Eigen::VectorXd& referenceLower, const Eigen::VectorXd& referenceUpper,
                              double factor, const Eigen::VectorXd& lower, const Eigen::VectorXd& upper,
                              const std::vector<int32_t>& integerIndices, double minimalLength,
                              const Eigen::VectorXd& resolution, Eigen::VectorXd& boxLower, Eigen::VectorXd& boxUpper);
  // What chooses the local box's policy in a search cycle of the local mode.
  struct BoxPolicyInputs {
    bool centreInitialized = false;  // the centre was set in this cycle
    bool expensiveConstraints = false;
    bool frpForced = false;
    bool shifted = false;
    bool psiAccurate = false;
    bool feasiblePosition = false;
    bool activity = false;  // the reference design touched the box inside the bounds
  };
  // The policy of the cycle; each enforced choice is explained by a Trace line.
  BoxTreatmentPolicy chooseBoxPolicy(const BoxPolicyInputs& in) const;
  // The feasibility restoration of the local mode: the evaluation count from which it is
  // forced (the FRP threshold share of the smaller of the estimated and the actual budget
  // when the budget is explicit, else all of it), and the sample of a cycle, which grows
  // from the local sample to the maximal one over the rest of the budget while restoration is
  // forced at an infeasible centre.
  struct RestorationPlan {
    int start = 0;
    bool forced = false;
    int cycleSample = 0;
  };
  RestorationPlan restorationPlan(bool lsboActive, bool explicitBudget, int estimatedBudget, int budget,
                                  int evaluations, bool expensiveConstraints, bool feasiblePosition, int sample,
                                  int maximalSample) const;
  // The local mode's state across the cycles of a run: whether it drives the box, the cycle
  // type, the box factor, the centre with its (value, violation) pair and the cycle's
  // reference candidate, the best design the filter accepted in the cycle, with the push base
  // it displaced.
  struct LocalModeState {
    bool active = false;
    bool searchCycle = false;  // of the current cycle; at the box update still the previous one's
    double boxFactor = 0;
    Eigen::VectorXd centre;  // empty until the first active cycle
    double centreValue = 3.4028234663852886e38, centreViolation = 3.4028234663852886e38;
    bool feasiblePosition = true, shifted = true, psiAccurate = false, frpForced = false;
    int cycleSample = 0;
    // Of the current cycle.
    bool centreInitialized = false;
    Eigen::VectorXd reference;  // empty: none
    double referenceValue = 0, referenceViolation = 0;
    Eigen::VectorXd pushBase;  // empty: none
    double pushBaseValue = 0, pushBaseViolation = 0;
    bool pushDone = false;
  };
  // The start of a cycle: the mode switches on when enabled and due (lsboActivates), the cycle
  // then a search cycle; feasibility restoration and the cycle's sample follow the
  // restoration plan; the cycle's own items are cleared.
  void startLocalCycle(LocalModeState& s, bool enabled, int cycle, const TimingEstimate& model,
                       const TimingEstimate& evaluation, bool explicitBudget, int estimatedBudget, int budget,
                       int evaluations, bool expensiveConstraints, int sample, int maximalSample) const;
  // Sets the centre, when the mode is active and has none, to the reference design with its
  // pair (the position is feasible when the violation is 0); the cycle then counts as the one
  // that set it.
  static void initializeLocalCentre(LocalModeState& s, const Eigen::VectorXd& reference, double value,
                                    double violation);
  // The cycle's box factor of the active mode: −1 (the box is kept) after a DoE cycle,
  // otherwise the box factor after the chosen policy (logged), within [the search box's
  // reduction factor, 1].
  double localBoxFactor(LocalModeState& s, bool activity, bool expensiveConstraints) const;
  // Offers an evaluated design's pair to the filter; answers whether it was accepted. In the
  // active mode an accepted design becomes the reference candidate when there is none, when
  // it violates less, or when feasible with a smaller value; the filter node it displaced (the
  // nearest one) becomes the push base, none when it displaced nothing.
  bool offerToLocalFilter(LocalModeState& s, LSBO_Filter& filter, double value, double violation,
                          const DesignArchiveEntry& entry) const;
  // The end of a cycle that added designs: the centre moves to the reference candidate
  // (shifted), and with restoration forced the filter's psi limit falls to the psi reduction
  // factor times the centre's violation. True, after its Info line, when the centre is
  // feasible and the evaluations reached the estimated budget: the run has converged.
  bool moveLocalCentre(LocalModeState& s, LSBO_Filter& filter, int evaluations, int estimatedBudget) const;
  // The budget once the evaluations reached it: unchanged when explicit; otherwise grown in
  // steps of doeStep (when positive: a design of experiments with an imposed DoE budget left)
  // and then of localStep (when positive: the active mode at an infeasible centre) up to the
  // elastic cap until the evaluations are below it, at most 4000 and at most the designs of a
  // finite design space.
  static int grownBudget(int budget, int evaluations, bool explicitBudget, int localStep, int elasticCap,
                         double logVolume, int doeStep = 0);
  // The box in which archived designs count for the local model: the box scaled about its
  // centre by twice "LSBO_retrain_scale".
  void retrainBox(const Eigen::VectorXd& lower, const Eigen::VectorXd& upper, Eigen::VectorXd& retrainLower,
                  Eigen::VectorXd& retrainUpper) const;
  // The final status of a run whose initial model build ended with the status (not
  // SUCCESS); the reason is logged (a stop and an infeasible box at Debug, the rest as
  // errors).
  EnumWrapper<OptimizerStatusEnum> initialBuildFailure(const EnumWrapper<OptimizerStatusEnum>& buildStatus) const;
  // The box counter after a cycle: one up when the reference design kept off the box's sides
  // inside the bounds, one down when it touched them, within [0, searchVolume].
  static int nextBoxCounter(int counter, bool activity, int searchVolume);
  // Whether the local mode switches on at the cycle: from the cycle "LSBO_enforced" names,
  // or, with a negative setting, once the model time exceeds the evaluation time by the
  // first cycle's or the later cycles' threshold ratio.
  bool lsboActivates(int cycle, const TimingEstimate& model, const TimingEstimate& evaluation) const;
  // The line that starts a cycle: with the front size when there is no best design or there
  // are constraints, the best design's violation without objectives, else its criterion.
  static std::string cycleStartLine(int cycle, int evaluations, int budget, bool hasBest, int m, int k,
                                    double bestCriterion, double bestViolation, size_t frontSize);
  // (count₁ × mean₁) / (count₂ × mean₂) of two timing totals; −1 unless both counts are
  // positive.
  static double timingRatio(const TimingEstimate& first, const TimingEstimate& second);
  // (1 − t)·a + t·b, each listed integer coordinate then rounded to nearest, ties to even.
  static Eigen::VectorXd segmentPoint(double t, const Eigen::VectorXd& a, const Eigen::VectorXd& b,
                                      const std::vector<int32_t>& integerIndices);
  // Evaluates one design of entry.x: a design the known archive holds within its tolerance
  // overwrites the entry and costs nothing (answers true even with the budget spent);
  // otherwise, while evaluationCount is below budget, all m objectives and k constraints are
  // evaluated and the counter grows by one. A group of values is kept only when every value
  // of an expensive response (cost nonzero) is finite, else it stays empty; cheap values may
  // be non-finite. False, with f and c empty, when the budget is spent. The entry is not
  // stored anywhere. Its closing Debug line marks a design left short of values or holding
  // non-finite ones with " (NaN/Inf design)".
  bool evaluateSingle(DesignArchiveEntry& entry, const std::shared_ptr<UserProblemInterface>& problem, int m, int k,
                      int& evaluationCount, int budget, const std::vector<int32_t>& objectiveCosts,
                      const std::vector<int32_t>& constraintCosts,
                      const std::shared_ptr<LightDesignArchive>& known) const;
  // How much the constraint violation of the entry changes when its modelled constraints
  // (kind 1) are replaced by the model's predictions (0 without constraints or predictions).
  static double constraintsDrift(const DesignArchiveEntry& entry, const std::shared_ptr<SurrogateModelInterface>& model,
                                 const std::vector<int32_t>& objectiveKinds,
                                 const std::vector<int32_t>& constraintKinds, const Eigen::VectorXd& cLower,
                                 const Eigen::VectorXd& cUpper, double tolerance);

  // Splits the imposed budget B into the initial sample I (on entry the wanted volume with the
  // archived designs, which count when the archive has dimension n), R search points of S
  // designs each and the total T of new evaluations: grows the proposal up to B when allowed
  // (alternately I and R, or only R with preferSearch), shrinks it to fit (R and I together,
  // then S), aligns I and S to whole batches of b and caps the sample at Q. Every step is
  // logged at Debug; a budget that no split fits throws InvalidProblem. With preferSearch, S
  // below 1 and negative R or I are raised on entry; a batch size below 1 counts as 1.
  void fitBudget(std::shared_ptr<OptionsList> options, int& I, int& Q, int& R, int& S, int& T, int n,
                 std::shared_ptr<LightDesignArchive> archive, int B, int b, bool allowIncrease,
                 bool preferSearch) const;

  // Moves the source's designs into the candidates (the source ends empty) and answers how
  // many were inserted, at most n: all of them when the source holds at most n, otherwise
  // the n most spread out, by decreasing distance to the nearest candidate (or prior guess,
  // when nearer) before any insertion, ties in source order. Designs the candidates already
  // hold are skipped.
  static int32_t augmentCandidates(const std::shared_ptr<LightDesignArchive>& source,
                                   const std::shared_ptr<LightDesignArchive>& candidates,
                                   const std::shared_ptr<LightDesignArchive>& guesses, int32_t n);
  // The best design of a solutions tree (keys: m objectives, then the violation measures;
  // payload: k constraint values) after re-predicting the expensive responses (cost 1) with
  // the model: the least violation without objectives, else the best criterion value (the
  // first objective without a criterion) among the designs within the constraint tolerance.
  // Empty when no design qualifies. A given front receives the non-dominated designs of
  // (value, violation), ordered by increasing violation.
  static DesignArchiveEntry selectBestDesign(const std::shared_ptr<DecisionTree>& solutions,
                                             const std::shared_ptr<SBOCriterionInterface>& criterion,
                                             const std::shared_ptr<SurrogateModelInterface>& model,
                                             const std::vector<int32_t>& objectiveCosts,
                                             const std::vector<int32_t>& constraintCosts, const Eigen::VectorXd& cLower,
                                             const Eigen::VectorXd& cUpper, double tolerance,
                                             std::vector<DesignArchiveEntry>* front);

  // Evaluates the candidates with the expensive problem in batches of at most querySize
  // designs (0: no limit; a batch of one goes through the single-design operations) while
  // evaluationCount stays below budgetLimit. Designs the evaluated archive holds within its
  // tolerance, or that the known set holds exactly, are not sent again: their stored entries
  // are returned. Every evaluated or reused design is appended to results; an evaluated
  // design carries all objectiveCount objective and constraintCount constraint values, with
  // NaN for every masked value that is not finite, so that it reads as undefined. Once the
  // budget is reached the remaining candidates are returned only when already known. On
  // return the candidates hold the coordinates of every design in results; after a stop of
  // the watcher (answer false) also those it had taken out but not evaluated. Throws
  // Exception when a mask does not have one entry per response.
  bool evaluateCandidates(std::shared_ptr<UserProblemInterface> problem, int n, int objectiveCount, int constraintCount,
                          int& evaluationCount, int budgetLimit, int querySize, int cloud,
                          std::vector<int32_t>& objectiveMask, std::vector<int32_t>& constraintMask,
                          std::shared_ptr<LightDesignArchive> candidates, std::shared_ptr<LightDesignArchive> evaluated,
                          std::vector<DesignArchiveEntry>& results,
                          const std::set<DesignArchiveEntry, EntryLexicographicLess>* known);

  // Hands the candidates that the evaluated archive does not hold to the corrector (with the
  // tolerance max(1e-5, min(10·tolerance, 0.01))), stores the designs it evaluated with n, m
  // and k values (each counts one evaluation; defined ones enter the evaluated archive) and
  // lets the model remember the uncorrected candidates. The candidates then hold the
  // corrected designs followed by the already evaluated ones. A corrector that was
  // interrupted gives USER_TERMINATED, one that failed INTERNAL_ERROR, both with empty
  // candidates. The transformer is not used by the nearest-integer corrector.
  EnumWrapper<OptimizerStatusEnum> correctIntegerCandidates(
      EnumWrapper<OptimizerStatusEnum>& status, std::shared_ptr<UserProblemInterface> problem,
      std::shared_ptr<GuessesTransformer> transformer, int n, int m, int k, int& evaluationCount,
      std::shared_ptr<LightDesignArchive> candidates, std::shared_ptr<LightDesignArchive> evaluated,
      std::shared_ptr<SBOCriterionInterface> criterion, std::shared_ptr<DoECriterionInterface> doeCriterion,
      std::shared_ptr<SurrogateModelInterface> model, std::shared_ptr<IntegerCorrectorInterface> corrector,
      std::vector<DesignArchiveEntry>& results, double& tolerance);
  // The corrector's tolerance for the run's constraint tolerance.
  static double integerCorrectionTolerance(double tolerance);

  // One pass of the criterion optimization: the guesses still to refine, the result slots
  // and the pass status, shared by its workers (guarded by mutex).
  struct ThreadedData;
  // Refines guesses of the pass's pool, one at a time, until the pool is empty, the pass
  // status is terminal, the workers were told to stop or the problem's watcher declines;
  // with earlyTermination the first refined design stops every worker. The watcher is asked
  // outside the pass's mutex.
  static void criterionWorker(ThreadedData& data, int index, bool earlyTermination);
  // One local minimization of the criterion from entry.x by a nested manager: a retry from a
  // shifted start when no defined point came out, and for expensive constraints a first stage
  // in SM constraints mode and (unless csmOnly or without error predictions) a second in
  // probability mode. Never throws: an exception becomes USER_TERMINATED (a caller's stop) or
  // INTERNAL_ERROR with an Error line, entry.x back at the guess. The calling thread's
  // constraints mode is restored on every exit.
  static void refineGuess(std::shared_ptr<ProbabilityImprovementProblem> problem, std::shared_ptr<OptionsList> options,
                          std::shared_ptr<const Convergence> convergence, bool csmOnly, LoggerPtr logger,
                          LoggerDataPtr loggerData, EnumWrapper<OptimizerStatusEnum>& status, DesignArchiveEntry& entry,
                          int seed);
  // A deterministic shift of the point within the problem's bounds: continuous coordinates by
  // a small pseudo-random step, integer ones rounded, stepped ones to the nearest level.
  static Eigen::VectorXd perturbGuess(const std::shared_ptr<UserProblemInterface>& problem,
                                      const Eigen::VectorXd& point, int seed);
  // Minimizes the criterion problem from every guess in passes of shrinking tolerances (from
  // the given ones to the convergence's), keeping the best cluster representatives of each
  // pass as the next pass's guesses. best receives the best refined design over all passes,
  // refined (created when empty) the refined designs of the last pass; tolerances the values
  // reached. INFEASIBLE_PROBLEM when nothing was refined.
  EnumWrapper<OptimizerStatusEnum>& optimizeCriterion(
      EnumWrapper<OptimizerStatusEnum>& status, std::shared_ptr<ProbabilityImprovementProblem> problem,
      std::shared_ptr<const Convergence> convergence, bool csmOnly, std::shared_ptr<LightDesignArchive> guesses,
      std::shared_ptr<LightDesignArchive>& refined, DesignArchiveEntry& best, Eigen::Vector3d& tolerances,
      double reductionFactor, double lengthFactor, double window, bool earlyTermination) const;

  // Completes the cloud's last batch by a design of experiments around the cloud's centre (in
  // its box, the given one for a single design): the designs of supply in the scaled box are
  // borrowed for the DoE and given back afterwards, exactly those; the neighbours in that box
  // repel the new designs; the traits go to the DoE. False only when the DoE was stopped by
  // the user; another failure is logged and ignored.
  bool completeBatchByDoE(std::shared_ptr<UserProblemInterface> problem,
                          std::shared_ptr<UserProgressInterface> progress,
                          std::shared_ptr<SurrogateModelBuilder> builder, std::shared_ptr<SurrogateTraits> traits,
                          std::shared_ptr<LightDesignArchive>& cloud, std::shared_ptr<LightDesignArchive> supply,
                          std::shared_ptr<LightDesignArchive> neighbours, const Eigen::VectorXd& lower,
                          const Eigen::VectorXd& upper, int batch, double minimalRadius) const;

  // The natural logarithm of the number of designs of an all-integer design space (−1 when a
  // variable is continuous); bounds within 2^-23 of each other add nothing. A positive carried
  // log volume caps a finite one and replaces −1.
  static double designSpaceLogVolume(const std::vector<int32_t>& types, const Eigen::VectorXd& lower,
                                     const Eigen::VectorXd& upper, double carried);

  // The evaluation budget of a run, as its set-up plans it.
  struct BudgetPlan {
    // In: the volumes asked for (below 1: open), the run's facts.
    int train = -1, search = -1, chunk = -1;
    int n = 0;
    int explicitBudget = 0;  // imposed by the caller when ≥ 1
    int batch = 1;
    int inArchive = 0;  // designs of the initial archive
    bool lsboEnabled = false;
    bool adaptiveDoE = false;
    bool externalTolerances = false;  // the caller's settings were given
    double doeFactor = 0.1;
    double intensity = 0.5;
    bool intensityIsAuto = false;
    double logVolume = -1;
    double coordinateTolerance = 0, objectiveTolerance = 0;
    // Out.
    bool explicitly = false;
    int budget = 0;
    int maximalBudget = 4000;
    int maximalInitialSample = 0;
    int lsboSample = 0, lsboMaximalSample = 0;
    // The initial archive already covers the finite design space: the run ends with NO_CHANGE.
    bool spaceExhausted = false;
  };
  // Sizes the budget: the explicit one or the estimate of the default volumes (rounded up to
  // whole batches), capped at 4000 (with LSBO at 4000 times the elasticity factor) and by a
  // finite design space less the initial archive, then fitted to the volumes; LSBO is switched
  // off when the chunk is smaller than n below 50 variables unless "LSBO_enforced" is 0, and
  // more than 200 variables without LSBO throw UnsupportedProblem. Every step is logged.
  void planBudget(BudgetPlan& plan, std::shared_ptr<LightDesignArchive> initialArchive) const;

  // What the set-up of a run fixes for its cycles.
  struct RunState {
    int n = 0, m = 0, k = 0;
    Eigen::VectorXd lower, upper, resolutions, variableTolerances;
    std::vector<int32_t> integerIndices;
    bool stepped = false;
    std::vector<int32_t> objectiveCosts, constraintCosts;
    int expensiveCount = 0, expensiveConstraintsCount = 0, cheapObjectivesCount = 0;
    Eigen::VectorXd cLower, cUpper, cLowerCopy, cUpperCopy;
    Eigen::VectorXd objectiveTolerances;
    bool adaptiveDoE = false;
    double coordinateTolerance = 0, objectiveTolerance = 0, constraintsTolerance = 0;
    double probabilityThreshold = 0.5;
    int querySize = 0, maximalInitialGuesses = 0;
    double doeFactor = 0.1;
    EnumWrapper<SBOScenarionEnum> scenario{SBOScenarionEnum::AUTO};
    std::vector<double> targets;
    bool csm = true;
    std::shared_ptr<SBOCriterionInterface> criterion;
    Eigen::Vector3d subproblemMinimal = Eigen::Vector3d::Zero(), subproblemMaximal = Eigen::Vector3d::Zero();
    double reductionFactor = 2, lengthFactor = 1, selectionWindow = 1, iterationsFactor = 1;
    std::shared_ptr<const Convergence> subproblemConvergence;
    std::shared_ptr<OptimizationProblemDetails> subproblemDetails;
    bool objectiveUncertainties = false, constraintUncertainties = false;
    int modelType = 0;
    bool localized = false;
    BudgetPlan budget;
    bool lsboActive = false;
    int estimatedBudget = 0, elasticCap = 0;
    bool frontPush = false;
    double frontPushUpperCut = 0, frontPushLowerCut = 0, boxFactor = 0;
    std::shared_ptr<LSBO_Filter> lsboFilter;
    int doeBudget = 0, doeStep = 0;
    bool doeImposed = false, doeCumulative = false;
    int mode = 0, type = 0, kind = 0;  // of the acquisition problems
  };
  // The set-up of a run: reads and checks the problem, the settings, the scenario with its
  // targets, the criterion, the surrogate type and the budget, and logs the line that begins
  // the optimization. False, with the status, when the run ends before its first model (a
  // finite design space the known designs cover: NO_CHANGE; the watcher's stop:
  // USER_TERMINATED). Throws InvalidProblem, UnsupportedProblem or Exception for a problem or
  // settings it cannot serve.
  bool setUpRun(RunState& state, EnumWrapper<OptimizerStatusEnum>& status,
                std::shared_ptr<UserProblemInterface> problem, std::shared_ptr<UserProgressInterface> watcher,
                std::shared_ptr<const Convergence> convergence, int explicitBudget,
                std::shared_ptr<LightDesignArchive> initialArchive, SBOParameters* parameters,
                OptimizationManagerInterface* diagnostics) const;

  // One surrogate-based solve of the problem (in its own coordinates) within the budget (below
  // 1: estimated by the run): the run sees the problem through a coordinate-rescaling view,
  // mixed-integer problems get the nearest-integer corrector, the caller's designs of the
  // parameters are taken in and the final training set is handed back to their design
  // archive. Afterwards the calling thread's object holds the run's solutions (clustered
  // unless the parameters keep all of them), in the problem's coordinates. More than 400
  // variables give UNSUPPORTED_PROBLEM with a Fatal line. Exceptions of the run pass through;
  // the parameters' DoE criteria and the object's watcher are restored on every exit.
  EnumWrapper<OptimizerStatusEnum> solve(std::shared_ptr<UserProblemInterface> problem,
                                         std::shared_ptr<UserProgressInterface> progress,
                                         std::shared_ptr<const Convergence> convergence, LoggerDataPtr loggerData,
                                         int budget, SBOParameters* parameters, OptimizationManagerInterface* manager);

  // The main loop of a run: set-up, the initial model, then cycles of acquisition sub-problems,
  // batch evaluation, retraining and the convergence test until a rule or the budget ends the
  // run; the result goes to the watcher through the final report. The training archive
  // receives every defined evaluated design, the undefined archive (created when empty) the
  // undefined ones. A budget spent ends the run IMPROVED. With the local mode the search runs
  // in a trust box around a centre that moves to the designs the filter accepts. With a DoE
  // criterion in the parameters the run is an adaptive design of experiments: the criterion
  // scores the candidates (its alternative takes over for a cycle when the attained value is
  // untrustable or nothing new was found), an empty criterion gets the box centre, the DoE
  // budget (designs placed; see the parameters' cumulative flag) ends the run, and the final
  // report holds every evaluated design. Throws what the set-up throws.
  void runSBO(EnumWrapper<OptimizerStatusEnum>& status, std::shared_ptr<UserProblemInterface> problem,
              std::shared_ptr<UserProgressInterface> watcher, std::shared_ptr<const Convergence> convergence,
              int explicitBudget, double minimalLength, std::shared_ptr<LightDesignArchive> initialArchive,
              std::shared_ptr<LightDesignArchive>& undefinedArchive,
              std::shared_ptr<LightDesignArchive> trainingArchive, SBOParameters* parameters,
              std::shared_ptr<IntegerCorrectorInterface> corrector, OptimizationManagerInterface* diagnostics);

  // How far the local mode may push beyond the reference x1 along x1 − x0, as a multiple of
  // x1 − x0 (a result of 1 or less asks for no push): the critical step of quadratic models of
  // f and psi through the base (m0), middle (mh) and reference (m1) pairs, limited by the
  // variable bounds (an integer coordinate may pass its bound by just under one half) and by
  // the cheap constraints of the mask.
  static double lsboPush(const ProbabilityImprovement& solver, const Eigen::VectorXd& x0, const Eigen::VectorXd& x1,
                         const Eigen::VectorXd& m0, const Eigen::VectorXd& mh, const Eigen::VectorXd& m1,
                         const std::shared_ptr<UserProblemInterface>& cheapProblem, const Eigen::VectorXd& lower,
                         const Eigen::VectorXd& upper, const std::vector<int32_t>& integerIndices,
                         const std::vector<int32_t>& cheapMask, const Eigen::VectorXd& cLower,
                         const Eigen::VectorXd& cUpper, double tolerance);

 private:
  std::shared_ptr<OptionsList> options_;
  LoggerPtr logger_;
  LoggerDataPtr loggerData_;
  Settings settings_;
  std::shared_ptr<RandomGenerator> randomGenerator_;
  std::shared_ptr<UserProgressInterface> watcher_;
  PerThreadStore<std::shared_ptr<LightDesignArchive>> threadObjects_;
  bool trainingFailed_ = false;
  bool criterionFailed_ = false;
};

// Hands the final designs of a run to the progress interface once: the designs of the tree
// (checked against n, m and k) or of the result archive, each classified by the finalize
// visitor against the variable and constraint bounds. Answers the status corrected by the
// designs: without a feasible design SUCCESS, IMPROVED and NO_CHANGE become
// INFEASIBLE_PROBLEM; with one INFEASIBLE_PROBLEM becomes IMPROVED; a negative status stays.
int reportFinalResults(std::shared_ptr<UserProgressInterface> progress, int& status, std::shared_ptr<DecisionTree> tree,
                       int& n, int& m, int& k, const Eigen::VectorXd& lower, const Eigen::VectorXd& upper,
                       const std::vector<int32_t>& integerIndices, const Eigen::VectorXd& cLower,
                       const Eigen::VectorXd& cUpper, double& tolerance, std::shared_ptr<LightDesignArchive> archive,
                       std::function<bool(const Eigen::VectorXd&)> isInitial);

// Replaces each stepped variable of x by its nearest level (the earlier one on a tie); a
// variable whose level queries throw is left as it is.
void snapToSteppedLevels(UserProblemInterface& problem, Eigen::VectorXd& x);

// Whether the model's error predictions serve the acquisition sub-problems: it predicts
// errors and, outside a design of experiments (adaptive), the scales of its first
// objectiveCount outputs, the expensive objectives (error scale included), do not have a norm
// of at most 1.1920928955078126e-8. norm gets that norm, or −1 when it was not taken (no
// scales, no expensive objective).
bool objectiveErrorsUsable(const SurrogateModelInterface& model, int objectiveCount, bool adaptive, double& norm);

// Whether an evaluated design repeats a training design: the archive holds it, or its
// nearest other training design lies closer than minimalLength. With stepped variables
// (steppedProblem given) a design not seen so is seen when it and its nearest training design
// snap to the same levels (within 2.220446049250313e-12); bySteppedLevels tells that case.
bool isSeenDesign(const DesignArchiveEntry& design, const LightDesignArchive& training, double minimalLength,
                  UserProblemInterface* steppedProblem, bool& bySteppedLevels);

// Whether an optimizer status ends a run at once: an invalid problem or option, an internal
// error, a user's stop or an unsupported problem.
bool isTerminalStatus(const EnumWrapper<OptimizerStatusEnum>& status);

}  // namespace qx::opt
