// The smoothing trainer of splines with tension: the fit is the minimum of its objective
// (checked by perturbing it), lines are reproduced, the smoothing parameter is taken or
// chosen over its documented candidates, and outputs trained together share it.

#include "tarn/spline/training/TSplineSmoothTrainer.h"

#include "tarn/model/ModelTestSupport.h"
#include "tarn/spline/TSplineContext.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <cmath>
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
using toolbox::options::OptionsMap;
using toolbox::options::OptionValue;

bool logged(const RecordingLog& log, const std::string& line) {
  for (const std::string& l : log.lines)
    if (l == line) return true;
  return false;
}

// Energy of the cubic pieces (a = 4/h, b = 2/h) plus the weighted data term, computed
// apart from the trainer.
double objective(const Vector& x, const Vector& y, const Vector& d, const Vector& data, double p) {
  const double w = (1 - 0.9 * p) / (0.9 * p + 2.220446049250313e-16);
  double J = 0;
  for (int64_t k = 0; k + 1 < x.size; ++k) {
    const double h = x[k + 1] - x[k], a = 4 / h, b = 2 / h, c = (a + b) / h, D = y[k + 1] - y[k];
    J += a * (d[k] * d[k] + d[k + 1] * d[k + 1]) + 2 * b * d[k] * d[k + 1] - 2 * c * (d[k] + d[k + 1]) * D +
         2 * c * D * D / h;
  }
  for (int64_t i = 0; i < x.size; ++i) J += w * (y[i] - data[i]) * (y[i] - data[i]);
  return J;
}

TEST(TSplineSmoothTrainer, FitMinimisesEnergyAndDataTerm) {
  const Vector x = model::testing::vec({0, 0.5, 1.5, 2, 3, 3.2, 4});
  const Vector data = model::testing::vec({0, 1, 0.5, 2, 1, 1.5, 0});
  for (double p : {0.3, 0.8}) {
    OptionsMap options{{"/TSplines/FixedTension", OptionValue(1e-9)}};
    auto c = ctx::createSmoothContext(x, data, options, true);
    c->smoothParam = p;
    for (int64_t i = 1; i < x.size; ++i) c->tensions[i] = 0.0;
    TSplineSmoothTrainer::smoothYDY(*c);
    const double J = objective(c->x, c->y, c->derivatives, c->yData, p);
    for (int64_t i = 0; i < x.size; ++i)
      for (Vector* v : {&c->y, &c->derivatives})
        for (double step : {1e-4, -1e-4}) {
          Vector moved = v->clone();
          moved[i] += step;
          const double Jm = v == &c->y ? objective(c->x, moved, c->derivatives, c->yData, p)
                                       : objective(c->x, c->y, moved, c->yData, p);
          EXPECT_GT(Jm, J) << "p " << p << " node " << i;
        }
    // The interval slopes follow the fitted values.
    EXPECT_NEAR((c->y[2] - c->y[1]) / c->steps[2], c->slopes[2], 1e-12);
  }
  auto plain = ctx::createContext(x, data, OptionsMap(), true);
  try {
    TSplineSmoothTrainer::smoothYDY(*plain);
    ADD_FAILURE();
  } catch (const ex::WrongArgumentException& e) {
    EXPECT_EQ("Wrong argument type!", ex::attachedDetailOrEmpty(e, ex::Detail::Message));
  }
}

TEST(TSplineSmoothTrainer, ReproducesAStraightLine) {
  Vector x(9), y(9);
  for (int64_t i = 0; i < 9; ++i) {
    x[i] = 1 + i * i * 0.25;
    y[i] = 2 - 3 * x[i];
  }
  for (double p : {0.0, 0.1, 0.5, 0.95}) {
    TSplineSmoothTrainer trainer(nullptr, nullptr);
    trainer.setOptions({{"/TSplines/SmoothParam", OptionValue(p)}});
    OptionsMap info;
    const auto f = trainer.train(x, {y}, info, 0, 1);
    ASSERT_EQ(1u, f.size());
    for (int64_t i = 0; i < 9; ++i) {
      // The energy leaves lines free and the data term fixes them: the system is badly
      // conditioned in exactly that direction, so rounding reaches about 1e-8.
      EXPECT_NEAR(y[i], f[0]->trainY()[i], 1e-7 * (1 + std::fabs(y[i]))) << p;
      EXPECT_NEAR(-3.0, f[0]->trainDY()[i], 1e-7) << p;
    }
  }
}

