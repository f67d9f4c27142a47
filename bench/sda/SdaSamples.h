#pragma once
// The samples of the sensitivity-analysis benchmarks: Ishigami (3 inputs on [-pi, pi]) or
// the Sobol g-function (8 inputs on [0, 1], a = (0, 1, 4.5, 9, 99, 99, 99, 99)), each with one
// dummy input that the function ignores, drawn from a seeded generator; the normal pair of
// the mutual-information benchmark; and raw-double files.

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace sdabench {

struct Sample {
  int n = 0, d = 0;
  std::vector<double> x, y;  // x: n rows of d inputs
};

inline int inputsOf(int function) { return function == 0 ? 4 : 9; }

inline Sample makeSample(int function, int n, unsigned seed) {
  const double pi = 3.14159265358979323846;
  std::mt19937_64 gen(seed);
  Sample s;
  s.n = n;
  s.d = inputsOf(function);
  s.x.resize(static_cast<std::size_t>(n) * static_cast<std::size_t>(s.d));
  s.y.resize(static_cast<std::size_t>(n));
  const double a[8] = {0, 1, 4.5, 9, 99, 99, 99, 99};
  for (int i = 0; i < n; ++i) {
    double* p = &s.x[static_cast<std::size_t>(i) * static_cast<std::size_t>(s.d)];
    if (function == 0) {
      std::uniform_real_distribution<double> u(-pi, pi);
      for (int k = 0; k < 4; ++k) p[k] = u(gen);
      s.y[static_cast<std::size_t>(i)] =
          std::sin(p[0]) + 7 * std::pow(std::sin(p[1]), 2) + 0.1 * std::pow(p[2], 4) * std::sin(p[0]);
    } else {
      std::uniform_real_distribution<double> u(0, 1);
      double g = 1;
      for (int k = 0; k < 9; ++k) p[k] = u(gen);
      for (int k = 0; k < 8; ++k) g *= (std::fabs(4 * p[k] - 2) + a[k]) / (1 + a[k]);
      s.y[static_cast<std::size_t>(i)] = g;
    }
  }
  return s;
}

// The pair of the mutual-information benchmark: x standard normal, y = x + 0.5 e with e
// standard normal, n points (x in the first half of the result, y in the second).
inline std::vector<double> makeEntropySample(int n) {
  std::mt19937_64 gen(5);
  std::normal_distribution<double> u(0, 1);
  std::vector<double> v(2 * static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    v[static_cast<std::size_t>(i)] = u(gen);
    v[static_cast<std::size_t>(n + i)] = v[static_cast<std::size_t>(i)] + 0.5 * u(gen);
  }
  return v;
}

inline bool writeDoubles(const std::string& path, const std::vector<double>& v) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(v.data(), sizeof(double), v.size(), f) == v.size();
  return std::fclose(f) == 0 && ok;
}

inline std::vector<double> readDoubles(const std::string& path) {
  std::vector<double> v;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return v;
  double buffer[4096];
  std::size_t got;
  while ((got = std::fread(buffer, sizeof(double), 4096, f)) > 0) v.insert(v.end(), buffer, buffer + got);
  std::fclose(f);
  return v;
}

}  // namespace sdabench
