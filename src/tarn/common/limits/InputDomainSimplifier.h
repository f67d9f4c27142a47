#pragma once
// Simplification of input-domain formulas: postfix codes over input limits, rewritten by
// the laws of Boolean algebra (flattening, idempotence, absorption, complements, the
// distributive law and De Morgan's law) into a shorter equivalent.
//
// Codes (only the low 32 bits of each element are read, as a signed integer): i >= 0 the
// limit with index i, -1 and -2 the two binary operators (each the other's dual), -3 the
// negation, -4 the constant that absorbs -1 and is neutral for -2, -5 the constant that
// absorbs -2 and is neutral for -1; any other negative code is a leaf. Read as a domain
// formula of a limited-input function (-1 and, -2 or), -4 is the empty domain and -5 the
// whole input space.

#include "linalg/Vector.h"

namespace qv {
namespace k4core {
namespace model {

// The simplified codes as a new contiguous vector; codes itself (sharing its buffer) when
// nothing shorter was found, when the expression is malformed, or when the result would hold
// a constant or a leaf that is not a limit index of codes; an empty vector when the
// expression reduces to the constant -5 (the whole input space of a domain formula).
linalg::IndexVector simplifyInputDomainExpression(const linalg::IndexVector& codes);

}  // namespace model
}  // namespace k4core
}  // namespace qv
