/*
 * Backs a row-major table of doubles with a two-way allocator. Blocks below 8 MiB come from
 * malloc, and larger ones are mapped on Linux and go through a small process-wide list of released
 * blocks. The table reaches memory through reserve, which picks realloc or a fresh block, and
 * gives it back through its deleter, which remembers the byte size. That size selects the release
 * path, so it must match the acquired size.
 */
#include "anvil/doe/framework/PointTable.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <boost/format.hpp>
#include <mutex>
#include <new>

#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicFormat.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace qv {
namespace k4core {
namespace qxdoe {

namespace {

// Bytes of rows x dimension doubles; raises bad_alloc where that does not fit.
std::size_t bytesOf(std::size_t rows, std::size_t dimension) {
  const std::size_t limit = std::numeric_limits<std::size_t>::max() / sizeof(double);
  // Dividing the limit avoids a product that could wrap; the zero test keeps the division defined.
  if (dimension != 0 && rows > limit / dimension) throw std::bad_alloc();
  return rows * dimension * sizeof(double);
}

}  // namespace

void adviseHugePages(void* block, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr std::size_t kHuge = std::size_t(2) << 20;
  if (bytes < 4 * kHuge) return;
  // The start rounds up and the stop rounds down, so the advice covers only whole 2 MiB pages
  // inside the block and leaves neighbouring memory alone.
  const auto start = (reinterpret_cast<std::uintptr_t>(block) + kHuge - 1) & ~(kHuge - 1);
  const auto stop = (reinterpret_cast<std::uintptr_t>(block) + bytes) & ~(kHuge - 1);
  if (stop > start) madvise(reinterpret_cast<void*>(start), stop - start, MADV_HUGEPAGE);
#else
  (void)block;
  (void)bytes;
#endif
}

void streamValues(double* destination, const double* source, std::size_t count) {
#if defined(__SSE2__)
  std::size_t k = 0;
  // _mm_stream_pd needs a 16-byte aligned destination. Doubles sit on 8-byte boundaries, so
  // copying one value is enough to reach alignment; the source may stay unaligned.
  if ((reinterpret_cast<std::uintptr_t>(destination) & 15) != 0 && count != 0) {
    destination[0] = source[0];
    k = 1;
  }
  for (; k + 2 <= count; k += 2) _mm_stream_pd(destination + k, _mm_loadu_pd(source + k));
  if (k < count) destination[k] = source[k];
  // Streaming stores are weakly ordered; the fence makes them visible before any later store, such
  // as a flag that tells another thread the data is ready.
  _mm_sfence();
#else
  if (count != 0) std::memcpy(destination, source, count * sizeof(double));
#endif
}

namespace {

// Blocks from this size up are mapped whole and kept after release.
constexpr std::size_t kLargeBlock = std::size_t(8) << 20;
constexpr std::size_t kHugePage = std::size_t(2) << 20;

#if defined(__linux__) && defined(MAP_ANONYMOUS)
constexpr bool kMapped = true;

// The released large blocks kept for reuse: at most kKept of them, kKeptBytes in all.
class KeptBlocks {
 public:
  static constexpr std::size_t kKept = 4;
  static constexpr std::size_t kKeptBytes = std::size_t(512) << 20;

  // Reserving up front means the push_back in keep, which is noexcept, never has to allocate.
  KeptBlocks() { kept_.reserve(kKept + 1); }

  // A kept block of that mapped size (the size its release gives back), the latest kept, or null.
  void* take(std::size_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = kept_.rbegin(); it != kept_.rend(); ++it) {
      if (it->bytes != bytes) continue;
      void* block = it->block;
      total_ -= bytes;
      // A reverse iterator's base is one past its element, so stepping once more gives the forward
      // iterator to the matched entry.
      kept_.erase(std::next(it).base());
      return block;
    }
    return nullptr;
  }
  // Keeps the block, dropping the oldest ones that no longer fit; false when it does not fit alone.
  bool keep(void* block, std::size_t bytes) noexcept {
    if (bytes > kKeptBytes) return false;
    Entry dropped[kKept];
    std::size_t drops = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Drops from the front, the oldest first. With two 200 MiB blocks held, a third would make
      // 600 MiB, so one goes and 400 MiB remain. The earlier size check guarantees that the block
      // fits once the list is empty.
      while (!kept_.empty() && (kept_.size() == kKept || total_ + bytes > kKeptBytes)) {
        dropped[drops++] = kept_.front();
        total_ -= kept_.front().bytes;
        kept_.erase(kept_.begin());
      }
      kept_.push_back(Entry{block, bytes});  // within the capacity reserved
      total_ += bytes;
    }
    // Unmapping waits until the lock is released, so other threads are not held up by the system
    // calls.
    for (std::size_t i = 0; i < drops; ++i) munmap(dropped[i].block, dropped[i].bytes);
    return true;
  }

