#pragma once
// The solver of multi-objective problems (the default for two or more objectives): it finds
// the anchors of the Pareto front and grows the front from them, leaving the optimal designs
// in the adapter's archive. It is also the terminator that the multi-objective descent asks
// while the front construction pushes a design to optimality.
//
// The front grows from the anchors: each candidate is pushed to optimality, and each new
// optimal design scatters new candidates along the front's tangents (line searches in the
// objective-space image of each tangent, the tangent corrected by the curvature the
// scatterings learn), with half-way designs inserted between designs that lie far apart.

#include "opt/common/DecisionTree.h"
#include "opt/common/LightDesignArchive.h"
#include "opt/common/Logger.h"
#include "opt/local/MOPDescent.h"
#include "opt/solverapi/OptimizerInterface.h"

#include <memory>
#include <vector>

namespace qx::opt {

class HessianUpdaterInterface;
class MOPdeformedAdapter;
class OptionsList;
class Registry;

class MOPOptimizer : public OptimizerInterface, public MOPDescentTerminatorInterface {
 public:
  enum ScatterTypeEnum {
    SCATTER_TYPE_REGULAR = 0,
    SCATTER_TYPE_GRADIENT,
    SCATTER_TYPE_SUM,
    SCATTER_TYPE_ESCAPE,
    SCATTER_TYPE_INTERRUPTED
  };
  enum ScatterStatusEnum {
    SCATTER_SUCCESS = 0,
    SCATTER_INFEASIBLE,
    SCATTER_SQUEEZED,
    SCATTER_BOX_BOUNDS,
    SCATTER_VOID,
    SCATTER_INTERRUPTED
  };

  // The front's extent in objective space over one run: per objective the cell size
  // (range / front_density, 0 for a negligible range), a scale (≥ 1), the anchors' objective
  // vectors (row i: the anchor of objective i) and the nadir. Every value starts at
  // 3.4028234663852886e38.
  struct FrontBoundingBox {
    explicit FrontBoundingBox(int m);
    Eigen::VectorXd cell;
    Eigen::VectorXd scale;
    Eigen::MatrixXd anchorValues;
    Eigen::VectorXd nadir;
    // The smallest absolute cell is at most 2.220446049250313e-12.
    bool hasZeroCell() const;
  };

  // The curvature of the front that the scatterings of one construction learn: one Hessian
  // approximation per objective and the number of updates made so far.
  struct FrontCurvature {
    std::shared_ptr<HessianUpdaterInterface> updater;
    int updatesCount = 0;
  };
  struct ScatterStatusPair {
    ScatterStatusEnum plus = SCATTER_SUCCESS;
    ScatterStatusEnum minus = SCATTER_SUCCESS;
  };
  // One line search along a direction: its status and the candidate's distance to the
  // cutting plane (0 unless SCATTER_SUCCESS; 3.4028234663852886e38 below the tangent plane).
  struct ScatterOutcome {
    ScatterStatusEnum status = SCATTER_SUCCESS;
    double distance = 0.0;
  };
  static const char* scatterStatusName(ScatterStatusEnum status);
  static const char* scatterTypeName(ScatterTypeEnum type);

  // What the re-optimizations of one front construction share.
  struct Reoptimization {
    std::shared_ptr<MOPdeformedAdapter> adapter;
    std::shared_ptr<MOPDescent> descent;
    std::shared_ptr<DecisionTree> tree;
    std::shared_ptr<LightDesignArchive> optimalPool;
    EnumWrapper<DiffSchemeEnum> scheme;
    MOPDescent::QNSettings settings;
    LoggerDataPtr data;
    OptimizationManagerInterface* progress = nullptr;
  };

