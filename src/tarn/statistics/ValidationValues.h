#pragma once
// Reading the values of validation records into a caller's arrays, as the model's C
// functions report them: the shape of a value, its elements and its mask of present
// elements, each at byte strides; and small operations on records and statistics lists.
//
// A value has 0 dimensions (a number), 1 (a vector: its length) or 2 (a matrix: rows,
// columns). The copies never throw: a description that does not match the value gives
// false and writes nothing.

#include "linalg/Matrix.h"
#include "tarn/statistics/ValidationResult.h"

#include <cstddef>
#include <cstdint>

namespace qv {
namespace k4core {
namespace model {

// On entry dimensions is the capacity of shape (unused when shape is null); on success it
// becomes the value's dimension count and a non-null shape receives the extents. False,
// with nothing written, when shape is given with too small a capacity.
bool validationValueShape(const ValidationValue& value, std::size_t& dimensions, std::size_t* shape);

// Element i (vector) or (i, j) (matrix) goes to the byte offset i * strides[0] (+ j *
// strides[1]) from out; a number goes to out.
bool copyValidationValueData(const ValidationValue& value, std::size_t dimensions, const std::size_t* shape,
                             const std::size_t* strides, double* out);

// Every mask element (itemSize bytes at the element's byte offset) is cleared, then its
// first byte is set to 1 for a present element and 0 for the missing-value marker of the
// given code (a marked NaN, StatisticsType.h).
bool validationValueMask(const ValidationValue& value, std::size_t dimensions, const std::size_t* shape,
                         const std::size_t* strides, void* out, std::size_t itemSize, uint16_t code);

// Appends to target copies of the entries of [first, last) except the held-out inputs,
// outputs and predictions ("Dataset:Validation Input", "Dataset:Validation Output",
// "Dataset:Predicted Output"); returns target.
ValidationResult& removeDatasetValidationEntries(ValidationResult::const_iterator first,
                                                 ValidationResult::const_iterator last, ValidationResult& target);

// The record that names each statistic by its short name ("RMS") with its per-output
// vector (shared), in list order.
ValidationResult statisticsValidationResult(const ErrorStatistics& statistics);

// The number of outputs whose range is not 0 (a NaN range counts as varying): the range
// is the last Range vector of the list when not empty, else the last Max minus the last
// Min when both are there and not empty, else the column range of outputs; 0 without any.
int64_t countVaryingOutputs(const linalg::Matrix& outputs, const ErrorStatistics& statistics);

}  // namespace model
}  // namespace k4core
}  // namespace qv
