// Concurrent expensive sampling of the robust design problem: workers sampling different
// designs together stay within the budget and share no realization.

#include "opt/rdo/ProblemRDO.h"

#include "opt/rdo/ProblemRDOTestSupport.h"
#include "opt/rdo/RDOTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <thread>
#include <vector>

namespace qx {
namespace opt {
namespace {

using testing::FakeStochasticProblem;
using testing::RDOSetup;
using testing::vec;
const double kInf = testing::kRDOInfinity;

// Forty designs each ask for at least 2 realizations and then 3 more, about 200 in all against a
// budget of 101, so the workers compete for the last ones.
TEST(ProblemRDOThreads, ConcurrentSamplingKeepsTheBudgetAndDrawsEachRealizationOnce) {
  for (int querySize : {1, 3}) {
    auto p = std::make_shared<FakeStochasticProblem>();
    p->addObjective([](const double* x, double v) { return x[0] + v; }, 1);
    p->addConstraint([](const double* x, double v) { return v - x[0]; }, -kInf, 1e6, 1);
    RDOSetup setup;
    setup.budget = 101;
    setup.concurrency = 4;
    setup.querySize = querySize;
    setup.sampleMinimal = 2;
    setup.sampleMaximal = 12;
    const auto rdo = setup.make(p);
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w) {
      // w is captured by value because the loop changes it while the threads run; the other
      // captures stay alive until the join below.
      workers.emplace_back([&, w] {
        for (int i = 0; i < 10; ++i) {
          const double x = 100.0 * w + i;
          double f = 0;
          rdo->evaluateObjectives(&x, &f, nullptr, nullptr);
          const auto entry = rdo->archive()->find(vec({x}));
          // Once the budget is spent, a design may get no samples and so no entry to find.
          if (entry) rdo->sampleEntry(entry, 3);
        }
      });
    }
    for (auto& t : workers) t.join();
    EXPECT_LE(rdo->evaluationsCount(), 101);
    EXPECT_EQ(static_cast<int64_t>(rdo->samplesDrawn()), rdo->evaluationsCount());
    // Every realization went to one objective and one constraint evaluation.
    std::map<uint64_t, std::vector<int>> uses;
    // Groups the log by realization index; one drawn twice would collect {0, 0, 1, 1} and fail the
    // comparison below.
    for (const auto& u : p->used) uses[u.first].push_back(u.second);
    EXPECT_EQ(static_cast<int64_t>(uses.size()), rdo->evaluationsCount());
    for (auto& u : uses) {
      // Sorted so that the check does not depend on which kind was logged first.
      std::sort(u.second.begin(), u.second.end());
      EXPECT_EQ(u.second, (std::vector<int>{0, 1})) << "realization " << u.first;
    }
    // Objectives and constraints of a sample come from the same realization.
    size_t total = 0;
    rdo->archive()->accept([&](const RDOArchive::EntryPtr& entry) {
      entry->sample()->readSamples([&](const Eigen::MatrixXd& samples, int m) {
        total += static_cast<size_t>(m);
        for (int i = 0; i < m; ++i) {
          // Both sides recover xi: for x = 203 and xi = 7 the rows hold 210 and -196, and 210 -
          // 203 = -196 + 203 = 7.
          EXPECT_DOUBLE_EQ(samples(0, i) - entry->design()[0], samples(1, i) + entry->design()[0]);
        }
      });
    });
    // Samples kept over all entries match the evaluations, so none was lost or stored twice.
    EXPECT_EQ(static_cast<int64_t>(total), rdo->evaluationsCount());
  }
}

}  // namespace
}  // namespace opt
}  // namespace qx
