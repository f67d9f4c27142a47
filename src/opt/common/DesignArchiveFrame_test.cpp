// Tests of frame placement, framing point selection and the relative difference measure.

#include "opt/common/DesignArchive.h"

#include "opt/common/OptionsList.h"
#include "opt/common/Registry.h"

#include <gtest/gtest.h>

#include <vector>

namespace qx {
namespace opt {
namespace {

// Exercises the archive's frame geometry and the relative difference measure on small
// hand-computed inputs. Each frame test builds its own archive through the helper, with one
// objective and no constraints. Placement reads only the bounds and trust it is passed, while
// shell selection first inserts designs and then collects them around a centre.
std::shared_ptr<DesignArchive> archive(int32_t n) {
  static const auto registry = std::make_shared<const Registry>(DesignArchive::registerOptions);
  // Empty bounds give constraintsCount() of 0, so the designs inserted below carry an empty
  // constraint vector.
  const Eigen::VectorXd none;
  return std::make_shared<DesignArchive>(std::make_shared<OptionsList>(registry), n, 1, none, none, none, none);
}

// The map only views v's storage; returning by value copies the numbers before v is destroyed.
Eigen::VectorXd vec(std::vector<double> v) { return Eigen::Map<Eigen::VectorXd>(v.data(), Eigen::Index(v.size())); }

TEST(DesignArchiveFrame, PlacementMovesTheCentreAndShrinksTheTrust) {
  struct Case {
    const char* name;
    double x, lower, upper, trust;
    double movedX, move, trustAfter;
  };
  // The expected values fit a half-width of trust · max(1, |x|) taken at the starting x. For 9.9
  // that is 0.99, so the centre moves to 10 − 0.99 = 9.01. In the unit box a half-width of 1
  // cannot fit, so x goes to the middle and the trust halves.
  const Case cases[] = {
      {"near the upper bound", 9.9, 0, 10, 0.1, 9.01, 0.89, 0.1},
      {"near the lower bound", 0.05, 0, 10, 0.1, 0.1, 0.05, 0.1},
      {"too wide for the box", 0.2, 0, 1, 1, 0.5, 0.3, 0.5},
      {"fits", 5, 0, 10, 0.1, 5, 0, 0.1},
  };
  const auto a = archive(1);
  for (const Case& c : cases) {
    Eigen::VectorXd x = vec({c.x});
    double trust = c.trust;
    std::vector<bool> frozen;
    // Starts at −1 so that the zero expected below must have been written by placeFrame.
    int32_t frozenCount = -1;
    const double move =
        a->placeFrame(x, vec({c.lower}), vec({c.upper}), vec({0}), trust, nullptr, nullptr, frozen, frozenCount, false);
    EXPECT_NEAR(x[0], c.movedX, 1e-12) << c.name;
    EXPECT_NEAR(move, c.move, 1e-12) << c.name;
    EXPECT_NEAR(trust, c.trustAfter, 1e-12) << c.name;
    EXPECT_EQ(frozenCount, 0) << c.name;
  }
}

TEST(DesignArchiveFrame, CoincidingBoundsFreezeTheCoordinate) {
  const auto a = archive(2);
  Eigen::VectorXd x = vec({4, 5});
  double trust = 0.01;
  std::vector<bool> frozen;
  int32_t count = 0;
  const double move =
      a->placeFrame(x, vec({5, 0}), vec({5, 10}), vec({0, 0}), trust, nullptr, nullptr, frozen, count, false);
  EXPECT_EQ(frozen, (std::vector<bool>{true, false}));
  EXPECT_EQ(count, 1);
  EXPECT_EQ(x[0], 5.0);
  // x[0] was set from 4 to its bound 5, yet that shift does not count towards the returned move.
  EXPECT_EQ(move, 0.0);
  EXPECT_EQ(trust, 0.01);

  Eigen::VectorXd y = vec({4, 9.99});
  double kept = 0.5;
  // With freezeOnly set, x and the trust stay as passed, even though 9.99 is too near its bound
  // for a trust of 0.5.
  EXPECT_EQ(a->placeFrame(y, vec({5, 0}), vec({5, 10}), vec({0, 0}), kept, nullptr, nullptr, frozen, count, true), 0.0);
  EXPECT_EQ(y, vec({4, 9.99}));
  EXPECT_EQ(kept, 0.5);
  EXPECT_EQ(count, 1);
}

TEST(DesignArchiveFrame, ShellSelection) {
  const auto a = archive(2);
  for (const auto& p : {vec({0, 0}), vec({1, 0}), vec({0, 2}), vec({3, 0}), vec({0.001, 0})}) {
    DesignArchiveEntry e(p, vec({0}), Eigen::VectorXd());
    a->insert(e);
  }
  std::vector<DesignArchiveEntry> out;
  a->collectFramePoints(out, vec({0, 0}), 0.5, 2.5, vec({0.01, 0.01}), nullptr, nullptr);
  std::vector<double> radii;
  for (const auto& e : out) radii.push_back(e.x.norm());
  // Sorted so that the check does not depend on archive order.
  std::sort(radii.begin(), radii.end());
  EXPECT_EQ(radii, (std::vector<double>{1, 2}));
  // Along scaled directions: the second coordinate counts half.
  const auto directions = std::make_shared<const Eigen::MatrixXd>(Eigen::MatrixXd::Identity(2, 2));
  const auto scales = std::make_shared<const Eigen::VectorXd>(vec({1, 2}));
  a->collectFramePoints(out, vec({0, 0}), 0.5, 1.5, vec({0.01, 0.01}), scales, directions);
  // (1, 0) at ρ = 1; (0, 2) has ρ = 1 too but lies outside the visited box of half-width 1.5.
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].x, vec({1, 0}));
  // The centre itself and a design closer than a minimal step are never taken.
  a->collectFramePoints(out, vec({0, 0}), 0, 0.5, vec({0.01, 0.01}), nullptr, nullptr);
  // r0 = 0 lets both into the shell by distance, so the minimal step of 0.01 is what rejects them.
  EXPECT_TRUE(out.empty());
}

// First case: |1 − 3| / (1 + 3 + 1) = 0.4 beats |2 − 5| / (2 + 5 + 1) = 0.375. Second: 0.5 / (1 +
// 1 + 0.5) = 0.2.
TEST(DesignArchiveFrame, MaxRelativeDifference) {
  Eigen::MatrixXd m(2, 2);
  m << 1, 2, 3, 5;
  // Rows of a column-major matrix are strided views.
  EXPECT_DOUBLE_EQ(maxRelativeDifference(m.row(0), m.row(1), m.row(0), m.row(1), 1.0), 0.4);
  EXPECT_DOUBLE_EQ(maxRelativeDifference(vec({1}), vec({1.5}), vec({1}), vec({1}), 0.5), 0.2);
}

}  // namespace
}  // namespace opt
}  // namespace qx
