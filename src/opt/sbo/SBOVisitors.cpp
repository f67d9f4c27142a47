/*
 * Runs small steps on designs while an archive is walked, and adds two larger operations: topping
 * up a candidate set and picking the best design from a solution tree. The visitors gather results
 * in their own members or in a separate target archive, to be read after the walk.
 * MarkCloudVisitor instead writes into the visited entries, and CloudExtractor later selects
 * entries by that mark. FinalizeVisitor keeps several lists in step, so one index means the same
 * design in all of them. Box tests share two helpers that treat a NaN coordinate or a wrong length
 * as outside.
 */
#include "opt/sbo/SBOVisitors.h"

#include "opt/common/DecisionTree.h"
#include "opt/common/Numerics.h"
#include "opt/problem/CoordinatesRescalingWrapper.h"
#include "opt/solverapi/SBOCriterionInterface.h"
#include "opt/surrogate/SurrogateModelInterface.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qx::opt {

namespace {

constexpr double kEpsilon = 1.1920928955078125e-7;
constexpr double kFltMax = 3.4028234663852886e38;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Stricter than std::isfinite: 1e39 is a finite double but exceeds kFltMax, so it is refused like
// an infinity.
bool finite(double v) { return std::isfinite(v) && std::fabs(v) <= kFltMax; }

// x has the bound's length and lies on the bound's side in every coordinate (NaN never does).
bool above(const Eigen::VectorXd& x, const Eigen::VectorXd& lower) {
  if (x.size() != lower.size()) return false;
  for (Eigen::Index i = 0; i < x.size(); ++i) {
    // The negated comparison is deliberate: with NaN, x < lower would be false and let the
    // coordinate pass, while !(x >= lower) rejects it.
    if (!(x[i] >= lower[i])) return false;
  }
  return true;
}

bool below(const Eigen::VectorXd& x, const Eigen::VectorXd& upper) {
  if (x.size() != upper.size()) return false;
  for (Eigen::Index i = 0; i < x.size(); ++i) {
    if (!(x[i] <= upper[i])) return false;
  }
  return true;
}

// Answers false both when the archive is full and when insert itself refuses. The local copy keeps
// the caller's const entry out of insert's reach.
bool insertIfRoom(LightDesignArchive& archive, const DesignArchiveEntry& entry) {
  if (archive.size() >= archive.capacity()) return false;
  DesignArchiveEntry copy = entry;
  return archive.insert(copy);
}

// A non-finite running value counts as the new one.
double runningMin(double stored, double value) { return finite(stored) ? std::min(value, stored) : value; }
double runningMax(double stored, double value) { return finite(stored) ? std::max(value, stored) : value; }

}  // namespace

bool ProbabilityImprovement::BoxCountVisitor::countEntry(const DesignArchiveEntry& entry) {
  bool inside = above(entry.x, lower_) && below(entry.x, upper_);
  // The cube applies only when both pointers are set; with either one null the box alone decides.
  // A centre of 1.5 with half-width 0.5 admits 1 to 2, faces included.
  if (inside && centre_ && radius_) {
    inside = above(entry.x, Eigen::VectorXd(centre_->array() - *radius_)) &&
             below(entry.x, Eigen::VectorXd(centre_->array() + *radius_));
  }
  if (inside) ++count_;
  return inside;
}

bool ProbabilityImprovement::EraseVisitor::erase(const DesignArchiveEntry& entry) { return target_->remove(entry); }

