/*
 * Builds the constant option objects that the spline and tensor code share, each pairing an option
 * path with its default and, for the ranged ones, a lower bound that is allowed and an upper bound
 * that is not. The header has to be included here: its extern declarations give these constants
 * external linkage, which a const at namespace scope otherwise lacks. The numeric limits come
 * first and are constant expressions, so they are ready before an option is constructed from them.
 */
#include "tarn/spline/SplineOptions.h"

#include <limits>

namespace qv {
namespace k4core {
namespace model {
namespace spline_options {

namespace {
// 1000 times the double epsilon, and 1000 and 2000 times the float epsilon.
const double kTensionFloor = 1000.0 * std::numeric_limits<double>::epsilon();
const double kToleranceFloor = 1000.0 * std::numeric_limits<float>::epsilon();
// Twice the floor, about 2.4e-4 against 1.2e-4, so the default lies inside its own range.
const double kToleranceDefault = 2000.0 * std::numeric_limits<float>::epsilon();
const double kTensionCeiling = 100.0;
}  // namespace

const opt::Option<bool> Smooth("/TSplines/Smooth", false);
const opt::HalfOpenRangeOption<double> SmoothParam({"/TSplines/SmoothParam"}, 0.0, 0.0, 1.0);
const opt::Option<bool> EnsureC2("/TSplines/EnsureC2", true);
const opt::HalfOpenRangeOption<unsigned int> MaxIterationsC2({"/TSplines/MaxIterationsC2"}, 100u, 1u, 1000u);
const opt::HalfOpenRangeOption<double> FixedTension({"/TSplines/FixedTension"}, -1.0, kTensionFloor, kTensionCeiling);
const opt::HalfOpenRangeOption<double> StartTension({"/TSplines/StartTension"}, 0.0, 0.0, kTensionCeiling);
const opt::HalfOpenRangeOption<double> TensionSmall({"/TSplines/TensionSmall"}, 0.5, 0.1, kTensionCeiling);
const opt::HalfOpenRangeOption<double> TensionMax({"/TSplines/TensionMax"}, 40.0, kTensionFloor, kTensionCeiling);
const opt::HalfOpenRangeOption<double> TensionZero({"/TSplines/TensionZero"}, 1e-07, kTensionFloor, kTensionCeiling);
const opt::HalfOpenRangeOption<double> TensionTolerance({"/TSplines/TensionTolerance"}, kToleranceDefault,
                                                        kToleranceFloor, 1.0);
const opt::Option<bool> AEUseCV("/TSplines/AE/UseCV", true);
// A weight of 0 makes the cross-validated scale 0, though the folds are still trained; AEUseCV is
// what skips them.
const opt::HalfOpenRangeOption<double> AECVWeight({"/TSplines/AE/CVWeight"}, 0.3, 0.0, 1.0);
// Two is the least that works: the interval error samples only the inner division points, and one
// division has none.
const opt::HalfOpenRangeOption<int> AEPoints({"/TSplines/AE/Points"}, 20, 2, 1000);
const opt::Option<double> OutGCV("/TSplines/Out/GCV", 0.0);
const opt::Option<int> OutIterationsC2("/TSplines/Out/IterationsC2", 0);

const opt::HalfOpenRangeOption<int> MinimalHDASampleSize({"/TA/MinimalHDASampleSize"}, 500, 1,
                                                         std::numeric_limits<int>::max());

}  // namespace spline_options
}  // namespace model
}  // namespace k4core
}  // namespace qv
