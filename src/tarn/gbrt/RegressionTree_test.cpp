#include "tarn/gbrt/RegressionTree.h"

#include "core/RawIO.h"
#include "tarn/gbrt/BoostedRegression.h"
#include "tarn/gbrt/GbrtTestSupport.h"
#include "tarn/model/ModelTestSupport.h"
#include "tarn/model/ObjectHeader.h"
#include "tarn/model/ObjectLoader.h"
#include "tarn/model/Sample.h"
#include "tarn/model/Signatures.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <vector>

using namespace qv::k4core::model::GBRT;
using namespace qv::k4core::model::GBRT::testing;
namespace mt = qv::k4core::model::testing;
namespace ex = qv::toolbox::exception;
namespace sig = qv::k4core::model::signatures;
using qv::k4core::model::ObjectLoader;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

std::unique_ptr<RegressionTree> reload(const RegressionTree& t) {
  const mt::Bytes b = mt::bytesOf([&](vex::qx::IFile* f) { t.save(f); });
  return std::unique_ptr<RegressionTree>(ObjectLoader<RegressionTree>::load(mt::reader(b).get()));
}

// The leaf a point reaches, found by walking the unpacked nodes.
uint64_t walk(const RegressionTree& t, const double* x) {
  uint64_t i = 0;
  for (;;) {
    const RegressionTreeNode n = t.node(i);
    if (n.rightLeapDistance == 0) return i;
    const float xf = static_cast<float>(x[n.variable >> 1]);
    const bool left = xf < n.value || (std::isnan(xf) && (n.variable & 1u));
    i += left ? 1 : n.rightLeapDistance;
  }
}

}  // namespace

TEST(RegressionTree, FieldFittingPlacesLeapAndVariableFields) {
  struct Case {
    uint32_t leap, variable, defaultLeft, leapOut, variableOut;
  } cases[] = {
      {7, 3, 0xFFFFFFFFu, 0x7, 0x18},                     // leaps up to 5, variables up to 3
      {1, 1, 0xFFFFFFFFu, 0x1, 0x2},                      // a lone leaf
      {0xFFFF, 0xFFFFF, 0x80000000u, 0x7FF, 0x7FFFF800},  // mixed directions, fields too wide
  };
  for (const Case& c : cases) {
    uint32_t L = c.leap, V = c.variable;
    fitNodeMasks(L, V, c.defaultLeft);
    EXPECT_EQ(L, c.leapOut) << c.leap;
    EXPECT_EQ(V, c.variableOut) << c.leap;
  }
  const auto lone = tree({leaf(3.0f, 1.0f)});
  EXPECT_EQ(lone->leapMask(), 1u);
  EXPECT_EQ(lone->variableMask(), 2u);
  EXPECT_EQ(lone->variableShift(), 1u);
  EXPECT_EQ(lone->defaultLeftMask(), 0xFFFFFFFFu);
  const double nan = kNaN;
  EXPECT_EQ(lone->leafIndex(&nan, 1), 0u);
  EXPECT_EQ(lone->maxLeafDepth(), 0u);
}

TEST(RegressionTree, StumpRoutesInSinglePrecisionAndStoresItsLayout) {
  const auto t = stump();
  struct Case {
    double x;
    uint64_t leaf;
  } cases[] = {{0.49999999999, 2}, {0.5, 2}, {kNaN, 1}, {0.4, 1}, {7.0, 2}, {-1e39, 1}, {1e39, 2}};
  for (const Case& c : cases) {
    EXPECT_EQ(t->leafIndex(&c.x, 1), c.leaf) << c.x;
    const float xf = static_cast<float>(c.x);
    float sum = 0.0f;
    t->addLeafValues(&xf, 1, 1, &sum, 1);
    EXPECT_EQ(sum, t->node(c.leaf).value) << c.x;
  }
  // The same split sending NaN right.
  const auto right = tree({split(0.5f, 0, false, 2, 4.0f), leaf(1.0f, 3.0f), leaf(5.0f, 1.0f)});
  for (const double x : {kNaN, 0.5}) EXPECT_EQ(right->leafIndex(&x, 1), 2u);
  EXPECT_EQ(t->maxLeafDepth(), 1u);
  EXPECT_EQ(t->depth(), 2u);
  EXPECT_FLOAT_EQ(t->statistics()[0].meanValue, 2.0f);

  const mt::Bytes b = mt::bytesOf([&](vex::qx::IFile* f) { t->save(f); });
  const size_t signature = 4 + std::string(sig::GBRT_RegressionTree_V2).size() + 2;
  EXPECT_EQ(signature, 44u);
  EXPECT_EQ(b.size(), signature + 70);
  const auto back = reload(*t);
  EXPECT_FLOAT_EQ(back->statistics()[0].meanValue, 2.0f);
  EXPECT_EQ(back->depth(), 2u);
  const mt::Bytes again = mt::bytesOf([&](vex::qx::IFile* f) { back->save(f); });
  EXPECT_EQ(again, b);
}

