// The cubic B-spline factory on the noisy one-input sample of the splines-with-tension
// benchmark (f(x) = sin(2 pi x) exp(-x) + 0.3 x over [0, 3], Gaussian noise of standard
// deviation 0.05), prepared by "approx_spline_compare prepare <folder> <sizes...>", so
// that a peer smooths the same points (scripts/bench-bspline-peers.sh).
//   approx_bspline_compare fit <folder> <n> <threads: 1 or 0> [repetitions] [improved]
//     trains the factory with its default options (the weight by conditioning and
//     leave-one-out error; with "improved", "/BSpline/ImprovedExtrapolation" set) and
//     prints one JSON line: the median training seconds, the weight chosen and the RMS
//     error against the noise-free f at the 10^5 test points and at those inside the range
//     of the training inputs (the others lie beyond the outermost training points, where
//     the spline extrapolates).

#include "BenchProblems.h"

#include "linalg/Matrix.h"
#include "linalg/ParallelLoop.h"
#include "tarn/bspline/training/CubicSplineFactory.h"
#include "tarn/common/normalization/MinmaxDataNormalizer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

using namespace bench_approx;
using qv::k4core::linalg::Matrix;
using qv::k4core::model::BSpline::CubicSplineFactory;

namespace {

int fit(const std::string& folder, uint64_t n, int threads, int reps, bool improved) {
  const std::string stem = folder + "/train_" + std::to_string(n);
  const std::vector<double> x = readDoubles(stem + "_x.f64"), y = readDoubles(stem + "_noisy.f64");
  const std::vector<double> tx = readDoubles(folder + "/test_x.f64"), ty = readDoubles(folder + "/test_y.f64");
  qv::k4core::linalg::details::setThreadsNumber(threads);
  Matrix X(static_cast<int64_t>(n), 1), Y(static_cast<int64_t>(n), 1);
  for (uint64_t i = 0; i < n; ++i) {
    X(static_cast<int64_t>(i), 0) = x[i];
    Y(static_cast<int64_t>(i), 0) = y[i];
  }
  std::vector<double> times;
  std::unique_ptr<CubicSplineFactory> factory;
  for (int r = 0; r < reps; ++r) {
    qv::toolbox::options::OptionsMap options;
    if (improved) options["/BSpline/ImprovedExtrapolation"] = qv::toolbox::options::OptionValue(true);
    factory.reset(new CubicSplineFactory(options));
    const auto start = std::chrono::steady_clock::now();
    factory->train(false, X, Y, nullptr);
    times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  // The factory works on the input mapped to [0, 1] and the output mapped to [-1, 1].
  const double lo = *std::min_element(x.begin(), x.end()), hi = *std::max_element(x.begin(), x.end());
  double sse = 0, inside = 0;
  std::size_t count = 0;
  for (std::size_t i = 0; i < tx.size(); ++i) {
    double t = 0, v = 0, value = 0;
    factory->inputNormalizer()->apply(&tx[i], 1, &t, 1);
    factory->calculate(t, &v, 1, nullptr, 0);
    factory->outputNormalizer()->reverse(&v, 1, &value, 1);
    const double e2 = (value - ty[i]) * (value - ty[i]);
    sse += e2;
    if (tx[i] >= lo && tx[i] <= hi) {
      inside += e2;
      ++count;
    }
  }
  std::sort(times.begin(), times.end());
  std::printf(
      "{\"n\": %llu, \"threads\": \"%s\", \"seconds\": %.6g, \"lambda\": %.6g, \"rmse\": %.17g, "
      "\"rmse_inside\": %.17g}\n",
      static_cast<unsigned long long>(n), threads == 1 ? "one" : "all", times[times.size() / 2],
      factory->baseRegularization(), std::sqrt(sse / static_cast<double>(ty.size())),
      std::sqrt(inside / static_cast<double>(count)));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc >= 5 && std::strcmp(argv[1], "fit") == 0)
      return fit(argv[2], std::strtoull(argv[3], nullptr, 10), std::atoi(argv[4]),
                 argc > 5 ? std::max(1, std::atoi(argv[5])) : 1, argc > 6 && std::strcmp(argv[6], "improved") == 0);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  std::fprintf(stderr, "usage: %s fit <folder> <n> <threads: 1 or 0> [repetitions] [improved]\n", argv[0]);
  return 2;
}
