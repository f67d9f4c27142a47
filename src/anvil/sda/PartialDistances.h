#pragma once
// Distance statistics of variables projected off explanatory variables Z: the projection
// of a variable V is P(V) = centred(V) - beta_V centred(Z), beta_V = (V.Z) / |Z|^2, taken
// entry by entry of the (never stored) U-centred distance matrices. A statistics tile
// gives the Frobenius norm of the projection over its pairs; a dot-product tile the inner
// product of two projections, once per permutation of the first variable's points (Z on
// the first variable's side permuted alike).

#include <cstdint>
#include <memory>
#include <vector>

#include "anvil/sda/PointwiseDistances.h"

namespace qv {
namespace k4core {
namespace qxsda {

struct PointwisePartialDistancesJob {
  DistanceDataPtr source;
  DistanceDataPtr explanatory;
  double coefficient = 0;
};

// The norm of the projection of source over one tile, written to the target record's
// standard deviation by combinePartialStats.
struct PointwisePartialDistancesStat final : PointwiseDistancesJob, PointwisePartialDistancesJob {
  double norm = 0;
  double weight = 1;

  PointwisePartialDistancesStat(DistanceDataPtr target, DistanceDataPtr v, DistanceDataPtr z, double beta, int64_t rb,
                                int64_t re, int64_t cb, int64_t ce, double w)
      : PointwiseDistancesJob(std::move(target), rb, re, cb, ce),
        PointwisePartialDistancesJob{std::move(v), std::move(z), beta},
        weight(w) {}
  virtual void compute();
};

struct PointwisePartialDistancesDotProduct final : PointwiseDistancesDotProduct {
  DistanceDataPtr explanatory;
  double firstCoefficient = 0;
  double secondCoefficient = 0;

  PointwisePartialDistancesDotProduct(int64_t index, DistanceDataPtr x, DistanceDataPtr y, DistanceDataPtr z,
                                      double betaX, double betaY, const InterlacedMatrixBase<int>* perms, int64_t rb,
                                      int64_t re, int64_t cb, int64_t ce, bool u)
      : PointwiseDistancesDotProduct(index, std::move(x), std::move(y), perms, rb, re, cb, ce, u),
        explanatory(std::move(z)),
        firstCoefficient(betaX),
        secondCoefficient(betaY) {}
  void compute() override;
};

using PartialStatJobs = JobList<PointwisePartialDistancesStat>;

// The tiles of one pair of projected variables; the plain tiles when there is no varying Z
// or both coefficients are 0 (then 0 is returned, else the tile side).
int64_t createPartialDotProductJobs(int64_t correlationIndex, const DistanceDataPtr& first,
                                    const DistanceDataPtr& second, const DistanceDataPtr& explanatory,
                                    double firstCoefficient, double secondCoefficient,
                                    const InterlacedMatrixBase<int>& permutations, bool unbiased, DotProductJobs& jobs);
void createPartialStatJobs(const DistanceDataPtr& target, const DistanceDataPtr& source,
                           const DistanceDataPtr& explanatory, double coefficient, PartialStatJobs& jobs);
// Writes each target's standard deviation: the norm of its projection over n(n - 3).
void combinePartialStats(PartialStatJobs& jobs);

}  // namespace qxsda
}  // namespace k4core
}  // namespace qv
