/*
 * Checks cut sets and the outer-approximation generator against rows worked out by hand. The first
 * tests build sets directly and exercise appending, removing and refusing rows, and a table of
 * cases drives the static coefficient pruning. The generator tests share a fixture with a small
 * problem on a box; where construction has to see changed bounds or integer variables, they alter
 * the problem first and then build a new adapter and generator over it.
 */
#include "opt/mip/OAGenerator.h"

#include "opt/common/CommonTestSupport.h"
#include "opt/common/OptException.h"
#include "opt/mip/OAGenerator.h"
#include "opt/nlp/NLPAdapterTestSupport.h"

#include <gtest/gtest.h>

namespace qx::opt {
namespace {

using Cuts = OAGenerator::OALP;

// Row r holds the value r + 1 at column r % columns, its lower bound r and type by r.
Cuts numbered(int rows, int columns) {
  Cuts c(rows, columns);
  for (int r = 0; r < rows; ++r) {
    // One entry per row makes a moved row recognisable: its value minus one is the row number it
    // started with.
    c.matrix.insert(r, r % columns) = r + 1;
    c.lower[r] = r;
    // The remainder by 6 keeps the cast within the six enumerators; row 4, for instance, becomes
    // KEPT_FP_CUT.
    c.types[size_t(r)] = static_cast<OAGenerator::CutTypeEnum>(r % 6);
  }
  c.matrix.makeCompressed();
  return c;
}

TEST(OALP, ANewCutSetHasOpenAuxiliaryRows) {
  const Cuts c(2, 5);
  EXPECT_EQ(c.matrix.rows(), 2);
  EXPECT_EQ(c.matrix.cols(), 5);
  EXPECT_EQ(c.lower[1], -3.4028234663852886e38);
  EXPECT_EQ(c.upper[0], 3.4028234663852886e38);
  EXPECT_EQ(c.types, (std::vector<OAGenerator::CutTypeEnum>(2, OAGenerator::AUXILIARY_ROW)));
}

TEST(OALP, AppendsRowsOfNoMoreColumns) {
  Cuts a = numbered(2, 5);
  const Cuts b = numbered(3, 4);
  // Row 2 of b lands at 2 + 2 = 4 and keeps its value 3 in column 2, its bound 2 and its type. The
  // fifth column of a stays, since a narrower set may be appended to a wider one.
  a.appendRows(b);
  ASSERT_EQ(a.matrix.rows(), 5);
  EXPECT_EQ(a.matrix.cols(), 5);
  EXPECT_EQ(a.matrix.coeff(4, 2), 3);
  EXPECT_EQ(a.lower[4], 2);
  EXPECT_EQ(a.types[4], OAGenerator::INTEGER_CUT);
}

TEST(OALP, RemovedRowsAreFilledFromTheEnd) {
  // Rows 0..4 without 1 and 3: row 4 takes position 1, so the order is 0, 4, 2.
  Cuts c = numbered(5, 5);
  const int gone[2] = {1, 3};
  c.removeRows(gone, 2);
  ASSERT_EQ(c.matrix.rows(), 3);
  EXPECT_EQ(c.lower, Eigen::Vector3d(0, 4, 2));
  EXPECT_EQ(c.matrix.coeff(1, 4), 5);
  // Each kept row brought its single entry along, so a count above 3 would mean entries of removed
  // rows were left in the matrix.
  EXPECT_EQ(c.matrix.nonZeros(), 3);
  EXPECT_EQ(c.types, (std::vector<OAGenerator::CutTypeEnum>{OAGenerator::OBJECTIVE_CUT, OAGenerator::KEPT_FP_CUT,
                                                            OAGenerator::INTEGER_CUT}));
  // The last row is itself removed here, so it must not be used as a filler: row 2 takes position
  // 0 and row 1 stays, giving 2, 1.
  Cuts d = numbered(4, 4);
  const int ends[2] = {0, 3};
  d.removeRows(ends, 2);
  EXPECT_EQ(d.lower, Eigen::Vector2d(2, 1));
}

TEST(OALP, RefusesRowsItCannotTakeOrRemove) {
  Cuts narrow(1, 3);
  const Cuts wide(1, 4);
  EXPECT_EQ(testing::whatOf<Exception>([&] { narrow.appendRows(wide); }),
            "Cut set has fewer columns than the rows appended");
  Cuts c = numbered(3, 3);
  const int twice[2] = {1, 1}, outside[1] = {3};
  EXPECT_EQ(testing::whatOf<Exception>([&] { c.removeRows(twice, 2); }), "Bad rows to remove from a cut set");
  EXPECT_EQ(testing::whatOf<Exception>([&] { c.removeRows(outside, 1); }), "Bad rows to remove from a cut set");
  // The row count still being 3 after both refusals shows that the list is checked before rows are
  // dropped.
  EXPECT_EQ(c.matrix.rows(), 3);
}

TEST(OAGenerator, PrunesSmallCoefficientsWithTheRowTightened) {
  constexpr double open = 3.4028234663852886e38;
  struct Case {
    double a, lo, hi, lower, upper;
    bool pruned;
    double newLower, newUpper;
  };
  // A dropped term must not loosen the row: with a = 1e-6 and y up to 2 it can add 2e-6, so the
  // upper bound 1 shrinks to 1 − 2e-6. For the equality at 1, the same step would put the upper
  // bound 1 − 1e-6 below the lower bound 1, so the coefficient stays.
  const std::vector<Case> cases = {
      {0.0, 0, 1, 0, 1, true, 0, 1},                  // zero: dropped, row untouched
      {1e-12, 0, 1, 0, 1, true, 0, 1},                // zero within 2.22e-12
      {1e-3, 0, 2, -open, 1, false, -open, 1},        // above the threshold
      {1e-6, 0, 2, -open, 1, true, -open, 1 - 2e-6},  // upper side: 1 − a·hi
      {-1e-6, 0, 2, 0, 1, true, 2e-6, 1},             // negative a: lower side 0 − a·hi
      {1e-6, 0, open, -open, 1, false, -open, 1},     // variable unbounded where a·y grows
      {1e-6, 0, 1, 1, 1, false, 1, 1},                // an equality would cross itself
      {1e-6, 0, 1, -open, open, false, -open, open},  // no finite side: kept
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    // The bounds are passed by reference and rewritten, so each case works on copies and the table
    // keeps its inputs.
    double lower = c.lower, upper = c.upper;
    EXPECT_EQ(OAGenerator::pruneCoefficient(c.a, c.lo, c.hi, lower, upper, 1e-5), c.pruned) << i;
    EXPECT_DOUBLE_EQ(lower, c.newLower) << i;
    EXPECT_DOUBLE_EQ(upper, c.newUpper) << i;
  }
}

}  // namespace
}  // namespace qx::opt