// A given parameter is used as it is; with 0 the 30 candidates run from the smoothest
// down, the score goes to the info map, and two outputs share the choice and the tensions.
TEST(TSplineSmoothTrainer, TakesOrChoosesTheParameter) {
  Vector x(100), a(100), b(100);
  for (int64_t i = 0; i < 100; ++i) {
    x[i] = i / 33.0;
    a[i] = std::sin(2 * x[i]) + 0.05 * std::cos(37.0 * i);
    b[i] = x[i] * x[i] + 0.05 * std::sin(91.0 * i);
  }
  {
    RecordingLog log;
    TSplineSmoothTrainer trainer(&log, nullptr);
    trainer.setOptions({{"/TSplines/SmoothParam", OptionValue(0.5)}});
    OptionsMap info;
    trainer.train(x, {a}, info, 0, 1);
    EXPECT_TRUE(logged(log, "Selected smooth parameter value: 5.000000e-01"));
    EXPECT_EQ(0u, info.count("/TSplines/Out/GCV"));
  }
  RecordingLog log;
  TSplineSmoothTrainer trainer(&log, nullptr);
  OptionsMap info;
  const auto f = trainer.train(x, {a, b}, info, 0, 1);
  std::vector<std::string> candidates;
  for (const std::string& l : log.lines)
    if (l.rfind("Estimating smooth parameter, p = ", 0) == 0) candidates.push_back(l);
  ASSERT_EQ(30u, candidates.size());
  EXPECT_EQ("Estimating smooth parameter, p = 9.796852e-01", candidates.front());
  EXPECT_EQ("Estimating smooth parameter, p = 3.149564e-08", candidates.back());
  ASSERT_EQ(1u, info.count("/TSplines/Out/GCV"));
  EXPECT_GT(std::get<double>(info.at("/TSplines/Out/GCV")), 0.0);
  bool selected = false;
  for (const std::string& l : log.lines) selected = selected || l.rfind("Selected smooth parameter value: ", 0) == 0;
  EXPECT_TRUE(selected);
  // The fits of the search write no lines of their own.
  int iterationLines = 0;
  for (const std::string& l : log.lines) iterationLines += l.rfind("Iterations: ", 0) == 0 ? 1 : 0;
  EXPECT_EQ(1, iterationLines) << "only the final fit reports its iterations";
  ASSERT_EQ(2u, f.size());
  for (int64_t i = 1; i < 100; ++i) EXPECT_EQ(f[0]->tension()[i], f[1]->tension()[i]);
  // Smoothing moves the noisy values, but not far.
  double moved = 0;
  for (int64_t i = 0; i < 100; ++i) moved = std::max(moved, std::fabs(f[0]->trainY()[i] - a[i]));
  EXPECT_GT(moved, 1e-4);
  EXPECT_LT(moved, 0.2);
}

TEST(TSplineSmoothTrainer, StartsFromAFixedTensionAndRefusesNoOutput) {
  RecordingLog log;
  TSplineSmoothTrainer trainer(&log, nullptr);
  trainer.setOptions({{"/TSplines/SmoothParam", OptionValue(0.5)}, {"/TSplines/FixedTension", OptionValue(3.0)}});
  OptionsMap info;
  const auto f =
      trainer.train(model::testing::vec({0, 1, 2, 3, 4}), {model::testing::vec({0, 1, 0, 1, 0})}, info, 0, 1);
  EXPECT_TRUE(logged(log, "Applying fixed tension: 3.000000e+00"));
  for (int64_t i = 1; i < 5; ++i) EXPECT_GE(f[0]->tension()[i], 3.0);
  EXPECT_THROW(trainer.train(model::testing::vec({0, 1, 2}), {}, info, 0, 1), ex::WrongArgumentException);
}

}  // namespace
}  // namespace tspline
}  // namespace model
}  // namespace k4core
}  // namespace qv
