#include "tarn/gp/training/TrainingMemory.h"

#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace gp = qv::k4core::model::GP;
namespace ex = qv::toolbox::exception;

namespace {

TEST(TrainingMemoryTest, DenseNeedGrowsWithPointsSquaredAndSaturates) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  const struct {
    int64_t n, starts;
    uint64_t bytes;
  } cases[] = {
      {0, 4, 0},
      {1000, 0, 0},
      {1000, 1, 24000000},
      {50000, 4, 240000000000ull},
      // n * n * 8 wraps around 64 bits: the need is the largest value, never a small one.
      {int64_t(1) << 31, 1, kMax},
      {std::numeric_limits<int64_t>::max(), 16, kMax},
  };
  for (const auto& c : cases) EXPECT_EQ(gp::denseTrainingBytes(c.n, c.starts), c.bytes) << c.n << " " << c.starts;
}

TEST(TrainingMemoryTest, RefusesWhatExceedsTheAvailableMemory) {
  EXPECT_NO_THROW(gp::requireMemory(100, 100));
  try {
    gp::requireMemory(gp::denseTrainingBytes(50000, 1), uint64_t(1) << 34);
    FAIL() << "no refusal";
  } catch (const ex::OutOfMemoryException& e) {
    EXPECT_STREQ(e.what(), "Out of memory error: please consider reducing training dataset size.");
  }
  EXPECT_GT(gp::availableMemoryBytes(), 0u);
}

}  // namespace
