#pragma once
// The multi-objective adapter at the bottom of every solver chain. It stands on the
// user-side problem layer and answers the whole multi-objective adapter interface: the
// design space, objective and constraint values with their uncertainties (cached at the
// current point), their gradients (analytic, or by finite differences), a design archive of
// evaluated points and the quasi-Newton Hessian approximations.
//
// Construction reads the "/Adapters/" options (or a caller's differentiation record),
// checks the problem, builds the archive and loads the initial designs, chooses the initial
// point (clipped into the box, integers integral), moves away from points where the
// responses are not defined, and rescales objectives and constraints by the size of their
// gradients there. Without a guess or designs, a problem with linear constraints starts at a
// random point of the polytope of its box and linear constraints. Framed gradients come from
// the archive (FramedDifferentiator).
//
// Locks are those of the base layers. Lock order: the bounds lock (shared), then the
// quantity locks (objective values, objective gradients, constraint values, constraint
// gradients), then the current-point lock; the multi-locks of setCurrentPoint take the
// current-point lock and the four quantity locks together. No adapter lock is held while the
// problem layer evaluates a point other than the current one. Cached vectors are copy on
// write: a vector handed out is never written again.

#include "opt/adapter/DifferentiationOptions.h"
#include "opt/adapter/HessianUpdaterInterface.h"
#include "opt/adapter/MOPAdapterInterface.h"
#include "opt/common/DesignArchive.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace qx::opt {

class OptionsList;
class RandomGenerator;
class RandomPolytope;
namespace caches {
struct PointCachesMutexes;
}
class Registry;
class UserInterface;

class MOPAdapter : public MOPAdapterInterface {
 public:
  enum ArchiveTypeEnum { NONE = 0, REDUCED, FULL };

  // differentiation may be null (the ordinary adapter). Throws on an invalid problem; no
  // partly built adapter escapes.
  MOPAdapter(std::shared_ptr<OptionsList> options, std::shared_ptr<UserInterface> problem,
             const DifferentiationOptions* differentiation = nullptr);
  ~MOPAdapter() override;

  // Declares the 28 "/Adapters/" options in their fixed order.
  static void registerOptions(Registry& registry);

  // Checks (and, for integer variables, tightens) a pair of bound vectors: the box
  // (variables mode) or the constraint bounds. True when every bound is finite.
  bool validateBounds(const VectorPtr& lower, const VectorPtr& upper, bool constraintsMode, bool tolerateFrozen);

  // Evaluates the responses at the current point; true when every value (and every
  // analytic gradient entry) is finite.
  bool isCurrentStateDefined();

  ArchiveTypeEnum archiveType() const { return archiveType_; }
  std::shared_ptr<DesignArchive> archive() const { return archive_; }
  int maximalArchiveVolume() const { return maximalArchiveVolume_; }
  double optScaleReduceFactor() const { return optScaleReduceFactor_; }
  bool framedGradientsInUse() const { return framedGradientsInUse_; }
  const std::shared_ptr<UserInterface>& problem() const { return problem_; }

  // ---- base, archive ----
  void flushQueries(StatusRecord& record) override;
  bool submitQuery(OptimizationManagerInterface* manager, ProblemArchiveInterface* archive, bool final) override;
  void setCurrentDesign(const DesignArchiveEntry& entry, int32_t frameArgument = 0) override;
  int archiveSize() override;
  bool archiveEntry(DesignArchiveEntry& out, int index) override;
  bool selectArchiveEntries(DesignArchiveEntry& out, std::shared_ptr<DesignArchiveSelectorInterface> selector) override;
  void visitArchive(std::shared_ptr<DesignArchiveVisitorInterface> visitor) override;
  std::shared_ptr<LightDesignArchive> optimalArchiveEntry(const Eigen::VectorXd* selection, double tolerance) override;
  std::shared_ptr<LightDesignArchive> defaultOptimalArchiveEntry() override;
  bool hasInitialDesigns() override;
  bool isInitialDesign(const Eigen::VectorXd& x) override;

