// Generated code of Gaussian-process calculators compiled and run by the outside tools: the
// C99 routine (values, gradients in both layouts, accuracy estimates and their gradients),
// the Octave function (values) and the C# class (Calc and CalcAE) give the library's
// answers on small calculators of every covariance kind, with and without trend,
// smoothing, known noise, constant components and several outputs. Texts the generated
// code must hold are checked on the recording writers.

#include "linalg/TestSupport.h"
#include "tarn/codegen/C99Export.h"
#include "tarn/codegen/CCodeTemplates.h"
#include "tarn/codegen/CSharpCodeGenerator.h"
#include "tarn/codegen/ExternalToolTestSupport.h"
#include "tarn/codegen/Literals.h"
#include "tarn/codegen/MultifileProject.h"
#include "tarn/codegen/OctaveCodeWriter.h"
#include "tarn/codegen/RecordingCSharpGenerator.h"
#include "tarn/codegen/RecordingWriters.h"
#include "tarn/codegen/StandardMethods.h"
#include "tarn/gp/GPCalculatorTestSupport.h"
#include "tarn/gp/GPEvaluationKernels.h"
#include "tarn/gp/GPFunction.h"
#include "tarn/gp/GPTestFixtures.h"
#include "tarn/model/FunctionInterfaces.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace GP {
namespace {

namespace ex = ::qv::toolbox::exception;
using linalg::IndexVector;
using linalg::Matrix;
using linalg::Vector;
using model::testing::haveTool;
using model::testing::run;
using model::testing::writeFile;
using testing::cList;
using testing::csharpCall;
using testing::expectClose;
using testing::ModelRecipe;
using testing::readValues;

// The probe points of these tests.
std::vector<std::vector<double>> probePoints(const GPCalculator& c) { return testing::probePoints(c, 99); }

// The log noise model of the test support (-4 + 0.5 x_0 + 0.1 o for output o), able to
// write itself as C and C#.
class WritableLogNoiseModel : public testing::LogNoiseModel, public AlienableFunction {
 public:
  WritableLogNoiseModel(int64_t inputs, int64_t outputs)
      : testing::LogNoiseModel(inputs, outputs), inputs_(inputs), outputs_(outputs) {}
  SomeFunction* clone() const override { return new WritableLogNoiseModel(inputs_, outputs_); }
  std::string writeHRF(HRFWriter& writer) const override {
    writer.declareStandardArguments(inputs_, outputs_);
    writer.setFunctionDescription("log noise");
    std::ostringstream body;
    body << "  if(0 != F) {\n";
    for (int64_t o = 0; o < outputs_; ++o) body << "    F[" << o << "*incF] = -4. + 0.5 * X[0] + 0.1 * " << o << ".;\n";
    body << "  }\n  if(0 != gradF) {\n"
         << "    const int nextDX = " << hrfOptionGuard(0) << "? 1 : ldGradF;\n"
         << "    const int nextDF = " << hrfOptionGuard(0) << "? ldGradF : 1;\n";
    for (int64_t o = 0; o < outputs_; ++o)
      for (int64_t j = 0; j < inputs_; ++j)
        body << "    gradF[" << o << "*nextDF+" << j << "*nextDX] = " << (j == 0 ? "0.5" : "0.") << ";\n";
    body << "  }\n";
    writer.setFunctionBody(body.str());
    return writer.finishFunction();
  }
  void exportModel(AlienCodeGenerator& generator) const override {
    std::ostringstream body;
    body << "if (F != null) {\n";
    for (int64_t o = 0; o < outputs_; ++o) body << "  F[" << o << "] = -4.0 + 0.5 * X[0] + 0.1 * " << o << ";\n";
    body << "}\nif (dFdX != null) {\n  BLASX.initialize(" << inputs_ << ", dFdX, 0.0);\n";
    for (int64_t o = 0; o < outputs_; ++o) body << "  dFdX[" << o << "][0] = 0.5;\n";
    body << "}\nreturn true;\n";
    codegen::generateStandardMethod(codegen::StandardMethod::Calc, generator, body.str());
    codegen::generateStandardMethod(codegen::StandardMethod::CalcAEAlways, generator, "return false;\n");
  }

