#pragma once
// Simulated annealing over the free nodes of a grid: moves are single level steps along
// one axis, the temperature calibrates itself from the spread of the criterion over 100
// random free nodes, a level lasts until the acceptance rate of its blocks of 100 moves
// settles, and the run stops when fewer than 8 % of a level's moves are accepted or after
// about 100000 moves (never more than 101000 criterion evaluations).

#include <cstdint>
#include <functional>
#include <random>

#include "anvil/doe/techniques/adaptive/GridState.h"
#include "linalg/Matrix.h"

namespace qv {
namespace k4core {
namespace qxdoe {
namespace adaptive {

// The criterion to minimise at a point (coordinate j at point[j * stride]).
using GridCriterion = std::function<double(const double* point, int64_t stride)>;
// Whether an archived node may be returned.
using GridFilter = std::function<bool(const linalg::Vector& point, double value)>;

// The value itself; GeneralAlgorithmError "Invalid (NaN or infinite) value encountered."
// for NaN or an infinity.
double requireFinite(double value);

// At most count of the best nodes seen (one row each, ascending criterion; of nodes with
// equal values only the first found) that the filter accepts. The grid is not changed;
// random is the caller's generator, the grid's own one serves its random draws.
linalg::Matrix gridAnnealing(const GridState& grid, Engine& random, uint64_t count, const GridCriterion& criterion,
                             const GridFilter& filter);

}  // namespace adaptive
}  // namespace qxdoe
}  // namespace k4core
}  // namespace qv
