/*
 * Solves a quadratic program by a primal active-set method: it starts from a working set whose
 * rows are held fixed, and releases entries with a wrong multiplier until none is left. The
 * subspace method makes the first multipliers for the current set, and forceKKT repairs a set
 * whose KKT matrix has the wrong inertia by dropping dependent rows and adding artificial ones.
 * The iterate method then walks, moving x, the multipliers and the residual r together along a
 * direction until a bound blocks or the minimum is reached. The methods share the working set ws,
 * the row norms and the excluded variables. The multipliers are indexed by global position,
 * constraints and variables first and the artificial rows after them, so the vector must grow with
 * each such row.
 */
#include "opt/qp/PrimalIterations.h"

#include "opt/common/RunWatch.h"
#include "opt/linsolve/SparseVectors.h"
#include "opt/qp/HessianProducts.h"
#include "opt/qp/QPsolver.h"
#include "opt/qp/WorkingSet.h"
#include "toolbox/text/ClassicFormat.h"

#include <Eigen/Dense>
#include <boost/format.hpp>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>

namespace qx::opt {

namespace {

// A finite number stands for a missing bound and for a step that nothing limits, so distances can
// be compared with it by plain equality.
constexpr double kInfinity = 3.4028234663852886e38;
constexpr double kZero = 2.220446049250313e-12;
// Allowed gap between two quantities that are equal in exact arithmetic but computed along
// different paths, such as a slope and a multiplier.
constexpr double kConsistency = 1.1920928955078125e-07;
// Upper limit of the divisor that normalises an artificial row, and so of the size of that row's
// multiplier.
constexpr double kLargestScale = 450359962737.0496;
// Diagonal entries of the QR factor up to this size mark a working row as a combination of those
// before it.
constexpr double kDependence = 2.220446049250313e-10;

using Status = KKTSolver::StatusEnum;
using Entry = QPWorkingSet::Entry;

const char* statusName(Status s) { return EnumNames<KKTSolver::StatusEnum>::names[size_t(s)]; }

// The tolerance is relative to the size of the bound, so a missing bound that was shifted or
// rescaled slightly still counts as missing, while an ordinary bound such as −5 is nowhere near
// it.
bool lowerAbsent(double b) { return std::abs(b + kInfinity) <= (std::min(kInfinity, std::abs(b)) + 1) * kZero; }
bool upperAbsent(double b) { return std::abs(b - kInfinity) <= (std::min(kInfinity, std::abs(b)) + 1) * kZero; }

// The dense multipliers of a solve, grown to the working set's global size.
Eigen::VectorXd denseMultipliers(const SparseVector& mu, int size) {
  // Positions without an entry in the sparse result read as zero, and entries beyond the size are
  // dropped rather than written out of range.
  Eigen::VectorXd d = Eigen::VectorXd::Zero(size);
  for (SparseVector::InnerIterator it(mu); it; ++it)
    if (it.index() < size) d[it.index()] = it.value();
  return d;
}

// The step along slope a from c to the bound ahead; the distance is replaced when smaller.
bool blockingStep(double a, double c, double lower, double upper, double& distance) {
  // A value that does not change along the direction can never reach a bound, and the division by
  // its slope is avoided.
  if (a == 0) return false;
  double bound = a > 0 ? upper : lower;
  if (a > 0 ? upperAbsent(bound) : lowerAbsent(bound)) return false;
  // A value falling to its lower bound is mirrored into one rising to an upper bound: a = −2, c =
  // 5, lower 1 becomes 2, −5, −1, with the same gap of 4 to cover at slope 2.
  if (a < 0) {
    a = -a;
    c = -c;
    bound = -bound;
  }
  const double step = HessianProducts::stepToBound(a, c, bound);
  // Ties keep the bound found first, and a step that is not a number fails the comparison and is
  // ignored.
  if (!(step < distance)) return false;
  distance = step;
  return true;
}

}  // namespace

// Makes x stationary for the working set when the solve still asks for a step p. The row Hp/a with
// multiplier −a accounts for the missing part of the gradient, and its wrong multiplier later
// makes iterate release the row and take the step. With a largest entry of 50 in Hp the row is
// scaled to at most 1 and gets −50. It returns false only when the row cannot be added.
bool PrimalQP::addBlockingFake(const Eigen::VectorXd& p, Eigen::VectorXd& multipliers, double threshold) {
  const double c = p.size() > 0 ? p.cwiseAbs().maxCoeff() : 0.0;
  // A negligible p needs no row, and a set that already holds n entries has no room for one; both
  // count as success.
  if (c <= threshold || static_cast<int>(ws.entries.size()) >= ws.n) return true;
  Eigen::VectorXd row;
  products.times(row, p);
  const double b = row.size() > 0 ? row.cwiseAbs().maxCoeff() : 0.0;
  // The lower limit keeps the division finite when Hp vanishes although p does not.
  const double a = std::min(std::max(b, kZero), kLargestScale);
  row /= a;
  ws.fakeRows.push_back(linsolve::sparseOf(row));
  const int f = ws.fakeRowsCount++;
  if (!ws.add(ActiveKindEnum::FAKE, f, ACTIVE_CONSTRAINT_LOWER, true, false)) return false;
  // The new multiplier is appended at the end, so the caller must pass a vector that ends exactly
  // at the last artificial row before this one.
  const Eigen::Index size = multipliers.size();
  multipliers.conservativeResize(size + 1);
  multipliers[size] = -a;
  return true;
}

// Rebuilds the working set into one whose KKT system can be solved, and replaces the multipliers
// to match. Old artificial rows go first, then dependent real rows found by a pivoted QR, and
// finally new artificial rows are added one at a time until the inertia is right. With force set,
// the set must also change in some way, because the caller has just failed with it.
Status PrimalQP::forceKKT(const Eigen::VectorXd& x, Eigen::VectorXd& multipliers, const Eigen::VectorXd& r,
                          double tolerance, bool force) {
  const int n = ws.n, m = ws.m;
  if (ws.fullDebug) ws.trace("ForceKKT INPUT:", ws.measure(x, linsolve::sparseOf(multipliers), r));
  if (logs(ws.logger, LoggingLevelEnum::Trace, ws.loggerData))
    logTrace(ws.logger, ws.loggerData,
             qv::toolbox::text::classicFormat("ForceKKT: input geometry Nactive %1%, NactiveX %2%, NactiveF %3%") %
                 ws.nActive % ws.nActiveX % ws.nActiveF);
  ws.kktSolver.reset();
  Eigen::MatrixXd Q;
  if (!ws.entries.empty()) {
    bool changed = false;
    if (ws.nActiveF > 0 || ws.fakeRowsCount > 0) {
      // The artificial entries are copied before the removals, since removing changes the list
      // being walked.
      std::vector<Entry> fakes;
      for (const Entry& e : ws.entries)
        if (e.kind == ActiveKindEnum::FAKE) fakes.push_back(e);
      if (logs(ws.logger, LoggingLevelEnum::Trace, ws.loggerData))
        logTrace(ws.logger, ws.loggerData,
                 qv::toolbox::text::classicFormat("ForceKKT: removing %1% active fake constraints") % fakes.size());
      for (const Entry& e : fakes)
        if (!ws.remove(e.kind.value(), e.index, e.type.value(), false, false)) return KKTSolver::INTERNAL_ERROR;
      changed = !fakes.empty();
      ws.nActiveF = 0;
      ws.fakeRowsCount = 0;
      ws.fakeRows.clear();
      // Cuts off the multipliers of the artificial rows, so that new ones start again at position
      // m + n.
      multipliers.conservativeResize(m + n);
    }
    logTrace(ws.logger, ws.loggerData,
             qv::toolbox::text::classicFormat("ForceKKT: sort out remaining Nactive %1%, NactiveX %2% entries") %
                 ws.nActive % ws.nActiveX);
    // With the artificial entries gone, what remains are real constraints and variable bounds, one
    // matrix column each.
    int j = ws.nActive + ws.nActiveX;
    if (j > 0) {
      Eigen::MatrixXd M(n, j);
      for (int k = 0; k < j; ++k) M.col(k) = Eigen::VectorXd(ws.signedRow(ws.entries[size_t(k)]));
      // Column pivoting moves the rows that add least to the span to the end, where their diagonal
      // entries are small.
      const Eigen::ColPivHouseholderQR<Eigen::MatrixXd> qr(M);
      const auto& perm = qr.colsPermutation().indices();
      std::vector<Entry> reordered;
      for (int t = 0; t < j; ++t) reordered.push_back(ws.entries[size_t(perm[t])]);
      // The entries follow the pivot order, so entry l and diagonal entry l below speak of the
      // same row.
      ws.entries = reordered;
      // Columns of Q past the rank are orthogonal to the working rows, which makes them suitable
      // artificial rows later on.
      Q = qr.householderQ();
      std::vector<Entry> removal;
      // Each entry is listed once: the forced walk passes over those already listed.
      std::vector<bool> listed(size_t(j), false);
      for (int l = 0; l < j; ++l) {
        // With more rows than variables the surplus ones have no diagonal entry and count as
        // dependent: for n = 2 and three rows, the third gets 0.
        const double d = l < n ? std::abs(qr.matrixQR()(l, l)) : 0.0;
        // An entry held at both bounds stays even when dependent, since its value is fixed and it
        // must not be released.
        if (d <= kDependence && ws.entries[size_t(l)].type != ACTIVE_CONSTRAINT_BOTH) {
          removal.push_back(ws.entries[size_t(l)]);
          listed[size_t(l)] = true;
          changed = true;
        }
      }
      if (force && (j > static_cast<int>(removal.size()) + n || !changed)) {
        for (int l = j - 1; l >= 0 && j > static_cast<int>(removal.size()) + n; --l) {
          if (ws.entries[size_t(l)].type == ACTIVE_CONSTRAINT_BOTH || listed[size_t(l)]) continue;
          removal.push_back(ws.entries[size_t(l)]);
          listed[size_t(l)] = true;
          --j;
        }
        // Without a change so far the walk still removes the last free entry.
        if (!changed && removal.empty()) {
          // Walks from the end, where the pivoting has put the rows that contribute least.
          for (int l = j - 1; l >= 0; --l) {
            if (ws.entries[size_t(l)].type == ACTIVE_CONSTRAINT_BOTH) continue;
            removal.push_back(ws.entries[size_t(l)]);
            break;
          }
        }
      }
      if (logs(ws.logger, LoggingLevelEnum::Trace, ws.loggerData))
        logTrace(
            ws.logger, ws.loggerData,
            qv::toolbox::text::classicFormat("ForceKKT: removing %1% linear dependent constraints") % removal.size());
      for (const Entry& e : removal) {
        if (!ws.remove(e.kind.value(), e.index, e.type.value(), false, false)) return KKTSolver::INTERNAL_ERROR;
        // A zero row norm, or membership in the excluded variables, makes the blocking search in
        // iterate pass over the entry. Otherwise the dependent row could block the next step and
        // come straight back.
        if (e.kind == ActiveKindEnum::LINEAR)
          rowNorms[e.index] = 0;
        else if (e.kind == ActiveKindEnum::BOX)
          ws.excludedVariables.insert(e.index);
        multipliers[ws.globalPosition(e)] = 0;
      }
    }
  }
  // Counts the real rows that are left; it is also the index of the first column of Q, or of the
  // first unit vector, to use as an artificial row.
  int i = ws.nActive + ws.nActiveX;
  const bool orthogonal = i > 0;
  if (logs(ws.logger, LoggingLevelEnum::Trace, ws.loggerData))
    logTrace(ws.logger, ws.loggerData,
             qv::toolbox::text::classicFormat("ForceKKT: adding %1% %2% fakes") % (n - i) %
                 (orthogonal ? "orthogonal" : "trivial"));
  Status status = KKTSolver::SUCCESS;
  const auto solveAndRecord = [&]() {
    Eigen::VectorXd p;
    SparseVector mu;
    status = ws.solve(p, mu, r, -1, 0.0, tolerance).value();
    // The solver's multipliers have the opposite sign to those used here. The length covers the
    // artificial rows present now, as addBlockingFake needs when it appends.
    multipliers = -denseMultipliers(mu, m + n + ws.fakeRowsCount);
    if (ws.fullDebug)
      logTrace(ws.logger, ws.loggerData,
               qv::toolbox::text::classicFormat("ForceKKT: active set %1%/%2%/%3%, KKT enforcement status %4%") %
                   ws.nActive % ws.nActiveX % ws.nActiveF % statusName(status));
    if (status == KKTSolver::SUCCESS && !addBlockingFake(p, multipliers, tolerance)) {
      logError(ws.logger, ws.loggerData, "Failed to add blocking fake");
      status = KKTSolver::INTERNAL_ERROR;
    }
  };
  if (i < n) {
    // Each artificial row removes one direction of possibly negative curvature. For n = 3 and one
    // real row kept, Q's column 1 is added and the system solved; column 2 follows only if the
    // inertia is still wrong. Other outcomes, good or bad, end the loop, as does running out of
    // directions.
    for (;;) {
      RunWatch::check();
      Eigen::VectorXd row = Eigen::VectorXd::Unit(n, i);
      // Without real rows there is no Q, and the unit vectors serve instead, starting with the
      // first.
      if (orthogonal && Q.rows() == n && i < Q.cols()) row = Q.col(i);
      ws.fakeRows.push_back(linsolve::sparseOf(row));
      // The index is taken before the count rises, so it is the position of the row just stored.
      const int f = ws.fakeRowsCount++;
      if (!ws.add(ActiveKindEnum::FAKE, f, ACTIVE_CONSTRAINT_LOWER, true, false)) return KKTSolver::INTERNAL_ERROR;
      solveAndRecord();
      if (status != KKTSolver::WRONG_INERTIA) break;
      if (++i >= n) break;
    }
  } else {
    // With n or more real rows there is no free direction left to fill, so a single solve decides.
    solveAndRecord();
  }
  if (logs(ws.logger, LoggingLevelEnum::Trace, ws.loggerData))
    logTrace(ws.logger, ws.loggerData,
             qv::toolbox::text::classicFormat("ForceKKT: Nactive %1%, NactiveX %2%, NactiveF %3%, status %4%") %
                 ws.nActive % ws.nActiveX % ws.nActiveF % statusName(status));
  if (ws.fullDebug) ws.trace("ForceKKT OUTPUT", ws.measure(x, linsolve::sparseOf(multipliers), r));
  return status;
}

// Computes the multipliers of the working set as it stands, with x unchanged. A step that is still
// wanted is turned into an artificial row, and a wrong inertia is handed to forceKKT; other
// failures are returned as they are.
Status PrimalQP::subspace(const Eigen::VectorXd& x, Eigen::VectorXd& multipliers, const Eigen::VectorXd& r,
                          double tolerance) {
  logTrace(ws.logger, ws.loggerData,
           qv::toolbox::text::classicFormat("SubspaceOPT: Nactive %1%, NactiveX %2%, NactiveF %3%") % ws.nActive %
               ws.nActiveX % ws.nActiveF);
  Eigen::VectorXd p;
  SparseVector mu;
  Status status = ws.solve(p, mu, r, -1, 0.0, tolerance).value();
  multipliers = -denseMultipliers(mu, ws.m + ws.n + ws.fakeRowsCount);
  if (status == KKTSolver::SUCCESS) {
    if (!addBlockingFake(p, multipliers, tolerance)) status = KKTSolver::INTERNAL_ERROR;
  } else if (status == KKTSolver::WRONG_INERTIA) {
    // Not forced: a set that needs no removal may stay, because the artificial rows added there
    // can be enough to correct the inertia.
    status = forceKKT(x, multipliers, r, tolerance, false);
  }
  if (ws.fullDebug) ws.trace("SubspaceOPT", ws.measure(x, linsolve::sparseOf(multipliers), r));
  if (logs(ws.logger, LoggingLevelEnum::Trace, ws.loggerData))
    logTrace(ws.logger, ws.loggerData,
             qv::toolbox::text::classicFormat("SubspaceOpt: finished with status %1%") % statusName(status));
  return status;
}

// Takes x, the multipliers and r in and out. It relies on them fitting each other, the gradient −r
// being the sum of the working rows times their multipliers, which is the state the other two
// methods prepare. Success means that no entry has a wrong multiplier any more, apart from the
// flat ones set to zero.
Status PrimalQP::iterate(Eigen::VectorXd& x, Eigen::VectorXd& lambda, Eigen::VectorXd& r, double tolerance) {
  const int n = ws.n, m = ws.m;
  // The sum is formed in 64 bits, and the limit is cut to the int range before it is narrowed.
  const int64_t size = static_cast<int64_t>(n) + m;
  const int iterationLimit = static_cast<int>(std::min<int64_t>(size * maxIterFactor, INT_MAX));
  const double resets =
      std::min(static_cast<double>(INT_MAX), std::trunc(static_cast<double>(size) * std::abs(maxResetFactor)));
  // At least one reset is allowed even when the factor is tiny: a size of 7 gives 3 for a factor
  // of 0.5 and would give 0 for 0.1.
  const int resetLimit = std::max(1, static_cast<int>(resets));
  int iterations = 0, resetCount = 0;
  const auto grow = [&]() {
    const Eigen::Index global = m + n + ws.fakeRowsCount;
    // Only lengthens, and new positions start at zero, so multipliers already found keep their
    // places when an artificial row appears.
    if (lambda.size() < global) {
      const Eigen::Index old = lambda.size();
      lambda.conservativeResize(global);
      lambda.tail(global - old).setZero();
    }
  };
  const auto finish = [&](Status status) {
    if (ws.fullDebug) {
      ws.print(linsolve::sparseOf(lambda));
      ws.trace("OUTPUT", ws.measure(x, linsolve::sparseOf(lambda), r));
    }
    if (logs(ws.logger, LoggingLevelEnum::Trace, ws.loggerData))
      logTrace(ws.logger, ws.loggerData,
               qv::toolbox::text::classicFormat("Finished iterative QP solving, status %1%") % statusName(status));
    return status;
  };
  grow();
  if (ws.fullDebug) {
    ws.trace("INPUT", ws.measure(x, linsolve::sparseOf(lambda), r));
    ws.print(linsolve::sparseOf(lambda));
  }

  // Entries whose release moves along a flat direction (no slope, no curvature) that
  // nothing blocks: the model is the same all along it, so the point is as low as any on it
  // and the entry stays, its multiplier nil.
  std::vector<Entry> flat;
  // Compared by kind and index, not by side. The list lasts for the whole call, so a settled entry
  // is not chosen again.
  const auto settled = [&flat](const Entry& e) {
    return std::any_of(flat.begin(), flat.end(), [&e](const Entry& f) { return f.kind == e.kind && f.index == e.index; });
  };
  // The entry whose multiplier is wrong: an artificial row first (the largest |λ|), else
  // the most negative multiplier of a bound or constraint; rows held at both bounds never,
  // nor the settled ones.
  const auto selectWrongDual = [&](Entry& selected, int& position) {
    int fake = -1, wrong = -1;
    double fakeValue = -1, wrongValue = 0;
    for (int p = 0; p < static_cast<int>(ws.entries.size()); ++p) {
      const Entry& e = ws.entries[size_t(p)];
      if (e.type == ACTIVE_CONSTRAINT_BOTH || settled(e)) continue;
      const double value = lambda[ws.globalPosition(e)];
      if (e.kind == ActiveKindEnum::FAKE) {
        // Starting from −1 lets an artificial row with multiplier 0 be chosen too, since such rows
        // must leave whatever their sign. With −3 on a bound and 0.1 on an artificial row, the
        // latter goes first.
        if (std::abs(value) >= fakeValue) {
          fakeValue = std::abs(value);
          fake = p;
        }
      } else if (value < wrongValue) {
        wrongValue = value;
        wrong = p;
      }
    }
    position = fake >= 0 ? fake : wrong;
    if (position < 0) return false;
    selected = ws.entries[size_t(position)];
    return true;
  };

  // Rebuilds the working set after a failed solve. The flag is set only on success, and then the
  // caller leaves the inner loop to select afresh, since the old entry may be gone; otherwise the
  // returned status ends the run. The limit stops resets from following each other without end.
  const auto reset = [&](bool& ended) -> Status {
    if (resetCount >= resetLimit) {
      logWarning(ws.logger, ws.loggerData,
                 qv::toolbox::text::classicFormat("Maximal reset count %1% reached") % resetLimit);
      return KKTSolver::MAXIMAL_ITERATIONS_REACHED;
    }
    const Status status = forceKKT(x, lambda, r, tolerance, true);
    grow();
    if (status == KKTSolver::SUCCESS) {
      ++resetCount;
      ended = true;
    }
    return status;
  };

  Entry s;
  int position = -1;
  while (selectWrongDual(s, position)) {
    if (logs(ws.logger, LoggingLevelEnum::Trace, ws.loggerData))
      logTrace(ws.logger, ws.loggerData,
               qv::toolbox::text::classicFormat("Wrong %1% dual, index %2%, type %3%") % s.kind.toString() % s.index %
                   s.type.toString());
    // True when the next pass can update the direction from the last one instead of solving again.
    bool continued = false;
    Eigen::VectorXd p, Hp, u;
    Eigen::VectorXd q;
    Eigen::VectorXd v;
    double sigma = 0;
    // Works on one selected entry. Blocking rows may join the set in between while the entry stays
    // selected, until it reaches its minimum, is exchanged, proves flat, or the set is reset.
    for (;;) {
      // Asked before the step begins, so a stop leaves x, the multipliers and r at the last
      // completed step.
      if (watch && !watch()) throw QPsolver::UserTermination("");
      // A nested solve's own watch never asks to stop; the run's limits are asked here.
      RunWatch::check();
      if (ws.fullDebug) ws.trace("FIRST", ws.measure(x, linsolve::sparseOf(lambda), r));
      if (iterations >= iterationLimit) {
        logWarning(ws.logger, ws.loggerData,
                   qv::toolbox::text::classicFormat("Maximal iteration count %1% reached") % iterationLimit);
        return finish(KKTSolver::MAXIMAL_ITERATIONS_REACHED);
      }
      ++iterations;
      grow();
      // The selected entry's position may have moved with removals and additions.
      position = -1;
      for (int k = 0; k < static_cast<int>(ws.entries.size()); ++k)
        if (ws.entries[size_t(k)].kind == s.kind && ws.entries[size_t(k)].index == s.index) position = k;
      // The selected entry is expected to stay in the set as long as its loop runs; without it the
      // solve would have no row to release.
      if (position < 0) return finish(KKTSolver::INTERNAL_ERROR);
      const int j = ws.globalPosition(s);
      const double lambdaJ = lambda[j];
      // The selected signed row moves at rate N. Bounds have a negative multiplier and move
      // inwards with N = 1; an artificial row may have either sign, and N = −1 for a positive one
      // makes the slope N·λ negative in both cases.
      const double N = s.kind == ActiveKindEnum::FAKE && lambdaJ > 0 ? -1.0 : 1.0;
      if (continued) {
        // Corrects the direction for the blocking row b just added: σ was chosen so that b·(p +
        // σu) = 0. With b·p = −2 and b·u = 4, σ is 0.5 and the two parts cancel.
        p += sigma * u;
        q -= sigma * v;
      } else {
        SparseVector mu;
        // The right side is zero, so the direction comes only from the selected row being asked to
        // move by N while the other working rows are held.
        const Status st = ws.solve(p, mu, SparseVector(n), position, N, tolerance).value();
        if (st == KKTSolver::WRONG_INERTIA) {
          logWarning(ws.logger, ws.loggerData, "Error in primal/dual step determination, reseting working set");
          bool ended = false;
          const Status rs = reset(ended);
          if (!ended) return finish(rs);
          break;
        }
        if (st != KKTSolver::SUCCESS) {
          logWarning(
              ws.logger, ws.loggerData,
              qv::toolbox::text::classicFormat("ABNORMAL primal/dual step determination status %1%") % statusName(st));
          return finish(st);
        }
        q = -denseMultipliers(mu, m + n + ws.fakeRowsCount);
      }
      // The solve's result can be shorter than the multipliers, which do not shrink; the padding
      // makes the sums below line up.
      if (q.size() < lambda.size()) {
        const Eigen::Index old = q.size();
        q.conservativeResize(lambda.size());
        q.tail(lambda.size() - old).setZero();
      }
      products.times(Hp, p);
      // Since r is the negative gradient, this is the slope of the model along p, negative when it
      // falls.
      const double descent = -r.dot(p);
      const double pHp = p.dot(Hp);
      const double qJ = q[j];
      // The other working rows do not move along p, so the slope must equal N·λ and the curvature
      // N·q of the selected entry. A mismatch shows lost accuracy: the KKT solver is reset for the
      // next solve, while the present step is still taken.
      const bool descentOk = std::abs(descent - N * lambdaJ) <= kConsistency;
      const bool curvatureOk = std::abs(pHp - N * qJ) <= kConsistency;
      if (!descentOk || !curvatureOk) {
        ws.kktSolver.reset();
        if (ws.fullDebug && !descentOk)
          logWarning(ws.logger, ws.loggerData,
                     qv::toolbox::text::classicFormat("Descent and signed wrong value differ (%1% vs %2%)") % descent %
                         (N * lambdaJ));
        if (ws.fullDebug && !curvatureOk)
          logWarning(
              ws.logger, ws.loggerData,
              qv::toolbox::text::classicFormat("pHp and signed q-component differ (%1% vs %2%)") % pHp % (N * qJ));
      }
      if (ws.fullDebug)
        logTrace(ws.logger, ws.loggerData,
                 qv::toolbox::text::classicFormat("Wrong index %1%, value %2%: descent %3%, pHp %4%") % j % lambdaJ %
                     descent % pHp);

      // Finds the nearest bound ahead. Later searches only replace the distance when theirs is
      // smaller.
      double toBlock = kInfinity;
      Entry blocking{ActiveKindEnum::LINEAR, -1, ACTIVE_CONSTRAINT_LOWER};
      const auto constraint = [&](int i) {
        const double a = ws.constraintRows[size_t(i)].dot(p);
        if (blockingStep(a, ws.constraintRows[size_t(i)].dot(x), ws.constraintsLower[i], ws.constraintsUpper[i],
                         toBlock))
          blocking = {ActiveKindEnum::LINEAR, i, a < 0 ? ACTIVE_CONSTRAINT_LOWER : ACTIVE_CONSTRAINT_UPPER};
      };
      const auto box = [&](int k) {
        if (blockingStep(p[k], x[k], ws.lowerBounds[k], ws.upperBounds[k], toBlock))
          blocking = {ActiveKindEnum::BOX, k, p[k] < 0 ? ACTIVE_CONSTRAINT_LOWER : ACTIVE_CONSTRAINT_UPPER};
      };
      // Rows in the working set are held along p and cannot block. Those dropped as dependent have
      // norm 0 and are passed over.
      for (const int i : ws.inactiveConstraints)
        if (rowNorms[i] != 0) constraint(i);
      // The released constraint leaves one bound and may run into its opposite one, so it needs a
      // check of its own. The same goes for a released variable below.
      if (s.kind == ActiveKindEnum::LINEAR && rowNorms[s.index] > 0) constraint(s.index);
      for (const int k : ws.inactiveVariables)
        if (ws.excludedVariables.count(k) == 0) box(k);
      if (s.kind == ActiveKindEnum::BOX && ws.excludedVariables.count(s.index) == 0) box(s.index);
      // The multiplier changes by q per unit step and reaches zero at the minimum: λ = −2 and q =
      // 4 give 0.5. Without positive curvature there is no minimum along p.
      double toMinimum = N * qJ > 0 ? -lambdaJ / qJ : kInfinity;
      // A point slightly beyond its bound would give a negative distance; it becomes a step of
      // length zero, which changes the working set without moving x.
      toBlock = std::max(0.0, toBlock);
      toMinimum = std::max(0.0, toMinimum);
      if (ws.fullDebug)
        logTrace(ws.logger, ws.loggerData,
                 qv::toolbox::text::classicFormat(
                     "Distance to block: %1%, distance to min: %2%,  |p| %3%, |Hp| %4%, |q| %5%") %
                     toBlock % toMinimum % p.cwiseAbs().maxCoeff() % Hp.cwiseAbs().maxCoeff() %
                     q.cwiseAbs().maxCoeff());
      const double alpha = std::min(toBlock, toMinimum);
      if (alpha == kInfinity) {
        // A step along which the model neither falls nor bends is no descent: the point is a
        // minimiser along it. Only a fall that nothing blocks leaves the model unbounded.
        // The fall counts as none only within the rounding of the terms that make it, the
        // slope of each component the step moves times its move: a steep slope of a
        // component the step leaves alone hides no fall of the others.
        const double scale = r.cwiseProduct(p).cwiseAbs().sum();
        // Both tests are relative. With r = (3, −3) and p = (1, 1) the slope is 0 and the scale 6,
        // so a slope up to about 7e-7 would still pass as rounding.
        if (std::abs(descent) <= kConsistency * scale &&
            std::abs(pHp) <= kConsistency * p.squaredNorm() * std::max(1.0, Hp.cwiseAbs().maxCoeff())) {
          logTrace(ws.logger, ws.loggerData, "Flat unblocked primal direction: the entry stays");
          // The nil multiplier and the settled list together keep the selection from returning to
          // this entry.
          lambda[j] = 0;
          flat.push_back(s);
          break;
        }
        logWarning(ws.logger, ws.loggerData, "QP is unbounded along primal step direction");
        // Tells an unbounded model apart from a failed factorisation, since both end with the same
        // status.
        unbounded = true;
        return finish(KKTSolver::WRONG_INERTIA);
      }
      // The three updates belong together: they keep −r equal to the gradient at the new x and to
      // the working rows times their multipliers.
      x += alpha * p;
      lambda += alpha * q;
      r -= alpha * Hp;
      if (ws.fullDebug) ws.trace("CURRENT", ws.measure(x, linsolve::sparseOf(lambda), r));
      // When both distances are equal the step counts as blocked, so the bound reached still
      // enters the set.
      if (alpha != toBlock) {
        // Set exactly to zero, because the sum above leaves a rounding remainder that must not
        // stay on a released position.
        lambda[j] = 0;
        logTrace(ws.logger, ws.loggerData, "Got to minimizer along primal direction");
        if (!ws.remove(s.kind.value(), s.index, s.type.value(), true, true)) return finish(KKTSolver::INTERNAL_ERROR);
        continued = false;
      } else {
        if (logs(ws.logger, LoggingLevelEnum::Trace, ws.loggerData))
          logTrace(ws.logger, ws.loggerData,
                   qv::toolbox::text::classicFormat("Blocking %1% dual, index %2%, type %3%") %
                       blocking.kind.toString() % blocking.index % blocking.type.toString());
        const bool lowerSide = blocking.type == ACTIVE_CONSTRAINT_LOWER;
        const int g = ws.globalPosition(blocking);
        // The row is signed so that the feasible side is positive: as it stands for a lower bound,
        // negated for an upper one.
        SparseVector b(n);
        if (blocking.kind == ActiveKindEnum::BOX)
          b.insert(blocking.index) = lowerSide ? 1.0 : -1.0;
        else
          b = ws.constraintRows[size_t(blocking.index)] * (lowerSide ? 1.0 : -1.0);
        SparseVector vs;
        double ratio = 0;
        // Splits the blocking row into Hu plus a combination v of the working rows. If u vanishes
        // the row depends on the set, and it could not be added without making the system
        // singular.
        const Status st = ws.solve(u, vs, b, -1, 0.0, tolerance, &ratio).value();
        bool needReset = false;
        if (st == KKTSolver::WRONG_INERTIA) {
          logWarning(ws.logger, ws.loggerData, "Error in solving auxiliary KKT system, reseting working set");
          needReset = true;
        } else if (st != KKTSolver::SUCCESS) {
          if (logs(ws.logger, LoggingLevelEnum::Trace, ws.loggerData))
            logTrace(ws.logger, ws.loggerData,
                     qv::toolbox::text::classicFormat("ABNORMAL auxiliary KKT system status %1%") % statusName(st));
          return finish(st);
        }
        if (!needReset && ws.fullDebug && ws.products && logs(ws.logger, LoggingLevelEnum::Trace, ws.loggerData)) {
          Eigen::VectorXd Hu;
          ws.products->times(Hu, u);
          logTrace(ws.logger, ws.loggerData,
                   qv::toolbox::text::classicFormat("|Hu|/|b0| %1%, |u| %2%, |Hu| %3%, uHu %4%") % ratio % u.norm() %
                       Hu.norm() % u.dot(Hu));
        }
        if (!needReset) {
          v = denseMultipliers(vs, static_cast<int>(lambda.size()));
          const double se = lowerSide ? 1.0 : -1.0;
          const auto along = [&](const Eigen::VectorXd& w) {
            return blocking.kind == ActiveKindEnum::BOX ? w[blocking.index]
                                                        : ws.constraintRows[size_t(blocking.index)].dot(w);
          };
          // The row also counts as dependent when the set is full, when u does not lead away from
          // the bound, or when p does not lead towards it; in those cases no positive σ exists.
          const bool dependent = ws.nActive + ws.nActiveX + ws.nActiveF >= n ||
                                 (u.cwiseAbs().maxCoeff() <= kZero && std::abs(ratio) <= kZero) || se * along(u) <= 0 ||
                                 se * along(p) >= 0;
          // The blocking row joins while the selected entry stays, its multiplier still wrong, and
          // the descent goes on inside the smaller subspace.
          if (!dependent) {
            if (ws.fullDebug && std::abs(se * along(p) - N * v[j]) > kConsistency)
              logWarning(ws.logger, ws.loggerData,
                         qv::toolbox::text::classicFormat("d*dr and signed v-component differ (%1% vs %2%)") %
                             (se * along(p)) % (N * v[j]));
            if (!ws.add(blocking.kind.value(), blocking.index, blocking.type.value(), true, true))
              return finish(KKTSolver::INTERNAL_ERROR);
            grow();
            // Because q loses σv, this −1 gives the new row's multiplier, zero so far, the rate
            // +σ.
            v[g] = -1;
            const double beta = b.dot(u);
            continued = false;
            // If no usable σ comes out, the inner loop ends. The new row is kept, and the next
            // selection solves for a fresh direction.
            if (beta > kZero && std::isfinite(beta)) {
              sigma = -b.dot(p) / beta;
              continued = sigma > kZero && std::isfinite(sigma);
            }
          } else {
            logTrace(ws.logger, ws.loggerData, "Linear dependent blocking constraint!");
            const double vJ = v[j];
            bool failure = false;
            if (!std::isfinite(vJ) || std::abs(vJ) > kInfinity || std::abs(vJ) <= kZero) {
              logWarning(ws.logger, ws.loggerData,
                         qv::toolbox::text::classicFormat("Fault: expected non-zero, got %1%") % vJ);
              failure = true;
            } else if (lambdaJ / vJ <= 0) {
              logWarning(
                  ws.logger, ws.loggerData,
                  qv::toolbox::text::classicFormat("Fault: expected positive, got: sigma %1%, dual %2%, value %3%") %
                      (lambdaJ / vJ) % lambdaJ % vJ);
              failure = true;
            }
            if (!failure) {
              // Replaces the selected entry by the blocking row without changing the weighted sum
              // of rows: λ = −2 and v = −0.5 give 4, the old position becomes −2 + 4·0.5 = 0, and
              // another entry with λ = 3 and v = 0.25 drops to 2.
              const double exchange = lambda[j] / vJ;
              lambda -= exchange * v;
              lambda[j] = 0;
              lambda[g] = exchange;
              // The selected entry leaves first, because the blocking row depends on a set that
              // still contains it.
              if (!ws.remove(s.kind.value(), s.index, s.type.value(), true, true) ||
                  !ws.add(blocking.kind.value(), blocking.index, blocking.type.value(), true, true))
                return finish(KKTSolver::INTERNAL_ERROR);
              continued = false;
            } else {
              logWarning(ws.logger, ws.loggerData,
                         "Unrecoverable error in linear dependence determination, reseting working set");
              logWarning(ws.logger, ws.loggerData,
                         qv::toolbox::text::classicFormat(
                             "Enforce inclusion of blocking %1% dual, index %2%, type %3% into the working "
                             "set") %
                             blocking.kind.toString() % blocking.index % blocking.type.toString());
              // The bound has been reached and must be respected, so it is put in although
              // dependent; the reset that follows sorts out the dependence.
              if (!ws.add(blocking.kind.value(), blocking.index, blocking.type.value(), false, false))
                return finish(KKTSolver::INTERNAL_ERROR);
              needReset = true;
            }
          }
        }
        // After a successful reset the selection starts again with the new set and multipliers;
        // the direction and the selected entry belong to the old one.
        if (needReset) {
          bool ended = false;
          const Status rs = reset(ended);
          if (!ended) return finish(rs);
          break;
        }
      }
      if (ws.fullDebug) ws.trace("LAST", ws.measure(x, linsolve::sparseOf(lambda), r));
      if (!continued) break;
    }
    grow();
  }
  // No wrong multiplier is left to select, which is the optimality condition this method works
  // towards.
  return finish(KKTSolver::SUCCESS);
}

}  // namespace qx::opt
