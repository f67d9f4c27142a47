/*
 * Solves a strictly convex quadratic problem with linear constraints and boxes by the dual active
 * set method of Goldfarb and Idnani. The Data constructor reads the problem from the adapter,
 * factorises the Hessian, turns every usable bound into a one-sided row and picks a starting
 * working set. runIterations then adds violated rows one at a time, dropping rows whose
 * multipliers would turn negative, until no row is violated. solveGI writes the point and working
 * set back and repeats from rebuilt factors to reduce rounding error. Data carries the shared
 * state, and its J, R, active and lambda must change together.
 */
#include "opt/qp/DualActiveSet.h"

#include "opt/adapter/NLPAdapterInterface.h"
#include "opt/common/OptException.h"
#include "opt/common/RunWatch.h"
#include "toolbox/parallel/TeamOrdering.h"
#include "toolbox/text/ClassicFormat.h"
#include "toolbox/text/ClassicStream.h"

#include <Eigen/Dense>
#include <Eigen/SparseCore>
#include <boost/format.hpp>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <optional>
#include <set>
#include <sstream>

namespace qx::opt {

namespace {

// Serves both as an absolute limit, for violations and pivots, and as a relative one in the bound
// comparisons below.
constexpr double kZero = 2.220446049250313e-12;
constexpr double kFloatEpsilon = 1.1920928955078125e-07;
// Marks a missing bound and, in the step computation, a step without limit.
constexpr double kInfinity = 3.4028234663852886e+38;
constexpr int kParallelColumns = 63;

using SparseRow = Eigen::SparseVector<double>;

// While it lives, Eigen's dense products on this thread run on it alone. Eigen splits a
// product of more than 50000 multiply-adds over as many threads as the calling task may
// start, some thirty teams per solve of a hundred variables, each waiting longer for its
// threads than the product takes on a loaded machine. Apart from the column loop of a
// Hessian known through products, a solve therefore runs on the calling thread and costs
// the same at any thread count. The limit is the calling task's own thread setting, put
// back on leaving (Eigen reads it at every product, since nothing in the library sets
// Eigen's own count); the adapter is never called while one lives, so its evaluations
// keep the caller's setting.
class OnCallingThread {
 public:
  OnCallingThread() : saved_(omp_get_max_threads()) { omp_set_num_threads(1); }
  ~OnCallingThread() { omp_set_num_threads(saved_); }
  OnCallingThread(const OnCallingThread&) = delete;
  OnCallingThread& operator=(const OnCallingThread&) = delete;

 private:
  int saved_;
};

// The tolerance grows with the bound, so values that differ from the marker by rounding still
// count as absent. For a bound of 5 the tolerance is about 1.3e-11 and the distance about 3.4e38,
// so the bound is kept.
bool lowerAbsent(double b) { return std::abs(b + kInfinity) <= kZero * (1 + std::min(std::abs(b), kInfinity)); }
bool upperAbsent(double b) { return std::abs(b - kInfinity) <= kZero * (1 + std::min(std::abs(b), kInfinity)); }
// Bounds 1 and 1 + 1e-12 are equal here, since the tolerance is about 4.4e-12; bounds 1 and 1 +
// 1e-11 are not.
bool isEquality(double l, double u) { return std::abs(u - l) <= kZero * (1 + std::min(std::abs(l), std::abs(u))); }

// Ties a one-sided row to the constraint or variable it came from. The sign is -1 for a row made
// from a lower bound and +1 for an upper one; it matters for equalities, whose two rows share the
// type BOTH.
struct RowInfo {
  EnumWrapper<ActiveConstraintKindEnum> kind;
  EnumWrapper<ActiveConstraintTypeEnum> type;
  int origin = 0;
  double sign = -1.0;
};

// Everything is held in pivoted coordinates x̃ = P x.
struct Data {
  Eigen::Transpositions<Eigen::Dynamic> pivots;
  Eigen::VectorXd linearTerm;
  std::vector<SparseRow> rows;  // a row is satisfied when N·x̃ ≥ rhs
  std::vector<double> rhs;
  std::vector<RowInfo> rowInfo;
  Eigen::VectorXd x;
  double objective = 0;
  Eigen::MatrixXd J;  // J Jᵀ = (P H Pᵀ)⁻¹; J₁ᵀ N_A = R
  // Upper triangular of order q. J₁ is the first q columns of J, and the remaining columns span
  // the directions that leave the active rows unchanged.
  Eigen::MatrixXd R;
  // Position k here, lambda[k] and column k of R belong to the same row, so a reordering or
  // removal must touch all three.
  std::vector<int> active;
  Eigen::VectorXd lambda;
  // The complement of active among all rows; an ordered set, so scans run by rising row index.
  std::set<int> inactive;
  // Set, and nothing else built, when no spectral shift up to the limit makes the Hessian
  // positive definite: the problem is not one for this method.
  bool badHessian = false;

  Data(NLPAdapterInterface& adapter, const DualActiveSetSettings& settings,
       const std::vector<ActiveConstraintRecord>* activeSet, const LoggerPtr& logger, const LoggerDataPtr& loggerData,
       std::shared_ptr<Eigen::MatrixXd>* hessian, std::shared_ptr<Eigen::MatrixXd>* hessianInverse);

