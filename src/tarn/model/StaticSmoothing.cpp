#include "tarn/model/StaticSmoothing.h"

#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <cmath>
#include <limits>
#include <map>
#include <memory>

namespace qv {
namespace k4core {
namespace model {

namespace la = linalg;
using namespace qv::toolbox::exception;

namespace {

// The search never asks for a regularization above 10 to this power.
constexpr double kMaxExponent = 300.0;

const char* const kFactorValueMessage =
    "Invalid value of smoothing factor (%2%, %3%, %4%-major): %1% (value in range [0 ... 1] expected)";

// The logarithm of the variability at the regularization; at or below the logarithm of
// 1e-5 it is minus infinity.
double logVariability(TA::VariabilityCalculator& calculator, double regularization) {
  static const double cutOff = std::log(1e-5);
  la::Vector input(1, regularization), output(1, 0.0);
  calculator.calculate(input, output, TA::VariabilityCalculator::LogVariability);
  const double v = output[0];
  return v <= cutOff ? -std::numeric_limits<double>::infinity() : v;
}

}  // namespace

bool validateStaticSmoothingParameter(const la::Matrix& factors, bool outputMajor, int64_t inputCount,
                                      int64_t outputCount, bool raiseErrors) {
  const int64_t rows = outputMajor ? outputCount : inputCount;
  const int64_t cols = outputMajor ? inputCount : outputCount;
  if ((factors.rows != 1 && factors.rows != rows) || (factors.cols != 1 && factors.cols != cols)) {
    if (!raiseErrors) return false;
    QV_THROW(WrongArgumentException() << ErrMessage(
                 (qv::toolbox::text::classicFormat(
                      "%1%-by-%2% is invalid dimensionality of smoothing factors: (1 or %3%)-by-(1 or %4%) "
                      "expected") %
                  factors.rows % factors.cols % rows % cols)
                     .str()));
  }
  for (int64_t i = 0; i < factors.rows; ++i)
    for (int64_t j = 0; j < factors.cols; ++j) {
      const double v = factors(i, j);
      if (v >= 0 && v <= 1) continue;
      if (!raiseErrors) return false;
      QV_THROW(WrongArgumentException() << ErrMessage((qv::toolbox::text::classicFormat(kFactorValueMessage) % v % i %
                                                       j % (outputMajor ? "output" : "input"))
                                                          .str()));
    }
  return true;
}

double calculateIsotropicSmoothingRegularization(const la::Vector& factors, VariabilityCalculatorFactory factory,
                                                 bool raiseErrors) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  bool allZero = true;
  double sum = 0;
  for (int64_t i = 0; i < factors.size; ++i) {
    const double v = factors[i];
    if (std::isnan(v)) {
      if (!raiseErrors) return nan;
      QV_THROW(WrongArgumentException() << ErrMessage(
                   (qv::toolbox::text::classicFormat(
                        "Invalid value of smoothing factor (%2%): %1% (value in range [0 ... 1] expected)") %
                    v % i)
                       .str()));
    }
    allZero = allZero && v == 0;
    sum += v;
  }
  if (allZero) return 0.0;

  std::unique_ptr<TA::VariabilityCalculator> calculator(factory(factors));
  if (!calculator) {
    if (!raiseErrors) return nan;
    QV_THROW(FeatureNotSupported() << ErrMessage("Can't create variability calculator"));
  }
  auto failed = [&]() {
    if (!raiseErrors) return nan;
    QV_THROW(NanInfDataException() << ErrMessage("Can't calculate variability"));
  };

  const double base = logVariability(*calculator, 0.0);
  if (std::isinf(base)) return 0.0;
  if (std::isnan(base)) return failed();
  const double mean = sum / static_cast<double>(factors.size);
  const double target = base + mean * (std::min(base - 5, -1.0) - base);

  std::map<double, double> cache;
  double e = -20, step = 5;
  while (step > 0.01) {
    const auto found = cache.find(e);
    double value;
    if (found != cache.end()) {
      value = found->second;
    } else {
      value = logVariability(*calculator, std::pow(10.0, e));
      if (std::isnan(value)) return failed();
      cache.emplace(e, value);
    }
    if (target > value) {
      step *= 0.5;
      e -= step;
    } else {
      e += step;
      // The variability does not fall to the target at any representable regularization.
      if (e > kMaxExponent) {
        e = kMaxExponent;
        break;
      }
    }
  }
  return std::pow(10.0, e);
}

}  // namespace model
}  // namespace k4core
}  // namespace qv
