#pragma once
// Layer of the adapter chain that keeps the frame (slots 35–37): a trust value that follows
// the relative length of recent steps, and an eigen-system of recent step directions whose
// basis and scales the framed differentiation takes. Frame data of one eigen-system are
// handed out once: until the next shift that updates it, or a reset that drops it,
// frameData answers empty.
//
// Locks: the frame lock guards every member; it is taken before the eigen-system's own
// locks and never while the adapter's other slots are called.

#include "opt/adapter/AdapterCoordinatesInterface.h"
#include "opt/adapter/DiffParameters.h"
#include "opt/adapter/EigenSystemUpdater.h"

#include "opt/common/SharedMutex.h"

#include <memory>

namespace qx::opt {

class AdapterFramingInterface : public AdapterCoordinatesInterface {
 public:
  // The smallest trust, 1000 · 2⁻²³.
  static constexpr double kMinimalTrust = 0.00011920928955078125;

  // Slot 35: trust := t clamped to [kMinimalTrust, 1] (0.25 for t ≤ 0 or NaN), weight 1,
  // nothing recorded; the eigen-system is dropped unless keepFrameData.
  virtual void resetFrame(double trust, bool keepFrameData);
  // Slot 36: moves the trust toward the relative length of the (clamped) step to x and,
  // when asked and the step is not zero, folds its direction into the eigen-system.
  virtual void shiftFrame(const Eigen::VectorXd& x, bool updateEigenSystem, int32_t frameArgument = 0);
  // Slot 37: trust := min(trust, 0.5)²; false when it is minimal already.
  virtual bool shrinkFrameTrust();

  double frameTrust() const;
  // Resets to the trust recorded with the smallest key, when one was recorded.
  void restoreFrame(bool keepFrameData);
  // Remembers the trust seen at the smallest |key| (the smaller trust on equal keys).
  void recordFrameTrust(double key);
  // Basis and scales of the eigen-system when it changed since the last call; else empty.
  FrameData frameData();
  // trust := clamp(2 max(1.1920928955078125e-7, t)) with t the source's trust, when t > 0.
  void inheritFrameTrust(const AdapterFramingInterface& source);

 protected:
  // resetFrame and shrinkFrameTrust of an adapter whose cached gradients follow the frame only
  // when framed: dropGradients runs once the frame changed. Unframed, a reset leaves the frame
  // as it is and a shrink, though it shrinks the trust, answers false.
  template <class DropGradients>
  void resetFramedGradients(bool framed, double trust, bool keepFrameData, DropGradients dropGradients) {
    if (!framed) return;
    AdapterFramingInterface::resetFrame(trust, keepFrameData);
    dropGradients();
  }
  template <class DropGradients>
  bool shrinkFramedGradientsTrust(bool framed, DropGradients dropGradients) {
    if (!AdapterFramingInterface::shrinkFrameTrust() || !framed) return false;
    dropGradients();
    return true;
  }

 private:
  double frameTrust_ = 0.25;
  double frameWeight_ = 1.0;
  std::shared_ptr<EigenSystemUpdater> eigenSystem_;
  std::shared_ptr<Eigen::VectorXd> frameScales_;
  bool frameDataCurrent_ = false;
  double trustRecordKey_ = kOptimizerInfinity;
  double trustRecordValue_ = 0.25;
  mutable qx::opt::SharedMutex frameMutex_;
};

}  // namespace qx::opt
