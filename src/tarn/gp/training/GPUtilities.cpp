/*
 * Prepares data, options and models for Gaussian-process training. Samples are checked for
 * mismatched counts and ambiguous points, and samples from an earlier model are stacked with fresh
 * ones after dropping points the covariance cannot tell apart. Options left on automatic are
 * resolved to concrete values, partly from an initial model, and point weights can be turned into
 * per-output noise variances. The last part walks a model tree: appendRegressorFunctions gathers
 * its basis functions, extractLinearFunctionsCollection joins them by kind, and extractHDA uses
 * that result to decide between cloning a model and refitting its trend through convertTrendToHDA.
 * Functions returning a raw SomeFunction pointer hand ownership to the caller.
 */
#include "tarn/gp/training/GPUtilities.h"

#include "linalg/Exceptions.h"
#include "core/ILog.h"
#include "linalg/Kernels.h"
#include "linalg/ParallelLoop.h"
#include "linalg/MatrixCache.h"
#include "tarn/common/input/InputsEncodingWrapper.h"
#include "tarn/common/input/PuncturedBallsFunction.h"
#include "tarn/common/layers/RebuildableLayer.h"
#include "tarn/common/limits/LimitedInputFunction.h"
#include "tarn/common/normalization/MapStdApplicator.h"
#include "tarn/common/normalization/MinmaxApplicator.h"
#include "tarn/common/normalization/MinmaxDataNormalizer.h"
#include "tarn/common/normalization/StdDataNormalizer.h"
#include "tarn/common/output/ConcatenatedErrorPredictor.h"
#include "tarn/common/output/ClippedOutputFunction.h"
#include "tarn/common/output/ConcatenatedFunction.h"
#include "tarn/common/output/OutputTransformationWrapper.h"
#include "tarn/gp/CovarianceCalculator.h"
#include "tarn/gp/GPCalculator.h"
#include "tarn/gp/GPFunction.h"
#include "tarn/gp/LinearTrendFunction.h"
#include "tarn/hda/BasicApproximator.h"
#include "tarn/hda/BasicSigmoidsCollection.h"
#include "tarn/hda/ConstantFunction.h"
#include "tarn/hda/LinearFunctionsCollection.h"
#include "tarn/hda/RBFCollection.h"
#include "tarn/hda/WeightedAccumulator.h"
#include "tarn/model/DenseHelpers.h"
#include "tarn/model/WeightedStatistics.h"
#include "tarn/train/framework/GPOptions.h"
#include "tarn/train/framework/TrainingOptions.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/options/OptionSparseVector.h"
#include "toolbox/text/LocaleFreeNumbers.h"
#include "toolbox/text/ClassicFormat.h"
#include "toolbox/text/ClassicStream.h"

#include <boost/format.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <new>
#include <sstream>
#include <string>

