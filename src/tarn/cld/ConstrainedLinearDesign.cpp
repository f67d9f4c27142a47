/*
 * Evaluates outputs of the form offset + T z, where another model supplies z, and z is first
 * clipped to bounds and then moved towards the linear equations A z = b by repeated steps of an
 * update matrix. Creation checks the matrices, and the constructor splits the equations into
 * groups that are corrected in order. A single point goes through correctExplanatoryValues and
 * mapToOutputs. A batch runs four points at a time through lane versions of the same operations,
 * and falls back to the single-point code at the group where a value is not finite. A change to
 * one path must be made in the other.
 */
#include "tarn/cld/ConstrainedLinearDesign.h"
#include "tarn/cld/ConstrainedLinearDesignDetails.h"

#include "tarn/common/layers/FunctionWrappers.h"
#include "tarn/hda/PointLanes.h"
#include "tarn/model/FunctionInterfaces.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/parallel/ThreadJobs.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <utility>

namespace qv {
namespace k4core {
namespace model {

namespace ex = ::qv::toolbox::exception;
namespace par = ::qv::toolbox::parallel;
using linalg::IndexVector;
using linalg::Matrix;
using linalg::SparseMatrix;
using linalg::Vector;
using Constraints = ConstrainedLinearDesign::Constraints;

using cld::isEmpty;

namespace {

// Being marked noreturn, it lets the checks below go on without an else or a return after a
// refusal.
[[noreturn]] void reject(const std::string& message) {
  QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(message));
}

// The compressed-row form of m, entries exactly 0 left out.
SparseMatrix sparse(const Matrix& m) {
  SparseMatrix s(m.rows, m.cols, SparseMatrix::CompressedRows);
  s.init(m);
  return s;
}

// The chosen rows of s (all columns), in the order given.
SparseMatrix pickRows(const SparseMatrix& s, const std::vector<int64_t>& rows) {
  // A first pass adds up the row lengths, so the storage can be allocated at its exact size before
  // the second pass copies. Rows {2, 0} with 3 and 1 entries give the row ends 3 and 4. The
  // columns keep their numbers, so results still index the full z.
  const int64_t count = static_cast<int64_t>(rows.size());
  SparseMatrix r(count, s.cols, SparseMatrix::CompressedRows);
  int64_t entries = 0;
  for (int64_t i = 0; i < count; ++i) {
    entries += s.rowPointers[rows[static_cast<std::size_t>(i)] + 1] - s.rowPointers[rows[static_cast<std::size_t>(i)]];
    r.rowPointers[i + 1] = entries;
  }
  r.values = Vector(entries);
  r.columnIndices = IndexVector(entries);
  int64_t at = 0;
  for (int64_t row : rows)
    for (int64_t k = s.rowPointers[row]; k < s.rowPointers[row + 1]; ++k, ++at) {
      r.values[at] = s.values[k];
      r.columnIndices[at] = s.columnIndices[k];
    }
  return r;
}

Vector pickEntries(const Vector& v, const std::vector<int64_t>& rows) {
  Vector r(static_cast<int64_t>(rows.size()));
  for (std::size_t i = 0; i < rows.size(); ++i) r[static_cast<int64_t>(i)] = v[rows[i]];
  return r;
}

// The squares of update^T leftSide (d x d), zeros left out; empty for an empty left side.
// Row j sums the left-side rows of the constraints that move variable j, weighted by
// their update entries, in one d-vector at a time.
SparseMatrix squaredCouplingOf(const SparseMatrix& leftSide, const SparseMatrix& update) {
  if (isEmpty(leftSide)) return SparseMatrix();
  const int64_t d = leftSide.cols;
  // The update is stored by rows but needed by columns here, so movers[j] collects the pairs
  // (constraint i, entry of the update at i, j) for variable j.
  std::vector<std::vector<std::pair<int64_t, double>>> movers(static_cast<std::size_t>(d));
  for (int64_t i = 0; i < update.rows; ++i)
    for (int64_t k = update.rowPointers[i]; k < update.rowPointers[i + 1]; ++k)
      movers[static_cast<std::size_t>(update.columnIndices[k])].emplace_back(i, update.values[k]);
  // row is a dense accumulator for one result row. touched marks the columns reached so far, which
  // a test for 0 could not do, since contributions may cancel to 0 on the way.
  std::vector<double> row(static_cast<std::size_t>(d), 0.0), values;
  std::vector<bool> touched(static_cast<std::size_t>(d), false);
  std::vector<int64_t> columns, used, pointers{0};
  for (int64_t j = 0; j < d; ++j) {
    used.clear();
    for (const auto& [i, u] : movers[static_cast<std::size_t>(j)])
      for (int64_t k = leftSide.rowPointers[i]; k < leftSide.rowPointers[i + 1]; ++k) {
        const std::size_t c = static_cast<std::size_t>(leftSide.columnIndices[k]);
        if (!touched[c]) {
          touched[c] = true;
          used.push_back(static_cast<int64_t>(c));
        }
        row[c] += u * leftSide.values[k];
      }
    // Columns are met in the order of the constraints; sorting puts the stored entries of a row in
    // ascending column order.
    std::sort(used.begin(), used.end());
    for (int64_t c : used) {
      const double p = row[static_cast<std::size_t>(c)];
      // The test is on the square and not on p, so a product like 1e-200, whose square underflows
      // to 0, is left out too and no stored entry is 0.
      if (p * p != 0.0) {
        columns.push_back(c);
        values.push_back(p * p);
      }
      // Clearing just the used columns readies the buffers for the next variable at a cost that
      // follows the entries met, not d.
      row[static_cast<std::size_t>(c)] = 0.0;
      touched[static_cast<std::size_t>(c)] = false;
    }
    pointers.push_back(static_cast<int64_t>(columns.size()));
  }
  SparseMatrix s(d, d, SparseMatrix::CompressedRows);
  // pointers began with one 0 and gained an entry per variable, so it has the d + 1 values that
  // compressed rows need; a variable no constraint moves gets an empty row.
  for (int64_t j = 0; j <= d; ++j) s.rowPointers[j] = pointers[static_cast<std::size_t>(j)];
  s.values = Vector(static_cast<int64_t>(values.size()));
  s.columnIndices = IndexVector(static_cast<int64_t>(columns.size()));
  for (std::size_t k = 0; k < values.size(); ++k) {
    s.values[static_cast<int64_t>(k)] = values[k];
    s.columnIndices[static_cast<int64_t>(k)] = columns[k];
  }
  return s;
}

// r = b - A z.
void residual(const SparseMatrix& A, const Vector& b, const double* z, Vector& r) {
  // Only stored entries read z, so a NaN in a variable that a row does not mention stays out of
  // that row's residual. usableRows depends on this.
  const int64_t *const Ap = A.rowPointers.data, *const Ac = A.columnIndices.data;
  const double* const Av = A.values.data;
  for (int64_t i = 0; i < A.rows; ++i) {
    double s = 0.0;
    for (int64_t k = Ap[i]; k < Ap[i + 1]; ++k) s += Av[k] * z[Ac[k]];
    r[i] = b[i] - s;
  }
}

// The Euclidean norm of v, scaled against overflow; entries that are 0 or NaN left out
// when skipNaN is set, a NaN giving NaN otherwise.
double norm(const Vector& v, bool skipNaN) {
  if (v.size == 1) {
    // What the scaled sum below gives for one entry.
    const double a = std::fabs(v[0]);
    return std::isnan(a) && skipNaN ? 0.0 : a;
  }
  // The sum of squares so far is scale^2 * ssq, with scale the largest magnitude met. For 3, 4:
  // after 3 scale is 3 and ssq 1; 4 gives ssq = 1 + (3/4)^2 = 1.5625 and scale 4, so the result is
  // 4 * 1.25 = 5. A vector of zeros leaves scale at 0 and gives 0.
  double scale = 0.0, ssq = 1.0;
  for (int64_t i = 0; i < v.size; ++i) {
    const double a = std::fabs(v[i]);
    if (std::isnan(a)) {
      if (skipNaN) continue;
      return a;
    }
    if (a == 0.0) continue;
    if (scale < a) {
      // ssq has to be rescaled while scale still holds the old maximum, so these two statements
      // cannot change places.
      ssq = 1.0 + ssq * (scale / a) * (scale / a);
      scale = a;
    } else {
      // An equal value, infinite ones among them, adds exactly 1 (never inf / inf).
      const double r = a == scale ? 1.0 : a / scale;
      ssq += r * r;
    }
  }
  return scale * std::sqrt(ssq);
}

bool allFinite(const double* z, int64_t d) {
  for (int64_t j = 0; j < d; ++j)
    if (!std::isfinite(z[j])) return false;
  return true;
}

// Doubles for one evaluation: on the stack up to 64 of them, else on the heap.
class Scratch {
 public:
  // The stack part is left uninitialized, so callers have to write before they read. data points
  // into the object itself for small n, which is why copying is deleted: a copy would point into
  // the original.
  explicit Scratch(int64_t n) : data(local_) {
    if (n > kLocal) {
      heap_.resize(static_cast<std::size_t>(n));
      data = heap_.data();
    }
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  // A vector over the buffer's first n doubles.
  Vector view(int64_t n) { return Vector(n, data, 1); }
  double* data;

 private:
  static constexpr int64_t kLocal = 64;
  double local_[kLocal];
  std::vector<double> heap_;
};

// The rows of group g usable at z (those reading no NaN or infinite value): g itself when
// every row is usable, else picked holds them; null when no row is.
const Constraints* usableRows(const Constraints& g, const double* z, bool finite,
                              std::unique_ptr<Constraints>& picked) {
  // When z is known to be finite the rows need no scan, which is the common case.
  if (finite) return &g;
  std::vector<int64_t> kept;
  for (int64_t i = 0; i < g.leftSide.rows; ++i) {
    // A single non-finite value among the variables a row reads makes its residual useless, so the
    // whole row is dropped for this point; rows that do not read the value go on being corrected.
    bool reads = false;
    for (int64_t k = g.leftSide.rowPointers[i]; k < g.leftSide.rowPointers[i + 1]; ++k)
      reads = reads || !std::isfinite(z[g.leftSide.columnIndices[k]]);
    if (!reads) kept.push_back(i);
  }
  if (kept.empty()) return nullptr;
  // Reached when the non-finite value belongs to a variable that no row of the group reads.
  // Returning g saves the copies.
  if (static_cast<int64_t>(kept.size()) == g.leftSide.rows) return &g;
  // The result points into picked, so it holds until the caller passes picked again. The squared
  // coupling is left empty here; nextConstraintGroup computes it when it is asked for.
  picked = std::make_unique<Constraints>();
  picked->leftSide = pickRows(g.leftSide, kept);
  picked->update = pickRows(g.update, kept);
  picked->rightSide = pickEntries(g.rightSide, kept);
  picked->convergenceThresholds = pickEntries(g.convergenceThresholds, kept);
  return &*picked;
}

using lanes::kLanes;
using lanes::Lanes4;
using lanes::Mask4;

// The largest number of explanatory variables, and of rows of a constraint group, that the
// correction of four points at a time takes; larger designs correct point by point.
constexpr int64_t kLaneLimit = 64;

// Comparisons of lanes give 0 or -1, all bits set, per lane. Or-ing them asks for one true lane,
// and and-ing them for four true ones, without a branch per lane.
inline bool anyLane(const Mask4& m) { return (m[0] | m[1] | m[2] | m[3]) != 0; }
inline bool everyLane(const Mask4& m) { return (m[0] & m[1] & m[2] & m[3]) != 0; }

// The k values v of four points as norm gives them to each (skipNaN as there), into out.
template <int Wide>
QV_LANES_INLINE void laneNorm(const Lanes4* v, int64_t k, bool skipNaN, Lanes4* out) {
  // Clearing the sign bit of the four doubles through an integer mask is fabs on all lanes at
  // once.
  const Mask4 magnitude = {INT64_MAX, INT64_MAX, INT64_MAX, INT64_MAX}, none = {0, 0, 0, 0};
  const double q = std::numeric_limits<double>::quiet_NaN();
  const Lanes4 zero = {0.0, 0.0, 0.0, 0.0}, one = {1.0, 1.0, 1.0, 1.0}, nan = {q, q, q, q};
  // Same shortcut as in norm, so that one-row groups take the same values on both paths.
  if (k == 1) {
    const Lanes4 a = reinterpret_cast<Lanes4>(reinterpret_cast<Mask4>(v[0]) & magnitude);
    *out = skipNaN ? (a != a ? zero : a) : a;
    return;
  }
  Lanes4 scale = zero, ssq = {1.0, 1.0, 1.0, 1.0};
  // Lanes cannot return early as norm does at a NaN. The lane is marked instead, stops folding
  // values in, and receives NaN at the end.
  Mask4 seenNaN = none;
  for (int64_t i = 0; i < k; ++i) {
    const Lanes4 a = reinterpret_cast<Lanes4>(reinterpret_cast<Mask4>(v[i]) & magnitude);
    const Mask4 isNaN = a != a;
    if (!skipNaN) seenNaN |= isNaN;
    // folds picks the lanes that take this value in: not NaN, not 0 and not already marked. grows
    // picks those where it becomes the new scale.
    const Mask4 folds = ~isNaN & (a != 0.0) & ~seenNaN, grows = scale < a;
    // Both branches of norm are computed for the four lanes and the masks choose afterwards.
    // Quotients with a zero divisor may arise here, but folds discards them.
    const Lanes4 down = scale / a, up = a == scale ? one : a / scale;
    const Lanes4 next = grows ? 1.0 + ssq * down * down : ssq + up * up;
    ssq = folds ? next : ssq;
    scale = (folds & grows) ? a : scale;
  }
  Lanes4 norm = zero;
  for (int64_t l = 0; l < kLanes; ++l) norm[l] = scale[l] * std::sqrt(ssq[l]);
  *out = seenNaN ? nan : norm;
}

// clipExplanatoryVariables on the lanes of which; the lanes whose values changed into
// changed.
template <int Wide>
QV_LANES_INLINE void laneClip(const double* lower, const double* upper, int64_t d, Lanes4* z, const Mask4& which,
                              Mask4* changed) {
  const Mask4 magnitude = {INT64_MAX, INT64_MAX, INT64_MAX, INT64_MAX}, none = {0, 0, 0, 0};
  const double inf = std::numeric_limits<double>::infinity();
  *changed = none;
  // No bounds: nothing is clipped and changed has already been cleared.
  if (!lower) return;
  for (int64_t j = 0; j < d; ++j) {
    const Lanes4 old = z[j], lo = {lower[j], lower[j], lower[j], lower[j]},
                 hi = {upper[j], upper[j], upper[j], upper[j]};
    // The comparison is false for NaN and for infinities, so such a lane keeps its value, as the
    // isfinite test of the single-point version does.
    const Mask4 apply = which & (reinterpret_cast<Lanes4>(reinterpret_cast<Mask4>(old) & magnitude) < inf);
    // The comparisons are written in the same order as in clipExplanatoryVariables, so equal
    // values and bounds resolve to the same operand there and here.
    const Lanes4 v = old > lo ? old : lo;
    const Lanes4 clipped = hi > v ? v : hi;
    *changed |= apply & ~(clipped == old);
    z[j] = apply ? clipped : old;
  }
}

// residual on the lanes of which: r = b - A z.
template <int Wide>
QV_LANES_INLINE void laneResidual(const SparseMatrix& A, const Vector& b, const Lanes4* z, const Mask4& which,
                                  Lanes4* r) {
  const int64_t *const Ap = A.rowPointers.data, *const Ac = A.columnIndices.data;
  const double* const Av = A.values.data;
  for (int64_t i = 0; i < A.rows; ++i) {
    Lanes4 s = {0.0, 0.0, 0.0, 0.0};
    for (int64_t k = Ap[i]; k < Ap[i + 1]; ++k) s += Av[k] * z[Ac[k]];
    const Lanes4 next = b[i] - s;
    // Lanes outside which keep their residual; theirs is already up to date from the correction
    // step.
    r[i] = which ? next : r[i];
  }
}

// The clipping and the group-by-group correction of correctExplanatoryValues (without
// gradients) on the explanatory values of four points, z, each lane through the operations
// the single point goes through: a lane whose correction of a group ends keeps its values
// while the others go on. Stops before the first group at which some lane holds a NaN or
// infinite value (whose usable rows the single-point correction picks) and returns its
// position, the count of groups when none is left. work holds 3 d + 3 kLaneLimit vectors.
template <int Wide>
QV_LANES_INLINE std::size_t laneCorrection(const std::vector<Constraints>& groups, const double* lower,
                                           const double* upper, int64_t d, Lanes4* z, Lanes4* work) {
  const Mask4 magnitude = {INT64_MAX, INT64_MAX, INT64_MAX, INT64_MAX}, all = {-1, -1, -1, -1};
  const double inf = std::numeric_limits<double>::infinity();
  // w is the accepted step and wt the trial one; r is the current residual, rt that of the trial,
  // and start the residual at the beginning of the step. The last three hold one vector per
  // constraint, so a group may have at most kLaneLimit rows.
  Lanes4 *const w = work, *const wt = w + d, *const r = wt + d, *const rt = r + kLaneLimit,
                *const start = rt + kLaneLimit;
  // A lane that does not search keeps its old w, and the sum z[j] + w[j] below reads it before the
  // mask throws the sum away, so it needs a value from the start.
  for (int64_t j = 0; j < d; ++j) w[j] = Lanes4{0.0, 0.0, 0.0, 0.0};
  Mask4 changed;
  // The clipping is done once, here. A point handed over to finishCorrection later must not expect
  // it again, and gets none.
  laneClip<Wide>(lower, upper, d, z, all, &changed);
  for (std::size_t position = 0; position < groups.size(); ++position) {
    // Checked before each group and not once, because the correction of an earlier group may
    // itself have overflowed.
    Mask4 finite = all;
    for (int64_t j = 0; j < d; ++j) finite &= reinterpret_cast<Lanes4>(reinterpret_cast<Mask4>(z[j]) & magnitude) < inf;
    // One bad lane stops the four. The others lose nothing: their values are those reached after
    // the groups before position, and the single-point code goes on from there.
    if (!everyLane(finite)) return position;
    const Constraints& g = groups[position];
    const SparseMatrix &A = g.leftSide, &U = g.update;
    const int64_t k = A.rows;
    const int64_t *const Ap = A.rowPointers.data, *const Ac = A.columnIndices.data;
    const int64_t *const Up = U.rowPointers.data, *const Uc = U.columnIndices.data;
    const double *const Av = A.values.data, *const Uv = U.values.data;
    laneResidual<Wide>(A, g.rightSide, z, all, r);
    // The same limit on steps as in correctGroups, which grows with the number of rows but does
    // not fall below kLeastIterations.
    const int64_t limit = std::max<int64_t>(cld::kLeastIterations, cld::kIterationsPerConstraint * k);
    Mask4 active = all;
    for (int64_t step = 0; step < limit; ++step) {
      // constraintsCorrectionStep.
      Mask4 violated = {0, 0, 0, 0};
      for (int64_t i = 0; i < k; ++i)
        violated |= reinterpret_cast<Lanes4>(reinterpret_cast<Mask4>(r[i]) & magnitude) > g.convergenceThresholds[i];
      // A lane is finished with the group once no residual exceeds its threshold. A NaN residual
      // compares false and so does not count as a violation. A finished lane does not become
      // active again in this group.
      active &= violated;
      if (!anyLane(active)) break;
      Lanes4 target;
      laneNorm<Wide>(r, k, true, &target);
      target = cld::kPriorNormPenalty * target;
      for (int64_t i = 0; i < k; ++i) start[i] = r[i];
      Lanes4 alpha = {1.0, 1.0, 1.0, 1.0}, h = {0.0, 0.0, 0.0, 0.0};
      // searching is the part of the active lanes still without an acceptable step length; alpha,
      // h and r are changed for these lanes only.
      Mask4 searching = active;
      for (int attempt = 1; attempt <= cld::kDownscalePasses && anyLane(searching); ++attempt) {
        for (int64_t j = 0; j < d; ++j) wt[j] = Lanes4{0.0, 0.0, 0.0, 0.0};
        // The trial step is alpha U^T start. It starts from the saved residual and not from r,
        // which differs between lanes that have accepted and lanes that have not.
        for (int64_t i = 0; i < k; ++i)
          for (int64_t q = Up[i]; q < Up[i + 1]; ++q) wt[Uc[q]] += alpha * Uv[q] * start[i];
        for (int64_t i = 0; i < k; ++i) {
          Lanes4 s = {0.0, 0.0, 0.0, 0.0};
          for (int64_t q = Ap[i]; q < Ap[i + 1]; ++q) s += Av[q] * wt[Ac[q]];
          rt[i] = start[i] - s;
        }
        Lanes4 norm;
        laneNorm<Wide>(rt, k, false, &norm);
        // Lanes that accepted in an earlier attempt must keep that step while wt is recomputed for
        // the rest.
        for (int64_t j = 0; j < d; ++j) w[j] = searching ? wt[j] : w[j];
        h = searching ? norm : h;
        // Written as a negated comparison so that a NaN norm counts as a failed attempt.
        const Mask4 retry = searching & ~(norm <= target);
        // A refused lane gets its old residual back, a lane that accepts takes the trial one, and
        // a lane not searching keeps what it has.
        for (int64_t i = 0; i < k; ++i) r[i] = retry ? start[i] : (searching ? rt[i] : r[i]);
        alpha = retry ? alpha * (target / h) / static_cast<double>(attempt) : alpha;
        searching = retry;
      }
      // A step that does not bring the norm down moves nothing and ends the lane's group.
      active &= h <= target;
      Mask4 moved = {0, 0, 0, 0};
      for (int64_t j = 0; j < d; ++j) {
        const Lanes4 updated = z[j] + w[j];
        // Zero steps are masked out as the single-point loop skips them, so untouched variables
        // keep their exact value.
        const Mask4 moving = active & (w[j] != 0.0);
        // The negated equality also counts a change to NaN as a move. A step too small to alter z
        // in floating point does not count, which ends the lane instead of repeating the same step
        // up to the limit.
        moved |= moving & ~(updated == z[j]);
        z[j] = moving ? updated : z[j];
      }
      active &= moved;
      if (!anyLane(active)) break;
      laneClip<Wide>(lower, upper, d, z, active, &changed);
      // In a lane that was not clipped r already equals the residual at the new z, since the
      // accepted trial was start - A w. Clipping breaks that relation, so those lanes are computed
      // afresh.
      if (anyLane(changed)) laneResidual<Wide>(A, g.rightSide, z, changed, r);
    }
  }
  return groups.size();
}

// The outputs offset + T z of four points, those of the first live lanes stored.
template <int Wide>
QV_LANES_INLINE void laneOutputs(const SparseMatrix& T, const Vector& offset, const Lanes4* z, int64_t live, double* f,
                                 int64_t ldF, int64_t incF) {
  const int64_t *const Tp = T.rowPointers.data, *const Tc = T.columnIndices.data;
  const double* const Tv = T.values.data;
  for (int64_t i = 0; i < T.rows; ++i) {
    // The sum is formed first and the offset added last, the order of mapToOutputs, because
    // another order could round differently.
    Lanes4 sum = {0.0, 0.0, 0.0, 0.0};
    for (int64_t q = Tp[i]; q < Tp[i + 1]; ++q) sum += Tv[q] * z[Tc[q]];
    const Lanes4 value = offset[i] + sum;
    // Lanes beyond live hold repeats of the last point and have no place in f.
    for (int64_t l = 0; l < live; ++l) f[l * ldF + i * incF] = value[l];
  }
}

// The correction and outputs of count points of explanatory values Z (d each), four at a
// time: the lanes are corrected as far as they go together, the rest of a point's
// correction as the single point's, from the group where the lanes stopped.
template <int Wide>
QV_LANES_INLINE void correctPoints(const ConstrainedLinearDesign& design, int64_t count, double* Z, double* f,
                                   int64_t ldF, int64_t incF) {
  const SparseMatrix& T = design.outputMatrix();
  const Matrix& bounds = design.explanatoryBounds();
  const std::vector<Constraints>& groups = design.constraintGroups();
  const int64_t d = T.cols;
  const double* lower = isEmpty(bounds) ? nullptr : bounds.rowPtr(0);
  const double* upper = lower ? bounds.rowPtr(1) : nullptr;
  // The fixed size is enough for d up to kLaneLimit. The arrays are not checked here; calcBatch
  // takes this path only when d and the rows of each group are within the limit.
  Lanes4 z[kLaneLimit], work[3 * kLaneLimit + 3 * kLaneLimit];
  for (int64_t p = 0; p < count; p += kLanes) {
    // The last round may have fewer than four points. With count = 10 the round at p = 8 has live
    // = 2, and its lanes read points 8, 9, 9, 9, so the spare lanes repeat real data and cannot
    // stop the round by values of their own.
    const int64_t live = std::min(kLanes, count - p);
    for (int64_t j = 0; j < d; ++j)
      for (int64_t l = 0; l < kLanes; ++l) z[j][l] = Z[(p + std::min(l, live - 1)) * d + j];
    const std::size_t stop = laneCorrection<Wide>(groups, lower, upper, d, z, work);
    if (stop == groups.size()) {
      laneOutputs<Wide>(T, design.outputOffset(), z, live, f + p * ldF, ldF, incF);
      continue;
    }
    // The lanes stopped at group stop. Their values go back into Z, and each point finishes alone
    // from that same group, as earlier groups and the clipping are done.
    for (int64_t l = 0; l < live; ++l) {
      double* zp = Z + (p + l) * d;
      for (int64_t j = 0; j < d; ++j) zp[j] = z[j][l];
      design.finishCorrection(zp, stop);
      design.outputsOf(zp, f + (p + l) * ldF, incF);
    }
  }
}

QV_LANES_WIDE void correctPointsWide(const ConstrainedLinearDesign& design, int64_t count, double* Z, double* f,
                                     int64_t ldF, int64_t incF) {
  // The template argument is not read by the lane functions; it gives this function and
  // correctPointsBase instantiations of their own, so that the code built for the wide unit is not
  // shared with the other.
  correctPoints<1>(design, count, Z, f, ldF, incF);
}

void correctPointsBase(const ConstrainedLinearDesign& design, int64_t count, double* Z, double* f, int64_t ldF,
                       int64_t incF) {
  correctPoints<0>(design, count, Z, f, ldF, incF);
}

}  // namespace

ConstrainedLinearDesign::ConstrainedLinearDesign(std::shared_ptr<SomeFunction> explanatoryModel,
                                                 SparseMatrix outputMatrix, Vector outputOffset,
                                                 Matrix explanatoryBounds, Constraints constraints,
                                                 std::vector<Constraints> constraintGroups)
    : explanatoryModel_(std::move(explanatoryModel)),
      outputMatrix_(std::move(outputMatrix)),
      outputOffset_(std::move(outputOffset)),
      explanatoryBounds_(std::move(explanatoryBounds)),
      constraints_(std::move(constraints)),
      constraintGroups_(std::move(constraintGroups)) {
  // Without constraints there is nothing to group, and evaluation is clipping followed by the
  // output map.
  if (isEmpty(constraints_.leftSide)) return;
  // Groups are built for a fresh design. A design derived from another, such as a clone, passes in
  // the finished groups along with constraints whose rows are already in group order.
  if (constraintGroups_.empty()) buildConstraintGroups();
  // This comes after the grouping, as the groups need couplings of their own. Reordering rows does
  // not alter the product over them, so that of the full set is the same either way.
  if (isEmpty(constraints_.squaredCoupling)) completeSquaredCouplings();
}

// Builds a design from dense matrices and returns it to the caller, who owns it. The result is
// null, without an error, when the design would change nothing; the caller then goes on with the
// explanatory model itself.
SomeFunction* ConstrainedLinearDesign::create(const std::shared_ptr<SomeFunction>& explanatoryModel,
                                              const Matrix& explanatoryVariables,
                                              const Matrix& explanatoryVariablesClip, const Matrix& constraintsLeftSide,
                                              const Vector& constraintsRightSide, const Matrix& constraintsUpdate,
                                              const Vector& convergenceThresholds) {
  if (!explanatoryModel)
    QV_THROW(ex::NullPointerException() << ex::ErrMessage("NULL pointer to the explanatory variables model is given."));
  const int64_t d = explanatoryModel->sizeF();
  SparseMatrix outputMatrix;
  Vector outputOffset;
  const bool explanatoryGiven = !isEmpty(explanatoryVariables);
  if (explanatoryGiven) {
    // The matrix has one column per explanatory variable and a last one for the offset. For d = 3
    // it needs 4 columns; the first 3 become T and column 3 the offset.
    if (explanatoryVariables.cols != d + 1)
      reject(str(qv::toolbox::text::classicFormat(
                     "The number of explanatory variables does not conform the output of explanatory "
                     "variables approximation: %1% != %2%") %
                 (explanatoryVariables.cols - 1) % d));
    outputMatrix = sparse(explanatoryVariables.subarray(0, explanatoryVariables.rows - 1, 0, d - 1));
    outputOffset = explanatoryVariables.col(d).clone();
  }
  const bool constrained = !isEmpty(constraintsLeftSide);
  const bool bounded = !isEmpty(explanatoryVariablesClip);
  if (!constrained && !bounded) {
    // No output map, no constraints and no bounds: there is nothing to add to the model.
    if (!explanatoryGiven) return nullptr;
    bool zeroOffset = true;
    for (int64_t i = 0; i < outputOffset.size; ++i) zeroOffset = zeroOffset && outputOffset[i] == 0.0;
    // The map is given but is the identity with a zero offset, which amounts to the same. With
    // constraints or bounds present even an identity map is kept, because z is changed before it.
    if (zeroOffset && outputMatrix.identity()) return nullptr;
  }
  // Constraints or bounds without an output map: the outputs are the corrected explanatory
  // variables themselves.
  if (isEmpty(outputMatrix)) {
    Matrix identity(d, d, 0.0);
    for (int64_t j = 0; j < d; ++j) identity(j, j) = 1.0;
    outputMatrix = sparse(identity);
    outputOffset = Vector(d, 0.0);
  }
  const int64_t m = constraintsLeftSide.rows;
  if (constrained) {
    // The four constraint arguments must agree: left side and update have the same m rows and one
    // column per explanatory variable, and right side and thresholds have m entries. The
    // evaluation loops index them without further checks.
    if (constraintsLeftSide.cols != outputMatrix.cols)
      reject(str(qv::toolbox::text::classicFormat(
                     "The number of variables in constraints equations does not conform the number of "
                     "explanatory variables: %1% != %2%") %
                 constraintsLeftSide.cols % outputMatrix.cols));
    if (m != constraintsRightSide.size)
      reject(str(qv::toolbox::text::classicFormat(
                     "The number of left side constraint equations does not conform the number of right "
                     "side constraints: %1% != %2%") %
                 m % constraintsRightSide.size));
    if (constraintsUpdate.rows != m || constraintsUpdate.cols != outputMatrix.cols)
      reject(str(qv::toolbox::text::classicFormat(
                     "The left side constraint equations does not conform constraint update equations: "
                     "%1%-by-%2% != %3%-by-%4%") %
                 m % constraintsLeftSide.cols % constraintsUpdate.rows % constraintsUpdate.cols));
    if (convergenceThresholds.size != m)
      reject(str(qv::toolbox::text::classicFormat(
                     "The number of constraint convergence thresholds does not conform the number of "
                     "constraints: %1% != %2%") %
                 convergenceThresholds.size % m));
  } else {
    // Without a left side the other constraint arguments have to be empty too, so a forgotten left
    // side is reported rather than ignored.
    if (constraintsRightSide.size != 0)
      reject("Constraints equations right side must be empty if the left side is empty.");
    if (!isEmpty(constraintsUpdate)) reject("Constraints update matrix must be empty if there are no constrains.");
    if (convergenceThresholds.size != 0)
      reject("Constraints convergence threshold vector must be empty if there are no constrains.");
  }
  Constraints constraints;
  if (constrained) {
    constraints.leftSide = sparse(constraintsLeftSide);
    constraints.update = sparse(constraintsUpdate);
  }
  Matrix bounds;
  if (bounded) {
    if (explanatoryVariablesClip.rows != 2 || explanatoryVariablesClip.cols != d)
      reject(str(qv::toolbox::text::classicFormat(
                     "Invalid dimensionality of the explanatory variables bounds matrix: %1%-by-%2% "
                     "(2-by-%3% expected)") %
                 explanatoryVariablesClip.rows % explanatoryVariablesClip.cols % d));
    // Columns of the update that hold a stored entry: variables some constraint moves.
    std::vector<bool> moved(static_cast<std::size_t>(d), false);
    // Without constraints the update holds no entries and nothing is marked.
    for (int64_t k = 0; k < constraints.update.nnz(); ++k)
      moved[static_cast<std::size_t>(constraints.update.columnIndices[k])] = true;
    bool reorder = false;
    for (int64_t j = 0; j < d; ++j) {
      const double lo = explanatoryVariablesClip(0, j), hi = explanatoryVariablesClip(1, j);
      if (std::isnan(lo) || std::isnan(hi)) reject("NaN value detected in the explanatory variables bounds.");
      if (lo > hi) reorder = true;
      // Clipping would undo each step on a variable held at one value, so the correction could not
      // use it. A fixed variable that no constraint moves is allowed.
      if (lo == hi && moved[static_cast<std::size_t>(j)])
        reject(
            "Bounds of the explanatory variable are set to constant while this variable is used in the "
            "constraint equations.");
    }
    bounds = explanatoryVariablesClip;
    if (reorder) {
      // Bounds given in the wrong order are swapped per variable, so (5, 2) becomes (2, 5). It is
      // done in a clone to leave the caller's matrix as it was.
      bounds = explanatoryVariablesClip.clone();
      for (int64_t j = 0; j < d; ++j)
        if (bounds(0, j) > bounds(1, j)) std::swap(bounds(0, j), bounds(1, j));
    }
  }
  // A constraint that reads variables but moves none could not be corrected by any step. A row
  // empty in both matrices passes this check.
  for (int64_t i = 0; i < constraints.leftSide.rows; ++i)
    if (constraints.leftSide.rowPointers[i + 1] > constraints.leftSide.rowPointers[i] &&
        constraints.update.rowPointers[i + 1] == constraints.update.rowPointers[i])
      reject(str(qv::toolbox::text::classicFormat("Invalid constraint #%1%: there is no variables.") % i));
  // A threshold of 0 is allowed and asks for an exact residual of 0. A NaN would make the
  // violation test false and silently switch the constraint off.
  for (int64_t i = 0; i < convergenceThresholds.size; ++i)
    if (std::isnan(convergenceThresholds[i]) || convergenceThresholds[i] < 0.0)
      reject("NaN or negative constraints convergence threshold detected.");
  if (constrained) {
    constraints.rightSide = constraintsRightSide;
    constraints.convergenceThresholds = convergenceThresholds;
  }
  // The empty list of groups tells the constructor to build them.
  return makeConstrainedLinearDesign(explanatoryModel, outputMatrix, outputOffset, bounds, constraints, {});
}

// Puts another model under the matrices of an existing design. These were checked when the
// template was created, so comparing the dimensions of the two models is enough, and the groups
// are passed on instead of being built again.
SomeFunction* ConstrainedLinearDesign::create(const std::shared_ptr<SomeFunction>& innerModel,
                                              const ConstrainedLinearDesign* templateModel) {
  if (!templateModel) reject("NULL pointer to the template model is given.");
  if (!innerModel) QV_THROW(ex::NullPointerException() << ex::ErrMessage("NULL pointer to the inner model is given"));
  const SomeFunction& old = *templateModel->explanatoryModel_;
  if (innerModel->sizeX() != old.sizeX() || innerModel->sizeF() != old.sizeF())
    reject(
        str(qv::toolbox::text::classicFormat("The inner model have invalid input/output dimensionality: R^%1%->R^%2% "
                                             "(R^%3%->R^%4% expected)") %
            innerModel->sizeX() % innerModel->sizeF() % old.sizeX() % old.sizeF()));
  return makeConstrainedLinearDesign(innerModel, templateModel->outputMatrix_, templateModel->outputOffset_,
                                     templateModel->explanatoryBounds_, templateModel->constraints_,
                                     templateModel->constraintGroups_);
}

namespace {

// The design class K, inside the C# export layer when the explanatory model exports itself.
template <class K>
SomeFunction* withExportLayer(bool alienable, std::shared_ptr<SomeFunction> explanatoryModel,
                              const SparseMatrix& outputMatrix, const Vector& outputOffset,
                              const Matrix& explanatoryBounds, const Constraints& constraints,
                              const std::vector<Constraints>& constraintGroups) {
  // The export layer is the outermost one, around the smoothing and error prediction layers that K
  // may already contain.
  if (alienable)
    return new AlienableFunctionWrapper<K>(std::move(explanatoryModel), outputMatrix, outputOffset, explanatoryBounds,
                                           constraints, constraintGroups);
  return new K(std::move(explanatoryModel), outputMatrix, outputOffset, explanatoryBounds, constraints,
               constraintGroups);
}

}  // namespace

SomeFunction* makeConstrainedLinearDesign(std::shared_ptr<SomeFunction> explanatoryModel,
                                          const SparseMatrix& outputMatrix, const Vector& outputOffset,
                                          const Matrix& explanatoryBounds, const Constraints& constraints,
                                          const std::vector<Constraints>& constraintGroups) {
  // The design offers smoothing, accuracy estimates (with exactly one predictor) and C#
  // export where its explanatory model does.
  using Plain = ConstrainedLinearDesign;
  using Smooth = StaticallySmoothableFunctionWrapper<Plain>;
  // The interfaces are looked up on the raw pointer before explanatoryModel is moved into the new
  // object. Each combination found becomes a class of its own, since the layers are template
  // wrappers around the design.
  const auto* errors = dynamic_cast<const SomeFunctionWithErrorPrediction*>(explanatoryModel.get());
  const bool predicts = errors && errors->size() == 1;
  const bool smooth = dynamic_cast<const StaticallySmoothableFunction*>(explanatoryModel.get()) != nullptr;
  const bool alienable = dynamic_cast<const AlienableFunction*>(explanatoryModel.get()) != nullptr;
  if (smooth && predicts)
    return withExportLayer<SomeFunctionWithSingleErrorPredictorWrapper<Smooth>>(
        alienable, std::move(explanatoryModel), outputMatrix, outputOffset, explanatoryBounds, constraints,
        constraintGroups);
  if (smooth)
    return withExportLayer<Smooth>(alienable, std::move(explanatoryModel), outputMatrix, outputOffset,
                                   explanatoryBounds, constraints, constraintGroups);
  if (predicts)
    return withExportLayer<SomeFunctionWithSingleErrorPredictorWrapper<Plain>>(
        alienable, std::move(explanatoryModel), outputMatrix, outputOffset, explanatoryBounds, constraints,
        constraintGroups);
  return withExportLayer<Plain>(alienable, std::move(explanatoryModel), outputMatrix, outputOffset, explanatoryBounds,
                                constraints, constraintGroups);
}

// Splits the constraints into groups that can be corrected one after another without a later one
// spoiling an earlier one. Rows that move a common variable share a group, and rows that read what
// others move come after them. As an example, row 0 reads and moves z0, row 1 reads and moves z1,
// and row 2 reads z0 and z2 and moves z2: the groups are {0, 1} and then {2}.
void ConstrainedLinearDesign::buildConstraintGroups() {
  constraintGroups_.clear();
  const SparseMatrix& L = constraints_.leftSide;
  const SparseMatrix& U = constraints_.update;
  if (U.rows == 0) return;
  const int64_t m = L.rows, d = L.cols;
  // The rows that hold an entry in each column of the update.
  std::vector<std::vector<int64_t>> movers(static_cast<std::size_t>(d));
  for (int64_t i = 0; i < U.rows; ++i)
    for (int64_t k = U.rowPointers[i]; k < U.rowPointers[i + 1]; ++k)
      movers[static_cast<std::size_t>(U.columnIndices[k])].push_back(i);
  // free marks the rows that no group has taken yet.
  std::vector<bool> free(static_cast<std::size_t>(m), true);
  std::vector<std::vector<int64_t>> groups;
  // Constraints that move a common variable are corrected together.
  for (int64_t j = 0; j < d; ++j) {
    const std::vector<int64_t>& rows = movers[static_cast<std::size_t>(j)];
    // A variable moved by one row or none ties no rows together.
    if (rows.size() < 2) continue;
    std::vector<int64_t> group = rows;
    for (int64_t r : rows) free[static_cast<std::size_t>(r)] = false;
    std::vector<std::vector<int64_t>> kept;
    // Sharing carries over: if rows 0 and 1 move one variable and rows 1 and 2 another, the second
    // round finds row 1 in the group {0, 1} and merges it into {0, 1, 2}. Groups without a common
    // row are kept as they are, so the groups stay disjoint.
    for (auto& g : groups) {
      bool shares = false;
      for (int64_t r : g) shares = shares || std::find(group.begin(), group.end(), r) != group.end();
      if (!shares) {
        kept.push_back(std::move(g));
        continue;
      }
      for (int64_t r : g)
        if (std::find(group.begin(), group.end(), r) == group.end()) group.push_back(r);
    }
    // Ascending order within a group makes the result independent of the order in which groups
    // were merged.
    std::sort(group.begin(), group.end());
    kept.push_back(std::move(group));
    groups = std::move(kept);
  }
  // A constraint that reads a variable another constraint moves stands alone after them.
  for (int64_t i = 0; i < m; ++i) {
    if (!free[static_cast<std::size_t>(i)]) continue;
    for (int64_t k = L.rowPointers[i]; k < L.rowPointers[i + 1]; ++k) {
      const int64_t c = L.columnIndices[k];
      // Row i is still free, so a variable it moves itself has no other mover and reading it
      // creates no dependence.
      bool ownMove = false;
      for (int64_t q = U.rowPointers[i]; q < U.rowPointers[i + 1]; ++q) ownMove = ownMove || U.columnIndices[q] == c;
      if (ownMove) continue;
      // The variable is moved by a different row. The groups are corrected in list order, so
      // appending {i} places it behind the groups of shared variables.
      if (!movers[static_cast<std::size_t>(c)].empty()) {
        groups.push_back({i});
        free[static_cast<std::size_t>(i)] = false;
        break;
      }
    }
  }
  std::vector<int64_t> freeRows;
  for (int64_t i = 0; i < m; ++i)
    if (free[static_cast<std::size_t>(i)]) freeRows.push_back(i);
  // Either nothing depends on anything else or one group holds all rows. Both cases need no
  // reordering, and the full set serves as the single group.
  if (groups.empty() || (groups.size() == 1 && freeRows.empty())) {
    constraintGroups_.push_back(constraints_);
    return;
  }
  // The remaining rows read no variable that another row moves, so they can be corrected together.
  // They go first because single rows further back may read what they move.
  if (!freeRows.empty()) groups.insert(groups.begin(), freeRows);
  // Reorder the rows so that every group is a contiguous run.
  std::vector<int64_t> order;
  for (const auto& g : groups) order.insert(order.end(), g.begin(), g.end());
  // L and U refer to these members, so from here on L shows the reordered rows. The update can
  // still be picked by the old row numbers, as it has not been assigned yet.
  constraints_.leftSide = pickRows(L, order);
  constraints_.update = pickRows(U, order);
  constraints_.rightSide = pickEntries(constraints_.rightSide, order);
  constraints_.convergenceThresholds = pickEntries(constraints_.convergenceThresholds, order);
  int64_t start = 0;
  for (const auto& g : groups) {
    const int64_t size = static_cast<int64_t>(g.size());
    Constraints group;
    // After the reordering a group is the run start to start + size - 1. With groups of 2 and 1
    // rows these are rows 0 to 1 and row 2; the end passed to subarray is inclusive.
    std::vector<int64_t> run(static_cast<std::size_t>(size));
    for (int64_t i = 0; i < size; ++i) run[static_cast<std::size_t>(i)] = start + i;
    group.leftSide = pickRows(constraints_.leftSide, run);
    group.update = pickRows(constraints_.update, run);
    group.rightSide = constraints_.rightSide.subarray(start, start + size - 1);
    group.convergenceThresholds = constraints_.convergenceThresholds.subarray(start, start + size - 1);
    constraintGroups_.push_back(std::move(group));
    start += size;
  }
}

void ConstrainedLinearDesign::completeSquaredCouplings() {
  // Fills in what is missing: a coupling that is already there is kept, and a set without a left
  // side gets an empty one.
  auto complete = [](Constraints& c) {
    if (isEmpty(c.leftSide))
      c.squaredCoupling = SparseMatrix();
    else if (isEmpty(c.squaredCoupling))
      c.squaredCoupling = squaredCouplingOf(c.leftSide, c.update);
  };
  complete(constraints_);
  for (Constraints& g : constraintGroups_) complete(g);
}

// Hands out the constraint groups one call at a time. The caller starts with position 0 and passes
// it back unchanged; it moves past the group returned and past groups with no usable row at z. On
// false the output arguments are left as they were.
bool ConstrainedLinearDesign::nextConstraintGroup(const double* z, SparseMatrix& leftSide, SparseMatrix& update,
                                                  Vector& rightSide, Vector& thresholds, SparseMatrix* squaredCoupling,
                                                  int64_t& position) const {
  const bool finite = allFinite(z, outputMatrix_.cols);
  while (position >= 0 && position < static_cast<int64_t>(constraintGroups_.size())) {
    std::unique_ptr<Constraints> picked;
    const Constraints& g = constraintGroups_[static_cast<std::size_t>(position++)];
    const Constraints* use = usableRows(g, z, finite, picked);
    if (!use) continue;
    leftSide = use->leftSide;
    update = use->update;
    rightSide = use->rightSide;
    thresholds = use->convergenceThresholds;
    // The stored coupling belongs to the full group. When rows were dropped for this z, the
    // product has fewer terms and has to be computed again.
    if (squaredCoupling)
      *squaredCoupling = use == &g ? g.squaredCoupling : squaredCouplingOf(picked->leftSide, picked->update);
    return true;
  }
  return false;
}

bool ConstrainedLinearDesign::clipExplanatoryVariables(const double* lower, const double* upper, int64_t d, double* z,
                                                       Matrix& G) {
  if (!lower) return false;
  int64_t changed = 0;
  for (int64_t j = 0; j < d; ++j) {
    const double old = z[j];
    // NaN and infinite values pass through unclipped, so an infinite value is not turned into a
    // bound that would look like a real result.
    if (!std::isfinite(old)) continue;
    // For bounds 0 and 1, an old value of 1.5 gives v = 1.5 and then 1, while -2 gives v = 0 and
    // stays 0.
    const double v = old > lower[j] ? old : lower[j];
    const double clipped = upper[j] > v ? v : upper[j];
    z[j] = clipped;
    // A value that already lies on its bound is not a change and keeps its gradient. For a clipped
    // variable row j of G is zeroed, since its value is now the bound and no longer follows x. G
    // may be empty, when no gradients are wanted.
    if (!(clipped == old)) {
      ++changed;
      if (G.rows > 0 && G.cols > 0)
        for (int64_t c = 0; c < G.cols; ++c) G(j, c) = 0.0;
    }
  }
  return changed > 0;
}

// One correction step for the residual r = b - A z: tries z + alpha U^T r, shortening alpha until
// the norm of the residual falls to the target. On true z has moved, r is the residual at the new
// z, and alpha is the length used. On false z is unchanged and the caller should stop with this
// group.
bool ConstrainedLinearDesign::constraintsCorrectionStep(Vector& r, Vector& w, double* z, const SparseMatrix& A,
                                                        const SparseMatrix& U, const Vector& t, double& alpha) {
  alpha = 1.0;
  const int64_t k = r.size, d = w.size;
  // The arrays of the hot loops, read through plain pointers.
  double* const rd = r.data;
  double* const wd = w.data;
  const int64_t rs = r.stride, ws = w.stride;
  const int64_t *const Ap = A.rowPointers.data, *const Ac = A.columnIndices.data;
  const int64_t *const Up = U.rowPointers.data, *const Uc = U.columnIndices.data;
  const double *const Av = A.values.data, *const Uv = U.values.data;
  int64_t violated = 0;
  // Done when no residual exceeds its threshold. A NaN compares false and is not counted.
  for (int64_t i = 0; i < k; ++i)
    if (std::fabs(rd[i * rs]) > t[i]) ++violated;
  if (violated == 0) return false;
  // The target leaves NaN entries out, but the norm of a trial residual below does not, so a trial
  // that yields NaN is refused.
  const double target = cld::kPriorNormPenalty * norm(r, true);
  Scratch copy(k);
  double* const start = copy.data;
  // Each attempt starts from the residual at z, and r is overwritten by the attempts, so the
  // original has to be kept.
  for (int64_t i = 0; i < k; ++i) start[i] = rd[i * rs];
  double h = 0.0;
  for (int attempt = 1; attempt <= cld::kDownscalePasses; ++attempt) {
    // w = alpha U^T r; r = r - A w.
    for (int64_t j = 0; j < d; ++j) wd[j * ws] = 0.0;
    for (int64_t i = 0; i < k; ++i)
      for (int64_t q = Up[i]; q < Up[i + 1]; ++q) wd[Uc[q] * ws] += alpha * Uv[q] * start[i];
    for (int64_t i = 0; i < k; ++i) {
      double s = 0.0;
      for (int64_t q = Ap[i]; q < Ap[i + 1]; ++q) s += Av[q] * wd[Ac[q] * ws];
      rd[i * rs] = start[i] - s;
    }
    h = norm(r, false);
    // Leaving the loop here, before alpha is changed, keeps alpha equal to the length of the
    // accepted step. correctGroups needs that value for the gradients.
    if (h <= target) break;
    // Restoring r also covers the last attempt, so after a failed search r still belongs to the
    // unmoved z.
    for (int64_t i = 0; i < k; ++i) rd[i * rs] = start[i];
    // Shortens by how far the norm missed the target, and more strongly in later attempts. With a
    // target of 1, h = 4 in attempt 1 gives alpha = 0.25; h = 2 in attempt 2 then gives 0.25 * 0.5
    // / 2 = 0.0625.
    alpha = alpha * (target / h) / attempt;
  }
  // A step that does not bring the norm down, a NaN norm included, moves nothing.
  if (!(h <= target)) return false;
  bool moved = false;
  for (int64_t j = 0; j < d; ++j) {
    const double step = wd[j * ws];
    if (step == 0.0) continue;
    const double updated = z[j] + step;
    // When every step is lost in rounding, z stays the same and a further step would repeat this
    // one, so false ends the iteration.
    moved = moved || !(updated == z[j]);
    z[j] = updated;
  }
  return moved;
}

// Evaluates one point: the explanatory model gives z and, if wanted, its gradient G (one row per
// variable, one column per input), the correction changes both together, and the output map turns
// them into f and dfdx. A false from the model is passed on before f or dfdx is written here.
bool ConstrainedLinearDesign::calc(const double* x, int64_t incX, double* f, int64_t incF, double* dfdx, int64_t lddfdx,
                                   GradientOutputOrder order) const {
  if (!x) QV_THROW(ex::NullPointerException());
  const int64_t d = outputMatrix_.cols, s = explanatoryModel_->sizeX();
  Scratch buffer(d);
  double* z = buffer.data;
  Matrix G;
  if (dfdx) G = Matrix(d, s, 0.0);
  // z is requested even when the caller wants gradients alone, because the clipping and the
  // correction steps that shape G depend on the values.
  if (!explanatoryModel_->calc(x, incX, z, 1, dfdx ? G.data : nullptr, dfdx ? G.ld : 0, GradientFMajor)) return false;
  // With neither output wanted, the call just tells whether the model can be evaluated at x.
  if (!f && !dfdx) return true;
  correctExplanatoryValues(z, G);
  mapToOutputs(z, G, f, incF, dfdx, lddfdx, order);
  return true;
}

bool ConstrainedLinearDesign::calcBatch(int64_t count, const double* x, int64_t ldX, int64_t incX, double* f,
                                        int64_t ldF, int64_t incF) const {
  // The explanatory values of a block of points at once, then each point's correction and
  // outputs as calc does them.
  constexpr int64_t kBlock = 16384;
  const int64_t d = outputMatrix_.cols;
  // Four points at a time where the explanatory values and every group fit the lanes.
  bool lanes = d <= kLaneLimit;
  for (const Constraints& g : constraintGroups_) lanes = lanes && g.leftSide.rows <= kLaneLimit;
  // The buffer is sized for one block and used again by the next, so memory does not grow with
  // count beyond a block.
  std::vector<double> Z(static_cast<std::size_t>(std::min(count, kBlock) * d));
  bool valid = true;
  for (int64_t first = 0; first < count; first += kBlock) {
    const int64_t m = std::min(kBlock, count - first);
    const double* xb = x + first * ldX;
    double* fb = f + first * ldF;
    // If the block fails, it is done again by the base class and its own validity is recorded.
    // That call stands to the left of valid in the &&, so it runs even when an earlier block has
    // already failed.
    if (!explanatoryModel_->calcBatch(m, xb, ldX, incX, Z.data(), d, 1)) {
      // A point the explanatory model cannot evaluate gets nothing, as from calc.
      valid = SomeFunction::calcBatch(m, xb, ldX, incX, fb, ldF, incF) && valid;
      continue;
    }
    // Each range works on its own rows of Z and fb, and the design is only read, so the threads
    // share nothing they write.
    par::parallelFor(
        m,
        [&](int64_t begin, int64_t end) {
          if (lanes) {
            (lanes::wideUnit() ? correctPointsWide : correctPointsBase)(*this, end - begin, Z.data() + begin * d,
                                                                        fb + begin * ldF, ldF, incF);
            return;
          }
          // An empty G turns the gradient work off in the correction and in the output map.
          Matrix none;
          for (int64_t p = begin; p < end; ++p) {
            double* z = Z.data() + p * d;
            correctExplanatoryValues(z, none);
            mapToOutputs(z, none, fb + p * ldF, incF, nullptr, 0, GradientFMajor);
          }
        },
        par::planStaticParFor(m, 0));
  }
  return valid;
}

void ConstrainedLinearDesign::correctExplanatoryValues(double* z, Matrix& G) const {
  // The bounds matrix has the lower bounds in row 0 and the upper ones in row 1; a null lower
  // stands for no bounds in the functions called below.
  const double* lower = isEmpty(explanatoryBounds_) ? nullptr : explanatoryBounds_.rowPtr(0);
  const double* upper = lower ? explanatoryBounds_.rowPtr(1) : nullptr;
  // Clipping comes first, so the constraints are corrected from a point within the bounds.
  clipExplanatoryVariables(lower, upper, outputMatrix_.cols, z, G);
  correctGroups(z, G, 0);
}

// Takes up a correction that the lanes broke off before group position. It does not clip first,
// since laneCorrection has done so.
void ConstrainedLinearDesign::finishCorrection(double* z, std::size_t position) const {
  Matrix none;
  correctGroups(z, none, position);
}

void ConstrainedLinearDesign::outputsOf(const double* z, double* f, int64_t incF) const {
  mapToOutputs(z, Matrix(), f, incF, nullptr, 0, GradientFMajor);
}

// Corrects z, and G with it when G is not empty, for the groups from position on. Later groups may
// rely on the variables that earlier ones have settled, so the order must be kept.
void ConstrainedLinearDesign::correctGroups(double* z, Matrix& G, std::size_t position) const {
  const int64_t d = outputMatrix_.cols, s = G.cols;
  const bool gradients = G.rows > 0 && G.cols > 0;
  const double* lower = isEmpty(explanatoryBounds_) ? nullptr : explanatoryBounds_.rowPtr(0);
  const double* upper = lower ? explanatoryBounds_.rowPtr(1) : nullptr;
  if (position >= constraintGroups_.size()) return;
  Scratch wBuffer(d);
  Vector w = wBuffer.view(d);
  // Declared outside the loop because use may point into it for the length of a round; the next
  // round replaces it.
  std::unique_ptr<Constraints> picked;
  for (auto next = constraintGroups_.begin() + static_cast<std::ptrdiff_t>(position); next != constraintGroups_.end();
       ++next) {
    const Constraints& g = *next;
    // Whether z is finite is asked again for each group, as the steps of the previous one may have
    // changed that.
    const Constraints* use = usableRows(g, z, allFinite(z, d), picked);
    // No row of the group can be evaluated at this z, so the group is passed over and the next one
    // still gets its turn.
    if (!use) continue;
    const SparseMatrix& A = use->leftSide;
    const SparseMatrix& U = use->update;
    const int64_t k = A.rows;
    Scratch rBuffer(k), agBuffer(gradients ? k : 0);
    Vector r = rBuffer.view(k);
    residual(A, use->rightSide, z, r);
    // The search normally ends by the break below; the limit bounds the work when the steps keep
    // moving z without meeting the thresholds.
    const int64_t limit = std::max<int64_t>(cld::kLeastIterations, cld::kIterationsPerConstraint * k);
    for (int64_t step = 0; step < limit; ++step) {
      double alpha = 1.0;
      if (!constraintsCorrectionStep(r, w, z, A, U, use->convergenceThresholds, alpha)) break;
      // The step was z + alpha U^T (b - A z), and with alpha held constant its derivative is G -
      // alpha U^T A G.
      if (gradients)
        // g = g - alpha U^T (A g) for every column g of G.
        for (int64_t c = 0; c < s; ++c) {
          // A g is computed in full before the column is changed, because the update writes
          // entries of G that later rows of A would still read.
          double* Ag = agBuffer.data;
          for (int64_t i = 0; i < k; ++i) {
            double sum = 0.0;
            for (int64_t q = A.rowPointers[i]; q < A.rowPointers[i + 1]; ++q)
              sum += A.values[q] * G(A.columnIndices[q], c);
            Ag[i] = sum;
          }
          for (int64_t i = 0; i < k; ++i)
            for (int64_t q = U.rowPointers[i]; q < U.rowPointers[i + 1]; ++q)
              G(U.columnIndices[q], c) -= alpha * U.values[q] * Ag[i];
        }
      // The step left r as the residual of the unclipped z. Where clipping changed a value it must
      // be computed again, or the next step would correct an error that is no longer there.
      if (clipExplanatoryVariables(lower, upper, d, z, G)) residual(A, use->rightSide, z, r);
    }
  }
}

void ConstrainedLinearDesign::mapToOutputs(const double* z, const Matrix& G, double* f, int64_t incF, double* dfdx,
                                           int64_t lddfdx, GradientOutputOrder order) const {
  const int64_t n = outputMatrix_.rows;
  const int64_t *const Tp = outputMatrix_.rowPointers.data, *const Tc = outputMatrix_.columnIndices.data;
  const double* const Tv = outputMatrix_.values.data;
  // f may be null when just the gradients are asked for; the test sits in the loop condition.
  for (int64_t i = 0; f && i < n; ++i) {
    double sum = 0.0;
    for (int64_t q = Tp[i]; q < Tp[i + 1]; ++q) sum += Tv[q] * z[Tc[q]];
    f[i * incF] = outputOffset_[i] + sum;
  }
  if (dfdx)
    for (int64_t i = 0; i < n; ++i)
      for (int64_t c = 0; c < G.cols; ++c) {
        // The offset is constant, so the gradient is T G. Output i and input c land at i * lddfdx
        // + c in the F-major order and at c * lddfdx + i in the other.
        double sum = 0.0;
        for (int64_t q = outputMatrix_.rowPointers[i]; q < outputMatrix_.rowPointers[i + 1]; ++q)
          sum += outputMatrix_.values[q] * G(outputMatrix_.columnIndices[q], c);
        (order == GradientFMajor ? dfdx[i * lddfdx + c] : dfdx[c * lddfdx + i]) = sum;
      }
}

// Returns a new design, owned by the caller, in which limits on outputs are expressed as bounds on
// explanatory variables. This design is not changed. An empty vector stands for no limits on that
// side.
SomeFunction* ConstrainedLinearDesign::clipOutputs(const Vector& lower, const Vector& upper) const {
  const int64_t n = outputMatrix_.rows, d = outputMatrix_.cols;
  if (lower.size != 0 && lower.size != n)
    reject(str(qv::toolbox::text::classicFormat("Invalid lower bounds dimensionality: %1% (0 or %2% expected)") %
               lower.size % n));
  if (upper.size != 0 && upper.size != n)
    reject(str(qv::toolbox::text::classicFormat("Invalid upper bounds dimensionality: %1% (0 or %2% expected)") %
               upper.size % n));
  // tiny is the smallest normal double; a coefficient no larger than that in magnitude is not
  // divided by, as the quotient could overflow.
  const double inf = std::numeric_limits<double>::infinity(), tiny = std::numeric_limits<double>::min();
  // Variables start unbounded, and limits that are not finite leave them so.
  Matrix B(2, d, inf);
  for (int64_t j = 0; j < d; ++j) B(0, j) = -inf;
  for (int64_t i = 0; i < n; ++i) {
    const double lo = lower.size ? lower[i] : -inf, hi = upper.size ? upper[i] : inf;
    if (!std::isfinite(lo) && !std::isfinite(hi)) continue;
    const int64_t q = outputMatrix_.rowPointers[i];
    // Only an output that depends on exactly one variable turns into a bound on that variable;
    // outputs of several or of none are passed over.
    if (outputMatrix_.rowPointers[i + 1] != q + 1) continue;
    const int64_t j = outputMatrix_.columnIndices[q];
    const double a = outputMatrix_.values[q], b = outputOffset_[i];
    // Bounds on a z_j + b bound z_j by (lo - b) / a and (hi - b) / a.
    if (a > tiny) {
      // For an output 2 z + 1 within [3, 7] this gives z within [1, 3]. If several outputs use the
      // same variable, max and min keep the tightest of their bounds.
      if (std::isfinite(lo)) B(0, j) = std::max(B(0, j), (lo - b) / a);
      if (std::isfinite(hi)) B(1, j) = std::min(B(1, j), (hi - b) / a);
    } else if (a < -tiny) {
      // A negative coefficient swaps the sides: -2 z + 1 within [-5, 3] gives an upper bound of -6
      // / -2 = 3 from the lower limit and a lower bound of 2 / -2 = -1 from the upper one.
      if (std::isfinite(lo)) B(1, j) = std::min(B(1, j), (lo - b) / a);
      if (std::isfinite(hi)) B(0, j) = std::max(B(0, j), (hi - b) / a);
    }
  }
  return makeConstrainedLinearDesign(explanatoryModel_, outputMatrix_, outputOffset_, B, constraints_,
                                     constraintGroups_);
}

SomeFunction* ConstrainedLinearDesign::replaceModel(const std::shared_ptr<SomeFunction>& model) const {
  if (!model) QV_THROW(ex::NullPointerException() << ex::ErrMessage("NULL pointer to the inner model is given."));
  const SomeFunction& old = *explanatoryModel_;
  // The matrices were checked against the dimensions of the old model, so a new one of the same
  // dimensions fits them without further checks.
  if (model->sizeX() != old.sizeX() || model->sizeF() != old.sizeF())
    reject(str(qv::toolbox::text::classicFormat(
                   "The explanatory variables model given (R^%1%->R^%2%) does not conform the existing "
                   "model (R^%3%->R^%4%)") %
               model->sizeX() % model->sizeF() % old.sizeX() % old.sizeF()));
  return makeConstrainedLinearDesign(model, outputMatrix_, outputOffset_, explanatoryBounds_, constraints_,
                                     constraintGroups_);
}

int64_t ConstrainedLinearDesign::sizeX() const { return explanatoryModel_->sizeX(); }

// The number of outputs is the number of rows of T, which may differ from the number of
// explanatory variables.
int64_t ConstrainedLinearDesign::sizeF() const { return outputMatrix_.rows; }

SomeFunction* ConstrainedLinearDesign::clone() const {
  // Going through the factory function gives the copy the same smoothing, error prediction and
  // export layers that its cloned model calls for. The finished groups are passed on, so they are
  // not built again.
  return makeConstrainedLinearDesign(std::shared_ptr<SomeFunction>(explanatoryModel_->clone()), outputMatrix_,
                                     outputOffset_, explanatoryBounds_, constraints_, constraintGroups_);
}

}  // namespace model
}  // namespace k4core
}  // namespace qv
