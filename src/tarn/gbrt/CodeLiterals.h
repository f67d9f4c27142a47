#pragma once
// Literals of single-precision values in the generated code of tree ensembles.

#include "tarn/codegen/CodeStream.h"
#include "tarn/codegen/Literals.h"

#include <boost/format.hpp>

#include <cmath>
#include <string>

namespace qv {
namespace k4core {
namespace model {
namespace GBRT {

// Octave: "Inf", "-Inf", "NaN", else 9 significant digits.
inline std::string octaveFloatLiteral(float v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "Inf" : "-Inf";
  return (model::codegen::classicFormat("%1$.9g") % static_cast<double>(v)).str();
}

// C: 9 significant digits with the suffix "f".
inline std::string cFloatLiteral(double v) { return codegen::formatFloatLiteral(static_cast<float>(v)); }

}  // namespace GBRT
}  // namespace model
}  // namespace k4core
}  // namespace qv
