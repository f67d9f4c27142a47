/*
 * Reads a validation value, held as a number, a vector or a matrix, into arrays laid out by the
 * caller, and does small list work on records and statistics. A caller first asks for the shape,
 * then passes that dimension count and extents back with its own byte strides. The copy and the
 * mask both check this description against the value before they write, then share one element
 * walk that turns indices into byte offsets. The list functions filter records, name statistics
 * and count varying outputs without touching that layout.
 */
#include "tarn/statistics/ValidationValues.h"

#include "linalg/Kernels.h"

#include <cstring>
#include <string>

namespace qv {
namespace k4core {
namespace model {

namespace la = qv::k4core::linalg;
namespace st = qv::k4core::statistics;

namespace {

// The index of the held alternative doubles as the dimension count, so number, vector and matrix
// must stay alternatives 0, 1 and 2.
std::size_t dimensionsOf(const ValidationValue& value) { return value.index(); }

// Whether the caller's description is that of the value.
bool matches(const ValidationValue& value, std::size_t dimensions, const std::size_t* shape,
             const std::size_t* strides) {
  // Comparing the counts first means the std::get calls below ask only for the alternative really
  // held, so they cannot throw.
  if (dimensions != dimensionsOf(value)) return false;
  if (dimensions == 0) return true;
  // A number has returned by now, so null shape and strides are accepted for it alone.
  if (!shape || !strides) return false;
  if (dimensions == 1) return shape[0] == static_cast<std::size_t>(std::get<1>(value).size);
  const la::Matrix& m = std::get<2>(value);
  return shape[0] == static_cast<std::size_t>(m.rows) && shape[1] == static_cast<std::size_t>(m.cols);
}

// Calls visit(element, byte offset) for every element of a matching value.
template <class Visit>
void forEachElement(const ValidationValue& value, const std::size_t* strides, Visit visit) {
  switch (value.index()) {
    case 0:
      visit(std::get<0>(value), std::size_t(0));
      break;
    case 1: {
      const la::Vector& v = std::get<1>(value);
      for (int64_t i = 0; i < v.size; ++i) visit(v[i], static_cast<std::size_t>(i) * strides[0]);
      break;
    }
    default: {
      const la::Matrix& m = std::get<2>(value);
      for (int64_t i = 0; i < m.rows; ++i)
        for (int64_t j = 0; j < m.cols; ++j)
          visit(m(i, j), static_cast<std::size_t>(i) * strides[0] + static_cast<std::size_t>(j) * strides[1]);
    }
  }
}

}  // namespace

bool validationValueShape(const ValidationValue& value, std::size_t& dimensions, std::size_t* shape) {
  const std::size_t n = dimensionsOf(value);
  if (shape) {
    // The capacity is tested before any write, so a refused call leaves both dimensions and shape
    // as they were.
    if (dimensions < n) return false;
    if (n == 1) shape[0] = static_cast<std::size_t>(std::get<1>(value).size);
    if (n == 2) {
      shape[0] = static_cast<std::size_t>(std::get<2>(value).rows);
      shape[1] = static_cast<std::size_t>(std::get<2>(value).cols);
    }
  }
  dimensions = n;
  return true;
}

bool copyValidationValueData(const ValidationValue& value, std::size_t dimensions, const std::size_t* shape,
                             const std::size_t* strides, double* out) {
  if (!out || !matches(value, dimensions, shape, strides)) return false;
  auto* bytes = reinterpret_cast<unsigned char*>(out);
  // Strides are in bytes and need not be multiples of 8, so memcpy stores each double where a
  // plain assignment could be misaligned.
  forEachElement(value, strides, [&](double v, std::size_t offset) { std::memcpy(bytes + offset, &v, sizeof v); });
  return true;
}

bool validationValueMask(const ValidationValue& value, std::size_t dimensions, const std::size_t* shape,
                         const std::size_t* strides, void* out, std::size_t itemSize, uint16_t code) {
  if (!out || !matches(value, dimensions, shape, strides)) return false;
  auto* bytes = static_cast<unsigned char*>(out);
  forEachElement(value, strides, [&](double v, std::size_t offset) {
    // With an item size of 0 nothing is written, yet a matching description still gives true.
    if (itemSize == 0) return;
    std::memset(bytes + offset, 0, itemSize);
    bytes[offset] = st::nanMark(v) == static_cast<int32_t>(code) ? 0 : 1;
  });
  return true;
}

ValidationResult& removeDatasetValidationEntries(ValidationResult::const_iterator first,
                                                 ValidationResult::const_iterator last, ValidationResult& target) {
  for (; first != last; ++first) {
    const std::string& name = first->first;
    if (name == CrossValidation::kValidationInputName || name == CrossValidation::kValidationOutputName ||
        name == CrossValidation::kPredictedOutputName)
      continue;
    // The range must not lie in target, because appending may move its entries and invalidate the
    // iterators.
    target.push_back(*first);
  }
  return target;
}

ValidationResult statisticsValidationResult(const ErrorStatistics& statistics) {
  ValidationResult record;
  record.reserve(statistics.size());
  for (const auto& s : statistics) record.emplace_back(st::getStatisticsName(s.first, false), s.second);
  return record;
}

int64_t countVaryingOutputs(const la::Matrix& outputs, const ErrorStatistics& statistics) {
  const la::Vector* range = nullptr;
  const la::Vector* min = nullptr;
  const la::Vector* max = nullptr;
  // The loop has no early exit, so a later entry of the same kind replaces an earlier one.
  for (const auto& s : statistics) {
    if (s.first == st::Range) range = &s.second;
    if (s.first == st::Min) min = &s.second;
    if (s.first == st::Max) max = &s.second;
  }
  la::Vector r;
  if (range && range->size > 0) {
    r = *range;
  } else if (min && max && min->size > 0 && max->size > 0) {
    // The subtraction works on a clone, so the Max vector in the caller's list keeps its values.
    r = max->clone();
    for (int64_t i = 0; i < r.size && i < min->size; ++i) r[i] -= (*min)[i];
  } else if (outputs.rows > 0 && outputs.cols > 0) {
    const la::Matrix hi = la::columnwiseMax(outputs), lo = la::columnwiseMin(outputs);
    r = la::Vector(outputs.cols);
    for (int64_t j = 0; j < outputs.cols; ++j) r[j] = hi(0, j) - lo(0, j);
  }
  int64_t varying = 0;
  // NaN == 0 is false, so the negated test counts a NaN range as varying.
  for (int64_t i = 0; i < r.size; ++i)
    if (!(r[i] == 0)) ++varying;
  return varying;
}

}  // namespace model
}  // namespace k4core
}  // namespace qv
