#pragma once
// The far field of a model that continues affinely beyond its data, in its generated code:
// at a point with an infinite input and no NaN, the model's value at a probe where every
// input beyond the probe distance sits at that distance (of its sign), plus the slope there
// times the rest of the way to the input (nothing for a zero slope); the derivatives are
// the slopes at the probe. The probe distance is 2^64 times the largest of the scale and
// the magnitudes of the finite inputs, at most limit.

#include <cstdint>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace codegen {

struct FarField {
  int64_t inputs = 0, outputs = 0;
  double scale = 1.0, limit = 0.0;
  // The inputs the model reads (empty: all): only they decide whether a point is far, and
  // only their magnitudes enter the probe distance.
  std::vector<int64_t> used;
  // The derivatives by the inputs within the probe distance are NaN where the value is
  // not finite.
  bool unknownSlopes = false;
};

// C99 statements for a routine of the standard arguments (X, incX, F, incF, gradF, ldGradF,
// options): at such a point they answer through core, a routine of the same arguments
// that evaluates the model at finite points, and return.
std::string farFieldC99(const FarField& field, const std::string& core);
// C# statements for a method (X, F, dFdX): at such a point they answer through core, a
// method of the same arguments, and return true.
std::string farFieldCSharp(const FarField& field, const std::string& core);
// Octave statements for a routine of input (inputs by points) after output holds the
// values of core (a routine of the values alone) at every point: the columns of such
// points get the far field, the slopes taken as differences between the probe and twice
// it along each input beyond the probe distance (a difference within the rounding of the
// values is no slope).
std::string farFieldOctave(const FarField& field, const std::string& core);

}  // namespace codegen
}  // namespace model
}  // namespace k4core
}  // namespace qv
