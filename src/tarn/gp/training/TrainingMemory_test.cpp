#include "tarn/gp/training/TrainingMemory.h"

#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace gp = qv::k4core::model::GP;
namespace ex = qv::toolbox::exception;

namespace {

TEST(TrainingMemoryTest, DenseNeedCountsWorkMatricesAndPosteriorsAndSaturates) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  const struct {
    int64_t n, m;
    bool perOutput;
    int64_t cached, starts;
    uint64_t bytes;
  } cases[] = {
      {0, 1, false, 0, 4, 0},
      {1000, 1, false, 0, 0, 0},
      // Four work matrices and two posteriors (weights and inverse) of 1000 points.
      {1000, 1, false, 0, 1, 4 * 8000000ull + 2 * (8000ull + 8000000ull)},
      // The cache of 13 posteriors that 100 MiB holds at 1000 points, two starts at once.
      {1000, 1, false, 13, 2, 2 * (4 * 8000000ull + 15 * (8000ull + 8000000ull))},
      // Three outputs: one inverse each, or one shared.
      {100, 3, true, 0, 1, 4 * 80000ull + 2 * (2400ull + 3 * 80000ull)},
      {100, 3, false, 0, 1, 4 * 80000ull + 2 * (2400ull + 80000ull)},
      {50000, 1, false, 1, 4, 4 * (4 * 20000000000ull + 3 * (400000ull + 20000000000ull))},
      // n * n * 8 wraps around 64 bits: the need is the largest value, never a small one.
      {int64_t(1) << 31, 1, false, 0, 1, kMax},
      {std::numeric_limits<int64_t>::max(), 1, false, 200, 16, kMax},
  };
  for (const auto& c : cases)
    EXPECT_EQ(gp::denseTrainingBytes(c.n, c.m, c.perOutput, c.cached, c.starts), c.bytes) << c.n << " " << c.starts;
}

TEST(TrainingMemoryTest, RefusesWhatExceedsTheAvailableMemory) {
  EXPECT_NO_THROW(gp::requireMemory(100, 100));
  try {
    gp::requireMemory(gp::denseTrainingBytes(50000, 1, false, 1, 1), uint64_t(1) << 34);
    FAIL() << "no refusal";
  } catch (const ex::OutOfMemoryException& e) {
    EXPECT_STREQ(e.what(), "Out of memory error: please consider reducing training dataset size.");
  }
  EXPECT_GT(gp::availableMemoryBytes(), 0u);
}

}  // namespace
