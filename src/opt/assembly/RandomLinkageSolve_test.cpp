// Random linkage over the real adapter chain (user problem, user layer, multi-objective
// adapter, the single-objective view it runs on): the sample-size limit, the stop before the first
// sample, the local mode of a low intensity or a non-generic objective, and the probes that carry
// a search on from a saddle.

#include "opt/assembly/InstallOptimizer.h"
#include "opt/common/CommonTestSupport.h"
#include "opt/common/OptionsList.h"
#include "opt/common/Registry.h"
#include "opt/global/RandomLinkage.h"
#include "opt/nlp/NLPAdapter.h"
#include "opt/problem/MOPAdapter.h"
#include "opt/problem/UserInterface.h"
#include "opt/solverapi/Convergence.h"
#include "opt/solverapi/OptimizationProblemDetails.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qx::opt {
namespace {

using testing::LogRecorder;

// Σ (x_i² − cos(3 x_i)) on [−2, 2]³ from (1.5, −1, 0.5), declared with the given linearity.
class Wavy : public UserProblemInterface {
 public:
  // The linearity only passes through to the solver and does not change the function itself. The
  // tests use 2 where the global search shall run and 1 for an objective that must fall back to
  // local mode.
  explicit Wavy(int32_t linearity) : linearity_(linearity) {}
  int32_t variablesCount() override { return 3; }
  void defineBounds(double* l, double* u) override { std::fill(l, l + 3, -2.0), std::fill(u, u + 3, 2.0); }
  bool defineInitialGuess(double* x) override {
    x[0] = 1.5, x[1] = -1, x[2] = 0.5;
    return true;
  }
  int32_t objectivesCount() override { return 1; }
  void defineObjectivesLinearity(int32_t* l) override { l[0] = linearity_; }
  void evaluateObjectives(const double* x, double* out, const int32_t*, SampleIteratorPtr) override {
    out[0] = 0;
    for (int i = 0; i < 3; ++i) out[0] += x[i] * x[i] - std::cos(3 * x[i]);
  }
  // The outputs are optional one by one: a call may ask for the sparsity pattern, the values or
  // both, so each pointer is tested before it is written, while the count is written in every
  // call. The derivative of −cos(3x) is +3 sin(3x); at x = 0.5 the entry is 1 + 3 sin(1.5) ≈ 3.99.
  void evaluateObjectivesGradients(const double* x, int32_t* nonZeros, int32_t* rows, int32_t* columns, double* out,
                                   const int32_t*, SampleIteratorPtr) override {
    *nonZeros = 3;
    for (int i = 0; i < 3; ++i) {
      if (rows) rows[i] = 0;
      if (columns) columns[i] = i;
      if (out) out[i] = 2 * x[i] + 3 * std::sin(3 * x[i]);
    }
  }

