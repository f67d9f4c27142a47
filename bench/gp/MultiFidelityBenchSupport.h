#pragma once
// What the multi-fidelity benchmarks share: the Forrester and Park functions of their
// ladders, Latin-hypercube points, and the raw files of the samples for the peers.
#include "linalg/Matrix.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace bench {

using qv::k4core::linalg::Matrix;

inline double forresterFine(double x) { return (6.0 * x - 2.0) * (6.0 * x - 2.0) * std::sin(12.0 * x - 4.0); }
inline double forresterCoarse(double x) { return 0.5 * forresterFine(x) + 10.0 * (x - 0.5) - 5.0; }

inline double parkFine(const double* x) {
  return x[0] / 2.0 * (std::sqrt(1.0 + (x[1] + x[2] * x[2]) * x[3] / (x[0] * x[0])) - 1.0) +
         (x[0] + 3.0 * x[3]) * std::exp(1.0 + std::sin(x[2]));
}

inline double parkCoarse(const double* x) {
  return (1.0 + std::sin(x[0]) / 10.0) * parkFine(x) - 2.0 * x[0] + x[1] * x[1] + x[2] * x[2] + 0.5;
}

// n Latin-hypercube points of (0, 1]^d: one point in each of n strata per input.
inline Matrix latinHypercube(int64_t n, int64_t d, std::mt19937_64& random) {
  std::uniform_real_distribution<double> u(0.0, 1.0);
  Matrix x(n, d);
  std::vector<int64_t> strata(static_cast<size_t>(n));
  for (int64_t j = 0; j < d; ++j) {
    for (int64_t i = 0; i < n; ++i) strata[static_cast<size_t>(i)] = i;
    std::shuffle(strata.begin(), strata.end(), random);
    for (int64_t i = 0; i < n; ++i)
      x(i, j) = (static_cast<double>(strata[static_cast<size_t>(i)]) + 1.0 - u(random)) / static_cast<double>(n);
  }
  return x;
}

// The matrix's rows as raw doubles in folder/name.
inline void write(const std::string& folder, const std::string& name, const Matrix& x) {
  const std::string path = folder + "/" + name;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(1);
  }
  for (int64_t i = 0; i < x.rows; ++i) std::fwrite(x.rowPtr(i), sizeof(double), static_cast<size_t>(x.cols), f);
  std::fclose(f);
}

}  // namespace bench
