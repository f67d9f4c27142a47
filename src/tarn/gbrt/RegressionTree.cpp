// The packed regression tree: field fitting, evaluation, node statistics and the stored
// form in its two versions.

#include "tarn/gbrt/RegressionTree.h"

#include "core/IFileUtils.h"
#include "core/RawIO.h"
#include "tarn/model/ObjectHeader.h"
#include "tarn/model/ObjectLoader.h"
#include "tarn/model/Sample.h"
#include "tarn/model/Signatures.h"
#include "toolbox/exception/Exception.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

namespace qv {
namespace k4core {
namespace model {
namespace GBRT {

namespace ex = ::qv::toolbox::exception;

namespace {

// Adapters that bind the layout version, since the loader takes a plain function of the stream.
RegressionTree* loadV1(vex::qx::IFile* stream) { return RegressionTree::load(stream, 1); }
RegressionTree* loadV2(vex::qx::IFile* stream) { return RegressionTree::load(stream, 2); }

// Ties each stored signature to its reader. Both layouts stay readable, while save takes its
// signature from version2.
const ObjectLoader<RegressionTree> version1(signatures::GBRT_RegressionTree_V1, &loadV1);
const ObjectLoader<RegressionTree> version2(signatures::GBRT_RegressionTree_V2, &loadV2);

// The number of binary digits of n, 1 for 0.
uint32_t bits(uint32_t n) {
  uint32_t b = 1;
  while (n >> b) ++b;
  return b;
}

// The all-ones field wide enough for n: 5 needs three digits and gives 7, and 0 still gets one
// digit and gives 1. Since such fields start at bit 0, OR-ing several leaves the widest.
uint32_t fieldOf(uint32_t n) { return static_cast<uint32_t>((uint64_t(1) << bits(n)) - 1); }

uint32_t lowestBit(uint32_t mask) {
  // An empty mask has no lowest bit, and without this return the loop below would have no set bit
  // to stop at.
  if (!mask) return 0;
  uint32_t s = 0;
  while (!((mask >> s) & 1u)) ++s;
  return s;
}

[[noreturn]] void damaged() { QV_THROW(ex::IOStreamReadError()); }

}  // namespace

// Starts the mask search from the root. The low bit of variable says whether missing values go
// left; the index is in the bits above it. defaultLeftMask has three states: 0 when missing values
// go right at the branches seen so far, all ones when they go left, and 0x80000000 when the
// branches differ and each needs its own bit.
void RegressionTreeNodeEx::startMasks(uint32_t& leapMask, uint32_t& variableMask, uint32_t& defaultLeftMask) const {
  if (rightLeapDistance == 0) {
    leapMask = 1;
    variableMask = 1;
    defaultLeftMask = 0xFFFFFFFFu;
    return;
  }
  leapMask = fieldOf(rightLeapDistance);
  variableMask = fieldOf(variable >> 1);
  defaultLeftMask = (variable & 1u) ? 0xFFFFFFFFu : 0u;
}

void RegressionTreeNodeEx::accumulateMasks(uint32_t& leapMask, uint32_t& variableMask,
                                           uint32_t& defaultLeftMask) const {
  if (rightLeapDistance == 0) return;
  leapMask |= fieldOf(rightLeapDistance);
  variableMask |= fieldOf(variable >> 1);
  // The sum is 0 exactly when this branch agrees with the earlier ones: 0 + 0, or 0xFFFFFFFF + 1
  // wrapping round. A disagreement gives 0 + 1 or 0xFFFFFFFF + 0, and the mask turns to the
  // per-node bit for good.
  if (defaultLeftMask != 0x80000000u && defaultLeftMask + (variable & 1u) != 0u) defaultLeftMask = 0x80000000u;
}

// Lays both fields into one 32-bit word, leap at the bottom and variable directly above. With L =
// 7 and V = 3, L moves clear of V to 28, V climbs 6, 12, 24 until its top bit meets that of L, and
// L drops back to 7: bits 0 to 2 hold the leap, bits 3 and 4 the variable. Bits of L pushed out at
// the top are lost, so longer leaps go to the alternative nodes.
void fitNodeMasks(uint32_t& leapMask, uint32_t& variableMask, uint32_t defaultLeftMask) {
  uint32_t L = leapMask, V = variableMask;
  while (L & V) L <<= 1;
  // Bit 31 is kept free for the per-node direction of missing values.
  if (defaultLeftMask == 0x80000000u) {
    L &= 0x7FFFFFFFu;
    V &= 0x7FFFFFFFu;
  }
  // The variable field left no room for a leap. The leap takes the ten upper bits of that field
  // and the variable keeps the rest; indexes that no longer fit go to the alternative nodes.
  if (L == 0) {
    L = V;
    V >>= 10;
    L &= ~V;
  }
  while (V != 0 && (L ^ V) > (L & V)) V <<= 1;
  if (L != 0)
    while (!(L & 1u)) L >>= 1;
  leapMask = L;
  variableMask = V;
}

// The containers exist from the start, even if empty, because the methods dereference these
// pointers without a check.
RegressionTree::RegressionTree()
    : nodes_(std::make_shared<std::vector<CompactRegressionTreeNode>>()),
      alternativeNodes_(std::make_shared<AlternativeNodes>()),
      statistics_(std::make_shared<std::vector<NodeStat>>()) {}

// The shifts follow from the masks: a variable mask of 24 gives a shift of 3.
RegressionTree::RegressionTree(uint32_t leapMask, uint32_t variableMask, uint32_t defaultLeftMask) : RegressionTree() {
  leapMask_ = leapMask;
  leapShift_ = lowestBit(leapMask);
  variableMask_ = variableMask;
  variableShift_ = lowestBit(variableMask);
  defaultLeftMask_ = defaultLeftMask;
}

RegressionTree::~RegressionTree() = default;

// Builds a tree from its nodes in preorder. Two passes are needed, as no node can be packed before
// the widest leap and variable are known. The structure check must come before the mean values and
// the complete layout, since both follow leaps without checking bounds. An empty range or a
// malformed tree raises WrongArgumentException.
std::shared_ptr<RegressionTree> RegressionTree::initializeMasks(const RegressionTreeNodeEx* begin,
                                                                const RegressionTreeNodeEx* end) {
  if (begin == end) QV_THROW(ex::WrongArgumentException() << ex::ErrMessage("Empty regression tree given!"));
  uint32_t L = 0, V = 0, D = 0;
  begin->startMasks(L, V, D);
  for (const RegressionTreeNodeEx* e = begin + 1; e != end; ++e) e->accumulateMasks(L, V, D);
  fitNodeMasks(L, V, D);
  auto tree = std::make_shared<RegressionTree>(L, V, D);
  tree->reserve(static_cast<size_t>(end - begin));
  for (const RegressionTreeNodeEx* e = begin; e != end; ++e) tree->appendNode(*e);
  if (!tree->wellFormed())
    QV_THROW(ex::WrongArgumentException() << ex::ErrMessage("Invalid regression tree structure given!"));
  tree->updateMeanValues();
  tree->buildCompleteLayout();
  return tree;
}

// Unpacks the branch at i, which must not be a leaf. A leap field of 1 cannot be a real leap,
// because the left child occupies i + 1 and the right one starts at i + 2 or later; it marks a
// branch kept in alternativeNodes_. The lookup result is used unchecked, relying on wellFormed
// having found the entry.
RegressionTree::Branch RegressionTree::branch(uint64_t i) const {
  const CompactRegressionTreeNode& n = (*nodes_)[i];
  const uint32_t m = n.info & leapMask_;
  if (m == 1u) {
    RegressionTreeNode key{};
    key.nodeIndex = static_cast<int32_t>(i);
    const auto it = alternativeNodes_->find(key);
    return {it->value, it->rightLeapDistance, it->variable >> 1, (it->variable & 1u) != 0};
  }
  return {n.value, m >> leapShift_, (n.info & variableMask_) >> variableShift_, (n.info & defaultLeftMask_) != 0};
}

// Walks from the root to a leaf and returns the node index of that leaf; input v is read at x[v *
// stride]. Each step moves forward by at least 1, so the walk ends, and wellFormed guarantees that
// it stays inside the nodes.
uint64_t RegressionTree::leafIndex(const double* x, int64_t stride) const {
  const CompactRegressionTreeNode* nodes = nodes_->data();
  uint64_t i = 0;
  for (;;) {
    const uint32_t info = nodes[i].info;
    const uint32_t m = info & leapMask_;
    if (m == 0) return i;
    if (m == 1u) {
      const Branch b = branch(i);
      i += goesLeft(x[static_cast<int64_t>(b.variable) * stride], b) ? 1u : b.leap;
      continue;
    }
    // The input is narrowed to the precision of the split before the comparison. The double 0.1
    // lies below the float 0.1f, yet once narrowed the two are equal and the point goes right.
    const float xf = static_cast<float>(x[static_cast<int64_t>((info & variableMask_) >> variableShift_) * stride]);
    const bool left = xf < nodes[i].value || (xf != xf && (info & defaultLeftMask_) != 0);
    i += left ? 1u : (m >> leapShift_);
  }
}

// Expands the tree to a full binary tree with 2^depth - 1 branches in level order and 2^depth
// leaves, so a descent needs no leaps. If the tree is too deep, or too sparse for its depth,
// complete_ stays empty and evaluation uses the packed nodes. Needs a well-formed tree, and must
// run again after nodes are appended.
void RegressionTree::buildCompleteLayout() {
  complete_.reset();
  const uint64_t depth = maxLeafDepth();
  if (depth > kMaxCompleteDepth) return;
  if (depth > kAlwaysCompleteDepth && (uint64_t(1) << depth) > kCompleteLeavesPerNode * nodes_->size()) return;
  auto layout = std::make_shared<CompleteLayout>();
  layout->depth = static_cast<uint32_t>(depth);
  const uint64_t width = uint64_t(1) << depth;
  // Branches standing in for a leaf test variable 0 against 0: both ways lead to the leaf.
  layout->steps.assign(width - 1, CompleteStep{0.0f, 0u});
  layout->missingLeft.assign(width - 1, 0u);
  layout->leaves.assign(width, 0.0f);
  struct Place {
    uint64_t node, position, level;
  };
  std::vector<Place> stack{{0, 0, 0}};
  while (!stack.empty()) {
    const Place at = stack.back();
    stack.pop_back();
    if (isLeaf(at.node)) {
      // The leaves below position k of level l are those of its offset scaled to the last level.
      const uint64_t span = uint64_t(1) << (depth - at.level);
      // For depth 3, a leaf at position 4 on level 2 has offset 4 - 3 = 1 and span 2, so it fills
      // final leaves 2 and 3.
      const uint64_t first = (at.position - ((uint64_t(1) << at.level) - 1)) * span;
      std::fill_n(layout->leaves.begin() + static_cast<std::ptrdiff_t>(first), span, (*nodes_)[at.node].value);
      continue;
    }
    const Branch b = branch(at.node);
    layout->steps[at.position] = {b.split, b.variable};
    layout->missingLeft[at.position] = b.defaultLeft ? 1u : 0u;
    stack.push_back({at.node + b.leap, 2 * at.position + 2, at.level + 1});
    stack.push_back({at.node + 1, 2 * at.position + 1, at.level + 1});
  }
  complete_ = std::move(layout);
}

bool RegressionTree::anyMissing(const float* x, int64_t count) {
  bool missing = false;
  // NaN is the one value that differs from itself. The count is of single values, not of points.
  for (int64_t k = 0; k < count; ++k) missing |= x[k] != x[k];
  return missing;
}

// The scan for missing values is skipped without a complete layout, since the packed walk tests
// for them at each node.
void RegressionTree::addLeafValues(const float* x, int64_t features, int64_t count, float* sums,
                                   int64_t sumStride) const {
  addLeafValues(x, features, count, sums, sumStride, complete_ && anyMissing(x, count * features));
}

// The caller vouches for missing: if it is false while x holds NaN, the complete layout sends
// those values right whatever the branch's default, because the comparison fails.
void RegressionTree::addLeafValues(const float* x, int64_t features, int64_t count, float* sums, int64_t sumStride,
                                   bool missing) const {
  if (complete_)
    addLeafValuesComplete(*complete_, x, features, count, sums, sumStride, missing);
  else
    addLeafValuesPacked(x, features, count, sums, sumStride);
}

namespace {

constexpr int kCompleteLanes = 8;

// One level after another for a fixed number of points, so that their descents stay
// independent chains of loads: at[p] moves from branch k to its child 2k + 1 (left) or
// 2k + 2; point p's inputs start at row[p]. Without missing values among the inputs the
// test is the comparison alone.
template <bool kMissing, class Step>
void descendComplete(const Step* steps, const uint32_t* missingLeft, uint32_t depth, const float* const* row,
                     uint32_t* at) {
  uint32_t a[kCompleteLanes] = {};
  for (uint32_t level = 0; level < depth; ++level) {
    for (int p = 0; p < kCompleteLanes; ++p) {
      const Step s = steps[a[p]];
      const float xf = row[p][s.variable];
      uint32_t left = static_cast<uint32_t>(xf < s.split);
      if (kMissing) left |= static_cast<uint32_t>(xf != xf) & missingLeft[a[p]];
      // A failed comparison leaves left at 0 and leads to 2k + 2. The mask above works because
      // missingLeft holds just 0 or 1.
      a[p] = 2 * a[p] + 2 - left;
    }
  }
  for (int p = 0; p < kCompleteLanes; ++p) at[p] = a[p];
}

}  // namespace

// Adds to sums without clearing them, so the values of several trees can be accumulated in the
// same array.
void RegressionTree::addLeafValuesComplete(const CompleteLayout& layout, const float* x, int64_t features,
                                           int64_t count, float* sums, int64_t sumStride, bool missing) {
  const float* leaves = layout.leaves.data();
  // The positions after the last step count from the first leaf, 2^depth - 1.
  const uint32_t firstLeaf = static_cast<uint32_t>(layout.leaves.size() - 1);
  for (int64_t first = 0; first < count; first += kCompleteLanes) {
    const int64_t n = std::min<int64_t>(kCompleteLanes, count - first);
    // A short last run repeats its last point in the lanes left over.
    const float* row[kCompleteLanes];
    // With count = 10 the second run has n = 2: lanes 0 and 1 take points 8 and 9, and lanes 2 to
    // 7 read point 9 again instead of running past x. The loop that adds to sums stops at n and
    // ignores them.
    for (int p = 0; p < kCompleteLanes; ++p) row[p] = x + (first + std::min<int64_t>(p, n - 1)) * features;
    uint32_t at[kCompleteLanes];
    if (missing)
      descendComplete<true>(layout.steps.data(), layout.missingLeft.data(), layout.depth, row, at);
    else
      descendComplete<false>(layout.steps.data(), layout.missingLeft.data(), layout.depth, row, at);
    for (int64_t p = 0; p < n; ++p) sums[(first + p) * sumStride] += leaves[at[p] - firstLeaf];
  }
}

void RegressionTree::addLeafValuesPacked(const float* x, int64_t features, int64_t count, float* sums,
                                         int64_t sumStride) const {
  const CompactRegressionTreeNode* nodes = nodes_->data();
  constexpr int64_t kLanes = 8;
  for (int64_t first = 0; first < count; first += kLanes) {
    const int64_t n = std::min(kLanes, count - first);
    const float* xs = x + first * features;
    uint64_t at[kLanes] = {};
    // Each point steps without a branch on its data: a leaf (leap 0) stays where it is, so
    // the points descend together until every one has reached its leaf.
    for (uint32_t moving = 1; moving != 0;) {
      moving = 0;
      for (int64_t p = 0; p < n; ++p) {
        const uint64_t i = at[p];
        const uint32_t info = nodes[i].info;
        const uint32_t m = info & leapMask_;
        const float* xp = xs + p * features;
        // The fields of such a node do not hold its real variable and leap, so it leaves the
        // branch-free path and takes them from the lookup.
        if (m == 1u) {
          const Branch b = branch(i);
          at[p] = i + (goesLeft(xp[b.variable], b) ? 1u : b.leap);
          moving = 1;
          continue;
        }
        // A point resting on a leaf still reads an input and compares it; the final mask on the
        // step discards the result.
        const float xf = xp[(info & variableMask_) >> variableShift_];
        const uint32_t left = static_cast<uint32_t>(xf < nodes[i].value) |
                              (static_cast<uint32_t>(xf != xf) & static_cast<uint32_t>((info & defaultLeftMask_) != 0));
        const uint32_t leap = m >> leapShift_;
        // 1 to the left child, the leap to the right one; 0 at a leaf, whose leap is 0.
        const uint32_t step = (leap + ((1u - leap) & (0u - left))) & (0u - static_cast<uint32_t>(m != 0));
        at[p] = i + step;
        moving |= m;
      }
    }
    for (int64_t p = 0; p < n; ++p) sums[(first + p) * sumStride] += nodes[at[p]].value;
  }
}

// Gives a node back in unpacked form, with the missing-value flag again in the low bit of
// variable. A leaf has leap 0. nodeIndex is -1 except for alternative nodes, which carry their own
// index. An index past the end raises std::out_of_range.
RegressionTreeNode RegressionTree::node(uint64_t i) const {
  const CompactRegressionTreeNode& n = nodes_->at(i);
  const uint32_t m = n.info & leapMask_;
  if (m == 0) return {n.value, -1, 0, 0};
  if (m == 1u) {
    RegressionTreeNode key{};
    key.nodeIndex = static_cast<int32_t>(i);
    return *alternativeNodes_->find(key);
  }
  const Branch b = branch(i);
  return {n.value, -1, b.variable * 2u + (b.defaultLeft ? 1u : 0u), b.leap};
}

// Appends the next node in preorder; its index is the current node count. With masks 7 and 24,
// leap 5 and variable 2 pack to (2 << 3) | 5 = 21, while variable 4 exceeds the two-bit field and
// goes to the alternative nodes with the marker 1.
void RegressionTree::appendNode(const RegressionTreeNodeEx& e) {
  const uint32_t n = static_cast<uint32_t>(nodes_->size());
  uint32_t info = 0;
  if (e.rightLeapDistance != 0) {
    const uint32_t variable = e.variable >> 1;
    if (e.rightLeapDistance > (leapMask_ >> leapShift_) || variable > (variableMask_ >> variableShift_)) {
      alternativeNodes_->insert({e.value, static_cast<int32_t>(n), e.variable, e.rightLeapDistance});
      info = 1u;
    } else {
      info = ((variable << variableShift_) & variableMask_) | ((e.rightLeapDistance << leapShift_) & leapMask_);
      // The bit is stored just for mixed directions; otherwise the mask of 0 or all ones already
      // answers for the packed branches.
      if ((e.variable & 1u) && defaultLeftMask_ == 0x80000000u) info |= 0x80000000u;
    }
  }
  nodes_->push_back({e.value, info});
  // Grows in step with nodes_, since statistics count as present when both sizes agree. The mean
  // stays 0 until updateMeanValues.
  statistics_->push_back({e.cover, 0.0f});
  // The expanded layout no longer matches the nodes.
  complete_.reset();
}

// Checks what the unchecked walks rely on. The first pass makes sure that leaps stay in range and
// that marked nodes have their alternative entry; the second calls branch and would not be valid
// without it.
bool RegressionTree::wellFormed() const {
  const uint64_t n = nodes_->size();
  if (n == 0 || leapShift_ >= 32 || variableShift_ >= 32) return false;
  for (uint64_t i = 0; i < n; ++i) {
    const uint32_t m = (*nodes_)[i].info & leapMask_;
    if (m == 0) continue;
    uint64_t leap = 0;
    if (m == 1u) {
      RegressionTreeNode key{};
      key.nodeIndex = static_cast<int32_t>(i);
      if (i > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return false;
      const auto it = alternativeNodes_->find(key);
      if (it == alternativeNodes_->end()) return false;
      leap = it->rightLeapDistance;
    } else {
      leap = m >> leapShift_;
    }
    // A leap below 2 would leave no room for the left child at i + 1.
    if (leap < 2 || i + leap >= n) return false;
  }
  // The nodes are one tree in preorder: a branch at i spans [i, end), its left subtree
  // [i + 1, i + leap) and its right one [i + leap, end), and a leaf spans itself. Leaps
  // that share a subtree between two branches, or leave nodes outside the tree, would
  // make the walks below disagree about the tree's depth and extent.
  std::vector<std::pair<uint64_t, uint64_t>> spans{{0, n}};
  while (!spans.empty()) {
    const auto [i, end] = spans.back();
    spans.pop_back();
    if (isLeaf(i)) {
      // A leaf with a longer span would leave nodes behind it that belong to no branch.
      if (end != i + 1) return false;
      continue;
    }
    const uint64_t right = i + branch(i).leap;
    if (right >= end) return false;
    spans.push_back({right, end});
    spans.push_back({i + 1, right});
  }
  return true;
}

// Fills mean values from the covers, going backwards because children have higher indexes than
// their parent. A branch gets the cover-weighted mean: children with values 2 and 6 and covers 3
// and 1 under a cover of 4 give 12 / 4 = 3. Does nothing when the statistics do not match the
// nodes in number.
void RegressionTree::updateMeanValues() {
  std::vector<NodeStat>& s = *statistics_;
  const uint64_t n = nodes_->size();
  if (s.size() != n || n == 0) return;
  // Node levels count from the leaves; wide counters keep deep trees exact.
  std::vector<uint64_t> level(n, 0);
  uint64_t deepest = 0;
  for (uint64_t k = n; k-- > 0;) {
    if (isLeaf(k)) {
      s[k].meanValue = (*nodes_)[k].value;
      level[k] = 1;
    } else {
      const uint64_t right = k + branch(k).leap;
      const float cover = s[k].cover;
      if (cover > 0.0f) {
        const float sum = s[k + 1].meanValue * s[k + 1].cover + s[right].meanValue * s[right].cover;
        s[k].meanValue = sum / cover;
        level[k] = std::max(level[k + 1], level[right]) + 1;
      } else {
        // Avoids dividing by a cover of 0; the level of such a branch stays 0.
        s[k].meanValue = 0.0f;
      }
    }
    deepest = std::max(deepest, level[k]);
  }
  depth_ = deepest;
}

// Recomputes covers by sending the sample's rows down the tree, then the means. Existing
// statistics are kept unless force is set. On failure the statistics are cleared, so that their
// size shows they are absent, and false is returned.
bool RegressionTree::completeNodeStatistics(const Sample& sample, bool force) {
  const uint64_t n = nodes_->size();
  if (!force && statistics_->size() == n) return true;
  const linalg::Matrix& X = sample.inputs;
  if (X.rows == 0 || X.cols == 0) {
    if (!statistics_->empty()) statistics_->clear();
    return false;
  }
  // A split on a column the sample lacks would read outside the matrix.
  if (variableBound() > static_cast<uint64_t>(X.cols)) {
    if (!statistics_->empty()) statistics_->clear();
    return false;
  }
  std::vector<NodeStat>& s = *statistics_;
  s.assign(n, NodeStat{0.0f, 0.0f});
  if (n == 1) {
    s[0] = {0.0f, (*nodes_)[0].value};
    return true;
  }
  const linalg::Vector& w = sample.supplementary.weights;
  const bool weighted = w.size > 0;
  std::vector<int64_t> rows(static_cast<size_t>(X.rows));
  for (int64_t r = 0; r < X.rows; ++r) rows[static_cast<size_t>(r)] = r;
  // Rows passed down the tree without recursion: each entry is a node with its range of
  // rows; a branch is revisited once its children are done to sum their covers.
  struct Frame {
    uint64_t node;
    size_t begin, end;
    bool summing;
  };
  std::vector<Frame> stack{{0, 0, rows.size(), false}};
  while (!stack.empty()) {
    const Frame f = stack.back();
    stack.pop_back();
    if (isLeaf(f.node)) {
      double total = 0.0;
      if (weighted)
        for (size_t k = f.begin; k < f.end; ++k) total += w[rows[k]];
      else
        total = static_cast<double>(f.end - f.begin);
      s[f.node].cover = static_cast<float>(total);
      continue;
    }
    const Branch b = branch(f.node);
    if (f.summing) {
      s[f.node].cover = s[f.node + b.leap].cover + s[f.node + 1].cover;
      continue;
    }
    // Rows going left move to the front of the node's range, giving [begin, m) to the left child
    // and [m, end) to the right. The ranges are disjoint, so one subtree cannot disturb the rows
    // of another.
    const auto mid = std::stable_partition(
        rows.begin() + static_cast<std::ptrdiff_t>(f.begin), rows.begin() + static_cast<std::ptrdiff_t>(f.end),
        [&](int64_t r) { return goesLeft(X(r, static_cast<int64_t>(b.variable)), b); });
    const size_t m = static_cast<size_t>(mid - rows.begin());
    // Pushed first and therefore popped last, after both subtrees have their covers.
    stack.push_back({f.node, f.begin, f.end, true});
    stack.push_back({f.node + b.leap, m, f.end, false});
    stack.push_back({f.node + 1, f.begin, m, false});
  }
  // Happens when the weights add up to 0, which leaves nothing to average.
  if (s[0].cover == 0.0f) {
    statistics_->clear();
    return false;
  }
  float smallest = s[0].cover;
  bool anyZero = false;
  for (uint64_t k = 0; k < n; ++k) {
    if (s[k].cover == 0.0f) anyZero = true;
    if (smallest > 0.0f && s[k].cover > 0.0f && s[k].cover < smallest) smallest = s[k].cover;
  }
  if (anyZero) {
    // Gives empty leaves a cover of half the smallest positive one by rescaling. Leaf covers 4, 1
    // and 0 have half = 0.5 and become 8, 2 and 1, so the ratio of the non-empty ones is kept.
    // Branches are summed anew on the way back to the root.
    const float half = smallest * 0.5f;
    for (uint64_t k = n; k-- > 0;) {
      if (isLeaf(k)) {
        const float q = s[k].cover / half;
        // If halving underflows to 0, an empty leaf gives 0 / 0, which is NaN; it gets cover 1
        // too.
        s[k].cover = q != q ? 1.0f : std::max(q, 1.0f);
      } else {
        s[k].cover = s[k + branch(k).leap].cover + s[k + 1].cover;
      }
    }
  }
  updateMeanValues();
  return true;
}

// Counts the steps from the root to the deepest leaf, 0 for a lone leaf, whereas depth_ counts
// node levels and starts at 1 there. One forward pass is enough, since a parent comes before its
// children.
uint64_t RegressionTree::maxLeafDepth() const {
  const uint64_t n = nodes_->size();
  std::vector<uint64_t> d(n, 0);
  uint64_t best = 0;
  for (uint64_t i = 0; i < n; ++i) {
    if (isLeaf(i)) {
      best = std::max(best, d[i]);
      continue;
    }
    const uint64_t right = i + branch(i).leap;
    d[i + 1] = d[i] + 1;
    d[right] = d[i] + 1;
  }
  return best;
}

bool RegressionTree::usesVariable(uint64_t variable) const {
  const uint64_t n = nodes_->size();
  for (uint64_t i = 0; i < n; ++i)
    if (!isLeaf(i) && branch(i).variable == variable) return true;
  return false;
}

// One more than the highest variable index tested, which is the number of input columns the tree
// needs; 0 for a tree without branches.
uint64_t RegressionTree::variableBound() const {
  uint64_t bound = 0;
  const uint64_t n = nodes_->size();
  for (uint64_t i = 0; i < n; ++i)
    if (!isLeaf(i)) bound = std::max<uint64_t>(bound, uint64_t(branch(i).variable) + 1);
  return bound;
}

// Writes the version 2 layout: seven header words, the nodes, the alternative nodes if there are
// some, and the covers. Mean values and the complete layout are left out because load derives them
// again. Covers are written as zeros when the statistics are absent.
void RegressionTree::save(vex::qx::IFile* stream) const {
  beginObjectSave(stream, version2.signature);
  const std::vector<CompactRegressionTreeNode>& nodes = *nodes_;
  const uint32_t header[7] = {leapMask_,
                              leapShift_,
                              variableMask_,
                              variableShift_,
                              defaultLeftMask_,
                              static_cast<uint32_t>(nodes.size()),
                              static_cast<uint32_t>(alternativeNodes_->size())};
  vex::qx::ifile::raw_save<uint32_t>(stream, 7, header);
  if (!nodes.empty()) vex::qx::ifile::raw_save(stream, static_cast<int32_t>(nodes.size()), nodes.data());
  if (!alternativeNodes_->empty()) {
    // raw_save needs contiguous elements, so the entries are copied into a vector first.
    const std::vector<RegressionTreeNode> alternatives(alternativeNodes_->begin(), alternativeNodes_->end());
    vex::qx::ifile::raw_save(stream, static_cast<int32_t>(alternatives.size()), alternatives.data());
  }
  if (!nodes.empty()) {
    std::vector<float> covers(nodes.size(), 0.0f);
    if (statistics_->size() == nodes.size())
      for (size_t k = 0; k < nodes.size(); ++k) covers[k] = (*statistics_)[k].cover;
    vex::qx::ifile::raw_save<float>(stream, static_cast<int32_t>(covers.size()), covers.data());
  }
}

// Reads the parts in the order save writes them; version 1 ends before the covers, so its
// statistics stay empty. The caller owns the returned tree, and the unique_ptr frees it if a read
// or check throws on the way.
RegressionTree* RegressionTree::load(vex::qx::IFile* stream, int version) {
  beginObjectLoad(stream);
  std::unique_ptr<RegressionTree> tree(new RegressionTree());
  uint32_t header[7];
  vex::qx::ifile::raw_load<uint32_t>(stream, 7, header);
  const uint32_t N = header[5], A = header[6];
  // Shifts of 32 or more would be undefined, and the limits on N and A keep their byte counts, 8
  // and 16 per entry, within 32-bit signed range.
  if (header[1] >= 32 || header[3] >= 32 || N == 0 || N > 0x7FFFFFFFu / 8 || A > 0x7FFFFFFFu / 16) damaged();
  tree->leapMask_ = header[0];
  tree->leapShift_ = header[1];
  tree->variableMask_ = header[2];
  tree->variableShift_ = header[3];
  tree->defaultLeftMask_ = header[4];
  const uint64_t coverBytes = version >= 2 ? uint64_t(N) * 4 + 2 : 0;
  // Comes before the resize, so that a damaged count is caught before memory is taken for it.
  // Blocks carry 2 extra bytes: N = 3 without alternatives in version 2 makes 24 + 2 for the nodes
  // and 12 + 2 for the covers.
  vex::qx::ifile::requireStored(stream, N, 8, 2 + (A ? uint64_t(A) * 16 + 2 : 0) + coverBytes);
  tree->nodes_->resize(N);
  vex::qx::ifile::raw_load(stream, static_cast<int32_t>(N), tree->nodes_->data());
  if (A > 0) {
    std::vector<RegressionTreeNode> alternatives(A);
    vex::qx::ifile::raw_load(stream, static_cast<int32_t>(A), alternatives.data());
    for (const RegressionTreeNode& a : alternatives) tree->alternativeNodes_->insert(a);
  }
  if (version >= 2) {
    std::vector<float> covers(N);
    vex::qx::ifile::raw_load<float>(stream, static_cast<int32_t>(N), covers.data());
    // Must come before updateMeanValues, which follows the leaps just read from the stream.
    if (!tree->wellFormed()) damaged();
    tree->statistics_->resize(N);
    for (uint32_t k = 0; k < N; ++k) (*tree->statistics_)[k] = {covers[k], 0.0f};
    tree->updateMeanValues();
  } else if (!tree->wellFormed()) {
    damaged();
  }
  tree->buildCompleteLayout();
  return tree.release();
}

}  // namespace GBRT
}  // namespace model
}  // namespace k4core
}  // namespace qv
