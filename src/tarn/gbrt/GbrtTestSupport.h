#pragma once
// Small trees, forests and models for the tests of the gradient-boosted trees.

#include "tarn/gbrt/BoostedRegression.h"
#include "tarn/gbrt/RegressionTree.h"
#include "tarn/gbrt/XGBoostFunction.h"
#include "toolbox/exception/Exception.h"

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace GBRT {
namespace testing {

inline RegressionTreeNodeEx leaf(float value, float cover) {
  RegressionTreeNodeEx n{};
  n.value = value;
  n.nodeIndex = -1;
  n.cover = cover;
  return n;
}

inline RegressionTreeNodeEx split(float value, uint32_t variable, bool nanLeft, uint32_t leap, float cover) {
  RegressionTreeNodeEx n{};
  n.value = value;
  n.nodeIndex = -1;
  n.variable = variable * 2 + (nanLeft ? 1u : 0u);
  n.rightLeapDistance = leap;
  n.cover = cover;
  return n;
}

inline std::shared_ptr<RegressionTree> tree(const std::vector<RegressionTreeNodeEx>& nodes) {
  return RegressionTree::initializeMasks(nodes.data(), nodes.data() + nodes.size());
}

// The stump at 0.5 on variable v, NaN to the left, leaves 1 (cover 3) and 5 (cover 1).
inline std::shared_ptr<RegressionTree> stump(uint32_t v = 0) {
  return tree({split(0.5f, v, true, 2, 4.0f), leaf(1.0f, 3.0f), leaf(5.0f, 1.0f)});
}

// A complete tree of the given depth in pre-order: splits at hundredths on variables drawn
// from vars, a missing value sent left at every third split, leaf values drawn by leaf
// (quarters from -10 to 10 by default) and the covers of leaves of weight 1 to 5 summed.
inline std::vector<RegressionTreeNodeEx> completeNodes(int depth, const std::vector<uint32_t>& vars, std::mt19937& g,
                                                       const std::function<float()>& leafValue = nullptr) {
  std::vector<RegressionTreeNodeEx> nodes;
  std::function<void(int)> grow = [&](int d) {
    if (d == depth) {
      const float v = leafValue ? leafValue() : static_cast<float>(static_cast<int>(g() % 81) - 40) * 0.25f;
      nodes.push_back(leaf(v, static_cast<float>(1 + g() % 5)));
      return;
    }
    const size_t at = nodes.size();
    nodes.push_back(split(static_cast<float>(g() % 100) / 100.0f, vars[g() % vars.size()], g() % 3 == 0, 0, 1.0f));
    grow(d + 1);
    nodes[at].rightLeapDistance = static_cast<uint32_t>(nodes.size() - at);
    grow(d + 1);
    nodes[at].cover = nodes[at + 1].cover + nodes[at + nodes[at].rightLeapDistance].cover;
  };
  grow(0);
  return nodes;
}

inline std::vector<uint32_t> firstVariables(uint32_t n) {
  std::vector<uint32_t> v(n);
  for (uint32_t k = 0; k < n; ++k) v[k] = k;
  return v;
}

inline std::shared_ptr<BoostedRegression> forest(const BoostedRegression::Trees& trees) {
  return std::shared_ptr<BoostedRegression>(BoostedRegression::create(trees));
}

template <class F>
std::string messageOf(F call) {
  try {
    call();
  } catch (const toolbox::exception::Exception& e) {
    const std::string* m = toolbox::exception::attached<toolbox::exception::TagMessage>(e);
    return m ? *m : std::string("no message");
  }
  return "no failure";
}

}  // namespace testing
}  // namespace GBRT
}  // namespace model
}  // namespace k4core
}  // namespace qv