void ProbabilityImprovement::CopyVisitor::visit(const DesignArchiveEntry& entry) {
  // A null bound does not restrict its side, so with both null even a design with NaN coordinates
  // is copied.
  const bool inside = (!lower_ || above(entry.x, *lower_)) && (!upper_ || below(entry.x, *upper_));
  if (inside) {
    // An inside design that is refused is only counted; it does not join nearest_, so fill cannot
    // bring it back later.
    if (!insertIfRoom(*target_, entry)) ++rejected_;
    return;
  }
  if (!keepNearest_ || (!lower_ && !upper_)) return;
  const Eigen::VectorXd centre = lower_ && upper_ ? Eigen::VectorXd((*lower_ + *upper_) / 2)
                                 : lower_         ? *lower_
                                                  : *upper_;
  // A design of another length was judged outside above, and must leave here before the
  // subtraction, which needs equal lengths.
  if (centre.size() != entry.x.size()) return;
  nearest_.emplace((entry.x - centre).norm(), entry);
  // The multimap is ordered by distance, so its last element is the farthest. In two dimensions
  // the third recorded design pushes out the farthest of the three.
  if (nearest_.size() > size_t(entry.x.size())) nearest_.erase(std::prev(nearest_.end()));
}

// n is the total size wanted, not the number to add: a target already holding n designs is left
// alone. Refusals here do not change rejected_.
void ProbabilityImprovement::CopyVisitor::fill(int32_t n) {
  for (const auto& recorded : nearest_) {
    if (target_->size() >= n) return;
    insertIfRoom(*target_, recorded.second);
  }
}

// The bounds are kept by reference and must outlive the visitor. NaN in the scalar ranges means
// that no value has been seen yet. The constraint ranges start inverted, minimum at kFltMax and
// maximum at -kFltMax, so the first values replace both.
ProbabilityImprovement::RangeVisitor::RangeVisitor(int32_t objectives, const Eigen::VectorXd& lower,
                                                   const Eigen::VectorXd& upper,
                                                   std::shared_ptr<SBOCriterionInterface> criterion)
    : objectives_(objectives),
      constraints_(int32_t(lower.size())),
      lower_(lower),
      upper_(upper),
      criterion_(std::move(criterion)),
      criterionMinimum_(kNaN),
      criterionMaximum_(kNaN),
      smallestViolation_(kNaN),
      constraintMinimum_(Eigen::VectorXd::Constant(lower.size(), kFltMax)),
      constraintMaximum_(Eigen::VectorXd::Constant(lower.size(), -kFltMax)) {}

void ProbabilityImprovement::RangeVisitor::visit(const DesignArchiveEntry& entry) {
  if (entry.f.size() != Eigen::Index(objectives_) || entry.c.size() != Eigen::Index(constraints_)) return;
  double violation = 0;
  if (constraints_ > 0) {
    // Checked before the ranges are touched, so an upper bound of another length leaves the state
    // unchanged.
    if (upper_.size() != entry.c.size()) return;
    constraintMinimum_ = constraintMinimum_.cwiseMin(entry.c);
    constraintMaximum_ = constraintMaximum_.cwiseMax(entry.c);
    violation = Numerics::relativeBoundsViolation(entry.c, lower_, upper_);
  }
  // Updated before the 0.5 test, so strongly violating designs count here and in the constraint
  // ranges but not in the criterion's range. Without constraints the violation is 0.
  smallestViolation_ = runningMin(smallestViolation_, violation);
  if (objectives_ > 0 && violation <= 0.5) {
    // Without a criterion the first objective stands in for the value; objectives_ > 0 guarantees
    // that f[0] exists.
    const double v = criterion_ ? criterion_->mean(entry.f, nullptr) : entry.f[0];
    criterionMinimum_ = runningMin(criterionMinimum_, v);
    criterionMaximum_ = runningMax(criterionMaximum_, v);
  }
}

ProbabilityImprovement::RescaleVisitor::RescaleVisitor(std::shared_ptr<CoordinatesRescalingWrapper> wrapper,
                                                       bool forward, std::shared_ptr<LightDesignArchive> target)
    : wrapper_(std::move(wrapper)), forward_(forward), target_(std::move(target)) {}

