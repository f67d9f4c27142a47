/*
 * Checks the acquisition sub-problem against closed-form answers, using a scripted problem and a
 * linear surrogate whose predictions, errors and gradients are known exactly. Acquisition holds
 * the construction arguments: a test changes its fields, calls make() and compares values,
 * gradients, bounds, messages and the thread's records with hand-worked results. The model stays
 * reachable through that recipe, so a test can make it fail after construction. CachingModel adds
 * a count of passes on top of the same linear predictions. Tests build their own objects and share
 * only the option registries.
 */
#include "opt/sbo/ProbabilityImprovementProblem.h"

#include "opt/common/CommonTestSupport.h"
#include "opt/common/OptionsList.h"
#include "opt/common/Registry.h"
#include "opt/sbo/ProbabilityImprovement.h"
#include "opt/solverapi/ConvergenceOptions.h"
#include "opt/solverapi/DoECriterionInterface.h"
#include "opt/solverapi/SBOCriterionInterface.h"
#include "opt/surrogate/SurrogateModelInterface.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

namespace qx::opt {
namespace {

using PIP = ProbabilityImprovementProblem;
// Stands for an absent bound: a constraint from -kFlt to kFlt counts as having no bounds at all
// and is refused.
const double kFlt = 3.4028234663852886e38;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The registry is built once, on the first call, and each call returns a new list over it, so a
// test can read a default such as the constraints tolerance from a list of its own.
std::shared_ptr<OptionsList> options() {
  static const auto registry = std::make_shared<const Registry>([](Registry& r) {
    ProbabilityImprovement::registerOptions(r);
    registerConvergenceOptions(r);
  });
  return std::make_shared<OptionsList>(registry);
}

std::shared_ptr<OptionsList> modelOptions() {
  static const auto registry = std::make_shared<const Registry>(SurrogateModelInterface::registerOptions);
  return std::make_shared<OptionsList>(registry);
}

// Two variables in [0, 10]² (the first integer when asked); one expensive objective and the
// constraints given, each with its cost and bounds.
class Underlying : public UserProblemInterface {
 public:
  // Cost 1 marks an expensive constraint, whose value comes from the model, and cost 0 a cheap
  // one. Linearity defaults to 2 (GENERIC); 0 is LINEAR.
  struct Constraint {
    int32_t cost;
    double lower, upper;
    int32_t linearity = 2;
  };
  std::vector<Constraint> constraints;
  int32_t objectives = 1;
  int32_t objectiveCost = 1;
  bool integerFirst = false;

