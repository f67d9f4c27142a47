// Tests of the training callback: batched logs, watcher and time limit on a manual clock,
// blackbox forwarding, failures of the caller's callbacks, and a run under load.

#include "anvil/qx/callback/QXTrainingCallback.h"

#include "toolbox/exception/Exception.h"
#include "toolbox/parallel/ThreadJobs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace qv {
namespace k4core {
namespace qx {
namespace {

namespace ex = qv::toolbox::exception;

constexpr int64_t kMs = 1000000;
constexpr int64_t kS = MonotonicClock::kSecond;

// Time moves only when a test sets it; waits end on a posted call or the end of the body.
class ManualClock : public MonotonicClock {
 public:
  int64_t now() const override { return t_.load(); }
  void set(int64_t t) { t_.store(t); }
  void advance(int64_t d) { t_.fetch_add(d); }
  void waitUntil(std::condition_variable& condition, std::unique_lock<std::mutex>& lock, int64_t deadline,
                 const std::function<bool()>& ready) const override {
    // The deadline is looked at only when the condition is notified. Since set and advance notify
    // nobody, moving the time does not by itself end a wait.
    condition.wait(lock, [&] { return ready() || now() >= deadline; });
  }

 private:
  std::atomic<int64_t> t_{0};
};

// One delivery to the caller's logger. Messages joined on the way count as a single LogCall with
// line feeds in its text.
struct LogCall {
  int level;
  std::string text;
  bool operator==(const LogCall& o) const { return level == o.level && text == o.text; }
};
// Lets gtest print the level and text of a failed comparison.
std::ostream& operator<<(std::ostream& os, const LogCall& c) { return os << "(" << c.level << ", " << c.text << ")"; }

// The clock starts at 0, so intervals given to invoke are also absolute times in the tests. The
// caller's id is taken at construction, so a Fixture must be built on the thread that calls
// invoke.
struct Fixture {
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<QXTrainingCallback> cb = std::make_shared<QXTrainingCallback>(clock);
  const std::thread::id caller = std::this_thread::get_id();
  // Touched only on the caller's thread.
  std::vector<LogCall> logged;
  int watched = 0;
  int offThread = 0;

