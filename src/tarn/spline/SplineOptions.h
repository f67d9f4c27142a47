#pragma once
// The internal options of the splines with tension ("/TSplines/"), of which the two under
// "/TSplines/Out/" are results the trainers write and the driver reads back, and the
// smallest sample for HDA factors of the tensor approximation.

#include "toolbox/options/OptionBase.h"
#include "toolbox/options/OptionRanged.h"

namespace qv {
namespace k4core {
namespace model {
namespace spline_options {

namespace opt = ::qv::toolbox::options;

// "/TSplines/Smooth": a smoothing spline instead of an interpolating one; false.
extern const opt::Option<bool> Smooth;
// "/TSplines/SmoothParam": the smoothing parameter in [0, 1); 0 (estimated by generalized
// cross-validation).
extern const opt::HalfOpenRangeOption<double> SmoothParam;
// "/TSplines/EnsureC2": the spline is made twice continuously differentiable; true.
extern const opt::Option<bool> EnsureC2;
// "/TSplines/MaxIterationsC2": iterations spent on that, in [1, 1000); 100.
extern const opt::HalfOpenRangeOption<unsigned int> MaxIterationsC2;
// "/TSplines/FixedTension": a positive fixed tension in [1000 * 2^-52, 100); the default
// -1 (outside the range) gives none.
extern const opt::HalfOpenRangeOption<double> FixedTension;
// The tension search: "/TSplines/StartTension" in [0, 100), 0; "/TSplines/TensionSmall" in
// [0.1, 100), 0.5; "/TSplines/TensionMax" in [1000 * 2^-52, 100), 40;
// "/TSplines/TensionZero" in [1000 * 2^-52, 100), 1e-07; "/TSplines/TensionTolerance" in
// [1000 * 2^-23, 1), 2000 * 2^-23.
extern const opt::HalfOpenRangeOption<double> StartTension;
extern const opt::HalfOpenRangeOption<double> TensionSmall;
extern const opt::HalfOpenRangeOption<double> TensionMax;
extern const opt::HalfOpenRangeOption<double> TensionZero;
extern const opt::HalfOpenRangeOption<double> TensionTolerance;
// The accuracy evaluation: "/TSplines/AE/UseCV" (true), "/TSplines/AE/CVWeight" in [0, 1)
// (0.3) and "/TSplines/AE/Points" in [2, 1000) (20).
extern const opt::Option<bool> AEUseCV;
extern const opt::HalfOpenRangeOption<double> AECVWeight;
extern const opt::HalfOpenRangeOption<int> AEPoints;
// Results: "/TSplines/Out/GCV" (0) and "/TSplines/Out/IterationsC2" (0).
extern const opt::Option<double> OutGCV;
extern const opt::Option<int> OutIterationsC2;

// "/TA/MinimalHDASampleSize": the smallest sample for which the tensor approximator
// chooses HDA factors, in [1, 2147483647); 500.
extern const opt::HalfOpenRangeOption<int> MinimalHDASampleSize;

}  // namespace spline_options
}  // namespace model
}  // namespace k4core
}  // namespace qv
