#pragma once
// The kernels of a trained HDA model by kind, through the normalisation, concatenation,
// averaging, error-prediction and input or output wrappers around its collections.

#include <cstddef>
#include <map>

namespace qv {
namespace k4core {
namespace model {

class SomeFunction;

enum class KernelType : int { Sigmoid = 0, Linear = 1, Gaussian = 2, Constant = 3 };

// Adds the output counts of every sigmoid, linear, radial-basis and constant collection of
// the model to the map. Any other part (a null one too) raises NotImplementedException
// "Unsupported kernel function has found"; what was counted before stays counted.
void countKernels(const SomeFunction* model, std::map<KernelType, std::size_t>& counts);

}  // namespace model
}  // namespace k4core
}  // namespace qv