  // The state of one design's re-optimization that the terminator answers from.
  struct TerminatorData {
    TerminatorData(std::shared_ptr<MOPdeformedAdapter> adapter, std::shared_ptr<LightDesignArchive> knownDesigns,
                   std::shared_ptr<DecisionTree> tree, const Eigen::VectorXd& radius, double radiusScale);
    std::shared_ptr<MOPdeformedAdapter> adapter;
    std::shared_ptr<LightDesignArchive> knownDesigns;
    std::shared_ptr<DecisionTree> tree;
    Eigen::VectorXd radius;
    double radiusScale;
    bool targetInterrupt = false;
    int iterations = 0;
    TerminatorStatusEnum status = CONTINUE;
    double meanMagnitude = 0.0;
    double meanDistance = 0.0;
    double weight = 0.0;
    int samples = 0;
  };

  explicit MOPOptimizer(std::shared_ptr<OptionsList> options);
  ~MOPOptimizer() override;

  // The 14 options under "/Algorithms/MOPOptimizer/".
  static void registerOptions(Registry& registry);
  // The one line that describes "anchor_scalarization_factor" wherever options are listed.
  static const char* anchorScalarizationFactorDescription();

  std::string name() const override { return "MOPOptimizer"; }
  // Exception "MOPOptimizer MUST NOT be used in NLP context".
  SolveResult solve(SolveResult& result, std::shared_ptr<NLPAdapterInterface> adapter,
                    std::shared_ptr<const Convergence> convergence, OptimizationManagerInterface* manager) override;
  // The whole run: the checks and settings (beginRun), the anchor phase, the bounding box,
  // the candidates inherited from the adapter's archive (inherit_after_anchor_search), the
  // front construction and the cost lines. The Pareto designs stay in the adapter's archive.
  SolveResult solveMOP(SolveResult& result, std::shared_ptr<MOPAdapterInterface> adapter,
                       std::shared_ptr<const Convergence> convergence, OptimizationManagerInterface* manager) override;

  int minimalDimensionality() const override { return 1; }
  int maximalDimensionality() const override { return 100000; }
  EnumWrapper<DesignVariableTypeEnum> supportedVariablesType() const override { return CONTINUOUS; }
  bool acceptsContinuousProblems() const override { return true; }
  bool acceptsIntegerProblems() const override { return true; }
  bool isGlobalSolver() const override { return false; }
  int minimalObjectivesNumber() const override { return 2; }
  int maximalObjectivesNumber() const override { return 1000; }
  EnumWrapper<LinearityTypeEnum> minimalObjectivesLinearity() const override;
  EnumWrapper<LinearityTypeEnum> maximalObjectivesLinearity() const override;
  EnumWrapper<GradientRequirementsEnum> objectivesGradientsRequirements() const override {
    return GradientRequirementsEnum::REQUIRED;
  }
  bool objectivesGradientsPreference() const override { return true; }
  bool objectivesFramedGradientsPermittance() const override { return true; }
  bool isGlobalMOPSolver() const override { return true; }
  int minimalConstraintsNumber() const override { return 0; }
  int maximalConstraintsNumber() const override { return 10000; }
  EnumWrapper<LinearityTypeEnum> minimalConstraintsLinearity() const override;
  EnumWrapper<LinearityTypeEnum> maximalConstraintsLinearity() const override;
  EnumWrapper<GradientRequirementsEnum> constraintsGradientsRequirements() const override {
    return GradientRequirementsEnum::REQUIRED;
  }
  bool constraintsGradientsPreference() const override { return true; }
  bool constraintsFramedGradientsPermittance() const override { return true; }
  bool supportsStrictFeasibility() const override { return true; }
  bool isGlobalPhaseSolver() const override { return true; }
  bool performsLocalSearch() const override { return true; }
  bool supportsBudgetMode() const override { return false; }

  // The descent's question after a step, answered from the installed re-optimization state
  // (CONTINUE without one).
  TerminatorStatusEnum checkTermination(const std::shared_ptr<MOPAdapterInterface>& adapter, double magnitude,
                                        double distance, bool resend) override;
  void setTerminatorData(std::shared_ptr<TerminatorData> data) { terminatorData_ = std::move(data); }
  const std::shared_ptr<TerminatorData>& terminatorData() const { return terminatorData_; }

