// The exported readers of the validation results a model stores: per type the count of
// named values, their names and shapes, and their numbers and not-available masks read
// into the caller's n-dimensional arrays, which are described by extents and byte strides.

#include "anvil/QXApprox.h"
#include "anvil/approx/model/ModelCFrame.h"
#include "anvil/approx/model/ValidationResultReaders.h"
#include "anvil/approx/model/QXApproxModelImpl.h"
#include "tarn/statistics/StatisticsType.h"
#include "toolbox/exception/Exception.h"

#include <cstdint>
#include <cstring>
#include <variant>

namespace qx = qv::k4core::qx;
namespace ex = qv::toolbox::exception;
namespace qa = qv::k4core::qxapprox;
using qa::modelCall;
using qv::k4core::linalg::Matrix;
using qv::k4core::linalg::Vector;

namespace {

// The entry of a list and index; a missing one is an internal error.
const qv::k4core::model::ValidationEntry& lookup(const ValidationValues* list, size_t index) {
  if (!list || index >= list->size()) throw qa::InternalFailure();
  return (*list)[index];
}

const ValidationValues* listOf(const QXApproxModelImpl& model, int32_t type) {
  const auto it = model.validationResults.find(type);
  return it == model.validationResults.end() ? nullptr : it->second.get();
}

// The element offsets of a value read into the caller's array: element (i) or (i, j) at
// row * i + col * j, in units of the given byte step. Shapes must match the value
// (InternalFailure otherwise); ndim 0 reads a scalar.
struct ArrayShape {
  int64_t rows = 1, cols = 1;
};

ArrayShape matchShape(const ValidationValue& value, size_t ndim, const size_t* shape) {
  ArrayShape s;
  if (std::holds_alternative<double>(value)) {
    if (ndim != 0) throw qa::InternalFailure();
  } else if (const auto* v = std::get_if<Vector>(&value)) {
    if (ndim != 1 || shape[0] != static_cast<size_t>(v->size)) throw qa::InternalFailure();
    s.rows = v->size;
  } else {
    const Matrix& m = std::get<Matrix>(value);
    if (ndim != 2 || shape[0] != static_cast<size_t>(m.rows) || shape[1] != static_cast<size_t>(m.cols))
      throw qa::InternalFailure();
    s.rows = m.rows;
    s.cols = m.cols;
  }
  return s;
}

double element(const ValidationValue& value, int64_t i, int64_t j) {
  if (const auto* d = std::get_if<double>(&value)) return *d;
  if (const auto* v = std::get_if<Vector>(&value)) return (*v)[i];
  return std::get<Matrix>(value)(i, j);
}

void refuseStride() {
  QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(
               "The byte strides of an array of doubles must be multiples of 8."));
}

}  // namespace

namespace qv {
namespace k4core {
namespace qxapprox {

size_t resultCount(const ValidationValues* list) { return list ? list->size() : 0; }

void copyResultName(const ValidationValues* list, size_t index, char* buffer, size_t* size) {
  copyTextToBuffer(lookup(list, index).first, buffer, size);
}

void describeResultShape(const ValidationValues* list, size_t index, size_t* ndim, size_t* shape) {
  const ValidationValue& value = lookup(list, index).second;
  const size_t dims = value.index();
  if (shape) {
    if (*ndim < dims) throw InternalFailure();
    if (const auto* v = std::get_if<Vector>(&value)) shape[0] = static_cast<size_t>(v->size);
    if (const auto* m = std::get_if<Matrix>(&value)) {
      shape[0] = static_cast<size_t>(m->rows);
      shape[1] = static_cast<size_t>(m->cols);
    }
  }
  *ndim = dims;
}

void readResultData(const ValidationValues* list, size_t index, size_t ndim, const size_t* shape, const size_t* strides,
                    double* data) {
  const ValidationValue& value = lookup(list, index).second;
  const ArrayShape s = matchShape(value, ndim, shape);
  size_t step[2] = {0, 0};
  for (size_t d = 0; d < ndim; ++d) {
    if (strides[d] % sizeof(double) != 0) refuseStride();
    step[d] = strides[d] / sizeof(double);
  }
  for (int64_t i = 0; i < s.rows; ++i)
    for (int64_t j = 0; j < s.cols; ++j)
      data[step[0] * static_cast<size_t>(i) + step[1] * static_cast<size_t>(j)] = element(value, i, j);
}

void readResultMask(const ValidationValues* list, size_t index, size_t ndim, const size_t* shape, const size_t* strides,
                    void* mask, size_t itemSize) {
  const ValidationValue& value = lookup(list, index).second;
  const ArrayShape s = matchShape(value, ndim, shape);
  const size_t rowStride = ndim > 0 ? strides[0] : 0;
  const size_t colStride = ndim > 1 ? strides[1] : 0;
  auto* bytes = static_cast<unsigned char*>(mask);
  for (int64_t i = 0; i < s.rows; ++i)
    for (int64_t j = 0; j < s.cols; ++j) {
      unsigned char* item = bytes + rowStride * static_cast<size_t>(i) + colStride * static_cast<size_t>(j);
      std::memset(item, 0, itemSize);
      item[0] = qv::k4core::statistics::isMissingValue(element(value, i, j)) ? 0 : 1;
    }
}

}  // namespace qxapprox
}  // namespace k4core
}  // namespace qv

