/*
 * Writes the C# fragments that surround a generated calculator's normalized arithmetic: scaling
 * the input on the way in, and bringing values, gradients and deviations back to the caller's
 * units. The fragments meet through fixed variable names, normalizedX, normalizedF and
 * normalizedGradF, which the code generated between them has to use. Transform names left empty by
 * the first function tell the second to emit plain copies. Deviations take their own path, since
 * they scale without a shift and their gradient needs a division.
 */
#include "tarn/gp/multifidelity/MultiFidelityCSharp.h"

#include "linalg/IndexVector.h"
#include "tarn/codegen/AlienCodeGenerator.h"
#include "tarn/codegen/LinearTransforms.h"
#include "tarn/common/normalization/StdDataNormalizer.h"
#include "tarn/gp/GPCalculatorCSharpSupport.h"
#include "tarn/gp/GPCalculatorCodeSupport.h"

#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace GP {
namespace details {

using codegen::TransformMethod;

// Generates up to three transform methods and returns the statement declaring normalizedX. An
// empty outputName or gradientName reports that no such transform was generated. Without an input
// transform normalizedX is the caller's X itself, so generated code must not write to it.
std::string csharpNormalizations(AlienCodeGenerator& g, const StdDataNormalizer& in, const StdDataNormalizer& out,
                                 std::string& normalize, std::string& outputName, std::string& gradientName) {
  const bool normalized =
      codegen::generateStdNormalizationTransform(g, TransformMethod::NormalizeInput, normalize, in, out,
                                                 linalg::IndexVector());
  if (!codegen::generateStdNormalizationTransform(g, TransformMethod::TransformOutput, outputName, in, out,
                                                  linalg::IndexVector()))
    outputName.clear();
  if (!codegen::generateStdNormalizationTransform(g, TransformMethod::TransformGradient, gradientName, in, out,
                                                  linalg::IndexVector()))
    gradientName.clear();
  return normalized ? "double[] normalizedX = " + normalize + "(X);\n" : std::string("double[] normalizedX = X;\n");
}

// The test argument is the text placed before each parenthesized null check, so the caller decides
// how the condition opens.
void csharpDenormalizedResults(std::ostream& b, const std::string& test, const std::string& outputName,
                               const std::string& gradientName, int64_t m) {
  // For dFdX one pass assigns a whole row, so the same loop over m outputs serves both arrays.
  const auto copy = [&](const char* to, const char* from) {
    csharpLoop(b, "i", m, codegen::LoopUnwind::Auto, "  ", [&](const std::string& pi, const std::string& i) {
      b << pi << to << "[" << i << "] = " << from << "[" << i << "];\n";
    });
  };
  b << "\n" << test << "(F != null) {\n";
  if (!outputName.empty())
    b << "  " << outputName << "(normalizedF, F);\n";
  else
    copy("F", "normalizedF");
  b << "}\n\n" << test << "(dFdX != null) {\n";
  if (!gradientName.empty())
    b << "  " << gradientName << "(normalizedGradF, dFdX);\n";
  else
    copy("dFdX", "normalizedGradF");
  b << "}\n\n";
}

void csharpDeviationsInCallerUnits(std::ostream& b, AlienCodeGenerator& g, const StdDataNormalizer& out,
                                   const StdDataNormalizer& in, const std::function<double(int64_t, int64_t)>& factor) {
  // These map a caller's index to its place in the normalized arrays, negative when it has none.
  // With an output map of 0, -1, 1, F[0] reads normalizedF[0], F[1] becomes NaN and F[2] reads
  // normalizedF[1].
  const std::vector<int64_t> outputIndex = effectiveIndices(out), inputIndex = effectiveIndices(in);
  b << "if(F != null) {\n";
  for (int64_t r = 0; r < out.size(); ++r) {
    const int64_t i = outputIndex[static_cast<size_t>(r)];
    if (i < 0)
      b << "  F[" << r << "] = Double.NaN;\n";
    else
      b << "  F[" << r << "] = " << g.formatDouble(out.deviation()[r]) << " * normalizedF[" << i << "];\n";
  }
  b << "}\nif(dFdX != null) {\n  BLASX.initialize(" << in.size() << ", dFdX, 0.0);\n";
  for (int64_t r = 0; r < out.size(); ++r)
    for (int64_t c = 0; c < in.size(); ++c) {
      const int64_t i = outputIndex[static_cast<size_t>(r)], j = inputIndex[static_cast<size_t>(c)];
      // A missing output or input has no normalized entry to read, and its negative index must not
      // reach the generated code.
      if (i < 0 || j < 0) {
        b << "  dFdX[" << r << "][" << c << "] = Double.NaN;\n";
        continue;
      }
      // Dividing by the deviation is the chain rule of a square root, with factor supplying the
      // constant and units for the caller's r and c. With factor 0.5, gradient 3 and deviation 2
      // the result is 0.75. A zero deviation yields 0.0 instead of a division by zero.
      b << fillNumbered(
          "  dFdX[%1%][%2%] = (normalizedF[%3%] == 0.0) ? 0.0 : (%5% * normalizedGradF[%3%][%4%] / "
          "normalizedF[%3%]);\n",
          {std::to_string(r), std::to_string(c), std::to_string(i), std::to_string(j),
           g.formatDouble(factor(r, c))});
    }
  b << "}\n";
}

}  // namespace details
}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
