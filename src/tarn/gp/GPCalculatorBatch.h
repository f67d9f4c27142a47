#pragma once
// The tiled evaluation of the Gaussian-process calculator over a batch of points, used by
// GPCalculator::calcBatch and by the single-point functions (a batch of one).

#include "linalg/Matrix.h"
#include "linalg/Vector.h"
#include "tarn/model/SomeFunction.h"
#include "toolbox/parallel/ThreadJobs.h"

#include <cstdint>
#include <memory>

namespace qv {
namespace k4core {
namespace model {

class SomeFunction;

namespace GP {

class GPCalculator;
class CovarianceCalculator;

// The covariance itself when the tiled evaluation serves the calculator with this
// covariance and trend (null: none): the weighted L_p, Mahalanobis, periodic or additive
// kind, a model with used outputs and training points; estimates (withErrors) only for the
// plain calculator class. Else null.
const CovarianceCalculator* tiledCovariance(const GPCalculator& gp, const CovarianceCalculator* covariance,
                                            const SomeFunction* trend, bool withErrors);

// Values (f) and accuracy estimates (e, error prediction ready) at count user-scale
// points with the covariance and trend, in the layout of GPCalculator::calcBatch.
void evaluateTiled(const GPCalculator& gp, const CovarianceCalculator& covariance, const SomeFunction* trend,
                   int64_t count, const double* x, int64_t ldX, int64_t incX, double* f, int64_t ldF, int64_t incF,
                   double* e, int64_t ldE, int64_t incE);

// At one user-scale point, the gradient (m x d, by the normalized used inputs) of the
// normalized values, or with variances given of the normalized error variances (variances
// gets those, m entries), on the tiled path.
void gradientTiled(const GPCalculator& gp, const CovarianceCalculator& covariance, const SomeFunction* trend,
                   const double* x, int64_t incX, linalg::Matrix& gradient, linalg::Vector* variances);

// Values (errors false) or accuracy estimates (errors true) at count user-scale points,
// f null for none, and their derivatives, point p's at dF + p * ldD in the layout of order
// (leading dimension ldDF): each point the bits of calcValue or calcError asked for both,
// for any worker count. The tiled path sets up once for the batch.
void calcGradientBatch(const GPCalculator& gp, bool errors, int64_t count, const double* x, int64_t ldX, int64_t incX,
                       double* f, int64_t ldF, int64_t incF, double* dF, int64_t ldD, int64_t ldDF,
                       GradientOutputOrder order);

// The kept set-up of a sealed calculator's point calls (GPCalculator::seal), made once
// from the calculator's state: its covariance calculator and the tiled evaluations of
// values and estimates where the tiled path serves the calculator.
struct PointEvaluation;
std::shared_ptr<const PointEvaluation> makePointEvaluation(const GPCalculator& gp);
// Values (errors false) or accuracy estimates (error prediction ready) at one user-scale
// point through the kept set-up, with the bits of the point functions; false, nothing
// written, where the set-up has no tiled evaluation of that kind.
bool runSealedPoint(const PointEvaluation& p, bool errors, const double* x, int64_t incX, double* out, int64_t incOut);

// While one lives on a thread, the loops of the point functions run on that thread: the
// batch's own loop over the points keeps the pool busy, and results never depend on it.
class InlinePointLoops {
 public:
  InlinePointLoops();
  ~InlinePointLoops();
  InlinePointLoops(const InlinePointLoops&) = delete;
  InlinePointLoops& operator=(const InlinePointLoops&) = delete;
};

// The static plan of a loop of a point function; serial under InlinePointLoops.
::qv::toolbox::parallel::ParForPlan pointLoopPlan(int64_t n, int64_t cost, int32_t placement);

}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
