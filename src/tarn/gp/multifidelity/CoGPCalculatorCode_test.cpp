// The generated Octave function of co-kriging models run by octave-cli gives the library's
// values, with and without a coarse trend, with a fine-only model and for the fine-only
// model alone; the blackbox-based function refuses a 'blackbox' argument; C99 code is
// refused.

#include "tarn/codegen/OctaveCodeWriter.h"
#include "tarn/codegen/RecordingWriters.h"
#include "tarn/gp/GPTestFixtures.h"
#include "tarn/gp/LinearTrendFunction.h"
#include "tarn/gp/multifidelity/BlackboxBasedCoGPCalculator.h"
#include "tarn/gp/multifidelity/BlackboxBasedCoGPFunction.h"
#include "tarn/gp/multifidelity/CoGPFunction.h"
#include "tarn/gp/multifidelity/CoGPTestSupport.h"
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

const int kTrend = LinearTrendFunction::kConstantTerm | LinearTrendFunction::kLinearTerms;

std::shared_ptr<CoGPCalculator> calculator(int trendKinds, bool fineOnly, bool pairToo = true) {
  CoGPCalculator c = testing::pair(trendKinds, false);
  c.calculateDensePosteriorParameters(true, false);
  if (fineOnly) {
    c.fineOnlyModel = testing::gp(7, 6, 0);
    c.fineOnlyOutputs = IndexVector(1, int64_t{1});
  }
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

TEST(CoGPCalculatorCode, GeneratedOctaveComputesTheLibrarysValues) {
  if (!haveTool("octave-cli")) GTEST_SKIP() << "octave-cli is not installed; the generated Octave code is not run";
  const std::string dir = model::testing::makeTempDir("cogp-m");
  ASSERT_FALSE(dir.empty());
  const std::vector<std::shared_ptr<CoGPCalculator>> cases = {calculator(0, false), calculator(kTrend, false),
                                                              calculator(kTrend, true), calculator(0, true, false)};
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
    const GPCalculator& serving = c.differenceModel ? *c.differenceModel : *c.fineOnlyModel;
    const auto points = GP::testing::probePoints(serving, 31 + n);
    std::ostringstream s;
    s.precision(17);
    s << "printf('%.17g\\n', " << name << "([";
    for (int64_t j = 0; j < c.sizeX(); ++j) {
      for (const auto& x : points) s << " " << x[static_cast<std::size_t>(j)];
      s << ";";
    }
    s << "]));\n";
    script += s.str();
    for (const auto& x : points) {
      std::vector<double> v(static_cast<std::size_t>(c.sizeF()));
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
  const std::vector<double> x = {0.3, -1.2};
  script += "printf('%.17g\\n', bbmodel([0.3; -1.2]));\n";
  std::vector<double> v(2);
  cases[0]->calc(x.data(), 1, v.data(), 1, nullptr, 0, GradientFMajor);
  want.insert(want.end(), v.begin(), v.end());
  script +=
      "try\n  bbmodel([0.3; -1.2], 'blackbox', 1);\n  printf('1\\n');\ncatch err\n"
      "  printf('%d\\n', 7 * (numel(strfind(err.message, 'Blackbox-based calculation')) > 0));\nend\n";
  want.push_back(7.0);
  writeFile(dir + "/cogpcheck.m", script);
  const std::string command = "cd " + dir + " && octave-cli --no-gui --norc --quiet cogpcheck.m";
  GP::testing::expectClose(want, GP::testing::readValues(run(command + " 2>/dev/null")), "Octave",
                           run(command + " 2>&1"), 1e-10);
  run("rm -rf " + dir);
}

TEST(CoGPCalculatorCode, C99IsNotAvailable) {
  const auto c = calculator(0, false);
  const std::unique_ptr<CoGPFunction> f(CoGPFunction::create(c));
  model::testing::RecordingHRFWriter writer("m", 2);
  EXPECT_THROW(f->writeHRF(writer), ex::NotImplementedException);
}

}  // namespace
}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
