#pragma once
// Parameter sets of the inputs-encoding wrapper written out in its tests.

#include "tarn/common/layers/TestVectors.h"
#include "tarn/common/input/InputsEncodingWrapper.h"

#include <cstdint>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace testing {

// A set in the given form.
inline InputsEncodingWrapper::InputsEncodingParameters makeSet(const std::vector<int64_t>& variables,
                                                               Encoding::Type type, const linalg::Matrix& mapping) {
  InputsEncodingWrapper::InputsEncodingParameters s;
  s.variables = ivec(variables);
  s.type = type;
  s.mapping = mapping;
  return s;
}

}  // namespace testing
}  // namespace model
}  // namespace k4core
}  // namespace qv
