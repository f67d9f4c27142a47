#include "anvil/opt/SignedLeastSquares.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qv {
namespace k4core {
namespace qxopt {
namespace details {

namespace {

// A column whose part outside the span of the passive ones is below this fraction of its
// norm adds only rounding to that span.
constexpr double kDependent = 1e-12;
// Below this fraction of a column's squared norm, its squared distance from the span is
// computed from the column itself instead of as the difference of two squares.
constexpr double kCancelling = 1e-4;
constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

double dot(const SparseColumns& A, std::size_t j, const std::vector<double>& dense) {
  double s = 0;
  for (std::size_t e = A.start[j]; e < A.start[j + 1]; ++e) s += A.value[e] * dense[A.row[e]];
  return s;
}

void addColumn(const SparseColumns& A, std::size_t j, double factor, std::vector<double>& dense) {
  for (std::size_t e = A.start[j]; e < A.start[j + 1]; ++e) dense[A.row[e]] += factor * A.value[e];
}

// The upper triangular R of the passive columns' Gram matrix, A_P^T A_P = R^T R, the columns in
// the order they entered. Column c of R is held whole (rows 0 to c) and is 0 above top[c], so
// that the solves skip what sparse columns leave empty.
class PassiveFactor {
 public:
  explicit PassiveFactor(const SparseColumns& A) : A_(A), dense_(A.rows, 0.0), position_(A.cols(), kNone) {}

  std::size_t size() const { return order_.size(); }
  std::size_t column(std::size_t p) const { return order_[p]; }

  // Appends column j (its squared norm norm2); false, the factor unchanged, where it adds only
  // rounding to the span of the others.
  bool insert(std::size_t j, double norm2) {
    const std::size_t k = order_.size();
    std::vector<double> r(k, 0.0);
    if (k > 0) {
      for (std::size_t e = A_.start[j]; e < A_.start[j + 1]; ++e) dense_[A_.row[e]] = A_.value[e];
      for (std::size_t p = 0; p < k; ++p) r[p] = dot(A_, order_[p], dense_);
      for (std::size_t e = A_.start[j]; e < A_.start[j + 1]; ++e) dense_[A_.row[e]] = 0;
      forward(r);
    }
    double rr = 0;
    for (const double v : r) rr += v * v;
    double rho2 = norm2 - rr;
    if (!(rho2 > kCancelling * norm2) && k > 0) {
      // The column's part outside the span, projected out twice (the second pass takes what
      // rounding left of the first).
      std::fill(r.begin(), r.end(), 0.0);
      std::vector<double> e(A_.rows, 0.0), v(k);
      addColumn(A_, j, 1.0, e);
      for (int pass = 0; pass < 2; ++pass) {
        for (std::size_t p = 0; p < k; ++p) v[p] = dot(A_, order_[p], e);
        forward(v);
        for (std::size_t p = 0; p < k; ++p) r[p] += v[p];
        back(v);
        for (std::size_t p = 0; p < k; ++p)
          if (v[p] != 0) addColumn(A_, order_[p], -v[p], e);
      }
      rho2 = 0;
      for (const double x : e) rho2 += x * x;
    }
    if (!(rho2 > kDependent * kDependent * norm2)) return false;
    std::size_t top = 0;
    while (top < k && r[top] == 0) ++top;
    r.push_back(std::sqrt(rho2));
    columns_.push_back(std::move(r));
    top_.push_back(top);
    position_[j] = k;
    order_.push_back(j);
    return true;
  }

  // Takes column j out: the columns after it shift left, and plane rotations of neighbouring
  // rows bring R back to triangular form.
  void remove(std::size_t j) {
    const std::size_t p = position_[j];
    if (p == kNone) return;
    position_[j] = kNone;
    order_.erase(order_.begin() + std::ptrdiff_t(p));
    columns_.erase(columns_.begin() + std::ptrdiff_t(p));
    top_.erase(top_.begin() + std::ptrdiff_t(p));
    const std::size_t k = order_.size();
    for (std::size_t q = p; q < k; ++q) position_[order_[q]] = q;
    // Column c (c >= p) now reaches row c + 1; its entry there is the old diagonal (> 0).
    for (std::size_t c = p; c < k; ++c) {
      std::vector<double>& col = columns_[c];
      top_[c] = std::min(top_[c], c);
      const double a = col[c], d = col[c + 1], h = std::hypot(a, d);
      const double cs = a / h, sn = d / h;
      col[c] = h;
      col.pop_back();
      for (std::size_t q = c + 1; q < k; ++q) {
        if (top_[q] > c + 1) continue;
        std::vector<double>& other = columns_[q];
        const double x = other[c], w = other[c + 1];
        other[c] = cs * x + sn * w;
        other[c + 1] = cs * w - sn * x;
        if (other[c] != 0) top_[q] = std::min(top_[q], c);
      }
    }
  }

  // Solves R^T R z = v in place (v in the factor's order).
  void solve(std::vector<double>& v) const {
    forward(v);
    back(v);
  }

