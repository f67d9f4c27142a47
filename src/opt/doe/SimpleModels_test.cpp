/*
 * Checks the archive-based predictors against values worked out by hand, a brute-force neighbour
 * sort and exact planes. Small archives are built in place, so that each expected number follows
 * from a few designs. The cases also cover the edges: empty and single-design archives, designs
 * without objectives, far queries, bad indices and unknown model types.
 */
#include "opt/doe/SimpleModels.h"

#include "opt/common/OptException.h"
#include "opt/doe/DoETestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace qx::opt {
namespace {

using testing::archiveOf;
using testing::doeOptions;
using testing::vec;

TEST(SimpleModelFactory, MakesTheModelOfTheTypeOrOfTheOptionAndRefusesOtherNames) {
  const auto options = doeOptions();
  const auto archive = archiveOf(1, {{{0.0}, {1.0}}});
  EXPECT_NE(std::dynamic_pointer_cast<PieceWiseConstantSimpleModel>(SimpleModelFactory::create(options, archive, nullptr)),
            nullptr);
  // The lower-case text must match the upper-case name LOCAL_LINEAR.
  options->setValue<std::string>("/DoE/SimpleModel/simple_model_type", "local_linear");
  EXPECT_NE(std::dynamic_pointer_cast<LinearSimpleModel>(SimpleModelFactory::create(options, archive, nullptr)), nullptr);
  const EnumWrapper<SimpleModelFactory::TypeEnum> shepard(SimpleModelFactory::INVERSE_DISTANCE);
  EXPECT_NE(std::dynamic_pointer_cast<ShepardSimpleModel>(SimpleModelFactory::create(options, archive, &shepard)), nullptr);
  // No archive is not an error: the factory returns null.
  EXPECT_EQ(SimpleModelFactory::create(options, nullptr, &shepard), nullptr);
  try {
    // The name is refused while the wrapper parses it, before the factory is involved.
    EnumWrapper<SimpleModelFactory::TypeEnum> parsed("LINEAR");
    FAIL() << parsed.toString();
  } catch (const UnknownEnumName& e) {
    EXPECT_STREQ(e.what(), "Unknown SimpleModelType : LINEAR");
  }
  // 3 is one past LOCAL_LINEAR. The cast gets it into the wrapper without parsing, so the
  // factory's own switch has to refuse it.
  const EnumWrapper<SimpleModelFactory::TypeEnum> outside(static_cast<SimpleModelFactory::TypeEnum>(3));
  try {
    SimpleModelFactory::create(options, archive, &outside);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Invalid type [UNKNOWN] of simple model");
  }
}

TEST(SimpleModelInterface, ResponseScaleIsTheMeanAbsoluteValueAtLeastOneAndFollowsTheArchive) {
  const auto archive = archiveOf(1, {{{0.0}, {2, -4}}, {{1.0}, {-4, 8}}});
  PieceWiseConstantSimpleModel model(archive);
  // (|2| + |-4|) / 2 = 3 for the first objective and (4 + 8) / 2 = 6 for the second.
  EXPECT_DOUBLE_EQ(model.responseScale(0), 3.0);
  EXPECT_DOUBLE_EQ(model.responseScale(1), 6.0);
  EXPECT_DOUBLE_EQ(model.responseScale(5), 1.0);
  DesignArchiveEntry third(vec({2.0}), vec({-9, 0}), Eigen::VectorXd());
  archive->insert(third);
  // The insertion changed the archive's size, so the means are taken again: (2 + 4 + 9) / 3 = 5.
  EXPECT_DOUBLE_EQ(model.responseScale(0), 5.0);
  PieceWiseConstantSimpleModel small(archiveOf(1, {{{0.0}, {0.2}}, {{1.0}, {0.4}}}));
  // The mean is 0.3, which the lower limit raises to 1.
  EXPECT_DOUBLE_EQ(small.responseScale(0), 1.0);
}

// The neighbours are the k nearest designs of a brute-force sort (the search may return more,
// all of them within the last radius), nearest first, for queries near and far away.
TEST(FindNearestNeighbours, FindsTheNearestDesignsInDistanceOrderFromAnyDistance) {
  std::vector<testing::Design> grid;
  for (int i = 0; i < 7; ++i)
    for (int j = 0; j < 5; ++j) grid.push_back({{0.3 * i, 0.5 * j + 0.01 * i}, {double(i + j)}});
  // The grid has 35 designs, so k = 60 takes the branch that returns the whole archive, while the
  // other values of k go through the growing radius.
  const auto archive = archiveOf(2, grid);
  // For the query at 1e37 the floor relative to |x| starts the radius near 3e25, and about 39
  // doublings reach the grid.
  for (const Eigen::VectorXd& x : {vec({0.95, 1.2}), vec({-3, 40}), vec({1e37, -1e37}), vec({0.6, 1.03})}) {
    for (int k : {1, 4, 9, 60}) {
      std::vector<DesignArchiveEntry> out;
      const int count = findNearestNeighbours(x, archive, out, k);
      ASSERT_EQ(count, int(out.size()));
      ASSERT_GE(count, std::min(k, int(grid.size())));
      std::vector<double> all;
      for (const auto& d : grid) all.push_back((vec({d.x[0], d.x[1]}) - x).norm());
      std::sort(all.begin(), all.end());
      // Distances are compared rather than designs, because designs at equal distance may come in
      // either order.
      for (int i = 0; i < count; ++i) EXPECT_DOUBLE_EQ((out[size_t(i)].x - x).norm(), all[size_t(i)]) << k << " " << i;
    }
  }
  std::vector<DesignArchiveEntry> out;
  EXPECT_EQ(findNearestNeighbours(vec({0, 0}), archiveOf(2, {}), out, 3), 0);
  const auto two = archiveOf(1, {{{0.0}, {1.0}}, {{2.0}, {2.0}}});
  // Fewer designs than the three asked for: both come back, and 2.0 is nearer to 1.5 than 0.0 is.
  ASSERT_EQ(findNearestNeighbours(vec({1.5}), two, out, 3), 2);
  EXPECT_EQ(out[0].x[0], 2.0);
}

// Shepard weights exp(−q/2)/q with q = (d/h)², on two designs at distances h and 2h from the
// query: (e^−0.5·1 + e^−2/4·3) / (e^−0.5 + e^−2/4) with values 1 and 3.
TEST(InverseDistanceInterpolation, WeighsByDistanceAndTakesACoincidentDesignAsItIs) {
  const auto archive = archiveOf(1, {{{0.0}, {1.0}}, {{1.0}, {3.0}}});
  const double h = archive->meanDistance();
  ASSERT_DOUBLE_EQ(h, 1.0);
  const double w1 = std::exp(-0.5), w2 = std::exp(-2.0) / 4;
  // The query lies at distance 1 from the design at 0 and 2 from the design at 1, which are h and
  // 2h.
  const Eigen::VectorXd v = inverseDistanceInterpolation(archive, vec({-1.0}), true);
  ASSERT_EQ(v.size(), 1);
  EXPECT_NEAR(v[0], (w1 * 1 + w2 * 3) / (w1 + w2), 1e-14);
  EXPECT_EQ(inverseDistanceInterpolation(archive, vec({1.0}), true)[0], 3.0);
  // The nearest design is 10.5 away, outside the 10·h = 10 limit, so nothing is predicted.
  EXPECT_EQ(inverseDistanceInterpolation(archive, vec({11.5}), true).size(), 0);
  // The limit does not apply to a single design: its value is returned from 104 away.
  EXPECT_EQ(inverseDistanceInterpolation(archiveOf(1, {{{4.0}, {7.0}}}), vec({-100.0}), true)[0], 7.0);
  ShepardSimpleModel model(archive);
  EXPECT_TRUE(std::isnan(model.evaluate(vec({11.5}), 0)));
  EXPECT_TRUE(std::isnan(ShepardSimpleModel(archiveOf(1, {})).evaluate(vec({0.0}), 0)));
}

// A plane is reproduced exactly by the local regression; neighbours on a line fail the
// pivoted-QR test and give the Shepard value; one design gives its value everywhere.
TEST(SimpleModels, LocalLinearFitsPlanesAndFallsBackOnDegenerateNeighbours) {
  std::vector<testing::Design> plane;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) plane.push_back({{double(i), 0.7 * j}, {1 + 2 * i + 3 * 0.7 * j}});
  LinearSimpleModel linear(archiveOf(2, plane));
  EXPECT_NEAR(linear.evaluate(vec({1.3, 1.1}), 0), 1 + 2 * 1.3 + 3 * 1.1, 1e-10);
  std::vector<testing::Design> line;
  // The designs (i, 2i) give a covariance of rank 1 however many neighbours are added.
  for (int i = 0; i < 6; ++i) line.push_back({{double(i), 2.0 * i}, {double(i * i)}});
  const auto onLine = archiveOf(2, line);
  LinearSimpleModel degenerate(onLine);
  const Eigen::VectorXd x = vec({2.2, 4.1});
  // Four neighbours are enough to enter the regression, so equality with the interpolation shows
  // that the rank test turned them all down.
  EXPECT_DOUBLE_EQ(degenerate.evaluate(x, 0), inverseDistanceInterpolation(onLine, x, true)[0]);
  const auto single = archiveOf(2, {{{1.0, 1.0}, {5.0}}});
  for (const Eigen::VectorXd& q : {vec({1.0, 1.0}), vec({-4.0, 9.0})}) {
    EXPECT_EQ(PieceWiseConstantSimpleModel(single).evaluate(q, 0), 5.0);
    EXPECT_EQ(ShepardSimpleModel(single).evaluate(q, 0), 5.0);
    // One design is fewer than the three a plane in two variables needs, so the regression is not
    // tried.
    EXPECT_EQ(LinearSimpleModel(single).evaluate(q, 0), 5.0);
  }
  // The nearest design is (3, 0), whose value is 1 + 2·3 = 7.
  EXPECT_EQ(PieceWiseConstantSimpleModel(archiveOf(2, plane)).evaluate(vec({2.9, 0.1}), 0), 1 + 2 * 3);
}

// Designs without objective values (placeholders) give NaN; a negative index or one past the
// objectives of a design is refused.
TEST(SimpleModels, PlaceholdersGiveNaNAndBadIndicesAreRefused) {
  const auto placeholders = archiveOf(1, {{{0.0}, {}}, {{1.0}, {}}});
  EXPECT_TRUE(std::isnan(PieceWiseConstantSimpleModel(placeholders).evaluate(vec({0.2}), 0)));
  // Both entries are left out of the weighted mean, which stays empty and becomes NaN.
  EXPECT_TRUE(std::isnan(ShepardSimpleModel(placeholders).evaluate(vec({0.2}), 0)));
  const auto archive = archiveOf(1, {{{0.0}, {1.0}}, {{1.0}, {2.0}}});
  EXPECT_THROW(PieceWiseConstantSimpleModel(archive).evaluate(vec({0.2}), -1), Exception);
  // Each design has one objective, so index 1 is the first one out of range.
  EXPECT_THROW(PieceWiseConstantSimpleModel(archive).evaluate(vec({0.2}), 1), Exception);
  EXPECT_THROW(ShepardSimpleModel(archive).evaluate(vec({0.2}), 1), Exception);
}

}  // namespace
}  // namespace qx::opt
