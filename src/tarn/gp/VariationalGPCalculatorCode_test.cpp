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
using testing::makeVariational;
using testing::ModelRecipe;

struct CodeCase {
  std::string name;
  ModelRecipe recipe;
  double priorMean = -3.0;
  double logAmplitude = -0.3;
  bool zeroPrecision = false;
  bool csharp = true;
};

std::vector<CodeCase> codeCases() {
  std::vector<CodeCase> all;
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
  all.push_back({"clamped estimates", ModelRecipe(), 0.5});
  all.push_back({"a noise amplitude that is not a number", ModelRecipe(), -3.0, std::nan("")});
  CodeCase zero{"a point of zero precision", ModelRecipe()};
  zero.recipe.outputDeviation = {0.3};
  zero.zeroPrecision = true;
  all.push_back(zero);
  CodeCase wide{"1024 inputs, 65 points: the noise derivatives on the heap", ModelRecipe()};
  wide.recipe.points = 65;
  wide.recipe.inputMean.assign(1024, 0.25);
  wide.recipe.inputDeviation.assign(1024, 2.0);
  wide.recipe.logWeights.assign(1024, 0.5 * std::log(1.0 / 1536.0));
  wide.csharp = false;
  all.push_back(wide);
  return all;
}

std::unique_ptr<VariationalGPCalculator> build(const CodeCase& k) {
  auto c = makeVariational(k.recipe, k.priorMean, k.logAmplitude);
  if (k.recipe.inputMean.size() > 100) {
    c->noiseCovarianceParameters.inputwiseParameters = Vector(c->usedInputs(), 0.5 * std::log(1.0 / 1536.0));
    c->noiseCovarianceParameters.logNoiseStd = 0.5 * std::log(1e-2);
  }
  if (k.zeroPrecision) c->variationalNoiseMean[1] = -0.5;
  c->initializeErrorPrediction();
  return c;
}

std::vector<std::vector<double>> probePoints(const GPCalculator& c) {
  testing::Sequence random(99);
  std::vector<std::vector<double>> points;
  const int64_t D = c.inputNormalizer->size();
  for (int p = 0; p < 3; ++p) {
    std::vector<double> x(static_cast<std::size_t>(D));
    for (int64_t j = 0; j < D; ++j)
      x[j] = c.inputNormalizer->mean()[j] + std::max(c.inputNormalizer->deviation()[j], 0.0) * (2 * random.next() - 1);
    points.push_back(x);
  }
  return points;
}

// Per point: the estimates, their F-major and their X-major gradient.
std::vector<double> libraryEstimates(const GPCalculator& c, bool xMajor) {
  const int64_t D = c.inputNormalizer->size(), M = c.outputNormalizer->size();
  std::vector<double> out;
  for (const auto& x : probePoints(c)) {
    std::vector<double> f(static_cast<std::size_t>(M)), g(static_cast<std::size_t>(M * D));
    c.calcError(x.data(), 1, f.data(), 1, g.data(), D, GradientFMajor);
    out.insert(out.end(), f.begin(), f.end());
    out.insert(out.end(), g.begin(), g.end());
    if (!xMajor) continue;
    c.calcError(x.data(), 1, nullptr, 1, g.data(), M, GradientXMajor);
    out.insert(out.end(), g.begin(), g.end());
  }
  return out;
}

std::vector<double> readValues(const std::string& text) {
  std::vector<double> v;
  std::istringstream in(text);
  for (std::string word; in >> word;) v.push_back(std::strtod(word.c_str(), nullptr));
  return v;
}

void expectClose(const std::vector<double>& want, const std::vector<double>& got, const std::string& what) {
  ASSERT_EQ(want.size(), got.size()) << what;
  int failures = 0;
  for (std::size_t i = 0; i < want.size() && failures < 5; ++i) {
    const bool ok =
        std::isnan(want[i]) ? std::isnan(got[i]) : std::fabs(want[i] - got[i]) <= 1e-10 * (1.0 + std::fabs(want[i]));
    if (!ok) ++failures;
    EXPECT_TRUE(ok) << what << " entry " << i << ": library " << want[i] << ", generated " << got[i];
  }
}

std::string cList(const std::vector<double>& v) {
  std::string s;
  for (std::size_t i = 0; i < v.size(); ++i) s += (i ? ", " : "") + CCodeTemplates::formatDouble(v[i]);
  return s;
}