  // Merges the adapter's current design into the anchors when it is feasible and
  // recomputes the cells and the nadir of the objectives whose cell is not negligible; true
  // when some cell is positive.
  bool refreshBoundingBox(const std::shared_ptr<MOPAdapterInterface>& adapter, FrontBoundingBox& box) const;
  // Whether the offsets leave no direction of the hyperplane orthogonal to w free (a small
  // linear program); false with fewer offsets than objectives or when the program fails.
  bool isSurrounded(const std::vector<Eigen::VectorXd>& offsets, const Eigen::VectorXd& w) const;
  // Whether the design with objectives f still needs work: false when its non-dominated
  // neighbours in the tree within one cell surround it in the front's hyperplane.
  bool needsOptimization(const Eigen::VectorXd& f, const std::shared_ptr<DecisionTree>& tree,
                         const Eigen::VectorXd& cell) const;

  // The first steps of a run: InvalidProblem "Illegal adapter for MO optimization, NLP
  // optimization should be used" below two objectives; InvalidOption "Descent REQUIRES
  // gradients, you should enable numerical/framed gradients at least" without objective (or,
  // with constraints, constraint) gradients; then the problem sizes, the settings, the logging
  // context (the manager's, else the adapter's) and "MOP started, front density %1%".
  void beginRun(const std::shared_ptr<MOPAdapterInterface>& adapter, std::shared_ptr<const Convergence> convergence,
                OptimizationManagerInterface* manager);

  // ---- single-objective searches of the anchor phase (after beginRun) ----
  // Minimizes objective i through an anchor adapter (level by level with
  // "enforce_recursive_anchor_descent"); the adapter takes the result when it is not worse.
  // reached: every reduction level was passed. UnsupportedProblem "Unsupported NLP (MOP
  // Anchor)" when the nested solve reports the problem unsupported.
  EnumWrapper<OptimizerStatusEnum> searchAnchor(EnumWrapper<OptimizerStatusEnum>& status,
                                                const std::shared_ptr<MOPAdapterInterface>& adapter, int i,
                                                bool& reached);
  // Minimizes the weighted sum of the objectives from the adapter's design: locally (at most 5
  // iterations) without a cloud archive, else globally by the scalarized multistart search,
  // whose derived designs join the cloud unless closer than 1.5 × its minimal distance to a
  // cloud design. UnsupportedProblem "Unsupported (U)NLP (MOP global Scalarized Anchor)" when
  // the multistart search is not available. Index i below the objective count names an
  // anchor.
  EnumWrapper<OptimizerStatusEnum> searchScalarized(EnumWrapper<OptimizerStatusEnum>& status,
                                                    const std::shared_ptr<MOPAdapterInterface>& adapter, int i,
                                                    const Eigen::VectorXd& weights,
                                                    const std::shared_ptr<LightDesignArchive>& cloud,
                                                    OptimizationManagerInterface* manager);

