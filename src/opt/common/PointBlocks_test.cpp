// Tests of the point blocks' nearest-distance scan against a plain scan of the same points,
// after appends and removals, for every hint, with coincident, undefined and huge points.

#include "opt/common/PointBlocks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace qx {
namespace opt {
namespace {

// The smallest distance in [minimal, DBL_MAX], summed in coordinate order; NaN when none.
double plainNearest(const std::vector<std::vector<double>>& points, const std::vector<double>& x, double minimal) {
  double best = std::numeric_limits<double>::quiet_NaN();
  for (const auto& p : points) {
    double sum = 0.0;
    for (size_t i = 0; i < x.size(); ++i) {
      const double d = x[i] - p[i];
      sum += d * d;
    }
    const double r = std::sqrt(sum);
    if (r >= minimal && r <= std::numeric_limits<double>::max() && !(r >= best)) best = r;
  }
  return best;
}

double scanned(const PointBlocks& blocks, const std::vector<double>& x, double minimal, int32_t hint) {
  double d = -1.0;
  return blocks.nearestAtLeast(x.data(), minimal, hint, d) ? d : std::numeric_limits<double>::quiet_NaN();
}

// Every hint gives the plain scan's distance, bit for bit, for queries at every stored
// point and at fresh ones.
void expectPlainDistances(const PointBlocks& blocks, const std::vector<std::vector<double>>& points,
                          const std::vector<std::vector<double>>& queries, double minimal) {
  ASSERT_EQ(blocks.size(), int32_t(points.size()));
  std::vector<std::vector<double>> all = queries;
  all.insert(all.end(), points.begin(), points.end());
  for (const auto& x : all) {
    const double expected = plainNearest(points, x, minimal);
    for (int32_t hint = -1; hint <= blocks.size(); ++hint) {
      const double d = scanned(blocks, x, minimal, hint);
      if (std::isnan(expected)) {
        EXPECT_TRUE(std::isnan(d)) << "hint " << hint;
      } else {
        EXPECT_EQ(d, expected) << "hint " << hint;
      }
    }
  }
}

TEST(PointBlocks, ScanGivesThePlainNearestDistanceAfterAppendsAndRemovals) {
  std::mt19937_64 random(7);
  std::normal_distribution<double> normal;
  // Points scanned where they live, and copied into the blocks; at 5462 coordinates two
  // blocks fill a chunk, so the 24 points span three chunks and removals empty them.
  for (const bool copied : {false, true})
  for (const int32_t n : {1, 3, 4, 9, 50, 5462}) {
    SCOPED_TRACE(n);
    SCOPED_TRACE(copied ? "copied" : "in place");
    PointBlocks blocks(n);
    const auto copy = [&] {
      if (copied) blocks.fill();
    };
    std::vector<std::vector<double>> points;
    std::vector<int> owners;
    owners.reserve(64);
    const auto point = [&](double scale) {
      std::vector<double> p(static_cast<size_t>(n));
      for (double& v : p) v = scale * normal(random);
      return p;
    };
    for (int k = 0; k < 23; ++k) {
      // Clusters at very different scales: most sums leave the scan early.
      points.push_back(point(k % 3 == 0 ? 1e-3 : k % 3 == 1 ? 1.0 : 100.0));
      owners.push_back(k);
      blocks.append(points.back().data(), &owners.back());
    }
    // A coincident pair: the minimal distance skips the partner.
    points.push_back(points[5]);
    owners.push_back(23);
    blocks.append(points.back().data(), &owners.back());
    const std::vector<std::vector<double>> queries{point(1.0), point(1e-3), point(1e3)};
    copy();
    expectPlainDistances(blocks, points, queries, 1e-14);
    expectPlainDistances(blocks, points, queries, 0.0);

    // A removal moves the last point into the hole.
    EXPECT_TRUE(blocks.remove(&owners[3]));
    EXPECT_FALSE(blocks.remove(&owners[3]));
    // The set reads the points where they live: the expected set is a copy.
    std::vector<std::vector<double>> expected = points;
    expected[3] = expected.back();
    expected.pop_back();
    EXPECT_EQ(blocks.owner(3), &owners[23]);
    expectPlainDistances(blocks, expected, queries, 0.0);
    // One more point after the copy: scanned where it lives beside the copies, then copied
    // by the next removal, which moves it into the hole.
    blocks.append(points[3].data(), &owners[3]);
    expected.push_back(points[3]);
    expectPlainDistances(blocks, expected, queries, 0.0);
    EXPECT_TRUE(blocks.remove(&owners[5]));
    expected[5] = expected.back();
    expected.pop_back();
    EXPECT_EQ(blocks.owner(5), &owners[3]);
    expectPlainDistances(blocks, expected, queries, 0.0);
    // Down to an empty set and up again.
    for (int k = 0; k < 24; ++k) blocks.remove(&owners[size_t(k)]);
    EXPECT_EQ(blocks.size(), 0);
    EXPECT_TRUE(std::isnan(scanned(blocks, queries[0], 0.0, -1)));
    blocks.append(points[1].data(), &owners[1]);
    copy();
    EXPECT_EQ(scanned(blocks, points[2], 0.0, 0), plainNearest({points[1]}, points[2], 0.0));
  }
}

// Difference-gradient designs, a centre moved along one coordinate (or two) at a time, around
// two centres, with a zero of either sign, a NaN and an infinity among the moved
// coordinates, a point that differs from the centre in many coordinates, and removals of
// the centres themselves: every distance has the plain scan's bits, whether a point is
// scanned where it lives or in the blocks.
TEST(PointBlocks, PointsOfACommonCentreGiveThePlainDistances) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  std::mt19937_64 random(11);
  std::normal_distribution<double> normal;
  for (const bool copied : {false, true})
  for (const int32_t n : {32, 101}) {
    SCOPED_TRACE(n);
    SCOPED_TRACE(copied ? "copied" : "in place");
    PointBlocks blocks(n);
    std::vector<std::vector<double>> points;
    std::vector<int> owners;
    owners.reserve(128);
    const auto add = [&](std::vector<double> p) {
      points.push_back(std::move(p));
      owners.push_back(int(owners.size()));
      blocks.append(points.back().data(), &owners.back());
    };
    std::vector<double> centre(static_cast<size_t>(n));
    for (double& v : centre) v = normal(random);
    centre[3] = 0.0;
    const auto moved = [](std::vector<double> p, int32_t i, double by) {
      p[size_t(i)] += by;
      return p;
    };
    points.reserve(128);
    add(centre);
    for (int32_t k = 0; k < 20; ++k) add(moved(centre, (k * 7) % n, 1e-7 * (1 + k % 3)));
    std::vector<double> signed0 = centre;
    signed0[3] = -0.0;
    add(moved(signed0, 9, 1e-7));
    add(moved(moved(centre, 1, 1e-7), 30, -2e-7));
    add(moved(centre, 5, nan));
    add(moved(centre, 6, inf));
    // A step: the next centre differs everywhere, and its moved points share it.
    std::vector<double> next = centre;
    for (double& v : next) v += 0.01 * normal(random);
    add(next);
    for (int32_t k = 0; k < 12; ++k) add(moved(next, (k * 5) % n, 1e-6));
    std::vector<double> far = centre;
    for (int32_t i = 0; i < 12; ++i) far[size_t(i)] += 1e-3;
    add(far);
    if (copied) blocks.fill();
    const std::vector<std::vector<double>> queries{
        centre, signed0, moved(centre, 2, 3e-7), moved(next, 0, -1e-6), moved(centre, 5, nan), far, next};
    expectPlainDistances(blocks, points, queries, 1e-14);
    expectPlainDistances(blocks, points, queries, 0.0);
    // Both centres leave (the last point takes each one's place; the set reads the points
    // where they live, so the expected set is a copy); the moved points keep their distances.
    std::vector<std::vector<double>> expected = points;
    for (const size_t k : {size_t(0), size_t(25)}) {
      ASSERT_TRUE(blocks.remove(&owners[k]));
      expected[k] = expected.back();
      expected.pop_back();
    }
    expectPlainDistances(blocks, expected, queries, 0.0);
    add(moved(centre, 4, 1e-7));
    expected.push_back(points.back());
    expectPlainDistances(blocks, expected, queries, 1e-14);
  }
}

TEST(PointBlocks, UndefinedAndHugePointsCountAsThePlainScanCountsThem) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<std::vector<double>> points{
      {0.0, 0.0, 0.0, 0.0, 0.0, 0.0}, {nan, 1.0, 1.0, 1.0, 1.0, 1.0}, {1e200, 0.0, 0.0, 0.0, 0.0, 0.0},
      {1e-170, 0.0, 0.0, 0.0, 0.0, 0.0}, {inf, 0.0, 0.0, 0.0, 0.0, 0.0}, {3.0, 4.0, 0.0, 0.0, 0.0, 1e-9}};
  PointBlocks blocks(6);
  std::vector<int> owners(points.size());
  for (size_t k = 0; k < points.size(); ++k) blocks.append(points[k].data(), &owners[k]);
  const std::vector<std::vector<double>> queries{{1e200, 1.0, 0.0, 0.0, 0.0, 0.0},
                                                 {0.0, 0.0, 0.0, 0.0, 0.0, 1e-160},
                                                 {inf, 0.0, 0.0, 0.0, 0.0, 0.0},
                                                 {nan, 0.0, 0.0, 0.0, 0.0, 0.0},
                                                 {3.0, 4.0, 0.0, 0.0, 0.0, 0.0}};
  expectPlainDistances(blocks, points, queries, 1e-14);
  expectPlainDistances(blocks, points, queries, 0.0);
  // The distances found: 1e-9 beside the last point, none from a NaN query.
  EXPECT_EQ(scanned(blocks, queries[4], 1e-14, -1), 1e-9);
  EXPECT_TRUE(std::isnan(scanned(blocks, queries[3], 0.0, -1)));
}

}  // namespace
}  // namespace opt
}  // namespace qx
