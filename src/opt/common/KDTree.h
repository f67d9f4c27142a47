#pragma once
// The system's k-d tree: values of any type keyed by K real coordinates read through an
// accessor, with K fixed when a tree is made. The splitting coordinate of a node at depth
// L (the root has depth 0) is L mod K; values with a smaller coordinate lie to the left,
// the others (equal ones included) to the right, and erasure may leave equal coordinates
// on the left, so every search treats an equal coordinate as lying on either side.
// Insertion follows the order of the values; only the bulk construction and rebalance()
// balance the tree.
//
// Every walk is iterative: a tree that degenerates into a chain (values inserted in a
// sorted order) costs time, never stack.
//
// The tree has no lock: its owner serialises access. Node positions (iterators) stay
// valid until their node is erased or the tree is cleared; rebalancing relinks nodes and
// keeps them.

#include "opt/common/OptException.h"

#include <boost/container/small_vector.hpp>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace qx {
namespace opt {
namespace KDTree {

// The distance term of one coordinate: the square of the difference.
template <class A, class B = A>
struct squared_difference {
  double operator()(const A& a, const B& b) const {
    const double d = static_cast<double>(a) - static_cast<double>(b);
    return d * d;
  }
};

// Reads coordinate i of a value through a plain function supplied by the tree's owner.
template <class T, class I = int, class V = double>
struct function_accessor {
  using result_type = V;
  using Function = V (*)(const T&, I);
  function_accessor(Function f = nullptr) : function(f) {}  // NOLINT: a function is an accessor
  V operator()(const T& value, I i) const { return function(value, i); }
  Function function;
};

// The links of a node; the tree's header is links alone. split is the node's value's
// coordinate on the node's splitting axis, kept with every change of the node's depth so
// that a descent reads it beside the links.
struct NodeLinks {
  NodeLinks* parent = nullptr;
  NodeLinks* left = nullptr;
  NodeLinks* right = nullptr;
  double split = 0.0;
};

template <class T>
struct _Node : NodeLinks {
  explicit _Node(const T& v) : value(v) {}
  T value;
};

// An axis-aligned box of K dimensions, bounds inclusive.
struct BoundingBox {
  explicit BoundingBox(size_t dimension) : lower(dimension), upper(dimension) {}
  std::vector<double> lower;
  std::vector<double> upper;
};

template <class T, class Accessor = function_accessor<T, int, double>, class Distance = squared_difference<double>,
          class Compare = std::less<double>, class Allocator = std::allocator<_Node<T>>>
class KDTree {
  using Node = _Node<T>;
  using NodeAllocator = typename std::allocator_traits<Allocator>::template rebind_alloc<Node>;
  using NodeTraits = std::allocator_traits<NodeAllocator>;

 public:
  using value_type = T;
  using node_type = Node;
  // The distance is the Euclidean one, which no single axis's difference exceeds.
  static constexpr bool kAxisBound = std::is_same<Distance, squared_difference<double>>::value;

  // In-order walk over the stored values; end() is the header.
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = const T*;
    using reference = const T&;

    const_iterator() = default;
    explicit const_iterator(const NodeLinks* node) : node_(node) {}
    reference operator*() const { return static_cast<const Node*>(node_)->value; }
    pointer operator->() const { return &**this; }
    const_iterator& operator++() {
      node_ = successor(node_);
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(const const_iterator& other) const { return node_ == other.node_; }
    bool operator!=(const const_iterator& other) const { return node_ != other.node_; }
    const NodeLinks* node() const { return node_; }

   private:
    const NodeLinks* node_ = nullptr;
  };
  using iterator = const_iterator;

  // An empty tree of dimension K (at least 1).
  explicit KDTree(size_t dimension, Accessor accessor = Accessor(), const Allocator& allocator = Allocator())
      : dimension_(checkedDimension(dimension)), accessor_(accessor), allocator_(allocator) {
    header_.left = header_.right = &header_;
  }
  // A balanced tree of the values of [first, last).
  template <class It>
  KDTree(It first, It last, size_t dimension, Accessor accessor = Accessor(), const Allocator& allocator = Allocator())
      : KDTree(dimension, accessor, allocator) {
    std::vector<T> values(first, last);
    build(values.begin(), values.end(), 0);
  }
  KDTree(const KDTree&) = delete;
  KDTree& operator=(const KDTree&) = delete;
  ~KDTree() { clear(); }

  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  size_t dimension() const { return dimension_; }
  const_iterator begin() const { return const_iterator(header_.left); }
  const_iterator end() const { return const_iterator(&header_); }