  // ---- the anchor phase ----
  // Anchors of every objective into the pools and the bounding box completed: inherited
  // from a large enough archive of the adapter, else searched one by one (locally, refined by
  // weighted sums where the reduction did not finish) and bisected; SUCCESS or the failing
  // search's status. With global phase intensity 0.01 and more (when possible) the anchors
  // and middle points come from global scalarized searches over a shared cloud of designs;
  // UnsupportedProblem when the multistart search is not available.
  EnumWrapper<OptimizerStatusEnum> searchAnchors(EnumWrapper<OptimizerStatusEnum>& status,
                                                 const std::shared_ptr<MOPAdapterInterface>& adapter,
                                                 FrontBoundingBox& box,
                                                 const std::shared_ptr<LightDesignArchive>& optimalPool,
                                                 const std::shared_ptr<LightDesignArchive>& notOptimalPool,
                                                 OptimizationManagerInterface* manager);
  // Whether a global anchor search may run: at most 200 variables, bounded, not all linear.
  bool canGlobalizeAnchorSearch(const std::shared_ptr<MOPAdapterInterface>& adapter) const;
  // The weights of the global search of anchor i from the current objectives f: 1 for
  // objective i, each further objective in cyclic order damped by one more power of factor.
  static Eigen::VectorXd globalAnchorWeights(const Eigen::VectorXd& f, int i, double factor);
  // The anchors taken from the adapter's archive when it holds more than
  // inheritance_min_volume_factor × K designs; false (list empty) otherwise.
  bool takePredefinedAnchors(const std::shared_ptr<MOPAdapterInterface>& adapter, FrontBoundingBox& box,
                             const std::shared_ptr<LightDesignArchive>& optimalPool,
                             const std::shared_ptr<LightDesignArchive>& notOptimalPool,
                             std::vector<DesignArchiveEntry>& anchors) const;
  // |f1_l − f2_l| ≤ factor · steps_l for every l with a non-zero step.
  static bool isWithinSteps(const Eigen::VectorXd& f1, const Eigen::VectorXd& f2, const Eigen::VectorXd& steps,
                            double factor);
  // Balanced global scalarized searches aiming at the middle of the front: each accepted
  // middle point away from the known optimal designs joins the pools; one that falls back
  // within 0.1 step of anchor k quarters objective k's share of the next weights. SUCCESS, or
  // the failing search's status.
  EnumWrapper<OptimizerStatusEnum> searchMiddlePoints(EnumWrapper<OptimizerStatusEnum>& status,
                                                      const std::shared_ptr<MOPAdapterInterface>& adapter,
                                                      const Eigen::MatrixXd& anchorValues, const Eigen::VectorXd& steps,
                                                      const std::shared_ptr<LightDesignArchive>& optimalPool,
                                                      const std::shared_ptr<LightDesignArchive>& notOptimalPool,
                                                      const std::shared_ptr<LightDesignArchive>& cloud, int attempts,
                                                      OptimizationManagerInterface* manager);
  // With singular functions expected: the optimal designs of the cloud that lie away from
  // the known optimal ones become candidates; the cloud is replaced by its optimal designs.
  void filterSingularCloud(const std::shared_ptr<MOPAdapterInterface>& adapter,
                           std::shared_ptr<LightDesignArchive>& cloud, const Eigen::VectorXd& steps,
                           const std::shared_ptr<LightDesignArchive>& optimalPool,
                           const std::shared_ptr<LightDesignArchive>& notOptimalPool);
  // Recursively inserts half-way designs between the two anchors farthest apart, down to
  // maximal_depth.
  void bisectAnchors(const std::shared_ptr<MOPAdapterInterface>& adapter, std::vector<DesignArchiveEntry>& anchors,
                     const FrontBoundingBox& box, int depth, const std::shared_ptr<LightDesignArchive>& optimalPool,
                     const std::shared_ptr<LightDesignArchive>& notOptimalPool);
  // Evaluates the design half way between a and b (restoring its feasibility when needed)
  // and files it as a candidate; true when none was produced and the adapter is back where
  // it was. UnsupportedProblem "Unsupported CSP (MOPOpt)".
  bool insertHalfWayDesign(const DesignArchiveEntry& a, const DesignArchiveEntry& b, DesignArchiveEntry* result,
                           const std::shared_ptr<MOPAdapterInterface>& adapter, const Eigen::VectorXd& steps,
                           const Eigen::VectorXd& nadir, const std::shared_ptr<LightDesignArchive>& optimalPool,
                           const std::shared_ptr<LightDesignArchive>& notOptimalPool, bool force);

  // ---- step models of the scattering line search ----
  // The smallest α ≥ 0 with |a α³ + b α² + c α| = d; 3.4028234663852886e38 when none.
  static double cubicReach(double a, double b, double c, double d);
  // The second trial step from a quadratic model per objective through the base (F0, rates
  // g) and the first trial (α1, F1): the step that maximises the modelled distance to the
  // cutting plane, at most the step at which an objective moves by one cell; guessed gets
  // that modelled distance. Objectives with a zero cell are left out.
  double quadGuess(const Eigen::VectorXd& F0, const Eigen::VectorXd& g, double alpha1, const Eigen::VectorXd& F1,
                   const Eigen::VectorXd& cell, const Eigen::VectorXd& w, double& guessed) const;

