// The robust design driver's settings and budget plan, and the OCBA sub-problems solved by
// nested optimizations of the assembled optimizer, against closed forms (rates of normal
// sample means).

#include "opt/assembly/AssemblyTestSupport.h"
#include "opt/common/OptException.h"
#include "opt/common/OptionsList.h"
#include "opt/rdo/OCBASubproblems.h"
#include "opt/rdo/RDOArchive.h"
#include "opt/rdo/SurrogateReducedRateFunction.h"
#include "opt/rdo/OCBATestSupport.h"
#include "opt/rdo/SolverRDO.h"
#include "opt/surrogate/SurrogateModelInterface.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace qx {
namespace opt {
namespace {

using testing::normalPairRate;
using testing::normalRate;
using testing::normalRate2D;

TEST(RDOSolverSettings, SampleSizesFollowTheConcurrencyAndFactorsTheirFloors) {
  auto options = testing::rootOptions();
  options->setValue<int>("/Algorithms/SolverRDO/sample_size_minimal", 10);
  options->setValue<int>("/Algorithms/SolverRDO/sample_size_maximal", 15);
  options->setValue<int>("/Adapters/maximal_concurrency", 4);
  options->setValue<double>("/Algorithms/SolverRDO/total_budget_factor", 1.2);
  const RDOSolverSettings s = readRDOSolverSettings(*options);
  EXPECT_EQ(s.sampleMinimal, 12);
  EXPECT_EQ(s.sampleMaximal, 20);
  EXPECT_EQ(s.totalBudgetFactor, 1.5);
  EXPECT_LE(s.targetFactor, 1.0);
  EXPECT_EQ(rdoSearchMultiplier(1, 10), 1);
  EXPECT_EQ(rdoSearchMultiplier(3, 10), 20);
  EXPECT_EQ(rdoSearchMultiplier(3, 2), 6);
}

TEST(RDOBudgetPlan, GuessedFittedAndRefusedBudgets) {
  auto options = testing::rootOptions();
  const RDOSolverSettings s = readRDOSolverSettings(*options);
  // No budget: the plan's own total, the factor as read.
  const RDOBudgetPlan guessed = planRDOBudget(options, 2, 1, s, 0.5, true, 0, false, nullptr, nullptr);
  EXPECT_FALSE(guessed.explicitBudget);
  EXPECT_EQ(guessed.budget, guessed.total);
  EXPECT_EQ(guessed.totalBudgetFactor, s.totalBudgetFactor);
  EXPECT_EQ(guessed.total,
            std::llround((guessed.chunkVolume * guessed.searchVolume + guessed.trainVolume) * s.sampleMinimal *
                         s.totalBudgetFactor));
  // The same budget given: no tuning.
  const RDOBudgetPlan same =
      planRDOBudget(options, 2, 1, s, 0.5, true, int(guessed.total), false, nullptr, nullptr);
  EXPECT_EQ(same.total, guessed.total);
  EXPECT_EQ(same.intensity, 0.5);
  // A smaller and a larger budget are met exactly through the factor.
  for (int budget : {400, 3000}) {
    const RDOBudgetPlan fitted = planRDOBudget(options, 2, 1, s, 0.5, true, budget, false, nullptr, nullptr);
    const double N = double(fitted.chunkVolume * fitted.searchVolume * fitted.multiplier + fitted.trainVolume);
    EXPECT_NEAR(fitted.totalBudgetFactor * s.sampleMinimal * N, budget, 1e-9) << budget;
    EXPECT_GE(fitted.totalBudgetFactor, 1.5);
  }
  try {
    planRDOBudget(options, 2, 1, s, 0.5, true, 1, false, nullptr, nullptr);
    ADD_FAILURE() << "budget 1 accepted";
  } catch (const InvalidProblem& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Budget 1 is too small, minimal required is ", 0), 0u) << e.what();
  }
}

// A model that says whether its class is implemented and whether it is localized.
class CapabilityModel : public SurrogateModelInterface {
 public:
  CapabilityModel(bool implemented, bool localized)
      : SurrogateModelInterface(testing::rootOptions(), 1, 1, nullptr), implemented_(implemented),
        localized_(localized) {}
  bool isImplemented() const override { return implemented_; }
  bool isLocalized() const override { return localized_; }

