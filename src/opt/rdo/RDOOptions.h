#pragma once
// The options of robust design optimization, under "/Algorithms/SolverRDO/": the driver's
// settings and the keys of the three configuration records of its nested solves.

#include <string>

namespace qx {
namespace opt {

class Registry;

extern const std::string kRDOOptionsPrefix;

void registerRDOOptions(Registry& registry);

}  // namespace opt
}  // namespace qx
