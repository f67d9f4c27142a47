/*
 * Checks the problem adapter and the framed differentiator against small closed-form problems
 * whose values and gradients can be worked out by hand. A test fills the public fields of a
 * ClosedFormProblem, and build() then wraps it in a UserInterface and constructs a MOPAdapter on
 * top. That construction already reads the box, the guess, the types and the options and evaluates
 * the start point, so the fields and options have to be set before build(). Afterwards the tests
 * compare the adapter's answers with the formula, and use the problem's call counter, the archive
 * size and the captured log to tell whether a value was computed, cached or taken from the
 * archive. The framed tests near the end partly bypass the adapter and drive FramedDifferentiator
 * on an archive of their own.
 */
#include "opt/problem/MOPAdapter.h"

#include "opt/common/CommonTestSupport.h"
#include "opt/common/DesignArchive.h"
#include "opt/common/OptException.h"
#include "opt/common/OptionsList.h"
#include "opt/common/Registry.h"
#include "opt/common/RunWatch.h"
#include "opt/problem/FramedDifferentiator.h"
#include "opt/problem/MOPAdapterTestSupport.h"
#include "opt/problem/ProblemTestSupport.h"
#include "opt/problem/UserInterface.h"
#include "opt/sampling/RandomPolytope.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace qx::opt {
namespace {

using testing::adapterOptions;
using testing::CapturedLog;
using testing::kBigBound;
using testing::whatOf;

using Responses = std::function<void(const double* x, double* out)>;

// A problem of closed-form responses over a box, with optional analytic objective
// gradients (dense pattern), an initial guess and initial designs.
class ClosedFormProblem : public UserProblemInterface {
 public:
  // The parameters `lower` and `upper` hide the members of the same name and are moved from, so
  // `types` takes its size from `this->lower`, which is declared, and therefore initialised,
  // before it. A problem with k > 0 also needs `c`: the default is an empty function, and calling
  // it throws std::bad_function_call.
  ClosedFormProblem(std::vector<double> lower, std::vector<double> upper, int32_t m, Responses f, int32_t k = 0,
                    Responses c = nullptr)
      : lower(std::move(lower)),
        upper(std::move(upper)),
        types(this->lower.size(), 0),
        m_(m),
        k_(k),
        f_(std::move(f)),
        c_(std::move(c)),
        constraintLower(size_t(k), -1.0),
        constraintUpper(size_t(k), 1.0) {}

  int32_t variablesCount() override { return int32_t(lower.size()); }
  void defineVariablesTypes(int32_t* t) override { std::copy(types.begin(), types.end(), t); }
  void defineBounds(double* l, double* u) override {
    std::copy(lower.begin(), lower.end(), l);
    std::copy(upper.begin(), upper.end(), u);
  }
  // An empty `guess` answers false and leaves `x` untouched, which hands the choice of the start
  // to the adapter. The tests of the box centre and of the polytope start rely on this.
  bool defineInitialGuess(double* x) override {
    if (guess.empty()) return false;
    std::copy(guess.begin(), guess.end(), x);
    return true;
  }
  // With a null `x` the call just returns the number of designs, so a caller can size its buffers
  // first. Otherwise design r fills n coordinates from x + r·n and, if `f` is given, m_ values
  // from f + r·m_. These values come from f_ directly and do not raise objectiveCalls.
  unsigned defineInitialGuesses(double* x, double* f, double*) override {
    if (x) {
      for (size_t r = 0; r < designs.size(); ++r) {
        std::copy(designs[r].begin(), designs[r].end(), x + r * lower.size());
        if (f) f_(designs[r].data(), f + r * size_t(m_));
      }
    }
    return unsigned(designs.size());
  }
  int32_t objectivesCount() override { return m_; }
  // One linearity code is given to the whole set of objectives; the tests use 0 for linear
  // responses and 2, the default, for generic ones.
  void defineObjectivesLinearity(int32_t* l) override { std::fill(l, l + m_, objectiveLinearity); }
  int32_t constraintsCount() override { return k_; }
  // The whole vectors are copied, so a test that replaces constraintLower or constraintUpper has
  // to keep them at k_ entries, or the caller's buffers are overrun or left partly unset.
  void defineConstraintsBounds(double* l, double* u) override {
    std::copy(constraintLower.begin(), constraintLower.end(), l);
    std::copy(constraintUpper.begin(), constraintUpper.end(), u);
  }
  void defineConstraintsLinearity(int32_t* l) override { std::fill(l, l + k_, constraintLinearity); }
  void evaluateObjectives(const double* x, double* out, const int32_t*, SampleIteratorPtr) override {
    // Counted before the formula runs, so the counter already includes the current evaluation when
    // a derived class looks at it after this method returns.
    ++objectiveCalls;
    f_(x, out);
  }
  void evaluateConstraints(const double* x, double* out, const int32_t*, SampleIteratorPtr) override { c_(x, out); }
  // A missing `gradient` is reported as zero non-zeros. Otherwise the pattern is dense and row by
  // row: entry e belongs to objective e / n and variable e % n, so with n = 3 entry 4 is objective
  // 1, variable 1. `rows`, `columns` and `values` may each be null, which lets a caller ask for
  // the count or the pattern alone. `gradient` has to write its values in the same order.
  void evaluateObjectivesGradients(const double* x, int32_t* nonZeros, int32_t* rows, int32_t* columns, double* values,
                                   const int32_t*, SampleIteratorPtr) override {
    const int32_t n = int32_t(lower.size());
    *nonZeros = gradient ? m_ * n : 0;
    if (!gradient) return;
    for (int32_t e = 0; e < m_ * n; ++e) {
      if (rows) rows[e] = e / n;
      if (columns) columns[e] = e % n;
    }
    if (values) gradient(x, values);
  }

  // The length of `lower` is the number of variables throughout the class; `upper`, `types` and a
  // non-empty `guess` need the same length.
  std::vector<double> lower, upper;
  // 0 marks a continuous variable and 1 an integer one; the constructor makes them all continuous.
  std::vector<int32_t> types;
  std::vector<double> guess;
  std::vector<std::vector<double>> designs;
  // Leaving this empty makes the adapter fall back on differences; setting it switches the problem
  // to analytic objective gradients.
  Responses gradient;
  // Counts evaluations that reach the problem itself, so an unchanged count shows that a layer
  // above answered from its cache or archive.
  int objectiveCalls = 0;
  int32_t constraintLinearity = 2;
  int32_t objectiveLinearity = 2;

 private:
  int32_t m_, k_;
  Responses f_, c_;

