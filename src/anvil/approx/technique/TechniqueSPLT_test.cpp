// The technique of splines with tension: its refusals as one table, the substitute for
// small subsamples, the option translation and the refusal of repeated points in training.

#include "anvil/approx/technique/TechniqueSPLT.h"

#include "anvil/approx/options/Options.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace qv {
namespace k4core {
namespace qxapprox {
namespace {

namespace ex = qv::toolbox::exception;
using opt::OptionsMap;
using opt::OptionValue;

OptionValue S(const char* s) { return OptionValue(std::string(s)); }

// The prefix records which exception type was caught, so a row fails if the right message arrives
// in the wrong type. Exceptions outside these two families pass through and fail the test.
std::string outcome(const std::function<void()>& f) {
  try {
    f();
  } catch (const ex::WrongDataException& e) {
    return "data: " + ex::attachedOrEmpty<ex::TagMessage>(e);
  } catch (const ex::InapplicableTechniqueException& e) {
    return "inapplicable: " + ex::attachedOrEmpty<ex::TagMessage>(e);
  }
  return "none";
}

TEST(TechniqueSPLTTest, Checks) {
  struct Case {
    OptionsMap options;
    int64_t points, inputs;
    std::string expected;
  };
  // The size limit is probed on both sides, 3 and 4 points, and 3 points are repeated with a
  // running session to show that the limit is lifted. The exact fit appears with and without
  // smoothing, since only the pair is refused.
  const Case cases[] = {
      {{}, 0, 1, "data: Sample size is 0!"},
      {{}, 3, 1, "data: Training sample is too small (3 < 4)!"},
      {{}, 4, 1, "none"},
      {{{"//IterativeIV/SessionIsRunning", OptionValue(true)}}, 3, 1, "none"},
      {{}, 100, 2, "inapplicable: Effective dimensionality of input vector is not equal to 1."},
      {{{"QXApprox/LinearityRequired", OptionValue(true)}}, 10, 1, "inapplicable: Linear mode not supported."},
      {{{"/TSplines/Smooth", OptionValue(true)}, {"QXApprox/ExactFitRequired", OptionValue(true)}},
       10,
       1,
       "inapplicable: Can not build smooth splines in the 'exact fit' mode!"},
      {{{"QXApprox/ExactFitRequired", OptionValue(true)}}, 10, 1, "none"},
      {{{"QXApprox/CategoricalVariables", S("[0]")}},
       10,
       1,
       "inapplicable: SPLT technique does not support categorical variables."},
  };
  for (const Case& c : cases) {
    TechniqueSPLT t(nullptr, nullptr);
    t.setOptions(c.options);
    // The rows have no name, so the expected text is printed to identify the one that fails.
    EXPECT_EQ(c.expected, outcome([&] { t.check(c.points, c.inputs, 1); })) << c.expected;
  }
}

TEST(TechniqueSPLTTest, SubstitutesResponseSurfacesOnSmallSubsamples) {
  TechniqueSPLT t(nullptr, nullptr);
  // Inputs and outputs both run through 0 to n - 1, so no points are merged as duplicates and the
  // sample keeps its size n.
  const auto sample = [](int64_t n) {
    linalg::Matrix x(n, 1), y(n, 1);
    for (int64_t i = 0; i < n; ++i) x(i, 0) = y(i, 0) = static_cast<double>(i);
    return SampleData::create(x, y, model::SupplementaryData(), DuplicatePointsFilteringMode::SumWeights);
  };
  // Two folds of 8 points leave 4 for training, exactly the limit 2 * 1 + 2, which still calls for
  // the substitute.
  std::unique_ptr<model::BasicTrainDriver> small(t.substituteTrainDriver(sample(8), 2));
  EXPECT_NE(nullptr, small);
  // 12 points leave 6, above the limit of 4. The temporary pointer takes ownership, so a driver
  // returned by mistake is released.
  EXPECT_EQ(nullptr, std::unique_ptr<model::BasicTrainDriver>(t.substituteTrainDriver(sample(12), 2)));
  // Equal inputs of different outputs are ambiguous.
  linalg::Matrix x(5, 1), y(5, 1);
  // The inputs are 1, 1, 2, 3, 4 and the outputs 0 to 4, so the first two points share an input
  // but differ in output. Five points satisfy the minimum size, which leaves ambiguity as the
  // cause.
  for (int64_t i = 0; i < 5; ++i) {
    x(i, 0) = static_cast<double>(i < 2 ? 1 : i);
    y(i, 0) = static_cast<double>(i);
  }
  EXPECT_EQ("inapplicable: SPLT technique does not support ambiguous samples in the training dataset.", outcome([&] {
              t.isTechniqueApplicable(
                  SampleData::create(x, y, model::SupplementaryData(), DuplicatePointsFilteringMode::SumWeights));
            }));
}

TEST(TechniqueSPLTTest, TranslatesContinuityAndAccuracyEvaluation) {
  struct Case {
    const char* continuity;
    bool ensureC2;
  };
  for (const Case& c : {Case{"C1", false}, Case{"C2", true}, Case{"Auto", true}}) {
    OptionsMap out;
    TechniqueSPLT::translateExplicitOptions(
        {{"QXApprox/SPLTContinuity", S(c.continuity)}, {"QXApprox/AccuracyEvaluation", OptionValue(true)}}, out);
    // The internal names are looked up with at and std::get, so a value that was not written or
    // has another type fails the test instead of falling back to a default.
    EXPECT_EQ(c.ensureC2, std::get<bool>(out.at("/TSplines/EnsureC2"))) << c.continuity;
    EXPECT_FALSE(std::get<bool>(out.at("/TSplines/Smooth")));
    EXPECT_TRUE(std::get<bool>(out.at("/HDA/ErrorPredictors")));
    // No componentwise setting is given, so the result is compared with the helper's answer for an
    // empty map. This checks that the answer is passed on without fixing what the default is.
    EXPECT_EQ(componentwiseModeRequested({}), std::get<bool>(out.at("/HDA/Componentwise")));
  }
}

TEST(TechniqueSPLTTest, RefusesRepeatedPointsInTraining) {
  TechniqueSPLT t(nullptr, nullptr);
  linalg::Matrix x(4, 1), y(4, 1);
  const double v[4] = {0, 1, 1, 2};
  // The repeated input 1 has the same output both times. The points are therefore duplicates
  // without being ambiguous, and training still has to refuse them.
  for (int64_t i = 0; i < 4; ++i) x(i, 0) = y(i, 0) = v[i];
  OptionsMap info;
  try {
    t.train(x, y, info);
    ADD_FAILURE();
  } catch (const ex::InvalidProblem& e) {
    EXPECT_EQ("SPLT technique does not support ambiguous samples in the training dataset.",
              ex::attachedOrEmpty<ex::TagMessage>(e));
  }
}

}  // namespace
}  // namespace qxapprox
}  // namespace k4core
}  // namespace qv
