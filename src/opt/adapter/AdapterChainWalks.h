#pragma once
// Walks over an adapter chain and small helpers on what adapters hand out.

#include "opt/adapter/AdapterInterface.h"

#include <memory>

namespace qx::opt {

// Walks from the adapter down through the adapters it wraps; the first one that carries a
// solver assignment answers with its external flag (a problem of the caller's own may be
// noisy; the sub-problems solvers make are not). True when no adapter of the chain carries
// one, and for a null adapter.
bool isNoisyProblem(const std::shared_ptr<AdapterInterface>& adapter);
// The same walk; the answer of a problem view's support query.
bool adapterChainQuerySupport(const std::shared_ptr<AdapterInterface>& adapter);

// The gradient rows of the listed constraints, in list order, into out (emptied first); out
// stays empty when the list is empty or there are no gradients. A listed index outside the
// gradient rows throws Exception.
void activeConstraintRows(const ConstGradientPtr& gradients, const ActiveSet& active, GradientMatrix& out);

}  // namespace qx::opt
