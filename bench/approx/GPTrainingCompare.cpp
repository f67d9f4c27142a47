// GP training through QXApproxBuilderAPIBuild on Branin (d = 2), Hartmann-6 (d = 6) and
// Borehole (d = 8) at several sample sizes: Latin-hypercube training points of the
// library's DoE and 10^4 uniform random test points, training wall time (median of the
// repetitions, on one thread and on all) and test RMSE and Q^2. The points and responses
// are written to a folder so that other GP libraries can be run on the same data
// (scripts/bench-gp-peers.sh).
//   approx_gp_compare <folder> [repetitions] [sizes...]
// prints one JSON object per line: function, n, threads, seconds, rmse, q2 and a hash of the
// test predictions' bytes (to tell whether two trainings gave the same model bits).
//   approx_gp_compare prepare <folder> <sizes...>
// writes the samples of every function only;
//   approx_gp_compare fit <folder> <function> <n> <threads: 1 or 0> [repetitions] [Option=Value...]
// trains on the prepared sample (the options given set after the technique; a name without
// a slash is taken under QXApprox/GP/), so that whole runs can be timed one against another;
// the pseudo-option log=FILE writes the training's log lines (every level) to FILE, for
// counting the evaluations of each start.

#include "BenchProblems.h"

#include "anvil/QXApprox.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

using namespace bench_approx;