 private:
  // R^T u = v in place.
  void forward(std::vector<double>& v) const {
    for (std::size_t i = 0; i < v.size(); ++i) {
      const std::vector<double>& col = columns_[i];
      double s = v[i];
      for (std::size_t l = top_[i]; l < i; ++l) s -= col[l] * v[l];
      v[i] = s / col[i];
    }
  }
  // R z = u in place.
  void back(std::vector<double>& v) const {
    for (std::size_t i = v.size(); i-- > 0;) {
      const std::vector<double>& col = columns_[i];
      const double z = v[i] / col[i];
      v[i] = z;
      if (z != 0)
        for (std::size_t l = top_[i]; l < i; ++l) v[l] -= col[l] * z;
    }
  }

  const SparseColumns& A_;
  std::vector<double> dense_;  // a scattered column, 0 between uses
  std::vector<std::size_t> position_, order_, top_;
  std::vector<std::vector<double>> columns_;
};

}  // namespace

std::vector<double> signedLeastSquares(const SparseColumns& A, const std::vector<double>& b,
                                       const std::vector<bool>& sign) {
  const std::size_t m = A.cols(), rows = A.rows;
  std::vector<double> y(m, 0.0);
  if (m == 0 || rows == 0) return y;
  double largestA = 0, largestB = 0;
  for (const double v : A.value) largestA = std::max(largestA, std::fabs(v));
  for (const double v : b) largestB = std::max(largestB, std::fabs(v));
  // What a correlation of a column with the residual must exceed for the column to enter:
  // rounding, relative to the columns' and the right-hand side's own sizes (the same in any
  // units of either).
  const double least = 1e-13 * largestA * largestB;
  // The columns' squared norms and the right-hand side -A^T b of the normal equations.
  std::vector<double> norm2(m, 0.0), rhs(m, 0.0);
  for (std::size_t j = 0; j < m; ++j) {
    rhs[j] = -dot(A, j, b);
    for (std::size_t e = A.start[j]; e < A.start[j + 1]; ++e) norm2[j] += A.value[e] * A.value[e];
  }
  PassiveFactor factor(A);
  std::vector<bool> passive(m, false), stuck(m, false);
  std::vector<double> residual(rows), correction;
  // The least-squares solution over the passive columns, refined once against A itself (the
  // factor is that of the normal equations): 0 for the other unknowns.
  const auto solvePassive = [&]() {
    const std::size_t k = factor.size();
    std::vector<double> u(k), z(m, 0.0);
    for (std::size_t p = 0; p < k; ++p) u[p] = rhs[factor.column(p)];
    factor.solve(u);
    for (std::size_t r = 0; r < rows; ++r) residual[r] = -b[r];
    for (std::size_t p = 0; p < k; ++p) addColumn(A, factor.column(p), -u[p], residual);
    correction.assign(k, 0.0);
    for (std::size_t p = 0; p < k; ++p) correction[p] = dot(A, factor.column(p), residual);
    factor.solve(correction);
    for (std::size_t p = 0; p < k; ++p) z[factor.column(p)] = u[p] + correction[p];
    return z;
  };
  for (std::size_t j = 0; j < m; ++j)
    if (!sign[j]) {
      passive[j] = true;
      factor.insert(j, norm2[j]);  // a free column in the span of the others keeps 0
    }
  y = solvePassive();
  for (std::size_t outer = 0; outer < 3 * m + 3; ++outer) {
    // The signed column most correlated with the descent of the residual enters.
    for (std::size_t r = 0; r < rows; ++r) residual[r] = b[r];
    for (std::size_t j = 0; j < m; ++j)
      if (y[j] != 0) addColumn(A, j, y[j], residual);
    std::size_t pick = kNone;
    double best = least;
    for (std::size_t j = 0; j < m; ++j) {
      if (passive[j] || stuck[j]) continue;
      const double w = -dot(A, j, residual);
      if (w > best) {
        best = w;
        pick = j;
      }
    }
    if (pick == kNone) break;
    if (!factor.insert(pick, norm2[pick])) {
      stuck[pick] = true;
      continue;
    }
    passive[pick] = true;
    for (std::size_t inner = 0; inner <= m; ++inner) {
      const std::vector<double> z = solvePassive();
      double alpha = 1.0;
      bool blocked = false;
      for (std::size_t j = 0; j < m; ++j)
        if (passive[j] && sign[j] && z[j] <= 0) {
          blocked = true;
          const double d = y[j] - z[j];
          if (d > 0) alpha = std::min(alpha, y[j] / d);
        }
      if (!blocked) {
        y = z;
        break;
      }
      for (std::size_t j = 0; j < m; ++j) y[j] += alpha * (z[j] - y[j]);
      for (std::size_t j = 0; j < m; ++j)
        if (passive[j] && sign[j] && y[j] <= 0) {
          passive[j] = false;
          y[j] = 0;
          factor.remove(j);
          std::fill(stuck.begin(), stuck.end(), false);
        }
    }
  }
  return y;
}

}  // namespace details
}  // namespace qxopt
}  // namespace k4core
}  // namespace qv
