// The generated Octave function of co-kriging models run by octave-cli gives the library's
// values, with and without a coarse trend, with a fine-only model, for the fine-only model
// alone and for pairs with sparse models (and so does the C99 routine, with accuracy
// estimates and the gradients of both in both layouts, and the C# class); the
// blackbox-based function refuses a 'blackbox' argument.

#include "tarn/codegen/OctaveCodeWriter.h"
#include "tarn/gp/GPTestFixtures.h"
#include "tarn/gp/LinearTrendFunction.h"
#include "tarn/gp/multifidelity/BlackboxBasedCoGPCalculator.h"
#include "tarn/gp/multifidelity/BlackboxBasedCoGPFunction.h"
#include "tarn/gp/multifidelity/CoGPFunction.h"
#include "tarn/gp/multifidelity/CoGPTestSupport.h"
#include "linalg/Kernels.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <memory>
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
using model::testing::haveTool;
using model::testing::run;
using model::testing::writeFile;

// Constant and linear terms together: with the two inputs used here the trend has regressors 1, x0
// and x1.
const int kTrend = LinearTrendFunction::kConstantTerm | LinearTrendFunction::kLinearTerms;

// Builds a dense pair, recomputes its weights, then optionally adds a fine-only model and
// optionally strips the pair. With pairToo false, fineOnly has to be true, since otherwise no
// model would be left to serve the outputs.
std::shared_ptr<CoGPCalculator> calculator(int trendKinds, bool fineOnly, bool pairToo = true,
                                           int differenceTrendKinds = 0) {
  CoGPCalculator c = testing::pair(trendKinds, false, differenceTrendKinds);
  // Has to run before the models are reset below, because it reads the training points of both.
  // The second argument is false, so posteriorFactors stays as the fixture left it and only the
  // weights are replaced.
  c.calculateDensePosteriorParameters(true, false);
  if (fineOnly) {
    c.fineOnlyModel = testing::gp(7, 6, 0);
    // One entry with the value 1: the second output goes to the fine-only model while output 0
    // stays with the pair, so a single case covers both routes.
    c.fineOnlyOutputs = IndexVector(1, int64_t{1});
  }
  // The weights and the coefficient go together with the models they belong to. The tests below
  // recognize this case by its null differenceModel.
  if (!pairToo) {
    c.coarseModel.reset();
    c.differenceModel.reset();
    c.coarseCoefficient = linalg::Vector();
    c.coarseModelPosteriorAlphaHDA = linalg::Matrix();
    c.differenceModelPosteriorAlphaHDA = linalg::Matrix();
    // Alone, the fine-only model serves every output.
    c.fineOnlyOutputs = IndexVector(2);
    c.fineOnlyOutputs[0] = 0;
    c.fineOnlyOutputs[1] = 1;
  }
  return std::make_shared<CoGPCalculator>(c);
}

// Pairs with sparse models: both sparse; a sparse difference model under a dense coarse
// one with a trend, a regularized fine block and a fine-only model; or (differenceTrend) a
// dense difference model with its trend under a sparse coarse one.
std::shared_ptr<CoGPCalculator> sparseCalculator(bool bothSparse, bool differenceTrend = false) {
  // The value of bothSparse has no effect when differenceTrend is set. Otherwise it decides the
  // coarse trend too: true gives no trend, false gives kTrend and a regularized fine block.
  CoGPCalculator c = differenceTrend ? testing::sparsePair(true, false, 0, true, 12, 8, 8, 5, kTrend)
                                     : testing::sparsePair(bothSparse, true, bothSparse ? 0 : kTrend, !bothSparse);
  // For these pairs the call passes on to the sparse computation, which fills posteriorAlpha of
  // both models.
  c.calculateDensePosteriorParameters(true, false);
  if (!bothSparse && !differenceTrend) {
    // The products of the weights with the trend regressors are not formed by the call above, so
    // they are rebuilt here from the new posteriorAlpha. Doing this earlier would pair them with
    // the previous weights.
    for (int low = 0; low < 2; ++low) {
      const GPCalculator& model = low ? *c.coarseModel : *c.differenceModel;
      linalg::Matrix H;
      // The coarse model's trend is used in both rounds, also at the difference model's points,
      // because the coarse level is part of the fine covariance as well.
      c.calculateTrendRegressors(*c.coarseModel->trendFunction, model.trainPoints, H);
      linalg::Matrix& weights = low ? c.coarseModelPosteriorAlphaHDA : c.differenceModelPosteriorAlphaHDA;
      // With n points, m outputs and p trend terms this is (n x m)^T times (n x p), giving one row
      // per output and one column per term. The zero factor discards what weights held.
      linalg::cblas_dgemm(true, false, 1.0, model.posteriorAlpha, H, 0.0, weights);
    }
    c.fineOnlyModel = testing::gp(7, 6, 0);
    c.fineOnlyOutputs = IndexVector(1, int64_t{1});
  }
  return std::make_shared<CoGPCalculator>(c);
}