  // Where insertion links a value: the child of parent on the left or the right, at depth.
  // A search that records one gives it for the tree as it was searched.
  struct Slot {
    const NodeLinks* parent = nullptr;
    bool left = false;
    size_t depth = 0;
  };

  // Adds one node holding a copy of the value.
  const_iterator insert(const T& value) { return insertNode(createNode(value)); }
  // As insert, at the slot a search for the value recorded; the tree may not have changed
  // since (no insertion, erasure, rebalancing or clearing). Without a slot, as insert.
  const_iterator insert(const T& value, const Slot& slot) {
    if (!slot.parent || !root_) return insert(value);
    Node* node = createNode(value);
    linkChild(node, const_cast<NodeLinks*>(slot.parent), slot.left, axis(slot.depth));
    return const_iterator(node);
  }

 private:
  // Links a node without links into the tree, below the node its coordinates lead to.
  const_iterator insertNode(Node* node) {
    if (!root_) {
      node->left = node->right = nullptr;
      root_ = node;
      node->split = coordinate(node->value, 0);
      node->parent = &header_;
      header_.left = header_.right = node;
      ++count_;
      return const_iterator(node);
    }
    return insertBelow(node, root_, 0);
  }

  // As insertNode, from start (at depth), a node the node's descent from the root passes.
  const_iterator insertBelow(Node* node, NodeLinks* start, size_t depth) {
    const T& value = node->value;
    node->left = node->right = nullptr;
    NodeLinks* current = start;
    for (;; ++depth) {
      const size_t d = axis(depth);
      if (compare_(coordinate(value, d), current->split)) {
        if (!current->left) {
          current->left = node;
          if (header_.left == current) header_.left = node;
          break;
        }
        current = current->left;
      } else {
        if (!current->right) {
          current->right = node;
          if (header_.right == current) header_.right = node;
          break;
        }
        current = current->right;
      }
    }
    node->split = coordinate(value, axis(depth + 1));
    node->parent = current;
    ++count_;
    return const_iterator(node);
  }

 public:
  // Removes the node and destroys its value; other nodes keep their places in memory.
  void erase(const_iterator position) {
    NodeLinks* node = const_cast<NodeLinks*>(position.node());
    size_t depth = 0;
    for (const NodeLinks* p = node->parent; p != &header_; p = p->parent) ++depth;
    eraseNode(node, depth);
    destroyNode(static_cast<Node*>(node));
    --count_;
  }

  // The first node whose K coordinates all equal the value's, or end().
  const_iterator findExact(const T& value) const {
    const NodeLinks* current = root_;
    const NodeLinks* previous = &header_;
    size_t depth = 0;
    while (current) {
      const size_t d = axis(depth);
      const double v = coordinate(value, d);
      const double c = current->split;
      const NodeLinks* next = nullptr;
      bool rightAllowed = current->right && !compare_(v, c);
      if (previous == current->parent) {
        if (!compare_(c, v)) {
          if (matches(value, current, d)) return const_iterator(current);
          next = current->left;
        }
        if (!next && rightAllowed) next = current->right;
      } else if (previous == current->left && rightAllowed) {
        next = current->right;
      }
      if (!step(current, previous, depth, next)) break;
    }
    return end();
  }

