#pragma once
// Test support of the GP training tests: the gradient of an objective of hyper-parameters
// against central differences over their serialized form.

#include "linalg/Vector.h"
#include "tarn/gp/training/TrainCovarianceFunctionParameters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>

namespace qv {
namespace k4core {
namespace model {
namespace GP {

// Expects each serialized component of derivatives to be (f(p + h e_i) - f(p - h e_i)) / 2h
// within tolerance * (1 + |that difference|); label names the case in the failures.
inline void expectCentralDifferences(const std::function<double(const TrainCovarianceFunctionParameters&)>& f,
                                     const TrainCovarianceFunctionParameters& p,
                                     const TrainCovarianceFunctionDerivatives& derivatives, double h, double tolerance,
                                     const std::string& label) {
  linalg::Vector z, g;
  p.serialize(z, -1);
  derivatives.serialize(g, -1);
  ASSERT_EQ(z.size, g.size) << label;
  for (int64_t i = 0; i < z.size; ++i) {
    linalg::Vector up = z.clone(), down = z.clone();
    up[i] += h;
    down[i] -= h;
    TrainCovarianceFunctionParameters a = p, b = p;
    a.deserialize(up, -1);
    b.deserialize(down, -1);
    const double numeric = (f(a) - f(b)) / (2.0 * h);
    EXPECT_NEAR(g[i], numeric, tolerance * (1.0 + std::fabs(numeric))) << label << ", serialized parameter " << i;
  }
}

}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
