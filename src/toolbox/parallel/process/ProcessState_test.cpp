// Process-wide and final settings of the pool, each checked in a fresh child process:
// the thread count read once from "OMP_NUM_THREADS", shut-down, warm-up in a process
// short of address space, fork(), and the diagnostic log.

#include "toolbox/parallel/DebugLog.h"
#include "toolbox/parallel/ThreadJobs.h"
#include "toolbox/parallel/Topology.h"

#include <boost/lexical_cast.hpp>
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace qv {
namespace toolbox {
namespace parallel {
namespace {

class ChildProcess : public ::testing::Test {
 protected:
  void SetUp() override { ::testing::FLAGS_gtest_death_test_style = "threadsafe"; }
};

// Runs check in a child process started afresh with OMP_NUM_THREADS set (or unset when
// value is null); the child exits 0 when every expectation held.
template <class F>
void inChild(const char* value, F check) {
  EXPECT_EXIT(
      {
        if (value) {
          setenv("OMP_NUM_THREADS", value, 1);
        } else {
          unsetenv("OMP_NUM_THREADS");
        }
        std::exit(check() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(ChildProcess, ThreadCountFromTheEnvironment) {
  inChild("4", [] { return maxThreads() == 4 && defaultThreadsNumber() == 4; });
  inChild("+4", [] { return maxThreads() == 4; });
  // A list of nested levels: the pool takes the first level.
  inChild("4,2", [] { return maxThreads() == 4 && defaultThreadsNumber() == 4; });
  inChild("3,8,2", [] { return maxThreads() == 3; });
  // The default is capped by the number of cores; an explicit resize is not.
  inChild("64", [] {
    if (maxThreads() != std::min(64, processorCount())) return false;
    setMaxThreads(64);
    return maxThreads() == 64;
  });
  for (const char* value : {"0", "-3", static_cast<const char*>(nullptr)}) {
    inChild(value, [] { return defaultThreadsNumber() == processorCount() && maxThreads() == processorCount(); });
  }
  // A later change of the variable has no effect.
  inChild("3", [] {
    const bool first = maxThreads() == 3;
    setenv("OMP_NUM_THREADS", "5", 1);
    return first && defaultThreadsNumber() == 3;
  });
}

TEST_F(ChildProcess, InvalidThreadCountFailsEveryPoolCreation) {
  for (const char* value : {"", "four", " 4", "4 ", "99999999999", "4.0", ",2", "x,2"}) {
    inChild(value, [] {
      for (int attempt = 0; attempt < 2; ++attempt) {
        try {
          maxThreads();
          return false;
        } catch (const boost::bad_lexical_cast&) {
        }
      }
      // Once the variable is valid the next operation creates the pool.
      setenv("OMP_NUM_THREADS", "2", 1);
      return maxThreads() == 2;
    });
  }
}

TEST_F(ChildProcess, ShutDownMakesEveryLoopSerial) {
  inChild("4", [] {
    shutdown();
    shutdown();
    setMaxThreads(8);
    bool ok = maxThreads() == 1 && maxNestedDepth() == 0;
    const std::thread::id self = std::this_thread::get_id();
    int calls = 0;
    parallelFor(
        1000,
        [&](int64_t b, int64_t e) {
          ok = ok && b == 0 && e == 1000 && std::this_thread::get_id() == self;
          ++calls;
        },
        ParForPlan{1, Static, true});
    int64_t sum = 0;
    iterateOver(10, [&](int64_t i) { sum += i; });
    invoke(Default, TaskList{[&] { sum += 100; }, [&] { sum += 1000; }});
    return ok && calls == 1 && sum == 1145 && planStaticParFor(1000, 100).schedule == Serial;
  });
  // Unloading after shut-down, or without any parallel work, is harmless.
  inChild("4", [] {
    shutdown();
    shutdownOnUnload();
    shutdownOnUnload();
    return maxThreads() == 1;
  });
  inChild("4", [] {
    shutdownOnUnload();
    int calls = 0;
    parallelFor(
        10, [&](int64_t, int64_t) { ++calls; }, ParForPlan{1, Static, true});
    return calls == 1 && maxThreads() == 1 && setPenalty(1.0, 1.0) == std::make_pair(0.0, 0.0);
  });
}

TEST_F(ChildProcess, ShutDownDuringLoopsLosesNoChunk) {
  inChild("4", [] {
    std::atomic<bool> ok{true};
    std::atomic<int> loops{0};
    std::thread submitter([&] {
      for (int loop = 0; loop < 60; ++loop) {
        std::vector<std::atomic<int>> hits(64);
        parallelFor(
            64,
            [&](int64_t b, int64_t e) {
              for (int64_t i = b; i < e; ++i) hits[static_cast<size_t>(i)]++;
              std::this_thread::sleep_for(std::chrono::microseconds(100));
            },
            ParForPlan{1, Chunked, true});
        for (auto& h : hits) ok = ok && h.load() == 1;
        ++loops;
      }
    });
    while (loops.load() < 5) std::this_thread::yield();
    shutdown();
    submitter.join();
    return ok.load() && maxThreads() == 1;
  });
}

TEST_F(ChildProcess, WarmUpLeavesThePoolRunning) {
  inChild("3", [] { return warmUp() == 1 && maxThreads() == 3; });
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

unsigned long long addressSpaceInUse() {
  unsigned long long pages = 0;
  std::ifstream("/proc/self/statm") >> pages;
  return pages * static_cast<unsigned long long>(sysconf(_SC_PAGESIZE));
}

// Under an address-space limit a little above what the process uses, thread creation
// fails at some point. The warm-up either fails as an exception (the pool could not
// start) or answers 1; the OpenMP run time never gets to end the process.
TEST_F(ChildProcess, WarmUpNeverEndsAProcessShortOfAddressSpace) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers' run times need more address space than the limit leaves";
  for (unsigned long long extraMiB : {0, 4, 12, 20, 28, 36, 44, 52, 60, 76, 100, 140, 200}) {
    SCOPED_TRACE(extraMiB);
    inChild("8", [extraMiB] {
      rlimit limit;
      getrlimit(RLIMIT_AS, &limit);
      limit.rlim_cur = addressSpaceInUse() + (extraMiB << 20);
      if (setrlimit(RLIMIT_AS, &limit) != 0) return false;
      try {
        return warmUp() == 1;
      } catch (const std::system_error&) {
        return true;
      }
    });
  }
}

// Waits for a child made by fork() and tells whether it exited with code 0 in time.
bool childSucceeded(pid_t pid) {
  if (pid < 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A loop on the pool whose chunks must cover [0, 1000) exactly once.
bool loopCovers() {
  std::vector<std::atomic<int>> hits(1000);
  parallelFor(
      1000,
      [&](int64_t b, int64_t e) {
        for (int64_t i = b; i < e; ++i) hits[static_cast<size_t>(i)]++;
      },
      ParForPlan{1, Chunked, true});
  for (const auto& h : hits) {
    if (h.load() != 1) return false;
  }
  return true;
}

// A child made by fork() has none of its parent's pool threads: it gives the inherited
// pool up and uses the library afresh, and it does not wait for OpenMP threads of the
// parent either.
TEST_F(ChildProcess, ForkedChildUsesThePoolAfresh) {
  if (kThreadSanitizer) GTEST_SKIP() << "the thread sanitizer does not support threads started after fork()";
  inChild("3", [] {
    if (warmUp() != 1 || !loopCovers()) return false;
    // Each child runs one of: loops, warm-up, shut-down.
    const int scenarios = 3;
    bool ok = true;
    for (int scenario = 0; scenario < scenarios; ++scenario) {
      pid_t pid = fork();
      if (pid == 0) {
        alarm(30);
        bool childOk = true;
        switch (scenario) {
          case 0:
            childOk = maxThreads() == 3 && loopCovers() && loopCovers();
            break;
          case 1:
            childOk = warmUp() == 1 && warmUp() == 1 && maxThreads() == 3 && loopCovers();
            break;
          default:
            shutdown();
            childOk = maxThreads() == 1 && loopCovers();
            break;
        }
        _exit(childOk ? 0 : 1);
      }
      ok = childSucceeded(pid) && ok;
    }
    // Forks while another thread of the parent runs loops on the pool. Not under the
    // address sanitizer: its allocator takes no lock around fork(), so a child forked
    // while that thread allocates inherits the allocator's lock held and hangs in its
    // first allocation (the C library's allocator, which programs use, is safe there).
    if (!kAddressSanitizer) {
      std::atomic<bool> stop{false};
      std::thread busy([&] {
        while (!stop.load()) loopCovers();
      });
      for (int i = 0; i < 5; ++i) {
        pid_t pid = fork();
        if (pid == 0) {
          alarm(30);
          _exit(loopCovers() && warmUp() == 1 ? 0 : 1);
        }
        ok = childSucceeded(pid) && ok;
      }
      stop = true;
      busy.join();
    }
    // A parent that shut its pool down has children that run serially.
    shutdown();
    pid_t pid = fork();
    if (pid == 0) {
      alarm(30);
      _exit(maxThreads() == 1 && loopCovers() && warmUp() == 1 ? 0 : 1);
    }
    return childSucceeded(pid) && ok && loopCovers();
  });
}

// Matches text against a pattern in which '#' stands for one decimal digit, '+' for one
// or more and 'M' for an English three-letter month abbreviation.
bool likeFormat(const std::string& text, const std::string& pattern) {
  static const std::string months = "JanFebMarAprMayJunJulAugSepOctNovDec";
  size_t t = 0;
  for (char p : pattern) {
    if (p == '#' || p == '+') {
      if (t >= text.size() || !isdigit(static_cast<unsigned char>(text[t]))) return false;
      ++t;
      while (p == '+' && t < text.size() && isdigit(static_cast<unsigned char>(text[t]))) ++t;
    } else if (p == 'M') {
      const size_t at = t + 3 <= text.size() ? months.find(text.substr(t, 3)) : std::string::npos;
      if (at == std::string::npos || at % 3 != 0) return false;
      t += 3;
    } else {
      if (t >= text.size() || text[t] != p) return false;
      ++t;
    }
  }
  return t == text.size();
}

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST_F(ChildProcess, DiagnosticLogFile) {
  // The child re-runs this body, so the name must not depend on the process.
  const std::string path = ::testing::TempDir() + "anvil_debuglog_test.txt";
  std::remove(path.c_str());
  // Unset: nothing is written.
  EXPECT_EXIT(
      {
        unsetenv("QUORVEL_LUMEN_LOG_FILENAME");
        debugLog("QXOptC", "ignored");
        std::exit(std::ifstream(path) ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
  for (int run = 0; run < 2; ++run) {
    EXPECT_EXIT(
        {
          setenv("QUORVEL_LUMEN_LOG_FILENAME", path.c_str(), 1);
          debugLog("QXOptC", "first message");
          setenv("QUORVEL_LUMEN_LOG_FILENAME", (path + ".other").c_str(), 1);
          debugLog("Tag", "second\n");
          std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    // Each process replaces the file at its first message.
    const std::string text = readFile(path);
    EXPECT_TRUE(likeFormat(text,
                           "Log started at ####-M-## ##:##:## in process +\n"
                           "[QXOptC + ##:##:##] first message\n"
                           "[Tag + ##:##:##] second\n\n"))
        << text;
    EXPECT_FALSE(std::ifstream(path + ".other"));
  }
  std::remove(path.c_str());
  // A folder that does not exist: messages are dropped silently.
  EXPECT_EXIT(
      {
        setenv("QUORVEL_LUMEN_LOG_FILENAME", "/nonexistent-anvil-folder/log.txt", 1);
        debugLog("QXOptC", "lost");
        debugLog("QXOptC", "lost again");
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(DebugLog, LineFormat) {
  const std::string line = formatLogLine("QXOptC", "hello");
  EXPECT_TRUE(likeFormat(line, "[QXOptC + ##:##:##] hello\n")) << line;
  EXPECT_FALSE(likeFormat(line, "[QXOptC + ##:##:##] hello"));
}

}  // namespace
}  // namespace parallel
}  // namespace toolbox
}  // namespace qv
