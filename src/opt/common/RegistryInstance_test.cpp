// Tests of the process-wide option registry: built once, from the installed registrar.
// Each case runs in a child process started afresh.

#include "opt/common/Registry.h"

#include "opt/common/CommonTestSupport.h"
#include "opt/common/OptException.h"
#include "opt/common/OptionsList.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

namespace qx {
namespace opt {
namespace {

std::atomic<int> builds{0};
std::atomic<int> failuresLeft{0};

void rootRegistrar(Registry& registry) {
  ++builds;
  if (failuresLeft > 0) {
    --failuresLeft;
    throw InvalidOption("a step failed");
  }
  registry.registerOption<int>("/Root/steps", 47)->setDescription("Steps of the root registration");
}

// Runs the check in a fresh child process; the child exits 0 when every expectation held.
template <class F>
void inChild(F check) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  EXPECT_EXIT(
      {
        check();
        std::exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

void builtOnceAndShared() {
  EXPECT_EQ(testing::whatOf<Exception>([] { Registry::instance(); }),
            "The optimizer's option registry has no root registrar installed");
  ASSERT_TRUE(Registry::installRootRegistrar(rootRegistrar));
  std::vector<std::shared_ptr<const Registry>> seen(8);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < seen.size(); ++t) threads.emplace_back([&, t] { seen[t] = Registry::instance(); });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(builds, 1);
  for (const auto& registry : seen) EXPECT_EQ(registry, Registry::instance());
  EXPECT_EQ(Registry::instance()->find("/Root/steps").description(), "Steps of the root registration");
  // Option lists of any thread read the one registry.
  OptionsList list(Registry::instance());
  EXPECT_EQ(list.getInt("/Root/steps"), 47);
  // The registry stays as built.
  EXPECT_FALSE(Registry::installRootRegistrar([](Registry&) {}));
  EXPECT_EQ(Registry::instance()->size(), 1u);
  EXPECT_EQ(builds, 1);
}

void failedBuildTriedAgain() {
  failuresLeft = 2;
  ASSERT_TRUE(Registry::installRootRegistrar(rootRegistrar));
  EXPECT_EQ(testing::whatOf<InvalidOption>([] { Registry::instance(); }), "a step failed");
  std::thread([] { EXPECT_THROW(Registry::instance(), InvalidOption); }).join();
  EXPECT_EQ(Registry::instance()->size(), 1u);
  EXPECT_EQ(builds, 3);
}

TEST(ProcessRegistry, IsBuiltOnceFromTheInstalledRegistrarAndIsSharedByAllThreads) { inChild(builtOnceAndShared); }

TEST(ProcessRegistry, AFailedBuildLeavesNoRegistryAndIsTriedAgain) { inChild(failedBuildTriedAgain); }

}  // namespace
}  // namespace opt
}  // namespace qx
