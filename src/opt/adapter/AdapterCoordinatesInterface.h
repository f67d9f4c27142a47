#pragma once
// Layer of the adapter chain for the design variables (slots 13–34): dimension, types,
// bounds, resolution and tolerance, the current point, the fixing and relaxation of integer
// variables, active box bounds and per-variable coordinate scales.
//
// Locks: the integer lock (integer records, fixed flag) before the bounds lock (coordinate
// scales, the active-bounds cache, and every write into bounds or types by the defaults;
// concrete adapters take it around their types, bounds, resolution and tolerance). The
// current-point lock is the concrete adapter's. Defaults fetch what they need through the
// slots before taking their own lock; fixing and releasing integers fetch the bounds while
// holding the integer lock upgradable.

#include "opt/adapter/AdapterArchiveInterface.h"

#include "opt/common/SharedMutex.h"

#include <memory>
#include <vector>

namespace qx::opt {

class AdapterCoordinatesInterface : public AdapterArchiveInterface {
 public:
  // Slot 13.
  virtual int dimension() = 0;
  // Slot 14.
  virtual int originalDimension() { return dimension(); }
  // Slot 15: the adapter's own type vector.
  virtual VariableTypesPtr variablesTypes() = 0;
  // Slot 16.
  virtual EnumWrapper<IntegerRelaxationTypeEnum> integerRelaxationType() = 0;
  // Slots 17, 18: the adapter's own bounds, writable through the pointer.
  virtual VectorPtr lowerBounds() = 0;
  virtual VectorPtr upperBounds() = 0;
  // Slots 19, 20.
  virtual ConstVectorPtr variablesResolution() = 0;
  virtual ConstVectorPtr variablesTolerance() = 0;
  // Slot 21: unless keepFrame, concrete adapters shift the frame first (passing
  // frameArgument on).
  virtual void setCurrentPoint(const Eigen::VectorXd& x, bool keepFrame, int32_t frameArgument = 0) = 0;
  // Slot 22.
  virtual ConstVectorPtr currentPoint() = 0;
  // Slot 23: rounds the integer coordinates of the current point (halfway to even), fixes
  // their bounds there and makes the rounded point current.
  virtual void fixIntegerVariables();
  // Slot 24.
  virtual bool areIntegerVariablesFixed();
  // Slot 25: gives the integer variables back the bounds they had when first recorded.
  virtual void releaseIntegerVariables();
  // Slots 26, 27: integer variables become continuous, and integer again.
  virtual void relaxIntegerVariables();
  virtual void restoreIntegerVariables();
  // Slot 28: the active box bounds of x; a positive tolerance t widens each bound's margin.
  virtual void activeBounds(const Eigen::VectorXd& x, ActiveSet& out, double tolerance);
  // Slot 29: the active bounds of the current point, kept as the adapter's cache.
  virtual ConstActiveSetPtr currentActiveBounds(double tolerance);
  // Slot 30: scale_i = min(|f| min(max(|l|, 1), max(|u|, 1)), (u − l) / 2); false (and no
  // scales) when every scale is 0.
  virtual bool initCoordinateScales(double factor);
  // Slots 31–34.
  virtual bool halveCoordinateScales();
  virtual double maximalCoordinateScale();
  virtual double coordinateScale(int index);
  virtual void resetCoordinateScales();

  // The current point is finite and inside [lowerBounds, upperBounds] (no tolerance).
  bool isStateValid();

 protected:
  qx::opt::SharedMutex& boundsMutex() const { return boundsMutex_; }
  qx::opt::SharedMutex& currentPointMutex() const { return currentPointMutex_; }

 private:
  struct IntegerVariable {
    int32_t index;
    double savedLower;
    double savedUpper;
  };
  // Records the integer variables with their bounds, once; integer lock held exclusively.
  void collectIntegerVariables();
  void setIntegerTypes(DesignVariableTypeEnum type);

  Eigen::VectorXd coordinateScales_;
  ConstActiveSetPtr activeBoundsCache_;
  mutable qx::opt::SharedMutex boundsMutex_;
  mutable qx::opt::SharedMutex currentPointMutex_;
  bool integerListBuilt_ = false;
  bool integersFixed_ = false;
  std::vector<IntegerVariable> integerVariables_;
  qx::opt::SharedMutex integerMutex_;
};

}  // namespace qx::opt
