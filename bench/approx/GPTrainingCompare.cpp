// GP training through QXApproxBuilderAPIBuild on Branin (d = 2), Hartmann-6 (d = 6) and
// Borehole (d = 8) at several sample sizes: Latin-hypercube training points of the
// library's DoE and 10^4 uniform random test points, training wall time (median of the
// repetitions, on one thread and on all) and test RMSE and Q^2. The points and responses
// are written to a folder so that other GP libraries can be run on the same data
// (scripts/bench-gp-peers.sh).
//   approx_gp_compare <folder> [repetitions] [sizes...]
// prints one JSON object per line: function, n, threads, seconds, rmse, q2.

#include "BenchProblems.h"

#include "anvil/QXApprox.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace bench_approx;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <folder> [repetitions] [sizes...]\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  const int reps = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  std::vector<uint64_t> sizes;
  for (int i = 3; i < argc; ++i) sizes.push_back(std::strtoull(argv[i], nullptr, 10));
  if (sizes.empty()) sizes = {50, 100, 200, 500, 1000};
  const uint64_t testCount = 10000;
  QXWarmUp();
  for (const Problem& p : problems()) {
    const std::vector<double> test = design(p, testCount, "RandomSeq", "101");
    const std::vector<double> testY = writeSample(folder, p, "test", test);
    double mean = 0, variance = 0;
    for (double y : testY) mean += y;
    mean /= testCount;
    for (double y : testY) variance += (y - mean) * (y - mean);
    for (uint64_t n : sizes) {
      const std::vector<double> x = design(p, n, "LHS", "15313");
      const std::vector<double> y = writeSample(folder, p, std::to_string(n), x);
      for (const char* threads : {"1", "0"}) {
        std::vector<double> times;
        double rmse = 0, q2 = 0;
        for (int r = 0; r < reps; ++r) {
          QXApproxBuilderAPI* b = QXApproxBuilderAPINew(nullptr, nullptr);
          QXOptionsManagerImpl* m = nullptr;
          QXApproxBuilderAPIGetOptionsManager(b, &m);
          QXOptionsManagerSetOption(m, "QXApprox/Technique", "GP");
          QXOptionsManagerSetOption(m, "QXApprox/MaxParallel", threads);
          QXErrorDescriptionImpl* error = nullptr;
          const auto start = std::chrono::steady_clock::now();
          QXApproxModelImpl* model =
              QXApproxBuilderAPIBuild(b, n, p.d, 1, x.data(), p.d, 1, y.data(), 1, 1, nullptr, 0, 0, nullptr, 0,
                                      nullptr, 0, nullptr, 0, 0, nullptr, nullptr, &error);
          times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
          if (!model) {
            char text[1024];
            size_t size = sizeof(text);
            QXErrorDescriptionGetMessage(error, text, &size);
            std::fprintf(stderr, "%s n=%llu: %s\n", p.name, static_cast<unsigned long long>(n), text);
            return 1;
          }
          double sse = 0;
          for (uint64_t i = 0; i < testCount; ++i) {
            double f = 0;
            QXApproxModelCalcF(model, &test[i * p.d], 1, &f, 1, nullptr);
            sse += (f - testY[i]) * (f - testY[i]);
          }
          rmse = std::sqrt(sse / testCount);
          q2 = 1 - sse / variance;
          QXApproxModelFree(model, nullptr);
          QXApproxBuilderAPIFree(b);
        }
        std::sort(times.begin(), times.end());
        std::printf(
            "{\"function\": \"%s\", \"n\": %llu, \"threads\": \"%s\", \"seconds\": %.6g, \"rmse\": %.6g, "
            "\"q2\": %.6g}\n",
            p.name, static_cast<unsigned long long>(n), threads[0] == '1' ? "one" : "all", times[times.size() / 2],
            rmse, q2);
        std::fflush(stdout);
      }
    }
  }
  return 0;
}