  int n() const { return static_cast<int>(x.size()); }
  int q() const { return static_cast<int>(active.size()); }
  double residual(int row) const { return rows[size_t(row)].dot(x) - rhs[size_t(row)]; }
  void allInactive() {
    inactive.clear();
    for (int r = 0; r < static_cast<int>(rows.size()); ++r) inactive.insert(inactive.end(), r);
  }
  // Uses nothing but the product J Jᵀ, so it gives the same point after any orthogonal rotation of
  // J's columns. The objective is left stale and both callers set it afterwards.
  void toUnconstrained() {
    active.clear();
    allInactive();
    x = -(J * (J.transpose() * linearTerm));
    R.resize(0, 0);
    lambda.resize(0);
  }
  // At a point solved for the working set, H x + c = N λ and N·x = rhs, so half of xᵀH x equals
  // (λ·rhs - c·x) / 2. Adding c·x leaves the two half terms summed here, without needing H.
  double activeObjective() const {
    double value = 0.5 * linearTerm.dot(x);
    for (int k = 0; k < q(); ++k) value += 0.5 * lambda[k] * rhs[size_t(active[size_t(k)])];
    return value;
  }
};

std::ostream& operator<<(std::ostream& out, const Data& d) {
  out << "f=" << d.objective << ", |WS|=" << d.q();
  if (d.q() > 0) out << ", |lambda|=" << d.lambda.norm();
  return out;
}

SparseRow sparseOf(const Eigen::VectorXd& dense) {
  SparseRow row(dense.size());
  // insertBack requires rising indices, which this loop provides.
  for (Eigen::Index i = 0; i < dense.size(); ++i)
    if (dense[i] != 0) row.insertBack(i) = dense[i];
  return row;
}

// Applying the pivots to the gradient as well as to x keeps the product: (P a)·(P x) = a·x. The
// right-hand sides therefore need no change of coordinates.
SparseRow constraintRow(int i, const GradientMatrix& gradients, const Data& d) {
  Eigen::VectorXd dense = Eigen::VectorXd(gradients.row(i).transpose());
  dense = d.pivots * dense;
  return sparseOf(dense);
}

SparseRow boxRow(int j, const Data& d) {
  Eigen::VectorXd e = Eigen::VectorXd::Unit(d.n(), j);
  e = d.pivots * e;
  return sparseOf(e);
}

void traceWorkingSet(const Data& d, const std::string& label, const LoggerPtr& logger, const LoggerDataPtr& data) {
  if (!logger || !logger->isEnabled(LoggingLevelEnum::Trace, data)) return;
  if (label.empty())
    logTrace(logger, data,
             qv::toolbox::text::classicFormat("  WS: active %1%, inactive %2%, |lambda| %3%") % d.q() %
                 d.inactive.size() % d.lambda.norm());
  else
    logTrace(logger, data,
             qv::toolbox::text::classicFormat("  WS [%1%]: active %2%, inactive %3%, |lambda| %4%") % label % d.q() %
                 d.inactive.size() % d.lambda.norm());
  // An active row holds as an equality in exact arithmetic, so the violation printed for it shows
  // accumulated rounding error.
  for (int i = 0; i < d.q(); ++i) {
    const int row = d.active[size_t(i)];
    const RowInfo& e = d.rowInfo[size_t(row)];
    if (logs(logger, LoggingLevelEnum::Trace, data))
      logTrace(logger, data,
               qv::toolbox::text::classicFormat(
                   "    Active index %1%, lambda %2% [%3%, type %4%, orig index %5%], violation %6%") %
                   row % d.lambda[i] % (e.kind == ACTIVE_CONSTRAINT_BOX ? "BOX" : "LIN") % e.type.toString() %
                   e.origin % std::abs(d.residual(row)));
  }
}

// Removes the active entry at position k and restores the triangular form of R.
void dropActive(Data& d, int k) {
  const OnCallingThread serial;
  const int q = d.q();
  if (k < 0 || k >= q) throw Exception("GI: active position out of range");
  // Removing column k leaves one extra entry below the diagonal in each later column. The QR of
  // that block clears them, and the same rotation applied to J's columns k to q - 1 preserves J₁ᵀ
  // N_A = R. For the last column nothing lies to the right and cutting R is enough.
  if (k < q - 1) {
    for (int c = k; c < q - 1; ++c) d.R.col(c) = d.R.col(c + 1);
    const Eigen::MatrixXd block = d.R.block(k, k, q - k, q - k - 1);
    const Eigen::HouseholderQR<Eigen::MatrixXd> qr(block);
    const Eigen::MatrixXd T = qr.matrixQR().triangularView<Eigen::Upper>();
    d.R.block(k, k, q - k, q - k - 1) = T;
    const Eigen::MatrixXd Q = qr.householderQ();
    d.J.middleCols(k, q - k) = (d.J.middleCols(k, q - k) * Q).eval();
  }
  d.R.conservativeResize(q - 1, q - 1);
  d.inactive.insert(d.active[size_t(k)]);
  d.active.erase(d.active.begin() + k);
  for (int i = k; i < q - 1; ++i) d.lambda[i] = d.lambda[i + 1];
  d.lambda.conservativeResize(q - 1);
}

// Keeps a linearly independent part of the proposed active set, solves with those rows as
// equalities and repairs or removes the entries whose multiplier is not positive.
bool selectWorkingSet(Data& d, const LoggerPtr& logger, const LoggerDataPtr& data, bool trace) {
  const OnCallingThread serial;
  int q = d.q();
  if (q == 0) return false;
  const int n = d.n();
  if (logs(logger, LoggingLevelEnum::Trace, data))
    logTrace(logger, data, qv::toolbox::text::classicFormat("GI: WS selection starts with %1% entries") % q);
  Eigen::MatrixXd M(n, q);
  for (int i = 0; i < q; ++i) M.col(i) = Eigen::VectorXd(d.rows[size_t(d.active[size_t(i)])]);
  if (trace)
    logTrace(logger, data, qv::toolbox::text::classicFormat("  WS-select: proposed active set volume %1%") % q);

  // Column pivoting moves the most independent rows to the front. The active list has to follow
  // the same permutation, or the columns of R would belong to other rows.
  const Eigen::ColPivHouseholderQR<Eigen::MatrixXd> qr(d.J.transpose() * M);
  const auto& perm = qr.colsPermutation().indices();
  std::vector<int> reordered(static_cast<size_t>(q));
  for (int i = 0; i < q; ++i) reordered[size_t(i)] = d.active[size_t(perm[i])];
  d.active = reordered;

  const Eigen::MatrixXd& T = qr.matrixQR();
  const int diagonal = std::min(n, q);
  // Counts leading diagonal entries that are not lost against the first one in double precision. A
  // ratio of 1e-17 added to 1 gives exactly 1, so that row and all later ones are treated as
  // dependent and return to the inactive set.
  int r = 0;
  while (r < diagonal && std::abs(T(r, r) / T(0, 0)) + 1 != 1) ++r;
  if (r == 0) {
    logTrace(logger, data, "GI: no linear independent WS entries");
    return false;
  }
  if (r < q) {
    for (int i = r; i < q; ++i) d.inactive.insert(d.active[size_t(i)]);
    d.active.resize(size_t(r));
    if (logs(logger, LoggingLevelEnum::Trace, data))
      logTrace(logger, data, qv::toolbox::text::classicFormat("GI: got %1% linear independent WS entries") % r);
    q = r;
  }
  d.R = T.topLeftCorner(r, r).triangularView<Eigen::Upper>();
  const Eigen::MatrixXd Q = qr.householderQ();
  // Q is orthogonal, so J Jᵀ stays the inverse Hessian while the first q columns now match R.
  d.J = (d.J * Q).eval();

  for (;;) {
    q = d.q();
    Eigen::VectorXd b(q);
    for (int i = 0; i < q; ++i) b[i] = d.rhs[size_t(d.active[size_t(i)])];
    // With the active rows as equalities, y solves Rᵀy = rhs and fixes the part of x along J₁,
    // while the J₂ part minimises the objective freely. Stationarity then gives R λ = z₁ + y.
    // Everything is solved anew after each removal, so errors from dropActive do not build up in x
    // or lambda.
    const Eigen::VectorXd z = d.J.transpose() * d.linearTerm;
    const Eigen::VectorXd y = d.R.transpose().triangularView<Eigen::Lower>().solve(b);
    d.lambda = d.R.triangularView<Eigen::Upper>().solve(z.head(q) + y);
    d.x = d.J.leftCols(q) * y - d.J.rightCols(n - q) * z.tail(n - q);
    if (trace) traceWorkingSet(d, "select", logger, data);

    for (;;) {
      Eigen::Index k = 0;
      const double smallest = d.lambda.minCoeff(&k);
      if (smallest > 0) {
        if (logs(logger, LoggingLevelEnum::Trace, data))
          logTrace(logger, data, qv::toolbox::text::classicFormat("GI: final WS selection: %1% entries") % d.q());
        if (trace) traceWorkingSet(d, "selected", logger, data);
        return true;
      }
      const int p = d.active[size_t(k)];
      const RowInfo& info = d.rowInfo[size_t(p)];
      // An equality may push in either direction, but its rows are one-sided. A negative
      // multiplier therefore means that the opposite row is the right one, not that the equality
      // should go.
      if (smallest < 0 && info.type == ACTIVE_CONSTRAINT_BOTH) {
        if (trace)
          logTrace(logger, data,
                   qv::toolbox::text::classicFormat("  Got wrong dual %1% for BOTH active index %2%") % smallest % p);
        const auto counterpart = [&](int c) {
          if (c < 0 || c >= static_cast<int>(d.rows.size())) return false;
          const RowInfo& other = d.rowInfo[size_t(c)];
          return other.type == ACTIVE_CONSTRAINT_BOTH && other.kind == info.kind && other.origin == info.origin &&
                 d.inactive.count(c) > 0;
        };
        // addRow stores the two rows of an equality next to each other, lower first, so the
        // partner is at p + 1 or p - 1. The check on kind and origin rejects a neighbour that
        // belongs to another equality.
        const int c = counterpart(p + 1) ? p + 1 : (counterpart(p - 1) ? p - 1 : -1);
        if (c >= 0) {
          if (trace)
            logTrace(logger, data,
                     qv::toolbox::text::classicFormat("    Counterpart index is %1%, exchange and recheck anew") % c);
          d.inactive.erase(c);
          d.inactive.insert(p);
          d.active[size_t(k)] = c;
          // The partner row and its right-hand side are exact negatives of the old ones, so x does
          // not change. Flipping the multiplier and the column of R is enough, and the search for
          // the smallest multiplier repeats without a new solve.
          d.lambda[k] = -d.lambda[k];
          d.R.col(k) = -d.R.col(k);
          continue;
        }
      }
      // Dropping the last row would leave an empty lambda, on which minCoeff cannot be called.
      if (d.q() == 1) {
        if (trace) logTrace(logger, data, "  No active constraints remain, finished selection");
        return false;
      }
      dropActive(d, static_cast<int>(k));
      if (trace) logTrace(logger, data, "  Selected active set reduced, recheck anew");
      break;
    }
  }
}

// Rebuilds J in triangular form (same J Jᵀ), then restarts from the unconstrained minimum
// or selects the current active set again.
bool resetWorkingData(Data& d, const LoggerPtr& logger, const LoggerDataPtr& data, bool toUnconstrained, bool trace) {
  // With an empty working set there is nothing to restart, and false tells the callers to keep
  // what they have.
  if (d.active.empty()) return false;
  const OnCallingThread serial;
  if (trace)
    logTrace(logger, data, toUnconstrained ? "Reset to unconstrained minimum!" : "START reset of working data");
  // QR of the transposed, row-reversed J gives a triangular T with TᵀT equal to the reversed
  // product; turning Tᵀ round in both directions restores the order and yields an upper triangular
  // J, the shape the constructor starts with.
  const Eigen::MatrixXd reversed = d.J.colwise().reverse();
  const Eigen::HouseholderQR<Eigen::MatrixXd> qr(reversed.transpose());
  const Eigen::MatrixXd T = qr.matrixQR().triangularView<Eigen::Upper>();
  d.J = T.transpose().colwise().reverse().rowwise().reverse();
  if (toUnconstrained) {
    d.toUnconstrained();
    d.objective = 0.5 * d.linearTerm.dot(d.x);
    return true;
  }
  if (!selectWorkingSet(d, logger, data, trace)) return false;
  d.objective = d.activeObjective();
  if (trace) logTrace(logger, data, "DONE reset of working data");
  return true;
}

Eigen::MatrixXd hessianByProducts(NLPAdapterInterface& adapter, int n) {
  Eigen::MatrixXd H(n, n);
  // An exception must not leave an OpenMP loop, so the first one is kept and rethrown after the
  // team has finished; columns that failed are then of no use to anyone.
  std::exception_ptr failure;
  qv::toolbox::parallel::TeamOrdering order;
  order.open();
#pragma omp parallel for schedule(static) if (n > kParallelColumns)
  for (int j = 0; j < n; ++j) {
    order.memberBegins();
    try {
      Eigen::VectorXd e = Eigen::VectorXd::Unit(n, j);
      // The product replaces the unit vector by H e, which is column j. Each iteration writes its
      // own column, so the matrix needs no lock.
      adapter.multiplyByObjectiveHessian(e);
      H.col(j) = e;
    } catch (...) {
#pragma omp critical(qx_opt_gi_products)
      if (!failure) failure = std::current_exception();
    }
    // Outside the try block, so that each memberBegins is matched even when the product throws.
    order.memberEnds();
  }
  order.close();
  if (failure) std::rethrow_exception(failure);
  return H;
}

Eigen::MatrixXd hessianByDifferences(NLPAdapterInterface& adapter, const Eigen::VectorXd& x0,
                                     const Eigen::VectorXd& g) {
  const int n = static_cast<int>(x0.size());
  // A variable that cannot move keeps its identity column, which gives the matrix a nonzero
  // diagonal entry there.
  Eigen::MatrixXd H = Eigen::MatrixXd::Identity(n, n);
  const Eigen::VectorXd lb = *adapter.lowerBounds();
  const Eigen::VectorXd ub = *adapter.upperBounds();
  const DiffParameters parameters = adapter.getDiffParameters();
  // One trial point and one gradient serve every column: the trial moves one coordinate
  // and is put back before the next.
  Eigen::VectorXd trial = x0;
  Eigen::VectorXd gj(n);
  for (int j = 0; j < n; ++j) {
    RunWatch::check();
    // The step goes up to 1 towards the side with more room inside the bounds; a tie goes down.
    // For x0 = 0.3 within [0, 1] the choice is 0.7 up against 0.3 down, so h = 0.7. The gradient
    // of a quadratic is linear, so a long step costs no accuracy there and reduces the effect of
    // rounding.
    const double up = std::min(ub[j], x0[j] + 1);
    const double down = std::max(lb[j], x0[j] - 1);
    const double h = up - x0[j] > x0[j] - down ? up - x0[j] : down - x0[j];
    if (std::abs(h) < kFloatEpsilon) continue;
    trial[j] += h;
    gj.resize(n);
    adapter.evaluateObjectiveGradient(trial, gj, parameters);
    trial[j] = x0[j];
    H.col(j) = (gj - g) / h;
  }
  return H;
}

Data::Data(NLPAdapterInterface& adapter, const DualActiveSetSettings& settings,
           const std::vector<ActiveConstraintRecord>* activeSet, const LoggerPtr& logger,
           const LoggerDataPtr& loggerData, std::shared_ptr<Eigen::MatrixXd>* hessian,
           std::shared_ptr<Eigen::MatrixXd>* hessianInverse) {
  const int n = adapter.dimension();
  const int m = adapter.constraintsNumber();
  const Eigen::VectorXd x0 = *adapter.currentPoint();
  if (x0.size() != n) throw Exception("GI: the current point does not match the dimension");
  const Eigen::VectorXd g = *adapter.objectiveGradient();

  Eigen::MatrixXd H;
  if (settings.estimateHessian || !adapter.hasObjectiveHessian() || !adapter.objectiveHessianIsExact())
    H = hessianByDifferences(adapter, x0, g);
  else if (!adapter.objectiveHessianIsDense())
    H = hessianByProducts(adapter, n);
  else
    H = *adapter.objectiveHessian();
  if (H.rows() != n || H.cols() != n) throw Exception("GI: the Hessian does not match the dimension");

  // The model's gradient at x0 is H x0 + c, which must equal g. It is computed before the loop
  // below changes H, so a spectral shift does not enter the linear term.
  const Eigen::VectorXd c = g - H * x0;

  // What a refused Hessian leaves the caller: the matrix as read, symmetrised when it came
  // from gradient differences, never a shifted attempt.
  const bool estimated =
      settings.estimateHessian || !adapter.hasObjectiveHessian() || !adapter.objectiveHessianIsExact();
  const Eigen::MatrixXd unshifted = estimated ? Eigen::MatrixXd(0.5 * (H + H.transpose())) : H;
  // The factorisation and the products of its factors, on the calling thread.
  std::optional<OnCallingThread> serial;
  // Held in an optional because it must end before the constructor does: the adapter is called
  // again further down.
  serial.emplace();
  Eigen::LDLT<Eigen::MatrixXd, Eigen::Lower> ldlt;
  double shift = 0;
  double dMin = 0, dMax = 0;
  for (;;) {
    RunWatch::check();
    // H keeps earlier shifts, so the amounts add up: the tries use 0, then 2.2e-12, then a further
    // 2.2e-11, for a total near 2.4e-11. The matrix handed out through hessian is the one just
    // factorised.
    if (shift > 0) H.diagonal().array() += shift;
    if (hessian) *hessian = std::make_shared<Eigen::MatrixXd>(H);
    ldlt.compute(H);
    bool accepted = ldlt.info() == Eigen::Success && ldlt.isPositive();
    if (accepted) {
      const Eigen::VectorXd D = ldlt.vectorD();
      dMin = D.minCoeff();
      dMax = D.maxCoeff();
      // Besides being positive, the smallest pivot must not be tiny against the largest. With a
      // threshold of 1e-10 and a largest pivot of 1000 it has to exceed 1e-7.
      accepted = dMin > kZero && std::abs(dMin) > settings.threshold * std::abs(dMax);
    }
    if (accepted) break;
    // The exact comparison works because std::min below returns the limit itself once it is
    // reached. The limit is thus tried once before the Hessian is refused, and a limit of 0
    // refuses after the first failure.
    if (shift == settings.spectralShiftLimit) {
      if (hessian) *hessian = std::make_shared<Eigen::MatrixXd>(unshifted);
      badHessian = true;
      return;
    }
    shift = std::min(settings.spectralShiftLimit, std::max(10 * shift, kZero));
  }
  if (settings.trace)
    logTrace(logger, loggerData,
             qv::toolbox::text::classicFormat("  LDLT success, min/max diag %1%/%2%, spectral shift %3%") % dMin %
                 dMax % shift);

  const Eigen::VectorXd D = ldlt.vectorD();
  RunWatch::check();
  // From P H Pᵀ = L D Lᵀ, the columns of L⁻ᵀ divided by the roots of D give J Jᵀ = L⁻ᵀ D⁻¹ L⁻¹,
  // the inverse.
  J = ldlt.matrixU().solve(Eigen::MatrixXd::Identity(n, n));
  for (int j = 0; j < n; ++j) J.col(j) /= std::sqrt(D[j]);
  pivots = ldlt.transpositionsP();
  if (hessianInverse) {
    RunWatch::check();
    // Undoing the pivots first makes M Mᵀ the inverse in the caller's variable order.
    const Eigen::MatrixXd M = pivots.transpose() * J;
    *hessianInverse = std::make_shared<Eigen::MatrixXd>(M * M.transpose());
  }
  serial.reset();
  linearTerm = pivots * c;
  // The size matters before the value does: n() reads it, and boxRow below depends on n().
  x = Eigen::VectorXd::Zero(n);

  std::set<int> candidates;
  // The rows of each constraint (key i) and of each variable's box (key m + j).
  std::vector<std::vector<int>> rowsOf(static_cast<size_t>(m + n));
  const auto addRow = [&](SparseRow row, double value, ActiveConstraintKindEnum kind, ActiveConstraintTypeEnum type,
                          int origin, double sign, int key, bool candidate) {
    rows.push_back(std::move(row));
    rhs.push_back(value);
    rowInfo.push_back({kind, type, origin, sign});
    const int index = static_cast<int>(rows.size()) - 1;
    rowsOf[size_t(key)].push_back(index);
    // At most n rows can be linearly independent, so further candidates are turned away.
    // Equalities are offered while the rows are built and so come before the caller's active set.
    if (candidate && static_cast<int>(candidates.size()) < n) candidates.insert(index);
  };

  if (m > 0) {
    const Eigen::VectorXd l = *adapter.constraintsLowerBounds();
    const Eigen::VectorXd u = *adapter.constraintsUpperBounds();
    const Eigen::VectorXd v = *adapter.constraintsValues();
    const GradientMatrix G = *adapter.constraintsGradients();
    if (l.size() != m || u.size() != m || v.size() != m || G.rows() != m || G.cols() != n)
      throw Exception("GI: the constraints do not match their number");
    for (int i = 0; i < m; ++i) {
      // A zero gradient means that no step can change this value, and the row would have no
      // direction to project on. It is left out, and the relative violation just decides the
      // wording: value 3 against an upper bound of 2 gives 0.5 and is reported as infeasible.
      if (G.row(i).norm() <= kZero) {
        const double violation =
            std::max((v[i] - u[i]) / std::max(std::abs(u[i]), 1.0), (l[i] - v[i]) / std::max(std::abs(l[i]), 1.0));
        logWarning(logger, loggerData,
                   qv::toolbox::text::classicFormat("%1%NULL constraint - skipped!") %
                       (violation > kFloatEpsilon ? "Infeasible " : ""));
        continue;
      }
      const bool equality = isEquality(l[i], u[i]);
      // Moves the linearisation point into the right-hand side. For 2x + 3 at x0 = 1 the value is
      // 5 and the offset 2 - 5 = -3, so a lower bound of 7 becomes 2x ≥ 4 and an upper bound of 9
      // becomes -2x ≥ -6. Both rows of an equality use the mean of the bounds, which makes them
      // exact negatives of each other.
      const double offset = G.row(i).dot(x0) - v[i];
      const SparseRow r = constraintRow(i, G, *this);
      const auto type = [&](ActiveConstraintTypeEnum t) { return equality ? ACTIVE_CONSTRAINT_BOTH : t; };
      if (!lowerAbsent(l[i]))
        addRow(r, (equality ? (l[i] + u[i]) / 2 : l[i]) + offset, ACTIVE_CONSTRAINT_GENERIC,
               type(ACTIVE_CONSTRAINT_LOWER), i, -1.0, i, equality);
      if (!upperAbsent(u[i]))
        addRow(-r, -((equality ? (l[i] + u[i]) / 2 : u[i]) + offset), ACTIVE_CONSTRAINT_GENERIC,
               type(ACTIVE_CONSTRAINT_UPPER), i, 1.0, i, false);
    }
  }

  const Eigen::VectorXd lb = *adapter.lowerBounds();
  const Eigen::VectorXd ub = *adapter.upperBounds();
  for (int j = 0; j < n; ++j) {
    const bool hasLower = !lowerAbsent(lb[j]);
    const bool hasUpper = !upperAbsent(ub[j]);
    if (!hasLower && !hasUpper) continue;
    const bool equality = isEquality(lb[j], ub[j]);
    const SparseRow e = boxRow(j, *this);
    const auto type = [&](ActiveConstraintTypeEnum t) { return equality ? ACTIVE_CONSTRAINT_BOTH : t; };
    // Box rows need no offset, since they bound x itself and not a linearised value.
    if (hasLower)
      addRow(e, equality ? (lb[j] + ub[j]) / 2 : lb[j], ACTIVE_CONSTRAINT_BOX, type(ACTIVE_CONSTRAINT_LOWER), j, -1.0,
             m + j, equality);
    if (hasUpper)
      addRow(-e, -(equality ? (lb[j] + ub[j]) / 2 : ub[j]), ACTIVE_CONSTRAINT_BOX, type(ACTIVE_CONSTRAINT_UPPER), j,
             1.0, m + j, false);
  }
  if (logs(logger, LoggingLevelEnum::Trace, loggerData))
    logTrace(logger, loggerData,
             qv::toolbox::text::classicFormat("GI: remapped %1%+%2% boxes+constraints into %3%") % n % m % rows.size());

  // The caller's set is a hint from an earlier solve, so records whose index or bound no longer
  // fits are passed over. A record of type BOTH finds the lower row first; if the multiplier
  // demands the upper one, selectWorkingSet swaps them.
  if (activeSet) {
    const Eigen::VectorXd cl = m > 0 ? *adapter.constraintsLowerBounds() : Eigen::VectorXd();
    const Eigen::VectorXd cu = m > 0 ? *adapter.constraintsUpperBounds() : Eigen::VectorXd();
    for (const ActiveConstraintRecord& record : *activeSet) {
      if (static_cast<int>(candidates.size()) >= n) break;
      double l = 0, u = 0;
      int key = 0;
      if (record.kind == ACTIVE_CONSTRAINT_GENERIC && record.index >= 0 && record.index < m) {
        l = cl[record.index];
        u = cu[record.index];
        key = record.index;
      } else if (record.kind == ACTIVE_CONSTRAINT_BOX && record.index >= 0 && record.index < n) {
        l = lb[record.index];
        u = ub[record.index];
        key = m + record.index;
      } else {
        continue;
      }
      if (record.type == ACTIVE_CONSTRAINT_BOTH && !isEquality(l, u)) continue;
      if (record.type == ACTIVE_CONSTRAINT_LOWER && lowerAbsent(l)) continue;
      if (record.type == ACTIVE_CONSTRAINT_UPPER && upperAbsent(u)) continue;
      for (const int row : rowsOf[size_t(key)])
        if (rowInfo[size_t(row)].type == record.type) {
          candidates.insert(row);
          break;
        }
    }
    if (settings.trace)
      logTrace(logger, loggerData,
               qv::toolbox::text::classicFormat("  Initial duals selected %1% active candidates") % candidates.size());
  }

  allInactive();
  active.assign(candidates.begin(), candidates.end());
  for (const int row : active) inactive.erase(row);

  // Without a usable working set the unconstrained minimum is the natural dual start: no
  // multipliers exist that could be negative.
  if (!selectWorkingSet(*this, logger, loggerData, settings.trace)) {
    logTrace(logger, loggerData, "GI: initialized with unconstrained minimum");
    toUnconstrained();
  }
  objective = activeObjective();
}

// The most violated inactive row (lowest index among equal residuals), or −1.
int mostViolatedRow(const Data& d, double& residual) {
  residual = kInfinity;
  int result = -1;
  for (const int r : d.inactive) {
    const double s = d.residual(r);
    // Violations up to kZero are accepted as rounding. The strict comparison keeps the lowest
    // index on a tie. Residuals are not scaled by the length of the row.
    if (s < 0 && std::abs(s) > kZero && s < residual) {
      residual = s;
      result = r;
    }
  }
  return result;
}

// dVector is Jᵀ times the new row and u its multiplier. The row must not depend on the active
// ones, which also implies q < n, so the tail is not empty.
void addActive(Data& d, int p, const Eigen::VectorXd& dVector, double u) {
  const OnCallingThread serial;
  const int q = d.q();
  const int n = d.n();
  // A reflection of the last n - q columns of J turns the tail of dVector into the single entry
  // beta. The first q entries are unaffected, so earlier columns of R stay valid and the new
  // column is simply appended.
  const Eigen::HouseholderQR<Eigen::MatrixXd> qr(Eigen::MatrixXd(dVector.tail(n - q)));
  const double beta = qr.matrixQR()(0, 0);
  d.R.conservativeResize(q + 1, q + 1);
  d.R.col(q).head(q + 1) = dVector.head(q + 1);
  d.R(q, q) = beta;
  // conservativeResize leaves the new bottom row uninitialised, so the part below the diagonal has
  // to be cleared.
  d.R.triangularView<Eigen::StrictlyLower>().setZero();
  const Eigen::MatrixXd Q = qr.householderQ();
  d.J.rightCols(n - q) = (d.J.rightCols(n - q) * Q).eval();
  d.active.push_back(p);
  d.inactive.erase(p);
  d.lambda.conservativeResize(q + 1);
  d.lambda[q] = u;
}

OptimizerStatusEnum runIterations(NLPAdapterInterface& adapter, Data& d, int iterationLimit, int& counter,
                                  const LoggerPtr& logger, const LoggerDataPtr& data, bool trace) {
  OptimizerStatusEnum status = SUCCESS;
  // Counts rows brought in by full steps; partial steps are not counted. Zero on return with
  // SUCCESS means the starting point already satisfied every row, which solveGI uses to end its
  // refinement.
  counter = 0;
  const int n = d.n();
  if (!adapter.submitQuery(nullptr, nullptr, false)) {
    status = USER_TERMINATED;
  } else {
    for (;;) {
      RunWatch::check();
      if (counter >= iterationLimit) {
        status = MAXIMAL_ITERATIONS_REACHED;
        break;
      }
      if (logger && logger->isEnabled(LoggingLevelEnum::Debug, data)) {
        qv::toolbox::text::ClassicStringStream text;
        text << d;
        if (logs(logger, LoggingLevelEnum::Debug, data))
          logDebug(logger, data, qv::toolbox::text::classicFormat("GI %1%: %2%") % counter % text.str());
      }
      double s = 0;
      const int p = mostViolatedRow(d, s);
      if (p < 0) break;
      // Multiplier of the incoming row. It grows over all partial steps for this row and enters
      // lambda when the row becomes active.
      double u = 0;
      bool stop = false;
      for (;;) {
        RunWatch::check();
        const int q = d.q();
        if (trace) traceWorkingSet(d, "", logger, data);
        Eigen::VectorXd dv = Eigen::VectorXd::Zero(n);
        for (SparseRow::InnerIterator it(d.rows[size_t(p)]); it; ++it)
          dv += it.value() * d.J.row(it.index()).transpose();
        Eigen::VectorXd r;
        // r tells how fast the active multipliers fall as the new one rises. The norm h of the
        // part outside the active rows tells how far x can still move towards the violated row.
        if (q > 0) r = d.R.triangularView<Eigen::Upper>().solve(dv.head(q));
        const double h = dv.tail(n - q).norm();
        double t1 = kInfinity;
        int k = -1;
        // The longest step that keeps the multipliers nonnegative. With lambda (2, 3) and r (1, 3)
        // the ratios are 2 and 1, so t1 = 1 and position 1 blocks. The floor at 0 below absorbs a
        // multiplier that rounding has made slightly negative.
        for (int j = 0; j < q; ++j)
          if (r[j] > 0 && d.lambda[j] / r[j] < t1) {
            t1 = d.lambda[j] / r[j];
            k = j;
          }
        t1 = std::max(0.0, t1);
        // A step t raises the row's residual by t h², so it reaches zero at t2 = -s / h²; s = -8
        // and h = 2 give 2. If h vanishes, the row depends on the active ones, or n rows are
        // active already, and x cannot help.
        const double t2 = std::abs(h) + 1 == 1 ? kInfinity : std::pow(std::sqrt(-s) / h, 2);
        const double t = t1 <= t2 ? t1 : t2;
        if (trace) {
          if (logs(logger, LoggingLevelEnum::Trace, data))
            logTrace(logger, data, qv::toolbox::text::classicFormat("  Violated index %1%, magnitude %2%") % p % s);
          if (q > 0) logTrace(logger, data, qv::toolbox::text::classicFormat("  Dual step norm: %1%") % r.norm());
          if (logs(logger, LoggingLevelEnum::Trace, data))
            logTrace(logger, data, qv::toolbox::text::classicFormat("  Primal step norm: %1%") % h);
          if (k >= 0)
            logTrace(
                logger, data,
                qv::toolbox::text::classicFormat("  Dual step blocking index %1% (active constraint %2%, lambda %3%)") %
                    k % d.active[size_t(k)] % d.lambda[k]);
          if (logs(logger, LoggingLevelEnum::Trace, data))
            logTrace(logger, data,
                     qv::toolbox::text::classicFormat("  Steps: dual %1%, primal %2%, overall %3%") % t1 % t2 % t);
        }
        // A step that is not a number means the factors have broken down: the Hessian is
        // refused rather than a point reported that nothing supports.
        if (std::isnan(t) || std::isnan(h)) {
          status = UNSUPPORTED_PROBLEM;
          stop = true;
          break;
        }
        // Neither a blocking multiplier nor a primal move exists, so the rows contradict each
        // other. Testing this first also ensures that k is a valid position in the branch below.
        if (t >= kInfinity) {
          status = INFEASIBLE_PROBLEM;
          stop = true;
          break;
        }
        if (t2 >= kInfinity) {
          // x does not move, so s stays as it is. Removing the blocking row may free a direction
          // for the next round on the same p.
          u += t;
          if (q > 0) d.lambda -= t * r;
          dropActive(d, k);
          if (trace)
            logTrace(logger, data,
                     "  No primal step: duals changed, WS downdated, continue with the same violated index");
          continue;
        }
        d.x += t * (d.J.rightCols(n - q) * dv.tail(n - q));
        // Must use u from before this step: the increase is t h² (t / 2 + u), the integral of the
        // multiplier over the step.
        d.objective += t * h * h * (t / 2 + u);
        if (q > 0) d.lambda -= t * r;
        u += t;
        // t is a copy of one of the two, so exact equality is a sound test. When t1 equals t2 the
        // full step wins and a zero multiplier stays in the set.
        if (t == t2) {
          addActive(d, p, dv, u);
          if (trace) logTrace(logger, data, "  Full primal/dual step, WS updated");
          break;
        }
        dropActive(d, k);
        if (trace)
          logTrace(logger, data, "  Partial primal/dual step, WS downdated, continue with the same violated index");
        s += t * h * h;
        // Rounding can lift s just above zero, where the root of -s would be NaN. Zero instead
        // gives t2 = 0, and the row is added by a step of no length.
        if (s > 0 && s <= kZero) s = 0;
      }
      if (stop) break;
      ++counter;
      if (!adapter.submitQuery(nullptr, nullptr, false)) {
        status = USER_TERMINATED;
        break;
      }
    }
  }
  if (logs(logger, LoggingLevelEnum::Debug, data))
    logDebug(logger, data,
             qv::toolbox::text::classicFormat("GI: status %1%") % EnumWrapper<OptimizerStatusEnum>(status).toString());
  if (trace) traceWorkingSet(d, "final", logger, data);
  return status;
}

// Returns whether any coordinate moved by more than kZero; the distance must be taken before
// setCurrentPoint replaces the old point.
bool storeSolution(NLPAdapterInterface& adapter, const Data& d) {
  const Eigen::VectorXd y = d.pivots.transpose() * d.x;
  const Eigen::VectorXd current = *adapter.currentPoint();
  const double moved = y.size() == 0 ? 0.0 : (y - current).cwiseAbs().maxCoeff();
  adapter.setCurrentPoint(y, false);
  return !(std::abs(moved) <= kZero);
}

void storeWorkingSet(const Data& d, std::vector<ActiveConstraintRecord>* activeSet) {
  if (!activeSet) return;
  activeSet->clear();
  for (int i = 0; i < d.q(); ++i) {
    const RowInfo& e = d.rowInfo[size_t(d.active[size_t(i)])];
    // Equality rows report a signed multiplier, negative when the lower row is active, so the side
    // is not lost behind the type BOTH. One-sided rows keep their own value, as their type names
    // the side.
    const double sign = e.type == ACTIVE_CONSTRAINT_BOTH ? e.sign : 1.0;
    activeSet->push_back({e.kind, e.type, e.origin, d.lambda[i] * sign});
  }
}

}  // namespace

SolveResult solveGI(const std::shared_ptr<NLPAdapterInterface>& adapter, const DualActiveSetSettings& settings,
                    std::vector<ActiveConstraintRecord>* activeSet, const LoggerPtr& logger,
                    const LoggerDataPtr& loggerData, std::shared_ptr<Eigen::MatrixXd>* hessian,
                    std::shared_ptr<Eigen::MatrixXd>* hessianInverse) {
  logDebug(logger, loggerData, "GI: Started");
  const auto data = std::make_unique<Data>(*adapter, settings, activeSet, logger, loggerData, hessian, hessianInverse);
  // The adapter's point and activeSet are left as they were, and hessian, if given, holds the
  // unshifted matrix.
  if (data->badHessian) return {UNSUPPORTED_PROBLEM, ConvergenceStatusEnum::NEED_TO_CONTINUE};
  Data& d = *data;
  const int startingActive = d.q();
  int counter = 0;
  OptimizerStatusEnum status =
      runIterations(*adapter, d, settings.iterationLimit, counter, logger, loggerData, settings.trace);
  // A poor starting set can make the rows look contradictory, so a failed warm start is tried once
  // more from the unconstrained minimum. A run that began with no active rows is not repeated.
  if (status == INFEASIBLE_PROBLEM && startingActive > 0 &&
      resetWorkingData(d, logger, loggerData, true, settings.trace)) {
    logDebug(logger, loggerData, "GI: Start resolving apparent infeasibility");
    status = runIterations(*adapter, d, settings.iterationLimit, counter, logger, loggerData, settings.trace);
    logDebug(logger, loggerData, "GI: Done resolving apparent infeasibility");
  }
  if (status == SUCCESS) {
    // Stored before refining, so a round that breaks off leaves the last complete solution in
    // place. The outcome of a round does not alter status.
    storeSolution(*adapter, d);
    storeWorkingSet(d, activeSet);
    if (counter > 0) {
      // The limit counts repeats after the first round: 0 still allows one round and 2 allows
      // three. Rounds end early when the point no longer moves or when no row had to be added.
      for (int pass = 1; pass - 1 <= settings.maximalRefinements; ++pass) {
        if (logs(logger, LoggingLevelEnum::Debug, loggerData))
          logDebug(logger, loggerData, qv::toolbox::text::classicFormat("GI: Refining round %1%") % pass);
        if (!resetWorkingData(d, logger, loggerData, false, settings.trace)) break;
        if (runIterations(*adapter, d, settings.iterationLimit, counter, logger, loggerData, settings.trace) != SUCCESS)
          break;
        if (!storeSolution(*adapter, d)) break;
        storeWorkingSet(d, activeSet);
        if (counter == 0) break;
      }
    }
  }
  if (logs(logger, LoggingLevelEnum::Debug, loggerData))
    logDebug(logger, loggerData,
             qv::toolbox::text::classicFormat("GI: Finished with %1%") %
                 EnumWrapper<OptimizerStatusEnum>(status).toString());
  return {status, status == SUCCESS ? ConvergenceStatusEnum::SMALL_GRADIENT : ConvergenceStatusEnum::NEED_TO_CONTINUE};
}

}  // namespace qx::opt
