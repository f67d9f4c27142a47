// The surrogate model builder over the real option set, polytope sampler and models: the
// problem intake and design box, the cheap view, and the generation of initial training sets.

#include "opt/assembly/InstallOptimizer.h"
#include "opt/common/CommonTestSupport.h"
#include "opt/common/DecisionTree.h"
#include "opt/common/LightDesignArchive.h"
#include "opt/common/LoggerManager.h"
#include "opt/common/OptionsList.h"
#include "opt/common/RandomGenerator.h"
#include "opt/common/Registry.h"
#include "opt/adapter/DifferentiationOptions.h"
#include "opt/problem/MOPAdapter.h"
#include "opt/problem/UserInterface.h"
#include "opt/sbo/ProbabilityImprovement.h"
#include "opt/sbo/SurrogateModelBuilder.h"
#include "opt/solverapi/SBOBudgetModel.h"
#include "opt/surrogate/SurrogateModelInterface.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <vector>

namespace qx::opt {
namespace {

using testing::LogRecorder;
// The largest finite float, held in a double. As a bound it means "no limit": it is the default
// upper side of a constraint here, and the intake test expects a variable bounded at its negative
// to be refused as unbounded.
const double kFltMax = 3.4028234663852886e38;

// A configurable problem: n variables in [lo, hi] (integer ones marked), objective
// Σ (x_i − 1)² with the given cost, and constraints c_j = x0 + j·x1 with the given costs
// and bounds [1, +∞).
class Configurable : public UserProblemInterface {
 public:
  int32_t n = 2;
  double lo = -2, hi = 2;
  std::vector<int32_t> types;
  // The length sets the number of objectives, so clearing it leaves a pure constraint problem.
  // Cost 0 marks a cheap response and 1 an expensive one that is worth modelling; the intake test
  // expects 2 to be refused.
  std::vector<int32_t> objectiveCosts{1};
  std::vector<int32_t> constraintCosts;
  // These may be shorter than constraintCosts: a constraint without an entry gets lower bound 1 or
  // upper bound kFltMax, so a test states only the side it changes.
  std::vector<double> cLower, cUpper;
  // Hooks that run before anything is written, so a test can make the bounds query or a constraint
  // evaluation throw while the output arrays are still untouched.
  std::function<void()> onBounds;
  std::function<void()> onConstraints;
  // objectiveSingles counts direct single evaluations alone, as the batch form takes its own inner
  // calls back out. The batch counters go up once per call, whatever the number of designs in it.
  int objectiveBatches = 0, constraintBatches = 0, objectiveSingles = 0;
  std::vector<int32_t> lastObjectiveMask;

