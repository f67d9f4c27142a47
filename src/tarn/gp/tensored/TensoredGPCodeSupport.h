#pragma once
// What the C99/Octave and the C# writers of the tensored GP calculator derive from it
// while writing: the grid strides of the factors, the derivative plan of every factor, the
// output groups of equal total noise with their noise and magnitudes, and where each
// input sits.

#include "linalg/IndexVector.h"

#include <cstdint>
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
};

}  // namespace details
}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