// The order matters: the tests use the position as the case number. Case 0 is the plain pair that
// the blackbox check reuses, and case 3 is the fine-only model alone, which the C# test looks up
// by its number.
std::vector<std::shared_ptr<CoGPCalculator>> allCases() {
  return {calculator(0, false),       calculator(kTrend, false), calculator(kTrend, true),
          calculator(0, true, false), sparseCalculator(true),    sparseCalculator(false),
          calculator(0, false, true, kTrend), calculator(kTrend, true, true, kTrend),
          sparseCalculator(true, true)};
}

TEST(CoGPCalculatorCode, GeneratedOctaveComputesTheLibrarysValues) {
  if (!haveTool("octave-cli")) GTEST_SKIP() << "octave-cli is not installed; the generated Octave code is not run";
  const std::string dir = model::testing::makeTempDir("cogp-m");
  ASSERT_FALSE(dir.empty());
  const std::vector<std::shared_ptr<CoGPCalculator>> cases = allCases();
  // All cases go into one script that runs once, so script and want must grow in the same order;
  // the comparison goes by position.
  std::string script;
  std::vector<double> want;
  for (std::size_t n = 0; n < cases.size(); ++n) {
    const CoGPCalculator& c = *cases[n];
    const std::unique_ptr<CoGPFunction> f(CoGPFunction::create(cases[n]));
    const std::string name = "cogpmodel" + std::to_string(n);
    MemoryMultifileProject project;
    const unsigned long long main = details::writeOctaveModelCode(*f, name, project, 0, 0);
    project.close(main);
    for (const auto& file : project.files()) writeFile(dir + "/" + file.name, file.text);
    // The model whose points guide the probing: the difference model of a pair, or the fine-only
    // model when there is no pair.
    const GPCalculator& serving = c.differenceModel ? *c.differenceModel : *c.fineOnlyModel;
    const auto points = GP::testing::probePoints(serving, 31 + n);
    std::ostringstream s;
    // Seventeen significant digits let a double survive the trip through text unchanged, here and
    // in the printf format.
    s.precision(17);
    s << "printf('%.17g\\n', " << name << "([";
    // One matrix row per input and one column per point: points p and q become [ p0 q0; p1 q1;].
    // Octave prints a matrix column by column, so the results come out point after point, as want
    // stores them.
    for (int64_t j = 0; j < c.sizeX(); ++j) {
      for (const auto& x : points) s << " " << x[static_cast<std::size_t>(j)];
      s << ";";
    }
    s << "]));\n";
    script += s.str();
    for (const auto& x : points) {
      std::vector<double> v(static_cast<std::size_t>(c.sizeF()));
      // The null gradient pointer asks for values alone.
      c.calc(x.data(), 1, v.data(), 1, nullptr, 0, GradientFMajor);
      want.insert(want.end(), v.begin(), v.end());
    }
  }
  // The blackbox-based function over the first calculator: plain co-kriging without a
  // blackbox, the refusal with one.
  const auto blackboxCalculator =
      std::shared_ptr<BlackboxBasedCoGPCalculator>(BlackboxBasedCoGPCalculator::create(*cases[0]));
  const std::unique_ptr<BlackboxBasedCoGPFunctionNoAE> b(BlackboxBasedCoGPFunctionNoAE::create(blackboxCalculator));
  MemoryMultifileProject project;
  const unsigned long long main = details::writeOctaveModelCode(*b, "bbmodel", project, 0, 0);
  project.close(main);
  for (const auto& file : project.files()) writeFile(dir + "/" + file.name, file.text);
  // The same point as in the script text on the next line; the two must be changed together.
  const std::vector<double> x = {0.3, -1.2};
  script += "printf('%.17g\\n', bbmodel([0.3; -1.2]));\n";
  std::vector<double> v(2);
  cases[0]->calc(x.data(), 1, v.data(), 1, nullptr, 0, GradientFMajor);
  want.insert(want.end(), v.begin(), v.end());
  // Three outcomes print three different numbers: 1 if the call is accepted, 0 if it fails with
  // another message, and 7 (7 * 1) if the message has the expected words. Only 7 matches want.
  script +=
      "try\n  bbmodel([0.3; -1.2], 'blackbox', 1);\n  printf('1\\n');\ncatch err\n"
      "  printf('%d\\n', 7 * (numel(strfind(err.message, 'Blackbox-based calculation')) > 0));\nend\n";
  want.push_back(7.0);
  writeFile(dir + "/cogpcheck.m", script);
  const std::string command = "cd " + dir + " && octave-cli --no-gui --norc --quiet cogpcheck.m";
  // The script runs twice. The first run drops the error stream so that warnings cannot mix with
  // the numbers; the second keeps both streams as the text shown on a mismatch.
  GP::testing::expectClose(want, GP::testing::readValues(run(command + " 2>/dev/null")), "Octave",
                           run(command + " 2>&1"), 1e-10);
  run("rm -rf " + dir);
}

