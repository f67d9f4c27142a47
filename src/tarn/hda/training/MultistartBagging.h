#pragma once
// Multistart bagging: basic approximators trained on the same problem from different seeds
// (and multistart iterations, which spread the initial radial-basis widths), kept in a
// pool ordered by their error over the whole sample; the result is the equal-weight
// average of the tuple of the best ones chosen greedily, or the single best one. The pool
// grows one approximator at a time while the tuple keeps improving.

#include "tarn/train/framework/ApproximationProblemDefinition.h"

#include <memory>

namespace qv {
namespace k4core {
namespace model {

class SomeFunction;

namespace HDA2 {

// With kernels requested ("/HDA/HDA/~NumberOfSimpleSigmoids" + "/HDA/HDA/~NumberOfRBF"
// not 0) and "/HDA/MultistartMax" above 1: "/HDA/MultistartMin" approximators (the
// initial model, when given, counting as the first) trained in parallel, then grown up to
// "/HDA/MultistartMax" while the best tuple improves by the factor "/HDA/minMultiImprove";
// a tuple takes a further member only when that improves it by "/HDA/minSetImprove".
// Records "/HDA/OUT/MultistartTupleSize" and "/HDA/OUT/OptimalError". Otherwise a clone of
// the initial model, or a basic approximator trained on the problem. With applySeedValue
// a non-zero "/HDA/SeedValue" seeds the first approximator. Equal errors rank by the
// approximator number. Null when no approximator could be trained. Owned by the caller.
SomeFunction* createBaggedApproximator(ApproximationProblemDefinition& problem,
                                       const std::shared_ptr<SomeFunction>& initial, bool applySeedValue);

// The bagging condition: kernels requested and more than one multistart approximator.
bool baggingApplies(const toolbox::options::OptionsMap& options);

}  // namespace HDA2
}  // namespace model
}  // namespace k4core
}  // namespace qv
