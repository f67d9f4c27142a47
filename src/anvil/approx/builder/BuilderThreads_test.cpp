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
    // 5 and 12 have no common factor, so the second input runs through the same 12 values as the
    // first in another order, without repeats.
    x(i, 1) = static_cast<double>((i * 5) % 12) / 11.0;
    y(i, 0) = x(i, 0) * x(i, 1);
  }
  return SampleData(x, y, qv::k4core::model::SupplementaryData(), 0);
}

TEST(BuilderParallelSettings, RestoredAfterAThrowAndAfterAPull) {
  parallel::setMaxThreads(3);
  // The settings are read back after the change, so the later comparisons hold whatever value the
  // pool really took.
  const int32_t threads = parallel::maxThreads();
  const int32_t depth = parallel::maxNestedDepth();
  QXApproxBuilderAPI builder(nullptr, nullptr);
  builder.optionsManager.setOption("QXApprox/Technique", "GP");
  // These limits differ from the 3 threads set above, so a build that failed to restore the pool
  // would be noticed.
  builder.optionsManager.setOption("QXApprox/MaxParallel", "2");
  builder.optionsManager.setOption("/QXApprox/MaxNestedParallel", "1");
  // This option alone makes the build throw: it is removed below, and the same sample then builds.
  builder.optionsManager.setOption("QXApprox/InputsTolerance", "[1]");
  EXPECT_THROW(builder.build(sample(), nullptr, Matrix(), ""), qv::toolbox::exception::WrongOptionException);
  EXPECT_EQ(parallel::maxThreads(), threads);
  EXPECT_EQ(parallel::maxNestedDepth(), depth);
  // The count of running builds must also return to 0 after the throw.
  EXPECT_EQ(builder.runningCount.load(), 0);
  builder.optionsManager.removeOption("QXApprox/InputsTolerance");
  builder.submit(sample(), nullptr, Matrix(), "", true);
  builder.submit(sample(), nullptr, Matrix(), "", true);
  int delivered = 0;
  EXPECT_TRUE(builder.pull(
      [&delivered](QXApproxModelImpl* model, unsigned int) {
        // The callback owns the model it receives and must delete it. Both submitted jobs arrive
        // within one pull.
        delete model;
        ++delivered;
        return short(1);
      },
      nullptr));
  EXPECT_EQ(delivered, 2);
  EXPECT_EQ(parallel::maxThreads(), threads);
  EXPECT_EQ(parallel::maxNestedDepth(), depth);
  // The thread limit is process-wide, so the 3 set above must not stay in force for later tests.
  parallel::setMaxThreads(-1);
}

TEST(BuilderTimeLimits, SharesOfTheSlots) {
  auto jobs = [](std::initializer_list<unsigned int> limits) {
    std::vector<QXApproxBuilderAPI::QueuedJob> list;
    for (unsigned int limit : limits) {
      QXApproxBuilderAPI::QueuedJob job;
      // Each job gets its own data object, because the shares are written back into the options
      // and a shared object would mix up the limits.
      job.data = std::make_shared<QXApproxBuilderAPI::JobData>();
      job.data->options["/QXApprox/TimeLimit"] = qv::toolbox::options::OptionValue(limit);
      list.push_back(job);
    }
    return list;
  };
  auto limitOf = [](const QXApproxBuilderAPI::QueuedJob& job) {
    return std::get<unsigned int>(job.data->options.at("/QXApprox/TimeLimit"));
  };
  std::vector<QXApproxBuilderAPI::QueuedJob> three = jobs({100, 100, 50});
  QXApproxBuilderAPI::assignTimeLimitShares(three, 2);
  // The values fit jobs 0 and 2 sharing one slot and job 1 having the other. The pair divides 100
  // in proportion to its limits: 100 * 100 / 150 is about 67 and 50 * 100 / 150 about 33.
  EXPECT_EQ(limitOf(three[0]), 67u);
  EXPECT_EQ(limitOf(three[1]), 100u);
  EXPECT_EQ(limitOf(three[2]), 33u);
  std::vector<QXApproxBuilderAPI::QueuedJob> unlimited = jobs({100, 0, 50});
  QXApproxBuilderAPI::assignTimeLimitShares(unlimited, 1);
  // A limit of 0 among the jobs of a slot leaves the other limits as they were.
  EXPECT_EQ(limitOf(unlimited[0]), 100u);
  EXPECT_EQ(limitOf(unlimited[2]), 50u);
  std::vector<QXApproxBuilderAPI::QueuedJob> tiny = jobs({1000, 1, 1});
  QXApproxBuilderAPI::assignTimeLimitShares(tiny, 1);
  // In proportion, 1000 * 1000 / 1002 is about 998 and the small jobs get just under 1. They must
  // end at 1, not 0, since 0 would read as no limit.
  EXPECT_EQ(limitOf(tiny[0]), 998u);
  EXPECT_EQ(limitOf(tiny[1]), 1u);
}

}  // namespace