  void recordLogs() {
    cb->logger = [this](int level, const std::string& text) {
      // The comparison adds 1 for a call on a foreign thread and 0 otherwise, so a total of 0
      // proves that the recorded callbacks stayed on the caller's thread.
      offThread += std::this_thread::get_id() != caller;
      logged.push_back({level, text});
    };
  }
  // Watcher answering go on except at the calls listed (1-based) in stopAt.
  void recordWatcher(int stopAtCall = 0) {
    cb->watcher = [this, stopAtCall]() -> int16_t {
      offThread += std::this_thread::get_id() != caller;
      // The count goes up before the comparison, so stopAtCall 2 answers 0 at the second call
      // only. The default 0 is never reached, and the watcher then says go on each time.
      return ++watched == stopAtCall ? 0 : 1;
    };
  }
  // From the body: sets the time and returns once the serving thread has gone through one
  // whole round at it.
  void at(int64_t t) {
    clock->set(t);
    cb->executeInMainThread([] {});
    cb->executeInMainThread([] {});
  }
  // From the body: a copy of what the caller's logger received so far.
  std::vector<LogCall> loggedSoFar() {
    std::vector<LogCall> copy;
    // The copy is made by the serving thread because logged has no lock of its own.
    cb->executeInMainThread([&] { copy = logged; });
    return copy;
  }
  int watchedSoFar() {
    int n = 0;
    cb->executeInMainThread([&] { n = watched; });
    return n;
  }
};

TEST(QXTrainingCallback, WatcherIsFirstAskedAfterTheMinimumIntervalThenOnceASecond) {
  // The calls are cumulative: how often the watcher has been asked in total once the clock stands
  // at t.
  struct Step {
    int64_t t;
    int calls;
  };
  struct Case {
    uint32_t minimumWorkingInterval;
    std::vector<Step> steps;
  };
  // An interval of 0 counts as one second, so the first question comes at 1 s and the next is due
  // at 2 s, leaving 1.5 s and 1.999 s without one. The jump to 10 s brings one question, not
  // eight, as the schedule restarts from the current time. With 30 the first comes at 30 s and the
  // second at 31 s.
  const std::vector<Case> cases = {
      {0, {{0, 0}, {999 * kMs, 0}, {1 * kS, 1}, {1500 * kMs, 1}, {1999 * kMs, 1}, {2 * kS, 2}, {10 * kS, 3}}},
      {30, {{1 * kS, 0}, {29999 * kMs, 0}, {30 * kS, 1}, {30999 * kMs, 1}, {31 * kS, 2}, {31500 * kMs, 2}}},
  };
  for (const Case& c : cases) {
    Fixture fx;
    fx.recordWatcher();
    std::vector<int> calls;
    fx.cb->invoke(
        [&] {
          for (const Step& s : c.steps) {
            fx.at(s.t);
            calls.push_back(fx.watchedSoFar());
          }
        },
        c.minimumWorkingInterval, 0);
    for (std::size_t i = 0; i < c.steps.size(); ++i)
      EXPECT_EQ(calls[i], c.steps[i].calls) << "interval " << c.minimumWorkingInterval << ", t " << c.steps[i].t;
    EXPECT_EQ(fx.offThread, 0);
    // Answers to go on leave interrupted false, and the end of the run does not set it.
    EXPECT_TRUE(fx.cb->watch());
  }
}

TEST(QXTrainingCallback, TimeLimitStopsNoEarlierThanTheMinimumInterval) {
  struct Case {
    uint32_t minimumWorkingInterval, timeLimit;
    int64_t lastGoOn;  // watch() still true here; -1: never stops
    int64_t stop;
  };
  // The stop is the larger of limit and interval: 60 with 10 goes on at 59.999 s and stops at 60
  // s, while 5 with 10 stops at 10 s. A limit of 0 never stops, whatever the interval, which
  // 100000 s stands for here.
  const std::vector<Case> cases = {
      {0, 0, 100000 * kS, -1},        {60, 0, 100000 * kS, -1},     {0, 10, 9999 * kMs, 10 * kS},
      {60, 10, 59999 * kMs, 60 * kS}, {5, 10, 9999 * kMs, 10 * kS},
  };
  for (const Case& c : cases) {
    Fixture fx;  // no watcher: only the time limit can stop
    // Both start with the value that fails the expectations, so a body that did not get this far
    // cannot pass.
    bool before = false, after = true;
    fx.cb->invoke(
        [&] {
          fx.at(c.lastGoOn);
          before = fx.cb->watch();
          if (c.stop >= 0) {
            fx.at(c.stop);
            after = fx.cb->watch();
          }
        },
        c.minimumWorkingInterval, c.timeLimit);
    EXPECT_TRUE(before) << "limit " << c.timeLimit << ", interval " << c.minimumWorkingInterval;
    if (c.stop >= 0) {
      EXPECT_FALSE(after) << "limit " << c.timeLimit << ", interval " << c.minimumWorkingInterval;
    }
  }
}

TEST(QXTrainingCallback, MessagesOfOneLevelAreJoinedAndDeliveredAtTheFlushInterval) {
  Fixture fx;
  fx.recordLogs();
  fx.cb->flushInterval = 1 * kS;
  // Delivered before log returns, as nothing is running yet, and therefore never joined with the
  // "a" of the same level logged during the run.
  fx.cb->log(1, "before the run");  // straight to the logger
  ASSERT_EQ(fx.logged.size(), 1u);
  std::vector<LogCall> early, flushed;
  fx.cb->invoke(
      [&] {
        fx.cb->log(1, "a");
        fx.cb->log(1, "b");
        fx.cb->log(1, "c");
        fx.cb->log(2, "d");
        // One millisecond short of the flush deadline of 1 s, so the logger must still have only
        // the message from before the run.
        fx.at(999 * kMs);
        fx.at(999 * kMs);
        early = fx.loggedSoFar();
        fx.at(1 * kS);
        fx.at(1 * kS);
        flushed = fx.loggedSoFar();
        // Although "e" has the level of "d", it starts a new record, because the flush at 1 s
        // emptied the queue. The next flush would be due at 2 s, but the clock stays at 1 s, so
        // these three messages wait for the end of the body.
        fx.cb->log(2, "e");
        fx.cb->log(3, "f");
        fx.cb->log(3, "g");
      },
      0, 0);
  const LogCall first{1, "before the run"};
  EXPECT_EQ(early, (std::vector<LogCall>{first}));
  EXPECT_EQ(flushed, (std::vector<LogCall>{first, {1, "a\nb\nc"}, {2, "d"}}));
  // The rest when the body has ended.
  EXPECT_EQ(fx.logged, (std::vector<LogCall>{first, {1, "a\nb\nc"}, {2, "d"}, {2, "e"}, {3, "f\ng"}}));
  EXPECT_EQ(fx.offThread, 0);
}

TEST(QXTrainingCallback, WithoutLoggerMessagesAreDroppedAndWithoutFlushIntervalTheyWaitForTheEnd) {
  {
    Fixture fx;
    fx.cb->log(1, "dropped");
    // Logging without a logger returns before anything is queued, so the same holds during a run
    // as before it.
    fx.cb->invoke([&] { fx.cb->log(1, "dropped"); }, 0, 0);
  }
  Fixture fx;
  fx.recordLogs();  // flushInterval left at never
  std::vector<LogCall> during;
  fx.cb->invoke(
      [&] {
        fx.cb->log(0, "x");
        // The flush deadline is kNever here, so even a million seconds bring no delivery; "x"
        // arrives only when the remaining queue is served after the body.
        fx.at(1000000 * kS);
        fx.at(1000000 * kS);
        during = fx.loggedSoFar();
      },
      0, 0);
  EXPECT_TRUE(during.empty());
  EXPECT_EQ(fx.logged, (std::vector<LogCall>{{0, "x"}}));
}

TEST(QXTrainingCallback, WatcherThatSaysStopIsNotAskedAgainAndLogsStillArrive) {
  Fixture fx;
  fx.recordLogs();
  // The first question, at 1 s, is answered with go on and the second, at 2 s, with stop.
  fx.recordWatcher(2);
  bool stillGoing = false, stopped = true;
  fx.cb->invoke(
      [&] {
        fx.at(1 * kS);
        stillGoing = fx.cb->watch();
        fx.at(2 * kS);
        stopped = !fx.cb->watch();
        // A stop does not close the log: log does not look at interrupted, so this message is
        // queued and delivered at the end.
        fx.cb->log(2, "after the stop");
        // A watcher still on its schedule would be asked again by now. The stop moved its deadline
        // to never, so the count below stays at 2.
        fx.at(50 * kS);
      },
      0, 0);
  EXPECT_TRUE(stillGoing);
  EXPECT_TRUE(stopped);
  EXPECT_FALSE(fx.cb->watch());
  EXPECT_EQ(fx.watched, 2);
  EXPECT_EQ(fx.logged, (std::vector<LogCall>{{2, "after the stop"}}));
}

// A type of its own, so that the handlers below catch what the tests threw and let errors raised
// by the callback class through as failures.
struct CallerFailure : std::runtime_error {
  explicit CallerFailure(const std::string& what) : std::runtime_error(what) {}
};

TEST(QXTrainingCallback, FailingLoggerOrWatcherInterruptsAndIsRethrownAfterTheBody) {
  struct Case {
    bool failLogger;
    bool bodyThrowsFirst;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {true, false, "logger"},
      {false, false, "watcher"},
      {true, true, "body"},
      {false, true, "body"},
  };
  for (const Case& c : cases) {
    Fixture fx;
    fx.cb->flushInterval = 1 * kS;
    if (c.failLogger) {
      fx.cb->logger = [](int, const std::string&) { throw CallerFailure("logger"); };
    } else {
      // A logger that accepts everything leaves the watcher as the only callback that can fail in
      // this case.
      fx.cb->logger = [](int, const std::string&) {};
      fx.cb->watcher = []() -> int16_t { throw CallerFailure("watcher"); };
    }
    bool sawStop = false;
    bool bodyEnded = false;
    try {
      fx.cb->invoke(
          [&] {
            // Thrown with no message queued and the clock still at 0, before the watcher's first
            // question at 1 s, so neither failing callback is called and the body's error is the
            // one expected.
            if (c.bodyThrowsFirst) throw CallerFailure("body");
            fx.cb->log(1, "m");
            // Both the flush and the first watcher question fall due at 1 s, so whichever callback
            // is set to fail does so here. The exception is kept instead of being thrown into the
            // body, which sees only that watch turns false.
            fx.at(1 * kS);
            fx.at(1 * kS);
            sawStop = !fx.cb->watch();
            bodyEnded = true;
          },
          0, 0);
      // Reached only if invoke returns normally, which would mean that the failure was lost.
      ADD_FAILURE() << c.expected;
    } catch (const CallerFailure& e) {
      EXPECT_EQ(e.what(), c.expected);
    }
    EXPECT_FALSE(fx.cb->isRunning());
    if (!c.bodyThrowsFirst) {
      EXPECT_TRUE(sawStop) << c.expected;
      EXPECT_TRUE(bodyEnded);
    }
  }
}

// Counts the questions it gets and those that come from a thread other than the one that built it.
// The counters are atomic so that a call from the wrong thread would still be counted correctly.
class CountingBlackbox : public Blackbox {
 public:
  std::thread::id caller = std::this_thread::get_id();
  std::atomic<int> sizeQuestions{0}, boundQuestions{0}, evaluations{0}, offThread{0};
  bool failEvaluation = false;

