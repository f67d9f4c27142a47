#pragma once
// The JSON form of a validation value, through any writer with the interface of a
// rapidjson writer: a number, an array of numbers (vector) or an array of rows (matrix).

#include "tarn/statistics/ValidationResult.h"

namespace qv {
namespace k4core {
namespace model {

// Writes every number; false when the writer refused any of them.
template <class Writer>
bool writeValidationValueJson(const ValidationValue& value, Writer& writer) {
  bool ok = true;
  const auto elements = [&](int64_t n, const double* p, int64_t stride) {
    ok = writer.StartArray() && ok;
    for (int64_t i = 0; i < n; ++i) ok = writer.Double(p[i * stride]) && ok;
    ok = writer.EndArray(static_cast<unsigned>(n)) && ok;
  };
  switch (value.index()) {
    case 0:
      return writer.Double(std::get<0>(value));
    case 1: {
      const linalg::Vector& v = std::get<1>(value);
      elements(v.size, v.data, v.stride);
      return ok;
    }
    default: {
      const linalg::Matrix& m = std::get<2>(value);
      ok = writer.StartArray() && ok;
      for (int64_t i = 0; i < m.rows; ++i) elements(m.cols, m.rowPtr(i), 1);
      ok = writer.EndArray(static_cast<unsigned>(m.rows)) && ok;
      return ok;
    }
  }
}

}  // namespace model
}  // namespace k4core
}  // namespace qv
