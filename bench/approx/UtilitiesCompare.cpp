// The approximation utilities through their C functions on generated data, one case per
// run, for whole-process timing beside the same work in NumPy and SciPy
// (scripts/bench-utilities-peers.sh):
//   approx_utilities_compare <case>
// Cases: setup (the data only), kdtree3 and kdtree8 (a tree over 10^5 points of d = 3 or
// 8, then 10^4 shell queries and 10^4 equal-point queries), distance (the table of 5000
// points, d = 8), unique (10^6 rows of 4 inputs, 10 % repeated), stats (error statistics
// of 10^6 predictions of 4 outputs). The data are a Weyl sequence, element k the
// fractional part of k times the golden ratio's conjugate, which NumPy reproduces bit for
// bit; each case prints a check figure that the peer prints too.

#include "anvil/QXApprox.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

const double kAlpha = 0.6180339887498949;

std::vector<double> weyl(uint64_t count, uint64_t offset) {
  std::vector<double> v(count);
  for (uint64_t k = 0; k < count; ++k) {
    const double t = static_cast<double>(k + offset) * kAlpha;
    v[k] = t - std::floor(t);
  }
  return v;
}

int kdtree(uint64_t d) {
  const uint64_t n = 100000, queries = 10000;
  const std::vector<double> points = weyl(n * d, 0);
  const std::vector<double> q = weyl(queries * d, n * d);
  const uint64_t strides[2] = {8 * d, 8};
  QXErrorDescriptionImpl* error = nullptr;
  MatrixKDTree* tree = QXApproxKDTreeCreate(n, d, points.data(), strides, &error);
  if (!tree) return 1;
  std::vector<char> marks(n);
  const double r = d == 3 ? 0.02 : 0.2, R = d == 3 ? 0.05 : 0.3;
  uint64_t inShell = 0, equal = 0;
  for (uint64_t i = 0; i < queries; ++i) {
    QXApproxKDTreeNeighborhood(tree, q.data() + i * d, 1, r, R, marks.data(), 1, nullptr);
    for (uint64_t j = 0; j < n; ++j) inShell += static_cast<uint64_t>(marks[j]);
    // Every tenth query asks for a stored point.
    const double* p = i % 10 == 0 ? points.data() + (i * 7) % n * d : q.data() + i * d;
    QXApproxKDTreeEqualPoints(tree, p, 1, 1e-9, marks.data(), 1, nullptr);
    for (uint64_t j = 0; j < n; ++j) equal += static_cast<uint64_t>(marks[j]);
  }
  QXApproxKDTreeDelete(tree, nullptr);
  std::printf("shell %llu equal %llu\n", static_cast<unsigned long long>(inShell),
              static_cast<unsigned long long>(equal));
  return 0;
}

int distance() {
  const uint64_t n = 5000, d = 8;
  const std::vector<double> points = weyl(n * d, 0);
  // Left uninitialised, as the peer's table is: the fill is the first to touch it.
  const std::unique_ptr<double[]> table(new double[n * n]);
  const uint64_t strides[2] = {8 * d, 8}, tableStrides[2] = {8 * n, 8};
  if (!QXApproxUtilitiesFillDistanceTable(n, d, points.data(), strides, table.get(), tableStrides, 0, nullptr))
    return 1;
  double sum = 0.0;
  for (uint64_t k = 0; k < n * n; ++k) sum += table[k];
  std::printf("sum %.6f\n", sum);
  return 0;
}

int unique() {
  const uint64_t n = 1000000, d = 4, distinct = 900000;
  std::vector<double> x = weyl(n * d, 0);
  for (uint64_t i = distinct; i < n; ++i) std::memcpy(&x[i * d], &x[(i * 7919) % distinct * d], d * sizeof(double));
  const std::vector<double> y(n, 1.0);
  const uint64_t xStrides[2] = {8 * d, 8}, yStrides[2] = {8, 8};
  const uint64_t g =
      QXApproxUniquePointsIndices(n, d, 1, x.data(), xStrides, y.data(), yStrides, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  std::printf("unique %llu\n", static_cast<unsigned long long>(g));
  return g == 0;
}

int stats() {
  const uint64_t n = 1000000, f = 4;
  const std::vector<double> valid = weyl(n * f, 0);
  std::vector<double> predicted = weyl(n * f, n * f);
  for (uint64_t k = 0; k < n * f; ++k) predicted[k] = valid[k] + 0.1 * (predicted[k] - 0.5);
  double errors[14 * 4];
  const uint64_t strides[2] = {8 * f, 8}, errorStrides[2] = {8 * f, 8};
  if (!QXApproxCalculateErrorStatistics(n, f, valid.data(), strides, predicted.data(), strides, errors, errorStrides,
                                        nullptr))
    return 1;
  // RMS, Max and Median of output 0.
  std::printf("rms %.12f max %.12f median %.12f\n", errors[3 * f], errors[4 * f], errors[5 * f]);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const char* c = argc > 1 ? argv[1] : "";
  if (std::strcmp(c, "setup") == 0) return weyl(1000000 * 4, 0).empty();
  if (std::strcmp(c, "kdtree3") == 0) return kdtree(3);
  if (std::strcmp(c, "kdtree8") == 0) return kdtree(8);
  if (std::strcmp(c, "distance") == 0) return distance();
  if (std::strcmp(c, "unique") == 0) return unique();
  if (std::strcmp(c, "stats") == 0) return stats();
  std::fprintf(stderr, "usage: approx_utilities_compare setup|kdtree3|kdtree8|distance|unique|stats\n");
  return 2;
}
