#pragma once
// What the C99/Octave and the C# writers of the tensored GP calculator derive from it
// while writing: the grid strides of the factors, the derivative plan of every factor, the
// output groups of equal total noise with their noise and magnitudes, and where each
// input sits.

#include "linalg/IndexVector.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace GP {

class TensoredGPCalculator;

namespace details {

struct TensoredCodeShape {
  // One entry of a factor's derivative plan: the input and its column in the factor, or -1
  // when the input belongs to an earlier factor.
  struct PlanEntry {
    int64_t input;
    int64_t position;
  };

  int64_t sizeX = 0, sizeF = 0, gridSize = 1;
  std::vector<int64_t> counts, strides, widths;
  std::vector<std::vector<PlanEntry>> plans;
  // The factor and the column of each input.
  std::vector<std::size_t> factorOf;
  std::vector<int64_t> positionOf;
  std::vector<linalg::IndexVector> groups;
  // Per group: the total noise; per output: exp(2 c) and exp(c).
  std::vector<double> groupNoise, variance, deviation;

  explicit TensoredCodeShape(const TensoredGPCalculator& c);

  using ArrayName = std::function<std::string(std::size_t factor)>;
  // Generated code: the grid entry at the index text of the product of the factor arrays
  // array(f); with an input given, that input's factor reads the input's row of
  // derivative(f) instead (derivative(f)[column][i]).
  std::string product(const std::string& index, const ArrayName& array) const;
  std::string product(const std::string& index, const ArrayName& array, int64_t input,
                      const ArrayName& derivative) const;
};

}  // namespace details
}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
