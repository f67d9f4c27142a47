#pragma once
// The search for a constant shift b of a model's inputs under which the model best
// reproduces a sample: b minimises the mean squared error of f(x + b) against the sample's
// outputs. A multi-start search: Latin hypercube guesses inside the bias bounds, from each
// a bounded annealing run and an unbounded conjugate-gradient run, all guesses on the
// worker pool, then one conjugate-gradient refinement of the best bias.

#include "core/ILog.h"
#include "core/PortableComPtr.h"
#include "linalg/Matrix.h"
#include "linalg/Vector.h"

#include <string>

namespace qv {
namespace k4core {
namespace model {

class SomeFunction;

struct FindModelInputBiasParameters {
  // The model's name in the objective's label; empty: "model".
  std::string name;
  // Receives the progress lines at the debug level; may be null.
  vex::qx::PortableComPtr<vex::qx::ILog> logger;
  // 1 to 5: loosens the conjugate-gradient tolerances by powers of 5.
  int accelerationLevel = 1;
  // Seeds the guesses and every annealing run; not positive: from the clock.
  int seed = 0;
  // Bias bounds: empty (minus and plus each input column's range), one value for every
  // input, or one per input; a lower bound above the upper one is swapped.
  linalg::Vector lowerBounds;
  linalg::Vector upperBounds;
};

// The bias, one entry per model input, for the sample X (points in rows) and F (its
// outputs). The model is only evaluated, from several threads at once. Sizes that do not
// match the model, unequal row counts, a sample without points, an acceleration level
// outside 1 .. 5 and bounds of another length are a WrongArgumentException.
linalg::Vector findModelInputBias(const linalg::Matrix& X, const linalg::Matrix& F, const SomeFunction& model,
                                  const FindModelInputBiasParameters& params);

// A copy of the model that evaluates f(x + b) for the bias found, owned by the caller.
SomeFunction* createInputBiasedModel(const linalg::Matrix& X, const linalg::Matrix& F, const SomeFunction& model,
                                     const FindModelInputBiasParameters& params);

}  // namespace model
}  // namespace k4core
}  // namespace qv
