/*
 * Splits a run of consecutive indices at random by giving each index a random key, sorting the
 * indices by key and cutting the sorted list in two. The first part is appended to train in key
 * order, the rest to test. The generator belongs to the caller and advances with the draws, so a
 * following call goes on from the new state.
 */
#include "tarn/common/training/RandomPartitioning.h"

#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>

namespace qv {
namespace k4core {
namespace model {

namespace ex = ::qv::toolbox::exception;

void performRandomPartitioning(uint64_t n, uint64_t offset, double ratio, boost::random::mt19937& generator,
                               std::vector<std::size_t>& train, std::vector<std::size_t>& test) {
  // The negated form also turns away NaN, which fails both comparisons.
  if (!(ratio >= 0.0 && ratio <= 1.0))
    QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(
                 (qv::toolbox::text::classicFormat("Invalid train ratio %g (expected value in [0., 1.] range)") % ratio)
                     .str()));
  if (n < 2) QV_THROW(ex::WrongArgumentException() << ex::ErrMessage("Invalid training set length"));
  // For n = 10 and a ratio of 0.25 this is 2. A ratio of 0 still trains on one index, and a ratio
  // of 1 leaves none for test.
  const uint64_t a = std::max<uint64_t>(1, static_cast<uint64_t>(std::floor(static_cast<double>(n) * ratio)));
  std::vector<double> keys(n);
  for (uint64_t i = 0; i < n; ++i) {
    // A uniform draw in [0, 1) from one 32-bit output, drawn again in the case of 1.
    double u;
    do {
      u = static_cast<double>(generator()) * (1.0 / 4294967296.0);
    } while (u >= 1.0);
    keys[i] = u;
  }
  std::vector<std::size_t> p(n);
  for (uint64_t i = 0; i < n; ++i) p[i] = static_cast<std::size_t>(offset + i);
  // The indices carry the offset and the keys do not, hence the subtraction.
  std::sort(p.begin(), p.end(), [&](std::size_t x, std::size_t y) { return keys[x - offset] < keys[y - offset]; });
  train.insert(train.end(), p.begin(), p.begin() + static_cast<std::ptrdiff_t>(a));
  test.insert(test.end(), p.begin() + static_cast<std::ptrdiff_t>(a), p.end());
  std::sort(test.begin(), test.end());
}

}  // namespace model
}  // namespace k4core
}  // namespace qv
