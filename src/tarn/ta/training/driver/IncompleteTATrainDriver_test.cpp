// The incomplete tensor train driver: the grid-structure estimators and the refusals of
// its training.

#include "tarn/ta/training/driver/IncompleteTATrainDriver.h"

#include "tarn/model/SomeFunction.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

namespace {

namespace m = qv::k4core::model;
namespace ex = qv::toolbox::exception;
namespace opt = qv::toolbox::options;
using qv::k4core::linalg::Matrix;
using C = m::IncompleteTATrainDriver::CartesianStructureEstimation;

// The 3 x 4 grid less the first `missing` nodes.
Matrix grid(int64_t missing) {
  // Node g has the values g % 3 and g / 3, so grid(2) drops (0, 0) and (1, 0) and keeps 10 rows.
  // Each of the 3 and 4 column values still occurs, since (2, 0) stays.
  Matrix x(12 - missing, 2);
  for (int64_t g = missing; g < 12; ++g) {
    x(g - missing, 0) = static_cast<double>(g % 3);
    x(g - missing, 1) = static_cast<double>(g / 3);
  }
  return x;
}

TEST(IncompleteTATrainDriver, EstimatesTheGridStructure) {
  const opt::OptionsMap none;
  EXPECT_EQ(m::IncompleteTATrainDriver::fullFactorialSize(grid(0)), 12u);
  // The size comes from the distinct values, 3 * 4, and not from the 10 rows present.
  EXPECT_EQ(m::IncompleteTATrainDriver::fullFactorialSize(grid(2)), 12u);
  EXPECT_EQ(m::IncompleteTATrainDriver::fullFactorialSize(Matrix(0, 2)), 0u);
  EXPECT_EQ(m::IncompleteTATrainDriver::feasibleCartesianStructure(grid(0), none), C::FullFactorial);
  EXPECT_EQ(m::IncompleteTATrainDriver::feasibleCartesianStructure(grid(2), none), C::IncompleteFullFactorial);
  EXPECT_EQ(m::IncompleteTATrainDriver::feasibleCartesianStructure(Matrix(0, 2), none), C::NoCartesianProduct);
  EXPECT_EQ(m::IncompleteTATrainDriver::checkCartesianStructure(grid(0), {}, none), C::FullFactorial);
  EXPECT_EQ(m::IncompleteTATrainDriver::checkCartesianStructure(grid(2), {}, none), C::IncompleteFullFactorial);
  EXPECT_EQ(m::IncompleteTATrainDriver::checkCartesianStructure(Matrix(0, 2), {}, none), C::NoCartesianProduct);
  // Several points of a single combination span no grid, complete or not.
  Matrix constant(5, 2, 0.25);
  EXPECT_EQ(m::IncompleteTATrainDriver::checkCartesianStructure(constant, {}, none), C::NoCartesianProduct);
  // Scattered points: every count is the point count.
  Matrix scattered(50, 3);
  for (int64_t i = 0; i < 50; ++i)
    for (int64_t j = 0; j < 3; ++j) scattered(i, j) = std::sin(static_cast<double>(1 + i * 3 + j) * 1.7);
  // 50 distinct values in each of three columns would need a grid of 125000 nodes, far above both
  // the 50 points and the 1000 set here.
  const opt::OptionsMap small{{"/iTA/MaximalDictionarySize", opt::OptionValue(1000u)}};
  EXPECT_EQ(m::IncompleteTATrainDriver::feasibleCartesianStructure(scattered, small), C::NoCartesianProduct);
  EXPECT_EQ(m::IncompleteTATrainDriver::checkCartesianStructure(scattered, {}, none), C::NoCartesianProduct);
}

TEST(IncompleteTATrainDriver, RefusesScatteredPointsAndWrongRegularization) {
  Matrix scattered(200, 3), y(200, 1);
  for (int64_t i = 0; i < 200; ++i) {
    // The fractional parts scatter the inputs over (-1, 1) with no shared grid values, and they
    // are the same in each run.
    for (int64_t j = 0; j < 3; ++j)
      scattered(i, j) = std::fmod(std::sin(static_cast<double>(1 + i * 3 + j)) * 1e4, 1.0);
    y(i, 0) = scattered(i, 0);
  }
  m::IncompleteTATrainDriver driver(nullptr, nullptr);
  driver.setOptions({{"/iTA/MaximalDictionarySize", opt::OptionValue(1000u)}});
  opt::OptionsMap results;
  try {
    driver.train(scattered, y, results);
    // Reached only if training returns; an exception of another type is not caught here and fails
    // the test by itself.
    ADD_FAILURE();
  } catch (const ex::InapplicableTechniqueException& e) {
    EXPECT_STREQ(e.what(), "The input dataset given is not incomplete Cartesian product of 1-dimensional subsets");
  }
  // An incomplete grid whose structure the estimators accept, so the refusal expected below has to
  // come from the regularization alone.
  const Matrix x = grid(2);
  Matrix out(x.rows, 1);
  for (int64_t i = 0; i < x.rows; ++i) out(i, 0) = x(i, 0) + x(i, 1);
  m::IncompleteTATrainDriver wrong(nullptr, nullptr);
  // Three entries for two inputs. The message lists 0, 1 and 2 as the sizes allowed here.
  wrong.setOptions({{"/iTA/Regularization", opt::OptionValue(std::string("[1,1,1]"))}});
  try {
    wrong.train(x, out, results);
    ADD_FAILURE();
  } catch (const ex::WrongOptionException& e) {
    EXPECT_STREQ(e.what(),
                 "The vector option /iTA/Regularization=[1,1,1] has invalid size 3. Valid sizes are: 0, 1, 2.");
  }
  // The same sample trains once the wrong option is gone, which shows that the sample was not the
  // cause. The test owns the returned model.
  m::IncompleteTATrainDriver good(nullptr, nullptr);
  good.setOptions({});
  std::unique_ptr<m::SomeFunction> model(good.train(x, out, results));
  ASSERT_TRUE(model);
  // (0, 0) is one of the two nodes left out of the sample, so this checks the value the model
  // fills in there; the sum of the inputs gives 0.
  const double p[2] = {0.0, 0.0};
  double f = 0;
  model->calc(p, 1, &f, 1, nullptr, 0, m::GradientOutputOrder(0));
  EXPECT_NEAR(f, 0.0, 1e-2);
}

}  // namespace
