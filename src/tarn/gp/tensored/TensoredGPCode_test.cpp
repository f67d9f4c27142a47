// The generated code of tensored GP models, compiled and run against the library: C99
// (gcc -Werror) values, gradients in both layouts, accuracy estimates and their gradients;
// Octave (octave-cli) values; C# (mcs, mono) Calc and CalcAE. The models cover one to three
// factors, a two-input factor, factors of one point and of more points than the written-out
// loops take, outputs of equal and of different noise, categorical inputs with a constant
// class, a single class, a point of no class and the models without error prediction.

#include "tarn/codegen/CSharpCodeGenerator.h"
#include "tarn/codegen/HRFWriter.h"
#include "tarn/codegen/OctaveCodeWriter.h"
#include "tarn/codegen/RecordingWriters.h"
#include "tarn/common/normalization/StdDataNormalizer.h"
#include "tarn/gp/GPTestFixtures.h"
#include "tarn/gp/tensored/DiscreteClassSelector.h"
#include "tarn/gp/tensored/TensoredGPCalculator.h"
#include "tarn/gp/tensored/TensoredGPFunction.h"
#include "tarn/gp/tensored/TensoredTestSupport.h"
#include "tarn/model/ModelTestSupport.h"
#include "tarn/ta/TensorGrid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace GP {
namespace {

using linalg::IndexVector;
using linalg::Matrix;
using linalg::Vector;
using model::testing::haveTool;
using model::testing::run;
using model::testing::vec;
using model::testing::writeFile;
using testing::idx;
using Points = std::vector<std::vector<double>>;

// A calculator on the grid of the factors (points from a fixed formula), with one
// regularization per output when noises is set, so that outputs fall in groups.
std::shared_ptr<TensoredGPCalculator> calculator(const std::vector<IndexVector>& inputs,
                                                 const std::vector<int64_t>& counts, int64_t outputs, double power,
                                                 bool noises) {
  std::vector<Matrix> factors;
  int64_t N = 1, d = 0;
  for (std::size_t f = 0; f < inputs.size(); ++f) {
    Matrix points(counts[f], inputs[f].size);
    for (int64_t s = 0; s < counts[f]; ++s)
      for (int64_t j = 0; j < inputs[f].size; ++j)
        points(s, j) = -1.0 + 2.0 * static_cast<double>(s) / std::max<int64_t>(counts[f] - 1, 1) + 0.3 * j * (s % 2);
    factors.push_back(points);
    N *= counts[f];
    d += inputs[f].size;
  }
  Matrix values(outputs, N);
  for (int64_t i = 0; i < outputs; ++i)
    for (int64_t k = 0; k < N; ++k) values(i, k) = std::sin(0.37 * static_cast<double>(k) + 1.3 * i) + 0.1 * i;
  std::shared_ptr<TensoredGPCalculator> c(TensoredGPCalculator::create(inputs, factors, values, power));
  TensoredGPCalculator::ModelParameters p;
  p.covarianceVariance = Vector(d);
  for (int64_t q = 0; q < d; ++q) p.covarianceVariance[q] = -0.4 + 0.3 * q;
  p.covarianceMagnitude = Vector(outputs);
  for (int64_t i = 0; i < outputs; ++i) p.covarianceMagnitude[i] = 0.1 - 0.2 * i;
  p.regularization = noises ? Vector(outputs) : vec({-2.5});
  if (noises)
    for (int64_t i = 0; i < outputs; ++i) p.regularization[i] = -2.0 - 0.5 * (i % 2);
  p.lowerCovarianceVariance = Vector(d, 0.01);
  p.upperCovarianceVariance = Vector(d, 100.0);
  c->setModelParameters(p, false);
  return c;
}

struct Case {
  std::shared_ptr<SomeFunction> f;
  Points points;
  bool estimates = true;
};

std::shared_ptr<StdDataNormalizer> normalizer(const std::vector<double>& mean, const std::vector<double>& deviation) {
  Vector m(static_cast<int64_t>(mean.size())), s(static_cast<int64_t>(mean.size()));
  for (std::size_t i = 0; i < mean.size(); ++i) {
    m[static_cast<int64_t>(i)] = mean[i];
    s[static_cast<int64_t>(i)] = deviation[i];
  }
  return std::shared_ptr<StdDataNormalizer>(StdDataNormalizer::fromStatistics(m, s));
}

// Without categorical inputs: the function around one calculator.
Case plain(std::shared_ptr<TensoredGPCalculator> c, int flags, const Points& points) {
  std::vector<double> mean, deviation;
  for (int64_t q = 0; q < c->sizeX; ++q) {
    mean.push_back(0.1 * q);
    deviation.push_back(1.0 + 0.5 * q);
  }
  std::vector<double> outMean, outDeviation;
  for (int64_t i = 0; i < c->sizeF(); ++i) {
    outMean.push_back(1.0 - i);
    outDeviation.push_back(2.0 + i);
  }
  std::shared_ptr<TA::DiscreteClassSelector> selector(TA::DiscreteClassSelector::create({}, {}));
  Case k;
  k.f.reset(TensoredGPFunction::create(selector, {c}, normalizer(mean, deviation), {normalizer(outMean, outDeviation)},
                                       flags));
  k.points = points;
  k.estimates = (flags & 2) == 0;
  return k;
}

// Inputs x0 and x2 continuous, x1 categorical with the levels given; class 0 has a
// calculator of two outputs, the other classes (when there are) are constant.
Case categorical(const std::vector<double>& levels, int flags) {
  Matrix L(static_cast<int64_t>(levels.size()), 1);
  for (std::size_t r = 0; r < levels.size(); ++r) L(static_cast<int64_t>(r), 0) = levels[r];
  std::shared_ptr<TA::DiscreteClassSelector> selector(TA::DiscreteClassSelector::create({idx({1})}, {L}));
  TensoredGPFunction::Calculators calculators = {calculator({idx({0}), idx({1})}, {6, 3}, 2, 1.5, true)};
  TensoredGPFunction::Normalizers outputs = {normalizer({1.0, -2.0}, {2.0, 0.5})};
  for (std::size_t r = 1; r < levels.size(); ++r) {
    calculators.push_back(nullptr);
    outputs.push_back(normalizer({3.0 + r, -1.0}, {0.0, 0.0}));
  }
  Case k;
  k.f.reset(TensoredGPFunction::create(selector, calculators, normalizer({0.2, levels[0], -0.1}, {1.5, 0.0, 0.7}),
                                       outputs, flags));
  // A class of constant outputs has no estimates, so the model offers none, nor does its
  // code.
  k.estimates = (flags & 2) == 0 && levels.size() == 1;
  EXPECT_EQ(k.estimates, dynamic_cast<const SomeFunctionWithErrorPrediction*>(k.f.get()) != nullptr);
  for (std::size_t r = 0; r < levels.size(); ++r) {
    k.points.push_back({0.3, levels[r], 0.2});
    k.points.push_back({-0.9, levels[r], -0.4});
  }
  return k;
}

std::vector<Case> allCases() {
  std::vector<Case> cases;
  // Two factors, one of two inputs; more points than the written-out loops take; outputs of
  // two noises.
  cases.push_back(plain(calculator({idx({0, 2}), idx({1})}, {5, 6}, 3, 2.0, true), 0,
                        {{0.2, -0.3, 1.1}, {-0.7, 1.2, 0.4}, {1.5, 0.1, -1.0}}));
  // Three factors, the middle one of one point; one output.
  cases.push_back(plain(calculator({idx({0}), idx({1}), idx({2})}, {3, 1, 4}, 1, 1.0, false), 0,
                        {{0.2, -0.3, 1.1}, {-0.7, 1.2, 0.4}}));
  // One factor of many points (the C# sum becomes a loop); without error prediction.
  cases.push_back(plain(calculator({idx({0})}, {20}, 2, 2.0, false), 0, {{0.35}, {-0.8}}));
  cases.push_back(plain(calculator({idx({0}), idx({1})}, {4, 3}, 2, 2.0, true), 2, {{0.2, -0.3}, {-0.7, 1.2}}));
  // Categorical: two classes (the second constant) with and without error prediction, a
  // single class.
  cases.push_back(categorical({5.0, 7.0}, 0));
  cases.push_back(categorical({5.0, 7.0}, 2));
  cases.push_back(categorical({5.0}, 0));
  return cases;
}

// The library's answers to what valuesAndEstimatesProgram prints.
struct Evaluated {
  const Case& k;
  int64_t sizeX() const { return k.f->sizeX(); }
  int64_t sizeF() const { return k.f->sizeF(); }
  void calc(const double* x, int64_t incX, double* f, int64_t incF, double* g, int64_t ld,
            GradientOutputOrder order) const {
    k.f->calc(x, incX, f, incF, g, ld, order);
  }
  // Without error prediction the public C routine refuses estimates and leaves the buffers
  // as the value calls before left them: the values and the X-major gradient.
  void estimateError(const double* x, int64_t incX, double* f, int64_t incF, double* g, int64_t ld,
                     GradientOutputOrder order) const {
    if (!k.estimates) {
      calc(x, incX, f, incF, g, sizeF(), GradientXMajor);
      return;
    }
    dynamic_cast<const TensoredGPFunction&>(*k.f).errorPrediction(x, incX, f, incF, g, ld, order);
  }
};

TEST(TensoredGPCode, GeneratedCComputesTheLibrarysValuesEstimatesAndGradients) {
  if (!haveTool("gcc")) GTEST_SKIP() << "gcc is not installed; the generated C is not compiled";
  const std::string dir = model::testing::makeTempDir("tgp-c");
  ASSERT_FALSE(dir.empty());
  const std::vector<Case> cases = allCases();
  for (std::size_t n = 0; n < cases.size(); ++n) {
    SCOPED_TRACE(n);
    Points points = cases[n].points;
    // A point of no class.
    if (n >= 4) points.push_back({0.3, 6.0, 0.2});
    const Evaluated e{cases[n]};
    const GP::testing::CSources sources = GP::testing::writeCSources(*cases[n].f, dir, 30000);
    ASSERT_EQ("", GP::testing::compileC(dir, GP::testing::valuesAndEstimatesProgram(e.sizeX(), e.sizeF(), points),
                                        sources))
        << sources.excerpt;
    GP::testing::expectClose(GP::testing::valuesAndEstimates(e, points), GP::testing::readValues(run(dir + "/model")),
                             "C99 case " + std::to_string(n), sources.excerpt, 1e-10);
  }
  run("rm -rf " + dir);
}

TEST(TensoredGPCode, GeneratedOctaveComputesTheLibrarysValues) {
  if (!haveTool("octave-cli")) GTEST_SKIP() << "octave-cli is not installed; the generated Octave code is not run";
  const std::string dir = model::testing::makeTempDir("tgp-m");
  ASSERT_FALSE(dir.empty());
  const std::vector<Case> cases = allCases();
  std::string script, code;
  std::vector<double> want;
  for (std::size_t n = 0; n < cases.size(); ++n) {
    const SomeFunction& f = *cases[n].f;
    const std::string name = "tgpmodel" + std::to_string(n);
    MemoryMultifileProject project;
    const unsigned long long main = details::writeOctaveModelCode(f, name, project, 0, 0);
    project.close(main);
    for (const auto& file : project.files()) {
      writeFile(dir + "/" + file.name, file.text);
      code += file.text;
    }
    Points points = cases[n].points;
    if (n >= 4) points.push_back({0.3, 6.0, 0.2});
    std::ostringstream s;
    s.precision(17);
    s << "printf('%.17g\\n', " << name << "([";
    for (int64_t j = 0; j < f.sizeX(); ++j) {
      for (const auto& x : points) s << " " << x[static_cast<std::size_t>(j)];
      s << ";";
    }
    s << "]));\n";
    script += s.str();
    for (const auto& x : points) {
      std::vector<double> v(static_cast<std::size_t>(f.sizeF()));
      f.calc(x.data(), 1, v.data(), 1, nullptr, 0, GradientFMajor);
      want.insert(want.end(), v.begin(), v.end());
    }
  }
  writeFile(dir + "/tgpcheck.m", script);
  const std::string command = "cd " + dir + " && octave-cli --no-gui --norc --quiet tgpcheck.m";
  GP::testing::expectClose(want, GP::testing::readValues(run(command + " 2>/dev/null")), "Octave",
                           run(command + " 2>&1") + "\n" + code.substr(0, 30000), 1e-10);
  run("rm -rf " + dir);
}

TEST(TensoredGPCode, GeneratedCSharpComputesTheLibrarysValuesEstimatesAndGradients) {
  if (!haveTool("mcs") || !haveTool("mono"))
    GTEST_SKIP() << "mcs or mono is not installed; the generated C# is not compiled";
  const std::string dir = model::testing::makeTempDir("tgp-cs");
  ASSERT_FALSE(dir.empty());
  const std::vector<Case> cases = allCases();
  std::string main = GP::testing::csharpProgramStart(), classes;
  std::vector<double> want;
  for (std::size_t n = 0; n < cases.size(); ++n) {
    const Case& k = cases[n];
    const std::string space = "Tensored" + std::to_string(n);
    const std::string text = GP::testing::csharpClass(*k.f, space);
    classes += text;
    // Without error prediction no accuracy code is written (the model's CalcAE answers
    // false).
    if (!k.estimates) {
      EXPECT_EQ(std::string::npos, text.find("EigenvaluesFactor")) << text;
    }
    const int64_t D = k.f->sizeX(), M = k.f->sizeF();
    const Evaluated e{k};
    for (const auto& x : k.points) {
      main += GP::testing::csharpCall(space, "Calc", x, M);
      if (k.estimates) main += GP::testing::csharpCall(space, "CalcAE", x, M);
      std::vector<double> v(static_cast<std::size_t>(M)), g(static_cast<std::size_t>(M * D));
      e.calc(x.data(), 1, v.data(), 1, g.data(), D, GradientFMajor);
      want.insert(want.end(), v.begin(), v.end());
      want.insert(want.end(), g.begin(), g.end());
      if (!k.estimates) continue;
      e.estimateError(x.data(), 1, v.data(), 1, g.data(), D, GradientFMajor);
      want.insert(want.end(), v.begin(), v.end());
      want.insert(want.end(), g.begin(), g.end());
    }
  }
  ASSERT_EQ("", GP::testing::compileCSharp(dir, main, classes)) << classes.substr(0, 30000);
  GP::testing::expectClose(want, GP::testing::runCSharp(dir), "C#", classes.substr(0, 30000), 1e-10);
  run("rm -rf " + dir);
}

// A point of no class: Calc answers false; the second class's calculator is the first's
// saved bytes and shares its nested class.
TEST(TensoredGPCode, CSharpSharesTheClassOfIdenticalCalculatorsAndRefusesUnknownClasses) {
  if (!haveTool("mcs") || !haveTool("mono"))
    GTEST_SKIP() << "mcs or mono is not installed; the generated C# is not compiled";
  Matrix L(2, 1);
  L(0, 0) = 5;
  L(1, 0) = 7;
  std::shared_ptr<TA::DiscreteClassSelector> selector(TA::DiscreteClassSelector::create({idx({1})}, {L}));
  const auto c = calculator({idx({0}), idx({1})}, {3, 2}, 1, 2.0, false);
  const auto out = normalizer({1.0}, {2.0});
  std::unique_ptr<SomeFunction> f(TensoredGPFunction::create(
      selector, {c, c}, normalizer({0.0, 5.0, 0.0}, {1.0, 0.0, 1.0}), {out, out}, 0));
  const std::string classes = GP::testing::csharpClass(*f, "Shared");
  EXPECT_NE(std::string::npos, classes.find("discreteClass1Approximation.Calc("));
  EXPECT_EQ(std::string::npos, classes.find("discreteClass2Approximation")) << classes;
  const std::string dir = model::testing::makeTempDir("tgp-cs2");
  ASSERT_FALSE(dir.empty());
  std::string main = GP::testing::csharpProgramStart();
  main +=
      "    double[] F = new double[1];\n"
      "    Print(Shared.Model.Calc(new double[] {0.1, 6.0, 0.2}, F, null) ? 1.0 : 0.0);\n"
      "    Print(Shared.Model.CalcAE(new double[] {0.1, 6.0, 0.2}, F, null) ? 1.0 : 0.0);\n"
      "    Print(Shared.Model.Calc(new double[] {0.1, 7.0, 0.2}, F, null) ? 1.0 : 0.0);\n"
      "    Print(F[0]);\n";
  std::vector<double> v(1);
  const std::vector<double> x = {0.1, 7.0, 0.2};
  f->calc(x.data(), 1, v.data(), 1, nullptr, 0, GradientFMajor);
  ASSERT_EQ("", GP::testing::compileCSharp(dir, main, classes)) << classes.substr(0, 30000);
  GP::testing::expectClose({0.0, 0.0, 1.0, v[0]}, GP::testing::runCSharp(dir), "C#", classes.substr(0, 30000), 1e-10);
  run("rm -rf " + dir);
}

TEST(TensoredGPCode, KroneckerElementTextsIndexEveryFactorFirstFactorFastest) {
  const auto element = [](std::size_t f, const std::string& i) { return "a" + std::to_string(f) + "[" + i + "]"; };
  EXPECT_EQ("0.", TA::kroneckerElementExpression("k", element, {}));
  EXPECT_EQ("a0[k%5]", TA::kroneckerElementExpression("k", element, {5}));
  EXPECT_EQ("a0[k%2]*a1[k/2%3]*a2[k/6%4]", TA::kroneckerElementExpression("k", element, {2, 3, 4}));
}

}  // namespace
}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
