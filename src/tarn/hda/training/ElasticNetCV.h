#pragma once
// The elastic-net fit of a linear output layer: per output, coefficients of the regressors
// (the outputs of a regressors function, usually a design matrix) minimising the squared
// error plus an L1 and an L2 penalty, with the amount of penalization (alpha) and the L1
// share (the ratio) chosen by k-fold cross-validation over a grid of alphas and a list of
// ratios, then refitted on the whole sample. Every solve is coordinate descent stopped by
// the duality gap, on the Gram matrix when the regressors are fewer than the rows and on
// the residual otherwise.

#include "linalg/Matrix.h"
#include "linalg/Vector.h"
#include "tarn/hda/ElasticNetParameters.h"
#include "tarn/train/framework/ApproximationProblemDefinition.h"

namespace qv {
namespace k4core {
namespace model {

class SomeFunction;

namespace HDA2 {
namespace ElasticNetCV {

// Fits the problem's training sample: coefficients (m x p) and, when intercepts is given,
// the m intercepts; parameters (when given) receive what the fit chose, unless the
// training was stopped. Options: "/RSM/ElasticNet/...". Refuses a null function, a function
// without outputs, output noise variances, ratios outside [0, 1] and alphas that are not
// finite.
void optimize(const SomeFunction* regressors, const ApproximationProblemDefinition& problem,
              linalg::Matrix& coefficients, linalg::Vector* intercepts, ElasticNetParameters* parameters);

// The residual form of one solve on the transposed regressor values X' (p x n) and y:
// the options' tolerance, iteration limit and coordinate order (seeded by seed), the
// progress callback polled between iterations. True when converged.
bool coordinateDescent(double a, double b, const linalg::Matrix& Xt, const linalg::Vector& y, linalg::Vector& beta,
                       uint32_t seed, const ApproximationProblemDefinition& problem);

}  // namespace ElasticNetCV
}  // namespace HDA2
}  // namespace model
}  // namespace k4core
}  // namespace qv
