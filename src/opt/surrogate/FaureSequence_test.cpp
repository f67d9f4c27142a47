/*
 * Pins the first points of the sequence to values worked out by hand in bases 2 and 3, together
 * with the choice of base and the effect of a leap. Expected values depend on the position in the
 * sequence, so each check draws from a fresh one.
 */
#include "opt/surrogate/FaureSequence.h"

#include <gtest/gtest.h>

#include <vector>

namespace qx::opt {
namespace {

std::vector<Eigen::VectorXd> draw(FaureSequence& s, int count) {
  std::vector<Eigen::VectorXd> points;
  for (int i = 0; i < count; ++i) {
    Eigen::VectorXd p;
    s.nextPoint(p);
    points.push_back(p);
  }
  return points;
}

TEST(FaureSequenceTest, KnownPointsBasesAndLeaps) {
  FaureSequence one(1, 0);
  const auto vdc = draw(one, 4);
  // Indices 1 to 4 are 1, 10, 11 and 100 in binary; mirrored they read 0.1, 0.01, 0.11 and 0.001.
  const double expected[] = {0.5, 0.25, 0.75, 0.125};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(vdc[size_t(i)][0], expected[i]);

  FaureSequence two(2, 0);
  const auto p = draw(two, 3);
  EXPECT_EQ(p[0], Eigen::Vector2d(0.5, 0.5));
  EXPECT_EQ(p[1], Eigen::Vector2d(0.25, 0.75));
  EXPECT_EQ(p[2], Eigen::Vector2d(0.75, 0.25));

  EXPECT_EQ(FaureSequence(3, 0).base(), 3);
  EXPECT_EQ(FaureSequence(4, 0).base(), 5);
  // Base 3: index 4 = (1, 1) in digits; the second coordinate's digits are (2, 1).
  FaureSequence three(3, 0);
  const auto q = draw(three, 4);
  EXPECT_DOUBLE_EQ(q[3][0], 1.0 / 3 + 1.0 / 9);
  EXPECT_DOUBLE_EQ(q[3][1], 2.0 / 3 + 1.0 / 9);
  EXPECT_DOUBLE_EQ(q[3][2], 0.0 / 3 + 1.0 / 9);

  FaureSequence leap(1, 1);
  const auto l = draw(leap, 3);
  // With leap 1 the indices are 2, 4 and 6; the last is 110 in binary, mirrored 0.011 = 0.375.
  EXPECT_EQ(l[0][0], 0.25);
  EXPECT_EQ(l[1][0], 0.125);
  EXPECT_EQ(l[2][0], 0.375);
}

}  // namespace
}  // namespace qx::opt
