// Cross-validation on Cartesian samples: whole levels of one factor held out per session,
// the extreme levels of one-column factors kept, the cyclic and random orders, the session
// count and held-out cap, the refusals, and the cross-validation of a tensor train driver.

#include "tarn/cv/IterativeCrossValidationCartesianInput.h"

#include "tarn/cv/CrossValidationDriver.h"
#include "tarn/cv/CrossValidationTestModels.h"
#include "tarn/ta/training/driver/TATrainDriver.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <variant>
#include <string>
#include <vector>

namespace {

namespace m = qv::k4core::model;
namespace la = qv::k4core::linalg;
namespace ex = qv::toolbox::exception;
namespace opt = qv::toolbox::options;
using la::Matrix;
using m::IterativeCrossValidation;
using m::IterativeCrossValidationCartesianInput;

// The n0 x n1 grid over the integer levels, y = x0 + x1.
void grid(int64_t n0, int64_t n1, Matrix& x, Matrix& y) {
  x = Matrix(n0 * n1, 2);
  y = Matrix(n0 * n1, 1);
  for (int64_t i = 0; i < n0 * n1; ++i) {
    x(i, 0) = static_cast<double>(i % n0);
    x(i, 1) = static_cast<double>(i / n0);
    y(i, 0) = x(i, 0) + x(i, 1);
  }
}

// The levels of each session held out: per session, the factor's column and the distinct
// values missing from the training inputs.
struct Session {
  int column;
  std::set<double> held;
};
std::vector<Session> runSessions(IterativeCrossValidationCartesianInput& v, const Matrix& x) {
  std::vector<Session> out;
  const m::testing::AffineModel model(2, 1);
  bool more = true;
  while (more) {
    Matrix train;
    v.readLearningData(IterativeCrossValidation::LEARNING_INPUTS, train);
    Session s{-1, {}};
    for (int c = 0; c < 2; ++c) {
      std::set<double> all, kept;
      for (int64_t i = 0; i < x.rows; ++i) all.insert(x(i, c));
      for (int64_t i = 0; i < train.rows; ++i) kept.insert(train(i, c));
      if (kept.size() < all.size()) {
        s.column = c;
        for (const double a : all)
          if (!kept.count(a)) s.held.insert(a);
      }
    }
    out.push_back(s);
    more = v.finishTrainingSession(&model);
  }
  return out;
}

TEST(IterativeCrossValidationCartesianInput, HoldsOutWholeLevelsFactorByFactor) {
  Matrix x, y;
  grid(4, 5, x, y);
  auto v = IterativeCrossValidationCartesianInput::create(x, y, opt::OptionsMap(), nullptr);
  EXPECT_EQ(m::training_options::tensorFactors().toString(v->factors()), "[[0,\"BSPL\"],[1,\"BSPL\"]]");
  v->setRandomSeed(7);
  v->setPartitioning(2, 2);
  v->beginValidation();
  const std::vector<Session> sessions = runSessions(*v, x);
  ASSERT_EQ(sessions.size(), 4u);
  // Factor 0 (4 levels): the two middle levels, in both sessions.
  for (int k = 0; k < 2; ++k) {
    EXPECT_EQ(sessions[static_cast<std::size_t>(k)].column, 0);
    EXPECT_EQ(sessions[static_cast<std::size_t>(k)].held, (std::set<double>{1, 2}));
  }
  // Factor 1 (5 levels): three levels at random, never 0 or 4.
  for (int k = 2; k < 4; ++k) {
    const Session& s = sessions[static_cast<std::size_t>(k)];
    EXPECT_EQ(s.column, 1);
    EXPECT_EQ(s.held.size(), 3u);
    EXPECT_FALSE(s.held.count(0));
    EXPECT_FALSE(s.held.count(4));
  }
  std::unique_ptr<m::ValidationResult> result;
  v->finalizeValidation(result);
  ASSERT_TRUE(result);
  // The same seed holds out the same levels.
  auto again = IterativeCrossValidationCartesianInput::create(x, y, opt::OptionsMap(), nullptr);
  again->setRandomSeed(7);
  again->setPartitioning(2, 2);
  again->beginValidation();
  const std::vector<Session> repeated = runSessions(*again, x);
  ASSERT_EQ(repeated.size(), sessions.size());
  for (std::size_t k = 0; k < repeated.size(); ++k) EXPECT_EQ(repeated[k].held, sessions[k].held);
}

TEST(IterativeCrossValidationCartesianInput, CyclicOrderStartsAtTheSessionsLevel) {
  // A two-column factor keeps no extreme level: 12 levels, 4 subsets, H = 3 <= 4 sessions.
  Matrix x(24, 3), y(24, 1);
  for (int64_t i = 0; i < 24; ++i) {
    const int64_t level = i % 12;
    x(i, 0) = static_cast<double>(level % 4);
    x(i, 1) = static_cast<double>(level / 4);
    x(i, 2) = static_cast<double>(i / 12);
    y(i, 0) = static_cast<double>(i);
  }
  auto v = IterativeCrossValidationCartesianInput::create(
      x, y, {{"/TA/TensorFactors", opt::OptionValue(std::string("[[0,1,\"LR\"],[2,\"DV\"]]"))}}, nullptr);
  v->setPartitioning(4, 4);
  v->beginValidation();
  const m::testing::AffineModel model(3, 1);
  // Session k holds out levels k, k + 1, k + 2 (both copies of each: 6 points); the DV
  // factor gets no session.
  std::vector<std::set<double>> held;
  bool more = true;
  while (more) {
    Matrix train;
    v->readLearningData(IterativeCrossValidation::LEARNING_INPUTS, train);
    EXPECT_EQ(train.rows, 18);
    std::set<double> kept, missing;
    for (int64_t i = 0; i < train.rows; ++i) kept.insert(train(i, 0) + 4 * train(i, 1));
    for (int64_t l = 0; l < 12; ++l)
      if (!kept.count(static_cast<double>(l))) missing.insert(static_cast<double>(l));
    held.push_back(missing);
    more = v->finishTrainingSession(&model);
  }
  ASSERT_EQ(held.size(), 4u);
  for (int k = 0; k < 4; ++k)
    EXPECT_EQ(held[static_cast<std::size_t>(k)], (std::set<double>{k * 1.0, k + 1.0, k + 2.0}));
}

TEST(IterativeCrossValidationCartesianInput, SessionCountAndRefusals) {
  // Two factors with a slow-down of 0.5: 3 requested sessions become 1, raised to 2.
  {
    Matrix gx, gy;
    grid(3, 3, gx, gy);
    auto v = IterativeCrossValidationCartesianInput::create(
        gx, gy, {{"/TA/CrossValidation/MaximalSlowDown", opt::OptionValue(0.5)}}, nullptr);
    v->setPartitioning(3, 3);
    EXPECT_EQ(v->sessionsPerFactor(), 2u);
  }
  Matrix gx, gy;
  grid(2, 2, gx, gy);
  auto twoLevels = IterativeCrossValidationCartesianInput::create(gx, gy, opt::OptionsMap(), nullptr);
  twoLevels->setPartitioning(2, 2);
  try {
    twoLevels->beginValidation();
    ADD_FAILURE();
  } catch (const ex::WrongDataException& e) {
    EXPECT_STREQ(e.what(), "Can not perform cross validation for the dataset given");
  }
  Matrix scattered(9, 2), out(9, 1);
  for (int64_t i = 0; i < 9; ++i) {
    scattered(i, 0) = std::sin(static_cast<double>(i));
    scattered(i, 1) = std::cos(static_cast<double>(i * i));
  }
  try {
    IterativeCrossValidationCartesianInput::create(scattered, out, opt::OptionsMap(), nullptr);
    ADD_FAILURE();
  } catch (const ex::WrongDataException& e) {
    EXPECT_STREQ(e.what(), "The dataset given doesn't have tensor structure");
  }
  Matrix x3, y3;
  grid(3, 4, x3, y3);
  const Matrix part = x3.subarray(0, x3.rows - 2, 0, 1), partY = y3.subarray(0, y3.rows - 2, 0, 0);
  try {
    IterativeCrossValidationCartesianInput::create(
        part, partY, {{"/TA/TensorFactors", opt::OptionValue(std::string("[[0],[1]]"))}}, nullptr);
    ADD_FAILURE();
  } catch (const ex::WrongDataException& e) {
    EXPECT_STREQ(e.what(), "The dataset given doesn't have the proposed tensor structure [[0,\"Auto\"],[1,\"Auto\"]]");
  }
}

TEST(IterativeCrossValidationCartesianInput, CapsTheHeldOutSet) {
  Matrix x, y;
  grid(30, 5, x, y);
  auto v = IterativeCrossValidationCartesianInput::create(
      x, y, {{"/TA/CrossValidation/MaximalValidationSubsetSize", opt::OptionValue(10u)}}, nullptr);
  v->setRandomSeed(3);
  v->setPartitioning(3, 1);
  v->beginValidation();
  const m::testing::AffineModel model(2, 1);
  while (v->finishTrainingSession(&model)) {
  }
  // Factor 0 holds out 10 of 30 levels (50 points), factor 1 two of 5 (60 points): about
  // ten points of each are evaluated.
  EXPECT_GE(model.calls.load(), 16);
  EXPECT_LE(model.calls.load(), 24);
}

TEST(TACrossValidationDriver, ValidatesATensorDriverOnWholeLevels) {
  Matrix x, y;
  grid(6, 5, x, y);
  for (int64_t i = 0; i < x.rows; ++i) y(i, 0) = std::sin(x(i, 0)) + x(i, 1) * x(i, 1);
  m::TATrainDriver driver(nullptr, nullptr);
  driver.setOptions(opt::OptionsMap());
  const opt::OptionsMap before = driver.options;
  m::SupplementaryData weights;
  weights.weights = la::Vector(x.rows, 2.0);
  auto cv = m::createCrossValidationDriver(&driver, x, y, &weights);
  ASSERT_TRUE(dynamic_cast<m::TACrossValidationDriver*>(cv.get()));
  EXPECT_EQ(cv->supplementary.weights.size, 0);
  m::setSeed(cv.get(), 5);
  std::unique_ptr<m::ValidationResult> result = cv->run(3, 2, 0);
  ASSERT_TRUE(result);
  EXPECT_EQ(driver.options, before);
  // The same seed, the same result.
  std::unique_ptr<m::ValidationResult> again = cv->run(3, 2, 0);
  ASSERT_EQ(result->size(), again->size());
  for (std::size_t i = 0; i < result->size(); ++i) {
    const auto& a = (*result)[i].second;
    const auto& b = (*again)[i].second;
    ASSERT_EQ(a.index(), b.index());
    if (const auto* u = std::get_if<la::Vector>(&a)) {
      const auto& w = std::get<la::Vector>(b);
      ASSERT_EQ(u->size, w.size);
      for (int64_t j = 0; j < u->size; ++j) EXPECT_TRUE((*u)[j] == w[j] || (std::isnan((*u)[j]) && std::isnan(w[j])));
    }
  }
}

}  // namespace
