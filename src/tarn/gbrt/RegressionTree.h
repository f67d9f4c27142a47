#pragma once
// One regression tree of a boosted forest, packed for evaluation: a pre-order array of
// 8-byte nodes whose left child is the next node and whose right child lies a stored leap
// further on. The leap, the tested variable and the direction of a missing (NaN) value
// share one 32-bit word whose field widths are fitted to the tree; the few branches that
// do not fit are described in an ordered side table. Optional per-node statistics (cover
// and mean value) serve the contribution algorithms. Inputs are compared in single
// precision with single-precision split values.

#include "tarn/model/SavableObject.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {

class HRFWriter;
class AlienCodeGenerator;
struct Sample;

namespace GBRT {

// A node in full: the split value of a branch or the value of a leaf, the node's position
// in the packed array (-1 where it does not apply), the tested variable times two plus 1
// when a missing value goes left, and the distance to the right child (0 for a leaf).
struct RegressionTreeNode {
  float value;
  int32_t nodeIndex;
  uint32_t variable;
  uint32_t rightLeapDistance;
};

// A node as the trainer hands it in, with the weight of the training points reaching it.
struct RegressionTreeNodeEx : RegressionTreeNode {
  float cover;

  // The field masks of a node list: startMasks for the first node, accumulateMasks for
  // every further node, then fitNodeMasks.
  void startMasks(uint32_t& leapMask, uint32_t& variableMask, uint32_t& defaultLeftMask) const;
  void accumulateMasks(uint32_t& leapMask, uint32_t& variableMask, uint32_t& defaultLeftMask) const;
};

// Places the leap field at bit 0 and the variable field directly above it, keeping bit 31
// free for a per-node direction when the directions are mixed; a field that does not fit
// loses its high bits.
void fitNodeMasks(uint32_t& leapMask, uint32_t& variableMask, uint32_t defaultLeftMask);

// The condition of a conditioned contribution computation.
enum class ConditionalFeature : int { none = 0, present = 1, absent = -1 };

class RegressionTree : public SavableObject {
 public:
  struct CompactRegressionTreeNode {
    float value;
    uint32_t info;
  };
  struct NodeStat {
    float cover;
    float meanValue;
  };
  struct ByNodeIndex {
    bool operator()(const RegressionTreeNode& a, const RegressionTreeNode& b) const {
      return a.nodeIndex < b.nodeIndex;
    }
  };
  using AlternativeNodes = std::set<RegressionTreeNode, ByNodeIndex>;

  // An empty tree with the masks; each shift is the lowest set bit of its mask.
  RegressionTree(uint32_t leapMask, uint32_t variableMask, uint32_t defaultLeftMask);
  ~RegressionTree() override;

  // A tree built from a non-empty pre-order node list: masks fitted, nodes appended,
  // mean values computed. An empty list, or a list whose leaps leave it, raises
  // WrongArgumentException.
  static std::shared_ptr<RegressionTree> initializeMasks(const RegressionTreeNodeEx* begin,
                                                         const RegressionTreeNodeEx* end);

  // The leaf a point reaches (input j at x[j * stride]).
  uint64_t leafIndex(const double* x, int64_t stride) const;
  // The value of that leaf.
  float predict(const double* x, int64_t stride) const { return (*nodes_)[leafIndex(x, stride)].value; }
  // Adds to sums[p * sumStride] the value of the leaf point p reaches, for count points
  // whose inputs are given in single precision, point p's input j at x[p * features + j]
  // (every variable the tree tests below features). The leaves are those of leafIndex;
  // several points descend together, so that their loads overlap. A tree made by
  // initializeMasks or load descends through its complete layout when its nodes justify
  // one (see kCompleteLeavesPerNode); other trees walk the packed nodes.
  void addLeafValues(const float* x, int64_t features, int64_t count, float* sums, int64_t sumStride) const;
  // The same for a caller that knows whether the count * features inputs hold a NaN
  // (missing false: none does), as when many trees evaluate one block of points.
  void addLeafValues(const float* x, int64_t features, int64_t count, float* sums, int64_t sumStride,
                     bool missing) const;
  // Whether any of the count values is NaN.
  static bool anyMissing(const float* x, int64_t count);
  RegressionTreeNode node(uint64_t i) const;
  // Appends a node; the tree is then evaluated through its packed nodes.
  void appendNode(const RegressionTreeNodeEx& node);
  void reserve(size_t count) { nodes_->reserve(count); }
  void updateMeanValues();
  // Covers from the sample's inputs and weights, then mean values; false (statistics
  // removed) when the sample is empty or gives the root no weight.
  bool completeNodeStatistics(const Sample& sample, bool force);
  uint64_t maxLeafDepth() const;
  bool usesVariable(uint64_t variable) const;
  // One more than the largest variable a branch tests (0 for a lone leaf).
  uint64_t variableBound() const;

