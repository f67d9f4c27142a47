#pragma once
// Operations on what is known about the values of a model's inputs and outputs: the check
// that opens every variableInfo query, and the intersection and union with which models
// built from parts combine the answers of their parts.

#include "tarn/model/SomeFunction.h"

#include <cstdint>

namespace qv {
namespace k4core {

// Raises WrongArgumentException unless causality is Input or Output and index lies in
// [0, sizeX) or [0, sizeF) respectively.
void validateVariableInfoParameters(model::SomeFunction::VariableCausality causality, int64_t index, int64_t sizeX,
                                    int64_t sizeF);

// The values allowed by both descriptions, and any value that one of them allows. Both
// must describe the same variable (causality and index).
model::SomeFunction::VariableInfo intersectVariableInfo(const model::SomeFunction::VariableInfo& a,
                                                        const model::SomeFunction::VariableInfo& b);
model::SomeFunction::VariableInfo unionVariableInfo(const model::SomeFunction::VariableInfo& a,
                                                    const model::SomeFunction::VariableInfo& b);

// The elements of x present in y, in x's order with repeats (a copy of x when the two are
// equal element by element); empty when either is empty.
linalg::Vector intersectValueSets(const linalg::Vector& x, const linalg::Vector& y);
// All of x in its order, then the elements of y not present in x, in y's order.
linalg::Vector uniteValueSets(const linalg::Vector& x, const linalg::Vector& y);

}  // namespace k4core
}  // namespace qv