TEST(CoGPCalculatorCode, GeneratedCComputesTheLibrarysValuesEstimatesAndGradients) {
  if (!haveTool("gcc")) GTEST_SKIP() << "gcc is not installed; the generated C is not compiled";
  const std::string dir = model::testing::makeTempDir("cogp-c");
  ASSERT_FALSE(dir.empty());
  const std::vector<std::shared_ptr<CoGPCalculator>> cases = allCases();
  for (std::size_t n = 0; n < cases.size(); ++n) {
    SCOPED_TRACE(n);
    const CoGPCalculator& c = *cases[n];
    // The variant with error prediction is needed here, since the estimates are compared as well
    // as the values.
    const std::unique_ptr<CoGPFunctionWithErrorPrediction> f(CoGPFunctionWithErrorPrediction::create(cases[n]));
    const GPCalculator& serving = c.differenceModel ? *c.differenceModel : *c.fineOnlyModel;
    const auto points = GP::testing::probePoints(serving, 41 + n);
    const GP::testing::CSources sources = GP::testing::writeCSources(*f, dir, 20000);
    // An empty string means the compilation succeeded; anything else is shown with an excerpt of
    // the sources. Each case is compiled and run before the next one reuses the directory.
    ASSERT_EQ("",
              GP::testing::compileC(dir, GP::testing::valuesAndEstimatesProgram(c.sizeX(), c.sizeF(), points), sources))
        << sources.excerpt;
    GP::testing::expectClose(GP::testing::valuesAndEstimates(c, points), GP::testing::readValues(run(dir + "/model")),
                             "C99 case " + std::to_string(n), sources.excerpt, 1e-10);
  }
  run("rm -rf " + dir);
}

