/*
 * Turns raw pointers with byte strides into matrices and vectors, and exceptions into stored error
 * codes. makeSample sends each array of a dataset through a wrap function, which settles size
 * limits and empty shapes first, then has the pointers and strides validated, and only then
 * divides the strides into steps of doubles. The result is often a view, so the caller's arrays
 * must outlive it. Failures travel as exceptions until reportUtilityFailure, called from a catch
 * handler, sorts them by type.
 */
#include "anvil/approx/utilities/UtilityArguments.h"

#include "anvil/qx/CBoundary.h"
#include "toolbox/exception/Exception.h"

#include <limits>
#include <new>
#include <string>

namespace qv {
namespace k4core {
namespace qxapprox {
namespace utilities {

namespace ex = qv::toolbox::exception;
namespace qx = qv::k4core::qx;
using linalg::Matrix;
using linalg::Vector;

namespace {

constexpr uint64_t kAlignment = sizeof(double);

[[noreturn]] void throwNullArgument(const std::string& message) {
  QV_THROW(ex::NullPointerException() << ex::ErrMessage(message));
}

}  // namespace

void throwNullPointer(const char* message) { QV_THROW(ex::NullPointerException() << ex::ErrMessage(message)); }

void throwWrongArgument(const std::string& message) {
  QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(message));
}

void checkRequestedCount(uint64_t requested, uint64_t available) {
  // Selecting exactly as many as there are is allowed.
  if (requested > available)
    throwWrongArgument("Trying to select more vectors than presented: " + std::to_string(requested) + " > " +
                       std::to_string(available));
}

void throwUnknownMethod(const char* method) {
  throwWrongArgument(std::string("Invalid sampling method is given: ") + method);
}

void validateMatrixData(uint64_t rows, uint64_t cols, const double* data, const uint64_t* strides, const char* name) {
  if (!data || !strides) throwNullArgument(std::string("NULL pointer to ") + name + " matrix and/or strides is given");
  // A dimension of length one has only index 0, so its stride is never multiplied by anything else
  // and may hold any value.
  if ((rows > 1 && strides[0] % kAlignment != 0) || (cols > 1 && strides[1] % kAlignment != 0))
    QV_THROW(ex::WrongDataException() << ex::ErrMessage(
                 "Strides of the " + std::to_string(rows) + "-by-" + std::to_string(cols) + " dimensional matrix " +
                 name + " are not " + std::to_string(kAlignment) + "-bytes aligned: (" + std::to_string(strides[0]) +
                 ", " + std::to_string(strides[1]) + ")"));
}

void validateVectorData(const double* data, const uint64_t* stride, const char* name) {
  if (!data || !stride) throwNullArgument(std::string("NULL pointer to ") + name + " vector and/or strides is given");
  if (*stride % kAlignment != 0)
    QV_THROW(ex::WrongDataException() << ex::ErrMessage("Strides of the " + std::string(name) + " vector are not " +
                                                        std::to_string(kAlignment) + "-bytes aligned: (" +
                                                        std::to_string(*stride) + ")"));
}

Matrix wrapMatrixData(uint64_t rows, uint64_t cols, const double* data, const uint64_t* strides, const char* name) {
  const uint64_t limit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  // Checked before the casts, which would otherwise make a huge count negative.
  if (rows > limit || cols > limit) throw std::bad_alloc();
  const auto r = static_cast<int64_t>(rows);
  const auto c = static_cast<int64_t>(cols);
  if (rows == 0 || cols == 0) return Matrix(r, c);
  validateMatrixData(rows, cols, data, strides, name);
  // Bytes become steps in doubles: a stride of 24 is a step of 3. The division is exact for each
  // dimension longer than one, thanks to the validation above.
  const uint64_t rowStep = strides[0] / kAlignment;
  const uint64_t colStep = strides[1] / kAlignment;
  // A view can express a row step but not a column step, hence the condition. The const_cast only
  // satisfies the constructor; nothing here writes through the pointer.
  if (cols == 1 || colStep == 1) return Matrix(r, c, const_cast<double*>(data), static_cast<int64_t>(rowStep));
  Matrix copy(r, c);  // throws std::bad_alloc when rows times the padded row do not fit
  // Reached for column-wise storage, for example: strides (8, 80) give steps 1 and 10, so element
  // (2, 3) comes from data[32].
  for (uint64_t i = 0; i < rows; ++i)
    for (uint64_t j = 0; j < cols; ++j)
      copy(static_cast<int64_t>(i), static_cast<int64_t>(j)) = data[i * rowStep + j * colStep];
  return copy;
}

Vector wrapVectorData(uint64_t n, const double* data, const uint64_t* stride, const char* name) {
  if (n == 0) return Vector();
  if (n > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) throw std::bad_alloc();
  validateVectorData(data, stride, name);
  return Vector(static_cast<int64_t>(n), const_cast<double*>(data), static_cast<int64_t>(*stride / kAlignment));
}

model::Sample makeSample(const Dataset& d) {
  // The arrays are wrapped in the order X, Y, noise, weights, so when several are faulty the first
  // of them decides the error reported.
  model::Sample sample;
  sample.inputs = wrapMatrixData(d.n, d.dx, d.x, d.xStrides, "X");
  sample.outputs = wrapMatrixData(d.n, d.dy, d.y, d.yStrides, "Y");
  if (d.noise && d.noiseStrides)
    sample.supplementary.outputNoiseVariance =
        wrapMatrixData(d.n, d.dy, d.noise, d.noiseStrides, "output noise variance");
  if (d.weights && d.weightsStride)
    sample.supplementary.weights = wrapVectorData(d.n, d.weights, d.weightsStride, "weights");
  return sample;
}

void reportUtilityFailure(QXErrorDescriptionImpl** error) noexcept {
  if (!error) return;
  try {
    // Rethrows the exception in flight so that the handlers can sort it by type; with none in
    // flight this would end the program through std::terminate.
    throw;
  } catch (const ex::Exception&) {
    qx::storeError(error, qx::translateCurrentException());
  } catch (const std::bad_alloc&) {
    qx::storeError(error, qx::kCodeOutOfMemory, "Out of memory.");
  } catch (...) {
    qx::storeError(error, qx::kCodeInternal, "Internal error.");
  }
}

}  // namespace utilities
}  // namespace qxapprox
}  // namespace k4core
}  // namespace qv
