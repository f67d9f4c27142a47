/*
 * Maintains the ordered list of active rows and solves the KKT system they form with H. add() and
 * remove() change the entries, the inactive sets and the counters together, then ask a held KKT
 * solver to follow; solve() creates that solver when there is none and maps its multipliers from
 * entry positions to global ones. The solver reads H and the rows back through the multiply
 * functions and denseBlocks(), so the order of the entries is the row order of the matrix. The
 * dimensions must be set and clear() called before the first add(), which otherwise finds no
 * inactive index to take.
 */
#include "opt/qp/WorkingSet.h"

#include "opt/adapter/NLPAdapterInterface.h"
#include "opt/common/OptException.h"
#include "opt/linsolve/SparseVectors.h"
#include "opt/qp/HessianProducts.h"
#include "toolbox/text/ClassicFormat.h"
#include "toolbox/text/ClassicStream.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <sstream>

namespace qx::opt {

namespace {

constexpr double kLargestFloat = 3.4028234663852886e38;
constexpr double kFloatEpsilon = 1.1920928955078125e-07;

// The entry of K that a product leaves: a zero of either sign is not stored, so K keeps +0 there.
double productEntry(double v) { return v == 0.0 ? 0.0 : v; }

}  // namespace

// Reads m and n, so both must be set before. The artificial rows, the excluded variables and a
// held KKT solver stay as they are.
void QPWorkingSet::clear() {
  entries.clear();
  nActive = nActiveX = nActiveF = 0;
  inactiveConstraints.clear();
  inactiveVariables.clear();
  for (int i = 0; i < m; ++i) inactiveConstraints.insert(inactiveConstraints.end(), i);
  for (int k = 0; k < n; ++k) inactiveVariables.insert(inactiveVariables.end(), k);
}

bool QPWorkingSet::add(ActiveKindEnum kind, int index, ActiveConstraintTypeEnum type, bool updateKkt, bool trace) {
  const EnumWrapper<ActiveKindEnum> kindName(kind);
  const EnumWrapper<ActiveConstraintTypeEnum> typeName(type);
  if (fullDebug || trace)
    logTrace(logger, loggerData,
             qv::toolbox::text::classicFormat("Adding %1% dual, index %2%, type %3%") % kindName.toString() % index %
                 typeName.toString());
  // Artificial rows have no inactive set, so the same number may be added more than once.
  if (kind != ActiveKindEnum::FAKE) {
    std::set<int>& inactive = kind == ActiveKindEnum::LINEAR ? inactiveConstraints : inactiveVariables;
    // An index that is not inactive is either held already or out of range. A held one is accepted
    // only as the opposite single bound: LOWER followed by UPPER becomes BOTH, and a further LOWER
    // then finds no UPPER entry and fails.
    if (inactive.count(index) == 0) {
      const ActiveConstraintTypeEnum opposite =
          type == ACTIVE_CONSTRAINT_LOWER ? ACTIVE_CONSTRAINT_UPPER : ACTIVE_CONSTRAINT_LOWER;
      for (Entry& e : entries) {
        if (e.kind == kind && e.index == index && e.type == opposite) {
          // One entry still stands for the row, so the counters and the inactive set need no
          // change.
          e.type = ACTIVE_CONSTRAINT_BOTH;
          logWarning(logger, loggerData,
                     qv::toolbox::text::classicFormat(
                         "%1% dual [index %2%, type %3%] found in active set, forced to have BOTH activity "
                         "(incorrect initial active set identification?)") %
                         kindName.toString() % index % typeName.toString());
          return true;
        }
      }
      logError(logger, loggerData,
               qv::toolbox::text::classicFormat(
                   "Request to add %1% dual [index %2%, type %3%] is NOT consistent with current working "
                   "set. Balling out!") %
                   kindName.toString() % index % typeName.toString());
      return false;
    }
    // Erased only after the check above, so a refused request leaves the set untouched.
    inactive.erase(index);
  }
  // The entry and its counter must be in place before update(), because the solver sees the new
  // row through constraintsCount() and the multiply functions.
  entries.push_back({kind, index, type});
  (kind == ActiveKindEnum::LINEAR ? nActive : kind == ActiveKindEnum::BOX ? nActiveX : nActiveF) += 1;
  // A failed update costs only the factorisation: the solver is dropped, the next solve() builds a
  // new one from the entries, and the addition still counts as done.
  if (updateKkt && kktSolver && !kktSolver->update()) {
    logWarning(logger, loggerData, "FAILED to update KKT solver, resetting!");
    kktSolver.reset();
  }
  return true;
}

bool QPWorkingSet::remove(ActiveKindEnum kind, int index, ActiveConstraintTypeEnum type, bool downdateKkt, bool trace) {
  const EnumWrapper<ActiveKindEnum> kindName(kind);
  const EnumWrapper<ActiveConstraintTypeEnum> typeName(type);
  if (fullDebug || trace)
    logTrace(logger, loggerData,
             qv::toolbox::text::classicFormat("Removing %1% dual, index %2%, type %3%") % kindName.toString() % index %
                 typeName.toString());
  // A null pointer marks the artificial kind, for which only the search below can tell whether the
  // entry exists.
  std::set<int>* inactive = kind == ActiveKindEnum::LINEAR ? &inactiveConstraints
                            : kind == ActiveKindEnum::BOX  ? &inactiveVariables
                                                           : nullptr;
  if (inactive && inactive->count(index) > 0) {
    logError(logger, loggerData,
             qv::toolbox::text::classicFormat(
                 "Removal of %1% dual, index %2%, type %3% is NOT consistent with current working set. "
                 "Balling out!") %
                 kindName.toString() % index % typeName.toString());
    return false;
  }
  const auto matches = [&](const Entry& e) { return e.kind == kind && e.index == index; };
  auto found = entries.end();
  if (inactive) {
    found = std::find_if(entries.begin(), entries.end(), matches);
  } else {
    // The same artificial number can occur repeatedly, and the latest one goes first. A reverse
    // iterator's base() lies one element further on, hence the step by next(): with three entries
    // and the match at position 1, it yields position 1 and not 2.
    const auto last = std::find_if(entries.rbegin(), entries.rend(), matches);
    if (last != entries.rend()) found = std::next(last).base();
  }
  // A linear or bound index gets here when it is neither inactive nor held, as one out of range
  // is.
  if (found == entries.end()) {
    logError(logger, loggerData,
             qv::toolbox::text::classicFormat(
                 "Removal of %1% dual, index %2%, type %3% is NOT possible - element NOT found!") %
                 kindName.toString() % index % typeName.toString());
    return false;
  }
  // Taken before the erase, which invalidates the iterator; downdate() needs the place the row had
  // in the old order.
  const int position = static_cast<int>(found - entries.begin());
  entries.erase(found);
  if (inactive) inactive->insert(index);
  (kind == ActiveKindEnum::LINEAR ? nActive : kind == ActiveKindEnum::BOX ? nActiveX : nActiveF) -= 1;
  if (downdateKkt && kktSolver && !kktSolver->downdate(position)) {
    logWarning(logger, loggerData, "FAILED to downdate KKT solver, resetting!");
    kktSolver.reset();
  }
  return true;
}

// With m = 4 and n = 3, constraint 3 is at 3, the bound of variable 2 at 6 and artificial row 0 at
// 7.
int QPWorkingSet::globalPosition(const Entry& e) const {
  return e.kind == ActiveKindEnum::LINEAR ? e.index : e.kind == ActiveKindEnum::BOX ? m + e.index : m + n + e.index;
}

void QPWorkingSet::print(const SparseVector& multipliers) const {
  if (!fullDebug || !logger || !logger->isEnabled(LoggingLevelEnum::Trace, loggerData)) return;
  qv::toolbox::text::ClassicStringStream text;
  text << "\nWORKING SET:\n";
  if (entries.size() > 16) {
    text << "  SKIPPED (set is too large): Nactive " << nActive << ", NactiveX " << nActiveX << ", NactiveF "
         << nActiveF << "\n";
  } else {
    for (const Entry& e : entries) {
      const int g = globalPosition(e);
      // A multiplier vector too short to reach this position, such as an empty one, counts as zero
      // there.
      const double dual = g < multipliers.size() ? multipliers.coeff(g) : 0.0;
      text << "  " << e.kind.toString() << "   " << e.index << "   " << e.type.toString() << "    Dual " << dual
           << "\n";
    }
  }
  logger->write(LoggingLevelEnum::Trace, text.str());
}

// Returns a fresh copy, so the stored rows never change sign. An index outside its range throws.
SparseVector QPWorkingSet::signedRow(const Entry& e) const {
  SparseVector row(n);
  if (e.kind == ActiveKindEnum::LINEAR) {
    if (e.index < 0 || e.index >= m) throw Exception("Working set: constraint index out of range");
    row = constraintRows[size_t(e.index)];
  } else if (e.kind == ActiveKindEnum::BOX) {
    if (e.index < 0 || e.index >= n) throw Exception("Working set: variable index out of range");
    row.insert(e.index) = 1.0;
  } else {
    if (e.index < 0 || e.index >= static_cast<int>(fakeRows.size()))
      throw Exception("Working set: artificial row out of range");
    row = fakeRows[size_t(e.index)];
  }
  // Negation turns a·x ≤ u into −a·x ≥ −u, so upper bounds read like lower ones. BOTH takes the
  // negative sign too, and signedTarget() must use the same choice.
  if (e.type != ACTIVE_CONSTRAINT_LOWER) row *= -1.0;
  return row;
}

// The value signedRow(e)·x takes when the bound is met exactly. Meant for linear and bound entries
// only: an artificial row has no target, and its index would be looked up among the variable
// bounds.
double QPWorkingSet::signedTarget(const Entry& e) const {
  const bool linear = e.kind == ActiveKindEnum::LINEAR;
  const double lower = linear ? constraintsLower[e.index] : lowerBounds[e.index];
  const double upper = linear ? constraintsUpper[e.index] : upperBounds[e.index];
  switch (e.type.value()) {
    case ACTIVE_CONSTRAINT_LOWER:
      return lower;
    case ACTIVE_CONSTRAINT_UPPER:
      return -upper;
    // An equality with both bounds at b gives −b. With different bounds the midpoint is the
    // target: for [−1, 3] it is −1.
    case ACTIVE_CONSTRAINT_BOTH:
      return -0.5 * (lower + upper);
  }
  throw Exception("Should not happen");
}

// y is resized before x is read, so the two must be different vectors.
void QPWorkingSet::multiply(Eigen::VectorXd& y, const Eigen::VectorXd& x) const {
  y.resize(static_cast<Eigen::Index>(entries.size()));
  for (size_t i = 0; i < entries.size(); ++i) y[Eigen::Index(i)] = signedRow(entries[i]).dot(x);
}

void QPWorkingSet::multiplyTransposed(Eigen::VectorXd& y, const SparseVector& z) const {
  y = Eigen::VectorXd::Zero(n);
  for (SparseVector::InnerIterator it(z); it; ++it) {
    // The sparse form refuses a position beyond the entries, whereas the dense form below ignores
    // surplus values.
    if (it.index() >= static_cast<int>(entries.size())) throw Exception("Working set: position out of range");
    y += it.value() * Eigen::VectorXd(signedRow(entries[size_t(it.index())]));
  }
}

// Entries beyond the length of z count as having weight zero. y is zeroed first, so it must not be
// the same vector as z.
void QPWorkingSet::multiplyTransposed(Eigen::VectorXd& y, const Eigen::VectorXd& z) const {
  y = Eigen::VectorXd::Zero(n);
  const Eigen::Index count = std::min<Eigen::Index>(z.size(), static_cast<Eigen::Index>(entries.size()));
  for (Eigen::Index i = 0; i < count; ++i) y += z[i] * Eigen::VectorXd(signedRow(entries[size_t(i)]));
}

KKTSolver::Status QPWorkingSet::solve(Eigen::VectorXd& primal, SparseVector& multipliers, const Eigen::VectorXd& rhs,
                                      int row, double value, double tolerance, double* ratio) {
  return solve(primal, multipliers, linsolve::sparseOf(rhs), row, value, tolerance, ratio);
}

KKTSolver::Status QPWorkingSet::solve(Eigen::VectorXd& primal, SparseVector& multipliers, const SparseVector& rhs,
                                      int row, double value, double tolerance, double* ratio) {
  const int t = static_cast<int>(entries.size());
  // Only the upper end is refused; a negative row means that d stays zero.
  if (row >= t) throw Exception("Working set: row out of range");
  SparseVector d(t);
  if (t > 0 && row >= 0) d.insert(row) = value;
  // The solver is kept between calls, which is what lets add() and remove() update its
  // factorisation instead of starting anew.
  if (!kktSolver)
    kktSolver = std::make_shared<KKTSolver>(this, loggerData ? LoggerData::create(loggerData) : nullptr, options);
  SparseVector p, mu;
  KKTSolver::Status status = kktSolver->solve(p, mu, rhs, d, tolerance);
  const double norm = p.norm();
  // The limit is about 4.06e31. The negated comparison also catches NaN, and the test replaces
  // whatever status the solver returned.
  if (!std::isfinite(norm) || !(norm < kLargestFloat * kFloatEpsilon)) status = KKTSolver::ILL_CONDITIONED_MATRIX;
  // Artificial entries need an index below fakeRowsCount, or their multiplier has no slot.
  const int globalSize = m + n + fakeRowsCount;
  if (status != KKTSolver::SUCCESS) {
    if (logs(logger, LoggingLevelEnum::Debug, loggerData))
      logDebug(logger, loggerData,
               qv::toolbox::text::classicFormat("KKT system solved, ABNORMAL status %1%") % status.toString());
    // The caller gets vectors of the usual sizes even on failure, but ratio is not written.
    primal = Eigen::VectorXd::Zero(n);
    multipliers = SparseVector(globalSize);
    return status;
  }
  primal = linsolve::denseOf(p);
  Eigen::VectorXd global = Eigen::VectorXd::Zero(globalSize);
  // The solver numbers multipliers by position in the entries; from here on they are found by
  // global position.
  for (SparseVector::InnerIterator it(mu); it; ++it)
    if (it.value() != 0) global[globalPosition(entries[size_t(it.index())])] = it.value();
  multipliers = linsolve::sparseOf(global);
  if (ratio) {
    const Eigen::VectorXd r = linsolve::denseOf(rhs);
    const double largest = r.size() > 0 ? r.cwiseAbs().maxCoeff() : 0.0;
    // A zero right-hand side would mean dividing by zero, so the ratio is set to 0.
    if (largest == 0) {
      *ratio = 0;
    } else {
      Eigen::VectorXd product;
      // Uses mu, still numbered by entry, not the global vector. H·p is left out, so the ratio is
      // small only when the multipliers alone nearly balance rhs.
      multiplyTransposed(product, mu);
      *ratio = (product - r).cwiseAbs().maxCoeff() / largest;
    }
  }
  return status;
}

// Violation covers the linear constraints, held or not, but no variable bounds; feasibility covers
// the held linear and bound entries. An empty r skips extremality, which stays 0.
QPWorkingSet::State QPWorkingSet::measure(const Eigen::VectorXd& x, const SparseVector& multipliers,
                                          const Eigen::VectorXd& r) const {
  State state;
  for (int i = 0; i < m; ++i) {
    const double c = constraintRows[size_t(i)].dot(x);
    // For bounds [1, 1] and c = 0 this is max(0, 1, −1) = 1.
    const double v = std::max({0.0, constraintsLower[i] - c, c - constraintsUpper[i]});
    // Row 0 is always recorded, so violationRow is −1 only without constraints. On a tie the
    // earlier row stays.
    if (i == 0 || v > state.violation) {
      state.violation = v;
      state.violationRow = i;
    }
  }
  for (const Entry& e : entries) {
    if (e.kind == ActiveKindEnum::FAKE) continue;
    state.feasibility = std::max(state.feasibility, std::abs(signedRow(e).dot(x) - signedTarget(e)));
  }
  if (r.size() > 0) {
    Eigen::VectorXd w(static_cast<Eigen::Index>(entries.size()));
    for (size_t i = 0; i < entries.size(); ++i) {
      const int g = globalPosition(entries[i]);
      // The sign is turned, so extremality is the largest component of −A_Wᵀ·μ − r and vanishes
      // when r = −A_Wᵀ·μ.
      w[Eigen::Index(i)] = -(g < multipliers.size() ? multipliers.coeff(g) : 0.0);
    }
    Eigen::VectorXd product;
    multiplyTransposed(product, w);
    state.extremality = (product - r).cwiseAbs().maxCoeff();
  }
  return state;
}

void QPWorkingSet::trace(const std::string& label, const State& state) const {
  if (logs(logger, LoggingLevelEnum::Trace, loggerData))
    logTrace(logger, loggerData,
             qv::toolbox::text::classicFormat("%1%:  extremality %2%, feasibility %3%, violation %4% [at %5%]") %
                 label % state.extremality % state.feasibility % state.violation % state.violationRow);
}

// The result is built in a dense buffer and y is assigned last, so y may be the same object as x.
void QPWorkingSet::multiplyH(SparseVector& y, const SparseVector& x) {
  if (!products) throw Exception("Working set: no Hessian products");
  Eigen::VectorXd out;
  products->times(out, linsolve::denseOf(x));
  y = linsolve::sparseOf(out);
}

// A stored inverse takes precedence over the adapter. hasApproximation() answers from
// hessianInverseHeld and not from this pointer, so with the flag set and no matrix the adapter
// must be there.
void QPWorkingSet::multiplyApproximateInverseH(SparseVector& y, const SparseVector& x) {
  Eigen::VectorXd v = linsolve::denseOf(x);
  if (hessianInverse)
    v = *hessianInverse * v;
  else
    adapter->multiplyByObjectiveInverseHessian(v);
  y = linsolve::sparseOf(v);
}

void QPWorkingSet::multiplyB(SparseVector& y, const SparseVector& x) {
  Eigen::VectorXd out;
  multiply(out, linsolve::denseOf(x));
  y = linsolve::sparseOf(out);
}

void QPWorkingSet::multiplyBTransposed(SparseVector& y, const SparseVector& x) {
  Eigen::VectorXd out;
  multiplyTransposed(out, x);
  y = linsolve::sparseOf(out);
}

// A product with unit vector e_i sums one exact term v·1 with terms v·0 = ±0, so it gives every finite stored
// entry exactly; only a non-finite entry elsewhere in its row (∞·0 = NaN) makes it differ, and then (as for a
// row not of length n) the solver's own products are kept. The rows are read before any Hessian product, which may
// evaluate the objective's gradient and is made once per column, in column order, as the solver makes them.
bool QPWorkingSet::denseBlocks(Eigen::MatrixXd& h, Eigen::MatrixXd& b) {
  const int t = static_cast<int>(entries.size());
  // Counters out of step with the entries would give b a different number of rows from the one the
  // solver was told.
  if (!products || t != constraintsCount()) return false;
  b = Eigen::MatrixXd::Zero(t, n);
  for (int k = 0; k < t; ++k) {
    const SparseVector row = signedRow(entries[size_t(k)]);
    if (row.size() != n) return false;
    for (SparseVector::InnerIterator it(row); it; ++it) {
      // On this refusal b is already sized and perhaps partly filled, so the caller must check the
      // result before using it.
      if (!std::isfinite(it.value())) return false;
      // Negating a stored +0 for an upper bound gives −0, which is turned back into +0 here.
      b(k, it.index()) = productEntry(it.value());
    }
  }
  const std::shared_ptr<Eigen::MatrixXd>& held = products->hessian;
  // A held matrix with an infinite entry is not copied: a product would spread NaN along that row,
  // so the columns are computed below instead.
  if (held && held->rows() == n && held->cols() == n && held->allFinite()) {
    h = held->unaryExpr(&productEntry);
    return true;
  }
  h.resize(n, n);
  Eigen::VectorXd column;
  for (int i = 0; i < n; ++i) {
    // Multiplying by the i-th unit vector yields column i of H.
    products->times(column, Eigen::VectorXd::Unit(n, i));
    if (column.size() != n) throw Exception("Working set: the Hessian product does not match the dimension");
    h.col(i) = column.unaryExpr(&productEntry);
  }
  return true;
}

}  // namespace qx::opt
