#include "opt/nlp/NLPAdapter.h"

#include "opt/nlp/NLPAdapterTestSupport.h"
#include "opt/problem/ProblemTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace qx::opt {
namespace {

using testing::vec;
using testing::weightedF;

// Solver threads share one adapter: while one moves the current point back and forth, the
// others evaluate at points of their own and read the current values and gradient. Every
// answer must be the closed form at the point it was asked for (or at one of the two
// current points).
TEST(NLPAdapterThreads, ReadersAndAMovingPointAgree) {
  testing::CapturedLog log;
  auto ch = testing::chain(true, vec({1, 2}));
  NLPAdapter& a = *ch.nlp;
  const Eigen::VectorXd w = vec({1, 2});
  const Eigen::VectorXd p0 = vec({0.5, 0.5}), p1 = vec({1, -1});
  const double f0 = weightedF(p0, w), f1 = weightedF(p1, w);
  const auto gradient = [&](const Eigen::VectorXd& x) { return vec({2 * (x[0] - 1) + 2, 2 * x[1] + 4}); };
  std::atomic<int> wrong{0};
  std::atomic<bool> done{false};

  std::thread mover([&] {
    for (int i = 0; i < 300; ++i) {
      a.setCurrentPoint(i % 2 ? p1 : p0, true);
      const double f = a.currentObjectiveValue();
      if (f != f0 && f != f1) ++wrong;
    }
    done = true;
  });
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&, t] {
      int i = 0;
      while (!done || i < 50) {
        const Eigen::VectorXd x = vec({-1 + 0.01 * ((i * 7 + t) % 200), 0.5 - 0.01 * (i % 100)});
        if (std::abs(a.objectiveValue(x) - weightedF(x, w)) > 1e-12) ++wrong;
        Eigen::VectorXd g;
        a.evaluateObjectiveGradient(x, g, DiffParameters());
        if ((g - gradient(x)).norm() > 1e-12) ++wrong;
        const ConstVectorPtr current = a.objectiveGradient();
        if ((*current - gradient(p0)).norm() > 1e-12 && (*current - gradient(p1)).norm() > 1e-12) ++wrong;
        Eigen::VectorXd c;
        a.evaluateConstraints(x, c);
        if (c[0] != x[0] + x[1]) ++wrong;
        ++i;
      }
    });
  }
  mover.join();
  for (std::thread& r : readers) r.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace qx::opt
