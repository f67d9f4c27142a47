#pragma once
// Pieces of the C# class of a Gaussian-process calculator that the full and the sparse
// calculator write alike: counted loops, nested model classes, the noise model's
// evaluation and its part of the estimate and its gradient, the smoothing penalty of the
// prior covariance, and the covariances and buffers the estimate starts from.

#include "tarn/codegen/Loops.h"

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

namespace qv {
namespace k4core {
namespace model {
class AlienCodeGenerator;
class SomeFunction;
class StdDataNormalizer;
namespace GP {
class CovarianceCalculator;
namespace details {

using CSharpPass = std::function<void(const std::string& prefix, const std::string& index)>;

// A counted loop of generated C# from 0 to end (writeLoop).
void csharpLoop(std::ostream& out, const char* variable, int64_t end, codegen::LoopUnwind mode,
                const std::string& indent, const CSharpPass& pass);

// Writes a nested model's class (unless an identical one exists) and returns the name the
// generator gives it; a model that cannot write C# is refused.
std::string exportComponent(AlienCodeGenerator& generator, const SomeFunction& model, const std::string& requested);

// Writes a covariance function's class under the requested name (unless an identical one
// exists) and returns the text that calls it; rows: the class of exportRowModel.
std::string exportCovarianceClass(AlienCodeGenerator& generator, const CovarianceCalculator& covariance,
                                  const std::string& requested, bool rows = false);

// A counted loop of generated C# from begin to end.
void csharpLoop(std::ostream& out, const char* variable, int64_t begin, int64_t end, codegen::LoopUnwind mode,
                const std::string& indent, const CSharpPass& pass);

// Evaluates the noise model (q outputs) through noiseMethod into logPredictedNoise and its
// gradient, returning false when it fails.
std::string csharpNoiseEvaluation(const std::string& noiseMethod, int64_t q);

// The covariances with the n points without gradients (the branch without dFdX) and the
// buffers of the cross covariances and of the m estimates.
void csharpCrossCovarianceBuffers(std::ostream& body, const std::string& covarianceMethod, int64_t n, int64_t m);

// The declaration of dXdZ, the deviations of the d used inputs.
std::string csharpInputDeviations(AlienCodeGenerator& generator, const StdDataNormalizer& inputs, int64_t d);

// The noise predicted for output i, bounded by its cutoff.
std::string csharpPredictedNoise(const std::string& indent, const std::string& i);

// The noise model's part of the estimate's gradient of output i (d inputs), below the
// cutoff.
void csharpNoiseGradient(std::ostream& body, const std::string& indent, const std::string& i, int64_t d,
                         const std::string& deviations);

// The smoothing penalty of a prior covariance entry: "%1%" the entry, "%2%" the index of
// the second point; share of the covariance goes to the smoothing term of the d inputs.
std::string csharpSmoothingPenalty(AlienCodeGenerator& generator, double share, double smoothingCovarianceScale,
                                   int64_t d);

}  // namespace details
}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
