#pragma once
// Independent uniformly distributed points from the design box, drawn with a seeded
// Mersenne twister. Variables with level lists take one of their levels; duplicates are
// always removed from a batch, since discrete draws repeat.

#include <memory>
#include <vector>

#include "anvil/doe/random/RandomDraws.h"
#include "anvil/doe/framework/RangeMap.h"
#include "anvil/doe/framework/SequentialTechnique.h"

namespace qv {
namespace k4core {
namespace qxdoe {

class RandomDoe : public TechniqueTraits<SequentialTechnique, TechniqueType::RandomSeq> {
 protected:
  void initializeSequence(uint32_t seed) override;
  bool generateNextPoint(double* point) override;

 private:
  // maxIndex 0: low when it equals upper, else a value drawn from [low, upper] through
  // range; k > 0: a level index from 0 .. k.
  struct DrawRule {
    int64_t maxIndex;
    double low;
    double upper;
    RangeMap range;
  };
  void draw(double* point);

  std::unique_ptr<Engine> engine_;
  std::vector<DrawRule> drawRules_;
  uint64_t skip_ = 0;
  uint64_t leap_ = 0;
  Point scratch_;  // the draws a leap passes over
};

}  // namespace qxdoe
}  // namespace k4core
}  // namespace qv