 public:
  // Starts at [-1, 1] for each of the k constraints; a test overwrites it before build().
  std::vector<double> constraintLower, constraintUpper;
};

// Keeps the three layers together so that a test can still reach the problem's counters below the
// adapter. The members are destroyed in reverse order, so this struct lets go of the adapter
// before the layer and the problem.
struct Built {
  std::shared_ptr<ClosedFormProblem> problem;
  std::shared_ptr<UserInterface> layer;
  std::shared_ptr<MOPAdapter> adapter;
};

// The default argument is evaluated at each call, so builds without explicit options do not share
// a list and cannot see each other's settings. Whatever the adapter's constructor throws passes
// through here, which the tests of failing starts depend on.
Built build(std::shared_ptr<ClosedFormProblem> problem, std::shared_ptr<OptionsList> options = adapterOptions(),
            const DifferentiationOptions* record = nullptr) {
  Built b;
  b.problem = std::move(problem);
  b.layer = std::make_shared<UserInterface>(b.problem, 0.0, nullptr, nullptr, 512, OPTIMAL_SELECTION_EXTENDED, 0.0);
  b.adapter = std::make_shared<MOPAdapter>(std::move(options), b.layer, record);
  return b;
}

// Eigen's constructor with a size leaves the entries uninitialised; the loop then sets each of
// them. The explicit Index conversion selects the size constructor.
Eigen::VectorXd vec(std::initializer_list<double> v) {
  Eigen::VectorXd out(Eigen::Index(v.size()));
  Eigen::Index i = 0;
  for (double e : v) out[i++] = e;
  return out;
}

TEST(MOPAdapter, ValuesAndNumericalGradientsOfAClosedForm) {
  CapturedLog log;
  // f = x0² + 3 x1 at the box centre (1, 2); no rescaling since every derivative is below 50.
  auto b =
      build(std::make_shared<ClosedFormProblem>(std::vector<double>{0, 0}, std::vector<double>{2, 4}, 1,
                                                [](const double* x, double* out) { out[0] = x[0] * x[0] + 3 * x[1]; }));
  const MOPAdapter& a = *b.adapter;
  EXPECT_EQ((*b.adapter->currentPoint()), vec({1, 2}));
  // 1² + 3·2 = 7, which also shows that no scaling factor was applied.
  EXPECT_EQ((*b.adapter->objectivesValues())[0], 7.0);
  EXPECT_TRUE(b.adapter->hasObjectivesGradients());
  EXPECT_FALSE(b.adapter->hasAnalyticObjectivesGradients());
  EXPECT_FALSE(b.adapter->hasFramedObjectivesGradients());
  // Numerical gradients with an archive enforced in the reduced mode.
  EXPECT_EQ(a.archiveType(), MOPAdapter::REDUCED);
  // Copied out of the shared pointer, so the later evaluation at another point cannot alter what
  // is compared here. By hand the gradient at (1, 2) is (2·1, 3).
  const GradientMatrix g = *b.adapter->objectivesGradients();
  EXPECT_NEAR(g.coeff(0, 0), 2.0, 1e-5);
  EXPECT_NEAR(g.coeff(0, 1), 3.0, 1e-6);

  // At another point, with a second-order scheme: x0² differs centrally exactly.
  DiffParameters second;
  second.scheme = DIFF_SECOND;
  GradientMatrix out;
  // Takes the point and the scheme from the caller instead of the adapter's own state. The
  // derivative at 0.5 is 2·0.5 = 1, and ((0.5 + h)² − (0.5 − h)²) / 2h is 1 for whatever h, hence
  // the much tighter tolerance than for the default scheme above.
  b.adapter->evaluateObjectivesGradients(vec({0.5, 1}), out, second);
  EXPECT_NEAR(out.coeff(0, 0), 1.0, 1e-9);
  EXPECT_NEAR(out.coeff(0, 1), 3.0, 1e-8);
  // The current point did not move.
  EXPECT_EQ((*b.adapter->currentPoint()), vec({1, 2}));

  Eigen::VectorXd f;
  b.adapter->evaluateObjectives(vec({2, 0}), f);
  EXPECT_EQ(f[0], 4.0);
}

// Difference points go to the problem in batches of at most query_size, and of no more
// coordinates than one store of evaluated designs may keep (a quarter of the archive's
// memory budget): on many variables a whole batch was copied at every layer and kept by
// every store past its share.
TEST(MOPAdapter, DifferenceBatchesStayWithinAStoresShare) {
  class BatchRecorder : public ClosedFormProblem {
   public:
    using ClosedFormProblem::ClosedFormProblem;
    // The batch entry is overridden because the size of a batch is visible nowhere else; the base
    // class then does the evaluation as usual, so the gradients stay correct.
    void evaluateObjectivesBatch(const double* x, const int32_t* xOffsets, double* out, const int32_t* outOffsets,
                                 int32_t count, const int32_t* mask, SampleIteratorPtr sample) override {
      largest = std::max(largest, count);
      ClosedFormProblem::evaluateObjectivesBatch(x, xOffsets, out, outOffsets, count, mask, sample);
    }
    int32_t largest = 0;
  };
  // The default budget leaves query_size as the limit, and one difference point a variable makes
  // 100 points, which fit into a single batch of 512.
  const int32_t n = 100;  // 800 bytes a point
  // {megabytes of the budget (0: the default), query_size, the largest batch expected}
  struct Case {
    double megabytes;
    int querySize;
    int32_t largest;
  };
  // A quarter of 4·4·800e-6 megabytes has room for four points of 800 bytes, so the batch shrinks
  // from 512 to 4, while a query_size of 3 is smaller still and wins. In the last case the share
  // is about one point, and one point is the smallest batch that still makes progress.
  for (const Case& c : {Case{0, 512, n}, Case{0, 30, 30}, Case{4 * 4 * 800e-6, 512, 4}, Case{4 * 4 * 800e-6, 3, 3},
                        Case{4 * 799e-6, 512, 1}}) {
    auto options = adapterOptions();
    if (c.megabytes > 0) options->setValue<double>("/Adapters/DesignArchive/maximal_memory", c.megabytes);
    options->setValue("/Adapters/query_size", c.querySize);
    auto problem = std::make_shared<BatchRecorder>(std::vector<double>(n, -1.0), std::vector<double>(n, 1.0), 1,
                                                   [](const double* x, double* out) {
                                                     out[0] = 0;
                                                     for (int32_t i = 0; i < n; ++i) out[0] += (i + 1) * x[i] * x[i];
                                                   });
    // At 0.5 the derivative of (i + 1)·x_i² is 2·(i + 1)·0.5 = i + 1, so each coordinate has a
    // different expected value and a mix-up between batches would show.
    problem->guess.assign(size_t(n), 0.5);
    auto b = build(problem, options);
    const GradientMatrix g = *b.adapter->objectivesGradients();
    EXPECT_EQ(problem->largest, c.largest) << c.megabytes << " MB, query_size " << c.querySize;
    // The largest derivative, 100, is above the rescaling threshold of 50, yet the expected values
    // are unscaled: a single response's factor divided by the sum of the factors is 1. The
    // tolerance grows with the derivative to stay relative.
    for (int32_t i = 0; i < n; ++i) EXPECT_NEAR(g.coeff(0, i), i + 1, 1e-4 * (i + 1)) << i;
  }
}

TEST(MOPAdapter, NumericalGradientsStayLocalOnBoxesFarFromTheOrigin) {
  // f = (x0 - c0)² + (x1 - c1)² at the lower corner of 10-wide boxes at 3e9 and 1e15: the
  // derivatives are -6 and -14 there (the secants across the boxes would give 4 and 6).
  const double c0 = 3e9 + 3, c1 = 1e15 + 7;
  auto problem = std::make_shared<ClosedFormProblem>(
      std::vector<double>{3e9, 1e15}, std::vector<double>{3e9 + 10, 1e15 + 10}, 1,
      [=](const double* x, double* out) { out[0] = (x[0] - c0) * (x[0] - c0) + (x[1] - c1) * (x[1] - c1); });
  // At the lower corner a difference step can only go upwards without leaving the box.
  problem->guess = {3e9, 1e15};
  auto b = build(problem);
  const GradientMatrix g = *b.adapter->objectivesGradients();
  // A forward difference of (x − c)² has the error h: ((−3 + h)² − 9) / h = −6 + h. A step of
  // 0.012 therefore stays within 0.02, and in the next line a step of 0.25 gives −13.75, within
  // 0.3 of −14. A step that grew in proportion to the coordinate would miss both.
  EXPECT_NEAR(g.coeff(0, 0), -6.0, 0.02);  // a step of about 0.012
  EXPECT_NEAR(g.coeff(0, 1), -14.0, 0.3);  // two spacings of doubles at 1e15: 0.25
}

TEST(MOPAdapter, AnalyticGradientsComeFromTheProblem) {
  auto problem = std::make_shared<ClosedFormProblem>(std::vector<double>{-1, -1}, std::vector<double>{1, 1}, 1,
                                                     [](const double* x, double* out) { out[0] = x[0] * x[1]; });
  problem->gradient = [](const double* x, double* g) {
    g[0] = x[1];
    g[1] = x[0];
  };
  problem->guess = {0.5, -0.25};
  auto b = build(problem);
  EXPECT_TRUE(b.adapter->hasAnalyticObjectivesGradients());
  const GradientMatrix g = *b.adapter->objectivesGradients();
  // Compared exactly: the gradient of x0·x1 is (x1, x0), and a difference quotient would normally
  // carry some rounding.
  EXPECT_EQ(g.coeff(0, 0), -0.25);
  EXPECT_EQ(g.coeff(0, 1), 0.5);
}

TEST(MOPAdapter, InitialRescalingDividesLargeGradients) {
  // f = 500 x0 (largest derivative 500 > 50: factor 0.1), c = 200 x1 (factor 0.25); the
  // problem layer normalises the factors by their sum 0.35.
  auto problem = std::make_shared<ClosedFormProblem>(
      std::vector<double>{0, -1}, std::vector<double>{2, 1}, 1,
      [](const double* x, double* out) { out[0] = 500 * x[0]; }, 1,
      [](const double* x, double* out) { out[0] = 200 * x[1] + 0.5; });
  auto b = build(problem);
  // About 0.286 and 0.714. The start is the box centre (1, 0), so the objective 500 becomes about
  // 142.9, the constraint 0.5 becomes about 0.357 and the bounds ±1 become about ±0.714. Values,
  // gradients, bounds and tolerances have to carry the same factor, or feasibility would be judged
  // in mixed units.
  const double sf = 0.1 / 0.35, sc = 0.25 / 0.35;
  EXPECT_NEAR((*b.adapter->objectivesValues())[0], 500.0 * sf, 1e-9);
  EXPECT_NEAR((*b.adapter->constraintsValues())[0], 0.5 * sc, 1e-12);
  EXPECT_NEAR(b.adapter->objectivesGradients()->coeff(0, 0), 500.0 * sf, 1e-4);
  EXPECT_NEAR(b.adapter->constraintsGradients()->coeff(0, 1), 200.0 * sc, 1e-4);
  EXPECT_NEAR((*b.adapter->constraintsLowerBounds())[0], -sc, 1e-12);
  EXPECT_NEAR((*b.adapter->constraintsUpperBounds())[0], sc, 1e-12);
  // A bound of magnitude 1 scaled below 1: t · s · 1 / max(1, s) = t · s.
  EXPECT_NEAR((*b.adapter->constraintsLowerTolerances())[0], 1e-5 * sc, 1e-17);

  // The same problem object serves a second adapter without rescaling, which gives the raw numbers
  // to compare with; the first adapter keeps its own factors.
  auto options = adapterOptions();
  options->setValue("/Adapters/allow_initial_rescaling", false);
  auto plain = build(problem, options);
  EXPECT_EQ((*plain.adapter->objectivesValues())[0], 500.0);
  EXPECT_EQ((*plain.adapter->constraintsLowerTolerances())[0], 1e-5);
  EXPECT_NEAR((*b.adapter->objectivesTolerances())[0], (*plain.adapter->objectivesTolerances())[0] * sf, 1e-15);
}

// The initial rescaling moves the archive's designs one by one into a new archive, each
// taken out of a search tree whose erasures may rescan every design below (seconds on many
// variables): a run that is to stop ends the move before the next design, and the adapter
// is not built. Here the run is to stop once the difference sweep has been evaluated; the
// last evaluation outlasts the interval between two questions of the stop check.
TEST(MOPAdapter, AStopEndsTheMoveOfTheArchiveAtTheInitialRescaling) {
  class SlowLast : public ClosedFormProblem {
   public:
    using ClosedFormProblem::ClosedFormProblem;
    // The pause follows the evaluation, once the counter has reached `last`, so the stop predicate
    // already answers false when the next check is made. Without the pause that check could fall
    // within the interval and not ask the predicate at all. A `last` of 0 never matches, since the
    // counter is at least 1 here.
    void evaluateObjectives(const double* x, double* out, const int32_t* mask, SampleIteratorPtr sample) override {
      ClosedFormProblem::evaluateObjectives(x, out, mask, sample);
      if (objectiveCalls == last) std::this_thread::sleep_for(RunWatch::kInterval + std::chrono::milliseconds(10));
    }
    int last = 0;
  };
  const int32_t n = 8;
  auto problem = std::make_shared<SlowLast>(std::vector<double>(n, -1.0), std::vector<double>(n, 1.0), 1,
                                            [](const double* x, double* out) {
                                              out[0] = 0;
                                              // The derivatives run from 1000 to 8000, all above
                                              // 50, so the initial rescaling is triggered and
                                              // there is an archive to move.
                                              for (int32_t i = 0; i < n; ++i) out[0] += 1000.0 * (i + 1) * x[i];
                                            });
  // The start and one difference point a variable.
  problem->last = n + 1;
  // The predicate answers true while the run may go on. It holds `problem` by reference, so the
  // watch is declared after it and destroyed before it, and it has to exist before build() starts
  // evaluating.
  const RunWatch watch([&problem] { return problem->objectiveCalls < problem->last; });
  EXPECT_THROW(build(problem), ExternalInterruptionException);
  // Exactly the start and the eight difference points: nothing was evaluated after the stop was
  // noticed.
  EXPECT_EQ(problem->objectiveCalls, n + 1);
}

TEST(MOPAdapter, InitialPointFollowsTheBox) {
  struct Row {
    double lower, upper, expected;
  };
  // With one finite bound the start lies one unit inside it, so an upper bound of 10 gives 9, but
  // at 2e6 and −4e6 the bound itself is expected. Two finite bounds give the middle, (−3 + 5) / 2
  // = 1, and no bounds give 0.
  const Row rows[] = {
      {-kBigBound, kBigBound, 0.0}, {-kBigBound, 10.0, 9.0}, {2e6, kBigBound, 2e6}, {-3.0, 5.0, 1.0},
      {-kBigBound, -4e6, -4e6},
  };
  for (const Row& row : rows) {
    auto b = build(std::make_shared<ClosedFormProblem>(std::vector<double>{row.lower, 0.0},
                                                       std::vector<double>{row.upper, 1.0}, 1,
                                                       [](const double* x, double* out) { out[0] = x[1]; }));
    EXPECT_EQ((*b.adapter->currentPoint())[0], row.expected) << row.lower << " " << row.upper;
  }
}

TEST(MOPAdapter, LinearlyConstrainedProblemsStartInsideTheirPolytope) {
  // The middle of the box, (0.5, 1, 0), has the sum 1.5 and so breaks the equality below; a
  // correct start has to come from somewhere else.
  const Responses f = [](const double* x, double* out) { out[0] = x[0] * x[0] + x[1] + x[2]; };
  // x0 + x1 + x2 = 1 and x0 − x1 ≤ 0.2 inside [0, 1] × [0, 2] × [−1, 1].
  const Responses c = [](const double* x, double* out) {
    out[0] = x[0] + x[1] + x[2];
    out[1] = x[0] - x[1];
  };
  // The start is drawn at random, so several fixed seeds are tried: the point may differ between
  // them, but the constraints have to hold for each.
  for (int seed : {1, 2, 3}) {
    auto problem =
        std::make_shared<ClosedFormProblem>(std::vector<double>{0, 0, -1}, std::vector<double>{1, 2, 1}, 1, f, 2, c);
    problem->constraintLinearity = 0;
    // Equal bounds make the first row an equality, and kBigBound stands for a missing side of the
    // second.
    problem->constraintLower = {1.0, -kBigBound};
    problem->constraintUpper = {1.0, 0.2};
    auto options = adapterOptions();
    options->setValue("/Adapters/initial_seed", seed);
    auto b = build(problem, options);
    const Eigen::VectorXd x = *b.adapter->currentPoint();
    EXPECT_NEAR(x.sum(), 1.0, 1e-10) << seed;
    EXPECT_LE(x[0] - x[1], 0.2 + 1e-10);
    EXPECT_NE(x, vec({0.5, 1.0, 0.0}));  // not the middle of the box
    EXPECT_TRUE((x.array() >= vec({0, 0, -1}).array()).all() && (x.array() <= vec({1, 2, 1}).array()).all());
  }
  // Contradictory linear rows: the default point stays, with the fallback logged.
  const Responses f2 = [](const double* x, double* out) { out[0] = x[0] * x[0] + x[1]; };
  CapturedLog log;
  const Responses c2 = [](const double* x, double* out) {
    out[0] = x[0] + x[1];
    out[1] = x[0] - x[1];
  };
  auto problem =
      std::make_shared<ClosedFormProblem>(std::vector<double>{0, 0}, std::vector<double>{1, 1}, 1, f2, 2, c2);
  problem->constraintLinearity = 0;
  // Neither row can be met inside the unit box: x0 + x1 reaches at most 2, below 3, and x0 − x1 is
  // at least −1, above −2.
  problem->constraintLower = {3.0, -kBigBound};
  problem->constraintUpper = {kBigBound, -2.0};
  auto b = build(problem);
  EXPECT_EQ(*b.adapter->currentPoint(), vec({0.5, 0.5}));
  EXPECT_EQ(log.count("Random polytope construction failed [status INFEASIBLE_PROBLEM], fallback to default "
                      "initial guessing!"),
            1u);
}

TEST(MOPAdapter, InitialPointIsClippedAndIntegral) {
  const Responses f = [](const double* x, double* out) { out[0] = x[0] + x[1]; };
  // The problem layer here passes on designs outside the box (this layer skips them).
  struct Layer : UserInterface {
    explicit Layer(std::shared_ptr<UserProblemInterface> p)
        : UserInterface(std::move(p), 0.0, nullptr, nullptr, 512, OPTIMAL_SELECTION_EXTENDED, 0.0) {}
    // Appends to two parallel arrays, the coordinates flattened design after design and one
    // objective value a design, so both have to grow together. Writing to them directly goes round
    // the filter that would drop designs outside the box.
    void addDesign(std::vector<double> x, double f) {
      initialDesigns_.insert(initialDesigns_.end(), x.begin(), x.end());
      initialObjectives_.push_back(f);
    }
  };
  auto problem = std::make_shared<ClosedFormProblem>(std::vector<double>{0, 0}, std::vector<double>{5, 1}, 1, f);
  problem->types = {1, 0};
  const struct {
    std::vector<double> design;
    Eigen::VectorXd expected;
  } rows[] = {
      // The best design at −5 for an integer with lower bound 0 starts at 0 inside the box
      // (one integer step alone would give −4, outside it).
      {{-5, 0.25}, vec({0, 0.25})},
      // An integer coordinate at 2.5 becomes 2 (ties to even).
      {{2.5, 0.75}, vec({2, 0.75})},
      {{4.5, 3}, vec({4, 1})},
  };
  for (const auto& row : rows) {
    // A new layer for each row keeps the designs of the previous row out.
    auto layer = std::make_shared<Layer>(problem);
    // A decoy inside the box with the poor value 100. The row's design has a much lower sum, −4.75
    // in the first row, so it is the best one and the start is derived from it. In the last row
    // 4.5 becomes 4 and 3 is clipped to the upper bound 1.
    layer->addDesign({3, 0.5}, 100.0);
    layer->addDesign(row.design, row.design[0] + row.design[1]);
    MOPAdapter adapter(adapterOptions(), layer);
    EXPECT_EQ(*adapter.currentPoint(), row.expected);
    EXPECT_EQ(adapter.archiveSize(), 3);  // both designs and the evaluated start
  }
}

TEST(MOPAdapter, RecoversFromUndefinedResponsesAtTheStart) {
  CapturedLog log;
  // Undefined exactly at the box centre: one adjustment suffices.
  auto b = build(std::make_shared<ClosedFormProblem>(
      std::vector<double>{0}, std::vector<double>{1}, 1,
      [](const double* x, double* out) { out[0] = x[0] == 0.5 ? std::nan("") : x[0]; }));
  EXPECT_EQ(log.count("Initial guess falls into NaN/Inf region, adjusting initial point"), 1u);
  // The adjusted point is not prescribed, so the test checks that it left the centre and that the
  // stored value belongs to the new point, using f(x) = x.
  const double x = (*b.adapter->currentPoint())[0];
  EXPECT_NE(x, 0.5);
  EXPECT_EQ((*b.adapter->objectivesValues())[0], x);

  CapturedLog second;
  auto everywhere = std::make_shared<ClosedFormProblem>(
      std::vector<double>{0}, std::vector<double>{1}, 1,
      [](const double*, double* out) { out[0] = std::numeric_limits<double>::infinity(); });
  // The constructor gives up with an exception after four logged adjustments instead of searching
  // forever, so no adapter with an undefined start comes into being.
  EXPECT_EQ(whatOf<NaN_Inf_Problem>([&] { build(everywhere); }),
            "Cannot get initial phase space point - all seen lead to NaN/Inf values");
  EXPECT_EQ(second.count("Initial guess falls into NaN/Inf region, adjusting initial point"), 4u);
}

TEST(MOPAdapter, ValidatesBounds) {
  auto problem = std::make_shared<ClosedFormProblem>(
      std::vector<double>{0, 0}, std::vector<double>{1, 5}, 1, [](const double* x, double* out) { out[0] = x[0]; }, 1,
      [](const double* x, double* out) { out[0] = x[1]; });
  problem->types = {0, 1};
  auto b = build(problem);
  MOPAdapter& a = *b.adapter;
  const double inf = kBigBound;
  // validateBounds tightens the vectors behind the pointers in place, so each call works on fresh
  // copies and returns them along with the flag. `constraints` selects the rules for constraint
  // bounds instead of box bounds, and `tolerate` accepts a box in which all variables are frozen.
  const auto run = [&](Eigen::VectorXd l, Eigen::VectorXd u, bool constraints, bool tolerate) {
    auto lp = std::make_shared<Eigen::VectorXd>(l), up = std::make_shared<Eigen::VectorXd>(u);
    const bool finite = a.validateBounds(lp, up, constraints, tolerate);
    return std::make_tuple(finite, *lp, *up);
  };
  // Variables: index 0 continuous, index 1 integer.
  EXPECT_FALSE(std::get<0>(run(vec({-inf, 0.2}), vec({5, 3.7}), false, false)));
  // The integer's bounds move inwards to whole numbers, 0.2 up to 1 and 3.7 down to 3. The result
  // is true as every bound is finite, unlike the call before with an infinite lower bound.
  const auto tightened = run(vec({0, 0.2}), vec({1, 3.7}), false, false);
  EXPECT_TRUE(std::get<0>(tightened));
  EXPECT_EQ(std::get<1>(tightened)[1], 1.0);
  EXPECT_EQ(std::get<2>(tightened)[1], 3.0);
  // A bound within rounding distance of an integer is left exactly as it is. Rounding it up to 3
  // would cut the admissible value 2 off and freeze the variable.
  const auto nearInteger = run(vec({0, 2.0000000000001}), vec({1, 3}), false, false);
  EXPECT_EQ(std::get<1>(nearInteger)[1], 2.0000000000001);
  // Integers far from zero: a box of four integers is free (the continuous variable is not).
  for (const double base : {3e9, 1e15, -9007199254740992.0}) {
    // The continuous variable has equal bounds, so the integer has to count as free or the call
    // would throw that all variables are frozen. The sums base + 3 are exact in doubles for the
    // three bases.
    const auto far = run(vec({0, base}), vec({0, base + 3}), false, false);
    EXPECT_EQ(std::get<1>(far)[1], base);
    EXPECT_EQ(std::get<2>(far)[1], base + 3);
  }

  struct Row {
    Eigen::VectorXd l, u;
    bool constraints;
    std::string text;
  };
  const double nan = std::nan("");
  // The first row has no integer between 2.2 and 2.8, since rounding inwards gives 3 above 2. The
  // rows for constraints have a single entry because the problem has one constraint.
  const std::vector<Row> rows = {
      {vec({0, 2.2}), vec({1, 2.8}), false, "Illegal INTEGER box bounds"},
      {vec({1, 2}), vec({1, 2}), false, "Empty problem: all design variables are frozen"},
      {vec({nan, 0}), vec({1, 1}), false, "NaN or Inf bounds"},
      {vec({-inf}), vec({inf}), true, "Unbounded constraints are not supported"},
      {vec({-inf}), vec({-inf}), true, "Illegal constraints bounds"},
      {vec({3}), vec({1}), true, "Invalid bounds"},
      {vec({nan}), vec({1}), true, "NaN or Inf bounds"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(whatOf<InvalidProblem>([&] { run(row.l, row.u, row.constraints, false); }), row.text) << row.text;
  }
  // The same fully frozen box that was refused above passes once `tolerate` is set.
  EXPECT_NO_THROW(run(vec({1, 2}), vec({1, 2}), false, true));
}

TEST(MOPAdapter, NoisyConstraintsWithNearlyEqualBoundsAreWarnedAbout) {
  CapturedLog log;
  auto options = adapterOptions();
  options->setValue("/Adapters/smooth_constraints", false);
  options->setValue("/Adapters/allow_framed_diff", std::string("DISABLED"));
  options->setValue("/Adapters/allow_numerical_diff", std::string("ENABLED"));
  auto problem = std::make_shared<ClosedFormProblem>(
      std::vector<double>{0}, std::vector<double>{1}, 1, [](const double* x, double* out) { out[0] = x[0]; }, 1,
      [](const double* x, double* out) { out[0] = x[0]; });
  problem->constraintLower = {0.0};
  problem->constraintUpper = {0.5};
  auto b = build(problem, options);
  const std::string text = "Almost equalities found for noisy constraints! Hope you know what you're doing...";
  // The interval [0, 0.5] built into the problem is wide enough to give no warning, so the count
  // below comes from the direct call alone.
  EXPECT_EQ(log.count(text), 0u);
  auto l = std::make_shared<Eigen::VectorXd>(vec({0})), u = std::make_shared<Eigen::VectorXd>(vec({0.3}));
  // Narrowing the interval to 0.3 is enough for the warning. The bounds are still accepted; it is
  // a message and not an error.
  b.adapter->validateBounds(l, u, true, false);
  EXPECT_EQ(log.count(text), 1u);
}

TEST(MOPAdapter, CurrentPointCachesAreCopyOnWrite) {
  auto b = build(std::make_shared<ClosedFormProblem>(std::vector<double>{-2}, std::vector<double>{2}, 1,
                                                     [](const double* x, double* out) { out[0] = x[0] * x[0]; }));
  // This handle is kept across the move below. The adapter has to put new values into a new vector
  // rather than overwrite the shared one, or `before` would change under its holder.
  const ConstVectorPtr before = b.adapter->objectivesValues();
  EXPECT_EQ((*before)[0], 0.0);
  b.adapter->setCurrentPoint(vec({5}), true);  // clipped to 2
  EXPECT_EQ((*b.adapter->currentPoint())[0], 2.0);
  EXPECT_EQ((*b.adapter->objectivesValues())[0], 4.0);
  EXPECT_EQ((*before)[0], 0.0);

  // 123 is deliberately not the true value 1² = 1, so reading it back proves that the entry's
  // value was adopted and not evaluated again.
  DesignArchiveEntry entry(vec({1}), vec({123.0}), Eigen::VectorXd());
  b.adapter->setCurrentDesign(entry);
  EXPECT_EQ((*b.adapter->objectivesValues())[0], 123.0);  // adopted without evaluation
  // The value 7 belongs to the point 9, not to the clipped point 2, so adopting it would pair a
  // point with a foreign value; 2² = 4 is expected instead.
  DesignArchiveEntry outside(vec({9}), vec({7.0}), Eigen::VectorXd());
  b.adapter->setCurrentDesign(outside);
  EXPECT_EQ((*b.adapter->objectivesValues())[0], 4.0);  // clipped: the entry's values are not taken
}

// A problem whose responses at a point change (a stochastic problem leaving out another
// sample) is asked again after the adapter forgets its cached responses; the point stays
// and the archive keeps its designs.
TEST(MOPAdapter, ForgottenResponsesAreAskedAgainAtTheSamePoint) {
  // The lambdas hold this variable by reference, so it is declared before the problem and outlives
  // it. Changing it alters the responses without the adapter being told.
  double scale = 1.0;
  auto problem = std::make_shared<ClosedFormProblem>(std::vector<double>{-1.0}, std::vector<double>{1.0}, 1,
                                                     [&scale](const double* x, double* out) { out[0] = scale * x[0]; });
  problem->gradient = [&scale](const double*, double* out) { out[0] = scale; };
  problem->guess = {0.5};
  auto b = build(problem);
  MOPAdapter& a = *b.adapter;
  const Eigen::VectorXd point = *a.currentPoint();
  EXPECT_EQ(point[0], 0.5);
  const double first = a.objectivesGradients()->coeff(0, 0);
  EXPECT_GT(first, 0.0);
  const double value = (*a.objectivesValues())[0];
  // From here a fresh evaluation differs from what was cached, which makes the source of each
  // answer visible.
  scale = 3.0;
  EXPECT_EQ(a.objectivesGradients()->coeff(0, 0), first);  // cached
  const int archived = a.archiveSize();
  a.forgetCurrentResponses();
  EXPECT_EQ(*a.currentPoint(), point);
  // The analytic gradient is asked from the problem again and follows the new scale, 3 instead of
  // 1 up to a common factor.
  EXPECT_DOUBLE_EQ(a.objectivesGradients()->coeff(0, 0), 3.0 * first);
  EXPECT_EQ(a.archiveSize(), archived);
  // Values of an archived design are answered by the archive.
  if (a.archiveType() != MOPAdapter::NONE) {
    // The archive still holds the design with the value from before the change; a new evaluation
    // would have given three times as much.
    EXPECT_EQ((*a.objectivesValues())[0], value);
  }
}

TEST(MOPAdapter, ValuesGoThroughTheCacheAndTheArchive) {
  // f = x0, undefined beyond 1.5.
  auto b = build(std::make_shared<ClosedFormProblem>(
      std::vector<double>{0}, std::vector<double>{2}, 1,
      [](const double* x, double* out) { out[0] = x[0] > 1.5 ? std::nan("") : x[0]; }));
  MOPAdapter& a = *b.adapter;
  ASSERT_EQ(a.archiveType(), MOPAdapter::REDUCED);
  // Makes sure that the current point's values are present before the counter is read, so the next
  // call cannot raise it for that reason.
  a.objectivesValues();
  const int evaluations = a.objectivesEvaluationsCount();
  Eigen::VectorXd f;
  a.evaluateObjectives(*a.currentPoint(), f);
  EXPECT_EQ(f[0], 1.0);
  EXPECT_EQ(a.objectivesEvaluationsCount(), evaluations);  // the current point's cached values

  const int stored = a.archiveSize();
  // The undefined value is handed to the caller as it is, but stored nowhere: an archived NaN
  // would be returned for this point from then on.
  a.evaluateObjectives(vec({1.75}), f);
  EXPECT_TRUE(std::isnan(f[0]));
  EXPECT_EQ(a.archiveSize(), stored);  // undefined values are never archived
  a.evaluateObjectives(vec({0.25}), f);
  EXPECT_EQ(f[0], 0.25);
  EXPECT_EQ(a.archiveSize(), stored + 1);
  // A stored design is answered from the archive.
  const int before = b.problem->objectiveCalls;
  a.evaluateObjectives(vec({0.25}), f);
  EXPECT_EQ(f[0], 0.25);
  EXPECT_EQ(b.problem->objectiveCalls, before);

  a.resetEvaluationCounters();
  EXPECT_EQ(a.objectivesEvaluationsCount(), 0);
}

// A reduced archive keeps a bounded number of designs: evaluations away from the current
// point thin it around that point once it holds twice its volume (ten designs a variable by
// default), through values and through gradients alike.
TEST(MOPAdapter, AReducedArchiveIsThinnedAfterEvaluationsAwayFromTheCurrentPoint) {
  auto b = build(std::make_shared<ClosedFormProblem>(std::vector<double>{0}, std::vector<double>{2}, 1,
                                                     [](const double* x, double* out) { out[0] = x[0] * x[0]; }));
  MOPAdapter& a = *b.adapter;
  ASSERT_EQ(a.archiveType(), MOPAdapter::REDUCED);
  ASSERT_LE(a.archiveSize(), 10);
  // With one variable the volume is 10 designs, and thinning is due at 20.
  Eigen::VectorXd f;
  int largest = 0;
  for (int k = 0; k < 40; ++k) {
    // Forty different points from 0.013 to 1.846, inside the box and twice as many as the limit of
    // 20, so the bound below can hold only if the archive is thinned in between. The exact
    // comparison shows that thinning does not disturb the returned values.
    const double x = 0.013 + 0.047 * k;
    a.evaluateObjectives(vec({x}), f);
    EXPECT_EQ(f[0], x * x);
    largest = std::max(largest, a.archiveSize());
  }
  EXPECT_LE(largest, 20);
  GradientMatrix g;
  // Gradients away from the current point archive their difference points too; the sixteen points
  // run from 0.021 to 1.776.
  for (int k = 0; k < 16; ++k) {
    a.evaluateObjectivesGradients(vec({0.021 + 0.117 * k}), g, a.getDiffParameters());
    largest = std::max(largest, a.archiveSize());
  }
  EXPECT_LE(largest, 20);
}

TEST(MOPAdapter, RegistersItsOptionsWithTheirDefaults) {
  const Registry registry([](Registry& r) { MOPAdapter::registerOptions(r); });
  // Pins the number of options, so adding or removing one has to be followed here. Options are
  // found by their full path, which is why the bare "query_size" in the next line is unknown.
  EXPECT_EQ(registry.size(), 28u);
  EXPECT_THROW(registry.find("query_size"), OptionIsNotRegistered);
  auto options = std::make_shared<OptionsList>(
      std::make_shared<const Registry>([](Registry& r) { MOPAdapter::registerOptions(r); }));
  EXPECT_EQ(options->getInt("/Adapters/query_size"), 512);
  EXPECT_EQ(options->getString("/Adapters/diff_scheme"), "DIFF_ADAPTIVE");
  EXPECT_EQ(options->getString("/Adapters/allow_numerical_diff"), "AUTO");
  EXPECT_EQ(options->getDouble("/Adapters/numerical_diff_step_size"), 1.1920928955078125e-06);
  EXPECT_EQ(options->getInt("/Adapters/initial_seed"), -1);
  EXPECT_EQ(registry.find("/Adapters/smooth_constraints").description(), "Are we dealing with smooth consraints?");
  // The upper limit of the range is itself allowed: 0.4 passes and 0.41 does not.
  EXPECT_NO_THROW(options->setValue("/Adapters/expected_noise_level", 0.4));
  EXPECT_THROW(options->setValue("/Adapters/expected_noise_level", 0.41), InvalidOption);
  EXPECT_THROW(options->setValue("/Adapters/query_size", 65537), InvalidOption);
  EXPECT_THROW(options->setValue("/Adapters/allow_framed_diff", std::string("SOMETIMES")), InvalidOption);
  EXPECT_NO_THROW(options->setValue("/Adapters/initial_seed", -7));
  // The callback runs inside the constructor, so registering the same path twice surfaces as an
  // exception from constructing the registry.
  EXPECT_THROW(Registry([](Registry& r) {
                 MOPAdapter::registerOptions(r);
                 MOPAdapter::registerOptions(r);
               }),
               OptionAlreadyRegistered);
}

}  // namespace
}  // namespace qx::opt

