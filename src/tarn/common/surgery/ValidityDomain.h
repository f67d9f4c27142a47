#pragma once
// The validity domain of a model narrowed by two point sets of its input space: valid
// points, where the model stays valid, and restricted points, around which it must not be
// used. Plain models get balls cut out around the restricted points, each reaching half way
// (in distances weighted by the spread of both sets) to the nearest valid point; per-class
// models are restricted class by class, table models keep only the classes the sets allow.

#include "linalg/Vector.h"
#include "tarn/model/SomeFunction.h"

#include <cstdint>

namespace qv {
namespace k4core {
namespace model {

// count points of the input count of the model: component k of point i at
// data[i * pointStride + k * componentStride].
struct PointSet {
  int64_t count = 0;
  const double* data = nullptr;
  int64_t componentStride = 1;
  int64_t pointStride = 0;

  double at(int64_t i, int64_t k) const { return data[i * pointStride + k * componentStride]; }
};

// The model function restricted by the sets, recursively through output clipping and
// per-class models; null when nothing changes. The caller owns the result.
SomeFunction* restrictFunctionValidityDomain(const SomeFunction* model, const PointSet& valid,
                                             const PointSet& restricted);

// The balls of one plain model: earlier balls are dropped first (no restricted points then
// leaves the model without balls); no valid points exclude the whole input space; no
// restricted points change nothing (null). categorical goes with the balls.
SomeFunction* restrictByExcludedBalls(const SomeFunction* model, const PointSet& valid, const PointSet& restricted,
                                      const linalg::IndexVector& categorical);

}  // namespace model
}  // namespace k4core
}  // namespace qv