  uint32_t defineNumberOfFunctions() override {
    note(sizeQuestions);
    return 2;
  }
  uint32_t defineNumberOfVariables() override {
    note(sizeQuestions);
    return 3;
  }
  // f[i][0] = sum of x[i], f[i][1] = count.
  void defineFunctions(uint64_t count, const double* x, uint64_t ldx, double* f, uint64_t ldf) override {
    note(evaluations);
    // Placed after the counting, so a failed evaluation is included in evaluations.
    if (failEvaluation) throw CallerFailure("evaluation");
    for (uint64_t i = 0; i < count; ++i) {
      // Rows are ldx apart in x and ldf apart in f: with ldx 4 and ldf 3, the second point starts
      // at x[4] and its results at f[3].
      f[i * ldf] = x[i * ldx] + x[i * ldx + 1] + x[i * ldx + 2];
      f[i * ldf + 1] = static_cast<double>(count);
    }
  }
  void defineVariablesBounds(double* lower, double* upper) override {
    note(boundQuestions);
    for (int j = 0; j < 3; ++j) {
      if (lower) lower[j] = -j;
      if (upper) upper[j] = j;
    }
  }

 private:
  void note(std::atomic<int>& counter) {
    ++counter;
    offThread += std::this_thread::get_id() != caller;
  }
};

TEST(QXTrainingCallback, BlackboxQuestionsAreForwardedToTheCallersThread) {
  Fixture fx;
  auto box = std::make_shared<CountingBlackbox>();
  fx.cb->blackbox = box;
  uint32_t functions = 0, variables = 0, again = 0;
  // The fourth column is padding, as ldx is 4 for three variables. Reading it by mistake would
  // show: the first sum would be 5 instead of 6.
  double x[2][4] = {{1, 2, 3, -1}, {4, 5, 6, -1}};
  double f[2][3] = {};
  double lower[3] = {9, 9, 9}, upper[3] = {9, 9, 9};
  int boundsBeforeNull = -1;
  fx.cb->invoke(
      [&] {
        functions = fx.cb->defineNumberOfFunctions();
        variables = fx.cb->defineNumberOfVariables();
        // Answered from the stored sizes as 3 + 2, so the question count stays at 2.
        again = fx.cb->defineNumberOfVariables() + fx.cb->defineNumberOfFunctions();
        fx.cb->defineFunctions(2, &x[0][0], 4, &f[0][0], 3);
        fx.cb->defineVariablesBounds(lower, nullptr);
        boundsBeforeNull = box->boundQuestions.load();
        // Asks nothing because there is nowhere to write. The count is 1 after the call with lower
        // alone and becomes 2 with the call for upper.
        fx.cb->defineVariablesBounds(nullptr, nullptr);
        fx.cb->defineVariablesBounds(nullptr, upper);
      },
      0, 0);
  EXPECT_EQ(functions, 2u);
  EXPECT_EQ(variables, 3u);
  EXPECT_EQ(again, 5u);
  EXPECT_EQ(box->sizeQuestions.load(), 2);  // each size once
  EXPECT_EQ(f[0][0], 6.0);
  EXPECT_EQ(f[1][0], 15.0);
  EXPECT_EQ(f[1][1], 2.0);
  EXPECT_EQ(lower[2], -2.0);
  EXPECT_EQ(upper[2], 2.0);
  EXPECT_EQ(boundsBeforeNull, 1);
  EXPECT_EQ(box->boundQuestions.load(), 2);  // (null, null) asked nothing
  EXPECT_EQ(box->offThread.load(), 0);

  // A failing evaluation reaches the asker; the run goes on.
  box->failEvaluation = true;
  // A callback object runs one body only, so the failing evaluation needs a new one; the box can
  // be shared because the same thread invokes again.
  Fixture second;
  second.cb->blackbox = box;
  std::string failure;
  bool afterwards = false;
  second.cb->invoke(
      [&] {
        try {
          second.cb->defineFunctions(1, &x[0][0], 4, &f[0][0], 3);
        } catch (const CallerFailure& e) {
          failure = e.what();
        }
        // The exception went to the thread that asked and not through the run's own error, so the
        // computation may go on.
        afterwards = second.cb->watch();
      },
      0, 0);
  EXPECT_EQ(failure, "evaluation");
  EXPECT_TRUE(afterwards);
}

TEST(QXTrainingCallback, MissingBlackboxIsAUsageError) {
  Fixture fx;
  std::vector<std::string> messages;
  auto expectUsageError = [&](const std::function<void()>& f) {
    try {
      f();
      ADD_FAILURE();
    } catch (const ex::WrongUsageException& e) {
      messages.push_back(e.what());
    }
  };
  // Left uninitialized because the missing blackbox is noticed before either pointer is used.
  double v[3];
  expectUsageError([&] { fx.cb->defineNumberOfFunctions(); });
  fx.cb->invoke(
      [&] {
        expectUsageError([&] { fx.cb->defineNumberOfVariables(); });
        expectUsageError([&] { fx.cb->defineFunctions(1, v, 1, v, 1); });
        expectUsageError([&] { fx.cb->defineVariablesBounds(v, v); });
      },
      0, 0);
  // One message from before the run and three from within it, where the error is raised to the
  // asker and does not end the run.
  EXPECT_EQ(messages, std::vector<std::string>(4, "No blackbox."));
}

// The body runs on the thread that invokes; a pool worker that invokes (it cannot serve
// while it waits for pool work) has the body run on a thread of its own while it serves.
TEST(QXTrainingCallback, BodyRunsOnTheInvokingThreadUnlessThatIsAPoolWorker) {
  Fixture fx;
  std::thread::id bodyThread;
  fx.cb->invoke([&] { bodyThread = std::this_thread::get_id(); }, 0, 0);
  EXPECT_EQ(bodyThread, fx.caller);

  constexpr int64_t kTasks = 4;
  // Elements are int because the tasks write them concurrently; neighbouring elements of a
  // std::vector<bool> share storage and could not be written from several threads without a race.
  std::vector<int> onInvoker(kTasks, 0), bodyElsewhere(kTasks, 0);
  toolbox::parallel::iterateOver(kTasks, [&](int64_t task) {
    auto cb = std::make_shared<QXTrainingCallback>();
    const std::thread::id invoker = std::this_thread::get_id();
    std::thread::id body;
    bool ranOnInvoker = false;
    cb->invoke(
        [&] {
          body = std::this_thread::get_id();
          cb->executeInMainThread([&] { ranOnInvoker = std::this_thread::get_id() == invoker; });
        },
        0, 0);
    onInvoker[static_cast<size_t>(task)] = ranOnInvoker;
    // A task may also be run by the test's own thread, which is no pool worker and may keep the
    // body on itself, so that case is accepted either way.
    bodyElsewhere[static_cast<size_t>(task)] = body != invoker || invoker == fx.caller;
  });
  EXPECT_EQ(onInvoker, std::vector<int>(kTasks, 1));
  EXPECT_EQ(bodyElsewhere, std::vector<int>(kTasks, 1));
}

TEST(QXTrainingCallback, RunsOneBodyInItsLife) {
  Fixture fx;
  fx.cb->invoke([] {}, 0, 0);
  try {
    // Refused although the first run is over, as it is the object's use that counts and not an
    // overlap of two runs.
    fx.cb->invoke([] {}, 0, 0);
    ADD_FAILURE();
  } catch (const ex::GeneralAlgorithmError& e) {
    EXPECT_STREQ(e.what(), "The training callback function is not reentrant!");
  }
}

// Many pool workers log and evaluate the blackbox while the caller's watcher stops the run;
// time advances by one millisecond per evaluation.
TEST(QXTrainingCallback, WorkersLoggingAndEvaluatingUntilTheWatcherStopsThem) {
  Fixture fx;
  fx.recordLogs();
  fx.recordWatcher(3);  // the third question, at 3 s, stops the run
  // At one millisecond for each evaluation, a flush falls due about every 250 evaluations, so
  // deliveries happen in the middle of the workers' logging.
  fx.cb->flushInterval = 250 * kMs;
  auto box = std::make_shared<CountingBlackbox>();
  fx.cb->blackbox = box;
  // Moves the clock before passing the evaluation on, so time in this test depends on the work
  // done and not on the speed of the machine. The clock pointer is not owned; the fixture keeps it
  // alive.
  struct AdvancingBox : Blackbox {
    std::shared_ptr<CountingBlackbox> inner;
    ManualClock* clock;
    uint32_t defineNumberOfFunctions() override { return inner->defineNumberOfFunctions(); }
    uint32_t defineNumberOfVariables() override { return inner->defineNumberOfVariables(); }
    void defineFunctions(uint64_t n, const double* x, uint64_t ldx, double* f, uint64_t ldf) override {
      clock->advance(kMs);
      inner->defineFunctions(n, x, ldx, f, ldf);
    }
    void defineVariablesBounds(double* l, double* u) override { inner->defineVariablesBounds(l, u); }
  };
  auto advancing = std::make_shared<AdvancingBox>();
  advancing->inner = box;
  advancing->clock = fx.clock.get();
  fx.cb->blackbox = advancing;

  constexpr int64_t kTasks = 64;
  // Bounds the loop, so the test ends with a failure instead of hanging if the stop never arrives.
  constexpr int kMaxSteps = 100000;
  std::atomic<int64_t> steps{0}, wrong{0}, logged{0};
  try {
    fx.cb->invoke(
        [&] {
          toolbox::parallel::iterateOver(kTasks, [&](int64_t task) {
            for (int i = 0; i < kMaxSteps && fx.cb->watch(); ++i) {
              std::ostringstream line;
              line << task << ' ' << i;
              fx.cb->log(static_cast<int>(task % 2), line.str());
              ++logged;
              const double x[3] = {static_cast<double>(task), static_cast<double>(i), 0.5};
              double f[2] = {0, 0};
              fx.cb->defineFunctions(1, x, 3, f, 2);
              // Both values are exact in double, so they can be compared directly: task 3 at step
              // 7 gives 10.5. The second result is the count, 1 here, and a mix-up between
              // workers' arrays would show in the first.
              wrong += f[0] != task + i + 0.5 || f[1] != 1.0;
              ++steps;
            }
          });
          // The workers merely leave their loops when watch turns false. This turns the stop into
          // the body's exception, which invoke must hand to its caller.
          if (!fx.cb->watch()) QV_THROW(ex::InterruptedException());
        },
        0, 0);
    ADD_FAILURE() << "the run was not stopped";
  } catch (const ex::InterruptedException&) {
  }
  EXPECT_EQ(fx.watched, 3);
  EXPECT_EQ(fx.offThread, 0);
  EXPECT_EQ(box->offThread.load(), 0);
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(box->evaluations.load(), steps.load());
  // The third question cannot come before 3 s, and each evaluation adds 1 ms, so at least 3000
  // evaluations precede it. Steps begun before the stop still finish, hence no exact number.
  EXPECT_GE(steps.load(), 3000);
  EXPECT_LT(steps.load(), kTasks * kMaxSteps);

  // Every line arrived once, each task's lines in order.
  std::vector<int> next(kTasks, 0);
  int64_t lines = 0;
  bool ordered = true;
  for (const LogCall& c : fx.logged) {
    std::istringstream in(c.text);
    std::string line;
    // Splits a joined record back into the single messages, which contain no line feeds
    // themselves.
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      int64_t task = -1;
      int i = -1;
      fields >> task >> i;
      ASSERT_TRUE(task >= 0 && task < kTasks) << line;
      // The level was chosen as task % 2, so it can be checked from the line itself. A step is
      // accepted only if it follows the task's previous one, so a lost, repeated or swapped line
      // breaks the order.
      ordered = ordered && c.level == task % 2 && i == next[task];
      next[task] = i + 1;
      ++lines;
    }
  }
  EXPECT_TRUE(ordered);
  // Catches lines missing at a task's end, which the order check cannot see.
  EXPECT_EQ(lines, logged.load());
}

}  // namespace
}  // namespace qx
}  // namespace k4core
}  // namespace qv
