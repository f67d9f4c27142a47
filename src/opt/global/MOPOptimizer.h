#pragma once
// The solver of multi-objective problems (the default for two or more objectives): it finds
// the anchors of the Pareto front and grows the front from them, leaving the optimal designs
// in the adapter's archive. It is also the terminator that the multi-objective descent asks
// while the front construction pushes a design to optimality.
//
// This file holds the object, its options and capabilities and the terminator; the run over
// the front is not part of this build yet, so solveMOP refuses the problem.

#include "opt/common/DecisionTree.h"
#include "opt/common/LightDesignArchive.h"
#include "opt/common/Logger.h"
#include "opt/local/MOPDescent.h"
#include "opt/solverapi/OptimizerInterface.h"

#include <memory>
#include <vector>

namespace qx::opt {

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
  // The run's checks and settings (beginRun), then UnsupportedProblem "MOPOptimizer is not
  // available in this build": the anchor phase and the front construction are not part of
  // this build.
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
  // iterations) without a cloud archive; a global search (with one) is not part of this build
  // and throws UnsupportedProblem "Unsupported (U)NLP (MOP global Scalarized Anchor)". Index i
  // below the objective count names an anchor.
  EnumWrapper<OptimizerStatusEnum> searchScalarized(EnumWrapper<OptimizerStatusEnum>& status,
                                                    const std::shared_ptr<MOPAdapterInterface>& adapter, int i,
                                                    const Eigen::VectorXd& weights,
                                                    const std::shared_ptr<LightDesignArchive>& cloud,
                                                    OptimizationManagerInterface* manager);

  // ---- the anchor phase ----
  // Anchors of every objective into the pools and the bounding box completed: inherited
  // from a large enough archive of the adapter, else searched one by one (locally, refined by
  // weighted sums where the reduction did not finish) and bisected; SUCCESS or the failing
  // search's status. A global search (global phase intensity 0.01 and more, when possible)
  // is not part of this build and throws UnsupportedProblem.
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

  // One Trace line: the caption, the design and whether it is optimal.
  void traceDesign(const DesignArchiveEntry& design, const std::string& caption, bool optimal) const;

  int frontDensity() const { return frontDensity_; }
  bool fullDebug() const { return fullDebug_; }
  bool fullTrace() const { return fullTrace_; }
  double terminationScale() const { return terminationScale_; }
  double tangentSocTolerance() const { return tangentSocTolerance_; }

 private:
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
