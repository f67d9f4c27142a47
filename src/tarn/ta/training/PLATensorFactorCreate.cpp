// Creation of the piecewise-linear tensor factors: the mean factor of an axis without
// variation, the one-input factor over the distinct values of its single varying input,
// and the factor over a Delaunay triangulation of its varying inputs.
#include "tarn/common/normalization/MinmaxDataNormalizer.h"
#include "tarn/model/Random.h"
#include "tarn/pla/Delaunay.h"
#include "tarn/pla/training/PLATrainDriver.h"
#include "tarn/ta/MeanTensorFactor.h"
#include "tarn/ta/PLATensorFactor1D.h"
#include "tarn/ta/PLATensorFactorND.h"
#include "tarn/train/framework/ProgressCallback.h"
#include "tarn/train/framework/TrainingOptions.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace TA {

namespace ex = ::qv::toolbox::exception;
using linalg::Matrix;

namespace {

// Accepts a null log, so callers need not test for one.
void logLine(vex::qx::ILog* log, vex::qx::ILog::ELogLevel level, const std::string& text) {
  if (log) log->log(level, text.c_str());
}

}  // namespace

// Chooses the factor by the number of inputs that vary; the values are ignored. The caller owns
// the result, which is null when the triangulation could not be made.
TensorFactor* PLATensorFactorND::create(const Matrix& points, const Matrix&,
                                        const toolbox::options::OptionsMap& options,
                                        const std::shared_ptr<ProgressCallback>& callback) {
  const int64_t n = points.rows, d = points.cols;
  // The mean factor gets the full input count d, so it still accepts whole points of the axis.
  if (n < 2) return MeanTensorFactor::create(d);
  // Used just to learn which inputs vary. The knots and the triangulation below keep the original
  // coordinates.
  std::unique_ptr<MinmaxDataNormalizer> normalizer(
      MinmaxDataNormalizer::create(true, points, linalg::Vector(), linalg::IndexVector()));
  if (!normalizer) QV_THROW(ex::GeneralAlgorithmError() << ex::ErrMessage("Failed to create minmax normalizer"));
  const linalg::IndexVector used = normalizer->usedComponents();
  const int64_t k = used.size;
  if (k == 0) return MeanTensorFactor::create(d);
  vex::qx::ILog* log = callback ? callback->rootLog() : nullptr;
  if (k == 1) {
    logLine(log, vex::qx::ILog::Info, "Creating 1D piecewise-linear approximation...");
    std::vector<double> values(static_cast<std::size_t>(n));
    for (int64_t i = 0; i < n; ++i) values[static_cast<std::size_t>(i)] = points(i, used[0]);
    // unique drops equal neighbours only, hence the sort first: 3, 1, 2, 1, 3 becomes 1, 2, 3.
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
    linalg::Vector knots(static_cast<int64_t>(values.size()));
    for (int64_t i = 0; i < knots.size; ++i) knots[i] = values[static_cast<std::size_t>(i)];
    return new PLATensorFactor1D(d, used[0], knots);
  }
  // log10 of n to the power (k + 1) / 2, an integer division. With k = 5 and n = 2000 it is 3 *
  // 3.3 = 9.9, reported as O(1.e10). The warning does not stop the work.
  const double f = static_cast<double>((k + 1) / 2) * std::log(static_cast<double>(n)) / std::log(10.0);
  if (f >= 9)
    logLine(log, vex::qx::ILog::Warn,
            (qv::toolbox::text::classicFormat(
                 "Algorithmic complexity of piecewise-linear tensor factor with %1% %2%-dimensional points "
                 "is O(1.e%3%)") %
             n % k % static_cast<int64_t>(std::ceil(f)))
                .str());
  Matrix P = points;
  // A constant column would leave the points flat in d dimensions, with no volume to triangulate,
  // so just the k varying columns are kept.
  if (k != d) {
    P = Matrix(n, k);
    for (int64_t i = 0; i < n; ++i)
      for (int64_t j = 0; j < k; ++j) P(i, j) = points(i, used[j]);
  }
  qhull::DelaunaySettings settings;
  settings.qhullOptions = pla_options::qhullOptions().readAndValidate(options);
  const int seed = training_options::SeedValue.readAndValidate(options);
  // A seed option of 0 asks for a random seed, so runs may differ; other values are passed on
  // unchanged.
  settings.seed = seed != 0 ? seed : static_cast<int32_t>(randomSeed()) % 32767;
  settings.furthestSite = false;
  settings.extrapolation = true;
  settings.progress = callback;
  logLine(log, vex::qx::ILog::Info, "Creating piecewise-linear approximation based on the Delaunay tesselation.");
  if (!settings.qhullOptions.empty())
    logLine(log, vex::qx::ILog::Info,
            (qv::toolbox::text::classicFormat("Using additional Qhull options: %1%") % settings.qhullOptions).str());
  // release hands the triangulation over from its first owner to the shared pointer that the
  // factor will hold.
  std::shared_ptr<const qhull::Delaunay> triangulation(
      qhull::Delaunay::create(P, Matrix(), linalg::Vector(), settings).first.release());
  // Null reaches createApproximators, which ends the training without an exception.
  if (!triangulation) return nullptr;
  // d and used go along so that the factor can pick its k coordinates out of a full point.
  return new PLATensorFactorND(triangulation->pointCount(), d, used, triangulation);
}

}  // namespace TA
}  // namespace model
}  // namespace k4core
}  // namespace qv
