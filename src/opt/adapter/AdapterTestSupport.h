/*
 * Keeps a small problem in memory as shared vectors and std::function callbacks. A class template
 * derives from the chain interface it is given and answers the slots common to both kinds of
 * problem; two concrete classes add either a vector of objectives or one scalar objective.
 * Constraints and vector objectives are optional, and until their setter supplies them the
 * matching queries fall through to the interface's own default bodies. Evaluating at a given x
 * raises a public counter, while values at the current point are recomputed from the stored
 * function on each call and leave the counters alone.
 */
#pragma once
// Test adapters over plain functions: a box with types and resolution, constraints with
// bounds and tolerances, objectives, and a current point. They answer the pure slots of the
// chain simply and leave every default body of the layers in place, so tests of those bodies
// and of code written against the chain can run without a problem layer. No gradients.

#include "opt/adapter/MOPAdapterInterface.h"
#include "opt/adapter/NLPAdapterInterface.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>

namespace qx::opt::testing {

using VectorFunction = std::function<Eigen::VectorXd(const Eigen::VectorXd&)>;

// Base is a template parameter, so inherited members are reached through this-> or Base::; an
// unqualified name would not be looked up there.
template <class Base>
class FakeAdapterBase : public Base {
 public:
  // Both bounds must have the same length. Variables start continuous with zero resolution, and
  // the point starts at the middle of the box: lower (0, -2) and upper (4, 2) give (2, 0).
  FakeAdapterBase(const Eigen::VectorXd& lower, const Eigen::VectorXd& upper)
      : lower_(std::make_shared<Eigen::VectorXd>(lower)),
        upper_(std::make_shared<Eigen::VectorXd>(upper)),
        types_(std::make_shared<VariableTypes>(static_cast<size_t>(lower.size()), CONTINUOUS)),
        resolution_(std::make_shared<Eigen::VectorXd>(Eigen::VectorXd::Zero(lower.size()))),
        point_(std::make_shared<Eigen::VectorXd>((lower + upper) / 2.0)) {}

  // Writes into the existing vector, so a pointer obtained earlier from variablesTypes() sees the
  // new types. setResolution instead installs a new vector, and earlier holders keep the old one.
  void setTypes(const VariableTypes& types) { *types_ = types; }
  void setResolution(const Eigen::VectorXd& r) { resolution_ = std::make_shared<Eigen::VectorXd>(r); }
  // One tolerance vector serves both the lower and the upper side. The three vectors and the
  // result of c must agree in length, which is not checked here.
  void setConstraints(const Eigen::VectorXd& lower, const Eigen::VectorXd& upper, const Eigen::VectorXd& tolerances,
                      VectorFunction c) {
    // A non-null cLower_ is what switches the constraint slots from the Base defaults to the
    // stored data, even when the vector has length zero.
    cLower_ = std::make_shared<Eigen::VectorXd>(lower);
    cUpper_ = std::make_shared<Eigen::VectorXd>(upper);
    cTolerances_ = std::make_shared<Eigen::VectorXd>(tolerances);
    constraints_ = std::move(c);
  }
  // Moves the point without the frame and without clamping (a test may place it anywhere).
  void placePoint(const Eigen::VectorXd& x) { point_ = std::make_shared<Eigen::VectorXd>(x); }
  // setCurrentPoint refuses points (leaves the current one) while this is set.
  void refusePoints(bool refuse) { refusePoints_ = refuse; }
  void markSchemeFixed(bool fixed) { this->markDiffSchemeFixed(fixed); }
  void wrap(std::shared_ptr<AdapterInterface> underlying) { this->setUnderlyingAdapter(std::move(underlying)); }

  int constraintEvaluations = 0;
  int designsSet = 0;

