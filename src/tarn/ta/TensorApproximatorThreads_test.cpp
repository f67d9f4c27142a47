// Evaluation of a tensor approximator large enough for its contractions to run on the
// worker pool, and batches large enough to be split over the pool, give the same bits on
// one worker and on any number of them.

#include "tarn/ta/TensorApproximator.h"
#include "tarn/ta/TensorTestSupport.h"
#include "toolbox/parallel/ThreadJobs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace {

namespace m = qv::k4core::model;
namespace ta = qv::k4core::model::TA;
namespace la = qv::k4core::linalg;
namespace par = qv::toolbox::parallel;

TEST(TensorApproximatorThreads, ValuesAndGradientsAreTheSameBitsOnAnyNumberOfWorkers) {
  // Two Gaussian-process axes of 150 points: 22500 coefficients contracted per point.
  const int64_t n = 150;
  la::FNDArray values;
  values.setShape(ta::testing::indices({n, n}));
  for (int64_t k = 0; k < n * n; ++k) values.data[k] = std::sin(0.01 * static_cast<double>(k));
  std::unique_ptr<ta::TensorApproximator> model(ta::TensorApproximator::assemble(
      2, 1, {ta::testing::indices({0}), ta::testing::indices({1})}, {values},
      {{ta::testing::gpFactor(0, 1, n)}, {ta::testing::gpFactor(0, 1, n)}}, true, false, {}, la::Matrix()));
  const std::vector<std::vector<double>> points = {{0.13, 0.77}, {0.5, 0.5}, {0.91, 0.02}};
  auto evaluate = [&] {
    std::vector<double> out;
    for (const auto& x : points) {
      double f = 0, g[2] = {0, 0};
      model->calc(x.data(), 1, &f, 1, g, 2, m::GradientFMajor);
      out.insert(out.end(), {f, g[0], g[1]});
    }
    return out;
  };
  const int32_t all = par::maxThreads();
  par::setMaxThreads(1);
  const std::vector<double> one = evaluate();
  par::setMaxThreads(-1);
  const std::vector<double> many = evaluate();
  par::setMaxThreads(all);
  ASSERT_EQ(one.size(), many.size());
  for (std::size_t k = 0; k < one.size(); ++k) EXPECT_EQ(std::memcmp(&one[k], &many[k], sizeof(double)), 0) << k;
}

// Bitwise equality of two arrays, NaN included.
void expectSameBits(const std::vector<double>& expected, const std::vector<double>& actual, const char* what) {
  ASSERT_EQ(expected.size(), actual.size()) << what;
  for (std::size_t k = 0; k < expected.size(); ++k)
    EXPECT_EQ(std::memcmp(&expected[k], &actual[k], sizeof(double)), 0) << what << " " << k;
}

TEST(TensorApproximatorThreads, BatchesGiveThePointBitsOnAnyNumberOfWorkers) {
  // Two outputs over a spline axis (input 0, nodes on [0, 1]), input 1 categorical at 0.5
  // and 2, and a Gaussian-process axis (input 2): narrowed windows, a non-compact factor,
  // categorical classes. The points leave the spline's range on both sides, and every
  // seventh has a categorical value of no class.
  const int64_t ns = 9, ng = 6, count = 3000;
  std::vector<la::FNDArray> values;
  for (int64_t block = 0; block < 4; ++block) {
    la::FNDArray t;
    t.setShape(ta::testing::indices({ns, ng}));
    for (int64_t k = 0; k < ns * ng; ++k) t.data[k] = std::cos(0.3 * static_cast<double>(k * (block + 1)));
    values.push_back(t);
  }
  const ta::TensorApproximator::DiscreteGroup group{ta::testing::indices({1}), ta::testing::rows({{0.5}, {2.0}})};
  std::unique_ptr<ta::TensorApproximator> model(ta::TensorApproximator::assemble(
      3, 2, {ta::testing::indices({0}), ta::testing::indices({2})}, values,
      {{ta::testing::splineFactor(0, 1, ns)}, {ta::testing::gpFactor(-1, 1, ng)}}, false, false, {group},
      la::Matrix()));
  std::vector<double> x(static_cast<std::size_t>(3 * count));
  for (int64_t p = 0; p < count; ++p) {
    x[static_cast<std::size_t>(3 * p)] = -0.2 + 1.4 * std::fmod(0.618034 * static_cast<double>(p), 1.0);
    x[static_cast<std::size_t>(3 * p + 1)] = p % 7 == 3 ? 1.0 : (p % 2 ? 0.5 : 2.0);
    x[static_cast<std::size_t>(3 * p + 2)] = -1.0 + 2.0 * std::fmod(0.414214 * static_cast<double>(p), 1.0);
  }
  // The point calls on one worker: values, and values with gradients (X-major, leading
  // dimension 2).
  const int32_t all = par::maxThreads();
  par::setMaxThreads(1);
  std::vector<double> f(static_cast<std::size_t>(2 * count)), g(static_cast<std::size_t>(6 * count));
  for (int64_t p = 0; p < count; ++p) {
    const double* point = &x[static_cast<std::size_t>(3 * p)];
    model->calc(point, 1, &f[static_cast<std::size_t>(2 * p)], 1, nullptr, 0, m::GradientFMajor);
    model->calc(point, 1, nullptr, 1, &g[static_cast<std::size_t>(6 * p)], 2, m::GradientXMajor);
  }
  for (const int32_t workers : {1, 2, 3, -1}) {
    SCOPED_TRACE(workers);
    par::setMaxThreads(workers);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> bf(f.size(), nan), bg(g.size(), nan), bgf(f.size(), nan);
    EXPECT_FALSE(model->calcBatch(count, x.data(), 3, 1, bf.data(), 2, 1));
    EXPECT_FALSE(
        model->calcGradientBatch(count, x.data(), 3, 1, bgf.data(), 2, 1, bg.data(), 6, 2, m::GradientXMajor));
    expectSameBits(f, bf, "values");
    expectSameBits(f, bgf, "values beside gradients");
    expectSameBits(g, bg, "gradients");
  }
  par::setMaxThreads(all);
}

}  // namespace
