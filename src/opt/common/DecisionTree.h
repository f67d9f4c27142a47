#pragma once
// A set of mutually non-dominated response vectors (all minimised), each with its design
// x, c further values and a status, arranged as a dominance tree: a node has up to m
// children, and child slot i holds nodes better than the node in the responses before i
// and not better in response i. Inserting a vector that a node dominates is refused; one
// that dominates nodes removes them; one equal to a node's vector replaces that node's
// data. An optional spatial index (a k-d tree over the designs) keeps infeasible designs
// apart.
//
// Every walk over the tree is iterative, so a tree that degenerates into a chain costs
// time, never stack.
//
// Locks: the tree lock (upgradeable) before the spatial lock, never the other way round.
// insert and updateProperty hold the tree lock for upgrade while searching and exclusively
// while changing nodes; iterators hold it shared. size and activeSize take no lock: they
// read the counts that each change publishes as it completes, under the exclusive lock.
// A thread must not insert or update while it holds an iterator of the same tree.

#include "opt/common/KDTree.h"
#include "opt/common/UserProblemInterface.h"

#include "opt/common/SharedMutex.h"

#include <atomic>
#include <cstdint>
#include <set>
#include <memory>
#include <utility>
#include <vector>

namespace qx {
namespace opt {

class DecisionTree {
 public:
  struct Node {
    std::vector<double> f;
    std::vector<double> x;
    std::vector<double> extra;
    DesignStatus status;
    int32_t childCount = 0;
    std::unique_ptr<Node*[]> children;  // m slots while the node has children
    Node* parent = nullptr;
    int32_t slot = -1;
  };

  class ChangePropertyValidatorInterface {
   public:
    virtual ~ChangePropertyValidatorInterface() = default;
    // May rewrite proposed; the tree stores it as left here when this returns true.
    virtual bool validateChange(int32_t m, const double* f, int32_t n, const double* x, int32_t c, const double* extra,
                                const DesignStatus& current, DesignStatus& proposed) = 0;
  };

  class NodeHandler {
   public:
    virtual ~NodeHandler() = default;
    // Called just before the tree drops a node or overwrites its data.
    virtual void handle(const Node* node) = 0;
  };

  // Visits every node once in pre-order (node, then its children by slot), holding the
  // tree lock shared for its lifetime.
  class LeafIterator {
   public:
    explicit LeafIterator(std::shared_ptr<DecisionTree> tree);
    const Node* next();

   private:
    std::shared_ptr<DecisionTree> tree_;
    boost::shared_lock<qx::opt::SharedMutex> lock_;
    const Node* next_;
  };

  DecisionTree(int32_t m, int32_t n, int32_t c, double angle);
  DecisionTree(const DecisionTree&) = delete;
  DecisionTree& operator=(const DecisionTree&) = delete;
  ~DecisionTree();

  int32_t responses() const { return m_; }
  int32_t dimension() const { return n_; }
  int32_t extraCount() const { return c_; }
  bool spatialIndexInUse() const { return spacingFactor_ >= 0 && n_ != 0; }

  bool insert(const double* f, const double* x, const double* extra, const DesignStatus& status, bool force,
              NodeHandler* handler = nullptr);
  // As insert, for f, x and extra that the caller has found finite.
  bool insertFinite(const double* f, const double* x, const double* extra, const DesignStatus& status, bool force,
                    NodeHandler* handler = nullptr);
  bool updateProperty(const double* f, const double* x, const DesignStatus& proposed,
                      ChangePropertyValidatorInterface* validator, double step);
  // dominated: some node below start dominates f; equal: a node whose vector equals f.
  // Takes no lock.
  void classify(bool& dominated, const Node*& equal, const double* f, const Node* start, double tolerance = -1) const;
  // Drops the node and its subtree (post-order) without unlinking it from its parent;
  // takes no lock.
  void removeSubtree(Node* node, NodeHandler* handler);

  int32_t size() const;
  int32_t activeSize() const;
  // Grows with every change of the nodes (insertion, replacement, removal, a new status), as
  // the counts are published; takes no lock.
  uint64_t revision() const;
  const Node* root() const { return root_; }
  // The sum of the nearest-neighbour distances of the spatial entries and their number.
  double sumNearest() const;
  size_t spatialSize() const;
  // The searches of the spatial index made so far: one for each design placed, refused or
  // removed, one for each entry whose nearest neighbour a removal took away, and one for
  // each entry far from its neighbours whose distance a change moves.
  uint64_t neighbourSearches() const;

 private:
  struct SpatialEntry {
    const Node* node;
    const double* x;
    double distance;
  };
  struct SpatialCoordinate {
    double operator()(const SpatialEntry& e, int i) const { return e.x[i]; }
  };
  using SpatialIndex = KDTree::KDTree<SpatialEntry, SpatialCoordinate>;

  double dominanceTolerance() const;
  Node* createNode(const double* f, const double* x, const double* extra, const DesignStatus& status, bool force);
  bool passesSpacing(const Node* node) const;
  bool registerSpatial(const Node* node, bool force);
  void unregisterSpatial(const Node* node);
  // The nearest distances of the entries after the entry of changed (at x) was inserted or
  // removed: those within the box of near of x, and those whose own distance exceeds near.
  void refreshNeighbours(const double* x, double near, const Node* changed, bool inserted);
  void setDistance(SpatialEntry& entry, double distance);
  void removeDominated(const Node* u, Node* start, NodeHandler* handler);
  void dropNode(Node* node, NodeHandler* handler);
  void freeNode(Node* node, NodeHandler* handler);
  int32_t childSlot(const double* v, const Node* node) const;
  void detach(Node* node);
  void attach(Node* node, Node* parent, int32_t slot);
  void placeBelow(Node* node, Node* start);
  void reinsertBelow(Node* subtree, Node* target);
  Node* findExactNode(const double* f, const double* x) const;
  Node* findNearestByX(const double* x) const;
  static const Node* preorderNext(const Node* node, int32_t m);
  static bool counts(const DesignStatus& s) { return s.kind != DesignStatus::INFEASIBLE; }

  const int32_t m_;
  const int32_t n_;
  const int32_t c_;
  bool tolerantPareto_ = false;
  // Guarded by the tree lock; changes publish them when they complete (PublishCounts).
  int32_t nodeCount_ = 0;
  int32_t activeCount_ = 0;
  std::atomic<int32_t> publishedNodes_{0};
  std::atomic<int32_t> publishedActive_{0};
  std::atomic<uint64_t> publishedRevision_{0};
  // Declared after the exclusive lock of a change, so that it publishes before the unlock.
  struct PublishCounts {
    DecisionTree& tree;
    ~PublishCounts();
  };
  Node* root_ = nullptr;
  double spacingFactor_;
  double closeness_;
  mutable qx::opt::SharedMutex treeMutex_;
  double sumNearest_ = 0;
  // Counted also under the shared lock of the spacing test.
  mutable std::atomic<uint64_t> searches_{0};
  SpatialIndex spatial_;
  // The nearest-neighbour distances of the spatial entries with their nodes, exact keys: the
  // entries whose distance exceeds the neighbourhood of a change are read from its end.
  std::set<std::pair<double, const Node*>> distances_;
  mutable qx::opt::SharedMutex spatialMutex_;
};

}  // namespace opt
}  // namespace qx
