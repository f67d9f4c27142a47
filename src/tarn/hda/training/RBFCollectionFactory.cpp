// Coverage of the radial-basis kernels and the width-only view of a collection.

#include "tarn/hda/training/RBFCollectionFactory.h"

#include "linalg/Exceptions.h"
#include "linalg/ParallelLoop.h"
#include "linalg/ScaledSquares.h"
#include "toolbox/exception/Exception.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace HDA2 {

namespace ex = ::qv::toolbox::exception;
using linalg::Matrix;
using linalg::Vector;

namespace {

constexpr double kCoverageThreshold = 1.2;
constexpr int kBisectionSteps = 10;
const double kCoverageRadius = std::sqrt(3.0);

// |x - c| over d coordinates by the overflow-safe scaled sum of squares.
double distance(const double* x, int64_t incX, const double* c, int64_t d) {
  double s = 0.0, q = 1.0;
  for (int64_t j = 0; j < d; ++j) {
    const double a = std::fabs(x[j * incX] - c[j]);
    if (a != 0.0) linalg::details::foldScaledSquare(a, s, q);
  }
  return s == 0.0 ? 0.0 : s * std::sqrt(q);
}

// The summed kernel value over the inputs, points beyond the coverage radius left out,
// capped at the threshold. Blocks of points are summed in parallel, each stopping at the
// threshold, and added in block order until the total reaches it; the capped result does
// not depend on the blocking.
double coverage(const Matrix& inputs, const double* centre, double width) {
  const int64_t n = inputs.rows, d = inputs.cols;
  if (n == 0) return 0.0;
  const int64_t wanted = std::max<int64_t>(2 * linalg::details::threadsNumber(), 32);
  const int64_t length = (n + wanted - 1) / wanted;
  const int64_t blocks = (n + length - 1) / length;
  std::vector<double> sums(static_cast<std::size_t>(blocks), 0.0);
  linalg::details::parallelFor(
      blocks,
      [&](int64_t b, int64_t e) {
        for (int64_t k = b; k < e; ++k) {
          double sum = 0.0;
          const int64_t last = std::min(n, (k + 1) * length);
          for (int64_t i = k * length; i < last && sum < kCoverageThreshold; ++i) {
            const double t = width * distance(inputs.rowPtr(i), 1, centre, d);
            if (t <= kCoverageRadius) sum += std::exp(-(t * t));
          }
          sums[static_cast<std::size_t>(k)] = sum;
        }
      },
      linalg::details::planStatic(blocks, length * d));
  double total = 0.0;
  for (int64_t k = 0; k < blocks && total < kCoverageThreshold; ++k) total += sums[static_cast<std::size_t>(k)];
  return std::min(total, kCoverageThreshold);
}

}  // namespace

bool RBFCollectionFactory::adjustKernelWidths(const Matrix& inputs, const Matrix& centres, Vector& widths) {
  if (centres.cols != inputs.cols || widths.size != centres.rows) QV_THROW(linalg::UnconformedDimensions());
  bool changed = false;
  for (int64_t i = 0; i < centres.rows; ++i) {
    const double* c = centres.rowPtr(i);
    const double w = widths[i];
    if (coverage(inputs, c, w) >= kCoverageThreshold) continue;
    double v = w, step = w / 2;
    for (int k = 0; k < kBisectionSteps; ++k) {
      v -= step;
      if (coverage(inputs, c, v) >= kCoverageThreshold) v += step;
      step /= 2;
    }
    if (v != w) {
      widths[i] = v;
      changed = true;
    }
  }
  return changed;
}

RBFCollectionWidthTuner::RBFCollectionWidthTuner(const Matrix& centres, const Vector& widths)
    : RBFCollection(centres, widths) {}

SomeFunction* RBFCollectionWidthTuner::clone() const {
  return new RBFCollectionWidthTuner(centres().clone(), widths().clone());
}

int64_t RBFCollectionWidthTuner::tunableParametersCount() const { return values_.size; }

void RBFCollectionWidthTuner::readAllParameters(double* destination, int64_t increment) const {
  if (!destination) QV_THROW(ex::NullPointerException());
  values_.copyTo(destination, increment);
}

void RBFCollectionWidthTuner::writeAllParameters(const double* source, int64_t increment) {
  if (!source) QV_THROW(ex::NullPointerException());
  const int64_t n = values_.size;
  if (n == 0) return;
  if (increment == 1 && values_.stride == 1) {
    std::memcpy(values_.data, source, static_cast<std::size_t>(n) * sizeof(double));
    return;
  }
  for (int64_t i = 0; i < n; ++i) values_[i] = source[i * increment];
}

void RBFCollectionWidthTuner::calculateParametersJacobian(const double* x, int64_t incX,
                                                          linalg::SparseBlockMatrixCallback& jacobian,
                                                          GradientOutputOrder /*order*/, const double* outputs,
                                                          int64_t incOutputs) const {
  if (!x) QV_THROW(ex::NullPointerException());
  const int64_t d = rows_.cols;
  for (int64_t i = 0; i < rows_.rows; ++i) {
    const double w = values_[i];
    const double rho = distance(x, incX, rows_.rowPtr(i), d);
    const double h = outputs ? outputs[i * incOutputs] : std::exp(-((rho * w) * (rho * w)));
    jacobian.processElement(i, i, -2.0 * rho * rho * w * h);
  }
}

}  // namespace HDA2
}  // namespace model
}  // namespace k4core
}  // namespace qv
