#pragma once
// The memory budget of each store that keeps evaluated designs for a run besides the design
// archive: the C front end's response cache, the generic cache, the problem layer's caches
// and the user-side layer's caches of requested designs. Together they keep what the archive
// may keep, "/Adapters/DesignArchive/maximal_memory" megabytes (10^6 bytes), a quarter
// each; without that option (a list of another registry) they are unbounded in bytes.

#include "opt/common/OptionsList.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace qx {
namespace opt {

inline uint64_t cacheByteBudget(const OptionsList& options) {
  const std::string name = "/Adapters/DesignArchive/maximal_memory";
  if (options.getType(name).value() != OPTION_TYPE_REAL) return std::numeric_limits<uint64_t>::max();
  const double bytes = std::floor(options.getDouble(name) * 1000000.0 / 4.0);
  if (!(bytes >= 0.0)) return 0;
  return bytes >= 1.8e19 ? std::numeric_limits<uint64_t>::max() : uint64_t(bytes);
}

}  // namespace opt
}  // namespace qx
