#pragma once
// What a near-orthogonal array generation builds: the caller's initial sample translated
// into levels and split into sets of distinct points, and the queue of jobs (one design
// each) that honours the requested count, the array type asked for and the initial sets,
// with the prediction of what the whole result will be.

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "anvil/doe/techniques/LevelArrays.h"
#include "anvil/doe/techniques/NoaFactors.h"

namespace qv {
namespace k4core {
namespace qxdoe {
namespace noa {

// What a built design turned out to be; larger is weaker.
enum class DesignType : int { FullFactorial = 0, Orthogonal = 1, Balanced = 2, Irregular = 3 };

struct Job {
  bool fullFactorial = false;  // a full factorial, copies of it, or a set completed to one
  uint64_t count = 0;          // run size, initial rows included
  uint64_t newCount = 0;       // rows added to the requested count; after building, rows delivered
  LevelColumns initialPart;    // the initial rows of the job, as levels
  LevelColumns design;
  std::vector<uint64_t> lowerBounds;
  std::vector<uint64_t> achievedCriteria;
};

// The caller's initial points: rows x columns values, row-major with a row stride.
struct InitialSample {
  uint64_t rows = 0;
  uint64_t columns = 0;
  uint64_t stride = 0;
  std::vector<double> values;
  bool empty() const { return rows == 0 || columns == 0; }
  double at(uint64_t r, uint64_t c) const { return values[static_cast<std::size_t>(r * stride + c)]; }
};

// The initial sample as levels, one column per factor; raises
// InapplicableTechniqueException listing the values that are no level of their factor.
LevelColumns translateInitialSample(const InitialSample& sample, const FactorValues& factors);
// Per row its occurrence rank among equal rows: 0 for the first of each distinct row.
std::vector<uint64_t> duplicateRanks(const LevelColumns& columns, const std::vector<uint16_t>& levels, bool hashSafe);
// The smallest run count at which a balanced design can contain the rows of the label:
// the largest over the factors of (most frequent level count) x (level count).
uint64_t requiredRunCount(const LevelColumns& columns, const std::vector<uint16_t>& levels,
                          const std::vector<uint64_t>& labels, uint64_t label);

// The type after a design of the run size joins the result.
DesignType updateType(DesignType type, uint64_t runs, const Properties& properties);

struct QueueInputs {
  const Properties& properties;
  const FactorValues& factors;
  const std::vector<uint16_t>& levels;
  bool hashSafe = true;
  bool complement = true;
  const InitialSample& initialSample;
  std::function<void(int, const std::string&)> log;
};

// Fills the queue and returns the predicted type of the result.
DesignType workQueue(const QueueInputs& inputs, std::deque<Job>& queue);

}  // namespace noa
}  // namespace qxdoe
}  // namespace k4core
}  // namespace qv
