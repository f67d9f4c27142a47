#pragma once
// The technique of one tensor factor, as the tensor decompositions of the training options
// name it.

#include <string>

namespace qv {
namespace k4core {
namespace model {

enum class TensorApproximationTechnique : int {
  Auto = 0,
  BSPL = 1,
  GP = 2,
  HDA = 3,
  LR0 = 4,
  LR = 5,
  DV = 6,
  SGP = 7,
  PLA = 8,
};

// The short text of a factor technique: "Auto", "BSPL", "GP", "HDA", "LR0", "LR", "DV",
// "SGP", "PLA", and "???" for any other value.
std::string techniqueName(TensorApproximationTechnique technique);

}  // namespace model
}  // namespace k4core
}  // namespace qv
