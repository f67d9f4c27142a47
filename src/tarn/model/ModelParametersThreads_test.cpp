#include "tarn/model/ModelParameters.h"

#include "tarn/model/ModelTestSupport.h"
#include "tarn/model/ParametersTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using namespace qv::k4core::model;
using namespace qv::k4core::model::testing;

// Threads that ask a model for its parameters at once build its record once and all see
// that record; the catalogues are read from every thread without a lock.
TEST(GeneralSomeFunctionParametersThreads, FirstCallsBuildTheRecordOnce) {
  for (int round = 0; round < 20; ++round) {
    PublishingModel model(3, 1, [] {
      std::this_thread::yield();
      return createRegressionSurfaceParameters(mat({{1, 0, kNaN}}), mat({{2}}), {{}, {}, vec({4, 5})});
    });
    std::atomic<bool> go{false};
    std::atomic<int> wrong{0};
    std::vector<const GeneralModelParameters*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < seen.size(); ++t)
      threads.emplace_back([&, t] {
        while (!go.load()) std::this_thread::yield();
        seen[t] = model.parametersCollection();
        if (!sameRows({{4, 5}}, model.getParameterValue("/CategoricalVariables.Levels[2]"))) ++wrong;
        if (generalVectorParametersCatalogue().find("/CategoricalVariables.Levels[17]").index != 17) ++wrong;
      });
    go = true;
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(1, model.factoryCalls.load());
    EXPECT_EQ(0, wrong.load());
    for (const GeneralModelParameters* p : seen) EXPECT_EQ(seen[0], p);
    ASSERT_TRUE(seen[0]);
  }
}

}  // namespace
