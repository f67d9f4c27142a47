#pragma once
// The command line of a Delaunay run of Qhull.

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

}  // namespace qhull
}  // namespace model
}  // namespace k4core
}  // namespace qv