TEST(RegressionTree, OverflowNodesEvaluateLikePackedNodes) {
  std::mt19937 seeds(7);
  const std::vector<RegressionTreeNodeEx> nodes = completeNodes(5, firstVariables(6), seeds);
  const auto packed = tree(nodes);
  EXPECT_TRUE(packed->alternativeNodes().empty());
  // Fields narrower than the tree needs: every wide branch goes to the side table.
  RegressionTree narrow(0x3, 0xC, 0x80000000u);
  for (const auto& n : nodes) narrow.appendNode(n);
  narrow.updateMeanValues();
  EXPECT_FALSE(narrow.alternativeNodes().empty());
  const auto back = reload(narrow);
  EXPECT_EQ(back->alternativeNodes().size(), narrow.alternativeNodes().size());
  std::mt19937 g(3);
  std::uniform_real_distribution<double> u(-0.2, 1.2);
  // 203 points: the batch descends in groups, the last one incomplete.
  constexpr int kPoints = 203;
  std::vector<float> xf(kPoints * 6), expectedSums(kPoints);
  for (int p = 0; p < kPoints; ++p) {
    double x[6];
    for (double& v : x) v = (p % 7 == 0) ? kNaN : u(g);
    const uint64_t expected = walk(*packed, x);
    EXPECT_EQ(packed->leafIndex(x, 1), expected);
    EXPECT_EQ(narrow.leafIndex(x, 1), expected);
    EXPECT_EQ(back->leafIndex(x, 1), expected);
    for (int j = 0; j < 6; ++j) xf[p * 6 + j] = static_cast<float>(x[j]);
    expectedSums[p] = 0.25f + packed->node(expected).value;
  }
  for (const RegressionTree* t : {packed.get(), &narrow, back.get()}) {
    // The sums of a second output lie between, untouched.
    std::vector<float> sums(2 * kPoints, 0.25f);
    t->addLeafValues(xf.data(), 6, kPoints, sums.data(), 2);
    for (int p = 0; p < kPoints; ++p) {
      EXPECT_EQ(sums[2 * p], expectedSums[p]) << p;
      EXPECT_EQ(sums[2 * p + 1], 0.25f) << p;
    }
  }
  for (uint64_t v = 0; v < 7; ++v) {
    EXPECT_EQ(narrow.usesVariable(v), packed->usesVariable(v)) << v;
    EXPECT_EQ(back->usesVariable(v), packed->usesVariable(v)) << v;
  }
  EXPECT_EQ(packed->maxLeafDepth(), 5u);
  EXPECT_EQ(packed->depth(), 6u);
}

// An uneven tree in pre-order: below depth 1 a node is a leaf with probability 1/3, at
// maxDepth always. Splits lie on eighths so that test points can sit exactly on them.
std::vector<RegressionTreeNodeEx> unevenNodes(int maxDepth, uint32_t variables, std::mt19937& g) {
  std::vector<RegressionTreeNodeEx> nodes;
  std::function<void(int)> grow = [&](int d) {
    if (d == maxDepth || (d > 0 && g() % 3 == 0)) {
      nodes.push_back(leaf(static_cast<float>(static_cast<int>(g() % 2001) - 1000) * 0.001f, 1.0f));
      return;
    }
    const size_t at = nodes.size();
    nodes.push_back(split(static_cast<float>(g() % 9) / 8.0f, g() % variables, g() % 2 == 0, 0, 1.0f));
    grow(d + 1);
    nodes[at].rightLeapDistance = static_cast<uint32_t>(nodes.size() - at);
    grow(d + 1);
  };
  grow(0);
  return nodes;
}

