#pragma once
// Fits smoothing splines with tension: node values and derivatives balance closeness to
// the sample values against the bending energy of the pieces, by one smoothing parameter
// p in [0, 1) ("/TSplines/SmoothParam"; 0 chooses it by a generalised cross-validation
// score over 30 candidates). A given p weighs the data with x over its range; the search
// scores its candidates with x over its standard deviation, and the final fit applies the
// chosen one as the same smoother. Tensions rise where the fitted shape needs it, as in the
// interpolating trainer; outputs trained together share p and their tensions.

#include "tarn/spline/TSplineTrainer.h"

#include <utility>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace tspline {

class TSplineSmoothTrainer : public TSplineTrainer {
 public:
  using TSplineTrainer::TSplineTrainer;

  // One spline per element of y; the GCV score of an estimated p goes to info under
  // "/TSplines/Out/GCV". A fit that is not finite is NanInfDataException.
  std::vector<std::shared_ptr<TSplineFunc>> train(const linalg::Vector& x, const std::vector<linalg::Vector>& y,
                                                  toolbox::options::OptionsMap& info, int64_t inputIndex,
                                                  int64_t inputDim) override;

  // The candidate p of the smallest score (the first of equal ones) and its score; the
  // contexts stay fitted with the last candidate.
  std::pair<double, double> gcvEstimate(const std::vector<TSplineCommon::Context>& contexts);
  // Refits one smoothing context's node values and derivatives for its tensions and p;
  // the largest change of a derivative. Another context is WrongArgumentException.
  static double smoothYDY(TSplineCommon::TSplineCtx& context);
  // The p at x scale `to` that gives the smoother that p gives at x scale `from`.
  static double sameSmoother(double p, double from, double to);
  // Fits every context for its p: starting tensions, fit, tension iteration.
  void trainImpl(const std::vector<TSplineCommon::Context>& contexts);
};

}  // namespace tspline
}  // namespace model
}  // namespace k4core
}  // namespace qv
