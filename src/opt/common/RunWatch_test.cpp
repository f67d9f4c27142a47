/*
 * Checks with a counting probe and real waits that a watch asks when its interval is over, stays
 * stopped without asking again, and gives way to the outer watch when a nested one ends.
 */
#include "opt/common/RunWatch.h"

#include "opt/common/OptException.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace qx::opt {
namespace {

// Lets the run go on for the given number of questions.
struct CountingProgress {
  explicit CountingProgress(int allowed) : allowed(allowed) {}
  std::function<bool()> probe() {
    // With allowed = 1 the first question gives true (1 <= 1) and the second false (2 <= 1).
    return [this] { return ++asked <= allowed; };
  }
  int allowed;
  int asked = 0;
};

void waitOneInterval() { std::this_thread::sleep_for(RunWatch::kInterval + std::chrono::milliseconds(5)); }

TEST(RunWatch, StopsOnceTheProgressSaysSoAndKeepsStoppingWithoutAsking) {
  EXPECT_NO_THROW(RunWatch::check());  // no run on this thread
  auto progress = std::make_shared<CountingProgress>(1);
  {
    const RunWatch watch(progress->probe());
    waitOneInterval();
    RunWatch::check();
    EXPECT_EQ(progress->asked, 1);
    waitOneInterval();
    EXPECT_THROW(RunWatch::check(), ExternalInterruptionException);
    // Another question would be due after this wait, yet the count stays at 2: the second throw
    // comes from the remembered stop.
    waitOneInterval();
    EXPECT_THROW(RunWatch::check(), ExternalInterruptionException);
    EXPECT_EQ(progress->asked, 2);
  }
  EXPECT_NO_THROW(RunWatch::check());
}

TEST(RunWatch, ANestedInstallationEndsWithTheOuterOneBack) {
  // Allowing no question at all makes the outer watch throw as soon as it is asked.
  auto outer = std::make_shared<CountingProgress>(0);
  auto inner = std::make_shared<CountingProgress>(100);
  const RunWatch watch(outer->probe());
  {
    const RunWatch nested(inner->probe());
    waitOneInterval();
    RunWatch::check();
    EXPECT_EQ(inner->asked, 1);
  }
  waitOneInterval();
  EXPECT_THROW(RunWatch::check(), ExternalInterruptionException);
  EXPECT_EQ(outer->asked, 1);
}

}  // namespace
}  // namespace qx::opt
