/*
 * Stores designs (coordinates x, objectives f, constraints c) within a memory budget and keeps,
 * for each criterion, a copy of a best design as its anchor. The criteria are the objectives or,
 * when there are none, the constraint violations. An insertion into a full archive first rebuilds
 * it from successive non-dominated layers, each held in a temporary DecisionTree, and then offers
 * the new design to the anchors. mutex_ guards the designs and anchorMutex_ the anchors: a path
 * that needs both takes them together through boost::lock, or takes mutex_ first. The last part
 * fits a frame around a point into its bounds and gathers the stored designs in a ring around a
 * centre.
 */
#include "opt/common/DesignArchive.h"

#include "opt/common/DecisionTree.h"
#include "opt/common/Numerics.h"
#include "opt/common/OptionValidator.h"
#include "opt/common/OptionsList.h"
#include "opt/common/Registry.h"
#include "opt/common/RunWatch.h"

#include <boost/thread/locks.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <limits>

namespace qx {
namespace opt {

namespace {

const std::string kPrefix = "/Adapters/DesignArchive/";

int32_t optionChunk(const OptionsList& options) { return options.getInt(kPrefix + "optimization_chunk"); }

}  // namespace

// The constructor, computeCapacity and optionChunk read these options back by the same key
// strings, so a key renamed here must be renamed there too.
void DesignArchive::registerOptions(Registry& registry) {
  registry
      .registerOption<double>(kPrefix + "maximal_memory", 200.0,
                              std::make_shared<BoundedOptionValidator>(0.0, 10000.0, false, false))
      ->setDescription("Maximal allowed memory amount [in Mb] to be used in archive");
  registry
      .registerOption<int>(kPrefix + "optimization_chunk", 500,
                           std::make_shared<BoundedOptionValidator>(1, std::numeric_limits<int>::max(), false, false))
      ->setDescription("Archive structure is optimized every time when this number of new points had been inserted");
  registry
      .registerOption<double>(kPrefix + "frame_trust_factor", 1.5,
                              std::make_shared<BoundedOptionValidator>(1.0, 100.0, false, false))
      ->setDescription("Factor to enlarge allowed trust when looking up framing points in archive");
  registry
      .registerOption<double>(kPrefix + "frame_minimal_trust_factor", 0.5,
                              std::make_shared<BoundedOptionValidator>(0.0, 1.0, false, false))
      ->setDescription("Minimal allowed trust is this number times nominal trust value");
  // One validator object is shared by the three options that follow.
  const auto open = std::make_shared<BoundedOptionValidator>(0.0, 1.0, true, true);
  registry.registerOption<double>(kPrefix + "frame_minimal_asymmetry", 0.1, open)
      ->setDescription(
          "Minimal allowed frame asymmetry: unity means reconstruct frame always, zero forces acceptance of any (no "
          "matter how bad) framing");
  registry.registerOption<double>(kPrefix + "frame_second_order_threshold", 0.2, open)
      ->setDescription(
          "Gradients are estimated twice with slightly different methods; if results differ more than this relative "
          "amount, second order scheme is used");
  registry.registerOption<double>(kPrefix + "eigenstructure_regulator", 2.220446049250313e-12, open)
      ->setDescription(
          "Limits minimal/maximal eigenvalues in sample eigen-decomposition (+0: no limits, 1: eigenvalues are forced "
          "to be unit)");
  registry.registerOption<bool>(kPrefix + "frame_debug", false)
      ->setDescription("Produce FULL (!) debug noise when doing framing?");
}

// The number of designs the memory budget holds, counting 8 bytes for each coordinate, objective
// and constraint, but at least one chunk. With 200 Mb, n = 10, d = 2 and m = 3, a design takes 120
// bytes and the capacity is 1,666,666.
int32_t DesignArchive::computeCapacity(const OptionsList* options, int32_t n, int32_t d, int32_t m) {
  const double memory = options->getDouble(kPrefix + "maximal_memory");
  const int32_t chunk = optionChunk(*options);
  // Summed in 64 bits, so that three large counts cannot overflow; a negative sum counts as zero.
  const uint64_t bytes = 8 * uint64_t(std::max<int64_t>(int64_t(n) + d + m, 0));
  const double designs = bytes == 0 ? std::numeric_limits<double>::infinity() : memory * 1000000.0 / double(bytes);
  // Saturated (a design of no values takes no memory): a budget beyond 2^31 designs means
  // no limit.
  const double capacity = std::max(double(chunk), designs);
  // The test comes before the conversion because converting a double beyond the range of int32_t
  // is undefined.
  return capacity >= double(std::numeric_limits<int32_t>::max()) ? std::numeric_limits<int32_t>::max()
                                                                 : int32_t(capacity);
}

// The base class reads options before options_ takes the pointer over, so the later initialisers
// must go through options_, which has to be declared ahead of the members that use it. Tolerances
// are kept as absolute values, so their sign does not matter.
DesignArchive::DesignArchive(std::shared_ptr<OptionsList> options, int32_t n, int32_t d,
                             const Eigen::VectorXd& lowerBounds, const Eigen::VectorXd& upperBounds,
                             const Eigen::VectorXd& lowerTolerances, const Eigen::VectorXd& upperTolerances)
    : LightDesignArchive(n, computeCapacity(options.get(), n, d, int32_t(lowerBounds.size())), optionChunk(*options)),
      options_(std::move(options)),
      d_(d),
      lower_(lowerBounds),
      upper_(upperBounds),
      lowerTolerances_(lowerTolerances.cwiseAbs()),
      upperTolerances_(upperTolerances.cwiseAbs()),
      frameTrustFactor_(options_->getDouble(kPrefix + "frame_trust_factor")),
      frameMinimalTrustFactor_(options_->getDouble(kPrefix + "frame_minimal_trust_factor")),
      frameMinimalAsymmetry_(options_->getDouble(kPrefix + "frame_minimal_asymmetry")),
      frameSecondOrderThreshold_(options_->getDouble(kPrefix + "frame_second_order_threshold")),
      frameDebug_(options_->getBool(kPrefix + "frame_debug")) {
  const Eigen::Index m = lower_.size();
  // A new text: every constraint needs both bounds and both tolerances.
  if (upper_.size() != m || lowerTolerances_.size() != m || upperTolerances_.size() != m) {
    throw Exception("Inconsistent constraint bounds of DesignArchive");
  }
}

// Each bound is widened by its tolerance times the larger of 1 and the bound's size: with a
// tolerance of 0.01, an upper bound of 200 admits values up to 202, and one of 0.5 values up to
// 0.51.
bool DesignArchive::feasible(const Eigen::VectorXd& c) const {
  for (Eigen::Index i = 0; i < lower_.size(); ++i) {
    const double low = lower_[i] - std::max(1.0, std::fabs(lower_[i])) * lowerTolerances_[i];
    const double high = upper_[i] + std::max(1.0, std::fabs(upper_[i])) * upperTolerances_[i];
    // Written as a negated test so that a NaN constraint counts as infeasible.
    if (!(c[i] >= low && c[i] <= high)) return false;
  }
  return true;
}

// The distance of each constraint outside its bounds, zero inside. Tolerances play no part: with
// bounds [0, 1] a value of 1.3 gives 0.3, and a design that feasible accepts can still have a
// small positive violation.
Eigen::VectorXd DesignArchive::violations(const Eigen::VectorXd& c) const {
  Eigen::VectorXd v(lower_.size());
  for (Eigen::Index i = 0; i < lower_.size(); ++i) v[i] = std::max({0.0, c[i] - upper_[i], lower_[i] - c[i]});
  return v;
}

// Whether reduce and optimalEntry may rank the design.
bool DesignArchive::eligible(const DesignArchiveEntry& entry) const {
  if (entry.f.size() != d_ || entry.c.size() != lower_.size()) return false;
  // Feasibility is demanded only when there are both objectives and constraints. Without
  // objectives the violations are the criteria themselves, so infeasible designs have to stay in
  // the ranking.
  return !(d_ > 0 && lower_.size() > 0) || feasible(entry.c);
}

// The caller must hold neither mutex_ nor anchorMutex_, since the steps below take them. The
// anchors are offered the entry even when insert returns false.
bool DesignArchive::insertAndUpdateAnchors(DesignArchiveEntry& entry, const Miss& miss) {
  // Halving, rather than freeing one place, spreads the cost of a rebuild over many insertions.
  // reduce keeps whole layers, so more than half of the capacity can remain.
  if (size() >= capacity()) reduce(uint32_t(capacity() / 2));
  const bool result = insert(entry, miss);
  if (d_ <= 0) {
    updateFeasibilityAnchors(entry, true);
  } else {
    updateAnchors(entry, true);
  }
  return result;
}

// Row i of anchorValues_ holds all criteria of anchor i, so the diagonal holds the best value
// found for each criterion. Both containers must change together, and the caller must have
// exclusive use of them.
void DesignArchive::replaceAnchors(const DesignArchiveEntry& entry, const Eigen::VectorXd& w) {
  const Eigen::Index k = w.size();
  if (anchors_.empty()) {
    // The first design becomes the anchor of every criterion.
    anchors_.assign(size_t(k), entry);
    anchorValues_ = w.transpose().replicate(k, 1);
    return;
  }
  for (Eigen::Index i = 0; i < k; ++i) {
    const double m = anchorValues_(i, i);
    // Nearly equal values count as a tie: for values near 2 the margin is about 3 * 1.19e-7 =
    // 3.6e-7. The added 1 keeps a margin for values near zero.
    const bool close = std::fabs(w[i] - m) <= (std::min(std::fabs(m), std::fabs(w[i])) + 1) * 1.1920928955078125e-7;
    bool replace = false;
    if (!close) {
      replace = m > w[i];
    } else {
      replace = true;
      // On a tie the new design takes over only if it is no worse than the anchor in each other
      // criterion; full equality is enough, so the later of two equal designs stays.
      for (Eigen::Index j = 0; j < k && replace; ++j) replace = j == i || w[j] <= anchorValues_(i, j);
    }
    if (replace) {
      anchorValues_.row(i) = w.transpose();
      anchors_[size_t(i)] = entry;
    }
  }
}

// Offers a design to the objective anchors; one with missing values or outside the widened bounds
// is passed over. With lock false the caller must already hold anchorMutex_ exclusively, as reduce
// and removePoint do.
void DesignArchive::updateAnchors(const DesignArchiveEntry& entry, bool lock) {
  if (entry.f.size() != d_ || d_ <= 0) return;
  if (lower_.size() > 0 && (entry.c.size() != lower_.size() || !feasible(entry.c))) return;
  boost::unique_lock<qx::opt::SharedMutex> guard(anchorMutex_, boost::defer_lock);
  if (lock) guard.lock();
  replaceAnchors(entry, entry.f);
}

// The counterpart for archives without objectives: the anchors are the designs that violate each
// constraint least, so infeasible designs are admitted. The lock argument works as in
// updateAnchors.
void DesignArchive::updateFeasibilityAnchors(const DesignArchiveEntry& entry, bool lock) {
  if (entry.c.size() != lower_.size() || lower_.size() == 0) return;
  const Eigen::VectorXd v = violations(entry.c);
  boost::unique_lock<qx::opt::SharedMutex> guard(anchorMutex_, boost::defer_lock);
  if (lock) guard.lock();
  replaceAnchors(entry, v);
}

void DesignArchive::updateAnchorsLocked(const DesignArchiveEntry& entry, bool lock) {
  if (d_ <= 0) {
    updateFeasibilityAnchors(entry, lock);
  } else {
    updateAnchors(entry, lock);
  }
}

// Offers each stored design to the present anchors without clearing them first. With lock false
// the caller must hold both mutexes.
void DesignArchive::updateAllAnchors(bool lock) {
  boost::shared_lock<qx::opt::SharedMutex> guard(mutex_, boost::defer_lock);
  if (lock) guard = lockShared();
  // anchorMutex_ is taken and released once for each entry, so a reader can see anchors that
  // reflect only some of the designs.
  for (const DesignArchiveEntry& entry : tree_) updateAnchorsLocked(entry, lock);
}

bool DesignArchive::anchorEntry(int32_t i, DesignArchiveEntry& out) const {
  boost::shared_lock<qx::opt::SharedMutex> guard(anchorMutex_);
  // The sign is tested first, because a negative index cast to size_t would become a huge one. On
  // false, out is left as it was.
  if (i < 0 || size_t(i) >= anchors_.size()) return false;
  out = anchors_[size_t(i)];
  return true;
}

// Copies the design with the lowest score into out; of equal scores the first in tree order wins.
// It returns false, with out untouched, when no score is below kOptimizerInfinity, as in an empty
// archive.
bool DesignArchive::selectEntry(DesignArchiveEntry& out,
                                const std::shared_ptr<DesignArchiveSelectorInterface>& selector) const {
  // The selector runs under this shared lock, so its score must not call anything that locks the
  // archive exclusively, such as reduce.
  SharedLock lock = lockShared();
  double best = kOptimizerInfinity;
  for (const DesignArchiveEntry& entry : tree_) {
    const double score = selector->score(entry, feasibleEntry(entry));
    if (score < best) {
      out = entry;
      best = score;
    }
  }
  return best < kOptimizerInfinity;
}

// The visitor is called under the shared lock and must not change this archive.
void DesignArchive::acceptWithFeasibility(const std::shared_ptr<DesignArchiveVisitorInterface>& visitor) const {
  SharedLock lock = lockShared();
  for (const DesignArchiveEntry& entry : tree_) visitor->visit(entry, feasibleEntry(entry));
}

// Removes one stored design and returns false if there was none to remove. Both locks are held
// throughout, so no reader finds an anchor whose design has already gone.
bool DesignArchive::removePoint(const DesignArchiveEntry& point) {
  checkEntryDimension(point);
  ExclusiveLock archiveLock(mutex_, boost::defer_lock);
  boost::unique_lock<qx::opt::SharedMutex> anchorLock(anchorMutex_, boost::defer_lock);
  boost::lock(archiveLock, anchorLock);
  flushParkedLocked();
  DesignArchiveEntry removed;
  if (!removeLocked(point, &removed)) return false;
  // Anchors are copies, so the removed design is recognised by its coordinates, each within
  // 2.2e-12, and not by its address.
  const bool wasAnchor = std::any_of(anchors_.begin(), anchors_.end(), [&removed](const DesignArchiveEntry& a) {
    if (a.x.size() != removed.x.size()) return false;
    for (Eigen::Index i = 0; i < a.x.size(); ++i) {
      if (!(std::fabs(a.x[i] - removed.x[i]) <= 2.220446049250313e-12)) return false;
    }
    return true;
  });
  // One design can be the anchor of several criteria, and the runner-up is not recorded anywhere,
  // so all anchors are rebuilt from the remaining designs.
  if (wasAnchor) {
    anchors_.clear();
    anchorValues_.resize(0, 0);
    for (const DesignArchiveEntry& entry : tree_) updateAnchorsLocked(entry, false);
  }
  return true;
}

size_t DesignArchive::anchorCount() const {
  boost::shared_lock<qx::opt::SharedMutex> guard(anchorMutex_);
  return anchors_.size();
}

namespace {

// The one status given to the nodes of the temporary trees below, which rank designs by their
// criteria alone.
DesignStatus educated() {
  DesignStatus status;
  status.kind = DesignStatus::NOT_DOMINATED;
  status.origin = DesignStatus::EDUCATED;
  return status;
}

}  // namespace

// Keeps the best designs by peeling off non-dominated layers until at least target designs are
// kept. For criteria (1,2), (2,1), (2,2) and a second (1,2), the first layer holds (2,1) and the
// later (1,2), the next the earlier (1,2), the last (2,2); a target of 3 drops only (2,2). Whole
// layers are kept, so 300 and 400 designs against a target of 500 leave 700. Designs that are not
// eligible fall away.
void DesignArchive::reduce(uint32_t target) {
  const size_t t = std::min<size_t>(target, size_t(capacity()));
  ExclusiveLock archiveLock(mutex_, boost::defer_lock);
  boost::unique_lock<qx::opt::SharedMutex> anchorLock(anchorMutex_, boost::defer_lock);
  boost::lock(archiveLock, anchorLock);
  flushParkedLocked();
  // Noted statistics are taken against the designs stored before the rebuild.
  settleStatisticsLocked();
  const bool hadAnchors = !anchors_.empty();
  if (tree_.empty()) {
    anchors_.clear();
    anchorValues_.resize(0, 0);
    return;
  }

  // The number of criteria: objectives if there are some, otherwise one violation for each
  // constraint.
  const int32_t k = d_ > 0 ? d_ : int32_t(lower_.size());
  const int32_t m = int32_t(lower_.size());
  const DesignStatus status = educated();
  // Each layer is checked against the stored designs before anything is erased: a node
  // without a stored design throws with the archive intact.
  std::vector<std::shared_ptr<DecisionTree>> layers;
  // The stored designs in the archive's order, whether a layer has taken each, and those a
  // layer can take: eligible, with finite criteria, coordinates and constraints (a layer
  // refuses the others whenever they come), with their criteria.
  const int32_t n = dimension();
  // These pointers, and the keys of index, refer to entries inside tree_; they hold only while the
  // tree is unchanged, which the exclusive lock ensures up to the clear below.
  std::vector<const DesignArchiveEntry*> entries;
  entries.reserve(tree_.size());
  std::unordered_map<const DesignArchiveEntry*, size_t> index;
  index.reserve(tree_.size());
  for (const DesignArchiveEntry& e : tree_) {
    index.emplace(&e, entries.size());
    entries.push_back(&e);
  }
  std::vector<char> taken(entries.size(), 0);
  std::vector<Eigen::VectorXd> criteria(entries.size());
  std::vector<size_t> open;
  for (size_t i = 0; i < entries.size(); ++i) {
    const DesignArchiveEntry& e = *entries[i];
    if (!eligible(e)) continue;
    criteria[i] = d_ > 0 ? e.f : violations(e.c);
    // The constraints need a test of their own, because violations turns a NaN constraint into 0
    // and the criteria would look finite.
    if (!criteria[i].allFinite() || !e.x.allFinite() || (m > 0 && !e.c.allFinite())) continue;
    open.push_back(i);
  }
  // The designs by their coordinates (a zero of either sign alike), to find the design of
  // each node of a layer: the one untaken design of the node's coordinates is the nearest
  // one; when there is none or several the archive's nearest search decides.
  const auto hashOf = [n](const double* x) {
    uint64_t h = 1469598103934665603ull;
    for (int32_t i = 0; i < n; ++i) {
      // std::equal finds 0.0 and -0.0 equal although their bits differ, so both must give the same
      // hash or the lookup would miss the design.
      const double v = x[i] == 0.0 ? 0.0 : x[i];
      uint64_t bits;
      std::memcpy(&bits, &v, sizeof bits);
      h = (h ^ bits) * 1099511628211ull;
    }
    return h;
  };
  std::unordered_multimap<uint64_t, size_t> byCoordinates;
  byCoordinates.reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) byCoordinates.emplace(hashOf(entries[i]->x.data()), i);
  const auto designOf = [&](const double* x) -> size_t {
    const auto range = byCoordinates.equal_range(hashOf(x));
    size_t match = entries.size(), matches = 0;
    for (auto it = range.first; it != range.second; ++it) {
      const size_t i = it->second;
      // Equal hashes do not prove equal coordinates, so these are compared as well.
      if (taken[i] || !std::equal(x, x + n, entries[i]->x.data())) continue;
      match = i;
      ++matches;
    }
    return matches == 1 ? match : entries.size();
  };
  size_t keptCount = 0;
  const double tolerance = defaultTolerance(dimension());
  // With a target of 0 or without criteria no layer is built, and the archive ends up empty.
  while (keptCount < t && k > 0) {
    // One layer reads every stored design that no layer has taken. A run that is to stop
    // ends it here, the archive still whole.
    RunWatch::check();
    // The angle of -1 leaves the tree's spatial index off, so that a design is not refused for
    // lying close to another. The constraints travel along as the node's extra values.
    auto layer = std::make_shared<DecisionTree>(k, dimension(), m, -1);
    const auto add = [&](size_t i) {
      const DesignArchiveEntry& e = *entries[i];
      layer->insertFinite(criteria[i].data(), e.x.data(), m > 0 ? e.c.data() : nullptr, status, false);
    };
    if (k == 1) {
      // One criterion: the layer ends as one node holding the last design that its node did
      // not dominate (a lesser value replaces the node, an equivalent one overwrites it, a
      // value that is not finite comes in only first). That design alone is inserted, so
      // that the layer copies one design's coordinates rather than those of every design
      // that held the node for a while.
      size_t last = open.size();
      // For the values 3, 5, 2, 2 the position held goes from the first to the third and then to
      // the fourth: 5 is dominated by 3, while the second 2 is equivalent and takes over.
      for (size_t p = 0; p < open.size(); ++p) {
        const double* f = criteria[open[p]].data();
        if (last == open.size()) {
          last = p;
        } else if (Numerics::isFinite(f[0]) &&
                   Numerics::comparePareto(criteria[open[last]].data(), f, 1, 0.0).value() !=
                       Numerics::PARETO_FIRST_DOMINATES) {
          last = p;
        }
      }
      if (last < open.size()) add(open[last]);
    } else {
      for (const size_t i : open) add(i);
    }
    // Nothing is left to take: the archive then keeps fewer designs than the target.
    if (layer->size() == 0) break;
    DecisionTree::LeafIterator nodes(layer);
    while (const DecisionTree::Node* node = nodes.next()) {
      size_t found = designOf(node->x.data());
      if (found == entries.size()) {
        const DesignArchiveEntry key(Eigen::Map<const Eigen::VectorXd>(node->x.data(), dimension()));
        const auto nearest =
            tree_.findNearestIf(key, tolerance, [&](const DesignArchiveEntry& e) { return !taken[index.at(&e)]; });
        // Checked for every layer before the tree changes: the archive stays whole.
        if (nearest.first == tree_.end()) throw Exception("Point MUST be present in archive");
        found = index.at(&*nearest.first);
      }
      // Marked at once, so that a later node with the same coordinates is matched to a different
      // stored design.
      taken[found] = 1;
    }
    // The order of the remaining designs is preserved, which matters because the later of two
    // designs with equal criteria displaces the earlier. The displaced one stays open for the next
    // layer.
    open.erase(std::remove_if(open.begin(), open.end(), [&taken](size_t i) { return taken[i] != 0; }), open.end());
    layers.push_back(layer);
    keptCount += size_t(layer->size());
  }
  // Nothing has changed until here: a stop or a failure above leaves the designs and their
  // anchors as they were.
  anchors_.clear();
  anchorValues_.resize(0, 0);
  ++changes_;
  // The pointers in entries and index dangle from here on; the rebuild reads only the copies held
  // by the layers' nodes.
  tree_.clear();
  for (const auto& layer : layers) {
    DecisionTree::LeafIterator nodes(layer);
    while (const DecisionTree::Node* node = nodes.next()) {
      DesignArchiveEntry e(Eigen::Map<const Eigen::VectorXd>(node->x.data(), dimension()));
      // Without objectives the node's f holds violations, so the entry's f is left empty.
      if (d_ > 0) e.f = Eigen::Map<const Eigen::VectorXd>(node->f.data(), d_);
      if (m > 0) e.c = Eigen::Map<const Eigen::VectorXd>(node->extra.data(), m);
      tree_.insert(e);
    }
  }
  tree_.rebalance();
  resetRowsLocked();
  // Anchors are recomputed from the surviving designs, and only if there were some before.
  if (hadAnchors) {
    for (const DesignArchiveEntry& entry : tree_) updateAnchorsLocked(entry, false);
  }
}

// Builds a separate archive from the non-dominated designs, that is, the first layer reduce would
// form. It returns null if the archive is empty, there are no criteria or no design enters the
// front.
std::shared_ptr<LightDesignArchive> DesignArchive::optimalEntry(const Eigen::VectorXd* tolerances,
                                                                double factor) const {
  const int32_t k = d_ > 0 ? d_ : int32_t(lower_.size());
  const int32_t m = int32_t(lower_.size());
  std::shared_ptr<DecisionTree> front;
  {
    // The lock covers only the copying into front; the rest works on those copies, so writers are
    // not held up by it.
    SharedLock lock = lockShared();
    if (tree_.empty() || k == 0) return nullptr;
    front = std::make_shared<DecisionTree>(k, dimension(), m, -1);
    const DesignStatus status = educated();
    for (const DesignArchiveEntry& e : tree_) {
      if (!eligible(e)) continue;
      const Eigen::VectorXd criteria = d_ > 0 ? e.f : violations(e.c);
      front->insert(criteria.data(), e.x.data(), m > 0 ? e.c.data() : nullptr, status, false);
    }
  }
  if (front->size() == 0) return nullptr;
  auto result = std::make_shared<LightDesignArchive>(dimension(), capacity(), optionChunk(*options_));
  DecisionTree::LeafIterator nodes(front);
  while (const DecisionTree::Node* node = nodes.next()) {
    DesignArchiveEntry e(
        Eigen::Map<const Eigen::VectorXd>(node->x.data(), dimension()),
        Eigen::Map<const Eigen::VectorXd>(node->f.data(), k),
        m > 0 ? Eigen::VectorXd(Eigen::Map<const Eigen::VectorXd>(node->extra.data(), m)) : Eigen::VectorXd());
    // With tolerances given, a design for which tryInsert finds a match among those already in
    // result is left out. The front is thus thinned in the order of its nodes, and the earlier
    // design stays.
    if (tolerances && result->tryInsert(e, *tolerances, factor, 0).status.value() != LightDesignArchive::NOT_FOUND) {
      continue;
    }
    // A full result takes no further designs; it is not reduced to make room.
    if (result->size() < result->capacity()) result->insert(e);
  }
  if (d_ == 0) {
    // The objective values held violations.
    ExclusiveLock lock = result->lockExclusive();
    // The tree hands out its entries as const, hence the cast to empty f in place.
    for (const DesignArchiveEntry& e : result->tree_) const_cast<DesignArchiveEntry&>(e).f.resize(0);
  }
  return result;
}

}  // namespace opt
}  // namespace qx

