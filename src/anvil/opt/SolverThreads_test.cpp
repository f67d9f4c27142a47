// The caller's callbacks of one solver never run at once, although the optimizer calls
// the solver from several threads; a callback that logs re-enters on its own thread.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "anvil/opt/QXOptSolverImpl.h"
#include "anvil/opt/ResponseCache.h"
#include "opt/solverapi/SolveSettings.h"

namespace qxopt = qv::k4core::qxopt;

namespace {

struct Overlap {
  std::atomic<int> inside{0};
  std::atomic<int> maxInside{0};
  std::atomic<int> calls{0};
  QXOptSolverImpl* solver = nullptr;
};

// Counts the threads inside a callback; a callback entered again on the same thread
// counts once.
thread_local int depth = 0;

struct Inside {
  explicit Inside(Overlap& o) : o_(o) {
    if (depth++ > 0) return;
    const int now = ++o_.inside;
    int seen = o_.maxInside.load();
    while (now > seen && !o_.maxInside.compare_exchange_weak(seen, now)) {
    }
  }
  ~Inside() {
    if (--depth == 0) --o_.inside;
  }
  Overlap& o_;
};

void enter(Overlap& o) {
  Inside in(o);
  std::this_thread::yield();
}

TEST(SolverThreads, CallbacksOfOneSolverRunOneAtATime) {
  Overlap o;
  auto solver = std::make_unique<QXOptSolverImpl>(&o);
  o.solver = solver.get();
  solver->setLogger([](int, const char*, void* data) -> short {
    enter(*static_cast<Overlap*>(data));
    return 1;
  });
  std::vector<std::vector<double>> bounds(2, std::vector<double>{0.0, 1.0});
  std::vector<qv::toolbox::options::OptionsMap> none;
  std::unordered_set<std::vector<double>, qxopt::details::VectorHasher> admissible;
  solver->setVariables(bounds, {}, none, 0, {}, admissible);
  solver->setResponses(
      [](double* points, double* responses, short* requested, void* data, short* returned, unsigned count,
         unsigned width, unsigned m) -> short {
        auto& ov = *static_cast<Overlap*>(data);
        Inside in(ov);
        std::this_thread::yield();
        ++ov.calls;
        // A callback that logs re-enters the solver's lock on its own thread.
        ov.solver->logMessage(1, "evaluating");
        for (unsigned k = 0; k < count * m; ++k)
          if (requested[k]) {
            responses[k] = points[(k / m) * width];
            returned[k] = 1;
          }
        return 1;
      },
      1, {}, {}, none, false, false, {}, {}, {}, {});
  solver->runContext = std::make_unique<::qx::opt::SolveSettings>(qxopt::details::runRegistry());
  solver->responseCache = std::make_unique<qxopt::details::ResponseCache>(2, 1, 1e-14);

  constexpr int kThreads = 4, kBatches = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int b = 0; b < kBatches; ++b) {
        double x[2] = {double(t) / kThreads, double(b) / kBatches};
        double f = 0;
        QXOptSolverImpl::EvaluationRequest rq;
        rq.x = x;
        rq.out[0] = &f;
        solver->evaluateBatch({rq}, nullptr, false);
        solver->logMessage(1, "between batches");
        solver->watch(false, true);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(o.calls.load(), kThreads * kBatches);
  EXPECT_EQ(o.maxInside.load(), 1);
  EXPECT_EQ(solver->responseCache->size(), std::size_t(kThreads * kBatches));
}

}  // namespace

namespace {

// Calls refused while a callback holds the lock on another thread: at most the waiting lines
// are kept, the calls beyond them counted in one entry; logged, the count takes their place.
TEST(SolverThreads, RefusalsBeyondTheWaitingLinesAreCounted) {
  std::vector<std::pair<int, std::string>> lines;
  QXOptSolverImpl s(&lines);
  s.setLogger([](int level, const char* text, void* data) -> short {
    static_cast<std::vector<std::pair<int, std::string>>*>(data)->emplace_back(level, text);
    return 1;
  });
  const std::size_t waiting = QXOptSolverImpl::Refusals::kWaitingLines, beyond = 2345;
  s.running = true;
  std::mutex m;
  std::condition_variable cv;
  int phase = 0;  // 1: the lock is held, 2: the refusals are made
  std::thread holder([&] {
    std::lock_guard<std::recursive_mutex> callback(s.callbackMutex);
    std::unique_lock<std::mutex> lock(m);
    phase = 1;
    cv.notify_all();
    cv.wait(lock, [&] { return phase == 2; });
  });
  {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return phase == 1; });
  }
  for (std::size_t k = 0; k < waiting + beyond; ++k) s.setError(10, "refused " + std::to_string(k));
  {
    std::lock_guard<std::mutex> queue(s.refusals.mutex);
    ASSERT_EQ(s.refusals.lines.size(), waiting + 1);
    EXPECT_EQ(s.refusals.lines.back().count, beyond);
  }
  {
    std::lock_guard<std::mutex> lock(m);
    phase = 2;
  }
  cv.notify_all();
  holder.join();
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(s.status, 0);
  s.logRefusals();
  ASSERT_EQ(lines.size(), waiting + 1);
  for (std::size_t k = 0; k < waiting; ++k) EXPECT_EQ(lines[k].second, "refused " + std::to_string(k));
  EXPECT_EQ(lines.back(),
            std::make_pair(3, std::string("2345 more calls were refused meanwhile; their lines are not logged.")));
  s.endRun();
  EXPECT_EQ(lines.size(), waiting + 1);
}

}  // namespace
