#pragma once
// The optimised Latin hypercube: a Latin hypercube whose space filling is improved by one
// of the smaller-is-better criteria (phi-p, potential energy, minimax inter-point
// distance, discrepancy). An initial design (sequential maximin up to 2000 points) is
// compared with a series of random hypercubes, and the best one is refined by exchanging
// one coordinate between a point of a closest pair and another point while that lowers
// the criterion. Exchanges keep every column a permutation of its cells. A stop request
// during the series or the refinement returns the best design so far.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "anvil/doe/options/Enumerations.h"
#include "anvil/doe/techniques/LatinHypercube.h"

namespace qv {
namespace k4core {
namespace qxdoe {

class DistanceCache;

class RndOLHS : public TechniqueTraits<LHSDoe, TechniqueType::OLHS> {
 public:
  using Criterion = OlhsCriterion;

  PointTablePtr getPoints(IdleLoop* idle) override;

  // The criterion's value as logged: phi-p times n, potential energy times n^2, minimax
  // over n, the discrepancy itself.
  static double displayValue(double value, uint64_t n, Criterion criterion);
  // "PhiP(p)" for phi-p, the criterion's word otherwise.
  static std::string criterionName(Criterion criterion, unsigned p);

  // The criterion of the design, on a fresh distance cache.
  double evaluateCriterion(const PointTable& design, Criterion criterion, unsigned p) const;
  // The criterion on the holder's cache (made when empty), first updated for the changed points.
  double criterionValue(const PointTable& design, Criterion criterion, unsigned p,
                        std::unique_ptr<DistanceCache>& holder, const std::vector<uint32_t>& changed) const;
  // Exchanges coordinate k of points a and b, keeps the cache in step and returns the
  // criterion of the changed design with whether it was computed over the whole design.
  std::pair<double, bool> tryExchange(Criterion criterion, double current, PointTable& design,
                                      std::unique_ptr<DistanceCache>& holder, uint32_t a, uint32_t b, unsigned p,
                                      std::size_t k) const;
  // Scales cell units to the bounds (a categorical variable with m values to [0, m)).
  void scaleToDesignSpace(PointTable& design) const;
  // The exchange refinement; false when the observer stopped it.
  bool pairwiseOptimization(Engine& engine, PointTable& design, uint32_t iterations, uint32_t steps,
                            Criterion criterion, unsigned p);

 private:
  // The box the discrepancy criterion measures the designs in.
  BoxDefinition criterionBox(std::size_t n) const;
  bool normalize_ = true;
};

}  // namespace qxdoe
}  // namespace k4core
}  // namespace qv
