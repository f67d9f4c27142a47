#include "tarn/gp/training/GPUtilities.h"

#include "linalg/Exceptions.h"
#include "core/ILog.h"
#include "linalg/Kernels.h"
#include "linalg/ParallelLoop.h"
#include "tarn/common/normalization/StdDataNormalizer.h"
#include "tarn/train/framework/GPOptions.h"
#include "tarn/train/framework/TrainingOptions.h"
#include "toolbox/exception/Exception.h"

#include <boost/format.hpp>

#include <atomic>
#include <cmath>
#include <string>

namespace qv {
namespace k4core {
namespace model {
namespace GP {

using linalg::Matrix;
namespace ex = ::qv::toolbox::exception;

namespace {

[[noreturn]] void wrongArgument(const std::string& message) {
  QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(message));
}

void checkTolerance(double t) {
  if (std::isnan(t) || t < 0.0) {
    char text[64];
    std::snprintf(text, sizeof text, "Invalid distance value: %g", t);
    wrongArgument(text);
  }
}

// Element k of point i.
double at(const Matrix& m, bool transposed, int64_t i, int64_t k) { return transposed ? m(k, i) : m(i, k); }

// The Euclidean distance of points i and j, scaled against overflow.
double distance(const Matrix& m, bool transposed, int64_t i, int64_t j) {
  const int64_t d = transposed ? m.rows : m.cols;
  double s = 0.0, q = 1.0;
  for (int64_t k = 0; k < d; ++k) {
    const double t = std::fabs(at(m, transposed, i, k) - at(m, transposed, j, k));
    if (!(t > 0.0)) continue;
    if (s < t) {
      q = q * (s / t) * (s / t) + 1.0;
      s = t;
    } else {
      q += (t / s) * (t / s);
    }
  }
  return s * std::sqrt(q);
}

}  // namespace

bool hasAmbiguousPoints(const Matrix& x, bool xTransposed, double xTolerance, const Matrix& y, bool yTransposed,
                        double yTolerance) {
  checkTolerance(xTolerance);
  checkTolerance(yTolerance);
  const int64_t n = xTransposed ? x.cols : x.rows;
  const int64_t ny = yTransposed ? y.cols : y.rows;
  if (n != ny) wrongArgument(countMismatchMessage(n, ny));
  std::atomic<bool> found{false};
  const int64_t dx = xTransposed ? x.rows : x.cols, dy = yTransposed ? y.rows : y.cols;
  linalg::details::parallelFor(
      n,
      [&](int64_t b, int64_t e) {
        for (int64_t j = std::max<int64_t>(b, 1); j < e && !found.load(std::memory_order_relaxed); ++j)
          for (int64_t i = 0; i < j; ++i) {
            if (!(distance(x, xTransposed, i, j) < xTolerance)) continue;
            if (distance(y, yTransposed, i, j) > yTolerance) {
              found.exchange(true);
              return;
            }
          }
      },
      linalg::details::planGuided(n, n * (dx + dy)));
  return found.load();
}

void copyPivotedSample(const Matrix& source, bool sourceTransposed, Matrix& target, bool targetTransposed,
                       const linalg::IndexVector& pivot) {
  const int64_t c = pivot.size;
  const int64_t targetPoints = targetTransposed ? target.cols : target.rows;
  const int64_t targetDim = targetTransposed ? target.rows : target.cols;
  if (c == 0 && (target.rows == 0 || target.cols == 0)) return;
  const int64_t sourcePoints = sourceTransposed ? source.cols : source.rows;
  const int64_t sourceDim = sourceTransposed ? source.rows : source.cols;
  if (targetPoints != c || sourcePoints < c || sourceDim != targetDim) QV_THROW(linalg::UnconformedDimensions());
  for (int64_t i = 0; i < c; ++i)
    if (pivot[i] < 0 || pivot[i] >= sourcePoints) QV_THROW(linalg::IndexOutOfBounds());
  for (int64_t i = 0; i < c; ++i)
    for (int64_t k = 0; k < targetDim; ++k)
      (targetTransposed ? target(k, i) : target(i, k)) = at(source, sourceTransposed, pivot[i], k);
}

void regularizeMatrix(Matrix& m, double factor) {
  if (m.rows != m.cols) QV_THROW(linalg::UnconformedDimensions());
  if (std::isnan(factor)) {
    char text[64];
    std::snprintf(text, sizeof text, "Invalid regularization factor: %g", factor);
    wrongArgument(text);
  }
  for (int64_t i = 0; i < m.rows; ++i) m(i, i) += factor;
}

std::shared_ptr<StdDataNormalizer> createDataNormalizer(const std::shared_ptr<StdDataNormalizer>& given,
                                                        const Matrix& data, bool transposed, linalg::Vector mean) {
  if (given) return given;
  Matrix rows = data;
  if (transposed) {
    rows = Matrix(data.cols, data.rows);
    linalg::transpose(data, rows);
  }
  return std::shared_ptr<StdDataNormalizer>(
      StdDataNormalizer::create(rows, linalg::Vector(), std::move(mean), linalg::IndexVector()));
}

void warnConstantOutputs(const toolbox::options::OptionsMap& options, const StdDataNormalizer& outputNormalizer,
                         vex::qx::ILog* log) {
  if (!log || !training_options::ErrorPredictors.readAndValidate(options)) return;
  if (outputNormalizer.usedSize() < outputNormalizer.size())
    log->log(vex::qx::ILog::Warn,
             "Some output columns are constant. Approximation accuracy wouldn't be evaluated for these columns");
}

std::string countMismatchMessage(int64_t inputs, int64_t outputs) {
  return (boost::format("The number of vectors in the input dataset %1$d doesn't match number of vectors in the "
                        "output dataset %2$d") %
          inputs % outputs)
      .str();
}

void checkDataset(const Matrix& inputs, const Matrix& outputs, const toolbox::options::OptionsMap& options) {
  if (inputs.rows != outputs.rows) wrongArgument(countMismatchMessage(inputs.rows, outputs.rows));
  if (inputs.rows < 2) {
    char text[96];
    std::snprintf(text, sizeof text, "The number of vectors (%lld) in the dataset given is too small",
                  static_cast<long long>(inputs.rows));
    wrongArgument(text);
  }
  if (!training_options::ExactFitMode.readAndValidate(options)) return;
  const double dx = gp_options::DistinguishableDistanceX.readAndValidate(options);
  const double dy = gp_options::DistinguishableDistanceY.readAndValidate(options);
  if (hasAmbiguousPoints(inputs, false, dx, outputs, false, dy))
    wrongArgument("Train dataset contains ambiguous points");
}

}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
