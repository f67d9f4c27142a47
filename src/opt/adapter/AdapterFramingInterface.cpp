/*
 * Tracks how far and in which directions the current point has been moving. shiftFrame turns each
 * step into a relative length, averaged into the trust value, and optionally a unit direction, fed
 * to an eigen system from which frameData derives axes and scales. recordFrameTrust remembers the
 * trust belonging to the smallest key magnitude, and restoreFrame restarts from it. All this state
 * is guarded by the frame lock, and points and bounds are fetched before it is taken.
 */
#include "opt/adapter/AdapterFramingInterface.h"

#include <algorithm>
#include <cmath>

namespace qx::opt {

using UpgradeLock = boost::upgrade_lock<qx::opt::SharedMutex>;
using UpgradeToUnique = boost::upgrade_to_unique_lock<qx::opt::SharedMutex>;
using SharedLock = boost::shared_lock<qx::opt::SharedMutex>;
using UniqueLock = boost::unique_lock<qx::opt::SharedMutex>;

namespace {
// A NaN also ends at kMinimalTrust, because both comparisons with it are false.
double clampTrust(double t) { return std::max(AdapterFramingInterface::kMinimalTrust, std::min(t, 1.0)); }
}  // namespace

void AdapterFramingInterface::resetFrame(double trust, bool keepFrameData) {
  UniqueLock lock(frameMutex_);
  // Written as a negation so that NaN falls back to 0.25 too, like zero and negative values.
  if (!(trust > 0)) trust = 0.25;
  frameTrust_ = clampTrust(trust);
  frameWeight_ = 1.0;
  trustRecordKey_ = kOptimizerInfinity;
  trustRecordValue_ = 0.25;
  if (!keepFrameData) {
    eigenSystem_.reset();
    frameScales_.reset();
    frameDataCurrent_ = false;
  }
}

// Has to run before the current point is replaced, as the step is measured from it to xNew clipped
// into the bounds.
void AdapterFramingInterface::shiftFrame(const Eigen::VectorXd& xNew, bool updateEigenSystem,
                                         int32_t /*frameArgument*/) {
  const int n = std::max(originalDimension(), 0);
  const ConstVectorPtr current = currentPoint();
  const VectorPtr lower = lowerBounds();
  const VectorPtr upper = upperBounds();
  const Eigen::Index count = std::min<Eigen::Index>(
      {static_cast<Eigen::Index>(n), xNew.size(), current->size(), lower->size(), upper->size()});
  Eigen::VectorXd d = Eigen::VectorXd::Zero(n);
  for (Eigen::Index i = 0; i < count; ++i) d[i] = std::min((*upper)[i], std::max((*lower)[i], xNew[i])) - (*current)[i];
  const double c = d.norm();
  // A step of practically zero length has no direction and could not be normalised below.
  const bool update = updateEigenSystem && !chain::near(c, 0.0);
  const double r = std::max(1.1920928955078125e-07, c / std::max(current->norm(), 1.0));

  UniqueLock lock(frameMutex_);
  // The weight goes 1, 1.2, 1.24 and tends to 1.25, so the newest step counts for about 80
  // percent. From trust 0.25 and weight 1, a step with r = 0.1 gives 0.25 − 0.15 / 1.2 = 0.125.
  frameWeight_ = 0.2 * frameWeight_ + 1.0;
  frameTrust_ += (r - frameTrust_) / frameWeight_;
  frameTrust_ = clampTrust(frameTrust_);
  if (update) {
    d /= c;
    if (!eigenSystem_) {
      eigenSystem_ = std::make_shared<EigenSystemUpdater>(n);
      eigenSystem_->setStepTolerance(1e-05);
      eigenSystem_->setResidualTolerance(1e-07);
    }
    eigenSystem_->update(1.0 - 1.0 / frameWeight_, 1.0 / frameWeight_, d);
    frameDataCurrent_ = false;
  }
}

bool AdapterFramingInterface::shrinkFrameTrust() {
  UniqueLock lock(frameMutex_);
  // Exact comparison works because clampTrust returns this very constant at the floor; false tells
  // the caller that no further shrinking is possible.
  if (frameTrust_ == kMinimalTrust) return false;
  frameWeight_ = 1.0;
  const double t = std::min(frameTrust_, 0.5);
  // Squaring after the cut at 0.5 turns 0.8 into 0.25 and 0.1 into 0.01.
  frameTrust_ = clampTrust(t * t);
  return true;
}

double AdapterFramingInterface::frameTrust() const {
  SharedLock lock(frameMutex_);
  return frameTrust_;
}

void AdapterFramingInterface::restoreFrame(bool keepFrameData) {
  double key;
  double value;
  {
    SharedLock lock(frameMutex_);
    key = trustRecordKey_;
    value = trustRecordValue_;
  }
  // An infinite key means nothing was recorded. resetFrame clears the record again, so a second
  // restore does nothing until a new key arrives; it also locks for itself, hence the scope above.
  if (!chain::isPlusInfinity(key)) resetFrame(value, keepFrameData);
}

void AdapterFramingInterface::recordFrameTrust(double key) {
  const double k = std::abs(key);
  UpgradeLock lock(frameMutex_);
  if (k < trustRecordKey_) {
    UpgradeToUnique write(lock);
    trustRecordKey_ = k;
    trustRecordValue_ = frameTrust_;
  } else if (k == trustRecordKey_) {
    // On equal keys the smaller trust wins. A NaN key matches neither branch and is ignored.
    UpgradeToUnique write(lock);
    trustRecordValue_ = std::min(trustRecordValue_, frameTrust_);
  }
}

FrameData AdapterFramingInterface::frameData() {
  const int n = std::max(originalDimension(), 0);
  UpgradeLock lock(frameMutex_);
  // Each update of the eigen system is handed out once; until the next one the result is empty.
  if (!eigenSystem_ || frameDataCurrent_) return {};
  const std::shared_ptr<const Eigen::VectorXd> values = eigenSystem_->eigenvalues();
  if (!values || values->size() == 0) return {};
  UpgradeToUnique write(lock);
  frameDataCurrent_ = true;
  // A vector still held by an earlier caller is replaced rather than overwritten.
  if (!frameScales_ || frameScales_.use_count() > 1 || frameScales_->size() != values->size())
    frameScales_ = std::make_shared<Eigen::VectorXd>(Eigen::VectorXd::Zero(values->size()));
  Eigen::VectorXd& scales = *frameScales_;
  scales = values->cwiseAbs();
  const double m = scales.maxCoeff();
  if (chain::near(m, 0.0)) {
    frameScales_.reset();
    return {};
  }
  for (Eigen::Index i = 0; i < scales.size(); ++i) {
    if (chain::near(scales[i], 0.0)) scales[i] = m;
  }
  const int k = eigenSystem_->updateCount();
  // While updateCount() is below n, the smallest scales are raised to m, one per missing update.
  // With n = 3 and two updates, (0, 0.2, 0.8) first becomes (0.8, 0.2, 0.8), then all 0.8, so
  // every final scale is 1.
  for (int repeat = 0; repeat < std::max(0, n - k); ++repeat) {
    Eigen::Index smallest = 0;
    scales.minCoeff(&smallest);
    scales[smallest] = m;
  }
  for (Eigen::Index i = 0; i < scales.size(); ++i) scales[i] = std::max(1e-06, scales[i] / m);
  return {eigenSystem_->eigenvectors(), frameScales_};
}

void AdapterFramingInterface::inheritFrameTrust(const AdapterFramingInterface& source) {
  // Read before locking, so the two adapters' frame locks are never held together.
  const double t = source.frameTrust();
  if (!(t > 0)) return;
  UniqueLock lock(frameMutex_);
  frameTrust_ = clampTrust(2.0 * std::max(1.1920928955078125e-7, t));
}

}  // namespace qx::opt