// The C# class of each model, compiled with mcs and run with mono: Calc gives the library's
// values and gradients, CalcAE its estimates and their gradients.
TEST(CoGPCalculatorCode, GeneratedCSharpComputesTheLibrarysValuesEstimatesAndGradients) {
  if (!haveTool("mcs") || !haveTool("mono"))
    GTEST_SKIP() << "mcs or mono is not installed; the generated C# is not compiled";
  const std::string dir = model::testing::makeTempDir("cogp-cs");
  ASSERT_FALSE(dir.empty());
  const std::vector<std::shared_ptr<CoGPCalculator>> cases = allCases();
  // One program holds all the cases, so each class gets a namespace of its own, and main and want
  // are extended by the same call to stay in step.
  std::string main = GP::testing::csharpProgramStart(), classes;
  std::vector<double> want;
  for (std::size_t n = 0; n < cases.size(); ++n) {
    const CoGPCalculator& c = *cases[n];
    const std::unique_ptr<CoGPFunctionWithErrorPrediction> f(CoGPFunctionWithErrorPrediction::create(cases[n]));
    const std::string space = "CoKriging" + std::to_string(n);
    classes += GP::testing::csharpClass(*f, space);
    const GPCalculator& serving = c.differenceModel ? *c.differenceModel : *c.fineOnlyModel;
    GP::testing::addCSharpCalls(space, c, GP::testing::probePoints(serving, 51 + n), main, want);
  }
  ASSERT_EQ("", GP::testing::compileCSharp(dir, main, classes)) << classes.substr(0, 20000);
  const std::string vfgp = "VFGP approximation";
  EXPECT_NE(std::string::npos, classes.find(vfgp));
  // The fine-only model alone writes its own class.
  const size_t alone = classes.find("namespace CoKriging3");
  // Cuts out the text from the start of case 3 to the start of case 4 and searches only there.
  // This relies on the order in allCases and on the classes being appended in that order.
  EXPECT_EQ(std::string::npos, classes.substr(alone, classes.find("namespace CoKriging4") - alone).find(vfgp));
  GP::testing::expectClose(want, GP::testing::runCSharp(dir), "C#", classes.substr(0, 20000), 1e-10);
  run("rm -rf " + dir);
}

// The blackbox-based functions write the plain co-kriging class; a calculator without its
// error-prediction data writes a CalcAE that answers false.
TEST(CoGPCalculatorCode, CSharpClassOfTheBlackboxFunctionIsThePlainOne) {
  const auto plain = calculator(kTrend, true);
  const std::unique_ptr<CoGPFunctionWithErrorPrediction> f(CoGPFunctionWithErrorPrediction::create(plain));
  const auto blackboxCalculator =
      std::shared_ptr<BlackboxBasedCoGPCalculator>(BlackboxBasedCoGPCalculator::create(*plain));
  const std::unique_ptr<BlackboxBasedCoGPFunction> b(BlackboxBasedCoGPFunction::create(blackboxCalculator));
  // Both classes are written under the same namespace, so the texts can be compared whole.
  const std::string text = GP::testing::csharpClass(*f, "S");
  EXPECT_EQ(text, GP::testing::csharpClass(*b, "S"));
  EXPECT_NE(std::string::npos, text.find("BLASX.dtpsv_ln(true, posteriorL00[i], crossCovariancePredictionCoarse);"));

  const auto bare = calculator(0, false);
  // Without the factors there is nothing to build estimates from, while the weights remain. The
  // checks below therefore expect no posteriorL00 but still the coarse weights of the second
  // output, column 1.
  bare->posteriorFactors.clear();
  const std::unique_ptr<CoGPFunction> g(CoGPFunction::create(bare));
  const std::string noEstimates = GP::testing::csharpClass(*g, "S");
  EXPECT_EQ(std::string::npos, noEstimates.find("posteriorL00")) << noEstimates;
  EXPECT_NE(std::string::npos, noEstimates.find("coarseModelPosteriorAlpha[blockStart + k][1]")) << noEstimates;
}

}  // namespace
}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