 private:
  struct Entry {
    void* block;
    std::size_t bytes;
  };
  std::mutex mutex_;
  std::vector<Entry> kept_;
  std::size_t total_ = 0;
};

KeptBlocks& keptBlocks() {
  static KeptBlocks* kept = new KeptBlocks();  // lives to process end: blocks are released at any time
  return *kept;
}

// Rounds up to whole 2 MiB pages: 9 MiB becomes 10 MiB. Requests that round alike can therefore
// share kept blocks.
std::size_t mappedBytes(std::size_t bytes) { return (bytes + kHugePage - 1) & ~(kHugePage - 1); }

void* mapBlock(std::size_t bytes) {
  // One huge page more than needed, trimmed to a block that starts on a huge-page boundary.
  void* region = mmap(nullptr, bytes + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (region == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<std::uintptr_t>(region);
  const auto aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
  if (aligned != start) munmap(region, aligned - start);
  // What remains of the extra huge page after the head is trimmed. If the region starts 0.5 MiB
  // past a boundary, the head is 1.5 MiB and the tail 0.5 MiB.
  const std::size_t tail = start + bytes + kHugePage - (aligned + bytes);
  if (tail != 0) munmap(reinterpret_cast<void*>(aligned + bytes), tail);
#if defined(MADV_HUGEPAGE)
  madvise(reinterpret_cast<void*>(aligned), bytes, MADV_HUGEPAGE);
#endif
  return reinterpret_cast<void*>(aligned);
}
#else
constexpr bool kMapped = false;
#endif

}  // namespace

void* acquireBlock(std::size_t bytes) {
  if (!kMapped || bytes < kLargeBlock) {
    // malloc(0) may return null, which would look like a failure, so one byte is requested
    // instead.
    void* block = std::malloc(bytes == 0 ? 1 : bytes);
    if (!block) throw std::bad_alloc();
    return block;
  }
#if defined(__linux__) && defined(MAP_ANONYMOUS)
  const std::size_t mapped = mappedBytes(bytes);
  if (void* block = keptBlocks().take(mapped)) return block;
  return mapBlock(mapped);
#else
  return nullptr;
#endif
}

void releaseBlock(void* block, std::size_t bytes) noexcept {
  if (!block) return;
  // This must be the same test as in acquireBlock, since it decides between free and the mapped
  // path.
  if (!kMapped || bytes < kLargeBlock) {
    std::free(block);
    return;
  }
#if defined(__linux__) && defined(MAP_ANONYMOUS)
  const std::size_t mapped = mappedBytes(bytes);
#if defined(MADV_FREE)
  // The pages stay mapped but the system may take them back whenever it needs the memory
  // (a page it took reads as zeros again); those it leaves are reused as they are.
  madvise(block, mapped, MADV_FREE);
#endif
  // The block is offered last: once it is in the list another thread may take and write it, and
  // advice given after that could discard the new data.
  if (!keptBlocks().keep(block, mapped)) munmap(block, mapped);
#endif
}

void PointTable::Free::operator()(double* p) const { releaseBlock(p, bytes); }

PointTable::PointTable(std::size_t rows, std::size_t dimension, double value) : dimension_(dimension) {
  reserve(rows);
  rows_ = rows;
  std::fill_n(data(), rows * dimension, value);
}

PointTable::PointTable(std::size_t rows, const std::vector<double>& row) : dimension_(row.size()) {
  reserve(rows);
  for (std::size_t i = 0; i < rows; ++i) appendRow(row.data());
}

PointTable::PointTable(const PointTable& other) : dimension_(other.dimension_) {
  reserve(other.rows_);
  rows_ = other.rows_;
  if (rows_ * dimension_ != 0) std::memcpy(data(), other.data(), rows_ * dimension_ * sizeof(double));
}

PointTable& PointTable::operator=(const PointTable& other) {
  if (this != &other) {
    // The copy is made before anything changes, so a failed allocation leaves this table as it
    // was.
    PointTable copy(other);
    swap(copy);
  }
  return *this;
}

void PointTable::swap(PointTable& other) noexcept {
  std::swap(data_, other.data_);
  std::swap(dimension_, other.dimension_);
  std::swap(rows_, other.rows_);
  std::swap(capacity_, other.capacity_);
}

void PointTable::reserve(std::size_t rows) {
  if (rows <= capacity_) return;
  const std::size_t bytes = bytesOf(rows, dimension_);
  // Rows of dimension 0 need no storage; only the capacity is counted and the data pointer stays
  // null.
  if (bytes == 0) {
    capacity_ = rows;
    return;
  }
  const std::size_t held = data_.get_deleter().bytes;
  // realloc is valid only for malloc blocks, so both the old and the new size must be below the
  // threshold.
  if (held < kLargeBlock && bytes < kLargeBlock && data_) {
    void* block = std::realloc(data_.get(), bytes);
    if (!block) throw std::bad_alloc();
    // realloc has already disposed of the old pointer, so it is released without running the
    // deleter.
    data_.release();
    data_.reset(static_cast<double*>(block));
  } else {
    // Written in full before it is read, so left unset.
    auto* block = static_cast<double*>(acquireBlock(bytes));
    if (rows_ * dimension_ != 0) std::memcpy(block, data_.get(), rows_ * dimension_ * sizeof(double));
    data_.reset(block);
  }
  // Set only after the reset above, whose deleter still needs the old size to free the old block.
  data_.get_deleter().bytes = bytes;
  capacity_ = rows;
}

// Doubling keeps repeated appends cheap: capacity goes 0, 8, 16, 32, unless a larger count is
// asked for.
void PointTable::grow(std::size_t rows) { reserve(std::max(rows, capacity_ < 8 ? std::size_t(8) : capacity_ * 2)); }

void PointTable::appendRow(const double* values) {
  // This may move the block, so values must not point into this table when it is full.
  double* row = appendRow();
  if (dimension_ != 0) std::memcpy(row, values, dimension_ * sizeof(double));
}

void PointTable::keepRows(const std::vector<std::size_t>& ascending) {
  std::size_t out = 0;
  for (std::size_t i : ascending) {
    // Ascending distinct indices never fall below out, so no row is overwritten before it is read.
    // Keeping {1, 3} moves row 1 to 0 and row 3 to 1.
    if (i != out && dimension_ != 0) std::memmove((*this)[out], (*this)[i], dimension_ * sizeof(double));
    ++out;
  }
  rows_ = out;
}

bool operator==(const PointTable& a, const PointTable& b) {
  return a.dimension_ == b.dimension_ && a.rows_ == b.rows_ &&
         std::equal(a.data(), a.data() + a.rows_ * a.dimension_, b.data());
}

PointRows PointTable::toRows() const {
  PointRows out;
  out.reserve(rows_);
  for (std::size_t i = 0; i < rows_; ++i) out.emplace_back((*this)[i], (*this)[i] + dimension_);
  return out;
}

PointTable::PointTable(const PointRows& rows) : dimension_(rows.empty() ? 0 : rows.front().size()) {
  reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Checked before the append, which reads dimension_ values from the row whatever its length.
    if (rows[i].size() != dimension_) {
      QV_THROW(toolbox::exception::WrongArgumentException() << toolbox::exception::ErrMessage(
                   (qv::toolbox::text::classicFormat(
                        "Unconformed problem dimensions: point %1% has %2% coordinates, %3% expected.") %
                    i % rows[i].size() % dimension_)
                       .str()));
    }
    appendRow(rows[i]);
  }
}

}  // namespace qxdoe
}  // namespace k4core
}  // namespace qv
