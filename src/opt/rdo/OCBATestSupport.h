#pragma once
// Rate functions with closed forms for the tests of the budget allocation: the rate of the
// mean of a normal sample, I(x) = (x - mu)^2 / (2 sigma^2) per level, summed over the levels.

#include "opt/rdo/OCBASubproblems.h"

#include <memory>
#include <vector>

namespace qx::opt::testing {

class NormalRate : public OCBARateFunction {
 public:
  struct Level {
    double mean, sigma, lower, upper;
  };
  explicit NormalRate(std::vector<Level> levels) : levels_(std::move(levels)) {}
  int dimension() const override { return static_cast<int>(levels_.size()); }
  double lower(int k) const override { return levels_[size_t(k)].lower; }
  double upper(int k) const override { return levels_[size_t(k)].upper; }
  double nominal(int k) const override { return levels_[size_t(k)].mean; }
  double value(const double* x) const override {
    double sum = 0;
    for (size_t k = 0; k < levels_.size(); ++k) {
      const double t = (x[k] - levels_[k].mean) / levels_[k].sigma;
      sum += 0.5 * t * t;
    }
    return sum;
  }

 private:
  std::vector<Level> levels_;
};

inline OCBARateFunctionPtr normalRate(double mean, double sigma, double lower = -10, double upper = 10) {
  return std::make_shared<NormalRate>(std::vector<NormalRate::Level>{{mean, sigma, lower, upper}});
}

inline OCBARateFunctionPtr normalRate2D(double mean, double sigma, double cMean, double cSigma) {
  return std::make_shared<NormalRate>(
      std::vector<NormalRate::Level>{{mean, sigma, -10, 10}, {cMean, cSigma, -10, 10}});
}

// The pair rate of two normal means under fractions a and b: the squared gap over twice the
// summed variances of the weighted means.
inline double normalPairRate(double gap, double sigmaB, double ab, double sigmaI, double ai) {
  return gap * gap / (2 * (sigmaB * sigmaB / ab + sigmaI * sigmaI / ai));
}

}  // namespace qx::opt::testing
