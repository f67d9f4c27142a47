#pragma once
// The transformation of one model output: applied to the training outputs before training
// and inverted when the model is evaluated. Stored in model files by value; the two
// negative values only occur in requests.

#include <cstdint>

namespace qv {
namespace k4core {
namespace model {

enum class OutputTransformation : int32_t {
  Any = -2,   // request only: no preference
  Auto = -1,  // request only: chosen by a test on the training sample
  None = 0,
  Lnp1 = 1,   // signed logarithm of one plus the magnitude
  Expm1 = 2,  // its inverse
  Log = 3,    // logarithm above a single bound
  Exp = 4,    // its inverse
  Logit = 5,  // logit between two bounds
  Sigmoid = 6,
};

}  // namespace model
}  // namespace k4core
}  // namespace qv
