// The splines as the band-width calculator sees them: t in [-1, 1] spans the training range
// of the input whatever its length, and every output's range spans [-1, 1].

#include "tarn/spline/TSplineWrapper.h"

#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace tspline {
namespace {

using linalg::Vector;

// A spline through (x[i], y[i]) with slopes dy[i], cubic on every interval, reading input 1 of 3.
std::shared_ptr<TSplineFunc> spline(const Vector& x, const std::vector<double>& y, const std::vector<double>& dy) {
  const int64_t n = x.size;
  Vector values(n), slopes(n);
  for (int64_t i = 0; i < n; ++i) {
    values[i] = y[static_cast<std::size_t>(i)];
    slopes[i] = dy[static_cast<std::size_t>(i)];
  }
  return std::make_shared<TSplineFunc>(x, values, slopes, Vector(n, 0.0), 1e-7, 40.0, 0.5, 1, 3);
}

// On ranges of length other than 2: a rising and a falling straight line map to t and -t,
// a constant keeps its value, and at the nodes a curve gives its scaled node values.
TEST(TSplineWrapper, MapsTheTrainingRangeOntoMinusOneToOne) {
  const struct { double lo, hi; } ranges[] = {{10, 32}, {0, 1}, {-0.003, -0.001}};
  for (const auto& r : ranges) {
    const int64_t n = 12;
    Vector x(n);
    std::vector<double> up, down, flat, wave, upSlope, downSlope, zero;
    for (int64_t i = 0; i < n; ++i) {
      const double z = static_cast<double>(i) / static_cast<double>(n - 1);
      x[i] = r.lo + (r.hi - r.lo) * z;
      up.push_back(3 * x[i] - 1);
      down.push_back(5 - 2 * x[i]);
      flat.push_back(4);
      wave.push_back(std::sin(3 * z) + z);
      upSlope.push_back(3);
      downSlope.push_back(-2);
      zero.push_back(0);
    }
    const auto [waveMin, waveMax] = std::minmax_element(wave.begin(), wave.end());
    const detail::TSplineWrapper wrapper(
        {spline(x, up, upSlope), spline(x, down, downSlope), spline(x, flat, zero), spline(x, wave, zero)}, 1, 3, r.lo,
        r.hi, {up.front(), down.back(), 4, *waveMin}, {up.back(), down.front(), 4, *waveMax});
    ASSERT_EQ(4, wrapper.sizeF());
    const double scale = 1e-12 * std::max(1.0, std::fabs(r.lo) + std::fabs(r.hi)) / (r.hi - r.lo);
    for (double t : {-1.0, -0.6, 0.0, 0.35, 1.0}) {
      double f[4] = {};
      ASSERT_TRUE(wrapper.calc(&t, 1, f, 1, nullptr, 0, GradientFMajor));
      EXPECT_NEAR(t, f[0], scale) << r.lo << " " << r.hi << " t " << t;
      EXPECT_NEAR(-t, f[1], scale) << r.lo << " " << r.hi << " t " << t;
      EXPECT_EQ(4.0, f[2]) << r.lo << " " << r.hi << " t " << t;
    }
    for (int64_t i = 0; i < n; ++i) {
      const double t = 2.0 * static_cast<double>(i) / static_cast<double>(n - 1) - 1.0;
      double f[4] = {};
      wrapper.calc(&t, 1, f, 1, nullptr, 0, GradientFMajor);
      const double expected = (wave[static_cast<std::size_t>(i)] - *waveMin) / (*waveMax - *waveMin) * 2 - 1;
      EXPECT_NEAR(expected, f[3], 1e-12) << r.lo << " " << r.hi << " node " << i;
    }
    double t = 0, f[4] = {}, g[4] = {};
    EXPECT_THROW(wrapper.calc(&t, 1, f, 1, g, 1, GradientFMajor), toolbox::exception::NotImplementedException);
  }
}

}  // namespace
}  // namespace tspline
}  // namespace model
}  // namespace k4core
}  // namespace qv