  // The nearest stored value within maxDistance (Euclidean) and its distance; among values
  // at equal distance the one tested last, never the root. (end(), maxDistance) when none.
  // With a slot, also where insertion of the value would link it.
  std::pair<const_iterator, double> findNearest(const T& value, double maxDistance, Slot* slot = nullptr) const {
    return findNearestAtLeast(value, maxDistance, -std::numeric_limits<double>::infinity(), slot);
  }
  // The nearest stored value; (end(), 0) for an empty tree.
  std::pair<const_iterator, double> findNearest(const T& value) const {
    return nearest(
        value, 0.0, true, [](const T&) { return true; },
        [this, &value](const T& stored, double) { return distance(value, stored); });
  }
  // As findNearest with a maximal distance, among the values the predicate accepts.
  template <class Predicate>
  std::pair<const_iterator, double> findNearestIf(const T& value, double maxDistance, Predicate accept) const {
    return nearest(value, maxDistance, false, accept, [this, &value, &accept](const T& stored, double) {
      return accept(stored) ? distance(value, stored) : std::numeric_limits<double>::quiet_NaN();
    });
  }
  // As findNearestIf with a maximal distance among the values at a distance of at least
  // minimalDistance (the same value and the same distance), summing a value's distance
  // only as far as it can still compete with the nearest one found so far.
  std::pair<const_iterator, double> findNearestAtLeast(const T& value, double maxDistance, double minimalDistance,
                                                       Slot* slot = nullptr) const {
    auto atLeast = [this, &value, minimalDistance](const T& stored) {
      return distance(value, stored) >= minimalDistance;
    };
    return nearest(value, maxDistance, false, atLeast, [this, &value, minimalDistance](const T& stored, double bound) {
      // A partial sum beyond the bound's square (with a margin far above rounding) makes
      // the distance exceed the bound; near underflow or overflow every sum is finished.
      const bool early = bound >= 1e-150 && bound <= 1e150;
      const double limit = bound * bound * (1.0 + 1e-12);
      double sum = 0.0;
      for (size_t i = 0; i < dimension_; ++i) {
        sum += distance_(coordinate(value, i), coordinate(stored, i));
        if (early && (i & 7) == 7 && sum > limit) return std::numeric_limits<double>::quiet_NaN();
      }
      const double r = std::sqrt(sum);
      return r >= minimalDistance ? r : std::numeric_limits<double>::quiet_NaN();
    }, slot);
  }

  // Calls the visitor on every stored value inside the box of half-width R around the
  // value (bounds inclusive), in pre-order, and returns it.
  template <class Visitor>
  Visitor visitWithinRange(const T& value, double R, Visitor visitor) const {
    if (!root_) return visitor;
    BoundingBox query(dimension_);
    for (size_t i = 0; i < dimension_; ++i) {
      query.lower[i] = coordinate(value, i) - R;
      query.upper[i] = coordinate(value, i) + R;
    }
    BoundingBox pruning = query;
    // Stage of a frame: 0 arrived, 1 left side done, 2 in the left child, 3 right side done,
    // 4 in the right child.
    struct Frame {
      const NodeLinks* node;
      size_t depth;
      int stage;
      double saved;
    };
    std::vector<Frame> stack{{root_, 0, 0, 0.0}};
    // Enters the child with the pruning bound (upper or lower, coordinate d) moved to the
    // node's coordinate, when the query box still meets the pruning box.
    const auto enter = [&](size_t top, const NodeLinks* child, std::vector<double>& bounds, size_t d, double c,
                           int inChild) {
      if (!child) return;
      stack[top].saved = bounds[d];
      bounds[d] = c;
      if (intersects(query, pruning)) {
        stack[top].stage = inChild;
        stack.push_back({child, stack[top].depth + 1, 0, 0.0});
      } else {
        bounds[d] = stack[top].saved;
      }
    };
    while (!stack.empty()) {
      const size_t top = stack.size() - 1;
      const Frame frame = stack[top];
      const size_t d = axis(frame.depth);
      const double c = frame.node->split;
      switch (frame.stage) {
        case 0:
          if (inBox(frame.node, query)) visitor(static_cast<const Node*>(frame.node)->value);
          stack[top].stage = 1;
          enter(top, frame.node->left, pruning.upper, d, c, 2);
          break;
        case 2:
          pruning.upper[d] = frame.saved;
          stack[top].stage = 1;
          break;
        case 1:
          stack[top].stage = 3;
          enter(top, frame.node->right, pruning.lower, d, c, 4);
          break;
        case 4:
          pruning.lower[d] = frame.saved;
          stack.pop_back();
          break;
        default:
          stack.pop_back();
          break;
      }
    }
    return visitor;
  }

  template <class Visitor>
  Visitor rangeSearch(const T& value, double R, Visitor visitor) const {
    return visitWithinRange(value, R, visitor);
  }

  // The same values in a balanced tree. The nodes are relinked, not copied: positions
  // stay valid.
  void rebalance() {
    touch();
    std::vector<Keyed> nodes;
    nodes.reserve(count_);
    for (const_iterator it = begin(); it != end(); ++it)
      nodes.push_back({0.0, static_cast<Node*>(const_cast<NodeLinks*>(it.node()))});
    root_ = nullptr;
    header_.left = header_.right = &header_;
    count_ = 0;
    relink(nodes.begin(), nodes.end(), 0, &header_, false, false);
  }
  void optimise() { rebalance(); }

