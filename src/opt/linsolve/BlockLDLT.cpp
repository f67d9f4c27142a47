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

// The pivots of one panel and what the factorization keeps of them until their updates of
// the rest of the matrix are applied.
struct BlockLDLT::Panel {
  int64_t start = 0;
  // The panel's blocks are blocks_[firstBlock, firstBlock + done).
  size_t firstBlock = 0;
  size_t done = 0;
  // Column c holds the pivot column start + c as it was before scaling (rows below it).
  Eigen::MatrixXd w;
  // Positions whose entries already carry every update of the panel: the pivots, and the
  // variables an exchange has moved (an update's product takes its factors by the order of
  // the two positions at the time, so it is applied before the move).
  std::vector<char> exact;
  // The diagonal with every update of the panel.
  Eigen::VectorXd diagonal;
  // One line of the remaining matrix as updated (line()), of position lineOf (-1: none).
  // Giving a position its updates keeps the line of another valid: the shared entry gets
  // the value the line holds for it.
  Eigen::VectorXd values;
  int64_t lineOf = -1;
};

namespace {

constexpr int64_t kPanelPivots = 16;

}  // namespace

// The entries (max(o, r), min(o, r)) for o in [k, n), o != r, with every update of the
// panel, into panel.values[o]; panel.values[r] the updated diagonal entry.
void BlockLDLT::line(Panel& panel, int64_t k, int64_t r) const {
  if (panel.lineOf == r) return;
  panel.lineOf = r;
  const int64_t n = size();
  Eigen::VectorXd& v = panel.values;
  for (int64_t o = k; o < r; ++o) v[o] = matrix_(r, o);
  v[r] = panel.diagonal[r];
  const int64_t below = n - r - 1;
  v.segment(r + 1, below) = matrix_.col(r).segment(r + 1, below);
  if (panel.exact[static_cast<size_t>(r)]) return;
  for (size_t b = 0; b < panel.done; ++b) {
    const Block& block = blocks_[panel.firstBlock + b];
    const int64_t q = block.start, c = q - panel.start;
    // Row r, columns [k, r): the column's factor times r's pivot column.
    auto row = v.segment(k, r - k).array();
    const auto l0 = matrix_.col(q).segment(k, r - k).array();
    if (block.size == 1) {
      row = (l0 != 0.0).select(row - l0 * panel.w(r, c), row);
    } else {
      const auto l1 = matrix_.col(q + 1).segment(k, r - k).array();
      row -= l0 * panel.w(r, c) + l1 * panel.w(r, c + 1);
    }
    // Column r below the diagonal: r's factor times the rows' pivot columns.
    auto col = v.segment(r + 1, below);
    const double f0 = matrix_(r, q);
    if (block.size == 1) {
      if (f0 != 0.0) col -= f0 * panel.w.col(c).segment(r + 1, below);
    } else {
      col -= f0 * panel.w.col(c).segment(r + 1, below) + matrix_(r, q + 1) * panel.w.col(c + 1).segment(r + 1, below);
    }
  }
  for (int64_t o = k; o < n; ++o) {
    if (o != r && panel.exact[static_cast<size_t>(o)]) v[o] = o < r ? matrix_(r, o) : matrix_(o, r);
  }
}

// Gives the entries of position r every update of the panel.
void BlockLDLT::freshen(Panel& panel, int64_t k, int64_t r) {
  if (panel.exact[static_cast<size_t>(r)]) return;
  line(panel, k, r);
  const int64_t n = size();
  for (int64_t o = k; o < r; ++o) matrix_(r, o) = panel.values[o];
  matrix_(r, r) = panel.diagonal[r];
  matrix_.col(r).segment(r + 1, n - r - 1) = panel.values.segment(r + 1, n - r - 1);
  panel.exact[static_cast<size_t>(r)] = 1;
}

std::pair<int64_t, double> BlockLDLT::offDiagonalMaximum(Panel& panel, int64_t k, int64_t r) const {
  const int64_t n = size();
  line(panel, k, r);
  const Eigen::VectorXd& v = panel.values;
  int64_t columnAt = -1;
  double columnMax = -1.0;
  for (int64_t i = r + 1; i < n; ++i) {
    const double a = std::fabs(v[i]);
    if (a > columnMax) {
      columnMax = a;
      columnAt = i;
    }
  }
  int64_t rowAt = -1;
  double rowMax = -1.0;
  for (int64_t j = k; j < r; ++j) {
    const double a = std::fabs(v[j]);
    if (a > rowMax) {
      rowMax = a;
      rowAt = j;
    }
  }
  if (columnAt < 0 || (rowAt >= 0 && rowMax > columnMax)) return {rowAt, rowMax};
  return {columnAt, columnMax};
}

