// The Levenberg-Marquardt minimizer on least-squares problems with known minima
// (Rosenbrock's and Powell's singular function as residuals, an exponential fit to
// noise-free data), and its decisions as the log lines give them.

#include "tarn/common/numerics/LevenbergMarquardt.h"

#include "linalg/Exceptions.h"
#include "tarn/model/ModelTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace {

using linalg::Matrix;
using linalg::Vector;
using testing::RecordingLog;

// f = |r|^2 with g = 2 J'r and H = 2 J'J from residuals r(x) and their Jacobian J(x).
LevenbergMarquardtObjective leastSquares(int64_t m,
                                         std::function<void(const Vector& x, Vector& r, Matrix& J)> residuals) {
  // The captures are copies, so the returned objective does not depend on the arguments staying
  // alive.
  return [m, residuals](const Vector& x, Vector* g, Matrix* H) {
    const int64_t n = x.size;
    Vector r(m, 0.0);
    // J starts at zero, so the residual functions write only the entries that can be nonzero.
    Matrix J(m, n, 0.0);
    residuals(x, r, J);
    double f = 0;
    for (int64_t i = 0; i < m; ++i) f += r[i] * r[i];
    // Trial points pass null for both and need the value alone.
    if (g && H)
      for (int64_t a = 0; a < n; ++a) {
        (*g)[a] = 0;
        for (int64_t i = 0; i < m; ++i) (*g)[a] += 2 * J(i, a) * r[i];
        // Only b >= a is written; the minimizer mirrors the upper triangle before it factorizes.
        for (int64_t b = a; b < n; ++b) {
          double h = 0;
          for (int64_t i = 0; i < m; ++i) h += 2 * J(i, a) * J(i, b);
          (*H)(a, b) = h;
        }
      }
    return f;
  };
}

// Accepts a point by its value alone, so an overflowing or NaN trial is vetoed and raises the
// damping.
bool finiteValue(double f, const Vector&, const Vector*, const Matrix*) { return std::isfinite(f); }

Vector vec(std::initializer_list<double> v) {
  Vector r(static_cast<int64_t>(v.size()));
  int64_t i = 0;
  for (double x : v) r[i++] = x;
  return r;
}

TEST(LevenbergMarquardt, LeastSquaresProblemsReachTheirKnownMinima) {
  // The tolerance applies to each coordinate of the minimum; the bound on the objective is the
  // same for all rows, since each problem has zero residuals at its minimum.
  struct Case {
    const char* name;
    int64_t residualCount;
    std::function<void(const Vector&, Vector&, Matrix&)> residuals;
    Vector start, minimum;
    int32_t iterations;
    double tolerance;
  } cases[] = {
      {"Rosenbrock", 2,
       [](const Vector& x, Vector& r, Matrix& J) {
         // The squares add up to 100 (x1 - x0^2)^2 + (1 - x0)^2, and both residuals vanish at (1,
         // 1).
         r[0] = 10 * (x[1] - x[0] * x[0]);
         r[1] = 1 - x[0];
         J(0, 0) = -20 * x[0];
         J(0, 1) = 10;
         J(1, 0) = -1;
       },
       vec({-1.2, 1}), vec({1, 1}), 100, 1e-9},
      {"Powell singular", 4,
       [](const Vector& x, Vector& r, Matrix& J) {
         // At the origin the last two rows of J are zero, so J'J has rank 2 for four variables.
         // Convergence is slower near such a minimum, and this row has the larger iteration limit
         // and the wider tolerance.
         const double s5 = std::sqrt(5.0), s10 = std::sqrt(10.0);
         r[0] = x[0] + 10 * x[1];
         r[1] = s5 * (x[2] - x[3]);
         r[2] = (x[1] - 2 * x[2]) * (x[1] - 2 * x[2]);
         r[3] = s10 * (x[0] - x[3]) * (x[0] - x[3]);
         J(0, 0) = 1;
         J(0, 1) = 10;
         J(1, 2) = s5;
         J(1, 3) = -s5;
         J(2, 1) = 2 * (x[1] - 2 * x[2]);
         J(2, 2) = -4 * (x[1] - 2 * x[2]);
         J(3, 0) = 2 * s10 * (x[0] - x[3]);
         J(3, 3) = -2 * s10 * (x[0] - x[3]);
       },
       vec({3, -1, 0, 1}), vec({0, 0, 0, 0}), 200, 1e-4},
      {"exponential fit", 10,
       [](const Vector& x, Vector& r, Matrix& J) {
         for (int64_t i = 0; i < 10; ++i) {
           // t runs from 0 to 4.5. The data are 2 exp(-0.5 t) without noise, so the fit is exact
           // at (2, -0.5); the start (1, 0) is the constant 1.
           const double t = 0.5 * i, e = std::exp(x[1] * t);
           r[i] = x[0] * e - 2 * std::exp(-0.5 * t);
           J(i, 0) = e;
           J(i, 1) = x[0] * t * e;
         }
       },
       vec({1, 0}), vec({2, -0.5}), 100, 1e-9},
  };
  for (Case& c : cases) {
    LevenbergMarquardtParameters p(c.iterations);
    // The minimizer writes its result into x, so it works on a clone of the start.
    Vector x = c.start.clone();
    const double f = minimizeLevenbergMarquardt(p, leastSquares(c.residualCount, c.residuals), x, finiteValue);
    EXPECT_LT(f, 1e-14) << c.name;
    for (int64_t i = 0; i < x.size; ++i) EXPECT_NEAR(c.minimum[i], x[i], c.tolerance) << c.name << " " << i;
  }
}

