#include "opt/adapter/EigenSystemUpdater.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

namespace qx::opt {
namespace {

// Readers on other threads take and drop snapshots while one thread updates: a snapshot
// never changes while it is held, and each one is an orthonormal Q with its ascending
// lambda (a torn copy or a write into a held snapshot breaks one of the two).
TEST(EigenSystemUpdaterThreadsTest, SnapshotsHeldOnOtherThreadsNeverChange) {
  constexpr int n = 5;
  EigenSystemUpdater updater(n, Eigen::VectorXd::LinSpaced(n, 1.0, 2.0));
  std::atomic<bool> done{false};
  std::atomic<int> changed{0}, broken{0}, reads{0};
  auto reader = [&] {
    while (!done.load()) {
      const auto lambda = updater.eigenvalues();
      const auto q = updater.eigenvectors();
      const Eigen::VectorXd lambdaCopy = *lambda;
      const Eigen::MatrixXd qCopy = *q;
      std::this_thread::yield();
      if (*lambda != lambdaCopy || *q != qCopy) changed.fetch_add(1);
      if ((qCopy.transpose() * qCopy - Eigen::MatrixXd::Identity(n, n)).cwiseAbs().maxCoeff() > 1e-8) broken.fetch_add(1);
      for (int i = 1; i < n; ++i)
        if (lambdaCopy[i - 1] > lambdaCopy[i]) broken.fetch_add(1);
      reads.fetch_add(1);
    }
  };
  std::vector<std::thread> readers;
  for (int k = 0; k < 3; ++k) readers.emplace_back(reader);
  std::mt19937 random(7);
  std::normal_distribution<double> normal;
  for (int step = 0; step < 300; ++step) {
    Eigen::VectorXd v(n);
    for (int i = 0; i < n; ++i) v[i] = normal(random);
    updater.update(0.9, 0.1, v);
    if (step % 50 == 0) std::this_thread::yield();
  }
  while (reads.load() < 30) std::this_thread::yield();
  done.store(true);
  for (auto& t : readers) t.join();
  EXPECT_EQ(changed.load(), 0);
  EXPECT_EQ(broken.load(), 0);
  EXPECT_EQ(updater.updateCount(), 300);
}

}  // namespace
}  // namespace qx::opt
