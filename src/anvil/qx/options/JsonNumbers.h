#pragma once
// The one rule of the information documents for numbers JSON cannot hold: NaN and the
// infinities are written as null.

#include <cmath>

namespace qv {
namespace k4core {
namespace qx {

// Replaces every NaN or infinite number in the JSON value (a rapidjson value), at any
// depth, by null.
template <class Value>
void replaceNonFiniteNumbers(Value& v) {
  if (v.IsDouble() && !std::isfinite(v.GetDouble())) {
    v.SetNull();
  } else if (v.IsArray()) {
    for (auto& e : v.GetArray()) replaceNonFiniteNumbers(e);
  } else if (v.IsObject()) {
    for (auto& m : v.GetObject()) replaceNonFiniteNumbers(m.value);
  }
}

}  // namespace qx
}  // namespace k4core
}  // namespace qv
