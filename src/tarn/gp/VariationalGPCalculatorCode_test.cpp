// Generated code of the heteroscedastic GP: the C routine compiled with gcc and the C#
// class compiled with mcs and run with mono give the library's accuracy estimates and
// their gradients (with one and several outputs, a trend, a zero prior mean, a clamped
// estimate, a zero precision and arrays too large for the stack); texts on the recording
// writers for a writer without sub-writers and a generator that already holds the noise
// covariance.

#include "tarn/codegen/C99Export.h"
#include "tarn/codegen/CSharpCodeGenerator.h"
#include "tarn/codegen/ExternalToolTestSupport.h"
#include "tarn/codegen/Literals.h"
#include "tarn/codegen/ModelHash.h"
#include "tarn/codegen/MultifileProject.h"
#include "tarn/codegen/RecordingCSharpGenerator.h"
#include "tarn/codegen/RecordingWriters.h"
#include "tarn/gp/CovarianceCalculator.h"
#include "tarn/gp/GPFunction.h"
#include "tarn/gp/GPTestFixtures.h"
#include "tarn/gp/LinearTrendFunction.h"
#include "tarn/gp/VariationalGPCalculatorTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace GP {
namespace {

using linalg::Matrix;
using linalg::Vector;
using model::testing::haveTool;
using model::testing::run;
using model::testing::writeFile;
using testing::cList;
using testing::expectClose;
using testing::makeVariational;
using testing::ModelRecipe;

// One model to generate code for. The cases are built by position in braces, so a new field
// belongs at the end, with a default value.
struct CodeCase {
  std::string name;
  ModelRecipe recipe;
  double priorMean = -3.0;
  double logAmplitude = -0.3;
  // Sets the weight of training point 1 to -0.5, which makes its precision v + 1/2 zero.
  bool zeroPrecision = false;
  // False keeps the case out of the C# program; the C test takes every case.
  bool csharp = true;
};

// Each case leads the generators into a different branch, and its name appears in the failure
// messages of the C test.
std::vector<CodeCase> codeCases() {
  std::vector<CodeCase> all;
  // With one output the C# loop over outputs is written out, and a zero prior mean drops the
  // constant term from the C# text.
  CodeCase one{"one output, zero prior mean", ModelRecipe(), 0.0};
  one.recipe.outputDeviation = {0.3};
  all.push_back(one);
  CodeCase two{"two outputs with a trend and a constant input", ModelRecipe()};
  two.recipe.inputMean = {0.5, 3.0, -1.0};
  two.recipe.inputDeviation = {2.0, 0.0, 0.5};
  two.recipe.outputMean = {1.0, -2.0};
  two.recipe.outputDeviation = {0.4, 0.25};
  two.recipe.trendKinds = LinearTrendFunction::kConstantTerm | LinearTrendFunction::kLinearTerms;
  all.push_back(two);
  // A prior mean of 0.5 alone gives exp(0.5), about 1.65, which is above the clamp at 1 before the
  // weights contribute.
  all.push_back({"clamped estimates", ModelRecipe(), 0.5});
  // A NaN amplitude makes the exponent NaN, so this case reaches the clamp through the finiteness
  // test and not through the comparison with 1.
  all.push_back({"a noise amplitude that is not a number", ModelRecipe(), -3.0, std::nan("")});
  CodeCase zero{"a point of zero precision", ModelRecipe()};
  zero.recipe.outputDeviation = {0.3};
  zero.zeroPrecision = true;
  all.push_back(zero);
  // 1024 * 65 = 66560 exceeds the stack limit of 65536 doubles, while the 65 cross covariances do
  // not, so only the derivative array is allocated. The log weights make exp(2 w) equal to 1/1536
  // per input, which sums to 2/3 over the 1024 inputs.
  CodeCase wide{"1024 inputs, 65 points: the noise derivatives on the heap", ModelRecipe()};
  wide.recipe.points = 65;
  wide.recipe.inputMean.assign(1024, 0.25);
  wide.recipe.inputDeviation.assign(1024, 2.0);
  wide.recipe.logWeights.assign(1024, 0.5 * std::log(1.0 / 1536.0));
  wide.csharp = false;
  all.push_back(wide);
  return all;
}

// All changes to the noise process come before initializeErrorPrediction, because the noise factor
// is computed from the weights and parameters found at that moment. A later change would leave the
// factor out of step with them.
std::unique_ptr<VariationalGPCalculator> build(const CodeCase& k) {
  auto c = makeVariational(k.recipe, k.priorMean, k.logAmplitude);
  // Only the wide case has more than 100 inputs. Its noise process gets the same small weight per
  // input as the recipe, and a nugget of exp(ln 0.01) = 0.01.
  if (k.recipe.inputMean.size() > 100) {
    c->noiseCovarianceParameters.inputwiseParameters = Vector(c->usedInputs(), 0.5 * std::log(1.0 / 1536.0));
    c->noiseCovarianceParameters.logNoiseStd = 0.5 * std::log(1e-2);
  }
  if (k.zeroPrecision) c->variationalNoiseMean[1] = -0.5;
  c->initializeErrorPrediction();
  return c;
}

// The probe points of these tests.
std::vector<std::vector<double>> probePoints(const GPCalculator& c) { return testing::probePoints(c, 99); }

// Per point: the estimates, their F-major and their X-major gradient.
std::vector<double> libraryEstimates(const GPCalculator& c, bool xMajor) {
  // The sizes are those of the user's inputs and outputs, taken from the normalizers, not the used
  // counts that the generators work with.
  const int64_t D = c.inputNormalizer->size(), M = c.outputNormalizer->size();
  std::vector<double> out;
  for (const auto& x : probePoints(c)) {
    std::vector<double> f(static_cast<std::size_t>(M)), g(static_cast<std::size_t>(M * D));
    // The leading dimension follows the layout: D for one row per output here, M for one row per
    // input in the second call. That second call also passes no array for the estimates, so the
    // gradient is checked on its own.
    c.calcError(x.data(), 1, f.data(), 1, g.data(), D, GradientFMajor);
    out.insert(out.end(), f.begin(), f.end());
    out.insert(out.end(), g.begin(), g.end());
    if (!xMajor) continue;
    c.calcError(x.data(), 1, nullptr, 1, g.data(), M, GradientXMajor);
    out.insert(out.end(), g.begin(), g.end());
  }
  return out;
}

// Every case is generated, compiled and run by itself. The program prints estimates, then the
// gradient by outputs, then the gradient by inputs for each probe point, and libraryEstimates must
// list its values in exactly this order.
TEST(VariationalGPCalculatorCode, GeneratedCGivesTheLibrarysEstimates) {
  if (!haveTool("gcc")) GTEST_SKIP() << "gcc is not installed; the generated C is not compiled";
  const std::string dir = model::testing::makeTempDir("vgp-c");
  ASSERT_FALSE(dir.empty());
  for (const CodeCase& k : codeCases()) {
    SCOPED_TRACE(k.name);
    const std::shared_ptr<GPCalculator> c(build(k));
    // A noise factor that cannot be built leaves the calculator without error prediction, so this
    // is checked before any code is generated.
    ASSERT_TRUE(c->isErrorPredictionReady());
    const std::unique_ptr<GPFunction> f(GPFunction::create(c, true));
    const testing::CSources sources = testing::writeCSources(*f, dir, 0);
    const int64_t D = c->inputNormalizer->size(), M = c->outputNormalizer->size();
    std::ostringstream p;
    // Seventeen significant digits are enough to read a double back exactly, so printing adds no
    // error to the comparison.
    p << "#include <stdio.h>\n#include \"model.h\"\n"
      << "static void show(const double* v, int count) { int k; for (k = 0; k < count; ++k) printf(\"%.17g\\n\", "
         "v[k]); }\n"
      << "static double F[" << M << "], G[" << M * D << "];\n"
      << "int main(void) {\n  struct QVCalculationOptions ae, aeX;\n"
      << "  ae._gradientMatrixFMajor = 1; ae._estimateError = 1;\n"
      << "  aeX._gradientMatrixFMajor = 0; aeX._estimateError = 1;\n";
    for (const auto& x : probePoints(*c))
      p << "  {\n    static const double X[] = {" << cList(x) << "};\n"
        << "    model(X, 1, F, 1, G, " << D << ", &ae); show(F, " << M << "); show(G, " << M * D << ");\n"
        << "    model(X, 1, 0, 1, G, " << M << ", &aeX); show(G, " << M * D << ");\n  }\n";
    p << "  return 0;\n}\n";
    // An empty string means that the compilation succeeded; otherwise the text holds the messages
    // and appears in the failure.
    ASSERT_EQ("", testing::compileC(dir, p.str(), sources)) << sources.last;
    expectClose(libraryEstimates(*c, true), testing::readValues(run(dir + "/model")), k.name);
  }
  run("rm -rf " + dir);
}

// All cases share one program and one run, so the expected values are gathered in the order of the
// emitted calls and compared once at the end.
TEST(VariationalGPCalculatorCode, GeneratedCSharpGivesTheLibrarysEstimates) {
  if (!haveTool("mcs") || !haveTool("mono"))
    GTEST_SKIP() << "mcs or mono is not installed; the generated C# is not compiled";
  const std::string dir = model::testing::makeTempDir("vgp-cs");
  ASSERT_FALSE(dir.empty());
  std::string main = testing::csharpProgramStart();
  std::string classes;
  std::vector<double> want;
  const auto cases = codeCases();
  for (std::size_t n = 0; n < cases.size(); ++n) {
    if (!cases[n].csharp) continue;
    const std::shared_ptr<GPCalculator> c(build(cases[n]));
    const std::unique_ptr<GPFunction> f(GPFunction::create(c, true));
    // The case index makes the namespace unique, which lets the generated classes live side by
    // side in one compilation.
    const std::string space = "Generated" + std::to_string(n);
    classes += testing::csharpClass(*f, space);
    const int64_t M = c->outputNormalizer->size();
    for (const auto& x : probePoints(*c)) main += testing::csharpCall(space, "CalcAE", x, M);
    // Only one gradient layout is compared here, so the values by inputs are left out of the
    // expected list.
    const std::vector<double> estimates = libraryEstimates(*c, false);
    want.insert(want.end(), estimates.begin(), estimates.end());
  }
  ASSERT_EQ("", testing::compileCSharp(dir, main, classes)) << classes;
  expectClose(want, testing::runCSharp(dir), "C#");
  run("rm -rf " + dir);
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(VariationalGPCalculatorCode, TextsOfTheWritersWithoutSubWritersAndWithAKnownNoiseCovariance) {
  ModelRecipe recipe;
  auto c = makeVariational(recipe, 0.0);
  c->initializeErrorPrediction();
  // Header mode makes no nested writers: the noise covariance is called by its requested
  // name and not defined here.
  model::testing::RecordingHRFWriter writer("model", 4);
  const std::string text = c->writeHRFModelError(writer, "", "calculateGPCovariance", "", "trainPoints", "posteriorL");
  EXPECT_TRUE(has(text, "noiseCrossCovariance[k] = calculateNoiseCovariance(normalizedX, 1, trainPoints[k], 1,"));
  // The C text keeps the constant term even when the prior mean is zero, whereas the C# text
  // checked below leaves it out.
  EXPECT_TRUE(has(text, "noiseRegularizarion0 = 0. + cblas_ddot(9, "));
  EXPECT_TRUE(writer.nested.empty());

  // A generator that holds the noise covariance already: its class name followed by
  // ".Calc", and no second class.
  model::testing::RecordingCSharpGenerator generator;
  // The key is the hash of the noise covariance itself, so it must come from the same parameters
  // that the export uses; another hash would make the generator write the class again.
  std::unique_ptr<CovarianceCalculator> noise(c->createCovarianceCalculator(c->noiseCovarianceParameters));
  const std::vector<unsigned char> hash = codegen::generateModelHash(*noise);
  generator.knownKeys.push_back(std::vector<char>(hash.begin(), hash.end()));
  const std::string cs = c->exportModelDenormalizeAE(generator);
  EXPECT_TRUE(generator.nested.empty());
  EXPECT_TRUE(has(cs, "currentCrossCovariance[k] = NoiseCovariance.Calc(Z, prioriMean[k], gradCovarianceGP[k]);"));
  // A zero prior mean adds no constant term; one output is written without a loop.
  EXPECT_TRUE(has(cs, "double noiseRegularizarion0 = BLASX.ddot("));
  EXPECT_FALSE(has(cs, "for (int i"));
  EXPECT_TRUE(has(cs, "Y[0] = BLASX.Hypot(Y[0], variationalNoiseRegularization)"));
}

}  // namespace
}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