  // ---- coordinates, framing ----
  int dimension() override { return dimension_; }
  VariableTypesPtr variablesTypes() override;
  EnumWrapper<IntegerRelaxationTypeEnum> integerRelaxationType() override { return integerRelaxationType_; }
  VectorPtr lowerBounds() override;
  VectorPtr upperBounds() override;
  ConstVectorPtr variablesResolution() override;
  ConstVectorPtr variablesTolerance() override;
  void setCurrentPoint(const Eigen::VectorXd& x, bool keepFrame, int32_t frameArgument = 0) override;
  ConstVectorPtr currentPoint() override;
  // Drops every response cached at the current point (values, uncertainties, gradients)
  // and keeps the point, the frame and the archive: the next request at the point asks the
  // problem layer again, for a problem whose responses there have changed.
  void forgetCurrentResponses();
  void resetFrame(double trust, bool keepFrameData) override;
  bool shrinkFrameTrust() override;

  // ---- constraints ----
  int constraintsNumber() override { return constraintsNumber_; }
  ConstVectorPtr constraintsLowerTolerances() override { return constraintsLowerTolerances_; }
  ConstVectorPtr constraintsUpperTolerances() override { return constraintsUpperTolerances_; }
  ConstVectorPtr constraintsLowerBounds() override;
  ConstVectorPtr constraintsUpperBounds() override;
  VectorPtr mutableConstraintsLowerBounds() override;
  VectorPtr mutableConstraintsUpperBounds() override;
  ConstLinearityTypesPtr constraintsLinearity() override;
  bool areConstraintsSmooth() override { return smoothConstraints_; }
  void evaluateConstraints(const Eigen::VectorXd& x, Eigen::VectorXd& out) override;
  ConstVectorPtr constraintsValues() override;
  bool hasConstraintsUncertainties() override { return constraintsUncertain_; }
  void evaluateConstraintsUncertainties(const Eigen::VectorXd& x, Eigen::VectorXd& out) override;
  ConstVectorPtr constraintsUncertainties() override;
  bool hasConstraintsGradients() override;
  bool hasAnalyticConstraintsGradients() override;
  bool hasFramedConstraintsGradients() override;
  void evaluateConstraintsGradients(const Eigen::VectorXd& x, GradientMatrix& out,
                                    const DiffParameters& parameters) override;
  ConstGradientPtr constraintsGradients() override;
  bool hasConstraintHessian(int index) override;
  bool constraintHessianIsDense(int index) override;
  bool constraintHessianIsPositiveDefinite(int index) override;
  ConstMatrixPtr constraintHessian(int index) override;
  ConstMatrixPtr constraintInverseHessian(int index) override;
  void multiplyByConstraintHessian(Eigen::VectorXd& v, int index) override;
  void multiplyByConstraintInverseHessian(Eigen::VectorXd& v, int index) override;
  bool updateConstraintsHessians(const Eigen::VectorXd& step, const GradientMatrix& changes, double scale) override;
  void resetConstraintsHessians() override;
  bool constraintHessianIsLimitedMemory() override;

  // ---- chain ----
  void pushStateDown() override {}
  void exportState(Eigen::VectorXd& /*x*/, Eigen::VectorXd& /*f*/, GradientMatrix& /*objectivesGradients*/,
                   Eigen::VectorXd& /*c*/, GradientMatrix& /*constraintsGradients*/) override {}
  void adoptState(AdapterInterface& source) override;
  void propagateFrameTrust() override {}
  bool tagCachedDesign(const Eigen::VectorXd& x, const Eigen::VectorXd& f, const Eigen::VectorXd& c,
                       const DesignTag& tag, const DiffParameters& parameters) override;
  bool tagCurrentDesign(const DesignTag& tag) override;

  // ---- adapter ----
  void resetEvaluationCounters() override;
  int constraintsEvaluationsCount() override;
  int constraintsGradientsEvaluationsCount() override;
  double numericalDiffStepSize() override { return numericalDiffStepSize_; }
  void setDiffScheme(EnumWrapper<DiffSchemeEnum> scheme, bool invalidateGradients) override;
  void collectScaleFactors(Eigen::VectorXd& coordinateFactors, Eigen::VectorXd& functionFactors) override;