  // The third trial step from a cubic model per objective through the base and two trials
  // (α1 ≠ α2), in the same way; guessed gets the modelled distance.
  double cubicGuess(const Eigen::VectorXd& F0, const Eigen::VectorXd& g, double alpha1, const Eigen::VectorXd& F1,
                    double alpha2, const Eigen::VectorXd& F2, const Eigen::VectorXd& cell, const Eigen::VectorXd& w,
                    double& guessed) const;

  // The third trial step from a model in √α for the objectives of mask (bit i: objective i
  // behaves like √α near the base) and in α for the others; guessed gets the modelled
  // distance.
  double singularGuess(const Eigen::VectorXd& F0, const Eigen::VectorXd& g, double alpha1, const Eigen::VectorXd& F1,
                       double alpha2, const Eigen::VectorXd& F2, const Eigen::VectorXd& cell, const Eigen::VectorXd& w,
                       const std::vector<bool>& mask, double& guessed) const;

  // False when the design lies in the discovered part of the front: at least m known optimal
  // designs within the radius, whose offsets on the design's side along d (at most half
  // the start's distance) surround it in the hyperplane orthogonal to d. True for a
  // vanishing d.
  bool isOutsideDiscoveredRegion(const DesignArchiveEntry& design,
                                 const std::shared_ptr<LightDesignArchive>& optimalPool, const Eigen::VectorXd& start,
                                 const Eigen::VectorXd& d, const Eigen::VectorXd& radius) const;

  // ---- the scattering of candidates around an optimal design ----
  // False within half a cell of the base; false when checkDominance and the base dominates.
  static bool isProperCandidate(const Eigen::VectorXd& f, const Eigen::VectorXd& base, const Eigen::VectorXd& cell,
                                bool checkDominance);
  // Whether the objective step y goes below the tangent plane of normal w (by more than
  // 0.001 of ‖w‖ along w, for a step longer than 0.001).
  static bool isBelowTangentPlane(const Eigen::VectorXd& y, const Eigen::VectorXd& w);
  // Whether u points back to the parent p (within 60 degrees) from a base f0 within one cell.
  static bool isVoidScattering(const Eigen::VectorXd& f0, const Eigen::VectorXd& p, const Eigen::VectorXd& u,
                               const Eigen::VectorXd& cell);
  // One candidate along d (largest absolute component 1; near-zero components are zeroed in
  // place) from the base, the adapter's current design: up to three trials from linear,
  // quadratic and cubic (or square-root) models aiming at one cell of progress along the
  // image of d, shrunk while they leave the region below the base + 5 cells and the nadir,
  // then the last trial checked. trials gets the accepted trials (the candidate alone after
  // a success).
  ScatterOutcome scatterOnce(const std::shared_ptr<MOPAdapterInterface>& adapter, const DesignArchiveEntry& base,
                             const Eigen::VectorXd& parentObjectives, Eigen::VectorXd& d, const FrontBoundingBox& box,
                             const Eigen::VectorXd& nadir, const Eigen::VectorXd& w,
                             std::vector<DesignArchiveEntry>& trials);
  // t := (Σ w_i H_i)⁻¹ t, oriented like t, from the updater's approximations; false (t kept)
  // without approximations, on a failed solve or a vanishing result.
  bool correctTangent(const std::shared_ptr<HessianUpdaterInterface>& updater, const Eigen::VectorXd& w,
                      Eigen::VectorXd& t) const;
  // Candidates along +tangent and −tangent from the base (the adapter's current design).
  // With a curvature record, while the pair is not proper, the curvature is updated from the
  // trials and the tangent corrected, keeping the pair of the largest distance. Infeasible
  // candidates of a constrained problem are repaired (second-order correction, then
  // restoration). The tangent is rewritten when some direction succeeded.
  ScatterStatusPair scatterPair(const std::shared_ptr<MOPAdapterInterface>& adapter,
                                const std::shared_ptr<MOPDescent>& descent, const DesignArchiveEntry& base,
                                const Eigen::VectorXd& parentObjectives,
                                const std::shared_ptr<FrontCurvature>& curvature, Eigen::VectorXd& tangent,
                                const FrontBoundingBox& box, const Eigen::VectorXd& nadir,
                                const Eigen::VectorXd& normal, double tolerance, DesignArchiveEntry& plus,
                                bool& plusProper, DesignArchiveEntry& minus, bool& minusProper);
  // Candidates along the front's tangents at the base (regular tangents, else objective
  // gradients without active constraints, else their sum, else tangents escaping the active
  // constraints), with the front normal estimate; SCATTER_TYPE_INTERRUPTED on non-finite
  // gradients or a user stop.
  ScatterTypeEnum scatterAlongTangents(const std::shared_ptr<MOPAdapterInterface>& adapter,
                                       const DesignArchiveEntry& base, const FrontBoundingBox& box,
                                       const Eigen::VectorXd& nadir, const Eigen::VectorXd& parentObjectives,
                                       const std::shared_ptr<MOPDescent>& descent,
                                       const std::shared_ptr<FrontCurvature>& curvature, Eigen::VectorXd& normal,
                                       double tolerance, std::vector<DesignArchiveEntry>& candidates,
                                       std::vector<bool>& proper);
  // Scatters from the base and files in notOptimalPool, with their inheritance records, the
  // candidates that neither coincide with the base nor are blocked by a known design ahead
  // of them on the front.
  ScatterTypeEnum scatterFrom(const std::shared_ptr<MOPAdapterInterface>& adapter, const DesignArchiveEntry& base,
                              const FrontBoundingBox& box, const Eigen::VectorXd& nadir,
                              const Eigen::VectorXd& parentObjectives, const std::shared_ptr<MOPDescent>& descent,
                              const std::shared_ptr<FrontCurvature>& curvature,
                              const std::shared_ptr<LightDesignArchive>& optimalPool,
                              const std::shared_ptr<LightDesignArchive>& notOptimalPool,
                              const std::shared_ptr<LightDesignArchive>& inheritanceArchive, double tolerance,
                              bool expectSingular);

