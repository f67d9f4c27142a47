/*
 * Checks the manager and its Miscellany from a single thread: where diagnostics go, how a stop
 * answer sticks, and how the planned evaluation count is rounded and bounded. The report helper
 * drives continueProcess with fixed totals and null arrays, so the stop tests depend on the point
 * count alone. StoppingManager overrides the hook and records what reaches it.
 */
#include "opt/solverapi/OptimizationManagerInterface.h"

#include "opt/common/CommonTestSupport.h"
#include "opt/common/Logger.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace qx::opt {
namespace {

bool report(OptimizationManagerInterface& manager, int32_t count = 0) {
  // The four totals differ so that a test can tell which one arrived in which position.
  return manager.continueProcess(1, 2, 3, 4, count, nullptr, nullptr, nullptr, nullptr, nullptr);
}

TEST(OptimizationManagerInterfaceTest, NestedManagerKeepsNoDiagnostics) {
  OptimizationManagerInterface nested(false);
  EXPECT_EQ(nested.diagnostics(), nullptr);
  // The manager is passed as the sink of the log call, so this reaches the same missing list as
  // the direct addDiagnostic below.
  logWarning(nullptr, nullptr, "dropped", &nested);
  nested.addDiagnostic(DIAGNOSTIC_ERROR, "dropped too");
  EXPECT_EQ(nested.diagnostics(), nullptr);
  EXPECT_EQ(nested.loggerData(), nullptr);
  ASSERT_NE(nested.miscellany(), nullptr);
}

TEST(OptimizationManagerInterfaceTest, TopLevelManagerRecordsInCallOrder) {
  OptimizationManagerInterface manager(true);
  // Taken before anything is recorded: the later checks read the same list through this pointer
  // and so show that it grows in place.
  const auto list = manager.diagnostics();
  ASSERT_NE(list, nullptr);
  EXPECT_TRUE(list->empty());
  manager.addDiagnostic(DIAGNOSTIC_WARNING, "first");
  logError(nullptr, nullptr, "second", &manager);
  // No sink is passed here, so the list must end with three entries, not four.
  logDebug(nullptr, nullptr, "not a diagnostic");
  logInfo(nullptr, nullptr, "third", &manager);
  EXPECT_EQ(manager.diagnostics(), list);
  ASSERT_EQ(list->size(), 3u);
  // The numbers are the stored severity values: 1 for the warning, 2 for the error and 0 for the
  // info message.
  const std::vector<std::pair<int, std::string>> expected = {{1, "first"}, {2, "second"}, {0, "third"}};
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ((*list)[i].severity, expected[i].first);
    EXPECT_EQ((*list)[i].message, expected[i].second);
  }
}

// Answers MANAGER_INTERRUPTED to the report with the given point count.
class StoppingManager : public OptimizationManagerInterface {
 public:
  explicit StoppingManager(int32_t stopAt) : OptimizationManagerInterface(false), stopAt_(stopAt) {}
  // Only the first and the fourth total are named, which is enough to notice a reordered argument
  // list: report() must leave {1, 4} in lastTotals.
  ControlStatus controlProcess(int64_t f, int64_t, int64_t, int64_t g, int32_t count, const DesignStatus*,
                               const DesignVectorRef*, const DesignVectorRef*, const DesignVectorRef*,
                               const DesignVectorRef*) override {
    ++calls;
    lastTotals = {f, g};
    return count == stopAt_ ? MANAGER_INTERRUPTED : CONTINUE;
  }
  int calls = 0;
  std::pair<int64_t, int64_t> lastTotals;

 private:
  int32_t stopAt_;
};

TEST(OptimizationManagerInterfaceTest, ControlStatusStaysStoppedOnceInterrupted) {
  OptimizationManagerInterface plain(false);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(report(plain, i));
  EXPECT_EQ(plain.controlStatus().value(), OptimizationManagerInterface::CONTINUE);

  // The count -7 triggers the stop. For the later counts 5 and 6 the hook answers CONTINUE again,
  // yet report() must stay false.
  StoppingManager manager(-7);
  EXPECT_TRUE(report(manager, 5));
  EXPECT_FALSE(report(manager, -7));
  EXPECT_FALSE(report(manager, 5));
  EXPECT_FALSE(report(manager, 6));
  // Four calls for four reports show that the hook is still asked after the stop.
  EXPECT_EQ(manager.calls, 4);
  EXPECT_EQ(manager.lastTotals, std::make_pair(int64_t(1), int64_t(4)));
  EXPECT_EQ(manager.controlStatus().value(), OptimizationManagerInterface::MANAGER_INTERRUPTED);
}

TEST(MiscellanyTest, KeepsTheFirstRecordOfEachKind) {
  Miscellany record;
  EXPECT_EQ(record.expensiveSchedule(), nullptr);
  EXPECT_EQ(record.doeSchedule(), nullptr);
  EXPECT_EQ(record.assortedSettings(), nullptr);
  record.setExpensiveSchedule(1.0, 1, 20, 5, 1, 10, 4, true);
  // If this second call won, N_eval would be (7 + 2 * 2 * 2) * (3 * 2.0) = 90 instead of (20 - 5 +
  // 1 * 10 * 4) * 1 = 55.
  record.setExpensiveSchedule(2.0, 3, 7, 0, 2, 2, 2, false);
  record.setDoEbudgetSchedule(40, true);
  record.setDoEbudgetSchedule(10, false);
  record.setAssortedSettings(0.3);
  record.setAssortedSettings(0.9);
  const auto schedule = record.expensiveSchedule();
  ASSERT_NE(schedule, nullptr);
  EXPECT_EQ(schedule->N_eval, 55u);
  EXPECT_EQ(schedule->N_train, 20);
  EXPECT_TRUE(schedule->fixed_schedule);
  EXPECT_EQ(record.doeSchedule()->N_doe, 40);
  EXPECT_TRUE(record.doeSchedule()->fixed_externally);
  EXPECT_EQ(record.assortedSettings()->gpi, 0.3);
}

// Each row uses a new Miscellany, because a second setExpensiveSchedule on the same one would be
// ignored. The rows cover the cut at zero of N_train - N_archive, the rounding of a half to even,
// the saturation at INT_MAX and a negative safety factor.
TEST(MiscellanyTest, PlannedEvaluations) {
  struct Case {
    double factor;
    int sampleMin, train, archive, subproblems, search, per1search;
    unsigned expected;
  };
  const Case cases[] = {
      {1.0, 1, 20, 5, 1, 10, 4, 55u},                    // the documented plan
      {1.0, 1, 5, 20, 1, 10, 4, 40u},                    // more archived than trained counts as none
      {1.5, 3, 3, 0, 1, 1, 1, 18u},                      // (3 + 1) * 4.5
      {1.25, 1, 2, 0, 0, 0, 0, 2u},                      // rint(2.5) is 2
      {1.0, 1, 0, 0, 46341, 46341, 46341, 2147483647u},  // saturated instead of wrapping
      {-1.0, 1, 10, 0, 1, 1, 1, 0u},                     // a negative plan counts nothing
  };
  for (const Case& c : cases) {
    Miscellany record;
    record.setExpensiveSchedule(c.factor, c.sampleMin, c.train, c.archive, c.subproblems, c.search, c.per1search,
                                false);
    EXPECT_EQ(record.expensiveSchedule()->N_eval, c.expected) << c.train << " " << c.factor;
  }
}

}  // namespace
}  // namespace qx::opt
