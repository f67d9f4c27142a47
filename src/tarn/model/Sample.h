#pragma once
// The training-sample record of the model library, and the operations that join several
// samples over one input space and merge repeated points of a weighted sample.

#include "linalg/Matrix.h"
#include "linalg/Vector.h"

#include <cstdint>
#include <vector>

namespace qv {
namespace k4core {
namespace model {

struct SupplementaryData {
  // Empty, or of the shape of the outputs.
  linalg::Matrix outputNoiseVariance;
  // Empty, or one weight per point.
  linalg::Vector weights;

  // Views sharing the buffers: the noise variances of rows firstRow .. lastRow and columns
  // firstColumn .. lastColumn, the weights of points firstRow .. lastRow (all inclusive).
  // An empty part stays empty; a range that ends below its start gives an empty view.
  SupplementaryData slice(int64_t firstRow, int64_t lastRow, int64_t firstColumn, int64_t lastColumn) const;
};

// One point per row; inputs and outputs have equal row counts.
struct Sample {
  linalg::Matrix inputs;
  linalg::Matrix outputs;
  SupplementaryData supplementary;

  // A copy in new buffers (a plain copy shares them): each matrix row by row into rows
  // padded to an even length (unpadded below two columns), the weights contiguous.
  Sample clone() const;
  // Rows first .. last (inclusive) of every part, sharing the buffers; empty noise
  // variances or weights stay empty.
  Sample slice(int64_t first, int64_t last) const;

  // Points with equal inputs become one point whose weight is the sum of their weights and
  // whose outputs are their weighted mean; points of weight zero are dropped. out receives
  // the result (a copy sharing the buffers when nothing is merged; the noise matrix is kept
  // as it is). Weights are expected non-negative and finite. True when out has fewer points.
  bool mergeDuplicatePoints(Sample& out) const;
};

// Tolerance comparison of two rows of n values: column by column, a number comes before
// NaN, and two numbers further apart than tol[i] are ordered by value; -1, 0 or 1. Two NaN
// are equal. Equality within tolerance is not transitive.
int compareRowsWithTolerance(int64_t n, const double* a, const double* b, const double* tol);

// One sample out of several over the same input space: points of all samples that are
// equal within relativeTolerance times the span of each input column (never less than
// [-1, 1]) are united, the outputs placed side by side, NaN where a sample lacks a point.
// Weights are kept only when every sample with outputs has them and none has noise. A
// point given twice by one sample stays two points. An invalid sample, or no points at
// all, gives an empty sample.
Sample joinSamples(const std::vector<Sample>& samples, double relativeTolerance);

}  // namespace model
}  // namespace k4core
}  // namespace qv
