// The tensored GP calculator gives the same bits on one worker and on many: its sums over
// the grid are cut into chunks by the point count alone and combined in chunk order.

#include "tarn/gp/tensored/TensoredGPCalculator.h"

#include "tarn/gp/tensored/TensoredTestSupport.h"
#include "toolbox/parallel/ThreadJobs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

namespace m = qv::k4core::model;
namespace la = qv::k4core::linalg;
namespace par = qv::toolbox::parallel;
using la::Matrix;
using la::Vector;
using m::GP::TensoredGPCalculator;
using m::GP::testing::idx;

// Everything the calculator computes at a few points, as raw doubles.
std::vector<double> everything(const TensoredGPCalculator& c) {
  std::vector<double> out;
  for (int p = 0; p < 5; ++p) {
    const double x[3] = {0.1 + 0.17 * p, 0.9 - 0.13 * p, 0.05 * p};
    double f[2], g[6], v[2], dv[6];
    c.valuePrediction(x, 1, f, 1, g, 3, 1);
    c.errorVariancePrediction(x, 1, v, 1, dv, 3, 1);
    out.insert(out.end(), f, f + 2);
    out.insert(out.end(), g, g + 6);
    out.insert(out.end(), v, v + 2);
    out.insert(out.end(), dv, dv + 6);
  }
  out.push_back(c.calculateLikelihood());
  out.push_back(c.calculateTrainingError());
  TensoredGPCalculator::ModelParameters gradient;
  c.calculateLikelihoodGradient(gradient);
  for (const Vector* v : {&gradient.covarianceVariance, &gradient.covarianceMagnitude, &gradient.regularization})
    for (int64_t k = 0; k < v->size; ++k) out.push_back((*v)[k]);
  return out;
}

TEST(TensoredGPCalculatorThreads, SameBitsOnOneAndOnManyWorkers) {
  // 12 x 10 x 9 = 1080 grid points: 34 chunks of 32.
  std::vector<Matrix> factors;
  for (int64_t n : {12, 10, 9}) {
    Matrix f(n, 1);
    for (int64_t s = 0; s < n; ++s) f(s, 0) = static_cast<double>(s) / static_cast<double>(n - 1);
    factors.push_back(f);
  }
  Matrix values(2, 1080);
  for (int64_t i = 0; i < 2; ++i)
    for (int64_t k = 0; k < 1080; ++k) values(i, k) = std::sin(0.01 * static_cast<double>(k) * (i + 1));
  std::unique_ptr<TensoredGPCalculator> c(
      TensoredGPCalculator::create({idx({0}), idx({1}), idx({2})}, factors, values, 1.8));
  TensoredGPCalculator::ModelParameters p;
  p.covarianceVariance = Vector(3, 0.5);
  p.covarianceMagnitude = Vector(2, 0.1);
  p.regularization = Vector(2, -3.0);
  p.regularization[1] = -2.0;
  p.lowerCovarianceVariance = Vector(3, 0.01);
  p.upperCovarianceVariance = Vector(3, 100.0);
  c->setModelParameters(p, false);
  par::setMaxThreads(1);
  const std::vector<double> one = everything(*c);
  par::setMaxThreads(8);
  const std::vector<double> many = everything(*c);
  par::setMaxThreads(-1);
  ASSERT_EQ(one.size(), many.size());
  EXPECT_EQ(0, std::memcmp(one.data(), many.data(), one.size() * sizeof(double)));
}

}  // namespace