namespace qv {
namespace k4core {
namespace model {
namespace GP {

using linalg::Matrix;
using linalg::Vector;
namespace ex = ::qv::toolbox::exception;

namespace {

[[noreturn]] void wrongArgument(const std::string& message) {
  QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(message));
}

linalg::Vector vectorOf(const std::vector<double>& values) {
  linalg::Vector v(static_cast<int64_t>(values.size()), 0.0);
  for (std::size_t i = 0; i < values.size(); ++i) v[static_cast<int64_t>(i)] = values[i];
  return v;
}

// NaN needs its own test because NaN < 0.0 is false and would let it through. Zero and infinity
// are accepted.
void checkTolerance(double t) {
  if (std::isnan(t) || t < 0.0) {
    wrongArgument("Invalid distance value: " + qv::toolbox::text::formatG(t));
  }
}

// Element k of point i.
double at(const Matrix& m, bool transposed, int64_t i, int64_t k) { return transposed ? m(k, i) : m(i, k); }

// The Euclidean distance of points i and j, scaled against overflow.
double distance(const Matrix& m, bool transposed, int64_t i, int64_t j) {
  const int64_t d = transposed ? m.rows : m.cols;
  // s holds the largest difference so far and q the sum of squares divided by s squared, so no raw
  // square can overflow. For differences 3 and 4: s = 3, q = 1, then q = 1 * (3/4)^2 + 1 = 1.5625
  // and s = 4, which gives 4 * 1.25 = 5.
  double s = 0.0, q = 1.0;
  for (int64_t k = 0; k < d; ++k) {
    const double t = std::fabs(at(m, transposed, i, k) - at(m, transposed, j, k));
    // Written as a negated comparison so that NaN is skipped together with zero. A NaN coordinate,
    // or two equal infinities whose difference is NaN, therefore adds nothing to the distance.
    if (!(t > 0.0)) continue;
    if (s < t) {
      q = q * (s / t) * (s / t) + 1.0;
      s = t;
    } else {
      // An equal value, infinite ones among them, adds exactly 1 (never inf / inf).
      const double r = t == s ? 1.0 : t / s;
      q += r * r;
    }
  }
  // With no positive difference s is still 0, so the result is 0 whatever q holds.
  return s * std::sqrt(q);
}

}  // namespace

// Looks for a pair of points closer than xTolerance in x but further apart than yTolerance in y.
// Both comparisons are strict: with xTolerance = 0 no pair qualifies, even exact duplicates,
// because a distance is not below 0. The work is quadratic in the number of points, and it ends
// early once a pair is found.
bool hasAmbiguousPoints(const Matrix& x, bool xTransposed, double xTolerance, const Matrix& y, bool yTransposed,
                        double yTolerance) {
  checkTolerance(xTolerance);
  checkTolerance(yTolerance);
  const int64_t n = xTransposed ? x.cols : x.rows;
  const int64_t ny = yTransposed ? y.cols : y.rows;
  if (n != ny) wrongArgument(countMismatchMessage(n, ny));
  std::atomic<bool> found{false};
  const int64_t dx = xTransposed ? x.rows : x.cols, dy = yTransposed ? y.rows : y.cols;
  // Point j is compared with the j points before it, so later chunks cost more than earlier ones;
  // the guided plan is given the point count and a work estimate that includes both dimensions.
  linalg::details::parallelFor(
      n,
      [&](int64_t b, int64_t e) {
        // Point 0 has no predecessor, hence the start at 1. The relaxed load is enough because the
        // flag merely lets other chunks stop sooner; a stale value costs time but does not change
        // the answer.
        for (int64_t j = std::max<int64_t>(b, 1); j < e && !found.load(std::memory_order_relaxed); ++j)
          for (int64_t i = 0; i < j; ++i) {
            // The x distance goes first, so the y distance is computed just for pairs that are
            // already close.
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

// Point i of the target becomes point pivot[i] of the source, with either matrix holding its
// points in rows or in columns. The target must already have its final size and must not share
// storage with the source, since points are written one after another: with pivot {1, 0} the
// second copy would read an overwritten point. A pivot may repeat an index.
void copyPivotedSample(const Matrix& source, bool sourceTransposed, Matrix& target, bool targetTransposed,
                       const linalg::IndexVector& pivot) {
  const int64_t c = pivot.size;
  const int64_t targetPoints = targetTransposed ? target.cols : target.rows;
  const int64_t targetDim = targetTransposed ? target.rows : target.cols;
  // An empty selection into an empty target is accepted before the shape checks, whatever
  // dimension the target reports.
  if (c == 0 && (target.rows == 0 || target.cols == 0)) return;
  const int64_t sourcePoints = sourceTransposed ? source.cols : source.rows;
  const int64_t sourceDim = sourceTransposed ? source.rows : source.cols;
  if (targetPoints != c || sourcePoints < c || sourceDim != targetDim) QV_THROW(linalg::UnconformedDimensions());
  // The whole pivot is checked before the first write, so a bad index leaves the target untouched.
  for (int64_t i = 0; i < c; ++i)
    if (pivot[i] < 0 || pivot[i] >= sourcePoints) QV_THROW(linalg::IndexOutOfBounds());
  for (int64_t i = 0; i < c; ++i)
    for (int64_t k = 0; k < targetDim; ++k)
      (targetTransposed ? target(k, i) : target(i, k)) = at(source, sourceTransposed, pivot[i], k);
}

// Adds factor to the diagonal in place. Zero and negative factors are accepted; NaN is refused
// because it would spread through whatever is computed from the matrix.
void regularizeMatrix(Matrix& m, double factor) {
  if (m.rows != m.cols) QV_THROW(linalg::UnconformedDimensions());
  if (std::isnan(factor)) {
    wrongArgument("Invalid regularization factor: " + qv::toolbox::text::formatG(factor));
  }
  for (int64_t i = 0; i < m.rows; ++i) m(i, i) += factor;
}

// A normalizer that is passed in wins, and then data and mean are ignored. Otherwise one is built
// from the data, which has to be laid out with points in rows first; an empty mean is what an
// unset mean option yields.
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

// An explicit target is returned as it is. Automatic choice depends on the acceleration level: 2
// still gives Likelihood, 3 gives LoocvRms.
gp_options::GPOptimizationTarget effectiveOptimizationTarget(const toolbox::options::OptionsMap& options) {
  const gp_options::GPOptimizationTarget target = gp_options::OptimizationTarget.readAndValidate(options);
  if (target != gp_options::GPOptimizationTarget::Auto) return target;
  return gp_options::Acceleration.readAndValidate(options) < 3 ? gp_options::GPOptimizationTarget::Likelihood
                                                               : gp_options::GPOptimizationTarget::LoocvRms;
}

void warnConstantOutputs(const toolbox::options::OptionsMap& options, const StdDataNormalizer& outputNormalizer,
                         vex::qx::ILog* log) {
  if (!log || !training_options::ErrorPredictors.readAndValidate(options)) return;
  // The normalizer uses fewer columns than it has when some are constant. With 3 outputs of which
  // 1 is constant, usedSize is 2 and the warning is logged. Nothing is thrown, and without a log
  // the function returns before reading the options.
  if (outputNormalizer.usedSize() < outputNormalizer.size())
    log->log(vex::qx::ILog::Warn,
             "Some output columns are constant. Approximation accuracy wouldn't be evaluated for these columns");
}

linalg::Vector inputMeanOption(const toolbox::options::OptionsMap& options) {
  return vectorOf(gp_options::XMeanValue.parse(gp_options::XMeanValue.effectiveText(options)));
}

linalg::Vector outputMeanOption(const toolbox::options::OptionsMap& options) {
  const auto& option = outputMeanValueOption();
  return vectorOf(option.parse(option.effectiveText(options)));
}

std::string countMismatchMessage(int64_t inputs, int64_t outputs) {
  return (qv::toolbox::text::classicFormat(
              "The number of vectors in the input dataset %1$d doesn't match number of vectors in the "
              "output dataset %2$d") %
          inputs % outputs)
      .str();
}

// Expects points in rows. The counts are compared before the pairwise search, which relies on both
// matrices having the same number of points.
void checkDataset(const Matrix& inputs, const Matrix& outputs, const toolbox::options::OptionsMap& options) {
  if (inputs.rows != outputs.rows) wrongArgument(countMismatchMessage(inputs.rows, outputs.rows));
  if (inputs.rows < 2) {
    char text[96];
    std::snprintf(text, sizeof text, "The number of vectors (%lld) in the dataset given is too small",
                  static_cast<long long>(inputs.rows));
    wrongArgument(text);
  }
  // Ambiguous points matter for an exact fit, which cannot pass through two different outputs at
  // practically the same input. In other modes the quadratic search is skipped.
  if (!training_options::ExactFitMode.readAndValidate(options)) return;
  const double dx = gp_options::DistinguishableDistanceX.readAndValidate(options);
  const double dy = gp_options::DistinguishableDistanceY.readAndValidate(options);
  if (hasAmbiguousPoints(inputs, false, dx, outputs, false, dy))
    wrongArgument("Train dataset contains ambiguous points");
}

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

bool emptyMatrix(const Matrix& m) { return m.rows == 0 || m.cols == 0; }

Matrix transposed(const Matrix& m) {
  Matrix t(m.cols, m.rows);
  linalg::transpose(m, t);
  return t;
}

// Noise variances and weights are optional: an empty one conforms, otherwise the noise must have
// the shape of the outputs and the weights one entry per point.
bool conformant(const Sample& s) {
  const int64_t n = s.inputs.rows;
  const Matrix& noise = s.supplementary.outputNoiseVariance;
  return s.outputs.rows == n &&
         (emptyMatrix(noise) || (noise.rows == s.outputs.rows && noise.cols == s.outputs.cols)) &&
         (s.supplementary.weights.size == 0 || s.supplementary.weights.size == n);
}

// The rows of the parts, one after the other, into target of the given width: a part that
// lacks the matrix (null) gives NaN rows.
void stackRows(Matrix& target, int64_t width,
               const std::vector<std::pair<const Matrix*, std::vector<int64_t>>>& parts) {
  int64_t rows = 0;
  for (const auto& p : parts) rows += static_cast<int64_t>(p.second.size());
  // Starting from NaN means that rows of a null part need no writing; the loop below just steps
  // over them.
  target = Matrix(rows, width, kNaN);
  int64_t r = 0;
  for (const auto& p : parts)
    for (int64_t i : p.second) {
      if (p.first) {
        // The width is tested while copying a row, so a part that contributes no rows may have any
        // width.
        if (p.first->cols != width) QV_THROW(linalg::UnconformedDimensions());
        for (int64_t k = 0; k < width; ++k) target(r, k) = (*p.first)(i, k);
      }
      ++r;
    }
}

std::vector<int64_t> allRows(int64_t n) {
  std::vector<int64_t> v(static_cast<std::size_t>(n));
  for (int64_t i = 0; i < n; ++i) v[static_cast<std::size_t>(i)] = i;
  return v;
}

// The points of first at rows, then every point of second.
Sample concatenate(const Sample& first, const std::vector<int64_t>& rows, const Sample& second) {
  // When second has no points its row list is empty and first decides the widths; the zero width
  // of an empty second would otherwise be imposed on the result.
  const bool secondPoints = !emptyMatrix(second.inputs);
  const std::vector<int64_t> all = secondPoints ? allRows(second.inputs.rows) : std::vector<int64_t>();
  const Sample& shape = secondPoints ? second : first;
  Sample r;
  stackRows(r.inputs, shape.inputs.cols, {{&first.inputs, rows}, {&second.inputs, all}});
  stackRows(r.outputs, shape.outputs.cols, {{&first.outputs, rows}, {&second.outputs, all}});
  const Matrix& n1 = first.supplementary.outputNoiseVariance;
  const Matrix& n2 = second.supplementary.outputNoiseVariance;
  // Noise appears in the result as soon as one side has it, and the other side's rows are NaN. If
  // 2 points without noise are followed by 3 with noise, the result has 5 noise rows, the first 2
  // of them NaN. Weights follow the same rule below.
  if (!emptyMatrix(n1) || (secondPoints && !emptyMatrix(n2)))
    stackRows(r.supplementary.outputNoiseVariance, shape.outputs.cols,
              {{emptyMatrix(n1) ? nullptr : &n1, rows}, {emptyMatrix(n2) ? nullptr : &n2, all}});
  const Vector& w1 = first.supplementary.weights;
  const Vector& w2 = second.supplementary.weights;
  if (w1.size > 0 || (secondPoints && w2.size > 0)) {
    r.supplementary.weights = Vector(static_cast<int64_t>(rows.size() + all.size()), kNaN);
    int64_t k = 0;
    for (int64_t i : rows) r.supplementary.weights[k++] = w1.size ? w1[i] : kNaN;
    for (int64_t i : all) r.supplementary.weights[k++] = w2.size ? w2[i] : kNaN;
  }
  return r;
}

}  // namespace

// Puts the kept points of first before the points of second, in their original order; an empty
// keep function keeps everything. When one side makes no contribution the other is returned as a
// clone. Those early returns for an empty input matrix come before the conformity test, so such a
// clone is not validated.
Sample stackSamples(const Sample& first, const Sample& second, std::function<bool(int64_t)> keep) {
  if (emptyMatrix(first.inputs)) return second.clone();
  const bool secondPoints = !emptyMatrix(second.inputs);
  if (secondPoints && first.outputs.cols != second.outputs.cols)
    wrongArgument((qv::toolbox::text::classicFormat(
                       "Cannot stack samples with the different dimensionality of the output part: %1% != "
                       "%2%") %
                   first.outputs.cols % second.outputs.cols)
                      .str());
  if (!secondPoints && !keep) return first.clone();
  // Must come before any indexing, because concatenate reads noise and weights by the row numbers
  // of the inputs.
  if (!conformant(first) || !conformant(second)) wrongArgument("Invalid dataset is given.");
  const int64_t c1 = first.inputs.rows;
  if (!keep) return concatenate(first, allRows(c1), second);
  // One full integer per point lets threads write neighbouring marks independently, which the
  // packed bits of std::vector<bool> would not allow. The keep function itself is called
  // concurrently and must tolerate that.
  std::vector<int64_t> marks(static_cast<std::size_t>(c1), 0);
  linalg::details::parallelFor(
      c1,
      [&](int64_t b, int64_t e) {
        for (int64_t i = b; i < e; ++i) marks[static_cast<std::size_t>(i)] = keep(i) ? 1 : 0;
      },
      linalg::details::planStatic(c1, 1));
  // The selection is collected serially after the parallel loop, which keeps the points in order
  // however the work was split.
  std::vector<int64_t> selected;
  for (int64_t i = 0; i < c1; ++i)
    if (marks[static_cast<std::size_t>(i)] == 1) selected.push_back(i);
  if (selected.empty()) return second.clone();
  if (static_cast<int64_t>(selected.size()) == c1 && !secondPoints) return first.clone();
  return concatenate(first, selected, second);
}

// Builds a model that returns the output means, taken from the mean option or else estimated from
// the sample. Mode 1 means that points are stored in columns; other modes read rows, and mode 0
// alone also stores the sample in the model. The result is owned by the caller.
SomeFunction* createConstantModel(const Sample& sample, const toolbox::options::OptionsMap& options, int mode) {
  const auto& meanOption = outputMeanValueOption();
  const std::vector<double> given = meanOption.parse(meanOption.effectiveText(options));
  Vector mean(static_cast<int64_t>(given.size()));
  for (std::size_t i = 0; i < given.size(); ++i) mean[static_cast<int64_t>(i)] = given[i];
  const linalg::CBLAS_STOREV order = mode == 1 ? linalg::CblasColwise : linalg::CblasRowwise;
  Vector deviation;
  try {
    // The calculation works on a clone, so if it throws, mean still is what the option gave and
    // the size test in the handler can tell whether a mean has to be computed.
    Vector m = mean.clone();
    deviation = calculateWeightedStandardDeviation(sample.supplementary.weights, sample.outputs, m, order);
    mean = m;
  } catch (const ex::WrongDataException&) {
    // No deviation of a single point: the means alone, without accuracy estimates.
    if (mean.size == 0) {
      const Matrix points = mode == 1 ? transposed(sample.outputs) : sample.outputs;
      calculateWeightedMean(sample.supplementary.weights, points, mean, kNaN);
    }
  }
  const Sample kept = mode == 0 ? sample : Sample();
  const int64_t inputs = mode == 1 ? sample.inputs.rows : sample.inputs.cols;
  using HDA2::ConstantFunction;
  if (training_options::ErrorPredictors.readAndValidate(options)) {
    try {
      // Memory failures are rethrown ahead of the general handler: std::bad_alloc is a
      // std::exception too, and without its own handler a lack of memory would quietly turn into a
      // model without accuracy estimates.
      return ConstantFunction::create(inputs, mean, ConstantFunction::Smoothable, deviation, kept);
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const ex::OutOfMemoryException&) {
      throw;
    } catch (const std::exception&) {
      // Deviations the function refuses: a model without accuracy estimates instead.
    }
  }
  return ConstantFunction::create(inputs, mean, ConstantFunction::Smoothable, Vector(), kept);
}

// Decides by type first and by the declared variability of the outputs otherwise. A
// Gaussian-process model counts as constant if it lacks a calculator or output normalizer, or if
// the normalizer uses no output column. A model with no outputs also counts as constant, since the
// loop finds nothing against it.
bool isConstantModel(const SomeFunction& model) {
  if (dynamic_cast<const HDA2::ConstantFunction*>(&model)) return true;
  if (const auto* gp = dynamic_cast<const GPFunction*>(&model)) {
    const auto& c = gp->calculator();
    return !c || !c->outputNormalizer || c->outputNormalizer->usedSize() == 0;
  }
  using V = SomeFunction::VariableVariability;
  for (int64_t i = model.sizeF() - 1; i >= 0; --i) {
    const SomeFunction::VariableInfo info = model.variableInfo(SomeFunction::VariableCausality::Output, i);
    if (info.variability == V::Constant || info.variability == V::Neglected) continue;
    // A discrete output with a single permitted value cannot vary either.
    if ((info.variability == V::Enumeration || info.variability == V::Set) && info.values.size == 1) continue;
    return false;
  }
  return true;
}

// Replaces point weights by noise variances, where a lower weight means more noise. Returns false
// when there are no weights or they are practically equal. In the latter case the weights have
// already been cleared, as equal weights carry no information.
bool weightsToNoiseVariance(const GPCalculator& calculator, bool denormalize, SupplementaryData& data) {
  const Vector weights = data.weights;
  if (weights.size == 0) return false;
  std::vector<double> sorted(static_cast<std::size_t>(weights.size));
  for (int64_t i = 0; i < weights.size; ++i) sorted[static_cast<std::size_t>(i)] = weights[i];
  std::sort(sorted.begin(), sorted.end());
  // For an even count this is the upper of the two middle values: weights 1, 2, 3, 4 give 3.
  const double median = sorted[sorted.size() / 2], wMax = sorted.back(), wMin = sorted.front();
  data.weights = Vector();
  // Differences of up to one relative rounding step, 2^-52 of the largest weight, are treated as
  // equality here and in the choice of base.
  const double ulp = wMax * 0x1p-52;
  if (ulp >= wMax - wMin) return false;

  const Vector& amplitudes = calculator.covarianceParameters.logCovarianceMagnitude;
  const int64_t m = amplitudes.size;
  // If the median is practically the maximum, at least about half of the points have top weight
  // and their noise is set to zero. Otherwise a point of median weight gets the model's own noise
  // share.
  const double base = wMax - median <= ulp ? 0.0 : std::exp(2.0 * calculator.covarianceParameters.logNoiseStd);
  Vector P(m), Q(m);
  for (int64_t j = 0; j < m; ++j) {
    const double a = std::exp(2.0 * amplitudes[j]);
    P[j] = base * a;
    // P is the noise variance at the median weight, and P + Q is the full amplitude variance a,
    // reached when the weight is 0.
    Q[j] = a - P[j];
  }
  if (denormalize) {
    const StdDataNormalizer& normalizer = *calculator.outputNormalizer;
    // The reversed variances are sized for the full set of outputs, not merely the used ones, so
    // the noise matrix can end up with more columns than there are amplitudes.
    Vector p(normalizer.size()), q(normalizer.size());
    normalizer.reverseVariance(P.data, P.stride, p.data, 1);
    normalizer.reverseVariance(Q.data, Q.stride, q.data, 1);
    P = p;
    Q = q;
  }
  Matrix noise(weights.size, P.size);
  // Linear on both sides of the median. With weights 1, 2, 4, P = 0.1 and Q = 0.9: weight 4 gives
  // 0, weight 2 gives 0.1, and weight 1 gives (2 - 1) / 2 * 0.9 + 0.1 = 0.55. The first branch
  // needs median < w, and w is at most wMax, so its divisor is positive.
  for (int64_t i = 0; i < weights.size; ++i) {
    const double w = weights[i];
    for (int64_t j = 0; j < P.size; ++j)
      noise(i, j) = median < w ? (wMax - w) / (wMax - median) * P[j] : (median - w) / median * Q[j] + P[j];
  }
  data.outputNoiseVariance = noise;
  return true;
}

// For a model that is not a Gaussian process, or has no calculator, data keeps its weights, unlike
// the false result for equal weights in the other overload.
bool weightsToNoiseVariance(const SomeFunction& model, SupplementaryData& data) {
  const auto* gp = dynamic_cast<const GPFunction*>(&model);
  if (!gp || !gp->calculator()) return false;
  return weightsToNoiseVariance(*gp->calculator(), true, data);
}

// Derives the options for a cheaper preliminary training that estimates the weights. The
// acceleration is raised but not lowered: 2 with an estimation level of 4 becomes 4, while 4 with
// 2 stays 4. estimationOptions is filled in either case; the result tells whether the estimation
// level exceeds the normal one or accuracy estimates had to be turned off. The forced final LOOCV
// test and disabled exact fit do not affect it.
bool makeWeightsEstimationOptions(const toolbox::options::OptionsMap& options,
                                  toolbox::options::OptionsMap& estimationOptions) {
  namespace go = gp_options;
  const int acceleration = go::Acceleration.readAndValidate(options);
  const int estimation = go::WeightsMagnitudeEstimationAcceleration.readAndValidate(options);
  const bool errorPredictors = training_options::ErrorPredictors.readAndValidate(options);
  estimationOptions = options;
  estimationOptions[go::Acceleration.name()] = std::max(acceleration, estimation);
  estimationOptions[training_options::ErrorPredictors.name()] = false;
  estimationOptions[go::InduceFinalLOOCVTest.name()] = true;
  estimationOptions[training_options::ExactFitMode.name()] = false;
  return estimation > acceleration || errorPredictors;
}

// An explicit trend wins, then the HDA switch, and after that the trend of the given calculator,
// which may be null. The result is therefore not Auto.
gp_options::GPTrendType resolveTrendType(const toolbox::options::OptionsMap& options, const GPCalculator* calculator) {
  namespace go = gp_options;
  const go::GPTrendType trend = go::Trend.readAndValidate(options);
  if (trend != go::GPTrendType::Auto) return trend;
  if (go::UseHDA.readAndValidate(options)) return go::GPTrendType::HDA;
  if (!calculator || !calculator->trendFunction) return go::GPTrendType::None;
  if (const auto* linear = dynamic_cast<const LinearTrendFunction*>(calculator->trendFunction.get())) {
    const Matrix& e = linear->exponents();
    // The largest exponent classifies the trend: exponents (0, 1) or (1, 1) give Linear, while (2,
    // 0) gives PureQuadratic.
    double largest = 0.0;
    for (int64_t i = 0; i < e.rows; ++i)
      for (int64_t j = 0; j < e.cols; ++j) largest = std::max(largest, e(i, j));
    return largest >= 2.0 ? go::GPTrendType::PureQuadratic : go::GPTrendType::Linear;
  }
  return go::GPTrendType::HDA;
}

namespace {

// The model kind of a covariance function type.
gp_options::GPType modelType(GPCalculator::CovarianceFunctionType type) {
  namespace go = gp_options;
  switch (type) {
    case GPCalculator::Wlp:
      return go::GPType::Wlp;
    case GPCalculator::Mahalanobis:
      return go::GPType::Mahalanobis;
    case GPCalculator::Additive:
      return go::GPType::Additive;
    case GPCalculator::Periodic:
      return go::GPType::Periodic;
  }
  QV_THROW(ex::WrongOptionException() << ex::ErrMessage("Invalid or unsupported covariance function type."));
}

// The calculator's outputs are smoothed: a smoothing share, or an extra variance of any output.
bool smoothed(const GPCalculator& c) {
  // The comparison below is negated so that a NaN regularization counts as smoothing too.
  if (c.smoothingMagnitude.size > 0) return true;
  for (int64_t i = 0; i < c.outputwiseRegularization.size; ++i)
    if (!(c.outputwiseRegularization[i] == 0.0)) return true;
  return false;
}

std::string numberText(double v) {
  qv::toolbox::text::ClassicStringStream s;
  s << v;
  return s.str();
}

}  // namespace

// Collects the reasons why training cannot continue from the initial model; an empty list means it
// can. Along the way, automatic options are pinned in fixedOptions to what the initial model uses.
// These entries may be present even when reasons are returned, so the list has to be checked
// before relying on them. A constant initial model is accepted without pinning anything.
std::vector<std::string> checkInitialModelCompatibility(const toolbox::options::OptionsMap& options,
                                                        const GPCalculator& initial,
                                                        toolbox::options::OptionsMap& fixedOptions) {
  namespace go = gp_options;
  std::vector<std::string> reasons;
  if (!initial.outputNormalizer || initial.outputNormalizer->usedSize() == 0) return reasons;
  fixedOptions[go::Trend.name()] = go::Trend.getEnumeratorName(resolveTrendType(options, &initial));
  if (smoothed(initial)) reasons.push_back("the initial GP model is smoothed;");
  const go::GPType initialType = modelType(initial.covarianceFunctionType);
  go::GPType requested = go::Type.readAndValidate(options);
  // Settled before typeDiffers is called, because the lambda sees requested by reference and an
  // automatic type must compare as equal.
  if (requested == go::GPType::Auto) {
    fixedOptions[go::Type.name()] = go::Type.getEnumeratorName(initialType);
    requested = initialType;
  }
  const std::string requestedName = go::Type.getEnumeratorName(requested);
  const std::string initialName = go::Type.getEnumeratorName(initialType);
  const auto typeDiffers = [&] {
    if (requested == initialType) return false;
    reasons.push_back(
        (qv::toolbox::text::classicFormat("the initial model uses %2% covariance function, %1% covariance function "
                                          "requested;") %
         requestedName % initialName)
            .str());
    return true;
  };
  switch (requested) {
    case go::GPType::Variational:
      reasons.push_back(
          (qv::toolbox::text::classicFormat("%1% covariance function is not supported;") % requestedName).str());
      break;
    case go::GPType::Mahalanobis:
    case go::GPType::Periodic:
      typeDiffers();
      break;
    case go::GPType::Wlp:
    case go::GPType::Additive: {
      // With different covariance types, comparing the power and interactions would say nothing
      // useful, so one reason is enough.
      if (typeDiffers()) break;
      go::CovariancePower.validate(options);
      const double power = go::CovariancePower._readAndValidate(go::CovariancePower.readValue(options));
      const double initialPower = initial.covarianceParameters.power;
      // NaN is how an unspecified power arrives here. It has to be caught first, since NaN !=
      // initialPower is true and would be reported as a mismatch.
      if (std::isnan(power))
        fixedOptions[go::CovariancePower.name()] = initialPower;
      else if (power != initialPower)
        reasons.push_back((qv::toolbox::text::classicFormat(
                               "the initial model uses %1% covariance function with the different p-norm "
                               "parameter: %2% != %3%;") %
                           requestedName % numberText(initialPower) % numberText(power))
                              .str());
      // Interactions between inputs need at least two of them, so for one input the cardinalities
      // are not compared.
      if (requested != go::GPType::Additive || !initial.inputNormalizer || initial.inputNormalizer->size() <= 1) break;
      const auto& option = go::InteractionsCardinality;
      const std::vector<unsigned int> wanted = option.parse(option.effectiveText(options));
      const linalg::IndexVector& have = initial.covarianceParameters.interactionCardinalities;
      // An unspecified list takes over the initial model's cardinalities as option text: 1 and 2
      // become "[1,2]".
      if (wanted.empty()) {
        std::string text = "[";
        for (int64_t i = 0; i < have.size; ++i) text += (i ? "," : "") + std::to_string(have[i]);
        fixedOptions[option.name()] = text + "]";
        break;
      }
      // The comparison depends on order, so [1, 2] and [2, 1] are reported as different.
      bool same = static_cast<int64_t>(wanted.size()) == have.size;
      for (int64_t i = 0; same && i < have.size; ++i) same = have[i] == static_cast<int64_t>(wanted[i]);
      if (same) break;
      std::string text =
          "the initial model uses " + initialName + " covariance function with the different interactions parameter: [";
      for (int64_t i = 0; i < have.size; ++i) text += std::to_string(have[i]) + ", ";
      text += "] != [";
      for (unsigned int v : wanted) text += std::to_string(v) + ", ";
      reasons.push_back(text + "];");
      break;
    }
    default:
      reasons.push_back("invalid or unsupported covariance function is requested;");
  }
  return reasons;
}

// Stacks the two samples and drops initial points that the covariance function cannot tell from a
// fresh one, so the fresh point wins. An initial point matches fresh point j if their covariance
// is at least 1 - tolerance and its covariances with the fresh points agree with those of j within
// tolerance. The second comparison is strict, so a tolerance of 0 drops nothing. The calculator
// must have an input normalizer unless one of the samples is empty.
Sample stackWithInitialSample(const GPCalculator& calculator, const Sample& initial, const Sample& fresh,
                              double tolerance) {
  if (emptyMatrix(initial.inputs)) return fresh.clone();
  if (emptyMatrix(fresh.inputs)) return initial.clone();
  const StdDataNormalizer& normalizer = *calculator.inputNormalizer;
  const int64_t c2 = fresh.inputs.rows, u = normalizer.usedSize();
  Matrix A(c2, u);
  linalg::details::parallelFor(
      c2,
      [&](int64_t b, int64_t e) {
        for (int64_t i = b; i < e; ++i) normalizer.apply(fresh.inputs.rowPtr(i), 1, A.rowPtr(i), 1);
      },
      linalg::details::planStatic(c2, 2 * u));
  const std::unique_ptr<CovarianceCalculator> covariance(
      calculator.createCovarianceCalculator(calculator.covarianceParameters));
  Matrix K;
  // The fresh-by-fresh matrix is stored while its 8-byte entries fit into 256 MiB, which means up
  // to 5792 points; beyond that its entries are computed when needed. The product is formed in
  // double to avoid integer overflow.
  const bool precomputed = static_cast<double>(c2) * static_cast<double>(c2) * 8.0 <= 268435456.0;
  if (precomputed) covariance->batchCalc(linalg::CblasRowwise, A, linalg::CblasRowwise, A, K);
  const auto cache = std::make_shared<linalg::MatrixCache>();
  const auto keep = [&](int64_t i) {
    // stackSamples calls keep from several threads, so each call takes its own workspace; the
    // shared cache spares a fresh allocation per point. Capturing by reference is fine because
    // stackSamples finishes with keep before it returns.
    linalg::MatrixCache::Workspace workspace(cache);
    Vector& point = workspace.allocateVector(u);
    Vector& t = workspace.allocateVector(c2);
    normalizer.apply(initial.inputs.rowPtr(i), 1, point.data, 1);
    for (int64_t j = 0; j < c2; ++j) t[j] = covariance->calc(point.data, 1, A.rowPtr(j), 1);
    for (int64_t j = 0; j < c2; ++j) {
      // A cheap filter: the full row comparison runs just for fresh points that nearly coincide
      // with this one. A NaN covariance fails the test and the point is kept.
      if (!(t[j] >= 1.0 - tolerance)) continue;
      bool match = true;
      for (int64_t k = 0; match && k < c2; ++k) {
        const double kjk = precomputed ? K(j, k) : covariance->calc(A.rowPtr(j), 1, A.rowPtr(k), 1);
        match = std::fabs(t[k] - kjk) < tolerance;
      }
      if (match) return false;
    }
    return true;
  };
  return stackSamples(initial, fresh, keep);
}

// Walks the model depth first and appends a clone of each basis function found at the leaves.
// Constants are skipped since they contribute no regressor. An unknown type throws, possibly after
// some functions were appended; extractHDA relies on that exception to recognize models that need
// converting.
void appendRegressorFunctions(const SomeFunction& model, std::deque<std::shared_ptr<SomeFunction>>& regressors) {
  if (const auto* c = dynamic_cast<const HDA2::ConcatenatedFunction*>(&model)) {
    for (const auto& part : c->components()) appendRegressorFunctions(*part, regressors);
  } else if (const auto* e = dynamic_cast<const HDA2::ConcatenatedErrorPredictor*>(&model)) {
    for (const auto& part : e->function()->components()) appendRegressorFunctions(*part, regressors);
  } else if (const auto* w = dynamic_cast<const HDA2::WeightedAccumulator*>(&model)) {
    for (const auto& term : w->terms()) appendRegressorFunctions(*term.function, regressors);
  } else if (const auto* b = dynamic_cast<const HDA2::BasicApproximator*>(&model)) {
    appendRegressorFunctions(*b->regressors(), regressors);
  } else if (const auto* layer = dynamic_cast<const RebuildableLayer*>(&model)) {
    appendRegressorFunctions(*layer->layerInnerModel(), regressors);
  } else if (dynamic_cast<const HDA2::LinearFunctionsCollection*>(&model) ||
             dynamic_cast<const HDA2::BasicSigmoidsCollection*>(&model) ||
             dynamic_cast<const HDA2::RBFCollection*>(&model) || dynamic_cast<const LinearTrendFunction*>(&model)) {
    regressors.emplace_back(model.clone());
  } else if (!dynamic_cast<const HDA2::ConstantFunction*>(&model)) {
    QV_THROW(ex::NotImplementedException()
             << ex::ErrMessage("Unsupported type of the GP regressors function is detected."));
  }
}

// Turns the trend of a Gaussian process into a standalone approximator by fitting its regressors
// to the training outputs. Returns null if there is no trend, if it has no functions, if it is a
// LinearTrendFunction, or if the training values do not have the expected shape.
SomeFunction* convertTrendToHDA(const std::shared_ptr<GPCalculator>& calculator) {
  if (!calculator || !calculator->trendFunction || calculator->trendFunction->sizeF() == 0 ||
      dynamic_cast<const LinearTrendFunction*>(calculator->trendFunction.get()))
    return nullptr;
  const std::shared_ptr<SomeFunction>& trend = calculator->trendFunction;
  const Matrix Y = calculator->trainingSampleData().outputs;
  const int64_t n = Y.rows, p = trend->sizeF();
  // The trend's values at the training points, then a column of ones for the bias.
  Matrix values;
  calculator->calculateTrainTrendRegressors(values);
  if (calculator->trainPoints.rows == 0 || values.rows != n || values.cols != p) return nullptr;
  Matrix R(n, p + 1);
  for (int64_t i = 0; i < n; ++i) {
    for (int64_t j = 0; j < p; ++j) R(i, j) = values(i, j);
    R(i, p) = 1.0;
  }
  // The least-squares coefficients D = (G^+ R^T Y)^T with G = R^T R.
  Matrix G(p + 1, p + 1, 0.0), B(p + 1, Y.cols), D;
  // Only the lower triangle of G is computed, which suffices for a symmetric matrix. A
  // pseudo-inverse is used because G can be singular: a regressor that is constant over the
  // training points is proportional to the column of ones.
  linalg::cblas_dsyrk(linalg::CblasLower, true, 1.0, R, 0.0, G);
  linalg::cblas_dgemm(true, false, 1.0, R, Y, 0.0, B);
  symmetricPseudoInverse(G, B, linalg::CblasTrans, D);
  const int64_t m = D.rows;
  Matrix W(m, p);
  Vector c(m);
  // Row k of D holds the coefficients of output k, with the bias last. For one regressor with
  // values 0, 1, 2 and outputs 1, 3, 5 the fit is W = 2 and c = 1.
  for (int64_t k = 0; k < m; ++k) {
    for (int64_t j = 0; j < p; ++j) W(k, j) = D(k, j);
    c[k] = D(k, p);
  }
  const auto* minmax = dynamic_cast<const MinmaxApplicator*>(trend.get());
  const auto* standard = dynamic_cast<const MapStdApplicator*>(trend.get());
  // A normalizing applicator is taken off so that the approximator is built on the bare
  // regressors. The same input normalizer is put back around the result below, with an identity
  // for the outputs, whose scale the coefficients already carry.
  const std::shared_ptr<SomeFunction>& regressors = minmax     ? minmax->innerFunction()
                                                    : standard ? standard->innerFunction()
                                                               : trend;
  std::shared_ptr<SomeFunction> hda(
      HDA2::BasicApproximator::create(regressors, W, c, HDA2::HDAStaticSmoothingParameters()));
  if (minmax)
    return MinmaxApplicator::create(hda, minmax->inputNormalizer(),
                                    std::shared_ptr<MinmaxDataNormalizer>(createIdentityMinmaxNormalizer(m)));
  if (standard)
    return MapStdApplicator::create(hda, standard->inputNormalizer(),
                                    std::shared_ptr<StdDataNormalizer>(StdDataNormalizer::identity(m)));
  // The shared pointer releases its object on return, so the caller receives a clone.
  return hda->clone();
}

// Returns a new HDA model equivalent in structure to the given one, or null if some part cannot be
// expressed that way. Input limits, punctured balls and output clipping are peeled off and not
// restored, whereas output transformations and input encodings are rebuilt around the extracted
// inner model.
SomeFunction* extractHDA(const SomeFunction& model) {
  if (const auto* limited = dynamic_cast<const LimitedInputFunction*>(&model))
    return extractHDA(*limited->innerModel());
  if (const auto* balls = dynamic_cast<const PuncturedBallsFunction*>(&model))
    return extractHDA(*balls->layerInnerModel());
  if (const auto* clipped = dynamic_cast<const ClippedOutputFunction*>(&model))
    return extractHDA(*clipped->innerModel());
  if (const auto* transformed = dynamic_cast<const OutputTransformationWrapper*>(&model)) {
    std::unique_ptr<SomeFunction> inner(extractHDA(*transformed->innerModel()));
    if (!inner) return nullptr;
    // Ownership is released after create returns, so the inner model is still freed if create
    // throws.
    SomeFunction* wrapped = OutputTransformationWrapper::create(inner.get(), transformed->transformations());
    // The wrapper owns the inner model from then on (it is the inner model itself when
    // nothing is transformed).
    inner.release();
    return wrapped;
  }
  if (const auto* encoded = dynamic_cast<const InputsEncodingWrapper*>(&model)) {
    std::shared_ptr<SomeFunction> inner(extractHDA(*encoded->layerInnerModel()));
    if (!inner) return nullptr;
    return InputsEncodingWrapper::create(inner, encoded->parameters(), false);
  }
  try {
    // Used as a test: if regressors can be gathered, the model is already HDA and is cloned whole.
    // A null result, as for a constant model, falls through to the checks below. The memory
    // handlers precede the general one so that a failed allocation is not mistaken for a different
    // kind of model.
    std::unique_ptr<SomeFunction> regressors(extractLinearFunctionsCollection(model));
    if (regressors) return model.clone();
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const ex::OutOfMemoryException&) {
    throw;
  } catch (const ex::Exception&) {
    // Not an HDA model: its Gaussian-process parts are converted below.
  }
  if (const auto* gp = dynamic_cast<const GPFunction*>(&model)) return convertTrendToHDA(gp->calculator());
  const auto* predicting = dynamic_cast<const HDA2::ConcatenatedErrorPredictor*>(&model);
  const HDA2::ConcatenatedFunction* concatenation =
      predicting ? predicting->function().get() : dynamic_cast<const HDA2::ConcatenatedFunction*>(&model);
  if (!concatenation) return nullptr;
  HDA2::ConcatenatedFunction::Components parts;
  for (const auto& component : concatenation->components()) {
    std::shared_ptr<SomeFunction> part(extractHDA(*component));
    // One component that cannot be converted makes the whole result null, because leaving it out
    // would change the number of outputs.
    if (!part) return nullptr;
    parts.push_back(part);
  }
  if (predicting) return HDA2::ConcatenatedErrorPredictor::createWrapped(parts, false);
  return HDA2::ConcatenatedFunction::create(parts);
}

}  // namespace GP

// Returns the basis functions of a model as one function, or null if it has none, as with a
// constant. An unsupported model type throws from appendRegressorFunctions. An outer normalizing
// applicator is removed for the search and its input normalizer is reapplied at the end.
SomeFunction* extractLinearFunctionsCollection(const SomeFunction& model) {
  const auto* minmax = dynamic_cast<const MinmaxApplicator*>(&model);
  const auto* standard = dynamic_cast<const MapStdApplicator*>(&model);
  const SomeFunction& source = minmax ? *minmax->innerFunction() : standard ? *standard->innerFunction() : model;
  std::deque<std::shared_ptr<SomeFunction>> found;
  GP::appendRegressorFunctions(source, found);
  if (found.size() > 1) {
    // Functions of the same kind are joined to evaluate together. Each joined function goes to the
    // front, so sigmoids precede RBFs, which precede linear functions. This order sets the order
    // of the outputs, and coefficients matched to them depend on it.
    std::shared_ptr<SomeFunction> linear(HDA2::LinearFunctionsCollection::join(found));
    if (linear) found.push_front(linear);
    std::shared_ptr<SomeFunction> kernels(HDA2::RBFCollection::join(found));
    if (kernels) found.push_front(kernels);
    std::shared_ptr<SomeFunction> sigmoids(HDA2::BasicSigmoidsCollection::join(found));
    if (sigmoids) found.push_front(sigmoids);
  }
  if (found.empty()) return nullptr;
  // The gathered functions are copies already.
  std::shared_ptr<SomeFunction> result = found.size() == 1
                                             ? found.front()
                                             : std::shared_ptr<SomeFunction>(HDA2::ConcatenatedFunction::create(
                                                   HDA2::ConcatenatedFunction::Components(found.begin(), found.end())));
  // The outputs are now the regressors themselves, so the identity normalizer is sized by
  // result->sizeF() and not by the outputs of the original model.
  if (minmax)
    return MinmaxApplicator::create(
        result, minmax->inputNormalizer(),
        std::shared_ptr<MinmaxDataNormalizer>(createIdentityMinmaxNormalizer(result->sizeF())));
  if (standard)
    return MapStdApplicator::create(result, standard->inputNormalizer(),
                                    std::shared_ptr<StdDataNormalizer>(StdDataNormalizer::identity(result->sizeF())));
  return result->clone();
}

}  // namespace model
}  // namespace k4core
}  // namespace qv
