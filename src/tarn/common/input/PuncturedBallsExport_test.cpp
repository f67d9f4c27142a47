// Code of the punctured-balls function: the texts it hands to the writers, and generated
// C, Octave and C# run by the real tools (as child processes) against the library.

#include "tarn/codegen/RecordingCSharpGenerator.h"
#include "tarn/codegen/RecordingWriters.h"
#include "tarn/common/layers/TestVectors.h"
#include "tarn/common/input/GeneratedCodeChecks.h"
#include "tarn/common/input/PuncturedBallsFunction.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qv {
namespace k4core {
namespace model {
namespace {

using namespace testing;
using PBF = PuncturedBallsFunction;
namespace ex = ::qv::toolbox::exception;

// Used as a ball radius: every finite distance passes the test against it.
const double kInf = std::numeric_limits<double>::infinity();

// Builds a function around a linear inner model that has as many inputs as the centres have
// columns. Radii go by ball and weights by input; inputs listed as categorical are compared for
// equality, whatever finite weight is given for them.
std::unique_ptr<PBF> balls(PBF::ModeOfOperation mode, const linalg::Matrix& centers, const std::vector<double>& radii,
                           const std::vector<double>& weights, const std::vector<int64_t>& categorical = {}) {
  linalg::Vector r(static_cast<int64_t>(radii.size())), w(static_cast<int64_t>(weights.size()));
  for (std::size_t k = 0; k < radii.size(); ++k) r[static_cast<int64_t>(k)] = radii[k];
  for (std::size_t k = 0; k < weights.size(); ++k) w[static_cast<int64_t>(k)] = weights[k];
  return std::unique_ptr<PBF>(
      PBF::create(mode, std::make_shared<LinearCodedModel>(centers.cols, 0.5), centers, r, w, ivec(categorical)));
}

// Four balls on a line split at 7 (axis 0), then single leaves.
std::unique_ptr<PBF> fourBalls(PBF::ModeOfOperation mode) {
  // The first coordinates are 0, 5, 9 and 13, so the split at 7 lies midway between the second and
  // third ball. The second weight of 0.5 makes the factor visible in the generated text.
  return balls(mode, mat(4, 2, {0, 0, 5, 0, 9, 0, 13, 0}), {1, 1, 1, 1}, {1, 0.5});
}

TEST(PuncturedBallsExport, OctaveTextIsExact) {
  const auto f = fourBalls(PBF::BallsOnly);
  RecordingHRFWriter octave("balls", 1);
  EXPECT_EQ("balls", f->writeHRF(octave));
  EXPECT_EQ("Function with limited domain", octave.description);
  // The leaves 0, 2 and 2, 4 show up as 1 to 2 and 3 to 4 in Octave's counting. The ~ before any
  // comes from the balls-only mode.
  EXPECT_EQ(
      "  output = zeros(2,size(input,2));\n"
      "  for i=1:size(input,2)\n"
      "    x=input(:,i);\n"
      "    if x(1) < 7\n"
      "      first = 1; last=2;\n"
      "    else\n"
      "      first = 3; last=4;\n"
      "    end\n"
      "    if ~any((((center(first:last,:)-repmat(x',(last-first+1),1)).^2 * input_norm).^0.5 <= "
      "radius(first:last))')\n"
      "      output(:, i) = NaN;\n"
      "    else\n"
      "      output(:, i) = balls(input(:, i), varargin{:});\n"
      "    end\n"
      "  end\n",
      octave.body);
  // Categorical inputs 0 and 2: the continuous part over input 1, the matching part over
  // the others.
  const auto c = balls(PBF::Punctured, mat(1, 3, {1, 0, 2}), {1}, {1, 2, 1}, {0, 2});
  // This one is punctured, so any stands without the ~. The column lists are one-based: input 1
  // appears as [2], and inputs 0 and 2 as [1,3].
  RecordingHRFWriter mixed("balls", 1);
  c->writeHRF(mixed);
  EXPECT_NE(std::string::npos,
            mixed.body.find("    if any((((center(first:last,[2])-repmat(x([2])',(last-first+1),1)).^2 * "
                            "input_norm).^0.5 <= radius(first:last))' & all(center(first:last,[1,3])' == "
                            "repmat(x([1,3]),1,(last-first+1))))\n"))
      << mixed.body;
  // Mode 7 is neither Octave nor a C99 writer, so writeHRF() ends in its throwing branch.
  RecordingHRFWriter other("balls", 7);
  EXPECT_THROW(f->writeHRF(other), ex::NotImplementedException);
}

TEST(PuncturedBallsExport, CTextOfTheTreeAndTheBallTests) {
  const auto f = fourBalls(PBF::Punctured);
  RecordingHRFWriter c("balls", 2);
  f->writeHRF(c);
  // In the root {7, 0, 2} the 0 is the axis and the 2 the leap to the second leaf; in the leaves
  // the same two places hold the ball range. These lines pin down that swap, together with the
  // flag that starts at 1 and drops to 0 on a hit.
  for (const char* line :
       {"  } tree[3] = {\n    {7, 0, 2},\n    {NAN, 0, 2},\n    {NAN, 2, 4},\n  };\n", "  short valid_domain = 1;\n",
        "    if (X[incX*node->_first] < node->_test) {\n", "    double z1 = 0.5 * (center[point][1] - X[incX*1]);\n",
        "    if (hypot(z1, z0) <= radius[point]) {\n", "      valid_domain = 0;\n"})
    EXPECT_NE(std::string::npos, c.body.find(line)) << line << "\n" << c.body;
  // One input: the tree reads X[0]; one continuous input: a plain absolute value.
  const auto one = balls(PBF::BallsOnly, mat(4, 1, {0, 5, 9, 13}), {1, 1, 1, 1}, {2});
  RecordingHRFWriter c1("balls", 2);
  one->writeHRF(c1);
  for (const char* line :
       {"    if (X[0] < node->_test) {\n", "  short valid_domain = 0;\n", "    if (fabs(z0) <= radius[point]) {\n",
        "    double z0 = 2. * (center[point][0] - X[incX*0]);\n"})
    EXPECT_NE(std::string::npos, c1.body.find(line)) << line << "\n" << c1.body;
  // Split values keep every digit.
  const auto odd = balls(PBF::Punctured, mat(4, 1, {0, 0.1, 0.4, 0.5}), {0, 0, 0, 0}, {1});
  RecordingHRFWriter c2("balls", 2);
  odd->writeHRF(c2);
  EXPECT_NE(std::string::npos, c2.body.find("{0.25, 0, 2},")) << c2.body;
  // Here the split is 1/6, which has no finite decimal form. Fifteen digits would print
  // 0.166666666666667, a different double, and points close to the split could then take another
  // branch than in the library.
  const auto third = balls(PBF::Punctured, mat(4, 1, {0, 0, 1.0 / 3, 1.0 / 3}), {0, 0, 0, 0}, {1});
  RecordingHRFWriter c3("balls", 2);
  third->writeHRF(c3);
  EXPECT_NE(std::string::npos, c3.body.find("{0.16666666666666666, 0, 2},")) << c3.body;
}

TEST(PuncturedBallsExport, CSharpTextIsExact) {
  // A single ball gives a tree of one leaf, so the generated walk ends at once. The expected text
  // has the equalities first and the lone continuous input with its weight outside Math.Abs.
  const auto f = balls(PBF::Punctured, mat(1, 3, {1, 0, 2}), {1}, {1, 2, 1}, {0, 2});
  RecordingCSharpGenerator cs("Balls");
  f->exportModel(cs);
  EXPECT_EQ("Function with limited domain", cs.description);
  ASSERT_EQ(1u, cs.nested.size());
  EXPECT_EQ("UnlimitedModel", cs.nested[0]->className());
  // The methods arrive in the order ValidPoint, Calc, CalcAE, and the checks below rely on these
  // positions.
  ASSERT_EQ(3u, cs.methods.size());
  EXPECT_EQ("ValidPoint", cs.methods[0].result.name);
  EXPECT_EQ(
      "/* matrix Center */\n/* vector Radius */\n/* vector NodeTest */\n"
      "/* indexVector NodeAxis */\n/* indexVector NodeLeap */\n"
      "int node = 0;\n"
      "\n"
      "while (!Double.IsNaN(NodeTest[node])) {\n"
      "  if (X[NodeAxis[node]] < NodeTest[node]) {\n"
      "    ++ node; /* left-hand node */\n"
      "  } else {\n"
      "    node += NodeLeap[node]; /* right-hand node */\n"
      "  }\n"
      "}\n"
      "\n"
      "for (int point = NodeAxis[node]; point < NodeLeap[node]; ++ point) {\n"
      "  if ((Center[point][0] == X[0]) && (Center[point][2] == X[2]) && \n"
      "      2.0*Math.Abs(Center[point][1] - X[1]) <= Radius[point]) {\n"
      "    return false;\n"
      "  }\n"
      "}\n"
      "\n"
      "return true;\n",
      cs.methods[0].body);
  // The test method is called by the name defineMethod() returned, here qualified with the class.
  // CalcAE only returns false, since this function predicts no errors.
  EXPECT_EQ("return Balls.ValidPoint(X) && UnlimitedModel.Calc(X, F, dFdX);\n", cs.methods[1].body);
  EXPECT_EQ("return false;\n", cs.methods[2].body);

  RecordingCSharpGenerator other;
  // Any language code other than that of C# has to be refused.
  other.languageCode = 3;
  EXPECT_THROW(f->exportModel(other), ex::NotImplementedException);
}

// Models for running the generated code, chosen to reach different branches of the exporters: both
// modes, a tree with a split, many inputs, mixed, all-categorical and single-input balls.
std::vector<std::unique_ptr<PBF>> exportedBalls() {
  std::vector<std::unique_ptr<PBF>> models;
  models.push_back(fourBalls(PBF::Punctured));
  models.push_back(fourBalls(PBF::BallsOnly));
  linalg::Matrix six(8, 6);
  for (int64_t i = 0; i < 8; ++i)
    for (int64_t j = 0; j < 6; ++j) six(i, j) = std::sin(1.1 * static_cast<double>(i) + 0.3 * static_cast<double>(j));
  // Six inputs with unequal weights; whether the loop or the unrolled form is written depends on
  // the unwind limits. The last radius is infinite.
  models.push_back(balls(PBF::Punctured, six, {0.5, 0.2, 0.7, 0.1, 0.9, 0.3, 0.4, kInf}, {1, 1, 2, 0.5, 1, 3}));
  // Inputs 0 and 2 are categorical. The third ball has an infinite radius, so it takes every
  // finite value of input 1 once the categories match.
  models.push_back(balls(PBF::Punctured, mat(3, 3, {0, 0, 1, 1, 2, 0, 1, 4, 1}), {1.5, 1, kInf}, {1, 2, 1}, {0, 2}));
  // With every input categorical no distance is written and the radii are not exported; the domain
  // consists of the points 0, 1 and 1, 1.
  models.push_back(balls(PBF::BallsOnly, mat(2, 2, {0, 1, 1, 1}), {0, 0}, {1, 1}, {0, 1}));
  models.push_back(balls(PBF::Punctured, mat(4, 1, {0, 5, 9, 13}), {1, 1, 1, 1}, {2}));
  return models;
}

// Points at the centres, near them and far away.
std::vector<std::vector<double>> probes(const PBF& f) {
  std::vector<std::vector<double>> points;
  const linalg::Matrix c = f.centers();
  for (int64_t i = 0; i < c.rows; ++i) {
    std::vector<double> at(static_cast<std::size_t>(c.cols)), near(at.size()), far(at.size());
    for (int64_t j = 0; j < c.cols; ++j) {
      at[static_cast<std::size_t>(j)] = c(i, j);
      const bool categorical = std::isinf(f.weights()[j]);
      // The shift is at most 0.35 per input and varies with ball and input. Categorical values
      // stay put, since a changed one would fail the equality and the distance would no longer
      // matter.
      near[static_cast<std::size_t>(j)] = c(i, j) + (categorical ? 0.0 : 0.35 * std::cos(static_cast<double>(i + j)));
      // For the one-input model with weight 2, the centre 0 moves to 3, which is 2 * |5 - 3| = 4
      // away from the next ball and so outside its radius of 1.
      far[static_cast<std::size_t>(j)] = c(i, j) + (categorical ? 1.0 : 3.0);
    }
    points.push_back(at);
    points.push_back(near);
    points.push_back(far);
  }
  return points;
}

TEST(PuncturedBallsExport, GeneratedCComputesLikeTheLibrary) {
  if (!haveTool("cc")) GTEST_SKIP() << "cc is not installed; the generated C is not compiled";
  // Every model runs at its own probes, because the number of inputs differs between them.
  for (const auto& f : exportedBalls()) checkGeneratedC(*f, probes(*f));
}

TEST(PuncturedBallsExport, GeneratedOctaveComputesLikeTheLibrary) {
  if (!haveTool("octave-cli")) GTEST_SKIP() << "octave-cli is not installed; the generated Octave code is not run";
  for (const auto& f : exportedBalls()) checkGeneratedOctave(*f, probes(*f));
}

TEST(PuncturedBallsExport, GeneratedCSharpComputesLikeTheLibrary) {
  // Both tools are needed: mcs compiles the C# and mono runs the result.
  if (!haveTool("mcs") || !haveTool("mono"))
    GTEST_SKIP() << "mcs or mono is not installed; the generated C# is not compiled";
  for (const auto& f : exportedBalls()) checkGeneratedCSharp(*f, probes(*f));
}

}  // namespace
}  // namespace model
}  // namespace k4core
}  // namespace qv
