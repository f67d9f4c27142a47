#include "anvil/doe/framework/PointTable.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace qv {
namespace k4core {
namespace qxdoe {
namespace {

// Rows appended one by one grow the table from malloc blocks into mapped ones (past 8 MB)
// and keep every coordinate; copies, moves and truncation keep them too.
TEST(PointTable, GrowthAcrossLargeBlocksKeepsTheRows) {
  const std::size_t d = 3, n = 600000;  // 14.4 MB of coordinates at the end
  PointTable table(d);
  for (std::size_t i = 0; i < n; ++i) {
    double* row = table.appendRow();
    for (std::size_t k = 0; k < d; ++k) row[k] = static_cast<double>(i * d + k);
  }
  ASSERT_EQ(table.rows(), n);
  bool same = true;
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t k = 0; k < d; ++k) same = same && table[i][k] == static_cast<double>(i * d + k);
  EXPECT_TRUE(same);
  PointTable copy(table);
  EXPECT_EQ(copy, table);
  copy.truncate(10);
  PointTable moved(std::move(table));
  EXPECT_EQ(moved.rows(), n);
  EXPECT_EQ(moved[n - 1][d - 1], static_cast<double>(n * d - 1));
  moved = copy;
  EXPECT_EQ(moved, copy);
}

// A released large block may come back for the next request of its size, holding whatever
// it held: it is writable from end to end, and blocks in use are never handed out twice.
TEST(PointTable, LargeBlocksAreReusedWhole) {
  const std::size_t count = (std::size_t(12) << 20) / sizeof(uint64_t);
  for (int round = 0; round < 3; ++round) {
    BlockArray<uint64_t> a(count), b(count);
    ASSERT_NE(a.get(), b.get());
    for (std::size_t i = 0; i < count; ++i) {
      a[i] = i;
      b[i] = ~i;
    }
    bool same = true;
    for (std::size_t i = 0; i < count; ++i) same = same && a[i] == i && b[i] == ~i;
    EXPECT_TRUE(same);
  }
  BlockArray<char> empty(0);
  EXPECT_NE(empty.get(), nullptr);
}

}  // namespace
}  // namespace qxdoe
}  // namespace k4core
}  // namespace qv
