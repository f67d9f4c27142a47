#pragma once
// Pieces of the C# classes of the co-kriging and the multi-fidelity calculators: the
// normalization methods, the copy of the normalized results into the caller's units, and
// the standard deviations and their gradients in the caller's units.

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

namespace qv {
namespace k4core {
namespace model {
class AlienCodeGenerator;
class StdDataNormalizer;
namespace GP {
namespace details {

// The methods that normalize the input and denormalize the output and its gradient under
// the names given; a name is emptied when its method is not needed (identity). Returns the
// statement that declares normalizedX.
std::string csharpNormalizations(AlienCodeGenerator& generator, const StdDataNormalizer& in,
                                 const StdDataNormalizer& out, std::string& normalize, std::string& outputName,
                                 std::string& gradientName);

// normalizedF and normalizedGradF (m used outputs) into F and dFdX through the methods, or
// copied where a name is empty; test is "if" or "if ".
void csharpDenormalizedResults(std::ostream& body, const std::string& test, const std::string& outputName,
                               const std::string& gradientName, int64_t m);

// The square roots of the normalized variances in normalizedF (their gradients in
// normalizedGradF) in the caller's units: output r times its deviation, gradient entry
// (r, c) factor(r, c) times the normalized one over the deviation, zero for a zero
// deviation; outputs and inputs the normalizers drop get NaN.
void csharpDeviationsInCallerUnits(std::ostream& body, AlienCodeGenerator& generator, const StdDataNormalizer& out,
                                   const StdDataNormalizer& in, const std::function<double(int64_t, int64_t)>& factor);

}  // namespace details
}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
