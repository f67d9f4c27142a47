#pragma once
// The negative log marginal likelihood of a Gaussian process for one set of
// hyper-parameters, summed over the outputs, with its gradient by every trained
// parameter, the posterior of each output and the mean absolute training residual on
// request. The trained state around it (kind, noise variances, trend) comes from the
// calculator part of the factory; scratch matrices from its matrix cache.

#include "linalg/Matrix.h"
#include "linalg/MatrixCache.h"
#include "linalg/Vector.h"
#include "tarn/gp/training/PosteriorParameters.h"
#include "tarn/gp/training/TrainCovarianceFunctionParameters.h"

#include <cstdint>

namespace qv {
namespace k4core {
namespace model {
namespace GP {

class GPCalculator;

// True when no element of the serialized parameters exceeds 50 (NaN passes).
bool checkParameters(const TrainCovarianceFunctionParameters& parameters);

// The mean over the n points of |targets_i - (K weights)_i|, summed by chunks in order.
double meanTrainingResidual(const linalg::Matrix& K, const linalg::Vector& weights, const linalg::Vector& targets);

// Refines the posterior of one slot (output, or 0 with a shared covariance) toward the
// solution of C x = y from the inverse and log-determinant it holds; writes the new
// inverse (symmetrized) and log-determinant back unless noWriteBack. solution receives x;
// it is emptied and false returned in the no-inverse mode.
bool approximateInverse(int64_t slot, const linalg::Matrix& C, const linalg::Vector& y, bool noWriteBack,
                        TrainPosteriorParameters& posterior, linalg::Vector& solution);

class CovarianceExpARDCalculator;

// Adds to gradient[k] (k < d) scale times the derivative of the negative log likelihood
// term 0.5 ln det C + 0.5 y'C^-1 y / v by the k-th log weight of the weighted L_p kernel,
// from its matrix K at the points X (rows), the inverse Kinv of C (its lower triangle is
// read) and alpha = C^-1 y: with W = Kinv - alpha alpha' / v, the sum over i > j of
// W_ij K_ij (-2 w_k) |x_ik - x_jk|^p, all d of them in one pass over the lower triangle.
void weightedLpShapeGradient(const CovarianceExpARDCalculator& kernel, const linalg::Matrix& X, const linalg::Matrix& K,
                             const linalg::Matrix& Kinv, const linalg::Vector& alpha, double v, double scale,
                             linalg::Vector& gradient);

struct InferenceContext {
  // The calculator part of the factory: kind, noise variances and their maxima.
  const GPCalculator* model = nullptr;
  // The n x n Gram matrix of the trend regressors; empty without a trend.
  linalg::Matrix trendCovariance;
  linalg::MatrixCache* cache = nullptr;
  // The kernel matrix k(x_i, x_j) of the parameters' covariance function at the inputs
  // (n x n) when the caller has built it already; null: built here.
  const linalg::Matrix* kernel = nullptr;
};

// inputs: n points by rows; outputs: one output per row (m x n). Returns NaN without
// touching derivatives or posterior when checkParameters fails. A covariance matrix that
// is not positive definite throws NonSPDMatrix.
double inferLikelihood(const InferenceContext& context, const linalg::Matrix& inputs, const linalg::Matrix& outputs,
                       const TrainCovarianceFunctionParameters& parameters,
                       TrainCovarianceFunctionDerivatives* derivatives, TrainPosteriorParameters* posterior,
                       double* residual);

}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
