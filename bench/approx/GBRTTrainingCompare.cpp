// Gradient-boosted trees through QXApproxBuilderAPIBuild on Borehole (d = 8) and
// Hartmann-6 (d = 6): Latin-hypercube training points of the library's DoE and 10^5
// uniform random test points, written to a folder so that a peer fits the same data
// (scripts/bench-gbrt-peers.sh).
//   approx_gbrt_compare prepare <folder> <function> <n>
//     writes <function>_<n>_x.f64, <function>_<n>_y.f64, <function>_test_x.f64 and _y.f64;
//   approx_gbrt_compare fit <folder> <function> <n> <threads> [repetitions] [evaluate]
//     builds 500 trees of depth 10 with shrinkage 0.3 (threads 1 or 0 for all) and prints
//     one JSON line: the median build seconds, the test RMSE, and the median seconds of
//     QXApproxModelBatchCalc over the test points on one thread and on all (evaluate 0:
//     the training alone, for timing the whole command).

#include "BenchProblems.h"

#include "anvil/QXApprox.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace bench_approx;

namespace {

double seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Taking the vector by value lets the sort leave the caller's timings in their original order. An
// even count yields the upper of the two middle values: four timings give the third smallest. The
// vector must not be empty, which holds here because each caller times at least one repetition.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Builds one model and hands its ownership to the caller, who must release it with
// QXApproxModelFree. A failed build prints the library's message and ends the process, so the
// result is never null.
QXApproxModelImpl* train(const Problem& p, uint64_t n, const std::vector<double>& x, const std::vector<double>& y,
                         const char* threads) {
  QXApproxBuilderAPI* b = QXApproxBuilderAPINew(nullptr, nullptr);
  QXOptionsManagerImpl* m = nullptr;
  QXApproxBuilderAPIGetOptionsManager(b, &m);
  QXOptionsManagerSetOption(m, "QXApprox/Technique", "GBRT");
  QXOptionsManagerSetOption(m, "QXApprox/GBRTNumberOfTrees", "500");
  QXOptionsManagerSetOption(m, "QXApprox/GBRTMaxDepth", "10");
  QXOptionsManagerSetOption(m, "QXApprox/GBRTShrinkage", "0.3");
  QXOptionsManagerSetOption(m, "QXApprox/MaxParallel", threads);
  QXErrorDescriptionImpl* error = nullptr;
  // The inputs lie point after point, so neighbouring points are p.d doubles apart and
  // neighbouring coordinates one apart; the single output is packed with stride 1.
  QXApproxModelImpl* model = QXApproxBuilderAPIBuild(b, n, p.d, 1, x.data(), p.d, 1, y.data(), 1, 1, nullptr, 0, 0,
                                                     nullptr, 0, nullptr, 0, nullptr, 0, 0, nullptr, nullptr, &error);
  if (!model) {
    char text[1024];
    size_t size = sizeof(text);
    QXErrorDescriptionGetMessage(error, text, &size);
    std::fprintf(stderr, "%s n=%llu: %s\n", p.name, static_cast<unsigned long long>(n), text);
    std::exit(1);
  }
  // The builder goes before the model is used: the model returned here is evaluated later without
  // it.
  QXApproxBuilderAPIFree(b);
  return model;
}

// Creating and configuring the builder falls inside each timed interval, because the clock starts
// before train is called; reading the files does not.
int fit(const std::string& folder, const Problem& p, uint64_t n, const char* threads, int reps, bool evaluate) {
  const std::string stem = folder + "/" + p.name;
  const std::vector<double> x = readDoubles(stem + "_" + std::to_string(n) + "_x.f64");
  const std::vector<double> y = readDoubles(stem + "_" + std::to_string(n) + "_y.f64");
  const std::vector<double> tx = readDoubles(stem + "_test_x.f64"), ty = readDoubles(stem + "_test_y.f64");
  // The build and the batch evaluation take raw pointers with counts, so a short file would make
  // them read past the vectors. For Borehole with n = 1000, x must hold 8000 doubles and y 1000.
  if (x.size() != n * p.d || y.size() != n || tx.size() != ty.size() * p.d) {
    std::fprintf(stderr, "%s: the data files do not fit n = %llu\n", p.name, static_cast<unsigned long long>(n));
    return 1;
  }
  QXWarmUp();
  std::vector<double> times;
  QXApproxModelImpl* model = nullptr;
  for (int r = 0; r < reps; ++r) {
    // Frees the previous repetition's model before the clock starts, so only the last model
    // survives the loop and the release is not timed.
    if (model) QXApproxModelFree(model, nullptr);
    const auto start = std::chrono::steady_clock::now();
    model = train(p, n, x, y, threads);
    times.push_back(seconds(start));
  }
  if (!evaluate) {
    QXApproxModelFree(model, nullptr);
    std::printf("{\"function\": \"%s\", \"n\": %llu, \"threads\": \"%s\", \"seconds\": %.6g}\n", p.name,
                static_cast<unsigned long long>(n), threads[0] == '1' ? "one" : "all", median(times));
    return 0;
  }
  std::vector<double> f(ty.size());
  std::vector<double> evalOne, evalAll;
  for (const int t : {1, 0}) {
    // Only the one-thread pass installs a setup. It is cleaned up at the end of that pass, so that
    // the following pass runs without the limit.
    QXParallelizationSetup* setup = t == 1 ? QXApproxSetupParallelization(1, 1, nullptr) : nullptr;
    // At least three runs are made even when training is repeated once, so the median can discard
    // one outlier.
    for (int r = 0; r < std::max(reps, 3); ++r) {
      const auto start = std::chrono::steady_clock::now();
      QXApproxModelBatchCalc(model, "F", ty.size(), tx.data(), p.d, 1, f.data(), 1, 1, 1, nullptr);
      (t == 1 ? evalOne : evalAll).push_back(seconds(start));
    }
    if (setup) QXApproxCleanupParallelization(setup);
  }
  double sse = 0;
  // Every evaluation overwrites f, so the error is that of the last run of the second pass.
  for (std::size_t i = 0; i < ty.size(); ++i) sse += (f[i] - ty[i]) * (f[i] - ty[i]);
  QXApproxModelFree(model, nullptr);
  std::printf(
      "{\"function\": \"%s\", \"n\": %llu, \"threads\": \"%s\", \"seconds\": %.6g, \"rmse\": %.17g, "
      "\"eval_one\": %.6g, \"eval_all\": %.6g}\n",
      p.name, static_cast<unsigned long long>(n), threads[0] == '1' ? "one" : "all", median(times),
      std::sqrt(sse / static_cast<double>(ty.size())), median(evalOne), median(evalAll));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // findProblem returns a pointer into this vector, which therefore has to outlive every use of p
  // below.
  const std::vector<Problem> all = problems();
  if (argc >= 5 && std::strcmp(argv[1], "prepare") == 0) {
    const Problem* p = findProblem(all, argv[3]);
    if (!p) return 2;
    // The seed and the count are fixed, so preparing another size rewrites the same test set.
    writeSample(argv[2], *p, "test", design(*p, 100000, "RandomSeq", "101"));
    // The size argument is also the file tag, while fit rebuilds the name from the parsed number;
    // it should be plain decimal, such as 1000, for the names to agree.
    writeSample(argv[2], *p, argv[4], design(*p, std::strtoull(argv[4], nullptr, 10), "LHS", "15313"));
    return 0;
  }
  if (argc >= 6 && std::strcmp(argv[1], "fit") == 0) {
    const Problem* p = findProblem(all, argv[3]);
    if (!p) {
      std::fprintf(stderr, "unknown function %s\n", argv[3]);
      return 2;
    }
    // A repetition count that is zero, negative or not a number becomes 1. Evaluation is on unless
    // the seventh argument parses to 0, so switching it off requires giving the repetitions too.
    return fit(argv[2], *p, std::strtoull(argv[4], nullptr, 10), argv[5],
               argc > 6 ? std::max(1, std::atoi(argv[6])) : 1, argc <= 7 || std::atoi(argv[7]) != 0);
  }
  std::fprintf(stderr,
               "usage: %s prepare <folder> <function> <n>\n"
               "       %s fit <folder> <function> <n> <threads: 1 or 0> [repetitions] [evaluate: 1 or 0]\n",
               argv[0], argv[0]);
  return 2;
}
