#pragma once
// What a gradient evaluation is given: the differentiation step (from the frame trust), the
// scheme with its fixed mark, and the frame data of the adapter's frame.

#include "opt/adapter/AdapterTypes.h"

namespace qx::opt {

// The basis (one direction per column, n rows) and one positive scale per direction; both
// present or both empty.
struct FrameData {
  ConstMatrixPtr basis;
  ConstVectorPtr scales;
  bool empty() const { return !basis || !scales; }
};

struct DiffParameters {
  double step = 0.25;
  EnumWrapper<DiffSchemeEnum> scheme{DIFF_ADAPTIVE};
  bool schemeFixed = false;
  FrameData frameData;

  // A copy of the frame data, sharing the same basis and scales.
  FrameData copyFrameData() const { return frameData; }
};

}  // namespace qx::opt