  int32_t variablesCount() override { return 2; }
  void defineVariablesTypes(int32_t* t) override { t[0] = integerFirst ? 1 : 0, t[1] = 0; }
  void defineBounds(double* l, double* u) override { l[0] = l[1] = 0, u[0] = u[1] = 10; }
  int32_t objectivesCount() override { return objectives; }
  void defineObjectivesCosts(int32_t* c) override { std::fill(c, c + objectives, objectiveCost); }
  int32_t constraintsCount() override { return int32_t(constraints.size()); }
  void defineConstraintsBounds(double* l, double* u) override {
    for (size_t j = 0; j < constraints.size(); ++j) l[j] = constraints[j].lower, u[j] = constraints[j].upper;
  }
  void defineConstraintsLinearity(int32_t* l) override {
    for (size_t j = 0; j < constraints.size(); ++j) l[j] = constraints[j].linearity;
  }
  void defineConstraintsCosts(int32_t* c) override {
    for (size_t j = 0; j < constraints.size(); ++j) c[j] = constraints[j].cost;
  }
  // Cheap constraints: x0 − x1.
  void evaluateConstraints(const double* x, double* out, const int32_t*, SampleIteratorPtr) override {
    // Ignores the mask and fills the expensive slots too. A test can therefore tell the sources
    // apart: at (2, 1.75) this gives 0.25 while the model predicts 2 for the expensive row.
    for (size_t j = 0; j < constraints.size(); ++j) out[j] = x[0] - x[1];
  }
  void evaluateObjectives(const double* x, double* out, const int32_t*, SampleIteratorPtr) override {
    for (int32_t j = 0; j < objectives; ++j) out[j] = x[0];
  }
};

// Output i predicts a_i + b_i·x0 + c_i·x1 with error s_i (+ t_i·x0), or fails as scripted.
class LinearModel : public SurrogateModelInterface {
 public:
  // Until a test sets coefficients, every output predicts 0 with error 1 at every point.
  explicit LinearModel(int outputs)
      : SurrogateModelInterface(modelOptions(), 2, outputs, nullptr),
        a(Eigen::VectorXd::Zero(outputs)),
        b(Eigen::VectorXd::Zero(outputs)),
        c(Eigen::VectorXd::Zero(outputs)),
        s(Eigen::VectorXd::Ones(outputs)),
        t(Eigen::VectorXd::Zero(outputs)) {}
  unsigned archiveSize() const override { return 10; }
  Status calcValues(const Eigen::VectorXd& x, Eigen::VectorXd& f) const override {
    // Counted before the status check, so that failed calls show up in the count as well.
    ++valueCalls;
    if (valueStatus != SUCCESS) return valueStatus;
    f = a + b * x[0] + c * x[1];
    return SUCCESS;
  }
  Status calcErrors(const Eigen::VectorXd& x, Eigen::VectorXd& e) const override {
    if (errorStatus != SUCCESS) return errorStatus;
    e = s + t * x[0];
    return SUCCESS;
  }
  // Row i holds the derivatives of output i. The sparse view drops zero entries, so a reader of J
  // must take a missing entry as 0. This call succeeds even when valueStatus scripts a failure.
  Status calcGradients(const Eigen::VectorXd&, Jacobian& J) const override {
    Eigen::MatrixXd d(a.size(), 2);
    d.col(0) = b;
    d.col(1) = c;
    J = d.sparseView();
    return SUCCESS;
  }
  Status calcErrorGradients(const Eigen::VectorXd&, Jacobian& J) const override {
    if (errorStatus != SUCCESS) return errorStatus;
    Eigen::MatrixXd d = Eigen::MatrixXd::Zero(a.size(), 2);
    d.col(0) = t;
    J = d.sparseView();
    return SUCCESS;
  }
  Eigen::VectorXd a, b, c, s, t;
  // Scripted results, which a test may change before or after the problem is built. errorStatus
  // governs both the errors and their gradients, valueStatus the values alone.
  EvaluationStatusEnum valueStatus = SUCCESS;
  EvaluationStatusEnum errorStatus = SUCCESS;
  mutable int valueCalls = 0;
};

// The linear model behind a one-entry cache of its last pass, as the trained models keep
// theirs: a pass at a point yields the values and errors there, and with gradients asked
// the gradients too; a query the cached pass answers costs no pass.
class CachingModel : public LinearModel {
 public:
  using LinearModel::LinearModel;
  Status calcValues(const Eigen::VectorXd& x, Eigen::VectorXd& f) const override {
    pass(x, false);
    // The qualified call goes straight to the linear formula; an unqualified one would dispatch
    // back here and recurse.
    return LinearModel::calcValues(x, f);
  }
  Status calcErrors(const Eigen::VectorXd& x, Eigen::VectorXd& e) const override {
    pass(x, false);
    return LinearModel::calcErrors(x, e);
  }
  Status calcGradients(const Eigen::VectorXd& x, Jacobian& J) const override {
    pass(x, true);
    return LinearModel::calcGradients(x, J);
  }
  Status calcErrorGradients(const Eigen::VectorXd& x, Jacobian& J) const override {
    pass(x, true);
    return LinearModel::calcErrorGradients(x, J);
  }
  mutable int passes = 0;