  // Contributions (TreeContributions.cpp): false when the tree has no statistics.
  bool approximateContributions(const double* x, int64_t stride, double* c, int64_t incC, int64_t size) const;
  bool shapleyContributions(const double* x, int64_t stride, double* c, int64_t incC, int64_t size,
                            ConditionalFeature condition, uint32_t conditionVariable) const;

  void save(vex::qx::IFile* stream) const override;
  // Reads the stored form behind the signature, format version 1 or 2. A tree whose
  // structure does not hold together (no node, a leap outside the node array or below 2,
  // an overflow node without its description, shifts past the word) is the stream read
  // error.
  static RegressionTree* load(vex::qx::IFile* stream, int version);

  // Code of the tree (RegressionTreeCode.cpp).
  std::string writeHRF(HRFWriter& writer) const;
  std::string exportMethod(const std::string& name, AlienCodeGenerator& generator) const;

  const std::vector<CompactRegressionTreeNode>& nodes() const { return *nodes_; }
  const AlternativeNodes& alternativeNodes() const { return *alternativeNodes_; }
  const std::vector<NodeStat>& statistics() const { return *statistics_; }
  bool hasStatistics() const { return !nodes_->empty() && statistics_->size() == nodes_->size(); }
  uint32_t leapMask() const { return leapMask_; }
  uint32_t leapShift() const { return leapShift_; }
  uint32_t variableMask() const { return variableMask_; }
  uint32_t variableShift() const { return variableShift_; }
  uint32_t defaultLeftMask() const { return defaultLeftMask_; }
  uint64_t depth() const { return depth_; }

  // A resolved branch of node i (not a leaf): split value, leap, variable, NaN-left.
  struct Branch {
    float split;
    uint32_t leap;
    uint32_t variable;
    bool defaultLeft;
  };
  bool isLeaf(uint64_t i) const { return ((*nodes_)[i].info & leapMask_) == 0; }
  Branch branch(uint64_t i) const;
  // Whether evaluation descends a complete layout (else the packed nodes).
  bool hasCompleteLayout() const { return complete_ != nullptr; }
  // The node test: true when the input value goes to the left child.
  static bool goesLeft(double x, const Branch& b) {
    const float xf = static_cast<float>(x);
    return xf < b.split || (xf != xf && b.defaultLeft);
  }

 private:
  // The evaluation layout derived from the packed nodes, never stored: the branches of a
  // complete tree of the deepest leaf's depth in breadth-first order (the children of
  // branch k are 2k + 1 and 2k + 2), a leaf above that depth standing under branches that
  // lead to it either way. Every point then takes the same number of steps, with no test
  // for a leaf.
  struct CompleteStep {
    float split;
    uint32_t variable;
  };
  struct CompleteLayout {
    uint32_t depth = 0;
    std::vector<CompleteStep> steps;    // 2^depth - 1 branches
    std::vector<uint32_t> missingLeft;  // per branch, 1 when a missing value goes left
    std::vector<float> leaves;          // 2^depth leaf values
  };
  // The complete layout doubles with each level whatever the tree holds, so it is built
  // only for what the tree's own nodes justify: up to kAlwaysCompleteDepth levels (at most
  // 64 leaves), deeper only while its 2^depth leaves stay within kCompleteLeavesPerNode
  // per node, and never beyond kMaxCompleteDepth. Other trees walk the packed nodes, which
  // reach the same leaves.
  static constexpr uint64_t kAlwaysCompleteDepth = 6;
  static constexpr uint64_t kCompleteLeavesPerNode = 8;
  static constexpr uint64_t kMaxCompleteDepth = 12;

  RegressionTree();
  void buildCompleteLayout();
  void addLeafValuesPacked(const float* x, int64_t features, int64_t count, float* sums, int64_t sumStride) const;
  static void addLeafValuesComplete(const CompleteLayout& layout, const float* x, int64_t features, int64_t count,
                                    float* sums, int64_t sumStride, bool missing);
  // Whether the packed array and the side table hold together.
  bool wellFormed() const;
  void writeNodeTableC(std::string& body) const;
  std::string nodeComment(uint64_t i, uint64_t depth, const std::string& valueText) const;
  void treeShap(const double* x, int64_t stride, double* c, int64_t incC, uint64_t i, uint64_t d, void* parentPath,
                float zeroFraction, float oneFraction, int64_t parentVariable, ConditionalFeature condition,
                uint32_t conditionVariable, float conditionFraction) const;

  std::shared_ptr<std::vector<CompactRegressionTreeNode>> nodes_;
  std::shared_ptr<AlternativeNodes> alternativeNodes_;
  std::shared_ptr<std::vector<NodeStat>> statistics_;
  std::shared_ptr<const CompleteLayout> complete_;
  uint32_t leapMask_ = 0;
  uint32_t leapShift_ = 0;
  uint32_t variableMask_ = 0;
  uint32_t variableShift_ = 0;
  uint32_t defaultLeftMask_ = 0;
  uint64_t depth_ = 1;
};

}  // namespace GBRT
}  // namespace model
}  // namespace k4core
}  // namespace qv