  int32_t variablesCount() override { return n; }
  void defineVariablesTypes(int32_t* t) override {
    // With types empty nothing is written, and the array keeps what the caller put there. A list
    // shorter than n marks just the leading variables.
    for (size_t i = 0; i < types.size(); ++i) t[i] = types[i];
  }
  void defineBounds(double* l, double* u) override {
    if (onBounds) onBounds();
    std::fill(l, l + n, lo);
    std::fill(u, u + n, hi);
  }
  int32_t objectivesCount() override { return int32_t(objectiveCosts.size()); }
  void defineObjectivesCosts(int32_t* c) override { std::copy(objectiveCosts.begin(), objectiveCosts.end(), c); }
  int32_t constraintsCount() override { return int32_t(constraintCosts.size()); }
  void defineConstraintsCosts(int32_t* c) override { std::copy(constraintCosts.begin(), constraintCosts.end(), c); }
  void defineConstraintsBounds(double* l, double* u) override {
    for (size_t j = 0; j < constraintCosts.size(); ++j) {
      l[j] = j < cLower.size() ? cLower[j] : 1.0;
      u[j] = j < cUpper.size() ? cUpper[j] : kFltMax;
    }
  }
  // The mask is recorded but does not limit the work: each objective gets the same sum of squares.
  // At (0.5, 2) that is 0.25 + 1 = 1.25.
  void evaluateObjectives(const double* x, double* out, const int32_t* mask, SampleIteratorPtr) override {
    ++objectiveSingles;
    if (mask) lastObjectiveMask.assign(mask, mask + objectiveCosts.size());
    for (size_t j = 0; j < objectiveCosts.size(); ++j) {
      out[j] = 0;
      for (int32_t i = 0; i < n; ++i) out[j] += (x[i] - 1) * (x[i] - 1);
    }
  }
  void evaluateObjectivesBatch(const double* x, const int32_t* xo, double* out, const int32_t* oo, int32_t count,
                               const int32_t* mask, SampleIteratorPtr s) override {
    ++objectiveBatches;
    // xo and oo are offsets counted in doubles, not design numbers, so designs and results need
    // not lie next to each other in their arrays.
    for (int32_t d = 0; d < count; ++d) evaluateObjectives(x + xo[d], out + oo[d], mask, s);
    // The loop went through the single form and raised its counter once per design; a batch of 4
    // adds 4 there and removes 4 here.
    objectiveSingles -= count;
  }
  void evaluateConstraints(const double* x, double* out, const int32_t*, SampleIteratorPtr) override {
    if (onConstraints) onConstraints();
    // The index j is the weight of x1, so constraints differ by position: at (0.5, 2) constraint 0
    // gives 0.5 and constraint 2 gives 0.5 + 2·2 = 4.5.
    for (size_t j = 0; j < constraintCosts.size(); ++j) out[j] = x[0] + double(j) * x[1];
  }
  void evaluateConstraintsBatch(const double* x, const int32_t* xo, double* out, const int32_t* oo, int32_t count,
                                const int32_t* mask, SampleIteratorPtr s) override {
    ++constraintBatches;
    for (int32_t d = 0; d < count; ++d) evaluateConstraints(x + xo[d], out + oo[d], mask, s);
  }
};

// The installation comes first because the list is built from the registry. Each Fixture goes
// through here, so installOptimizer is called many times within one process.
std::shared_ptr<OptionsList> allOptions() {
  installOptimizer();
  return std::make_shared<OptionsList>(Registry::instance());
}

// One builder with its own options and random stream per test case. Members are initialized in
// declaration order, and the builder's initializer uses options, so options has to stay declared
// before it.
struct Fixture {
  std::shared_ptr<OptionsList> options = allOptions();
  std::shared_ptr<SurrogateModelBuilder> builder = std::make_shared<SurrogateModelBuilder>(options, nullptr, false);
  std::shared_ptr<RandomGenerator> generator = std::make_shared<MyRandomGenerator>();
  // The fixed seed starts each fixture on the same random stream, which keeps sampled designs, and
  // the counts tested on them, repeatable.
  Fixture() { generator->setSeed(3); }

