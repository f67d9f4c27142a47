#pragma once
// The regression design matrix of polynomial models: a row of term values per point, the
// term groups selected by bit flags in the order constant (1), linear (2), pairwise
// interaction (4) and squared (8). A categorical variable contributes, as its linear
// columns, one 0/1 indicator per level except the smallest (none for a single level) and
// no square.

#include <cstdint>
#include <map>
#include <vector>

namespace qv {
namespace k4core {
namespace qxdoe {

// points: m rows of d coordinates, row-major. Returns m rows of the term count t,
// row-major, and t. Raises WrongArgumentException for flags outside the four groups, a
// level list with repeated values, or a point value outside its variable's level list.
std::vector<double> evaluateDesignMatrix(const std::vector<double>& points, std::size_t d, int flags,
                                         const std::map<int64_t, std::vector<double>>& categorical,
                                         std::size_t& termCount);

}  // namespace qxdoe
}  // namespace k4core
}  // namespace qv
