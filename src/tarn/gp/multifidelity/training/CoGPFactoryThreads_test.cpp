// Co-kriging training on one worker and on several (dense, and with sparse coarse and
// difference models): the same options and the same number of workers give the same
// stored bytes, and so do different numbers of workers.

#include "tarn/gp/multifidelity/training/CoGPFactory.h"

#include "tarn/model/ModelTestSupport.h"
#include "toolbox/parallel/ThreadJobs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

namespace qv {
namespace k4core {
namespace model {
namespace GP {
namespace {

using linalg::Matrix;
using toolbox::options::OptionsMap;

double fine(const double* x) { return std::sin(3.0 * x[0]) * std::cos(2.0 * x[1]) + x[0] * x[1]; }

// A two-input pair: 40 coarse and 12 fine points.
model::testing::Bytes trainedBytes(int threads, const OptionsMap& options) {
  toolbox::parallel::setMaxThreads(threads);
  Matrix lowX(40, 2), lowY(40, 1), highX(12, 2), highY(12, 1);
  for (int64_t i = 0; i < 40; ++i) {
    lowX(i, 0) = std::fmod(0.618 * static_cast<double>(i), 1.0);
    lowX(i, 1) = std::fmod(0.414 * static_cast<double>(i) + 0.1, 1.0);
    lowY(i, 0) = 0.8 * fine(lowX.rowPtr(i)) + 0.3 * lowX(i, 0);
  }
  for (int64_t i = 0; i < 12; ++i) {
    highX(i, 0) = std::fmod(0.7548 * static_cast<double>(i) + 0.05, 1.0);
    highX(i, 1) = std::fmod(0.5698 * static_cast<double>(i) + 0.2, 1.0);
    highY(i, 0) = fine(highX.rowPtr(i));
  }
  OptionsMap effective;
  const std::unique_ptr<CoGPCalculator> c(CoGPFactory::create(lowX, lowY, highX, highY, options, nullptr, effective));
  toolbox::parallel::setMaxThreads(-1);
  if (!c) return {};
  return model::testing::bytesOf([&](vex::qx::IFile* f) { c->save(f); });
}

TEST(CoGPFactoryThreads, TheSameOptionsGiveTheSameBytesOnAnyNumberOfWorkers) {
  // Separate and joined rho with a coarse trend, and both models sparse.
  for (const char* mode : {"separate", "joined", "sparse"}) {
    SCOPED_TRACE(mode);
    OptionsMap options;
    const bool sparse = std::string(mode) == "sparse";
    options["/CoGP/RhoOptimization"] = std::string(sparse ? "separate" : mode);
    if (sparse)
      options["/SGP/NumberOfBasePoints"] = 10;
    else
      options["/CoGP/Coarse//GP/Trend"] = std::string("Linear");
    const model::testing::Bytes one = trainedBytes(1, options);
    ASSERT_FALSE(one.empty());
    EXPECT_EQ(trainedBytes(1, options), one);
    const model::testing::Bytes many = trainedBytes(8, options);
    EXPECT_EQ(trainedBytes(8, options), many);
    EXPECT_EQ(many, one);
  }
}

}  // namespace
}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