  // The complete run: designs are sampled, evaluated and modelled, and the builder drops the
  // problem description at the end. The single size fills both count arguments, and the 0.0 in the
  // place where designs() passes a negative number selects this mode.
  InitialTrainingSetResult full(std::shared_ptr<UserProblemInterface> p, int size, bool train = true,
                                std::shared_ptr<LightDesignArchive> solutions = nullptr) {
    return builder->generateInitialTrainingSet(SurrogateModelFactory::HQFT_APPROX_MODEL, -1, p, nullptr, nullptr, size,
                                               size, generator, nullptr, nullptr, 0.0, nullptr, nullptr, train,
                                               LoggerManager::getLogger(LoggingFacilityEnum::SBO), nullptr, solutions,
                                               nullptr, nullptr, false);
  }
  // DoE-only mode (the description stays in the builder afterwards).
  InitialTrainingSetResult designs(std::shared_ptr<UserProblemInterface> p, int size,
                                   std::shared_ptr<LightDesignArchive> solutions,
                                   const Eigen::VectorXd* center = nullptr, double h = 0,
                                   const Eigen::VectorXd* lower = nullptr, const Eigen::VectorXd* upper = nullptr) {
    // The negative sign selects the mode without evaluation, while the magnitude is the half-width
    // around center. The floor of 1e-16 keeps the argument below zero for the default h = 0, since
    // -0.0 does not compare as negative and would look like the 0.0 of full().
    return builder->generateInitialTrainingSet(SurrogateModelFactory::HQFT_APPROX_MODEL, -1, p, nullptr, nullptr, size,
                                               size, generator, nullptr, center, -std::max(1e-16, h), lower, upper,
                                               true, nullptr, nullptr, solutions, nullptr, nullptr, false);
  }
};

// Each row breaks one property of an otherwise valid default problem, so the exact message shows
// which check of the intake refused it. A new row should likewise leave the other properties
// alone, or an earlier check may answer first.
TEST(SurrogateModelBuilderIntake, RefusesIllDescribedProblems) {
  struct Case {
    const char* name;
    std::function<void(Configurable&)> setUp;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"no variables", [](Configurable& p) { p.n = 0; }, "Illegal problem dimensionality"},
      {"one-sided variable", [](Configurable& p) { p.hi = std::numeric_limits<double>::infinity(); },
       "Unbounded design variables are NOT supported"},
      {"bound at the optimizer's infinity", [](Configurable& p) { p.lo = -kFltMax; },
       "Unbounded design variables are NOT supported"},
      {"objective cost 2", [](Configurable& p) { p.objectiveCosts = {2}; }, "Illegal functions cost type"},
      {"constraint cost 2", [](Configurable& p) { p.constraintCosts = {2}; }, "Illegal constraints cost type"},
      {"constraint without bounds",
       [](Configurable& p) {
         // One expensive constraint whose lower side is opened; the upper side already defaults to
         // kFltMax. With both sides unlimited the constraint restricts nothing, and that is what
         // gets refused.
         p.constraintCosts = {1};
         p.cLower = {-kFltMax};
       },
       "Invalid constraints bounds"},
      {"nothing to compute", [](Configurable& p) { p.objectiveCosts.clear(); },
       "Neither objectives nor constraints are defined"},
      {"bounds query fails", [](Configurable& p) { p.onBounds = [] { throw Exception("no box"); }; },
       "defineVariablesBounds failed: no box"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new builder per row, so the dimension of 0 checked below cannot be left over from the
    // previous row.
    Fixture fx;
    auto p = std::make_shared<Configurable>();
    c.setUp(*p);
    EXPECT_EQ(testing::whatOf<InvalidProblem>([&] { fx.full(p, 4); }), c.message);
    EXPECT_EQ(fx.builder->dimension(), 0);  // reset
  }
  Fixture fx;
  // These two errors lie in the call rather than in the description: there is no Configurable to
  // set up in the first, and the table runs with a fixed size of 4, so neither fits a row.
  EXPECT_EQ(testing::whatOf<InvalidProblem>([&] { fx.full(nullptr, 4); }), "Empty input problem");
  EXPECT_EQ(testing::whatOf<Exception>([&] { fx.full(std::make_shared<Configurable>(), 0); }),
            "Wrong usage: illegal sample size");
}

TEST(SurrogateModelBuilderIntake, RoundsIntegerBoundsInwardAndLocalizes) {
  struct Case {
    double lo, hi;
    bool centred;
    double expectedLower, expectedUpper;
  };
  // [0.5, 3.7] keeps only designs inside the declared bounds: [1, 3]. Around 2.2 with half-width
  // 0.1 the integer variable gets half-width 1: [1.2, 3.2], rounded inward [2, 3].
  for (const auto& c : std::vector<Case>{{0.5, 3.7, false, 1, 3}, {0, 10, true, 2, 3}}) {
    LogRecorder log({LoggingFacilityEnum::DoE});
    Fixture fx;
    auto p = std::make_shared<Configurable>();
    p->n = 1;
    p->lo = c.lo;
    p->hi = c.hi;
    p->types = {1};
    auto solutions = std::make_shared<LightDesignArchive>(1, true, 100, 10);
    const Eigen::VectorXd centre = Eigen::VectorXd::Constant(1, 2.2);
    // The half-width 0.1 is passed in both cases. Without a centre it has no effect, as the first
    // case still expects the full rounded box [1, 3].
    const auto r = fx.designs(p, 6, solutions, c.centred ? &centre : nullptr, 0.1);
    EXPECT_EQ(r.status.value(), OptimizerStatusEnum::SUCCESS);
    // The bounds can be read here because designs() leaves the description in the builder; after
    // full() the dimension would be 0 again. The size is asserted first since the next lines index
    // element 0.
    ASSERT_EQ(fx.builder->lowerBounds().size(), 1);
    EXPECT_EQ(fx.builder->lowerBounds()[0], c.expectedLower);
    EXPECT_EQ(fx.builder->upperBounds()[0], c.expectedUpper);
    DesignArchiveEntry e;
    for (int32_t i = 0; solutions->getEntry(i, e); ++i) {
      // An integral value equals its own rounding, so this exact comparison rejects a design that
      // was merely sampled near an integer.
      EXPECT_EQ(e.x[0], std::rint(e.x[0]));
      EXPECT_GE(e.x[0], c.expectedLower);
      EXPECT_LE(e.x[0], c.expectedUpper);
    }
  }
  LogRecorder log({LoggingFacilityEnum::DoE});
  Fixture fx;
  auto p = std::make_shared<Configurable>();
  p->lo = 0;
  p->hi = 10;
  auto solutions = std::make_shared<LightDesignArchive>(2, true, 100, 10);
  // With half-width 1 the box spans [19, 21] in x0, which misses the declared [0, 10], while [4,
  // 6] in x1 would fit. One empty axis is enough: the call reports infeasibility through its
  // status instead of throwing, and stores no design.
  const Eigen::VectorXd centre = Eigen::Vector2d(20, 5);
  EXPECT_EQ(fx.designs(p, 4, solutions, &centre, 1.0).status.value(), OptimizerStatusEnum::INFEASIBLE_PROBLEM);
  EXPECT_EQ(log.containing("Input localization box is inconsistent with imposed box bounds").size(), 1u);
  EXPECT_EQ(solutions->size(), 0);
}

TEST(SurrogateModelBuilderView, PresentsTheCheapConstraintsOnly) {
  LogRecorder log({LoggingFacilityEnum::DoE});
  Fixture fx;
  auto p = std::make_shared<Configurable>();
  // Constraints 0 and 2 are cheap and constraint 1 is expensive, so the view renumbers: its
  // constraint 1 is the problem's constraint 2. The gap in the middle is what tells a correct
  // mapping from simply taking the first two.
  p->constraintCosts = {0, 1, 0};
  auto solutions = std::make_shared<LightDesignArchive>(2, true, 100, 10);
  // This call must succeed before the view is used: it loads the problem into the builder, and the
  // builder itself then acts as the cheap problem.
  ASSERT_EQ(fx.designs(p, 5, solutions).status.value(), OptimizerStatusEnum::SUCCESS);
  EXPECT_EQ(solutions->size(), 5);
  auto& view = *fx.builder;
  EXPECT_EQ(view.variablesCount(), 2);
  EXPECT_EQ(view.objectivesCount(), 1);
  EXPECT_EQ(view.constraintsCount(), 2);
  const double x[2] = {0.5, 2.0};
  double c[2] = {0, 0};
  view.evaluateConstraints(x, c, nullptr, nullptr);
  EXPECT_EQ(c[0], 0.5);        // x0 + 0·x1
  EXPECT_EQ(c[1], 0.5 + 4.0);  // x0 + 2·x1
  // The start value 7 shows that the view really writes its objective. The result is a constant 0
  // and not the problem's 1.25 at this design, because that objective is expensive and the view
  // must not evaluate it.
  double f = 7;
  view.evaluateObjectives(x, &f, nullptr, nullptr);
  EXPECT_EQ(f, 0.0);

  const double xs[4] = {0.5, 2.0, 1.0, -1.0};
  const int32_t xo[2] = {0, 2};
  double out[6] = {9, 9, 9, 9, 9, 9};
  // The second result starts at 4 although two constraints fill just two places, which leaves
  // out[2] and out[3] as a gap. The 9 still found in out[2] proves that a design's results do not
  // spill past the view's two constraints, as they would with the problem's three.
  const int32_t oo[2] = {0, 4};
  view.evaluateConstraintsBatch(xs, xo, out, oo, 2, nullptr, nullptr);
  EXPECT_EQ(out[0], 0.5);
  EXPECT_EQ(out[1], 4.5);
  EXPECT_EQ(out[2], 9);
  EXPECT_EQ(out[4], 1.0);
  // The second design is (1, -1): its constraint 0 gives 1 and the problem's constraint 2 gives 1
  // + 2·(-1) = -1.
  EXPECT_EQ(out[5], -1.0);
  double lower[2], upper[2];
  view.defineConstraintsBounds(lower, upper);
  EXPECT_EQ(lower[0], 1.0);
  EXPECT_EQ(upper[1], kFltMax);

  // A failing constraint evaluation: rewrapped by the single form, as it is by the batch form.
  p->onConstraints = [] { throw std::runtime_error("meter broken"); };
  EXPECT_EQ(testing::whatOf<InvalidProblem>([&] { view.evaluateConstraints(x, c, nullptr, nullptr); }),
            "defineConstraints failed: meter broken");
  // The two forms differ here: the single form turns the error into InvalidProblem with a prefix,
  // while the batch form lets the original std::runtime_error through with its text unchanged.
  EXPECT_EQ(
      testing::whatOf<std::runtime_error>([&] { view.evaluateConstraintsBatch(xs, xo, out, oo, 2, nullptr, nullptr); }),
      "meter broken");
  // A caller's stop passes as itself.
  p->onConstraints = [] { throw ExternalInterruptionException("stop"); };
  // The interruption keeps its type and text, so a caller can still tell a requested stop from a
  // broken problem; the rewrapping above must not catch it.
  EXPECT_EQ(testing::whatOf<ExternalInterruptionException>([&] { view.evaluateConstraints(x, c, nullptr, nullptr); }),
            "stop");

  // All constraints expensive: no constraint in the view, no resolution query.
  Fixture fx2;
  auto q = std::make_shared<Configurable>();
  q->constraintCosts = {1};
  ASSERT_EQ(fx2.designs(q, 3, std::make_shared<LightDesignArchive>(2, true, 100, 10)).status.value(),
            OptimizerStatusEnum::SUCCESS);
  EXPECT_EQ(fx2.builder->constraintsCount(), 0);
  EXPECT_FALSE(fx2.builder->querySupport());
  // Starting from 5 shows that the zeros are written by the call and were not there before.
  double resolution[2] = {5, 5};
  fx2.builder->defineVariablesResolution(resolution);
  EXPECT_EQ(resolution[0], 0.0);
  EXPECT_EQ(resolution[1], 0.0);
  EXPECT_TRUE(fx2.builder->notify());
}

TEST(SurrogateModelBuilderGeneration, TrainsTheModelOnASampleEvaluatedInBatches) {
  Fixture fx;
  LogRecorder log({LoggingFacilityEnum::DoE, LoggingFacilityEnum::SBO});
  // Ten designs at up to four per query make three batches. The option has to be set before the
  // run that reads it.
  fx.options->setValue<int>("/Adapters/query_size", 4);
  auto p = std::make_shared<Configurable>();
  auto solutions = std::make_shared<LightDesignArchive>(2, true, 100, 10);
  const auto r = fx.full(p, 10, true, solutions);
  EXPECT_EQ(r.status.value(), OptimizerStatusEnum::SUCCESS);
  ASSERT_TRUE(r.model);
  ASSERT_TRUE(r.decisionTree);
  EXPECT_GE(r.decisionTree->size(), 1);
  EXPECT_EQ(r.evaluatedCount, 10);
  EXPECT_EQ(p->objectiveBatches, 3);  // 4, 4, 2
  EXPECT_TRUE(r.feasibilityAssured);
  EXPECT_EQ(solutions->size(), 10);
  // The model reproduces the training responses it was given.
  DesignArchiveEntry e;
  ASSERT_TRUE(solutions->getEntry(0, e));
  Eigen::VectorXd predicted;
  ASSERT_EQ(r.model->calcValues(e.x, predicted).value(), SurrogateModelInterface::SUCCESS);
  // The tolerance is relative for responses larger than 1 and an absolute 1e-6 below that, so a
  // response near zero does not demand an impossible precision.
  EXPECT_NEAR(predicted[0], e.f[0], 1e-6 * std::max(1.0, std::fabs(e.f[0])));
  EXPECT_EQ(fx.builder->dimension(), 0);  // the description is released at the end

  // Only cheap responses: nothing to model.
  auto cheap = std::make_shared<Configurable>();
  // With the single objective marked cheap there is no response to model: the run ends with
  // NO_CHANGE and sends no objective batch to the problem.
  cheap->objectiveCosts = {0};
  EXPECT_EQ(fx.full(cheap, 5).status.value(), OptimizerStatusEnum::NO_CHANGE);
  EXPECT_EQ(cheap->objectiveBatches, 0);
}

TEST(SurrogateModelBuilderGeneration, StopsAConstraintProblemAtItsFirstFeasibleDesign) {
  Fixture fx;
  LogRecorder log({LoggingFacilityEnum::DoE, LoggingFacilityEnum::SBO});
  // One design per query lets the run stop right after the first feasible one. A larger batch is
  // evaluated as a whole and could bring in several, and the count of exactly 1 below would no
  // longer hold.
  fx.options->setValue<int>("/Adapters/query_size", 1);
  auto p = std::make_shared<Configurable>();
  p->objectiveCosts.clear();
  // The feasible part x0 ≥ 1 is a quarter of the box, so a feasible design is expected long before
  // the 40 allowed. The run then ends with SUCCESS but without a model.
  p->constraintCosts = {1};  // x0 ≥ 1 on [−2, 2]²
  const auto r = fx.full(p, 40);
  EXPECT_EQ(r.status.value(), OptimizerStatusEnum::SUCCESS);
  EXPECT_FALSE(r.model);
  EXPECT_EQ(r.feasibleDoECount, 1);
  EXPECT_EQ(log.containing("Got feasible point in CSP problem").size(), 1u);
  EXPECT_LT(p->constraintBatches, 40);
}

TEST(SurrogateModelBuilderGeneration, DoEDesignsTakeTheTraitsConstraintLinearities) {
  // A cheap constraint x0 + x1 ≥ 1 that the problem calls generic; traits may mark it linear.
  auto p = std::make_shared<Configurable>();
  p->constraintCosts = {0, 0};
  // The first constraint, x0 ≥ -2, holds everywhere in the box. It is there because the weight of
  // x1 is the constraint's index, so x0 + x1 exists only at index 1.
  p->cLower = {-2, 1};
  const Eigen::Vector2d lower(-2, -2), upper(2, 2), centre(0, 0);
  struct Case {
    const char* name;
    std::shared_ptr<SurrogateModelBuilder::Traits> traits;
    bool allHoldIt;
  };
  auto linear = SurrogateModelBuilder::makeTraits(
      std::make_shared<const SurrogateModelBuilder::Traits>(std::vector<int>{0, 1}, -1, 0.5), 2.0);
  // A generic constraint is not the sampler's: designs fall on both sides of it.
  for (const Case& c : {Case{"problem's linearities", nullptr, false}, Case{"traits mark it linear", linear, true}}) {
    Fixture fx;
    auto solutions = std::make_shared<LightDesignArchive>(2, true, 100, 10);
    // Designs can be added without a preceding training-set call: the problem, the traits and the
    // box are passed directly, and the results go into the given archive.
    const auto status = fx.builder->addDoEDesigns(p, nullptr, c.traits, 20, fx.generator, centre, 4.0, lower, upper,
                                                  solutions, nullptr, nullptr, nullptr);
    EXPECT_EQ(status.value(), OptimizerStatusEnum::SUCCESS) << c.name;
    int below = 0;
    DesignArchiveEntry e;
    // The margin of 1e-9 keeps designs that lie on the line x0 + x1 = 1, up to rounding, from
    // counting as violations.
    for (int32_t i = 0; solutions->getEntry(i, e); ++i) below += e.x.sum() < 1 - 1e-9 ? 1 : 0;
    EXPECT_EQ(solutions->size(), 20) << c.name;
    // Checked in both directions. The part with x0 + x1 ≥ 1 is a triangle of area 4.5 out of 16,
    // about 28% of the box, so 20 designs that ignore the constraint should leave some below it; a
    // generic case with none below fails too.
    EXPECT_EQ(below == 0, c.allHoldIt) << c.name << ": " << below << " designs below";
  }
}

TEST(CompleteBatchByDoE, FillsTheLastBatchAndGivesBorrowedDesignsBack) {
  Fixture fx;
  LogRecorder log({LoggingFacilityEnum::SBO, LoggingFacilityEnum::DoE});
  const ProbabilityImprovement pi(fx.options);
  auto p = std::make_shared<Configurable>();
  const Eigen::Vector2d lower(-2, -2), upper(2, 2);
  auto cloudOf = [](const std::vector<Eigen::Vector2d>& xs) {
    auto a = std::make_shared<LightDesignArchive>(2, 1000, 100);
    for (const auto& x : xs) {
      DesignArchiveEntry e(x);
      a->insert(e);
    }
    return a;
  };
  // Already a whole number of batches, or batches of one: untouched.
  for (const int batch : {3, 1}) {
    // Three designs divide evenly by 3 and by 1, so nothing is missing from the last batch and the
    // cloud keeps its size. No supply is needed on this path.
    auto cloud = cloudOf({{0, 0}, {0.5, 0}, {0, 0.5}});
    EXPECT_TRUE(
        pi.completeBatchByDoE(p, nullptr, fx.builder, nullptr, cloud, nullptr, nullptr, lower, upper, batch, 1e-3));
    EXPECT_EQ(cloud->size(), 3);
  }
  // Three designs, batches of four: one design is added near the cloud.
  auto cloud = cloudOf({{0, 0}, {0.5, 0}, {0, 0.5}});
  // The first supply design lies inside the cloud's bounding box [0, 0.5]² and may be borrowed for
  // the fill; the second lies far outside it.
  auto supply = cloudOf({{0.25, 0.25}, {1.9, 1.9}});
  EXPECT_TRUE(pi.completeBatchByDoE(p, nullptr, fx.builder, nullptr, cloud, supply, nullptr, lower, upper, 4, 1e-3));
  DesignArchiveEntry e;
  // The borrowed design inside the cloud's box went back; the supply still has both.
  EXPECT_FALSE(cloud->findPoint(e, DesignArchiveEntry(Eigen::Vector2d(0.25, 0.25))));
  EXPECT_EQ(supply->size(), 2);
  EXPECT_GE(cloud->size(), 4);
  // The added design has to stay in the cloud's own box, not just in the problem's [-2, 2]². This
  // would also expose (1.9, 1.9) if it had been taken from the supply.
  for (int32_t i = 0; cloud->getEntry(i, e); ++i) {
    EXPECT_GE(e.x.minCoeff(), 0.0);
    EXPECT_LE(e.x.maxCoeff(), 0.5);
  }
  EXPECT_TRUE(log.containing("DoE failed").empty());
}

// The coverage test of a provided sample over [−2, 2]²: a set spread over the box covers every
// test design, a set crowded at one point none, and without a set there is no test.
TEST(InitialSampleCoverage, CountsTheTestDesignsOutsideThePrincipalBox) {
  Fixture fx;
  auto problem = std::make_shared<Configurable>();
  problem->objectiveCosts = {0};  // the sampler works on a cheap view
  DifferentiationOptions differentiation(fx.options);
  // The flags are set before the adapter is constructed, as its constructor is handed their
  // address.
  differentiation.disableInitialRescaling = true;
  differentiation.skipInitialPointSearch = true;
  differentiation.tolerateInfeasibility = true;
  differentiation.disableArchive = true;
  auto layer = std::make_shared<UserInterface>(problem, 1e-5, nullptr, nullptr, 3,
                                               EnumWrapper<OptimalSelectionEnum>(OPTIMAL_SELECTION_AUTO), -1.0);
  auto adapter = std::make_shared<MOPAdapter>(fx.options, layer, &differentiation);
  auto set = [](std::vector<Eigen::Vector2d> points) {
    auto a = std::make_shared<LightDesignArchive>(2, 1000, 100);
    for (auto& p : points) {
      DesignArchiveEntry e(p);
      a->insert(e);
    }
    return a;
  };
  // The number of test designs is asked from the library, so the expected counts follow its
  // default. It must be positive, or "none covered" and "all covered" would both read as 0.
  const int volume = int(defaultTrainVolume(fx.options, 2, 0.5));
  ASSERT_GT(volume, 0);
  // Corners and centre: the standard deviation 1.79 per axis, times 2.5, reaches past the box.
  auto spread = set({{-2, -2}, {-2, 2}, {2, -2}, {2, 2}, {0, 0}});
  EXPECT_EQ(checkInitialSampleCoverage(fx.options, adapter, fx.generator, 2.5, 0.5, spread, nullptr, nullptr), 0);
  // The tiny offsets make the deviation about 4.7e-10 per axis instead of zero, so the box reaches
  // roughly 1.2e-9 around (0.3, 0.3) and no test design falls inside it.
  auto crowded = set({{0.3, 0.3}, {0.3 + 1e-9, 0.3}, {0.3, 0.3 + 1e-9}});
  EXPECT_EQ(checkInitialSampleCoverage(fx.options, adapter, fx.generator, 2.5, 0.5, crowded, nullptr, nullptr), volume);
  // A factor below 1 acts as 1: the spread set's box (±1.79) leaves the corners of the space out.
  const int narrow = checkInitialSampleCoverage(fx.options, adapter, fx.generator, 0.5, 0.5, spread, nullptr, nullptr);
  // Aligned with the coordinate axes, a box of ±1.79 covers (1.79 / 2)² = 0.8 of the space, so
  // some test designs fall outside but not the whole set.
  EXPECT_GT(narrow, 0);
  EXPECT_LT(narrow, volume);
  // A missing set returns 0, the same value as full coverage, so the result alone does not tell a
  // caller that a test took place.
  EXPECT_EQ(checkInitialSampleCoverage(fx.options, adapter, fx.generator, 2.5, 0.5, nullptr, nullptr, nullptr), 0);
  // Along the principal axes: the mean removed, then the transposed axes applied.
  Eigen::Matrix2d axes;
  // This matrix swaps the two coordinates: (3, 5) minus the mean (1, 1) is (2, 4), which becomes
  // (4, 2). Without removing the mean the result would be (5, 3).
  axes << 0, 1, 1, 0;
  EXPECT_TRUE(
      projectOnPrincipalAxes(Eigen::Vector2d(3, 5), Eigen::Vector2d(1, 1), axes).isApprox(Eigen::Vector2d(4, 2)));
}

}  // namespace
}  // namespace qx::opt