 private:
  int64_t inputs_, outputs_;
};

struct CodeCase {
  std::string name;
  ModelRecipe recipe;
  GPCalculator::CovarianceFunctionType kind = GPCalculator::Wlp;
  bool singlePrecisionWeights = false;
};

std::shared_ptr<GPCalculator> build(const CodeCase& k) {
  auto c = testing::makeCalculator(k.recipe);
  if (k.recipe.knownNoise)
    c->noiseModel = std::make_shared<WritableLogNoiseModel>(c->inputNormalizer->size(), c->usedOutputs());
  if (k.kind != GPCalculator::Wlp) testing::setKind(*c, k.kind);
  c->initializeErrorPrediction();
  return c;
}

std::vector<CodeCase> codeCases() {
  std::vector<CodeCase> all;
  all.push_back({"Wlp, one output, shared covariance", ModelRecipe()});

  ModelRecipe constants;
  constants.inputMean = {0.5, 7.0, -1.0};
  constants.inputDeviation = {2.0, 0.0, 0.5};
  constants.outputMean = {1.0, 4.0, -2.0};
  constants.outputDeviation = {3.0, 0.0, 0.25};
  constants.power = 1.5;
  constants.trendKinds = 11;
  all.push_back({"Wlp p=1.5, constant input and output, quadratic trend", constants});

  ModelRecipe smoothed;
  smoothed.outputMean = {1.0, -2.0};
  smoothed.outputDeviation = {3.0, 0.5};
  smoothed.trendKinds = 3;
  smoothed.smoothing = {0.3, 0.0};
  smoothed.outputwise = {0.01, 0.0};
  all.push_back({"Mahalanobis, trend, smoothing and regularization", smoothed, GPCalculator::Mahalanobis});

  ModelRecipe noise;
  noise.inputMean = {0.5, 3.0, -1.0};
  noise.inputDeviation = {2.0, 0.0, 0.5};
  noise.outputMean = {1.0, -2.0};
  noise.outputDeviation = {3.0, 0.5};
  noise.knownNoise = true;
  noise.points = 11;
  all.push_back({"Periodic, known noise with a noise model, constant input", noise, GPCalculator::Periodic});

  ModelRecipe wide;
  wide.points = 6;
  wide.inputMean = {0.5, -1.0, 0.2, 1.0, 0.0};
  wide.inputDeviation = {2.0, 0.5, 1.0, 0.7, 1.5};
  wide.outputMean = {1.0, -2.0, 0.5, 3.0, 0.0};
  wide.outputDeviation = {3.0, 0.5, 1.0, 2.0, 0.7};
  wide.smoothing = {0.2, 0.0, 0.1, 0.0, 0.4};
  all.push_back({"Additive, five inputs and outputs, smoothing", wide, GPCalculator::Additive});

  ModelRecipe few;
  few.points = 3;
  few.outputwise = {0.05};
  all.push_back({"three points, regularization without stored smoothing shares", few});

  ModelRecipe identity;
  identity.points = 7;
  identity.inputMean = {0.0, 0.0, 0.0, 0.0, 0.0};
  identity.inputDeviation = {1.0, 1.0, 1.0, 1.0, 1.0};
  identity.outputMean = {0.0, 0.0, 0.0, 0.0};
  identity.outputDeviation = {1.0, 1.0, 1.0, 1.0};
  identity.trendKinds = 3;
  all.push_back({"identity normalizers, trend, four outputs", identity});

  ModelRecipe constantOutputs;
  constantOutputs.outputMean = {2.5};
  constantOutputs.outputDeviation = {0.0};
  all.push_back({"every output constant", constantOutputs});
  return all;
}

// Models with n d > 65,536 (2 n d > 65,536 with a trend) and more inputs than outputs: the
// accuracy block recomputes the cross-covariance gradients in a second pass, and the
// source is spread over several files.
std::vector<CodeCase> streamedCases() {
  const auto wide = [](int64_t points, int64_t inputs) {
    ModelRecipe r;
    r.points = points;
    r.inputMean.assign(static_cast<std::size_t>(inputs), 0.25);
    r.inputDeviation.assign(static_cast<std::size_t>(inputs), 2.0);
    // Squared normalized distances of about 1.5 per input.
    r.logWeights.assign(static_cast<std::size_t>(inputs), 0.5 * std::log(1.0 / (1.5 * static_cast<double>(inputs))));
    return r;
  };
  ModelRecipe shared = wide(65, 1024);
  ModelRecipe outputwise = wide(65, 1024);
  outputwise.outputMean = {1.0, -2.0};
  outputwise.outputDeviation = {3.0, 0.5};
  outputwise.outputwise = {0.01, 0.02};
  ModelRecipe trend = wide(520, 64);
  trend.outputMean = {1.0, -2.0};
  trend.outputDeviation = {3.0, 0.5};
  trend.trendKinds = 3;
  return {{"1024 inputs, 65 points, shared covariance", shared},
          {"1024 inputs, 65 points, two outputs with their own covariances", outputwise},
          {"64 inputs, 520 points, trend and two outputs", trend}};
}

// GPs of a smooth function at a small noise, whose posterior weights are large (sums of
// large terms that cancel: another order of the same sums shows in the last digits), of
// the weighted L_p kinds at p = 2, 1 and 1.5, point counts with and without a remainder
// of four, one and two outputs.
std::vector<CodeCase> steepCases() {
  ModelRecipe r;
  r.points = 203;
  r.inputMean = {0.5, -1.0, 2.0};
  r.inputDeviation = {2.0, 0.5, 1.0};
  r.logWeights = {-1.2, -1.5, -1.0};
  r.logNoiseStd = 0.5 * std::log(1e-9);
  ModelRecipe absolute = r;
  absolute.power = 1.0;
  absolute.points = 200;
  absolute.outputMean = {1.0, -2.0};
  absolute.outputDeviation = {3.0, 0.5};
  ModelRecipe general = r;
  general.power = 1.5;
  general.points = 66;
  return {{"p = 2, 203 points", r}, {"p = 1, 200 points, two outputs", absolute}, {"p = 1.5, 66 points", general}};
}

// GPs of the weighted L_p kind on either side of the input count up to which the C code
// writes its per-training-point work out statement by statement: at 16 inputs and one
// output the covariance's row routine and the gradient's sums are written out, at 17 both
// are loops (with two outputs, 34 sums a point). Nine points: two passes of the four lanes
// and one left over.
std::vector<CodeCase> loopLimitCases() {
  const auto wide = [](int64_t inputs) {
    ModelRecipe r;
    r.inputMean.clear();
    r.inputDeviation.clear();
    for (int64_t j = 0; j < inputs; ++j) {
      r.inputMean.push_back(0.5 - 0.1 * static_cast<double>(j));
      r.inputDeviation.push_back(0.5 + 0.25 * static_cast<double>(j % 5));
      // Squared normalized distances of about 1.5 per input: weighted sums of about 1, from
      // unequal weights.
      r.logWeights.push_back(0.5 * std::log(1.0 / (1.5 * static_cast<double>(inputs))) +
                             0.1 * static_cast<double>(j % 3));
    }
    return r;
  };
  ModelRecipe general = wide(17);
  general.power = 1.5;
  general.outputMean = {1.0, -2.0};
  general.outputDeviation = {3.0, 0.5};
  return {{"p = 2, 16 inputs, 9 points", wide(16)},
          {"p = 2, 17 inputs, 9 points", wide(17)},
          {"p = 1.5, 17 inputs, 9 points, two outputs", general}};
}

// What a C program leaves in the outputs of a call that writes nothing.
constexpr double kUntouched = 7.25;

// The library's answers in the order the programs print them, per point: values, the
// F-major and the X-major gradient; with estimates also, per layout, the status of the
// request (0, or 1 from the code of a calculator that keeps no output and so has no
// estimate, which then writes nothing) and the estimates and their gradients.
std::vector<double> libraryAnswers(const GPCalculator& c, bool estimates) {
  const int64_t D = c.inputNormalizer->size(), M = c.outputNormalizer->size();
  std::vector<double> out;
  for (const auto& x : probePoints(c)) {
    std::vector<double> f(static_cast<std::size_t>(M)), g(static_cast<std::size_t>(M * D));
    c.calcValue(x.data(), 1, f.data(), 1, g.data(), D, GradientFMajor);
    out.insert(out.end(), f.begin(), f.end());
    out.insert(out.end(), g.begin(), g.end());
    c.calcValue(x.data(), 1, nullptr, 1, g.data(), M, GradientXMajor);
    out.insert(out.end(), g.begin(), g.end());
    if (!estimates) continue;
    // Without an estimate for some output the model offers none, nor does its code.
    const bool none = !c.estimatesEveryOutput();
    if (none) {
      std::fill(f.begin(), f.end(), kUntouched);
      std::fill(g.begin(), g.end(), kUntouched);
    } else {
      c.calcError(x.data(), 1, f.data(), 1, g.data(), D, GradientFMajor);
    }
    out.push_back(none ? 1 : 0);
    out.insert(out.end(), f.begin(), f.end());
    out.insert(out.end(), g.begin(), g.end());
    if (!none) c.calcError(x.data(), 1, nullptr, 1, g.data(), M, GradientXMajor);
    out.push_back(none ? 1 : 0);
    out.insert(out.end(), g.begin(), g.end());
  }
  return out;
}

std::string cProgram(const GPCalculator& c, bool estimates) {
  const int64_t D = c.inputNormalizer->size(), M = c.outputNormalizer->size();
  std::ostringstream p;
  p << "#include <stdio.h>\n#include \"model.h\"\n"
    << "static void show(const double* v, int count) { int k; for (k = 0; k < count; ++k) printf(\"%.17g\\n\", "
       "v[k]); }\n"
    << "static void fill(double* v, int count) { int k; for (k = 0; k < count; ++k) v[k] = " << kUntouched << "; }\n"
    << "int main(void) {\n  struct QVCalculationOptions xMajor, ae, aeX;\n"
    << "  xMajor._gradientMatrixFMajor = 0; xMajor._estimateError = 0;\n"
    << "  ae._gradientMatrixFMajor = 1; ae._estimateError = 1;\n"
    << "  aeX._gradientMatrixFMajor = 0; aeX._estimateError = 1;\n";
  for (const auto& x : probePoints(c)) {
    p << "  {\n    static const double X[] = {" << cList(x) << "};\n"
      << "    double F[" << M << "], G[" << M * D << "];\n"
      << "    model(X, 1, F, 1, G, " << D << ", 0); show(F, " << M << "); show(G, " << M * D << ");\n"
      << "    model(X, 1, 0, 1, G, " << M << ", &xMajor); show(G, " << M * D << ");\n";
    if (estimates)
      p << "    fill(F, " << M << "); fill(G, " << M * D << ");\n"
        << "    printf(\"%d\\n\", model(X, 1, F, 1, G, " << D << ", &ae)); show(F, " << M << "); show(G, " << M * D
        << ");\n"
        << "    fill(G, " << M * D << ");\n"
        << "    printf(\"%d\\n\", model(X, 1, 0, 1, G, " << M << ", &aeX)); show(G, " << M * D << ");\n";
    p << "  }\n";
  }
  p << "  return 0;\n}\n";
  return p.str();
}

TEST(GPCalculatorCode, GeneratedCComputesTheLibrarysValuesAndEstimates) {
  if (!haveTool("gcc")) GTEST_SKIP() << "gcc is not installed; the generated C is not compiled";
  const std::string dir = model::testing::makeTempDir("gp-c");
  ASSERT_FALSE(dir.empty());
  std::vector<CodeCase> cases = codeCases();
  // Posterior weights in single precision: the generated code rounds them.
  cases.push_back(cases[2]);
  cases.back().name += ", single-precision weights";
  cases.back().singlePrecisionWeights = true;
  for (const CodeCase& k : streamedCases()) cases.push_back(k);
  for (const CodeCase& k : cases) {
    SCOPED_TRACE(k.name);
    const auto c = build(k);
    if (k.singlePrecisionWeights) c->flags = GPCalculator::kFlagSinglePrecisionWeights;
    ASSERT_TRUE(c->isErrorPredictionReady());
    const std::unique_ptr<GPFunction> f(GPFunction::create(c, true));
    // Every generated source file is compiled: a large model spreads over several.
    const testing::CSources sources = testing::writeCSources(*f, dir, 20000);
    ASSERT_EQ("", testing::compileC(dir, cProgram(*c, true), sources)) << sources.excerpt;
    expectClose(libraryAnswers(*c, true), readValues(run(dir + "/model")), k.name, sources.excerpt,
                k.singlePrecisionWeights ? 1e-5 : 1e-12);
  }
  run("rm -rf " + dir);
}

// Writes the Octave code of f as the function name into dir and returns the script line
// that prints its values at the points (one column a point).
std::string octaveCall(const GPFunction& f, const std::string& name, const std::vector<std::vector<double>>& points,
                       const std::string& dir) {
  MemoryMultifileProject project;
  project.close(model::details::writeOctaveModelCode(f, name, project, 0, 0));
  for (const auto& file : project.files()) writeFile(dir + "/" + file.name, file.text);
  std::ostringstream s;
  s.precision(17);
  s << "printf('%.17g\\n', " << name << "([";
  for (std::size_t j = 0; j < (points.empty() ? 0 : points[0].size()); ++j) {
    for (const auto& x : points) s << " " << x[j];
    s << ";";
  }
  s << "]));\n";
  return s.str();
}

TEST(GPCalculatorCode, GeneratedExponentialHasTheLibrarysBits) {
  if (!haveTool("gcc")) GTEST_SKIP() << "gcc is not installed; the generated C is not compiled";
  const std::string dir = model::testing::makeTempDir("gp-exp");
  ASSERT_FALSE(dir.empty());
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<double> xs = {0.0,    -0.0,
                            1e-300, -1e-300,
                            1e-17,  0.5 * std::log(2.0),
                            -0.35,  1.0,
                            -20.0,  -708.3964185322641,
                            -708.5, -745.13321910194122,
                            -745.2, -746.0,
                            -746.5, -1000.0,
                            709.78, 709.782712893384,
                            709.79, 710.0,
                            710.5,  inf,
                            -inf,   std::nan("")};
  std::mt19937_64 engine(11);
  std::uniform_real_distribution<double> small(-1.0, 1.0), wide(-750.0, 712.0), kernel(-60.0, 0.0);
  for (int i = 0; i < 2000; ++i) xs.insert(xs.end(), {small(engine), wide(engine), kernel(engine)});
  std::vector<double> want;
  for (double x : xs) want.push_back(details::exponential(x));
  std::ostringstream p;
  p << "#include <math.h>\n#include <stdio.h>\n#include <string.h>\n"
    << "static double exponential(const double x) {\n"
    << details::exponentialCode(details::CodeLanguage::C99) << "}\n"
    << "int main(void) {\n  static const double X[] = {" << cList(xs) << "};\n  int i;\n"
    << "  for (i = 0; i < " << xs.size() << "; ++i) printf(\"%.17g\\n\", exponential(X[i]));\n  return 0;\n}\n";
  writeFile(dir + "/main.c", p.str());
  ASSERT_EQ("", run("gcc -std=c99 -Wall -Werror -O2 -o " + dir + "/exp " + dir + "/main.c -lm 2>&1"));
  const std::vector<double> got = readValues(run(dir + "/exp"));
  ASSERT_EQ(want.size(), got.size());
  for (std::size_t i = 0; i < want.size(); ++i)
    EXPECT_TRUE(want[i] == got[i] || (std::isnan(want[i]) && std::isnan(got[i])))
        << "exp(" << xs[i] << "): library " << want[i] << ", generated " << got[i];
  run("rm -rf " + dir);
}

// The values of the generated C, Octave and C# code and the library's have the same bits
// (and the C gradients nearly so) for the kinds whose code computes the library's
// covariance rows: the same terms summed in the same order, the library's exponential, the
// weighted covariances summed in its four lanes.
TEST(GPCalculatorCode, GeneratedValuesHaveTheLibrarysBits) {
  const std::string dir = model::testing::makeTempDir("gp-bits");
  ASSERT_FALSE(dir.empty());
  const bool c99 = haveTool("gcc"), octave = haveTool("octave-cli"), csharp = haveTool("mcs") && haveTool("mono");
  if (!c99 && !octave && !csharp) GTEST_SKIP() << "neither gcc, octave-cli nor mcs and mono is installed";
  std::string script, classes;
  std::string main = "using System;\nusing System.Globalization;\n\nclass Program {\n  static void Main() {\n";
  std::vector<double> want;
  std::vector<CodeCase> cases = steepCases();
  for (const CodeCase& k : loopLimitCases()) cases.push_back(k);
  for (std::size_t q = 0; q < cases.size(); ++q) {
    const CodeCase& k = cases[q];
    SCOPED_TRACE(k.name);
    const auto c = build(k);
    const std::unique_ptr<GPFunction> f(GPFunction::create(c, true));
    const int64_t D = c->inputNormalizer->size(), M = c->outputNormalizer->size();
    const auto points = testing::probePoints(*c, 31, 25);
    std::vector<double> values;
    for (const auto& x : points) {
      std::vector<double> v(static_cast<std::size_t>(M));
      c->calcValue(x.data(), 1, v.data(), 1, nullptr, 0, GradientFMajor);
      values.insert(values.end(), v.begin(), v.end());
    }
    want.insert(want.end(), values.begin(), values.end());
    if (c99) {
      // Values alone, then with the gradient, whose normalized part has the library's bits
      // too; the conversion to user units multiplies by one product of the input's scale
      // and the output's deviation where the library multiplies by each in turn (an ulp).
      std::ostringstream p;
      p << "#include <stdio.h>\n#include \"model.h\"\nint main(void) {\n  double F[" << M << "], G[" << M * D
        << "];\n  int k;\n";
      for (const auto& x : points)
        p << "  {\n    static const double X[] = {" << cList(x) << "};\n"
          << "    model(X, 1, F, 1, 0, 0, 0);\n    for (k = 0; k < " << M << "; ++k) printf(\"%.17g\\n\", F[k]);\n"
          << "    model(X, 1, F, 1, G, " << D << ", 0);\n    for (k = 0; k < " << M
          << "; ++k) printf(\"%.17g\\n\", F[k]);\n    for (k = 0; k < " << M * D
          << "; ++k) printf(\"%.17g\\n\", G[k]);\n  }\n";
      p << "  return 0;\n}\n";
      const testing::CSources sources = testing::writeCSources(*f, dir, 4000);
      ASSERT_EQ("", testing::compileC(dir, p.str(), sources)) << sources.excerpt;
      const std::vector<double> got = readValues(run(dir + "/model"));
      ASSERT_EQ(points.size() * static_cast<std::size_t>(M * (2 + D)), got.size());
      std::vector<double> twice, gotValues, gradients, gotGradients;
      for (std::size_t q = 0, at = 0; q < points.size(); ++q) {
        const auto value = values.begin() + static_cast<std::ptrdiff_t>(q * static_cast<std::size_t>(M));
        for (int pass = 0; pass < 2; ++pass) twice.insert(twice.end(), value, value + M);
        gotValues.insert(gotValues.end(), got.begin() + static_cast<std::ptrdiff_t>(at),
                         got.begin() + static_cast<std::ptrdiff_t>(at + 2 * static_cast<std::size_t>(M)));
        at += 2 * static_cast<std::size_t>(M);
        gotGradients.insert(gotGradients.end(), got.begin() + static_cast<std::ptrdiff_t>(at),
                            got.begin() + static_cast<std::ptrdiff_t>(at + static_cast<std::size_t>(M * D)));
        at += static_cast<std::size_t>(M * D);
        std::vector<double> g(static_cast<std::size_t>(M * D));
        c->calcValue(points[q].data(), 1, nullptr, 0, g.data(), D, GradientFMajor);
        gradients.insert(gradients.end(), g.begin(), g.end());
      }
      expectClose(twice, gotValues, "C99 " + k.name, sources.excerpt, 0.0);
      expectClose(gradients, gotGradients, "C99 gradients " + k.name, sources.excerpt, 1e-15);
    }
    if (octave) script += octaveCall(*f, "gpsteep" + std::to_string(q), points, dir);
    if (csharp) {
      const std::string space = "Steep" + std::to_string(q);
      classes += testing::csharpClass(*f, space);
      for (const auto& x : points) {
        std::string point;
        for (std::size_t j = 0; j < x.size(); ++j) point += (j ? ", " : "") + codegen::formatDouble(x[j]);
        main += "    {\n      double[] F = new double[" + std::to_string(M) + "];\n      " + space +
                ".Model.Calc(new double[] {" + point +
                "}, F, null);\n      foreach (double v in F) Console.WriteLine(v.ToString(\"G17\", "
                "CultureInfo.InvariantCulture));\n    }\n";
      }
    }
  }
  if (octave) {
    writeFile(dir + "/gpsteep.m", script);
    const std::string command = "cd " + dir + " && octave-cli --no-gui --norc --quiet gpsteep.m";
    expectClose(want, readValues(run(command + " 2>/dev/null")), "Octave", run(command + " 2>&1"), 0.0);
  }
  if (csharp) {
    ASSERT_EQ("", testing::compileCSharp(dir, main, classes)) << classes.substr(0, 20000);
    expectClose(want, testing::runCSharp(dir), "C#", "", 0.0);
  }
  run("rm -rf " + dir);
}

TEST(GPCalculatorCode, GeneratedOctaveComputesTheLibrarysValues) {
  if (!haveTool("octave-cli")) GTEST_SKIP() << "octave-cli is not installed; the generated Octave code is not run";
  const std::string dir = model::testing::makeTempDir("gp-m");
  ASSERT_FALSE(dir.empty());
  std::string script;
  std::vector<double> want;
  const auto cases = codeCases();
  std::vector<std::shared_ptr<GPCalculator>> calculators;
  for (std::size_t n = 0; n < cases.size(); ++n) {
    const auto c = build(cases[n]);
    calculators.push_back(c);
    const std::unique_ptr<GPFunction> f(GPFunction::create(c, true));
    const int64_t M = c->outputNormalizer->size();
    const auto points = probePoints(*c);
    script += octaveCall(*f, "gpmodel" + std::to_string(n), points, dir);
    for (const auto& x : points) {
      std::vector<double> v(static_cast<std::size_t>(M));
      c->calcValue(x.data(), 1, v.data(), 1, nullptr, 0, GradientFMajor);
      want.insert(want.end(), v.begin(), v.end());
    }
  }
  writeFile(dir + "/gpcheck.m", script);
  const std::string command = "cd " + dir + " && octave-cli --no-gui --norc --quiet gpcheck.m";
  expectClose(want, readValues(run(command + " 2>/dev/null")), "Octave", run(command + " 2>&1"), 1e-13);
  run("rm -rf " + dir);
}

TEST(GPCalculatorCode, GeneratedCSharpComputesTheLibrarysValuesAndEstimates) {
  if (!haveTool("mcs") || !haveTool("mono"))
    GTEST_SKIP() << "mcs or mono is not installed; the generated C# is not compiled";
  const std::string dir = model::testing::makeTempDir("gp-cs");
  ASSERT_FALSE(dir.empty());
  std::string main = testing::csharpProgramStart();
  std::string classes;
  std::vector<double> want;
  const auto cases = codeCases();
  for (std::size_t n = 0; n < cases.size(); ++n) {
    const auto c = build(cases[n]);
    const std::unique_ptr<GPFunction> f(GPFunction::create(c, true));
    const std::string space = "Generated" + std::to_string(n);
    classes += testing::csharpClass(*f, space);
    const int64_t M = c->outputNormalizer->size();
    // Without an estimate for some output the model offers none, nor does its class.
    const bool estimates = c->estimatesEveryOutput();
    EXPECT_EQ(estimates, dynamic_cast<const SomeFunctionWithErrorPrediction*>(f.get()) != nullptr) << cases[n].name;
    for (const auto& x : probePoints(*c))
      for (const char* method : {"Calc", "CalcAE"})
        if (estimates || method[4] == 0) main += csharpCall(space, method, x, M);
    const int64_t D = c->inputNormalizer->size();
    for (const auto& x : probePoints(*c)) {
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
  ASSERT_EQ("", testing::compileCSharp(dir, main, classes)) << classes;
  expectClose(want, testing::runCSharp(dir), "C#", classes, 1e-13);
  run("rm -rf " + dir);
}

// The body of the C routine of a calculator written into a recording writer.
std::string cBody(const GPCalculator& c, int mode = 2) {
  model::testing::RecordingHRFWriter writer("model", mode);
  c.writeHRF(writer);
  return writer.body;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(GPCalculatorCodeTexts, ValueAndAccuracyBlocksFollowTheVariants) {
  // One output, nine points, no trend or smoothing: the plain templates, one shared factor.
  const auto plain = build(codeCases()[0]);
  model::testing::RecordingHRFWriter writer("model", 2);
  plain->writeHRF(writer);
  EXPECT_EQ("GP approximation", writer.description);
  EXPECT_FALSE(has(writer.transcript(), "covarianceMagnitude")) << writer.transcript();
  const std::string& body = writer.body;
  EXPECT_TRUE(has(body, "  int k;\n")) << body;
  EXPECT_FALSE(has(body, "  int i;\n"));
  // Eight points in four lanes (point k in lane k mod 4), the ninth added after them.
  EXPECT_TRUE(has(body,
                  "partialF[4*0+3] += pooled_posteriorAlpha[3][0] * covarianceGP[3];\n"
                  "      partialF[4*0+0] += pooled_posteriorAlpha[4][0] * covarianceGP[4];\n"))
      << body;
  EXPECT_TRUE(has(body,
                  "normalizedF[0] = ((partialF[4*0] + partialF[4*0+1]) + partialF[4*0+2]) + partialF[4*0+3];\n"
                  "      normalizedF[0] += pooled_posteriorAlpha[8][0] * covarianceGP[8];\n"))
      << body;
  // The gradient: per input the weighted covariances times the differences, summed, then
  // times -p w_j.
  EXPECT_TRUE(has(body, "weightedGP_k[0] = pooled_posteriorAlpha[k][0] * covarianceGP[k];\n")) << body;
  EXPECT_TRUE(has(body, "delta_kj = normalizedX[1] - pooled_trainPoints[k][1];\n")) << body;
  EXPECT_TRUE(has(body, "kernelSums[1*1+0] += weightedGP_k[0] * delta_kj;\n")) << body;
  EXPECT_TRUE(has(body, "normalizedGradF[1*1+0] = covarianceGradientFactor[1] * kernelSums[1*1+0];\n")) << body;
  EXPECT_TRUE(has(body, "    /* calculate covariance */\n")) << body;
  EXPECT_TRUE(has(body, "pooled_posteriorL[0]")) << body;
  EXPECT_TRUE(
      has(body,
          "observedVariance = selfCovarianceGP; /* \"0\" - this string was generated to simplify C code generator */"));
  EXPECT_TRUE(has(body, "  if ((0 != options && options->_estimateError)) {\n")) << body;

  // Three points: the loop over the training points is unwound.
  const std::string few = cBody(*build(codeCases()[5]));
  EXPECT_FALSE(has(few, "  int k;\n")) << few;
  EXPECT_TRUE(has(few, "covarianceGP[2] = calculateGPCovariance(normalizedX, 1, pooled_trainPoints[2], 1, 0, 1);\n"))
      << few;
  // Outputwise regularization without stored shares: the smoothing terms with zero shares.
  model::testing::RecordingHRFWriter zeros("model", 2);
  build(codeCases()[5])->writeHRF(zeros);
  EXPECT_TRUE(has(zeros.transcript(), "vector smoothingMagnitude 1 flags 0\n")) << zeros.transcript();

  // Trend, smoothing and two outputs with their own factors.
  const auto mixed = build(codeCases()[2]);
  model::testing::RecordingHRFWriter trendWriter("model", 2);
  mixed->writeHRF(trendWriter);
  EXPECT_EQ("GP with trend approximation", trendWriter.description);
  const std::string& t = trendWriter.body;
  EXPECT_TRUE(has(t, "/* calculate covariance for output #0 */")) << t;
  EXPECT_TRUE(has(t, "pooled_posteriorL[1]")) << t;
  EXPECT_TRUE(has(t,
                  "observedVariance = covarianceMagnitude[1] * selfCovarianceGP + trendMagnitude[1] * "
                  "selfCovarianceTrend + smoothingMagnitude[1] * selfCovarianceSmoothing;\n"))
      << t;
  // The regularization is added before the residual variance is clipped at 0.
  EXPECT_TRUE(has(t,
                  "normalizedResidualVariance = observedVariance - estimationStd * estimationStd + "
                  "covarianceRegularization[0];\n"))
      << t;
  EXPECT_TRUE(has(t, "normalizedF[0] = magnitudeScale[0] * normalizedResidualVariance;\n"));
  EXPECT_TRUE(has(t,
                  "  trendCalculationOptions._gradientMatrixFMajor = 0;\n"
                  "  trendCalculationOptions._estimateError = 0;\n"))
      << t;

  // Octave: the mixed value line and the trend on the raw input.
  const std::string octave = cBody(*mixed, 1);
  EXPECT_TRUE(has(octave, "  covarianceGP = calculateGPCovariance(pooled_trainPoints', normalizedInput);\n")) << octave;
  EXPECT_TRUE(has(octave,
                  "    weighted = repmat(pooled_posteriorAlpha(:,o), 1, inputPointsNumber) .* (covarianceMagnitude(o) "
                  "* covarianceGP + trendMagnitude(o) * trendCovariance + smoothingMagnitude(o) * "
                  "smoothingPenalty);\n"))
      << octave;
  EXPECT_TRUE(has(octave,
                  "  trendValues = calculateTrend(input);\n"
                  "  trendCovariance = zeros(9, inputPointsNumber);\n"
                  "  for q=1:3\n"
                  "    trendCovariance = trendCovariance + pooled_trainTrendRegressors(:,q) .* trendValues(q,:);\n"
                  "  end\n"
                  "  trendCovariance = trendCovarianceScale * trendCovariance;\n"))
      << octave;
  EXPECT_FALSE(has(octave, "normalizeDerivatives"));
  // Every input used: the trend is called directly.
  EXPECT_TRUE(has(t,
                  "  calculateTrend(X, incX, trendValue, 1, ((0 != gradF)? trendGradient : 0), 3, "
                  "&trendCalculationOptions);\n"))
      << t;
  EXPECT_FALSE(has(trendWriter.transcript(), "RemapDerivative"));
}

TEST(GPCalculatorCodeTexts, ConstantInputsAreRemovedFromInnerGradients) {
  // Three inputs, the middle one constant; a trend of five regressors.
  const auto c = build(codeCases()[1]);
  model::testing::RecordingHRFWriter writer("model", 2);
  c->writeHRF(writer);
  std::string remap;
  for (const auto& nested : writer.nested)
    if (nested->functionName() == "calculateTrendRemapDerivative") remap = nested->body;
  ASSERT_FALSE(remap.empty()) << writer.transcript();
  EXPECT_TRUE(has(remap, "  int i;\n"));
  EXPECT_TRUE(has(remap, "gradF[1 + i * ldGradF] = fullGradient[2 + i * 3];\n")) << remap;
  EXPECT_TRUE(has(remap, "gradF[1 * ldGradF + i] = fullGradient[2 * 5 + i];\n")) << remap;
  EXPECT_TRUE(has(writer.body,
                  "  calculateTrendRemapDerivative(X, incX, trendValue, 1, ((0 != gradF)? trendGradient "
                  ": 0), 5, &trendCalculationOptions);\n"))
      << writer.body;
  // Estimates and gradients of the constant output and input are NaN.
  EXPECT_TRUE(has(writer.body, "      F[1*incF] = NaN;\n")) << writer.body;
  EXPECT_TRUE(has(writer.body, "      gradF[0*nextDF+1*nextDX] = NaN;\n"));
  EXPECT_TRUE(has(writer.body, "  const double NaN = doubleQNAN();"));
}

TEST(GPCalculatorCodeTexts, FlagsChooseThePrecisionAndTheAccuracyBlock) {
  const auto c = build(codeCases()[0]);
  c->flags = GPCalculator::kFlagSinglePrecisionWeights;
  model::testing::RecordingHRFWriter single("model", 2);
  c->writeHRF(single);
  EXPECT_TRUE(has(single.transcript(), "matrix posteriorAlpha 9x1 flags 7\n")) << single.transcript();

  c->flags = GPCalculator::kFlagErrorPredictionStripped;
  const std::string top = cBody(*c, 2), nested = cBody(*c, 3);
  for (const std::string* body : {&top, &nested}) EXPECT_FALSE(has(*body, "calculating model error"));
  // A top routine answers a request for estimates with NaN before the trend or the values.
  EXPECT_TRUE(has(top, "aux_fillnan(")) << top;
  EXPECT_FALSE(has(nested, "aux_fillnan("));

  model::testing::RecordingHRFWriter other("model", 7);
  EXPECT_THROW(c->writeHRF(other), ex::NotImplementedException);

  // An untrained calculator has nothing to write.
  const GPCalculator untrained(GPCalculator::Wlp);
  model::testing::RecordingHRFWriter empty("model", 2);
  EXPECT_THROW(untrained.writeHRF(empty), ex::GeneralAlgorithmError);
  model::testing::RecordingCSharpGenerator generator;
  EXPECT_THROW(untrained.exportModel(generator), ex::GeneralAlgorithmError);
}

TEST(GPCalculatorCodeTexts, LargeCrossCovarianceDerivativesAreRecomputedInASecondPass) {
  // Only the sizes matter here: 64 or 65 points of 1024 inputs, one shared factor.
  const auto shaped = [](int64_t n) {
    auto c = std::make_shared<GPCalculator>(GPCalculator::Wlp);
    c->inputNormalizer.reset(StdDataNormalizer::fromStatistics(Vector(1024, 0.0), Vector(1024, 1.0)));
    c->outputNormalizer.reset(StdDataNormalizer::fromStatistics(Vector(1, 0.0), Vector(1, 1.0)));
    c->trainPoints = Matrix(n, 1024, 0.0);
    c->posteriorAlpha = Matrix(n, 1, 0.0);
    c->covarianceParameters.logCovarianceMagnitude = Vector(1, 0.0);
    c->posteriorL.push_back(Matrix(n, n, 0.0));
    model::testing::RecordingHRFWriter w("model", 2);
    return c->writeHRFModelError(w, "", "cov", "", "tp", "L");
  };
  const std::string kept = shaped(64), streamed = shaped(65);
  EXPECT_TRUE(has(kept, "    double gradCovarianceGP[64][1024];\n"));
  EXPECT_TRUE(has(kept, "(gradF ? gradCovarianceGP[k]: 0)"));
  EXPECT_FALSE(has(streamed, "gradCovarianceGP[65]"));
  EXPECT_TRUE(has(streamed, "      double gradCovarianceGP[1024];\n")) << streamed.substr(0, 2000);
  EXPECT_TRUE(has(streamed, "cov(normalizedX, 1, tp[k], 1, gradCovarianceGP, 1);\n"));
}

TEST(GPCalculatorCodeTexts, CSharpClassOfASharedCovarianceAndItsRefusals) {
  ModelRecipe recipe;
  recipe.outputMean = {1.0, -2.0};
  recipe.outputDeviation = {3.0, 0.5};
  const auto c = build({"shared", recipe});
  ASSERT_TRUE(c->hasSharedCovariance());
  model::testing::RecordingCSharpGenerator g;
  c->exportModel(g);
  EXPECT_EQ("GP approximation", g.description);
  const std::string calls = g.transcript();
  EXPECT_TRUE(has(calls, "method initializePrioriCovarianceSqrt0\n")) << calls;
  EXPECT_FALSE(has(calls, "initializePrioriCovarianceSqrt1"));
  std::string ae;
  for (const auto& m : g.methods)
    if (m.result.name == "CalcAE") ae = m.body;
  ASSERT_FALSE(ae.empty()) << calls;
  EXPECT_TRUE(has(ae,
                  "double[][][] prioriCovarianceSqrt = { prioriCovarianceSqrt0\n"
                  "                                    , prioriCovarianceSqrt0 };\n"))
      << ae;
  // The normalized estimate's gradient: the derivative of Y^2 over Y, halved by the
  // denormalization; NaN where Y is 0, subnormal or NaN.
  EXPECT_TRUE(has(ae, "BLASX.dscal(2, (Y[i] >= 2.2250738585072014e-308) ? 1.0 / Y[i] : Double.NaN, dYdZ[i]);\n") ||
              has(ae, "BLASX.dscal(2, (Y[0] >= 2.2250738585072014e-308) ? 1.0 / Y[0] : Double.NaN, dYdZ[0]);\n"))
      << ae;

  // A model function without error prediction: one CalcAE, answering false.
  const std::unique_ptr<GPFunction> valuesOnly(GPFunction::create(c, false));
  MemoryMultifileProject project;
  project.close(codegen::CSharpRootCodeGenerator::generate(*valuesOnly, "Model", project, 0, 0));
  std::string text;
  for (const auto& file : project.files()) text += file.text;
  const std::size_t first = text.find("public static bool CalcAE(");
  ASSERT_NE(std::string::npos, first) << text;
  EXPECT_EQ(std::string::npos, text.find("public static bool CalcAE(", first + 1)) << text;

  model::testing::RecordingCSharpGenerator plainAE;
  plainAE.accuracyEnabled = false;
  c->exportModel(plainAE);
  for (const auto& m : plainAE.methods)
    if (m.result.name == "CalcAE") {
      EXPECT_EQ("return false;\n", m.body);
    }

  model::testing::RecordingCSharpGenerator other;
  other.languageCode = 3;
  EXPECT_EQ("The model supports export to C# only.", linalg::testing::messageOf([&] { c->exportModel(other); }));

  // Inner models that cannot write C#.
  ModelRecipe noise;
  noise.knownNoise = true;
  const auto unwritable = testing::makeCalculator(noise);
  unwritable->initializeErrorPrediction();
  model::testing::RecordingCSharpGenerator g2;
  EXPECT_EQ("The model does not support export to C#.",
            linalg::testing::messageOf([&] { unwritable->exportModel(g2); }));
  unwritable->trendFunction = std::make_shared<testing::LogNoiseModel>(2, 1);
  unwritable->covarianceParameters.logTrendMagnitude = Vector(1, 0.0);
  model::testing::RecordingCSharpGenerator g3;
  EXPECT_EQ("The model does not support export to C#.",
            linalg::testing::messageOf([&] { unwritable->exportModel(g3); }));
  EXPECT_EQ("GP with trend approximation", g3.description);
}

}  // namespace
}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