  // ---- the front construction ----
  // Takes the candidate nearest the last design out of notOptimalPool, pass after pass,
  // re-optimizes it unless it is known, dominated by the nadir or surrounded, files it in
  // optimalPool unless a skip rule applies, refreshes the box, inserts the half-way design
  // towards the last one and scatters new candidates from it. Ends SUCCESS with an empty
  // pool (or a box without a positive cell), MAXIMAL_ITERATIONS_REACHED on the pass budget
  // (max(20, front_density^(m+1)), saturated at INT_MAX) or a full pool, USER_TERMINATED
  // when the progress poll refuses, or with a refused re-optimization's status.
  EnumWrapper<OptimizerStatusEnum> constructFront(EnumWrapper<OptimizerStatusEnum>& status,
                                                  const std::shared_ptr<MOPAdapterInterface>& adapter,
                                                  FrontBoundingBox& box,
                                                  const std::shared_ptr<LightDesignArchive>& optimalPool,
                                                  const std::shared_ptr<LightDesignArchive>& notOptimalPool,
                                                  const std::shared_ptr<LightDesignArchive>& inheritanceArchive,
                                                  OptimizationManagerInterface* progress);

  // The construction's pass budget: max(20, density^(m+1)), INT_MAX when that is larger.
  static int passBudget(int density, int m);