  void flushQueries(StatusRecord& /*record*/) override {}
  bool submitQuery(OptimizationManagerInterface*, ProblemArchiveInterface*, bool) override { return true; }
  // Goes straight to placePoint, so it takes effect even while points are refused, and it does not
  // shift the frame.
  void setCurrentDesign(const DesignArchiveEntry& entry, int32_t /*frameArgument*/) override {
    ++designsSet;
    placePoint(entry.x);
  }
  int dimension() override { return static_cast<int>(lower_->size()); }
  VariableTypesPtr variablesTypes() override { return types_; }
  EnumWrapper<IntegerRelaxationTypeEnum> integerRelaxationType() override { return INTEGER_RELAXATION_NONE; }
  // Hands out the stored vector itself: a caller that writes through the pointer changes this
  // adapter's box, and the current point is not moved to fit.
  VectorPtr lowerBounds() override { return lower_; }
  VectorPtr upperBounds() override { return upper_; }
  ConstVectorPtr variablesResolution() override { return resolution_; }
  ConstVectorPtr variablesTolerance() override {
    return std::make_shared<Eigen::VectorXd>(Eigen::VectorXd::Zero(lower_->size()));
  }
  void setCurrentPoint(const Eigen::VectorXd& x, bool keepFrame, int32_t frameArgument) override {
    // The refusal comes before the frame shift, so a refused point leaves both the frame and the
    // point as they were.
    if (refusePoints_) return;
    // Runs before the point is replaced, so currentPoint() still gives the old point during the
    // shift.
    if (!keepFrame) this->shiftFrame(x, true, frameArgument);
    placePoint(x);
  }
  // The result is a snapshot: placePoint installs a new vector instead of overwriting, so a
  // pointer taken before a move keeps the old coordinates.
  ConstVectorPtr currentPoint() override { return point_; }

  int constraintsNumber() override { return cLower_ ? static_cast<int>(cLower_->size()) : 0; }
  ConstVectorPtr constraintsLowerTolerances() override {
    return cLower_ ? cTolerances_ : Base::constraintsLowerTolerances();
  }
  ConstVectorPtr constraintsUpperTolerances() override {
    return cLower_ ? cTolerances_ : Base::constraintsUpperTolerances();
  }
  ConstVectorPtr constraintsLowerBounds() override { return cLower_ ? cLower_ : Base::constraintsLowerBounds(); }
  ConstVectorPtr constraintsUpperBounds() override { return cLower_ ? cUpper_ : Base::constraintsUpperBounds(); }
  ConstLinearityTypesPtr constraintsLinearity() override {
    if (!cLower_) return Base::constraintsLinearity();
    return std::make_shared<const LinearityTypes>(static_cast<size_t>(cLower_->size()),
                                                  ExternalUserProblemEnums::GENERIC);
  }
  // Returns the same vector that constraintsLowerBounds() reads, so edits made here show up there
  // at once.
  VectorPtr mutableConstraintsLowerBounds() override {
    return cLower_ ? cLower_ : Base::mutableConstraintsLowerBounds();
  }
  VectorPtr mutableConstraintsUpperBounds() override {
    return cLower_ ? cUpper_ : Base::mutableConstraintsUpperBounds();
  }
  void evaluateConstraints(const Eigen::VectorXd& x, Eigen::VectorXd& out) override {
    if (!cLower_) return Base::evaluateConstraints(x, out);
    // Counted only after the fallback check, so calls answered by Base do not add to the total.
    ++constraintEvaluations;
    out = constraints_(x);
  }
  ConstVectorPtr constraintsValues() override {
    if (!cLower_) return Base::constraintsValues();
    return std::make_shared<Eigen::VectorXd>(constraints_(*point_));
  }
  // Once constraints are set the answer is a firm no, because only their values are available.
  bool hasConstraintsGradients() override { return cLower_ ? false : Base::hasConstraintsGradients(); }

  void pushStateDown() override {}
  void exportState(Eigen::VectorXd&, Eigen::VectorXd&, GradientMatrix&, Eigen::VectorXd&, GradientMatrix&) override {}
  void adoptState(AdapterInterface& /*source*/) override {}
  void propagateFrameTrust() override {}
  bool tagCachedDesign(const Eigen::VectorXd&, const Eigen::VectorXd&, const Eigen::VectorXd&, const DesignTag&,
                       const DiffParameters&) override {
    return false;
  }
  bool tagCurrentDesign(const DesignTag& /*tag*/) override { return false; }
  void resetEvaluationCounters() override {}
  // Reports the public counter. resetEvaluationCounters() is empty, so the count runs from
  // construction unless a test assigns the field itself.
  int constraintsEvaluationsCount() override { return constraintEvaluations; }
  int constraintsGradientsEvaluationsCount() override { return 0; }
  double numericalDiffStepSize() override { return 1.1920928955078125e-06; }

 private:
  VectorPtr lower_;
  VectorPtr upper_;
  VariableTypesPtr types_;
  ConstVectorPtr resolution_;
  VectorPtr point_;
  // Null until setConstraints; the other constraint members are read only when this one is set.
  VectorPtr cLower_;
  VectorPtr cUpper_;
  VectorPtr cTolerances_;
  VectorFunction constraints_;
  bool refusePoints_ = false;
};

// Without setObjectives a constraint-satisfaction adapter (the layer's defaults answer).
class FakeMOPAdapter : public FakeAdapterBase<MOPAdapterInterface> {
 public:
  using FakeAdapterBase::FakeAdapterBase;

