#include "anvil/doe/Sample.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "anvil/doe/techniques/SobolDoe.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/parallel/ThreadJobs.h"

namespace qv {
namespace k4core {
namespace qxdoe {
namespace {

namespace par = qv::toolbox::parallel;

const double kUnset = std::numeric_limits<double>::quiet_NaN();

// A table whose value (i, k) is 100 i + k.
PointTable numbered(std::size_t rows, std::size_t columns) {
  PointTable t(columns);
  for (std::size_t i = 0; i < rows; ++i) {
    double* row = t.appendRow();
    for (std::size_t k = 0; k < columns; ++k) row[k] = 100.0 * i + k;
  }
  return t;
}

// The rows of numbered, written when read; each write's thread count is kept.
struct NumberedRows : DeferredRows {
  uint64_t count, columns;
  mutable std::vector<int32_t>* workers = nullptr;
  NumberedRows(uint64_t rows, uint64_t width) : count(rows), columns(width) {}
  uint64_t rows() const override { return count; }
  uint64_t dimension() const override { return columns; }
  void write(uint64_t first, uint64_t n, double* out, uint64_t rowStride, int32_t threads) const override {
    if (workers) workers->push_back(threads);
    for (uint64_t i = 0; i < n; ++i)
      for (uint64_t k = 0; k < columns; ++k) out[i * rowStride + k] = 100.0 * (first + i) + k;
  }
};

// A sample of numbered's rows, as a table or written when read.
std::unique_ptr<BatchSample> numberedSample(uint64_t rows, uint64_t columns, bool deferred) {
  if (deferred)
    return std::unique_ptr<BatchSample>(new BatchSample(std::unique_ptr<DeferredRows>(new NumberedRows(rows, columns))));
  return std::unique_ptr<BatchSample>(new BatchSample(numbered(rows, columns), nullptr));
}

// Reads every row of the sample into rows vectorStride apart, components componentStride
// apart, in reads of step rows; the values where row i component k landed must be 100 i + k
// and every other value stays unset.
// The destination starts offset values into a block of its own; with readPool, the reads
// run on a pool of that size, not the one the sample was made on.
void expectLayout(uint64_t rows, uint64_t columns, uint64_t vectorStride, uint64_t componentStride, uint64_t step,
                  uint64_t offset = 0, bool deferred = false, int32_t readPool = 0) {
  const std::unique_ptr<BatchSample> held = numberedSample(rows, columns, deferred);
  if (readPool != 0) par::setMaxThreads(readPool);
  BatchSample& sample = *held;
  const uint64_t span = (rows - 1) * vectorStride + (columns - 1) * componentStride + 1;
  std::vector<double> block(offset + span, kUnset);
  double* out = block.data() + offset;
  std::vector<bool> written(span, false);
  uint64_t done = 0;
  for (uint64_t first = 0; first < rows; first += step) {
    const uint64_t before = done;
    sample.readRows(out + first * vectorStride, step, vectorStride, componentStride, done);
    ASSERT_EQ(done - before, std::min(step, rows - first));
  }
  // Past the end nothing is delivered.
  sample.readRows(out, 1, vectorStride, componentStride, done);
  ASSERT_EQ(done, rows);
  for (uint64_t i = 0; i < rows; ++i)
    for (uint64_t k = 0; k < columns; ++k) {
      const uint64_t at = i * vectorStride + k * componentStride;
      ASSERT_EQ(out[at], 100.0 * i + k) << i << " " << k;
      written[at] = true;
    }
  for (uint64_t at = 0; at < span; ++at) {
    if (!written[at]) {
      ASSERT_TRUE(std::isnan(out[at])) << at;
    }
  }
  for (uint64_t at = 0; at < offset; ++at) ASSERT_TRUE(std::isnan(block[at])) << at;
}

TEST(BatchSample, RowsLandWhereTheStridesPutThem) {
  // Rows of a table and rows written when read alike.
  for (bool deferred : {false, true}) {
    SCOPED_TRACE(deferred ? "deferred rows" : "table");
    // Packed rows, padded rows, components apart (column-major); in one read and in pieces.
    for (uint64_t step : {1u, 2u, 5u}) {
      expectLayout(5, 3, 3, 1, step, 0, deferred);
      expectLayout(5, 3, 4, 1, step, 0, deferred);
      expectLayout(5, 3, 1, 5, step, 0, deferred);
    }
    // Reads large enough to be copied on the worker pool, packed, padded and column-major.
    const uint64_t rows = (uint64_t(1) << 17) + 3;
    expectLayout(rows, 8, 8, 1, rows, 0, deferred);
    expectLayout(rows, 8, 9, 1, rows, 0, deferred);
    expectLayout(rows, 8, 1, rows, rows, 0, deferred);
    // Rows that overlap in the destination are written in order, as row by row, also where a
    // read is large enough for the pool.
    for (uint64_t vectorStride : {uint64_t(4), uint64_t(0)}) {
      const std::unique_ptr<BatchSample> overlapping = numberedSample(rows, 8, deferred);
      std::vector<double> got(rows * 4 + 8, kUnset), expected(rows * 4 + 8, kUnset);
      uint64_t count = 0;
      overlapping->readRows(got.data(), rows, vectorStride, 1, count);
      ASSERT_EQ(count, rows);
      for (uint64_t i = 0; i < rows; ++i)
        for (uint64_t k = 0; k < 8; ++k) expected[i * vectorStride + k] = 100.0 * i + k;
      for (std::size_t at = 0; at < got.size(); ++at)
        ASSERT_TRUE(got[at] == expected[at] || (std::isnan(got[at]) && std::isnan(expected[at]))) << at;
    }
    // A null destination skips the rows.
    const std::unique_ptr<BatchSample> sample = numberedSample(4, 2, deferred);
    uint64_t done = 0;
    sample->readRows(nullptr, 3, 2, 1, done);
    EXPECT_EQ(done, 3u);
    double last[2];
    ASSERT_TRUE(sample->readNext(last, 1));
    EXPECT_EQ(last[0], 300.0);
    EXPECT_EQ(last[1], 301.0);
    EXPECT_FALSE(sample->readNext(last, 1));
  }
}

TEST(BatchSample, DeferredRowsKeepTheThreadCountTheyWereMadeWith) {
  // A request's thread setting holds while its sample is made; the reads come later, on
  // whatever pool there is then: packed and strided reads alike keep to the count the
  // sample was made with.
  const int32_t pool = par::maxThreads();
  for (int32_t made : {1, 2, pool}) {
    par::setMaxThreads(made);
    std::vector<int32_t> workers;
    auto* rows = new NumberedRows(600, 3);
    rows->workers = &workers;
    BatchSample sample{std::unique_ptr<DeferredRows>(rows)};
    par::setMaxThreads(-1);
    std::vector<double> out(600 * 4);
    uint64_t done = 0;
    sample.readRows(out.data(), 300, 3, 1, done);
    sample.readRows(out.data(), 300, 1, 300, done);
    ASSERT_EQ(done, 600u);
    ASSERT_EQ(workers.size(), 3u);  // one packed read, two blocks of column-major rows
    for (int32_t w : workers) EXPECT_EQ(w, made);
  }
  par::setMaxThreads(-1);
}

TEST(BatchSample, LargeReadsSplitByDestinationPagesOnAnyPool) {
  // Reads large enough for the pool, copied page by page of the destination: packed and
  // padded rows of odd widths, from destinations at odd places in a page, whole and in odd
  // sub-ranges whose ends fall inside pages, on one worker, a few and the whole pool, as
  // many as the sample was made with, whatever the pool has when it is read; and
  // column-major rows copied by runs of rows the same way.
  struct Case {
    uint64_t rows, columns, vectorStride, step, offset;
  };
  const uint64_t rows = (uint64_t(1) << 18) + 7;
  const Case cases[] = {
      {rows, 7, 7, rows, 0},  {rows, 7, 7, rows, 3},         {rows, 7, 7, 150001, 1},   {rows, 5, 5, 209719, 262143},
      {rows, 7, 11, rows, 5}, {rows, 7, 11, 150001, 262141}, {7001, 300, 333, 3500, 2},
  };
  const int32_t pool = par::maxThreads();
  for (int32_t workers : {1, 3, pool}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << workers << " workers, " << c.columns << " columns, stride " << c.vectorStride
                                        << ", step " << c.step << ", offset " << c.offset);
      par::setMaxThreads(workers);
      expectLayout(c.rows, c.columns, c.vectorStride, 1, c.step, c.offset, false, pool);
    }
    par::setMaxThreads(workers);
    expectLayout(rows, 8, 1, rows, rows, 0, false, pool);
  }
  par::setMaxThreads(-1);
}

TEST(SequenceGenerator, StridedReadsDeliverTheRowsBeforeAFault) {
  // Five points are left before the end of the Sobol table.
  std::unique_ptr<SobolDoe> technique(new SobolDoe());
  technique->setOption("/QXDOE/Sequential/skip", std::to_string((uint64_t(1) << 30) - 5));
  technique->setBounds({{0.0, 1.0}, {0.0, 1.0}});
  technique->initialize();
  SequenceGenerator sample(std::move(technique));
  std::vector<double> out(2 * 8, kUnset);
  uint64_t done = 0;
  sample.readRows(out.data(), 2, 1, 8, done);  // column-major: through the packed block
  ASSERT_EQ(done, 2u);
  EXPECT_THROW(sample.readRows(out.data() + 2, 6, 1, 8, done), toolbox::exception::WrongArgumentException);
  EXPECT_EQ(done, 5u);
  // The last point, index 2^30 - 1, has the state of bit 29: 2^-30 in the first variable.
  EXPECT_EQ(out[4], std::ldexp(1.0, -30));
  for (int k = 0; k < 5; ++k) EXPECT_FALSE(std::isnan(out[k]) || std::isnan(out[8 + k])) << k;
  for (int k = 5; k < 8; ++k) EXPECT_TRUE(std::isnan(out[k]) && std::isnan(out[8 + k])) << k;
}

TEST(PointTable, RowsGrowKeepAndConvert) {
  PointTable t(2);
  for (int i = 0; i < 1000; ++i) t.appendRow({double(i), -double(i)});  // several growths
  double* block = t.appendRows(3);
  for (int k = 0; k < 6; ++k) block[k] = 7.0;
  ASSERT_EQ(t.size(), 1003u);
  EXPECT_EQ(t[999][1], -999.0);
  EXPECT_EQ(t[1002][1], 7.0);
  t.truncate(1000);
  t.keepRows({0, 5, 999});
  EXPECT_EQ(t.toRows(), (PointRows{{0, 0}, {5, -5}, {999, -999}}));
  PointTable copy = t;
  copy[0][0] = 1.0;
  EXPECT_EQ(t[0][0], 0.0);
  EXPECT_NE(copy, t);
  PointTable moved = std::move(copy);
  EXPECT_EQ(moved.size(), 3u);
  EXPECT_EQ(PointTable(2, std::vector<double>{1, 2}).toRows(), (PointRows{{1, 2}, {1, 2}}));
  EXPECT_THROW(PointTable(PointRows{{1, 2}, {3}}), toolbox::exception::WrongArgumentException);
}

}  // namespace
}  // namespace qxdoe
}  // namespace k4core
}  // namespace qv
