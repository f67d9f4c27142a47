#pragma once
// A random split of the rows of a sample into a training list and a test list.

#include <boost/random/mersenne_twister.hpp>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qv {
namespace k4core {
namespace model {

// Appends max(1, floor(n ratio)) of the indices offset .. offset + n - 1, in random
// order, to train and the others to test, which is then sorted as a whole. The order
// follows n keys drawn from the generator (one 32-bit output each), so the same generator
// state gives the same split. A ratio outside [0, 1] or NaN and n < 2 are a
// WrongArgumentException, raised before anything changes.
void performRandomPartitioning(uint64_t n, uint64_t offset, double ratio, boost::random::mt19937& generator,
                               std::vector<std::size_t>& train, std::vector<std::size_t>& test);

}  // namespace model
}  // namespace k4core
}  // namespace qv
