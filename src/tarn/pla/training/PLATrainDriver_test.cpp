// The piecewise-linear train driver: which model a sample gets by its varying inputs, the
// threshold of a varying input, the reported use of weights, the refusals, and categorical
// inputs trained class by class.

#include "tarn/pla/training/PLATrainDriver.h"

#include "tarn/common/input/DiscreteClassesFunction.h"
#include "tarn/hda/ConstantFunction.h"
#include "tarn/pla/PLA1DFunction.h"
#include "tarn/pla/PLAFunction.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/options/OptionValue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

namespace qv {
namespace k4core {
namespace model {
namespace {

namespace ex = qv::toolbox::exception;
namespace opt = qv::toolbox::options;
using linalg::Matrix;
using linalg::Vector;

std::unique_ptr<SomeFunction> trained(const Matrix& X, const Matrix& Y, const SupplementaryData& s,
                                      opt::OptionsMap& results, const opt::OptionsMap& options = {}) {
  PLATrainDriver driver(nullptr, nullptr);
  driver.setOptions(options);
  return std::unique_ptr<SomeFunction>(driver.train(X, Y, s, results));
}

TEST(PLATrainDriver, ModelByVaryingInputs) {
  // Column 1 varies by 2^-52 only (constant); columns 0 and 2 vary.
  const double tiny = std::ldexp(1.0, -52), small = std::ldexp(1.0, -50);
  Matrix X(4, 3), Y(4, 1);
  const double x0[4] = {0, 1, 2, 3}, x2[4] = {0, 2, 1, 3};
  for (int i = 0; i < 4; ++i) {
    X(i, 0) = x0[i];
    X(i, 1) = 1 + (i % 2) * tiny;
    X(i, 2) = x2[i];
    Y(i, 0) = 2 * x0[i] + 1;
  }
  opt::OptionsMap results;
  // All constant: the weighted mean.
  Matrix constant = X.clone();
  for (int i = 0; i < 4; ++i) constant(i, 0) = 7, constant(i, 2) = 1;
  SupplementaryData weighted;
  weighted.weights = Vector(4, 1.0);
  weighted.weights[3] = 3;
  auto m = trained(constant, Y, weighted, results);
  EXPECT_NE(dynamic_cast<const HDA2::ConstantFunction*>(m.get()), nullptr);
  double f = 0;
  const double at[3] = {0, 0, 0};
  m->calc(at, 1, &f, 1, nullptr, 0, GradientFMajor);
  EXPECT_DOUBLE_EQ(f, (1 + 3 + 5 + 3 * 7) / 6.0);
  EXPECT_EQ(opt::valueToString(results.at("/Out/SupplementaryDataUsed")), "PointsWeight");
  // One varying input: the one-input model over it.
  Matrix one = X.clone();
  for (int i = 0; i < 4; ++i) one(i, 2) = 1;
  results.clear();
  m = trained(one, Y, SupplementaryData(), results);
  const auto* oneInput = dynamic_cast<const PLA1DFunction*>(m.get());
  ASSERT_NE(oneInput, nullptr);
  EXPECT_EQ(oneInput->effectiveInput(), 0);
  EXPECT_EQ(results.count("/Out/SupplementaryDataUsed"), 0u);
  // Two: the triangulation of columns 0 and 2.
  m = trained(X, Y, SupplementaryData(), results);
  const auto* pla = dynamic_cast<const PLAFunction*>(m.get());
  ASSERT_NE(pla, nullptr);
  ASSERT_EQ(pla->effectiveInputs().size, 2);
  EXPECT_EQ(pla->effectiveInputs()[1], 2);
  EXPECT_EQ(pla->searchMode(), qhull::Delaunay::Extrapolate);
  // 1 and the next double above it count as one value; 1 and 1 + 2^-50 as two.
  Matrix near(2, 1), Y2(2, 1, 1.0);
  near(0, 0) = 1;
  near(1, 0) = 1 + tiny;
  EXPECT_NE(dynamic_cast<const HDA2::ConstantFunction*>(trained(near, Y2, SupplementaryData(), results).get()),
            nullptr);
  near(1, 0) = 1 + small;
  EXPECT_NE(dynamic_cast<const PLA1DFunction*>(trained(near, Y2, SupplementaryData(), results).get()), nullptr);
}

TEST(PLATrainDriver, Refusals) {
  Matrix X(4, 2), Y(4, 1, 1.0);
  const double xy[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1.5}};
  for (int i = 0; i < 4; ++i) X(i, 0) = xy[i][0], X(i, 1) = xy[i][1];
  opt::OptionsMap results;
  try {
    trained(X, Y, SupplementaryData(), results,
            {{"/PLA/Mode", opt::OptionValue(std::string("classic"))}, {"/PLA/FurthestSite", opt::OptionValue(true)}});
    ADD_FAILURE() << "trained";
  } catch (const ex::WrongOptionException& e) {
    EXPECT_EQ(ex::attachedOrEmpty<ex::TagMessage>(e),
              "Incompatible options: /PLA/FurthestSite=True while /PLA/Mode=classic");
  }
  SupplementaryData noise;
  noise.outputNoiseVariance = Matrix(3, 1, 0.1);
  EXPECT_THROW(trained(X, Y, noise, results), ex::InvalidProblem);
}

TEST(PLATrainDriver, TrainsCategoricalInputsClassByClass) {
  // Input 1 categorical with levels 0 and 5, rows alternating; each class a line through
  // its own points.
  Matrix X(8, 2), Y(8, 1);
  for (int i = 0; i < 8; ++i) {
    X(i, 0) = i / 2;
    X(i, 1) = (i % 2) * 5;
    Y(i, 0) = (i % 2 ? -1.0 : 2.0) * X(i, 0);
  }
  opt::OptionsMap results;
  const auto m =
      trained(X, Y, SupplementaryData(), results, {{"/TA/DiscreteVariables", opt::OptionValue(std::string("[1]"))}});
  const auto* classes = dynamic_cast<const DiscreteClassesFunction*>(m.get());
  ASSERT_NE(classes, nullptr);
  ASSERT_EQ(classes->signatures().rows, 2);
  for (const auto& part : classes->classModels()) EXPECT_NE(dynamic_cast<const PLA1DFunction*>(part.get()), nullptr);
  const double at[3][2] = {{1.5, 0}, {1.5, 5}, {1.5, 1}};
  const double expected[3] = {3.0, -1.5, std::nan("")};
  for (int p = 0; p < 3; ++p) {
    double f = 0;
    m->calc(at[p], 1, &f, 1, nullptr, 0, GradientFMajor);
    if (std::isnan(expected[p]))
      EXPECT_TRUE(std::isnan(f));
    else
      EXPECT_DOUBLE_EQ(f, expected[p]);
  }
}

}  // namespace
}  // namespace model
}  // namespace k4core
}  // namespace qv
