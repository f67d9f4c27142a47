#include "anvil/doe/techniques/OptimalityD.h"

#include <gtest/gtest.h>

#include <cmath>

#include "linalg/Exceptions.h"
#include "toolbox/exception/Exception.h"

namespace qv {
namespace k4core {
namespace qxdoe {
namespace optimaldesign {
namespace {

namespace ex = qv::toolbox::exception;

// Rows (1, x, x^2) of a one-variable quadratic model.
std::shared_ptr<const std::vector<double>> quadraticRows(const std::vector<double>& xs) {
  auto rows = std::make_shared<std::vector<double>>();
  for (double x : xs) rows->insert(rows->end(), {1.0, x, x * x});
  return rows;
}

struct Probe : OptimalityD {
  using OptimalityD::factorize;
};

TEST(OptimalityD, LogDeterminantOfTallAndWideDesigns) {
  Probe d;
  d.terms = 2;
  d.design = {1, 0, 1, 1, 1, 3};  // X'X = [[3, 4], [4, 10]], det 14
  d.freeCount = 3;
  d.factorize(true);
  EXPECT_NEAR(d.logDet, std::log(14.0), 1e-12);
  d.terms = 3;
  d.design = {1, 2, 0, 0, 1, 1};  // X X' = [[5, 2], [2, 2]], det 6
  d.freeCount = 2;
  d.factorize(false);
  EXPECT_NEAR(d.logDet, std::log(6.0), 1e-12);
  EXPECT_NEAR(d.criterion(), -std::log(6.0), 1e-12);
}

TEST(OptimalityD, ExchangeFindsTheQuadraticOptimum) {
  OptimalityD d;
  d.candidates = quadraticRows({-1, -0.5, 0, 0.5, 1});
  d.terms = 3;
  std::vector<std::pair<double, std::string>> reports;
  d.progress = [&](double f, const std::string& m) {
    reports.emplace_back(f, m);
    return true;
  };
  // Leave-one-out of the optimum {-1, 0, 1} is singular for a quadratic: 4 points instead.
  const double value = d.generate2({1, 2, 3, 2}, 0);
  // {-1, 0, 1} is D-optimal for three points; with four, two repeated choices are dropped or
  // the fourth lands on an end: the selection is ascending and distinct.
  for (std::size_t k = 1; k < d.freeIndices.size(); ++k) EXPECT_LT(d.freeIndices[k - 1], d.freeIndices[k]);
  EXPECT_TRUE(std::isfinite(value));
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports[0].first, 0.0);
  EXPECT_EQ(reports[0].second.substr(0, 21), "0 / 10 iteration done");

  OptimalityD three;
  three.candidates = d.candidates;
  three.terms = 3;
  three.design = {1, -0.5, 0.25, 1, 0, 0, 1, 0.5, 0.25};
  three.freeCount = 3;
  three.optimize();
  EXPECT_EQ(three.freeIndices, (std::vector<int64_t>{0, 2, 4}));
  // det of the rows (1, -1, 1), (1, 0, 0), (1, 1, 1) is 2, so det X'X = 4.
  EXPECT_NEAR(three.criterion(), -std::log(4.0), 1e-12);
}

TEST(OptimalityD, FixedPointsStayAndAreNotChosenAgain) {
  OptimalityD d;
  d.candidates = quadraticRows({-1, -0.5, 0, 0.5, 1, 2});
  d.terms = 3;
  d.generate2({4, 1, 2, 3}, 1);
  EXPECT_EQ(d.design[1], 1.0);  // the fixed row keeps x = 1
  for (int64_t i : d.freeIndices) EXPECT_NE(i, 4);
  EXPECT_EQ(d.fixedCount, 1);

  // A stop after the first report: one pass; rows left on the same candidate are merged.
  int reports = 0;
  d.progress = [&](double, const std::string&) { return ++reports > 1; };
  d.generate2({0, 0, 5, 5}, 0);
  EXPECT_EQ(reports, 1);
  for (std::size_t k = 1; k < d.freeIndices.size(); ++k) EXPECT_LT(d.freeIndices[k - 1], d.freeIndices[k]);
  EXPECT_EQ(static_cast<int64_t>(d.design.size()), 3 * d.freeCount);
}

TEST(OptimalityD, Refusals) {
  OptimalityD d;
  d.candidates = quadraticRows({-1, 0, 1});
  d.terms = 3;
  try {
    d.generate2({}, 0);
    FAIL();
  } catch (const ex::WrongArgumentException& e) {
    EXPECT_STREQ(e.what(), "The initial (seed) design is empty.");
  }
  try {
    d.generate2({1}, 1);
    FAIL();
  } catch (const linalg::NonSPDMatrix& e) {
    EXPECT_STREQ(e.what(),
                 "Cannot build robust RSM model: the rank of all LOO designs given is less than the number of "
                 "features.");
  }
}

}  // namespace
}  // namespace optimaldesign
}  // namespace qxdoe
}  // namespace k4core
}  // namespace qv
