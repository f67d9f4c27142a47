// Tests of the optimizer's worker threads: joins, failures, OpenMP limits and logging.

#include "opt/common/WorkerThreads.h"

#include "opt/common/CommonTestSupport.h"
#include "opt/common/LiveThreads.h"
#include "opt/common/LoggerManager.h"
#include "opt/common/OptException.h"
#include "opt/common/OptionsList.h"
#include "opt/common/Registry.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

namespace qx {
namespace opt {
namespace {

using testing::RecordingAppender;

TEST(WorkerThreads, AFailingWorkerIsRethrownAfterTheOthersAreJoined) {
  std::atomic<int> finished{0};
  std::set<int> started;
  std::mutex m;
  const auto body = [&](int k) {
    {
      std::lock_guard<std::mutex> lock(m);
      started.insert(k);
    }
    // Thrown without sleeping, so the other two are normally still busy when the failure is
    // captured. A run() that returned early would leave finished below 2.
    if (k == 2) throw InvalidProblem("the third worker failed");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ++finished;
  };
  try {
    WorkerThreads(3).run(body);
    FAIL() << "nothing thrown";
  } catch (const InvalidProblem& e) {
    EXPECT_STREQ(e.what(), "the third worker failed");
  }
  EXPECT_EQ(finished, 2);  // both others ran to their end before run() returned
  EXPECT_EQ(started, (std::set<int>{0, 1, 2}));
}

TEST(WorkerThreads, ForeignFailuresTakeTheGivenText) {
  const std::string generic = "Got exception in one of threads in multithreading processing. Terminating.";
  // One worker takes the path on the calling thread, four take the path with threads; both must
  // treat failures alike.
  for (int workers : {1, 4}) {
    // A lone worker has only index 0.
    const int failer = workers == 1 ? 0 : 1;
    // Builds a worker body around a copy of the given exception. The parameter is generic so that
    // the throw uses the exception's own type, which decides whether the text gets replaced.
    const auto body = [failer](auto exception) {
      return [exception, failer](int k) {
        if (k == failer) throw exception;
      };
    };
    EXPECT_EQ(testing::whatOf<Exception>(
                  [&] { WorkerThreads(workers).replaceForeignFailures(generic).run(body(std::logic_error("x"))); }),
              generic);
    // Without a replacement text even a foreign exception keeps its type and message.
    EXPECT_EQ(testing::whatOf<std::logic_error>([&] { WorkerThreads(workers).run(body(std::logic_error("x"))); }), "x");
    EXPECT_EQ(testing::whatOf<ExternalInterruptionException>([&] {
                WorkerThreads(workers).replaceForeignFailures(generic).run(
                    body(ExternalInterruptionException("Error in sample callback!")));
              }),
              "Error in sample callback!");
    // A type derived from Exception comes through underived of its type and text, although a
    // replacement was given.
    EXPECT_EQ(testing::whatOf<NaN_Inf_Problem>(
                  [&] { WorkerThreads(workers).replaceForeignFailures(generic).run(body(NaN_Inf_Problem("nan"))); }),
              "nan");
  }
}

TEST(WorkerThreads, AtLeastOneWorkerRunsAndOneRunsOnTheCallingThread) {
  for (int requested : {0, -3, 1}) {
    WorkerThreads workers(requested);
    EXPECT_EQ(workers.count(), 1);
    // Needs no lock, since the body runs on this very thread.
    std::vector<ThreadId> ran;
    workers.run([&](int k) {
      EXPECT_EQ(k, 0);
      ran.push_back(currentThreadSerial());
    });
    EXPECT_EQ(ran, std::vector<ThreadId>{currentThreadSerial()});
  }
  std::set<ThreadId> serials;
  std::mutex m;
  WorkerThreads(5).run([&](int) {
    std::lock_guard<std::mutex> lock(m);
    serials.insert(currentThreadSerial());
  });
  // Five different serials, none of them the caller's: no worker shares a thread or borrows the
  // calling one.
  EXPECT_EQ(serials.size(), 5u);
  EXPECT_EQ(serials.count(currentThreadSerial()), 0u);
}

TEST(WorkerThreads, WorkersRunWithOneOpenMPThreadWhenAsked) {
  // A limit other than 1 is needed to tell a limited body from an unlimited one and to see the
  // restoring.
  omp_set_num_threads(4);
  std::vector<int> limits(3, 0);
  // Each worker writes only its own element, so the vector needs no lock.
  WorkerThreads(3).limitOpenMPToOneThread().run([&](int k) { limits[static_cast<size_t>(k)] = omp_get_max_threads(); });
  EXPECT_EQ(limits, (std::vector<int>{1, 1, 1}));
  int alone = 0;
  WorkerThreads(1).limitOpenMPToOneThread().run([&](int) { alone = omp_get_max_threads(); });
  EXPECT_EQ(alone, 1);
  EXPECT_EQ(omp_get_max_threads(), 4);  // the calling thread's limit is restored
  // The limit must also come back when the body throws.
  EXPECT_THROW(WorkerThreads(1).limitOpenMPToOneThread().run([](int) { throw InvalidProblem("x"); }), InvalidProblem);
  EXPECT_EQ(omp_get_max_threads(), 4);
  // Without the request the body sees the caller's limit of 4.
  WorkerThreads(1).run([&](int) { alone = omp_get_max_threads(); });
  EXPECT_EQ(alone, 4);
}

TEST(WorkerThreads, AWorkersLinesReachItsCreatorsAppender) {
  auto registry = std::make_shared<const Registry>([](Registry& r) { LoggerManager::registerOptions(r); });
  auto options = std::make_shared<OptionsList>(registry);
  // Thread details would differ between workers and spoil the comparison with fixed texts.
  options->setValue("/Logger/show_thread", false);
  options->setValue("/Logger/*/level", "Trace");
  const auto manager = LoggerManager::instance();
  manager->configure(options);
  auto appender = std::make_shared<RecordingAppender>();
  manager->setSingleAppender(appender);

  std::vector<std::shared_ptr<LoggerManager>> seen(2);
  WorkerThreads(2).run([&](int k) {
    seen[static_cast<size_t>(k)] = LoggerManager::instance();
    logInfo(LoggerManager::getLogger(LoggingFacilityEnum::QxOptimizer), nullptr, "from worker " + std::to_string(k));
  });
  EXPECT_EQ(seen[0], manager);
  EXPECT_EQ(seen[1], manager);
  // The workers may log in either order, so the lines are compared without regard to order but
  // with their number of occurrences.
  std::multiset<std::string> texts;
  for (const std::string& t : appender->texts()) texts.insert(t);
  EXPECT_EQ(texts, (std::multiset<std::string>{"[         QxOptimizer] [ Info] from worker 0\n",
                                               "[         QxOptimizer] [ Info] from worker 1\n"}));

  // A thread started otherwise has a manager of its own.
  std::shared_ptr<LoggerManager> other;
  std::thread([&] { other = LoggerManager::instance(); }).join();
  EXPECT_NE(other, manager);
  manager->removeAppenders(LoggingAppenderTypeEnum::ApiLogger);
}

TEST(WorkerThreads, AWorkerThatCannotStartIsReportedAfterTheJoins) {
  // The starter is a global, so it has to be put back for the tests that follow.
  const auto saved = details::startWorkerThread;
  int starts = 0;
  details::startWorkerThread = [&](std::function<void()> work) {
    // The third start fails, so workers 0 and 1 run and the fourth is not attempted.
    if (++starts == 3) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    return std::thread(std::move(work));
  };
  std::atomic<int> finished{0};
  const auto body = [&](int) {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    ++finished;
  };
  EXPECT_THROW(WorkerThreads(4).run(body), std::system_error);
  // Both started workers slept and finished before the error came out, which shows that the joins
  // precede it.
  EXPECT_EQ(finished, 2);
  // A worker's own failure comes first.
  starts = 0;
  // The third start fails again, but worker 0 also throws, and its exception wins over the start
  // error.
  EXPECT_THROW(WorkerThreads(4).run([](int k) {
    if (k == 0) throw InvalidProblem("first");
  }),
               InvalidProblem);
  // The replacement refers to the local counter, so it must not outlive this test.
  details::startWorkerThread = saved;
}

}  // namespace
}  // namespace opt
}  // namespace qx