  // ---- objectives ----
  int objectivesNumber() override { return objectivesNumber_; }
  ConstLinearityTypesPtr objectivesLinearity() override;
  ConstVectorPtr objectivesTolerances() override;
  bool hasObjectivesUncertainties() override { return objectivesUncertain_; }
  bool areObjectivesSmooth() override { return smoothObjectives_; }
  bool hasObjectivesGradients() override;
  bool hasAnalyticObjectivesGradients() override;
  bool hasFramedObjectivesGradients() override;
  void evaluateObjectives(const Eigen::VectorXd& x, Eigen::VectorXd& out) override;
  ConstVectorPtr objectivesValues() override;
  void evaluateObjectivesUncertainties(const Eigen::VectorXd& x, Eigen::VectorXd& out) override;
  ConstVectorPtr objectivesUncertainties() override;
  void evaluateObjectivesGradients(const Eigen::VectorXd& x, GradientMatrix& out,
                                   const DiffParameters& parameters) override;
  ConstGradientPtr objectivesGradients() override;
  int objectivesEvaluationsCount() override;
  int objectivesGradientsEvaluationsCount() override;
  bool hasObjectiveHessian(int index) override;
  bool objectiveHessianIsDense(int index) override;
  bool objectiveHessianIsPositiveDefinite(int index) override;
  ConstMatrixPtr objectiveHessian(int index) override;
  ConstMatrixPtr objectiveInverseHessian(int index) override;
  void multiplyByObjectiveHessian(Eigen::VectorXd& v, int index) override;
  void multiplyByObjectiveInverseHessian(Eigen::VectorXd& v, int index) override;
  bool updateObjectivesHessians(const Eigen::VectorXd& step, const GradientMatrix& changes, double scale) override;
  void resetObjectivesHessians() override;
  bool objectiveHessianIsLimitedMemory() override;

 private:
  struct ConstructionState;

  void construct(const DifferentiationOptions* differentiation);
  void chooseInitialPoint(ConstructionState& state, const DifferentiationOptions* differentiation);
  // Moves x to a random point of the linear polytope (its centre above 200 variables); the
  // sampler is returned for the NaN/Inf recovery while it may still draw.
  std::shared_ptr<RandomPolytope> polytopeStart(ConstructionState& state, const DifferentiationOptions* record,
                                                const std::shared_ptr<RandomGenerator>& generator, Eigen::VectorXd& x);
  void rescale(ConstructionState& state);
  void buildGradientStorage(bool objectives, bool rescale);
  std::shared_ptr<DesignArchive> makeArchive() const;

  // Single-point values through the archive and the problem layer; no adapter lock held.
  void computeValues(bool objectives, const Eigen::VectorXd& x, Eigen::VectorXd& out);
  void thinReducedArchive(const Eigen::VectorXd& point);
  // thinReducedArchive around the current point, under its lock, when the archive is reduced.
  void thinAroundCurrentPoint();
  ConstVectorPtr currentValues(bool objectives);
  void evaluateValues(bool objectives, const Eigen::VectorXd& x, Eigen::VectorXd& out);
  ConstVectorPtr currentUncertainties(bool objectives);
  void evaluateUncertainties(bool objectives, const Eigen::VectorXd& x, Eigen::VectorXd& out);
  ConstGradientPtr currentGradients(bool objectives);
  void evaluateGradients(bool objectives, const Eigen::VectorXd& x, GradientMatrix& out,
                         const DiffParameters& parameters);
  // estimateNoise only for the constructor's initial estimate: framed gradients then check
  // the response variation over the frame against the expected noise.
  void estimateGradients(bool objectives, const Eigen::VectorXd& x, GradientMatrix& out,
                         const DiffParameters& parameters, bool takeLocks, bool estimateNoise = false,
                         const LoggerDataPtr& loggerData = nullptr);
  // Framed gradients at x; false when framing gave up (the caller differentiates numerically).
  bool framedGradients(bool objectives, const Eigen::VectorXd& x, GradientMatrix& out, const DiffParameters& parameters,
                       bool estimateNoise, const LoggerDataPtr& loggerData);
  void numericalGradients(bool objectives, const Eigen::VectorXd& x, GradientMatrix& out,
                          const DiffParameters& parameters);
  void batchValues(bool objectives, const std::vector<double>& points, int32_t count, std::vector<double>& out);
  void prepareGradientPattern(bool objectives, GradientMatrix& out);
  bool hasGradients(bool objectives);
  bool hasAnalyticGradients(bool objectives);
  bool hasFramedGradients(bool objectives);
  bool strictInteger(int32_t i) const;
  void makeIntegral(Eigen::VectorXd& x) const;
  void clearValidity();
  // Drops both gradient caches (frame or scheme changes).
  void dropGradientCaches();
  // The point and the quantity caches that moving the point writes, with the bounds.
  caches::PointCachesMutexes pointCachesMutexes() const;
  bool querySupport() const;
  HessianUpdaterInterface& updater(bool objectives) const;

