/*
 * Exercises the per-thread records of the estimator from threads other than the main one: many
 * short-lived estimators on a single worker, and one estimator shared by two workers while a third
 * thread reads the squash data of one of them. The workers share no adapter, so the estimator and
 * the published squash pointer are what they have in common.
 */
#include "opt/descent/OptimalDescent.h"

#include "opt/descent/DescentTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace qx::opt {
namespace {

using testing::descentOptions;
using testing::GradientNLPAdapter;
using testing::vec;

TEST(OptimalDescentThreads, ManyEstimatorsOnAThreadOfItsOwnAnswerAlike) {
  const auto options = descentOptions();
  std::thread worker([&] {
    auto adapter = std::make_shared<GradientNLPAdapter>(vec({-1, -1}), vec({1, 1}), vec({3, -4}));
    for (int i = 0; i < 100; ++i) {
      // A new estimator has no record for this thread yet, so each round computes its answer:
      // (-0.375, 0.5) times (3, -4) is -3.125.
      OptimalDescent descent(options, 1);
      EXPECT_DOUBLE_EQ(descent.estimate(adapter, nullptr, 1e-6, 0.0).magnitude, -3.125);
    }
  });
  worker.join();
}

TEST(OptimalDescentThreads, TwoEstimatingThreadsAndAReaderOfTheirSquash) {
  auto options = descentOptions();
  options->setValue<bool>("/Algorithms/Squash/allow_internal_squash", true);
  OptimalDescent descent(options, 0);
  std::mutex published;
  std::shared_ptr<Squash> squash;
  std::atomic<bool> done{false};
  // Moves the point and flips the first gradient entry from round to round, so the geometry keeps
  // changing.
  auto estimator = [&](double sign, bool publish) {
    auto adapter = std::make_shared<GradientNLPAdapter>(vec({-1, -1}), vec({1, 1}), vec({sign, 0.5}));
    adapter->markInternal();
    adapter->analytic = false;
    for (int i = 0; i < 200; ++i) {
      adapter->placePoint(vec({0.001 * (i % 7), 0.0}));
      adapter->setGradient(vec({i % 2 ? sign : -sign, 0.5}));
      const auto outcome = descent.estimate(adapter, nullptr, 1e-6, 0.0);
      EXPECT_TRUE(outcome.found);
      if (publish && i == 0) {
        // The mutex protects the shared pointer, not the Squash behind it. Publishing must happen
        // on the estimating thread, because threadData() returns the caller's own record.
        std::lock_guard<std::mutex> lock(published);
        squash = descent.threadData().squash;
      }
      // Resets in rounds 0, 50, 100 and 150, alternating full and partial; the published object
      // stays the same.
      if (i % 50 == 0) descent.reset(i % 100 == 0);
    }
  };
  std::thread a(estimator, 1.0, true);
  std::thread b(estimator, -1.0, false);
  std::thread reader([&] {
    size_t seen = 0;
    while (!done) {
      std::shared_ptr<Squash> s;
      {
        std::lock_guard<std::mutex> lock(published);
        s = squash;
      }
      if (!s) continue;
      if (const Squash::DataPtr data = s->data())
        seen += data->history.size() + static_cast<size_t>(data->residual.size());
    }
    // Fails unless the reader met nonempty data at least once.
    EXPECT_GT(seen, 0u);
  });
  a.join();
  b.join();
  // Set after both estimators finish, so the reader runs alongside them, and before its join,
  // which would otherwise never return.
  done = true;
  reader.join();
}

}  // namespace
}  // namespace qx::opt
