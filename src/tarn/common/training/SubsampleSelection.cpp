/*
 * Chooses a spread-out subset of sample rows by farthest points, by building two competing sets or
 * by the leaves of a tree, and clusters rows by tree leaves. The three selectors share selectWith,
 * which checks the request, prepares a reduced matrix, hands it to the method and maps the
 * returned positions to sample rows. In the farthest-point methods an array holds each row's
 * distance to the set chosen so far, and 0 marks a row as taken. Coinciding rows are taken
 * together, so a result can hold more rows than requested.
 */
#include "tarn/common/training/SubsampleSelection.h"

#include "tarn/common/numerics/CART.h"
#include "tarn/common/training/SelectionPreparation.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/parallel/ThreadJobs.h"
#include "toolbox/parallel/Topology.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

namespace qv {
namespace k4core {
namespace model {

namespace {

namespace ex = ::qv::toolbox::exception;
namespace par = ::qv::toolbox::parallel;
using linalg::IndexVector;
using linalg::Matrix;

constexpr double kEpsilon = 2.220446049250313e-16;
constexpr double kInfinity = std::numeric_limits<double>::infinity();

[[noreturn]] void wrongArgument(const std::string& message) {
  QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(message));
}

// The root is left out because the callers only compare these values with each other or with a
// tolerance that is squared too.
double squaredDistance(int64_t n, const double* a, const double* b) {
  double s = 0.0;
  for (int64_t i = 0; i < n; ++i) s += (a[i] - b[i]) * (a[i] - b[i]);
  return s;
}

// Takes row a into the set whose minimal distances are D, with every row coinciding with
// it; their positions go to out. Returns how many were taken.
int64_t addSelectedPoint(int64_t a, const Matrix& M, double* D, int64_t* out) {
  const int64_t n = M.rows, c = M.cols;
  const double* pa = M.rowPtr(a);
  // Relative to the length of row a: at a norm of 100, rows within about 2.2e-14 count as
  // coinciding.
  const double tol = scaledNorm(pa, nullptr, c) * kEpsilon;
  out[0] = a;
  D[a] = 0.0;
  // Place 0 of out belongs to row a, so the others start at 1. The counter gives each thread a
  // place of its own; the order of coinciding rows therefore depends on the threads.
  std::atomic<int64_t> taken(1);
  par::parallelFor(
      n,
      [&](int64_t b, int64_t e) {
        for (int64_t i = b; i < e; ++i) {
          // Passes over the rows already taken, row a among them, so no row is put out twice and
          // the rest of an nE-sized list is room enough.
          if (!(D[i] > 0.0)) continue;
          const double* pi = M.rowPtr(i);
          double d = 0.0;
          // The partial distance can only grow with further columns, so the loop ends once it
          // reaches the known minimum, which then stays as it is.
          for (int64_t j = 0; j < c && d < D[i]; ++j) {
            const double v = std::fabs(pi[j] - pa[j]);
            d = d == 0.0 ? v : std::hypot(d, v);
          }
          if (d <= tol) {
            D[i] = 0.0;
            out[taken.fetch_add(1)] = i;
          } else if (d < D[i]) {
            D[i] = d;
          }
        }
      },
      par::planStaticParFor(n, c));
  return taken.load();
}

// A position of a largest entry of D (the first in index order when run serially).
int64_t argMax(int64_t n, const double* D) {
  // The number of doubles that fit into the first-level cache, for example 4096 for 32768 bytes.
  // Up to that size a serial scan is used.
  const int64_t cached = std::max<int64_t>(par::l1CacheSize() / 8, 1);
  if (n <= cached) {
    int64_t best = 0;
    for (int64_t i = 1; i < n; ++i)
      if (D[i] > D[best]) best = i;
    return best;
  }
  std::atomic<int64_t> shared(0);
  par::parallelFor(
      n,
      [&](int64_t b, int64_t e) {
        int64_t best = 0;
        for (int64_t i = b; i < e; ++i)
          if (D[i] > D[best]) best = i;
        int64_t current = shared.load();
        // A failed exchange reloads current, so the loop tries again until its own candidate is
        // stored or is no longer larger. Among equal entries the winner depends on the threads.
        while (D[best] > D[current] && !shared.compare_exchange_weak(current, best)) {
        }
      },
      par::planStaticParFor(n, 1));
  return shared.load();
}

std::pair<int64_t, int64_t> ordered(int64_t a, int64_t b) {
  return a < b ? std::make_pair(a, b) : std::make_pair(b, a);
}

// The frame of the three selectors: checks, the share of the non-finite rows, the small
// cases, the prepared matrix and the way back to sample rows.
IndexVector selectWith(int64_t count, const Matrix& X, const Matrix& Y, unsigned projection,
                       const std::function<IndexVector(int64_t, const Matrix&)>& select) {
  if (X.rows != Y.rows)
    wrongArgument((qv::toolbox::text::classicFormat(
                       "The number of vectors in the input dataset %1$d doesn't match number of vectors in "
                       "the output dataset %2$d") %
                   X.rows % Y.rows)
                      .str());
  if (X.rows == 0 || X.cols == 0 || Y.cols == 0) wrongArgument("The dataset given is empty.");
  if (count < 0 || count > X.rows)
    wrongArgument(
        (qv::toolbox::text::classicFormat("The number of vectors requested (%1%) is out of valid [0; %2%] range.") %
         count % X.rows)
            .str());
  // From here on count is only what remains for the finite rows, and firstRows, which refers to
  // the same variable, uses the reduced value.
  FiniteRowsPartition part = partitionFiniteRows(X, Y);
  const bool go = part.reserveNonFiniteShare(count);
  IndexVector positions;
  auto firstRows = [&] {
    IndexVector p(count);
    for (int64_t i = 0; i < count; ++i) p[i] = i;
    return p;
  };
  // Otherwise positions stays empty and mapSelectionBack returns the non-finite share alone.
  if (go) {
    const int64_t nE = part.finite.size > 0 ? part.finite.size : X.rows;
    // With at most two entering rows, or all of them requested, no choice has to be made. The
    // methods can thus rely on at least three rows and on 0 < count < nE.
    if (nE <= 2 || count == nE) {
      positions = firstRows();
    } else {
      Matrix M = assembleSelectionMatrix(X, Y, true, part);
      // No column left means that the rows differ in no usable column, so the first ones serve as
      // well as others.
      positions = M.cols == 0 ? firstRows() : select(count, projectOnPrincipalComponents(M, projection));
    }
  }
  return mapSelectionBack(positions, part);
}

// n must not exceed the length of v.
IndexVector head(const std::vector<int64_t>& v, int64_t n) {
  IndexVector r(n);
  for (int64_t i = 0; i < n; ++i) r[i] = v[static_cast<std::size_t>(i)];
  return r;
}

// Starts from the two rows farthest apart and then adds the row whose nearest chosen row is
// farthest away. For the single-column values 0, 1, 4, 10 and a count of 3, the pair is 0 and 10;
// the distances left are 1 and 4, so the value 4 comes next.
IndexVector kennardStone(int64_t count, const Matrix& M) {
  const int64_t nE = M.rows;
  const std::vector<char> flags(static_cast<std::size_t>(nE), 0);
  const auto [p, q] = details::farthestPair(M, flags);
  // Infinity means that nothing has been chosen yet, so the first point sets a distance for each
  // row.
  std::vector<double> D(static_cast<std::size_t>(nE), kInfinity);
  std::vector<int64_t> out(static_cast<std::size_t>(nE));
  int64_t v = addSelectedPoint(p, M, D.data(), out.data());
  // Row q may have gone in with p already if the two coincide.
  if (D[q] > 0.0) v += addSelectedPoint(q, M, D.data(), out.data() + v);
  while (v < count) {
    const int64_t n = argMax(nE, D.data());
    if (!(D[n] > 0.0)) break;  // every row taken
    v += addSelectedPoint(n, M, D.data(), out.data() + v);
  }
  return head(out, v);
}

// Positions of one leaf of P whose bit is v: the farthest-point selection of target rows
// starting near the leaf's centroid; the others get !v.
std::vector<char> selectFarthestInLeaf(int64_t a, int64_t leaf, const std::vector<int64_t>& rows, const Matrix& P,
                                       bool mark) {
  const int64_t n = static_cast<int64_t>(rows.size()), c = P.cols;
  // A share of none or of all rows needs no search. Afterwards 0 < a < n holds, so the target
  // below is at least 1.
  if (a == 0) return std::vector<char>(static_cast<std::size_t>(n), !mark);
  if (a >= n) return std::vector<char>(static_cast<std::size_t>(n), mark);
  // The smaller side is searched for: with n = 10 and a = 7, three rows are found and get !mark,
  // and the seven others get mark.
  const bool complement = a > n / 2;
  const int64_t target = complement ? n - a : a;
  const bool v = complement ? !mark : mark;
  // A running mean, which avoids a large intermediate sum.
  std::vector<double> centroid(static_cast<std::size_t>(c), 0.0);
  for (int64_t i = 0; i < n; ++i)
    for (int64_t j = 0; j < c; ++j)
      centroid[static_cast<std::size_t>(j)] +=
          (P(rows[static_cast<std::size_t>(i)], j) - centroid[static_cast<std::size_t>(j)]) /
          static_cast<double>(i + 1);
  std::vector<double> dc(static_cast<std::size_t>(n));
  double largest = 0.0;
  for (int64_t i = 0; i < n; ++i) {
    dc[static_cast<std::size_t>(i)] = scaledNorm(P.rowPtr(rows[static_cast<std::size_t>(i)]), centroid.data(), c);
    largest = std::max(largest, dc[static_cast<std::size_t>(i)]);
  }
  // The start is one of the nearest eighth of the rows, rounded up, and changes with the leaf
  // number. For n = 20 there are 3 candidates, and leaf 7 starts from the one of rank 1, the
  // second nearest.
  const int64_t rank = leaf % ((n + 7) / 8);
  std::vector<int64_t> byDistance(static_cast<std::size_t>(n));
  for (int64_t i = 0; i < n; ++i) byDistance[static_cast<std::size_t>(i)] = i;
  std::nth_element(byDistance.begin(), byDistance.begin() + rank, byDistance.end(), [&](int64_t x, int64_t y) {
    return dc[static_cast<std::size_t>(x)] < dc[static_cast<std::size_t>(y)];
  });
  int64_t current = byDistance[static_cast<std::size_t>(rank)];
  // The bound of 1 keeps the tolerance above zero when all rows lie on the centroid.
  const double tol = std::max(largest, 1.0) * kEpsilon;
  std::vector<double> Dm(static_cast<std::size_t>(n), kInfinity);
  // Each round takes the current row and those coinciding with it, then moves to the row farthest
  // from all taken ones. The current row's own distance becomes 0, so every round makes progress
  // and the loop ends.
  for (;;) {
    int64_t zeros = 0;
    const double* pc = P.rowPtr(rows[static_cast<std::size_t>(current)]);
    for (int64_t i = 0; i < n; ++i) {
      double& d = Dm[static_cast<std::size_t>(i)];
      if (d != 0.0) {
        d = std::min(d, scaledNorm(P.rowPtr(rows[static_cast<std::size_t>(i)]), pc, c));
        if (d <= tol) d = 0.0;
      }
      if (d == 0.0) ++zeros;
    }
    // Coinciding rows fall to 0 together, so more than target rows may be marked; the caller
    // counts the marks for this reason.
    if (zeros >= target) break;
    current = 0;
    for (int64_t i = 1; i < n; ++i)
      if (Dm[static_cast<std::size_t>(i)] > Dm[static_cast<std::size_t>(current)]) current = i;
  }
  std::vector<char> bits(static_cast<std::size_t>(n));
  for (int64_t i = 0; i < n; ++i) bits[static_cast<std::size_t>(i)] = Dm[static_cast<std::size_t>(i)] == 0.0 ? v : !v;
  return bits;
}

Matrix rowsOf(const Matrix& a, const std::vector<int64_t>& rows) {
  Matrix m(static_cast<int64_t>(rows.size()), a.cols);
  for (std::size_t i = 0; i < rows.size(); ++i)
    std::copy(a.rowPtr(rows[i]), a.rowPtr(rows[i]) + a.cols, m.rowPtr(static_cast<int64_t>(i)));
  return m;
}

IndexVector cartSelection(int64_t count, const Matrix& P) {
  const int64_t nE = P.rows;
  // When more than half of the rows are requested, the search is for those to leave out. For nE =
  // 100 and count = 70, mark is false and g is 30.
  const bool mark = 2 * count <= nE;
  int64_t g = mark ? count : nE - count;
  // Twice the average number of rows per marked row, rounded up, so a leaf should hold about two
  // marks. For nE = 100 and g = 30 this is 7; with 3 columns the lower bound of 10 wins, which
  // allows at most 10 leaves.
  const int64_t h = (2 * nE + g - 1) / g;
  CartTreeBuilder::SETTINGS settings;
  settings.minLeafSize = static_cast<uint64_t>(std::max<int64_t>(std::min(h, nE), 2 * P.cols + 4));
  const int64_t minLeaf = static_cast<int64_t>(settings.minLeafSize);
  settings.maxLeaves = static_cast<uint64_t>(std::min((nE + minLeaf - 1) / minLeaf, g));
  std::unique_ptr<CartTreeBuilder::PARTITION> partition(CartTreeBuilder::buildPartition(P, P, settings));
  const std::size_t built = partition->leaves.size();
  // The bound is the leaf count before refinement, so the loop runs at most once per leaf of the
  // first tree. It stops early when there are as many leaves as marks.
  for (std::size_t i = 0; i < built && static_cast<int64_t>(partition->leaves.size()) < g; ++i) {
    const auto [begin, size] = partition->leaves[i];
    // A leaf smaller than this cannot be split into two of the least size. Begin and size are
    // copies and stay valid when refineLeaf changes the list.
    if (size < 2 * minLeaf) continue;
    const Matrix rows =
        rowsOf(P, std::vector<int64_t>(partition->order.begin() + begin, partition->order.begin() + begin + size));
    std::unique_ptr<CartTreeBuilder::PARTITION> sub(CartTreeBuilder::buildPartition(rows, rows, settings));
    if (sub->leaves.size() > 1) partition->refineLeaf(static_cast<int64_t>(i), *sub);
  }
  int64_t remaining = nE;
  std::vector<int64_t> result;
  const LeafRowOrder order(P, P);
  for (std::size_t j = 0; j < partition->leaves.size(); ++j) {
    const auto [begin, n] = partition->leaves[j];
    const auto first = partition->order.begin() + begin;
    // The order within a leaf now follows from the data, so ties in the selection do not depend on
    // how the tree arranged its rows.
    std::sort(first, first + n, order);
    const std::vector<int64_t> rows(first, first + n);
    // The leaf's share of the marks still open, in proportion to the rows still open: with g = 30,
    // 100 rows open and a leaf of 20 it is 6. In the last leaf n equals remaining, so whatever is
    // open falls to it.
    const int64_t F = std::min(g * n / remaining, n);
    std::vector<char> bits;
    if (F == n) {
      bits.assign(static_cast<std::size_t>(n), mark);
      g -= std::min(n, g);
    } else {
      bits = selectFarthestInLeaf(F, static_cast<int64_t>(j), rows, P, mark);
      // The marks really set are taken off, not the share asked for, so surplus coinciding rows
      // are made up for in later leaves. The inner minimum keeps g from going below 0.
      g -= std::min<int64_t>(std::count(bits.begin(), bits.end(), static_cast<char>(mark)), g);
    }
    remaining -= n;
    // A set bit means selected in both modes: when mark is false, the marked rows are those left
    // out.
    for (int64_t i = 0; i < n; ++i)
      if (bits[static_cast<std::size_t>(i)]) result.push_back(rows[static_cast<std::size_t>(i)]);
  }
  return head(result, static_cast<int64_t>(result.size()));
}

}  // namespace

namespace details {

// Finds two untaken rows far apart, the smaller index first. One column needs only its extremes
// and small matrices are searched pair by pair, while large ones are searched among coordinate
// extremes only, which gives the best candidate pair but not surely the farthest of all.
std::pair<int64_t, int64_t> farthestPair(const Matrix& M, const std::vector<char>& taken) {
  const int64_t rows = M.rows, c = M.cols;
  std::vector<int64_t> free;
  for (int64_t i = 0; i < rows; ++i)
    if (!taken[static_cast<std::size_t>(i)]) free.push_back(i);
  const int64_t u = static_cast<int64_t>(free.size());
  // With fewer than two free rows both halves of the pair are the same row, or 0 when none is
  // free.
  if (u < 2) return {free.empty() ? 0 : free[0], free.empty() ? 0 : free[0]};
  if (c == 1) {
    int64_t lo = free[0], hi = free[0];
    for (int64_t i : free) {
      if (M(i, 0) < M(lo, 0)) lo = i;
      if (M(i, 0) > M(hi, 0)) hi = i;
    }
    return ordered(lo, hi);
  }
  std::mutex guard;
  std::pair<int64_t, int64_t> best(free[0], free[1]);
  double bestDistance = -1.0;
  // Each thread searches its block alone and comes here with its best pair, so the lock is seldom
  // taken. Equal distances leave the pair that arrived first.
  auto merge = [&](const std::pair<int64_t, int64_t>& pair, double d) {
    std::lock_guard<std::mutex> lock(guard);
    if (d > bestDistance) {
      bestDistance = d;
      best = pair;
    }
  };
  if (c < rows && rows > 512) {
    // Coordinate extremes: the rows at the low end of a coordinate against those at its
    // high end.
    const int64_t m = std::min<int64_t>(((u + 1) / 2 + c - 1) / c, 512);
    // The list keeps its order from one coordinate to the next, and the stable sort resolves ties
    // by that earlier order.
    std::vector<int64_t> L = free;
    for (int64_t e = 0; e < c; ++e) {
      std::stable_sort(L.begin(), L.end(), [&](int64_t a, int64_t b) { return M(a, e) < M(b, e); });
      // Makes sure of one real candidate pair even if the ranges below turn out empty, as they do
      // with two free rows.
      if (e == 0)
        merge({L[0], L[static_cast<std::size_t>(u - 1)]},
              squaredDistance(c, M.rowPtr(L[0]), M.rowPtr(L[static_cast<std::size_t>(u - 1)])));
      // Both ends are stretched over rows equal in this coordinate, without letting the ranges
      // meet, so that ties do not cut off candidates by chance. The places below k are then
      // compared with those above o.
      int64_t k = m;
      while (k + 1 < u && M(L[static_cast<std::size_t>(k + 1)], e) == M(L[static_cast<std::size_t>(k)], e)) ++k;
      int64_t o = u - m;
      while (o - 1 > k && M(L[static_cast<std::size_t>(o - 1)], e) == M(L[static_cast<std::size_t>(o)], e)) --o;
      par::parallelFor(
          k,
          [&](int64_t b, int64_t end) {
            std::pair<int64_t, int64_t> own(-1, -1);
            double ownDistance = -1.0;
            for (int64_t x = b; x < end; ++x)
              for (int64_t y = o + 1; y < u; ++y) {
                const int64_t r = L[static_cast<std::size_t>(x)], s = L[static_cast<std::size_t>(y)];
                const double d = squaredDistance(c, M.rowPtr(r), M.rowPtr(s));
                if (d > ownDistance) {
                  ownDistance = d;
                  own = {r, s};
                }
              }
            if (ownDistance >= 0.0) merge(own, ownDistance);
          },
          par::planStaticParFor(k, c * std::max<int64_t>(u - o - 1, 1)));
    }
    return ordered(best.first, best.second);
  }
  // Each pair is looked at once, with y below x. The work of a row grows with x, which is why the
  // blocks are planned differently here.
  par::parallelFor(
      u,
      [&](int64_t b, int64_t e) {
        std::pair<int64_t, int64_t> own(-1, -1);
        double ownDistance = -1.0;
        for (int64_t x = b; x < e; ++x)
          for (int64_t y = 0; y < x; ++y) {
            const int64_t i = free[static_cast<std::size_t>(x)], j = free[static_cast<std::size_t>(y)];
            const double d = squaredDistance(c, M.rowPtr(j), M.rowPtr(i));
            if (d > ownDistance) {
              ownDistance = d;
              own = {j, i};
            }
          }
        // A block made up of x = 0 alone has no pair and reports nothing.
        if (ownDistance >= 0.0) merge(own, ownDistance);
      },
      par::planGuidedParFor(u, (c * rows + 1) / 2));
  return ordered(best.first, best.second);
}

}  // namespace details

// Grows two sets side by side, each by its own farthest row, and returns only the first; the
// second keeps rows away from it so that both cover the data. M must have at least two rows,
// because the rows 0 and 1 are the default pair.
IndexVector selectByDUPLEX(int64_t count, Matrix M) {
  const int64_t nE = M.rows;
  std::vector<char> flags(static_cast<std::size_t>(nE), 0);
  int64_t p = 0, q = 1;
  std::vector<int64_t> seedsB;
  if (nE >= 3) {
    std::tie(p, q) = details::farthestPair(M, flags);
  }
  if (nE >= 4) {
    flags[static_cast<std::size_t>(p)] = flags[static_cast<std::size_t>(q)] = 1;
    const double np = scaledNorm(M.rowPtr(p), nullptr, M.cols), nq = scaledNorm(M.rowPtr(q), nullptr, M.cols);
    // The tolerance is epsilon times the larger squared norm, since it is compared with squared
    // distances.
    const double w = std::max(np * np, nq * nq) * kEpsilon;
    int64_t coinciding = 0;
    for (int64_t r = 0; r < nE; ++r) {
      if (flags[static_cast<std::size_t>(r)]) continue;
      if (squaredDistance(M.cols, M.rowPtr(p), M.rowPtr(r)) <= w ||
          squaredDistance(M.cols, M.rowPtr(q), M.rowPtr(r)) <= w) {
        flags[static_cast<std::size_t>(r)] = 1;
        ++coinciding;
      }
    }
    // The rows that neither belong to the first pair nor coincide with it. They decide how the
    // second set starts.
    const int64_t e = nE - 2 - coinciding;
    if (e >= 2) {
      const auto [r, s] = details::farthestPair(M, flags);
      seedsB = {r, s};
      // More remains only when rows are left after the second pair.
      if (e == 2) seedsB.clear();
    } else if (e == 1) {
      // A single row left: it alone starts the counterpart set.
      for (int64_t r = 0; r < nE; ++r)
        if (!flags[static_cast<std::size_t>(r)]) seedsB = {r};
    }
  }
  // Distances to the first and to the second set. An entry is 0 in both arrays once its row is
  // placed in either set, and each placement below must keep this.
  std::vector<double> DA(static_cast<std::size_t>(nE), kInfinity), DB(static_cast<std::size_t>(nE), kInfinity);
  std::vector<int64_t> outA(static_cast<std::size_t>(nE)), outB(static_cast<std::size_t>(nE));
  int64_t nA = addSelectedPoint(p, M, DA.data(), outA.data());
  if (DA[static_cast<std::size_t>(q)] > 0.0) nA += addSelectedPoint(q, M, DA.data(), outA.data() + nA);
  // Without a second set the first pair and its coinciding rows are the whole answer.
  if (seedsB.empty()) return head(outA, nA);
  for (int64_t i = 0; i < nA; ++i) DB[static_cast<std::size_t>(outA[static_cast<std::size_t>(i)])] = 0.0;
  int64_t nB = 0;
  for (int64_t s : seedsB) {
    // The second seed may have been taken along with the first one.
    if (!(DB[static_cast<std::size_t>(s)] > 0.0)) continue;
    // The list is overwritten from its start each time: the second set is not returned, so only
    // its size and the zeros in DA matter.
    const int64_t taken = addSelectedPoint(s, M, DB.data(), outB.data());
    for (int64_t i = 0; i < taken; ++i) DA[static_cast<std::size_t>(outB[static_cast<std::size_t>(i)])] = 0.0;
    nB += taken;
  }
  while (nA < count && nA + nB < nE) {
    // Delta is the imbalance against the ratio count to nE - count if the second set gets the next
    // row, and delta - nE is the imbalance if the first one does. For nE = 10, count = 6 and two
    // rows in each set these are 10 and 0, so the first set is served.
    const double delta = static_cast<double>(nB + 1) * static_cast<double>(count) -
                         static_cast<double>(nE - count) * static_cast<double>(nA);
    const bool toB = std::fabs(delta) < std::fabs(delta - static_cast<double>(nE));
    std::vector<double>& own = toB ? DB : DA;
    std::vector<double>& other = toB ? DA : DB;
    const int64_t n = argMax(nE, own.data());
    if (!(own[static_cast<std::size_t>(n)] > 0.0)) break;  // every row placed
    int64_t* out = toB ? outB.data() : outA.data() + nA;
    const int64_t taken = addSelectedPoint(n, M, own.data(), out);
    // Bars the other set from the rows just placed.
    for (int64_t i = 0; i < taken; ++i) other[static_cast<std::size_t>(out[i])] = 0.0;
    (toB ? nB : nA) += taken;
  }
  return head(outA, nA);
}

// Mode 1 allows up to 20 principal components; the tree-based selector below uses mode 0 with up
// to 10.
IndexVector selectSubsampleKennardStone(int64_t count, const Matrix& X, const Matrix& Y) {
  return selectWith(count, X, Y, 1, kennardStone);
}

IndexVector selectSubsampleDUPLEX(int64_t count, const Matrix& X, const Matrix& Y) {
  return selectWith(count, X, Y, 1, [](int64_t n, const Matrix& M) { return selectByDUPLEX(n, M); });
}

IndexVector selectSubsampleCART(const int64_t count, const Matrix& X, const Matrix& Y) {
  return selectWith(count, X, Y, 0, cartSelection);
}

// The tree is grown on the principal components, but the centres are means of the original columns
// of X, so they need no way back. Rows with invalid values take no part and keep the label -1.
Matrix clusterizeCART(int64_t k, const Matrix& X, IndexVector* labels) {
  const int64_t rows = X.rows;
  if (rows == 0 || X.cols == 0) wrongArgument("The dataset given is empty.");
  if (k < 0 || k > rows)
    wrongArgument(
        (qv::toolbox::text::classicFormat("The number of clusters requested (%1%) is out of valid [0; %2%] range.") %
         k % rows)
            .str());
  // Every label starts as "no cluster", so that none is left unset.
  if (labels) {
    // A vector of the right length is filled in its existing storage; otherwise a new one takes
    // its place.
    if (labels->size != rows) *labels = IndexVector(rows);
    labels->fill(-1);
  }
  const std::vector<bool> valid = findFiniteRows(X);
  std::vector<int64_t> finite;
  for (int64_t r = 0; r < rows; ++r)
    if (valid[static_cast<std::size_t>(r)]) finite.push_back(r);
  const int64_t f = static_cast<int64_t>(finite.size());
  const Matrix R = f < rows ? rowsOf(X, finite) : X;
  if (R.rows <= 1) return R;
  const Matrix P = projectOnPrincipalComponents(R, 1);
  CartTreeBuilder::SETTINGS settings;
  settings.minLeafSize = static_cast<uint64_t>(2 * X.cols + 3);
  settings.maxLeaves = static_cast<uint64_t>(k);
  std::unique_ptr<CartTreeBuilder::PARTITION> partition(CartTreeBuilder::buildPartition(P, P, settings));
  // No more than k leaves become clusters. For k = 0 the centres have no row.
  const int64_t c = std::min<int64_t>(static_cast<int64_t>(partition->leaves.size()), k);
  Matrix centres(c, X.cols, 0.0);
  std::vector<int64_t> positionLabels(static_cast<std::size_t>(R.rows), -1);
  for (int64_t i = 0; i < c; ++i) {
    const auto [begin, size] = partition->leaves[static_cast<std::size_t>(i)];
    for (int64_t t = 0; t < size; ++t) {
      const int64_t r = partition->order[static_cast<std::size_t>(begin + t)];
      // A running mean over the leaf: its first row replaces the 0 and each further one moves the
      // centre by its part.
      for (int64_t j = 0; j < X.cols; ++j) centres(i, j) += (R(r, j) - centres(i, j)) / static_cast<double>(t + 1);
      positionLabels[static_cast<std::size_t>(r)] = i;
    }
  }
  if (labels) {
    // Labels exist per finite row and are spread over all rows from the end. With the finite rows
    // 0, 2 and 3, row 3 gets position 2, row 2 position 1, row 1 gets -1 and row 0 position 0.
    int64_t next = f;
    for (int64_t r = rows; r-- > 0;)
      (*labels)[r] = valid[static_cast<std::size_t>(r)] ? positionLabels[static_cast<std::size_t>(--next)] : -1;
  }
  return centres;
}

}  // namespace model
}  // namespace k4core
}  // namespace qv
