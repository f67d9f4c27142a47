// The Shapley contributions of a tree ensemble's categorical output through the exported
// function: the row of the predicted class, whose contributions and bias add up to that
// class's score, on a softmax over three forests of one stump each, against the stumps'
// closed-form values.
#include "anvil/QXApprox.h"
#include "anvil/approx/model/QXApproxModelImpl.h"
#include "tarn/gbrt/GbrtTestSupport.h"
#include "tarn/gbrt/RegressionOutputTransformer.h"
#include "tarn/gbrt/XGBoostFunction.h"
#include "tarn/model/Sample.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

namespace gb = qv::k4core::model::GBRT;
using gb::testing::forest;
using gb::testing::leaf;
using gb::testing::split;
using gb::testing::tree;

// Class k's forest: one stump at 0.5 on input `input`, the leaf `below` (cover
// `belowCover`) under the split, `above` (cover `aboveCover`) from it on.
struct Stump {
  uint32_t input;
  float below, above, belowCover, aboveCover;
  double at(const double* x) const { return x[input] < 0.5 ? below : above; }
  // The expected leaf over the covers: the stump's bias.
  double mean() const {
    return (static_cast<double>(below) * belowCover + static_cast<double>(above) * aboveCover) /
           (static_cast<double>(belowCover) + aboveCover);
  }
};

TEST(ShapleyClasses, ContributionsOfTheScoreOfThePredictedClass) {
  const std::vector<Stump> stumps = {
      {0, 1.5f, -1.0f, 3.0f, 1.0f}, {1, -1.0f, 2.0f, 2.0f, 2.0f}, {0, -2.0f, 1.25f, 1.0f, 3.0f}};
  const std::vector<double> baseScores = {0.1, -0.2, 0.3};
  // Numeric labels make the output the class's level; text labels leave it the index.
  const struct {
    std::vector<std::string> labels;
    std::vector<double> levels;
  } cases[] = {{{"10", "20", "30"}, {10, 20, 30}}, {{"low", "mid", "high"}, {0, 1, 2}}};
  // Points of each class: scores (1.6, -1.2, -1.7), (1.6, 1.8, -1.7), (-0.9, -1.2, 1.55),
  // (-0.9, 1.8, 1.55).
  const double points[][2] = {{0.2, 0.2}, {0.2, 0.8}, {0.8, 0.2}, {0.8, 0.8}};
  for (const auto& c : cases) {
    gb::XGBoostFunction::Forests forests;
    for (const Stump& s : stumps)
      forests.push_back(forest({tree({split(0.5f, s.input, true, 2, s.belowCover + s.aboveCover),
                                      leaf(s.below, s.belowCover), leaf(s.above, s.aboveCover)})}));
    std::unique_ptr<QXApproxModelImpl> model(new QXApproxModelImpl());
    model->setFunction(
        gb::XGBoostFunction::create(2, gb::RegressionOutputTransformer::createSoftmaxMultiClass(baseScores, 0, 3),
                                    forests, {}, qv::k4core::model::Sample(), {}, {}, {{0, c.labels}}),
        nullptr, true);
    for (const auto& x : points) {
      int predicted = 0;
      std::vector<double> score(3);
      for (int k = 0; k < 3; ++k) {
        score[k] = stumps[k].at(x) + baseScores[k];
        if (score[k] > score[predicted]) predicted = k;
      }
      double f = 0.0, out[3] = {7, 7, 7};
      ASSERT_EQ(QXApproxModelCalcF(model.get(), x, 1, &f, 1, nullptr), 1);
      EXPECT_EQ(f, c.levels[predicted]);
      QXErrorDescriptionImpl* error = nullptr;
      ASSERT_EQ(QXApproxModelShapleyValue(model.get(), "", 1, x, 2, 1, 0, nullptr, 0, 0, out, 3, 3, 1, nullptr, &error),
                1);
      const Stump& s = stumps[predicted];
      const std::string where = c.labels[0] + " at (" + std::to_string(x[0]) + ", " + std::to_string(x[1]) + ")";
      EXPECT_NEAR(out[s.input], s.at(x) - s.mean(), 1e-12) << where;
      EXPECT_EQ(out[1 - s.input], 0.0) << where;
      EXPECT_NEAR(out[2], s.mean() + baseScores[predicted], 1e-12) << where;
      EXPECT_NEAR(out[0] + out[1] + out[2], score[predicted], 1e-12) << where;
    }
  }
}

}  // namespace
