#pragma once
// The test functions of the approximation comparisons (Branin, Hartmann-6, Borehole with
// their boxes), Latin-hypercube and random points of the library's DoE over a box, and
// the raw little-endian double files the peers read.

#include "anvil/QXDoE.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace bench_approx {

struct Problem {
  const char* name;
  int d;
  std::vector<double> lower, upper;
  double (*f)(const double*);
};

inline double branin(const double* x) {
  const double pi = 3.14159265358979323846;
  const double b = 5.1 / (4 * pi * pi), c = 5 / pi, t = 1 / (8 * pi);
  const double u = x[1] - b * x[0] * x[0] + c * x[0] - 6;
  return u * u + 10 * (1 - t) * std::cos(x[0]) + 10;
}

inline double hartmann6(const double* x) {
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

inline double borehole(const double* x) {
  const double pi = 3.14159265358979323846;
  const double lr = std::log(x[1] / x[0]);
  return 2 * pi * x[2] * (x[3] - x[5]) / (lr * (1 + 2 * x[6] * x[2] / (lr * x[0] * x[0] * x[7]) + x[2] / x[4]));
}

inline std::vector<double> design(const Problem& p, uint64_t n, const char* technique, const char* seed) {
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

inline void write(const std::string& path, const std::vector<double>& v) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f || std::fwrite(v.data(), sizeof(double), v.size(), f) != v.size()) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(1);
  }
  std::fclose(f);
}

// The doubles of a raw file written by write; a file that cannot be opened ends the program.
inline std::vector<double> read(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    std::exit(1);
  }
  std::vector<double> v;
  double x = 0;
  while (std::fread(&x, sizeof x, 1, f) == 1) v.push_back(x);
  std::fclose(f);
  return v;
}

// The problem's values at the points (one point of p.d inputs after another).
inline std::vector<double> responses(const Problem& p, const std::vector<double>& points) {
  std::vector<double> y(points.size() / static_cast<std::size_t>(p.d));
  for (std::size_t i = 0; i < y.size(); ++i) y[i] = p.f(&points[i * static_cast<std::size_t>(p.d)]);
  return y;
}

// <folder>/<name>_<tag>_x.f64 and _y.f64: the points and the problem's values there; the
// values are returned.
inline std::vector<double> writeSample(const std::string& folder, const Problem& p, const std::string& tag,
                                       const std::vector<double>& points) {
  const std::vector<double> y = responses(p, points);
  write(folder + "/" + p.name + "_" + tag + "_x.f64", points);
  write(folder + "/" + p.name + "_" + tag + "_y.f64", y);
  return y;
}

// The three problems with their boxes.
inline std::vector<Problem> problems() {
  return {{"branin", 2, {-5, 0}, {10, 15}, branin},
          {"hartmann6", 6, std::vector<double>(6, 0.0), std::vector<double>(6, 1.0), hartmann6},
          {"borehole",
           8,
           {0.05, 100, 63070, 990, 63.1, 700, 1120, 9855},
           {0.15, 50000, 115600, 1110, 116, 820, 1680, 12045},
           borehole}};
}

// The doubles of a file written by writeSample; a file that cannot be read ends the program.
inline std::vector<double> readDoubles(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    std::exit(1);
  }
  std::vector<double> v;
  double x = 0;
  while (std::fread(&x, sizeof x, 1, f) == 1) v.push_back(x);
  std::fclose(f);
  return v;
}

// The samples of the training benchmarks, for every problem but Branin: 10^4 uniform random
// test points (<function>_test_x.f64 and _y.f64) and a Latin hypercube of each size
// (<function>_<n>_x.f64 and _y.f64).
inline int prepareSamples(const std::string& folder, const std::vector<uint64_t>& sizes) {
  for (const Problem& p : problems()) {
    if (std::string(p.name) == "branin") continue;
    writeSample(folder, p, "test", design(p, 10000, "RandomSeq", "101"));
    for (uint64_t n : sizes) writeSample(folder, p, std::to_string(n), design(p, n, "LHS", "15313"));
  }
  return 0;
}

// The problem of the name, or null.
inline const Problem* findProblem(const std::vector<Problem>& all, const char* name) {
  for (const Problem& p : all)
    if (std::string(p.name) == name) return &p;
  return nullptr;
}

// A training benchmark timed for one setting of the technique.
using SettingFit = int (*)(const std::string& folder, const Problem& p, uint64_t n, const char* setting,
                           const char* threads, int repetitions);

// The command line of such a benchmark: "prepare <folder> <sizes...>" writes the samples,
// "fit <folder> <function> <n> <setting> <threads: 1 or 0> [repetitions]" times fit on the
// named problem; settingUsage is what the usage text says of the setting.
inline int settingTrainingMain(int argc, char** argv, SettingFit fit, const char* settingUsage) {
  if (argc >= 3 && std::strcmp(argv[1], "prepare") == 0) {
    std::vector<uint64_t> sizes;
    for (int i = 3; i < argc; ++i) sizes.push_back(std::strtoull(argv[i], nullptr, 10));
    return prepareSamples(argv[2], sizes);
  }
  if (argc >= 7 && std::strcmp(argv[1], "fit") == 0) {
    const std::vector<Problem> all = problems();
    const Problem* p = findProblem(all, argv[3]);
    if (!p) {
      std::fprintf(stderr, "unknown function %s\n", argv[3]);
      return 2;
    }
    return fit(argv[2], *p, std::strtoull(argv[4], nullptr, 10), argv[5], argv[6],
               argc > 7 ? std::max(1, std::atoi(argv[7])) : 1);
  }
  std::fprintf(stderr,
               "usage: %s prepare <folder> <sizes...>\n"
               "       %s fit <folder> <function> <n> <%s> <threads: 1 or 0> [repetitions]\n",
               argv[0], argv[0], settingUsage);
  return 2;
}

}  // namespace bench_approx
