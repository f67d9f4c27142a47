/*
 * Checks ProblemFromAdapter over a fake single-objective adapter with three variables and two
 * constraint rows. Rows gives values simple enough to work out by hand, and its switches and
 * counters show whether an answer came from the adapter, from an archive or from an earlier call.
 * The helper over builds the problem without a manager and without progress reporting. Some tests
 * change the fake between two calls on the same problem, so the order of calls inside them is part
 * of what they check.
 */
#include "opt/nlp/ProblemFromAdapter.h"

#include "opt/adapter/AdapterTestSupport.h"
#include "opt/common/CommonTestSupport.h"
#include "opt/common/OptException.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace qx::opt {
namespace {

using testing::vec;

// Two rows c = (x0 + x1, x0·x2) on [−5, 5]³ (LINEAR and QUADRATIC) with analytic gradients
// whose pattern follows x: the second row stores x2 and x0 only where they are non-zero.
// visitArchive hands out the given entries.
class Rows : public testing::FakeNLPAdapter {
 public:
  Rows() : FakeNLPAdapter(vec({-5, -5, -5}), vec({5, 5, 5}), [](const Eigen::VectorXd& x) { return x.squaredNorm(); }) {
    setConstraints(vec({-1, -1}), vec({1, 1}), vec({1e-6, 1e-6}), [](const Eigen::VectorXd& x) {
      return Eigen::VectorXd(vec({x[0] + x[1], x[0] * x[2]}));
    });
    // defineInitialGuess answers with this point, and the gradient pattern is taken at it. Since
    // x0 and x2 are both non-zero here, the second row stores both of its entries and the full
    // pattern has 2 + 2 = 4.
    placePoint(vec({1, 2, 3}));
  }
  EnumWrapper<LinearityTypeEnum> objectiveLinearity() override { return ExternalUserProblemEnums::QUADRATIC; }
  ConstLinearityTypesPtr constraintsLinearity() override {
    return std::make_shared<const LinearityTypes>(
        LinearityTypes{ExternalUserProblemEnums::LINEAR, ExternalUserProblemEnums::QUADRATIC});
  }
  bool hasConstraintsGradients() override { return true; }
  bool hasAnalyticConstraintsGradients() override { return analyticRows; }
  bool hasFramedConstraintsGradients() override { return false; }
  void evaluateConstraintsGradients(const Eigen::VectorXd& x, GradientMatrix& out, const DiffParameters&) override {
    out.resize(2, 3);
    out.setZero();
    out.insert(0, 0) = 1;
    out.insert(0, 1) = 1;
    if (x[2] != 0) out.insert(1, 0) = x[2];
    if (x[0] != 0) out.insert(1, 2) = x[0];
    // Inserting can leave an Eigen sparse matrix with gaps between its rows or columns; this packs
    // the entries.
    out.makeCompressed();
  }
  // Uses the adapter's current point, not one given by a caller, so in these tests the matrix is
  // the one at (1, 2, 3).
  ConstGradientPtr constraintsGradients() override {
    auto J = std::make_shared<GradientMatrix>();
    evaluateConstraintsGradients(*currentPoint(), *J, DiffParameters());
    return J;
  }
  void evaluateObjectiveGradient(const Eigen::VectorXd& x, Eigen::VectorXd& out, const DiffParameters&) override {
    out = 2 * x;
  }
  void visitArchive(std::shared_ptr<DesignArchiveVisitorInterface> visitor) override {
    ++visits;
    for (const auto& e : entries) visitor->visit(e, true);
  }
  std::vector<DesignArchiveEntry> entries;
  // Read anew at each hasAnalyticConstraintsGradients call, so a test can switch it off after the
  // problem has been built.
  bool analyticRows = true;
  // Counts the walks over the entries, not the entries handed out.
  int visits = 0;
};

// Its samples never change; the test needs only a non-null iterator, since that alone brings the
// refusal.
class OneSample : public SampleIteratorInterface {
 public:
  void advance() override {}
  std::shared_ptr<SampleIteratorInterface> clone() const override { return std::make_shared<OneSample>(); }
};

std::shared_ptr<ProblemFromAdapter> over(const std::shared_ptr<Rows>& rows, bool expensive = true,
                                         bool cheapLinear = true, int threads = 4,
                                         std::shared_ptr<LightDesignArchive> archive = nullptr) {
  // Converting to NLPAdapterInterface here makes the single-objective constructor an exact match
  // among the overloads that take different adapter pointers.
  return std::make_shared<ProblemFromAdapter>(std::shared_ptr<NLPAdapterInterface>(rows), nullptr, archive, expensive,
                                              cheapLinear, false, threads);
}

TEST(ProblemFromAdapter, CostsFollowExpenseAndLinearity) {
  struct Case {
    bool expensive, cheapLinear;
    std::vector<int32_t> objective, constraints;
  };
  // Without the expensive flag the costs are 0, whatever cheapLinear says. With it, cheapLinear
  // exempts only the LINEAR first row, giving {0, 1}, while the quadratic objective stays at 1.
  const std::vector<Case> cases = {
      {false, false, {0}, {0, 0}}, {false, true, {0}, {0, 0}}, {true, false, {1}, {1, 1}}, {true, true, {1}, {0, 1}}};
  for (const Case& c : cases) {
    auto problem = over(std::make_shared<Rows>(), c.expensive, c.cheapLinear);
    std::vector<int32_t> objective(1), constraints(2);
    problem->defineObjectivesCosts(objective.data());
    problem->defineConstraintsCosts(constraints.data());
    EXPECT_EQ(objective, c.objective) << c.expensive << c.cheapLinear;
    EXPECT_EQ(constraints, c.constraints) << c.expensive << c.cheapLinear;
  }
}

TEST(ProblemFromAdapter, AnswersFromTheAdapterAndRefusesSamples) {
  auto rows = std::make_shared<Rows>();
  auto problem = over(rows, true, true, -3);
  EXPECT_EQ(problem->maximalThreads(), 1);
  EXPECT_EQ(problem->variablesCount(), 3);
  EXPECT_EQ(problem->objectivesCount(), 1);
  EXPECT_EQ(problem->constraintsCount(), 2);
  std::vector<double> x(3);
  EXPECT_TRUE(problem->defineInitialGuess(x.data()));
  EXPECT_EQ(x, (std::vector<double>{1, 2, 3}));
  double f = 0;
  std::vector<double> c(2);
  problem->evaluateObjectives(x.data(), &f, nullptr, nullptr);
  problem->evaluateConstraints(x.data(), c.data(), nullptr, nullptr);
  // 1 + 4 + 9 = 14 for the objective; the rows below give 1 + 2 = 3 and 1·3 = 3.
  EXPECT_EQ(f, 14);
  EXPECT_EQ(c, (std::vector<double>{3, 3}));
  const auto sample = std::make_shared<OneSample>();
  const char* refusal = "Stochastic problems are NOT supported";
  EXPECT_EQ(testing::whatOf<Exception>([&] { problem->evaluateObjectives(x.data(), &f, nullptr, sample); }), refusal);
  // The repeated form is refused even with a null sample and a count of 1.
  EXPECT_EQ(testing::whatOf<Exception>(
                [&] { problem->evaluateConstraintsRepeated(x.data(), c.data(), nullptr, nullptr, 1, nullptr); }),
            refusal);
  // A batch on the calling thread, point j at x + 3j.
  const std::vector<double> points = {0, 0, 1, 1, 1, 1};
  // The output offsets are swapped on purpose: point 0, (0, 0, 1), has rows (0, 0) and lands at
  // values[2], while point 1, (1, 1, 1), has rows (2, 1) and lands at values[0]. Hence {2, 1, 0,
  // 0}.
  const std::vector<int32_t> in = {0, 3}, out = {2, 0};
  std::vector<double> values(4);
  problem->evaluateConstraintsBatch(points.data(), in.data(), values.data(), out.data(), 2, nullptr, nullptr);
  EXPECT_EQ(values, (std::vector<double>{2, 1, 0, 0}));
}

TEST(ProblemFromAdapter, SingleEvaluationsUseAMatchingArchiveOnly) {
  auto rows = std::make_shared<Rows>();
  auto archive = std::make_shared<LightDesignArchive>(3, 100, 10);
  // The stored objective -7 differs from the true value 3 at (1, 1, 1), so the result tells which
  // source answered.
  DesignArchiveEntry stored(vec({1, 1, 1}), vec({-7}), vec({9, 9, 9}));  // one constraint value too many
  archive->insert(stored);
  auto problem = over(rows, true, true, 1, archive);
  ASSERT_TRUE(problem->usesArchive());
  const std::vector<double> x = {1, 1, 1};
  double f = 0;
  problem->evaluateObjectives(x.data(), &f, nullptr, nullptr);
  EXPECT_EQ(f, -7);
  EXPECT_EQ(rows->objectiveEvaluations, 0);
  std::vector<double> c(2);
  problem->evaluateConstraints(x.data(), c.data(), nullptr, nullptr);
  EXPECT_EQ(c, (std::vector<double>{2, 1}));  // from the adapter
  // The first archive has dimension 2 instead of 3; the second has the right dimension but holds
  // no design.
  EXPECT_FALSE(over(rows, true, true, 1, std::make_shared<LightDesignArchive>(2, 100, 10))->usesArchive());
  EXPECT_FALSE(over(rows, true, true, 1, std::make_shared<LightDesignArchive>(3, 100, 10))->usesArchive());
}

TEST(ProblemFromAdapter, GradientValuesFillExactlyTheReportedPattern) {
  auto rows = std::make_shared<Rows>();
  auto problem = over(rows);
  int32_t nonZeros = -1;
  problem->evaluateConstraintsGradients(nullptr, &nonZeros, nullptr, nullptr, nullptr, nullptr, nullptr);
  ASSERT_EQ(nonZeros, 4);
  std::vector<int32_t> r(4), col(4);
  problem->evaluateConstraintsGradients(nullptr, &nonZeros, r.data(), col.data(), nullptr, nullptr, nullptr);
  EXPECT_EQ(r, (std::vector<int32_t>{0, 0, 1, 1}));
  EXPECT_EQ(col, (std::vector<int32_t>{0, 1, 0, 2}));
  // At (0, 1, 2) the second row stores only its x0 entry: 4 values, 0 for the missing one,
  // and nothing past the caller's array.
  std::vector<double> values(5, 99.0);
  const std::vector<double> x = {0, 1, 2};
  problem->evaluateConstraintsGradients(x.data(), &nonZeros, nullptr, nullptr, values.data(), nullptr, nullptr);
  EXPECT_EQ(values, (std::vector<double>{1, 1, 2, 0, 99}));
  // A mask selecting the second row alone.
  const std::vector<int32_t> mask = {0, 1};
  problem->evaluateConstraintsGradients(nullptr, &nonZeros, nullptr, nullptr, nullptr, mask.data(), nullptr);
  EXPECT_EQ(nonZeros, 2);
  // Numerical gradients are not reported: the nested solver differentiates itself.
  rows->analyticRows = false;
  problem->evaluateConstraintsGradients(nullptr, &nonZeros, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(nonZeros, 0);
  // The single objective: a dense row 0, the mask not applied.
  rows->gradient = rows->analytic = true;
  // The mask's first element is 0 and would drop the objective if it were applied; the count is
  // still 3, one entry per variable.
  problem->evaluateObjectivesGradients(nullptr, &nonZeros, nullptr, nullptr, nullptr, mask.data(), nullptr);
  EXPECT_EQ(nonZeros, 3);
  std::vector<int32_t> orows(3, -1), ocols(3, -1);
  problem->evaluateObjectivesGradients(nullptr, &nonZeros, orows.data(), ocols.data(), nullptr, nullptr, nullptr);
  EXPECT_EQ(orows, (std::vector<int32_t>{0, 0, 0}));
  EXPECT_EQ(ocols, (std::vector<int32_t>{0, 1, 2}));
  std::vector<double> g(3);
  problem->evaluateObjectivesGradients(x.data(), &nonZeros, nullptr, nullptr, g.data(), nullptr, nullptr);
  EXPECT_EQ(g, (std::vector<double>{0, 2, 4}));
}

TEST(ProblemFromAdapter, InitialGuessesCopyWhatTheCountCallCollected) {
  auto rows = std::make_shared<Rows>();
  rows->entries = {DesignArchiveEntry(vec({1, 1, 1}), vec({3}), vec({2, 1})),
                   DesignArchiveEntry(vec({0, 0, 0}), vec({0}), vec({0})),  // constraints of another shape
                   DesignArchiveEntry(vec({2, 0, 1}), vec({5}), vec({2, 2}))};
  auto problem = over(rows);
  EXPECT_EQ(problem->defineInitialGuesses(nullptr, nullptr, nullptr), 2u);
  // The archive grows between the two calls: the copy still holds the two counted designs.
  rows->entries.push_back(DesignArchiveEntry(vec({3, 3, 3}), vec({27}), vec({6, 9})));
  // Each array has one element more than two designs need (2·3 + 1, 2·1 + 1, 2·2 + 1), and the -1
  // left at its end proves that the third matching design was not copied.
  std::vector<double> x(7, -1), f(3, -1), c(5, -1);
  EXPECT_EQ(problem->defineInitialGuesses(x.data(), f.data(), c.data()), 2u);
  EXPECT_EQ(x, (std::vector<double>{1, 1, 1, 2, 0, 1, -1}));
  EXPECT_EQ(f, (std::vector<double>{3, 5, -1}));
  EXPECT_EQ(c, (std::vector<double>{2, 1, 2, 2, -1}));
  // Only the count call walked the archive; the data call answered from the designs kept then.
  EXPECT_EQ(rows->visits, 1);
}

}  // namespace
}  // namespace qx::opt
