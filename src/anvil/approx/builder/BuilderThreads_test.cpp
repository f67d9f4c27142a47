// Process-wide settings around builds: the worker pool's parallel settings are restored
// after a build that throws, and after a pull.

#include "anvil/approx/builder/QXApproxBuilderAPI.h"
#include "anvil/approx/model/QXApproxModelImpl.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/parallel/ThreadJobs.h"

#include <gtest/gtest.h>

namespace {

namespace parallel = qv::toolbox::parallel;
using qv::k4core::linalg::Matrix;
using qv::k4core::qxapprox::SampleData;

SampleData sample() {
  Matrix x(12, 2), y(12, 1);
  for (int64_t i = 0; i < 12; ++i) {
    x(i, 0) = static_cast<double>(i) / 11.0;
    x(i, 1) = static_cast<double>((i * 5) % 12) / 11.0;
    y(i, 0) = x(i, 0) * x(i, 1);
  }
  return SampleData(x, y, qv::k4core::model::SupplementaryData(), 0);
}

TEST(BuilderParallelSettings, RestoredAfterAThrowAndAfterAPull) {
  parallel::setMaxThreads(3);
  const int32_t threads = parallel::maxThreads();
  const int32_t depth = parallel::maxNestedDepth();
  QXApproxBuilderAPI builder(nullptr, nullptr);
  builder.optionsManager.setOption("QXApprox/Technique", "GP");
  builder.optionsManager.setOption("QXApprox/MaxParallel", "2");
  builder.optionsManager.setOption("/QXApprox/MaxNestedParallel", "1");
  builder.optionsManager.setOption("QXApprox/InputsTolerance", "[1]");
  EXPECT_THROW(builder.build(sample(), nullptr, Matrix(), ""), qv::toolbox::exception::WrongOptionException);
  EXPECT_EQ(parallel::maxThreads(), threads);
  EXPECT_EQ(parallel::maxNestedDepth(), depth);
  EXPECT_EQ(builder.runningCount.load(), 0);
  builder.optionsManager.removeOption("QXApprox/InputsTolerance");
  builder.submit(sample(), nullptr, Matrix(), "", true);
  builder.submit(sample(), nullptr, Matrix(), "", true);
  int delivered = 0;
  EXPECT_TRUE(builder.pull(
      [&delivered](QXApproxModelImpl* model, unsigned int) {
        delete model;
        ++delivered;
        return short(1);
      },
      nullptr));
  EXPECT_EQ(delivered, 2);
  EXPECT_EQ(parallel::maxThreads(), threads);
  EXPECT_EQ(parallel::maxNestedDepth(), depth);
  parallel::setMaxThreads(-1);
}

}  // namespace
