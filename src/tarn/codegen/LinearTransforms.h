#pragma once
// Coordinate-wise affine transforms between a caller's variables and a model's
// normalized variables, and the C# methods that apply them to values, accuracy estimates
// and gradients; with the small text routines many C# exporters share.

#include "tarn/codegen/AlienCodeGenerator.h"

#include <cstdint>
#include <functional>
#include <string>

namespace qv {
namespace k4core {
namespace model {
namespace codegen {

// Position k of the transformed vector is bias[k] + (v[indices[k]] - shift[indices[k]])
// * scale[indices[k]]; an empty bias or shift counts as zeros. bias is the center on the
// normalized side (one per position), shift the center on the raw side (one per raw
// variable); scale has one entry per raw variable. The record shares the storage of the
// arrays it is built from and copies no elements.
struct ScalingTransform {
  linalg::IndexVector indices;
  linalg::Vector bias;
  linalg::Vector shift;
  linalg::Vector scale;
  // The transform changes nothing: identity indices, every scale 1, no non-zero shift or
  // bias (a NaN counts as non-zero).
  bool isIdentity = true;
  // Position k is variable k for every k and there are as many scales as positions.
  bool hasIdentityIndices = true;

  ScalingTransform(const linalg::IndexVector& indices, const linalg::Vector& shift, const linalg::Vector& scale,
                   const linalg::Vector& bias);
};

enum class TransformMethod : int {
  NormalizeInput = 0,       // caller's inputs to the model's normalized inputs
  TransformOutput = 1,      // model outputs to caller's outputs
  TransformAE = 2,          // model accuracy estimates to caller's ones
  TransformGradient = 3,    // model gradient to caller's gradient
  TransformAEGradient = 4,  // model accuracy-estimate gradient to caller's one
};

// Writes the method of the kind through the generator under the given name and stores
// the text calling it in name. Returns false, writing nothing, when the method would
// change nothing (an identity transform; the AE gradient is always written).
// undefinedInputs: raw inputs whose gradient entries are written as NaN. Throws
// NotImplementedException for a generator of another language than C# and
// WrongArgumentException for an unknown kind.
bool generateLinearTransformMethod(AlienCodeGenerator& generator, TransformMethod kind, std::string& name,
                                   const ScalingTransform& input, const ScalingTransform& output,
                                   const linalg::IndexVector& undefinedInputs);

// C# expression of the dot product of the first count elements of two arrays.
std::string dotProduct(int64_t count, const std::string& left, const std::string& right);
// prefix + "{ " + the elements + " }" + suffix, every element after the first on a line
// of its own, its ", " under the opening brace.
std::string arrayInitializer(const std::string& prefix, const std::string& suffix, int64_t count,
                             const std::function<std::string(int64_t)>& element);
// Every line of text (a last one without a line feed too, when not empty) prefixed with
// count blanks.
std::string indentText(const std::string& text, int count);

}  // namespace codegen
}  // namespace model
}  // namespace k4core
}  // namespace qv