  // f must return m values. The slots test the function rather than the count, so passing an empty
  // f brings back the default answers whatever m is.
  void setObjectives(int m, VectorFunction f) {
    objectivesCount_ = m;
    objectives_ = std::move(f);
  }
  int objectiveEvaluations = 0;

  int objectivesNumber() override { return objectives_ ? objectivesCount_ : MOPAdapterInterface::objectivesNumber(); }
  void evaluateObjectives(const Eigen::VectorXd& x, Eigen::VectorXd& out) override {
    if (!objectives_) return MOPAdapterInterface::evaluateObjectives(x, out);
    ++objectiveEvaluations;
    out = objectives_(x);
  }
  ConstVectorPtr objectivesValues() override {
    if (!objectives_) return MOPAdapterInterface::objectivesValues();
    // Calls the function directly instead of evaluateObjectives, which keeps objectiveEvaluations
    // unchanged.
    return std::make_shared<Eigen::VectorXd>(objectives_(*currentPoint()));
  }
  bool hasObjectivesGradients() override { return objectives_ ? false : MOPAdapterInterface::hasObjectivesGradients(); }

 private:
  int objectivesCount_ = 0;
  VectorFunction objectives_;
};

class FakeNLPAdapter : public FakeAdapterBase<NLPAdapterInterface> {
 public:
  using ScalarFunction = std::function<double(const Eigen::VectorXd&)>;
  // The objective is required here, since this class has no default to fall back on; calling an
  // empty std::function throws std::bad_function_call.
  FakeNLPAdapter(const Eigen::VectorXd& lower, const Eigen::VectorXd& upper, ScalarFunction f)
      : FakeAdapterBase(lower, upper), objective_(std::move(f)) {}

  int objectiveEvaluations = 0;
  // These three flags change only what the adapter claims about gradients. Asking for the gradient
  // itself throws whatever they say.
  bool gradient = false;
  bool analytic = false;
  bool framed = false;

  EnumWrapper<LinearityTypeEnum> objectiveLinearity() override { return ExternalUserProblemEnums::GENERIC; }
  bool hasObjectiveGradient() override { return gradient; }
  bool hasAnalyticObjectiveGradient() override { return analytic; }
  bool hasFramedObjectiveGradient() override { return framed; }
  double objectiveValue(const Eigen::VectorXd& x) override {
    ++objectiveEvaluations;
    return objective_(x);
  }
  double currentObjectiveValue() override { return objective_(*currentPoint()); }
  void evaluateObjectiveGradient(const Eigen::VectorXd&, Eigen::VectorXd&, const DiffParameters&) override {
    chain::throwShouldNotAsk();
  }
  // No return statement is needed, because throwShouldNotAsk is declared [[noreturn]].
  ConstVectorPtr objectiveGradient() override { chain::throwShouldNotAsk(); }
  int objectiveEvaluationsCount() override { return objectiveEvaluations; }
  int objectiveGradientEvaluationsCount() override { return 0; }
  bool hasObjectiveHessian() override { return false; }
  bool objectiveHessianIsDense() override { return false; }
  bool objectiveHessianIsPositiveDefinite() override { return false; }
  ConstMatrixPtr objectiveHessian() override { chain::throwShouldNotAsk(); }
  ConstMatrixPtr objectiveInverseHessian() override { chain::throwShouldNotAsk(); }
  void multiplyByObjectiveHessian(Eigen::VectorXd&) override { chain::throwShouldNotAsk(); }
  void multiplyByObjectiveInverseHessian(Eigen::VectorXd&) override { chain::throwShouldNotAsk(); }
  bool updateObjectiveHessian(const Eigen::VectorXd&, const Eigen::VectorXd&, double) override { return false; }
  void resetObjectiveHessian() override {}

 private:
  ScalarFunction objective_;
};

// Builds a vector from a braced list: vec({1.0, 2.5}) has size 2, and an empty list gives size 0.
inline Eigen::VectorXd vec(std::initializer_list<double> values) {
  Eigen::VectorXd v(static_cast<Eigen::Index>(values.size()));
  Eigen::Index i = 0;
  for (double value : values) v[i++] = value;
  return v;
}

}  // namespace qx::opt::testing
