/*
 * Checks how an adaptive run settles on a criterion, turns it into a function to be minimised, and
 * places the next point by annealing over a box or by scanning a grid. Stub models return an
 * accuracy estimate given as a plain lambda, so the best point of each case is known beforehand. A
 * small wrapper builds the run with options and collects its messages, while the problems are set
 * up by hand and passed in together with a model. Tests that anneal call allocateResult first,
 * because a placed point goes both to the problem and to the run's result.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "anvil/doe/techniques/TechniqueTesting.h"
#include "anvil/doe/techniques/adaptive/AdaptiveDoe.h"
#include "anvil/qx/callback/Blackbox.h"
#include "tarn/model/FunctionInterfaces.h"
#include "tarn/model/SomeFunction.h"
#include "toolbox/exception/Exception.h"

namespace qv {
namespace k4core {
namespace qxdoe {
namespace {

namespace ex = qv::toolbox::exception;
using adaptive::ContinuousProblem;
using adaptive::DiscreteProblem;
using testing::failureMessage;
using testing::Messages;
using C = AdaptiveCriterion;

// Its presence is what matters: it makes the run count as one with a source of responses. The
// evaluation writes nothing, so a test must not depend on values coming from it.
struct NoBlackbox : qx::Blackbox {
  uint32_t defineNumberOfFunctions() override { return 1; }
  uint32_t defineNumberOfVariables() override { return 1; }
  void defineFunctions(uint64_t, const double*, uint64_t, double*, uint64_t) override {}
  void defineVariablesBounds(double*, double*) override {}
};

// An accuracy estimate given as a function of the point.
struct FunctionPredictor : model::SomeErrorPredictor, model::ErrorPredictorInfo {
  // The coordinates of the point lie incx apart, so the second one is x[incx] and not x[1]; the
  // lambdas below follow this with their second argument.
  std::function<double(const double*, int64_t)> error;
  int64_t inputs = 1;
  std::string text = "test";
  const model::ErrorPredictorInfo& info() const override { return *this; }
  int64_t sizeX() const override { return inputs; }
  int64_t sizeF() const override { return 1; }
  // Writes a single estimate for a single point and leaves the gradient output untouched, so only
  // criteria that work without gradients can be tested with it.
  void calc(const double* x, int64_t incx, double* errors, int64_t, double*, int64_t,
            model::GradientOutputOrder) const override {
    if (errors) *errors = error(x, incx);
  }
  const std::string& name() const override { return text; }
  const std::string& description() const override { return text; }
  int flags() const override { return 1; }
};

// A one-output model with that estimate (or without any predictor).
struct ErrorModel : model::SomeFunction, model::SomeFunctionWithErrorPrediction {
  FunctionPredictor predictor;
  bool withPredictor;
  // With the last argument false, size() reports zero predictors although the member still exists,
  // which stands for a model without an accuracy estimate.
  ErrorModel(int64_t n, std::function<double(const double*, int64_t)> e, bool with = true) : withPredictor(with) {
    predictor.error = std::move(e);
    predictor.inputs = n;
  }
  VariableInfo variableInfo(VariableCausality, int64_t) const override { return {}; }
  int64_t sizeX() const override { return predictor.inputs; }
  int64_t sizeF() const override { return 1; }
  // The prediction is zero everywhere, so that the error estimate alone can tell two points apart.
  bool calc(const double*, int64_t, double* f, int64_t, double*, int64_t, model::GradientOutputOrder) const override {
    if (f) *f = 0.0;
    return true;
  }
  void save(vex::qx::IFile*) const override {}
  SomeFunction* clone() const override { return new ErrorModel(*this); }
  std::string writeHRF(model::HRFWriter&) const override { return std::string(); }
  uint64_t size() const override { return withPredictor ? 1 : 0; }
  const model::SomeErrorPredictor& getErrorPredictor(uint64_t) const override { return predictor; }
  SomeFunction* removeErrorPrediction() const override { return nullptr; }
};

// The messages are declared before the run because the run keeps a pointer to them as its logger;
// members are destroyed in reverse order, so the log outlives the run.
struct Doe {
  Messages messages;
  std::unique_ptr<AdaptiveDoe> doe;
  explicit Doe(const std::map<std::string, std::string>& opts, bool blackbox = false, std::size_t dimension = 1) {
    doe.reset(new AdaptiveDoe(blackbox ? std::make_shared<NoBlackbox>() : nullptr));
    doe->setLogger(&messages, 0);
    for (const auto& o : opts) doe->setOption("/QXDOE/" + o.first, o.second);
    // One unit interval per input. The discrete tests use problems with wider ranges of their own
    // and need from here just the right number of inputs.
    doe->setBounds(BoxDefinition(dimension, {0.0, 1.0}));
  }
  // Compares the beginning of a message, for texts that end in a computed value which a test
  // cannot state exactly.
  bool logged(const std::string& prefix) const {
    for (const auto& m : messages.got)
      if (m.second.compare(0, prefix.size(), prefix) == 0) return true;
    return false;
  }
};

// The outcome depends on whether responses can be had, from a callback or from the initial sample.
// With either source Auto becomes IntegratedMseGainMaxVar, and with neither it becomes Uniform.
TEST(AdaptiveCriteria, CriterionResolvedAgainstTheRun) {
  Doe withBlackbox({}, true);
  EXPECT_EQ(withBlackbox.doe->selectOptimizationCriterion(), C::IntegratedMseGainMaxVar);
  EXPECT_TRUE(withBlackbox.messages.has(0, "The optimization criterion is set to IntegratedMseGainMaxVar (was Auto)."));
  Doe chosen(std::map<std::string, std::string>{{"Adaptive/Criterion", "MaximumVariance"}}, true);
  EXPECT_EQ(chosen.doe->selectOptimizationCriterion(), C::MaximumVariance);

  // Falling back from Auto to Uniform is silent, whereas an explicit criterion that needs
  // responses is refused with an exception in the next case.
  Doe inputsOnly({});
  EXPECT_EQ(inputsOnly.doe->selectOptimizationCriterion(), C::Uniform);
  EXPECT_TRUE(inputsOnly.messages.got.empty());
  Doe refused(std::map<std::string, std::string>{{"Adaptive/Criterion", "MaximumVariance"}});
  EXPECT_EQ(
      failureMessage<ex::InvalidProblem>([&] { refused.doe->selectOptimizationCriterion(); }),
      "The optimization criterion is reset to Uniform (was MaximumVariance) because neither the response callback "
      "nor responses part of the initial sample were given.");

  // The same run changes its mode once responses arrive. The inputs have to be set first, since
  // setInitialY compares its row count with theirs.
  const double x[] = {0.1, 0.2}, y[] = {1, 2};
  Doe sampled({});
  sampled.doe->setInitialX(x, 2, 1, 1);
  EXPECT_TRUE(sampled.doe->detectInputOnlyMode(C::Uniform));
  sampled.doe->setInitialY(y, 2, 1, 1);
  EXPECT_EQ(sampled.doe->selectOptimizationCriterion(), C::IntegratedMseGainMaxVar);
  EXPECT_FALSE(sampled.doe->detectInputOnlyMode(C::IntegratedMseGainMaxVar));
  // Inputs alone are normally accepted with Uniform, but internal validation has nothing to
  // compare without responses, so the same call raises here.
  Doe validated(std::map<std::string, std::string>{{"Adaptive/InternalValidation", "true"}});
  validated.doe->setInitialX(x, 2, 1, 1);
  EXPECT_EQ(failureMessage<ex::InvalidProblem>([&] { validated.doe->detectInputOnlyMode(C::Uniform); }),
            "Internal validation requires either blackbox or output values!");
}

// Each stored value is repeated in all coordinates, so the points lie on the diagonal of the unit
// box: 0.5 in two dimensions gives (0.5, 0.5). All variables are free, hence a compressed vector
// has the full length.
std::unique_ptr<ContinuousProblem> lineProblem(std::size_t dimension, std::initializer_list<double> stored) {
  std::unique_ptr<ContinuousProblem> p(new ContinuousProblem(BoxDefinition(dimension, {0.0, 1.0}), 3));
  for (std::size_t k = 0; k < dimension; ++k)
    p->addVariable(static_cast<int64_t>(k), 0, 1, ContinuousProblem::Continuous);
  p->allocate(0, 64, 0);
  for (double v : stored) {
    std::vector<double> x(dimension, v);
    p->appendCompressedVector(x.data(), nullptr);
  }
  return p;
}

TEST(AdaptiveCriteria, CriterionFunctions) {
  Doe run({});
  auto problem = lineProblem(1, {0.2, 0.8});
  const double at[] = {0.5};
  // No model: the spread criterion with a Debug line.
  const CriterionFunction fallback = run.doe->createLocalCriterionCalculator(*problem, nullptr, C::MaximumVariance);
  EXPECT_TRUE(run.messages.has(0,
                               "Cannot use `MaximumVariance` optimization criterion because no approximation model "
                               "exists. Instead, `Uniform` criterion is used."));
  // The nearest stored point is 0.3 away on either side of 0.5. The distance is negated because
  // criteria are minimised, so the emptiest place gets the lowest value.
  EXPECT_DOUBLE_EQ(fallback(at, 1), -0.3);
  auto empty = lineProblem(1, {});
  // With no stored point the nearest distance is infinite, and its negation is minus infinity.
  EXPECT_EQ(run.doe->createLocalCriterionCalculator(*empty, nullptr, C::Uniform)(at, 1),
            -std::numeric_limits<double>::infinity());

  ErrorModel model(1, [](const double* x, int64_t) { return 2.0 * x[0]; });
  // The estimate at 0.5 is 2 * 0.5 = 1, negated for the same reason as the distance above.
  EXPECT_DOUBLE_EQ(run.doe->createLocalCriterionCalculator(*problem, &model, C::MaximumVariance)(at, 1), -1.0);
  ErrorModel noPredictor(
      1, [](const double*, int64_t) { return 0.0; }, false);
  // A missing predictor does not stop the function from being created; the failure comes at the
  // first call, which is why the call sits inside the lambda.
  const CriterionFunction broken = run.doe->createLocalCriterionCalculator(*problem, &noPredictor, C::MaximumVariance);
  EXPECT_EQ(failureMessage<ex::GeneralAlgorithmError>([&] { broken(at, 1); }),
            "Cannot evaluate the maximum variance criterion.");

  // Here creation itself fails, and the caller learns it from an empty function and a logged
  // message, not from an exception.
  EXPECT_FALSE(run.doe->createLocalCriterionCalculator(*problem, &model, C::IntegratedMseGainMaxVar));
  EXPECT_TRUE(run.logged("Cannot evaluate objective: "));
}

TEST(AdaptiveCriteria, ContinuousAnnealingWindowAndIterations) {
  // A flat criterion stops on the improvement ratio as soon as the history window fills:
  // after window - 1 iterations, the window being half the default iteration count.
  struct Case {
    std::size_t k;
    int stoppedAfter;
  };
  // Two inputs give a window of 350, half of 700 default iterations, so the stop comes after 349.
  // Ten inputs give 750 of 1500 and thirty give 1500 of 3000.
  for (const Case& c : {Case{2, 349}, Case{10, 749}, Case{30, 1499}}) {
    Doe run({}, false, c.k);
    auto problem = lineProblem(c.k, {0.5});
    ErrorModel flat(static_cast<int64_t>(c.k), [](const double*, int64_t) { return 1.0; });
    run.doe->allocateResult(8, 0);
    run.doe->annealContinuousCandidates(*problem, &flat, C::MaximumVariance);
    EXPECT_TRUE(run.logged("Simulated annealing is stopped after " + std::to_string(c.stoppedAfter) +
                           " iterations on reaching the minimum ratio of improvement"))
        << c.k;
    // The problem holds the stored point and the placed one, while the result has just the placed
    // one, because the stored point was never uploaded to the run.
    EXPECT_EQ(problem->pointsCount(), 2);
    EXPECT_EQ(run.doe->resultPoints().size(), 1);
  }
  // A criterion that is not flat, with the iteration count set by option, has to end on the count
  // and name that reason in its message.
  Doe limited({{"Adaptive/AnnealingCount", "40"}}, false, 1);
  auto problem = lineProblem(1, {0.5});
  ErrorModel rising(1, [](const double* x, int64_t) { return x[0]; });
  limited.doe->allocateResult(8, 0);
  limited.doe->annealContinuousCandidates(*problem, &rising, C::MaximumVariance);
  EXPECT_TRUE(
      limited.logged("Simulated annealing is stopped after 40 iterations on reaching the maximum number of "
                     "iterations, the value of the optimal point criterion (MaximumVariance) is "));
}

TEST(AdaptiveCriteria, ContinuousAnnealingFindsTheLargestError) {
  Doe run({}, false, 2);
  auto problem = lineProblem(2, {0.1, 0.9});
  // The estimate has a single maximum of 1 at (0.3, 0.6). The search is random, so the checks
  // below allow 0.05 around it.
  ErrorModel peak(2,
                  [](const double* x, int64_t s) { return 1.0 - std::pow(x[0] - 0.3, 2) - std::pow(x[s] - 0.6, 2); });
  run.doe->allocateResult(8, 0);
  run.doe->annealContinuousCandidates(*problem, &peak, C::MaximumVariance);
  const double* placed = problem->pointRow(-1);
  EXPECT_NEAR(placed[0], 0.3, 0.05);
  EXPECT_NEAR(placed[1], 0.6, 0.05);
  // Exact equality is intended: the same coordinates go to the problem and to the result without
  // being computed again.
  EXPECT_EQ(run.doe->resultPoints().row(0)[1], placed[1]);

  auto empty = lineProblem(2, {});
  // Earlier messages are dropped so that the check below proves that a first point is placed
  // without any annealing report.
  run.messages.got.clear();
  run.doe->annealContinuousCandidates(*empty, &peak, C::MaximumVariance);  // the first point: spaced at random
  EXPECT_EQ(empty->pointsCount(), 1);
  EXPECT_TRUE(run.messages.got.empty());

  // When the criterion cannot be built the run still has to deliver a point: a random one is
  // appended to the stored one, which makes two.
  ErrorModel model(2, [](const double*, int64_t) { return 0.0; });
  auto refused = lineProblem(2, {0.5});
  run.doe->annealContinuousCandidates(*refused, &model, C::IntegratedMseGainMaxVar);
  EXPECT_TRUE(run.messages.has(2, "Cannot evaluate objective: return random point."));
  EXPECT_EQ(refused->pointsCount(), 2);
}

// Level i has the value i, so a coordinate read back from a point is also its index within the
// factor.
linalg::Vector levels(int count) {
  linalg::Vector v(count);
  for (int i = 0; i < count; ++i) v[i] = i;
  return v;
}

TEST(AdaptiveCriteria, DiscreteScanTakesTheLowestNodeOfTies) {
  Doe run({}, false, 2);
  // The first factor runs fastest, so node = x0 + 6 * x1; node 7 is 1 + 6 * 1 and node 12 is 0 + 6
  // * 2.
  DiscreteProblem problem(BoxDefinition(2, {0.0, 5.0}), {{0, levels(6)}, {1, levels(5)}}, 2);  // 30 nodes
  problem.allocate(0, 40, 0);
  // Leaves nodes 7, 12, 27, 28 and 29 free, so both nodes of the tie can still be chosen.
  for (uint64_t node : {0, 1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26})
    problem.appendNode(node, nullptr);
  // Nodes 7 = (1, 1) and 12 = (0, 2) carry the largest error.
  ErrorModel ties(
      2, [](const double* x, int64_t s) { return (x[0] == 1 && x[s] == 1) || (x[0] == 0 && x[s] == 2) ? 1.0 : 0.0; });
  run.doe->allocateResult(8, 0);
  run.doe->annealDiscreteCandidates(problem, &ties, C::MaximumVariance);
  EXPECT_EQ(problem.pointRow(-1)[0], 1.0);
  EXPECT_EQ(problem.pointRow(-1)[1], 1.0);

  DiscreteProblem fresh(BoxDefinition(2, {0.0, 5.0}), {{0, levels(6)}, {1, levels(5)}}, 2);
  fresh.allocate(0, 40, 0);
  run.doe->annealDiscreteCandidates(fresh, nullptr, C::Uniform);  // -inf everywhere: node 0
  EXPECT_EQ(fresh.pointRow(-1)[0], 0.0);
  EXPECT_EQ(fresh.pointRow(-1)[1], 0.0);
  // No finite value at any free node while node 0 is taken: the first free node, not node 0 again.
  ErrorModel undefined(2, [](const double*, int64_t) { return std::numeric_limits<double>::quiet_NaN(); });
  run.doe->annealDiscreteCandidates(fresh, &undefined, C::MaximumVariance);
  EXPECT_EQ(fresh.pointRow(-1)[0], 1.0);
  // Thirty nodes less node 0 and node 1, which the two calls took.
  EXPECT_EQ(fresh.freePointsCount(), 28u);

  // A scan of 10^4 free nodes in several blocks: the lowest node of a tie between blocks,
  // and an infinite estimate (no finite criterion) passed over.
  DiscreteProblem wide(BoxDefinition(2, {0.0, 99.0}), {{0, levels(100)}, {1, levels(100)}}, 2);
  wide.allocate(0, 4, 0);
  // With 100 levels a factor, (50, 60) is node 6050 and (10, 90) is node 9010, so the tie goes to
  // the former. The infinite estimate at node 9900 would win if it were not passed over.
  ErrorModel far(2, [](const double* x, int64_t s) {
    if (x[0] == 0 && x[s] == 99) return std::numeric_limits<double>::infinity();
    return (x[0] == 50 && x[s] == 60) || (x[0] == 10 && x[s] == 90) ? 2.0 : 1.0;
  });
  run.doe->annealDiscreteCandidates(wide, &far, C::MaximumVariance);
  EXPECT_EQ(wide.pointRow(-1)[0], 50.0);
  EXPECT_EQ(wide.pointRow(-1)[1], 60.0);

  DiscreteProblem full(BoxDefinition(1, {0.0, 1.0}), {{0, levels(2)}}, 2);
  full.allocate(0, 4, 0);
  full.appendNode(0, nullptr);
  full.appendNode(1, nullptr);
  run.doe->annealDiscreteCandidates(full, nullptr, C::Uniform);
  EXPECT_EQ(full.pointsCount(), 2);  // no free node: nothing appended
}

TEST(AdaptiveCriteria, LargeGridsUseGridAnnealing) {
  // The seed is fixed and the generator is set up before the search, so that the random walk gives
  // the same point in each run.
  Doe run({{"Seed", "5"}}, false, 2);
  run.doe->initializeRandomGenerator();
  DiscreteProblem problem(BoxDefinition(2, {0.0, 999.0}), {{0, levels(1000)}, {1, levels(1000)}}, 2);  // 10^6 nodes
  problem.allocate(0, 20, 0);
  // Node 1001 * k is k + 1000 * k, that is the point (k, k), so all ten stored points lie in a
  // corner far from the maximum at (400, 700).
  for (uint64_t node = 0; node < 10; ++node) problem.appendNode(node * 1001, nullptr);
  ErrorModel bowl(2, [](const double* x, int64_t s) { return -std::fabs(x[0] - 400) - std::fabs(x[s] - 700); });
  run.doe->allocateResult(8, 0);
  run.doe->annealDiscreteCandidates(problem, &bowl, C::MaximumVariance);
  ASSERT_EQ(problem.pointsCount(), 11);
  // Annealing visits a part of the grid only, so the point has to come within 40 of the 1000
  // levels and need not hit the maximum.
  EXPECT_NEAR(problem.pointRow(-1)[0], 400, 40);
  EXPECT_NEAR(problem.pointRow(-1)[1], 700, 40);
  EXPECT_EQ(problem.freePointsCount(), 1000000u - 11u);
}

TEST(AdaptiveCriteria, ReannealingFollowsTheSlopes) {
  // f = 10 x + y: the steeper variable gets the smaller step.
  const CriterionFunction f = [](const double* x, int64_t s) { return 10 * x[0] + x[s]; };
  std::vector<double> t = {1.0, 1.0};
  // The value passed in is f at the given point, 10 * 0.5 + 0.5 = 5.5, and the temperatures in t
  // are updated in place.
  AdaptiveDoe::reannealTemperatures({{0, 1}, {0, 1}}, {0.5, 0.5}, 5.5, t, f);
  // ratio_0 = 1 / (10 / 10) = 1 -> t = 1; ratio_1 = 1 / (10 / 1) = 0.1 -> t = 0.95^ln 0.1.
  EXPECT_NEAR(t[0], 1.0, 1e-9);
  // The logarithm of 0.1 is about -2.303, which gives a temperature near 1.125: the gentler
  // variable is allowed the wider step.
  EXPECT_NEAR(t[1], std::pow(0.95, std::log(0.1)), 1e-9);
}

}  // namespace
}  // namespace qxdoe
}  // namespace k4core
}  // namespace qv
