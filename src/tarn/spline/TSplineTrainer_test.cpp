// The fitting contexts and the interpolating trainer of splines with tension: the rules of
// the fit on small documented cases, trained splines checked against what an interpolant
// with a continuous second derivative must satisfy, the same fit in any units, and the
// convergence on a smooth function.

#include "tarn/spline/TSplineTrainer.h"

#include "tarn/model/ModelTestSupport.h"
#include "tarn/spline/TSplineContext.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace tspline {
namespace {

namespace ex = ::qv::toolbox::exception;
namespace ctx = TSplineCommon;
using linalg::Vector;
using model::testing::RecordingLog;
using model::testing::vec;
using toolbox::options::OptionsMap;
using toolbox::options::OptionValue;

std::string detail(const ex::Exception& e) { return ex::attachedDetailOrEmpty(e, ex::Detail::Message); }

TEST(TSplineContext, RefusesSamplesItCannotFit) {
  const struct {
    Vector x, y;
    std::string message;
  } cases[] = {
      {vec({0, 1}), vec({0, 1, 2}), "Inconsistent data sample!"},
      {vec({0, 1}), vec({0, 1}), "Not enough data points!"},
  };
  for (const auto& c : cases) {
    try {
      ctx::createContext(c.x, c.y, OptionsMap(), true);
      ADD_FAILURE() << c.message;
    } catch (const ex::WrongDataException& e) {
      EXPECT_EQ(c.message, detail(e));
    }
  }
}

TEST(TSplineContext, StartsFromTheFixedOrTheStartTension) {
  const struct {
    OptionsMap options;
    double tension;
  } cases[] = {
      {{}, 0.0},
      {{{"/TSplines/StartTension", OptionValue(2.0)}}, 2.0},
      {{{"/TSplines/StartTension", OptionValue(2.0)}, {"/TSplines/FixedTension", OptionValue(3.0)}}, 3.0},
  };
  for (const auto& c : cases) {
    const ctx::Context k = ctx::createContext(vec({0, 1, 3}), vec({1, 2, 0}), c.options, true);
    EXPECT_EQ(std::vector<double>(3, c.tension), model::testing::values(k->tensions));
    // Slopes and steps by the right node of the interval; derivatives start at the slopes.
    EXPECT_EQ((std::vector<double>{0, 1, -1}), model::testing::values(k->slopes));
    EXPECT_EQ((std::vector<double>{0, 1, 2}), model::testing::values(k->steps));
    EXPECT_EQ((std::vector<double>{0, 1, -1}), model::testing::values(k->derivatives));
    EXPECT_EQ(0.0, k->xShift);
    EXPECT_EQ(3.0, k->xScale);
    EXPECT_EQ(0.0, k->yShift);
    EXPECT_EQ(2.0, k->yScale);
  }
}

TEST(TSplineContext, ScalingGoesBothWays) {
  const ctx::Context k = ctx::createContext(vec({1, 2, 4, 5}), vec({3, 1, 7, 5}), OptionsMap(), true);
  ctx::normalizeContext(*k);
  EXPECT_EQ((std::vector<double>{0, 0.25, 0.75, 1}), model::testing::values(k->x));
  EXPECT_DOUBLE_EQ(-2.0 / 6 * 4, k->slopes[1]);  // slope -2, y range 6, x range 4
  ctx::denormalizeContext(*k);
  EXPECT_EQ((std::vector<double>{1, 2, 4, 5}), model::testing::values(k->x));
  EXPECT_EQ((std::vector<double>{3, 1, 7, 5}), model::testing::values(k->y));
  EXPECT_DOUBLE_EQ(-2.0, k->slopes[1]);
  // A constant output keeps its values; the abscissas are still scaled.
  const ctx::Context flat = ctx::createContext(vec({1, 2, 4, 5}), Vector(4, 7.0), OptionsMap(), true);
  ctx::normalizeContext(*flat);
  EXPECT_EQ(std::vector<double>(4, 7.0), model::testing::values(flat->y));
  EXPECT_EQ(0.25, flat->steps[1]);
}

TEST(TSplineContext, SmoothingContextKeepsTheSuppliedValues) {
  const auto k = ctx::createSmoothContext(vec({1, 2, 4, 5}), vec({3, 1, 7, 5}),
                                          {{"/TSplines/SmoothParam", OptionValue(0.25)}}, true);
  EXPECT_EQ(0.25, k->smoothParam);
  k->y[0] = 4.0;  // the fit moves the node values, the supplied ones stay
  EXPECT_EQ((std::vector<double>{3, 1, 7, 5}), model::testing::values(k->yData));
  ctx::normalizeContext(*k);
  EXPECT_EQ((std::vector<double>{2.0 / 6, 0, 1, 4.0 / 6}), model::testing::values(k->yData));
  ctx::denormalizeContext(*k);
  EXPECT_EQ((std::vector<double>{3, 1, 7, 5}), model::testing::values(k->yData));
  // Without min-max scaling: the mean and the standard deviation.
  const auto m = ctx::createSmoothContext(vec({1, 2, 4, 5}), vec({3, 1, 7, 5}), OptionsMap(), false);
  EXPECT_EQ(3.0, m->xShift);
  EXPECT_DOUBLE_EQ(std::sqrt(10.0 / 3), m->xScale);
  EXPECT_EQ(4.0, m->yShift);
  EXPECT_DOUBLE_EQ(std::sqrt(20.0 / 3), m->yScale);
}

// At the left end with zero tension: the slope of the parabola through the three nodes,
// limited to three times the end slope and never against it.
TEST(TSplineContext, EstimatesEndDerivatives) {
  const struct {
    Vector y;
    double left;
  } cases[] = {
      {vec({0, 1, 4}), 0.0},   {vec({0, 1, 1.5}), 1.25}, {vec({0, 1, 0}), 2.0},  // parabola slope 2, inside the limit 3
      {vec({0, 1, -5}), 3.0},                                                    // parabola slope 4.5, limited
      {vec({0, -1, -4}), 0.0},  // parabola slope +2 against the end slope -1
  };
  for (const auto& c : cases) {
    const ctx::Context k = ctx::createContext(vec({0, 1, 2}), c.y, OptionsMap(), true);
    EXPECT_DOUBLE_EQ(c.left, ctx::endDerivative(*k, false));
  }
  // The right end mirrors the left.
  const ctx::Context k = ctx::createContext(vec({0, 1, 2}), vec({1.5, 1, 0}), OptionsMap(), true);
  EXPECT_DOUBLE_EQ(-1.25, ctx::endDerivative(*k, true));
}

// The three forms of the interval coefficients agree across their thresholds and tend to
// the cubic's 4/h and 2/h.
TEST(TSplineContext, IntervalCoefficientsJoinAcrossTheirForms) {
  const ctx::Context k = ctx::createContext(vec({0, 2, 3}), vec({0, 1, 0}), OptionsMap(), true);
  const auto at = [&](double p) {
    k->tensions[1] = p;
    return ctx::intervalCoefficients(*k, 0);
  };
  EXPECT_EQ(2.0, at(0).first);
  EXPECT_EQ(1.0, at(0).second);
  for (double p : {k->tensionZero, k->tensionSmall}) {
    const auto below = at(p * (1 - 1e-9)), above = at(p * (1 + 1e-9));
    EXPECT_NEAR(below.first, above.first, 1e-6) << p;
    EXPECT_NEAR(below.second, above.second, 1e-6) << p;
  }
  // Against the closed forms in sinh and cosh at a moderate tension.
  const double p = 3.0, h = 2.0, den = h * (p * std::sinh(p) - 2 * std::cosh(p) + 2);
  EXPECT_NEAR(p * (p * std::cosh(p) - std::sinh(p)) / den, at(p).first, 1e-13);
  EXPECT_NEAR(p * (std::sinh(p) - p) / den, at(p).second, 1e-13);
}

// One interval (dL, s, dR) and the tension the update gives it.
TEST(TSplineContext, RaisesTensionsWhereTheShapeNeedsIt) {
  const struct {
    double dL, s, dR, tension;
    double tolerance;
  } cases[] = {
      {1, 0.5, 2, 2.3126220703125, 0},           // the extremum rule, bisected
      {0.5, 1, 2.5, 3.2125618271650427, 1e-15},  // the shape ratio 3, one Newton step
      {0, 1, 4, 40, 0},                          // both rules; the extremum rule keeps the maximum
      {0, 1, 3, 0, 0},                           // ratio 2: no tension needed
      {1, 1, 1, 0, 0},                           // a straight line
      {1, 0, 1, 40, 0},                          // a flat interval between rising derivatives
  };
  for (const auto& c : cases) {
    const ctx::Context k = ctx::createContext(vec({0, 1, 2}), vec({0, c.s, 2 * c.s}), OptionsMap(), true);
    k->derivatives[0] = c.dL;
    k->derivatives[1] = c.dR;
    k->slopes[1] = c.s;
    const double rise = ctx::updateTensions(*k);
    EXPECT_NEAR(c.tension, k->tensions[1], c.tolerance) << c.dL << " " << c.s << " " << c.dR;
    if (c.tension > 0) {
      EXPECT_GE(rise, c.tension);
    }
  }
}

TEST(TSplineContext, JoinsTensionsToTheLargest) {
  const ctx::Context a = ctx::createContext(vec({0, 1, 2}), vec({0, 1, 0}), OptionsMap(), true);
  const ctx::Context b = ctx::createContext(vec({0, 1, 2}), vec({0, 1, 0}), OptionsMap(), true);
  a->tensions[1] = 3;
  b->tensions[2] = 5;
  EXPECT_EQ(0.0, ctx::joinTensions({a}));
  EXPECT_EQ(5.0, ctx::joinTensions({a, b}));
  EXPECT_EQ((std::vector<double>{0, 3, 5}), model::testing::values(a->tensions));
  EXPECT_EQ((std::vector<double>{0, 3, 5}), model::testing::values(b->tensions));
}

TEST(TSplineTrainer, EstimatesThreePointDerivativesWithinTheirLimits) {
  const struct { double left, right, derivative; } cases[] = {{1, 10, 3}, {1, -2, -0.5}};
  for (const auto& c : cases) {
    const ctx::Context k = ctx::createContext(vec({0, 1, 2}), vec({0, c.left, c.left + c.right}), OptionsMap(), true);
    TSplineTrainer::estimateQuadraticDerivatives(*k);
    EXPECT_DOUBLE_EQ(c.derivative, k->derivatives[1]) << c.left << " " << c.right;
  }
}

// The derivative of f at v from the left and from the right of a node, and the second
// derivatives there, by differences of the spline's own first derivative.
double secondDerivative(const TSplineFunc& f, double v, double side) {
  const double h = 1e-6 * side;
  double value = 0, d0 = 0, d1 = 0;
  f.evaluate(v, value, d0);
  f.evaluate(v + h, value, d1);
  return (d1 - d0) / h;
}

TEST(TSplineTrainer, InterpolatesWithAContinuousSecondDerivative) {
  const Vector x = vec({0, 0.3, 0.7, 1.2, 1.6, 2.0, 2.9, 3.0});
  Vector y(x.size), z(x.size);
  for (int64_t i = 0; i < x.size; ++i) {
    y[i] = std::sin(2 * x[i]) * std::exp(-x[i]);
    z[i] = x[i] < 1.5 ? 0.0 : 1.0;  // a step: tensions must rise
  }
  RecordingLog log;
  TSplineTrainer trainer(&log, nullptr);
  OptionsMap info;
  const auto splines = trainer.train(x, {y, z}, info, 0, 1);
  ASSERT_EQ(2u, splines.size());
  const unsigned int iterations = std::get<unsigned int>(info.at("/TSplines/Out/IterationsC2"));
  EXPECT_GE(iterations, 1u);
  for (int k = 0; k < 2; ++k) {
    const TSplineFunc& f = *splines[static_cast<std::size_t>(k)];
    for (int64_t i = 0; i < x.size; ++i) {
      double v = 0, d = 0;
      f.evaluate(x[i], v, d);
      EXPECT_NEAR((k == 0 ? y : z)[i], v, 1e-14) << k << " at node " << i;
    }
    for (int64_t i = 1; i + 1 < x.size; ++i)
      EXPECT_NEAR(secondDerivative(f, x[i], -1), secondDerivative(f, x[i], 1),
                  1e-3 * (1 + std::fabs(secondDerivative(f, x[i], 1))))
          << k << " at node " << i;
  }
  // Trained together, the outputs share their tensions; the step raised some of them.
  EXPECT_EQ(model::testing::values(splines[0]->tension()), model::testing::values(splines[1]->tension()));
  const auto t = model::testing::values(splines[1]->tension());
  EXPECT_GT(*std::max_element(t.begin(), t.end()), 0.0);
  EXPECT_NE(log.lines.end(),
            std::find(log.lines.begin(), log.lines.end(), "Iterations: " + std::to_string(iterations)));
}

TEST(TSplineTrainer, ReproducesAStraightLine) {
  const Vector x = vec({0, 0.5, 2, 2.5, 4});
  Vector y(x.size);
  for (int64_t i = 0; i < x.size; ++i) y[i] = 3 * x[i] - 1;
  RecordingLog log;
  TSplineTrainer trainer(&log, nullptr);
  OptionsMap info;
  const auto f = trainer.train(x, {y}, info, 0, 1).front();
  for (double v : {-1.0, 0.2, 1.1, 3.3, 5.0}) {
    double value = 0, d = 0;
    f->evaluate(v, value, d);
    EXPECT_NEAR(3 * v - 1, value, 1e-13) << v;
    EXPECT_NEAR(3.0, d, 1e-13) << v;
  }
  EXPECT_NE(log.lines.end(), std::find(log.lines.begin(), log.lines.end(), "Coefficients converged"));
}

TEST(TSplineTrainer, AppliesAFixedTensionWithoutIterating) {
  RecordingLog log;
  TSplineTrainer trainer(&log, nullptr);
  trainer.setOptions({{"/TSplines/FixedTension", OptionValue(2.0)}});
  OptionsMap info;
  const auto f = trainer.train(vec({0, 1, 2, 4}), {vec({0, 1, 0, 3})}, info, 1, 2).front();
  EXPECT_EQ(std::vector<double>(4, 2.0), model::testing::values(f->tension()));
  EXPECT_EQ(0u, std::get<unsigned int>(info.at("/TSplines/Out/IterationsC2")));
  EXPECT_EQ(2, f->sizeX());
  EXPECT_EQ(1, f->inputIndex());
  const std::vector<std::string> expected = {"Training options:",
                                             "Ensure C2: 1",
                                             "Max iterations: 100",
                                             "Tension tolerance: 2.384186e-04",
                                             "Fixed tension: 2.000000e+00",
                                             "Tension small: 5.000000e-01",
                                             "Tension max: 4.000000e+01",
                                             "Tension zero: 1.000000e-07",
                                             "Tension start: 0.000000e+00",
                                             "Applying fixed tension: 2.000000e+00",
                                             "Evaluating nodal derivatives to ensure C2 continuity...",
                                             "Convergence tolerance: 2.384186e-04",
                                             "Iterations: 0"};
  EXPECT_EQ(expected, log.lines);
}

// Two outputs trained together whose shapes raise tensions: a narrow bump with flat tails
// and a step.
struct ShapedSample {
  Vector x, bump, step;
};

ShapedSample shapedSample() {
  const int64_t n = 15;
  ShapedSample s{Vector(n), Vector(n), Vector(n)};
  for (int64_t i = 0; i < n; ++i) {
    s.x[i] = -3 + 6.0 * static_cast<double>(i) / static_cast<double>(n - 1);
    s.bump[i] = std::exp(-4 * s.x[i] * s.x[i]);
    s.step[i] = s.x[i] < 0.5 ? 0.0 : 1.0;
  }
  return s;
}

std::vector<std::shared_ptr<TSplineFunc>> trainScaled(const ShapedSample& s, double xScale, double yScale,
                                                      unsigned int& iterations) {
  Vector x(s.x.size), bump(s.x.size), step(s.x.size);
  for (int64_t i = 0; i < s.x.size; ++i) {
    x[i] = s.x[i] * xScale;
    bump[i] = s.bump[i] * yScale;
    step[i] = s.step[i] * yScale;
  }
  TSplineTrainer trainer(nullptr, nullptr);
  OptionsMap info;
  auto splines = trainer.train(x, {bump, step}, info, 0, 1);
  iterations = std::get<unsigned int>(info.at("/TSplines/Out/IterationsC2"));
  return splines;
}

// Scaling the inputs or the outputs by powers of two scales the fit and nothing else: the
// same tensions and iterations, derivatives and values scaled exactly.
TEST(TSplineTrainer, FitsTheSameShapeInAnyUnits) {
  const ShapedSample s = shapedSample();
  unsigned int baseIterations = 0;
  const auto base = trainScaled(s, 1, 1, baseIterations);
  const auto t = model::testing::values(base[0]->tension());
  ASSERT_GT(*std::max_element(t.begin(), t.end()), 0.0);
  const struct { int xExponent, yExponent; } cases[] = {{0, -40}, {-20, 0}, {30, -12}, {-3, 60}, {12, 12}};
  for (const auto& c : cases) {
    const double xs = std::ldexp(1.0, c.xExponent), ys = std::ldexp(1.0, c.yExponent);
    unsigned int iterations = 0;
    const auto scaled = trainScaled(s, xs, ys, iterations);
    EXPECT_EQ(baseIterations, iterations) << c.xExponent << " " << c.yExponent;
    for (std::size_t k = 0; k < 2; ++k) {
      EXPECT_EQ(t, model::testing::values(scaled[k]->tension())) << c.xExponent << " " << c.yExponent;
      for (int64_t i = 0; i < s.x.size; ++i)
        EXPECT_EQ(base[k]->trainDY()[i] * (ys / xs), scaled[k]->trainDY()[i]) << k << " at node " << i;
      for (double v = -3.5; v <= 3.5; v += 0.0625) {
        double value = 0, d = 0, scaledValue = 0, scaledD = 0;
        base[k]->evaluate(v, value, d);
        scaled[k]->evaluate(v * xs, scaledValue, scaledD);
        EXPECT_EQ(value * ys, scaledValue) << k << " at " << v << ", " << c.xExponent << " " << c.yExponent;
        EXPECT_EQ(d * (ys / xs), scaledD) << k << " at " << v << ", " << c.xExponent << " " << c.yExponent;
      }
    }
  }
  // Other factors round the sample, so the fit agrees to rounding.
  unsigned int iterations = 0;
  const auto scaled = trainScaled(s, 1e3, 1e-12, iterations);
  EXPECT_EQ(baseIterations, iterations);
  for (std::size_t k = 0; k < 2; ++k) {
    const auto ts = model::testing::values(scaled[k]->tension());
    for (std::size_t i = 0; i < t.size(); ++i) EXPECT_NEAR(t[i], ts[i], 1e-9) << k << " interval " << i;
    for (double v = -3.5; v <= 3.5; v += 0.0625) {
      double value = 0, d = 0, scaledValue = 0, scaledD = 0;
      base[k]->evaluate(v, value, d);
      scaled[k]->evaluate(v * 1e3, scaledValue, scaledD);
      EXPECT_NEAR(value, scaledValue / 1e-12, 1e-12) << k << " at " << v;
    }
  }
}

// On sin over [0, 2 pi] the fit is the cubic spline whose end derivatives are the slopes of
// the parabolas through the three end nodes. Those are second-order estimates, so the error
// is of order h^3 near the ends, while the middle half, beyond their reach, converges as h^4.
TEST(TSplineTrainer, ConvergesOnASmoothFunctionWithTheOrderItsEndsAllow) {
  const double a = 0, b = 2 * M_PI;
  std::vector<double> whole, middle, endSlope;
  for (int64_t intervals : {40, 80, 160}) {
    const int64_t n = intervals + 1;
    Vector x(n), y(n);
    for (int64_t i = 0; i < n; ++i) {
      x[i] = a + (b - a) * static_cast<double>(i) / static_cast<double>(intervals);
      y[i] = std::sin(x[i]);
    }
    TSplineTrainer trainer(nullptr, nullptr);
    OptionsMap info;
    const auto f = trainer.train(x, {y}, info, 0, 1).front();
    // Beside the inflection at pi the shape ratio lies a hair above 2: tensions of 1e-5 at
    // most, too small to move the cubic pieces.
    for (int64_t i = 0; i < n; ++i) EXPECT_LT(f->tension()[i], 1e-4) << intervals << " intervals, entry " << i;
    double all = 0, inside = 0;
    for (int j = 0; j <= 16000; ++j) {
      const double v = a + (b - a) * j / 16000.0;
      double value = 0, d = 0;
      f->evaluate(v, value, d);
      const double e = std::fabs(value - std::sin(v));
      all = std::max(all, e);
      if (v >= a + (b - a) / 4 && v <= b - (b - a) / 4) inside = std::max(inside, e);
    }
    whole.push_back(all);
    middle.push_back(inside);
    endSlope.push_back(std::fabs(f->trainDY()[0] - std::cos(a)));
  }
  for (std::size_t k = 1; k < whole.size(); ++k) {
    EXPECT_NEAR(3.0, std::log2(whole[k - 1] / whole[k]), 0.1) << k;
    EXPECT_NEAR(4.0, std::log2(middle[k - 1] / middle[k]), 0.15) << k;
    EXPECT_NEAR(2.0, std::log2(endSlope[k - 1] / endSlope[k]), 0.1) << k;
  }
}

TEST(TSplineTrainer, RefusesNoOutputs) {
  TSplineTrainer trainer(nullptr, nullptr);
  OptionsMap info;
  try {
    trainer.train(vec({0, 1, 2}), {}, info, 0, 1);
    ADD_FAILURE();
  } catch (const ex::WrongArgumentException& e) {
    EXPECT_EQ("No sample data provided: output dimensionality == 0!", detail(e));
  }
  EXPECT_THROW(trainer.train(vec({0, 1}), {vec({0, 1})}, info, 0, 1), ex::WrongDataException);
}

}  // namespace
}  // namespace tspline
}  // namespace model
}  // namespace k4core
}  // namespace qv
