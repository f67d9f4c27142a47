#pragma once
// Arrays of doubles in the caller's memory addressed by byte strides, as the model functions
// of the C interface take them.

#include "linalg/Matrix.h"
#include "linalg/Vector.h"

#include <cstdint>

namespace qv {
namespace k4core {
namespace qxapprox {

// The element step of a byte stride; a stride that is not a multiple of 8 is refused
// (WrongArgumentException, "The byte strides of an array of doubles must be multiples of 8.").
int64_t elementStride(uint64_t bytes);

// The rows x cols matrix of the caller's memory: point i, component k at byte offset
// i * strides[0] + k * strides[1]. Without copy, rows of contiguous components are viewed
// in place (for the call only); any other layout is copied into a new row-major matrix.
// Only the strides in use are checked: the row stride of more than one row, the column
// stride of more than one column.
linalg::Matrix stridedMatrix(uint64_t rows, uint64_t cols, const double* data, const uint64_t* strides, bool copy);

// The count values of the caller's memory, one every stride bytes; viewed or copied.
linalg::Vector stridedVector(uint64_t count, const double* data, const uint64_t* stride, bool copy);

}  // namespace qxapprox
}  // namespace k4core
}  // namespace qv
