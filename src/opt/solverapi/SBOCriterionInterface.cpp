/*
 * Evaluates the standard normal distribution through Boost.Math, answering NaN and infinite
 * arguments itself before the call.
 */
#include "opt/solverapi/SBOCriterionInterface.h"

#include <boost/math/distributions/normal.hpp>

#include <cmath>
#include <limits>

namespace qx::opt {

double StandardNormal::cdf(double z) const {
  // Under its default policy Boost throws std::domain_error for a NaN argument, so NaN is returned
  // before it gets there.
  if (std::isnan(z)) return std::numeric_limits<double>::quiet_NaN();
  if (std::isinf(z)) return z > 0.0 ? 1.0 : 0.0;
  return boost::math::cdf(boost::math::normal_distribution<double>(location, scale), z);
}

double StandardNormal::pdf(double z) const {
  if (std::isnan(z)) return std::numeric_limits<double>::quiet_NaN();
  if (std::isinf(z)) return 0.0;
  return boost::math::pdf(boost::math::normal_distribution<double>(location, scale), z);
}

SBOCriterionInterface::~SBOCriterionInterface() = default;

}  // namespace qx::opt
