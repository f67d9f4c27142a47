// Tensored GP training through QXApproxBuilderAPIBuild on full grids (Branin over 20 x 20,
// 32 x 32 and 50 x 50, Hartmann-3 over 10 x 10 x 10) beside the plain GP of this library
// on the same points, with 10^4 uniform random test points. The grids and responses are
// written to a folder so that other GP libraries can be run on the same data
// (scripts/bench-tgp-peers.sh).
//   gp_tgp_compare prepare <folder>
// writes every grid and the test points;
//   gp_tgp_compare fit <folder> <function> <n> <TGP|GP> <threads: 1 or 0>
// trains once on the prepared grid and prints one JSON line: function, n, technique,
// threads, seconds (the build only), rmse.

#include "../approx/BenchProblems.h"

#include "anvil/QXApprox.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace bench_approx;

namespace {

double hartmann3(const double* x) {
  static const double alpha[4] = {1.0, 1.2, 3.0, 3.2};
  static const double a[4][3] = {{3, 10, 30}, {0.1, 10, 35}, {3, 10, 30}, {0.1, 10, 35}};
  static const double p[4][3] = {
      {0.3689, 0.1170, 0.2673}, {0.4699, 0.4387, 0.7470}, {0.1091, 0.8732, 0.5547}, {0.0381, 0.5743, 0.8828}};
  double sum = 0;
  for (int i = 0; i < 4; ++i) {
    double e = 0;
    for (int j = 0; j < 3; ++j) e += a[i][j] * (x[j] - p[i][j]) * (x[j] - p[i][j]);
    sum += alpha[i] * std::exp(-e);
  }
  return -sum;
}

const Problem kBranin{"branin", 2, {-5, 0}, {10, 15}, branin};
const Problem kHartmann3{"hartmann3", 3, {0, 0, 0}, {1, 1, 1}, hartmann3};

// The full grid of `levels` equally spaced values per input, the first input fastest.
std::vector<double> grid(const Problem& p, int levels) {
  std::size_t n = 1;
  for (int j = 0; j < p.d; ++j) n *= static_cast<std::size_t>(levels);
  std::vector<double> x(n * static_cast<std::size_t>(p.d));
  for (std::size_t k = 0; k < n; ++k) {
    std::size_t rest = k;
    for (int j = 0; j < p.d; ++j) {
      const std::size_t i = rest % static_cast<std::size_t>(levels);
      rest /= static_cast<std::size_t>(levels);
      x[k * static_cast<std::size_t>(p.d) + static_cast<std::size_t>(j)] =
          p.lower[j] + (p.upper[j] - p.lower[j]) * static_cast<double>(i) / (levels - 1);
    }
  }
  return x;
}

int fit(const std::string& folder, const Problem& p, uint64_t n, const char* technique, const char* threads) {
  const std::string stem = folder + "/" + p.name + "_";
  const std::vector<double> x = readDoubles(stem + std::to_string(n) + "_x.f64");
  const std::vector<double> y = readDoubles(stem + std::to_string(n) + "_y.f64");
  const std::vector<double> test = readDoubles(stem + "test_x.f64");
  const std::vector<double> testY = readDoubles(stem + "test_y.f64");
  if (y.size() != n || x.size() != n * static_cast<uint64_t>(p.d)) {
    std::fprintf(stderr, "the grid of %s n=%llu is not complete\n", p.name, static_cast<unsigned long long>(n));
    return 1;
  }
  QXWarmUp();
  QXApproxBuilderAPI* b = QXApproxBuilderAPINew(nullptr, nullptr);
  QXOptionsManagerImpl* m = nullptr;
  QXApproxBuilderAPIGetOptionsManager(b, &m);
  QXOptionsManagerSetOption(m, "QXApprox/Technique", technique);
  QXOptionsManagerSetOption(m, "QXApprox/MaxParallel", threads);
  QXErrorDescriptionImpl* error = nullptr;
  const auto start = std::chrono::steady_clock::now();
  QXApproxModelImpl* model = QXApproxBuilderAPIBuild(b, n, p.d, 1, x.data(), p.d, 1, y.data(), 1, 1, nullptr, 0, 0,
                                                     nullptr, 0, nullptr, 0, nullptr, 0, 0, nullptr, nullptr, &error);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!model) {
    char text[1024];
    size_t size = sizeof(text);
    QXErrorDescriptionGetMessage(error, text, &size);
    std::fprintf(stderr, "%s n=%llu %s: %s\n", p.name, static_cast<unsigned long long>(n), technique, text);
    return 1;
  }
  double sse = 0;
  for (std::size_t i = 0; i < testY.size(); ++i) {
    double f = 0;
    QXApproxModelCalcF(model, &test[i * static_cast<std::size_t>(p.d)], 1, &f, 1, nullptr);
    sse += (f - testY[i]) * (f - testY[i]);
  }
  std::printf(
      "{\"function\": \"%s\", \"n\": %llu, \"technique\": \"%s\", \"threads\": \"%s\", \"seconds\": %.6g, "
      "\"rmse\": %.6g}\n",
      p.name, static_cast<unsigned long long>(n), technique, threads[0] == '1' ? "one" : "all", seconds,
      std::sqrt(sse / static_cast<double>(testY.size())));
  QXApproxModelFree(model, nullptr);
  QXApproxBuilderAPIFree(b);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "prepare") == 0) {
    for (const Problem* p : {&kBranin, &kHartmann3})
      writeSample(argv[2], *p, "test", design(*p, 10000, "RandomSeq", "101"));
    for (int levels : {20, 32, 50})
      writeSample(argv[2], kBranin, std::to_string(levels * levels), grid(kBranin, levels));
    writeSample(argv[2], kHartmann3, "1000", grid(kHartmann3, 10));
    return 0;
  }
  if (argc == 7 && std::strcmp(argv[1], "fit") == 0) {
    const Problem* p = std::strcmp(argv[3], "branin") == 0      ? &kBranin
                       : std::strcmp(argv[3], "hartmann3") == 0 ? &kHartmann3
                                                                : nullptr;
    if (!p) {
      std::fprintf(stderr, "unknown function %s\n", argv[3]);
      return 2;
    }
    return fit(argv[2], *p, std::strtoull(argv[4], nullptr, 10), argv[5], argv[6]);
  }
  std::fprintf(stderr,
               "usage: %s prepare <folder>\n"
               "       %s fit <folder> <function> <n> <TGP|GP> <threads: 1 or 0>\n",
               argv[0], argv[0]);
  return 2;
}
