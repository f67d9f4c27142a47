/*
 * The tests run the driver on a full grid of 24 points with a sine, square and linear response.
 * The first calls the static option check directly and compares its verdict, its reason and the
 * factors it reports, case by case. The second trains twice on the same data and tells from the
 * type of the returned model and from the log which trainer did the work: the tensored one or the
 * plain GP it hands over to.
 */
#include "tarn/gp/tensored/training/TGPTrainDriver.h"

#include "tarn/gp/tensored/TensoredGPFunction.h"
#include "tarn/model/ModelTestSupport.h"
#include "tarn/model/SomeFunction.h"
#include "toolbox/options/OptionValue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

namespace {

namespace m = qv::k4core::model;
namespace opt = qv::toolbox::options;
using qv::k4core::linalg::Matrix;

// A 3 x 4 x 2 grid; input 2 has the levels 0 and 1.
void grid(Matrix& x, Matrix& y) {
  x = Matrix(24, 3);
  y = Matrix(24, 1);
  for (int64_t r = 0; r < 24; ++r) {
    // Input 0 runs fastest and input 2 slowest: row 13 has the inputs 0.5, 0 and 1.
    x(r, 0) = static_cast<double>(r % 3) / 2;
    x(r, 1) = static_cast<double>((r / 3) % 4) / 3;
    x(r, 2) = static_cast<double>(r / 12);
    y(r, 0) = std::sin(2 * x(r, 0)) + x(r, 1) * x(r, 1) + x(r, 2);
  }
}

// A refusal does not always leave the factors empty: the bad index 3 is reported together with the
// factors found, while a mixed subspace or a wrong structure gives "[]". In the accepted case the
// HDA hint gives way to GP and input 2 becomes DV.
TEST(TGPTrainDriver, OptionChecks) {
  Matrix x, y;
  grid(x, y);
  struct Case {
    opt::OptionsMap settings;
    const char* reason;
    const char* factors;
  };
  const Case cases[] = {
      {{{"/TA/DiscreteVariables", opt::OptionValue(std::string("[3]"))}},
       "Option /TA/DiscreteVariables=[3] contains invalid input index 3 >= 3",
       "[[0,\"GP\"],[1,\"GP\"],[2,\"GP\"]]"},
      {{{"/TA/TensorFactors", opt::OptionValue(std::string("[[0,2],[1]]"))},
        {"/TA/DiscreteVariables", opt::OptionValue(std::string("[2]"))}},
       "The subspace [0,2] contains both categorical and continuous variables\n",
       "[]"},
      {{{"/TA/TensorFactors", opt::OptionValue(std::string("[[0,\"HDA\"],[1],[2]]"))},
        {"/TA/DiscreteVariables", opt::OptionValue(std::string("[2]"))}},
       "",
       "[[0,\"GP\"],[1,\"GP\"],[2,\"DV\"]]"},
      {{{"/TA/TensorFactors", opt::OptionValue(std::string("[[0],[1]]"))}},
       "The dataset given doesn't have the proposed tensor structure [[0,\"Auto\"],[1,\"Auto\"]]",
       "[]"},
  };
  for (const Case& c : cases) {
    std::string reason;
    m::TGPTrainDriver::TensorFactors factors;
    // An empty expected reason stands for acceptance, so the verdict and the text are checked
    // against each other.
    EXPECT_EQ(std::string(c.reason).empty(),
              m::TGPTrainDriver::validateOptionsCompatibility(x, c.settings, reason, factors));
    EXPECT_EQ(c.reason, reason);
    EXPECT_EQ(c.factors, m::training_options::tensorFactors().toString(factors));
  }
}

TEST(TGPTrainDriver, TrainsOrHandsOver) {
  Matrix x, y;
  grid(x, y);
  m::testing::LockedLog log;  // the plain GP it hands over to logs from its workers
  // Two continuous factors and a categorical one: the tensored model, one class per level.
  {
    m::TGPTrainDriver driver(&log, nullptr);
    driver.setOptions({{"/TA/DiscreteVariables", opt::OptionValue(std::string("[2]"))}});
    opt::OptionsMap results;
    std::unique_ptr<m::SomeFunction> model(driver.train(x, y, results));
    ASSERT_TRUE(model);
    const auto* f = dynamic_cast<const m::GP::TensoredGPFunction*>(model.get());
    ASSERT_TRUE(f);
    // One calculator per level of input 2, whose levels are 0 and 1.
    EXPECT_EQ(2u, f->calculators().size());
    EXPECT_EQ(1u, results.count("/HDA/OUT/OptimalError"));
    EXPECT_NE(log.lines.end(), std::find(log.lines.begin(), log.lines.end(),
                                         "Creating tensored GP approximator with categorical inputs..."));
  }
  // Inputs 1 and 2 categorical: one continuous factor left, trained by the plain GP.
  {
    m::TGPTrainDriver driver(&log, nullptr);
    driver.setOptions({{"/TA/DiscreteVariables", opt::OptionValue(std::string("[1,2]"))}});
    opt::OptionsMap results;
    std::unique_ptr<m::SomeFunction> model(driver.train(x, y, results));
    ASSERT_TRUE(model);
    // The model must not be a tensored one, since the sample was handed on.
    EXPECT_EQ(nullptr, dynamic_cast<const m::GP::TensoredGPFunction*>(model.get()));
    EXPECT_NE(log.lines.end(),
              std::find(log.lines.begin(), log.lines.end(),
                        "All tensor factors except one are categorical. Switching to ordinary 'Gausian Process' "
                        "approximation."));
  }
}

}  // namespace
