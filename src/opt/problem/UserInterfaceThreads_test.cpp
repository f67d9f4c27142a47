// Designs evaluated on worker threads that have ended still reach the final report.

#include "opt/problem/UserInterface.h"

#include "opt/common/Enumerations.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace qx {
namespace opt {
namespace {

// The objectives sum to one at every x, so lowering one raises the other and no design dominates
// another.
class TwoObjectives : public UserProblemInterface {
 public:
  int32_t variablesCount() override { return 1; }
  void defineBounds(double* l, double* u) override {
    l[0] = 0;
    u[0] = 1;
  }
  int32_t objectivesCount() override { return 2; }
  void evaluateObjectives(const double* x, double* out, const int32_t*, SampleIteratorPtr) override {
    out[0] = x[0];
    out[1] = 1 - x[0];
  }
};

// Keeps only the design count of the latest report.
class Receiver : public UserProgressInterface {
 public:
  void reportIntermediateResults(int32_t, int32_t count, const DesignStatus*, const DesignVectorRef*,
                                 const DesignVectorRef*, const DesignVectorRef*, const DesignVectorRef*) override {
    reported = count;
  }
  bool watch(bool, bool) override { return true; }
  // Stays -1 until a report arrives, so a missing report differs from an empty one.
  int32_t reported = -1;
};

// Four threads with three designs each must give 12 reported designs.
TEST(UserInterfaceThreads, DesignsOfEndedThreadsReachTheFinalReport) {
  auto receiver = std::make_shared<Receiver>();
  UserInterface ui(std::make_shared<TwoObjectives>(), receiver, 0.0, nullptr, nullptr, 512, OPTIMAL_SELECTION_EXTENDED,
                   0);
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t) {
    workers.emplace_back([&ui, t] {
      // Each thread evaluates a few non-dominated designs and ends before any flush.
      for (int i = 0; i < 3; ++i) {
        // Gives 0.05, 0.10, 0.15 for the first thread and 0.65, 0.70, 0.75 for the last; no value
        // repeats, so none of the 12 can merge.
        const double x = 0.05 + 0.2 * t + 0.05 * i;
        double f[2];
        ui.evaluateObjectives(&x, f);
      }
    });
  }
  // All workers have ended before the report, so their designs must outlive the threads.
  for (auto& w : workers) w.join();
  int32_t status = SUCCESS;
  // The first flag asks for the final report.
  ui.reportResults(status, nullptr, nullptr, true, false);
  EXPECT_EQ(receiver->reported, 12);
}

}  // namespace
}  // namespace opt
}  // namespace qx