TEST(VariationalGPCalculatorCode, GeneratedCGivesTheLibrarysEstimates) {
  if (!haveTool("gcc")) GTEST_SKIP() << "gcc is not installed; the generated C is not compiled";
  const std::string dir = model::testing::makeTempDir("vgp-c");
  ASSERT_FALSE(dir.empty());
  for (const CodeCase& k : codeCases()) {
    SCOPED_TRACE(k.name);
    const std::shared_ptr<GPCalculator> c(build(k));
    ASSERT_TRUE(c->isErrorPredictionReady());
    const std::unique_ptr<GPFunction> f(GPFunction::create(c, true));
    MemoryMultifileProject project;
    const unsigned long long header = codegen::generateC99FunctionCode(*f, "model", 4, project, 0, 0);
    project.close(header);
    const unsigned long long last = codegen::generateC99FunctionCode(*f, "model", 2, project, 0, 0);
    project.close(last);
    run("rm -f " + dir + "/model*.c");
    writeFile(dir + "/model.h", project.file(header).text);
    std::string sources;
    for (std::size_t i = 0; i < project.files().size(); ++i) {
      if (i + 1 == header) continue;
      const std::string path = dir + "/model" + std::to_string(i) + ".c";
      writeFile(path, project.files()[i].text);
      sources += " " + path;
    }
    const int64_t D = c->inputNormalizer->size(), M = c->outputNormalizer->size();
    std::ostringstream p;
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
    writeFile(dir + "/main.c", p.str());
    const std::string diagnostics =
        run("gcc -std=c99 -Wall -Werror -o " + dir + "/model " + dir + "/main.c" + sources + " -lm 2>&1");
    ASSERT_EQ("", diagnostics) << project.files()[last - 1].text.substr(0, 20000);
    expectClose(libraryEstimates(*c, true), readValues(run(dir + "/model")), k.name);
  }
  run("rm -rf " + dir);
}

TEST(VariationalGPCalculatorCode, GeneratedCSharpGivesTheLibrarysEstimates) {
  if (!haveTool("mcs") || !haveTool("mono"))
    GTEST_SKIP() << "mcs or mono is not installed; the generated C# is not compiled";
  const std::string dir = model::testing::makeTempDir("vgp-cs");
  ASSERT_FALSE(dir.empty());
  std::ostringstream main;
  main << "using System;\nusing System.Globalization;\n\nclass Program {\n"
       << "  static void Print(double v) { Console.WriteLine(v.ToString(\"R\", CultureInfo.InvariantCulture)); }\n"
       << "  static void Rows(double[][] g) { foreach (double[] row in g) foreach (double v in row) Print(v); }\n"
       << "  static void Main() {\n";
  std::string classes;
  std::vector<double> want;
  const auto cases = codeCases();
  for (std::size_t n = 0; n < cases.size(); ++n) {
    if (!cases[n].csharp) continue;
    const std::shared_ptr<GPCalculator> c(build(cases[n]));
    const std::unique_ptr<GPFunction> f(GPFunction::create(c, true));
    const std::string space = "Generated" + std::to_string(n);
    MemoryMultifileProject project;
    project.close(codegen::CSharpRootCodeGenerator::generate(*f, "Model", project, 0, 0));
    std::string text;
    for (const auto& file : project.files()) text += file.text;
    classes += "namespace " + space + " {\n" + text + "}\n";
    const int64_t M = c->outputNormalizer->size();
    for (const auto& x : probePoints(*c)) {
      std::string point;
      for (std::size_t j = 0; j < x.size(); ++j) point += (j ? ", " : "") + codegen::formatDouble(x[j]);
      main << "    {\n      double[] F = new double[" << M << "];\n      double[][] G = new double[" << M
           << "][];\n      if (!" << space << ".Model.CalcAE(new double[] {" << point
           << "}, F, G)) Print(-1e300);\n      foreach (double v in F) Print(v);\n      Rows(G);\n    }\n";
    }
    const std::vector<double> estimates = libraryEstimates(*c, false);
    want.insert(want.end(), estimates.begin(), estimates.end());
  }
  main << "  }\n}\n";
  writeFile(dir + "/model.cs", "using System;\n\n" + classes);
  writeFile(dir + "/main.cs", main.str());
  const std::string diagnostics =
      run("cd " + dir + " && mcs -warnaserror+ -out:main.exe main.cs model.cs 2>&1 | grep -v '^Compilation succeeded'");
  ASSERT_EQ("", diagnostics) << classes;
  expectClose(want, readValues(run("cd " + dir + " && mono main.exe")), "C#");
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
  EXPECT_TRUE(has(text, "noiseRegularizarion0 = 0. + cblas_ddot(9, "));
  EXPECT_TRUE(writer.nested.empty());

  // A generator that holds the noise covariance already: its class name followed by
  // ".Calc", and no second class.
  model::testing::RecordingCSharpGenerator generator;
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