void BlockLDLT::choosePivot(Panel& panel, int64_t k, int64_t& order, int64_t& p1, int64_t& p2) const {
  const int64_t n = size();
  order = 1;
  p1 = k;
  p2 = k;
  if (k == n - 1) return;
  int64_t a = k;
  double e = -1.0;
  for (int64_t i = k; i < n; ++i) {
    const double v = std::fabs(panel.diagonal[i]);
    if (v > e) {
      e = v;
      a = i;
    }
  }
  const auto first = offDiagonalMaximum(panel, k, a);
  const int64_t f = first.first;
  const double h = first.second;
  p1 = a;
  if (e >= kAlpha * h && e > 0.0) return;
  int64_t o = f, t = a;
  double u = h;
  int64_t bestO = f, bestG = a;
  double best = h;
  for (int64_t step = 0; step < n - k - 1; ++step) {
    const auto next = offDiagonalMaximum(panel, k, o);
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

// Keeps the pivot columns (A21) of the block just made, stores L21 = A21 S in their place
// (S the block's inverse), and applies the block's update -L21 A21^T to the diagonal and to
// the entries of the exact positions; the other entries receive it in updateTrailing().
void BlockLDLT::eliminate(Panel& panel, int64_t k, int64_t order) {
  const int64_t n = size();
  const Eigen::MatrixXd& inverse = blocks_.back().inverse;
  const int64_t t = k + order, m = n - t, c = k - panel.start;
  if (order == 1) {
    const double s = inverse(0, 0);
    panel.w.col(c).segment(t, m) = matrix_.col(k).segment(t, m);
    matrix_.col(k).segment(t, m) *= s;
  } else {
    const double s00 = inverse(0, 0), s10 = inverse(1, 0), s11 = inverse(1, 1);
    panel.w.col(c).segment(t, m) = matrix_.col(k).segment(t, m);
    panel.w.col(c + 1).segment(t, m) = matrix_.col(k + 1).segment(t, m);
    for (int64_t j = t; j < n; ++j) {
      const double a0 = panel.w(j, c), a1 = panel.w(j, c + 1);
      matrix_(j, k) = s00 * a0 + s10 * a1;
      matrix_(j, k + 1) = s10 * a0 + s11 * a1;
    }
  }
  ++panel.done;
  panel.lineOf = -1;
  // The update of entry (i, j), i >= j, is L(j) A21(i).
  auto term = [&](int64_t i, int64_t j, double& value) {
    if (order == 1) {
      const double l = matrix_(j, k);
      if (l != 0.0) value -= l * panel.w(i, c);
    } else {
      value -= matrix_(j, k) * panel.w(i, c) + matrix_(j, k + 1) * panel.w(i, c + 1);
    }
  };
  for (int64_t i = t; i < n; ++i) term(i, i, panel.diagonal[i]);
  for (int64_t e = t; e < n; ++e) {
    if (!panel.exact[static_cast<size_t>(e)]) continue;
    for (int64_t o = t; o < e; ++o) {
      if (!panel.exact[static_cast<size_t>(o)]) term(e, o, matrix_(e, o));
    }
    matrix_(e, e) = panel.diagonal[e];
    const int64_t below = n - e - 1;
    auto col = matrix_.col(e).segment(e + 1, below);
    const double f0 = matrix_(e, k);
    if (order == 1) {
      if (f0 != 0.0) col -= f0 * panel.w.col(c).segment(e + 1, below);
    } else {
      col -= f0 * panel.w.col(c).segment(e + 1, below) + matrix_(e, k + 1) * panel.w.col(c + 1).segment(e + 1, below);
    }
  }
}

namespace {

// Four doubles: the compiler maps them to the widest unit the function is built for.
typedef double Lanes __attribute__((vector_size(32)));

// The panel's pivot columns as the trailing update reads them: block b covers the columns
// [first[b], first[b] + size[b]) of w (column-major, leading dimension ld).
struct PanelView {
  const double* w;
  int64_t ld;
  const int64_t* first;
  const int64_t* size;
  size_t blocks;
};

// C columns (c[q], factors f[q], one per pivot column, as in w) from row `from` to row
// `to`: each entry minus, block after block, its factor times the pivot columns; a block of
// order one whose factor is zero leaves the entry alone, as in an update that skips such a
// product (Check false: no factor of an order-one block is zero). Every entry gets the same
// operations whatever C is; more columns at a time keep more independent subtractions in
// flight.
template <int C, bool Check>
__attribute__((always_inline)) inline void trailingRows(const PanelView& p, const double* const* f, double* const* c,
                                                        int64_t from, int64_t to) {
  int64_t i = from;
  for (; i + 8 <= to; i += 8) {
    Lanes a[C], b[C];
    for (int q = 0; q < C; ++q) {
      __builtin_memcpy(&a[q], c[q] + i, sizeof a[q]);
      __builtin_memcpy(&b[q], c[q] + i + 4, sizeof b[q]);
    }
    for (size_t k = 0; k < p.blocks; ++k) {
      const int64_t j = p.first[k];
      const double* w = p.w + j * p.ld + i;
      Lanes w0, v0;
      __builtin_memcpy(&w0, w, sizeof w0);
      __builtin_memcpy(&v0, w + 4, sizeof v0);
      if (p.size[k] == 1) {
        for (int q = 0; q < C; ++q) {
          const double g = f[q][j];
          if (!Check || g != 0.0) {
            a[q] -= g * w0;
            b[q] -= g * v0;
          }
        }
      } else {
        Lanes w1, v1;
        __builtin_memcpy(&w1, w + p.ld, sizeof w1);
        __builtin_memcpy(&v1, w + p.ld + 4, sizeof v1);
        for (int q = 0; q < C; ++q) {
          const double g0 = f[q][j], g1 = f[q][j + 1];
          a[q] -= g0 * w0 + g1 * w1;
          b[q] -= g0 * v0 + g1 * v1;
        }
      }
    }
    for (int q = 0; q < C; ++q) {
      __builtin_memcpy(c[q] + i, &a[q], sizeof a[q]);
      __builtin_memcpy(c[q] + i + 4, &b[q], sizeof b[q]);
    }
  }
  for (; i < to; ++i) {
    for (int q = 0; q < C; ++q) {
      double v = c[q][i];
      for (size_t k = 0; k < p.blocks; ++k) {
        const int64_t j = p.first[k];
        const double w0 = p.w[j * p.ld + i];
        if (p.size[k] == 1) {
          if (!Check || f[q][j] != 0.0) v -= f[q][j] * w0;
        } else {
          v -= f[q][j] * w0 + f[q][j + 1] * p.w[(j + 1) * p.ld + i];
        }
      }
      c[q][i] = v;
    }
  }
}

constexpr int kGroup = 2;

// The columns [k, n) of a (column-major n x n, lower triangle) below their diagonals, kGroup
// at a time; `skip` marks the columns to leave alone and factors(j) gives column j's factors.
// A group's columns take the rows above the last one's diagonal on their own.
template <class Factors>
__attribute__((always_inline)) inline void trailingColumns(const PanelView& p, double* a, int64_t n, int64_t k,
                                                           const std::vector<char>& skip, Factors factors) {
  int64_t j = k;
  while (j < n) {
    int64_t columns[kGroup];
    int count = 0;
    for (; j < n && count < kGroup; ++j) {
      if (!skip[static_cast<size_t>(j)]) columns[count++] = j;
    }
    if (count == 0) break;
    const double* f[kGroup];
    double* c[kGroup];
    for (int q = 0; q < count; ++q) {
      f[q] = factors(columns[q]);
      c[q] = a + columns[q] * n;
    }
    bool zero = false;
    for (size_t b = 0; b < p.blocks; ++b) {
      if (p.size[b] != 1) continue;
      for (int q = 0; q < count; ++q) zero = zero || f[q][p.first[b]] == 0.0;
    }
    const int64_t last = columns[count - 1];
    for (int q = 0; q + 1 < count; ++q) trailingRows<1, true>(p, f + q, c + q, columns[q], last);
    if (count == kGroup && !zero) {
      trailingRows<kGroup, false>(p, f, c, last, n);
    } else if (count == kGroup) {
      trailingRows<kGroup, true>(p, f, c, last, n);
    } else {
      for (int q = 0; q < count; ++q) trailingRows<1, true>(p, f + q, c + q, last, n);
    }
  }
}

template <class Factors>
__attribute__((target("avx"))) void trailingColumnsWide(const PanelView& p, double* a, int64_t n, int64_t k,
                                                        const std::vector<char>& skip, Factors factors) {
  trailingColumns(p, a, n, k, skip, factors);
}

bool hasAvx() {
  static const bool avx = __builtin_cpu_supports("avx");
  return avx;
}

}  // namespace

// Applies the panel's updates to the entries of the remaining columns [k, n) that do not
// have them yet, each entry's products in the order of the pivots.
void BlockLDLT::updateTrailing(Panel& panel, int64_t k) {
  const int64_t n = size();
  std::vector<int64_t> exact;
  for (int64_t i = k; i < n; ++i) {
    if (panel.exact[static_cast<size_t>(i)]) exact.push_back(i);
  }
  // The rows of the exact positions are kept and put back.
  Eigen::MatrixXd kept(static_cast<Eigen::Index>(exact.size()), n);
  for (size_t e = 0; e < exact.size(); ++e) kept.row(static_cast<Eigen::Index>(e)) = matrix_.row(exact[e]);
  std::vector<int64_t> first(panel.done), order(panel.done);
  for (size_t b = 0; b < panel.done; ++b) {
    first[b] = blocks_[panel.firstBlock + b].start - panel.start;
    order[b] = blocks_[panel.firstBlock + b].size;
  }
  // Row j of the panel's factors, gathered: factors(j)[c] = L(j, start + c).
  const int64_t columns = k - panel.start;
  Eigen::MatrixXd factorRows = matrix_.block(0, panel.start, n, columns).transpose();
  const PanelView view{panel.w.data(), panel.w.rows(), first.data(), order.data(), panel.done};
  auto factors = [&](int64_t j) { return factorRows.data() + j * columns; };
  if (hasAvx()) {
    trailingColumnsWide(view, matrix_.data(), n, k, panel.exact, factors);
  } else {
    trailingColumns(view, matrix_.data(), n, k, panel.exact, factors);
  }
  for (size_t e = 0; e < exact.size(); ++e) {
    for (int64_t j = k; j < exact[e]; ++j) matrix_(exact[e], j) = kept(static_cast<Eigen::Index>(e), j);
  }
}

void BlockLDLT::factorizeFrom(int64_t k) {
  const int64_t n = size();
  Panel panel;
  panel.w.resize(n, kPanelPivots + 1);
  panel.values.resize(n);
  // Moves the variable at p to position k (p >= k), both first given the panel's updates.
  auto bringTo = [&](int64_t to, int64_t p) {
    freshen(panel, k, p);
    freshen(panel, k, to);
    if (p == to) return;
    panel.lineOf = -1;
    exchange(to, p);
    panel.w.row(to).swap(panel.w.row(p));
    std::swap(panel.diagonal[to], panel.diagonal[p]);
    transpositions_.emplace_back(to, p);
  };
  while (k < n) {
    panel.start = k;
    panel.firstBlock = blocks_.size();
    panel.done = 0;
    panel.exact.assign(static_cast<size_t>(n), 0);
    panel.diagonal = matrix_.diagonal();
    panel.lineOf = -1;
    while (k < n && k - panel.start < kPanelPivots) {
      int64_t order = 1, p1 = k, p2 = k;
      choosePivot(panel, k, order, p1, p2);
      bringTo(k, p1);
      if (order == 2) bringTo(k + 1, p2);
      makeBlock(k, order);
      eliminate(panel, k, order);
      k += order;
    }
    updateTrailing(panel, k);
  }
}

BlockLDLT& BlockLDLT::compute(const Eigen::MatrixXd& A) { return compute(Eigen::MatrixXd(A)); }

BlockLDLT& BlockLDLT::compute(Eigen::MatrixXd&& A) {
  if (A.rows() != A.cols()) throw Exception("BlockLDLT: matrix is not square");
  matrix_ = std::move(A);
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
