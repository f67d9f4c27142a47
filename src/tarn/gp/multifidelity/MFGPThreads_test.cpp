// Evaluation of a multi-fidelity calculator on one worker and on several: values, gradients
// and estimates keep their bits, also for levels of more than one block of points.

#include "tarn/gp/multifidelity/MFGPCalculator.h"

#include "tarn/gp/multifidelity/MFGPTestSupport.h"
#include "toolbox/parallel/ThreadJobs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace GP {
namespace {

std::vector<double> answers(const MFGPCalculator& c) {
  std::vector<double> out;
  for (int p = 0; p < 12; ++p) {
    const double x[2] = {-2.0 + 0.35 * p, -1.5 + 0.08 * p};
    double f[2], g[4], e[2], h[4];
    c.calc(x, 1, f, 1, g, 2, GradientFMajor);
    c.estimateError(x, 1, e, 1, h, 2, GradientXMajor);
    out.insert(out.end(), {f[0], f[1], g[0], g[1], g[2], g[3], e[0], e[1], h[0], h[1], h[2], h[3]});
  }
  return out;
}

TEST(MFGPThreads, EvaluationKeepsItsBitsOnAnyNumberOfWorkers) {
  // Level 0 holds 1100 points, more than one block of the kernel sums.
  toolbox::parallel::setMaxThreads(1);
  const MFGPCalculator c = testing::ladder({1100, 30});
  const std::vector<double> one = answers(c);
  toolbox::parallel::setMaxThreads(8);
  const std::vector<double> many = answers(c);
  const MFGPCalculator again = testing::ladder({1100, 30});
  toolbox::parallel::setMaxThreads(-1);
  ASSERT_EQ(one.size(), many.size());
  EXPECT_EQ(0, std::memcmp(one.data(), many.data(), one.size() * sizeof(double)));
  // The posterior computed on eight workers is the one computed on one.
  const std::vector<double> rebuilt = answers(again);
  EXPECT_EQ(0, std::memcmp(one.data(), rebuilt.data(), one.size() * sizeof(double)));
}

}  // namespace
}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
