#include "opt/nlp/NLPaLagAdapter.h"

#include "opt/nlp/NLPAdapterTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace qx::opt {
namespace {

using testing::ClosedForm;
using testing::vec;

// Solver threads share one augmented Lagrangian: each applies the preconditioner for its own
// list of active bounds, again and again, while the penalty changes between two values.
// Every answer is the closed form (I + ddᵀ/σ)⁻¹ v, d = (1, 1) with the fixed columns
// zeroed, for one of the two penalties.
TEST(NLPaLagAdapterThreads, ThreadsApplyThePreconditionerWhileThePenaltyChanges) {
  auto p = std::make_shared<ClosedForm>();
  p->lower = vec({-5, -5});
  p->upper = vec({5, 5});
  p->start = vec({1, 1});
  p->cl = vec({0});
  p->cu = vec({0});
  p->f = [](const Eigen::VectorXd& x) { return x.squaredNorm(); };
  p->g = [](const Eigen::VectorXd& x) { return Eigen::VectorXd(2 * x); };
  p->c = [](const Eigen::VectorXd& x) { return vec({x[0] + x[1] - 1}); };
  p->jacobian = [](const Eigen::VectorXd&) { return Eigen::MatrixXd::Ones(1, 2); };
  NLPaLagAdapter a(testing::options(), testing::nlpOver(p));
  const double eps = 1.1920928955078125e-07;
  const Eigen::VectorXd v = vec({1, 2});
  // With d = (1, 1): v − d (dᵀv)/(σ + 2); with x0 fixed, d = (0, 1): v − (0, v1/(σ + 1)).
  const auto free = [&](double mu) { return Eigen::VectorXd(v - vec({1, 1}) * (v.sum() / (eps + mu + 2))); };
  const auto fixed = [&](double mu) { return Eigen::VectorXd(v - vec({0, v[1] / (eps + mu + 1)})); };
  std::atomic<int> wrong{0};
  std::atomic<bool> done{false};
  std::thread penalty([&] {
    for (int i = 0; i < 200; ++i) a.setPenalty(i % 2 ? 0.5 : 1.0);
    done = true;
  });
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t) {
    workers.emplace_back([&, t] {
      auto records = std::make_shared<ActiveSet>();
      if (t % 2) records->emplace_back(0, ACTIVE_CONSTRAINT_LOWER);
      for (int i = 0; i < 300 || !done; ++i) {
        Eigen::VectorXd u = v;
        if (!a.firstSolverHook(u, records)) {
          ++wrong;
          continue;
        }
        bool matches = false;
        for (const double mu : {1.0, 0.5}) matches = matches || (u - (t % 2 ? fixed(mu) : free(mu))).norm() < 1e-12;
        if (!matches) ++wrong;
      }
    });
  }
  penalty.join();
  for (std::thread& w : workers) w.join();
  EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace qx::opt