  // ---- re-optimization of one design of the front construction ----
  // Pushes current to optimality with the descent on the deformed adapter: first deformed
  // towards the targets between parent's objectives and current's (parent carries the
  // scattering direction in its constraints part; null without a parent), then once
  // undeformed unless the terminator interrupted. current becomes the re-optimized design,
  // trust the frame trust for the next design (−1 unless the functions are smooth);
  // terminatorStatus is the terminator's answer to the last run. False: the construction ends
  // with status.
  bool reoptimize(EnumWrapper<OptimizerStatusEnum>& status, const Reoptimization& r, const FrontBoundingBox& box,
                  DesignArchiveEntry& current, const DesignArchiveEntry& last, DesignArchiveEntry* parent,
                  bool parentHasDirection, double l, double& trust, bool& scatterAllowed,
                  TerminatorStatusEnum& terminatorStatus);
  // Judges a descent's status: INVALID_PROBLEM, INVALID_OPTION, USER_TERMINATED and
  // UNSUPPORTED_PROBLEM answer false; INFEASIBLE_PROBLEM, NAN_INF_PROBLEM, INTERNAL_ERROR and
  // an infeasible point (with constraints) forbid scattering.
  bool acceptReoptimization(EnumWrapper<OptimizerStatusEnum>& status,
                            const std::shared_ptr<MOPdeformedAdapter>& adapter, bool& scatterAllowed) const;
  // "QN_allows_convergence" and "QN_trust" under "/Algorithms/MOPDescent/".
  static MOPDescent::QNSettings readQuasiNewtonSettings(const std::shared_ptr<OptionsList>& options);

  // The adapter's current design with its objective and constraint values.
  static DesignArchiveEntry currentDesignOf(MOPAdapterInterface& adapter);
  // The full-trace lines of the segment from one objective vector to another (21 points).
  void traceSegment(const std::string& label, const Eigen::VectorXd& from, const Eigen::VectorXd& to) const;

  // Moves the derived designs into the cloud, each unless a cloud design lies closer than
  // 1.5 × the cloud's minimal distance.
  void mergeDerivedDesigns(LightDesignArchive& cloud, LightDesignArchive& derived) const;

  // One Trace line: the caption, the design and whether it is optimal.
  void traceDesign(const DesignArchiveEntry& design, const std::string& caption, bool optimal) const;

  int frontDensity() const { return frontDensity_; }
  bool fullDebug() const { return fullDebug_; }
  bool fullTrace() const { return fullTrace_; }
  double terminationScale() const { return terminationScale_; }
  double tangentSocTolerance() const { return tangentSocTolerance_; }

 private:
  // The repair of the successful candidates of a pair of a constrained problem.
  void repairCandidates(const std::shared_ptr<MOPAdapterInterface>& adapter, const std::shared_ptr<MOPDescent>& descent,
                        const DesignArchiveEntry& base, const Eigen::VectorXd& w, const Eigen::VectorXd& t,
                        double tolerance, DesignArchiveEntry& plus, DesignArchiveEntry& minus,
                        ScatterStatusPair& result);
  // Designs of the known ones whose objectives differ from f by at most radius · factor in
  // every objective with a non-zero radius, or that lie at the point x; at most count of them
  // (0: one is enough), in the archive's order.
  static std::vector<DesignArchiveEntry> closeDesigns(const LightDesignArchive& known, const Eigen::VectorXd& x,
                                                      const Eigen::VectorXd& f, const Eigen::VectorXd& radius,
                                                      double factor, size_t count);
  static bool closeToKnown(const LightDesignArchive& known, const Eigen::VectorXd& x, const Eigen::VectorXd& f,
                           const Eigen::VectorXd& radius, double factor) {
    return !closeDesigns(known, x, f, radius, factor, 1).empty();
  }

  std::shared_ptr<OptionsList> options_;
  LoggerPtr logger_;
  bool traceEnabled_ = false;
  bool fullDebug_ = false;
  bool fullTrace_ = false;
  int frontDensity_ = 10;
  int lpVerbosity_ = 0;
  double halfDivideThreshold_ = 8.0;
  int maximalDepth_ = 2;
  double terminationScale_ = 0.01;
  int tangentMaxIterations_ = 50;
  double tangentSocTolerance_ = 0.01;
  std::shared_ptr<const Convergence> convergence_;
  LoggerDataPtr loggerData_;
  int dimension_ = 0;
  int objectivesNumber_ = 0;
  int constraintsNumber_ = 0;
  std::shared_ptr<TerminatorData> terminatorData_;
};

}  // namespace qx::opt
