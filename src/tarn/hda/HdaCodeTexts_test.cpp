// Texts of the code the HDA model classes write, on the recording writers: loops written
// out up to the unwind limit and as loops above it, the branches each size or option
// chooses, the literals, and the refusals.

#include "tarn/codegen/CSharpCodeGenerator.h"
#include "tarn/codegen/MultifileProject.h"
#include "tarn/codegen/RecordingCSharpGenerator.h"
#include "tarn/codegen/RecordingWriters.h"
#include "tarn/common/layers/FakeModels.h"
#include "tarn/hda/ApproximatorWithErrorPrediction.h"
#include "tarn/hda/HdaTestSupport.h"
#include "tarn/hda/WeightedAccumulator.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

namespace qv {
namespace k4core {
namespace model {
namespace HDA2 {
namespace {

using namespace testing;
namespace ex = ::qv::toolbox::exception;
namespace fake = ::qv::k4core::model::testing;
using Writer = model::testing::RecordingHRFWriter;
using Generator = model::testing::RecordingCSharpGenerator;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Counts overlapping occurrences too, because the search resumes one character after the last hit:
// "aa" is found twice in "aaa".
std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Returns the body text alone. Tests that look at the description, the data or the order of calls
// keep the writer itself. Mode 1 gives Octave, 2 the top C routine, 3 a nested one and 4 the
// header.
std::string body(const SomeFunction& f, int mode = 3) {
  Writer w("model", mode);
  f.writeHRF(w);
  return w.body;
}

// An absent method and an empty body both give an empty text, so a failed search in the result may
// mean that the method was not written at all.
std::string calcBody(const Generator& g, const char* name = "Calc") {
  for (const auto& m : g.methods)
    if (m.result.name == name) return m.body;
  return "";
}

// Takes ownership of the raw pointer a factory returns. In an expression such as body(*Ptr(...))
// the model lives until the end of that statement, which is enough because the text is returned by
// value.
std::unique_ptr<SomeFunction> Ptr(SomeFunction* f) { return std::unique_ptr<SomeFunction>(f); }

// The cast is to a reference, so a model that cannot be exported throws std::bad_cast here and not
// one of the library's exceptions.
void exportTo(const SomeFunction& f, AlienCodeGenerator& g) {
  dynamic_cast<const AlienableFunction&>(f).exportModel(g);
}

// n sigmoids of d inputs. The weights differ by row and column, for example W(3, 2) = 0.4 - 0.1 =
// 0.3, and the bias is 0.2 throughout.
std::shared_ptr<SomeFunction> sigmoids(int64_t n, int64_t d) {
  Matrix W(n, d);
  for (int64_t k = 0; k < n; ++k)
    for (int64_t j = 0; j < d; ++j) W(k, j) = 0.1 * static_cast<double>(k + 1) - 0.05 * static_cast<double>(j);
  return std::make_shared<BasicSigmoidsCollection>(W, Vector(n, 0.2));
}

// n radial functions of d inputs, with equal centers 0.5 and widths 1.5; the tests look at the
// shape of the code, which depends on n and d.
std::shared_ptr<SomeFunction> kernels(int64_t n, int64_t d) {
  return std::make_shared<RBFCollection>(Matrix(n, d, 0.5), Vector(n, 1.5));
}

// A linear layer over the regressors, with weights 0.5 in a matrix of outputs x regressors and a
// bias of 1 per output.
std::shared_ptr<SomeFunction> layer(const std::shared_ptr<SomeFunction>& regressors, int64_t outputs) {
  return std::shared_ptr<SomeFunction>(
      BasicApproximator::create(regressors, Matrix(outputs, regressors->sizeF(), 0.5), Vector(outputs, 1.0), {}));
}

TEST(HdaCodeTexts, WeightedSum) {
  const auto a = layer(sigmoids(2, 2), 3), b = layer(kernels(2, 2), 3);
  // One term of weight 1 is its component's code.
  Writer single("model", 2);
  // The name set here is what the recording writer hands back. Getting it from writeHRF, with one
  // finish and the layer's description, shows that the component wrote straight to this writer
  // without a routine around it.
  single.finishedName = "single";
  EXPECT_EQ("single", Ptr(WeightedAccumulator::instantiate({{1.0, a}}))->writeHRF(single));
  EXPECT_EQ(1, single.finishCount);
  EXPECT_EQ("basic HDA approximation", single.description);
  const std::string half = body(*Ptr(WeightedAccumulator::instantiate({{0.5, a}})));
  EXPECT_TRUE(has(half, "      F[0*incF] *= 0.5;\n")) << half;

  // Three outputs, two inputs: every loop written out.
  const std::string c = body(*Ptr(WeightedAccumulator::create({a, b}, vec({1, 3}), false)));
  EXPECT_FALSE(has(c, "int i;")) << c;
  EXPECT_FALSE(has(c, "int j;"));
  // With false as last argument the weights are divided by their sum: 3 becomes 3 / (1 + 3) =
  // 0.75.
  EXPECT_TRUE(has(c, "      F[2*incF] += 0.75 * crntF[2];\n")) << c;
  EXPECT_TRUE(has(c, "      gradF[2*nextDF+1*nextDX] += 0.75 * crntGrad[2][1];\n"));
  // The component writes to local arrays with stride 1 and rows of two inputs, and a null F or
  // gradF of the caller stays null for it. Its options are therefore fixed to F-major whatever
  // layout the caller wants.
  EXPECT_TRUE(has(c, "    model(X, incX, (F ? crntF : 0), 1, (gradF ? crntGrad[0] : 0), 2, &innerOptions);\n"));
  EXPECT_TRUE(has(c, "    innerOptions._gradientMatrixFMajor = 1;\n    innerOptions._estimateError = 0;\n"));
  // Neither component has error prediction, so a request for estimates has nothing to combine.
  EXPECT_TRUE(has(c,
                  "    /* this function doesn't support accuracy evaluation - fill output with nans */\n"
                  "    aux_fillnan(3, 2, F, incF, gradF, nextDF, nextDX);\n"));
  // Five outputs: the output loop is a loop.
  const std::string five = body(*Ptr(WeightedAccumulator::create({layer(sigmoids(2, 2), 5)}, vec({2}), true)));
  EXPECT_TRUE(has(five, "  int i; /* index of output */\n")) << five;
  // The limit is applied per loop: two inputs are still written out beside five outputs.
  EXPECT_FALSE(has(five, "int j;"));
  // With true as last argument weights are kept as given; dividing by the sum would have turned
  // the 2 into 1.
  EXPECT_TRUE(has(five, "        F[i*incF] *= 2.;\n")) << five;

  // Octave: the sign of a later weight stands in for the plus.
  Writer octave("model", 1);
  Ptr(WeightedAccumulator::create({a, b, a}, vec({0.25, -1.5, 0.75}), true))->writeHRF(octave);
  // The first component occurs again as y3, so Octave code keeps one term per entry and does not
  // merge equal components.
  EXPECT_TRUE(has(octave.body, "  output = 0.25*y1-1.5*y2+0.75*y3;\n")) << octave.body;
  EXPECT_TRUE(has(octave.body, "  y2 = model(input, varargin{:});\n"));

  // With error prediction the accuracy branch combines the components' estimates.
  const auto e = std::make_shared<EstimatingModel>(1.0);
  const std::string accuracy = body(*Ptr(WeightedAccumulator::create({e, e}, vec({1, 1}), false)));
  EXPECT_TRUE(has(accuracy, "    /* accuracy evaluation */\n")) << accuracy;
  // The weights 1 and 1 become 0.5 each. Variances are averaged with the weight itself, not its
  // square, so two equal estimates s give 0.5 s^2 + 0.5 s^2 = s^2 and the root is s again.
  EXPECT_TRUE(has(accuracy, "    varAE[1] += 0.5 * AE[1] * AE[1];\n"));
  // The reciprocal root is formed only for a variance above 0, which keeps a zero variance from
  // dividing by zero.
  EXPECT_TRUE(has(accuracy, "      if (varAE[1] > 0.) {\n        double invSigma = 1. / sqrt(varAE[1]);\n"));
  EXPECT_TRUE(has(accuracy, "        gradF[1*nextDF+0*nextDX] = varAE[1];\n"));

  Writer other("model", 7);
  // Two components are needed here: a single one of weight 1 would hand the writer on, and the
  // refusal would be the component's.
  EXPECT_THROW(Ptr(WeightedAccumulator::create({a, b}, vec({1, 1}), false))->writeHRF(other),
               ex::NotImplementedException);
}

TEST(HdaCodeTexts, WeightedSumInCSharp) {
  const auto a = layer(sigmoids(2, 2), 2);
  const auto e = std::make_shared<EstimatingModel>(1.0);
  // Two components of one stored form: one class and one update with the summed weight.
  const std::unique_ptr<SomeFunction> twins(WeightedAccumulator::create({a, a, e}, vec({1, 1, 2}), false));
  MemoryMultifileProject project;
  project.close(codegen::CSharpRootCodeGenerator::generate(*twins, "Model", project, 0, 0));
  std::string text;
  for (const auto& f : project.files()) text += f.text;
  // The weights 1, 1, 2 become 0.25, 0.25, 0.5, and the twins share one update with 0.25 + 0.25 =
  // 0.5. The number 1 stays unused, so the third component does not move up to ModelW1.
  EXPECT_EQ(1u, count(text, "class ModelW0")) << text;
  EXPECT_FALSE(has(text, "class ModelW1"));
  EXPECT_TRUE(has(text, "(ModelW0.Calc(X, Y, dYdX), 0.5, Y, dYdX, F, dFdX)")) << text;
  // Without accuracy evaluation CalcAE answers false even over estimating components.
  Generator off;
  off.accuracyEnabled = false;
  exportTo(*Ptr(WeightedAccumulator::create({e, e}, vec({1, 1}), false)), off);
  // calcBody also answers with an empty text for a method that was not recorded, so this holds
  // whether CalcAE is left out or recorded without a body.
  EXPECT_TRUE(calcBody(off, "CalcAE").empty());
  Generator on;
  exportTo(*Ptr(WeightedAccumulator::create({e, e}, vec({1, 1}), false)), on);
  // The factor 0.5 is the weight 1 / (1 + 1) of one term. An update that fails makes the condition
  // true, so a component without an answer is noticed by the sum.
  EXPECT_TRUE(has(calcBody(on, "CalcAE"), "if (!Model.UpdateAE(ModelW0.CalcAE(X, AE, dAEdX), 0.5"))
      << calcBody(on, "CalcAE");
  Generator plain;
  exportTo(*Ptr(WeightedAccumulator::create({a, a}, vec({1, 1}), false)), plain);
  EXPECT_EQ("return false;\n", calcBody(plain, "CalcAE"));
  Generator wrong;
  wrong.languageCode = 1;
  EXPECT_EQ("The model supports export to C# only.", messageOf([&] { exportTo(*twins, wrong); }));
  Generator unwritable;
  // The sum itself can be exported and the language is right; the refusal comes from its
  // component, which has no C# export.
  EXPECT_EQ("The model does not support export to C#.", messageOf([&] {
              exportTo(*Ptr(WeightedAccumulator::create({std::shared_ptr<SomeFunction>(fake::makeFakeModel(0, {2, 3}))},
                                                        vec({1}), false)),
                       unwritable);
            }));
}

TEST(HdaCodeTexts, BasicApproximator) {
  // Four outputs, three inputs, five regressors: the output and input loops written out.
  const std::string four = body(*layer(kernels(5, 3), 4));
  // Only the loop over the five regressors remains, with the index k.
  EXPECT_FALSE(has(four, "  int i;\n")) << four;
  EXPECT_FALSE(has(four, "  int j;\n"));
  EXPECT_TRUE(has(four, "  int k;\n"));
  // The gradient of the regressors has 5 x 3 entries in either layout. Its rows hold 3 inputs in
  // F-major and 5 regressors in X-major order, which is the choice made in the call below.
  EXPECT_TRUE(has(four, "  double gradPsi[5 * 3];\n"));
  EXPECT_TRUE(has(four,
                  "  kernel(X, incX, ((0 != F)? psi : 0), 1, ((0 != gradF)? gradPsi : 0), (gradientFMajor? 3 : 5), "
                  "options);\n"))
      << four;
  // Here the layout is X-major: output 3 of input 0 lies at 3 + 0 * ldGradF, and regressor k of
  // that input at 5 * 0 + k. The entry is set to 0 first because the loop over k adds to it.
  EXPECT_TRUE(has(four, "gradF[3+0*ldGradF] = 0.;\n")) << four;
  EXPECT_TRUE(has(four, "gradF[3+0*ldGradF] += V[3][k]*gradPsi[5*0+k];\n")) << four;
  // Five outputs: one dot product per gradient entry.
  const std::string five = body(*layer(kernels(5, 3), 5));
  EXPECT_TRUE(has(five, "  int i;\n"));
  // Above the limit the entry is assigned in one step, so no line that clears it may appear.
  EXPECT_FALSE(has(five, "gradF[i+0*ldGradF] = 0.;"));
  EXPECT_TRUE(has(five, "gradF[i+0*ldGradF] = ")) << five;
  // A writer that gives no nested writer: the body calls "kernel".
  Writer header("model", 4);
  layer(kernels(2, 2), 2)->writeHRF(header);
  EXPECT_TRUE(has(header.body, "  kernel(X, incX,")) << header.body;
  // The top routine answers a request for estimates with NaN.
  EXPECT_TRUE(has(body(*layer(kernels(2, 2), 2), 2), "aux_fillnan("));
  // A nested routine leaves the request for estimates to the routine that calls it.
  EXPECT_FALSE(has(body(*layer(kernels(2, 2), 2), 3), "aux_fillnan("));
  Writer octave("model", 1);
  layer(kernels(2, 2), 2)->writeHRF(octave);
  // With two regressors the last multiple of four is 0, so the loop 1:4:0 does not run, the lanes
  // stay zero and the loop 1:2 adds both columns. The bias comes last, as a column added to the
  // column of each point.
  EXPECT_EQ(
      "  assert(size(input,1) == 2);\n  psi = kernel(input, varargin{:});\n"
      "  l1 = zeros(2, size(psi,2)); l2 = l1; l3 = l1; l4 = l1;\n"
      "  for k=1:4:0\n"
      "    l1 = l1 + V(:,k) .* psi(k,:);\n    l2 = l2 + V(:,k+1) .* psi(k+1,:);\n"
      "    l3 = l3 + V(:,k+2) .* psi(k+2,:);\n    l4 = l4 + V(:,k+3) .* psi(k+3,:);\n"
      "  end\n"
      "  output = ((l1 + l2) + l3) + l4;\n"
      "  for k=1:2\n    output = output + V(:,k) .* psi(k,:);\n  end\n"
      "  output = output + b;\n",
      octave.body);

  Generator wrong;
  wrong.languageCode = 2;
  EXPECT_EQ("The model supports export to C# only.", messageOf([&] { exportTo(*layer(kernels(2, 2), 2), wrong); }));
  // The language is checked before the description is set, so a refused generator is left as it
  // was.
  EXPECT_TRUE(wrong.description.empty());
  Generator g;
  const auto unwritable = layer(std::shared_ptr<SomeFunction>(fake::makeFakeModel(0, {2, 3})), 1);
  EXPECT_EQ("The model does not support export to C#.", messageOf([&] { exportTo(*unwritable, g); }));
  // Here the language passes and the description is already set when the regressors refuse; after
  // an exception the generator may be partly filled.
  EXPECT_EQ("Basic HDA approximator", g.description);
  Generator ok;
  exportTo(*layer(kernels(2, 2), 2), ok);
  // The layer needs the regressors' values, so a false from the nested class has to be tested
  // before V is used.
  EXPECT_TRUE(has(calcBody(ok), "if (!HDAKernel.Calc(X, V, dVdX)) {\n")) << calcBody(ok);
  EXPECT_TRUE(has(calcBody(ok), "  F[1] = BLASX.laneDot(2, W[1], V) + b[1];\n"));
  EXPECT_EQ("return false;\n", calcBody(ok, "CalcAE"));
}

TEST(HdaCodeTexts, SigmoidsAndLinearFunctions) {
  const std::string small = body(*sigmoids(4, 4)), large = body(*sigmoids(5, 5));
  // Four is the last size that is written out and five the first that keeps its loops, so the two
  // texts stand on either side of the limit.
  EXPECT_FALSE(has(small, "int i;")) << small;
  EXPECT_FALSE(has(small, "int j;"));
  // Rests on tanh(x) = 1 - 2 / (1 + exp(2x)); for x = 0 this is 1 - 2/2 = 0. The value is computed
  // in place, so temp[3] loses the affine sum.
  EXPECT_TRUE(has(small, "  temp[3] = 1. - 2. / (1. + exp(2. * temp[3])); /* tanh(W*X) */\n")) << small;
  // For this product to be the derivative, temp[3] must by now hold 1 - tanh^2, the factor the C#
  // text below spells out.
  EXPECT_TRUE(has(small, "      gradF[3 * ldGradF + 2] = temp[3] * W[3][2];\n")) << small;
  EXPECT_TRUE(has(large, "  int i;\n  int j;\n"));
  // Past four inputs the affine functions are summed in the library's four lanes.
  EXPECT_TRUE(has(large, "    temp[i] = b[i] + aux_laneDot(5, W[i], 1, X, incX);\n")) << large;
  // C has no arrays of length zero, so a collection without sigmoids still declares one element.
  EXPECT_TRUE(has(body(*sigmoids(0, 2)), "  double temp[1];\n"));
  Generator one;
  exportTo(*sigmoids(2, 1), one);
  EXPECT_TRUE(has(calcBody(one), "  if (dFdX[1] == null) { dFdX[1] = new double[1]; }\n")) << calcBody(one);
  // With one input each gradient row is a single entry that can be assigned, so clearing the rows
  // first is not needed.
  EXPECT_FALSE(has(calcBody(one), "BLASX.initialize"));
  Generator two;
  exportTo(*sigmoids(2, 3), two);
  // daxpy adds to the row, so with several inputs the row must hold zeros before this line.
  EXPECT_TRUE(has(calcBody(two), "  BLASX.daxpy(3, 1.0 - V[1] * V[1], W[1], dFdX[1]);\n")) << calcBody(two);
  EXPECT_TRUE(
      has(calcBody(two),
          "V[1] = BLASX.laneDot(3, W[1], X) + b[1];\nV[1] = 1.0 - 2.0 / (Math.Exp(V[1] + V[1]) + 1.0); /* tanh */\n"))
      << calcBody(two);

  const auto linear = [](std::vector<int64_t> idx, int64_t d = 6) {
    return std::make_shared<LinearFunctionsCollection>(d, indices(idx));
  };
  const auto octave = [](const SomeFunction& f) {
    Writer w("model", 1);
    f.writeHRF(w);
    return w.body;
  };
  // Indices count from 0 in the library and from 1 in Octave: 2, 3, 4 become the range 3:5.
  EXPECT_TRUE(has(octave(*linear({2, 3, 4})), "  output=input(3:5,:);\n"));
  // A range can only express rising neighbours; other choices are listed row by row in their given
  // order.
  EXPECT_TRUE(has(octave(*linear({3, 1})), "  output=[input(4,:);input(2,:);];\n"));
  // No functions still give a column per point, so the empty matrix keeps its second dimension.
  EXPECT_TRUE(has(octave(*linear({}, 2)), "  output=zeros(0,size(input,2));\n"));
  const std::string c = body(*linear({2, 0}, 3));
  EXPECT_TRUE(has(c, "    F[1 * incF] = X[0 * incX];\n"));
  // Output 0 is input 2 and output 1 is input 0, so the ones stand at (0, 2) and (1, 0).
  EXPECT_TRUE(has(c, "    gradF[0 * nextDF + 2 * nextDX] = 1.;\n    gradF[1 * nextDF + 0 * nextDX] = 1.;\n")) << c;
  Generator consecutive, gap;
  exportTo(*linear({2, 3, 4, 5, 6}, 7), consecutive);
  EXPECT_TRUE(has(calcBody(consecutive), "    F[i] = X[i + 2];\n")) << calcBody(consecutive);
  EXPECT_TRUE(has(calcBody(consecutive), "    dFdX[i][i + 2] = 1.0;\n"));
  exportTo(*linear({0, 1, 2, 3, 5}, 7), gap);
  // The step from 3 to 5 breaks the common offset, so the fifth output gets its own line even
  // though five is above the limit.
  EXPECT_TRUE(has(calcBody(gap), "  F[4] = X[5];\n")) << calcBody(gap);
}

TEST(HdaCodeTexts, RadialBasisFunctions) {
  const std::string small = body(*kernels(4, 2)), one = body(*kernels(3, 1));
  EXPECT_FALSE(has(small, "int i;")) << small;
  EXPECT_TRUE(has(small, "  double scale, sumsq;\n"));
  // The distance scaled by the width before it is squared, as the library forms it.
  EXPECT_TRUE(has(small, "  scale = scale * t[3];\n  localF[3] = exp(-(scale*scale)*sumsq);\n")) << small;
  // The sum of squares is kept as scale^2 * sumsq, with scale the largest difference so far, so
  // that squares do not overflow. For differences 3 and 4, scale 3 and sumsq 1 become scale 4 and
  // sumsq 9/16 + 1 = 1.5625, and 16 * 1.5625 = 25.
  EXPECT_TRUE(has(small, "      sumsq = sumsq * (temp * temp) + 1.;\n")) << small;
  EXPECT_TRUE(has(one, "  absxi = (C[2][0] - X[0]) * t[2];\n  localF[2] = exp(-(absxi*absxi));\n")) << one;
  // A single difference needs no running sum, so the code squares it directly.
  EXPECT_FALSE(has(one, "double scale, sumsq;")) << one;
  EXPECT_FALSE(has(one, "nextDX"));
  // The derivative of exp(-t^2 (x - c)^2) is -2 t^2 (x - c) times the function value, which is
  // still at hand in localF.
  EXPECT_TRUE(has(one, "    gradF[2*nextDF] = -2. * localF[2] * tsq[2] * (X[0] - C[2][0]);\n"));
  EXPECT_TRUE(has(body(*kernels(5, 3)), "  int i;\n  int j;\n"));
  EXPECT_TRUE(has(body(*kernels(0, 2)), "  double localF[1];\n"));
  EXPECT_TRUE(has(body(*kernels(2, 2), 2), "aux_fillnan("));
  Generator two, three;
  exportTo(*kernels(2, 2), two);
  EXPECT_FALSE(has(calcBody(two), "for(int j")) << calcBody(two);
  // A zero difference adds nothing to the sum and is skipped, which also avoids a ratio of 0 to 0
  // while the scale is still zero.
  EXPECT_TRUE(has(calcBody(two), "if ((absxi = Math.Abs(mu[1][1] - X[1])) != 0.0) {\n"));
  exportTo(*kernels(2, 3), three);
  // The first input sets up the running sum before the loop, which is why the index starts at 1.
  EXPECT_TRUE(has(calcBody(three), "for(int j = 1; j < 3; ++ j) {\n")) << calcBody(three);
  // The factors -2 w^2 are a local array: the gradient scales them in place.
  EXPECT_TRUE(has(two.transcript(), "vector omega 2 scope 2\n")) << two.transcript();
  // For a width of 1.5 the factor starts as -2 * 2.25 = -4.5 and takes in the function value here.
  EXPECT_TRUE(has(calcBody(two), "  omega[1] *= V[1];\n"));
}

TEST(HdaCodeTexts, DesignMatrix) {
  // Rows of terms are inputs and columns are outputs. An entry is the exponent of a continuous
  // input, 0 leaving it out; for an input with levels it is the level to match, NaN leaving it
  // out.
  const auto design = [](const Rows& terms, std::map<int64_t, Vector> levels = {}) {
    return std::shared_ptr<SomeFunction>(DesignMatrix::create(mat(terms), levels));
  };
  // Continuous only: no check of levels, no NaN, C# gradients start at 0.
  const auto continuous = design({{0, 3, 0.5}, {1, 0, 1.5}});
  const std::string c = body(*continuous);
  EXPECT_FALSE(has(c, "validate categorical variables")) << c;
  EXPECT_FALSE(has(c, "doubleQNAN"));
  // Column 0 holds the exponents 0 and 1, so input 0 drops out of the product and input 1 appears
  // without a power.
  EXPECT_TRUE(has(c, "    F[0 * incF] = 1. * X[1*incX];\n")) << c;
  EXPECT_TRUE(has(c,
                  "    {\n      double powTemp0 = pow(X[0*incX], 0.5);\n      double powTemp1 = pow(X[1*incX], 1.5);\n"
                  "      F[2 * incF] = 1. * powTemp0 * powTemp1;\n    }\n"))
      << c;
  EXPECT_TRUE(has(c,
                  "        double powTemp0 = pow(X[0*incX], 3. - 1.);\n        gradF[1*ldGradF + 0] = 3. * powTemp0; "
                  "/* dF[1]/dX[0] */\n"))
      << c;
  Generator g;
  exportTo(*continuous, g);
  // A term writes only the derivatives of the inputs it contains, so the others rely on this 0.
  EXPECT_TRUE(has(calcBody(g), "  BLASX.initialize(2, dFdX, 0.0);\n"));
  EXPECT_TRUE(has(calcBody(g), "  F[1] = X[0] * X[0] * X[0];\n")) << calcBody(g);
  EXPECT_TRUE(has(calcBody(g), "  dFdX[1][0] = 3.0 * X[0] * X[0];\n"));
  // Whole exponents above 4 are raised by Math.Pow.
  Generator big;
  exportTo(*design({{2000000000}}), big);
  EXPECT_TRUE(has(calcBody(big), "  F[0] = Math.Pow(X[0], 2000000000.0);\n")) << calcBody(big).substr(0, 300);
  // Multiplying out this exponent would need two billion factors; the bound on the length catches
  // that.
  EXPECT_LT(calcBody(big).size(), 400u);

  // Four levels: four comparisons with the literals of the factors; five: a bisection.
  const auto four = design({{0.30000000000000004}}, {{0, vec({0.1, 0.2, 0.30000000000000004, 0.4})}});
  const std::string f4 = body(*four);
  EXPECT_TRUE(has(f4,
                  "  if(0.10000000000000001 != X[0 * incX] && 0.20000000000000001 != X[0 * incX] && "
                  "0.30000000000000004 != X[0 * incX] && 0.40000000000000002 != X[0 * incX]) {\n"))
      << f4;
  // The factor and the check of levels must print the same 17 digits: a shortened 0.3 is another
  // double, and a valid level would then match no term.
  EXPECT_TRUE(has(f4, " * ((X[0*incX] == 0.30000000000000004)? 1. : 0.)"));
  EXPECT_FALSE(has(f4, "int L, R, M;"));
  const auto five = design({{1, kNaN}, {kNaN, 2}}, {{0, vec({1, 2, 3, 4, 5})}, {1, vec({1, 2, 3, 4, 5})}});
  Writer w("model", 3);
  five->writeHRF(w);
  // Two inputs are searched, but the variables of the bisection are declared once and used again.
  EXPECT_EQ(1u, count(w.body, "  int L, R, M;\n  double currentX;\n")) << w.body;
  // The levels must be in rising order. For x = 4 in 1 to 5: L goes to 2, then 3, R falls to 4 and
  // the loop ends with L = 3, the level 4. One comparison then decides whether x is a level at
  // all.
  EXPECT_TRUE(
      has(w.body,
          "  for(L = 0, R = 5; (M = (L + R) / 2) > L;) {\n    (currentX < pooled_categoricalLevels1[M])? (R = M) : "
          "(L = M);\n  }\n  if(currentX != pooled_categoricalLevels1[L]) {\n"))
      << w.body;
  EXPECT_TRUE(has(w.transcript(), "vector categoricalLevels0 5 flags 6\n"));
  EXPECT_TRUE(has(w.body, "    const double NaN = doubleQNAN();    \n"));
  EXPECT_TRUE(has(w.body, "      gradF[0*ldGradF + 1] = NaN; /* dF[0]/dX[1]  X[1] is a categorical variable */\n"));
  Generator cs;
  exportTo(*five, cs);
  // A negative result of the search means that the value is not among the levels, and the method
  // answers false.
  EXPECT_TRUE(has(calcBody(cs),
                  "if ( BLASX.BinarySearch(X[0], categoricalLevelsX0) < 0\n  || BLASX.BinarySearch(X[1], "
                  "categoricalLevelsX1) < 0) {\n  return false;\n}\n"))
      << calcBody(cs);
  // Both inputs are categorical here, so no derivative is defined and the NaN set at the start is
  // what remains.
  EXPECT_TRUE(has(calcBody(cs), "  BLASX.initialize(2, dFdX, Double.NaN);\n"));

  // Octave: every number in scientific form, the check of the levels afterwards.
  Writer octave("model", 1);
  design({{0, 2}, {kNaN, 3}}, {{1, vec({3, 4})}})->writeHRF(octave);
  // Output 0 has exponent 0 and NaN, so no input takes part and it is a row of ones. The last
  // statement turns the columns of points whose second input is neither 3 nor 4 into nan; it must
  // follow the assignment, which would overwrite it.
  EXPECT_EQ(
      "  assert(size(input,1) == 2);\n  output=[ ones(1,size(input,2)); ...\n           "
      "input(1,:).^2.00000000000000000e+00 "
      ".* double(input(2,:) == 3.00000000000000000e+00);];\n  output(:,~any(repmat(input(2,:),2,1)==repmat([3."
      "00000000000000000e+00;4.00000000000000000e+00;],1,size(input,2)), 1))=nan;\n",
      octave.body);

  Writer other("model", 9);
  EXPECT_THROW(continuous->writeHRF(other), ex::NotImplementedException);
  // The description has already reached the writer when the unknown mode is refused, whereas the
  // C# export below refuses before a single call is recorded.
  EXPECT_TRUE(has(other.transcript(), "description"));
  Generator wrong;
  wrong.languageCode = 3;
  EXPECT_THROW(exportTo(*continuous, wrong), ex::NotImplementedException);
  EXPECT_TRUE(wrong.calls.empty());
}

TEST(HdaCodeTexts, ApproximatorWithErrorPrediction) {
  const std::unique_ptr<SomeFunction> f(ApproximatorWithErrorPrediction::create(layer(kernels(2, 2), 2), {}));
  // The estimates of the predictors have no code: NaN for a request of estimates, in any
  // routine.
  const std::string nested = body(*f, 3);
  // The basic layer omits this branch in mode 3, so here it comes from the wrapper.
  EXPECT_TRUE(has(nested, "aux_fillnan(2, 2, F, incF, gradF,")) << nested;
  EXPECT_TRUE(has(nested, "  model(X, incX, F, incF, gradF, ldGradF, options);\n"));
  Writer octave("model", 1);
  f->writeHRF(octave);
  // The description is that of the wrapped layer.
  EXPECT_EQ("basic HDA approximation", octave.description);
}

}  // namespace
}  // namespace HDA2
}  // namespace model
}  // namespace k4core
}  // namespace qv