namespace qx::opt {
namespace {

using testing::ClosedForm;
// Sets returned by the generator mark absent bounds with this value, unlike a newly constructed
// OALP, which starts at ∓3.4028234663852886e38.
constexpr double kDblMax = 1.7976931348623157e308;

// A closed-form problem whose first `integers` variables are integer.
class MixedClosedForm : public ClosedForm {
 public:
  int integers = 0;
  void defineVariablesTypes(int32_t* t) override {
    for (int i = 0; i < variablesCount(); ++i) t[i] = i < integers ? INTEGER : CONTINUOUS;
  }
};

// Owns the problem, its adapter and a generator with pruning threshold 1e-5. The objective lambda
// captures this to count calls, so a fixture must stay where it was constructed while its problem
// is in use.
struct Fixture {
  std::shared_ptr<MixedClosedForm> problem = std::make_shared<MixedClosedForm>();
  std::shared_ptr<NLPAdapterInterface> adapter;
  std::unique_ptr<OAGenerator> generator;
  int objectiveCalls = 0;

  // f = 3 x0 − 6 x1 + 5 (declared nonlinear) on [0, 2]³, no constraints.
  explicit Fixture(int integers) {
    problem->integers = integers;
    problem->lower = Eigen::VectorXd::Zero(3);
    problem->upper = Eigen::VectorXd::Constant(3, 2.0);
    problem->start = Eigen::VectorXd::Ones(3);
    problem->f = [this](const Eigen::VectorXd& x) {
      ++objectiveCalls;
      return 3 * x[0] - 6 * x[1] + 5;
    };
    problem->g = [](const Eigen::VectorXd&) { return testing::vec({3.0, -6.0, 0.0}); };
    // An empty value vector and a 0 × 3 Jacobian describe a problem without constraints, so the
    // objective, integer and pump rows can be counted alone.
    problem->c = [](const Eigen::VectorXd&) { return Eigen::VectorXd(); };
    problem->jacobian = [](const Eigen::VectorXd&) { return Eigen::MatrixXd(0, 3); };
    adapter = testing::nlpOver(problem);
    generator = std::make_unique<OAGenerator>(testing::options(), adapter, 1e-05, nullptr, nullptr);
  }
};

// At (1, 1, 1) the value is 2 and the gradient (3, −6, 0), so the cut is 3·x0 − 6·x1 − epigraph ≤
// −3 − 2. Division by the largest magnitude, 6, gives the coefficients 0.5, −1 and −1/6 and the
// upper bound −5/6.
TEST(OAGenerator, ObjectiveCutIsTheLinearizationScaledByTheLargestGradientEntry) {
  Fixture fx(0);
  // Starts as true so that the false expected below must have been written by the call.
  bool reused = true;
  const auto cuts = fx.generator->oaCuts(Eigen::VectorXd::Ones(3), false, true, false, false, reused);
  ASSERT_TRUE(cuts);
  EXPECT_FALSE(reused);
  ASSERT_EQ(cuts->matrix.rows(), 1);
  EXPECT_EQ(cuts->matrix.cols(), 6);
  EXPECT_EQ(cuts->types[0], OAGenerator::OBJECTIVE_CUT);
  EXPECT_DOUBLE_EQ(cuts->matrix.coeff(0, 0), 0.5);
  EXPECT_DOUBLE_EQ(cuts->matrix.coeff(0, 1), -1.0);
  EXPECT_EQ(cuts->matrix.coeff(0, 2), 0.0);
  EXPECT_DOUBLE_EQ(cuts->matrix.coeff(0, 3), -1.0 / 6);
  EXPECT_DOUBLE_EQ(cuts->upper[0], -0.5 - 2.0 / 6);
  EXPECT_EQ(cuts->lower[0], -kDblMax);
  // The point's data is cached: a second call evaluates nothing.
  const int calls = fx.objectiveCalls;
  fx.generator->oaCuts(Eigen::VectorXd::Ones(3), false, true, false, false, reused);
  EXPECT_TRUE(reused);
  EXPECT_EQ(fx.objectiveCalls, calls);
  // Linear responses only, of which there are none: no cut set at all.
  EXPECT_FALSE(fx.generator->oaCuts(Eigen::VectorXd::Ones(3), true, false, false, false, reused));
}

// At the assignment (1, 0) the row −y0 + y1 ≥ 0 evaluates to −1 and cuts it off, while (0, 0) and
// (1, 1) give 0 and (0, 1) gives 1, so the other three assignments remain.
TEST(OAGenerator, NoGoodCutForbidsOneBinaryAssignment) {
  Fixture fx(2);
  fx.problem->upper = testing::vec({1.0, 1.0, 2.0});
  fx.adapter = testing::nlpOver(fx.problem);
  // The fixture's own generator was constructed with upper bounds of 2; a second one is needed for
  // the integers to count as binary.
  OAGenerator generator(testing::options(), fx.adapter, 1e-05, nullptr, nullptr);
  EXPECT_TRUE(generator.allFreeIntegersBinary());
  bool reused = false;
  // Both response filters are off, so the no-good cut is the sole possible row. The 0.5 belongs to
  // the continuous variable and does not affect integrality.
  const auto cuts = generator.oaCuts(testing::vec({1.0, 0.0, 0.5}), false, false, false, true, reused);
  ASSERT_TRUE(cuts);
  ASSERT_EQ(cuts->matrix.rows(), 1);
  EXPECT_EQ(cuts->types[0], OAGenerator::INTEGER_CUT);
  EXPECT_EQ(cuts->matrix.coeff(0, 0), -1.0);
  EXPECT_EQ(cuts->matrix.coeff(0, 1), 1.0);
  EXPECT_EQ(cuts->lower[0], 0.0);
  EXPECT_EQ(cuts->upper[0], kDblMax);
  // Not integral: no cut.
  EXPECT_FALSE(generator.oaCuts(testing::vec({0.5, 0.0, 0.5}), false, false, false, true, reused));
}

TEST(OAGenerator, PumpCutsHoldTwoDistanceRowsPerFreeInteger) {
  Fixture fx(2);
  bool reused = false;
  const Eigen::VectorXd x = testing::vec({0.25, 1.5, 1.0});
  auto cuts = fx.generator->fpCuts(x, nullptr, false, false, false, reused);
  ASSERT_TRUE(cuts);
  ASSERT_EQ(cuts->matrix.rows(), 4);
  // Three design columns, three epigraph and relaxation columns and one distance column for each
  // of the two integers make 8. Each pair of distance rows bounds its distance column from below
  // by |y − x|.
  EXPECT_EQ(cuts->matrix.cols(), 8);
  EXPECT_EQ(cuts->lower[0], 0.25);
  EXPECT_EQ(cuts->upper[1], 0.25);
  EXPECT_EQ(cuts->matrix.coeff(0, 6), 1.0);
  EXPECT_EQ(cuts->matrix.coeff(1, 6), -1.0);
  EXPECT_EQ(cuts->lower[2], 1.5);
  EXPECT_EQ(cuts->matrix.coeff(3, 7), -1.0);
  // With a reference: the pump cut (x − rint(r))·(y − x) ≥ 0 normalized, its norm on the
  // pump relaxation column.
  const Eigen::VectorXd reference = testing::vec({0.0, 2.0, 0.0});
  cuts = fx.generator->fpCuts(x, &reference, false, false, false, reused);
  ASSERT_EQ(cuts->matrix.rows(), 5);
  EXPECT_EQ(cuts->types[4], OAGenerator::FP_CUT);
  // The difference x − rint(r) over the two integers is (0.25, −0.5); the continuous third
  // variable takes no part. The right-hand side is its product with x, 0.0625 − 0.75, divided by
  // this norm.
  const double nu = std::sqrt(0.25 * 0.25 + 0.5 * 0.5);
  EXPECT_DOUBLE_EQ(cuts->matrix.coeff(4, 0), 0.25 / nu);
  EXPECT_DOUBLE_EQ(cuts->matrix.coeff(4, 1), -0.5 / nu);
  EXPECT_DOUBLE_EQ(cuts->matrix.coeff(4, 5), nu);
  EXPECT_DOUBLE_EQ(cuts->lower[4], (0.25 * 0.25 - 0.5 * 1.5) / nu);
  // The L1 row sums the distance columns; stripping removes it with the distance rows and,
  // when asked, the pump cut and the distance columns.
  fx.generator->addL1Cut(cuts, 0.75);
  ASSERT_EQ(cuts->matrix.rows(), 6);
  EXPECT_EQ(cuts->matrix.coeff(5, 6) + cuts->matrix.coeff(5, 7), 2.0);
  EXPECT_EQ(cuts->upper[5], 0.75);
  // Stripping changes the set behind the pointer and may reset the pointer, so a deep copy leaves
  // cuts intact for the last case.
  auto kept = std::make_shared<OAGenerator::OALP>(*cuts);
  fx.generator->stripFpRows(kept, false, false);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->matrix.rows(), 1);
  EXPECT_EQ(kept->matrix.cols(), 8);
  // The pump cut was the one row left, so dropping it empties the set and the pointer becomes
  // null.
  fx.generator->stripFpRows(kept, true, true);
  EXPECT_FALSE(kept);
  // Under this tag the same row survives dropFpCuts. The four distance rows and the L1 row go, and
  // the two distance columns with them.
  cuts->types[4] = OAGenerator::KEPT_FP_CUT;
  fx.generator->stripFpRows(cuts, true, true);
  ASSERT_TRUE(cuts);
  EXPECT_EQ(cuts->matrix.rows(), 1);
  EXPECT_EQ(cuts->matrix.cols(), 6);
}

TEST(OAGenerator, RefusesAProblemWhoseIntegersAreAllFrozen) {
  // Built without integers so that the fixture's own generator can be constructed; the variable
  // becomes integer and fixed at 0 afterwards.
  Fixture fx(0);
  fx.problem->integers = 1;
  fx.problem->upper[0] = 0.0;
  fx.problem->start[0] = 0.0;
  const auto adapter = testing::nlpOver(fx.problem);
  try {
    OAGenerator generator(testing::options(), adapter, 1e-05, nullptr, nullptr);
    ADD_FAILURE() << "accepted";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Logic error: ALL integers are frozen");
  }
}

}  // namespace
}  // namespace qx::opt
