/*
 * Trains a series of models on a normalized sample whose input axes are rotated anew from the
 * gradients of the latest model, then combines them into one. The caller runs prepareProblem and,
 * if it returns true, alternates pullSample, its own training and pushModel until pushModel
 * returns false; finalModel then builds the result. The methods share the work sample, which is
 * rotated and shuffled in place, and rotation_, which leads from the normalized inputs to the
 * current axes. Held-out rows supply the errors for the log and for error-based weights. workModel
 * converts a caller's model for the first iteration.
 */
#include "anvil/approx/technique/GradientBagging.h"

#include "linalg/Kernels.h"
#include "tarn/common/input/ProjectedInputFunction.h"
#include "tarn/common/normalization/MapStdApplicator.h"
#include "tarn/common/normalization/StdDataNormalizer.h"
#include "tarn/hda/WeightedAccumulator.h"
#include "tarn/model/Random.h"
#include "tarn/model/ModelError.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <numeric>

namespace qv {
namespace k4core {
namespace qxapprox {

namespace ex = qv::toolbox::exception;
using linalg::Matrix;
using linalg::Vector;
using model::Sample;
using model::SomeFunction;
using Aggregation = Options::RotatedAxisModelsAggregationKind;

namespace {

// The order here is the row order of HistoryEntry::errors: errorBasedWeights finds its row by
// position in this list, and the log prints its columns in the same order.
const std::vector<statistics::StatisticsType> kStatistics = {statistics::R2, statistics::RRMS, statistics::RMS,
                                                             statistics::Q95, statistics::Q99};
constexpr double kEpsilon = 2.220446049250313e-16;

[[noreturn]] void usage(const char* message) { QV_THROW(ex::WrongUsageException() << ex::ErrMessage(message)); }

void swapRows(Matrix& a, int64_t i, int64_t j) {
  for (int64_t c = 0; c < a.cols; ++c) std::swap(a(i, c), a(j, c));
}

std::string lowered(std::string s) {
  // std::tolower is undefined for negative values other than EOF, so the character goes through
  // unsigned char first.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

GradientBagging::GradientBagging(int logLevel, vex::qx::ILog* log, vex::qx::IProgress* progress)
    : model::LoggedTraining(log, progress),
      logLevel_(logLevel),
      aggregation_(option::RotatedAxisModelsAggregation.readAndValidate(opt::OptionsMap())) {}

GradientBagging::~GradientBagging() = default;

void GradientBagging::line(const std::string& text) const {
  if (log) log->log(static_cast<vex::qx::ILog::ELogLevel>(logLevel_), text.c_str());
}

void GradientBagging::reset() {
  aggregation_ = option::RotatedAxisModelsAggregation.readAndValidate(opt::OptionsMap());
  bootstrapSize_ = iterationLimit_ = iterationCount_ = 0;
  work_ = Sample();
  rotation_ = Matrix();
  pendingRotation_ = Matrix();
  inputNormalizer_.reset();
  outputNormalizer_.reset();
  random_.reset();
  history_.clear();
  rows_.clear();
  activeOutputOffset_ = 0;
}

bool GradientBagging::prepareProblem(Options::Technique technique, const Matrix& X, const Matrix& Y,
                                     const model::SupplementaryData& supplementary, const opt::OptionsMap& options) {
  // Clears the state of an earlier run before any early return, so after a refused problem the
  // history is empty and finalModel gives null.
  reset();
  activeOutputOffset_ = std::max(option::ComponentwiseTraining_ActiveOutput.readAndValidate(options), 0);
  const int64_t n = X.rows;
  if (n == 0 || X.cols == 0) return false;
  if (Y.rows != n)
    QV_THROW(ex::WrongArgumentException()
             << ex::ErrMessage((qv::toolbox::text::classicFormat(
                                    "The number of vectors in the input part of training dataset does not conform the "
                                    "number of vectors in output part: %1% != %2%") %
                                n % Y.rows)
                                   .str()));
  // Zero turns rotation off. A positive value r allows r + 1 iterations, since the first one
  // trains on unrotated axes: 3 gives 4. A negative value asks for an automatic limit; it stays
  // negative until the limit is computed further down, and it is declined when an exact fit is
  // required.
  const int r = option::MaxAxisRotations.readAndValidate(options);
  iterationLimit_ = r;
  if (r == 0 || n <= 2) return false;
  if (r > 0) iterationLimit_ = static_cast<int64_t>(r) + 1;
  if (r < 0 && option::ExactFitRequired.readAndValidate(options)) return false;
  double T = 0, f = 1;
  switch (technique) {
    case Options::Technique::HDA:
      T = option::HDABigSamplesThreshold.readAndValidate(options);
      break;
    case Options::Technique::GP:
      T = option::MaxSampleSizeForHDAGP.readAndValidate(options);
      f = 3;
      break;
    case Options::Technique::HDAGP:
      T = option::MaxSampleSizeForHDAGP.readAndValidate(options);
      break;
    case Options::Technique::SGP:
      T = option::MaxSampleSizeForSGP.readAndValidate(options);
      f = 3;
      break;
    default:
      return false;
  }
  const Vector& weights = supplementary.weights;
  inputNormalizer_.reset(model::StdDataNormalizer::create(X, weights, Vector(), {}));
  outputNormalizer_.reset(model::StdDataNormalizer::create(Y, weights, Vector(), {}));
  const linalg::IndexVector& in = inputNormalizer_->usedComponents();
  const linalg::IndexVector& out = outputNormalizer_->usedComponents();
  const int64_t d = in.size, m = out.size;
  // With a single usable input there is nothing to rotate, and without a usable output there is
  // nothing to train.
  if (d <= 1 || m == 0) return false;
  rotation_ = Matrix(d, d, 0.0);
  for (int64_t k = 0; k < d; ++k) rotation_(k, k) = 1.0;
  work_.inputs = Matrix(n, d);
  work_.outputs = Matrix(n, m);
  for (int64_t i = 0; i < n; ++i) {
    for (int64_t l = 0; l < d; ++l)
      work_.inputs(i, l) = (X(i, in[l]) - inputNormalizer_->mean()[in[l]]) * inputNormalizer_->scale()[in[l]];
    for (int64_t l = 0; l < m; ++l)
      work_.outputs(i, l) = (Y(i, out[l]) - outputNormalizer_->mean()[out[l]]) * outputNormalizer_->scale()[out[l]];
  }
  work_.supplementary.weights = weights;
  rows_.resize(static_cast<size_t>(n));
  std::iota(rows_.begin(), rows_.end(), int64_t(0));
  const Matrix& noise = supplementary.outputNoiseVariance;
  if (noise.rows > 0 && noise.cols > 0) {
    if (noise.rows != Y.rows || noise.cols != Y.cols)
      QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(
                   (qv::toolbox::text::classicFormat(
                        "Dimensionality of the output noise variance matrix (%1%-by-%2%) does not conform "
                        "dimensionality of the output part of the training dataset (%3%-by-%4%)") %
                    noise.rows % noise.cols % Y.rows % Y.cols)
                       .str()));
    Matrix scaled(n, m);
    for (int64_t i = 0; i < n; ++i)
      for (int64_t l = 0; l < m; ++l) {
        // Outputs are multiplied by the scale, so their variances take its square: with a scale of
        // 0.5, a variance of 4 becomes 1.
        const double s = outputNormalizer_->scale()[out[l]];
        scaled(i, l) = s * s * noise(i, out[l]);
      }
    work_.supplementary.outputNoiseVariance = scaled;
  }
  if (iterationLimit_ < 0) {
    const double A = option::Accelerator.readAndValidate(options);
    // The limit grows with the square root of the level, and with log10(T / n) once the sample is
    // smaller than a tenth of T. For GP at level 4, v is 2 * 3 = 6, giving 7 iterations; if T is
    // 100 times n, v doubles to 12, giving 13.
    double v = std::sqrt(A) * f;
    if (static_cast<double>(n) < T) v *= std::max(1.0, std::log10(T / static_cast<double>(n)));
    const int64_t D = static_cast<int64_t>(v + 0.5);
    iterationLimit_ = std::max<int64_t>(D, 1) + 1;
  }
  uint32_t seed = 0;
  if (option::Deterministic.readAndValidate(options))
    seed = option::Seed.readAndValidate(options);
  else
    seed = randomSeed() % 32767u;
  // A seed of 0 is replaced by a fresh random one, whichever branch produced it.
  random_.reset(new boost::random::mt19937(seed != 0 ? seed : randomSeed()));
  aggregation_ = option::RotatedAxisModelsAggregation.readAndValidate(options);
  // The last model alone needs no comparison, so it trains on the whole sample; the other
  // aggregations train on about 90% of the rows and keep the rest for measuring errors.
  setupBootstrap(aggregation_ == Aggregation::LastModel ? 0.0 : 0.9, 0);
  return true;
}

// A ratio outside (0, 1) sets the size to 0, which switches subsampling off. Otherwise the size is
// the rounded share of n, raised to the minimum and capped at n. With ratio 0.9, n = 100 and d = 4
// give 90; n = 10 and d = 5 give 9, raised to 13 and capped at 10, which leaves no held-out rows
// and so no errors.
void GradientBagging::setupBootstrap(double ratio, int64_t minimumSize) {
  if (work_.inputs.rows == 0 || work_.inputs.cols == 0) usage("Bootstrap setup is called prior to the problem setup.");
  const int64_t n = work_.inputs.rows, d = work_.inputs.cols;
  int64_t b = 0;
  if (ratio > 0 && ratio < 1) {
    if (minimumSize <= 0) minimumSize = 2 * d + 3;
    b = std::max<int64_t>(minimumSize, static_cast<int64_t>(static_cast<double>(n) * ratio + 0.5));
    b = std::min(b, n);
  }
  bootstrapSize_ = b;
  // pullSample swaps weights in place, so the work sample gets an array of its own and the
  // caller's weights keep their order.
  if (b > 0 && work_.supplementary.weights.size > 0) work_.supplementary.weights = work_.supplementary.weights.clone();
}

Sample GradientBagging::pullSample() {
  if (work_.inputs.rows == 0 || work_.inputs.cols == 0) usage("The sample is pulled prior to the problem setup.");
  line((qv::toolbox::text::classicFormat("\nStarting VEGAS iteration #%1%/%2%\n") % (iterationCount_ + 1) %
        iterationLimit_)
           .str());
  // The rotation found by the previous pushModel is applied here, once, and then cleared. Samples
  // are rows, so the inputs are multiplied by its transpose; the new column count is the number of
  // rows of the rotation, which may be smaller than before.
  if (pendingRotation_.rows > 0) {
    Matrix rotated(work_.inputs.rows, pendingRotation_.rows);
    linalg::cblas_dgemm(false, true, 1.0, work_.inputs, pendingRotation_, 0.0, rotated);
    work_.inputs = rotated;
    pendingRotation_ = Matrix();
  }
  if (bootstrapSize_ > 0) {
    const int64_t n = work_.inputs.rows;
    Matrix& noise = work_.supplementary.outputNoiseVariance;
    Vector& w = work_.supplementary.weights;
    for (int64_t i = n - 1; i >= 2; --i) {
      double u;
      do u = static_cast<double>((*random_)()) / 4294967296.0;
      while (u >= 1.0);
      // A 32-bit draw divided by 2^32 lies in [0, 1), so j falls in 0..i-1. For i = 4 and u = 0.5,
      // row 4 changes places with row 2.
      const int64_t j = static_cast<int64_t>(u * static_cast<double>(i));
      swapRows(work_.inputs, i, j);
      swapRows(work_.outputs, i, j);
      // rows_ follows the same swaps as the inputs and outputs, so it still tells which row of the
      // caller's sample sits at each position; pulledRows depends on this.
      std::swap(rows_[static_cast<size_t>(i)], rows_[static_cast<size_t>(j)]);
      if (w.size > 0)
        std::swap(w[i], w[j]);
      else if (noise.rows > 0 && noise.cols > 0)
        swapRows(noise, i, j);
    }
    // The end index is inclusive. The rows from bootstrapSize_ on stay in place for pushModel to
    // measure errors on, so nothing may reorder the sample in between.
    return work_.slice(0, bootstrapSize_ - 1);
  }
  return work_;
}

// Takes ownership of the model and tells whether another iteration should follow. A null model
// counts as an iteration and ends the series, but the history gathered so far stays usable.
bool GradientBagging::pushModel(SomeFunction* given, const opt::OptionsMap& details) {
  ++iterationCount_;
  if (!given) return false;
  std::unique_ptr<SomeFunction> owned(given);
  HistoryEntry entry;
  // The projection adopts the model when it returns one.
  SomeFunction* projected = model::ProjectedInputFunction::create(rotation_, owned.get(), kEpsilon);
  // The stored model takes normalized inputs, while errors and gradients below need the bare
  // model, which takes the current axes. The pointer stays valid because the entry owns the model
  // directly or through the projection.
  const SomeFunction* trained = owned.get();
  if (projected) {
    owned.release();
    entry.model.reset(projected);
  } else {
    entry.model.reset(owned.release());
  }
  entry.details = std::make_shared<opt::OptionsMap>(details);
  const int64_t n = work_.inputs.rows;
  // Errors exist only when some rows were held out. Cells start as NaN, so a statistic that
  // returns fewer values is not mistaken for a zero error.
  if (bootstrapSize_ > 0 && bootstrapSize_ < n) {
    const int64_t outputs = trained->sizeF();
    entry.errors = Matrix(static_cast<int64_t>(kStatistics.size()), outputs, std::numeric_limits<double>::quiet_NaN());
    std::vector<Vector> values;
    statistics::calculateModelComponentwiseError(kStatistics, trained, work_.slice(bootstrapSize_, n - 1), values);
    for (std::size_t k = 0; k < values.size() && k < kStatistics.size(); ++k)
      for (int64_t o = 0; o < outputs && o < values[k].size; ++o)
        entry.errors(static_cast<int64_t>(k), o) = values[k][o];
  }
  history_.push_back(entry);
  const Matrix R = model::ProjectedInputFunction::gradientsBasedRotationMatrix(
      *trained, work_.inputs, work_.supplementary.weights, 100 * kEpsilon);
  pendingRotation_ = R;
  bool converged = R.rows == 0;
  if (!converged) {
    converged = true;
    const int64_t k = std::min(R.rows, R.cols);
    // The series has converged when the entries of the leading square block have absolute values
    // within 1e-5 of 0 or 1, since such a matrix merely reorders or flips axes. An entry of
    // 0.999995 passes; 0.7 is 0.3 away from 1 and means a real rotation. An empty matrix counts as
    // converged too.
    for (int64_t i = 0; i < k && converged; ++i)
      for (int64_t j = 0; j < k && converged; ++j) {
        const double a = std::fabs(R(i, j));
        converged = std::min(a, std::fabs(a - 1)) < 1e-5;
      }
  }
  if (converged) {
    line("\nVEGAS iterations are stopped because algorithm is converged.\n");
    pendingRotation_ = Matrix();
    return false;
  }
  line((qv::toolbox::text::classicFormat("\nInternal input data dimensionality found: %1% (original is %2%)\n") %
        R.rows % inputNormalizer_->size())
           .str());
  // The new step goes on the left, because it acts on axes that are already rotated. This must
  // come after the projection above, which needs the rotation the model was trained under; the
  // column count stays that of the normalized inputs.
  Matrix next(R.rows, rotation_.cols);
  linalg::cblas_dgemm(false, false, 1.0, R, rotation_, 0.0, next);
  rotation_ = next;
  if (progress && progress->isInterrupted()) {
    line("\nVEGAS iterations are stopped by user request.\n");
    return false;
  }
  return iterationCount_ < iterationLimit_;
}

Vector GradientBagging::errorBasedWeights(statistics::StatisticsType statistic) const {
  const int64_t h = static_cast<int64_t>(history_.size());
  Vector w(h, 1.0 / static_cast<double>(h));
  if (h == 0 || history_.front().errors.rows == 0) return w;
  const auto it = std::find(kStatistics.begin(), kStatistics.end(), statistic);
  const int64_t k = it - kStatistics.begin();
  if (it == kStatistics.end() || k >= history_.front().errors.rows)
    QV_THROW(ex::WrongArgumentException()
             << ex::ErrMessage((qv::toolbox::text::classicFormat("The %1% error has not been calculated.") %
                                statistics::getStatisticsName(statistic, false))
                                   .str()));
  std::vector<double> c(static_cast<std::size_t>(h));
  for (int64_t i = 0; i < h; ++i) {
    const Matrix& e = history_[static_cast<std::size_t>(i)].errors;
    double s = 0;
    for (int64_t o = 0; o < e.cols; ++o) s += e(k, o) * e(k, o);
    // One output uses its error as it is; several are joined into one number by the Euclidean
    // norm.
    c[static_cast<std::size_t>(i)] = e.cols == 1 ? e(k, 0) : std::sqrt(s);
  }
  const double e = *std::max_element(c.begin(), c.end()), g = *std::min_element(c.begin(), c.end());
  if (2 * e * kEpsilon > e - g) return w;
  double total = 0;
  // The smallest error gets 1 and the largest gets g / e before the weights are scaled to sum to
  // 1. Errors 1, 2 and 3 give 1, 2/3 and 1/3, which become 0.5, 0.333 and 0.167.
  for (int64_t i = 0; i < h; ++i) total += (w[i] = (e - c[static_cast<std::size_t>(i)] + g) / e);
  for (int64_t i = 0; i < h; ++i) w[i] /= total;
  return w;
}

SomeFunction* GradientBagging::finalModel(opt::OptionsMap& detailsOut) {
  detailsOut.clear();
  if (history_.empty()) return nullptr;
  const HistoryEntry& first = history_.front();
  if (log && first.errors.rows > 0) {
    std::string text;
    for (int64_t o = 0; o < first.errors.cols; ++o) {
      text += "VEGAS training history for output #" + std::to_string(o + activeOutputOffset_) + ":\n             ";
      for (const auto s : kStatistics)
        text += (qv::toolbox::text::classicFormat("|  %1$-10s") % statistics::getStatisticsName(s, false)).str();
      for (std::size_t e = 0; e < history_.size(); ++e) {
        text += (qv::toolbox::text::classicFormat("\n  iter. #%1$3d ") % (e + 1)).str();
        const Matrix& errors = history_[e].errors;
        for (int64_t r = 0; r < errors.rows; ++r)
          text += (qv::toolbox::text::classicFormat("|  %1$-10.5g") % errors(r, o)).str();
      }
      text += "\n";
    }
    line(text);
  }
  std::shared_ptr<SomeFunction> combined;
  if (history_.size() == 1 || aggregation_ == Aggregation::LastModel) {
    detailsOut = *history_.back().details;
    combined = history_.back().model;
  } else {
    detailsOut = *first.details;
    for (std::size_t e = 1; e < history_.size(); ++e) {
      const opt::OptionsMap& other = *history_[e].details;
      // Keeps just the details that all iterations share with the same text, ignoring case. erase
      // already returns the next entry, so the iterator moves on by itself only when the entry
      // stays.
      for (auto it = detailsOut.begin(); it != detailsOut.end();) {
        const auto found = other.find(it->first);
        if (found == other.end() ||
            lowered(opt::valueToString(found->second)) != lowered(opt::valueToString(it->second)))
          it = detailsOut.erase(it);
        else
          ++it;
      }
    }
    const int64_t h = static_cast<int64_t>(history_.size());
    model::HDA2::WeightedAccumulator::Models models;
    // A model whose weight is 0 is left out of the sum.
    Vector weights;
    if (aggregation_ == Aggregation::LogisticStacking) {
      weights = Vector(h);
      // Later models weigh more, along a logistic curve: with four models the weights are about
      // 0.881, 0.982, 0.998 and 1.000. They are not scaled to sum to 1 here.
      for (int64_t j = 0; j < h; ++j)
        weights[j] = 1.0 / (1.0 + std::exp(-8.0 * static_cast<double>(j + 1) / static_cast<double>(h)));
    } else if (aggregation_ == Aggregation::ErrorBasedStacking) {
      weights = errorBasedWeights(statistics::RMS);
    } else {
      weights = Vector(h, 1.0 / static_cast<double>(h));
    }
    std::vector<double> kept;
    for (int64_t j = 0; j < h; ++j)
      if (weights[j] > 0) {
        models.push_back(history_[static_cast<std::size_t>(j)].model);
        kept.push_back(weights[j]);
      }
    Vector w(static_cast<int64_t>(kept.size()));
    for (std::size_t j = 0; j < kept.size(); ++j) w[static_cast<int64_t>(j)] = kept[j];
    combined.reset(model::HDA2::WeightedAccumulator::create(models, w, false));
  }
  // The combined model works on normalized values; the applicator ties it to both normalizers so
  // that it can be used with the caller's variables.
  return model::MapStdApplicator::create(combined, inputNormalizer_, outputNormalizer_);
}

// Gives the caller's row numbers for the sample last pulled, in its order. The next pull with
// subsampling shuffles again, so read them before that.
std::vector<int64_t> GradientBagging::pulledRows() const {
  const auto count = static_cast<std::ptrdiff_t>(bootstrapSize_ > 0 ? bootstrapSize_ : work_.inputs.rows);
  return std::vector<int64_t>(rows_.begin(), rows_.begin() + std::min<std::ptrdiff_t>(count, rows_.size()));
}

bool GradientBagging::takesCallerModels() const {
  return outputNormalizer_ && outputNormalizer_->usedSize() == outputNormalizer_->size();
}

SomeFunction* GradientBagging::workModel(SomeFunction* callerModel) const {
  // Ownership is taken before the checks, so the model is freed even when the call is refused.
  std::shared_ptr<SomeFunction> owned(callerModel);
  if (!takesCallerModels() || !history_.empty() || pendingRotation_.rows > 0)
    usage("Only the first iteration takes a model of the caller's variables.");
  const model::StdDataNormalizer& in = *inputNormalizer_;
  const model::StdDataNormalizer& out = *outputNormalizer_;
  const int64_t D = in.size(), d = in.usedSize(), M = out.size();
  // From the work coordinates back to the caller's inputs: each varying input from its
  // coordinate (placed by the embedding), each constant one its value.
  Vector mean(D), deviation(D, 1.0);
  Matrix embedding(D, d, 0.0);
  // Work inputs are (X - mean) * scale, and these statistics undo that. For mean 10 and scale 0.5,
  // the caller's 14 is 2 in the work sample; mean -5 and deviation 0.5 bring it back as (2 + 5) /
  // 0.5 = 14. An unused input gets 0 from the embedding, and (0 + mean) / 1 restores its mean.
  for (int64_t k = 0; k < D; ++k) mean[k] = -in.mean()[k];
  for (int64_t l = 0; l < d; ++l) {
    const int64_t c = in.usedComponents()[l];
    embedding(c, l) = 1.0;
    mean[c] = -in.mean()[c] * in.scale()[c];
    deviation[c] = in.scale()[c];
  }
  // The caller's outputs normalized as the work sample's are.
  Vector outMean(M), outDeviation(M);
  // takesCallerModels has ensured that no output was dropped, so index k means the same output on
  // both sides.
  for (int64_t k = 0; k < M; ++k) {
    outMean[k] = -out.mean()[k] * out.scale()[k];
    outDeviation[k] = out.scale()[k];
  }
  std::unique_ptr<SomeFunction> applied(model::MapStdApplicator::create(
      owned, std::shared_ptr<model::StdDataNormalizer>(model::StdDataNormalizer::fromStatistics(mean, deviation)),
      std::shared_ptr<model::StdDataNormalizer>(model::StdDataNormalizer::fromStatistics(outMean, outDeviation))));
  // The projection adopts the applicator when it returns a function.
  SomeFunction* projected = model::ProjectedInputFunction::create(embedding, applied.get(), kEpsilon);
  if (projected) {
    applied.release();
    return projected;
  }
  return applied.release();
}

}  // namespace qxapprox
}  // namespace k4core
}  // namespace qv