 private:
  bool implemented_, localized_;
};

TEST(RDOBudgetPlan, ChunksAskedOfTheFirstImplementedModelType) {
  using Type = SurrogateModelFactory::Type;
  struct Case {
    int configured;
    std::vector<int> implemented;  // per attempt: 1 implemented, 0 not, -1 no model
    std::vector<int> localized;
    bool expected;
    std::vector<int> typesAsked;
  };
  const Case cases[] = {
      // The real classes: the configured type answers.
      {0, {1}, {1}, true, {0}},
      {1, {1}, {0}, false, {1}},
      // An unimplemented configured type passes to the next one, cyclically.
      {1, {0, 1}, {1, 1}, true, {1, 0}},
      {0, {0, 1}, {1, 0}, false, {0, 1}},
      // Neither implemented: the third model is asked as it is; without one nothing is localized.
      {0, {0, 0, 0}, {0, 0, 1}, true, {0, 1, 0}},
      {1, {-1, -1, -1}, {0, 0, 0}, false, {1, 0, 1}},
  };
  for (const Case& c : cases) {
    std::vector<int> asked;
    const bool localized = firstSuitableModelIsLocalized(
        Type(static_cast<SurrogateModelFactory::SurrogateModelTypeEnum>(c.configured)),
        [&](const Type& type) -> std::shared_ptr<SurrogateModelInterface> {
          const size_t k = asked.size();
          asked.push_back(type.value());
          if (c.implemented[k] < 0) return nullptr;
          return std::make_shared<CapabilityModel>(c.implemented[k] == 1, c.localized[k] == 1);
        });
    EXPECT_EQ(localized, c.expected) << c.configured;
    EXPECT_EQ(asked, c.typesAsked) << c.configured;
  }
  // The factory's own classes are both implemented; only the hierarchical one is localized.
  auto options = testing::rootOptions();
  for (int t : {0, 1}) {
    const Type type(static_cast<SurrogateModelFactory::SurrogateModelTypeEnum>(t));
    EXPECT_EQ(firstSuitableModelIsLocalized(
                  type, [&](const Type& u) { return SurrogateModelFactory::create(u, options, 2, 1, nullptr, nullptr); }),
              t == 0);
  }
}

TEST(OCBASubproblemsSolve, TwoLevelPairRateAndScoresMatchClosedForms) {
  auto config = std::make_shared<OCBA::Config>(testing::rootOptions());
  // Competitor: objective N(1, 1), constraint level N(1, 1); the admissible region needs its
  // objective level below the best design's and its constraint level at most 0.
  const double g = ocba::pairRate2D(0.5, normalRate(0, 1), 0.5, normalRate2D(1, 1, 1, 1), config);
  EXPECT_NEAR(g, normalPairRate(1, 1, 0.5, 1, 0.5) + 0.5 * 0.5, 2e-3);
  // Score at level 0: the rate of reaching 0 from 1, and with the constraint level too.
  EXPECT_NEAR(ocba::scoreTask(normalRate(1, 1), 0.0, nullptr, config), 0.5, 2e-3);
  double out = 0;
  EXPECT_NEAR(ocba::scoreTask(normalRate2D(1, 1, 1, 1), 0.0, &out, config), 1.0, 2e-3);
  EXPECT_NEAR(out, 1.0, 2e-3);
}

TEST(RDOArchiveOCBASolve, UnconstrainedPassTakesTheCompetitorsThatMayBeatTheBest) {
  const auto options = testing::rootOptions();
  RDOArchive archive(1, 1, 0, false,
                     std::make_shared<RDOConstraintsData>(std::vector<double>(), std::vector<double>(), 0.0,
                                                          std::vector<double>(), 0.1, 0.01),
                     std::make_shared<CheapConstraintsData>(std::vector<double>(), std::vector<double>(), 0.0),
                     makeRDOArchiveEntryConfig(options, nullptr, nullptr));
  const auto add = [&](double x, std::vector<double> samples) {
    auto e = archive.findOrInsert(Eigen::VectorXd::Constant(1, x), Eigen::VectorXd(), Eigen::VectorXd(),
                                  Eigen::VectorXd(), Eigen::VectorXd());
    for (double s : samples) e->sample()->addSample(Eigen::VectorXd::Constant(1, s), Eigen::VectorXd());
    return e;
  };
  const auto best = add(0, {0, 1, 2, 1});          // mean 1
  add(1, {1.5, 2.5, 3.5, 2.5});                   // its smallest value 1.5 cannot beat 1
  const auto competitor = add(2, {0.5, 1.5, 2.5, 1.5});  // mean 1.5, smallest 0.5
  const auto reduction = makeAnchorReduction(0, 1);
  RDOSelectionSet selection(RDOArchiveEntryCustomComparator(reduction, nullptr));
  RDOArchive::CandidateList candidates;
  auto config = makeRDOArchiveConfig(options, nullptr, nullptr);
  EnumWrapper<RDOModeOCBAEnum> mode = RDOModeOCBAEnum::NORMAL;
  archive.runOCBA(mode, reduction, candidates, selection, config, makeOCBAConfig(options, nullptr, nullptr));
  EXPECT_EQ(mode.value(), RDOModeOCBAEnum::UNCONSTRAINED);
  ASSERT_EQ(candidates.size(), 2u);
  EXPECT_EQ(candidates[0].first->entry(), best);
  EXPECT_EQ(candidates[1].first->entry(), competitor);
  ASSERT_EQ(selection.size(), 1u);
  EXPECT_EQ(selection.at(0)->design()[0], 1.0);
  // The competitor's level range starts at its smallest value; the best's spans its sample.
  EXPECT_NEAR(candidates[1].first->lowerLevels()[0], 0.5, 1e-6);
  EXPECT_NEAR(candidates[0].first->lowerLevels()[0], 0.0, 1e-6);
  EXPECT_NEAR(candidates[0].first->upperLevels()[0], 2.0, 1e-6);
  EXPECT_NEAR(candidates[0].first->centerLevels()[0], 1.0, 1e-12);
  // The two samples are shifts of each other, so the pair rate is symmetric in the two
  // fractions and the smallest rate is largest at an even split.
  EXPECT_NEAR(candidates[0].second, 0.5, 0.02);
  EXPECT_NEAR(candidates[0].second + candidates[1].second, 1.0, 1e-9);
  EXPECT_GE(candidates[0].second, config->alpha_best_minimal - 1e-12);
  EXPECT_GE(candidates[1].second, 0.0);
}

}  // namespace
}  // namespace opt
}  // namespace qx