namespace qx::opt {
namespace {

// Its gradient is (3, −2) everywhere, so the tests can compare at whichever point they like.
const Responses kPlane = [](const double* x, double* out) { out[0] = 3.0 * x[0] - 2.0 * x[1] + 1.0; };

// Every line of the adapters' logger from Trace on.
struct Recorder {
  // Has to exist before build(), as many of the lines looked for are written while the adapter is
  // constructed.
  testing::LogRecorder recorder{LoggingFacilityEnum::Adapters};
  // Counts the lines that contain the text, so a short text also matches longer messages that
  // include it.
  size_t count(const std::string& text) const { return recorder.containing(text).size(); }
};

// Numerical differences are disabled so that the framed path is the one that yields the gradients,
// and the archive is switched on because frames are made of its designs.
std::shared_ptr<OptionsList> framingOptions() {
  auto options = adapterOptions();
  options->setValue("/Adapters/allow_framed_diff", "ENABLED");
  options->setValue("/Adapters/allow_numerical_diff", "DISABLED");
  options->setValue("/Adapters/allow_archive", true);
  options->setValue("/Adapters/DesignArchive/frame_debug", true);
  return options;
}

TEST(FramedDifferentiation, GradientOfAPlaneDeclaredGeneric) {
  Recorder log;
  auto b = build(std::make_shared<ClosedFormProblem>(std::vector<double>{-2, -2}, std::vector<double>{2, 2}, 1, kPlane),
                 framingOptions());
  ASSERT_TRUE(b.adapter->hasFramedObjectivesGradients());
  // Moves away from the start, so the gradient below needs a frame around the new point and cannot
  // reuse the one from the construction.
  b.adapter->setCurrentPoint(vec({0.3, -0.4}), false);
  const GradientMatrix g = *b.adapter->objectivesGradients();
  EXPECT_NEAR(g.coeff(0, 0), 3.0, 1e-6);
  EXPECT_NEAR(g.coeff(0, 1), -2.0, 1e-6);
  EXPECT_GE(log.count("Got proper framing"), 1u);
  // The initial estimate ran on the frame with the noise check.
  EXPECT_EQ(log.count("Estimated variativity"), 1u);
  // The function is a plane, but the problem declares it with the default code 2. The reduction
  // follows the declaration, so this line must not appear.
  EXPECT_EQ(log.count("Only LINEAR/QUADRATIC functions, reducing frames to minimal scale"), 0u);
}

TEST(FramedDifferentiation, OnlyLinearResponsesReduceTheFrames) {
  Recorder log;
  auto problem = std::make_shared<ClosedFormProblem>(std::vector<double>{-2, -2}, std::vector<double>{2, 2}, 1, kPlane);
  // The same plane as in the previous test, now declared linear; the declaration alone makes the
  // difference.
  problem->objectiveLinearity = 0;
  auto b = build(problem, framingOptions());
  EXPECT_EQ(log.count("Only LINEAR/QUADRATIC functions, reducing frames to minimal scale"), 1u);
}

TEST(FramedDifferentiation, NoisyResponsesEnlargeTheFrameAtTheStart) {
  Recorder log;
  auto options = framingOptions();
  // Declares the objective noisy, so the construction compares its variation over the frame with
  // the expected noise. Across the box of width 4 this response changes by at most 4e-9.
  options->setValue("/Adapters/smooth_objectives", false);
  // A nearly constant response varies far less over the frame than the expected noise.
  auto b = build(std::make_shared<ClosedFormProblem>(std::vector<double>{-2, -2}, std::vector<double>{2, 2}, 1,
                                                     [](const double* x, double* out) { out[0] = 1e-9 * x[0]; }),
                 options);
  EXPECT_EQ(log.count("Acceptable noise level"), 1u);
  EXPECT_EQ(b.adapter->frameTrust(), 1.0);
}

struct DirectFraming {
  std::shared_ptr<ClosedFormProblem> problem;
  std::shared_ptr<UserInterface> layer;
  std::shared_ptr<DesignArchive> archive;
};

// Builds the differentiator's surroundings without an adapter, so no start point or rescaling by
// the adapter adds evaluations. The box is copied into the problem and not moved, because the
// archive still needs lower.size() afterwards.
DirectFraming direct(std::vector<double> lower, std::vector<double> upper, Responses f) {
  DirectFraming d;
  d.problem = std::make_shared<ClosedFormProblem>(lower, upper, 1, std::move(f));
  d.layer = std::make_shared<UserInterface>(d.problem, 0.0, nullptr, nullptr, 512, OPTIMAL_SELECTION_EXTENDED, 0.0);
  auto options = framingOptions();
  d.archive = std::make_shared<DesignArchive>(options, int32_t(lower.size()), 1, Eigen::VectorXd(), Eigen::VectorXd(),
                                              Eigen::VectorXd(), Eigen::VectorXd());
  return d;
}

TEST(FramedDifferentiation, AStoredFrameCostsNoEvaluation) {
  Recorder log;
  auto d = direct({-2, -2}, {2, 2}, kPlane);
  FramedDifferentiator framing(*d.archive, d.layer, nullptr);
  DiffParameters parameters;
  parameters.scheme = DIFF_FIRST;
  int querySize = 16;
  // Holds coordinates but no responses yet; the first call below completes it, and the copy taken
  // for the second call then carries both.
  DesignArchiveEntry centre(vec({0.5, 0.5}));
  GradientMatrix g;
  // The last argument asks for the noise check. Without it the variativity and the uncertainty
  // stay 0.
  const FramedResult first =
      framing.framedObjectivesGradients(centre, g, true, querySize, 0.01, 1e-6, parameters, false);
  EXPECT_TRUE(first.done);
  EXPECT_EQ(first.variativity, 0.0);
  EXPECT_EQ(first.uncertainty, 0.0);
  // Checked before the second call, whose message contains this text as well and would raise the
  // count to 2.
  EXPECT_EQ(log.count("Done  framed gradients"), 1u);
  const int calls = d.problem->objectiveCalls;
  EXPECT_GT(calls, 0);
  DesignArchiveEntry again = centre;  // x and f of the stored centre
  GradientMatrix h;
  // Same centre and same parameters, so the points stored by the first call form the frame again,
  // and the noise check too works without a new evaluation.
  EXPECT_TRUE(framing.framedObjectivesGradients(again, h, true, querySize, 0.01, 1e-6, parameters, true).done);
  EXPECT_EQ(d.problem->objectiveCalls, calls);
  EXPECT_NEAR(h.coeff(0, 0), 3.0, 1e-6);
  EXPECT_NEAR(h.coeff(0, 1), -2.0, 1e-6);
  EXPECT_EQ(log.count("Done  framed gradients, acceptable noise level"), 1u);
}

TEST(FramedDifferentiation, SchemesAgreeOnAQuadratic) {
  // f = x0² + x0·x1 + 2: gradient (2·x0 + x1, x0) = (1.4, 0.5) at (0.5, 0.4).
  const Responses q = [](const double* x, double* out) { out[0] = x[0] * x[0] + x[0] * x[1] + 2.0; };
  for (auto scheme : {DIFF_SECOND, DIFF_MIXED, DIFF_ADAPTIVE}) {
    // A fresh archive for each scheme, or the frame stored by the previous one could be reused and
    // the scheme would not be tested on its own points.
    auto d = direct({-2, -2}, {2, 2}, q);
    FramedDifferentiator framing(*d.archive, d.layer, nullptr);
    DiffParameters parameters;
    parameters.scheme = scheme;
    int querySize = 1;
    DesignArchiveEntry centre(vec({0.5, 0.4}));
    GradientMatrix g;
    ASSERT_TRUE(framing.framedObjectivesGradients(centre, g, true, querySize, 1e-3, 1e-6, parameters, false).done);
    // The adaptive scheme keeps the first-order slopes where they agree with the mixed ones.
    const double tolerance = scheme == DIFF_SECOND ? 1e-6 : 5e-3;
    EXPECT_NEAR(g.coeff(0, 0), 1.4, tolerance) << scheme;
    EXPECT_NEAR(g.coeff(0, 1), 0.5, tolerance) << scheme;
  }
}

TEST(FramedDifferentiation, EveryCoordinateFrozenIsRefused) {
  // Lower and upper bounds coincide, so neither coordinate leaves room for a step and no frame can
  // be built; an exception is expected rather than an empty gradient.
  auto d = direct({1, 2}, {1, 2}, kPlane);
  FramedDifferentiator framing(*d.archive, d.layer, nullptr);
  FramingStatus status;
  DesignArchiveEntry centre(vec({1, 2}));
  GradientMatrix g;
  std::vector<DesignArchiveEntry> frame;
  Eigen::VectorXd h = Eigen::VectorXd::Constant(2, 1e-6);
  int querySize = 4;
  EXPECT_EQ(whatOf<Exception>([&] {
              framing.framedDifferentiation(status, centre, g, frame, 0.1, 1e-6, DiffParameters(), true, true,
                                            vec({1, 2}), vec({1, 2}), h, querySize, false);
            }),
            "Framing determined all coordinates as FROZEN!");
  // The largest multiple of the direction that stays in the box: the first coordinate allows 2 / 1
  // = 2, the second −1 / −2 = 0.5, and the smaller one counts. A zero direction meets no bound,
  // and the next line expects a huge finite number for it rather than a division by zero.
  EXPECT_EQ(FramedDifferentiator::boxStepLimit(vec({0, 0}), vec({1, -2}), vec({-1, -1}), vec({2, 2})), 0.5);
  EXPECT_EQ(FramedDifferentiator::boxStepLimit(vec({0}), vec({0}), vec({-1}), vec({1})), 3.4028234663852886e38);
}

}  // namespace
}  // namespace qx::opt
