#pragma once
// The extreme (unanchored) discrepancy of a design: over all axis-parallel boxes inside
// the design space, the largest absolute difference between the share of the points a box
// holds and the share of the volume it covers, with the box that attains it.
//
// A closed box counts the points on its faces as inside (an over-populated box); an open
// box counts them as outside (an under-populated box). Designs small enough for the
// accuracy asked are searched exhaustively, larger ones by a heuristic that grows and
// improves empty boxes around the points of a Faure sequence and bisects point clusters.

#include <cstdint>
#include <vector>

#include "anvil/doe/framework/Technique.h"

namespace qv {
namespace k4core {
namespace qxdoe {

// rows x cols doubles, element (i, j) at data[i * ld + j]; the data is not owned.
struct DesignMatrix {
  const double* data = nullptr;
  uint64_t rows = 0;
  uint64_t cols = 0;
  uint64_t ld = 0;
  double at(uint64_t i, uint64_t j) const { return data[i * ld + j]; }
};

template <class T>
struct DiscrepancyResult {
  T value = 0;               // between 0 and 1
  uint64_t pointsInBox = 0;  // the points counted in the box
  std::vector<T> lowerCorner;
  std::vector<T> upperCorner;
  bool closedBox = true;  // closed: points on the faces inside; open: outside
};

class DiscrepancyMeasure {
 public:
  enum DiscrepancyMode : int32_t {
    Normal = 0,   // closed over-populated and open under-populated boxes
    Vacuum = 1,   // open under-populated boxes only
    Gravity = 2,  // closed over-populated boxes only
  };
  enum AccuracyMode : int32_t { Default = 0, BruteForce = 1, Fast = 2, Expensive = 3 };

  // The discrepancy of the rows of points in the box [lower, upper]. Sizes that differ
  // raise WrongArgumentException; non-finite bounds or coordinates NanInfDataException.
  static DiscrepancyResult<double> evaluate(const std::vector<double>& lower, const std::vector<double>& upper,
                                            const DesignMatrix& points, DiscrepancyMode mode, AccuracyMode accuracy);
};

// The discrepancy value alone, mode Normal with accuracy Fast; every point must have one
// coordinate per pair of bounds. Failures are raised, never hidden.
double fastDiscrepancy(const PointTable& points, const BoxDefinition& bounds);

}  // namespace qxdoe
}  // namespace k4core
}  // namespace qv
