// The generated code of multi-fidelity models: the C99 routine compiled with gcc gives the
// library's values, estimates and their gradients in both layouts, the Octave function run
// by octave-cli its values, and the C# class compiled with mcs and run with mono its values,
// estimates and gradients, for one, two and three levels, with a fine-only model and with
// sparse levels.

#include "tarn/codegen/OctaveCodeWriter.h"
#include "linalg/TestSupport.h"
#include "tarn/codegen/RecordingCSharpGenerator.h"
#include "tarn/gp/GPTestFixtures.h"
#include "tarn/gp/multifidelity/MFGPFunction.h"
#include "tarn/gp/multifidelity/MFGPTestSupport.h"
#include "tarn/model/ParametersTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace GP {
namespace {

using model::testing::haveTool;
using model::testing::run;
using model::testing::writeFile;

const std::vector<std::vector<double>> kPoints = {{0.7, -1.2}, {-0.4, -0.6}, {1.9, -0.9}};

std::vector<std::shared_ptr<MFGPCalculator>> cases() {
  std::vector<std::shared_ptr<MFGPCalculator>> out;
  for (const std::vector<int64_t>& points : std::vector<std::vector<int64_t>>{{3, 5}, {7}, {9, 6, 4}})
    out.push_back(std::make_shared<MFGPCalculator>(testing::ladder(points)));
  const std::shared_ptr<GPCalculator> alone = testing::gp(5, 7, 0);
  alone->initializeErrorPrediction();
  out.back()->alternativeModel = alone;
  out.back()->alternativeOutputIndexes = linalg::IndexVector(1, int64_t{1});
  out.back()->useCoarseModelRegularization = true;
  // Linear trends on difference levels, one case with the fine-only model beside them.
  auto trended = std::make_shared<MFGPCalculator>(testing::ladder({9, 6, 5}));
  testing::addLinearTrend(*trended, 1, {-0.3, 0.4}, 0.7);
  testing::addLinearTrend(*trended, 2, {0.2, -0.5}, 1.3);
  out.push_back(trended);
  auto single = std::make_shared<MFGPCalculator>(testing::ladder({7, 5}));
  single->alternativeModel = alone;
  single->alternativeOutputIndexes = linalg::IndexVector(1, int64_t{0});
  testing::addLinearTrend(*single, 1, {0.1, 0.3}, 0.9);
  out.push_back(single);
  return out;
}

// Sparse ladders with noticeable regularization, so that the posterior variance of the part
// the base values carry shows in the estimates: level 0 sparse below a dense level, and the
// middle one of three levels.
std::vector<std::shared_ptr<MFGPCalculator>> sparseCases() {
  struct Case {
    std::vector<int64_t> points;
    size_t level;
    int64_t moved;
  };
  std::vector<std::shared_ptr<MFGPCalculator>> out;
  for (const Case& t : {Case{{14, 7}, 0, 8}, Case{{9, 10, 5}, 1, 6}}) {
    MFGPCalculator c = testing::ladder(t.points, false);
    for (auto& level : c.levels) level.covarianceParameters.logNoiseStd = 0.5 * std::log(0.05);
    testing::sparsify(c, t.level, t.moved);
    c.calculatePosteriorParameters();
    out.push_back(std::make_shared<MFGPCalculator>(c));
  }
  return out;
}

TEST(MFGPCalculatorCode, GeneratedCComputesTheLibrarysValuesEstimatesAndGradients) {
  if (!haveTool("gcc")) GTEST_SKIP() << "gcc is not installed; the generated C is not compiled";
  const std::string dir = model::testing::makeTempDir("mfgp-c");
  ASSERT_FALSE(dir.empty());
  auto all = cases();
  const size_t dense = all.size();
  for (const auto& c : sparseCases()) all.push_back(c);
  for (std::size_t n = 0; n < all.size(); ++n) {
    SCOPED_TRACE(n);
    const std::unique_ptr<SomeFunction> f(MFGPFunction::create(all[n]));
    const GP::testing::CSources sources = GP::testing::writeCSources(*f, dir, 20000);
    if (n == 0) {
      // Levels of 3 and 5 points: blocks of 8.
      EXPECT_NE(sources.excerpt.find("blockStart += 8) {"), std::string::npos);
      EXPECT_NE(sources.excerpt.find("MFGP approximation"), std::string::npos);
    }
    // Only a sparse model's code carries the second factors.
    EXPECT_EQ(run("cat" + sources.paths).find("sparsePosteriorL") != std::string::npos, n >= dense);
    ASSERT_EQ("", GP::testing::compileC(
                      dir, GP::testing::valuesAndEstimatesProgram(all[n]->sizeX(), all[n]->sizeF(), kPoints), sources))
        << sources.excerpt;
    GP::testing::expectClose(GP::testing::valuesAndEstimates(*all[n], kPoints),
                             GP::testing::readValues(run(dir + "/model")), "C99 case " + std::to_string(n),
                             sources.excerpt, 1e-10);
  }
  run("rm -rf " + dir);
}

TEST(MFGPCalculatorCode, GeneratedOctaveComputesTheLibrarysValues) {
  if (!haveTool("octave-cli")) GTEST_SKIP() << "octave-cli is not installed; the generated Octave code is not run";
  const std::string dir = model::testing::makeTempDir("mfgp-m");
  ASSERT_FALSE(dir.empty());
  auto all = cases();
  for (const auto& c : sparseCases()) all.push_back(c);
  std::string script;
  std::vector<double> want;
  for (std::size_t n = 0; n < all.size(); ++n) {
    const MFGPCalculator& c = *all[n];
    const std::unique_ptr<SomeFunction> f(MFGPFunction::create(all[n]));
    const std::string name = "mfgpmodel" + std::to_string(n);
    MemoryMultifileProject project;
    const unsigned long long main = model::details::writeOctaveModelCode(*f, name, project, 0, 0);
    project.close(main);
    std::string text;
    for (const auto& file : project.files()) {
      writeFile(dir + "/" + file.name, file.text);
      text += file.text;
    }
    EXPECT_NE(text.find("diag(coarseCoefficientsMatrix("), std::string::npos);
    EXPECT_EQ(text.find("normalizeDerivatives"), std::string::npos);
    std::ostringstream s;
    s.precision(17);
    s << "printf('%.17g\\n', " << name << "([";
    for (int64_t j = 0; j < c.sizeX(); ++j) {
      for (const auto& x : kPoints) s << " " << x[static_cast<std::size_t>(j)];
      s << ";";
    }
    s << "]));\n";
    script += s.str();
    for (const auto& x : kPoints) {
      std::vector<double> v(static_cast<std::size_t>(c.sizeF()));
      c.calc(x.data(), 1, v.data(), 1, nullptr, 0, GradientFMajor);
      want.insert(want.end(), v.begin(), v.end());
    }
  }
  writeFile(dir + "/mfgpcheck.m", script);
  const std::string command = "cd " + dir + " && octave-cli --no-gui --norc --quiet mfgpcheck.m";
  GP::testing::expectClose(want, GP::testing::readValues(run(command + " 2>/dev/null")), "Octave",
                           run(command + " 2>&1"), 1e-10);
  run("rm -rf " + dir);
}

// Calc gives the library's values and gradients, CalcAE its estimates and their gradients.
TEST(MFGPCalculatorCode, GeneratedCSharpComputesTheLibrarysValuesEstimatesAndGradients) {
  if (!haveTool("mcs") || !haveTool("mono"))
    GTEST_SKIP() << "mcs or mono is not installed; the generated C# is not compiled";
  const std::string dir = model::testing::makeTempDir("mfgp-cs");
  ASSERT_FALSE(dir.empty());
  auto all = cases();
  // Two levels with a fine-only model, and that model alone.
  all.push_back(std::make_shared<MFGPCalculator>(testing::ladder({4, 3})));
  all.back()->alternativeModel = all[2]->alternativeModel;
  all.back()->alternativeOutputIndexes = linalg::IndexVector(1, int64_t{0});
  all.push_back(std::make_shared<MFGPCalculator>());
  all.back()->alternativeModel = all[2]->alternativeModel;
  all.back()->inputNormalizer = all[2]->alternativeModel->inputNormalizer;
  all.back()->alternativeOutputIndexes = model::testing::ivec({0, 1});
  const size_t dense = all.size();
  for (const auto& c : sparseCases()) all.push_back(c);
  std::string main = GP::testing::csharpProgramStart(), classes;
  std::vector<double> want;
  for (std::size_t n = 0; n < all.size(); ++n) {
    const std::unique_ptr<SomeFunction> f(MFGPFunction::create(all[n]));
    const std::string space = "MultiFidelity" + std::to_string(n);
    classes += GP::testing::csharpClass(*f, space);
    GP::testing::addCSharpCalls(space, *all[n], kPoints, main, want);
  }
  ASSERT_EQ("", GP::testing::compileCSharp(dir, main, classes)) << classes.substr(0, 40000);
  // Levels of 3 and 5 points: blocks of 8; a single level has no level loop.
  const size_t second = classes.find("namespace MultiFidelity1"), third = classes.find("namespace MultiFidelity2");
  EXPECT_NE(classes.substr(0, second).find("blockStart += 8) {"), std::string::npos);
  EXPECT_EQ(classes.substr(second, third - second).find("for(int s = 0"), std::string::npos);
  // The fine-only model alone is the last dense case.
  const size_t alone = classes.find("namespace MultiFidelity" + std::to_string(dense - 1) + " {"),
               after = classes.find("namespace MultiFidelity" + std::to_string(dense));
  EXPECT_EQ(classes.substr(alone, after - alone).find("MFGP approximation"), std::string::npos);
  // Only the sparse models' classes carry the second factors.
  const size_t firstSparse = classes.find("namespace MultiFidelity" + std::to_string(dense));
  EXPECT_EQ(classes.substr(0, firstSparse).find("sparsePosteriorL"), std::string::npos);
  EXPECT_NE(classes.substr(firstSparse).find("sparsePosteriorL"), std::string::npos);
  GP::testing::expectClose(want, GP::testing::runCSharp(dir), "C#", classes.substr(0, 40000), 1e-10);
  run("rm -rf " + dir);
}

// Levels with the same covariance function share its class; a generator that asks for no
// accuracy evaluation gets no estimate code, and without its factors the model's CalcAE
// answers false; a generator of another language is refused.
TEST(MFGPCalculatorCode, CSharpClassSharesCovariancesAndAnswersWithoutEstimates) {
  auto c = std::make_shared<MFGPCalculator>(testing::ladder({3, 5}, false));
  c->levels[1].covarianceParameters = c->levels[0].covarianceParameters;
  c->calculatePosteriorParameters();
  const std::unique_ptr<SomeFunction> f(MFGPFunction::create(c));
  const std::string text = GP::testing::csharpClass(*f, "S");
  EXPECT_NE(text.find("Covariance0.Calc, Covariance0.Calc"), std::string::npos) << text.substr(0, 20000);
  EXPECT_EQ(text.find("class Covariance1"), std::string::npos);
  model::testing::RecordingCSharpGenerator plain;
  plain.accuracyEnabled = false;
  c->exportModel(plain);
  ASSERT_FALSE(plain.methods.empty());
  for (const auto& method : plain.methods) {
    EXPECT_EQ(method.body.find("posteriorL"), std::string::npos) << method.result.name;
    if (method.result.name == "CalcAE") {
      EXPECT_EQ("return false;\n", method.body);
    }
  }
  model::testing::RecordingCSharpGenerator other;
  other.languageCode = 1;
  EXPECT_EQ(linalg::testing::messageOf([&] { c->exportModel(other); }), "The model supports export to C# only.");

  c->posteriorFactors.clear();
  const std::unique_ptr<SomeFunction> g(MFGPFunction::create(c));
  const std::string bare = GP::testing::csharpClass(*g, "S");
  EXPECT_EQ(bare.find("posteriorL"), std::string::npos);
  EXPECT_NE(bare.find("return false;"), std::string::npos);
}

}  // namespace
}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
