#pragma once
// The command line of a Delaunay run of Qhull, and the check of the option text handed to it.

#include <cstdint>
#include <string>

namespace qv {
namespace k4core {
namespace model {
namespace qhull {

// "qhull d " and then, each followed by one blank, the distinct words of options in
// byte order, with the defaults Qbb Qc Qz T1 (and Qx from five dimensions on) when there
// are none; furthestSite swaps Qz for Qu; Qt is always added unless QJ is there. Bounding
// options (QbB, Qb<k>:<v>, QB<k>:<v>) never reach Qhull; Qbb does.
std::string composeQhullCommand(const std::string& options, int64_t dimension, bool furthestSite);

// Raises the invalid-value failure of the option named optionName unless every word of
// text is a precision or output-control flag (families Q, C, A, E, R, U, V, W, P, written
// with letters, digits, signs and points) or a plain number after a flag: trace flags
// (the T family, some of which name files) and words that look like paths are refused.
void checkQhullOptions(const std::string& optionName, const std::string& text);

}  // namespace qhull
}  // namespace model
}  // namespace k4core
}  // namespace qv