  std::shared_ptr<OptionsList> options_;
  std::shared_ptr<UserInterface> problem_;
  LoggerPtr logger_;
  bool allowNumericalDiffObjectives_ = false;
  bool allowNumericalDiffConstraints_ = false;
  bool allowFramedDiffObjectives_ = false;
  bool allowFramedDiffConstraints_ = false;
  bool disableAnalyticDiff_ = false;
  double optScaleReduceFactor_ = 0.025;
  double numericalDiffStepSize_ = 1.1920928955078125e-06;
  double secondOrderScaleFactor_ = 50.0;
  double expectedNoiseLevel_ = 0.1;
  bool smoothObjectives_ = true;
  bool smoothConstraints_ = true;
  int32_t querySize_ = 512;
  ArchiveTypeEnum archiveType_ = NONE;
  int32_t maximalArchiveVolume_ = 10;
  int32_t dimension_ = 0;
  EnumWrapper<IntegerRelaxationTypeEnum> integerRelaxationType_{INTEGER_RELAXATION_NONE};
  VectorPtr currentPoint_;
  VariableTypesPtr variablesTypes_;
  VectorPtr variablesResolution_;
  VectorPtr variablesTolerance_;
  VectorPtr lowerBounds_;
  VectorPtr upperBounds_;
  int32_t objectivesNumber_ = 0;
  std::shared_ptr<LinearityTypes> objectivesLinearity_;
  VectorPtr objectivesTolerances_;
  bool objectivesUncertain_ = false;
  bool objectivesValuesValid_ = false;
  VectorPtr objectivesValues_;
  bool objectivesUncertaintiesValid_ = false;
  VectorPtr objectivesUncertainties_;
  std::vector<int32_t> objectivesGradientsRows_, objectivesGradientsColumns_;
  bool objectivesGradientsValid_ = false;
  std::shared_ptr<GradientMatrix> objectivesGradients_;
  std::shared_ptr<HessianUpdaterInterface> objectivesHessianUpdater_;
  int32_t constraintsNumber_ = 0;
  VectorPtr constraintsLowerTolerances_;
  VectorPtr constraintsUpperTolerances_;
  bool constraintsUncertain_ = false;
  bool constraintsValuesValid_ = false;
  VectorPtr constraintsValues_;
  bool constraintsUncertaintiesValid_ = false;
  VectorPtr constraintsUncertainties_;
  VectorPtr constraintsLowerBounds_;
  VectorPtr constraintsUpperBounds_;
  std::shared_ptr<LinearityTypes> constraintsLinearity_;
  std::vector<int32_t> constraintsGradientsRows_, constraintsGradientsColumns_;
  bool constraintsGradientsValid_ = false;
  std::shared_ptr<GradientMatrix> constraintsGradients_;
  std::shared_ptr<HessianUpdaterInterface> constraintsHessianUpdater_;
  std::shared_ptr<DesignArchive> archive_;
  bool framedGradientsInUse_ = false;
  // The problem layer's totals at the last reset of the evaluation counters.
  std::array<std::atomic<int64_t>, 4> counterBase_{};
};

}  // namespace qx::opt
