#pragma once
// A design as one contiguous block: rows of dimension() coordinates, row-major, coordinate
// k of row i at data()[i * dimension() + k]. Techniques append rows into it (or fill a
// table made at its final size), and the sample object that hands the design to a caller
// takes the block over by a move, so that a design is never held as one heap vector per
// point nor copied between layers.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <new>
#include <vector>

namespace qv {
namespace k4core {
namespace qxdoe {

// One row of a table: its coordinates as a contiguous range.
template <class T>
class RowSpan {
 public:
  RowSpan(T* data, std::size_t size) : data_(data), size_(size) {}
  T& operator[](std::size_t k) const { return data_[k]; }
  T* data() const { return data_; }
  std::size_t size() const { return size_; }
  T* begin() const { return data_; }
  T* end() const { return data_ + size_; }
  // The coordinates as a vector.
  std::vector<double> toVector() const { return std::vector<double>(data_, data_ + size_); }

 private:
  T* data_;
  std::size_t size_;
};

// A design as one vector per point, where rows are compared or listed one by one.
using PointRows = std::vector<std::vector<double>>;

class PointTable {
 public:
  PointTable() = default;
  // No rows yet.
  explicit PointTable(std::size_t dimension) : dimension_(dimension) {}
  // rows rows, every coordinate value.
  PointTable(std::size_t rows, std::size_t dimension, double value);
  // A table of the rows given, which all have the length of the first (WrongArgumentException
  // otherwise): a design written out point by point converts.
  PointTable(const PointRows& rows);  // NOLINT(google-explicit-constructor)
  PointTable(std::initializer_list<std::vector<double>> rows) : PointTable(PointRows(rows)) {}
  // rows copies of the row.
  PointTable(std::size_t rows, const std::vector<double>& row);
  PointTable(const PointTable& other);
  PointTable& operator=(const PointTable& other);
  PointTable(PointTable&& other) noexcept { swap(other); }
  PointTable& operator=(PointTable&& other) noexcept {
    PointTable gone(std::move(*this));
    swap(other);
    return *this;
  }
  ~PointTable() = default;

  // The number of rows.
  std::size_t size() const { return rows_; }
  std::size_t rows() const { return rows_; }
  std::size_t dimension() const { return dimension_; }
  bool empty() const { return rows_ == 0; }

  double* data() { return data_.get(); }
  const double* data() const { return data_.get(); }
  // The first coordinate of row i.
  double* operator[](std::size_t i) { return data_.get() + i * dimension_; }
  const double* operator[](std::size_t i) const { return data_.get() + i * dimension_; }
  RowSpan<double> row(std::size_t i) { return RowSpan<double>((*this)[i], dimension_); }
  RowSpan<const double> row(std::size_t i) const { return RowSpan<const double>((*this)[i], dimension_); }

  // Room for that many rows in all without another allocation.
  void reserve(std::size_t rows);
  // A new last row whose coordinates the caller writes (all of them: they start unset).
  double* appendRow() {
    if (rows_ == capacity_) grow(rows_ + 1);
    return (*this)[rows_++];
  }
  // count new last rows whose coordinates the caller writes; their first coordinate.
  double* appendRows(std::size_t count) {
    if (capacity_ - rows_ < count) grow(rows_ + count);
    double* first = (*this)[rows_];
    rows_ += count;
    return first;
  }
  // A new last row with the dimension() values given.
  void appendRow(const double* values);
  void appendRow(const std::vector<double>& values) { appendRow(values.data()); }
  void popRow() { --rows_; }
  // Keeps the first rows rows (rows <= size()).
  void truncate(std::size_t rows) { rows_ = rows < rows_ ? rows : rows_; }
  // Keeps the rows whose indices are given, ascending, in that order.
  void keepRows(const std::vector<std::size_t>& ascending);
  // The rows as vectors.
  PointRows toRows() const;

  template <class T>
  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = RowSpan<T>;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = RowSpan<T>;
    Iterator(T* at, std::size_t dimension) : at_(at), dimension_(dimension) {}
    RowSpan<T> operator*() const { return RowSpan<T>(at_, dimension_); }
    Iterator& operator++() {
      at_ += dimension_;
      return *this;
    }
    bool operator==(const Iterator& o) const { return at_ == o.at_; }
    bool operator!=(const Iterator& o) const { return at_ != o.at_; }

   private:
    T* at_;
    std::size_t dimension_;
  };
  // Rows of dimension 0 cannot be told apart by address: iterate those by index.
  Iterator<double> begin() { return Iterator<double>(data(), dimension_); }
  Iterator<double> end() { return Iterator<double>(data() + rows_ * dimension_, dimension_); }
  Iterator<const double> begin() const { return Iterator<const double>(data(), dimension_); }
  Iterator<const double> end() const { return Iterator<const double>(data() + rows_ * dimension_, dimension_); }

  void swap(PointTable& other) noexcept;

  // Equal dimensions, row counts and coordinates (by ==).
  friend bool operator==(const PointTable& a, const PointTable& b);
  friend bool operator!=(const PointTable& a, const PointTable& b) { return !(a == b); }

 private:
  struct Free {
    Free() noexcept : bytes(0) {}
    std::size_t bytes;  // the size the block was acquired with
    void operator()(double* p) const;
  };
  // Room for at least rows rows, growing geometrically.
  void grow(std::size_t rows);

  std::unique_ptr<double, Free> data_;
  std::size_t dimension_ = 0;
  std::size_t rows_ = 0;
  std::size_t capacity_ = 0;
};

using PointTablePtr = std::unique_ptr<PointTable>;

// Asks for huge pages for a large block that is about to be written from end to end, so
// that its page faults are 512 times fewer where the system leaves that to the program;
// nothing for a small block or where there is no such request.
void adviseHugePages(void* block, std::size_t bytes);

// Copies count values to a destination that will not be read soon, with stores that pass
// the caches by where the processor has them (no read of the destination's lines first);
// the stores are complete and visible to other threads when it returns.
void streamValues(double* destination, const double* source, std::size_t count);

// An uninitialised block of at least bytes bytes (bad_alloc when there is no room), to be
// given back to releaseBlock with the same size. Small blocks come from malloc. Large ones
// are mapped whole on huge-page boundaries with huge pages asked for, and a released large
// block is kept for the next request of about its size (a few of them, a bounded total),
// its pages handed back to the system as reclaimable: a design generated again and again
// neither faults, zeroes nor unmaps its block each time while the memory lasts.
void* acquireBlock(std::size_t bytes);
// Gives a block of acquireBlock back (nothing for a null block).
void releaseBlock(void* block, std::size_t bytes) noexcept;

// An uninitialised array of count T (trivial types) in a block of acquireBlock.
template <class T>
class BlockArray {
 public:
  explicit BlockArray(std::size_t count)
      : bytes_(count > static_cast<std::size_t>(-1) / sizeof(T) ? throw std::bad_alloc() : count * sizeof(T)),
        data_(static_cast<T*>(acquireBlock(bytes_))) {}
  BlockArray(const BlockArray&) = delete;
  BlockArray& operator=(const BlockArray&) = delete;
  ~BlockArray() { releaseBlock(data_, bytes_); }
  T* get() const { return data_; }
  T& operator[](std::size_t i) const { return data_[i]; }

 private:
  std::size_t bytes_;
  T* data_;
};

}  // namespace qxdoe
}  // namespace k4core
}  // namespace qv
