// The builder shell under concurrent use: callbacks replaced from another thread while
// builds start and end, and a builder freed while another thread holds its lock.

#include "anvil/qx/builder/BuilderShell.h"

#include "anvil/approx/model/QXApproxModelImpl.h"
#include "anvil/qx/storage/IntermediateLogger.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace qv {
namespace k4core {
namespace qx {
namespace {

BuildOptionReaders plainReaders() {
  BuildOptionReaders readers;
  readers.logLevel = [](const toolbox::options::OptionsMap&) { return int32_t(0); };
  readers.settings = [](const toolbox::options::OptionsMap&) { return BuildSettings{}; };
  return readers;
}

QXModelImpl* emptyModel(const toolbox::options::OptionsMap&, IntermediateLogger& log, QXTrainingCallback&) {
  log.log(1, "trained");
  return new QXModelImpl;
}

// A logger installed by a successful replacement must be the only one called from then
// on: a build that took the previous logger counts as running before a setter can see the
// builder idle. Each installed logger carries its generation; a call whose generation is
// older than the installed one reached a replaced logger.
TEST(BuilderShell, ReplacedLoggerIsNeverCalledAfterTheReplacementSucceeds) {
  BuilderShell shell(nullptr, nullptr, "T/", {});
  std::atomic<int> installed{0};
  std::atomic<long> stale{0}, calls{0};
  auto loggerOf = [&](int generation) {
    return [&, generation](int, const std::string&) {
      calls.fetch_add(1);
      if (generation < installed.load()) stale.fetch_add(1);
    };
  };
  shell.logger = loggerOf(0);
  std::atomic<bool> done{false};
  std::thread replacer([&] {
    int generation = 0;
    while (!done.load()) {
      const int next = generation + 1;
      if (replaceWhenIdle(shell.mutex, shell.activeBuilds, [&] { shell.logger = loggerOf(next); })) {
        generation = next;
        installed.store(generation);
      }
    }
  });
  const BuildOptionReaders readers = plainReaders();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  int builds = 0;
  for (; builds < 4000 && std::chrono::steady_clock::now() < until; ++builds)
    delete runBuild(shell, readers, nullptr, emptyModel);
  done.store(true);
  replacer.join();
  EXPECT_GT(builds, 0);
  EXPECT_GT(calls.load(), 0);
  EXPECT_EQ(stale.load(), 0) << "of " << calls.load() << " logger calls in " << builds << " builds";
  EXPECT_EQ(shell.activeBuilds.load(), 0);
}

// Freeing reads the running count under the builder lock: while another thread holds the
// lock (a build counting itself, a setter) the builder is not destroyed.
TEST(BuilderShell, FreeRefusesWhileAnotherThreadHoldsTheLock) {
  auto* shell = new BuilderShell(nullptr, nullptr, "T/", {});
  std::mutex m;
  std::condition_variable cv;
  bool held = false, release = false;
  std::thread holder([&] {
    std::lock_guard<std::recursive_mutex> lock(shell->mutex);
    std::unique_lock<std::mutex> wait(m);
    held = true;
    cv.notify_all();
    cv.wait(wait, [&] { return release; });
  });
  {
    std::unique_lock<std::mutex> wait(m);
    cv.wait(wait, [&] { return held; });
  }
  EXPECT_EQ(freeBuilder(shell), 0);
  {
    std::lock_guard<std::mutex> wait(m);
    release = true;
  }
  cv.notify_all();
  holder.join();
  EXPECT_EQ(freeBuilder(shell), 1);
  EXPECT_EQ(freeBuilder(nullptr), 0);
}

}  // namespace
}  // namespace qx
}  // namespace k4core
}  // namespace qv
