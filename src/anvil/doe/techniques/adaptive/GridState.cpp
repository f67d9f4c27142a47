/*
 * Serves a product grid by arithmetic alone: construction sorts the levels and fixes one stride
 * per factor, after which a node is the sum of level times stride, so no list of nodes is stored.
 * Coordinates become an index by binary search in the sorted levels, and an index becomes
 * coordinates by repeated division. The neighbour search and the random draw work on indices, test
 * them against the occupied set and convert only their results to coordinates. Neither of them
 * marks a node as occupied; the caller does that.
 */
#include "anvil/doe/techniques/adaptive/GridState.h"

#include <algorithm>
#include <boost/format.hpp>
#include <limits>

#include "anvil/doe/random/RandomDraws.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicFormat.h"

namespace qv {
namespace k4core {
namespace qxdoe {
namespace adaptive {

namespace ex = qv::toolbox::exception;

namespace {

[[noreturn]] void algorithmError(const std::string& message) {
  QV_THROW(ex::GeneralAlgorithmError() << ex::ErrMessage(message));
}

[[noreturn]] void gridFull() { QV_THROW(ex::WrongUsageException() << ex::ErrMessage("Grid is full")); }

void checkPointSize(const linalg::Vector& point, std::size_t k) {
  if (point.size != static_cast<int64_t>(k))
    algorithmError(
        (qv::toolbox::text::classicFormat("The points given have invalid dimensionality: %1% (%2% expected)") %
         point.size % k)
            .str());
}

}  // namespace

uint64_t drawBelow(Engine& random, uint64_t n) {
  if (n < (uint64_t(1) << 31)) return uniformBelow(random, static_cast<uint32_t>(n));
  // This is 2^64 mod n, the number of low halves to reject so that each result keeps the same
  // number of accepted x, floor(2^64 / n). For n = 2^63 + 1 it is 2^63 - 1, which leaves 2^63 + 1
  // accepted x, one per result.
  const uint64_t threshold = (0 - n) % n;
  for (;;) {
    // Two separate statements fix which output becomes the high half; within one expression the
    // order of the calls would be unspecified and a seed would not determine the sequence.
    const uint64_t high = random();
    const uint64_t x = (high << 32) | static_cast<uint64_t>(random());
    const unsigned __int128 m = static_cast<unsigned __int128>(x) * n;
    if (static_cast<uint64_t>(m) >= threshold) return static_cast<uint64_t>(m >> 64);
  }
}

// The factors are all checked before the first one is sorted, so a refused grid leaves the
// caller's levels in their old order.
GridState::GridState(const std::vector<linalg::Vector>& factors, unsigned int seed) : random_(seed) {
  std::vector<uint64_t> strides{1};
  uint64_t count = 1;
  for (std::size_t i = 0; i < factors.size(); ++i) {
    const uint64_t s = static_cast<uint64_t>(factors[i].size);
    if (s == 0) algorithmError("Empty factors are not allowed");
    if (i + 1 < factors.size()) strides.push_back(s * strides.back());
    // Dividing tests s * count > 2^64 - 1 without overflowing. It also covers the stride pushed
    // just above, which is the same product and may have wrapped.
    if (std::numeric_limits<uint64_t>::max() / s < count)
      QV_THROW(ex::WrongArgumentException() << ex::ErrMessage("Grid is too big"));
    count *= s;
  }
  for (const linalg::Vector& f : factors) {
    if (f.stride == 1) {
      std::sort(f.data, f.data + f.size);
    } else {
      // std::sort on raw pointers needs adjacent elements, so strided levels are sorted in a copy
      // and written back through the stride.
      std::vector<double> sorted(static_cast<std::size_t>(f.size));
      for (int64_t j = 0; j < f.size; ++j) sorted[static_cast<std::size_t>(j)] = f[j];
      std::sort(sorted.begin(), sorted.end());
      for (int64_t j = 0; j < f.size; ++j) f[j] = sorted[static_cast<std::size_t>(j)];
    }
  }
  factors_ = factors;
  strides_ = std::move(strides);
  nodesCount_ = count;
}

void GridState::_indexToPoint(uint64_t index, double* point, int64_t stride) const {
  if (index >= nodesCount_)
    algorithmError(
        (qv::toolbox::text::classicFormat("Invalid point index encountered: %1%. Valid index range is [0, %2%).") %
         index % nodesCount_)
            .str());
  // The largest stride goes first, because each remainder is the index within the lower factors.
  // With strides {1, 3}, index 4 gives level 4 / 3 = 1 of factor 1, and the remainder 1 is the
  // level of factor 0.
  for (std::size_t i = factors_.size(); i-- > 0;) {
    point[static_cast<int64_t>(i) * stride] = factors_[i][static_cast<int64_t>(index / strides_[i])];
    index %= strides_[i];
  }
}

uint64_t GridState::_levelsToIndex(const std::vector<int>& levels) const {
  if (levels.size() != factors_.size())
    algorithmError((qv::toolbox::text::classicFormat("Invalid levels dimensionality is given: %1% (%2% expected)") %
                    levels.size() % factors_.size())
                       .str());
  uint64_t index = 0;
  for (std::size_t i = 0; i < levels.size(); ++i) {
    if (levels[i] < 0 || levels[i] >= factors_[i].size)
      algorithmError(
          (qv::toolbox::text::classicFormat("Invalid number of levels encountered: %1%. Minimal number of levels is 0, "
                                            "maximal number of levels is %2%") %
           levels[i] % (factors_[i].size - 1))
              .str());
    // With each level below its factor's size the sum stays below nodesCount_, so it cannot
    // overflow.
    index += static_cast<uint64_t>(levels[i]) * strides_[i];
  }
  return index;
}

// The factors are looked up in order, so when an off-grid coordinate ends the search, levels
// already holds the entries of the factors before it. The returned 0 is also a valid index; only
// the flag tells the two apart.
uint64_t GridState::_pointToIndex(const linalg::Vector& point, std::vector<int>* levels, bool* onGrid) const {
  checkPointSize(point, factors_.size());
  if (levels && levels->size() != static_cast<std::size_t>(point.size))
    algorithmError(
        (qv::toolbox::text::classicFormat("The levels given have invalid dimensionality: %1% (%2% expected)") %
         levels->size() % point.size)
            .str());
  uint64_t index = 0;
  for (std::size_t i = 0; i < factors_.size(); ++i) {
    const linalg::Vector& f = factors_[i];
    const double x = point[static_cast<int64_t>(i)];
    int64_t lo = 0, hi = f.size;  // first level not below x
    while (lo < hi) {
      const int64_t mid = lo + (hi - lo) / 2;
      if (f[mid] < x)
        lo = mid + 1;
      else
        hi = mid;
    }
    // Written as a negated equality so that NaN is refused too: no level is less than NaN, the
    // search ends at level 0 and the comparison fails.
    if (lo == f.size || !(f[lo] == x)) {
      if (onGrid) {
        *onGrid = false;
        return 0;
      }
      QV_THROW(ex::WrongArgumentException() << ex::ErrMessage("Point is not on the grid"));
    }
    if (levels) (*levels)[i] = static_cast<int>(lo);
    index += static_cast<uint64_t>(lo) * strides_[i];
  }
  if (onGrid) *onGrid = true;
  return index;
}

int GridState::getNode(uint64_t index, linalg::Vector& point) const {
  if (index >= nodesCount_) return 2;
  if (point.size != static_cast<int64_t>(factors_.size()))
    point = linalg::Vector(static_cast<int64_t>(factors_.size()));
  _indexToPoint(index, point.data, point.stride);
  return occupied_.count(index) ? 0 : 1;
}

linalg::Matrix GridState::getFreeNeighbors(const linalg::Vector& point, int distance) const {
  const std::size_t k = factors_.size();
  checkPointSize(point, k);
  if (distance < 0)
    algorithmError((qv::toolbox::text::classicFormat("Invalid distance threshold is given: %1%") % distance).str());
  std::vector<int> levels(k);
  const uint64_t here = _pointToIndex(point, &levels, nullptr);
  if (occupied_.size() >= nodesCount_) gridFull();
  std::vector<uint64_t> found;
  for (std::size_t f = 0; f < k; ++f) {
    const int64_t s = factors_[f].size;
    // No step can reach further than the factor is long, so the cap keeps a huge distance from
    // costing more than s rounds.
    const int64_t steps = std::min<int64_t>(distance, s);
    for (int64_t t = 1; t <= steps; ++t) {
      if (levels[f] + t < s) {
        const uint64_t node = here + static_cast<uint64_t>(t) * strides_[f];
        if (!occupied_.count(node)) found.push_back(node);
      }
      if (levels[f] - t >= 0) {
        const uint64_t node = here - static_cast<uint64_t>(t) * strides_[f];
        if (!occupied_.count(node)) found.push_back(node);
      }
    }
  }
  linalg::Matrix rows(static_cast<int64_t>(found.size()), static_cast<int64_t>(k));
  for (std::size_t r = 0; r < found.size(); ++r) _indexToPoint(found[r], rows.rowPtr(static_cast<int64_t>(r)), 1);
  return rows;
}

uint64_t GridState::selectRandomPoint(double* point) const {
  if (occupied_.size() >= nodesCount_) gridFull();
  uint64_t index = 0;
  // Below 95 % occupancy a draw hits a free node with a chance above 1 in 20, so fewer than 20
  // draws are expected. Above that the scan bounds the work and leaves the generator untouched.
  if (static_cast<double>(occupied_.size()) / static_cast<double>(nodesCount_) < 0.95) {
    do {
      index = drawBelow(random_, nodesCount_);
    } while (occupied_.count(index));
  } else {
    // With {0, 1, 3} occupied, index reaches 2, meets 3 and stops. Without a gap it ends at the
    // size of the set, which is free because a full grid was refused above.
    for (const uint64_t taken : occupied_) {  // the first gap in the ordered set
      if (taken != index) break;
      ++index;
    }
  }
  if (point) _indexToPoint(index, point, 1);
  return index;
}

}  // namespace adaptive
}  // namespace qxdoe
}  // namespace k4core
}  // namespace qv