void ProbabilityImprovement::RescaleVisitor::visit(const DesignArchiveEntry& entry) {
  // The wrapper receives a bare pointer and cannot see the length, so the entry must have exactly
  // as many coordinates as the problem has variables.
  if (entry.x.size() != Eigen::Index(wrapper_->variablesCount())) return;
  DesignArchiveEntry copy = entry;
  if (forward_) {
    wrapper_->toInternalScale(copy.x.data());
  } else {
    if (!wrapper_->toUserScale(copy.x.data())) return;
    // A design the target already holds within its tolerance is not mapped back twice.
    DesignArchiveEntry held;
    if (target_->findPoint(held, copy)) return;
  }
  // Nor is one within 2^-23 of a stored design, an equal one included.
  if (target_->neighbors(copy.x, nullptr, 0.0, kEpsilon) > 0) return;
  // The result is ignored: a design that finds the target full is dropped without being counted.
  insertIfRoom(*target_, copy);
}

void ProbabilityImprovement::CloudGeometry::visit(const DesignArchiveEntry& entry) {
  const Eigen::VectorXd& x = entry.x;
  if (count_ == 0) {
    // The first design fixes the dimension that later ones must match.
    mean_ = minimum_ = maximum_ = x;
    meanSquares_ = x.cwiseProduct(x);
    count_ = 1;
    return;
  }
  if (x.size() != mean_.size()) return;
  // Weights the old means by the count before this design, which is why count_ grows last. After
  // (0, 0), the design (2, 4) gives the mean (0 + (2, 4)) / 2 = (1, 2) and the mean of squares (0
  // + (4, 16)) / 2 = (2, 8).
  const double c = count_;
  mean_ = (c * mean_ + x) / (c + 1);
  meanSquares_ = (c * meanSquares_ + x.cwiseProduct(x)) / (c + 1);
  minimum_ = minimum_.cwiseMin(x);
  maximum_ = maximum_.cwiseMax(x);
  ++count_;
}

// Overwrites the responses of the stored entry itself, so its former f and c are lost to later
// readers of the archive.
void ProbabilityImprovement::MarkCloudVisitor::visit(const DesignArchiveEntry& entry) {
  // The mark travels in the entry's values, which the archive does not index.
  DesignArchiveEntry& marked = const_cast<DesignArchiveEntry&>(entry);
  marked.f = Eigen::VectorXd::Constant(1, double(cloud_));
  marked.c.resize(0);
}

// Bounds and integer indices are held by reference and must outlive the visitor. isInitial may be
// empty.
ProbabilityImprovement::FinalizeVisitor::FinalizeVisitor(int32_t n, int32_t m, int32_t k, const Eigen::VectorXd& lower,
                                                         const Eigen::VectorXd& upper,
                                                         const std::vector<int32_t>& integerIndices,
                                                         const Eigen::VectorXd& cLower, const Eigen::VectorXd& cUpper,
                                                         double violationThreshold, InitialPredicate isInitial)
    : n_(n),
      m_(m),
      k_(k),
      lower_(lower),
      upper_(upper),
      integerIndices_(integerIndices),
      cLower_(cLower),
      cUpper_(cUpper),
      violationThreshold_(violationThreshold),
      isInitial_(std::move(isInitial)) {}

