// Process-wide lifetime of the option registry: it is created by the first option built
// during static initialisation and outlives every option, including one destroyed by an
// exit handler that runs after the registry's own static reference is gone. Runs in its
// own program so that nothing else creates the registry first.

#include <gtest/gtest.h>

#include <cstdlib>

#include "toolbox/options/OptionBase.h"
#include "toolbox/options/Registry.h"

namespace qv {
namespace toolbox {
namespace options {
namespace {

OptionBase* lateOption = nullptr;

// Registered before the registry exists, so it runs after the registry's static
// reference has been released.
struct LateCleanup {
  LateCleanup() {
    std::atexit([] {
      delete lateOption;
      lateOption = nullptr;
    });
  }
} lateCleanup;

Option<int> firstOption("Lifetime/First", 1);

TEST(RegistryLifetimeTest, TheFirstStaticOptionCreatedTheRegistry) {
  const auto registry = Registry::instance();
  ASSERT_TRUE(registry);
  ASSERT_EQ(registry->find("lifetime/first").size(), 1u);
  lateOption = new Option<int>("Lifetime/Late", 2);
  EXPECT_EQ(registry->find("Lifetime/Late").size(), 1u);
  EXPECT_EQ(registry->findWithPrefix("Lifetime/").size(), 2u);
}

}  // namespace
}  // namespace options
}  // namespace toolbox
}  // namespace qv
