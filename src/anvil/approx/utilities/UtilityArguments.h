#pragma once
// The argument handling shared by the exported approximation utilities: matrices and
// vectors given as a pointer to the first double with strides in bytes, their checks, the
// library objects made from them, and the frame that turns a failure into an error code
// and a message.

#include "anvil/qx/QXErrorDescriptionImpl.h"
#include "linalg/Matrix.h"
#include "linalg/Vector.h"
#include "tarn/model/Sample.h"

#include <cstdint>
#include <string>
#include <utility>

namespace qv {
namespace k4core {
namespace qxapprox {
namespace utilities {

// Checks a matrix argument: the data and strides pointers must be given
// (NullPointerException, "NULL pointer to <name> matrix and/or strides is given"), and the
// stride of a dimension longer than one must be a multiple of 8 bytes (WrongDataException
// with the strides message). The values are not examined.
void validateMatrixData(uint64_t rows, uint64_t cols, const double* data, const uint64_t* strides, const char* name);

// Checks a vector argument: pointers given, and the stride a multiple of 8 bytes whatever
// the length.
void validateVectorData(const double* data, const uint64_t* stride, const char* name);

// The matrix of a matrix argument: an empty matrix of that shape when a dimension is 0
// (nothing examined); a view of the caller's array when there is one column or the column
// stride is 8 bytes; otherwise a compact copy.
linalg::Matrix wrapMatrixData(uint64_t rows, uint64_t cols, const double* data, const uint64_t* strides,
                              const char* name);

// The vector of a vector argument: empty for n = 0 (nothing examined), otherwise a view.
linalg::Vector wrapVectorData(uint64_t n, const double* data, const uint64_t* stride, const char* name);

// The training dataset of the utilities that take one: inputs and outputs, and noise
// variances and weights that take part only when their pointer and strides are both given.
struct Dataset {
  uint64_t n, dx, dy;
  const double* x;
  const uint64_t* xStrides;
  const double* y;
  const uint64_t* yStrides;
  const double* noise;
  const uint64_t* noiseStrides;
  const double* weights;
  const uint64_t* weightsStride;
};

// The sample of a dataset, its arrays wrapped under the names "X", "Y", "output noise
// variance" and "weights".
model::Sample makeSample(const Dataset& d);

// Raises NullPointerException with the message given (code 10).
[[noreturn]] void throwNullPointer(const char* message);
// Raises WrongArgumentException with the message given (code 10).
[[noreturn]] void throwWrongArgument(const std::string& message);
// Refuses to select more of something than there is (code 10, "Trying to select more
// vectors than presented: R > A").
void checkRequestedCount(uint64_t requested, uint64_t available);
// Refuses a method name other than the ones a selection knows (code 10, "Invalid sampling
// method is given: NAME").
[[noreturn]] void throwUnknownMethod(const char* method);

// Stores the code and message of the exception being handled through the out-parameter
// (when it is not null): the library's exception classes by their codes, std::bad_alloc
// as 12 "Out of memory.", anything else as 5 "Internal error.".
void reportUtilityFailure(QXErrorDescriptionImpl** error) noexcept;

// Runs the work; on success clears the out-parameter (when given) and returns the work's
// result, on failure reports and returns the failure value.
template <class R, class F>
R utilityFrame(QXErrorDescriptionImpl** error, R failure, F&& work) noexcept {
  try {
    R result = std::forward<F>(work)();
    if (error) *error = nullptr;
    return result;
  } catch (...) {
    reportUtilityFailure(error);
    return failure;
  }
}

}  // namespace utilities
}  // namespace qxapprox
}  // namespace k4core
}  // namespace qv
