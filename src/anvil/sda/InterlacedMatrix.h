#pragma once
// A strided view of a matrix of the sensitivity-analysis tool: samples, correlation
// matrices and permutations. The view owns its storage only through a shared owner (empty
// when it lies over a caller's memory; a sub-view shares its parent's owner).

#include <cstdint>
#include <memory>

namespace qv {
namespace k4core {
namespace qxsda {

template <class T>
struct InterlacedMatrixBase {
  int64_t rows = 0;
  int64_t columns = 0;
  int64_t rowStride = 0;     // elements between (r, c) and (r + 1, c)
  int64_t columnStride = 0;  // elements between (r, c) and (r, c + 1)
  std::shared_ptr<void> owner;
  T* data = nullptr;

  bool empty() const { return rows == 0 || columns == 0; }
  T& at(int64_t r, int64_t c) const { return data[r * rowStride + c * columnStride]; }

  // The block of rows [firstRow, lastRow] and columns [firstColumn, lastColumn]
  // (inclusive); empty when a range is empty.
  InterlacedMatrixBase subMatrix(int64_t firstRow, int64_t lastRow, int64_t firstColumn, int64_t lastColumn) const {
    InterlacedMatrixBase m;
    if (lastRow < firstRow || lastColumn < firstColumn) return m;
    m.rows = lastRow - firstRow + 1;
    m.columns = lastColumn - firstColumn + 1;
    m.rowStride = rowStride;
    m.columnStride = columnStride;
    m.owner = owner;
    m.data = data + firstRow * rowStride + firstColumn * columnStride;
    return m;
  }
};

}  // namespace qxsda
}  // namespace k4core
}  // namespace qv
