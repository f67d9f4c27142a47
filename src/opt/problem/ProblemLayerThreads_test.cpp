// Deliveries that flush every thread's cache while another thread evaluates through the
// problem layer.

#include "opt/problem/ProblemLayer.h"

#include "opt/common/Enumerations.h"
#include "opt/problem/ProblemTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace qx {
namespace opt {
namespace {

// The objective equals the variable and no constraint is declared here, so one objective
// evaluation gives a design whose rank is known beforehand: the smaller x is, the better.
class Line : public UserProblemInterface {
 public:
  int32_t variablesCount() override { return 1; }
  void defineBounds(double* l, double* u) override {
    l[0] = 0;
    u[0] = 1;
  }
  void evaluateObjectives(const double* x, double* out, const int32_t*, SampleIteratorPtr) override { out[0] = x[0]; }
};

class Counter : public UserProgressInterface {
 public:
  void reportIntermediateResults(int32_t, int32_t, const DesignStatus*, const DesignVectorRef*, const DesignVectorRef*,
                                 const DesignVectorRef*, const DesignVectorRef*) override {
    ++reports;
  }
  bool watch(bool, bool) override { return true; }
  // Atomic because the layer is driven from two threads, and a delivery may increment it on
  // either.
  std::atomic<int> reports{0};
};

TEST(ProblemLayerThreads, FlushesOfAllCachesRunBesideEvaluations) {
  auto problem = std::make_shared<Line>();
  auto progress = std::make_shared<Counter>();
  auto archive = std::make_shared<ProblemArchiveSBO>(problem, progress, ProblemArchiveSBO::NO_DOE, 0.0,
                                                     OPTIMAL_SELECTION_EXTENDED, 0, nullptr, nullptr);
  ProblemLayer layer(testing::problemLayerOptions(), problem, progress, archive, nullptr, nullptr, false, false, false,
                     false);
  std::atomic<bool> done{false};
  std::thread worker([&] {
    // The points run from 0 to 0.299 without repeating, so each pass makes the worker evaluate a
    // new design instead of finding a cached one.
    for (int i = 0; i < 300; ++i) {
      const double x = 0.001 * i;
      double f;
      layer.evaluateObjectives(&x, &f, nullptr, nullptr);
      layer.watch();
    }
    done = true;
  });
  int reports = 0;
  // The loop spans the worker's whole run so that flushes overlap its evaluations; the minimum of
  // three keeps the test meaningful when the worker finishes first.
  while (!done || reports < 3) {
    // A count of 0 allows the null arrays: the report carries no designs of its own and serves to
    // flush the caches.
    layer.reportIntermediateResults(-1, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
    ++reports;
  }
  worker.join();
  layer.reportFinalStatus(SUCCESS);
  // The extra one is the final status. The equality also shows that the worker's evaluations and
  // watch calls send no reports of their own.
  EXPECT_EQ(progress->reports, reports + 1);
  // The smallest design reached the archive's optimal set.
  ASSERT_TRUE(archive->tree());
  EXPECT_EQ(archive->tree()->size(), 1);
}

}  // namespace
}  // namespace opt
}  // namespace qx