 private:
  int32_t linearity_;
};

// x0² − x1² + x1⁴ on [−2, 2]² from (1.5, 0): a gradient search stays on x1 = 0 and ends at the
// saddle (0, 0); the minima are (0, ±1/√2) with −1/4.
class Saddle : public UserProblemInterface {
 public:
  int32_t variablesCount() override { return 2; }
  void defineBounds(double* l, double* u) override { std::fill(l, l + 2, -2.0), std::fill(u, u + 2, 2.0); }
  bool defineInitialGuess(double* x) override {
    // The second coordinate must be exactly 0. Any other start would give the gradient a component
    // along x1, and a descent could leave the axis without the help of a probe.
    x[0] = 1.5, x[1] = 0;
    return true;
  }
  int32_t objectivesCount() override { return 1; }
  void defineObjectivesLinearity(int32_t* l) override { l[0] = 2; }
  void evaluateObjectives(const double* x, double* out, const int32_t*, SampleIteratorPtr) override {
    out[0] = x[0] * x[0] - x[1] * x[1] + x[1] * x[1] * x[1] * x[1];
  }
  void evaluateObjectivesGradients(const double* x, int32_t* nonZeros, int32_t* rows, int32_t* columns, double* out,
                                   const int32_t*, SampleIteratorPtr) override {
    *nonZeros = 2;
    // Both entries belong to the pattern even where a derivative vanishes, so the pattern is the
    // same at every point, including the start, where the x1 entry is 0.
    for (int i = 0; i < 2; ++i) {
      if (rows) rows[i] = 0;
      if (columns) columns[i] = i;
    }
    // At the start (1.5, 0) this gives (3, 0), so the step has no x1 part. At x1 = 1/√2 the second
    // entry is −1.414 + 1.414 = 0, which confirms the minima named above.
    if (out) out[0] = 2 * x[0], out[1] = -2 * x[1] + 4 * x[1] * x[1] * x[1];
  }
};

struct Outcome {
  SolveResult result;
  // Held by value, since the view's current point moves during the solve; a reference would make
  // start and end the same vector.
  Eigen::VectorXd start, end;
  double startTrust = 0, endTrust = 0;
};

// A convergence record of the options with the given intensity and global iterations.
std::shared_ptr<const Convergence> convergence(
    const std::shared_ptr<OptionsList>& options, double intensity, int globalIterations,
    EnumWrapper<OptimizationProblemFlavorEnum> flavor = OptimizationProblemFlavorEnum::GENERIC) {
  // The details only supply the defaults. The final record repeats them field by field and
  // replaces the global iterations, the intensity, the flavor and a few switches. The constructor
  // arguments are positional and many neighbours share a type, so a swapped pair would still
  // compile.
  OptimizationProblemDetails details(options, nullptr);
  details.setGlobalPhaseIntensity(intensity);
  const auto c = details.createConvergence();
  return std::make_shared<Convergence>(
      c->gradientToleranceIsAbsolute(), c->gradientTolerance(), c->robustGradientTolerance(), c->coordinateTolerance(),
      c->objectiveTolerance(), c->robustObjectiveTolerance(), c->constraintsTolerance(),
      c->robustConstraintsTolerance(), c->maximalIterationsSetting(), globalIterations, c->maximalAmendAttempts(),
      intensity, false, c->mopIsGlobal(), flavor, c->exactLimits(), c->auxiliaryValue(), c->smoothObjectives(),
      c->smoothConstraints(), c->assumePositiveHessian(), false, 0, 0, c->maximalConcurrency(),
      c->designSpaceLogVolume(), c->auxiliaryCount());
}

// Builds the whole adapter chain anew for each call, so no point or trust value carries over from
// one run to the next. The linearity matters only when no problem is passed; a given problem, such
// as Saddle, declares its own.
Outcome run(const std::shared_ptr<OptionsList>& options, int32_t linearity, double intensity, int globalIterations,
            std::shared_ptr<UserProblemInterface> problem = nullptr,
            EnumWrapper<OptimizationProblemFlavorEnum> flavor = OptimizationProblemFlavorEnum::GENERIC) {
  if (!problem) problem = std::make_shared<Wavy>(linearity);
  auto layer = std::make_shared<UserInterface>(problem, 0.0, nullptr, nullptr, 512, OPTIMAL_SELECTION_EXTENDED, 0.0);
  auto mop = std::make_shared<MOPAdapter>(options, layer);
  // One weight, for the one objective that both test problems have.
  auto view = std::make_shared<NLPAdapter>(options, mop, Eigen::VectorXd::Ones(1));
  Outcome r;
  // Point and trust have to be read before the solve, because the solver works on this same view
  // and leaves its final point there.
  r.start = *view->currentPoint();
  r.startTrust = view->frameTrust();
  RandomLinkage solver(options);
  solver.solve(r.result, view, convergence(options, intensity, globalIterations, flavor), nullptr);
  r.end = *view->currentPoint();
  r.endTrust = view->frameTrust();
  return r;
}

TEST(RandomLinkageSolve, SampleSizeLimitAndTheStopBeforeTheFirstSample) {
  installOptimizer();
  LogRecorder log({LoggingFacilityEnum::RandomLinkage});
  const auto options = std::make_shared<OptionsList>(Registry::instance());
  // The limit of 50 lies under the 505 that the ratio allows, so the smaller of the two becomes
  // the sample size. The solver takes its options at construction inside run, hence the value is
  // set first.
  options->setValue("/Algorithms/RandomLinkage/maximal_sample", 50);
  const Outcome limited = run(options, 2, 0.5, 100000);
  EXPECT_EQ(log.containing("Globalization intensity 0.5, max sample 50 max sample ratio 505 => sample size 50").size(),
            1u);
  EXPECT_EQ(log.containing("RL STARTED for max sample size 50 [").size(), 1u);

  // Zero global iterations leave no room for even one sample. The recorder still holds the first
  // run's messages, so a count of 1 also says that the first run was not limited this way.
  const Outcome none = run(options, 2, 0.5, 0);
  EXPECT_EQ(log.containing("Allowed iterations count 0 limits maximal sample size").size(), 1u);
  EXPECT_EQ(none.result.first, MAXIMAL_ITERATIONS_REACHED);
  EXPECT_EQ(none.result.second, ConvergenceStatusEnum::NEED_TO_CONTINUE);
  // Compared exactly, not within a tolerance: a run stopped before its first sample must leave the
  // view's point and trust untouched.
  EXPECT_EQ(none.end, none.start);
  EXPECT_EQ(none.endTrust, none.startTrust);
}

TEST(RandomLinkageSolve, LowIntensityOrANonGenericObjectiveRunsOneLocalSearch) {
  installOptimizer();
  const auto options = std::make_shared<OptionsList>(Registry::instance());
  // Each case has one reason for local mode and lacks the other: generic linearity 2 with the low
  // intensity 0.009, then linearity 1 with the full intensity 1.0.
  for (const auto& [linearity, intensity] : {std::pair<int32_t, double>{2, 0.009}, {1, 1.0}}) {
    // A recorder for each case keeps the counts below separate; one shared by the loop would find
    // two local searches in the second round.
    LogRecorder log({LoggingFacilityEnum::RandomLinkage});
    const Outcome r = run(options, linearity, intensity, 100000);
    EXPECT_EQ(log.containing("START local search").size(), 1u) << linearity;
    // The expected text is built from the status the run returned, so the test pins the local-mode
    // mark and the agreement of log and result, not one particular status.
    EXPECT_EQ(
        log.containing("RL FINISHED with status " + std::string(r.result.first.toString()) + " [local mode]").size(),
        1u);
    // Guards against a search that is logged but never moves the point.
    EXPECT_NE(r.end, r.start);
  }
}

// A search of the caller's problem that ends at the saddle goes on from a lower probe to a
// minimum; the criterion of a surrogate-based search takes the end of its search as it is.
TEST(RandomLinkageSolve, ProbesCarryOnFromASaddleExceptInSurrogateCriteria) {
  installOptimizer();
  const auto options = std::make_shared<OptionsList>(Registry::instance());
  // The second field is how often the log reports going on beside a lower point, the third the
  // expected distance of the end from the x1 = 0 axis: √0.5 ≈ 0.707 at a minimum, 0 at the saddle.
  const struct {
    OptimizationProblemFlavorEnum flavor;
    size_t goingOn;
    double x1;
  } cases[] = {{OptimizationProblemFlavorEnum::GENERIC, 1, std::sqrt(0.5)},
               {OptimizationProblemFlavorEnum::PI_INTERNAL_AUXILIARY_PROBLEM, 0, 0.0},
               {OptimizationProblemFlavorEnum::QFT_INTERNAL_AUXILIARY_PROBLEM, 0, 0.0}};
  for (const auto& c : cases) {
    LogRecorder log({LoggingFacilityEnum::RandomLinkage});
    // The intensity 0.009 keeps the run in local mode, so a minimum can be reached only through
    // the probes and not through another random start. The 2 is ignored here because a problem is
    // given.
    const Outcome r = run(options, 2, 0.009, 100000, std::make_shared<Saddle>(), c.flavor);
    const std::string name = EnumWrapper<OptimizationProblemFlavorEnum>(c.flavor).toString();
    EXPECT_EQ(log.containing("beside a lower point").size(), c.goingOn) << name;
    EXPECT_NEAR(r.end[0], 0.0, 1e-3) << name;
    // The problem is symmetric in x1, so either minimum is a valid end and only the absolute value
    // is checked. The first coordinate is 0 at the saddle and at both minima alike.
    EXPECT_NEAR(std::fabs(r.end[1]), c.x1, 1e-3) << name;
  }
}

}  // namespace
}  // namespace qx::opt
