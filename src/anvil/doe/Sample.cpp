#include "anvil/doe/Sample.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "anvil/approx/model/QXApproxModelImpl.h"
#include "toolbox/parallel/ThreadJobs.h"

namespace par = qv::toolbox::parallel;

namespace {

// Copies of at least this many values run on the worker pool.
constexpr uint64_t kParallelCopy = uint64_t(1) << 20;

// Whether count rows of columns values, vectorStride apart with components componentStride
// apart, occupy distinct places: then they may be written in any order, otherwise only in
// order (a later row overwriting an earlier one).
bool rowsDisjoint(uint64_t count, uint64_t columns, uint64_t vectorStride, uint64_t componentStride) {
  if (count <= 1 || columns == 0) return true;
  if (columns == 1) return vectorStride != 0;
  const bool rowsApart = componentStride != 0 && vectorStride / componentStride >= columns &&
                         vectorStride > (columns - 1) * componentStride;
  const bool componentsApart =
      vectorStride != 0 && componentStride / vectorStride >= count && componentStride > (count - 1) * vectorStride;
  return rowsApart || componentsApart;
}

// Copies rows of columns packed values to rows vectorStride apart, components
// componentStride apart.
void scatterRows(const double* rows, uint64_t count, uint64_t columns, double* destination, uint64_t vectorStride,
                 uint64_t componentStride) {
  if (componentStride == 1 && vectorStride == columns) {
    std::memcpy(destination, rows, static_cast<std::size_t>(count * columns) * sizeof(double));
  } else if (componentStride == 1) {
    for (uint64_t r = 0; r < count; ++r)
      std::memcpy(destination + r * vectorStride, rows + r * columns,
                  static_cast<std::size_t>(columns) * sizeof(double));
  } else {
    for (uint64_t r = 0; r < count; ++r)
      for (uint64_t j = 0; j < columns; ++j)
        destination[r * vectorStride + j * componentStride] = rows[r * columns + j];
  }
}

// Rows of up to this many values apart are copied by pages of the destination (16 rows
// or more to a page).
constexpr uint64_t kRowsByPage = (uint64_t(2) << 20) / sizeof(double) / 16;

// count items of size bytes each, item i at start + i * size, split by the 2 MB pages
// their first bytes lie in: run k holds the items that start in the k-th page the items
// touch (none where an item spans pages without starting in one).
class PageRuns {
 public:
  PageRuns(const void* start, uint64_t size, uint64_t count) : size_(size), count_(count) {
    const auto at = reinterpret_cast<std::uintptr_t>(start);
    offset_ = at & (kPage - 1);
    runs_ = count == 0 ? 0 : (offset_ + (count - 1) * size) / kPage + 1;
  }
  uint64_t count() const { return runs_; }
  // The first item of run k (count items for k = count()).
  uint64_t begin(uint64_t k) const {
    if (k == 0) return 0;
    if (k >= runs_) return count_;
    return std::min(count_, (k * kPage - offset_ + size_ - 1) / size_);
  }

 private:
  static constexpr uint64_t kPage = uint64_t(2) << 20;
  uint64_t size_, count_, offset_ = 0, runs_ = 0;
};

}  // namespace

void QXDoESampleAPI::readRows(double* destination, uint64_t count, uint64_t vectorStride, uint64_t componentStride,
                              uint64_t& done) {
  for (uint64_t r = 0; r < count && readNext(destination ? destination + r * vectorStride : nullptr, componentStride);
       ++r)
    ++done;
}