void ProbabilityImprovement::FinalizeVisitor::visit(const DesignArchiveEntry& entry) {
  const bool complete = entry.c.size() >= Eigen::Index(k_);
  const bool defined = complete && entry.isDefined();
  bool constraintsFinite = complete;
  // Judged apart from isDefined, so a design with a NaN objective but finite constraints can still
  // be called feasible or infeasible.
  for (Eigen::Index i = 0; constraintsFinite && i < Eigen::Index(k_); ++i) constraintsFinite = finite(entry.c[i]);
  bool feasible = above(entry.x, lower_) && below(entry.x, upper_) && entry.x.size() == upper_.size();
  for (int32_t i : integerIndices_) {
    if (!feasible) break;
    if (i < 0 || i >= entry.x.size()) {
      feasible = false;
      break;
    }
    const double v = entry.x[i];
    // Accepts a distance of up to 2^-23 from the nearest integer: 2.5 is 0.5 away and makes the
    // design infeasible.
    feasible = finite(v) && std::fabs(v - std::rint(v)) - kEpsilon <= 0;
  }
  xs_.push_back({n_, entry.x.data(), nullptr});
  fs_.push_back({m_, m_ < 1 ? nullptr : entry.f.data(), nullptr});
  // An incomplete entry gets a null pointer although the view's size stays k, so readers must test
  // the pointer before using the size.
  cs_.push_back({k_, k_ < 1 || !complete ? nullptr : entry.c.data(), nullptr});
  if (k_ >= 1) {
    violationVectors_.emplace_back(size_t(k_), 0.0);
    std::vector<double>& v = violationVectors_.back();
    double violation = -kFltMax;
    for (Eigen::Index i = 0; i < Eigen::Index(k_); ++i) {
      const double c = complete ? entry.c[i] : kNaN;
      // Constraints beyond the end of a bound vector are treated as unbounded on that side.
      const double l = i < cLower_.size() ? cLower_[i] : -kFltMax;
      const double u = i < cUpper_.size() ? cUpper_[i] : kFltMax;
      // Positive outside the bounds, negative inside. The divisor is at least 1, so small bounds
      // give absolute violations: with bounds 0 and 1, c = 1.5 gives max(-1.5, 0.5) = 0.5. With an
      // upper bound of 100, c = 110 gives 10 / 100 = 0.1.
      v[size_t(i)] = std::max((l - c) / std::max(1.0, std::fabs(l)), (c - u) / std::max(1.0, std::fabs(u)));
      // The running value must stay the first argument: std::max then ignores a NaN violation.
      // Such a design still ends as UNDEFINED, because constraintsFinite is false.
      violation = std::max(violation, v[size_t(i)]);
    }
    // A violation equal to the threshold is still feasible.
    if (violationThreshold_ < violation) feasible = false;
    violationViews_.push_back({k_, v.data(), nullptr});
  } else {
    // An empty view keeps this list aligned by index with the others.
    violationViews_.push_back({0, nullptr, nullptr});
  }
  DesignStatus status;
  // NOT_DOMINATED here only means defined and feasible; no design is compared with another.
  status.kind =
      defined ? (feasible ? DesignStatus::NOT_DOMINATED : DesignStatus::INFEASIBLE)
              : (constraintsFinite ? (feasible ? DesignStatus::UNDEFINED_FEASIBLE : DesignStatus::UNDEFINED_INFEASIBLE)
                                   : DesignStatus::UNDEFINED);
  status.origin = isInitial_ && isInitial_(entry.x) ? DesignStatus::INITIAL : DesignStatus::EDUCATED;
  statuses_.push_back(status);
  if (status.kind == DesignStatus::NOT_DOMINATED || status.kind == DesignStatus::UNDEFINED_FEASIBLE)
    anyFeasible_ = true;
}

bool ProbabilityImprovement::GuessesTransformer::transform(DesignArchiveEntry& entry) {
  if (balls_) {
    for (const auto& ball : *balls_) {
      // A design without coordinates counts as lying at the centre, so a ball of positive radius
      // drops it.
      const double distance = entry.x.size() == 0 ? 0.0 : (entry.x - ball.first).norm();
      if (ball.second > distance) return false;
    }
  }
  entry.f.resize(0);
  entry.c.resize(0);
  return true;
}

bool ProbabilityImprovement::CloudExtractor::transform(DesignArchiveEntry& entry) {
  if (entry.f.size() < 1) return false;
  const double mark = entry.f[0], cloud = cloud_;
  // For cloud 3 and a mark of 3.00001 the allowance is 1e-5 * (3 + 1) = 4e-5, so it passes, while
  // 3.0001 is 1e-4 away and fails. The negation also drops a NaN mark.
  if (!(std::fabs(mark - cloud) <= 1e-5 * (std::min(std::fabs(cloud), std::fabs(mark)) + 1))) return false;
  entry.f.resize(0);
  return true;
}

