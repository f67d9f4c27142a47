#pragma once
// Test support of the heteroscedastic GP calculator: a trained calculator of a description
// with a noise process of the shapes the trainer leaves.

#include "tarn/gp/GPCalculatorTestSupport.h"
#include "tarn/gp/VariationalGPCalculator.h"

#include <cmath>
#include <memory>

namespace qv {
namespace k4core {
namespace model {
namespace GP {
namespace testing {

// Over makeCalculator(recipe): noise weights in [-0.1, 0.3), training noise variances in
// [0.01, 0.06), noise length scales -0.2 - 0.1 j, amplitudes logAmplitude + 0.2 k, nugget
// 1e-4 and the prior mean; the posterior recomputed.
inline std::unique_ptr<VariationalGPCalculator> makeVariational(const ModelRecipe& recipe, double priorMean = -3.0,
                                                                double logAmplitude = -0.3) {
  auto base = makeCalculator(recipe);
  std::unique_ptr<VariationalGPCalculator> c(new VariationalGPCalculator(*base));
  const int64_t n = c->trainPoints.rows, d = c->usedInputs(), m = c->usedOutputs();
  Sequence random(recipe.seed + 7);
  c->variationalNoiseMean = Vector(n);
  c->trainingNoiseVariances = Vector(n);
  for (int64_t j = 0; j < n; ++j) {
    c->variationalNoiseMean[j] = 0.4 * random.next() - 0.1;
    c->trainingNoiseVariances[j] = 0.01 + 0.05 * random.next();
  }
  GPCalculator::CovarianceFunctionParameters& p = c->noiseCovarianceParameters;
  p.power = recipe.power;
  p.inputwiseParameters = Vector(d);
  for (int64_t j = 0; j < d; ++j) p.inputwiseParameters[j] = -0.2 - 0.1 * static_cast<double>(j);
  p.logCovarianceMagnitude = Vector(m);
  for (int64_t k = 0; k < m; ++k) p.logCovarianceMagnitude[k] = logAmplitude + 0.2 * static_cast<double>(k);
  p.logTrendMagnitude = Vector();
  p.logNoiseStd = 0.5 * std::log(1e-4);
  c->noisePriorMean = priorMean;
  c->calculatePosteriorAlpha();
  return c;
}

}  // namespace testing
}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
