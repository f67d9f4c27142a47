// Tests of posting calls to the thread that serves them.

#include "anvil/qx/callback/QXRuntimeCallback.h"

#include "toolbox/exception/Exception.h"
#include "toolbox/parallel/ThreadJobs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace qv {
namespace k4core {
namespace qx {
namespace {

namespace ex = qv::toolbox::exception;

// Carries a number, so that a test can tell which failure came back across the threads.
struct CallerFailure : std::runtime_error {
  explicit CallerFailure(int n) : std::runtime_error("caller failure " + std::to_string(n)), n(n) {}
  int n;
};

// Expects f to be refused by Lock, which compares the recorded holder with this thread before it
// touches the mutex. The code is compared as well, since std::system_error also reports other
// failures, such as a thread that cannot start.
void expectDeadlockRefused(const std::function<void()>& f) {
  try {
    f();
    ADD_FAILURE() << "a re-entrant post was accepted";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code(), std::make_error_code(std::errc::resource_deadlock_would_occur));
  }
}

// Without a run, the work is called directly on this thread under the lock. An exception passes
// straight through and releases the lock on its way, so the calls that follow can take it again.
TEST(QXSynchronousCallback, OutsideInvokeRunsAtOnceAndPassesExceptions) {
  QXRuntimeCallback cb;
  const std::thread::id self = std::this_thread::get_id();
  std::thread::id ranOn;
  cb.executeInMainThread([&] { ranOn = std::this_thread::get_id(); });
  EXPECT_EQ(ranOn, self);
  EXPECT_THROW(cb.executeInMainThread([] { throw CallerFailure(1); }), CallerFailure);
  try {
    cb.executeInMainThread(std::function<void()>());
    ADD_FAILURE();
  } catch (const ex::NullPointerException& e) {
    EXPECT_STREQ(e.what(), "Invalid command is given for execution in main thread.");
  }
  // A call made from inside a call that runs at once holds the lock already.
  expectDeadlockRefused([&] { cb.executeInMainThread([&] { cb.executeInMainThread([] {}); }); });
  cb.executeInMainThread([] {});  // still usable
}

// The counters and the inner vectors are plain data written by all the posted calls. That works
// only because one thread runs those calls, one after another.
TEST(QXSynchronousCallback, PostsFromManyThreadsRunOneAtATimeOnTheServingThreadInOrder) {
  auto cb = std::make_shared<QXRuntimeCallback>();
  const std::thread::id self = std::this_thread::get_id();
  constexpr int kPosters = 8;
  constexpr int kPosts = 200;
  std::vector<std::vector<int>> seen(kPosters);  // touched only on the serving thread
  int inside = 0;
  int overlaps = 0;
  int elsewhere = 0;
  cb->invoke([&] {
    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p) {
      posters.emplace_back([&, p] {
        for (int i = 0; i < kPosts; ++i) {
          cb->executeInMainThread([&, p, i] {
            overlaps += ++inside != 1;
            elsewhere += std::this_thread::get_id() != self;
            // A poster waits for each call to finish before it posts the next, so its own numbers
            // must arrive as 0, 1, 2 and so on. The order between different posters is not
            // checked.
            seen[p].push_back(i);
            --inside;
          });
        }
      });
    }
    // Joined inside the body, so that the posts arrive while the run still serves them. A post
    // made after the run would execute on its poster's own thread.
    for (std::thread& t : posters) t.join();
  });
  EXPECT_EQ(overlaps, 0);
  EXPECT_EQ(elsewhere, 0);
  for (int p = 0; p < kPosters; ++p) {
    ASSERT_EQ(seen[p].size(), static_cast<std::size_t>(kPosts));
    for (int i = 0; i < kPosts; ++i) ASSERT_EQ(seen[p][i], i) << "poster " << p;
  }
}

// A failure is kept in the posted job, not as the error of the run. The calls with i = 1 and 3
// throw to this poster, the other thread's 50 calls go through, and invoke returns normally.
TEST(QXSynchronousCallback, FailingCallReachesOnlyItsPoster) {
  auto cb = std::make_shared<QXRuntimeCallback>();
  std::vector<int> caught;
  std::atomic<int> others{0};
  cb->invoke([&] {
    std::thread other([&] {
      for (int i = 0; i < 50; ++i) cb->executeInMainThread([&] { ++others; });
    });
    for (int i = 0; i < 5; ++i) {
      try {
        cb->executeInMainThread([i] {
          if (i % 2) throw CallerFailure(i);
        });
      } catch (const CallerFailure& e) {
        caught.push_back(e.n);
      }
    }
    other.join();
  });
  EXPECT_EQ(caught, (std::vector<int>{1, 3}));
  EXPECT_EQ(others.load(), 50);
}

TEST(QXSynchronousCallback, PostFromInsideAServedCallIsRefused) {
  auto cb = std::make_shared<QXRuntimeCallback>();
  bool afterwards = false;
  cb->invoke([&] {
    // The inner post runs on the serving thread, which holds the mutex while it serves, so Lock
    // refuses it. The refusal leaves the outer call as its exception and is rethrown to the poster
    // on the worker.
    expectDeadlockRefused([&] { cb->executeInMainThread([&] { cb->executeInMainThread([] {}); }); });
    cb->executeInMainThread([&] { afterwards = true; });
  });
  EXPECT_TRUE(afterwards);
}

// The late post either is queued before the last drain and served by the invoking thread, or gets
// the lock after the run has ended and runs on its own thread. Both ways it must run exactly once.
TEST(QXSynchronousCallback, PostsRacingTheEndOfTheBodyAreServedOnce) {
  for (int round = 0; round < 100; ++round) {
    auto cb = std::make_shared<QXRuntimeCallback>();
    std::atomic<int> runs{0};
    std::thread late;
    cb->invoke([&] { late = std::thread([&] { cb->executeInMainThread([&] { ++runs; }); }); });
    // The worker assigned late before invoke joined it, so this thread can read it here without
    // further locking.
    late.join();
    ASSERT_EQ(runs.load(), 1) << "round " << round;
  }
}

// Each iteration blocks until the serving thread has run its call, so the loop can finish only if
// invoke keeps serving while iterateOver is under way.
TEST(QXSynchronousCallback, PoolWorkersPostWhileTheLoopKeepsItsWidth) {
  auto cb = std::make_shared<QXRuntimeCallback>();
  const std::thread::id self = std::this_thread::get_id();
  constexpr int64_t kN = 256;
  std::vector<int64_t> squares(kN, -1);
  int elsewhere = 0;
  cb->invoke([&] {
    toolbox::parallel::iterateOver(kN, [&](int64_t i) {
      cb->executeInMainThread([&, i] {
        elsewhere += std::this_thread::get_id() != self;
        squares[i] = i * i;
      });
    });
  });
  EXPECT_EQ(elsewhere, 0);
  for (int64_t i = 0; i < kN; ++i) ASSERT_EQ(squares[i], i * i);
}

TEST(QXRuntimeCallback, BodyFailureComesBackAfterTheWorkerEnded) {
  auto cb = std::make_shared<QXRuntimeCallback>();
  std::atomic<bool> bodyEnded{false};
  try {
    cb->invoke([&] {
      cb->executeInMainThread([] {});
      // Set just before the throw, so finding it true in the test shows that the exception came
      // from the end of the body and not from the posted call.
      bodyEnded = true;
      throw CallerFailure(7);
    });
    ADD_FAILURE();
  } catch (const CallerFailure& e) {
    EXPECT_EQ(e.n, 7);
  }
  EXPECT_TRUE(bodyEnded.load());
  // The running flag is cleared by a scope object, so it is reset when invoke leaves by an
  // exception too.
  EXPECT_FALSE(cb->isRunning());
  // Calls after the run go straight through.
  bool ran = false;
  cb->executeInMainThread([&] { ran = true; });
  EXPECT_TRUE(ran);
}

TEST(QXRuntimeCallback, RunsOneBodyInItsLife) {
  auto cb = std::make_shared<QXRuntimeCallback>();
  bool nestedRefused = false;
  cb->invoke([&] {
    // From the worker while the first run serves.
    try {
      // The serving thread gives up the mutex while it waits, so this call gets the lock and is
      // then refused because a run is in progress.
      cb->invoke([] {});
    } catch (const ex::GeneralAlgorithmError& e) {
      nestedRefused = std::string(e.what()) == "The training callback function is not reentrant!";
    }
  });
  EXPECT_TRUE(nestedRefused);
  try {
    // The first run is over, but finished stays set, which is what refuses this one.
    cb->invoke([] {});
    ADD_FAILURE();
  } catch (const ex::GeneralAlgorithmError& e) {
    EXPECT_STREQ(e.what(), "The training callback function is not reentrant!");
  }
  // From inside a served call the lock is already held.
  auto other = std::make_shared<QXRuntimeCallback>();
  // Lock fails before the check for a second run is reached, so the error is the deadlock one and
  // not GeneralAlgorithmError.
  other->invoke([&] { expectDeadlockRefused([&] { other->executeInMainThread([&] { other->invoke([] {}); }); }); });
}

}  // namespace
}  // namespace qx
}  // namespace k4core
}  // namespace qv
