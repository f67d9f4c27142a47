// The generated C99, Octave and C# code of tree-ensemble models, compiled and run by the
// outside tools against the library; and the fixed texts of the tree routines.

#include "tarn/codegen/RecordingCSharpGenerator.h"
#include "tarn/codegen/RecordingWriters.h"
#include "tarn/gbrt/GbrtTestSupport.h"
#include "tarn/gbrt/XGBoostFunction.h"
#include "tarn/hda/HdaCodeChecks.h"
#include "tarn/model/ModelTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace GBRT {
namespace {

using namespace GBRT::testing;
using HDA2::testing::CodeCase;
using HDA2::testing::Values;
using linalg::Vector;

// Builds small models that between them reach many branches of the code writers, and compares the
// generated code with the library or with expected text. codeCases is the shared source: the three
// reproduction tests each call it anew, and its fixed seed gives them the same models and points.
// One random generator runs through the whole list, so a case inserted in the middle changes the
// random trees and points after it. The remaining tests record what a writer is given and look for
// literal text in it.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The same nodes in fields too narrow for them: wide branches go to the side table.
std::shared_ptr<RegressionTree> narrowTree(const std::vector<RegressionTreeNodeEx>& nodes, uint32_t defaultLeft) {
  auto t = std::make_shared<RegressionTree>(0x3, 0xC, defaultLeft);
  for (const auto& n : nodes) t->appendNode(n);
  t->updateMeanValues();
  return t;
}

// Draws a level from the input's list where it has one, else a number reaching slightly beyond 0
// and 1. Points 5, 11, 17 and so on get one NaN, at input p % n: for n = 7 that is input 5, then
// 4, then 3, but for n = 3 it is input 2 each time. The value is drawn before NaN replaces it, so
// the random sequence is unaffected.
std::vector<Values> points(int64_t n, int count, std::mt19937& g, const std::vector<std::vector<double>>& levels = {}) {
  std::vector<Values> out;
  std::uniform_real_distribution<double> u(-0.1, 1.1);
  for (int p = 0; p < count; ++p) {
    Values x(static_cast<size_t>(n));
    for (int64_t j = 0; j < n; ++j) {
      const size_t k = static_cast<size_t>(j);
      if (k < levels.size() && !levels[k].empty())
        x[k] = levels[k][g() % levels[k].size()];
      else
        x[k] = u(g);
      if (p % 6 == 5 && j == p % n) x[k] = kNaN;
    }
    out.push_back(x);
  }
  return out;
}

// Booster parameters, training sample and stages stay empty because the code writers do not read
// them.
std::shared_ptr<SomeFunction> makeModel(int64_t inputs, std::shared_ptr<RegressionOutputTransformer> t,
                                        XGBoostFunction::Forests forests, const CategoricalLevels& levels = {},
                                        OutputLabels labels = {}) {
  return std::shared_ptr<SomeFunction>(
      XGBoostFunction::create(inputs, std::move(t), std::move(forests), {}, Sample(), {}, levels, std::move(labels)));
}

std::vector<CodeCase> codeCases() {
  std::mt19937 g(17);
  std::vector<CodeCase> cases;
  {
    // Packed trees of both pure directions and mixed ones, trees with side tables searched
    // linearly and by bisection, and single leaves.
    BoostedRegression::Trees trees;
    trees.push_back(tree(completeNodes(3, {0, 1, 2}, g)));
    // Bit 0 of variable carries a branch's direction for missing values; setting it in all
    // branches makes the tree purely left, and clearing it further down purely right. Leaves have
    // a rightLeapDistance of 0 and are left as they are.
    auto left = completeNodes(2, {1}, g);
    for (auto& n : left)
      if (n.rightLeapDistance) n.variable |= 1u;
    trees.push_back(tree(left));
    auto right = completeNodes(2, {2}, g);
    for (auto& n : right)
      if (n.rightLeapDistance) n.variable &= ~1u;
    trees.push_back(tree(right));
    trees.push_back(narrowTree(completeNodes(4, {0, 1, 2, 3}, g), 0x80000000u));
    // Features 5 and 6 are the reason this case needs seven inputs.
    auto allLeft = completeNodes(2, {5, 6}, g);
    for (auto& n : allLeft)
      if (n.rightLeapDistance) n.variable |= 1u;
    trees.push_back(narrowTree(allLeft, 0xFFFFFFFFu));
    // The C# sum takes these two leaves as constants, 1.5 - 0.75 = 0.75 together, without routines
    // of their own.
    trees.push_back(tree({leaf(1.5f, 1)}));
    trees.push_back(tree({leaf(-0.75f, 1)}));
    cases.push_back({"regression", makeModel(7, nullptr, {forest(trees)}), points(7, 24, g)});
  }
  {
    // Two outputs shifted by a base value; the second forest is a single tree of many nodes
    // (the C# node arrays).
    cases.push_back({"two outputs with a base value",
                     makeModel(3, RegressionOutputTransformer::createReplicator(-0.5),
                               {forest({tree(completeNodes(3, {0, 1}, g)), tree(completeNodes(2, {2}, g))}),
                                forest({tree(completeNodes(9, {0, 1, 2}, g))})}),
                     points(3, 30, g)});
  }
  {
    // A binary classifier over an input of three levels and one of six, labels as text.
    const CategoricalLevels levels{{0, model::testing::vec({2, 4, 8})},
                                   {2, model::testing::vec({0.1, 0.2, 0.3, 0.4, 0.5, 0.6})}};
    // 5 and 0.45 are not among the levels, so points that draw them exercise the rejection. Three
    // and six levels lie on either side of the C# limit of 4, which brings both the chained
    // comparisons and the search into the code. The encoding has 2 + 1 + 5 = 8 features, so the
    // trees may test features 0 to 6.
    const std::vector<std::vector<double>> pick{{2, 4, 8, 5}, {}, {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.45}};
    cases.push_back(
        {"classifier over categorical inputs",
         makeModel(3, RegressionOutputTransformer::createLogInverse(0.25, 0),
                   {forest({tree(completeNodes(3, {0, 1, 2, 3, 4, 5, 6}, g)), tree(completeNodes(2, {1, 6}, g))})},
                   levels, {{0, {"no", "yes"}}}),
         points(3, 40, g, pick)});
  }
  {
    // Softmax labels of three classes (fewer outputs than forests) and probabilities.
    XGBoostFunction::Forests three;
    // Both softmax cases use these same forests and differ in transformer, labels and points.
    for (int k = 0; k < 3; ++k) three.push_back(forest({tree(completeNodes(3, {0, 1}, g))}));
    cases.push_back({"softmax labels",
                     makeModel(2, RegressionOutputTransformer::createSoftmaxMultiClass({0.5}, 0, 3), three, {},
                               {{0, {"a", "b", "c"}}}),
                     points(2, 20, g)});
    cases.push_back({"softmax probabilities",
                     makeModel(2, RegressionOutputTransformer::createSoftmaxMultiClass({0.1, -0.2, 0.3}, 1, 3), three),
                     points(2, 20, g)});
  }
  // With one tree in the forest, C# export hands over to the tree itself, so this leaf is not
  // inlined as a constant in a sum.
  cases.push_back(
      {"one leaf",
       makeModel(2, RegressionOutputTransformer::createLogInverse(-1.0, 1), {forest({tree({leaf(0.5f, 1)})})}),
       points(2, 3, g)});
  return cases;
}

TEST(XGBoostFunctionCode, C99ReproducesTheLibrary) { HDA2::testing::expectC99Reproduces(codeCases()); }

TEST(XGBoostFunctionCode, OctaveReproducesTheLibrary) { HDA2::testing::expectOctaveReproduces(codeCases()); }

TEST(XGBoostFunctionCode, CSharpReproducesTheLibrary) { HDA2::testing::expectCSharpReproduces(codeCases()); }

TEST(RegressionTreeCode, FixedTexts) {
  model::testing::RecordingHRFWriter single("t", 3);
  tree({leaf(1.0f, 1)})->writeHRF(single);
  EXPECT_EQ(single.body,
            "  /* This is degenerated regression tree. It consists of a single leaf only. */\n  return 1.f;\n");
  model::testing::RecordingHRFWriter c("t", 3);
  // The left child directly follows its parent and the right one sits two places on, which is why
  // the expected comment leads to #1 or #2.
  tree({split(0.5f, 0, true, 2, 4), leaf(-1, 3), leaf(5, 1)})->writeHRF(c);
  EXPECT_NE(
      c.body.find("    { 0x00000002,  0.5f             }, /* #0 if x[0] < 0.5f or isnan(x[0]) then #1 else #2 */\n"
                  "    { 0x00000000, -1.f              }, /* #1   return -1.f */\n"),
      std::string::npos)
      << c.body;
  EXPECT_NE(c.body.find("nodeIndex += (X[((tree[nodeIndex]._info & 0x00000004u) >> 2)] >= tree[nodeIndex]._value) ? "
                        "rightChildLeapDistance : 1u;\n"),
            std::string::npos)
      << c.body;
  EXPECT_EQ(c.body.find("isnan(x[0]) indicates"), std::string::npos);
  // Mode 5 is one the tree writer does not support, so it has to throw instead of writing
  // something.
  model::testing::RecordingHRFWriter other("t", 5);
  EXPECT_THROW(tree({leaf(1, 1)})->writeHRF(other), toolbox::exception::NotImplementedException);
}

// All three labels are numbers, so the value table must be written. C99 uses the class index as it
// is, while Octave adds 1: class 2 yields 30.5 in both.
TEST(XGBoostFunctionCode, NumericLabelsMapTheClassIndex) {
  XGBoostFunction::Forests three;
  for (int k = 0; k < 3; ++k) three.push_back(forest({stump()}));
  const auto m = makeModel(1, RegressionOutputTransformer::createSoftmaxMultiClass({0.0}, 0, 3), three, {},
                           {{0, {"10", "20", "30.5"}}});
  model::testing::RecordingHRFWriter c("m", 2);
  m->writeHRF(c);
  EXPECT_NE(c.body.find("  double categoricalOutputValues_0[3] = { 10, 20, 30.5 };\n"), std::string::npos) << c.body;
  EXPECT_NE(c.body.find("    F[incF*0] = categoricalOutputValues[0][(int)F[incF*0]];\n"), std::string::npos);
  model::testing::RecordingHRFWriter octave("m", 1);
  m->writeHRF(octave);
  EXPECT_NE(octave.body.find("  output(1,:) = [ 10, 20, 30.5 ](output(1,:) + 1); % predicting categorical output "
                             "values\n"),
            std::string::npos)
      << octave.body;
}

}  // namespace
}  // namespace GBRT
}  // namespace model
}  // namespace k4core
}  // namespace qv
