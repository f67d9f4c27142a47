// The recommended-dimension estimate on gradient samples of known structure.

#include "anvil/dr/DimensionEstimate.h"

#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

namespace la = qv::k4core::linalg;
using namespace qv::k4core::qxdr;
using qv::toolbox::options::OptionsMap;

class Recorder : public qv::k4core::qx::LoggerInterface {
 public:
  void log(int, const std::string& text) override { lines.push_back(text); }
  std::vector<std::string> lines;
};

// Gradients spanning the first `active` coordinates of n, with small noise in the others.
la::Matrix gradients(int64_t rows, int64_t n, int64_t active, double noise) {
  la::Matrix g(rows, n);
  for (int64_t i = 0; i < rows; ++i)
    for (int64_t j = 0; j < n; ++j)
      g(i, j) = j < active ? std::sin(1.0 + 0.37 * double(i) * double(j + 1)) * double(active - j)
                           : noise * std::cos(2.1 * double(i) + double(j));
  return g;
}

TEST(DimensionEstimate, PrincipalDirectionsOfAKnownMatrix) {
  // G^T G = diag(9 + 1, 4) + off-diagonal 0: rows (3, 0), (1, 2), (0, 0).
  la::Matrix g(3, 2, 0.0);
  g(0, 0) = 3;
  g(1, 0) = 1;
  g(1, 1) = 2;
  const PrincipalDirections p = computePrincipalDirections(g);
  // G^T G = [[10, 2], [2, 4]]: eigenvalues 7 +- sqrt(13).
  EXPECT_NEAR(p.values[0], 7 + std::sqrt(13.0), 1e-12);
  EXPECT_NEAR(p.values[1], 7 - std::sqrt(13.0), 1e-12);
  const double v0 = p.vectors(0, 0), v1 = p.vectors(1, 0);
  EXPECT_NEAR(10 * v0 + 2 * v1, p.values[0] * v0, 1e-12);
  EXPECT_NEAR(2 * v0 + 4 * v1, p.values[0] * v1, 1e-12);
}

TEST(DimensionEstimate, SubspaceDistanceIgnoresSignsAndMeasuresAngles) {
  la::Matrix a(2, 2, 0.0), b(2, 2, 0.0);
  a(0, 0) = a(1, 1) = 1;
  b(0, 0) = -1;
  b(1, 1) = 1;
  EXPECT_EQ(subspaceDistance(1, a, b), 0.0);
  const double t = 0.3;
  b(0, 0) = std::cos(t);
  b(1, 0) = std::sin(t);
  EXPECT_NEAR(subspaceDistance(1, a, b), std::sin(t), 1e-15);
}

TEST(DimensionEstimate, SmallDimensions) {
  int status = -1;
  const OptionsMap none;
  la::Matrix one(4, 1, 1.0);
  EXPECT_EQ(EstimateDimensionality(none, nullptr, status, 10, computePrincipalDirections(one), one), 1u);
  EXPECT_EQ(status, 0);
  la::Matrix zero(4, 2, 0.0);
  EXPECT_EQ(EstimateDimensionality(none, nullptr, status, 10, computePrincipalDirections(zero), zero), 1u);
  EXPECT_EQ(status, 0);
  const la::Matrix two = gradients(20, 2, 2, 0);
  EXPECT_EQ(EstimateDimensionality(none, nullptr, status, 10, computePrincipalDirections(two), two), 2u);
  EXPECT_EQ(status, 2);
}

TEST(DimensionEstimate, RowsAlongOneDirectionGiveDimensionOne) {
  la::Matrix g(30, 4);
  for (int64_t i = 0; i < 30; ++i)
    for (int64_t j = 0; j < 4; ++j) g(i, j) = std::sin(0.5 * double(i) + 1) * double(j + 1);
  int status = -1;
  Recorder log;
  const uint64_t k = EstimateDimensionality(OptionsMap(), &log, status, 20, computePrincipalDirections(g), g);
  EXPECT_EQ(k, 1u);
  EXPECT_EQ(status, 0);
  ASSERT_GE(log.lines.size(), 4u);
  // The spread at k = 1 vanishes up to rounding (the projector ignores the sign).
  ASSERT_EQ(log.lines[0].rfind("distances = [", 0), 0u) << log.lines[0];
  EXPECT_LT(std::fabs(std::stod(log.lines[0].substr(13))), 1e-12) << log.lines[0];
}

TEST(DimensionEstimate, ActiveSubspaceAndDeterminism) {
  const la::Matrix g = gradients(200, 6, 2, 1e-6);
  const PrincipalDirections p = computePrincipalDirections(g);
  int first = -1, second = -1;
  const uint64_t k = EstimateDimensionality(OptionsMap(), nullptr, first, 50, p, g);
  EXPECT_EQ(k, 2u);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(EstimateDimensionality(OptionsMap(), nullptr, second, 50, p, g), k);
  EXPECT_EQ(second, first);
  // One replicate: every spread is 0, the smallest dimension wins and only the eigenvalue
  // tail decides the status (two strong directions left out of one: status 2).
  int status = -1;
  EXPECT_EQ(EstimateDimensionality(OptionsMap(), nullptr, status, 1, p, g), 1u);
  EXPECT_EQ(status, 2);
}

// The bootstrap asks the watcher before every replicate; a stop ends the estimate with an
// interruption, however many replicates are left.
TEST(DimensionEstimate, BootstrapStopsWhenTheWatcherSaysSo) {
  struct Counting : qv::k4core::qx::WatcherInterface {
    int calls = 0, stopAt = 0;
    bool watch() override { return ++calls < stopAt; }
  };
  const la::Matrix g = gradients(200, 6, 2, 1e-6);
  const PrincipalDirections p = computePrincipalDirections(g);
  Counting goOn;
  goOn.stopAt = 1000;
  int status = -1;
  EXPECT_EQ(EstimateDimensionality(OptionsMap(), nullptr, status, 100, p, g, &goOn), 2u);
  EXPECT_EQ(goOn.calls, 100);
  Counting stop;
  stop.stopAt = 3;
  try {
    EstimateDimensionality(OptionsMap(), nullptr, status, 100, p, g, &stop);
    ADD_FAILURE() << "not interrupted";
  } catch (const qv::toolbox::exception::InterruptedException& e) {
    EXPECT_STREQ(e.what(), "Interrupted by user!");
  }
  EXPECT_EQ(stop.calls, 3);
}

}  // namespace