std::shared_ptr<LightDesignArchive> ProbabilityImprovement::copyBoxPoints(
    const std::shared_ptr<LightDesignArchive>& source, const Eigen::VectorXd& lower, const Eigen::VectorXd& upper,
    std::shared_ptr<LightDesignArchive> target, int* counter) const {
  // An empty or null source returns the target as given, which may be null, so callers must check
  // the result.
  if (!source || source->size() == 0) return target;
  Eigen::VectorXd scaledLower, scaledUpper;
  retrainBox(lower, upper, scaledLower, scaledUpper);
  if (!target)
    target = std::make_shared<LightDesignArchive>(int32_t(lower.size()), source->allowUndefined(), 100000, 1000);
  CopyVisitor copy(target, &scaledLower, &scaledUpper, false);
  source->accept(&copy);
  // Adds to the caller's counter, so one counter can collect refusals over several calls.
  if (counter) *counter += copy.rejected();
  return target;
}

// Empties the source whether or not its designs are accepted; designs left over once n are
// inserted are discarded.
int32_t ProbabilityImprovement::augmentCandidates(const std::shared_ptr<LightDesignArchive>& source,
                                                  const std::shared_ptr<LightDesignArchive>& candidates,
                                                  const std::shared_ptr<LightDesignArchive>& guesses, int32_t n) {
  const auto take = [&source](DesignArchiveEntry& e) { return source->getEntry(0, e) && source->remove(e); };
  // A design the candidates already hold (within their tolerance) is skipped, not counted.
  const auto add = [&candidates](const DesignArchiveEntry& e) {
    DesignArchiveEntry held;
    return !candidates->findPoint(held, e) && insertIfRoom(*candidates, e);
  };
  int32_t inserted = 0;
  DesignArchiveEntry e;
  // With no more than n designs there is nothing to choose, so the scoring is skipped.
  if (source->size() <= n) {
    while (take(e)) inserted += add(e);
    return inserted;
  }
  std::vector<std::pair<double, DesignArchiveEntry>> scored;
  while (take(e)) {
    DesignArchiveEntry nearest;
    // The score is the distance to the nearest candidate or guess. Scores are fixed before any
    // insertion, so two chosen designs may lie close to each other.
    double score = candidates->nearestPoint(nearest, &e, false) ? (nearest.x - e.x).norm() : kFltMax;
    if (guesses && guesses->nearestPoint(nearest, &e, false)) score = std::min(score, (nearest.x - e.x).norm());
    scored.emplace_back(score, e);
  }
  std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (const auto& s : scored) {
    if (inserted >= n) break;
    // A skipped duplicate adds 0, so the next design in order gets its place.
    inserted += add(s.second);
  }
  return inserted;
}