// The leaf value a point reaches, walking the node list as the trainer handed it in.
float descend(const std::vector<RegressionTreeNodeEx>& nodes, const float* x) {
  size_t i = 0;
  while (nodes[i].rightLeapDistance != 0) {
    const RegressionTreeNodeEx& n = nodes[i];
    const float v = x[n.variable / 2];
    const bool left = std::isnan(v) ? (n.variable % 2 == 1) : v < n.value;
    i += left ? 1 : n.rightLeapDistance;
  }
  return nodes[i].value;
}

TEST(RegressionTree, BatchEvaluationMatchesAPlainDescent) {
  constexpr uint32_t kFeatures = 3;
  std::mt19937 g(11);
  // Uneven trees shallow and deep (past the depth of the complete layout), a lone leaf and
  // a one-sided chain; the forest's sums run over them in order.
  std::vector<std::vector<RegressionTreeNodeEx>> lists;
  for (const int depth : {1, 3, 6, 10, 16}) lists.push_back(unevenNodes(depth, kFeatures, g));
  lists.push_back({leaf(0.375f, 1.0f)});
  std::vector<RegressionTreeNodeEx> chain;
  for (uint32_t k = 0; k < 14; ++k)
    chain.push_back(split(static_cast<float>(k) / 8.0f, k % kFeatures, k % 2 == 0, 2, 1));
  chain.push_back(leaf(-2.5f, 1.0f));
  for (uint32_t k = 14; k-- > 0;) chain.insert(chain.begin() + k + 1, leaf(static_cast<float>(k), 1.0f));
  lists.push_back(chain);
  lists.push_back(completeNodes(10, firstVariables(kFeatures), g));
  std::vector<std::shared_ptr<RegressionTree>> trees;
  for (const auto& l : lists) {
    trees.push_back(tree(l));
    trees.push_back(std::shared_ptr<RegressionTree>(reload(*trees.back()).release()));
  }
  // Inputs on the splits, a float step either side of them, and in every other run of 32
  // points NaN and infinities as well; the runs are evaluated one by one, so that those
  // without a missing value take the plain comparison.
  const float special[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity()};
  constexpr int kPoints = 301;
  std::vector<float> x(kPoints * kFeatures);
  for (int k = 0; k < kPoints * static_cast<int>(kFeatures); ++k) {
    const unsigned pick = g() % 12;
    const float onSplit = static_cast<float>(g() % 9) / 8.0f;
    const bool specials = (k / kFeatures / 32) % 2 == 0;
    x[k] = pick < 3   ? (specials ? special[pick] : onSplit)
           : pick < 5 ? std::nextafter(onSplit, pick == 3 ? -1.0f : 2.0f)
                      : onSplit;
  }
  const auto evaluate = [&](const RegressionTree& t, float* sums, int64_t stride) {
    for (int first = 0; first < kPoints; first += 32)
      t.addLeafValues(&x[first * kFeatures], kFeatures, std::min(32, kPoints - first), sums + first * stride, stride);
  };
  std::vector<float> sums(2 * kPoints, 0.125f);
  for (const auto& t : trees) evaluate(*t, sums.data(), 2);
  for (int p = 0; p < kPoints; ++p) {
    float expected = 0.125f;
    for (const auto& l : lists)
      for (int twice = 0; twice < 2; ++twice) expected += descend(l, &x[p * kFeatures]);
    EXPECT_EQ(sums[2 * p], expected) << p;
    EXPECT_EQ(sums[2 * p + 1], 0.125f) << p;
  }
  // Each tree alone, so that a wrong leaf cannot hide in a sum.
  for (size_t k = 0; k < trees.size(); ++k) {
    std::vector<float> one(kPoints, 0.0f);
    evaluate(*trees[k], one.data(), 1);
    for (int p = 0; p < kPoints; ++p) ASSERT_EQ(one[p], descend(lists[k / 2], &x[p * kFeatures])) << k << " " << p;
  }
}

