// Quadratic response surfaces through QXApproxBuilderAPIBuild on Borehole (d = 8) and
// Hartmann-6 (d = 6): Latin-hypercube training points of the library's DoE and 10^4
// uniform random test points, written to a folder so that a peer fits the same data
// (scripts/bench-rsm-peers.sh).
//   approx_rsm_compare prepare <folder> <sizes...>
//     writes <function>_<n>_x.f64, <function>_<n>_y.f64, <function>_test_x.f64 and _y.f64;
//   approx_rsm_compare fit <folder> <function> <n> <selection> <threads> [repetitions]
//     builds the surface ("LS", "RidgeLS" or "ElasticNet" with L1 ratios
//     [0.1, 0.5, 0.9, 1]; threads 1 or 0 for all) and prints one JSON line: the median
//     build seconds over the repetitions and the test RMSE.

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

int fit(const std::string& folder, const Problem& p, uint64_t n, const char* selection, const char* threads, int reps) {
  const std::string stem = folder + "/" + p.name;
  const std::vector<double> x = readDoubles(stem + "_" + std::to_string(n) + "_x.f64");
  const std::vector<double> y = readDoubles(stem + "_" + std::to_string(n) + "_y.f64");
  const std::vector<double> tx = readDoubles(stem + "_test_x.f64"), ty = readDoubles(stem + "_test_y.f64");
  if (x.size() != n * p.d || y.size() != n || tx.size() != ty.size() * p.d) {
    std::fprintf(stderr, "%s: the data files do not fit n = %llu\n", p.name, static_cast<unsigned long long>(n));
    return 1;
  }
  std::vector<double> times;
  double rmse = 0;
  QXWarmUp();
  for (int r = 0; r < reps; ++r) {
    QXApproxBuilderAPI* b = QXApproxBuilderAPINew(nullptr, nullptr);
    QXOptionsManagerImpl* m = nullptr;
    QXApproxBuilderAPIGetOptionsManager(b, &m);
    QXOptionsManagerSetOption(m, "QXApprox/Technique", "RSM");
    QXOptionsManagerSetOption(m, "QXApprox/RSMType", "Quadratic");
    QXOptionsManagerSetOption(m, "QXApprox/RSMFeatureSelection", selection);
    QXOptionsManagerSetOption(m, "QXApprox/RSMElasticNet/L1_ratio", "[0.1, 0.5, 0.9, 1]");
    QXOptionsManagerSetOption(m, "QXApprox/MaxParallel", threads);
    QXErrorDescriptionImpl* error = nullptr;
    const auto start = std::chrono::steady_clock::now();
    QXApproxModelImpl* model = QXApproxBuilderAPIBuild(b, n, p.d, 1, x.data(), p.d, 1, y.data(), 1, 1, nullptr, 0, 0,
                                                       nullptr, 0, nullptr, 0, nullptr, 0, 0, nullptr, nullptr, &error);
    times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (!model) {
      char text[1024];
      size_t size = sizeof(text);
      QXErrorDescriptionGetMessage(error, text, &size);
      std::fprintf(stderr, "%s n=%llu %s: %s\n", p.name, static_cast<unsigned long long>(n), selection, text);
      return 1;
    }
    double sse = 0;
    for (std::size_t i = 0; i < ty.size(); ++i) {
      double f = 0;
      QXApproxModelCalcF(model, &tx[i * p.d], 1, &f, 1, nullptr);
      sse += (f - ty[i]) * (f - ty[i]);
    }
    rmse = std::sqrt(sse / static_cast<double>(ty.size()));
    QXApproxModelFree(model, nullptr);
    QXApproxBuilderAPIFree(b);
  }
  std::sort(times.begin(), times.end());
  std::printf(
      "{\"function\": \"%s\", \"n\": %llu, \"method\": \"%s\", \"threads\": \"%s\", \"seconds\": %.6g, "
      "\"rmse\": %.17g}\n",
      p.name, static_cast<unsigned long long>(n), selection, threads[0] == '1' ? "one" : "all", times[times.size() / 2],
      rmse);
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return bench_approx::settingTrainingMain(argc, argv, fit, "LS|RidgeLS|ElasticNet"); }
