/*
 * Keeps designs of which none dominates another, smaller objective values being better, in a tree
 * with one child slot per objective. An insertion first searches for a dominating or equal node,
 * then creates the new node, drops the nodes it dominates and hangs it below the root. When
 * designs have coordinates, a spatial index alongside the tree holds nearest-neighbour distances
 * and can refuse designs that lie too close to others. The tree mutex is taken before the spatial
 * mutex. Counts are published as atomics at the end of a change, so they can be read without a
 * lock.
 */
#include "opt/common/DecisionTree.h"

#include "opt/common/Numerics.h"
#include "opt/common/OptException.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>
#include <utility>

namespace qx {
namespace opt {

namespace {

// Serves as closeness bound for values, as tolerance of the tolerant dominance test and as the
// distance up to which two designs share one place in the index.
constexpr double kTiny = 2.220446049250313e-12;

bool finiteArray(const double* values, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    if (!Numerics::isFinite(values[i])) return false;
  }
  return true;
}

// The added 1 makes the bound absolute near zero and relative for large values: at 0 it is about
// 2.2e-12, at 1000 about 2.2e-9.
bool closeValues(double a, double b) { return std::fabs(a - b) <= (std::min(std::fabs(a), std::fabs(b)) + 1) * kTiny; }

double euclidean(const double* a, const double* b, int32_t n) {
  double sum = 0;
  for (int32_t i = 0; i < n; ++i) {
    const double d = a[i] - b[i];
    sum += d * d;
  }
  return std::sqrt(sum);
}

}  // namespace

// The spacing factor is the tangent of angle times a quarter turn: 0.5 gives about 1, and the cap
// just below 1 keeps the tangent finite and positive. An angle of 0 or less gives -1, which no
// distance can fall below. The closeness is 0.001 times the clamped angle squared, so 0.00025 for
// 0.5. The index is sized with at least 1 because it is built before the body rejects a negative
// n.
DecisionTree::DecisionTree(int32_t m, int32_t n, int32_t c, double angle)
    : m_(m),
      n_(n),
      c_(c),
      spacingFactor_(n == 0 || !(angle > 0) ? -1.0 : std::tan(std::min(angle, 0.9999998807907104) * 1.5707963265)),
      closeness_(n == 0 ? 0.0 : 0.001 * std::pow(std::min(std::max(angle, 0.0), 1.0), 2)),
      spatial_(size_t(std::max<int32_t>(n, 1))) {
  // A new text: a tree without responses or with negative sizes cannot order anything.
  if (m < 1 || n < 0 || c < 0) throw Exception("Illegal decision tree sizes");
}

DecisionTree::~DecisionTree() {
  // The index first, so that dropping the nodes refreshes no neighbours.
  spatial_.clear();
  // With the index empty, unregisterSpatial returns early and would leave these node pointers
  // behind.
  distances_.clear();
  removeSubtree(root_, nullptr);
}

double DecisionTree::dominanceTolerance() const { return tolerantPareto_ ? kTiny : 0.0; }

// Reads the value last published, without waiting for a running insertion. The counts are separate
// atomics, so two calls may straddle a change.
int32_t DecisionTree::size() const { return publishedNodes_.load(std::memory_order_acquire); }

int32_t DecisionTree::activeSize() const { return publishedActive_.load(std::memory_order_acquire); }

uint64_t DecisionTree::revision() const { return publishedRevision_.load(std::memory_order_acquire); }

// Runs at scope end. Callers declare it after the exclusive lock, so it is destroyed first and
// publishes while the lock is still held. The revision also advances when createNode has refused
// the design.
DecisionTree::PublishCounts::~PublishCounts() {
  tree.publishedNodes_.store(tree.nodeCount_, std::memory_order_release);
  tree.publishedActive_.store(tree.activeCount_, std::memory_order_release);
  tree.publishedRevision_.fetch_add(1, std::memory_order_acq_rel);
}

double DecisionTree::sumNearest() const {
  boost::shared_lock<qx::opt::SharedMutex> lock(spatialMutex_);
  return sumNearest_;
}

uint64_t DecisionTree::neighbourSearches() const {
  return searches_.load(std::memory_order_relaxed);
}

size_t DecisionTree::spatialSize() const {
  boost::shared_lock<qx::opt::SharedMutex> lock(spatialMutex_);
  return spatial_.size();
}

void DecisionTree::classify(bool& dominated, const Node*& equal, const double* f, const Node* start,
                            double tolerance) const {
  dominated = false;
  equal = nullptr;
  if (!start) return;
  // Non-finite objectives count as dominated, so callers turn them away without a separate case.
  if (!finiteArray(f, m_)) {
    dominated = true;
    return;
  }
  const double t = tolerance >= 0 ? tolerance : dominanceTolerance();
  std::vector<const Node*> stack{start};
  while (!stack.empty()) {
    const Node* node = stack.back();
    stack.pop_back();
    const Numerics::ParetoStatusEnum r = Numerics::comparePareto(node->f.data(), f, m_, t).value();
    if (r == Numerics::PARETO_EQUIVALENT) {
      equal = node;
      return;
    }
    if (r == Numerics::PARETO_FIRST_DOMINATES) {
      dominated = true;
      return;
    }
    if (node->childCount == 0) continue;
    // Reversed, so that slot 0 is searched first.
    for (int32_t i = m_ - 1; i >= 0; --i) {
      // Whatever hangs in slot i is at least node->f[i] in objective i. If f[i] is smaller,
      // nothing there can dominate or equal f, and the whole branch is skipped.
      if (f[i] >= node->f[size_t(i)] && node->children[size_t(i)]) stack.push_back(node->children[size_t(i)]);
    }
  }
}

bool DecisionTree::insert(const double* f, const double* x, const double* extra, const DesignStatus& status, bool force,
                          NodeHandler* handler) {
  // A new text: a tree with coordinates needs them with every vector.
  if (n_ > 0 && !x) throw Exception("Decision tree insertion without coordinates");
  if (!finiteArray(f, m_) || (n_ > 0 && !finiteArray(x, n_)) || (c_ > 0 && extra && !finiteArray(extra, c_))) {
    return false;
  }
  return insertFinite(f, x, extra, status, force, handler);
}

bool DecisionTree::insertFinite(const double* f, const double* x, const double* extra, const DesignStatus& status,
                                bool force, NodeHandler* handler) {
  if (n_ > 0 && !x) throw Exception("Decision tree insertion without coordinates");
  boost::upgrade_lock<qx::opt::SharedMutex> lock(treeMutex_);
  // Only an INFEASIBLE design can be refused for its spacing to the others; any other status is
  // forced in.
  const bool effectiveForce = status.kind == DesignStatus::INFEASIBLE ? force : true;
  if (!root_) {
    boost::upgrade_to_unique_lock<qx::opt::SharedMutex> exclusive(lock);
    const PublishCounts publish{*this};
    root_ = createNode(f, x, extra, status, effectiveForce);
    return root_ != nullptr;
  }
  bool dominated = false;
  const Node* equalNode = nullptr;
  classify(dominated, equalNode, f, root_);
  if (equalNode) {
    boost::upgrade_to_unique_lock<qx::opt::SharedMutex> exclusive(lock);
    const PublishCounts publish{*this};
    Node* e = const_cast<Node*>(equalNode);
    if (handler) handler->handle(e);
    // The index finds an entry by coordinates that point into the node, so the entry must go
    // before x is overwritten.
    unregisterSpatial(e);
    std::copy(f, f + m_, e->f.begin());
    if (n_ > 0) std::copy(x, x + n_, e->x.begin());
    if (c_ > 0) {
      if (extra) {
        std::copy(extra, extra + c_, e->extra.begin());
      } else {
        std::fill(e->extra.begin(), e->extra.end(), 0.0);
      }
    }
    // Needs the old status, so it comes before the assignment.
    activeCount_ += (counts(status) ? 1 : 0) - (counts(e->status) ? 1 : 0);
    e->status = status;
    // If another design already sits at these coordinates, the node stays in the tree without an
    // index entry; unregisterSpatial copes with that.
    registerSpatial(e, true);
    return true;
  }
  if (dominated) return false;
  boost::upgrade_to_unique_lock<qx::opt::SharedMutex> exclusive(lock);
  const PublishCounts publish{*this};
  // Created before anything is dropped: a refusal leaves the tree as it was, but the spacing is
  // also measured against designs that this one would displace.
  Node* u = createNode(f, x, extra, status, effectiveForce);
  if (!u) return false;
  removeDominated(u, root_, handler);
  // The new design may have dominated the whole tree, in which case root_ is now null.
  if (root_) {
    placeBelow(u, root_);
  } else {
    root_ = u;
  }
  return true;
}

DecisionTree::Node* DecisionTree::createNode(const double* f, const double* x, const double* extra,
                                             const DesignStatus& status, bool force) {
  std::unique_ptr<Node> node(new Node);
  node->f.assign(f, f + m_);
  if (n_ > 0) node->x.assign(x, x + n_);
  if (c_ > 0) {
    if (extra) {
      node->extra.assign(extra, extra + c_);
    } else {
      node->extra.assign(size_t(c_), 0.0);
    }
  }
  node->status = status;
  // Registration comes last because it stores pointers to the node in the index. After either
  // refusal the node is freed and no count has changed.
  if (!passesSpacing(node.get()) || !registerSpatial(node.get(), force)) return nullptr;
  ++nodeCount_;
  if (counts(status)) ++activeCount_;
  return node.release();
}

// Refuses a design whose status does not count when it nearly coincides with its nearest
// neighbour. The limit grows with the midpoint's projection on the line between the two: with
// closeness 0.00025, coordinates 100 and 100.02 give a limit of about 0.025 and fail, while 0 and
// 0.02 give 0.00025 and pass.
bool DecisionTree::passesSpacing(const Node* node) const {
  if (!spatialIndexInUse() || counts(node->status)) return true;
  boost::shared_lock<qx::opt::SharedMutex> lock(spatialMutex_);
  if (spatial_.empty()) return true;
  searches_.fetch_add(1, std::memory_order_relaxed);
  const auto nearest = spatial_.findNearest(SpatialEntry{nullptr, node->x.data(), 0});
  const double d = nearest.second;
  if (d <= kTiny) return false;
  const double* y = nearest.first->x;
  double b = 0;
  for (int32_t i = 0; i < n_; ++i) b += ((node->x[size_t(i)] + y[i]) / 2) * ((node->x[size_t(i)] - y[i]) / d);
  return d >= std::max(std::fabs(b), 1.0) * closeness_;
}

void DecisionTree::setDistance(SpatialEntry& entry, double distance) {
  // The set is ordered by distance, so the pair has to be removed under its old value before the
  // entry changes.
  distances_.erase({entry.distance, entry.node});
  entry.distance = distance;
  distances_.insert({distance, entry.node});
}

// Gives the node an index entry holding the distance to its nearest neighbour, or 0 if it is the
// first. Force lifts the spacing test but not the refusal of coinciding designs. With a mean
// nearest distance of 1 and a factor of about 1, an unforced design 0.9 away whose status does not
// count is refused.
bool DecisionTree::registerSpatial(const Node* node, bool force) {
  if (!spatialIndexInUse()) return true;
  boost::unique_lock<qx::opt::SharedMutex> lock(spatialMutex_);
  const SpatialEntry key{node, node->x.data(), 0};
  const size_t k = spatial_.size();
  double d = 0;
  if (k > 0) {
    searches_.fetch_add(1, std::memory_order_relaxed);
    d = spatial_.findNearest(key).second;
    if (d <= kTiny) return false;
    if (!force && !counts(node->status) && d <= (sumNearest_ / double(k)) * spacingFactor_) return false;
  }
  sumNearest_ += d;
  spatial_.insert(SpatialEntry{node, node->x.data(), d});
  distances_.insert({d, node});
  const double mean = sumNearest_ / double(k + 1);
  // Entries now closest to the new design must shrink. With 0 and 1 indexed, adding 1.4 first
  // makes the sum 2.4; design 1 then goes from 1 to 0.4 and the sum becomes 1.8.
  if (k + 1 > 1) refreshNeighbours(node->x.data(), std::max(d, 2 * mean), node, true);
  return true;
}

void DecisionTree::unregisterSpatial(const Node* node) {
  if (!spatialIndexInUse()) return;
  boost::unique_lock<qx::opt::SharedMutex> lock(spatialMutex_);
  if (spatial_.empty()) return;
  // Only the node's own entry: a node refused a place of its own has none.
  searches_.fetch_add(1, std::memory_order_relaxed);
  const auto found = spatial_.findNearestIf(SpatialEntry{node, node->x.data(), 0}, kTiny,
                                            [node](const SpatialEntry& e) { return e.node == node; });
  if (found.first == spatial_.end()) return;
  const double own = found.first->distance;
  const double mean = sumNearest_ / double(spatial_.size());
  // Clamped because rounding in repeated additions and subtractions could leave a small negative
  // sum.
  sumNearest_ = std::max(0.0, sumNearest_ - own);
  distances_.erase({own, node});
  const std::vector<double> x = node->x;
  spatial_.erase(found.first);
  if (!spatial_.empty()) refreshNeighbours(x.data(), mean > 0 ? std::max(own, 2 * mean) : 0.0, node, false);
}

void DecisionTree::refreshNeighbours(const double* x, double near, const Node* changed, bool inserted) {
  // Every entry holds the distance to its nearest other entry. An insertion can only bring
  // an entry's neighbour nearer, to the new design itself; a removal changes only the
  // entries whose nearest neighbour lay exactly as far as the removed design. Such an entry
  // lies within its own distance of the change: within the box of near when that distance
  // is at most near, else it is one of the few entries whose distance exceeds near, each
  // looked at on its own. A search of the index for every entry within the largest distance
  // of the change made each change cost the index's size times a search.
  const SpatialEntry at{changed, x, 0};
  // At most kFarEntries entries are looked at on their own: the box grows to the distance
  // of the last of them.
  constexpr int kFarEntries = 128;
  {
    // Skips the 128 largest distances; raising near to the next one leaves at most 128 entries
    // beyond it.
    auto it = distances_.rbegin();
    for (int k = 0; k < kFarEntries && it != distances_.rend(); ++k) ++it;
    if (it != distances_.rend()) near = std::max(near, it->first);
  }
  std::vector<SpatialEntry*> candidates;
  std::unordered_set<const Node*> seen;
  if (near > 0) {
    spatial_.visitWithinRange(at, near, [&](const SpatialEntry& e) {
      candidates.push_back(const_cast<SpatialEntry*>(&e));
      seen.insert(e.node);
    });
  }
  // Copied out first, since setDistance changes distances_ further down.
  std::vector<std::pair<double, const Node*>> far;
  for (auto it = distances_.rbegin(); it != distances_.rend() && it->first > near; ++it)
    if (!seen.count(it->second)) far.push_back(*it);
  for (const auto& f : far) {
    // Only an entry that the change concerns is looked up in the index.
    const Node* node = f.second;
    if (node == changed) continue;
    const SpatialEntry key{node, node->x.data(), 0};
    const double toChanged = spatial_.distance(key, at);
    if (inserted ? !(toChanged < f.first) : toChanged != f.first) continue;
    searches_.fetch_add(1, std::memory_order_relaxed);
    const auto found = spatial_.findNearestIf(key, kTiny, [node](const SpatialEntry& e) { return e.node == node; });
    if (found.first != spatial_.end()) candidates.push_back(const_cast<SpatialEntry*>(&*found.first));
  }
  for (SpatialEntry* candidate : candidates) {
    SpatialEntry& entry = *candidate;
    const Node* self = entry.node;
    // The new design's own distance was found as it was placed.
    if (self == changed) continue;
    const double toChanged = spatial_.distance(entry, at);
    double nearest = entry.distance;
    bool found = true;
    if (inserted) {
      // A distance of 0: the entry was alone.
      if (entry.distance == 0 || toChanged < entry.distance) nearest = toChanged;
    } else if (toChanged == entry.distance) {
      searches_.fetch_add(1, std::memory_order_relaxed);
      const auto other = spatial_.findNearestIf(entry, std::numeric_limits<double>::max(),
                                                [self](const SpatialEntry& e) { return e.node != self; });
      found = other.first != spatial_.end();
      nearest = found ? other.second : 0.0;
    }
    if (nearest == entry.distance && found) continue;
    // If no other entry is left, the remaining one is alone again, with distance 0 and sum 0.
    sumNearest_ = found ? std::max(0.0, nearest + sumNearest_ - entry.distance) : 0.0;
    setDistance(entry, nearest);
  }
}

// Returns the first objective in which v is not smaller than the node. For a node (2, 5), the
// vector (3, 1) goes to slot 0 and (1, 6) to slot 1, so everything in slot 1 is below 2 in the
// first objective.
int32_t DecisionTree::childSlot(const double* v, const Node* node) const {
  for (int32_t i = 0; i < m_; ++i) {
    if (v[i] >= node->f[size_t(i)]) return i;
  }
  // Only a vector that dominates the node gets here; the last slot keeps it in the tree.
  return m_ - 1;
}

void DecisionTree::detach(Node* node) {
  Node* parent = node->parent;
  if (!parent) return;
  parent->children[size_t(node->slot)] = nullptr;
  // The array goes with the last child, so a childCount of 0 means there is no array to index; the
  // walks test the count first.
  if (--parent->childCount == 0) parent->children.reset();
  node->parent = nullptr;
  node->slot = -1;
}

void DecisionTree::attach(Node* node, Node* parent, int32_t slot) {
  if (!parent->children) {
    parent->children.reset(new Node*[size_t(m_)]);
    std::fill(parent->children.get(), parent->children.get() + m_, nullptr);
  }
  parent->children[size_t(slot)] = node;
  ++parent->childCount;
  node->parent = parent;
  node->slot = slot;
}

// Walks down by childSlot until a slot is free, then moves this one node there. Its children do
// not get fresh slots, so they must have been moved before. Start must lie outside the node's own
// subtree.
void DecisionTree::placeBelow(Node* node, Node* start) {
  Node* at = start;
  for (;;) {
    const int32_t i = childSlot(node->f.data(), at);
    if (at->children && at->children[size_t(i)]) {
      at = at->children[size_t(i)];
      continue;
    }
    detach(node);
    attach(node, at, i);
    return;
  }
}

// Slots are relative to the node above, so under a new target each node must find its place by its
// own values. Children go first, which leaves every node childless when its turn comes.
void DecisionTree::reinsertBelow(Node* subtree, Node* target) {
  // Post-order (children by slot before their parent), listed before anything moves.
  std::vector<Node*> order;
  std::vector<std::pair<Node*, int32_t>> stack{{subtree, 0}};
  while (!stack.empty()) {
    auto& top = stack.back();
    Node* node = top.first;
    int32_t& slot = top.second;
    while (slot < m_ && !(node->children && node->children[size_t(slot)])) ++slot;
    if (slot < m_) {
      // The slot is advanced before the push, which may reallocate the stack and invalidate both
      // references.
      Node* child = node->children[size_t(slot++)];
      stack.push_back({child, 0});
    } else {
      order.push_back(node);
      stack.pop_back();
    }
  }
  for (Node* node : order) placeBelow(node, target);
}

// Visits children before their parent, so a node's subtree is settled by the time it is judged
// itself. The descended flag stops a successor that moved into a dropped child's slot from being
// walked again.
void DecisionTree::removeDominated(const Node* u, Node* start, NodeHandler* handler) {
  struct Frame {
    Node* node;
    int32_t slot;
    bool descended;
  };
  const double tolerance = dominanceTolerance();
  std::vector<Frame> stack{{start, 0, false}};
  while (!stack.empty()) {
    Frame& top = stack.back();
    Node* node = top.node;
    if (top.slot < m_ && node->childCount > 0) {
      const int32_t i = top.slot;
      Node* child = node->children[size_t(i)];
      if (child && !top.descended) {
        top.descended = true;
        stack.push_back({child, 0, false});
        continue;
      }
      top.descended = false;
      // Later slots hold only values below node->f[i] in objective i. If u is larger there it
      // cannot dominate any of them: for u = (3, 1) and node (2, 5), slot 1 is skipped.
      top.slot = u->f[size_t(i)] > node->f[size_t(i)] ? m_ : i + 1;
      continue;
    }
    stack.pop_back();
    if (Numerics::comparePareto(u->f.data(), node->f.data(), m_, tolerance).value() ==
        Numerics::PARETO_FIRST_DOMINATES) {
      dropNode(node, handler);
    }
  }
}

// The first child takes over the node's place and the subtrees of the other children are sorted in
// below it. All of them fit under the parent's slot, as they already lay below the node.
void DecisionTree::dropNode(Node* node, NodeHandler* handler) {
  Node* parent = node->parent;
  const int32_t slot = node->slot;
  if (node->childCount > 0) {
    int32_t first = 0;
    while (!node->children[size_t(first)]) ++first;
    Node* successor = node->children[size_t(first)];
    for (int32_t i = first + 1; i < m_; ++i) {
      if (node->children && node->children[size_t(i)]) reinsertBelow(node->children[size_t(i)], successor);
    }
    detach(successor);
    if (parent) {
      // The parent's childCount stays as it is, because one child replaces another in the same
      // slot.
      parent->children[size_t(slot)] = successor;
      successor->parent = parent;
      successor->slot = slot;
    } else {
      root_ = successor;
    }
  } else if (parent) {
    detach(node);
  } else {
    root_ = nullptr;
  }
  node->parent = nullptr;
  freeNode(node, handler);
}

// The node must already be unlinked. The handler sees it intact and must not keep the pointer, as
// the node is deleted here.
void DecisionTree::freeNode(Node* node, NodeHandler* handler) {
  if (handler) handler->handle(node);
  unregisterSpatial(node);
  --nodeCount_;
  if (counts(node->status)) --activeCount_;
  delete node;
}

// Lists the nodes first, since freeing them destroys the child arrays the walk reads. The link
// from a parent, or root_, is left to the caller.
void DecisionTree::removeSubtree(Node* node, NodeHandler* handler) {
  if (!node) return;
  std::vector<Node*> order;
  std::vector<std::pair<Node*, int32_t>> stack{{node, 0}};
  while (!stack.empty()) {
    auto& top = stack.back();
    Node* current = top.first;
    int32_t& slot = top.second;
    while (slot < m_ && !(current->children && current->children[size_t(slot)])) ++slot;
    if (slot < m_) {
      Node* child = current->children[size_t(slot++)];
      stack.push_back({child, 0});
    } else {
      order.push_back(current);
      stack.pop_back();
    }
  }
  for (Node* current : order) {
    current->children.reset();
    current->childCount = 0;
    freeNode(current, handler);
  }
}

// Matches f and x within the closeness bound, descending with the same slot rule as classify. A
// node that dominates f ends its branch, because a stored design is not dominated by another.
DecisionTree::Node* DecisionTree::findExactNode(const double* f, const double* x) const {
  if (!root_) return nullptr;
  std::vector<Node*> stack{root_};
  while (!stack.empty()) {
    Node* node = stack.back();
    stack.pop_back();
    bool close = true;
    for (int32_t i = 0; i < m_ && close; ++i) close = closeValues(node->f[size_t(i)], f[i]);
    for (int32_t i = 0; i < n_ && close; ++i) close = closeValues(node->x[size_t(i)], x[i]);
    if (close) return node;
    if (node->childCount == 0 ||
        Numerics::comparePareto(node->f.data(), f, m_, 0.0).value() == Numerics::PARETO_FIRST_DOMINATES) {
      continue;
    }
    for (int32_t i = m_ - 1; i >= 0; --i) {
      if (f[i] >= node->f[size_t(i)] && node->children[size_t(i)]) stack.push_back(node->children[size_t(i)]);
    }
  }
  return nullptr;
}

// Looks at every node instead of the index, so nodes without an index entry are found too. On a
// tie the first in preorder wins; an empty tree gives null.
DecisionTree::Node* DecisionTree::findNearestByX(const double* x) const {
  const Node* best = nullptr;
  double bestDistance = 0;
  for (const Node* node = root_; node; node = preorderNext(node, m_)) {
    const double d = euclidean(node->x.data(), x, n_);
    if (!best || d < bestDistance) {
      best = node;
      bestDistance = d;
    }
  }
  return const_cast<Node*>(best);
}

// Changes only the status. With coordinates and a positive step the nearest design by x is taken,
// whatever its f; otherwise f and x must match. The validator may alter the proposed status or
// reject it. It runs under the tree's upgrade lock, so it must not insert into the same tree.
bool DecisionTree::updateProperty(const double* f, const double* x, const DesignStatus& proposed,
                                  ChangePropertyValidatorInterface* validator, double step) {
  if (n_ > 0 && !x) throw Exception("Decision tree insertion without coordinates");
  if (!validator || !finiteArray(f, m_) || (n_ > 0 && !finiteArray(x, n_))) return false;
  boost::upgrade_lock<qx::opt::SharedMutex> lock(treeMutex_);
  Node* node = n_ >= 1 && step > 0 ? findNearestByX(x) : findExactNode(f, x);
  if (!node) return false;
  DesignStatus copy = proposed;
  if (!validator->validateChange(m_, node->f.data(), n_, node->x.data(), c_, node->extra.data(), node->status, copy)) {
    return false;
  }
  boost::upgrade_to_unique_lock<qx::opt::SharedMutex> exclusive(lock);
  const PublishCounts publish{*this};
  activeCount_ += (counts(copy) ? 1 : 0) - (counts(node->status) ? 1 : 0);
  node->status = copy;
  return true;
}

// Needs no stack: from a node without children it climbs by parent and slot to the next sibling
// branch. Null marks the end of the whole tree.
const DecisionTree::Node* DecisionTree::preorderNext(const Node* node, int32_t m) {
  if (node->childCount > 0) {
    for (int32_t i = 0; i < m; ++i) {
      if (node->children[size_t(i)]) return node->children[size_t(i)];
    }
  }
  while (node->parent) {
    const Node* parent = node->parent;
    for (int32_t s = node->slot + 1; s < m; ++s) {
      if (parent->children[size_t(s)]) return parent->children[size_t(s)];
    }
    node = parent;
  }
  return nullptr;
}

// Holds the tree and a lock on its mutex while it lives, so a thread must not insert into the tree
// while it keeps an iterator of its own.
DecisionTree::LeafIterator::LeafIterator(std::shared_ptr<DecisionTree> tree)
    : tree_(std::move(tree)), lock_(tree_->treeMutex_), next_(tree_->root_) {}

// Yields inner nodes as well as leaves, in preorder, and keeps returning null once the end is
// reached.
const DecisionTree::Node* DecisionTree::LeafIterator::next() {
  const Node* current = next_;
  if (current) next_ = preorderNext(current, tree_->m_);
  return current;
}

}  // namespace opt
}  // namespace qx
