#pragma once
// Input domains of finished models: a box or an ellipsoid added to a model's domain, the
// domain of another model joined with it, balls cut out of the validity domain, and the
// domain taken away again. None of these changes the model given; each returns a new model
// owned by the caller that shares the given model's unchanged parts. An output clipping
// layer stays outermost: the domain goes below it.

#include "linalg/Matrix.h"
#include "linalg/Vector.h"
#include "tarn/model/SomeFunction.h"

#include <cstdint>

namespace qv {
namespace k4core {
namespace model {

// How a new domain joins the domain a model already has.
enum CombineOp : int32_t { CombineAnd = 0, CombineOr = 1 };

// The model limited also to the box [lower, upper]; the bounds of the categorical inputs
// are opened so that the box does not limit them.
SomeFunction* addBoxInputLimit(const SomeFunction* model, const linalg::Vector& lower, const linalg::Vector& upper,
                               CombineOp operation, const linalg::IndexVector& categorical);

// The model limited also to the unit ellipsoid of centre and quadratic; the categorical
// coordinates of the centre become NaN so that the ellipsoid ignores them.
SomeFunction* addEllipsoidInputLimit(const SomeFunction* model, const linalg::Vector& centre,
                                     const linalg::Matrix& quadratic, CombineOp operation,
                                     const linalg::IndexVector& categorical);

// The model limited also by the domain of source when source is a limited-input function
// itself; otherwise a plain copy of the model (its clipping and encoding layers rebuilt).
SomeFunction* combineInputDomain(const SomeFunction* model, const SomeFunction* source, CombineOp operation);

// The model with the balls (one centre per row, their radii, distances weighted by
// normalization) cut out of its validity domain.
SomeFunction* excludeBallsFromValidityDomain(const SomeFunction* model, const linalg::Matrix& centres,
                                             const linalg::Vector& radii, const linalg::Vector& normalization,
                                             const linalg::IndexVector& categorical);

// The model without its input domain: the first limited-input layer met from the outside,
// searched below the other layers and inside composite models when recursive. Null when
// nothing was removed, unless cloneIfUnchanged asks for a copy then.
SomeFunction* resetInputDomain(const SomeFunction* model, bool recursive, bool cloneIfUnchanged);

}  // namespace model
}  // namespace k4core
}  // namespace qv