 private:
  void pass(const Eigen::VectorXd& x, bool gradients) const {
    // The size test comes first because cachedX starts empty and Eigen requires equal sizes for
    // the comparison. A pass made with gradients also answers later value queries at its point,
    // but a pass without them does not answer a gradient query.
    if (cachedX.size() == x.size() && cachedX == x && (cachedGradients || !gradients)) return;
    ++passes;
    cachedX = x;
    // Overwrites the flag instead of keeping an earlier true, since gradients known at the
    // previous point say nothing about the new one.
    cachedGradients = gradients;
  }
  mutable Eigen::VectorXd cachedX;
  mutable bool cachedGradients = false;
};

// Construction arguments with defaults that make a valid problem: canonical EI with target 0, one
// expensive objective and no constraints. Set the fields before make(), as the default model takes
// its size from the constraints present at that moment.
struct Acquisition {
  std::shared_ptr<Underlying> problem = std::make_shared<Underlying>();
  std::shared_ptr<LinearModel> model;
  PIP::ModeEnum mode = PIP::NORMAL;
  PIP::TypeEnum type = PIP::EI;
  PIP::KindEnum kind = PIP::CANONICAL;
  double target = 0.0;
  double threshold = 0.5;
  int32_t radius = -1;
  std::shared_ptr<DoECriterionInterface> doe;
  std::shared_ptr<PIP> make() {
    // Output 0 is the objective and the expensive constraints follow in order, so two of them give
    // three outputs. The model is kept in the field, and a second make() reuses it.
    if (!model) model = std::make_shared<LinearModel>(1 + int(expensiveConstraints()));
    return std::make_shared<PIP>(options(), problem, nullptr, model, mode, type, kind, target, threshold, nullptr, doe,
                                 0, nullptr, radius);
  }
  size_t expensiveConstraints() const {
    size_t e = 0;
    // The comparison adds 1 for each expensive constraint and 0 for the others.
    for (const auto& c : problem->constraints) e += c.cost == 1;
    return e;
  }
};

TEST(ProbabilityImprovementProblem, ConstructionRefusesWhatItCannotServe) {
  testing::LogRecorder log({LoggingFacilityEnum::SBO});
  // Each setUp departs from the valid defaults in one respect, so the expected message can be
  // traced to that one change. The two threshold cases show that both ends of the range 0 to 1 are
  // excluded.
  struct Case {
    const char* name;
    std::function<void(Acquisition&)> setUp;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"threshold 0", [](Acquisition& s) { s.threshold = 0; }, "Illegal expensive constraints probability threshold"},
      {"threshold 1", [](Acquisition& s) { s.threshold = 1; }, "Illegal expensive constraints probability threshold"},
      {"cheap objective with EI", [](Acquisition& s) { s.problem->objectiveCost = 0; },
       "PI/EI/DOE type requested for cheap objectives"},
      {"global restoration without constraints", [](Acquisition& s) { s.mode = PIP::GLOBAL_FRP; },
       "GLOBAL_FRP mode requested for unconstrained problem"},
      {"constraint without bounds",
       [](Acquisition& s) {
         s.problem->constraints = {{1, -kFlt, kFlt}};
       },
       "Illegal constraints bounds"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Acquisition s;
    c.setUp(s);
    EXPECT_EQ(testing::whatOf<Exception>([&] { s.make(); }), c.message);
  }
  Acquisition none;
  none.problem->objectives = 0;
  none.problem->constraints = {{1, 1, kFlt}};
  EXPECT_EQ(testing::whatOf<Exception>([&] { none.make(); }),
            "Problem has no objectives, might support FRP modes only");
  // Only the mode changes. Global restoration works on the expensive constraint, so the same
  // problem without objectives is now accepted.
  none.mode = PIP::GLOBAL_FRP;
  EXPECT_NO_THROW(none.make());
}

TEST(ProbabilityImprovementProblem, LooksForAWellDefinedInitialPointAndChecksErrorSupport) {
  {
    testing::LogRecorder log({LoggingFacilityEnum::SBO});
    Acquisition s;
    s.model = std::make_shared<LinearModel>(1);
    // Every value query fails, so the search for a starting point must run through all its tries
    // and give up.
    s.model->valueStatus = SurrogateModelInterface::NAN_INF;
    EXPECT_EQ(testing::whatOf<NaN_Inf_Problem>([&] { s.make(); }), "Unable to find well-defined initial point");
    // One call at the initial guess plus one for each of the five random shifts.
    EXPECT_EQ(s.model->valueCalls, 6);
    EXPECT_EQ(log.containing("Initial point is undefined, trying random shift").size(), 5u);
    EXPECT_EQ(log.containing("Initial point is undefined, trying random shift 5").size(), 1u);
  }
  // A model without error predictions serves SM only.
  for (const auto type : {PIP::SM, PIP::EI}) {
    testing::LogRecorder log({LoggingFacilityEnum::SBO});
    Acquisition s;
    s.type = type;
    s.problem->constraints = {{1, 1, kFlt}};
    s.model = std::make_shared<LinearModel>(2);
    s.model->errorStatus = SurrogateModelInterface::NOT_AVAILABLE;
    // EI needs the predicted error, so construction itself fails. SM uses the predictions alone
    // and gets through, but the later switch to probability constraints must still be refused.
    if (type == PIP::EI) {
      EXPECT_EQ(testing::whatOf<Exception>([&] { s.make(); }),
                "PI/EI/DOE problem type is illegal for model without error predictions");
      continue;
    }
    auto p = s.make();
    EXPECT_FALSE(p->errorsAvailable());
    EXPECT_EQ(testing::whatOf<Exception>([&] { p->setConstraintsMode(false); }),
              "Non-SM constraints mode attempted for model without error predictions!");
  }
}

TEST(ProbabilityImprovementProblem, ExpectedImprovementOfOneObjective) {
  testing::LogRecorder log({LoggingFacilityEnum::SBO});
  Acquisition s;
  s.target = 1.0;
  s.model = std::make_shared<LinearModel>(1);
  s.model->b[0] = 1.0;  // μ = x0
  s.model->s[0] = 0.5;
  s.model->t[0] = 0.1;  // σ = 0.5 + 0.1·x0
  auto p = s.make();
  const Eigen::Vector2d x(0.4, 3.0);
  // Here z is 0.6 / 0.54, about 1.111, which gives an expected improvement of about 0.636. The
  // problem is minimised, hence the negated value below.
  const double mu = 0.4, sigma = 0.54, z = (1.0 - mu) / sigma;
  const double Phi = 0.5 * std::erfc(-z / std::sqrt(2.0));
  const double phi = std::exp(-0.5 * z * z) / std::sqrt(2 * M_PI);
  const double ei = sigma * (z * Phi + phi);
  Eigen::VectorXd g;
  EXPECT_NEAR(p->computeObjective(x, &g), -ei, 1e-12);
  // d(−EI)/dx0 = Φ(z)·dμ − φ(z)·dσ.
  EXPECT_NEAR(g[0], Phi * 1.0 - phi * 0.1, 1e-10);
  EXPECT_EQ(g[1], 0.0);
  double out = 0;
  p->evaluateObjectives(x.data(), &out, nullptr, nullptr);
  EXPECT_NEAR(out, -ei, 1e-12);
}

TEST(ProbabilityImprovementProblem, ExpensiveConstraintsBySmModeAndByProbability) {
  testing::LogRecorder log({LoggingFacilityEnum::SBO});
  Acquisition s;
  s.type = PIP::SM;
  s.problem->constraints = {{0, -kFlt, 0.5}, {1, 1.0, 3.0}};  // cheap x0 − x1 ≤ 0.5, expensive in [1, 3]
  s.model = std::make_shared<LinearModel>(2);
  s.model->b[1] = 1.0;  // constraint prediction x0
  s.model->s[1] = 0.25;
  auto p = s.make();
  // The two finite bounds of the one expensive constraint become two entries, lower bound first,
  // both reading model output 1.
  ASSERT_EQ(p->expensiveConstraints().size(), 2u);
  EXPECT_EQ(p->expensiveConstraints()[0].sign, 1);
  EXPECT_EQ(p->expensiveConstraints()[1].sign, -1);
  EXPECT_EQ(p->expensiveConstraints()[1].outputIndex, 1);

  // SM constraints mode: one row per constraint, bounds of the prediction.
  EXPECT_EQ(p->constraintsCount(), 2);
  double lower[3] = {0, 0, 0}, upper[3] = {0, 0, 0};
  p->defineConstraintsBounds(lower, upper);
  EXPECT_EQ(upper[0], 0.5);
  EXPECT_EQ(lower[1], 1.0);
  EXPECT_EQ(upper[1], 3.0);
  // Feasible for both rows: x0 − x1 is 0.25, below 0.5, and the prediction 2 lies within [1, 3].
  const Eigen::Vector2d x(2.0, 1.75);
  double out[3] = {0, 0, 0};
  EXPECT_TRUE(p->computeConstraints(x, out, nullptr));
  EXPECT_EQ(out[0], 0.25);
  EXPECT_EQ(out[1], 2.0);
  EXPECT_EQ(p->threadState().bestPoint.size(), 2u);  // feasible: recorded

  // Probability mode: one row per bound, P(bound holds) ≥ 1 − threshold.
  p->setConstraintsMode(false);
  // Changing the mode empties the thread's best record, so a point accepted under one form of the
  // constraints is not carried over to the other.
  EXPECT_TRUE(p->threadState().bestPoint.empty());
  EXPECT_EQ(p->constraintsCount(), 3);
  p->defineConstraintsBounds(lower, upper);
  // One minus the threshold of 0.5. Row 0 stays the cheap constraint, and rows 1 and 2 are the
  // lower and upper bound of the expensive one.
  EXPECT_EQ(lower[1], 0.5);
  EXPECT_EQ(upper[2], kFlt);
  Eigen::MatrixXd J(3, 2);
  p->computeConstraints(x, out, &J);
  auto Phi = [](double z) { return 0.5 * std::erfc(-z / std::sqrt(2.0)); };
  EXPECT_NEAR(out[1], Phi((2.0 - 1.0) / 0.25), 1e-14);
  EXPECT_NEAR(out[2], Phi((3.0 - 2.0) / 0.25), 1e-14);
  // The prediction 2 is 1 away from either bound and the error is 0.25, so z is 4 in both rows.
  // Raising x0 helps the lower bound exactly as much as it hurts the upper one, hence the opposite
  // signs.
  const double z = 4.0;
  EXPECT_NEAR(J(1, 0), std::exp(-0.5 * z * z) / std::sqrt(2 * M_PI) / 0.25, 1e-12);
  EXPECT_NEAR(J(2, 0), -std::exp(-0.5 * z * z) / std::sqrt(2 * M_PI) / 0.25, 1e-12);
  EXPECT_EQ(J(0, 0), 0.0);  // the cheap constraint has no declared gradient pattern

  // A failing model: the expensive rows are NaN, the cheap one stays.
  s.model->valueStatus = SurrogateModelInterface::FAILED;
  // Still true, because the result speaks only for the cheap constraints. Callers must look for
  // NaN in the expensive rows themselves.
  EXPECT_TRUE(p->computeConstraints(x, out, nullptr));
  EXPECT_EQ(out[0], 0.25);
  EXPECT_TRUE(std::isnan(out[1]));
  EXPECT_EQ(log.containing("Surrogate model call FAILED! Pretending we got UNDEFINED responses").size(), 1u);
}

TEST(ProbabilityImprovementProblem, LocalRestorationIntegerBoxAndMargins) {
  testing::LogRecorder log({LoggingFacilityEnum::SBO});
  Acquisition s;
  s.mode = PIP::LOCAL_FRP;
  s.radius = 1;
  s.problem->integerFirst = true;
  s.problem->objectiveCost = 0;  // the acquisition problem needs no model here
  auto p = s.make();
  // The recipe asked for EI, which a cheap objective rules out in NORMAL mode; local restoration
  // runs as SM instead.
  EXPECT_EQ(p->type().value(), PIP::SM);
  // No initial guess on this thread: 0 with a zero gradient.
  Eigen::VectorXd g;
  EXPECT_EQ(p->computeObjective(Eigen::Vector2d(3, 4), &g), 0.0);
  EXPECT_EQ(g, Eigen::Vector2d::Zero());
  p->setInitialGuess(Eigen::Vector2d(2.4, 1.0));
  double lower[2], upper[2];
  p->defineBounds(lower, upper);
  // Radius 1 around 2.4 spans 1.4 to 3.4, and rounding outward gives 1 to 4. Rounding the guess to
  // 2 first would give 1 to 3. The continuous variable keeps its full range.
  EXPECT_EQ(lower[0], 1.0);
  EXPECT_EQ(upper[0], 4.0);
  EXPECT_EQ(lower[1], 0.0);
  EXPECT_EQ(upper[1], 10.0);
  int32_t types[2];
  p->defineVariablesTypes(types);
  EXPECT_EQ(types[0], 1);
  // 0.5·κ·‖x − g‖² with κ = 1/‖g‖².
  const double kappa = 1.0 / (2.4 * 2.4 + 1.0);
  // The point is 1 away from the guess in both coordinates, so the squared distance is 2 and the
  // value equals κ = 1 / 6.76, about 0.148, as does each gradient component.
  EXPECT_NEAR(p->computeObjective(Eigen::Vector2d(3.4, 2.0), &g), 0.5 * kappa * 2.0, 1e-15);
  EXPECT_NEAR(g[0], kappa, 1e-15);

  // Margins of a GENERIC two-sided expensive constraint while a DoE criterion runs.
  struct FixedDoE : DoECriterionInterface {
    FixedDoE() : DoECriterionInterface(nullptr, false) {}
    // The value is not checked. What matters is that a criterion is given, which turns the
    // requested EI into DOE.
    double evaluate(const Eigen::VectorXd&, double, double, int32_t) override { return 2.0; }
    int32_t dataSize() const override { return 0; }
  };
  // The factor is the expected margin as a fraction of the distance between the two bounds.
  struct MarginCase {
    int32_t feasible, infeasible;
    double factor;
  };
  // Both cases have one infeasible design in four, but the second has twice as many designs and
  // half the margin: 0.5 against 0.25 on the range 1 to 5.
  for (const auto& c : std::vector<MarginCase>{{3, 1, 0.125}, {6, 2, 0.0625}}) {
    Acquisition d;
    d.doe = std::make_shared<FixedDoE>();
    d.problem->constraints = {{1, 1.0, 5.0}, {1, 0.0, 2.0, 0}};
    auto q = d.make();
    EXPECT_EQ(q->type().value(), PIP::DOE);
    q->adjustExpensiveConstraintMargins(c.feasible, c.infeasible);
    EXPECT_DOUBLE_EQ(q->expensiveConstraints()[0].margin, 4.0 * c.factor);
    EXPECT_DOUBLE_EQ(q->expensiveConstraints()[1].margin, 4.0 * c.factor);
    EXPECT_EQ(q->expensiveConstraints()[2].margin, 0.0);  // LINEAR keeps 0
    // Two slots are enough because a thread starts in SM constraints mode, with one row per
    // constraint. Probability mode would write four rows here.
    double lo[2] = {0, 0}, up[2] = {0, 0};
    q->defineConstraintsBounds(lo, up);
    // Margins move both bounds inward: [1.5, 4.5] in the first case and [1.25, 4.75] in the
    // second.
    EXPECT_DOUBLE_EQ(lo[0], 1.0 + 4.0 * c.factor);
    EXPECT_DOUBLE_EQ(up[0], 5.0 - 4.0 * c.factor);
  }
}

TEST(ProbabilityImprovementProblem, GlobalRestorationMinimizesTheExpensiveViolation) {
  testing::LogRecorder log({LoggingFacilityEnum::SBO});
  Acquisition s;
  s.mode = PIP::GLOBAL_FRP;
  s.type = PIP::SM;
  s.problem->constraints = {{1, 1.0, kFlt}};  // expensive x0 ≥ 1
  s.model = std::make_shared<LinearModel>(2);
  s.model->b[1] = 1.0;
  auto p = s.make();
  EXPECT_EQ(p->constraintsCount(), 0);  // only cheap constraints stay constraints
  const double tolerance = options()->getDouble("/Convergence/constraints_tolerance");
  Eigen::VectorXd g;
  // Violation (b − x0)·s / max(|b|, 1) − tolerance: negative where the bound holds.
  EXPECT_NEAR(p->computeObjective(Eigen::Vector2d(3.0, 0.0), &g), -2.0 - tolerance, 1e-15);
  // One unit more of x0 lowers the violation by one, since the scale max(|1|, 1) is 1. The slope
  // stays −1 although the bound already holds, as the violation is not cut off at zero.
  EXPECT_EQ(g[0], -1.0);
  EXPECT_EQ(p->threadState().bestValue, (std::vector<double>{-2.0 - tolerance}));
  EXPECT_NEAR(p->computeObjective(Eigen::Vector2d(0.5, 0.0), nullptr), 0.5 - tolerance, 1e-15);
  EXPECT_EQ(p->threadState().bestPoint, (std::vector<double>{3.0, 0.0}));  // the better one stays
}

TEST(ProbabilityImprovementProblem, ProgressRecordsTheBestReportedDesign) {
  testing::LogRecorder log({LoggingFacilityEnum::SBO});
  Acquisition s;
  auto p = s.make();
  const double x1[2] = {1, 1}, x2[2] = {2, 2};
  const double f1 = 3.0, f2 = 1.0;
  DesignVectorRef xs[2] = {{2, x1}, {2, x2}};
  DesignVectorRef fs[2] = {{1, &f1}, {1, &f2}};
  DesignStatus statuses[2];
  // A terminated solve must leave the record empty even though it reports designs.
  p->reportIntermediateResults(int32_t(OptimizerStatusEnum::USER_TERMINATED), 2, statuses, xs, fs, nullptr, nullptr);
  EXPECT_TRUE(p->threadState().bestPoint.empty());
  EXPECT_EQ(log.containing("Surrogated problem collected no solutions").size(), 1u);
  // The same designs now count, and the lower objective value, 1 against 3, decides which one is
  // kept.
  p->reportIntermediateResults(int32_t(OptimizerStatusEnum::SUCCESS), 2, statuses, xs, fs, nullptr, nullptr);
  EXPECT_EQ(p->threadState().bestPoint, (std::vector<double>{2, 2}));
  EXPECT_EQ(p->threadState().bestValue, (std::vector<double>{1.0}));
}

// A criterion gradient at a point asks the model for one pass there, whatever the criterion
// needs besides (values, errors, their gradients), and the value at a point already passed
// with gradients costs none.
TEST(ProbabilityImprovementProblem, OnePredictionPassPerPoint) {
  testing::LogRecorder log({LoggingFacilityEnum::SBO});
  struct Case {
    PIP::TypeEnum type;
    bool gradientFirst;
    int passes;
  };
  // The last case costs two passes: the value query leaves a cached pass without gradients, so the
  // gradient query at the same point needs another.
  const Case cases[] = {{PIP::EI, true, 1}, {PIP::PI, true, 1}, {PIP::SM, true, 1}, {PIP::EI, false, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "type " << int(c.type)
                                      << (c.gradientFirst ? ", gradient first" : ", value first"));
    Acquisition s;
    s.type = c.type;
    s.target = 1.0;
    auto model = std::make_shared<CachingModel>(1);
    model->b[0] = 1.0;
    model->t[0] = 0.1;
    s.model = model;
    auto p = s.make();
    // Construction queries the model too, so the count restarts here.
    model->passes = 0;
    const Eigen::Vector2d x(0.4, 3.0);
    Eigen::VectorXd g;
    double withGradient, alone;
    if (c.gradientFirst) {
      withGradient = p->computeObjective(x, &g);
      alone = p->computeObjective(x, nullptr);
    } else {
      alone = p->computeObjective(x, nullptr);
      withGradient = p->computeObjective(x, &g);
    }
    EXPECT_EQ(model->passes, c.passes);
    // Exact equality is intended: asking for the gradient must not change the value.
    EXPECT_EQ(withGradient, alone);
  }
}

}  // namespace
}  // namespace qx::opt
