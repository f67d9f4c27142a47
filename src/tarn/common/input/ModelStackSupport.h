#pragma once
// Helpers of the input-side models that are not part of their public interface: per-call
// scratch that stays on the call stack while it is small, the addressing of one
// derivative in either gradient layout, and the one order of categorical values by which
// signature tables are sorted and searched.

#include "linalg/Matrix.h"
#include "tarn/model/SomeFunction.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace details {

// Per-call scratch of doubles: on the call stack up to 64, on the heap beyond.
class Scratch {
 public:
  explicit Scratch(int64_t n) {
    if (n > static_cast<int64_t>(local_.size())) {
      heap_.resize(static_cast<std::size_t>(n));
      data_ = heap_.data();
    } else {
      data_ = local_.data();
    }
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  double* data() { return data_; }

 private:
  std::array<double, 64> local_;
  std::vector<double> heap_;
  double* data_;
};

// The address of the derivative of output i by input j in the layout of order.
inline double& gradientAt(double* g, int64_t i, int64_t j, int64_t ld, GradientOutputOrder order) {
  return order == GradientFMajor ? g[i * ld + j] : g[j * ld + i];
}

// The order of categorical values: numbers ascending, NaN after every number and equal
// to another NaN; -1, 0 or 1. A strict weak order, so sorting and searching agree.
inline int compareLevels(double a, double b) {
  const bool nanA = std::isnan(a), nanB = std::isnan(b);
  if (nanA || nanB) return nanA == nanB ? 0 : (nanA ? 1 : -1);
  return a < b ? -1 : (b < a ? 1 : 0);
}

// The distinct values of a table column in that order; every NaN stays (a NaN equals
// nothing).
inline linalg::Vector distinctLevels(const linalg::Matrix& table, int64_t column) {
  std::vector<double> v;
  for (int64_t i = 0; i < table.rows; ++i) v.push_back(table(i, column));
  std::sort(v.begin(), v.end(), [](double a, double b) { return compareLevels(a, b) < 0; });
  std::vector<double> kept;
  for (const double d : v)
    if (kept.empty() || !(kept.back() == d)) kept.push_back(d);
  linalg::Vector r(static_cast<int64_t>(kept.size()));
  for (std::size_t i = 0; i < kept.size(); ++i) r[static_cast<int64_t>(i)] = kept[i];
  return r;
}

// The order of the comparison routine of generated C# code: rows of n values compared
// lexicographically, a NaN before every number and equal to another NaN.
inline bool nanFirstLess(const double* a, int64_t strideA, const double* b, int64_t strideB, int64_t n) {
  for (int64_t k = 0; k < n; ++k) {
    const double u = a[k * strideA], v = b[k * strideB];
    const bool nu = std::isnan(u), nv = std::isnan(v);
    if (nu || nv) {
      if (nu != nv) return nu;
      continue;
    }
    if (u != v) return u < v;
  }
  return false;
}

// Generated C#: the search of the vector D among the rows [lo, hi) of the sorted table Sig
// by halving through BLASX.Compare (the variable "code" holds the comparisons); the
// statement call(c), with its line end, runs when row c equals D.
void writeSignatureSearch(std::ostream& out, int64_t lo, int64_t hi, const std::string& indent,
                          const std::function<std::string(int64_t)>& call);

}  // namespace details
}  // namespace model
}  // namespace k4core
}  // namespace qv