// The complete layout of a tree costs 2^depth leaves whatever its nodes: chains of 7 to 12
// levels (15 to 25 nodes) keep to the packed nodes from 7 levels on, complete trees and
// trees of up to 6 levels get the layout, fresh and reloaded; either way every point
// reaches the leaf of the plain descent.
TEST(RegressionTree, TheCompleteLayoutIsBuiltOnlyWhereTheNodesJustifyIt) {
  std::mt19937 g(5);
  struct Case {
    std::vector<RegressionTreeNodeEx> nodes;
    bool complete;
  };
  std::vector<Case> cases;
  for (const uint32_t depth : {6u, 7u, 12u}) {
    std::vector<RegressionTreeNodeEx> chain;
    for (uint32_t k = 0; k < depth; ++k) chain.push_back(split(static_cast<float>(k) / 8.0f, k % 2, k % 3 == 0, 2, 2));
    chain.push_back(leaf(-2.5f, 1.0f));
    for (uint32_t k = depth; k-- > 0;) chain.insert(chain.begin() + k + 1, leaf(static_cast<float>(k), 1.0f));
    cases.push_back({chain, depth <= 6});
  }
  for (const int depth : {7, 10, 12}) cases.push_back({completeNodes(depth, firstVariables(2), g), true});
  for (const Case& c : cases) {
    const auto fresh = tree(c.nodes);
    const std::unique_ptr<RegressionTree> back = reload(*fresh);
    EXPECT_EQ(fresh->hasCompleteLayout(), c.complete) << c.nodes.size() << " nodes, depth " << fresh->maxLeafDepth();
    EXPECT_EQ(back->hasCompleteLayout(), c.complete) << c.nodes.size() << " nodes";
    std::vector<float> x(2 * 64);
    for (size_t k = 0; k < x.size(); ++k)
      x[k] = k % 17 == 0 ? std::numeric_limits<float>::quiet_NaN() : static_cast<float>(g() % 20) / 16.0f;
    std::vector<float> sums(64, 0.0f);
    back->addLeafValues(x.data(), 2, 64, sums.data(), 1);
    for (int p = 0; p < 64; ++p) ASSERT_EQ(sums[p], descend(c.nodes, &x[2 * p])) << c.nodes.size() << " " << p;
  }
}

TEST(RegressionTree, CoversFromASampleRescaleEmptyLeaves) {
  // Root on x0 < 0.5, its right child on x0 < 2: the rows 0.1, 0.2, 0.3 (weights 1, 1, 2)
  // go left, 1.0 (weight 4) to the middle leaf, none to the last.
  const auto t = tree({split(0.5f, 0, true, 2, 0.0f), leaf(1.0f, 0.0f), split(2.0f, 0, true, 2, 0.0f), leaf(2.0f, 0.0f),
                       leaf(9.0f, 0.0f)});
  qv::k4core::model::Sample s;
  s.inputs = qv::k4core::linalg::Matrix(4, 1);
  const double xs[] = {0.1, 0.2, 0.3, 1.0};
  for (int r = 0; r < 4; ++r) s.inputs(r, 0) = xs[r];
  s.supplementary.weights = qv::k4core::linalg::Vector(4);
  const double ws[] = {1, 1, 2, 4};
  for (int r = 0; r < 4; ++r) s.supplementary.weights[r] = ws[r];
  ASSERT_TRUE(t->completeNodeStatistics(s, true));
  const auto& st = t->statistics();
  // The smallest positive cover is 4: leaves become max(cover / 2, 1).
  EXPECT_FLOAT_EQ(st[1].cover, 2.0f);
  EXPECT_FLOAT_EQ(st[3].cover, 2.0f);
  EXPECT_FLOAT_EQ(st[4].cover, 1.0f);
  EXPECT_FLOAT_EQ(st[2].cover, 3.0f);
  EXPECT_FLOAT_EQ(st[0].cover, 5.0f);
  EXPECT_FLOAT_EQ(st[2].meanValue, (2.0f * 2.0f + 9.0f) / 3.0f);
  // An empty sample removes the statistics; a forced run over it reports so.
  EXPECT_FALSE(t->completeNodeStatistics(qv::k4core::model::Sample(), true));
  EXPECT_FALSE(t->hasStatistics());
}

