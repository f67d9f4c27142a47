/*
 * Turns the first-order expansion of a nonlinear mixed-integer problem at a given point into rows
 * of a linear program. oaCuts and fpCuts look the point up in a cache, linearize constraints first
 * and then the objective on the same record, store the record if anything was evaluated, and join
 * the parts into one set. Columns 0 to n_−1 are the variables, n_ is the objective's bound, n_+1
 * and n_+2 hold the relaxation terms of constraint and FP rows, and from n_+3 come the distance
 * columns that fpCuts adds. addL1Cut and stripFpRows work afterwards on a set from fpCuts.
 */
#include "opt/mip/OAGenerator.h"

#include "opt/adapter/NLPAdapterInterface.h"
#include "opt/common/Numerics.h"
#include "opt/common/OptException.h"
#include "opt/common/UserProblemInterface.h"
#include "opt/descent/OptimalDescent.h"
#include "opt/nlp/NLPreplicaAdapter.h"
#include "toolbox/text/ClassicFormat.h"
#include "toolbox/text/ClassicStream.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <sstream>
#include <utility>

namespace qx::opt {

namespace {
// While rows are being built, ±kFltMax marks a side without a bound; openAbsentBounds turns the
// marks into ±kDblMax at the end. kTiny serves both as zero and as the default closeness, kSingle
// as the looser closeness for integrality and for near-equal constraint bounds.
constexpr double kFltMax = 3.4028234663852886e38;
constexpr double kTiny = 2.220446049250313e-12;
constexpr double kSingle = 1.1920928955078125e-07;
constexpr double kDblMax = 1.7976931348623157e308;
using Triplets = std::vector<Eigen::Triplet<double>>;

// The tolerance is absolute near zero and relative for large values: with kTiny two numbers near
// 1e6 may differ by about 2.2e-6. Next to kFltMax it spans many orders of magnitude, so a marker
// that had an ordinary number added to it still counts as absent.
bool isClose(double a, double b, double eps = kTiny) {
  return std::abs(a - b) <= (std::min(std::abs(a), std::abs(b)) + 1) * eps;
}
bool absentLower(double v) { return v <= -kFltMax || isClose(v, -kFltMax); }
bool absentUpper(double v) { return v >= kFltMax || isClose(v, kFltMax); }
// A variable bound that is no bound on either side.
bool openBound(double v) { return absentLower(v) || absentUpper(v); }

std::string summary(const Eigen::VectorXd& x) {
  qv::toolbox::text::ClassicStringStream out;
  printVectorSummary(out, x, false);
  return out.str();
}

int rowsOf(const OAGenerator::OALPPtr& c) { return c ? int(c->matrix.rows()) : 0; }

void addEntries(Triplets& entries, const Eigen::SparseMatrix<double, Eigen::RowMajor>& m, int rowOffset) {
  for (int r = 0; r < m.outerSize(); ++r)
    for (Eigen::SparseMatrix<double, Eigen::RowMajor>::InnerIterator it(m, r); it; ++it)
      entries.emplace_back(rowOffset + r, int(it.col()), it.value());
}
}  // namespace

// Returns true when the entry can be left out of the row, in which case lower and upper may have
// been shifted by the variable's bounds. On false both stay untouched and the caller must write
// the entry. Calls for one row build on each other, so the bounds are to be stored only after the
// last coefficient.
bool OAGenerator::pruneCoefficient(double a, double lo, double hi, double& lower, double& upper, double threshold) {
  if (std::abs(a) <= kTiny) return true;
  // Beyond the threshold the coefficient matters too much to be replaced by a constant.
  if (std::abs(a) > threshold) return false;
  // For a negative coefficient the variable's bounds swap roles, so that a·xLo ≤ a·xHi: with a =
  // −2 on [0, 3], xHi is 0 and xLo is 3, giving −6 and 0.
  const double xHi = a >= 0 ? hi : lo, xLo = a >= 0 ? lo : hi;
  const bool lowerAbsent = absentLower(lower), upperAbsent = absentUpper(upper);
  double l = lower, u = upper;
  bool changed = false;
  // A row bounded on both sides needs both variable bounds, here and in the next test, so its
  // sides move together or not at all.
  if (!upperAbsent && !openBound(xHi) && (lowerAbsent || !openBound(xLo))) {
    u = upper - a * xHi;
    changed = true;
  }
  if (!lowerAbsent && !openBound(xLo) && (upperAbsent || !openBound(xHi))) {
    l = lower - a * xLo;
    changed = true;
  }
  // Shifting by different amounts can close the gap between the two sides; such a row keeps its
  // coefficient and its old bounds.
  if (!changed || l >= u) return false;
  lower = l;
  upper = u;
  return true;
}

// Rows start empty, free on both sides and typed AUXILIARY_ROW. fpCuts and addL1Cut leave that
// type in place, and stripFpRows later finds their rows by it.
OAGenerator::OALP::OALP(int rows, int columns)
    : matrix(rows, columns),
      lower(Eigen::VectorXd::Constant(rows, -kFltMax)),
      upper(Eigen::VectorXd::Constant(rows, kFltMax)),
      types(static_cast<size_t>(rows), AUXILIARY_ROW) {
  matrix.makeCompressed();
}

// The appended set may be narrower, as its columns mean the same as the leading columns here and
// the rest stay zero. A wider one is refused before anything changes.
void OAGenerator::OALP::appendRows(const OALP& other) {
  if (other.matrix.cols() > matrix.cols()) throw Exception("Cut set has fewer columns than the rows appended");
  const auto own = matrix.rows(), added = other.matrix.rows();
  Triplets entries;
  entries.reserve(size_t(matrix.nonZeros() + other.matrix.nonZeros()));
  addEntries(entries, matrix, 0);
  addEntries(entries, other.matrix, int(own));
  Eigen::SparseMatrix<double, Eigen::RowMajor> joined(own + added, matrix.cols());
  joined.setFromTriplets(entries.begin(), entries.end());
  joined.makeCompressed();
  matrix = std::move(joined);
  lower.conservativeResize(own + added);
  upper.conservativeResize(own + added);
  lower.tail(added) = other.lower;
  upper.tail(added) = other.upper;
  types.insert(types.end(), other.types.begin(), other.types.end());
}

// Survivors do not keep their order: the last kept rows move into the gaps, so row numbers taken
// before the call are void after it. Removing 1 and 3 of five rows leaves 0, 4, 2. An index that
// is out of range or repeated throws before the set is modified.
void OAGenerator::OALP::removeRows(const int* rows, int count) {
  const int n = int(matrix.rows());
  if (count <= 0) return;
  std::vector<char> removed(static_cast<size_t>(n), 0);
  for (int k = 0; k < count; ++k) {
    const int r = rows[k];
    if (r < 0 || r >= n || removed[size_t(r)]) throw Exception("Bad rows to remove from a cut set");
    removed[size_t(r)] = 1;
  }
  // order[p]: the row now at position p.
  std::vector<int> order(static_cast<size_t>(n));
  for (int p = 0; p < n; ++p) order[size_t(p)] = p;
  int candidate = n - 1;
  while (candidate >= 0 && removed[size_t(candidate)]) --candidate;
  // Going down, positions p+1 to candidate hold only kept rows. A removed row at p changes places
  // with the one at candidate, which then drops out of that range, so in the end the first n −
  // count positions are the survivors.
  for (int p = candidate - 1; p >= 0; --p)
    if (removed[size_t(p)]) {
      std::swap(order[size_t(p)], order[size_t(candidate)]);
      --candidate;
    }
  const int kept = n - count;
  std::vector<int> positionOf(static_cast<size_t>(n));
  // Inverts order, since the matrix is walked by old row while the triplets need the new position.
  for (int p = 0; p < n; ++p) positionOf[size_t(order[size_t(p)])] = p;
  Triplets entries;
  for (int r = 0; r < n; ++r)
    for (Eigen::SparseMatrix<double, Eigen::RowMajor>::InnerIterator it(matrix, r); it; ++it)
      if (positionOf[size_t(r)] < kept) entries.emplace_back(positionOf[size_t(r)], int(it.col()), it.value());
  Eigen::SparseMatrix<double, Eigen::RowMajor> rest(kept, matrix.cols());
  rest.setFromTriplets(entries.begin(), entries.end());
  rest.makeCompressed();
  Eigen::VectorXd lo(kept), up(kept);
  std::vector<CutTypeEnum> ty(static_cast<size_t>(kept));
  for (int p = 0; p < kept; ++p) {
    const int r = order[size_t(p)];
    lo[p] = lower[r];
    up[p] = upper[r];
    ty[size_t(p)] = types[size_t(r)];
  }
  matrix = std::move(rest);
  lower = std::move(lo);
  upper = std::move(up);
  types = std::move(ty);
}

OAGenerator::OAGenerator(std::shared_ptr<OptionsList> options, std::shared_ptr<NLPAdapterInterface> adapter,
                         double pruneThreshold, LoggerPtr logger, LoggerDataPtr loggerData)
    : options_(std::move(options)),
      adapter_(std::move(adapter)),
      pruneThreshold_(pruneThreshold),
      logger_(std::move(logger)),
      loggerData_(std::move(loggerData)) {
  NLPAdapterInterface& a = *adapter_;
  n_ = a.dimension();
  m_ = a.constraintsNumber();
  // Finiteness is checked before the gradient requirement, so a start that is already non-finite
  // reports NaN_Inf_Problem even when the gradient is lacking too.
  bool valid = a.AdapterConstraintsInterface::isStateValid(true) && Numerics::isFinite(a.currentObjectiveValue());
  if (valid && a.hasObjectiveGradient()) {
    const auto g = a.objectiveGradient();
    valid = g && Numerics::isFinite(g->data(), int(g->size()));
  }
  if (!valid) throw NaN_Inf_Problem("OAgen: invalid input adapter state");
  if (!a.hasObjectiveGradient()) throw UnsupportedProblem("OAgen: input MUST have gradient");
  lower_ = *a.lowerBounds();
  upper_ = *a.upperBounds();
  const auto types = a.variablesTypes();
  bool anyInteger = false;
  for (int i = 0; i < n_; ++i) {
    if ((*types)[size_t(i)] != INTEGER) continue;
    if (!anyInteger) allFreeIntegersBinary_ = true;
    anyInteger = true;
    // The rounded width decides: 0 means frozen, and the variable is left out of the FP, integer
    // and distance rows; 1 counts as binary whatever the offset, so [3, 4] qualifies like [0, 1];
    // anything wider switches integer cuts off for the whole problem.
    const double r = std::rint(upper_[i] - lower_[i]);
    if (std::abs(r) <= kTiny) continue;
    if (!isClose(r, 1.0) && r > 1) allFreeIntegersBinary_ = false;
    freeIntegers_.push_back(i);
  }
  // A problem without integer variables passes; one whose integers are all fixed does not.
  if (anyInteger && freeIntegers_.empty()) throw Exception("Logic error: ALL integers are frozen");
  if (m_ > 0) {
    if (!a.hasConstraintsGradients()) throw UnsupportedProblem("OAgen: input MUST have constraints gradients");
    const auto clb = a.constraintsLowerBounds(), cub = a.constraintsUpperBounds();
    const auto linearity = a.constraintsLinearity();
    for (int i = 0; i < m_ && !equalityLike_; ++i)
      equalityLike_ = (*linearity)[size_t(i)] != ExternalUserProblemEnums::LINEAR && !absentLower((*clb)[i]) &&
                      !absentUpper((*cub)[i]) && isClose((*clb)[i], (*cub)[i], kSingle);
    if (!equalityLike_) {
      ActiveSet active;
      // Probes the middle of the bounds: a constraint reported active on both sides there has them
      // too near each other to tell which one holds, even if they differ by more than kSingle.
      a.activeConstraints(((*clb) + (*cub)) * 0.5, active, 1.0);
      for (const auto& entry : active)
        if (entry.second == ACTIVE_CONSTRAINT_BOTH) equalityLike_ = true;
    }
    // Only here are descent_ and replica_ created. multiplierSign returns 0 without them.
    if (equalityLike_) {
      logWarning(logger_, loggerData_, "Found nonlinear (almost) equalities, support of which is NOT RELIABLE!");
      descent_ = std::make_shared<OptimalDescent>(options_, 0);
      replica_ = std::make_shared<NLPreplicaAdapter>(options_, adapter_);
    }
  }
}

OAGenerator::~OAGenerator() = default;

// Returns a copy, so evaluations run without the lock and two threads may compute the same point.
// A hit replaces the whole record including its point, hence the cuts are expanded at the cached
// point, up to kTiny away from the clipped x.
OAGenerator::PointData OAGenerator::lookUp(const Eigen::VectorXd& x, bool& reused) {
  PointData d;
  d.point = x.cwiseMax(lower_).cwiseMin(upper_);
  {
    boost::shared_lock<qx::opt::SharedMutex> lock(cacheMutex_);
    const PointData* near = nullptr;
    double best = kTiny;
    for (const PointData& r : cache_) {
      if (r.point == d.point) {
        near = &r;
        break;
      }
      const double distance = (r.point - d.point).norm();
      if (distance <= best) {
        best = distance;
        near = &r;
      }
    }
    if (near) d = *near;
  }
  // Complete data for either the constraints or the objective is enough to report reuse; the other
  // half may still have to be evaluated.
  reused = (m_ > 0 && d.conValues.size() == m_ && d.conJacobian.rows() == m_) ||
           (d.objValue.size() == 1 && d.objGradient.size() == n_);
  return d;
}

// Uses the same matching rule as lookUp, but under the exclusive lock. The record found is
// overwritten as a whole, not merged, which is why callers pass the copy they got from lookUp with
// the new values filled in.
void OAGenerator::store(const PointData& record) {
  std::lock_guard<qx::opt::SharedMutex> lock(cacheMutex_);
  auto found = cache_.end();
  double best = kTiny;
  for (auto it = cache_.begin(); it != cache_.end(); ++it) {
    if (it->point == record.point) {
      found = it;
      break;
    }
    const double distance = (it->point - record.point).norm();
    if (distance <= best) {
      best = distance;
      found = it;
    }
  }
  if (found != cache_.end())
    *found = record;
  else
    cache_.push_back(record);
}

// Sets evaluated when it had to call the adapter, so that the caller knows the record is worth
// storing. Returns null when no row remains.
OAGenerator::OALPPtr OAGenerator::linearizeConstraints(PointData& d, bool withLinears, bool withNonlinears,
                                                       bool activeOnly, bool& evaluated) {
  if (m_ == 0) return nullptr;
  NLPAdapterInterface& a = *adapter_;
  const Eigen::VectorXd& x = d.point;
  const Eigen::VectorXd clb = *a.constraintsLowerBounds(), cub = *a.constraintsUpperBounds();
  const auto linearity = a.constraintsLinearity();
  if (d.conValues.size() != m_) {
    d.conValues.resize(m_);
    a.evaluateConstraints(x, d.conValues);
    evaluated = true;
  }
  const Eigen::VectorXd& v = d.conValues;
  ActiveSet activeList;
  a.activeConstraints(v, activeList, 1.0);
  std::map<int, ActiveConstraintTypeEnum> active;
  for (const auto& e : activeList) active[e.first] = e.second.value();
  std::vector<int> selected;
  for (int i = 0; i < m_; ++i) {
    const bool linear = (*linearity)[size_t(i)] == ExternalUserProblemEnums::LINEAR;
    if (linear) {
      // A non-finite value is an error in a linear constraint, while a nonlinear one is merely
      // skipped at this point.
      if (!Numerics::isFinite(v[i])) throw NaN_Inf_Problem("NaN/Inf response received in LINEAR constraint");
      if (withLinears) selected.push_back(i);
      continue;
    }
    if (!withNonlinears || !Numerics::isFinite(v[i])) continue;
    if (active.count(i))
      selected.push_back(i);
    else if (!activeOnly && (absentLower(clb[i]) || absentUpper(cub[i])))
      selected.push_back(i);
  }
  if (selected.empty()) return nullptr;
  if (d.conJacobian.rows() != m_) {
    d.conJacobian.resize(m_, n_);
    a.evaluateConstraintsGradients(x, d.conJacobian, a.getDiffParameters());
    d.conJacobian.makeCompressed();
    evaluated = true;
  }
  const auto& J = d.conJacobian;
  std::vector<int> rows;
  std::vector<double> norms;
  for (const int i : selected) {
    const bool linear = (*linearity)[size_t(i)] == ExternalUserProblemEnums::LINEAR;
    double w = 0.0;
    bool excluded = false;
    for (GradientMatrix::InnerIterator it(J, i); it; ++it) {
      if (!Numerics::isFinite(it.value())) {
        if (linear) throw NaN_Inf_Problem("NaN/Inf gradient response received in LINEAR constraint");
        excluded = true;
        break;
      }
      w = std::max(w, std::abs(it.value()));
    }
    // A row whose largest entry is practically zero restricts nothing and could not be scaled by
    // it.
    if (excluded || w <= kTiny) continue;
    rows.push_back(i);
    norms.push_back(w);
  }
  if (rows.empty()) return nullptr;
  // From v + J(y − x) ≤ cub follows J·y ≤ cub + s. For c = x² ≤ 4 at x = 3: v = 9, J = 6, s = 18 −
  // 9 = 9, so 6y ≤ 13. Non-finite rows of J spoil only their own entry of s, and those rows were
  // left out above.
  const Eigen::VectorXd s = J * x - v;
  auto cuts = std::make_shared<OALP>(int(rows.size()), n_ + 3);
  Triplets entries;
  std::vector<int> dropped;
  for (int L = 0; L < int(rows.size()); ++L) {
    const int i = rows[size_t(L)];
    const bool linear = (*linearity)[size_t(i)] == ExternalUserProblemEnums::LINEAR;
    double lo = clb[i], up = cub[i];
    cuts->types[size_t(L)] = CONSTRAINT_CUT;
    if (absentLower(lo)) {
      up += s[i];
    } else if (absentUpper(up)) {
      lo += s[i];
    } else if (linear) {
      lo += s[i];
      up += s[i];
    } else {
      // A two-sided nonlinear constraint gets here only when active, and its tangent is imposed on
      // one side alone. If both sides are active the multiplier's sign picks: positive keeps the
      // upper, negative the lower.
      ActiveConstraintTypeEnum type = active.count(i) ? active[i] : ACTIVE_CONSTRAINT_BOTH;
      if (type == ACTIVE_CONSTRAINT_BOTH) {
        const int sign = multiplierSign(d, i, Eigen::VectorXd(J.row(i).transpose()), evaluated);
        if (sign > 0) {
          type = ACTIVE_CONSTRAINT_UPPER;
        } else if (sign < 0) {
          type = ACTIVE_CONSTRAINT_LOWER;
        } else {
          logWarning(logger_, loggerData_,
                     qv::toolbox::text::classicFormat(
                         "OAgen: cannot determine sign of dual for %1%-th (equality?) constraints") %
                         i);
          // The row is still filled in below to keep L in step with rows, and is taken out once
          // the matrix is complete.
          dropped.push_back(L);
        }
      }
      if (type == ACTIVE_CONSTRAINT_LOWER) {
        lo += s[i];
        up = kFltMax;
      } else if (type == ACTIVE_CONSTRAINT_UPPER) {
        lo = -kFltMax;
        up += s[i];
      }
    }
    const double w = norms[size_t(L)];
    const bool lowFinite = !absentLower(lo), upFinite = !absentUpper(up);
    if (lowFinite) lo /= w;
    if (upFinite) up /= w;
    // A one-sided row gets an entry in column n_+1 signed so that a positive value there relaxes
    // it, in proportion to the scaled bound but at least 1. Continuing the example, 6y ≤ 13
    // becomes y − 2.17·z ≤ 2.17. Linear rows with two bounds get none. It must be computed before
    // pruning shifts the bounds.
    double q = 0.0;
    if (lowFinite && !upFinite)
      q = std::max(std::abs(lo), 1.0);
    else if (!lowFinite && upFinite)
      q = -std::max(std::abs(up), 1.0);
    else if (!lowFinite && !upFinite)
      q = std::max(std::abs(lo), 1.0);
    for (GradientMatrix::InnerIterator it(J, i); it; ++it) {
      const int j = int(it.col());
      const double c = it.value() / w;
      if (!pruneCoefficient(c, lower_[j], upper_[j], lo, up, pruneThreshold_)) entries.emplace_back(L, j, c);
    }
    if (q != 0.0) entries.emplace_back(L, n_ + 1, q);
    cuts->lower[L] = lo;
    cuts->upper[L] = up;
  }
  cuts->matrix.setFromTriplets(entries.begin(), entries.end());
  cuts->matrix.makeCompressed();
  if (!dropped.empty()) {
    if (dropped.size() == rows.size()) return nullptr;
    cuts->removeRows(dropped.data(), int(dropped.size()));
  }
  return cuts;
}

// Tells which side of a doubly active constraint pushes against the objective: 1 for upper, −1 for
// lower, 0 if undecided. The dual from the descent estimate is preferred; an interrupted estimate,
// a missing entry or a zero multiplier falls through to the gradient test.
int OAGenerator::multiplierSign(PointData& d, int i, const Eigen::VectorXd& row, bool& evaluated) {
  if (!descent_ || !replica_) return 0;
  const Eigen::VectorXd& x = d.point;
  replica_->setCurrentPoint(x, false);
  bool estimated = true;
  try {
    descent_->estimate(replica_, loggerData_ ? LoggerData::create(loggerData_) : nullptr, 1.0,
                       1.1920928955078125e-07 * 0.1);
  } catch (const SquashInterrupt&) {
    estimated = false;
  }
  if (estimated) {
    const auto duals = descent_->squashDuals();
    ActiveDual key;
    key.kind = ACTIVE_CONSTRAINT_GENERIC;
    key.index = i;
    const auto found = duals.find(key);
    if (found == duals.end()) {
      logWarning(logger_, loggerData_,
                 qv::toolbox::text::classicFormat(
                     "OAgen: inconsistent activity determination: constraint %1% not found in active set") %
                     i);
    } else {
      if (found->type != ACTIVE_CONSTRAINT_BOTH)
        logWarning(logger_, loggerData_,
                   qv::toolbox::text::classicFormat(
                       "OAgen: inconsistent activity determination: expected %1%, got %2% for constraint %3%") %
                       "ACTIVE_CONSTRAINT_BOTH" % found->type.toString() % i);
      if (found->lambda != 0.0) return found->lambda > 0 ? 1 : -1;
    }
  }
  // The objective's descent along the constraint's gradient.
  if (d.objGradient.size() != n_) {
    d.objGradient.resize(n_);
    adapter_->evaluateObjectiveGradient(x, d.objGradient, adapter_->getDiffParameters());
    evaluated = true;
  }
  // With objective gradient −1 and row gradient 1, the objective falls as the constraint grows, so
  // u = 1 and the upper bound is the one that holds it back.
  const double u = -row.dot(d.objGradient);
  return u > 0 ? 1 : u < 0 ? -1 : 0;
}

// Builds the row f + ∇f·(y − x) ≤ t, with t in column n_, scaled by the largest gradient entry. A
// gradient that is practically zero yields no row, and non-finite data throws only for a linear
// objective.
OAGenerator::OALPPtr OAGenerator::linearizeObjective(PointData& d, bool withLinears, bool withNonlinears,
                                                     bool& evaluated) {
  NLPAdapterInterface& a = *adapter_;
  const bool linear = a.objectiveLinearity() == ExternalUserProblemEnums::LINEAR;
  if (linear ? !withLinears : !withNonlinears) return nullptr;
  const Eigen::VectorXd& x = d.point;
  if (d.objValue.size() != 1) {
    d.objValue = Eigen::VectorXd::Constant(1, a.objectiveValue(x));
    evaluated = true;
  }
  const double f = d.objValue[0];
  if (!Numerics::isFinite(f)) {
    if (linear) throw NaN_Inf_Problem("NaN/Inf response received in LINEAR objective");
    return nullptr;
  }
  if (d.objGradient.size() != n_) {
    d.objGradient.resize(n_);
    a.evaluateObjectiveGradient(x, d.objGradient, a.getDiffParameters());
    evaluated = true;
  }
  if (!Numerics::isFinite(d.objGradient.data(), n_)) {
    if (linear) throw NaN_Inf_Problem("NaN/Inf gradient received in LINEAR objective");
    return nullptr;
  }
  const double s = d.objGradient.cwiseAbs().maxCoeff();
  if (s <= kTiny) return nullptr;
  const Eigen::VectorXd g = d.objGradient / s;
  auto cuts = std::make_shared<OALP>(1, n_ + 3);
  cuts->types[0] = OBJECTIVE_CUT;
  // For f = x² at x = 3: f = 9, s = 6, g = 1 and up = 3 − 1.5 = 1.5. The row y − t/6 ≤ 1.5 is the
  // tangent t ≥ 6y − 9.
  double lo = -kFltMax, up = g.dot(x) - f / s;
  Triplets entries;
  for (int j = 0; j < n_; ++j)
    if (!pruneCoefficient(g[j], lower_[j], upper_[j], lo, up, pruneThreshold_)) entries.emplace_back(0, j, g[j]);
  entries.emplace_back(0, n_, -1.0 / s);
  cuts->lower[0] = lo;
  cuts->upper[0] = up;
  cuts->matrix.setFromTriplets(entries.begin(), entries.end());
  cuts->matrix.makeCompressed();
  return cuts;
}

// Demands d·(y − x) ≥ 0 with d pointing from the rounded reference to x, which keeps y on the far
// side of x. Null when the two coincide on the free integers, as there is then no direction.
OAGenerator::OALPPtr OAGenerator::fpCut(const Eigen::VectorXd& x, const Eigen::VectorXd& r) const {
  const auto k = freeIntegers_.size();
  if (k == 0) return nullptr;
  std::vector<double> d(k);
  double c = 0.0, nu = 0.0;
  for (size_t t = 0; t < k; ++t) {
    const int i = freeIntegers_[t];
    d[t] = x[i] - std::rint(r[i]);
    c += d[t] * x[i];
    nu += d[t] * d[t];
  }
  nu = std::sqrt(nu);
  if (nu <= kTiny) return nullptr;
  auto cuts = std::make_shared<OALP>(1, n_ + 3);
  cuts->types[0] = FP_CUT;
  double lo = c / nu, up = kFltMax;
  Triplets entries;
  for (size_t t = 0; t < k; ++t) {
    const int i = freeIntegers_[t];
    const double a = d[t] / nu;
    if (!pruneCoefficient(a, lower_[i], upper_[i], lo, up, pruneThreshold_)) entries.emplace_back(0, i, a);
  }
  // The rounded reference misses the normalized row by exactly nu, so a value of 1 in column n_+2
  // readmits it. For x = 0.4 and reference 0 the row is y + 0.4·z ≥ 0.4, which y = 0 meets at z =
  // 1.
  entries.emplace_back(0, n_ + 2, nu);
  cuts->lower[0] = lo;
  cuts->upper[0] = up;
  cuts->matrix.setFromTriplets(entries.begin(), entries.end());
  cuts->matrix.makeCompressed();
  return cuts;
}

// Excludes a single integer assignment by requiring Σ σ(y − r) ≥ 1, where σ points into the box
// from the bound r sits on. For r = (0, 1) on the unit square this gives y1 − y2 ≥ 0: (0, 1)
// fails, and the other three corners pass. It needs width 1 for every free integer.
OAGenerator::OALPPtr OAGenerator::integerCut(const Eigen::VectorXd& r) const {
  if (freeIntegers_.empty() || !allFreeIntegersBinary_) return nullptr;
  auto cuts = std::make_shared<OALP>(1, n_ + 3);
  cuts->types[0] = INTEGER_CUT;
  cuts->lower[0] = 1.0;
  Triplets entries;
  for (const int i : freeIntegers_) {
    const double ri = std::rint(r[i]);
    const double sigma = isClose(ri, lower_[i]) ? 1.0 : -1.0;
    cuts->lower[0] += sigma * ri;
    entries.emplace_back(0, i, sigma);
  }
  cuts->matrix.setFromTriplets(entries.begin(), entries.end());
  cuts->matrix.makeCompressed();
  return cuts;
}

// Called with the same vector twice it is an integrality test for x. It is true when there are no
// free integers, but integerCut then returns null.
bool OAGenerator::matchesRounded(const Eigen::VectorXd& x, const Eigen::VectorXd& r) const {
  for (const int i : freeIntegers_)
    if (!isClose(x[i], std::rint(r[i]), kSingle)) return false;
  return true;
}

// Comes after all linearizing and pruning. Running it again is harmless, because ±kDblMax still
// counts as absent.
void OAGenerator::openAbsentBounds(OALP& cuts) {
  for (Eigen::Index r = 0; r < cuts.lower.size(); ++r) {
    if (absentLower(cuts.lower[r])) cuts.lower[r] = -kDblMax;
    if (absentUpper(cuts.upper[r])) cuts.upper[r] = kDblMax;
  }
  cuts.matrix.makeCompressed();
}

OAGenerator::OALPPtr OAGenerator::oaCuts(const Eigen::VectorXd& x, bool withLinears, bool withNonlinears,
                                         bool activeOnly, bool tryIntegerCut, bool& dataReused) {
  if (logger_ && logger_->isEnabled(LoggingLevelEnum::Trace, loggerData_))
    logTrace(logger_, loggerData_,
             qv::toolbox::text::classicFormat("OA: %1%%2%reference: %3%") % (withLinears ? "with linears, " : "") %
                 (tryIntegerCut && allFreeIntegersBinary_ ? "try int cut, " : "") % summary(x));
  PointData d = lookUp(x, dataReused);
  bool evaluated = false;
  const OALPPtr kc = linearizeConstraints(d, withLinears, withNonlinears, activeOnly, evaluated);
  const OALPPtr ko = linearizeObjective(d, withLinears, withNonlinears, evaluated);
  OALPPtr ki;
  // Tests and cuts the point as passed in, whereas the linearizations use the clipped or cached
  // one.
  if (tryIntegerCut && matchesRounded(x, x)) ki = integerCut(x);
  // Precedes the early return, so evaluations are kept even when they led to no cut.
  if (evaluated) store(d);
  if (!kc && !ko && !ki) return nullptr;
  auto cuts = std::make_shared<OALP>(0, n_ + 3);
  for (const auto& part : {kc, ko, ki})
    if (part) cuts->appendRows(*part);
  openAbsentBounds(*cuts);
  logTrace(logger_, loggerData_,
           qv::toolbox::text::classicFormat("OA: [con/obj/int]  %1%+%2%+%3%=%4% cuts") % rowsOf(kc) % rowsOf(ko) %
               rowsOf(ki) % rowsOf(cuts));
  return cuts;
}

// Unlike oaCuts this does not return null: the set always exists with two distance rows per free
// integer, and the cuts follow them.
OAGenerator::OALPPtr OAGenerator::fpCuts(const Eigen::VectorXd& x, const Eigen::VectorXd* reference, bool withLinears,
                                         bool withNonlinears, bool activeOnly, bool& dataReused) {
  if (logger_ && logger_->isEnabled(LoggingLevelEnum::Trace, loggerData_))
    logTrace(logger_, loggerData_,
             qv::toolbox::text::classicFormat("FP: %1%%2%reference: %3%") % (withLinears ? "with linears, " : "") %
                 (!reference               ? ""
                  : allFreeIntegersBinary_ ? "with FP/INT cuts, "
                                           : "with FP cuts, ") %
                 summary(x));
  PointData d = lookUp(x, dataReused);
  bool evaluated = false;
  const OALPPtr kc = linearizeConstraints(d, withLinears, withNonlinears, activeOnly, evaluated);
  const OALPPtr ko = linearizeObjective(d, withLinears, withNonlinears, evaluated);
  OALPPtr kf;
  // If x already equals the rounded reference, fpCut has no direction to offer, so the integer cut
  // takes its place; it is null unless all free integers are binary.
  if (reference) kf = matchesRounded(x, *reference) ? integerCut(*reference) : fpCut(x, *reference);
  if (evaluated) store(d);
  const int k = int(freeIntegers_.size());
  auto cuts = std::make_shared<OALP>(2 * k, n_ + 3 + k);
  Triplets entries;
  // The pair y + δ ≥ x and y − δ ≤ x makes column δ at least |y − x|. With x = 2.3 and y = 2 the
  // first row requires δ ≥ 0.3, the second only δ ≥ −0.3.
  for (int t = 0; t < k; ++t) {
    const int i = freeIntegers_[size_t(t)];
    cuts->lower[2 * t] = x[i];
    entries.emplace_back(2 * t, i, 1.0);
    entries.emplace_back(2 * t, n_ + 3 + t, 1.0);
    cuts->upper[2 * t + 1] = x[i];
    entries.emplace_back(2 * t + 1, i, 1.0);
    entries.emplace_back(2 * t + 1, n_ + 3 + t, -1.0);
  }
  cuts->matrix.setFromTriplets(entries.begin(), entries.end());
  for (const auto& part : {kc, ko, kf})
    if (part) cuts->appendRows(*part);
  openAbsentBounds(*cuts);
  logTrace(logger_, loggerData_,
           qv::toolbox::text::classicFormat("FP: [con/obj/fp-int]  %1%+%2%+%3%=%4% cuts") % rowsOf(kc) % rowsOf(ko) %
               rowsOf(kf) % rowsOf(cuts));
  return cuts;
}

// Caps the sum of the distance columns. The row is written with the final ±kDblMax convention,
// since the set has already been through openAbsentBounds, and keeps type AUXILIARY_ROW so that
// stripFpRows removes it too.
void OAGenerator::addL1Cut(OALPPtr& cuts, double maxDistance) const {
  if (!cuts) return;
  const int columns = int(cuts->matrix.cols());
  OALP row(1, columns);
  for (int c = n_ + 3; c < columns; ++c) row.matrix.insert(0, c) = 1.0;
  row.matrix.makeCompressed();
  row.lower[0] = -kDblMax;
  row.upper[0] = maxDistance;
  cuts->appendRows(row);
}

// Leaves the cuts that do not depend on the distance columns. The pointer is reset when nothing
// else is in the set, so callers must test it afterwards.
void OAGenerator::stripFpRows(OALPPtr& cuts, bool dropDistanceColumns, bool dropFpCuts) const {
  if (!cuts) return;
  std::vector<int> rows;
  for (int r = 0; r < int(cuts->types.size()); ++r) {
    const CutTypeEnum t = cuts->types[size_t(r)];
    if (t == AUXILIARY_ROW || (dropFpCuts && t == FP_CUT)) rows.push_back(r);
  }
  if (rows.empty()) return;
  if (rows.size() == cuts->types.size()) {
    cuts.reset();
    return;
  }
  cuts->removeRows(rows.data(), int(rows.size()));
  // Dropping the columns must follow the removal of the auxiliary rows, which are the ones with
  // entries there; the remaining cuts lose nothing.
  if (dropDistanceColumns && cuts->matrix.cols() > n_ + 3) {
    Triplets entries;
    for (int r = 0; r < cuts->matrix.outerSize(); ++r)
      for (Eigen::SparseMatrix<double, Eigen::RowMajor>::InnerIterator it(cuts->matrix, r); it; ++it)
        if (it.col() < n_ + 3) entries.emplace_back(r, int(it.col()), it.value());
    Eigen::SparseMatrix<double, Eigen::RowMajor> narrow(cuts->matrix.rows(), n_ + 3);
    narrow.setFromTriplets(entries.begin(), entries.end());
    cuts->matrix = std::move(narrow);
  }
  cuts->matrix.makeCompressed();
}

}  // namespace qx::opt
