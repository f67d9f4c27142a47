#include "opt/mip/OAGenerator.h"

#include "opt/common/CommonTestSupport.h"
#include "opt/common/OptException.h"

#include <gtest/gtest.h>

namespace qx::opt {
namespace {

using Cuts = OAGenerator::OALP;

// Row r holds the value r + 1 at column r % columns, its lower bound r and type by r.
Cuts numbered(int rows, int columns) {
  Cuts c(rows, columns);
  for (int r = 0; r < rows; ++r) {
    c.matrix.insert(r, r % columns) = r + 1;
    c.lower[r] = r;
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
  EXPECT_EQ(c.matrix.nonZeros(), 3);
  EXPECT_EQ(c.types, (std::vector<OAGenerator::CutTypeEnum>{OAGenerator::OBJECTIVE_CUT, OAGenerator::KEPT_FP_CUT,
                                                            OAGenerator::INTEGER_CUT}));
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
  EXPECT_EQ(c.matrix.rows(), 3);
}

TEST(OAGenerator, PrunesSmallCoefficientsWithTheRowTightened) {
  constexpr double open = 3.4028234663852886e38;
  struct Case {
    double a, lo, hi, lower, upper;
    bool pruned;
    double newLower, newUpper;
  };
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
    double lower = c.lower, upper = c.upper;
    EXPECT_EQ(OAGenerator::pruneCoefficient(c.a, c.lo, c.hi, lower, upper, 1e-5), c.pruned) << i;
    EXPECT_DOUBLE_EQ(lower, c.newLower) << i;
    EXPECT_DOUBLE_EQ(upper, c.newUpper) << i;
  }
}

}  // namespace
}  // namespace qx::opt
