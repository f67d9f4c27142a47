#pragma once
// The fitting context of one output of a spline with tension: nodes, node values, nodal
// derivatives, one tension per interval with the interval slopes and lengths, the scaling
// to unit size and the tension settings; and the formulas of the fit that work on it.
//
// The interval vectors (tensions, slopes, steps) are indexed by the right node of the
// interval: entry i (1 <= i <= n - 1) belongs to the interval joining nodes i - 1 and i;
// entry 0 carries no interval. The trainers number intervals from 0 (interval k joins
// nodes k and k + 1), which is entry k + 1 here.

#include "linalg/Vector.h"
#include "toolbox/options/OptionValue.h"

#include <memory>
#include <utility>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace tspline {
namespace TSplineCommon {

struct TSplineCtx {
  virtual ~TSplineCtx() = default;
  // Sets the settings and the scaling to 0; the vectors stay.
  virtual void reset();

  double fixedTension = 0;
  double tensionTolerance = 0;
  double tensionMax = 0;
  double tensionSmall = 0;
  double tensionZero = 0;
  double startTension = 0;
  double xShift = 0;
  double xScale = 0;
  linalg::Vector x;
  double yShift = 0;
  double yScale = 0;
  linalg::Vector y;
  linalg::Vector derivatives;
  linalg::Vector tensions;
  linalg::Vector slopes;
  linalg::Vector steps;
};

// A context of the smoothing fit: yData keeps the values as supplied while y holds the
// smoothed node values.
struct TSplineCtxSmooth : TSplineCtx {
  void reset() override;

  linalg::Vector yData;
  double smoothParam = 0;
};

using Context = std::shared_ptr<TSplineCtx>;

// A context over copies of x and y with the settings of the options (validated). The
// scaling is min and range with minMaxScaling, else mean and standard deviation. Every
// tension starts at the fixed tension when that is not negative, else at the start
// tension; the derivatives start at the slope of the interval ending at each node (0 at
// the first). Unequal lengths ("Inconsistent data sample!") and fewer than 3 points ("Not
// enough data points!") are WrongDataException.
Context createContext(const linalg::Vector& x, const linalg::Vector& y, const toolbox::options::OptionsMap& options,
                      bool minMaxScaling);
// The same for a smoothing context, which also reads the smoothing parameter.
std::shared_ptr<TSplineCtxSmooth> createSmoothContext(const linalg::Vector& x, const linalg::Vector& y,
                                                      const toolbox::options::OptionsMap& options, bool minMaxScaling);

// Maps the context to its scaled units and back; the values stay when their scale is 0.
void normalizeContext(TSplineCtx& context);
void denormalizeContext(TSplineCtx& context);

// The estimate of the derivative at the first or the last node from the three nodes at
// that end and the tension of the end interval, never of the opposite sign of the end
// interval's slope nor more than three times it.
double endDerivative(const TSplineCtx& context, bool atRightEnd);

// The diagonal and off-diagonal coefficients (a, b) of interval k (0 <= k <= n - 2) in the
// continuity equations of the nodal derivatives, for its current tension.
std::pair<double, double> intervalCoefficients(const TSplineCtx& context, int64_t k);

// Raises the tension of every interval whose derivatives do not fit the shape of the data,
// never above the maximum and never lowering one; returns the largest increase. Its
// thresholds are absolute, so the trainers apply it to normalized contexts.
double updateTensions(TSplineCtx& context);

// Gives every context, per interval, the largest tension among them (at least 0); returns
// the largest change, 0 for a single context.
double joinTensions(const std::vector<Context>& contexts);

// The root of x C(x) / S(x) = target by Newton steps from start (at most stepLimit, ended
// by a step not above tolerance); the exponential forms serve above threshold. Returns the
// root and the number of steps taken.
std::pair<double, int> solveTensionForRatio(double target, double start, double threshold, double tolerance,
                                            int stepLimit);

}  // namespace TSplineCommon
}  // namespace tspline
}  // namespace model
}  // namespace k4core
}  // namespace qv
