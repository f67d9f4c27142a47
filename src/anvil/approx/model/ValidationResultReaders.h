#pragma once
// The readers of a stored list of named results (a double, a vector or a matrix each) into
// a caller's buffers, shared by the model kinds that store such lists: the entry count,
// an entry's name, its shape, its numbers and its not-available mask, read into
// n-dimensional arrays described by extents and byte strides. A missing list or index, or
// a shape that does not match the value, raises InternalFailure (code 5); byte strides of
// the numbers that are not multiples of 8 raise WrongArgumentException.

#include "anvil/approx/model/QXApproxModelImpl.h"

#include <cstddef>

namespace qv {
namespace k4core {
namespace qxapprox {

size_t resultCount(const ValidationValues* list);
void copyResultName(const ValidationValues* list, size_t index, char* buffer, size_t* size);
void describeResultShape(const ValidationValues* list, size_t index, size_t* ndim, size_t* shape);
void readResultData(const ValidationValues* list, size_t index, size_t ndim, const size_t* shape, const size_t* strides,
                    double* data);
void readResultMask(const ValidationValues* list, size_t index, size_t ndim, const size_t* shape, const size_t* strides,
                    void* mask, size_t itemSize);

}  // namespace qxapprox
}  // namespace k4core
}  // namespace qv
