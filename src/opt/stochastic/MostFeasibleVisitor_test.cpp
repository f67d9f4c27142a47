// The most feasible design of an archive: relative excess over the bounds, the deeper of
// feasible designs, missing bounds, ties, and the entries that never qualify.

#include "opt/stochastic/StochasticProblem.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace qx::opt {
namespace {

constexpr double kInf = 3.4028234663852886e38;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

DesignArchiveEntry entry(double x, const std::vector<double>& c) {
  Eigen::VectorXd xv(1);
  xv << x;
  const Eigen::VectorXd cv = Eigen::Map<const Eigen::VectorXd>(c.data(), static_cast<Eigen::Index>(c.size()));
  return DesignArchiveEntry(xv, Eigen::VectorXd(), cv);
}

struct Case {
  std::string name;
  std::vector<double> lower, upper;
  std::vector<std::vector<double>> constraints;  // one design per row, x = its row index
  double bestX;                                  // NaN: none qualifies
  double bestViolation;
};

// Bounds [1, 100] (relative) and [−missing, 0.5] (absolute, |0.5| < 1).
const std::vector<double> kLower{1.0, -kInf}, kUpper{100.0, 0.5};

TEST(MostFeasibleVisitor, PicksTheSmallestRelativeViolationInOnePass) {
  const std::vector<Case> cases{
      // Excesses 20 (of 100: 0.2), 0.3 and 0.5 (both absolute): the largest absolute excess wins.
      {"all infeasible", kLower, kUpper, {{120.0, 0.0}, {50.0, 0.8}, {0.5, 0.0}}, 0.0, 0.2},
      // Margins −0.1 (second side), −0.5 (both) and −0.4 (first side): the deepest wins.
      {"feasible, deepest wins", kLower, kUpper, {{2.0, 0.4}, {50.0, 0.0}, {60.0, -10.0}}, 1.0, -0.5},
      {"feasible beats infeasible", kLower, kUpper, {{0.5, 0.0}, {99.0, 0.4}}, 1.0, -0.01},
      // Both sides missing: every ordinary value scores −1, the first visited is kept.
      {"missing bounds tie", {-kInf}, {kInf}, {{5.0}, {-7.0}, {0.0}}, 0.0, -1.0},
      {"no constraints", {}, {}, {{}, {}}, 0.0, 0.0},
      {"other lengths never qualify", kLower, kUpper, {{50.0}, {50.0, 0.0, 1.0}}, kNaN, kInf},
      // A NaN on the second side must not leave the first side's margin as the score.
      {"undefined value never qualifies", kLower, kUpper, {{120.0, 0.0}, {50.0, kNaN}, {kNaN, 0.0}}, 0.0, 0.2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StochasticProblem::MostFeasibleVisitor visitor(c.lower, c.upper);
    for (std::size_t i = 0; i < c.constraints.size(); ++i)
      visitor.visit(entry(static_cast<double>(i), c.constraints[i]));
    if (std::isnan(c.bestX)) {
      EXPECT_TRUE(visitor.bestDesign().empty());
    } else {
      ASSERT_EQ(visitor.bestDesign().size(), 1u);
      EXPECT_EQ(visitor.bestDesign()[0], c.bestX);
    }
    EXPECT_NEAR(visitor.bestViolation(), c.bestViolation, 1e-15 * std::max(1.0, std::fabs(c.bestViolation)));
  }
}

TEST(MostFeasibleVisitor, VisitsEveryEntryOfAnArchive) {
  LightDesignArchive archive(1, 100, 10);
  const std::vector<std::vector<double>> rows{{0.5, 0.0}, {120.0, 0.0}, {50.0, 0.8}};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    DesignArchiveEntry e = entry(static_cast<double>(i), rows[i]);
    ASSERT_TRUE(archive.insert(e));
  }
  StochasticProblem::MostFeasibleVisitor visitor(kLower, kUpper);
  archive.accept(&visitor);
  ASSERT_EQ(visitor.bestDesign().size(), 1u);
  EXPECT_EQ(visitor.bestDesign()[0], 1.0);
  EXPECT_NEAR(visitor.bestViolation(), 0.2, 1e-15);
}

}  // namespace
}  // namespace qx::opt