  // Reads every node and its value's first coordinate a level at a time, before a walk in
  // tree order: the reads of one level do not wait for each other, as the steps of a walk
  // would, so a tree that has left the caches comes back at the pace of many reads at once.
  void touch() const {
    if (!root_) return;
    std::vector<const NodeLinks*> level{root_};
    std::vector<const NodeLinks*> next;
    double sum = 0.0;
    while (!level.empty()) {
      next.clear();
      for (const NodeLinks* node : level) {
        sum += coordinate(node, 0);
        if (node->left) next.push_back(node->left);
        if (node->right) next.push_back(node->right);
      }
      level.swap(next);
    }
    // Kept, so that the reads are made.
    volatile double sink = sum;
    (void)sink;
  }

  void clear() {
    // Rotates left children up so that the walk needs neither recursion nor memory.
    NodeLinks* node = root_;
    while (node) {
      if (node->left) {
        NodeLinks* left = node->left;
        node->left = left->right;
        left->right = node;
        node = left;
      } else {
        NodeLinks* right = node->right;
        destroyNode(static_cast<Node*>(node));
        node = right;
      }
    }
    root_ = nullptr;
    header_.left = header_.right = &header_;
    count_ = 0;
  }

  // The Euclidean distance of two values, summed in coordinate order.
  double distance(const T& a, const T& b) const {
    double sum = 0.0;
    for (size_t i = 0; i < dimension_; ++i) sum += distance_(coordinate(a, i), coordinate(b, i));
    return std::sqrt(sum);
  }

 private:
  static size_t checkedDimension(size_t dimension) {
    // A new text: a tree needs at least one coordinate to split on.
    if (dimension == 0) throw Exception("KD-tree dimension must be positive");
    return dimension;
  }

  // One move of a walk over the links: down to next when there is one, else back up; false
  // once the walk would leave the root.
  bool step(const NodeLinks*& current, const NodeLinks*& previous, size_t& depth, const NodeLinks* next) const {
    previous = current;
    if (next) {
      current = next;
      ++depth;
      return true;
    }
    if (current == root_) return false;
    current = current->parent;
    --depth;
    return true;
  }

  static const NodeLinks* successor(const NodeLinks* node) {
    if (node->right) {
      node = node->right;
      while (node->left) node = node->left;
      return node;
    }
    const NodeLinks* parent = node->parent;
    // The header is the only node without a parent.
    while (parent->parent && node == parent->right) {
      node = parent;
      parent = parent->parent;
    }
    return parent;
  }

  // The splitting axis at a depth; trees are seldom deeper than their dimension.
  size_t axis(size_t depth) const { return depth < dimension_ ? depth : depth % dimension_; }

  double coordinate(const T& value, size_t i) const { return accessor_(value, static_cast<int>(i)); }
  double coordinate(const NodeLinks* node, size_t i) const {
    return coordinate(static_cast<const Node*>(node)->value, i);
  }

  // Coordinate d first, then d + 1, d + 2, … cyclically; exact equality of doubles.
  bool matches(const T& value, const NodeLinks* node, size_t d) const {
    for (size_t k = 0; k < dimension_; ++k) {
      const size_t i = (d + k) % dimension_;
      const double v = coordinate(value, i);
      const double c = coordinate(node, i);
      if (compare_(v, c) || compare_(c, v) || v != c) return false;
    }
    return true;
  }

  bool inBox(const NodeLinks* node, const BoundingBox& box) const {
    for (size_t i = 0; i < dimension_; ++i) {
      const double c = coordinate(node, i);
      if (c < box.lower[i] || c > box.upper[i]) return false;
    }
    return true;
  }

  bool intersects(const BoundingBox& query, const BoundingBox& box) const {
    for (size_t i = 0; i < dimension_; ++i) {
      if (box.upper[i] < query.lower[i] || query.upper[i] < box.lower[i]) return false;
    }
    return true;
  }

