/*
 * Registers designs in a k-d tree, answers neighbour queries on them and sifts them into a front
 * of entries that are not surely beaten. One shared mutex guards the tree and the distance
 * statistics: queries share it, while registration, removal and the refresh after a regulator
 * change take it exclusively. Entries leave as shared pointers, so a caller can go on using one
 * after it was removed. The front is built by collectNonDominated, which passes each entry through
 * collectDominated and so through the pairwise compareEntries.
 */
#include "opt/rdo/RDOArchive.h"

#include "opt/common/Numerics.h"
#include "opt/common/OptException.h"

#include <boost/thread/locks.hpp>

#include <algorithm>
#include <limits>

namespace qx {
namespace opt {
namespace {

// Starting value of both distance statistics, reported until a registration finds an earlier
// design to measure against.
const double kInfinity = 3.4028234663852886e38;
// The limit itself still counts as the same design: registration, find and remove use <=, and
// nearestOther excludes with the strict opposite.
const double kSameDesign = 2.220446049250313e-12;

}  // namespace

// The reduction is built from the members, because the parameters have been moved from by then;
// this relies on both data records being declared before it. A negative dimension is clamped to 0,
// as its conversion to size_t would give a huge tree dimension. Without cheap constraint data the
// bounds are empty.
RDOArchive::RDOArchive(int dimension, int expensiveObjectives, int cheapObjectives, bool sampleFlag,
                       std::shared_ptr<RDOConstraintsData> constraintsData,
                       std::shared_ptr<const CheapConstraintsData> cheapConstraintsData,
                       std::shared_ptr<const RDOArchiveEntry::Config> entryConfig)
    : dimension_(dimension),
      expensiveObjectivesCount_(expensiveObjectives),
      cheapObjectivesCount_(cheapObjectives),
      sampleFlag_(sampleFlag),
      constraintsData_(std::move(constraintsData)),
      cheapConstraintsData_(std::move(cheapConstraintsData)),
      entryConfig_(std::move(entryConfig)),
      entries_(static_cast<size_t>(std::max(dimension, 0)), &RDOArchive::coordinate),
      constraintReduction_(std::make_shared<RateFunctionReductionPsi>(
          constraintsData_,
          RateFunctionReductionPsi::Bounds{
              cheapConstraintsData_ ? cheapConstraintsData_->lower : std::vector<double>(),
              cheapConstraintsData_ ? cheapConstraintsData_->upper : std::vector<double>()})),
      minimalDistance_(kInfinity),
      meanDistance_(kInfinity) {}

size_t RDOArchive::size() const {
  boost::shared_lock<qx::opt::SharedMutex> lock(mutex_);
  return entries_.size();
}

double RDOArchive::minimalDistance() const {
  boost::shared_lock<qx::opt::SharedMutex> lock(mutex_);
  return minimalDistance_;
}

double RDOArchive::meanDistance() const {
  boost::shared_lock<qx::opt::SharedMutex> lock(mutex_);
  return meanDistance_;
}

// Counts registrations that found a neighbour, so three distinct designs give 2. Removal lowers
// neither this count nor the two distances.
int RDOArchive::distanceCount() const {
  boost::shared_lock<qx::opt::SharedMutex> lock(mutex_);
  return distanceCount_;
}

// For a design already stored, the stored entry is returned and the cheap responses passed in are
// dropped with the unused new entry. Two threads may both build an entry for one design; the
// search under the exclusive lock lets the first to arrive win.
RDOArchive::EntryPtr RDOArchive::findOrInsert(const Eigen::VectorXd& design, const Eigen::VectorXd& cheapObjectives,
                                              const Eigen::VectorXd& cheapObjectiveUncertainties,
                                              const Eigen::VectorXd& cheapConstraints,
                                              const Eigen::VectorXd& cheapConstraintUncertainties) {
  if (design.size() != dimension_) {
    throw Exception("Design of " + std::to_string(design.size()) + " variables registered in an RDO archive of " +
                    std::to_string(dimension_));
  }
  // The costly construction runs outside the lock.
  auto entry = std::make_shared<RDOArchiveEntry>(
      design, cheapObjectives, cheapObjectiveUncertainties, cheapConstraints, cheapConstraintUncertainties,
      constraintsData_, expensiveObjectivesCount_, sampleFlag_, cheapConstraintsData_, entryConfig_);
  // The key points at the design held by the entry, not at the caller's vector, so it stays valid
  // as long as the node holds the entry.
  const Node node{&entry->design(), entry};
  boost::unique_lock<qx::opt::SharedMutex> lock(mutex_);
  bool found = false;
  double d = 0.0;
  if (!entries_.empty()) {
    // Searched before the insertion; afterwards the new node would be its own nearest neighbour at
    // distance 0.
    const auto nearest = entries_.findNearest(node);
    if (nearest.first != entries_.end()) {
      found = true;
      d = nearest.second;
      if (d <= kSameDesign) return nearest.first->entry;
    }
  }
  entries_.insert(node);
  if (found) {
    minimalDistance_ = std::min(d, minimalDistance_);
    // Running mean without stored distances: with a count of 2, a mean of 3 and a new distance of
    // 6 it becomes (6 + 2 * 3) / 3 = 4. The first distance replaces the huge starting value
    // instead of being averaged with it.
    meanDistance_ = distanceCount_ > 0 ? (d + distanceCount_ * meanDistance_) / (distanceCount_ + 1) : d;
    ++distanceCount_;
  }
  return entry;
}

// Sampled objectives are compared with their standard errors and cheap ones as exact values. The
// total violation joins as one more objective unless both entries are feasible beyond their
// uncertainty.
int RDOArchive::compareEntries(const RDOArchiveEntry& a, const RDOArchiveEntry& b) const {
  const int K = expensiveObjectivesCount_;
  const Eigen::VectorXd fa = a.objectiveValues(), fb = b.objectiveValues();
  const auto nObj = fa.size();
  if (fb.size() != nObj) throw Exception("RDO archive entries with different objective counts compared");
  const int nCon = a.expensiveConstraintsCount() + static_cast<int>(a.cheapConstraints().size());
  Eigen::VectorXd va = fa, vb = fb, ea = Eigen::VectorXd::Zero(nObj), eb = Eigen::VectorXd::Zero(nObj);
  ea.head(K) = a.sample()->standardErrors(false).head(K);
  eb.head(K) = b.sample()->standardErrors(false).head(K);
  if (nCon > 0) {
    const double pa = a.totalPsi(false), ua = a.totalPsiUncertainty(false);
    const double pb = b.totalPsi(false), ub = b.totalPsiUncertainty(false);
    // With violations -0.5 and -0.3 and uncertainties 0.1 and 0.2 the sums are -0.4 and -0.1, so
    // the objectives alone decide. Were the second uncertainty 0.4, its sum 0.1 would bring the
    // violations in. The negated form also brings them in when a sum is NaN.
    if (!(pa + ua <= 0 && pb + ub <= 0)) {
      va.conservativeResize(nObj + 1);
      vb.conservativeResize(nObj + 1);
      ea.conservativeResize(nObj + 1);
      eb.conservativeResize(nObj + 1);
      va[nObj] = pa;
      ea[nObj] = ua;
      vb[nObj] = pb;
      eb[nObj] = ub;
    }
  }
  // No objectives and both entries surely feasible: nothing is left to tell them apart.
  if (va.size() == 0) return 0;
  const auto status = Numerics::compareParetoUncertain(va, ea, vb, eb, true);
  if (status == Numerics::PARETO_FIRST_DOMINATES) return -1;
  if (status == Numerics::PARETO_SECOND_DOMINATES) return 1;
  return 0;
}

int RDOArchive::collectDominated(const RDOArchiveEntry& candidate, const EntryList& front,
                                 std::vector<size_t>& beaten) const {
  beaten.clear();
  if (front.empty()) return -1;
  for (size_t i = 0; i < front.size(); ++i) {
    const int r = compareEntries(candidate, *front[i]);
    // Returns at once, so beaten may hold a partial list; use it when the result is not 1.
    if (r > 0) return 1;
    if (r < 0) beaten.push_back(i);
  }
  return beaten.empty() ? 0 : -1;
}

// One pass under the shared lock: an entry surely beaten by a present member is skipped, otherwise
// it displaces the members it surely beats. The insertion position then uses the plain comparison
// isBetterThan, which ignores uncertainties.
void RDOArchive::collectNonDominated(EntryList& front) const {
  front.clear();
  boost::shared_lock<qx::opt::SharedMutex> lock(mutex_);
  std::vector<size_t> beaten;
  for (const Node& node : entries_) {
    if (collectDominated(*node.entry, front, beaten) > 0) continue;
    // Members are removed by identity; the positions listed refer to the front before removal.
    std::vector<const RDOArchiveEntry*> losers;
    for (size_t i : beaten) losers.push_back(front[i].get());
    front.erase(std::remove_if(front.begin(), front.end(),
                               [&](const EntryPtr& e) {
                                 return std::find(losers.begin(), losers.end(), e.get()) != losers.end();
                               }),
                front.end());
    // Before the first member it is better than.
    auto position =
        std::find_if(front.begin(), front.end(), [&](const EntryPtr& e) { return node.entry->isBetterThan(*e); });
    front.insert(position, node.entry);
  }
}

bool RDOArchive::setRegulator(double value) {
  if (!constraintsData_->setRegulator(value)) return false;
  boost::unique_lock<qx::opt::SharedMutex> lock(mutex_);
  bool changed = false;
  // The refresh stands left of ||, so it runs for every entry; with changed first, the first true
  // would skip the remaining samples.
  for (const Node& node : entries_) changed = node.entry->sample()->refreshChanceConstraints() || changed;
  return changed;
}

std::pair<RDOArchive::EntryPtr, double> RDOArchive::nearest(const Eigen::VectorXd& point) const {
  boost::shared_lock<qx::opt::SharedMutex> lock(mutex_);
  // The size check protects the tree, whose coordinate function would read past the end of a
  // shorter point.
  if (entries_.empty() || point.size() != dimension_) return {nullptr, 0.0};
  const auto found = entries_.findNearest(Node{&point, nullptr});
  if (found.first == entries_.end()) return {nullptr, 0.0};
  return {found.first->entry, found.second};
}

std::pair<RDOArchive::EntryPtr, double> RDOArchive::nearestOther(const Eigen::VectorXd& point,
                                                                 double maxDistance) const {
  boost::shared_lock<qx::opt::SharedMutex> lock(mutex_);
  if (entries_.empty() || point.size() != dimension_) return {nullptr, maxDistance};
  const Node probe{&point, nullptr};
  const auto found = entries_.findNearestIf(
      probe, maxDistance, [&](const Node& stored) { return entries_.distance(probe, stored) > kSameDesign; });
  if (found.first == entries_.end()) return {nullptr, maxDistance};
  return {found.first->entry, found.second};
}

// The callback runs under the shared lock. It must not register or remove designs, because the
// exclusive lock would wait for this very call to finish.
void RDOArchive::visitNeighbours(const Eigen::VectorXd& point, double radius,
                                 const std::function<void(const EntryPtr&)>& visit) const {
  boost::shared_lock<qx::opt::SharedMutex> lock(mutex_);
  if (entries_.empty() || point.size() != dimension_) return;
  const Node probe{&point, nullptr};
  // The box visit of the tree, narrowed to the ball.
  entries_.visitWithinRange(probe, radius, [&](const Node& stored) {
    // For radius 1 in two variables, an offset of (0.9, 0.9) lies in the box but at distance 1.27,
    // and is left out.
    if (entries_.distance(probe, stored) <= radius) visit(stored.entry);
  });
}

RDOArchive::EntryPtr RDOArchive::find(const Eigen::VectorXd& design) const {
  const auto found = nearest(design);
  // The pointer must be tested first: for an empty archive nearest() reports distance 0, which
  // alone would look like a match.
  return found.first && found.second <= kSameDesign ? found.first : nullptr;
}

std::pair<RDOArchive::EntryPtr, double> RDOArchive::lookup(const Eigen::VectorXd& design, bool excludeSame) const {
  const auto found = excludeSame ? nearestOther(design, std::numeric_limits<double>::infinity()) : nearest(design);
  // Replaces the distances 0 and infinity that the two searches give for a miss by -1, which no
  // real distance can equal.
  if (!found.first) return {nullptr, -1.0};
  return found;
}

bool RDOArchive::remove(const Eigen::VectorXd& design) {
  boost::upgrade_lock<qx::opt::SharedMutex> lock(mutex_);
  if (entries_.empty() || design.size() != dimension_) return false;
  const auto found = entries_.findNearest(Node{&design, nullptr});
  if (found.first == entries_.end() || found.second > kSameDesign) return false;
  // The upgrade leaves no gap in which another writer could change the tree, so the position found
  // above is still valid for the erase.
  boost::upgrade_to_unique_lock<qx::opt::SharedMutex> exclusive(lock);
  // The node's key points into its entry: hold the entry until the node is gone.
  const EntryPtr entry = found.first->entry;
  entries_.erase(found.first);
  return true;
}

size_t RDOArchive::accept(const std::function<void(const EntryPtr&)>& visit, size_t limit) const {
  boost::shared_lock<qx::opt::SharedMutex> lock(mutex_);
  size_t count = 0;
  for (const Node& node : entries_) {
    // Tested before the visit, so a limit of 0 visits nothing.
    if (count >= limit) break;
    visit(node.entry);
    ++count;
  }
  return count;
}

}  // namespace opt
}  // namespace qx
