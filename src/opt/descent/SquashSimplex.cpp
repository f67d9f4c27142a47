// The simplices of the squash topology: vertices and edges, the winding test, the direction
// factor, the simplex update and the topology update.

#include "opt/descent/SquashTopology.h"

#include "opt/common/Numerics.h"
#include "opt/common/OptException.h"
#include "opt/descent/ClpStatus.h"
#include "opt/lp/ClpGuard.h"
#include "opt/lp/LinearProgram.h"
#include "opt/lp/QXOptCoinMessageHandler.h"
#include "toolbox/text/ClassicFormat.h"
#include "toolbox/text/ClassicStream.h"

#include <boost/format.hpp>

#include <coin/CoinError.hpp>
#include <coin/OsiClpSolverInterface.hpp>

#include <Eigen/QR>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numeric>
#include <ostream>
#include <sstream>

namespace qx::opt {

namespace {

// Absolute tolerance shared by three tests: the residual that still counts as a winding, the
// distance at which an input coincides with a vertex, and the length under which a constraint part
// is ignored in boostRigidity. Raising it loosens all three at once.
constexpr double kZero = 2.220446049250313e-12;
// Upper limit of rigidity_. boostRigidity clamps with std::min, so the stored value becomes
// exactly this constant and the equality test at its start is reliable.
constexpr double kRigidityCap = 100.0;

const char* yesNo(bool value) { return value ? "YES" : "NO"; }

// Every constraint has its lower or its upper bound between (or at) the two values.
bool bracketsEachConstraint(const Eigen::VectorXd& a, const Eigen::VectorXd& b, const Eigen::VectorXd& lower,
                            const Eigen::VectorXd& upper) {
  // Only the common length is compared, so empty vectors give true: with no constraints every edge
  // counts as a bracket. With bounds 0 and 10, the values -1 and 2 bracket the lower bound (-1 * 2
  // <= 0), while 3 and 5 bracket neither (15 and 35 are both positive).
  const Eigen::Index m = std::min({a.size(), b.size(), lower.size(), upper.size()});
  for (Eigen::Index k = 0; k < m; ++k) {
    if (!((a[k] - lower[k]) * (b[k] - lower[k]) <= 0.0 || (a[k] - upper[k]) * (b[k] - upper[k]) <= 0.0)) return false;
  }
  return true;
}

}  // namespace

// Largest signed violation over all constraints, each scaled by its bound's magnitude but by no
// less than 1. Positive means outside, negative means slack on every side. With c = 12 and bounds
// 0 and 10 the upper side gives 2 / 10 = 0.2, the lower side -12, and the result is 0.2.
double relativeConstraintViolation(const Eigen::VectorXd& c, const Eigen::VectorXd& lower,
                                   const Eigen::VectorXd& upper) {
  if (c.size() == 0) return 0.0;
  double v = -std::numeric_limits<double>::infinity();
  for (Eigen::Index k = 0; k < c.size(); ++k) {
    // An infinite bound makes the quotient NaN. std::max returns its first argument when the
    // comparison with NaN fails, so v must stay first for such bounds to be ignored. If no bound
    // is finite, the result stays minus infinity.
    v = std::max(v, (c[k] - upper[k]) / std::max(1.0, std::fabs(upper[k])));
    v = std::max(v, (lower[k] - c[k]) / std::max(1.0, std::fabs(lower[k])));
  }
  return v;
}

const char* Squash::Simplex::searchPolicyName(int policy) {
  switch (policy) {
    case DIVISION:
      return "DIVISION";
    case DRIFT:
      return "DRIFT";
    default:
      return "UNKNOWN";
  }
}

// The field mean and the eigen system are set up only for more than one objective. The other
// methods test updater_ for null to tell the two cases apart, so the two members belong together.
Squash::Simplex::Simplex(int dimension, int objectives, Squash* owner)
    : dimension_(dimension), objectives_(objectives), owner_(owner), centroid_(Eigen::VectorXd::Zero(dimension)) {
  if (objectives > 1) {
    fieldCentroid_ = Eigen::VectorXd::Zero(dimension);
    updater_ = std::make_shared<EigenSystemUpdater>(dimension);
  }
}

// Half the longest edge, used as the radius of the simplex around its centroid. Edges of 3, 4 and
// 5 give 2.5; with fewer than two vertices there are no edges and the result is 0.
double Squash::Simplex::scale() const {
  double longest = 0.0;
  for (const Edge& e : edges_) longest = std::max(longest, e.length);
  return 0.5 * longest;
}

// The result depends on the current rigidity_, so whatever is accumulated from field vectors is
// valid for one rigidity only. boostRigidity therefore rebuilds those sums after changing it.
Eigen::VectorXd Squash::Simplex::fieldVector(const Vertex& v) const {
  return v.direction + rigidity_ * v.constraintPart;
}

// Matches by address, not by content, and turns a caller's const pointer into a mutable one of
// this simplex. Edges and factor orders hold such addresses too, so vertices_ must keep its
// elements in place when others are added or removed.
Squash::Simplex::Vertex* Squash::Simplex::find(const Vertex* v) {
  for (Vertex& w : vertices_) {
    if (&w == v) return &w;
  }
  return nullptr;
}

// Does nothing for a single objective. Callers pass the weights of a running mean, the share of
// the old state first and that of the new vector second, in step with their change to
// fieldCentroid_.
void Squash::Simplex::addFieldVector(const Eigen::VectorXd& f, double weight, double coefficient) {
  if (updater_) updater_->update(weight, coefficient, f);
}

// The field mean is taken out on a copy, because the stored updater must keep the plain
// accumulated state for later additions and removals. At most objectives_ - 1 directions come
// back, none for a single objective.
std::vector<Eigen::VectorXd> Squash::Simplex::principalDirections() const {
  std::vector<Eigen::VectorXd> basis;
  if (objectives_ <= 1 || !updater_) return basis;
  EigenSystemUpdater copy(*updater_);
  copy.update(1.0, -1.0, fieldCentroid_);
  const auto q = copy.eigenvectors();
  for (int j = 0; j < objectives_ - 1 && j < q->cols(); ++j) basis.emplace_back(q->col(j));
  return basis;
}

// Looks for a field w whose opposite is a nonnegative combination of the fields outside its
// subset, after the principal directions are projected out. The first hit ends the search. In one
// dimension with one objective, fields 2 and -1 wind, since 2 + 2 * (-1) = 0; fields 2 and 1 do
// not, since the residual cannot drop below 1.
bool Squash::Simplex::isWinding(const std::set<int>& excluded) const {
  std::vector<const Vertex*> V;
  for (const Vertex& v : vertices_) {
    if (!excluded.count(v.id)) V.push_back(&v);
  }
  std::sort(V.begin(), V.end(), [](const Vertex* a, const Vertex* b) { return a->id < b->id; });
  const size_t m = static_cast<size_t>(std::max(objectives_, 1));
  // A subset takes m fields and at least one more must remain to balance them, so m vertices or
  // fewer cannot wind.
  if (V.size() <= m) return false;
  const std::vector<Eigen::VectorXd> basis = principalDirections();
  std::vector<Eigen::VectorXd> u;
  for (const Vertex* v : V) {
    Eigen::VectorXd f = fieldVector(*v);
    // Each step removes the component along e, which is a true projection only if e has unit
    // length.
    for (const Eigen::VectorXd& e : basis) f -= f.dot(e) * e;
    u.push_back(std::move(f));
  }
  const int n = dimension_;
  const size_t count = V.size();
  // One program serves every subset: min Σ t subject to |Σ_c λ_c u_c + w| <= t row by row,
  // λ >= 0 over all the fields, the subset's own λ held at zero and w one field of the
  // subset in turn. After its first solve only bounds change, so the next solve starts
  // from the last basis. A failed solve drops the program; the next one is built anew.
  std::unique_ptr<OsiClpSolverInterface> solver;
  std::unique_ptr<QXOptCoinMessageHandler> handler;
  bool solved = false;
  const auto build = [&] {
    solver = std::make_unique<OsiClpSolverInterface>(pristineClpSolverWithoutPresolve());
    handler = std::make_unique<QXOptCoinMessageHandler>(LoggerPtr(), LoggerDataPtr(), 0);
    solver->passInMessageHandler(handler.get());
    solved = false;
    const double inf = solver->getInfinity();
    ClpProgram program;
    // Column layout used by all later index arithmetic: the count multipliers λ come first at no
    // cost, then n residual bounds t at cost 1, so t_j is column count + j.
    for (size_t c = 0; c < count; ++c) program.addColumn(0.0, inf, 0.0);
    for (int j = 0; j < n; ++j) program.addColumn(0.0, inf, 1.0);
    std::vector<int> columns(count);
    std::iota(columns.begin(), columns.end(), 0);
    std::vector<double> fields(count);
    for (int j = 0; j < n; ++j) {
      for (size_t c = 0; c < count; ++c) fields[c] = u[c][j];
      const int size = static_cast<int>(count);
      // The absolute value is split into two rows per coordinate: row 2j is the combination plus
      // t_j with a lower bound, row 2j + 1 the combination minus t_j with an upper bound. The
      // bounds of 0 are placeholders until w is known.
      program.addRow(size, columns.data(), fields.data(), size + j, 1.0, 0.0, inf);
      program.addRow(size, columns.data(), fields.data(), size + j, -1.0, -inf, 0.0);
    }
    program.loadInto(*solver);
  };
  // Subsets of m positions in lexicographic order.
  std::vector<size_t> subset(m);
  for (size_t i = 0; i < m; ++i) subset[i] = i;
  while (true) {
    try {
      // Set for each new subset, and again after a rebuild, because a newly built program has all
      // its multipliers open and must get the subset's bounds before it is solved.
      bool fresh = true;
      for (size_t s : subset) {
        if (!solver) build(), fresh = true;
        if (fresh) {
          const double inf = solver->getInfinity();
          for (size_t c = 0; c < count; ++c) {
            const bool member = std::find(subset.begin(), subset.end(), c) != subset.end();
            // Fixing the subset's own multipliers at zero keeps w from being balanced by itself or
            // its fellow members. The others are reopened, since the previous subset may have
            // closed them.
            solver->setColUpper(static_cast<int>(c), member ? 0.0 : inf);
          }
          fresh = false;
        }
        const Eigen::VectorXd& w = u[s];
        for (int j = 0; j < n; ++j) {
          // Moving w to the right-hand side turns -t <= S + w <= t into S + t >= -w and S - t <=
          // -w, where S is the weighted sum of fields. Only bounds change, so the matrix and the
          // basis survive.
          solver->setRowLower(2 * j, -w[j]);
          solver->setRowUpper(2 * j + 1, -w[j]);
        }
        // Cleared before every solve, so that a severe message from an earlier program does not
        // discount this result.
        handler->resetSevere();
        if (solved) {
          guardedResolve(*solver);
        } else {
          guardedInitialSolve(*solver);
        }
        const bool optimal = provenOptimal(*solver) && !handler->severe();
        // The objective is the sum of absolute residuals over the coordinates, so a value near
        // zero means w is balanced.
        if (optimal && solver->getObjValue() <= kZero) return true;
        solved = optimal;
        // The loop goes on with the subset's next field, for which the program is built anew. An
        // exception, by contrast, abandons the rest of the subset.
        if (!optimal) solver.reset();
      }
    } catch (const CoinError&) {
      // A failed subset: the next one is tried on a new program.
      solver.reset();
    }
    // Next subset.
    size_t i = m;
    while (i > 0 && subset[i - 1] == count - m + (i - 1)) --i;
    // i has moved back past every position that already holds its largest value; 0 means the last
    // subset is done. With count 4 and m 2, {0, 3} stops at i = 1 and becomes {1, 2}, while {2, 3}
    // ends the loop.
    if (i == 0) break;
    ++subset[i - 1];
    for (size_t j = i; j < m; ++j) subset[j] = subset[j - 1] + 1;
  }
  return false;
}

// Inverts a permutation: pi[k] names the column placed at position k, and the result gives each
// column its position. {2, 0, 1} becomes {1, 2, 0}. The entries must be a permutation of 0 to size
// - 1, as they are used as indices.
std::vector<int> Squash::Simplex::columnKeys(const std::vector<int>& pi) {
  std::vector<int> keys(pi.size(), 0);
  for (size_t k = 0; k < pi.size(); ++k) keys[static_cast<size_t>(pi[k])] = static_cast<int>(k);
  return keys;
}

// Pivoted QR of the unit directions from x to each vertex. Only the triangular factor is kept, and
// order maps each vertex to its column there. A tiny diagonal entry then shows that the directions
// are linearly dependent. On false, x lies on a vertex and both outputs are incomplete.
bool Squash::Simplex::directionFactor(const Eigen::VectorXd& x, FactorOrder& order, Eigen::MatrixXd& R) const {
  const Eigen::Index H = static_cast<Eigen::Index>(vertices_.size());
  R = Eigen::MatrixXd::Zero(x.size(), H);
  order.clear();
  Eigen::Index g = 0;
  for (const Vertex& v : vertices_) {
    const double d = (v.point - x).norm();
    if (d <= kZero) return false;
    R.col(g) = (v.point - x) / d;
    order.emplace_back(&v, static_cast<int>(g));
    ++g;
  }
  Eigen::ColPivHouseholderQR<Eigen::MatrixXd> qr(R);
  std::vector<int> pi(static_cast<size_t>(H));
  for (Eigen::Index k = 0; k < H; ++k) pi[static_cast<size_t>(k)] = qr.colsPermutation().indices()[k];
  const std::vector<int> keys = columnKeys(pi);
  // Until here the second member was the vertex's column before pivoting; from now on it is its
  // position in R.
  for (size_t i = 0; i < order.size(); ++i) order[i].second = keys[i];
  R = qr.matrixQR().triangularView<Eigen::Upper>();
  return true;
}

// Adds the vertex, its edges to all the others and its share in the means. On a duplicate point it
// returns false with the simplex as before. feasible_ becomes true if the vertex is feasible or
// one of its new edges brackets every constraint.
bool Squash::Simplex::addVertex(const Eigen::VectorXd& point, const Eigen::VectorXd& direction,
                                const Eigen::VectorXd& constraintPart, const Eigen::VectorXd& constraintValues,
                                bool feasible, const Eigen::VectorXd& lower, const Eigen::VectorXd& upper) {
  const double P = static_cast<double>(vertices_.size());
  // Weights of a running mean: with 3 vertices present the old mean counts 0.75 and the new point
  // 0.25. For an empty simplex they are 0 and 1, so the centroid becomes the point.
  const double M = P / (P + 1.0);
  const double L = 1.0 / (P + 1.0);
  Vertex fresh;
  fresh.point = point;
  fresh.direction = direction;
  fresh.constraintPart = constraintPart;
  fresh.constraintValues = constraintValues;
  fresh.feasible = feasible;
  // Ids grow along the container, so they are unique among the vertices held. isWinding sorts and
  // excludes by them.
  fresh.id = vertices_.empty() ? 1 : vertices_.back().id + 1;
  vertices_.push_back(std::move(fresh));
  Vertex* added = &vertices_.back();
  bool F = feasible_ || feasible;
  const Eigen::VectorXd oldCentroid = centroid_;
  centroid_ = M * centroid_ + L * point;
  Eigen::VectorXd f, oldFieldCentroid;
  std::shared_ptr<EigenSystemUpdater> oldUpdater;
  if (updater_) {
    f = fieldVector(*added);
    oldFieldCentroid = fieldCentroid_;
    // A deep copy, because the update works on the object behind the shared pointer; copying the
    // pointer alone would leave nothing to roll back to.
    oldUpdater = std::make_shared<EigenSystemUpdater>(*updater_);
    fieldCentroid_ = M * fieldCentroid_ + L * f;
    addFieldVector(f, M, L);
  }
  const size_t edgesBefore = edges_.size();
  for (Vertex& w : vertices_) {
    if (&w == added) continue;
    const double d = (w.point - point).norm();
    if (d == 0.0) {
      // A duplicate point: everything goes back as it was (the means exactly).
      edges_.resize(edgesBefore);
      centroid_ = oldCentroid;
      if (updater_) {
        fieldCentroid_ = oldFieldCentroid;
        updater_ = oldUpdater;
      }
      vertices_.pop_back();
      return false;
    }
    const bool bracket = bracketsEachConstraint(w.constraintValues, constraintValues, lower, upper);
    if (bracket) F = true;
    edges_.push_back({&w, added, d, bracket});
  }
  // Written only after the loop, so the duplicate exit needs no rollback of it.
  feasible_ = F;
  return true;
}

// Takes one vertex out of the factor without a new decomposition, changing order and R together.
// Returns whether the remaining directions are dependent within 1e-10, and puts the column with
// the smallest diagonal entry into position. When no column is left it returns false and leaves
// position alone.
bool Squash::Simplex::dropFactorColumn(const Vertex* v, FactorOrder& order, Eigen::MatrixXd& R, int* position) {
  const Eigen::Index r = R.rows();
  const Eigen::Index c = R.cols();
  auto record = std::find_if(order.begin(), order.end(), [v](const auto& e) { return e.first == v; });
  if (record == order.end()) throw Exception("Squash simplex: vertex without a factor column");
  const Eigen::Index j = record->second;
  // Dividing by the larger magnitude first keeps the squares from overflowing or underflowing: 3
  // and 4 give 4 * sqrt(1 + 0.75 * 0.75) = 5.
  const auto hypot = [](double a, double b) {
    const double big = std::max(std::fabs(a), std::fabs(b));
    if (big == 0.0) return 0.0;
    const double ratio = std::min(std::fabs(a), std::fabs(b)) / big;
    return big * std::sqrt(1.0 + ratio * ratio);
  };
  // Without column j the factor is upper Hessenberg from column j on: 2 × 2 reflections
  // of rows i and i + 1 make it triangular again.
  for (Eigen::Index i = j; i < c - 1; ++i) R.col(i) = R.col(i + 1);
  for (Eigen::Index i = j; i < c - 1 && i + 1 < r; ++i) {
    const double f = R(i + 1, i);
    // Nothing to eliminate. The skip also guarantees a nonzero h2 for the divisions below.
    if (f == 0.0) continue;
    const double g = R(i, i);
    const double h = hypot(g, f);
    // The new diagonal gets the sign opposite to g, so that g - R(i, i) adds magnitudes and does
    // not cancel. For g = 3 and f = 4 the diagonal becomes -5 and g2 is 8; the reflection maps (3,
    // 4) to (-5, 0).
    R(i, i) = g >= 0.0 ? -h : h;
    R(i + 1, i) = 0.0;
    const double g2 = g - R(i, i);
    const double h2 = hypot(g2, f);
    const double p = g2 / h2, q = f / h2;
    for (Eigen::Index k = i + 1; k < c - 1; ++k) {
      const double w = 2.0 * (p * R(i, k) + q * R(i + 1, k));
      R(i, k) -= w * p;
      R(i + 1, k) -= w * q;
    }
  }
  // After the shift the last column is a leftover and goes. The positions behind j move down by
  // one below, so that order still names the right columns.
  R.conservativeResize(r, c - 1);
  order.erase(record);
  for (auto& e : order) {
    if (e.second > j) --e.second;
  }
  const Eigen::Index d = std::min(r, c - 1);
  if (d <= 0) return false;
  Eigen::Index best = 0;
  for (Eigen::Index i = 1; i < d; ++i) {
    if (std::fabs(R(i, i)) < std::fabs(R(best, best))) best = i;
  }
  if (position) *position = static_cast<int>(best);
  return std::fabs(R(best, best)) <= 1e-10;
}

// Smallest diagonal magnitude against the same 1e-10 as in dropFactorColumn; the two limits should
// stay equal, or storing and dropping would judge dependence differently. An empty diagonal is not
// degenerate and leaves index untouched.
bool Squash::Simplex::isDegenerate(const Eigen::VectorXd& diagonal, int* index) {
  if (diagonal.size() == 0) return false;
  Eigen::Index best = 0;
  diagonal.cwiseAbs().minCoeff(&best);
  if (index) *index = static_cast<int>(best);
  return std::fabs(diagonal[best]) <= 1e-10;
}

// Raises the weight of the constraint parts and rebuilds everything derived from the field
// vectors. Returns false, with nothing changed, once the cap is reached.
bool Squash::Simplex::boostRigidity(double factor) {
  const double rho = rigidity_;
  if (rho == kRigidityCap) return false;
  const double phi = std::max(factor, owner_ ? owner_->simplexMinimalConstraintsRigidityFactor() : 1.2);
  double floor = rho;
  if (feasible_ && !vertices_.empty()) {
    for (const Vertex& w : vertices_) {
      if (w.feasible) continue;
      const double h = w.constraintPart.norm();
      // In a feasible simplex the weighted constraint part of each infeasible vertex is lifted to
      // a length of at least 0.1, as far as the cap permits. A part of length 0.02 asks for
      // rigidity 5, which wins over 4 * 1.2 = 4.8.
      if (h > kZero) floor = std::max(floor, 0.1 / h);
    }
  }
  rigidity_ = std::min(kRigidityCap, std::max(floor, rho * phi));
  if (updater_) {
    fieldCentroid_.setZero(dimension_);
    updater_->reset();
    double g = 0.0;
    for (const Vertex& w : vertices_) {
      const Eigen::VectorXd f = fieldVector(w);
      fieldCentroid_ = (g / (g + 1.0)) * fieldCentroid_ + f / (g + 1.0);
      // The first vertex gets weight 1 where the formula g / (g + 1) would give 0; from the second
      // on both agree. The updater has just been reset.
      addFieldVector(f, std::max(1.0, g) / (g + 1.0), 1.0 / (g + 1.0));
      g += 1.0;
    }
  }
  winding_ = isWinding();
  return true;
}

// Reverses addVertex: edges first, then feasibility from what remains, then the means, and the
// vertex itself last because its data is read until then. An address not held here is ignored.
void Squash::Simplex::removeVertex(const Vertex* v) {
  Vertex* target = find(v);
  if (!target) return;
  const double c = static_cast<double>(vertices_.size());
  edges_.erase(std::remove_if(edges_.begin(), edges_.end(),
                              [target](const Edge& e) { return e.first == target || e.second == target; }),
               edges_.end());
  bool feasible = std::any_of(edges_.begin(), edges_.end(), [](const Edge& e) { return e.bracket; });
  if (!feasible) {
    for (const Vertex& w : vertices_) {
      if (&w != target && w.feasible) feasible = true;
    }
  }
  feasible_ = feasible;
  // The general formula would divide by zero for the last vertex, so the means are reset instead.
  if (c == 1.0) {
    centroid_.setZero(dimension_);
    if (updater_) {
      fieldCentroid_.setZero(dimension_);
      updater_->reset();
    }
  } else {
    // Takes one point out of a mean: the points 0, 2 and 4 have mean 2, and removing 0 gives (3 *
    // 2 - 0) / 2 = 3.
    centroid_ = (c * centroid_ - target->point) / (c - 1.0);
    if (updater_) {
      const Eigen::VectorXd f = fieldVector(*target);
      fieldCentroid_ = (c * fieldCentroid_ - f) / (c - 1.0);
      addFieldVector(f, c / (c - 1.0), -1.0 / (c - 1.0));
    }
  }
  vertices_.remove_if([target](const Vertex& w) { return &w == target; });
}

// Exchanges a vertex's content with the arguments while its address and id stay. The old content
// ends up in the arguments and candidateEdges, so a second call with the same arguments undoes the
// first, up to rounding in the means. Returns the new feasibility.
bool Squash::Simplex::swapVertex(const Vertex* v, Eigen::VectorXd& point, Eigen::VectorXd& direction,
                                 Eigen::VectorXd& constraintPart, Eigen::VectorXd& constraintValues, bool& feasible,
                                 std::vector<CandidateEdge>& candidateEdges) {
  Vertex* target = find(v);
  if (!target) throw Exception("Squash simplex: exchange of a vertex it does not hold");
  const double c = static_cast<double>(vertices_.size());
  bool simplexFeasible = feasible;
  for (Edge& e : edges_) {
    if (e.first != target && e.second != target) continue;
    // Matching by the other end also passes over the candidate entry of the exchanged vertex
    // itself, which has no edge in the simplex.
    const Vertex* u = e.first == target ? e.second : e.first;
    if (u->feasible) simplexFeasible = true;
    for (CandidateEdge& candidate : candidateEdges) {
      if (candidate.other != u) continue;
      std::swap(e.length, candidate.length);
      std::swap(e.bracket, candidate.bracket);
      break;
    }
  }
  // The means must be moved before the swaps below, while target still holds the old point and
  // field.
  centroid_ += (point - target->point) / c;
  if (updater_) {
    const Eigen::VectorXd oldField = fieldVector(*target);
    const Eigen::VectorXd newField = direction + rigidity_ * constraintPart;
    fieldCentroid_ += (newField - oldField) / c;
    addFieldVector(newField, 1.0, 1.0 / c);
    addFieldVector(oldField, 1.0, -1.0 / c);
  }
  std::swap(target->point, point);
  std::swap(target->direction, direction);
  std::swap(target->constraintPart, constraintPart);
  std::swap(target->constraintValues, constraintValues);
  std::swap(target->feasible, feasible);
  if (!simplexFeasible)
    simplexFeasible = std::any_of(edges_.begin(), edges_.end(), [](const Edge& e) { return e.bracket; });
  feasible_ = simplexFeasible;
  return feasible_;
}

// Lists first and then each further vertex whose column must go until the remaining directions are
// independent. order and R come by value, so the caller's factor can serve many trials. Each round
// removes a column, which bounds the loop.
std::vector<const Squash::Simplex::Vertex*> Squash::Simplex::collectDrops(const Vertex* first, FactorOrder order,
                                                                          Eigen::MatrixXd R) {
  std::vector<const Vertex*> drops{first};
  int position = -1;
  bool degenerate = dropFactorColumn(first, order, R, &position);
  while (degenerate) {
    auto record = std::find_if(order.begin(), order.end(), [position](const auto& e) { return e.second == position; });
    if (record == order.end()) break;
    const Vertex* next = record->first;
    drops.push_back(next);
    degenerate = dropFactorColumn(next, order, R, &position);
  }
  return drops;
}

// Offers one input to the simplex. True means it was taken or coincides with a vertex; false comes
// only from an unforced call on a winding simplex that finds no use for the input.
bool Squash::Simplex::update(const Eigen::VectorXd& point, const Eigen::VectorXd& direction,
                             const Eigen::VectorXd& constraintPart, AdapterInterface& adapter, const LoggerPtr& logger,
                             const LoggerDataPtr& loggerData, bool forced) {
  // A forced call repeats an input that was already offered, so it does not count again.
  if (!forced) ++age_;
  const int M = adapter.constraintsNumber();
  Eigen::VectorXd values, lower, upper;
  bool feasible = true;
  if (M >= 1) {
    values = *adapter.constraintsValues();
    lower = *adapter.constraintsLowerBounds();
    upper = *adapter.constraintsUpperBounds();
    feasible = adapter.isCurrentFeasible(1.0);
  }
  const char* sameLocation = "SQUASH SIMPLEX: same location on input - skipped!";
  FactorOrder order;
  Eigen::MatrixXd R;
  // The factor describes the vertices held before the input, as seen from the input. It stays
  // usable after addVertex, since the new vertex has no column in it.
  if (!vertices_.empty() && !directionFactor(point, order, R)) {
    logTrace(logger, loggerData, sameLocation);
    return true;
  }
  bool store = vertices_.empty();
  if (!store && static_cast<int>(vertices_.size()) <= dimension_) {
    const Eigen::Index d = std::min(R.rows(), R.cols());
    // Independent directions mean the input spans a new dimension together with the vertices. Seen
    // from (0, 0), the vertices (1, 0) and (2, 0) share one direction, the second diagonal entry
    // is 0 and the input is not stored here.
    store = !isDegenerate(R.diagonal().head(d));
  }
  if (store) {
    if (!addVertex(point, direction, constraintPart, values, feasible, lower, upper)) {
      logTrace(logger, loggerData, sameLocation);
      return true;
    }
    // Testing feasible_ first spares the linear programs when the simplex cannot count as winding
    // anyway.
    winding_ = feasible_ && isWinding();
    if (logs(logger, LoggingLevelEnum::Trace, loggerData))
      logTrace(logger, loggerData,
               qv::toolbox::text::classicFormat("SQUASH SIMPLEX: linear independent input stored, volume %1%") %
                   vertices_.size());
    return true;
  }
  if (!winding_ || forced) {
    if (!addVertex(point, direction, constraintPart, values, feasible, lower, upper)) {
      logTrace(logger, loggerData, sameLocation);
      return true;
    }
    const Vertex* first = order.front().first;
    for (const auto& record : order) {
      // The vertex in the factor's leading column is the first to go; collectDrops adds those that
      // would still leave dependent directions. The new vertex has no column, so it stays.
      if (record.second == 0) first = record.first;
    }
    const std::vector<const Vertex*> drops = collectDrops(first, order, R);
    for (auto it = drops.rbegin(); it != drops.rend(); ++it) removeVertex(*it);
    winding_ = feasible_ && isWinding();
    logTrace(logger, loggerData,
             qv::toolbox::text::classicFormat("SQUASH SIMPLEX: updated, volume %1%, got winding? %2%") %
                 vertices_.size() % yesNo(winding_));
    return true;
  }
  // A localized winding: only inputs that make it smaller are taken.
  const double s0 = scale();
  bool inside = false;
  if (!vertices_.empty()) {
    std::vector<const double*> points;
    for (const Vertex& v : vertices_) points.push_back(v.point.data());
    LinearProgramResult hull;
    solveLinearProgram(&hull, point, dimension_, points, logger, loggerData);
    inside = hull.status == 1;
  }
  // The input is rejected only if it is both outside the hull and farther from the centroid than
  // the radius; a near miss outside the hull may still refine.
  if (!inside && (point - centroid_).norm() > s0) {
    logTrace(logger, loggerData, "SQUASH SIMPLEX: input skipped: outside currently localized winding");
    return false;
  }
  // Refinement: the input in place of each vertex in turn.
  Eigen::VectorXd cPoint = point, cDirection = direction, cPart = constraintPart, cValues = values;
  bool cFeasible = feasible;
  std::vector<CandidateEdge> candidateEdges;
  for (const Vertex& w : vertices_) {
    const double d = (w.point - point).norm();
    if (d == 0.0) return false;
    const bool bracket = M == 0 || bracketsEachConstraint(w.constraintValues, values, lower, upper);
    candidateEdges.push_back({&w, d, bracket});
  }
  const Vertex* best = nullptr;
  double bestScale = s0;
  bool kept = false;
  for (const Vertex& v : vertices_) {
    // Trial exchange, undone at the end of the pass. It alters contents only, so iterating over
    // vertices_ and the addresses in order stay valid.
    swapVertex(&v, cPoint, cDirection, cPart, cValues, cFeasible, candidateEdges);
    const std::vector<const Vertex*> drops = collectDrops(&v, order, R);
    std::set<int> excluded;
    // Entry 0 is the exchanged vertex, which now holds the input and must stay, so only the later
    // entries are excluded.
    for (size_t i = 1; i < drops.size(); ++i) excluded.insert(drops[i]->id);
    if (feasible_ && isWinding(excluded)) {
      kept = true;
      const double s = scale();
      // Strictly smaller, so each refinement shrinks the radius. The scale still includes edges of
      // the excluded vertices; removing them later can only reduce it.
      if (s < bestScale) {
        best = &v;
        bestScale = s;
      }
    }
    swapVertex(&v, cPoint, cDirection, cPart, cValues, cFeasible, candidateEdges);
  }
  if (best) {
    swapVertex(best, cPoint, cDirection, cPart, cValues, cFeasible, candidateEdges);
    const std::vector<const Vertex*> drops = collectDrops(best, order, R);
    for (size_t i = drops.size(); i-- > 1;) removeVertex(drops[i]);
    // No new test is needed: the trial already found a winding for this same exchange and these
    // exclusions.
    winding_ = true;
    logTrace(logger, loggerData, "SQUASH SIMPLEX: winding localization refined");
    return true;
  }
  if (!kept) logWarning(logger, loggerData, "SQUASH SIMPLEX: winding MISSED upon simplex refinement [ignored]");
  return false;
}

// With arrows, each edge end is written as point, tip and point again, the tip lying a quarter of
// the scale times the field vector away. Otherwise the bare points are listed. Two lines with the
// label alone close the block.
void Squash::Simplex::dumpFullDebug(const LoggerPtr& logger, const LoggerDataPtr& loggerData, bool arrows,
                                    const std::string& label) const {
  if (!logger || !logger->isEnabled(LoggingLevelEnum::Trace, loggerData)) return;
  const std::string prefix = "FULL_DEBUG: " + label;
  const auto line = [&](const Eigen::VectorXd& v) {
    qv::toolbox::text::ClassicStringStream text;
    printVectorSummary(text, v, false);
    if (logs(logger, LoggingLevelEnum::Trace, loggerData))
      logTrace(logger, loggerData, qv::toolbox::text::classicFormat("%1%  %2%") % prefix % text.str());
  };
  if (arrows) {
    const double quarter = 0.25 * scale();
    for (const Edge& e : edges_) {
      for (const Vertex* v : {e.first, e.second}) {
        line(v->point);
        line(v->point + quarter * fieldVector(*v));
        line(v->point);
      }
    }
  } else {
    for (const Vertex& v : vertices_) line(v.point);
  }
  logTrace(logger, loggerData, prefix);
  logTrace(logger, loggerData, prefix);
}

void Squash::Simplex::describe(std::ostream& out) const {
  out << (winding_ ? "'+'" : "'-'") << " " << vertices_.size() << " (age " << age_ << "): ";
  if (!vertices_.empty()) printVectorSummary(out, centroid_, false);
}

// Takes over both simplices from the previous topology, which is left without them, and offers the
// input to current first. history sees only what current did not take, and a winding found there
// may replace current.
Squash::Topology::Topology(const std::shared_ptr<Topology>& previous, Squash& owner, int objectives,
                           const Eigen::VectorXd& x, const Eigen::VectorXd& direction,
                           const Eigen::VectorXd& constraintPart, AdapterInterface& adapter, const bool* debug,
                           const LoggerPtr& logger, const LoggerDataPtr& loggerData)
    : fullDebug(debug) {
  if (previous) {
    history = std::move(previous->history);
    current = std::move(previous->current);
  }
  const int n = static_cast<int>(x.size());
  if (!history) history = std::make_shared<Simplex>(n, objectives, &owner);
  const bool dump = fullDebug && *fullDebug;
  if (current) {
    const bool updated = current->update(x, direction, constraintPart, adapter, logger, loggerData, false);
    if (logs(logger, LoggingLevelEnum::Trace, loggerData))
      logTrace(logger, loggerData, std::string("SQUASH TOPOLOGY: last seen winding updated? ") + yesNo(updated));
    if (updated) {
      if (dump) current->dumpFullDebug(logger, loggerData, false, "HUNT");
      return;
    }
  }
  const bool taken = history->update(x, direction, constraintPart, adapter, logger, loggerData, false);
  if (taken && history->winding()) {
    const double rc = current ? current->scale() : 0.0;
    const double rh = history->scale();
    // Overlapping balls around the centroids count as the same winding, and the smaller one is
    // kept. Radii 1 for current and 2 for history at distance 2.5 keep current; a history radius
    // no larger than that of current replaces it.
    if (current && current->centroid().size() == x.size() && history->centroid().size() == x.size() &&
        rh + rc > (current->centroid() - history->centroid()).norm() && rh > rc) {
      logTrace(logger, loggerData, "SQUASH TOPOLOGY: got the same winding in recent history, keep winding location");
      return;
    }
    current = std::move(history);
    // The move has emptied history, and later calls dereference it, so a new simplex must follow
    // at once.
    history = std::make_shared<Simplex>(n, objectives, &owner);
    current->setAge(0);
    if (dump) current->dumpFullDebug(logger, loggerData, false, "HUNT");
    logTrace(logger, loggerData, "SQUASH TOPOLOGY: got different winding in recent history, reset winding location");
  } else if (taken) {
    logTrace(logger, loggerData, "SQUASH TOPOLOGY: history updated");
  } else {
    logTrace(logger, loggerData, "SQUASH TOPOLOGY: enforce winding history update");
    // Reached when history already winds and turned the input down. The forced call adds it anyway
    // and drops older vertices, so history keeps following the inputs.
    history->update(x, direction, constraintPart, adapter, logger, loggerData, true);
  }
}

// Compares the two balls, touching included: radii 1 and 2 at distance 3 overlap. Without current
// the answer is false; a missing history, differing sizes or a zero radius give true.
bool Squash::Topology::simplicesOverlap() const {
  if (!current) return false;
  if (!history) return true;
  const double r1 = current->scale(), r2 = history->scale();
  const Eigen::VectorXd& c1 = current->centroid();
  const Eigen::VectorXd& c2 = history->centroid();
  if (c1.size() != c2.size() || r1 <= 0.0 || r2 <= 0.0) return true;
  return r1 + r2 >= (c1 - c2).norm();
}

}  // namespace qx::opt
