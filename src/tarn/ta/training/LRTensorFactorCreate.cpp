// Training of the linear-regression tensor factor: the normalized points with an intercept
// and the ridge term of the linear-regression statistics.
#include "linalg/MatrixCache.h"
#include "tarn/common/normalization/MinmaxDataNormalizer.h"
#include "tarn/hda/training/RegressorsMatrix.h"
#include "tarn/hda/training/Regularizator.h"
#include "tarn/model/Sample.h"
#include "tarn/ta/LRTensorFactor.h"
#include "tarn/ta/training/TensorFactorOptions.h"
#include "tarn/train/framework/HDAOptions.h"
#include "tarn/train/framework/ProgressCallback.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/options/OptionBase.h"
#include "toolbox/parallel/ThreadJobs.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <cmath>
#include <memory>

namespace qv {
namespace k4core {
namespace model {
namespace TA {

namespace ex = ::qv::toolbox::exception;
namespace opt = ::qv::toolbox::options;
namespace par = ::qv::toolbox::parallel;
using linalg::Matrix;

namespace {

// The HDA option where the options name it, the tensor one otherwise.
bool keepRawOutputs(const opt::OptionsMap& options) {
  // Presence is what decides, under whichever of the option's names it was given: an HDA entry set
  // to false still overrides a tensor entry set to true.
  for (const std::string& name : hda_options::DontNormalizeOutput.names())
    if (options.count(name)) return hda_options::DontNormalizeOutput.readAndValidate(options);
  return ta_options::DontNormalizeOutput.readAndValidate(options);
}

}  // namespace

// Returns a new factor that the caller owns, or throws. The values serve only the search for the
// ridge term here; weights are computed later, through calculateWeights.
LRTensorFactor* LRTensorFactor::create(const Matrix& points, const Matrix& values, const opt::OptionsMap& options,
                                       const std::shared_ptr<ProgressCallback>& callback) {
  // This test runs before the emptiness test, so 6 points against 0 values are reported as a
  // mismatch.
  if (points.rows != values.rows)
    QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(
                 (qv::toolbox::text::classicFormat(
                      "The number of input vectors doesn't match the number of output vectors (%d != %d)") %
                  points.rows % values.rows)
                     .str()));
  if (points.rows == 0 || points.cols == 0 || values.cols == 0)
    QV_THROW(ex::WrongArgumentException() << ex::ErrMessage("Empty dataset given"));

  // Held by shared_ptr because the factor receives it and maps later points with it.
  std::shared_ptr<const MinmaxDataNormalizer> input(
      MinmaxDataNormalizer::create(false, points, linalg::Vector(), linalg::IndexVector()));
  std::unique_ptr<const MinmaxDataNormalizer> output(
      keepRawOutputs(options) ? createIdentityMinmaxNormalizer(values.cols)
                              : MinmaxDataNormalizer::create(false, values, linalg::Vector(), linalg::IndexVector()));
  // Has to come before usedSize below, which dereferences input.
  if (!input || !output) QV_THROW(ex::GeneralAlgorithmError() << ex::ErrMessage("Failed to create minmax normalizer"));

  // n comes from the normalizer rather than from points.cols, so the widths below follow the
  // inputs it uses.
  const int64_t N = points.rows, n = input->usedSize();
  Matrix P(N, n + 1), Z(N, values.cols);
  // Each iteration writes row i of P and Z and nothing else, so the threads need no lock.
  par::parallelFor(
      N,
      [&](int64_t begin, int64_t end) {
        for (int64_t i = begin; i < end; ++i) {
          input->apply(points.rowPtr(i), 1, P.rowPtr(i), 1);
          // apply fills columns 0 to n - 1, which leaves column n for the intercept: with n = 2 a
          // row reads (x0, x1, 1).
          P(i, n) = 1.0;
          output->apply(values.rowPtr(i), 1, Z.rowPtr(i), 1);
        }
      },
      par::planStaticParFor(N, points.cols + values.cols));

  Sample sample;
  // The stride P.ld steps over the intercept, so the sample sees the first n columns of P.
  sample.inputs = Matrix(N, n, P.data, P.ld);
  sample.outputs = Z;
  // Declared ahead of the statistics and the regularizator, which both receive it, so it is
  // destroyed after them.
  linalg::MatrixCache cache;
  HDA2::RegressorsMatrix statistics(sample, n, cache, options, nullptr);
  statistics.init(HDA2::RegressorsMatrix::Extended, sample.inputs, false, nullptr);
  HDA2::Regularizator regularizator(HDA2::TargetErrorType::RoughGCV, statistics, statistics, &cache);
  // find yields a base-10 exponent: -3 would become a ridge term of 0.001.
  const double regularization = std::pow(10.0, regularizator.find(-10.0));

  // A missing callback or a missing root log just skips the message.
  if (callback)
    if (vex::qx::ILog* log = callback->rootLog())
      log->log(vex::qx::ILog::Debug,
               (qv::toolbox::text::classicFormat("LR regularization is %g") % regularization).str().c_str());
  // P still has its intercept column here, which gives the factor n + 1 regressors.
  return new LRTensorFactor(regularization, input, P);
}

}  // namespace TA
}  // namespace model
}  // namespace k4core
}  // namespace qv
