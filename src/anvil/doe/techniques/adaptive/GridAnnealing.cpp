/*
 * Searches a grid for nodes with low criterion values by simulated annealing and returns up to the
 * requested number of them, lowest first. Random nodes fill an archive and set the start and the
 * temperature; then a walk over free neighbours runs in levels of constant temperature, feeding
 * each evaluated node to the archive. The result is read from the archive, not from the walk's
 * last position, so a good node survives when the walk leaves it. The filter is applied only at
 * the end and does not steer the walk.
 */
#include "anvil/doe/techniques/adaptive/GridAnnealing.h"

#include <cmath>
#include <map>
#include <vector>

#include "anvil/doe/random/RandomDraws.h"
#include "toolbox/exception/Exception.h"

namespace qv {
namespace k4core {
namespace qxdoe {
namespace adaptive {

namespace ex = qv::toolbox::exception;

double requireFinite(double value) {
  // A NaN would break the ordering of the archive's keys, so a non-finite value ends the search
  // with an exception.
  if (!std::isfinite(value))
    QV_THROW(ex::GeneralAlgorithmError() << ex::ErrMessage("Invalid (NaN or infinite) value encountered."));
  return value;
}

namespace {

constexpr int kBlock = 100;
constexpr uint64_t kMoveLimit = 100000;

// Entries by ascending value, one per value: a later node with an equal value is dropped.
using Archive = std::map<double, linalg::Vector>;

void archive(Archive& entries, const linalg::Vector& point, double value) {
  // The point is cloned because the caller may reuse its buffer, as the initial sampling does.
  if (!entries.count(value)) entries.emplace(value, point.clone());
}

}  // namespace

linalg::Matrix gridAnnealing(const GridState& grid, Engine& random, uint64_t count, const GridCriterion& criterion,
                             const GridFilter& filter) {
  const int64_t k = static_cast<int64_t>(grid.dimension());
  Archive entries;
  linalg::Vector node(k);
  for (int i = 0; i < kBlock; ++i) {
    grid.selectRandomPoint(node.data);
    archive(entries, node, requireFinite(criterion(node.data, 1)));
  }

  linalg::Vector current = entries.begin()->second.clone();
  double currentValue = entries.begin()->first;
  // Twice the range of the sampled values, but at least 1: values from 3 to 8 give 10, and equal
  // values give 1.
  double temperature = std::max(1.0, 2.0 * (entries.rbegin()->first - entries.begin()->first));
  uint64_t moves = 0;

  for (;;) {
    const uint64_t levelStart = moves;
    std::vector<int> accepted;  // per block of the level
    std::vector<double> spread;
    for (;;) {
      int a = 0;
      for (int m = 0; m < kBlock; ++m) {
        const linalg::Matrix neighbours = grid.getFreeNeighbors(current, 1);
        linalg::Vector candidate(k);
        // A node without free neighbours would stall the walk, so it jumps to a random node.
        if (neighbours.rows > 0) {
          const uint32_t r = uniformBelow(random, static_cast<uint32_t>(neighbours.rows));
          for (int64_t j = 0; j < k; ++j) candidate[j] = neighbours(r, j);
        } else {
          grid.selectRandomPoint(candidate.data);
        }
        const double value = requireFinite(criterion(candidate.data, 1));
        archive(entries, candidate, value);
        const double d = value - currentValue;
        bool accept = d < 0;
        // An equal value is accepted with probability 0.5, and one worse by exactly the
        // temperature with about 0.27.
        if (!accept) accept = 1.0 / (std::exp(d / temperature) + 1.0) >= uniform53(random);
        if (accept) {
          current = candidate;
          currentValue = value;
          ++a;
        }
        ++moves;
      }
      if (entries.size() > 2 * kBlock) {  // keep the 100 lowest
        auto cut = entries.begin();
        std::advance(cut, kBlock);
        entries.erase(cut, entries.end());
      }
      const double p = a / static_cast<double>(kBlock);
      accepted.push_back(a);
      // The binomial standard deviation of the accepted count: 50 of 100 gives 5.
      spread.push_back(std::sqrt(kBlock * p * (1.0 - p)));
      if (accepted.size() >= 4) {
        int settled = 0;
        for (std::size_t b = 1; b < accepted.size(); ++b)
          if (spread[b - 1] + spread[b] > std::abs(accepted[b - 1] - accepted[b])) ++settled;
        // A level ends once three neighbouring pairs of blocks differ by less than their summed
        // spreads, which takes at least four blocks, or after ten blocks.
        if (settled >= 3) break;
      }
      if (accepted.size() == 10) break;
    }
    double sum = 0.0;
    for (const int a : accepted) sum += a;
    // The search stops when under 8% of a level's moves were accepted, for example 30 of 400.
    if (sum / static_cast<double>(moves - levelStart) < 0.08) break;
    temperature *= 0.95;
    if (moves >= kMoveLimit) break;
  }

  // The pointers refer to archive entries, which stay in place because the map is no longer
  // changed. Fewer rows than requested come back when the filter or the archive runs short.
  std::vector<const linalg::Vector*> chosen;
  for (const auto& e : entries) {
    if (chosen.size() >= count) break;
    if (filter && !filter(e.second, e.first)) continue;
    chosen.push_back(&e.second);
  }
  linalg::Matrix rows(static_cast<int64_t>(chosen.size()), k);
  for (std::size_t r = 0; r < chosen.size(); ++r)
    for (int64_t j = 0; j < k; ++j) rows(static_cast<int64_t>(r), j) = (*chosen[r])[j];
  return rows;
}

}  // namespace adaptive
}  // namespace qxdoe
}  // namespace k4core
}  // namespace qv
