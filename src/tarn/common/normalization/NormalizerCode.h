#pragma once
// The generated routine that the data normalizers share: the C99 conversion of a gradient
// matrix between the data scale and the normalized scale of a model's inputs and outputs.

#include "linalg/Vector.h"

#include <cstdint>
#include <functional>
#include <string>

namespace qv {
namespace k4core {
namespace model {

class HRFWriter;

namespace details {

struct GradientConversion {
  // Dimensions and retained columns (ascending) of the input and output normalizers.
  int64_t inputSize;
  const linalg::IndexVector& inputUsed;
  int64_t outputSize;
  const linalg::IndexVector& outputUsed;
  // The factor of the entry for data output f and data input x.
  std::function<double(int64_t f, int64_t x)> factor;
  // The text of a factor.
  std::function<std::string(double)> format;
  // A blank line after the stride declarations.
  bool blankLineAfterStrides;
};

// Declares gradIn, gradInFMajor, gradOut and gradOutFMajor and writes the statements:
// forward (apply), gradOut(i, j) = factor(f, x) * gradIn(f, x) over the retained output i
// and input j (data columns f and x); reverse, gradOut(g, k) over every data output g and
// input k, "NAN" for an input listed in nanInputs, "0." for a dropped input or output,
// otherwise factor(g, k) * gradIn at their retained positions. A writer that is not C99
// raises NotImplementedException; an entry of nanInputs outside [0, inputSize)
// WrongArgumentException. Returns what the writer's finishFunction returns.
std::string writeGradientConversion(bool apply, const GradientConversion& conversion, HRFWriter& writer,
                                    const linalg::IndexVector& nanInputs);

// What the Octave routine of a normalizer is made of: in reverse, every component starts
// at reverseBias (n entries) and the used ones get reverseInput .* reverseGain (used
// order); forward, the used components are forwardPrefix + (input - forwardBias) .*
// forwardGain (used order). A replicator copies forward.
struct OctaveNormalizerText {
  const linalg::IndexVector& used;
  bool replicator;
  linalg::Vector reverseBias;
  linalg::Vector reverseGain;
  std::string reverseInput;
  linalg::Vector forwardBias;
  linalg::Vector forwardGain;
  std::string forwardPrefix;
};

// Declares the Octave arguments and constants and returns the body.
std::string writeOctaveNormalizer(bool apply, const OctaveNormalizerText& text, HRFWriter& writer);

// Declares the C99 arguments X and Y of a normalizer routine of n unscaled and m
// normalized components (the unscaled side is X when applying) and returns the
// statements copying X to Y over n components.
std::string declareCNormalizerArguments(bool apply, int64_t n, int64_t m, HRFWriter& writer);
std::string copyStatements(int64_t n);
// The C99 statements of a reverse map: for every unscaled component i, "  Y[i * incY] = "
// then constant(i), then term(k, i) when i is the k-th used component, then ";".
std::string reverseStatements(int64_t n, const linalg::IndexVector& used,
                              const std::function<std::string(int64_t)>& constant,
                              const std::function<std::string(int64_t k, int64_t i)>& term);

// Copies of a vector's entries at the given indices, in their order.
linalg::Vector entriesAt(const linalg::Vector& values, const linalg::IndexVector& indices);

}  // namespace details
}  // namespace model
}  // namespace k4core
}  // namespace qv