namespace qv {
namespace k4core {
namespace qxdoe {

void BatchSample::ModelDeleter::operator()(QXApproxModelImpl* model) const { delete model; }

BatchSample::BatchSample(PointTable points, std::unique_ptr<QXDoESampleAPI> responses)
    : rows_(points.rows()),
      columns_(points.dimension()),
      points_(std::move(points)),
      workers_(par::maxThreads()),
      responses_(std::move(responses)) {}

BatchSample::BatchSample(uint64_t rows, uint64_t columns, const double* table,
                         std::unique_ptr<QXDoESampleAPI> responses)
    : rows_(rows),
      columns_(columns),
      points_(static_cast<std::size_t>(columns)),
      workers_(par::maxThreads()),
      responses_(std::move(responses)) {
  points_.reserve(static_cast<std::size_t>(rows));
  for (uint64_t i = 0; i < rows; ++i) points_.appendRow(table + i * columns);
}

BatchSample::BatchSample(std::unique_ptr<DeferredRows> rows)
    : rows_(rows->rows()), columns_(rows->dimension()), deferred_(std::move(rows)), workers_(par::maxThreads()) {}

bool BatchSample::readNext(double* destination, uint64_t stride) {
  uint64_t done = 0;
  readRows(destination, 1, 0, stride, done);
  return done == 1;
}

void BatchSample::readRows(double* destination, uint64_t count, uint64_t vectorStride, uint64_t componentStride,
                           uint64_t& done) {
  const uint64_t n = std::min(count, rows_ - cursor_);
  if (deferred_) {
    if (destination && componentStride == 1 && vectorStride >= columns_) {
      // Packed rows fill their range from end to end: huge pages are asked for the whole
      // pages inside it, as for a copy.
      if (vectorStride == columns_) adviseHugePages(destination, static_cast<std::size_t>(n * columns_) * sizeof(double));
      deferred_->write(cursor_, n, destination, vectorStride, workers_);
    } else if (destination) {
      // Rows for a strided or overlapping destination pass through a block of packed rows,
      // delivered in order.
      constexpr uint64_t kBlock = 256;
      std::vector<double> scratch(static_cast<std::size_t>(std::min(n, kBlock) * columns_));
      for (uint64_t r = 0; r < n; r += kBlock) {
        const uint64_t rows = std::min(kBlock, n - r);
        deferred_->write(cursor_ + r, rows, scratch.data(), columns_, workers_);
        scatterRows(scratch.data(), rows, columns_, destination + r * vectorStride, vectorStride, componentStride);
      }
    }
    cursor_ += n;
    done += n;
    return;
  }
  const double* first = points_[static_cast<std::size_t>(cursor_)];
  if (destination && n != 0 &&
      (n * columns_ < kParallelCopy || !rowsDisjoint(n, columns_, vectorStride, componentStride))) {
    scatterRows(first, n, columns_, destination, vectorStride, componentStride);
  } else if (destination && n != 0) {
    // A large copy runs on the worker pool: the destination's first touches (its page
    // faults) and the copy spread over the workers. Packed rows fill their range from end
    // to end, so huge pages are asked for the whole pages inside it (only those): a fresh
    // buffer then faults 512 times less.
    const bool packed = componentStride == 1 && vectorStride == columns_;
    if (packed) adviseHugePages(destination, static_cast<std::size_t>(n * columns_) * sizeof(double));
    if (packed || (componentStride == 1 && vectorStride <= kRowsByPage)) {
      // One task per 2 MB page of the destination (packed rows split anywhere, other rows
      // where one starts): each page faults on one worker, which then copies over it while
      // the fresh page is still in its cache.
      const uint64_t item = packed ? 1 : vectorStride;
      const uint64_t items = packed ? n * columns_ : n;
      const PageRuns runs(destination, item * sizeof(double), items);
      forRunsOnWorkers(
          runs.count(), 1, int64_t(1) << 18, workers_,
          [&](uint64_t begin, uint64_t end) {
            for (uint64_t k = begin; k < end; ++k) {
              const uint64_t from = runs.begin(k), to = runs.begin(k + 1);
              if (from >= to) continue;
              if (packed) {
                std::memcpy(destination + from, first + from, static_cast<std::size_t>(to - from) * sizeof(double));
              } else {
                scatterRows(first + from * columns_, to - from, columns_, destination + from * vectorStride,
                            vectorStride, 1);
              }
            }
          });
    } else {
      const uint64_t chunk = std::max<uint64_t>(1, kParallelCopy / 4 / columns_);
      forRunsOnWorkers(n, chunk, static_cast<int64_t>(columns_), workers_, [&](uint64_t begin, uint64_t end) {
        scatterRows(first + begin * columns_, end - begin, columns_, destination + begin * vectorStride, vectorStride,
                    componentStride);
      });
    }
  }
  cursor_ += n;
  done += n;
}

bool SequenceGenerator::readNext(double* destination, uint64_t stride) {
  uint64_t done = 0;
  readRows(destination, 1, 0, stride, done);
  return done == 1;
}

void SequenceGenerator::readRows(double* destination, uint64_t count, uint64_t vectorStride, uint64_t componentStride,
                                 uint64_t& done) {
  if (!technique_ || count == 0) return;
  const uint64_t d = technique_->dimension();
  if (destination && componentStride == 1 && vectorStride >= d) {
    technique_->nextPoints(destination, vectorStride, count, done);
    return;
  }
  // Rows for a null, strided or overlapping destination pass through a block of packed
  // rows, delivered in order; those generated before a fault are still delivered.
  constexpr uint64_t kBlock = 256;
  std::vector<double> scratch(static_cast<std::size_t>(std::min(count, kBlock) * d));
  for (uint64_t left = count; left != 0;) {
    const uint64_t want = std::min(kBlock, left);
    uint64_t got = 0;
    const auto deliver = [&] {
      if (destination) scatterRows(scratch.data(), got, d, destination, vectorStride, componentStride);
      if (destination) destination += got * vectorStride;
      done += got;
      left -= got;
    };
    try {
      technique_->nextPoints(scratch.data(), d, want, got);
    } catch (...) {
      deliver();
      throw;
    }
    deliver();
    if (got < want) break;
  }
}

}  // namespace qxdoe
}  // namespace k4core
}  // namespace qv
