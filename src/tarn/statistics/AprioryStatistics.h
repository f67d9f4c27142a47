#pragma once
// Componentwise statistics of a reference sample, known before any error is measured: the
// reference of the relative error statistics.

#include "linalg/Matrix.h"
#include "linalg/Vector.h"

namespace qv {
namespace k4core {
namespace statistics {

struct AprioryStatistics {
  // One entry per column of the sample they were computed from, or empty.
  linalg::Vector mean;
  linalg::Vector standardDeviation;
  linalg::Vector maximum;
  linalg::Vector minimum;
  linalg::Vector weight;

  void clear();
};

// Fills the record from a sample with one point per row and optional point weights (null
// or empty for none). Weights that are all equal to a finite positive first weight are
// ignored, and the total weight is then the row count times that weight. A sample without
// rows or columns gives a zero weight per column and leaves the rest empty. On an error
// (weights of the wrong size) the record is left cleared.
void calculateAprioryStatistics(AprioryStatistics& record, const linalg::Matrix& sample, const linalg::Vector* weights);

}  // namespace statistics
}  // namespace k4core
}  // namespace qv
