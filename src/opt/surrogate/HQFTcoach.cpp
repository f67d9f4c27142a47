#include "opt/surrogate/HQFTcoach.h"

#include <boost/format.hpp>

#include <cmath>

namespace qx::opt {

namespace {

// The smallest (or largest) pivot; a later entry replaces the current one only when
// strictly beyond it. NaN when some pivot is not finite.
double pivotExtreme(const HQFTcoach::Factorization& f, bool smallest) {
  const Eigen::VectorXd d = f.vectorD();
  double best = d.size() > 0 ? d[0] : 0.0;
  for (Eigen::Index i = 0; i < d.size(); ++i) {
    if (!std::isfinite(d[i])) return std::nan("");
    if (smallest ? d[i] < best : d[i] > best) best = d[i];
  }
  return best;
}

}  // namespace

std::shared_ptr<HQFTcoach::Factorization> HQFTcoach::factorizeKernel(const Eigen::MatrixXd& kernel,
                                                                     const LoggerPtr& logger, const LoggerDataPtr& data,
                                                                     double threshold, int maxAttempts) {
  auto factor = std::make_shared<Factorization>(kernel);
  double dmin = pivotExtreme(*factor, true);
  int attempt = 0;
  double shift = 0.0;
  while (threshold > dmin) {
    shift = shift > 0.0 ? 5.0 * shift : 2.0 * threshold;
    logDebug(logger, data,
             boost::format("Degenerated kernel, minimal EV %1% : spectral shift %2% applied") % dmin % shift);
    Eigen::MatrixXd shifted = kernel;
    shifted.diagonal().array() += shift;
    factor = std::make_shared<Factorization>(shifted);
    dmin = pivotExtreme(*factor, true);
    if (attempt > maxAttempts) {
      logWarning(logger, data, "Cannot remove matrix degeneracy, giving up");
      return nullptr;
    }
    ++attempt;
  }
  if (std::isnan(dmin)) {
    // A new text: a factorization with a pivot that is not a number is no factorization.
    logWarning(logger, data, "Non-finite pivot in kernel factorization, giving up");
    return nullptr;
  }
  if (logger && logger->isEnabled(LoggingLevelEnum::Trace, data)) {
    const double dmax = pivotExtreme(*factor, false);
    logTrace(logger, data,
             boost::format("  %1% matrix min/max eigenvalues %2%/%3%, conditioning %4%") %
                 (attempt > 0 ? "Shifted" : "Original") % dmin % dmax % (dmax / dmin));
  }
  return factor;
}

}  // namespace qx::opt
