// Piecewise-linear approximation through QXApproxBuilderAPIBuild and
// QXApproxModelBatchCalc on Branin (d = 2) and on the first four inputs of Hartmann-6 (the
// others at 0.5): Latin-hypercube training points of the library's DoE and 10^5 random
// test points inside the training box shrunk by a tenth around its centre (inside the
// hull of the training points), written to a folder so that a peer interpolates the same
// data (scripts/bench-pla-peers.sh).
//   approx_pla_compare prepare <folder>
//     writes <function>_<n>_x.f64 and _y.f64 for branin at 1000 and 10^4 points and
//     hartmann4 at 1000 and 5000, and <function>_test_x.f64;
//   approx_pla_compare fit <folder> <function> <n> <threads> [repetitions]
//     builds the model (threads 1 or 0 for all; no extrapolation), evaluates the test
//     points in one batch, writes the values to <function>_<n>_ours.f64 and prints one
//     JSON line: the median build and evaluation seconds over the repetitions.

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

double hartmann4(const double* x) {
  double full[6] = {x[0], x[1], x[2], x[3], 0.5, 0.5};
  return hartmann6(full);
}

std::vector<Problem> plaProblems() {
  return {{"branin", 2, {-5, 0}, {10, 15}, branin},
          {"hartmann4", 4, std::vector<double>(4, 0.0), std::vector<double>(4, 1.0), hartmann4}};
}

int prepare(const std::string& folder) {
  for (const Problem& p : plaProblems()) {
    Problem inner = p;
    for (int j = 0; j < p.d; ++j) {
      const double c = 0.5 * (p.lower[j] + p.upper[j]), h = 0.45 * (p.upper[j] - p.lower[j]);
      inner.lower[j] = c - h;
      inner.upper[j] = c + h;
    }
    write(folder + "/" + p.name + "_test_x.f64", design(inner, 100000, "RandomSeq", "101"));
    const std::vector<uint64_t> sizes =
        std::strcmp(p.name, "branin") == 0 ? std::vector<uint64_t>{1000, 10000} : std::vector<uint64_t>{1000, 5000};
    for (uint64_t n : sizes) writeSample(folder, p, std::to_string(n), design(p, n, "LHS", "15313"));
  }
  return 0;
}

int fit(const std::string& folder, const Problem& p, uint64_t n, int threads, int reps) {
  const std::string stem = folder + "/" + p.name;
  const std::vector<double> x = read(stem + "_" + std::to_string(n) + "_x.f64");
  const std::vector<double> y = read(stem + "_" + std::to_string(n) + "_y.f64");
  const std::vector<double> tx = read(stem + "_test_x.f64");
  const std::size_t count = tx.size() / static_cast<std::size_t>(p.d);
  if (x.size() != n * p.d || y.size() != n) {
    std::fprintf(stderr, "%s: the data files do not fit n = %llu\n", p.name, static_cast<unsigned long long>(n));
    return 1;
  }
  QXParallelizationSetup* setup = QXApproxSetupParallelization(threads, 0, nullptr);
  std::vector<double> builds, evaluations, values(count);
  QXWarmUp();
  for (int r = 0; r < reps; ++r) {
    QXApproxBuilderAPI* b = QXApproxBuilderAPINew(nullptr, nullptr);
    QXOptionsManagerImpl* m = nullptr;
    QXApproxBuilderAPIGetOptionsManager(b, &m);
    QXOptionsManagerSetOption(m, "QXApprox/Technique", "PLA");
    QXOptionsManagerSetOption(m, "/PLA/Mode", "classic");
    QXOptionsManagerSetOption(m, "QXApprox/MaxParallel", threads == 1 ? "1" : "0");
    QXErrorDescriptionImpl* error = nullptr;
    auto start = std::chrono::steady_clock::now();
    QXApproxModelImpl* model = QXApproxBuilderAPIBuild(b, n, p.d, 1, x.data(), p.d, 1, y.data(), 1, 1, nullptr, 0, 0,
                                                       nullptr, 0, nullptr, 0, nullptr, 0, 0, nullptr, nullptr, &error);
    builds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (!model) {
      char text[1024];
      size_t size = sizeof(text);
      QXErrorDescriptionGetMessage(error, text, &size);
      std::fprintf(stderr, "%s n=%llu: %s\n", p.name, static_cast<unsigned long long>(n), text);
      return 1;
    }
    start = std::chrono::steady_clock::now();
    QXApproxModelBatchCalc(model, "F", count, tx.data(), p.d, 1, values.data(), 1, 1, 1, nullptr);
    evaluations.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    QXApproxModelFree(model, nullptr);
    QXApproxBuilderAPIFree(b);
  }
  QXApproxCleanupParallelization(setup);
  write(stem + "_" + std::to_string(n) + "_ours.f64", values);
  std::sort(builds.begin(), builds.end());
  std::sort(evaluations.begin(), evaluations.end());
  std::printf("{\"function\": \"%s\", \"n\": %llu, \"threads\": \"%s\", \"build\": %.6g, \"evaluation\": %.6g}\n",
              p.name, static_cast<unsigned long long>(n), threads == 1 ? "one" : "all", builds[builds.size() / 2],
              evaluations[evaluations.size() / 2]);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "prepare") == 0) return prepare(argv[2]);
  if (argc >= 6 && std::strcmp(argv[1], "fit") == 0) {
    for (const Problem& p : plaProblems())
      if (std::strcmp(p.name, argv[3]) == 0)
        return fit(argv[2], p, std::strtoull(argv[4], nullptr, 10), std::atoi(argv[5]),
                   argc > 6 ? std::max(1, std::atoi(argv[6])) : 1);
    std::fprintf(stderr, "unknown function %s\n", argv[3]);
    return 2;
  }
  std::fprintf(stderr,
               "usage: %s prepare <folder>\n"
               "       %s fit <folder> <branin|hartmann4> <n> <threads: 1 or 0> [repetitions]\n",
               argv[0], argv[0]);
  return 2;
}