namespace {

// The log lines of a training, appended to a file; the trainers log from several threads.
struct LogFile {
  std::FILE* file = nullptr;
  std::mutex guard;
};

void writeLogLine(int level, const char* message, void* userData) {
  auto* log = static_cast<LogFile*>(userData);
  std::lock_guard<std::mutex> lock(log->guard);
  std::fprintf(log->file, "%d %s\n", level, message);
}

// Trains `reps` times on (x, y) with the given thread setting and options, and prints the
// median training time with the test error of the last model; 1 when a build fails.
int trainAndReport(const Problem& p, uint64_t n, const std::vector<double>& x, const std::vector<double>& y,
                   const std::vector<double>& test, const std::vector<double>& testY, const char* threads, int reps,
                   const std::vector<std::pair<std::string, std::string>>& options, LogFile* log = nullptr) {
  const uint64_t testCount = testY.size();
  double mean = 0, variance = 0;
  for (double v : testY) mean += v;
  mean /= static_cast<double>(testCount);
  for (double v : testY) variance += (v - mean) * (v - mean);
  std::vector<double> times;
  double rmse = 0, q2 = 0;
  unsigned long long hash = 0;  // FNV-1a over the bytes of the test predictions
  for (int r = 0; r < reps; ++r) {
    QXApproxBuilderAPI* b = QXApproxBuilderAPINew(nullptr, nullptr);
    QXOptionsManagerImpl* m = nullptr;
    QXApproxBuilderAPIGetOptionsManager(b, &m);
    QXOptionsManagerSetOption(m, "QXApprox/Technique", "GP");
    QXOptionsManagerSetOption(m, "QXApprox/MaxParallel", threads);
    if (log) {
      QXOptionsManagerSetOption(m, "QXApprox/LogLevel", "Debug");
      QXApproxBuilderAPISetLogger(b, writeLogLine, log);
    }
    for (const auto& o : options) {
      const std::string name = o.first.find('/') == std::string::npos ? "QXApprox/GP/" + o.first : o.first;
      if (!QXOptionsManagerSetOption(m, name.c_str(), o.second.c_str())) {
        std::fprintf(stderr, "option %s=%s refused\n", name.c_str(), o.second.c_str());
        return 2;
      }
    }
    QXErrorDescriptionImpl* error = nullptr;
    const auto start = std::chrono::steady_clock::now();
    QXApproxModelImpl* model = QXApproxBuilderAPIBuild(b, n, p.d, 1, x.data(), p.d, 1, y.data(), 1, 1, nullptr, 0, 0,
                                                       nullptr, 0, nullptr, 0, nullptr, 0, 0, nullptr, nullptr, &error);
    times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (!model) {
      char text[1024];
      size_t size = sizeof(text);
      QXErrorDescriptionGetMessage(error, text, &size);
      std::fprintf(stderr, "%s n=%llu: %s\n", p.name, static_cast<unsigned long long>(n), text);
      return 1;
    }
    double sse = 0;
    hash = 1469598103934665603ull;
    for (uint64_t i = 0; i < testCount; ++i) {
      double f = 0;
      QXApproxModelCalcF(model, &test[i * p.d], 1, &f, 1, nullptr);
      sse += (f - testY[i]) * (f - testY[i]);
      unsigned char bytes[sizeof f];
      std::memcpy(bytes, &f, sizeof f);
      for (unsigned char b : bytes) hash = (hash ^ b) * 1099511628211ull;
    }
    rmse = std::sqrt(sse / static_cast<double>(testCount));
    q2 = 1 - sse / variance;
    QXApproxModelFree(model, nullptr);
    QXApproxBuilderAPIFree(b);
  }
  std::sort(times.begin(), times.end());
  std::printf(
      "{\"function\": \"%s\", \"n\": %llu, \"threads\": \"%s\", \"seconds\": %.6g, \"rmse\": %.6g, "
      "\"q2\": %.6g, \"predictions\": \"%016llx\"}\n",
      p.name, static_cast<unsigned long long>(n), threads[0] == '1' ? "one" : "all", times[times.size() / 2], rmse, q2,
      hash);
  std::fflush(stdout);
  return 0;
}

int fitPrepared(int argc, char** argv) {
  const std::string folder = argv[2];
  const std::vector<Problem> all = problems();
  const Problem* p = findProblem(all, argv[3]);
  if (!p) {
    std::fprintf(stderr, "unknown function %s\n", argv[3]);
    return 2;
  }
  const uint64_t n = std::strtoull(argv[4], nullptr, 10);
  const char* threads = argv[5];
  int reps = 1, next = 6;
  if (argc > next && std::strchr(argv[next], '=') == nullptr) reps = std::max(1, std::atoi(argv[next++]));
  std::vector<std::pair<std::string, std::string>> options;
  LogFile log;
  for (int i = next; i < argc; ++i) {
    const char* eq = std::strchr(argv[i], '=');
    if (!eq) {
      std::fprintf(stderr, "expected Option=Value, got %s\n", argv[i]);
      return 2;
    }
    if (std::strncmp(argv[i], "log=", 4) == 0) {
      if (log.file) std::fclose(log.file);
      log.file = std::fopen(eq + 1, "w");
      if (!log.file) {
        std::fprintf(stderr, "cannot write %s\n", eq + 1);
        return 2;
      }
      continue;
    }
    options.emplace_back(std::string(argv[i], static_cast<std::size_t>(eq - argv[i])), std::string(eq + 1));
  }
  const std::string stem = folder + "/" + p->name + "_";
  const std::vector<double> x = readDoubles(stem + std::to_string(n) + "_x.f64");
  const std::vector<double> y = readDoubles(stem + std::to_string(n) + "_y.f64");
  const std::vector<double> test = readDoubles(stem + "test_x.f64");
  const std::vector<double> testY = readDoubles(stem + "test_y.f64");
  if (y.size() != n || x.size() != n * p->d || test.size() != testY.size() * p->d) {
    std::fprintf(stderr, "the sample of %s n=%llu in %s is not complete\n", p->name, static_cast<unsigned long long>(n),
                 folder.c_str());
    return 1;
  }
  QXWarmUp();
  const int rc = trainAndReport(*p, n, x, y, test, testY, threads, reps, options, log.file ? &log : nullptr);
  if (log.file) std::fclose(log.file);
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "prepare") == 0) {
    for (const Problem& p : problems()) {
      writeSample(argv[2], p, "test", design(p, 10000, "RandomSeq", "101"));
      for (int i = 3; i < argc; ++i)
        writeSample(argv[2], p, argv[i], design(p, std::strtoull(argv[i], nullptr, 10), "LHS", "15313"));
    }
    return 0;
  }
  if (argc >= 6 && std::strcmp(argv[1], "fit") == 0) return fitPrepared(argc, argv);
  if (argc < 2 || std::strcmp(argv[1], "fit") == 0 || std::strcmp(argv[1], "prepare") == 0) {
    std::fprintf(stderr,
                 "usage: %s <folder> [repetitions] [sizes...]\n"
                 "       %s prepare <folder> <sizes...>\n"
                 "       %s fit <folder> <function> <n> <threads: 1 or 0> [repetitions] [Option=Value...]\n",
                 argv[0], argv[0], argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  const int reps = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  std::vector<uint64_t> sizes;
  for (int i = 3; i < argc; ++i) sizes.push_back(std::strtoull(argv[i], nullptr, 10));
  if (sizes.empty()) sizes = {50, 100, 200, 500, 1000};
  QXWarmUp();
  for (const Problem& p : problems()) {
    const std::vector<double> test = design(p, 10000, "RandomSeq", "101");
    const std::vector<double> testY = writeSample(folder, p, "test", test);
    for (uint64_t n : sizes) {
      const std::vector<double> x = design(p, n, "LHS", "15313");
      const std::vector<double> y = writeSample(folder, p, std::to_string(n), x);
      for (const char* threads : {"1", "0"})
        if (int rc = trainAndReport(p, n, x, y, test, testY, threads, reps, {})) return rc;
    }
  }
  return 0;
}
