// Model surgery of the Gaussian-process calculator: keeping a list of outputs, refitting
// the hyper-parameters to new data and normalization, and the training sample in user
// units.

#include "linalg/Kernels.h"
#include "tarn/common/normalization/StdDataNormalizer.h"
#include "tarn/gp/GPCalculator.h"
#include "tarn/gp/GPCalculatorDetails.h"
#include "tarn/model/FunctionInterfaces.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <cmath>
#include <memory>

namespace qv {
namespace k4core {
namespace model {
namespace GP {

namespace ex = ::qv::toolbox::exception;
using linalg::Matrix;
using linalg::Vector;

namespace {

// Copies the listed columns in list order, so a repeated index gives a repeated column. An empty
// source comes back as an empty matrix, which keeps optional data that is absent still absent. The
// indices are not checked here; splitOutputs builds them from the used outputs.
Matrix selectColumns(const Matrix& m, const std::vector<int64_t>& list) {
  if (m.rows == 0 || m.cols == 0) return Matrix();
  Matrix r(m.rows, static_cast<int64_t>(list.size()));
  for (int64_t i = 0; i < m.rows; ++i)
    for (std::size_t c = 0; c < list.size(); ++c) r(i, static_cast<int64_t>(c)) = m(i, list[c]);
  return r;
}

// The row counterpart, for matrices that hold one output per row and one training point per
// column, such as the training values and the known noise variances.
Matrix selectRows(const Matrix& m, const std::vector<int64_t>& list) {
  if (m.rows == 0 || m.cols == 0) return Matrix();
  Matrix r(static_cast<int64_t>(list.size()), m.cols);
  for (std::size_t c = 0; c < list.size(); ++c)
    for (int64_t j = 0; j < m.cols; ++j) r(static_cast<int64_t>(c), j) = m(list[c], j);
  return r;
}

// An empty vector stays empty whatever the list holds, so a per-output setting that was never
// given is not turned into a vector of made-up elements.
Vector selectElements(const Vector& v, const std::vector<int64_t>& list) {
  if (v.size == 0) return Vector();
  Vector r(static_cast<int64_t>(list.size()));
  for (std::size_t c = 0; c < list.size(); ++c) r[static_cast<int64_t>(c)] = v[list[c]];
  return r;
}

// The kind-specific tail of a parameter record, deep-copied.
void copyTail(const GPCalculator::CovarianceFunctionParameters& from, GPCalculator::CovarianceFunctionParameters& to) {
  to.logNoiseStd = from.logNoiseStd;
  to.power = from.power;
  to.interactionCardinalities = from.interactionCardinalities.clone();
  to.logInteractionMagnitudes = from.logInteractionMagnitudes.clone();
  to.logUnknownNoiseStd = from.logUnknownNoiseStd;
  to.frequencies = from.frequencies.clone();
}

// The used components of every row of data (D or M columns), normalized, one point per
// row (n x used) or, transposed, one component per row (used x n).
Matrix normalizeRows(const StdDataNormalizer& normalizer, const Matrix& data, bool transposed) {
  // This check must come first, because apply below gets bare pointers and strides and is not told
  // the width of the data.
  if (data.cols != normalizer.size()) QV_THROW(linalg::UnconformedDimensions());
  const int64_t n = data.rows, u = normalizer.usedSize();
  Matrix r = transposed ? Matrix(u, n) : Matrix(n, u);
  for (int64_t i = 0; i < n; ++i) {
    if (transposed)
      normalizer.apply(data.rowPtr(i), 1, r.data + i, r.ld);
    else
      normalizer.apply(data.rowPtr(i), 1, r.rowPtr(i), 1);
  }
  return r;
}

}  // namespace

// Builds a calculator for the listed outputs by picking their parts out of the finished posterior,
// so nothing is refitted. The list may repeat outputs and name constant ones, and its order
// becomes the order of the new outputs. The caller owns the result.
GPCalculator* GPCalculator::splitOutputs(const std::vector<int64_t>& outputs) const {
  const int64_t M = outputNormalizer->size();
  for (int64_t o : outputs)
    if (o < 0 || o >= M)
      QV_THROW(
          linalg::IndexOutOfBounds() << ex::ErrMessage(
              (qv::toolbox::text::classicFormat("The output index requested (%1%) is out of valid bounds [0, %2%).") %
               o % M)
                  .str()));
  std::unique_ptr<GPCalculator> c(new GPCalculator(covarianceFunctionType));
  const linalg::IndexVector& used = outputNormalizer->usedComponents();
  // Translates output numbers into positions among the used outputs, which is how the posterior,
  // magnitudes and noise are stored. A constant output has no position and adds nothing: with
  // outputs 0 and 1 used and 2 constant, the list 0, 0, 2 becomes 0, 0.
  std::vector<int64_t> effective;
  for (int64_t o : outputs)
    for (int64_t i = 0; i < used.size; ++i)
      if (used[i] == o) {
        effective.push_back(i);
        break;
      }
  if (trendFunction) c->trendFunction.reset(trendFunction->clone());
  // The noise model is split by used position, not by output number. A model that cannot be
  // decomposed by output is refused rather than carried over with outputs that no longer match.
  if (noiseModel) {
    const auto* dissolvable = dynamic_cast<const DissolvableFunction*>(noiseModel.get());
    if (!dissolvable) QV_THROW(ex::FeatureNotSupported());
    const auto parts = dissolvable->decomposeModelOutputs(effective, true);
    if (!parts.empty()) c->noiseModel = parts.front();
  }
  c->inputNormalizer = inputNormalizer;
  // The statistics are read by original output number, not by used position, so constant outputs
  // keep their place and their mean in the new model although they have no posterior part.
  Vector mean(static_cast<int64_t>(outputs.size())), deviation(static_cast<int64_t>(outputs.size()));
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    mean[static_cast<int64_t>(i)] = outputNormalizer->mean()[outputs[i]];
    deviation[static_cast<int64_t>(i)] = outputNormalizer->deviation()[outputs[i]];
  }
  c->outputNormalizer = std::make_shared<StdDataNormalizer>();
  c->outputNormalizer->initialize(mean, deviation);
  const CovarianceFunctionParameters& p = covarianceParameters;
  c->covarianceParameters.inputwiseParameters = p.inputwiseParameters;
  c->covarianceParameters.logCovarianceMagnitude = selectElements(p.logCovarianceMagnitude, effective);
  c->covarianceParameters.logTrendMagnitude = selectElements(p.logTrendMagnitude, effective);
  copyTail(p, c->covarianceParameters);
  // The factors exist once error prediction has been prepared. Copying them per used output lets
  // the split model predict errors without preparing again; if there are none, the list stays
  // empty.
  for (int64_t i : effective)
    if (!posteriorL.empty()) c->posteriorL.push_back(posteriorL[static_cast<std::size_t>(i)]);
  c->posteriorAlpha = selectColumns(posteriorAlpha, effective);
  // With no used output selected, the column selection leaves a matrix with rows but no columns.
  // It is replaced by a plainly empty one.
  if (effective.empty()) c->posteriorAlpha = Matrix();
  c->trainPoints = trainPoints;
  c->negativeLogLikelihood = negativeLogLikelihood;
  c->trendCovarianceScale = trendCovarianceScale;
  c->trainTrendRegressors = trainTrendRegressors;
  c->knownNoiseVariance = selectRows(knownNoiseVariance, effective);
  c->maxKnownNoiseVariance = selectElements(maxKnownNoiseVariance, effective);
  c->outputwiseRegularization = selectElements(outputwiseRegularization, effective);
  c->smoothingMagnitude = selectElements(smoothingMagnitude, effective);
  c->trainValues = selectRows(trainValues, effective);
  c->smoothingCovarianceScale = smoothingCovarianceScale;
  c->flags = flags;
  return c.release();
}

// Fits the weights anew to x and y, given in user units, while keeping the hyper-parameters. A
// null normalizer means that the present one stays. The caller owns the result, and this
// calculator is not changed.
GPCalculator* GPCalculator::rebind(const Matrix& x, const Matrix& y, bool withErrorPrediction,
                                   const std::shared_ptr<StdDataNormalizer>& newInputNormalizer,
                                   const std::shared_ptr<StdDataNormalizer>& newOutputNormalizer) const {
  const int64_t d = usedInputs(), m = usedOutputs();
  // The input-wise parameters are carried over as they are, so the number of used inputs has to
  // stay the same. Constant inputs do not count towards it.
  if (newInputNormalizer && newInputNormalizer->usedSize() != d)
    QV_THROW(
        ex::WrongArgumentException() << ex::ErrMessage(
            (qv::toolbox::text::classicFormat("Invalid re-normalization of the GP model: effective input size is %1% "
                                              "(%2% expected)") %
             newInputNormalizer->usedSize() % d)
                .str()));
  const bool outputCountChanges = newOutputNormalizer && newOutputNormalizer->usedSize() != m;
  // A trend, known noise or output-wise covariance is tied to particular outputs, and there is no
  // rule here for spreading it over another number of them. Constant models are left to the next
  // branch, which has its own message.
  if (outputCountChanges && m > 0 &&
      (trendFunction || (knownNoiseVariance.rows > 0 && knownNoiseVariance.cols > 0) || hasOutputwiseCovariance()))
    QV_THROW(
        ex::FeatureNotSupported() << ex::ErrMessage(
            (qv::toolbox::text::classicFormat("Invalid re-normalization of the GP model with trend: effective output "
                                              "size is %1% (%2% expected). Only models without a trend and noise "
                                              "models can be converted to a different number of outputs.") %
             newOutputNormalizer->usedSize() % m)
                .str()));
  // With every output constant there is nothing to fit, so x, y and withErrorPrediction are
  // ignored. The result is a copy of this calculator with the normalizers exchanged where new ones
  // are given.
  if (m == 0) {
    if (newOutputNormalizer && newOutputNormalizer->usedSize() != 0)
      QV_THROW(
          ex::FeatureNotSupported() << ex::ErrMessage("Constant GP model cannot be refitted to a non-constant model."));
    std::lock_guard<std::recursive_mutex> lock(*errorPredictionMutex);
    std::unique_ptr<GPCalculator> copy(new GPCalculator(*this));
    if (newInputNormalizer) copy->inputNormalizer = newInputNormalizer;
    if (newOutputNormalizer) copy->outputNormalizer = newOutputNormalizer;
    return copy.release();
  }
  std::unique_ptr<GPCalculator> c(new GPCalculator(covarianceFunctionType));
  {
    // The lock covers the reading of this calculator. The costly refit further down works on the
    // new object alone and runs after the lock is released.
    std::lock_guard<std::recursive_mutex> lock(*errorPredictionMutex);
    if (trendFunction) {
      // A trend that was smoothed is cloned with all-zero factors instead of being copied with its
      // smoothing. The smoothing magnitudes of the calculator itself are not carried over either.
      const auto* smoothable = dynamic_cast<const StaticallySmoothableFunction*>(trendFunction.get());
      if (smoothable && smoothable->isSmoothed())
        c->trendFunction.reset(
            smoothable->createSmoothClone(Matrix(trendFunction->sizeF(), trendFunction->sizeX(), 0.0), true));
      else
        c->trendFunction.reset(trendFunction->clone());
    }
    c->inputNormalizer = newInputNormalizer ? newInputNormalizer : inputNormalizer;
    c->outputNormalizer = newOutputNormalizer ? newOutputNormalizer : outputNormalizer;
    const CovarianceFunctionParameters& p = covarianceParameters;
    c->covarianceParameters.inputwiseParameters = p.inputwiseParameters.clone();
    // With another number of outputs the old magnitudes have no owners, so each new output gets
    // the mean of their logarithms, which is the geometric mean of the magnitudes. Logarithms 0
    // and 2 give 1 for every output.
    if (outputCountChanges) {
      double mean = 0.0;
      for (int64_t k = 0; k < p.logCovarianceMagnitude.size; ++k) mean += p.logCovarianceMagnitude[k];
      if (p.logCovarianceMagnitude.size > 0) mean /= static_cast<double>(p.logCovarianceMagnitude.size);
      c->covarianceParameters.logCovarianceMagnitude = Vector(c->outputNormalizer->usedSize(), mean);
    } else {
      c->covarianceParameters.logCovarianceMagnitude = p.logCovarianceMagnitude.clone();
    }
    c->covarianceParameters.logTrendMagnitude = p.logTrendMagnitude.clone();
    copyTail(p, c->covarianceParameters);
    // Points are stored one per row but values one output per row, hence the different last
    // arguments. Both use the new object's normalizers, which must therefore be set before this.
    c->trainPoints = normalizeRows(*c->inputNormalizer, x, false);
    if (y.rows != x.rows) QV_THROW(linalg::UnconformedDimensions());
    c->trainValues = normalizeRows(*c->outputNormalizer, y, true);
    c->trendCovarianceScale = trendCovarianceScale;
  }
  // The order matters: the regressors are computed from the new points, the weights from the
  // regressors and values, and error prediction comes last, on the refitted model.
  c->calculateTrainTrendRegressors(c->trainTrendRegressors);
  c->calculatePosteriorAlpha();
  if (withErrorPrediction) c->initializeErrorPrediction();
  return c.release();
}

// Undoes the normalization, giving matrices as wide as the user's data, constant components
// included. A calculator without training points or without used outputs yields one point made of
// the means.
Sample GPCalculator::trainingSampleData() const {
  Sample s;
  const int64_t D = inputNormalizer->size(), M = outputNormalizer->size();
  if (trainPoints.rows > 0 && trainPoints.cols > 0 && trainValues.rows > 0 && trainValues.cols > 0) {
    const int64_t n = trainPoints.rows;
    s.inputs = Matrix(n, D);
    s.outputs = Matrix(n, M);
    for (int64_t p = 0; p < n; ++p) {
      inputNormalizer->reverse(trainPoints.rowPtr(p), 1, s.inputs.rowPtr(p), 1);
      // Values are stored one output per row, so the outputs of point p form a column and are read
      // with the leading dimension as stride.
      outputNormalizer->reverse(trainValues.data + p, trainValues.ld, s.outputs.rowPtr(p), 1);
    }
    // A row maximum that is not finite means that its output has no usable known variance. If that
    // holds for all outputs, the sample gets no noise matrix at all.
    bool finite = false;
    for (int64_t k = 0; k < maxKnownNoiseVariance.size; ++k)
      if (std::isfinite(maxKnownNoiseVariance[k])) finite = true;
    if (knownNoiseVariance.rows > 0 && knownNoiseVariance.cols > 0 && finite) {
      Matrix& v = s.supplementary.outputNoiseVariance;
      // Starting from NaN marks the columns of constant outputs as unknown, since the loop below
      // fills the used outputs alone.
      v = Matrix(n, M, details::kNaN);
      const linalg::IndexVector& used = outputNormalizer->usedComponents();
      const Vector& dev = outputNormalizer->deviation();
      // Variances scale with the square of the deviation: with a deviation of 3, a stored variance
      // of 0.01 becomes 0.09 in user units. A stored NaN stays NaN.
      for (int64_t p = 0; p < n; ++p)
        for (int64_t i = 0; i < used.size; ++i) v(p, used[i]) = dev[used[i]] * dev[used[i]] * knownNoiseVariance(i, p);
    }
    return s;
  }
  // For a model with constant outputs the means are also its predictions, so this single point
  // still describes it.
  s.inputs = Matrix(1, D);
  s.outputs = Matrix(1, M);
  inputNormalizer->mean().copyTo(s.inputs.data, 1);
  outputNormalizer->mean().copyTo(s.outputs.data, 1);
  return s;
}

}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
