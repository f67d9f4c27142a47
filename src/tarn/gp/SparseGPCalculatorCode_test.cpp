// Generated C of sparse Gaussian-process models compiled with gcc and run: values,
// accuracy estimates and their gradients agree with the library for unrolled and looped
// base-point loops, shared and per-output error models, smoothing, known noise, and both
// sides of the large-gradient threshold; the heap form of large work arrays.

#include "tarn/codegen/C99Export.h"
#include "tarn/codegen/CCodeTemplates.h"
#include "tarn/codegen/CSharpCodeGenerator.h"
#include "tarn/codegen/Literals.h"
#include "tarn/codegen/ExternalToolTestSupport.h"
#include "tarn/codegen/MultifileProject.h"
#include "tarn/codegen/RecordingWriters.h"
#include "tarn/common/normalization/StdDataNormalizer.h"
#include "tarn/gp/GPFunction.h"
#include "tarn/gp/GPTestFixtures.h"
#include "tarn/gp/LinearTrendFunction.h"
#include "tarn/gp/SparseGPTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace GP {
namespace {

using linalg::Matrix;
using model::testing::haveTool;
using model::testing::run;
using model::testing::writeFile;
using testing::cList;
using testing::expectClose;
using testing::makeSparse;
using testing::SparseRecipe;

// Builds sparse models from recipes, generates C or C# code from them, runs it and compares the
// printed numbers with the library's own answers at the same probe points. Each recipe goes
// through build, which prepares error prediction, and then through GPFunction::create to the code
// writers. Printed and expected numbers are flat lists matched by position, so both sides must
// visit points, calls and gradient layouts in the same order. The last test instead searches the
// text of one generated block and has gcc check its syntax. Where a compiler or runtime is absent,
// the steps that need it are skipped.
struct CodeCase {
  std::string name;
  SparseRecipe recipe;
};

// The order matters to csharpCases, which keeps the leading five entries and drops the rest. A new
// small model therefore belongs before the large-gradient ones, together with a new count there.
std::vector<CodeCase> cases() {
  std::vector<CodeCase> all;
  SparseRecipe few;
  few.base = 4;
  few.outputs = 1;
  all.push_back({"four base points, one output: unrolled loops", few});
  SparseRecipe looped;
  looped.base = 9;
  all.push_back({"nine base points, two outputs sharing their factor", looped});
  SparseRecipe nuggets;
  nuggets.base = 6;
  nuggets.nuggets = {0.02, 0.0};
  all.push_back({"per-output factors with nuggets", nuggets});
  SparseRecipe smoothed;
  smoothed.base = 7;
  smoothed.smoothing = {0.3, 0.0};
  smoothed.nuggets = {0.3, 0.0};
  smoothed.constantOutput = true;
  all.push_back({"smoothing and a constant output", smoothed});
  SparseRecipe noisy;
  noisy.base = 5;
  noisy.knownNoise = true;
  all.push_back({"known noise with a noise model", noisy});
  // d K = 65,536 exactly, then above it with more inputs than error models.
  SparseRecipe edge;
  // 64 base points times 1024 inputs give 65,536 products, the last size below the threshold. One
  // more base point gives 65 * 1024 = 66,560, which is above it.
  edge.base = 64;
  edge.extra = 20;
  edge.inputs = 1024;
  edge.outputs = 1;
  all.push_back({"64 base points of 1024 inputs: below the large-gradient threshold", edge});
  // Copying the previous recipe keeps the 20 extra points, 1024 inputs and single output, so this
  // pair of cases differs in one base point alone.
  SparseRecipe large = edge;
  large.base = 65;
  all.push_back({"65 base points of 1024 inputs, shared: large-gradient form", large});
  SparseRecipe largeOutputwise = large;
  largeOutputwise.outputs = 2;
  // Two different nuggets give the outputs their own error models, in contrast to the shared form
  // of the case before.
  largeOutputwise.nuggets = {0.01, 0.02};
  all.push_back({"65 base points of 1024 inputs, two outputs: large-gradient form", largeOutputwise});
  return all;
}

// The noise model is attached before error prediction is initialized, so that the initialization
// sees the complete calculator. Both code tests assert isErrorPredictionReady on the result before
// they generate anything from it.
std::shared_ptr<SparseGPCalculator> build(const SparseRecipe& recipe) {
  std::shared_ptr<SparseGPCalculator> c(makeSparse(recipe).release());
  // A noise model that writes itself: constant log noise 0 over the two user inputs.
  if (recipe.knownNoise) c->noiseModel = std::make_shared<LinearTrendFunction>(Matrix(recipe.inputs, 2, 0.0));
  c->initializeErrorPrediction();
  return c;
}

// The probe points of these tests (no input is constant).
std::vector<std::vector<double>> probePoints(const GPCalculator& c) { return testing::probePoints(c, 17); }

// Per point: values with F-major gradients, then estimates with F-major and X-major
// gradients, as the program prints them.
// Without an estimate for some output the model offers none, nor does its code: values
// only.
std::vector<double> libraryAnswers(const GPCalculator& c) {
  const int64_t D = c.inputNormalizer->size(), M = c.outputNormalizer->size();
  std::vector<double> out;
  for (const auto& x : probePoints(c)) {
    // One gradient buffer serves both layouts, because each holds M * D numbers; only the step
    // between rows changes.
    std::vector<double> f(static_cast<std::size_t>(M)), g(static_cast<std::size_t>(M * D));
    // The step D makes one row per output: with M = 2 and D = 3 the derivative of output 1 by
    // input 2 is at 1 * 3 + 2 = 5.
    c.calcValue(x.data(), 1, f.data(), 1, g.data(), D, GradientFMajor);
    out.insert(out.end(), f.begin(), f.end());
    out.insert(out.end(), g.begin(), g.end());
    if (!c.estimatesEveryOutput()) continue;
    c.calcError(x.data(), 1, f.data(), 1, g.data(), D, GradientFMajor);
    out.insert(out.end(), f.begin(), f.end());
    out.insert(out.end(), g.begin(), g.end());
    // The X-major call has one row per input and therefore the step M: the same derivative is now
    // at 2 * 2 + 1 = 5 for M = 2, D = 3, while output 1 by input 0 moves from 3 to 1. The null
    // value pointer asks for the gradient alone, so nothing but g is appended.
    c.calcError(x.data(), 1, nullptr, 1, g.data(), M, GradientXMajor);
    out.insert(out.end(), g.begin(), g.end());
  }
  return out;
}

// Writes a main function that makes the same calls as libraryAnswers and prints one number per
// line. A call added, removed or moved here needs the same change there, or later numbers are
// compared with the wrong partners.
std::string program(const GPCalculator& c) {
  const int64_t D = c.inputNormalizer->size(), M = c.outputNormalizer->size();
  std::ostringstream p;
  // Seventeen significant digits are enough to read a printed double back unchanged, so printing
  // adds no error to the comparison.
  p << "#include <stdio.h>\n#include \"model.h\"\n"
    << "static void show(const double* v, int n) { int k; for (k = 0; k < n; ++k) printf(\"%.17g\\n\", v[k]); }\n"
    << "int main(void) {\n";
  // The same condition guards these declarations and the calls that use them, so the program for a
  // model without estimates mentions neither.
  if (c.estimatesEveryOutput())
    p << "  struct QVCalculationOptions ae, aeX;\n"
      << "  ae._gradientMatrixFMajor = 1; ae._estimateError = 1;\n"
      << "  aeX._gradientMatrixFMajor = 0; aeX._estimateError = 1;\n";
  for (const auto& x : probePoints(c)) {
    // The braces give each point its own scope, so X, F and G can be declared again with the same
    // names. Being static, the arrays stay off the stack of main; for 2 outputs and 1024 inputs G
    // alone holds 2048 doubles, or 16 KB.
    p << "  {\n    static const double X[] = {" << cList(x) << "};\n"
      << "    static double F[" << M << "], G[" << M * D << "];\n"
      << "    model(X, 1, F, 1, G, " << D << ", 0); show(F, " << M << "); show(G, " << M * D << ");\n";
    // The two calls mirror the calcError calls of the library side: step D with the F-major
    // options, then step M with the X-major options and a null pointer for the values, after which
    // G alone is shown.
    if (c.estimatesEveryOutput())
      p << "    model(X, 1, F, 1, G, " << D << ", &ae); show(F, " << M << "); show(G, " << M * D << ");\n"
        << "    model(X, 1, 0, 1, G, " << M << ", &aeX); show(G, " << M * D << ");\n";
    p << "  }\n";
  }
  p << "  return 0;\n}\n";
  return p.str();
}

// Handles the cases one at a time in a shared directory: sources and program are written, compiled
// and run before the next case starts, so a mismatch is reported with the name and source excerpt
// of its own model.
TEST(SparseGPCalculatorCode, GeneratedCGivesTheLibrarysEstimates) {
  if (!haveTool("gcc")) GTEST_SKIP() << "gcc is not installed; the generated C is not compiled";
  const std::string dir = model::testing::makeTempDir("sgp-c");
  ASSERT_FALSE(dir.empty());
  for (const CodeCase& k : cases()) {
    SCOPED_TRACE(k.name);
    const auto c = build(k.recipe);
    ASSERT_TRUE(c->isErrorPredictionReady());
    const std::unique_ptr<GPFunction> f(GPFunction::create(c, true));
    const testing::CSources sources = testing::writeCSources(*f, dir, 12000);
    // An empty string from the compile step counts as success; otherwise the failure message shows
    // the returned text beside the excerpt.
    ASSERT_EQ("", testing::compileC(dir, program(*c), sources)) << sources.excerpt;
    expectClose(libraryAnswers(*c), testing::readValues(run(dir + "/model")), k.name, sources.excerpt);
  }
  run("rm -rf " + dir);
}

// Models for the C# class: the factor methods with no, one and two blocks of extra points.
std::vector<CodeCase> csharpCases() {
  std::vector<CodeCase> all = cases();
  // Keeps the entries from the unrolled loops up to the known-noise model, which relies on their
  // position in cases().
  all.resize(5);  // the large-gradient models add nothing to the C# form
  SparseRecipe none;
  none.base = 6;
  // Without extra points the generated factor methods have no block to process, which is the lower
  // edge of the block loop.
  none.extra = 0;
  none.nuggets = {0.01, 0.03};
  all.push_back({"no extra points", none});
  SparseRecipe fewExtra;
  fewExtra.base = 40;
  fewExtra.extra = 25;
  fewExtra.knownNoise = true;
  all.push_back({"more base points than extra points: one block of 25 rows", fewExtra});
  SparseRecipe oneBlock;
  oneBlock.base = 12;
  oneBlock.extra = 700;
  all.push_back({"one block of 700 extra points", oneBlock});
  SparseRecipe twoBlocks;
  twoBlocks.base = 10;
  twoBlocks.extra = 1500;
  twoBlocks.smoothing = {0.2, 0.6};
  twoBlocks.knownNoise = true;
  all.push_back({"two blocks of extra points, smoothing and known noise", twoBlocks});
  return all;
}

// Unlike the C test, this one gathers all models into a single program: classes, calls and
// expected numbers grow side by side in the loop, and compiling and running happen once at the
// end.
TEST(SparseGPCalculatorCode, GeneratedCSharpRebuildsTheFactorsAndGivesTheLibrarysEstimates) {
  if (!haveTool("mcs") || !haveTool("mono"))
    GTEST_SKIP() << "mcs or mono is not installed; the generated C# is not compiled";
  const std::string dir = model::testing::makeTempDir("sgp-cs");
  ASSERT_FALSE(dir.empty());
  std::string main = testing::csharpProgramStart();
  std::string classes;
  std::vector<double> want;
  const auto all = csharpCases();
  for (std::size_t n = 0; n < all.size(); ++n) {
    const auto c = build(all[n].recipe);
    ASSERT_TRUE(c->isErrorPredictionReady()) << all[n].name;
    const std::unique_ptr<GPFunction> f(GPFunction::create(c, true));
    // The index makes the name unique, so that classes of different models can stand in one source
    // text.
    const std::string space = "Generated" + std::to_string(n);
    classes += testing::csharpClass(*f, space);
    const int64_t M = c->outputNormalizer->size(), D = c->inputNormalizer->size();
    // Without an estimate for some output the model offers none, nor does its class.
    const bool estimates = c->estimatesEveryOutput();
    // The function object must offer the error-prediction interface exactly when the calculator
    // has an estimate for every output.
    EXPECT_EQ(estimates, dynamic_cast<const SomeFunctionWithErrorPrediction*>(f.get()) != nullptr) << all[n].name;
    for (const auto& x : probePoints(*c)) {
      // Index 4 is the terminating zero of "Calc" but the letter A in "CalcAE", so the plain call
      // is always written and the other only with estimates. Calls alternate per point, in the
      // order in which the expected numbers are appended below.
      for (const char* method : {"Calc", "CalcAE"})
        if (estimates || method[4] == 0) main += testing::csharpCall(space, method, x, M);
      std::vector<double> v(static_cast<std::size_t>(M)), g(static_cast<std::size_t>(M * D));
      c->calcValue(x.data(), 1, v.data(), 1, g.data(), D, GradientFMajor);
      want.insert(want.end(), v.begin(), v.end());
      want.insert(want.end(), g.begin(), g.end());
      if (!estimates) continue;
      c->calcError(x.data(), 1, v.data(), 1, g.data(), D, GradientFMajor);
      want.insert(want.end(), v.begin(), v.end());
      want.insert(want.end(), g.begin(), g.end());
    }
  }
  ASSERT_EQ("", testing::compileCSharp(dir, main, classes)) << classes.substr(0, 20000);
  // One comparison covers all the models, so a model that prints too few or too many numbers also
  // shifts those of the models after it.
  expectClose(want, testing::runCSharp(dir), "C#", "", 1e-10, 8);
  run("rm -rf " + dir);
}

// Checks the generated text directly, since a full model of this size would be costly: one packed
// triangle of 1700 rows has 1700 * 1701 / 2 = 1,445,850 entries, and there would be 40 of them for
// each kind of factor.
TEST(SparseGPCalculatorCode, WorkArraysAboveTheStackLimitComeFromTheHeap) {
  // 40 inputs and outputs with their own factors over 1700 base points: the covariance
  // gradients (68,000 doubles) exceed the stack limit without the large-gradient form.
  const int64_t d = 40, m = 40, K = 1700;
  GPCalculator base(GPCalculator::Wlp);
  base.inputNormalizer.reset(StdDataNormalizer::identity(d));
  base.outputNormalizer.reset(StdDataNormalizer::identity(m));
  base.trainPoints = Matrix(K, d, 0.5);
  base.outputwiseRegularization = linalg::Vector(m, 0.01);
  base.covarianceParameters.logNoiseStd = -2.0;
  SparseGPCalculator c(base);
  // Factors of one cell are enough here because the emitted block refers to them by name. The 1700
  // in the expected text comes from the training points.
  c.posteriorL.assign(static_cast<std::size_t>(m), Matrix(1, 1, 1.0));
  c.baseCovarianceInverseFactors.assign(static_cast<std::size_t>(m), Matrix(1, 1, 1.0));
  model::testing::RecordingHRFWriter writer;
  const std::string text = c.writeHRFModelError(writer, "", "cov", "", "trainPoints", "posteriorL");
  // The pointer to rows of 40 keeps two-index access to the heap block, the same as for a local
  // array.
  EXPECT_NE(text.find("    double (*gradCovarianceGP)[40] = (double (*)[40])malloc(sizeof(double) * 1700 * 40);\n"),
            std::string::npos);
  // A failed allocation shares the branch for non-finite input, so the null pointer is tested
  // before the gradients are used.
  EXPECT_NE(text.find("    if (!finiteInput || 0 == gradCovarianceGP) {\n"), std::string::npos);
  EXPECT_NE(text.find("normalizedF[i] = sqrt(-1.);"), std::string::npos);
  EXPECT_NE(text.find("    free(gradCovarianceGP);\n"), std::string::npos);
  // The cross-covariances are just 1700 doubles, or 13,600 bytes, and remain a local array: the
  // choice is made per array.
  EXPECT_NE(text.find("    double posteriorCrossCovariance[1700];\n"), std::string::npos);
  // The block compiles inside a routine that declares what it uses.
  if (!haveTool("gcc")) GTEST_SKIP() << "gcc is not installed";
  const std::string dir = model::testing::makeTempDir("sgp-heap");
  ASSERT_FALSE(dir.empty());
  std::ostringstream routine;
  // The surrounding routine must declare each name the block uses, including "cov", "trainPoints"
  // and "posteriorL" as passed to the writer above. Extern declarations suffice because nothing is
  // linked.
  routine << "#include <math.h>\n#include <stdlib.h>\n"
          << "double cblas_ddot(int, const double*, int, const double*, int);\n"
          << "double cblas_dnrm2(int, const double*, int);\n"
          << "void cblas_daxpy(int, double, const double*, int, double*, int);\n"
          << "double cov(const double*, int, const double*, int, double*, int);\n"
          << "extern const double trainPoints[" << K << "][" << d << "];\n"
          << "extern const double posteriorL[" << m << "][" << K * (K + 1) / 2 << "];\n"
          << "extern const double pooled_baseCovarianceInverseFactor[" << m << "][" << K * (K + 1) / 2 << "];\n"
          << "extern const double magnitudeScale[" << m << "], covarianceMagnitude[" << m << "], smoothingMagnitude["
          << m << "], smoothingCovarianceScale;\n"
          << "void estimate(const double* normalizedX, double* normalizedF, double* normalizedGradF, double* "
             "covarianceGP, double* gradF) {\n  int i, j, k;\n"
          << text << "}\n";
  writeFile(dir + "/block.c", routine.str());
  // Warnings count as errors and the error stream is merged into the captured output, so an empty
  // string means that gcc had nothing to report.
  EXPECT_EQ("", run("gcc -std=c99 -Wall -Werror -fsyntax-only " + dir + "/block.c 2>&1"));
  run("rm -rf " + dir);
}

}  // namespace
}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