namespace qx {
namespace opt {

namespace {

// Serves as the relative width below which a coordinate is frozen, as the smallest relative step
// and as the lowest trust that placeFrame returns.
constexpr double kFrameEpsilon = 1.1920928955078125e-7;

}  // namespace

// The largest |a - b| / (|c| + |d| + epsilon) over the elements, and 0 for empty vectors. With a =
// 1, b = 1.5, c = 1, d = 1.5 and a negligible epsilon it is 0.5 / 2.5 = 0.2. A positive epsilon
// keeps the quotient finite where c and d are both zero.
double maxRelativeDifference(const StridedVector& a, const StridedVector& b, const StridedVector& c,
                             const StridedVector& d, double epsilon) {
  // A new text: the four vectors are compared element by element.
  if (b.size() != a.size() || c.size() != a.size() || d.size() != a.size()) {
    throw Exception("Vectors of different lengths compared");
  }
  double largest = 0;
  for (Eigen::Index i = 0; i < a.size(); ++i) {
    const double q = std::fabs(a[i] - b[i]) / (std::fabs(c[i]) + std::fabs(d[i]) + epsilon);
    largest = i == 0 ? q : std::max(largest, q);
  }
  return largest;
}

// Moves x so that a step of the frame's size fits between the bounds on both sides, and lowers
// trust where the box is too narrow for it. It returns the distance moved, leaving out the frozen
// coordinates. With freezeOnly it only fills frozen and frozenCount and returns 0, with x and
// trust unchanged.
double DesignArchive::placeFrame(Eigen::VectorXd& x, const Eigen::VectorXd& lower, const Eigen::VectorXd& upper,
                                 const Eigen::VectorXd& minimalSteps, double& trust,
                                 std::shared_ptr<const Eigen::VectorXd> scales,
                                 std::shared_ptr<const Eigen::MatrixXd> directions, std::vector<bool>& frozen,
                                 int32_t& frozenCount, bool freezeOnly) const {
  const Eigen::Index n = dimension();
  // A new text: the frame needs every vector in the archive's dimension.
  if (x.size() != n || lower.size() != n || upper.size() != n || minimalSteps.size() != n ||
      (directions && directions->rows() != n) || (directions && scales && scales->size() != directions->cols())) {
    throw Exception("Frame of a wrong dimension");
  }
  frozen.assign(size_t(n), false);
  frozenCount = 0;
  for (Eigen::Index i = 0; i < n; ++i) {
    // Bounds [5, 5] give 0 and freeze the coordinate; [0, 1] give 1 and leave it free.
    const double r = (upper[i] - lower[i]) / std::max(lower[i] + upper[i], 1.0);
    if (std::fabs(r) <= kFrameEpsilon) {
      frozen[size_t(i)] = true;
      ++frozenCount;
    }
  }
  if (freezeOnly) return 0;
  // How far the frame reaches along coordinate l for a unit step: 1 without directions, otherwise
  // the largest scaled component. Components 0.6 and 0.8 with scales 2 and 1 give 1.2.
  const auto extent = [&](Eigen::Index l) {
    if (!directions) return 1.0;
    double u = 0;
    for (Eigen::Index k = 0; k < directions->cols(); ++k) {
      u = std::max(u, std::fabs((*directions)(l, k)) * (scales ? (*scales)[k] : 1.0));
    }
    return u;
  };
  double moveSum = 0;
  // The first pass moves x and lowers trust. The second leaves x where it is and only lowers trust
  // further, since the norm of x and the trust may have changed after a coordinate was handled.
  for (int pass = 0; pass < 2; ++pass) {
    const double trustBefore = trust;
    for (Eigen::Index l = 0; l < n; ++l) {
      const double mid = (lower[l] + upper[l]) / 2;
      // Frozen coordinates sit at their midpoint and are skipped in both passes: their empty
      // interval says nothing about the trust of the others.
      if (frozen[size_t(l)]) {
        if (pass == 0) x[l] = mid;
        continue;
      }
      const double u = extent(l);
      const double v = std::max(std::fabs(x[l]), 1.0) * kFrameEpsilon;
      // The step needed on each side: the trust scaled by the frame's extent and the size of x,
      // but no less than the minimal step or the relative epsilon step.
      const double h = std::max(std::max(minimalSteps[l], v), trust * u * std::max(x.norm(), 1.0));
      const double dl = x[l] - lower[l], du = upper[l] - x[l];
      if (std::min(dl, du) >= h) continue;
      double g = mid;
      // Only the upper side is too short: x goes to upper - h if the lower side still has room for
      // h from there, otherwise to the midpoint. In [0, 1] with x = 0.95, h = 0.1 moves x to 0.9,
      // while h = 0.6 moves it to 0.5. If both sides are too short, g stays at the midpoint.
      if (h > du && h <= dl) {
        g = h <= (upper[l] - h) - lower[l] ? upper[l] - h : mid;
      } else if (h <= du) {
        // The upper side has room here, so the lower one must be the short one; only a NaN can
        // lead to the exception.
        if (!(h > dl)) throw Exception("Should not happen");
        g = h <= upper[l] - (lower[l] + h) ? lower[l] + h : mid;
      }
      if (pass == 0) {
        moveSum += (x[l] - g) * (x[l] - g);
        x[l] = g;
      }
      // Trust is cut to what fits between g and the nearer bound. In the example with h = 0.6, for
      // a single coordinate with extent 1, it falls from 0.6 to 0.5.
      trust =
          std::min(trust, std::min(std::fabs(lower[l] - g), std::fabs(upper[l] - g)) / (std::max(x.norm(), 1.0) * u));
    }
    if (trust == trustBefore) break;
  }
  // Without this floor a point on or very near a bound could bring the trust down to zero.
  trust = std::max(trust, kFrameEpsilon);
  return std::sqrt(moveSum);
}

// Keeps pointers to out and to both radii, so these must outlive the collector.
DesignArchive::FramePointCollector::FramePointCollector(std::vector<DesignArchiveEntry>& out,
                                                        const Eigen::VectorXd& centre, const double* r0,
                                                        const double* r1, const Eigen::VectorXd& minimalSteps,
                                                        std::shared_ptr<const Eigen::VectorXd> scales,
                                                        std::shared_ptr<const Eigen::MatrixXd> directions)
    : out_(&out),
      centre_(centre),
      r0_(r0),
      r1_(r1),
      minimalSteps_(minimalSteps),
      scales_(std::move(scales)),
      directions_(std::move(directions)) {}

// Adds the entry to the output if its distance from the centre lies in [r0, r1], both ends
// included, and it is at least one minimal step away in some coordinate.
void DesignArchive::FramePointCollector::operator()(const DesignArchiveEntry& entry) {
  const Eigen::VectorXd d = entry.x - centre_;
  double rho = 0;
  if (!directions_) {
    rho = d.norm();
  } else if (scales_ && scales_->size() > 0) {
    // Distance in the frame's own axes: the offset is projected on each direction and divided by
    // that direction's scale. With unit axes and scales 2 and 1, the offset (2, 0) has distance 1.
    const Eigen::VectorXd g = (directions_->transpose() * d).cwiseQuotient(*scales_);
    rho = g.norm();
  }
  double steps = 0;
  // The largest offset in units of the minimal step. With steps of 0.01, the offset (0.005, 0.02)
  // gives 2 and passes, while the centre itself gives 0 and is refused even when r0 is 0.
  for (Eigen::Index l = 0; l < d.size(); ++l) steps = std::max(steps, std::fabs(d[l] / minimalSteps_[l]));
  if (*r0_ <= rho && rho <= *r1_ && steps >= 1) out_->push_back(entry);
}

// Replaces the content of out with copies of the stored designs that the collector accepts. A
// wrong dimension throws before out is cleared.
void DesignArchive::collectFramePoints(std::vector<DesignArchiveEntry>& out, const Eigen::VectorXd& centre, double r0,
                                       double r1, const Eigen::VectorXd& minimalSteps,
                                       std::shared_ptr<const Eigen::VectorXd> scales,
                                       std::shared_ptr<const Eigen::MatrixXd> directions) const {
  if (centre.size() != dimension() || minimalSteps.size() != dimension()) {
    throw Exception("Frame of a wrong dimension");
  }
  out.clear();
  // The radii are passed as addresses of this call's own parameters, so the collector must not be
  // kept beyond the call.
  FramePointCollector collector(out, centre, &r0, &r1, minimalSteps, std::move(scales), std::move(directions));
  SharedLock lock = lockShared();
  // The tree search limits the visit to the range r1 around the centre; the collector then applies
  // the inner radius, the scaled distance and the minimal steps.
  tree_.visitWithinRange(DesignArchiveEntry(centre), r1, [&collector](const DesignArchiveEntry& e) { collector(e); });
}

}  // namespace opt
}  // namespace qx