QX_API short QXApproxModelValidationResultCount(const QXApproxModelImpl* model, int32_t type, size_t* count,
                                                QXErrorDescriptionImpl** error) {
  if (!model || !count) return qx::wrongUsage<short>(error, 0);
  return modelCall(error, [&] { *count = qa::resultCount(listOf(*model, type)); });
}

QX_API short QXApproxModelValidationResultName(const QXApproxModelImpl* model, int32_t type, size_t index, char* buffer,
                                               size_t* size, QXErrorDescriptionImpl** error) {
  if (!model || !size) return qx::wrongUsage<short>(error, 0);
  return modelCall(error, [&] { qa::copyResultName(listOf(*model, type), index, buffer, size); });
}

QX_API short QXApproxModelValidationResultShape(const QXApproxModelImpl* model, int32_t type, size_t index,
                                                size_t* ndim, size_t* shape, QXErrorDescriptionImpl** error) {
  if (!model || !ndim) return qx::wrongUsage<short>(error, 0);
  return modelCall(error, [&] { qa::describeResultShape(listOf(*model, type), index, ndim, shape); });
}

QX_API short QXApproxModelReadValidationResultData(const QXApproxModelImpl* model, int32_t type, size_t index,
                                                   size_t ndim, const size_t* shape, const size_t* strides,
                                                   double* data, QXErrorDescriptionImpl** error) {
  if (!model || !data || (ndim != 0 && (!shape || !strides))) return qx::wrongUsage<short>(error, 0);
  return modelCall(error, [&] { qa::readResultData(listOf(*model, type), index, ndim, shape, strides, data); });
}

QX_API short QXApproxModelReadValidationResultMask(const QXApproxModelImpl* model, int32_t type, size_t index,
                                                   size_t ndim, const size_t* shape, const size_t* strides, void* mask,
                                                   size_t itemSize, QXErrorDescriptionImpl** error) {
  if (!model || !mask || itemSize == 0 || (ndim != 0 && (!shape || !strides))) return qx::wrongUsage<short>(error, 0);
  return modelCall(error,
                   [&] { qa::readResultMask(listOf(*model, type), index, ndim, shape, strides, mask, itemSize); });
}

QX_API short QXApproxModelIVResultCount(const QXApproxModelImpl* model, size_t* count, QXErrorDescriptionImpl** error) {
  return QXApproxModelValidationResultCount(model, InternalValidation, count, error);
}

QX_API short QXApproxModelIVResultName(const QXApproxModelImpl* model, size_t index, char* buffer, size_t* size,
                                       QXErrorDescriptionImpl** error) {
  return QXApproxModelValidationResultName(model, InternalValidation, index, buffer, size, error);
}

QX_API short QXApproxModelIVResultShape(const QXApproxModelImpl* model, size_t index, size_t* ndim, size_t* shape,
                                        QXErrorDescriptionImpl** error) {
  return QXApproxModelValidationResultShape(model, InternalValidation, index, ndim, shape, error);
}

QX_API short QXApproxModelReadIVResultData(const QXApproxModelImpl* model, size_t index, size_t ndim,
                                           const size_t* shape, const size_t* strides, double* data,
                                           QXErrorDescriptionImpl** error) {
  return QXApproxModelReadValidationResultData(model, InternalValidation, index, ndim, shape, strides, data, error);
}