  // score(stored, bound) is the distance of a stored value the predicate accepts, or NaN;
  // it may also be NaN for an accepted value farther than bound.
  // With a slot, the end of the first descent (the path insertion takes) is recorded there.
  template <class Predicate, class Score>
  std::pair<const_iterator, double> nearest(const T& value, double maxDistance, bool unlimited, Predicate accept,
                                            Score score, Slot* slot = nullptr) const {
    if (slot) *slot = Slot();
    if (!root_) return {end(), unlimited ? 0.0 : maxDistance};
    bool rootCandidate = true;
    if (unlimited) {
      maxDistance = distance(value, static_cast<const Node*>(root_)->value);
    } else {
      // As for every other node below: beyond the limit on its own axis, beyond it at all.
      const double gap = std::fabs(coordinate(value, 0) - root_->split);
      rootCandidate = !(kAxisBound && gap > maxDistance && gap >= 1e-150) &&
                      accept(static_cast<const Node*>(root_)->value);
      if (rootCandidate) {
        const double rootDistance = distance(value, static_cast<const Node*>(root_)->value);
        rootCandidate = rootDistance <= maxDistance;
        if (rootCandidate) maxDistance = rootDistance;
      }
    }
    const NodeLinks* best = root_;
    double bestDistance = maxDistance;
    // Near side first; the far side of a node only when its splitting plane lies within
    // the best distance.
    const NodeLinks* current = root_;
    const NodeLinks* previous = &header_;
    size_t depth = 0;
    for (;;) {
      const size_t d = axis(depth);
      const double v = coordinate(value, d);
      const double c = current->split;
      const bool goLeft = compare_(v, c);
      const NodeLinks* nearChild = goLeft ? current->left : current->right;
      const NodeLinks* farChild = goLeft ? current->right : current->left;
      const NodeLinks* next = nullptr;
      if (previous == current->parent) {
        // A distance is at least the difference on one axis: sqrt of the rounded square of
        // a difference is its magnitude, and adding squares never lowers a rounded sum, so a
        // node whose splitting coordinate alone lies farther than the best distance cannot
        // compete (differences near underflow are scored).
        const double gap = std::fabs(v - c);
        if (current != root_ && !(kAxisBound && gap > bestDistance && gap >= 1e-150)) {
          const double r = score(static_cast<const Node*>(current)->value, bestDistance);
          if (r <= bestDistance) {
            best = current;
            bestDistance = r;
          }
        }
        if (nearChild) {
          next = nearChild;
        } else {
          if (slot && !slot->parent) *slot = Slot{current, goLeft, depth + 1};
          if (farChild && std::fabs(v - c) <= bestDistance) next = farChild;
        }
      } else if (previous == nearChild && farChild && std::fabs(v - c) <= bestDistance) {
        next = farChild;
      }
      if (!step(current, previous, depth, next)) break;
    }
    if (rootCandidate || best != root_) return {const_iterator(best), bestDistance};
    return {end(), maxDistance};
  }

  // The node of the subtree, first in pre-order, with the smallest (largest) coordinate d,
  // and its depth.
  std::pair<NodeLinks*, size_t> extreme(NodeLinks* subtree, size_t subtreeDepth, size_t d, bool smallest) const {
    NodeLinks* best = subtree;
    size_t bestDepth = subtreeDepth;
    double bestValue = coordinate(subtree, d);
    NodeLinks* current = subtree;
    size_t depth = subtreeDepth;
    for (;;) {
      if (current->left) {
        current = current->left;
        ++depth;
      } else if (current->right) {
        current = current->right;
        ++depth;
      } else {
        bool found = false;
        while (current != subtree) {
          NodeLinks* parent = current->parent;
          --depth;
          if (current == parent->left && parent->right) {
            current = parent->right;
            ++depth;
            found = true;
            break;
          }
          current = parent;
        }
        if (!found) break;
      }
      const double c = coordinate(current, d);
      if (smallest ? compare_(c, bestValue) : compare_(bestValue, c)) {
        best = current;
        bestDepth = depth;
        bestValue = c;
      }
    }
    return {best, bestDepth};
  }

  // The node that takes an erased node's place, and its depth; null for a leaf.
  std::pair<NodeLinks*, size_t> replacement(NodeLinks* node, size_t depth) const {
    if (!node->left && !node->right) return {nullptr, 0};
    const size_t d = axis(depth);
    if (!node->left) return extreme(node->right, depth + 1, d, true);
    if (!node->right) return extreme(node->left, depth + 1, d, false);
    if (compare_(coordinate(node->right, d), coordinate(node->left, d))) {
      return extreme(node->right, depth + 1, d, true);
    }
    return extreme(node->left, depth + 1, d, false);
  }

