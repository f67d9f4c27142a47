// The model criteria of the adaptive design on a Gaussian process trained by the factory
// (on the worker pool).

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "anvil/doe/techniques/TechniqueTesting.h"
#include "anvil/doe/techniques/adaptive/AdaptiveDoe.h"
#include "tarn/gp/training/GPFactory.h"
#include "tarn/model/Sample.h"
#include "tarn/train/framework/ProgressCallback.h"

namespace qv {
namespace k4core {
namespace qxdoe {
namespace {

using adaptive::ContinuousProblem;

// The integrated-error criterion places the next point in the widest gap of the design.
TEST(AdaptiveModelCriteria, IntegratedGainFillsTheWidestGap) {
  const std::vector<double> xs = {0.05, 0.15, 0.25, 0.35, 0.95};
  model::Sample s;
  s.inputs = linalg::Matrix(static_cast<int64_t>(xs.size()), 1);
  s.outputs = linalg::Matrix(static_cast<int64_t>(xs.size()), 1);
  for (std::size_t i = 0; i < xs.size(); ++i) {
    s.inputs(static_cast<int64_t>(i), 0) = xs[i];
    s.outputs(static_cast<int64_t>(i), 0) = std::sin(6 * xs[i]);
  }
  toolbox::options::OptionsMap options;
  const std::unique_ptr<model::SomeFunction> gp(model::GP::GPFactoryBase::create(
      s, nullptr, options, std::make_shared<model::ProgressCallback>(nullptr, nullptr)));
  ASSERT_TRUE(gp);

  testing::Messages messages;
  AdaptiveDoe doe;
  doe.setLogger(&messages, 0);
  doe.setBounds({{0.0, 1.0}});
  ContinuousProblem problem({{0.0, 1.0}}, 4);
  problem.addVariable(0, 0, 1, ContinuousProblem::Continuous);
  problem.allocate(1, 16, 0);
  for (double x : xs) problem.appendFullVector(&x, nullptr);
  doe.allocateResult(4, 0);
  doe.annealContinuousCandidates(problem, gp.get(), AdaptiveCriterion::IntegratedMseGainMaxVar);
  ASSERT_EQ(problem.pointsCount(), 6);
  const double placed = problem.pointRow(-1)[0];
  EXPECT_GT(placed, 0.45);
  EXPECT_LT(placed, 0.85);
  for (const auto& m : messages.got) EXPECT_EQ(m.second.find("Cannot evaluate"), std::string::npos) << m.second;
}

}  // namespace
}  // namespace qxdoe
}  // namespace k4core
}  // namespace qv