// Uses the precision of the objective in the log lines, so that expected text can be built from a
// returned value.
std::string g15(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.15g", v);
  return text;
}

TEST(LevenbergMarquardt, LogLinesOfAnImprovingStepAndOfTheIterationLimit) {
  RecordingLog log;
  // f = (x - 1)^2 from 5 with the exact Hessian, one iteration.
  LevenbergMarquardtParameters p(1);
  p.log = &log;
  p.name = "Quadratic";
  Vector x = vec({5});
  // At 5 the value is 16, the gradient 8 and the Hessian 2, so an undamped step of -4 would land
  // on the minimum at 1.
  auto quadratic = [](const Vector& v, Vector* g, Matrix* H) {
    if (g) {
      (*g)[0] = 2 * (v[0] - 1);
      (*H)(0, 0) = 2;
    }
    return (v[0] - 1) * (v[0] - 1);
  };
  const double f = minimizeLevenbergMarquardt(p, quadratic, x, finiteValue);
  // The step solves (2 + 1e-10) s = -8 through the factor L = sqrt(2 + 1e-10).
  const double factor = std::sqrt(2 + 1e-10);
  // Dividing twice by the factor repeats the two triangular solves with the same rounding, which
  // is why x and f can be compared exactly; a single division by 2 + 1e-10 might differ in the
  // last bit.
  const double step = 5 + -8 / factor / factor;
  EXPECT_EQ(step, x[0]);
  EXPECT_EQ((step - 1) * (step - 1), f);
  char coordinate[64];
  // Coordinates are logged with the default six digits of a stream, which %g reproduces.
  std::snprintf(coordinate, sizeof coordinate, "%g", step);
  const std::vector<std::string> expected = {
      "Quadratic LM iteration 1 : 16\n - optimal minimizer: [ 5 ]",
      " - improved with mu=1e-10",
      "Quadratic LM finished after 2 iterations :\n - optimal objective: " + g15(f) + "\n - optimal minimizer: [ " +
          coordinate + " ]",
  };
  EXPECT_EQ(expected, log.lines);
  for (auto level : log.levels) EXPECT_EQ(vex::qx::ILog::Debug, level);

  // No iteration at all.
  RecordingLog none;
  // The loop condition 1 <= 0 fails at once, so only the final line is logged and the counter in
  // it is still 1.
  LevenbergMarquardtParameters zero(0);
  zero.log = &none;
  int calls = 0;
  Vector y = vec({5, -1});
  const double r = minimizeLevenbergMarquardt(
      zero, [&](const Vector&, Vector*, Matrix*) { return double(++calls); }, y, finiteValue);
  EXPECT_TRUE(std::isnan(r));
  EXPECT_EQ(0, calls);
  EXPECT_EQ(std::vector<std::string>(
                {"Objective function LM finished after 1 iterations :\n - optimal objective: nan\n - optimal "
                 "minimizer: [ 5 -1 ]"}),
            none.lines);
}

