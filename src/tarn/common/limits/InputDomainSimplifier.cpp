/*
 * Reads a postfix formula into a tree of shared, immutable nodes and applies the Boolean laws each
 * time an operator joins two operands, so simplification happens during parsing and not in a later
 * pass. The combine function is the centre: it tries the cheap laws first, then factoring and the
 * gathering of negations, and these call back into it for the smaller pieces they create. The
 * finished tree is written out as postfix and checked before it replaces the input.
 */
#include "tarn/common/limits/InputDomainSimplifier.h"

#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <vector>

namespace qv {
namespace k4core {
namespace model {

namespace {

constexpr int32_t kFirst = -1;          // binary operator, dual of kSecond
constexpr int32_t kSecond = -2;         // binary operator, dual of kFirst
constexpr int32_t kNot = -3;            // negation
constexpr int32_t kAbsorbsFirst = -4;   // absorbs kFirst, neutral for kSecond
constexpr int32_t kAbsorbsSecond = -5;  // absorbs kSecond, neutral for kFirst

struct Node;
using NodePtr = std::shared_ptr<const Node>;

// In a binary node left holds the later operand of the postfix text and right the earlier one.
// Nodes are reached through pointers to const once built, so subtrees can be shared between trees.
struct Node {
  NodePtr left;  // the operand of a negation
  NodePtr right;
  uint64_t hash = 0;
  int32_t code = 0;
};

uint64_t mix(uint64_t x) {
  const uint64_t m = 0xe9846af9b1a615dULL;
  x ^= x >> 32;
  x *= m;
  x ^= x >> 32;
  x *= m;
  x ^= x >> 28;
  return x;
}

uint64_t hashCombine(uint64_t seed, uint64_t value) { return mix(seed + 0x9e3779b9ULL + value); }

NodePtr makeNode(int32_t code, NodePtr left = nullptr, NodePtr right = nullptr) {
  auto n = std::make_shared<Node>();
  // The child hashes are read here, before the pointers are moved away below.
  n->hash = static_cast<uint64_t>(static_cast<int64_t>(code) + 10);
  if (left) n->hash = hashCombine(n->hash, left->hash);
  if (right) n->hash = hashCombine(n->hash, right->hash);
  n->code = code;
  n->left = std::move(left);
  n->right = std::move(right);
  return n;
}

bool isOperator(int32_t code) { return code == kFirst || code == kSecond; }
int32_t dualOf(int32_t op) { return op == kFirst ? kSecond : kFirst; }
int32_t absorbing(int32_t op) { return op == kFirst ? kAbsorbsFirst : kAbsorbsSecond; }
int32_t neutral(int32_t op) { return op == kFirst ? kAbsorbsSecond : kAbsorbsFirst; }

// Structural, order-sensitive comparison. The hash rejects unequal trees early, and the descent
// that follows a match keeps a collision from making different trees equal.
bool equal(const Node* a, const Node* b) {
  if (a == b) return true;
  if (!a || !b) return false;
  return a->hash == b->hash && a->code == b->code && equal(a->left.get(), b->left.get()) &&
         equal(a->right.get(), b->right.get());
}

// Whether y is x or one of the operands of x's flattened op chain.
bool contains(const Node* x, const Node* y, int32_t op) {
  if (equal(x, y)) return true;
  return x->code == op && (contains(x->left.get(), y, op) || contains(x->right.get(), y, op));
}

// The operands of an op chain, from the outermost right operand inward.
void chainOperands(const NodePtr& x, int32_t op, std::vector<NodePtr>& out) {
  if (x->code != op) {
    out.push_back(x);
    return;
  }
  chainOperands(x->right, op, out);
  chainOperands(x->left, op, out);
}

NodePtr negate(const NodePtr& x) {
  if (x->code == kAbsorbsFirst) return makeNode(kAbsorbsSecond);
  if (x->code == kAbsorbsSecond) return makeNode(kAbsorbsFirst);
  if (x->code == kNot) return x->left;
  return makeNode(kNot, x);
}

// Declared early because fold, factor and gatherNegations call it and it calls the latter two.
NodePtr combine(int32_t op, NodePtr x, NodePtr y);

// Folds a list of operands under op, the first one first.
NodePtr fold(int32_t op, const std::vector<NodePtr>& operands) {
  // Needs at least one operand. The running result is passed as the later operand, so folding 1
  // then 2 is written out as 2 1 op.
  NodePtr r = operands.front();
  for (std::size_t i = 1; i < operands.size(); ++i) r = combine(op, r, operands[i]);
  return r;
}

// The distributive law over op for a dual node y; null when it does not apply.
NodePtr factor(int32_t op, const NodePtr& x, const NodePtr& y) {
  // The caller guarantees that y is a dual node. For 0 1 -1 0 2 -1 -2, y yields operands 0 and 1
  // and x yields 0 and 2; the common 0 is taken out, and the rests 1 and 2 are joined, giving 0 2
  // 1 -2 -1.
  const int32_t dual = dualOf(op);
  if (x->code == op) {
    // x is itself an op chain, so y is matched against one operand at a time, and the untouched
    // side is joined to the factored result.
    if (NodePtr r = factor(op, x->right, y)) return combine(op, x->left, r);
    if (NodePtr r = factor(op, x->left, y)) return combine(op, x->right, r);
    return nullptr;
  }
  if (x->code != dual) return nullptr;
  std::vector<NodePtr> ys;
  chainOperands(y, dual, ys);
  std::vector<NodePtr> common, restY;
  for (const NodePtr& e : ys) (contains(x.get(), e.get(), dual) ? common : restY).push_back(e);
  if (common.empty()) return nullptr;
  const NodePtr k = fold(dual, common);
  std::vector<NodePtr> xs, restX;
  chainOperands(x, dual, xs);
  for (const NodePtr& e : xs)
    if (!contains(k.get(), e.get(), dual)) restX.push_back(e);
  // One side consists of the common part alone and absorbs the other: k op (k dual r) is k. This
  // also keeps fold from receiving an empty list.
  if (restX.empty() || restY.empty()) return k;
  return combine(dual, combine(op, fold(dual, restY), fold(dual, restX)), k);
}

bool hasNegatedOperand(const NodePtr& x, int32_t op) {
  if (x->code == kNot) return true;
  if (x->code != op) return false;
  std::vector<NodePtr> parts;
  chainOperands(x, op, parts);
  for (const NodePtr& e : parts)
    if (e->code == kNot) return true;
  return false;
}

// De Morgan's law: NOT(z) op (the other side's negated and plain operands).
NodePtr gatherNegations(int32_t op, const NodePtr& z, const NodePtr& other) {
  const int32_t dual = dualOf(op);
  std::vector<NodePtr> parts;
  chainOperands(other, op, parts);
  // Example: 0 -3 1 -3 -1 arrives with z = 0 and other = not 1, so g becomes 1 0 -2 and the result
  // 1 0 -2 -3, one code shorter.
  NodePtr g = z;
  std::vector<NodePtr> plain;
  for (const NodePtr& e : parts) {
    if (e->code == kNot)
      g = combine(dual, g, e->left);
    else
      plain.push_back(e);
  }
  if (plain.empty()) return negate(g);
  return combine(op, fold(op, plain), negate(g));
}

bool complementOf(const NodePtr& x, const NodePtr& y, int32_t op) {
  if (y->code == kNot) return contains(x.get(), y->left.get(), op);
  const NodePtr notY = makeNode(kNot, y);
  return contains(x.get(), notY.get(), op);
}

// x is the later operand, y the earlier.
NodePtr combine(int32_t op, NodePtr x, NodePtr y) {
  const int32_t dual = dualOf(op);
  // Moves the operands of an earlier op chain into x one by one, dropping repeats on the way. For
  // 0 1 -2 0 -2, x = 0 meets 0 and stays 0, then y = 1 remains and the result is 1 0 -2.
  while (y->code == op) {
    x = combine(op, x, y->right);
    y = y->left;
  }
  if (y->code == neutral(op)) return x;
  if (y->code == absorbing(op)) return y;
  if (contains(x.get(), y.get(), op)) return x;
  // Absorption: in 0 0 1 -1 -2 the later operand already contains 0 under the dual operator, so 0
  // alone is left.
  if (x->code == dual && contains(x.get(), y.get(), dual)) return y;
  if (complementOf(x, y, op) || complementOf(y, x, op)) return makeNode(absorbing(op));
  if (y->code == dual)
    if (NodePtr r = factor(op, x, y)) return r;
  if (y->code == kNot && hasNegatedOperand(x, op)) return gatherNegations(op, y->left, x);
  if (x->code == kNot && hasNegatedOperand(y, op)) return gatherNegations(op, x->left, y);
  return makeNode(op, x, y);
}

// Right goes out before left because right is the earlier operand; this restores the reading order
// of the parser.
void writePostfix(const Node* n, std::vector<int32_t>& out) {
  if (n->right) writePostfix(n->right.get(), out);
  if (n->left) writePostfix(n->left.get(), out);
  out.push_back(n->code);
}

}  // namespace

linalg::IndexVector simplifyInputDomainExpression(const linalg::IndexVector& codes) {
  // The rewriting recurses along operator chains and compares chains pairwise: a formula
  // far longer than any domain made of limits (a damaged stored one) is kept as it is.
  constexpr int64_t kLongest = 4096;
  if (codes.size > kLongest) return codes;
  std::deque<NodePtr> stack;
  int32_t largest = std::numeric_limits<int32_t>::min();
  for (int64_t k = 0; k < codes.size; ++k) {
    const int32_t code = static_cast<int32_t>(codes[k]);
    if (code > largest) largest = code;
    if (code == kNot) {
      if (stack.empty()) return codes;
      stack.back() = negate(stack.back());
    } else if (isOperator(code)) {
      if (stack.size() < 2) return codes;
      // The top of the stack is the operand read last, hence x.
      NodePtr x = stack.back();
      stack.pop_back();
      NodePtr y = stack.back();
      stack.pop_back();
      stack.push_back(combine(code, std::move(x), std::move(y)));
    } else {
      stack.push_back(makeNode(code));
    }
  }
  if (stack.size() != 1) return codes;
  if (stack.back()->code == kAbsorbsSecond) return linalg::IndexVector();

  std::vector<int32_t> out;
  writePostfix(stack.back().get(), out);
  if (static_cast<int64_t>(out.size()) == codes.size) return codes;
  std::size_t depth = 0;
  // Replays the result as a postfix stack count. Constants send the caller's vector back, so 0 0
  // -3 -1, which reduces to -4, is returned as given; so do leaves outside 0 to largest.
  for (const int32_t c : out) {
    if (c == kAbsorbsFirst || c == kAbsorbsSecond) return codes;
    if (c == kNot) {
      if (depth == 0) return codes;
    } else if (isOperator(c)) {
      if (depth < 2) return codes;
      --depth;
    } else {
      if (c < 0 || c > largest || largest == std::numeric_limits<int32_t>::max()) return codes;
      ++depth;
    }
  }
  linalg::IndexVector result(static_cast<int64_t>(out.size()));
  for (std::size_t i = 0; i < out.size(); ++i) result[static_cast<int64_t>(i)] = out[i];
  return result;
}

}  // namespace model
}  // namespace k4core
}  // namespace qv
