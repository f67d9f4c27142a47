// Batches of the punctured-balls function on several threads: many overlapping balls (one
// leaf of the search tree), points inside and outside, values and gradients of the batch
// equal to those of the point calls, bit for bit.

#include "tarn/common/input/PuncturedBallsFunction.h"
#include "tarn/common/layers/FakeModels.h"
#include "toolbox/parallel/ThreadJobs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace {

namespace par = ::qv::toolbox::parallel;
using namespace testing;
using PBF = PuncturedBallsFunction;

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b)); }

class ThreadCount {
 public:
  explicit ThreadCount(int32_t n) : saved_(par::maxThreads()) { par::setMaxThreads(n); }
  ~ThreadCount() { par::setMaxThreads(saved_); }

 private:
  int32_t saved_;
};

// The fake model with batches of point calls on the calling thread: its call counters are
// not made for threads, the layer's own work is what runs on several.
class SerialFake : public FakeModel<0> {
 public:
  bool calcBatch(int64_t count, const double* x, int64_t ldX, int64_t incX, double* f, int64_t ldF,
                 int64_t incF) const override {
    return calcGradientBatch(count, x, ldX, incX, f, ldF, incF, nullptr, 0, 0, GradientFMajor);
  }
  bool calcGradientBatch(int64_t count, const double* x, int64_t ldX, int64_t incX, double* f, int64_t ldF,
                         int64_t incF, double* dfdx, int64_t ldD, int64_t lddfdx,
                         GradientOutputOrder order) const override {
    bool all = true;
    for (int64_t p = 0; p < count; ++p)
      all = calc(x + p * ldX, incX, f ? f + p * ldF : nullptr, incF, dfdx ? dfdx + p * ldD : nullptr, lddfdx, order) &&
            all;
    return all;
  }
};

TEST(PuncturedBallsBatch, BatchEqualsPointCallsOnSeveralThreads) {
  const ThreadCount threads(4);
  std::mt19937_64 random(11);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const int64_t balls = 300, d = 3, sizeF = 2, count = 3001;
  linalg::Matrix centers(balls, d, 0.0);
  linalg::Vector radii(balls), weights(d);
  for (int64_t i = 0; i < balls; ++i) {
    for (int64_t j = 0; j < d; ++j) centers(i, j) = unit(random);
    radii[i] = 0.05 + 0.1 * unit(random);
  }
  weights[0] = 1.0, weights[1] = 2.0, weights[2] = 0.5;
  const auto inner = std::make_shared<SerialFake>();
  for (const PBF::ModeOfOperation mode : {PBF::Punctured, PBF::BallsOnly}) {
    const std::unique_ptr<PBF> f(PBF::create(mode, inner, centers, radii, weights, linalg::IndexVector()));
    // The balls overlap everywhere: no split separates them.
    ASSERT_EQ(1u, f->tree()->size());
    // Strided points; a few points are the centres themselves.
    const int64_t ldX = 2 * d + 1, incX = 2;
    std::vector<double> x(static_cast<std::size_t>(count * ldX), 0.0);
    for (int64_t p = 0; p < count; ++p)
      for (int64_t j = 0; j < d; ++j)
        x[static_cast<std::size_t>(p * ldX + j * incX)] = p % 50 == 0 ? centers(p / 50 % balls, j) : unit(random);
    const int64_t ldF = sizeF + 1, ldD = sizeF * d;
    std::vector<double> values(static_cast<std::size_t>(count * ldF), 7.0),
        gradients(static_cast<std::size_t>(count * ldD), 7.0);
    const bool all = f->calcGradientBatch(count, x.data(), ldX, incX, values.data(), ldF, 1, gradients.data(), ldD, d,
                                          GradientFMajor);
    int64_t inside = 0;
    for (int64_t p = 0; p < count; ++p) {
      double v[sizeF], g[sizeF * d];
      const double* point = x.data() + p * ldX;
      inside += f->calc(point, incX, v, 1, g, d, GradientFMajor);
      for (int64_t i = 0; i < sizeF; ++i) {
        ASSERT_TRUE(sameBits(v[i], values[static_cast<std::size_t>(p * ldF + i)])) << p;
      }
      for (int64_t k = 0; k < sizeF * d; ++k)
        ASSERT_TRUE(sameBits(g[k], gradients[static_cast<std::size_t>(p * ldD + k)]));
      // The gap of each row is never written.
      ASSERT_EQ(7.0, values[static_cast<std::size_t>(p * ldF + sizeF)]);
    }
    EXPECT_GT(inside, count / 10);
    EXPECT_LT(inside, count - count / 10);
    EXPECT_FALSE(all);
  }
}

}  // namespace
}  // namespace model
}  // namespace k4core
}  // namespace qv
