#include "opt/linsolve/BlockLDLT.h"

#include "opt/common/OptException.h"

#include <Eigen/LU>

#include <cmath>
#include <string>

namespace qx {
namespace opt {

namespace {

// (1 + sqrt(17)) / 8 to fifteen significant digits, as a literal.
constexpr double kAlpha = 0.640388203202208;
// Eigenvalues of D at most this in magnitude count as zero.
constexpr double kZero = 2.220446049250313e-16;

void countEigenvalue(double s, BlockLDLT::Block& block) {
  if (std::fabs(s) <= kZero) {
    ++block.zeroCount;
  } else if (s > 0.0) {
    ++block.positiveCount;
  } else {
    ++block.negativeCount;
  }
}

}  // namespace

void BlockLDLT::requireComputed(const char* operation) const {
  if (!isComputed_) throw Exception(std::string("BlockLDLT: ") + operation + " before compute");
}

int64_t BlockLDLT::positiveCount() const {
  int64_t c = 0;
  for (const Block& b : blocks_) c += b.positiveCount;
  return c;
}

int64_t BlockLDLT::negativeCount() const {
  int64_t c = 0;
  for (const Block& b : blocks_) c += b.negativeCount;
  return c;
}

int64_t BlockLDLT::zeroCount() const {
  int64_t c = 0;
  for (const Block& b : blocks_) c += b.zeroCount;
  return c;
}

int64_t BlockLDLT::twoByTwoCount() const {
  int64_t c = 0;
  for (const Block& b : blocks_) c += b.size == 2 ? 1 : 0;
  return c;
}

std::pair<int64_t, double> BlockLDLT::offDiagonalMaximum(int64_t k, int64_t r) const {
  const int64_t n = size();
  int64_t columnAt = -1;
  double columnMax = -1.0;
  for (int64_t i = r + 1; i < n; ++i) {
    const double v = std::fabs(matrix_(i, r));
    if (v > columnMax) {
      columnMax = v;
      columnAt = i;
    }
  }
  int64_t rowAt = -1;
  double rowMax = -1.0;
  for (int64_t j = k; j < r; ++j) {
    const double v = std::fabs(matrix_(r, j));
    if (v > rowMax) {
      rowMax = v;
      rowAt = j;
    }
  }
  if (columnAt < 0 || (rowAt >= 0 && rowMax > columnMax)) return {rowAt, rowMax};
  return {columnAt, columnMax};
}

void BlockLDLT::choosePivot(int64_t k, int64_t& order, int64_t& p1, int64_t& p2) const {
  const int64_t n = size();
  order = 1;
  p1 = k;
  p2 = k;
  if (k == n - 1) return;
  int64_t a = k;
  double e = -1.0;
  for (int64_t i = k; i < n; ++i) {
    const double v = std::fabs(matrix_(i, i));
    if (v > e) {
      e = v;
      a = i;
    }
  }
  const auto first = offDiagonalMaximum(k, a);
  const int64_t f = first.first;
  const double h = first.second;
  p1 = a;
  if (e >= kAlpha * h && e > 0.0) return;
  int64_t o = f, t = a;
  double u = h;
  int64_t bestO = f, bestG = a;
  double best = h;
  for (int64_t step = 0; step < n - k - 1; ++step) {
    const auto next = offDiagonalMaximum(k, o);
    const int64_t g = next.first;
    const double uNext = next.second;
    if (uNext == u) {
      order = 2;
      p1 = std::min(o, t);
      p2 = std::max(o, t);
      return;
    }
    if (uNext > best) {
      best = uNext;
      bestO = o;
      bestG = g;
    }
    t = o;
    o = g;
    u = uNext;
  }
  if (e >= kAlpha * best) {
    p1 = a;
    return;
  }
  order = 2;
  p1 = std::min(bestO, bestG);
  p2 = std::max(bestO, bestG);
}

void BlockLDLT::exchange(int64_t k, int64_t p) {
  if (k == p) return;
  const int64_t n = size();
  for (int64_t j = 0; j < k; ++j) std::swap(matrix_(k, j), matrix_(p, j));
  for (int64_t i = k + 1; i < p; ++i) std::swap(matrix_(i, k), matrix_(p, i));
  std::swap(matrix_(k, k), matrix_(p, p));
  for (int64_t i = p + 1; i < n; ++i) std::swap(matrix_(i, k), matrix_(i, p));
}

void BlockLDLT::makeBlock(int64_t k, int64_t order) {
  Block block;
  block.start = k;
  block.size = order;
  if (order == 1) {
    const double d = matrix_(k, k);
    countEigenvalue(d, block);
    block.inverse = Eigen::MatrixXd::Constant(1, 1, block.zeroCount ? 0.0 : 1.0 / d);
  } else {
    const double a = matrix_(k, k), c = matrix_(k + 1, k + 1), b = matrix_(k + 1, k);
    const double r = std::sqrt(4.0 * b * b + (a - c) * (a - c));
    countEigenvalue(a + c - r, block);
    countEigenvalue(a + c + r, block);
    Eigen::Matrix2d m;
    m << a, b, b, c;
    if (block.zeroCount == 0) {
      block.inverse = Eigen::PartialPivLU<Eigen::MatrixXd>(Eigen::MatrixXd(m)).inverse();
    } else if (block.zeroCount == 1) {
      block.inverse = m / ((a + c) * (a + c));
    } else {
      block.inverse = Eigen::MatrixXd::Zero(2, 2);
    }
    block.inverse(0, 1) = b;
    matrix_(k + 1, k) = 0.0;
  }
  blocks_.push_back(block);
}

// Subtracts W A21^T from the lower triangle of the trailing block, W = A21 S, column by
// column, and stores W in place of A21.
void BlockLDLT::eliminate(int64_t k, int64_t order, int64_t m) {
  const Eigen::MatrixXd& inverse = blocks_.back().inverse;
  const int64_t t = k + order;
  if (order == 1) {
    const double s = inverse(0, 0);
    auto c = matrix_.col(k).segment(t, m);
    for (int64_t j = 0; j < m; ++j) {
      const double w = s * c[j];
      if (w != 0.0) matrix_.col(t + j).segment(t + j, m - j) -= w * c.tail(m - j);
    }
    c *= s;
    return;
  }
  const double s00 = inverse(0, 0), s10 = inverse(1, 0), s11 = inverse(1, 1);
  auto c0 = matrix_.col(k).segment(t, m);
  auto c1 = matrix_.col(k + 1).segment(t, m);
  for (int64_t j = 0; j < m; ++j) {
    const double w0 = s00 * c0[j] + s10 * c1[j];
    const double w1 = s10 * c0[j] + s11 * c1[j];
    matrix_.col(t + j).segment(t + j, m - j) -= w0 * c0.tail(m - j) + w1 * c1.tail(m - j);
  }
  for (int64_t j = 0; j < m; ++j) {
    const double a0 = c0[j], a1 = c1[j];
    c0[j] = s00 * a0 + s10 * a1;
    c1[j] = s10 * a0 + s11 * a1;
  }
}

void BlockLDLT::factorizeFrom(int64_t k) {
  const int64_t n = size();
  while (k < n) {
    int64_t order = 1, p1 = k, p2 = k;
    choosePivot(k, order, p1, p2);
    exchange(k, p1);
    if (p1 != k) transpositions_.emplace_back(k, p1);
    if (order == 2) {
      exchange(k + 1, p2);
      if (p2 != k + 1) transpositions_.emplace_back(k + 1, p2);
    }
    makeBlock(k, order);
    const int64_t m = n - k - order;
    if (m > 0) eliminate(k, order, m);
    k += order;
  }
}

BlockLDLT& BlockLDLT::compute(const Eigen::MatrixXd& A) {
  if (A.rows() != A.cols()) throw Exception("BlockLDLT: matrix is not square");
  matrix_ = A;
  isComputed_ = false;
  transpositions_.clear();
  blocks_.clear();
  factorizeFrom(0);
  isComputed_ = true;
  return *this;
}

void BlockLDLT::applyTranspositions(Eigen::VectorXd& x, bool reverse) const {
  if (reverse) {
    for (auto it = transpositions_.rbegin(); it != transpositions_.rend(); ++it) std::swap(x[it->first], x[it->second]);
  } else {
    for (const auto& t : transpositions_) std::swap(x[t.first], x[t.second]);
  }
}

void BlockLDLT::applyBlocks(Eigen::VectorXd& y) const {
  for (const Block& b : blocks_) {
    if (b.size == 1) {
      y[b.start] *= b.inverse(0, 0);
    } else {
      const double y0 = y[b.start], y1 = y[b.start + 1];
      const double s00 = b.inverse(0, 0), s10 = b.inverse(1, 0), s11 = b.inverse(1, 1);
      y[b.start] = s00 * y0 + s10 * y1;
      y[b.start + 1] = s10 * y0 + s11 * y1;
    }
  }
}

Eigen::VectorXd BlockLDLT::solve(const Eigen::VectorXd& b) const {
  requireComputed("solve");
  if (b.size() != size()) throw Exception("BlockLDLT: right-hand side of wrong length");
  Eigen::VectorXd x = b;
  applyTranspositions(x, false);
  matrix_.triangularView<Eigen::UnitLower>().solveInPlace(x);
  applyBlocks(x);
  matrix_.triangularView<Eigen::UnitLower>().transpose().solveInPlace(x);
  applyTranspositions(x, true);
  return x;
}

void BlockLDLT::update(const Eigen::VectorXd& v) {
  requireComputed("update");
  const int64_t n = size();
  if (v.size() != n + 1) throw Exception("BlockLDLT: update vector of wrong length");
  Eigen::VectorXd w = v.head(n);
  applyTranspositions(w, false);
  matrix_.triangularView<Eigen::UnitLower>().solveInPlace(w);
  Eigen::VectorXd y = w;
  applyBlocks(y);
  const double pi = v[n] - w.dot(y);
  matrix_.conservativeResize(n + 1, n + 1);
  matrix_.col(n).setZero();
  matrix_.row(n).head(n) = y.transpose();
  matrix_(n, n) = pi;
  makeBlock(n, 1);
}

std::vector<int64_t> BlockLDLT::positions() const {
  std::vector<int64_t> position(static_cast<size_t>(size()));
  for (size_t i = 0; i < position.size(); ++i) position[i] = static_cast<int64_t>(i);
  for (auto it = transpositions_.rbegin(); it != transpositions_.rend(); ++it) {
    std::swap(position[static_cast<size_t>(it->first)], position[static_cast<size_t>(it->second)]);
  }
  return position;
}

void BlockLDLT::setTranspositions(const std::vector<int64_t>& position) {
  transpositions_.clear();
  std::vector<bool> used(position.size(), false);
  for (size_t i = 0; i < position.size(); ++i) {
    if (used[i] || position[i] == static_cast<int64_t>(i)) continue;
    std::vector<int64_t> cycle{static_cast<int64_t>(i)};
    used[i] = true;
    for (int64_t c = position[i]; c != static_cast<int64_t>(i); c = position[static_cast<size_t>(c)]) {
      cycle.push_back(c);
      used[static_cast<size_t>(c)] = true;
    }
    for (size_t j = cycle.size() - 1; j > 0; --j) transpositions_.emplace_back(cycle[j], cycle[j - 1]);
  }
}

void BlockLDLT::downdate(int64_t index) {
  requireComputed("downdate");
  const int64_t n = size();
  if (index < 0 || index >= n) throw Exception("BlockLDLT: downdate index out of range");
  std::vector<int64_t> position = positions();
  const int64_t q = position[static_cast<size_t>(index)];
  size_t B = 0;
  while (!(blocks_[B].start <= q && q < blocks_[B].start + blocks_[B].size)) ++B;
  const int64_t s0 = blocks_[B].start;
  for (const Block& b : blocks_) {
    if (b.size == 2) matrix_(b.start + 1, b.start) = b.inverse(0, 1);
  }
  while (blocks_.size() > B) {
    const Block& b = blocks_.back();
    const int64_t c = b.start, sz = b.size, m = n - c - sz;
    if (m > 0) {
      const Eigen::MatrixXd Db = matrix_.block(c, c, sz, sz).selfadjointView<Eigen::Lower>();
      const Eigen::MatrixXd L21 = matrix_.block(c + sz, c, m, sz);
      const Eigen::MatrixXd U = L21 * Db;
      matrix_.block(c + sz, c + sz, m, m).triangularView<Eigen::Lower>() += U * L21.transpose();
      matrix_.block(c + sz, c, m, sz) = U;
    }
    blocks_.pop_back();
  }
  // Remove row and column q.
  if (q + 1 < n) {
    matrix_.block(q, 0, n - q - 1, n) = matrix_.block(q + 1, 0, n - q - 1, n).eval();
    matrix_.block(0, q, n, n - q - 1) = matrix_.block(0, q + 1, n, n - q - 1).eval();
  }
  matrix_.conservativeResize(n - 1, n - 1);
  position.erase(position.begin() + index);
  for (int64_t& p : position) {
    if (p > q) --p;
  }
  setTranspositions(position);
  factorizeFrom(s0);
  setTranspositions(positions());
  for (size_t i = 0; i < B; ++i) {
    if (blocks_[i].size == 2) matrix_(blocks_[i].start + 1, blocks_[i].start) = 0.0;
  }
}

}  // namespace opt
}  // namespace qx