DesignArchiveEntry ProbabilityImprovement::selectBestDesign(
    const std::shared_ptr<DecisionTree>& solutions, const std::shared_ptr<SBOCriterionInterface>& criterion,
    const std::shared_ptr<SurrogateModelInterface>& model, const std::vector<int32_t>& objectiveCosts,
    const std::vector<int32_t>& constraintCosts, const Eigen::VectorXd& cLower, const Eigen::VectorXd& cUpper,
    double tolerance, std::vector<DesignArchiveEntry>* front) {
  DesignArchiveEntry best;
  const int32_t k = solutions->extraCount();
  // A leaf's keys are the m objectives followed by one key per constraint; the constraint values
  // themselves sit in its extra data.
  const int32_t m = solutions->responses() - k;
  const int32_t n = solutions->dimension();
  if (m < 0) throw Exception("Solutions tree has fewer keys than constraint values");
  if (k > 0 && (cLower.size() != k || cUpper.size() != k)) throw Exception("Constraint bounds have a wrong length");
  const Eigen::Index outputs = model ? Eigen::Index(model->outputSize()) : 0;
  std::shared_ptr<DecisionTree> fresh;
  if (front) fresh = std::make_shared<DecisionTree>(m > 0 && k > 0 ? 2 : 1, n, m + k, -1.0);
  double bestScore = kFltMax;
  bool found = false;
  DesignStatus status;
  status.kind = 1;
  status.origin = 1;
  {
    DecisionTree::LeafIterator leaves(solutions);
    while (const DecisionTree::Node* leaf = leaves.next()) {
      Eigen::VectorXd F = Eigen::Map<const Eigen::VectorXd>(leaf->f.data(), m);
      Eigen::VectorXd G = Eigen::Map<const Eigen::VectorXd>(leaf->extra.data(), k);
      const Eigen::Map<const Eigen::VectorXd> x(leaf->x.data(), n);
      if (outputs >= 1) {
        Eigen::VectorXd predicted = Eigen::VectorXd::Zero(outputs);
        if (model->calcValues(x, predicted) == SurrogateModelInterface::SUCCESS) {
          // Predictions are consumed in order, objectives first, by the responses whose cost is 1.
          // With objective costs {1, 0} and constraint cost {1}, F[0] takes predicted[0], F[1]
          // keeps its stored value and G[0] takes predicted[1].
          Eigen::Index next = 0;
          for (Eigen::Index i = 0; i < m && size_t(i) < objectiveCosts.size() && next < outputs; ++i) {
            if (objectiveCosts[size_t(i)] == 1) F[i] = predicted[next++];
          }
          for (Eigen::Index j = 0; j < k && size_t(j) < constraintCosts.size() && next < outputs; ++j) {
            if (constraintCosts[size_t(j)] == 1) G[j] = predicted[next++];
          }
        }
      }
      const double violation = k == 0 ? -1.0 : Numerics::constraintsViolation(G, cLower, cUpper, &tolerance);
      const double value = m == 0 ? 0.0 : (criterion ? criterion->mean(F, nullptr) : F[0]);
      if (fresh) {
        std::vector<double> key;
        if (m == 0)
          key = {violation};
        else if (k == 0)
          key = {value};
        else
          key = {value, violation};
        std::vector<double> payload(F.data(), F.data() + m);
        payload.insert(payload.end(), G.data(), G.data() + k);
        // Done before the feasibility test below, so the front can also hold violating designs.
        if (std::all_of(key.begin(), key.end(), finite))
          fresh->insert(key.data(), leaf->x.data(), payload.data(), status, false);
      }
      double score;
      if (m == 0) {
        score = violation;
      } else {
        if (violation > 0) continue;
        score = value;
      }
      // The strict comparison keeps the first leaf met among equal scores.
      if (finite(score) && (!found || bestScore > score)) {
        best = DesignArchiveEntry(x, m > 0 ? F : Eigen::VectorXd(), k > 0 ? G : Eigen::VectorXd());
        bestScore = score;
        found = true;
      }
    }
  }
  if (front) {
    front->clear();
    std::vector<const DecisionTree::Node*> nodes;
    DecisionTree::LeafIterator leaves(fresh);
    while (const DecisionTree::Node* node = leaves.next()) nodes.push_back(node);
    std::stable_sort(nodes.begin(), nodes.end(), [](const DecisionTree::Node* a, const DecisionTree::Node* b) {
      // The last key is the violation when there are constraints, otherwise the criterion value.
      return a->f.back() < b->f.back();
    });
    for (const DecisionTree::Node* node : nodes) {
      DesignArchiveEntry e(Eigen::Map<const Eigen::VectorXd>(node->x.data(), n));
      // The payload was packed as m objectives and then k constraint values, and is split the same
      // way.
      if (m >= 1) e.f = Eigen::Map<const Eigen::VectorXd>(node->extra.data(), m);
      if (k >= 1) e.c = Eigen::Map<const Eigen::VectorXd>(node->extra.data() + m, k);
      front->push_back(e);
    }
  }
  // Stays an empty entry when no leaf qualified.
  return best;
}

}  // namespace qx::opt
