// Linear response surfaces ("RSMType" Linear, "RSMFeatureSelection" LS) built through
// QXApproxBuilderAPIBuild on 2 d + 20 uniform random points of a linear function with a
// small interaction, then evaluated through the model's C functions:
//   approx_rsm_gradient_bench calls <seconds> <d...>
//     per input count d one JSON line: the median time of one QXApproxModelCalcF and of
//     one QXApproxModelCalcGrad call at a fixed point (medians of batches that take about
//     seconds / 20 each);
//   approx_rsm_gradient_bench shapley <d> <background> <threads>
//     one JSON line: the seconds of QXApproxModelShapleyValue at one point over a random
//     background of that many points (expected gradients, d * background gradient calls)
//     on that many threads (0: the default count).

#include "anvil/QXApprox.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::vector<double> uniform(std::size_t count, unsigned seed) {
  std::mt19937_64 engine(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> v(count);
  for (double& e : v) e = u(engine);
  return v;
}

QXApproxModelImpl* linearSurface(uint64_t d) {
  const uint64_t n = 2 * d + 20;
  const std::vector<double> x = uniform(n * d, 7);
  std::vector<double> y(n);
  for (uint64_t i = 0; i < n; ++i) {
    const double* p = &x[i * d];
    double s = 0.1 * p[0] * p[d - 1];
    for (uint64_t j = 0; j < d; ++j) s += (1.0 + static_cast<double>(j % 5)) * p[j];
    y[i] = s;
  }
  QXApproxBuilderAPI* b = QXApproxBuilderAPINew(nullptr, nullptr);
  QXOptionsManagerImpl* m = nullptr;
  QXApproxBuilderAPIGetOptionsManager(b, &m);
  QXOptionsManagerSetOption(m, "QXApprox/Technique", "RSM");
  QXOptionsManagerSetOption(m, "QXApprox/RSMType", "Linear");
  QXOptionsManagerSetOption(m, "QXApprox/RSMFeatureSelection", "LS");
  QXErrorDescriptionImpl* error = nullptr;
  QXApproxModelImpl* model = QXApproxBuilderAPIBuild(b, n, d, 1, x.data(), d, 1, y.data(), 1, 1, nullptr, 0, 0, nullptr,
                                                     0, nullptr, 0, nullptr, 0, 0, nullptr, nullptr, &error);
  if (!model) {
    char text[1024];
    size_t size = sizeof(text);
    QXErrorDescriptionGetMessage(error, text, &size);
    std::fprintf(stderr, "d = %llu: %s\n", static_cast<unsigned long long>(d), text);
    std::exit(1);
  }
  QXApproxBuilderAPIFree(b);
  return model;
}

// The median seconds of one call of evaluate over 20 batches of about budget / 20 seconds.
template <class F>
double perCall(double budget, const F& evaluate) {
  int64_t reps = 1;
  for (;;) {
    const auto start = Clock::now();
    for (int64_t r = 0; r < reps; ++r) evaluate();
    if (std::chrono::duration<double>(Clock::now() - start).count() > budget / 200.0) break;
    reps *= 2;
  }
  reps *= 10;
  std::vector<double> times;
  for (int batch = 0; batch < 20; ++batch) {
    const auto start = Clock::now();
    for (int64_t r = 0; r < reps; ++r) evaluate();
    times.push_back(std::chrono::duration<double>(Clock::now() - start).count() / static_cast<double>(reps));
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

int calls(double budget, const std::vector<uint64_t>& sizes) {
  for (const uint64_t d : sizes) {
    QXApproxModelImpl* model = linearSurface(d);
    const std::vector<double> x = uniform(d, 11);
    std::vector<double> g(d);
    double f = 0, sink = 0;
    const double value = perCall(budget / 2, [&] {
      QXApproxModelCalcF(model, x.data(), 1, &f, 1, nullptr);
      sink += f;
    });
    const double gradient = perCall(budget / 2, [&] {
      QXApproxModelCalcGrad(model, x.data(), 1, g.data(), d, 0, nullptr);
      sink += g[0];
    });
    std::printf("{\"inputs\": %llu, \"value_us\": %.4g, \"gradient_us\": %.4g, \"check\": %.6g}\n",
                static_cast<unsigned long long>(d), value * 1e6, gradient * 1e6, sink > 0 ? 1.0 : 0.0);
    QXApproxModelFree(model, nullptr);
  }
  return 0;
}

int shapley(uint64_t d, uint64_t background, int threads) {
  QXApproxModelImpl* model = linearSurface(d);
  QXParallelizationSetup* setup = QXApproxSetupParallelization(threads, 0, nullptr);
  const std::vector<double> x = uniform(d, 11), bg = uniform(background * d, 13);
  std::vector<double> c(d + 1);
  QXErrorDescriptionImpl* error = nullptr;
  const auto start = Clock::now();
  const short ok = QXApproxModelShapleyValue(model, nullptr, 1, x.data(), d, 1, background, bg.data(), d, 1, c.data(),
                                             d + 1, d + 1, 1, nullptr, &error);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  QXApproxCleanupParallelization(setup);
  if (ok != 1) {
    std::fprintf(stderr, "the Shapley values failed\n");
    return 1;
  }
  std::printf("{\"inputs\": %llu, \"background\": %llu, \"threads\": %d, \"seconds\": %.4g, \"c0\": %.10g}\n",
              static_cast<unsigned long long>(d), static_cast<unsigned long long>(background), threads, seconds, c[0]);
  QXApproxModelFree(model, nullptr);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "calls" && argc > 3) {
    std::vector<uint64_t> sizes;
    for (int i = 3; i < argc; ++i) sizes.push_back(std::strtoull(argv[i], nullptr, 10));
    return calls(std::strtod(argv[2], nullptr), sizes);
  }
  if (mode == "shapley" && argc == 5)
    return shapley(std::strtoull(argv[2], nullptr, 10), std::strtoull(argv[3], nullptr, 10), std::atoi(argv[4]));
  std::fprintf(stderr, "usage: %s calls <seconds> <d...>\n       %s shapley <d> <background> <threads>\n", argv[0],
               argv[0]);
  return 2;
}