TEST(RegressionTree, LoaderRefusesTreesThatDoNotHoldTogether) {
  const auto bytesOf = [](uint32_t leapMask, uint32_t n,
                          const std::vector<RegressionTree::CompactRegressionTreeNode>& nodes, int version) {
    return mt::bytesOf([&](vex::qx::IFile* f) {
      qv::k4core::beginObjectSave(f, version == 2 ? sig::GBRT_RegressionTree_V2 : sig::GBRT_RegressionTree_V1);
      const uint32_t header[7] = {leapMask, 0, 0xFFFFFFFCu & ~leapMask, 2, 0, n, 0};
      vex::qx::ifile::raw_save<uint32_t>(f, 7, header);
      if (!nodes.empty()) vex::qx::ifile::raw_save(f, static_cast<int32_t>(nodes.size()), nodes.data());
      if (version == 2 && !nodes.empty()) {
        std::vector<float> covers(nodes.size(), 1.0f);
        vex::qx::ifile::raw_save<float>(f, static_cast<int32_t>(covers.size()), covers.data());
      }
    });
  };
  using Node = RegressionTree::CompactRegressionTreeNode;
  const struct {
    const char* what;
    mt::Bytes bytes;
    bool loads;
  } cases[] = {
      {"stump", bytesOf(0x3, 3, {Node{0.5f, 2}, Node{1.0f, 0}, Node{5.0f, 0}}, 2), true},
      {"stump without covers", bytesOf(0x3, 3, {Node{0.5f, 2}, Node{1.0f, 0}, Node{5.0f, 0}}, 1), true},
      {"no node", bytesOf(0x3, 0, {}, 2), false},
      {"leap past the end", bytesOf(0x3, 3, {Node{0.5f, 3}, Node{1.0f, 0}, Node{5.0f, 0}}, 2), false},
      {"overflow without description", bytesOf(0x3, 3, {Node{0.5f, 1}, Node{1.0f, 0}, Node{5.0f, 0}}, 2), false},
      {"branch as last node", bytesOf(0x3, 2, {Node{1.0f, 0}, Node{5.0f, 2}}, 2), false},
      {"subtree shared by two branches",
       bytesOf(0x3, 5, {Node{0.5f, 2}, Node{0.2f, 2}, Node{1.0f, 0}, Node{2.0f, 0}, Node{3.0f, 0}}, 2), false},
      {"node outside the tree", bytesOf(0x3, 4, {Node{0.5f, 2}, Node{1.0f, 0}, Node{5.0f, 0}, Node{7.0f, 0}}, 2),
       false},
      {"count beyond the stream", bytesOf(0x3, 0x0FFFFFFF, {Node{1.0f, 0}}, 2), false},
  };
  for (const auto& c : cases) {
    if (c.loads) {
      std::unique_ptr<RegressionTree> t(ObjectLoader<RegressionTree>::load(mt::reader(c.bytes).get()));
      EXPECT_EQ(t->hasStatistics(), std::string(c.what) == "stump") << c.what;
      const double x = 0.7;
      EXPECT_EQ(t->leafIndex(&x, 1), 2u) << c.what;
    } else {
      EXPECT_THROW(ObjectLoader<RegressionTree>::load(mt::reader(c.bytes).get()), ex::IOStreamReadError) << c.what;
    }
  }
}

TEST(BoostedRegression, SumsInSinglePrecisionAndStoresItsTrees) {
  const auto f = forest({tree({leaf(1e8f, 1)}), tree({leaf(1.0f, 1)}), tree({leaf(-1e8f, 1)})});
  const double x = 0.0;
  EXPECT_EQ(f->predict(&x, 1), 0.0);
  EXPECT_EQ(messageOf([] { BoostedRegression::create({}); }), "The vector given contains no regression trees");
  EXPECT_EQ(messageOf([] { BoostedRegression::create({nullptr}); }), "NULL pointer to the regression tree given");

  const auto two = forest({stump(0), stump(1)});
  const mt::Bytes b = mt::bytesOf([&](vex::qx::IFile* s) { two->save(s); });
  std::unique_ptr<BoostedRegression> back(ObjectLoader<BoostedRegression>::load(mt::reader(b).get()));
  ASSERT_EQ(back->trees().size(), 2u);
  const double p[2] = {0.2, 0.9};
  EXPECT_EQ(back->predict(p, 1), 6.0);
  EXPECT_EQ(mt::bytesOf([&](vex::qx::IFile* s) { back->save(s); }), b);
  // A stored forest of no trees loads as one.
  const mt::Bytes empty = mt::bytesOf([](vex::qx::IFile* s) {
    qv::k4core::beginObjectSave(s, sig::GBRT_BoostedRegression_V1);
    const uint32_t zero = 0;
    vex::qx::ifile::raw_save<uint32_t>(s, 1, &zero);
  });
  std::unique_ptr<BoostedRegression> none(ObjectLoader<BoostedRegression>::load(mt::reader(empty).get()));
  EXPECT_TRUE(none->trees().empty());
}
