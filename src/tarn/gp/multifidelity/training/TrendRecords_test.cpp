// Stored two-fidelity models whose difference model (co-kriging) or difference level
// (multi-fidelity GP) holds a linear trend, as the trainers once made them on the Forrester
// pair with five fine points inside [0, 1]: they load, keep their trend, write back the
// same bytes and evaluate (values, gradients, accuracy estimates) as when they were
// written. The trainers no longer give difference models a trend; these records stay
// readable.

#include "tarn/gp/multifidelity/CoGPCalculator.h"
#include "tarn/gp/multifidelity/CoGPFunction.h"
#include "tarn/gp/multifidelity/MFGPCalculator.h"
#include "tarn/gp/multifidelity/MFGPFunction.h"
#include "tarn/model/ModelTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace GP {
namespace {

using Bytes = model::testing::Bytes;

const std::filesystem::path kDir(ANVIL_MODEL_FIXTURES);

// Per probe point inside and outside [0, 1]: the value, its derivative, the accuracy
// estimate and its derivative.
std::vector<double> answers(const SomeFunction& f) {
  const auto& e = dynamic_cast<const SomeFunctionWithErrorPrediction&>(f).getErrorPredictor(0);
  std::vector<double> out;
  for (const double x : {-0.2, 0.1, 0.37, 0.9, 1.3}) {
    double v = 0.0, dv = 0.0, a = 0.0, da = 0.0;
    f.calc(&x, 1, &v, 1, &dv, 1, GradientFMajor);
    e.calc(&x, 1, &a, 1, &da, 1, GradientFMajor);
    out.insert(out.end(), {v, dv, a, da});
  }
  return out;
}

bool holdsTrend(const SomeFunction& f) {
  if (const auto* c = dynamic_cast<const CoGPFunction*>(&f))
    return c->calculator()->hasDifferenceTrend() && c->calculator()->differenceModel->trendFunction;
  if (const auto* m = dynamic_cast<const MFGPFunction*>(&f))
    return m->calculator()->hasLevelTrends() && m->calculator()->levels.back().trendFunction;
  return false;
}

TEST(TrendRecords, DifferenceTrendsOfStoredModelsLoadAndEvaluateAsWritten) {
  for (const char* record : {"cokriging-difference-trend.bin", "mfgp-level-trend.bin"}) {
    SCOPED_TRACE(record);
    std::ifstream file(kDir / record, std::ios::binary);
    const Bytes stored((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(stored.empty());
    std::unique_ptr<SomeFunction> loaded(SomeFunction::load(model::testing::reader(stored).get()));
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(holdsTrend(*loaded));
    EXPECT_EQ(stored, model::testing::bytesOf([&](vex::qx::IFile* out) { loaded->save(out); }));
    // The answers as they were written, in hexadecimal floating point.
    std::ifstream text(kDir / (std::string(record) + ".values"));
    std::vector<double> want;
    for (std::string word; text >> word;) want.push_back(std::strtod(word.c_str(), nullptr));
    const std::vector<double> got = answers(*loaded);
    ASSERT_EQ(want.size(), got.size());
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(want[i], got[i], 1e-12 * (1.0 + std::fabs(want[i]))) << i;
  }
}

}  // namespace
}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
