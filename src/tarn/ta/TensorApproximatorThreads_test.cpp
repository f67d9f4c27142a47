// Evaluation of a tensor approximator large enough for its contractions to run on the
// worker pool gives the same bits on one worker and on all of them.

#include "tarn/ta/TensorApproximator.h"
#include "tarn/ta/TensorTestSupport.h"
#include "toolbox/parallel/ThreadJobs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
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

}  // namespace