TEST(LevenbergMarquardt, DampingGrowsThroughFailedTrialsUntilTheLimit) {
  // The logs outlive the parameters that hold them.
  RecordingLog log, quiet, vetoed;
  LevenbergMarquardtParameters p(10);
  p.log = &log;
  Vector x = vec({2});
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The call that opens an iteration passes g and gets a finite value; trials pass null and get
  // NaN. The acceptance test lets everything through, so the NaN reaches the comparison with the
  // best value, which it cannot win.
  auto nanTrials = [&](const Vector& v, Vector* g, Matrix* H) {
    if (!g) return nan;
    (*g)[0] = 2 * v[0];
    (*H)(0, 0) = 2;
    return v[0] * v[0];
  };
  EXPECT_EQ(4, minimizeLevenbergMarquardt(p, nanTrials, x,
                                          [](double, const Vector&, const Vector*, const Matrix*) { return true; }));
  EXPECT_EQ(2, x[0]);
  // mu grows tenfold from 1e-10; 1e+09 is the last value below the default limit of 1e10.
  const char* mus[] = {"1e-10", "1e-09", "1e-08", "1e-07", "1e-06", "1e-05",  "0.0001", "0.001", "0.01",  "0.1",
                       "1",     "10",    "100",   "1000",  "10000", "100000", "1e+06",  "1e+07", "1e+08", "1e+09"};
  // One opening line, 20 failed trials and the final line.
  ASSERT_EQ(22u, log.lines.size());
  for (int i = 0; i < 20; ++i)
    EXPECT_EQ(std::string(" - degenerated or not improved with mu=") + mus[i], log.lines[1 + i]);
  // Running out of damping also ends the iteration, so the counter has moved from 1 to 2.
  EXPECT_EQ(0u, log.lines.back().find("Objective function LM finished after 2 iterations :"));

  // A Hessian that is not positive definite below mu = 1: failures without lines first.
  p.log = &quiet;
  p.maxIterations = 1;
  x = vec({3});
  auto indefinite = [](const Vector& v, Vector* g, Matrix* H) {
    if (g) {
      (*g)[0] = 2 * v[0];
      (*H)(0, 0) = -1;
    }
    return v[0] * v[0];
  };
  minimizeLevenbergMarquardt(p, indefinite, x, finiteValue);
  ASSERT_EQ(3u, quiet.lines.size());
  // The single pivot is mu - 1, first positive at mu = 10, where it is 9. The gradient at 3 is 6,
  // so the step is -6 / 9.
  EXPECT_EQ(" - improved with mu=10", quiet.lines[1]);
  EXPECT_DOUBLE_EQ(3 - 6 / 9.0, x[0]);

  // A trial vetoed by the acceptance test raises mu like a failure; the rest improve.
  p.log = &vetoed;
  x = vec({3});
  // Counts trial points only: at the point that opens an iteration g is given and the condition
  // ends before the increment. The first trial is thus refused and the second accepted.
  int trials = 0;
  minimizeLevenbergMarquardt(
      p,
      [](const Vector& v, Vector* g, Matrix* H) {
        if (g) {
          (*g)[0] = 2 * v[0];
          (*H)(0, 0) = 2;
        }
        return v[0] * v[0];
      },
      x, [&](double, const Vector&, const Vector* g, const Matrix*) { return g || ++trials > 1; });
  // maxIterations is still 1 from the block above: the opening line, the veto, the improving trial
  // and the final line.
  ASSERT_EQ(4u, vetoed.lines.size());
  EXPECT_EQ(" - constraint violation with mu=1e-10", vetoed.lines[1]);
  EXPECT_EQ(" - improved with mu=1e-09", vetoed.lines[2]);
}

TEST(LevenbergMarquardt, RejectedStartAndTheIterationLimit) {
  RecordingLog log;
  LevenbergMarquardtParameters p(10);
  p.log = &log;
  Vector x = vec({1});
  auto quartic = [](const Vector& v, Vector* g, Matrix* H) {
    if (g) {
      (*g)[0] = 4 * v[0] * v[0] * v[0];
      (*H)(0, 0) = 12 * v[0] * v[0];
    }
    return v[0] * v[0] * v[0] * v[0];
  };
  // The refusal comes before any trial, so x keeps its start, yet the value computed there is
  // still returned.
  EXPECT_EQ(1, minimizeLevenbergMarquardt(p, quartic, x,
                                          [](double, const Vector&, const Vector*, const Matrix*) { return false; }));
  EXPECT_EQ(std::vector<std::string>({"Objective function LM iteration 1 : 1\n - optimal minimizer: [ 1 ]",
                                      " - optimization aborted due constraint violation!",
                                      "Objective function LM finished after 1 iterations :\n - optimal objective: "
                                      "1\n - optimal minimizer: [ 1 ]"}),
            log.lines);
  // Newton steps on x^4 shrink x by a third each time: every iteration improves.
  log.lines.clear();
  // The refused run left x at 1, which is the start of this one. Ten iterations log an opening and
  // an improving line each, and the final line makes 21.
  minimizeLevenbergMarquardt(p, quartic, x, finiteValue);
  ASSERT_EQ(21u, log.lines.size());
  EXPECT_EQ(0u, log.lines.back().find("Objective function LM finished after 11 iterations :"));
  // The Newton step is 4 x^3 / (12 x^2) = x / 3, which leaves 2 x / 3; after ten steps x is about
  // 0.0173.
  EXPECT_NEAR(std::pow(2.0 / 3.0, 10), x[0], 1e-9);

  // An objective that changes the size of the gradient.
  Vector z = vec({1, 2});
  EXPECT_THROW(minimizeLevenbergMarquardt(
                   p,
                   [](const Vector&, Vector* g, Matrix*) {
                     // The gradient gets three entries for two variables while H keeps its size
                     // and passes the dimension check. Copying g into the step then throws, and
                     // the trial loop does not catch this exception as a failed step.
                     if (g) *g = Vector(3, 0.0);
                     return 1.0;
                   },
                   z, finiteValue),
               linalg::UnconformedDimensions);
}

}  // namespace
}  // namespace model
}  // namespace k4core
}  // namespace qv
