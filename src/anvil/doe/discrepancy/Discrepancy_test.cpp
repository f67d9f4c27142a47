/*
 * Checks the discrepancy measure against answers obtained without it: a direct enumeration of
 * boxes, closed forms and hand-placed designs. The value under test is the largest gap between the
 * share of points in a box and the box's share of the volume, with closed boxes for too many
 * points and open ones for too few. Tests either go through the public evaluate call or drive
 * DiscrepancySearch step by step, in which case prepare has to succeed before coordinates are read
 * or boxes offered. The search works in single precision and the checks in double, hence the small
 * tolerances.
 */
#include "anvil/doe/discrepancy/Discrepancy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <cmath>
#include <limits>
#include <random>

#include "anvil/doe/discrepancy/DiscrepancySearch.h"
#include "anvil/doe/discrepancy/DiscrepancyTesting.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/parallel/ThreadJobs.h"

namespace qv {
namespace k4core {
namespace qxdoe {
namespace {

using DM = DiscrepancyMeasure;
using testing::Design;
using testing::expectConsistentBox;
using testing::randomDesign;

// Every box whose faces lie on point coordinates (closed) or on point coordinates and the
// unit faces (open), counted directly, in the unit box.
double bruteForce(const Design& x, DM::DiscrepancyMode mode) {
  const uint64_t n = x.n(), d = x.d;
  std::vector<std::vector<double>> faces(d);
  for (uint64_t j = 0; j < d; ++j) {
    faces[j].push_back(0.0);
    faces[j].push_back(1.0);
    for (uint64_t i = 0; i < n; ++i) faces[j].push_back(x.data[i * d + j]);
    std::sort(faces[j].begin(), faces[j].end());
    // Without repeats a dimension has at most n + 2 face values, and dropping them loses no box.
    faces[j].erase(std::unique(faces[j].begin(), faces[j].end()), faces[j].end());
  }
  double best = 0;
  std::vector<std::size_t> lo(d, 0), hi(d, 0);
  // Odometer over (lo_j <= hi_j) index pairs per dimension.
  std::function<void(uint64_t)> visit = [&](uint64_t j) {
    // All faces are chosen, so the box is scored. Both counts come from one pass because a point
    // on a face belongs to the closed box but not to the open one.
    if (j == d) {
      double volume = 1;
      for (uint64_t k = 0; k < d; ++k) volume *= faces[k][hi[k]] - faces[k][lo[k]];
      uint64_t closed = 0, open = 0;
      for (uint64_t i = 0; i < n; ++i) {
        bool c = true, o = true;
        for (uint64_t k = 0; k < d; ++k) {
          const double v = x.data[i * d + k];
          c = c && v >= faces[k][lo[k]] && v <= faces[k][hi[k]];
          o = o && v > faces[k][lo[k]] && v < faces[k][hi[k]];
        }
        closed += c;
        open += o;
      }
      // Closed boxes without volume are left out, as the search does: three identical points would
      // otherwise score 3/3 - 0 = 1. An open box without volume holds nothing and scores 0, which
      // cannot raise best.
      if (mode != DM::Vacuum && volume > 0) best = std::max(best, closed / double(n) - volume);
      if (mode != DM::Gravity) best = std::max(best, volume - open / double(n));
      return;
    }
    // The indices are shared by all levels of the recursion. That works because a call for
    // dimension j changes entries j and above only, so the outer choices stay in place.
    for (lo[j] = 0; lo[j] < faces[j].size(); ++lo[j])
      for (hi[j] = lo[j]; hi[j] < faces[j].size(); ++hi[j]) visit(j + 1);
  };
  visit(0);
  return best;
}

TEST(DiscrepancyExact, MatchesEnumerationOfBoxes) {
  struct Case {
    uint64_t n, d;
    uint32_t seed;
    double grid;  // > 0: coordinates on a grid, with duplicates and points on the faces
  };
  // The enumeration limits these sizes: 5 points in 4 dimensions give 7 faces and 28 index pairs
  // per dimension, so 28^4 = 614,656 boxes, each tested against every point.
  const Case cases[] = {{2, 1, 1, 0}, {7, 1, 2, 4}, {6, 2, 3, 0}, {9, 2, 4, 0}, {10, 2, 5, 4},
                        {8, 2, 6, 2}, {6, 3, 7, 0}, {7, 3, 8, 3}, {5, 4, 9, 0}};
  const std::vector<double> lower1{0, 0, 0, 0}, upper1{1, 1, 1, 1};
  for (const Case& c : cases) {
    const Design x = randomDesign(c.n, c.d, c.seed, c.grid);
    const std::vector<double> lower(lower1.begin(), lower1.begin() + c.d), upper(upper1.begin(), upper1.begin() + c.d);
    for (DM::DiscrepancyMode mode : {DM::Normal, DM::Vacuum, DM::Gravity}) {
      SCOPED_TRACE(::testing::Message() << "n " << c.n << " d " << c.d << " seed " << c.seed << " mode " << mode);
      const auto r = DM::evaluate(lower, upper, x.view(), mode, DM::BruteForce);
      EXPECT_NEAR(r.value, bruteForce(x, mode), 2e-6);
      // A correct value could still come with the wrong corners or count, so the reported box is
      // recounted too.
      expectConsistentBox(x, lower, upper, r);
      if (mode == DM::Vacuum) {
        EXPECT_FALSE(r.closedBox);
      }
      // A value of 0 means no closed box with volume scored above zero, so the kind of box is
      // checked only for positive values.
      if (mode == DM::Gravity && r.value > 0) {
        EXPECT_TRUE(r.closedBox);
      }
    }
  }
}

TEST(DiscrepancyExact, ClosedFormsInOneDimension) {
  // n points at the centres of n equal cells: every gap and every closed run is off by 1/n.
  for (uint64_t n : {2u, 5u, 40u}) {
    Design x{1, {}};
    for (uint64_t i = 0; i < n; ++i) x.data.push_back(10.0 + 10.0 * (i + 0.5) / n);
    // For n = 5 the points are 11, 13, 15, 17 and 19 in [10, 20]. The gap from 11 to 13 is 0.2 of
    // the space and empty, and the closed run from 11 to 19 holds all points in 0.8 of it, so both
    // score 0.2.
    const auto r = DM::evaluate({10.0}, {20.0}, x.view(), DM::Normal, DM::Default);
    EXPECT_NEAR(r.value, 1.0 / n, 1e-6) << n;
  }
  // All points at one place: the closed box has no volume, the empty side is half the space.
  Design same{1, {0.5, 0.5, 0.5}};
  const auto r = DM::evaluate({0.0}, {1.0}, same.view(), DM::Normal, DM::Default);
  EXPECT_NEAR(r.value, 0.5, 1e-7);
  EXPECT_FALSE(r.closedBox);
  EXPECT_EQ(r.pointsInBox, 0u);
  // With Gravity nothing has volume and the value stays 0.
  EXPECT_EQ(DM::evaluate({0.0}, {1.0}, same.view(), DM::Gravity, DM::Default).value, 0.0);
}

TEST(DiscrepancyExact, TrivialDesignsReportTheBounds) {
  const std::vector<double> lower{0.0, 2.0}, upper{1.0, 2.0};
  const Design none{2, {}}, one{2, {0.3, 2.0}}, flat{2, {0.0, 5.0, 0.0, 6.0}};
  struct Case {
    const Design* x;
    std::vector<double> lower, upper;
    uint64_t count;
  };
  // These are the cases with nothing to search: no points, one point, and no dimension of positive
  // width. The expected count is the size of the design, not a recount: the second point of flat,
  // (0, 6), is off the bounds and still counted.
  const Case cases[] = {{&none, {0, 0}, {1, 1}, 0}, {&one, {0, 0}, {1, 1}, 1}, {&flat, {0, 5}, {0, 5}, 2}};
  for (const Case& c : cases) {
    const auto r = DM::evaluate(c.lower, c.upper, c.x->view(), DM::Normal, DM::Default);
    EXPECT_EQ(r.value, 0.0);
    EXPECT_EQ(r.pointsInBox, c.count);
    EXPECT_EQ(r.lowerCorner, c.lower);
    EXPECT_EQ(r.upperCorner, c.upper);
    EXPECT_TRUE(r.closedBox);
  }
  // A collapsed dimension among others is ignored and reported with its bounds.
  const Design x{2, {0.1, 2.0, 0.2, 2.0, 0.9, 2.0}};
  const Design x1{1, {0.1, 0.2, 0.9}};
  const auto r = DM::evaluate(lower, upper, x.view(), DM::Normal, DM::Default);
  const auto r1 = DM::evaluate({0.0}, {1.0}, x1.view(), DM::Normal, DM::Default);
  // Exact equality holds because the same three coordinates remain once the flat dimension is
  // dropped. The best box in both is the empty gap from 0.2 to 0.9, with value 0.7.
  EXPECT_EQ(r.value, r1.value);
  EXPECT_EQ(r.lowerCorner[1], 2.0);
  EXPECT_EQ(r.upperCorner[1], 2.0);
}

TEST(DiscrepancyExact, FacesSnapToThePointsOnThem) {
  // The search runs in single precision; the reported faces move out (closed) or in (open)
  // onto the points' own coordinates, so the box holds exactly the points it counts.
  const Design x{2, {0.1, 0.1, 0.3, 0.7, 0.7, 0.3, 0.31, 0.29, 0.29, 0.31}};
  const std::vector<double> lower{0, 0}, upper{1, 1};
  const auto closed = DM::evaluate(lower, upper, x.view(), DM::Gravity, DM::BruteForce);
  ASSERT_TRUE(closed.closedBox);
  const auto open = DM::evaluate(lower, upper, x.view(), DM::Vacuum, DM::BruteForce);
  ASSERT_FALSE(open.closedBox);
  for (const auto* r : {&closed, &open}) {
    for (uint64_t j = 0; j < 2; ++j)
      for (double face : {r->lowerCorner[j], r->upperCorner[j]}) {
        // A face may also lie on the unit box, so the distance starts from 0 and 1 before the
        // points are tried.
        double gap = std::min(std::fabs(face), std::fabs(face - 1.0));
        for (uint64_t i = 0; i < x.n(); ++i) gap = std::min(gap, std::fabs(face - x.data[i * 2 + j]));
        EXPECT_LT(gap, 1e-7) << face;
      }
    // The distance check alone would accept a face rounded to float. The recount would not: 0.1 in
    // single precision is slightly above 0.1, and as a closed lower face it would lose the point
    // at 0.1.
    expectConsistentBox(x, lower, upper, *r);
  }
}

TEST(DiscrepancyExact, RefusesInconsistentOrNonFiniteInput) {
  const Design x{2, {0.1, 0.2, 0.3, 0.4}};
  try {
    DM::evaluate({0.0, 0.0}, {1.0}, x.view(), DM::Normal, DM::Default);
    // Reached only if evaluate accepts the mismatched bounds. An exception of another type leaves
    // the try block and fails the test as well.
    FAIL();
  } catch (const toolbox::exception::WrongArgumentException& e) {
    EXPECT_NE(std::string(e.what()).find("Unconformed problem dimensions: 2 (lower bounds), 1 (upper bounds), 2 "
                                         "(points)."),
              std::string::npos);
  }
  const double inf = std::numeric_limits<double>::infinity();
  const Design bad{2, {0.1, 0.2, std::nan(""), 0.4}};
  EXPECT_THROW(DM::evaluate({0.0, 0.0}, {1.0, inf}, x.view(), DM::Normal, DM::Default),
               toolbox::exception::NanInfDataException);
  EXPECT_THROW(DM::evaluate({0.0, 0.0}, {1.0, 1.0}, bad.view(), DM::Normal, DM::Default),
               toolbox::exception::NanInfDataException);
  EXPECT_THROW(fastDiscrepancy({{0.1, 0.2}, {0.3}}, {{0, 1}, {0, 1}}), toolbox::exception::WrongArgumentException);
  EXPECT_EQ(fastDiscrepancy({{0.1, 0.2}}, {{0, 1}, {0, 1}}), 0.0);
}

// The pairs of n sit on either side of each limit: for p = 2, 4 ln 403 is 23.996 and 4 ln 404 is
// 24.006. One dimension is exact whatever n is, although 2 ln 1000000 = 27.6 exceeds 24, and an
// accuracy outside the named modes is never exact here.
TEST(DiscrepancyExact, AccuracyRule) {
  struct Case {
    DM::AccuracyMode accuracy;
    uint64_t p, n;
    bool exact;
  };
  // 2 p ln n against 24 (Default), 18 (Fast), 30 (Expensive).
  const Case cases[] = {
      {DM::Default, 1, 1000000, true}, {DM::BruteForce, 5, 1000, true}, {DM::Default, 2, 403, true},
      {DM::Default, 2, 404, false},    {DM::Fast, 2, 90, true},         {DM::Fast, 2, 91, false},
      {DM::Expensive, 3, 148, true},   {DM::Expensive, 3, 149, false},  {DM::AccuracyMode(7), 2, 2, false}};
  for (const Case& c : cases)
    EXPECT_EQ(DiscrepancySearch::useExactSearch(c.accuracy, c.p, c.n), c.exact) << c.accuracy << " " << c.n;
}

// The one-dimensional scans against their definition over all pairs of positions.
TEST(DiscrepancyExact, ScansMatchTheirPairwiseDefinition) {
  std::mt19937 engine(11);
  for (int trial = 0; trial < 40; ++trial) {
    const uint64_t k = 1 + trial % 13;
    // Odd trials round to multiples of 1/5, so the scans also meet equal coordinates and points at
    // 0 and 1.
    Design x = randomDesign(k, 2, 100 + trial, trial % 2 ? 5 : 0);
    std::vector<double> lower{0, 0}, upper{1, 1};
    DiscrepancySearch s(lower, upper, x.view());
    ASSERT_TRUE(s.prepare());
    // The layout openScan expects: the unit face 0, the k coordinates in ascending order, then the
    // unit face 1.
    std::vector<float> list(k + 2);
    list[0] = 0;
    std::vector<Mask> mask(k, 1);
    s.collectSortedCoordinates(1, 0, mask.data(), list.data() + 1);
    list[k + 1] = 1;
    const float L[2] = {0.0f, 0.25f}, U[2] = {1.0f, 0.75f};
    // Expected points per unit of length along dimension 0: k times the 0.5 width of dimension 1.
    // With k = 4, f is 2, and an empty gap of length 0.5 scores 1, which is 0.25 after the
    // division by k.
    const float f = 0.5f / s.inverseCount();
    // open: (list[j] - list[i]) f - (j - i - 1) over all pairs, the first maximum kept
    float score = std::max((list[k + 1] - list[0]) * f, 0.0f) - float(k);
    for (uint64_t j = 1; j < k + 2; ++j)
      for (uint64_t i = 0; i < j; ++i) score = std::max(score, (list[j] - list[i]) * f - float(j - i - 1));
    const ScanResult open = s.openScan(list.data(), k + 2, 0, L, U, k);
    EXPECT_NEAR(open.value, score * s.inverseCount(), 1e-6);
    // Recomputes the value from the returned interval and count, so that the three are known to
    // belong together.
    EXPECT_NEAR(open.value, ((open.upper - open.lower) * f - float(open.count)) * s.inverseCount(), 1e-6);
    // closed: (j - i + 1) - (list[j] - list[i]) f over pairs of distinct values
    const float* c = list.data() + 1;
    float cscore = std::max(float(k) - (c[k - 1] - c[0]) * f, 0.0f);
    // The list is sorted, so c[i] < c[j] ends the inner loop at i = j at the latest and leaves out
    // intervals of zero length.
    for (uint64_t j = 1; j < k; ++j)
      for (uint64_t i = 0; c[i] < c[j]; ++i) cscore = std::max(cscore, float(j - i + 1) - (c[j] - c[i]) * f);
    const ScanResult closed = s.closedScan(c, k, 0, L, U);
    EXPECT_NEAR(closed.value, cscore * s.inverseCount(), 1e-6);
    EXPECT_NEAR(closed.value,
                std::max(0.0f, float(closed.count) - (closed.upper - closed.lower) * f) * s.inverseCount(), 1e-6);
  }
}

TEST(DiscrepancyExact, OneJobAndSeveralJobsAgree) {
  const Design x = randomDesign(40, 2, 21);
  const std::vector<double> lower{0, 0}, upper{1, 1};
  const int32_t threads = toolbox::parallel::maxThreads();
  const double many = DM::evaluate(lower, upper, x.view(), DM::Normal, DM::BruteForce).value;
  toolbox::parallel::setMaxThreads(1);
  const double one = DM::evaluate(lower, upper, x.view(), DM::Normal, DM::BruteForce).value;
  // The thread limit outlives this test, so it is put back before the checks.
  toolbox::parallel::setMaxThreads(threads);
  // Exact equality is required since jobs prune only branches that cannot hold a larger value.
  // Corners are not compared.
  EXPECT_EQ(one, many);
  EXPECT_NEAR(one, bruteForce(x, DM::Normal), 2e-6);
}

TEST(DiscrepancyClusters, BisectionFindsTightClusters) {
  // Two tight clusters of 5 points: the bounding box of either holds half the points in
  // almost no volume.
  Design x{2, {}};
  // The clusters are added alternately, so the split has to sort the points to separate them.
  for (int i = 0; i < 5; ++i) {
    x.data.push_back(0.10 + 0.002 * i);
    x.data.push_back(0.10 + 0.001 * (i % 3));
    x.data.push_back(0.80 + 0.002 * i);
    x.data.push_back(0.90 - 0.001 * (i % 2));
  }
  const std::vector<double> lower{0, 0}, upper{1, 1};
  DiscrepancySearch s(lower, upper, x.view());
  ASSERT_TRUE(s.prepare());
  // The bisection reorders the coordinates it is given, so it works on copies of the 10 values per
  // dimension.
  std::vector<std::vector<float>> copies{std::vector<float>(s.coordinates(0), s.coordinates(0) + 10),
                                         std::vector<float>(s.coordinates(1), s.coordinates(1) + 10)};
  s.bisectClusters(copies, 0.0f);
  const BoxRecord best = s.best();
  EXPECT_TRUE(best.closed);
  EXPECT_EQ(best.count, 5u);
  // The tighter cluster spans 0.008 by 0.001, so its value is 0.5 - 0.000008. The box around all
  // ten points reaches only 1 - 0.708 * 0.8 = 0.434.
  EXPECT_NEAR(best.value, 0.5, 1e-4);

  // Identical points: no gap, no split, and their box has no volume.
  const Design same{2, {0.5, 0.5, 0.5, 0.5, 0.5, 0.5}};
  DiscrepancySearch t(lower, upper, same.view());
  ASSERT_TRUE(t.prepare());
  std::vector<std::vector<float>> c2{{0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}};
  t.bisectClusters(c2, 0.0f);
  // All three points in a box without volume must not count as a value of 1.
  EXPECT_EQ(t.best().value, 0.0f);
}

}  // namespace
}  // namespace qxdoe
}  // namespace k4core
}  // namespace qv
