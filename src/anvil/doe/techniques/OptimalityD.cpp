/*
 * Improves a regression design by exchanging its free rows, one at a time, for rows of a candidate
 * set. factorize turns the design into a triangular factor, transformVector uses that factor to
 * map rows to vectors whose dot products are x' A+ y, and the exchange loops score candidates from
 * those products without a new factorisation per candidate. An accepted exchange outdates the
 * factor and the mapped candidates, which a local stale flag records until the next row is scored.
 * Repeated free rows are merged at the end, so the result can have fewer rows than the start.
 */
#include "anvil/doe/techniques/OptimalityD.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "anvil/doe/random/RandomDraws.h"
#include "linalg/Exceptions.h"
#include "linalg/lapack/Lapack.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/parallel/ThreadJobs.h"
#include "toolbox/text/LocaleFreeNumbers.h"

namespace qv {
namespace k4core {
namespace qxdoe {
namespace optimaldesign {

namespace ex = qv::toolbox::exception;
namespace par = qv::toolbox::parallel;

namespace {

// "<pass> / <limit> iteration done. Objective: <value>", the value as a stream writes a
// double by default (six significant digits). Formatted without streams: the passes run
// inside worker jobs, and a stream's first use of its locale's character tables is not
// safe from several threads at once.
std::string passMessage(uint32_t pass, uint32_t limit, double value) {
  return std::to_string(pass) + " / " + std::to_string(limit) +
         " iteration done. Objective: " + qv::toolbox::text::formatG(value);
}

// The running sum is held as scale^2 * ssq, with scale the largest magnitude so far. For (3, 4):
// after 3, scale = 3 and ssq = 1; after 4, ssq = 1 + 9/16 = 1.5625 and scale = 4; the result is 16
// * 1.5625 = 25. An empty or all-zero vector leaves scale at 0 and gives 0.
double squaredNorm(const double* z, int64_t n) {
  // Scaled accumulation, as the Euclidean norm of the BLAS does, against overflow.
  double scale = 0, ssq = 1;
  for (int64_t i = 0; i < n; ++i) {
    // A leading zero would otherwise be divided by a scale that is still 0.
    if (z[i] == 0) continue;
    const double a = std::fabs(z[i]);
    if (scale < a) {
      ssq = 1 + ssq * (scale / a) * (scale / a);
      scale = a;
    } else {
      ssq += (a / scale) * (a / scale);
    }
  }
  return scale * scale * ssq;
}

double dot(const double* a, const double* b, int64_t n) {
  double s = 0;
  for (int64_t i = 0; i < n; ++i) s += a[i] * b[i];
  return s;
}

// The upper triangle of a row-major m x n QR result, k x k with k = min(m, n).
std::vector<double> upperFactor(const std::vector<double>& a, int64_t k, int64_t n) {
  // Below the diagonal a QR result stores its reflectors, not zeros, so only entries with j >= i
  // are copied and the rest stay 0.
  std::vector<double> r(static_cast<std::size_t>(k * k), 0.0);
  for (int64_t i = 0; i < k; ++i)
    for (int64_t j = i; j < k; ++j) r[i * k + j] = a[i * n + j];
  return r;
}

}  // namespace

// Finds the candidate index of a free row by exact comparison of all its columns. The first match
// wins when candidates repeat. A row without a match keeps -1, which makes the exchange loops
// replace it even if the criterion gets worse.
void OptimalityD::locateDesign() {
  const int64_t N = candidateCount(), p = terms;
  freeIndices.assign(static_cast<std::size_t>(freeCount), -1);
  for (int64_t f = 0; f < freeCount; ++f) {
    const double* row = design.data() + (fixedCount + f) * p;
    for (int64_t i = 0; i < N; ++i) {
      if (std::equal(row, row + p, candidateRow(i))) {
        freeIndices[f] = i;
        break;
      }
    }
  }
}

// With X = QR, det(X'X) is the product of the squared diagonal entries of R, so logDet is twice
// the sum of ln |r_ii| and X'X is never formed. For X'X = [[3, 4], [4, 10]], the squares are 3 and
// 10 - 16/3 = 14/3, whose product is the determinant 14. After a call with criterionOnly on a wide
// design, q_ still belongs to an earlier design, so transformVector needs a call with false first.
void OptimalityD::factorize(bool criterionOnly) {
  const int64_t n = rowCount(), p = terms;
  const int64_t q = std::min(n, p);
  wide_ = n < p;
  rank_ = q;
  if (q == 0) {
    // The determinant of an empty matrix is 1, hence a logarithm of 0.
    logDet = 0;
    factor_.clear();
    return;
  }
  // Rows of the matrix factorised: the design (n >= p) or its transpose (n < p).
  const int64_t m = wide_ ? p : n, c = wide_ ? n : p;
  std::vector<double> a(static_cast<std::size_t>(m * c));
  for (int64_t i = 0; i < n; ++i)
    for (int64_t j = 0; j < p; ++j) {
      if (wide_)
        a[j * c + i] = design[i * p + j];
      else
        a[i * c + j] = design[i * p + j];
    }
  std::vector<double> tau(static_cast<std::size_t>(c));
  std::vector<double> work(static_cast<std::size_t>(std::max<int64_t>(1, c) * 64));
  linalg::details::dgeqrf(linalg::CblasRowMajor, m, c, a.data(), c, tau.data(), work.data(),
                          static_cast<int64_t>(work.size()));
  factor_ = upperFactor(a, q, c);
  double g = 0;
  for (int64_t i = 0; i < q; ++i) g = std::max(g, std::fabs(factor_[i * q + i]));
  // The bound is relative to the largest diagonal entry, so that maximum must be known before an
  // entry is raised. A diagonal of (4, 0) becomes (4, 2^-24), and logDet is 2 (2 - 24) ln 2 = -44
  // ln 2 instead of -infinity. The later triangular solves then divide by nonzero pivots. If all
  // entries are 0 the bound is 0 too, nothing is raised and logDet is -infinity.
  const double tau0 = g * std::ldexp(1.0, -26);
  double sum = 0;
  for (int64_t i = 0; i < q; ++i) {
    double& r = factor_[i * q + i];
    if (std::fabs(r) < tau0) r = tau0;
    sum += std::log(std::fabs(r));
  }
  logDet = 2 * sum;
  // dorgqr overwrites the array with Q, so the triangular factor has to be copied out before this
  // step.
  if (wide_ && !criterionOnly) {
    linalg::details::dorgqr(linalg::CblasRowMajor, m, c, c, a.data(), c, tau.data(), work.data(),
                            static_cast<int64_t>(work.size()));
    q_ = a;  // p x n
  }
}

// For n >= p, A = R'R and z = R'^-1 x. For n < p, X' = QR and z = R^-1 Q'x, which drops the part
// of x outside the row space of the design, as the pseudo-inverse does. The method writes only z
// and a local vector, so parallel jobs can share one factorisation. z needs room for rank_
// entries.
void OptimalityD::transformVector(const double* x, double* z) const {
  const int64_t q = rank_;
  if (!wide_) {
    // Solve R' z = x (forward substitution on the transpose of the upper factor).
    for (int64_t i = 0; i < q; ++i) {
      double s = x[i];
      for (int64_t k = 0; k < i; ++k) s -= factor_[k * q + i] * z[k];
      z[i] = s / factor_[i * q + i];
    }
    return;
  }
  // y = Q' x, then solve R z = y.
  const int64_t p = terms;
  std::vector<double> y(static_cast<std::size_t>(q), 0.0);
  for (int64_t j = 0; j < p; ++j)
    for (int64_t i = 0; i < q; ++i) y[i] += q_[j * q + i] * x[j];
  // R is upper triangular, so the last unknown is solved first and each earlier one uses those
  // after it.
  for (int64_t i = q - 1; i >= 0; --i) {
    double s = y[i];
    for (int64_t k = i + 1; k < q; ++k) s -= factor_[i * q + k] * z[k];
    z[i] = s / factor_[i * q + i];
  }
}

// Swapping row f for candidate x multiplies det A by (1 - d(f)) (1 + d(x)) + d(x, f)^2, where d(x,
// y) = x' A+ y and d(x) = d(x, x). With one column, rows 1 and 1 give A = 2; replacing one by x =
// 2 gives 0.5 * 3 + 1^2 = 2.5, matching A = 1 + 4 = 5. A weight scales this ratio for its
// candidate. The loop ends after a pass without an exchange, at maxIterations or when progress
// returns false.
void OptimalityD::exchange(const std::vector<double>& weights) {
  const int64_t N = candidateCount(), p = terms;
  // Exchanging a row for itself gives a ratio of exactly 1 before rounding, so the threshold sits
  // slightly above 1 to keep rounding noise from counting as an improvement.
  const double theta = 1.0 + std::sqrt(2.220446049250313e-16);
  // The seed depends only on the candidate count, so restarts after a failed pass are repeatable.
  Engine recovery(static_cast<uint32_t>(uint64_t(N) + 15313u));
  // True while transformed_ and u do not match the design. It starts true so that the first free
  // row triggers the mapping.
  bool stale = true, improved = true;
  uint32_t pass = 0;
  std::vector<double> u(static_cast<std::size_t>(N)), v(static_cast<std::size_t>(N));
  std::vector<double> zf;
  while (improved && pass < maxIterations) {
    improved = false;
    try {
      for (int64_t f = fixedCount; f < rowCount(); ++f) {
        if (stale) {
          factorize(false);
          const int64_t q = rank_;
          transformed_.assign(static_cast<std::size_t>(N * q), 0.0);
          // A job writes only the entries of its own candidates in transformed_ and u, both sized
          // beforehand, so the jobs need no locking.
          par::parallelFor(
              N,
              [&](int64_t begin, int64_t end) {
                for (int64_t i = begin; i < end; ++i) {
                  transformVector(candidateRow(i), &transformed_[static_cast<std::size_t>(i * q)]);
                  u[i] = 1 + squaredNorm(&transformed_[static_cast<std::size_t>(i * q)], q);
                }
              },
              par::planStaticParFor(N, q * (p + q) + 1));
          stale = false;
        }
        const int64_t q = rank_;
        const int64_t m = freeIndices[static_cast<std::size_t>(f - fixedCount)];
        zf.assign(static_cast<std::size_t>(q), 0.0);
        // A row that equals a candidate already has its mapped vector; only an unmatched row has
        // to be mapped here.
        if (m >= 0)
          std::copy_n(&transformed_[static_cast<std::size_t>(m * q)], q, zf.begin());
        else
          transformVector(design.data() + f * p, zf.data());
        const double t = 1 - squaredNorm(zf.data(), q);
        double best = -std::numeric_limits<double>::infinity();
        int64_t bestIndex = -1;
        for (int64_t i = 0; i < N; ++i) {
          const double vi = dot(&transformed_[static_cast<std::size_t>(i * q)], zf.data(), q);
          // A weight of 0 makes the score 0, which cannot pass theta, so that index is not picked
          // for a row that already has a candidate.
          const double delta = (t * u[i] + vi * vi) * weights[static_cast<std::size_t>(i)];
          // The strict comparison keeps the lowest index on a tie.
          if (delta > best) {
            best = delta;
            bestIndex = i;
          }
        }
        if (bestIndex >= 0 && (best > theta || m == -1)) {
          freeIndices[static_cast<std::size_t>(f - fixedCount)] = bestIndex;
          std::copy_n(candidateRow(bestIndex), p, design.begin() + f * p);
          // Later rows of the same pass must be scored against the changed design, so the next one
          // refactorises first.
          stale = improved = true;
        }
      }
      // Refreshes logDet for the report. stale stays true on purpose, because the mapped
      // candidates and u are still outdated for the next pass.
      if (stale) factorize(false);
      const std::string message = passMessage(pass, maxIterations, -logDet);
      if (!progress(static_cast<double>(pass) / static_cast<double>(maxIterations), message)) break;
      ++pass;
    } catch (...) {
      // A failed pass: every free row restarts from a uniformly drawn candidate.
      for (int64_t f = fixedCount; f < rowCount(); ++f) {
        const int64_t i = uniformBelow(recovery, static_cast<uint32_t>(N));
        freeIndices[static_cast<std::size_t>(f - fixedCount)] = i;
        std::copy_n(candidateRow(i), p, design.begin() + f * p);
      }
      // All free rows changed, so nothing computed before remains valid. The failed pass counts
      // towards maxIterations, which bounds the number of restarts.
      stale = true;
      ++pass;
    }
  }
  // removeDuplicates stands first so that it runs whatever stale says. When it only reorders rows,
  // logDet is unchanged, since row order does not affect the determinant.
  if (removeDuplicates() || stale) factorize(true);
}

// Sorts positions by candidate index and keeps the first of each run of equal indices. Free
// indices {4, 2, 4, 0} give the order {3, 1, 0, 2}, then {0, 2, 4}, a freeCount of 3 and true.
// Fixed rows stay in front, unsorted and unmerged. The return value reports dropped rows only, not
// a mere reordering.
bool OptimalityD::removeDuplicates() {
  if (freeCount <= 1) return false;
  const int64_t p = terms;
  std::vector<int64_t> order(static_cast<std::size_t>(freeCount));
  std::iota(order.begin(), order.end(), int64_t(0));
  std::stable_sort(order.begin(), order.end(), [&](int64_t a, int64_t b) {
    return freeIndices[static_cast<std::size_t>(a)] < freeIndices[static_cast<std::size_t>(b)];
  });
  // Rows are gathered in a separate buffer because the sorted order still reads from the old
  // positions in design.
  std::vector<double> rows(design.begin(), design.begin() + fixedCount * p);
  std::vector<int64_t> kept;
  for (std::size_t k = 0; k < order.size(); ++k) {
    const int64_t idx = freeIndices[static_cast<std::size_t>(order[k])];
    if (!kept.empty() && kept.back() == idx) continue;
    kept.push_back(idx);
    const auto row = design.begin() + (fixedCount + order[k]) * p;
    rows.insert(rows.end(), row, row + p);
  }
  const bool dropped = static_cast<int64_t>(kept.size()) < freeCount;
  design = std::move(rows);
  freeIndices = std::move(kept);
  freeCount = static_cast<int64_t>(freeIndices.size());
  return dropped;
}

void OptimalityD::optimize() {
  locateDesign();
  exchange(std::vector<double>(static_cast<std::size_t>(candidateCount()), 1.0));
}

double OptimalityD::generate2(std::vector<int64_t> seed, int64_t nFixed) {
  const int64_t b = static_cast<int64_t>(seed.size());
  if (b == 0) QV_THROW(ex::WrongArgumentException() << ex::ErrMessage("The initial (seed) design is empty."));
  const int64_t p = terms, N = candidateCount();
  // Checked before the design is touched, so a refused seed leaves the previous design as it was.
  for (int64_t s : seed)
    if (s < 0 || s >= N) QV_THROW(ex::WrongArgumentException() << ex::ErrMessage("Seed design index out of range."));
  design.clear();
  for (int64_t s : seed) design.insert(design.end(), candidateRow(s), candidateRow(s) + p);
  // Clamps nFixed to 0 .. b. With 4 seeds and nFixed = 9, all 4 rows are fixed and no exchange
  // takes place.
  fixedCount = std::min(b, std::max<int64_t>(0, nFixed));
  freeCount = b - fixedCount;
  freeIndices.assign(seed.begin() + fixedCount, seed.end());
  if (freeCount > 0) {
    std::vector<double> weights(static_cast<std::size_t>(N), 1.0);
    // Keeps the exchange from choosing a fixed row's candidate a second time.
    for (int64_t k = 0; k < fixedCount; ++k) weights[static_cast<std::size_t>(seed[k])] = 0.0;
    exchange(weights);
  }
  // Free rows in ascending candidate order (the exchange leaves them so; a design without
  // free rows has none to order).
  if (rowCount() < b) {
    factorize(true);
    return -logDet;
  }
  const std::vector<double> full = design;
  const int64_t n = rowCount();
  // d is the smallest logDet among the sub-designs, that is, the worst loss from leaving out one
  // row. Values 3, 1 and 2 give d = 1 and a result of -1.
  double d = std::numeric_limits<double>::infinity();
  const int64_t savedFixed = fixedCount, savedFree = freeCount;
  // A single row has no leave-one-out sub-design.
  for (int64_t i = 0; i < n && n > 1; ++i) {
    design.clear();
    for (int64_t r = 0; r < n; ++r)
      if (r != i) design.insert(design.end(), full.begin() + r * p, full.begin() + (r + 1) * p);
    // factorize takes its row count from these two fields, so they must describe the shortened
    // design; the real counts are put back after the loop.
    fixedCount = n - 1;
    freeCount = 0;
    factorize(true);
    d = std::min(d, logDet);
  }
  design = full;
  fixedCount = savedFixed;
  freeCount = savedFree;
  // d is +infinity for a single row, where the loop never runs, and -infinity when some sub-design
  // has a zero factor diagonal.
  if (!std::isfinite(d)) {
    QV_THROW(linalg::NonSPDMatrix() << ex::ErrMessage(
                 "Cannot build robust RSM model: the rank of all LOO designs given is less than the number of "
                 "features."));
  }
  // Makes criterion() agree with the returned value. factor_ still belongs to the last sub-design,
  // so the design must be factorised again before rows are mapped.
  logDet = d;
  return -d;
}

// Averages the products x x' without subtracting a mean, filling the lower triangle and then
// mirroring it. The matrix depends on the candidates alone, so one call serves a whole
// optimisation.
void OptimalityV::calculateCandidatesCovariance() {
  const int64_t N = candidateCount(), p = terms;
  candidatesCovariance.assign(static_cast<std::size_t>(p * p), 0.0);
  for (int64_t i = 0; i < N; ++i) {
    const double* x = candidateRow(i);
    for (int64_t a = 0; a < p; ++a)
      for (int64_t b = 0; b <= a; ++b) candidatesCovariance[a * p + b] += x[a] * x[b];
  }
  for (int64_t a = 0; a < p; ++a)
    for (int64_t b = 0; b <= a; ++b) {
      candidatesCovariance[a * p + b] /= static_cast<double>(N);
      candidatesCovariance[b * p + a] = candidatesCovariance[a * p + b];
    }
  // Cholesky L L' of M + shift I, lower triangle, row-major; false when not positive definite.
  const auto cholesky = [&](double shift, std::vector<double>& L) {
    L.assign(static_cast<std::size_t>(p * p), 0.0);
    for (int64_t j = 0; j < p; ++j) {
      double s = candidatesCovariance[j * p + j] + shift;
      for (int64_t k = 0; k < j; ++k) s -= L[j * p + k] * L[j * p + k];
      // Written as a negation so that a NaN pivot is refused as well.
      if (!(s > 0) || !std::isfinite(s)) return false;
      L[j * p + j] = std::sqrt(s);
      for (int64_t i = j + 1; i < p; ++i) {
        double t = candidatesCovariance[i * p + j];
        for (int64_t k = 0; k < j; ++k) t -= L[i * p + k] * L[j * p + k];
        L[i * p + j] = t / L[j * p + j];
      }
    }
    return true;
  };
  std::vector<double> L;
  bool ok = cholesky(0.0, L);
  // The unshifted matrix is tried first, and the loop stops at the first shift that works. For
  // [[1, 1], [1, 1]] the second pivot is 1 - 1 = 0, so the next attempt adds 1e-15 to the
  // diagonal. The shift enters the factor only; candidatesCovariance keeps its values.
  for (int k = -15; !ok && k <= 306; ++k) ok = cholesky(std::pow(10.0, k), L);
  if (!ok)
    QV_THROW(ex::WrongDataException() << ex::ErrMessage("Candidates set for I-optimal design is rank deficient"));
  candidatesCovarianceFactor.assign(static_cast<std::size_t>(p * p), 0.0);
  for (int64_t i = 0; i < p; ++i)
    for (int64_t j = 0; j <= i; ++j) candidatesCovarianceFactor[j * p + i] = L[i * p + j];
}

// Needs a preceding factorize(false), as it maps the candidates afresh. With 3 free rows, 5
// candidates and squared norms summing to 10, the value is 3 * 10 / 5 = 6.
void OptimalityV::computeIValue() {
  // trace(M A+) = (1/N) sum over the candidates of |z_i|^2.
  const int64_t N = candidateCount();
  std::vector<double> z(static_cast<std::size_t>(std::max<int64_t>(rank_, 1)));
  double trace = 0;
  for (int64_t i = 0; i < N; ++i) {
    transformVector(candidateRow(i), z.data());
    trace += squaredNorm(z.data(), rank_);
  }
  iValue = static_cast<double>(freeIndices.size()) * trace / static_cast<double>(N);
}

void OptimalityV::optimize() {
  const double eps = 2.220446049250313e-16;
  const double delta = std::ldexp(1.0, -511);
  locateDesign();
  calculateCandidatesCovariance();
  const int64_t N = candidateCount(), p = terms;
  bool stale = true, improved = true;
  uint32_t pass = 0;
  std::vector<double> u(static_cast<std::size_t>(N)), phi(static_cast<std::size_t>(N));
  std::vector<double> B, G, zf, h, bth, column(static_cast<std::size_t>(p));
  while (improved && pass < maxIterations) {
    improved = false;
    for (int64_t f = fixedCount; f < rowCount(); ++f) {
      if (stale) {
        factorize(false);
        const int64_t q = rank_;
        transformed_.assign(static_cast<std::size_t>(N * q), 0.0);
        B.assign(static_cast<std::size_t>(p * q), 0.0);
        for (int64_t j = 0; j < p; ++j) {
          // Row j of L' is column j of L.
          for (int64_t i = 0; i < p; ++i) column[i] = candidatesCovarianceFactor[j * p + i];
          transformVector(column.data(), &B[static_cast<std::size_t>(j * q)]);
        }
        G.assign(static_cast<std::size_t>(N * p), 0.0);
        par::parallelFor(
            N,
            [&](int64_t begin, int64_t end) {
              for (int64_t i = begin; i < end; ++i) {
                double* zi = &transformed_[static_cast<std::size_t>(i * q)];
                transformVector(candidateRow(i), zi);
                u[i] = 1 + squaredNorm(zi, q);
                for (int64_t j = 0; j < p; ++j) G[i * p + j] = dot(zi, &B[static_cast<std::size_t>(j * q)], q);
                // With M = L L', row i of G is L' A+ x_i, so its squared norm is x_i' A+ M A+ x_i.
                phi[i] = squaredNorm(&G[static_cast<std::size_t>(i * p)], p);
              }
            },
            par::planStaticParFor(N, q * (p + q) + p));
        stale = false;
      }
      const int64_t q = rank_;
      const int64_t m = freeIndices[static_cast<std::size_t>(f - fixedCount)];
      zf.assign(static_cast<std::size_t>(q), 0.0);
      if (m >= 0)
        std::copy_n(&transformed_[static_cast<std::size_t>(m * q)], q, zf.begin());
      else
        transformVector(design.data() + f * p, zf.data());
      const double t = 1 - squaredNorm(zf.data(), q);
      h.assign(static_cast<std::size_t>(p), 0.0);
      for (int64_t j = 0; j < p; ++j) h[j] = dot(&B[static_cast<std::size_t>(j * q)], zf.data(), q);
      const double phiF = squaredNorm(h.data(), p);
      bth.assign(static_cast<std::size_t>(q), 0.0);
      for (int64_t j = 0; j < p; ++j)
        for (int64_t k = 0; k < q; ++k) bth[k] += B[j * q + k] * h[j];
      double best = -std::numeric_limits<double>::infinity();
      int64_t bestIndex = -1;
      for (int64_t i = 0; i < N; ++i) {
        const double* zi = &transformed_[static_cast<std::size_t>(i * q)];
        const double vi = dot(zi, zf.data(), q);
        const double deltaI = t * u[i] + vi * vi;
        // A vanishing determinant ratio means the swap would make the design singular, and the
        // gain below divides by it.
        if (deltaI < delta) continue;
        const double ci = dot(&G[static_cast<std::size_t>(i * p)], h.data(), p);
        const double cpi = dot(zi, bth.data(), q);
        // ci and cpi are the same cross term x_i' A+ M A+ f summed in two orders, so their sum
        // supplies its factor of 2. Exchanging a row for itself gives a gain of 0.
        const double gain = ((cpi + ci) * vi + t * phi[i] - phiF * u[i]) / deltaI;
        if (gain > best) {
          best = gain;
          bestIndex = i;
        }
      }
      if (bestIndex >= 0 && (best > eps || m == -1)) {
        freeIndices[static_cast<std::size_t>(f - fixedCount)] = bestIndex;
        std::copy_n(candidateRow(bestIndex), p, design.begin() + f * p);
        stale = improved = true;
      }
    }
    // computeIValue maps through the current factor, which therefore has to match the exchanged
    // rows.
    if (stale) factorize(false);
    computeIValue();
    const std::string message = passMessage(pass, maxIterations, iValue);
    if (!progress(static_cast<double>(pass) / static_cast<double>(maxIterations), message)) break;
    ++pass;
  }
  // Uses false, unlike the determinant version, because computeIValue still needs q_ for a wide
  // design. The value is then recomputed since merging changes both the rows and the free row
  // count.
  if (removeDuplicates() || stale) factorize(false);
  computeIValue();
}

}  // namespace optimaldesign
}  // namespace qxdoe
}  // namespace k4core
}  // namespace qv