  // Unlinks the node: its replacement, itself first moved out of its own place the same
  // way (and so on down the chain of replacements), takes the node's links.
  void eraseNode(NodeLinks* node, size_t depth) {
    boost::container::small_vector<std::pair<NodeLinks*, size_t>, 32> chain{{node, depth}};
    for (;;) {
      const auto next = replacement(chain.back().first, chain.back().second);
      if (!next.first) break;
      chain.push_back(next);
    }
    for (size_t k = chain.size(); k-- > 0;) {
      NodeLinks* erased = chain[k].first;
      NodeLinks* substitute = k + 1 < chain.size() ? chain[k + 1].first : nullptr;
      NodeLinks* parent = erased->parent;
      if (parent == &header_) {
        root_ = substitute;
      } else if (parent->left == erased) {
        parent->left = substitute;
      } else {
        parent->right = substitute;
      }
      if (header_.left == erased) header_.left = substitute ? substitute : parent;
      if (header_.right == erased) header_.right = substitute ? substitute : parent;
      if (substitute) {
        substitute->split = coordinate(substitute, axis(chain[k].second));
        substitute->parent = parent;
        substitute->left = erased->left;
        substitute->right = erased->right;
        if (substitute->left) substitute->left->parent = substitute;
        if (substitute->right) substitute->right->parent = substitute;
      }
    }
  }

  // Inserts the median of [first, last) by coordinate (depth mod K), then both halves.
  template <class It>
  void build(It first, It last, size_t depth) {
    if (first == last) return;
    const size_t d = axis(depth);
    It middle = first + (last - first) / 2;
    std::nth_element(first, middle, last,
                     [&](const T& a, const T& b) { return compare_(coordinate(a, d), coordinate(b, d)); });
    insert(*middle);
    build(first, middle, depth + 1);
    build(middle + 1, last, depth + 1);
  }

  // A made node with its coordinate on the axis a relinking level splits on.
  struct Keyed {
    double key;
    Node* node;
  };
  using KeyedIterator = typename std::vector<Keyed>::iterator;

  // As build, over nodes that are already made. Each level reads its axis's coordinates
  // once; the selection compares the same coordinates as it would through the nodes, so
  // it places the nodes alike.
  //
  // Where insertion would lead every node of the range below parent's side (direct), the
  // median is linked there without the descent: the values of the range before the median
  // all lie below it (ties go right on insertion) and those after it never do, so their
  // descents part at the median as the range does, and the halves are direct again. A
  // value before the median that ties with it would go right: below that median (from,
  // at fromDepth), which every descent of its range still reaches, nodes descend.
  void relink(KeyedIterator first, KeyedIterator last, size_t depth, NodeLinks* parent, bool left, bool direct,
              NodeLinks* from = nullptr, size_t fromDepth = 0) {
    if (first == last) return;
    const size_t d = axis(depth);
    for (KeyedIterator it = first; it != last; ++it) it->key = coordinate(it->node->value, d);
    auto middle = first + (last - first) / 2;
    std::nth_element(first, middle, last, [this](const Keyed& a, const Keyed& b) { return compare_(a.key, b.key); });
    Node* node = middle->node;
    if (direct) {
      linkChild(node, parent, left, d);
    } else if (from) {
      insertBelow(node, from, fromDepth);
    } else {
      insertNode(node);
      direct = true;
    }
    if (direct) {
      const double key = middle->key;
      for (KeyedIterator it = first; direct && it != middle; ++it) direct = compare_(it->key, key);
      if (!direct) {
        from = node;
        fromDepth = depth;
      }
    }
    relink(first, middle, depth + 1, node, true, direct, from, fromDepth);
    relink(middle + 1, last, depth + 1, node, false, direct, from, fromDepth);
  }

  // Links a node without links as the empty child of parent that insertion would reach,
  // with its splitting coordinate on axis d.
  void linkChild(Node* node, NodeLinks* parent, bool left, size_t d) {
    node->left = node->right = nullptr;
    node->parent = parent;
    node->split = coordinate(node->value, d);
    if (left) {
      parent->left = node;
      if (header_.left == parent) header_.left = node;
    } else {
      parent->right = node;
      if (header_.right == parent) header_.right = node;
    }
    ++count_;
  }

  Node* createNode(const T& value) {
    Node* node = NodeTraits::allocate(allocator_, 1);
    try {
      NodeTraits::construct(allocator_, node, value);
    } catch (...) {
      NodeTraits::deallocate(allocator_, node, 1);
      throw;
    }
    return node;
  }

  void destroyNode(Node* node) {
    NodeTraits::destroy(allocator_, node);
    NodeTraits::deallocate(allocator_, node, 1);
  }

  size_t dimension_;
  NodeLinks* root_ = nullptr;
  NodeLinks header_;
  size_t count_ = 0;
  Accessor accessor_;
  Distance distance_;
  Compare compare_;
  NodeAllocator allocator_;
};

}  // namespace KDTree
}  // namespace opt
}  // namespace qx
