// Splines with tension through QXApproxBuilderAPIBuild on f(x) = sin(2 pi x) exp(-x) + 0.3 x
// over [0, 3]: sorted Latin-hypercube training points (one uniform point in each of n
// equal strata, fixed seed), 10^5 uniform test points and, for smoothing, training values
// with Gaussian noise of standard deviation 0.05 (fixed seed), written to a folder so that
// a peer fits the same data (scripts/bench-spline-peers.sh).
//   approx_spline_compare prepare <folder> <sizes...>
//     writes train_<n>_x.f64, train_<n>_y.f64 (exact), train_<n>_noisy.f64, test_x.f64 and
//     test_y.f64 (noise-free);
//   approx_spline_compare fit <folder> <n> <interp|smooth> <threads: 1 or 0> [repetitions]
//     builds the spline (smoothing: "/TSplines/Smooth", parameter by cross-validation) and
//     prints one JSON line: the median build seconds, the seconds of evaluating 10^6
//     points by QXApproxModelBatchCalc on that many threads, the largest and the RMS test
//     error.

#include "BenchProblems.h"

#include "anvil/QXApprox.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace bench_approx;

namespace {

double f(double x) { return std::sin(2 * M_PI * x) * std::exp(-x) + 0.3 * x; }

// Uniform on [0, 1) from 53 bits of the generator.
double uniform(std::mt19937_64& g) { return static_cast<double>(g() >> 11) * 0x1.0p-53; }

int prepare(const std::string& folder, const std::vector<uint64_t>& sizes) {
  std::mt19937_64 g(101);
  std::vector<double> tx(100000), ty(100000);
  for (std::size_t i = 0; i < tx.size(); ++i) {
    tx[i] = 3 * uniform(g);
    ty[i] = f(tx[i]);
  }
  write(folder + "/test_x.f64", tx);
  write(folder + "/test_y.f64", ty);
  for (uint64_t n : sizes) {
    std::mt19937_64 s(15313 + n);
    std::vector<double> x(n), y(n), noisy(n);
    for (uint64_t i = 0; i < n; ++i) {
      x[i] = 3 * (static_cast<double>(i) + uniform(s)) / static_cast<double>(n);
      y[i] = f(x[i]);
      // Box-Muller.
      const double u1 = 1 - uniform(s), u2 = uniform(s);
      noisy[i] = y[i] + 0.05 * std::sqrt(-2 * std::log(u1)) * std::cos(2 * M_PI * u2);
    }
    const std::string stem = folder + "/train_" + std::to_string(n);
    write(stem + "_x.f64", x);
    write(stem + "_y.f64", y);
    write(stem + "_noisy.f64", noisy);
  }
  return 0;
}

int fit(const std::string& folder, uint64_t n, bool smooth, int threads, int reps) {
  const std::string stem = folder + "/train_" + std::to_string(n);
  const std::vector<double> x = readDoubles(stem + "_x.f64"),
                            y = readDoubles(stem + (smooth ? "_noisy.f64" : "_y.f64"));
  const std::vector<double> tx = readDoubles(folder + "/test_x.f64"), ty = readDoubles(folder + "/test_y.f64");
  QXParallelizationSetup* setup = QXApproxSetupParallelization(threads, 0, nullptr);
  QXWarmUp();
  std::vector<double> times;
  double maxError = 0, rmse = 0, evalSeconds = 0;
  for (int r = 0; r < reps; ++r) {
    QXApproxBuilderAPI* b = QXApproxBuilderAPINew(nullptr, nullptr);
    QXOptionsManagerImpl* m = nullptr;
    QXApproxBuilderAPIGetOptionsManager(b, &m);
    QXOptionsManagerSetOption(m, "QXApprox/Technique", "SPLT");
    if (smooth) QXOptionsManagerSetOption(m, "/TSplines/Smooth", "true");
    QXErrorDescriptionImpl* error = nullptr;
    const auto start = std::chrono::steady_clock::now();
    QXApproxModelImpl* model = QXApproxBuilderAPIBuild(b, n, 1, 1, x.data(), 1, 1, y.data(), 1, 1, nullptr, 0, 0,
                                                       nullptr, 0, nullptr, 0, nullptr, 0, 0, nullptr, nullptr, &error);
    times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (!model) {
      char text[1024];
      size_t size = sizeof(text);
      QXErrorDescriptionGetMessage(error, text, &size);
      std::fprintf(stderr, "n=%llu: %s\n", static_cast<unsigned long long>(n), text);
      return 1;
    }
    if (r + 1 == reps) {
      std::vector<double> out(tx.size());
      QXApproxModelBatchCalc(model, "F", tx.size(), tx.data(), 1, 1, out.data(), 1, 1, 1, nullptr);
      double sse = 0;
      maxError = 0;
      for (std::size_t i = 0; i < ty.size(); ++i) {
        maxError = std::max(maxError, std::fabs(out[i] - ty[i]));
        sse += (out[i] - ty[i]) * (out[i] - ty[i]);
      }
      rmse = std::sqrt(sse / static_cast<double>(ty.size()));
      // 10^6 points: the test points ten times over.
      std::vector<double> many(1000000), result(many.size());
      for (std::size_t i = 0; i < many.size(); ++i) many[i] = tx[i % tx.size()];
      std::vector<double> evals;
      for (int k = 0; k < 5; ++k) {
        const auto t0 = std::chrono::steady_clock::now();
        QXApproxModelBatchCalc(model, "F", many.size(), many.data(), 1, 1, result.data(), 1, 1, 1, nullptr);
        evals.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
      }
      std::sort(evals.begin(), evals.end());
      evalSeconds = evals[evals.size() / 2];
    }
    QXApproxModelFree(model, nullptr);
    QXApproxBuilderAPIFree(b);
  }
  QXApproxCleanupParallelization(setup);
  std::sort(times.begin(), times.end());
  std::printf(
      "{\"n\": %llu, \"mode\": \"%s\", \"threads\": \"%s\", \"seconds\": %.6g, \"eval_seconds\": %.6g, "
      "\"max_error\": %.17g, \"rmse\": %.17g}\n",
      static_cast<unsigned long long>(n), smooth ? "smooth" : "interp", threads == 1 ? "one" : "all",
      times[times.size() / 2], evalSeconds, maxError, rmse);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "prepare") == 0) {
    std::vector<uint64_t> sizes;
    for (int i = 3; i < argc; ++i) sizes.push_back(std::strtoull(argv[i], nullptr, 10));
    return prepare(argv[2], sizes);
  }
  if (argc >= 6 && std::strcmp(argv[1], "fit") == 0)
    return fit(argv[2], std::strtoull(argv[3], nullptr, 10), std::strcmp(argv[4], "smooth") == 0, std::atoi(argv[5]),
               argc > 6 ? std::max(1, std::atoi(argv[6])) : 1);
  std::fprintf(stderr,
               "usage: %s prepare <folder> <sizes...>\n"
               "       %s fit <folder> <n> <interp|smooth> <threads: 1 or 0> [repetitions]\n",
               argv[0], argv[0]);
  return 2;
}
