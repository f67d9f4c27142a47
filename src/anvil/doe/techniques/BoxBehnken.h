#pragma once
// The three-level Box-Behnken response-surface design: every free variable gets a low, a
// centre and a high level; every pair of free variables contributes the four combinations
// of its low and high levels with the other variables at their centre, and one centre point
// closes the design (2 m (m - 1) + 1 points for m >= 3 free variables). A smaller request
// takes the pair blocks in a seeded random order and cuts the last one.

#include <vector>

#include "anvil/doe/framework/Technique.h"

namespace qv {
namespace k4core {
namespace qxdoe {

class BoxBehnken : public TechniqueTraits<Technique, TechniqueType::BoxBehnken> {
 public:
  PointTablePtr getPoints(IdleLoop* idle) override;

 private:
  // The four points of the block of free variables a and b (positions in freeVariables_):
  // low-low, low-high, high-low, high-high, the others at the centre.
  PointTable pairBlock(int a, int b) const;

  std::vector<std::vector<double>> factorLevels_;
  std::vector<double> centerPoint_;
  std::vector<int> freeVariables_;
};

}  // namespace qxdoe
}  // namespace k4core
}  // namespace qv
