// Changes the process environment.
#include "opt/manager/EntropySource.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace qx::opt {
namespace {

// The call works once per process, so this test needs a process in which nothing else has called
// collectEntropySourcesOnce.
TEST(EntropySourceOnce, CollectsOnceAndLeavesTheEnvironmentAsItWas) {
  const auto path = std::filesystem::temp_directory_path() / ("entropy-once-" + std::to_string(::getpid()));
  std::ofstream(path, std::ios::binary) << "abc";
  ::unsetenv("QXOPT_ENTROPY_SOURCE");
  ASSERT_EQ(::setenv("QXOPT_ENTROPY_SOURCE5", path.c_str(), 1), 0);

  const auto first = collectEntropySourcesOnce(nullptr, nullptr);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].suffix, "5");
  // The three bytes of "abc" become 4 length bytes plus 11 compressed ones; 15 bytes at three per
  // number give 5.
  EXPECT_EQ(first[0].count, 5u);
  ASSERT_NE(std::getenv("QXOPT_ENTROPY_SOURCE5"), nullptr);  // never removed
  EXPECT_EQ(std::string(std::getenv("QXOPT_ENTROPY_SOURCE5")), path.string());
  // The variable is still set and the file still exists, so the empty result comes from the call
  // having run before.
  EXPECT_TRUE(collectEntropySourcesOnce(nullptr, nullptr).empty());  // a later run reads nothing

  ::unsetenv("QXOPT_ENTROPY_SOURCE5");
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace qx::opt
