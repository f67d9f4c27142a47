// GP training through QXApproxBuilderAPIBuild on Branin (d = 2), Hartmann-6 (d = 6) and
// Borehole (d = 8) at several sample sizes: Latin-hypercube training points of the
// library's DoE and 10^4 uniform random test points, training wall time (median of the
// repetitions, on one thread and on all) and test RMSE and Q^2. The points and responses
// are written to a folder so that other GP libraries can be run on the same data
// (scripts/bench-gp-peers.sh).
//   approx_gp_compare <folder> [repetitions] [sizes...]
// prints one JSON object per line: function, n, threads, seconds, rmse, q2.

#include "anvil/QXApprox.h"
#include "anvil/QXDoE.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Problem {
  const char* name;
  int d;
  std::vector<double> lower, upper;
  double (*f)(const double*);
};

double branin(const double* x) {
  const double pi = 3.14159265358979323846;
  const double b = 5.1 / (4 * pi * pi), c = 5 / pi, t = 1 / (8 * pi);
  const double u = x[1] - b * x[0] * x[0] + c * x[0] - 6;
  return u * u + 10 * (1 - t) * std::cos(x[0]) + 10;
}

double hartmann6(const double* x) {
  static const double alpha[4] = {1.0, 1.2, 3.0, 3.2};
  static const double a[4][6] = {
      {10, 3, 17, 3.5, 1.7, 8}, {0.05, 10, 17, 0.1, 8, 14}, {3, 3.5, 1.7, 10, 17, 8}, {17, 8, 0.05, 10, 0.1, 14}};
  static const double p[4][6] = {{0.1312, 0.1696, 0.5569, 0.0124, 0.8283, 0.5886},
                                 {0.2329, 0.4135, 0.8307, 0.3736, 0.1004, 0.9991},
                                 {0.2348, 0.1451, 0.3522, 0.2883, 0.3047, 0.6650},
                                 {0.4047, 0.8828, 0.8732, 0.5743, 0.1091, 0.0381}};
  double sum = 0;
  for (int i = 0; i < 4; ++i) {
    double e = 0;
    for (int j = 0; j < 6; ++j) e += a[i][j] * (x[j] - p[i][j]) * (x[j] - p[i][j]);
    sum += alpha[i] * std::exp(-e);
  }
  return -sum;
}

double borehole(const double* x) {
  const double pi = 3.14159265358979323846;
  const double lr = std::log(x[1] / x[0]);
  return 2 * pi * x[2] * (x[3] - x[5]) / (lr * (1 + 2 * x[6] * x[2] / (lr * x[0] * x[0] * x[7]) + x[2] / x[4]));
}

std::vector<double> design(const Problem& p, uint64_t n, const char* technique, const char* seed) {
  QXDoEGeneratorAPI* g = QXDoEGeneratorAPINew(nullptr, nullptr);
  QXOptionsManagerImpl* m = nullptr;
  QXDoEGeneratorAPIGetOptionsManager(g, &m);
  QXOptionsManagerSetOption(m, "QXDoE/Technique", technique);
  QXOptionsManagerSetOption(m, "QXDoE/Deterministic", "True");
  QXOptionsManagerSetOption(m, "QXDoE/Seed", seed);
  const QXDoEBounds box = {p.lower.data(), 1, p.upper.data(), 1};
  QXDoESampleAPI* s = QXDoEGeneratorAPIBatch(g, n, p.d, &box, 0, nullptr, 0, 0, 0, nullptr, 0, 0, nullptr);
  std::vector<double> points(n * p.d);
  uint64_t count = n;
  if (!s || !QXDoESampleRead(s, 0, &count, points.data(), p.d, 1, nullptr) || count != n) {
    std::fprintf(stderr, "design of %llu points failed\n", static_cast<unsigned long long>(n));
    std::exit(1);
  }
  QXDoESampleRelease(s);
  QXDoEGeneratorAPIFree(g);
  return points;
}

void write(const std::string& path, const std::vector<double>& v) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f || std::fwrite(v.data(), sizeof(double), v.size(), f) != v.size()) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(1);
  }
  std::fclose(f);
}

}  // namespace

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
  const std::vector<Problem> problems = {
      {"branin", 2, {-5, 0}, {10, 15}, branin},
      {"hartmann6", 6, std::vector<double>(6, 0.0), std::vector<double>(6, 1.0), hartmann6},
      {"borehole",
       8,
       {0.05, 100, 63070, 990, 63.1, 700, 1120, 9855},
       {0.15, 50000, 115600, 1110, 116, 820, 1680, 12045},
       borehole}};
  const uint64_t testCount = 10000;
  QXWarmUp();
  for (const Problem& p : problems) {
    const std::vector<double> test = design(p, testCount, "RandomSeq", "101");
    std::vector<double> testY(testCount);
    for (uint64_t i = 0; i < testCount; ++i) testY[i] = p.f(&test[i * p.d]);
    write(folder + "/" + p.name + "_test_x.f64", test);
    write(folder + "/" + p.name + "_test_y.f64", testY);
    double mean = 0, variance = 0;
    for (double y : testY) mean += y;
    mean /= testCount;
    for (double y : testY) variance += (y - mean) * (y - mean);
    for (uint64_t n : sizes) {
      const std::vector<double> x = design(p, n, "LHS", "15313");
      std::vector<double> y(n);
      for (uint64_t i = 0; i < n; ++i) y[i] = p.f(&x[i * p.d]);
      write(folder + "/" + p.name + "_" + std::to_string(n) + "_x.f64", x);
      write(folder + "/" + p.name + "_" + std::to_string(n) + "_y.f64", y);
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
