#include "anvil/doe/framework/PointTable.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <boost/format.hpp>
#include <new>

#include "toolbox/exception/Exception.h"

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
  if (dimension != 0 && rows > limit / dimension) throw std::bad_alloc();
  return rows * dimension * sizeof(double);
}

}  // namespace

void adviseHugePages(void* block, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr std::size_t kHuge = std::size_t(2) << 20;
  if (bytes < 4 * kHuge) return;
  const auto start = (reinterpret_cast<std::uintptr_t>(block) + kHuge - 1) & ~(kHuge - 1);
  const auto stop = (reinterpret_cast<std::uintptr_t>(block) + bytes) & ~(kHuge - 1);
  if (stop > start) madvise(reinterpret_cast<void*>(start), stop - start, MADV_HUGEPAGE);
#else
  (void)block;
  (void)bytes;
#endif
}

void PointTable::Free::operator()(double* p) const { std::free(p); }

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
  if (bytes == 0) {
    capacity_ = rows;
    return;
  }
  void* block = std::realloc(data_.get(), bytes);
  if (!block) throw std::bad_alloc();
  data_.release();
  data_.reset(static_cast<double*>(block));
  // Only the untouched part of a new block is worth advising.
  if (rows_ == 0) adviseHugePages(block, bytes);
  capacity_ = rows;
}

void PointTable::grow(std::size_t rows) { reserve(std::max(rows, capacity_ < 8 ? std::size_t(8) : capacity_ * 2)); }

void PointTable::appendRow(const double* values) {
  double* row = appendRow();
  if (dimension_ != 0) std::memcpy(row, values, dimension_ * sizeof(double));
}

void PointTable::keepRows(const std::vector<std::size_t>& ascending) {
  std::size_t out = 0;
  for (std::size_t i : ascending) {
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
    if (rows[i].size() != dimension_) {
      QV_THROW(toolbox::exception::WrongArgumentException() << toolbox::exception::ErrMessage(
                   (boost::format("Unconformed problem dimensions: point %1% has %2% coordinates, %3% expected.") % i %
                    rows[i].size() % dimension_)
                       .str()));
    }
    appendRow(rows[i]);
  }
}

}  // namespace qxdoe
}  // namespace k4core
}  // namespace qv
