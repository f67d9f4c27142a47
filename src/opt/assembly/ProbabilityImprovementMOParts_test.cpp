// The pieces of the multi-objective surrogate-based optimizer: search volumes and their
// archive, the problem views, the anchor visitor, the static helpers and the options.

#include "opt/assembly/InstallOptimizer.h"
#include "opt/common/CommonTestSupport.h"
#include "opt/common/DecisionTree.h"
#include "opt/common/DesignArchive.h"
#include "opt/common/OptException.h"
#include "opt/common/OptionsList.h"
#include "opt/common/Registry.h"
#include "opt/global/ProbabilityImprovementMO.h"
#include "opt/global/UserProblemWrapper.h"
#include "opt/sbo/LinearCriterion.h"
#include "opt/sbo/LinearTransforms.h"
#include "opt/sbo/MaximalValue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace qx::opt {
namespace {

using MO = ProbabilityImprovementMO;
using Volume = MO::SearchVolume;
using Criterion = MO::SearchVolumeArchive::CriterionEnum;
using testing::whatOf;

// Each call returns a new list over the one process-wide registry, so a value set by one test is
// not seen by another. The installation is repeated with every call and has to tolerate that.
std::shared_ptr<OptionsList> allOptions() {
  installOptimizer();
  return std::make_shared<OptionsList>(Registry::instance());
}

Eigen::VectorXd v(std::initializer_list<double> values) {
  Eigen::VectorXd r(Eigen::Index(values.size()));
  Eigen::Index i = 0;
  for (double x : values) r[i++] = x;
  return r;
}

// No reference is passed, so the volume is measured against itself and starts with relvol 1,
// whatever its size.
std::shared_ptr<const Volume> box(std::initializer_list<double> base, std::initializer_list<double> dims) {
  return std::make_shared<const Volume>(v(base), v(dims));
}

TEST(SearchVolume, MeasuresAgainstTheReferenceAndChecksShapes) {
  // Base, dims and reference dims: the sides are 2/4 and 3/6 of the reference, so relvol is 0.5 ·
  // 0.5 = 0.25 and reldiag is sqrt(0.25 + 0.25).
  const Volume a(v({1, 1}), v({2, 3}), v({4, 6}));
  EXPECT_DOUBLE_EQ(a.relvol, 0.25);
  EXPECT_DOUBLE_EQ(a.reldiag, std::sqrt(0.5));
  const Volume whole(v({0, 0, 0}), v({1, 2, 3}));
  EXPECT_EQ(whole.relvol, 1.0);
  EXPECT_DOUBLE_EQ(whole.reldiag, std::sqrt(3.0));
  // The length mismatch is reported before the dimension.
  EXPECT_EQ(whatOf<Exception>([] { Volume(v({0, 0, 0}), v({1, 1})); }),
            "Volume anchor points dimensionality mismatch!");
  EXPECT_EQ(whatOf<Exception>([] { Volume(v({0}), v({1})); }),
            "Search volumes do not make sense in dimesionality <= 1");
  // A closed box on the raw dims.
  EXPECT_TRUE(a.contains(v({3, 4})));
  EXPECT_TRUE(a.contains(v({1, 1})));
  // The faces belong to the box but get no tolerance: 1e-12 below the base is already outside.
  EXPECT_FALSE(a.contains(v({1 - 1e-12, 2})));
  EXPECT_EQ(whatOf<Exception>([&] { a.contains(v({1, 1, 1})); }), "Test point dimensionality mismatch!");
  // A side of zero width is raised to a tiny positive value in clampedDims. The printed relvol is
  // still 1, so measuring the flat box against itself does not end in 0/0.
  const Volume flat(v({0, 0}), v({0, 1}));
  EXPECT_EQ(flat.clampedDims()[0], 2.220446049250313e-12);
  EXPECT_EQ(flat.toString().rfind("Search volume (d=2, relvol=1, reldiag=1.41421) base = [ ", 0), 0u);
}

TEST(SearchVolumeArchive, OrderEmptinessAndAdmission) {
  EXPECT_EQ(whatOf<Exception>([] { MO::SearchVolumeArchive::create(1, Criterion::AREA, nullptr, nullptr); }),
            "Search volumes are meaningless in dimensionality K<2");
  // whatOf answers (nothing) when no exception comes, so this asks only that K = 11 is refused,
  // without fixing the text.
  EXPECT_NE(whatOf<Exception>([] { MO::SearchVolumeArchive::create(11, Criterion::AREA, nullptr, nullptr); }),
            "(nothing)");
  auto archive = MO::SearchVolumeArchive::create(2, Criterion::AREA, nullptr, nullptr);
  EXPECT_EQ(whatOf<Exception>([&] { archive->top(); }), "SearchVolumeArchive is empty");
  EXPECT_EQ(whatOf<Exception>([&] { archive->pop(); }), "SearchVolumeArchive is empty");
  EXPECT_EQ(whatOf<Exception>([&] { archive->split(v({0, 0})); }), "SearchVolumeArchive is empty");
  // A volume without volume is refused and fixes nothing.
  EXPECT_FALSE(archive->add(std::make_shared<const Volume>(v({0, 0}), v({0, 1}), v({1, 1}))));
  EXPECT_TRUE(archive->isEmpty());
  // Equal keys come out in insertion order, larger keys first.
  const auto first = std::make_shared<const Volume>(v({0, 0}), v({1, 1}), v({2, 2}));
  const auto second = std::make_shared<const Volume>(v({5, 5}), v({1, 1}), v({2, 2}));
  // The keys are relvol: 1/4 for the first two and 2/4 here. The bases differ only to tell the
  // boxes apart and do not enter the key.
  const auto large = std::make_shared<const Volume>(v({9, 9}), v({2, 1}), v({2, 2}));
  EXPECT_TRUE(archive->add(first));
  EXPECT_TRUE(archive->add(second));
  EXPECT_TRUE(archive->add(large));
  ASSERT_EQ(archive->size(), 3u);
  EXPECT_EQ(archive->top(), large);
  archive->pop();
  EXPECT_EQ(archive->top(), first);
  archive->pop();
  EXPECT_EQ(archive->top(), second);
}

TEST(SearchVolumeArchive, SplitsTheTopAroundAPoint) {
  auto archive = MO::SearchVolumeArchive::create(2, Criterion::AREA, nullptr, nullptr);
  ASSERT_TRUE(archive->add(box({0, 0}, {1, 1})));
  // The two boxes beside (0.25, 0.5): [0.25, 1] × [0, 0.5] and [0, 0.25] × [0.5, 1].
  EXPECT_EQ(archive->split(v({0.25, 0.5})), 2);
  ASSERT_EQ(archive->size(), 2u);
  const auto top = archive->top();
  // 0.75 · 0.5 = 0.375 against 0.25 · 0.5 = 0.125, so the wide box comes first. Together they
  // cover half of the unit box: the corner below the point in both objectives and the corner above
  // it in both are dropped.
  EXPECT_DOUBLE_EQ(top->relvol, 0.375);
  EXPECT_DOUBLE_EQ(top->base[0], 0.25);
  EXPECT_DOUBLE_EQ(top->base[1], 0.0);
  EXPECT_DOUBLE_EQ(top->dims[0], 0.75);
  EXPECT_DOUBLE_EQ(top->dims[1], 0.5);
  EXPECT_DOUBLE_EQ(archive->volumes()[1]->relvol, 0.125);
  // A point on the top's lower face leaves one side of zero width, which is not added.
  EXPECT_EQ(archive->split(v({0.25, 0.25})), 1);
  // A point outside the top removes it and adds nothing.
  const size_t before = archive->size();
  // Two boxes are left here, because the split before took out one and added one. The top goes
  // even though nothing replaces it, so its region is lost.
  EXPECT_EQ(archive->split(v({5, 5})), 0);
  EXPECT_EQ(archive->size(), before - 1);
  // Three objectives: six sub-boxes around an inner point.
  auto three = MO::SearchVolumeArchive::create(3, Criterion::DIAG, nullptr, nullptr);
  ASSERT_TRUE(three->add(box({0, 0, 0}, {1, 1, 1})));
  // An inner point cuts the unit box into 2^3 = 8 parts; without the lowest and the highest
  // corner, 6 remain.
  EXPECT_EQ(three->split(v({0.5, 0.25, 0.75})), 6);
  // Ordered by relative diagonal.
  const auto all = three->volumes();
  for (size_t i = 1; i < all.size(); ++i) EXPECT_GE(all[i - 1]->reldiag, all[i]->reldiag);
}

TEST(SearchVolumeArchive, RebuildsFromTheFront) {
  const auto options = allOptions();
  // Turns objective pairs into a design archive with one variable and two objectives. The index
  // serves as x, which keeps the designs distinct in x whatever their objectives are.
  const auto set = [&](std::vector<std::pair<double, double>> points) {
    const Eigen::VectorXd none;
    auto archive = std::make_shared<DesignArchive>(options, 1, 2, none, none, none, none);
    for (size_t i = 0; i < points.size(); ++i) {
      DesignArchiveEntry e(v({double(i)}), v({points[i].first, points[i].second}), Eigen::VectorXd());
      archive->insertAndUpdateAnchors(e);
    }
    return archive;
  };
  auto archive = MO::SearchVolumeArchive::create(2, Criterion::AREA, nullptr, nullptr);
  EXPECT_EQ(whatOf<Exception>([&] { archive->rebuild(nullptr); }),
            "Unable to rebuild volume archive - NULL optimal set!");
  EXPECT_EQ(whatOf<Exception>([&] { archive->rebuild(set({{0, 1}})); }),
            "Unable to rebuild volume archive - not enough optimal points given!");
  // The anchors alone: the whole-front box.
  auto whole = archive->rebuild(set({{0, 4}, {2, 0}}));
  // The base is the smaller value per objective and the dims are the differences: from (0, 4) and
  // (2, 0) come base (0, 0) and dims (2, 4).
  EXPECT_DOUBLE_EQ(whole->base[0], 0);
  EXPECT_DOUBLE_EQ(whole->base[1], 0);
  EXPECT_DOUBLE_EQ(whole->dims[0], 2);
  EXPECT_DOUBLE_EQ(whole->dims[1], 4);
  ASSERT_EQ(archive->size(), 1u);
  // A point between them splits the box there.
  archive->rebuild(set({{0, 4}, {2, 0}, {1, 1}}));
  // The box of the previous rebuild is gone, otherwise three would be counted. The whole front
  // measures 2 · 4 = 8, the reference for both relvol values below.
  ASSERT_EQ(archive->size(), 2u);
  EXPECT_DOUBLE_EQ(archive->volumes()[0]->relvol, 3.0 / 8);  // [0, 1] × [1, 4]
  EXPECT_DOUBLE_EQ(archive->volumes()[1]->relvol, 1.0 / 8);  // [1, 2] × [0, 1]
}

TEST(ProbabilityImprovementMO, StaticHelpers) {
  struct Count {
    int K, density, expected;
  };
  // The expected counts agree with (K - 1) · density rounded up to an even number: 1 · 3 = 3 gives
  // 4, 2 · 10 stays 20 and 2 · 3 stays 6.
  for (const Count& c : {Count{2, 3, 4}, Count{3, 10, 20}, Count{3, 3, 6}, Count{2, 10, 10}})
    EXPECT_EQ(MO::subproblemsCount(c.K, c.density), c.expected) << c.K << " " << c.density;

  // L is the logarithm of the number of designs; with -1 there is no finite number to reach, so
  // even two counts of 12 give false. Otherwise one count reaching 12 is enough, while 11 is not.
  struct Exhausted {
    double L;
    int64_t a, b;
    bool expected;
  };
  for (const Exhausted& e : {Exhausted{-1, 12, 12, false}, Exhausted{std::log(12.0), 12, 0, true},
                             Exhausted{std::log(12.0), 0, 12, true}, Exhausted{std::log(12.0), 20, 12, true},
                             Exhausted{std::log(12.0), 11, 0, false}, Exhausted{std::log(12.0), 0, 0, false}})
    EXPECT_EQ(MO::isPhaseSpaceExhausted(e.L, e.a, e.b), e.expected) << e.L << " " << e.a << " " << e.b;

  // B = 100, 40 used, two sub-problems left, batches of 4: int(1 + 60 / 2) = 31 → 32.
  EXPECT_EQ(MO::subproblemBudget(100, 40, 2, 4, 0), 32);
  // Cut to what is left, nothing when the budget is spent.
  EXPECT_EQ(MO::subproblemBudget(100, 90, 1, 4, 0), 10);
  // By the formula above, int(1 + 0 / 1) = 1 would be rounded up to a batch of 4, but the cut to
  // the remaining 0 comes last. In the line before, 11 became 12 and then 10.
  EXPECT_EQ(MO::subproblemBudget(100, 100, 1, 4, 0), 0);
  EXPECT_EQ(MO::subproblemBudget(100, 40, 2, 4, 8), 40);

  // f* = (10, 0.5), s = 0.075, anchor 0: w = (1, 0.075).
  const Eigen::VectorXd w = MO::anchorWeights(v({10, 0.5}), 0, 0.075);
  EXPECT_DOUBLE_EQ(w[0], 1);
  // max(0.075 · 10, min(10, 1)) = 1, times s. The value used is that of the anchor objective
  // itself, not 0.5.
  EXPECT_DOUBLE_EQ(w[1], 0.075);
  // Three objectives for anchor 1: the second neighbour gets s².
  const Eigen::VectorXd w3 = MO::anchorWeights(v({0.5, 2, 0.1}), 1, 0.5);
  EXPECT_DOUBLE_EQ(w3[1], 1);
  EXPECT_DOUBLE_EQ(w3[2], 0.5 * 1.0);   // max(0.5·2, min(2, 1)) = 1, times s
  // The neighbours are taken in a circle from the anchor: 2 follows 1, then the index wraps round
  // to 0.
  EXPECT_DOUBLE_EQ(w3[0], 0.25 * 1.0);  // times s²
  // With s = 0 the product would be 0; the small floor keeps the weight positive.
  EXPECT_DOUBLE_EQ(MO::anchorWeights(v({1, 1}), 0, 0.0)[1], 1.1920928955078125e-7);

  // Two volumes at the origin are the same box; a shifted one is not.
  EXPECT_TRUE(MO::sameVolume(*box({0, 0}, {0, 0}), *box({0, 0}, {0, 0})));
  EXPECT_TRUE(MO::sameVolume(*box({1, 2}, {3, 4}), *box({1, 2}, {3, 4 + 1e-9})));
  // A difference of 0.01 is too much, where 1e-9 passed. The next line shows that the dims count
  // as well as the base.
  EXPECT_FALSE(MO::sameVolume(*box({1, 2}, {3, 4}), *box({1, 2.01}, {3, 4})));
  EXPECT_FALSE(MO::sameVolume(*box({0, 0}, {1, 1}), *box({0, 0}, {1, 2})));
}

TEST(ProbabilityImprovementMO, OptionsAndNames) {
  const auto options = allOptions();
  const std::string p = MO::kPrefix;
  EXPECT_EQ(options->getString(p + "volume_select_criterion"), "AREA");
  EXPECT_EQ(options->getString(p + "anchor_search_type"), "PURE_SBO");
  EXPECT_EQ(options->getString(p + "frontier_discovery_type"), "PURE_SBO");
  EXPECT_EQ(options->getString(p + "anchor_search_scenario"), "AUTO");
  EXPECT_EQ(options->getString(p + "frontier_discovery_scenario"), "AUTO");
  EXPECT_EQ(options->getDouble(p + "archive_min_distance_coeff"), 0.8);
  EXPECT_EQ(options->getDouble(p + "anchor_budget_fraction"), 0.3);
  EXPECT_EQ(options->getDouble(p + "maximal_archive_volume_factor"), 1.5);
  EXPECT_EQ(options->getInt(p + "initial_seed"), -1);
  EXPECT_EQ(Registry::instance()->find(p + "anchor_budget_fraction").description(),
            "Fraction of budget that may be spent on anchor search");
  struct Write {
    const char* name;
    double value;
    bool accepted;
  };
  // The limits differ in kind: the fraction excludes both 0 and 1, the distance coefficient
  // includes 0 and 10, and the volume factor includes 1 and 1000.
  for (const Write& w : {Write{"anchor_budget_fraction", 0.0, false}, Write{"anchor_budget_fraction", 1.0, false},
                         Write{"anchor_budget_fraction", 0.5, true}, Write{"archive_min_distance_coeff", 0.0, true},
                         Write{"archive_min_distance_coeff", 10.0, true},
                         Write{"archive_min_distance_coeff", 10.5, false},
                         Write{"maximal_archive_volume_factor", 1.0, true},
                         Write{"maximal_archive_volume_factor", 1000.0, true},
                         Write{"maximal_archive_volume_factor", 0.99, false}}) {
    auto list = allOptions();
    const std::string thrown = whatOf<Exception>([&] { list->setValue<double>(p + w.name, w.value); });
    EXPECT_EQ(thrown == "(nothing)", w.accepted) << w.name << " " << w.value << ": " << thrown;
  }
  auto list = allOptions();
  EXPECT_EQ(whatOf<Exception>([&] { list->setValue(p + "frontier_discovery_scenario", "PI_STUPID"); }), "(nothing)");
  // LOCAL exists for the frontier discovery but not for the anchor search, so the two options must
  // keep separate sets of names even though both know PURE_SBO.
  EXPECT_NE(whatOf<Exception>([&] { list->setValue(p + "anchor_search_type", "LOCAL"); }), "(nothing)");
  EXPECT_EQ(whatOf<Exception>([&] { list->setValue(p + "frontier_discovery_type", "LOCAL"); }), "(nothing)");
  // Names: case folded unless exact; the two PURE_SBO are value 0 of distinct types.
  EXPECT_EQ(EnumWrapper<Criterion>("Diag").value(), Criterion::DIAG);
  EXPECT_EQ(whatOf<UnknownEnumName>([] { EnumWrapper<Criterion>("Diag", true); }), "Unknown Criterion : Diag");
  EXPECT_EQ(int(EnumWrapper<MO::FrontierDiscoveryTypeEnum>("pure_sbo").value()),
            int(EnumWrapper<MO::AnchorSearchTypeEnum>("PURE_SBO").value()));
  EXPECT_EQ(whatOf<UnknownEnumName>([] { EnumWrapper<MO::AnchorSearchTypeEnum>("LOCAL"); }),
            "Unknown AnchorSearchType : LOCAL");
  EXPECT_STREQ(EnumWrapper<SBOScenarionEnum>(SBOScenarionEnum::PI_STUPID).toString(), "PI_STUPID");
}

TEST(ProbabilityImprovementMO, LargeScaleModeAndRunSummary) {
  const std::string p = "/Algorithms/SBO/ProbabilityImprovement/";
  auto options = allOptions();
  // One list is changed step by step, so the order of these lines matters. Off by default; once
  // enabled, the mode starts at 50 and not at 49; with LSBO_enforced at 0, 49 is enough.
  EXPECT_FALSE(MO::isLsboActive(options, 50));
  options->setValue<bool>(p + "LSBO_enabled", true);
  EXPECT_TRUE(MO::isLsboActive(options, 50));
  EXPECT_FALSE(MO::isLsboActive(options, 49));
  options->setValue<int>(p + "LSBO_enforced", 0);
  EXPECT_TRUE(MO::isLsboActive(options, 49));

  // Without a budget: no budget lines; no search volume: N/A.
  testing::LogRecorder log({LoggingFacilityEnum::MOSBO});
  MO mo(allOptions());
  // The 0 stands for a run without a budget, and 4 is the number of subproblems. The matched texts
  // include padding and the spelling scenarion, so realigning the output breaks the checks.
  mo.logRunSummary(10, 0, 4);
  EXPECT_EQ(log.containing("MOSBO started").size(), 1u);
  EXPECT_EQ(log.containing("Budget mode:                  NO").size(), 1u);
  EXPECT_TRUE(log.containing("Total   budget:").empty());
  EXPECT_EQ(log.containing("Search set volume:            N/A").size(), 1u);
  EXPECT_EQ(log.containing("Total # of subproblems:       4").size(), 1u);
  EXPECT_EQ(log.containing("Frontier discovery scenarion: AUTO").size(), 1u);
}

// Two objectives x0 and x0 + x1 (costs as given) and constraints by cost, with evaluation
// counts.
class Counted : public UserProblemInterface {
 public:
  // The lengths of the two cost vectors also set how many objectives and constraints the problem
  // has, so one assignment changes both the costs and the count.
  std::vector<int32_t> objectiveCosts{0, 1};
  std::vector<int32_t> constraintCosts;
  std::vector<std::vector<double>> guesses;  // x0, x1, f0, f1
  int evaluations = 0;
  int32_t variablesCount() override { return 2; }
  void defineBounds(double* l, double* u) override { l[0] = l[1] = 0, u[0] = u[1] = 1; }
  int32_t objectivesCount() override { return int32_t(objectiveCosts.size()); }
  void defineObjectivesCosts(int32_t* c) override { std::copy(objectiveCosts.begin(), objectiveCosts.end(), c); }
  void defineObjectivesLinearity(int32_t* l) override { std::fill(l, l + objectiveCosts.size(), 0); }
  int32_t constraintsCount() override { return int32_t(constraintCosts.size()); }
  void defineConstraintsCosts(int32_t* c) override { std::copy(constraintCosts.begin(), constraintCosts.end(), c); }
  void defineConstraintsBounds(double* l, double* u) override {
    for (size_t j = 0; j < constraintCosts.size(); ++j) l[j] = 0, u[j] = 1;
  }
  // Called with a null x it only returns the number of guesses, so that the caller can size its
  // buffers; called again it fills them. Objectives are written only if f is given, and c is left
  // untouched.
  unsigned defineInitialGuesses(double* x, double* f, double* c) override {
    if (x) {
      for (size_t i = 0; i < guesses.size(); ++i) {
        x[2 * i] = guesses[i][0], x[2 * i + 1] = guesses[i][1];
        if (f) f[2 * i] = guesses[i][2], f[2 * i + 1] = guesses[i][3];
      }
    }
    return unsigned(guesses.size());
  }
  // The mask is ignored and every objective present is written; the size checks keep out from
  // being written past its end when a test declares fewer than two.
  void evaluateObjectives(const double* x, double* out, const int32_t* mask, SampleIteratorPtr) override {
    ++evaluations;
    if (objectiveCosts.size() > 0) out[0] = x[0];
    if (objectiveCosts.size() > 1) out[1] = x[0] + x[1];
  }
  void evaluateConstraints(const double* x, double* out, const int32_t*, SampleIteratorPtr) override {
    for (size_t j = 0; j < constraintCosts.size(); ++j) out[j] = x[1];
  }
};

TEST(UserProblemWrapper, ChecksCostsAndCountsExpensiveRequests) {
  // Costs are either 0 or 1, and the constructor checks this, so a bad problem is refused before
  // anything is evaluated.
  for (const int32_t bad : {2, -1}) {
    auto p = std::make_shared<Counted>();
    p->objectiveCosts = {0, bad};
    EXPECT_EQ(whatOf<InvalidProblem>([&] { UserProblemWrapper w(p, nullptr); }),
              "FATAL: incorrect objectives cost definition");
    p->objectiveCosts = {0, 1};
    p->constraintCosts = {bad};
    EXPECT_EQ(whatOf<InvalidProblem>([&] { UserProblemWrapper w(p, nullptr); }),
              "FATAL: incorrect constraints cost definition");
  }
  struct Case {
    std::vector<int32_t> costs;
    std::vector<int32_t> mask;  // empty: none
    int64_t expected;
  };
  // A call counts when an objective of cost 1 is requested, and a non-zero mask entry is a
  // request, -1 included. No mask requests everything. {1, 0} asks for the cheap objective alone
  // and counts 0.
  for (const Case& c : {Case{{0, 1}, {1, 0}, 0}, Case{{0, 1}, {0, 1}, 1}, Case{{0, 1}, {0, -1}, 1},
                        Case{{0, 1}, {}, 1}, Case{{0, 0}, {}, 0}, Case{{0, 0}, {1, 1}, 0}, Case{{}, {}, 0}}) {
    auto p = std::make_shared<Counted>();
    p->objectiveCosts = c.costs;
    UserProblemWrapper w(p, nullptr);
    double x[2] = {0.5, 0.25}, f[2] = {0, 0};
    w.evaluateObjectives(x, f, c.mask.empty() ? nullptr : c.mask.data(), nullptr);
    EXPECT_EQ(w.expensiveObjectivesEvaluations(), c.expected);
    // The wrapped problem is called in each case, also when nothing expensive was asked for: the
    // wrapper counts but does not filter.
    EXPECT_EQ(p->evaluations, 1);
  }
  // A batch of five without a mask counts five; constraints count on their own.
  auto p = std::make_shared<Counted>();
  p->constraintCosts = {1};
  UserProblemWrapper w(p, nullptr);
  std::vector<double> xs(10, 0.5), fs(10, 0.0);
  std::vector<int32_t> xo{0, 2, 4, 6, 8}, fo{0, 2, 4, 6, 8};
  w.evaluateObjectivesBatch(xs.data(), xo.data(), fs.data(), fo.data(), 5, nullptr, nullptr);
  EXPECT_EQ(w.expensiveObjectivesEvaluations(), 5);
  EXPECT_EQ(w.expensiveConstraintsEvaluations(), 0);
  double c = 0;
  w.evaluateConstraints(xs.data(), &c, nullptr, nullptr);
  EXPECT_EQ(w.expensiveConstraintsEvaluations(), 1);
  // Indices 2 and 3 belong to the second design: x0 = 0.5 and x0 + x1 = 1, which shows that the
  // offsets reach the problem.
  EXPECT_EQ(fs[2], 0.5);
  EXPECT_EQ(fs[3], 1.0);
  EXPECT_TRUE(w.watch(true, true));
}

TEST(SBOCriterionProblem, OneCheapObjectiveOfTheCriterion) {
  auto p = std::make_shared<Counted>();
  p->objectiveCosts = {1, 1};
  p->constraintCosts = {1};
  p->guesses = {{0.5, 0.5, 0.5, 1.0}, {0.1, 0.2, std::nan(""), 0.3}};
  auto criterion = std::make_shared<sbocriteria::Linear>(v({2, 3}));
  SBOCriterionProblem q(p, nullptr, criterion);
  EXPECT_EQ(q.objectivesCount(), 1);
  // The -1 shows up if the view fails to write. Its costs have to be 0 although the wrapped
  // objectives and constraint all cost 1.
  int32_t linearity = -1, cost = -1, constraintCost = -1;
  q.defineObjectivesLinearity(&linearity);
  q.defineObjectivesCosts(&cost);
  q.defineConstraintsCosts(&constraintCost);
  EXPECT_EQ(linearity, int32_t(ExternalUserProblemEnums::GENERIC));
  EXPECT_EQ(cost, 0);
  EXPECT_EQ(constraintCost, 0);
  EXPECT_FALSE(q.isIntegerRelaxed());
  double x[2] = {0.5, 0.25}, f = 0;
  q.evaluateObjectives(x, &f, nullptr, nullptr);
  EXPECT_DOUBLE_EQ(f, 2 * 0.5 + 3 * 0.75);
  EXPECT_EQ(whatOf<UnsupportedProblem>([&] { q.evaluateObjectivesRepeated(x, &f, nullptr, nullptr, 2, nullptr); }),
            "Stochastic problems are NOT supported");
  // Guesses: the criterion of known objectives, none for a NaN among them.
  ASSERT_EQ(q.defineInitialGuesses(nullptr, nullptr, nullptr), 2u);
  // The -7 marks what is not written: the second guess has a NaN objective, so its entry stays -7
  // while the guess itself is still counted.
  double gx[4], gf[2] = {-7, -7}, gc[2];
  EXPECT_EQ(q.defineInitialGuesses(gx, gf, gc), 2u);
  EXPECT_DOUBLE_EQ(gf[0], 2 * 0.5 + 3 * 1.0);
  EXPECT_EQ(gf[1], -7);
  // Reports: infeasible designs are not kept; a reported finite criterion is taken as it
  // is, without evaluating the problem again.
  const int before = p->evaluations;
  const double xs[4] = {0.1, 0.1, 0.2, 0.2}, fv[2] = {42, 43}, cv[2] = {0.5, 0.5};
  DesignStatus statuses[2];
  statuses[0].kind = statuses[1].kind = DesignStatus::INFEASIBLE;
  DesignVectorRef xr[2] = {{2, xs, nullptr}, {2, xs + 2, nullptr}}, fr[2] = {{1, fv, nullptr}, {1, fv + 1, nullptr}},
                  cr[2] = {{1, cv, nullptr}, {1, cv + 1, nullptr}};
  q.reportIntermediateResults(3, 2, statuses, xr, fr, cr, nullptr);
  ASSERT_TRUE(q.archive());
  EXPECT_EQ(q.archive()->size(), 0);
  statuses[1].kind = DesignStatus::NOT_DOMINATED;
  q.reportIntermediateResults(1, 2, statuses, xr, fr, cr, nullptr);
  EXPECT_EQ(q.status(), 1);
  ASSERT_EQ(q.archive()->size(), 1);
  DesignArchiveEntry kept;
  ASSERT_TRUE(q.archive()->getEntry(0, kept));
  // This design was not evaluated through the view, so its true objectives are unknown: the
  // criterion takes the first place and the other is filled with 0.
  EXPECT_EQ(kept.f[0], 43);
  EXPECT_EQ(kept.f[1], 0);
  EXPECT_EQ(kept.c.size(), 1);
  EXPECT_EQ(p->evaluations, before);
  // A design the view evaluated is kept with its objectives, not the criterion.
  const double y[2] = {0.3, 0.6};
  // The criterion here is 2 · 0.3 + 3 · 0.9 = 3.3, yet the archive must return (0.3, 0.9), so the
  // view has to remember what it evaluated and find it again when the design is reported.
  q.evaluateObjectives(y, &f, nullptr, nullptr);
  const double fy = f;
  DesignVectorRef yr[1] = {{2, y, nullptr}}, fyr[1] = {{1, &fy, nullptr}};
  q.reportIntermediateResults(0, 1, statuses + 1, yr, fyr, cr, nullptr);
  ASSERT_EQ(q.archive()->size(), 2);
  DesignArchiveEntry query(Eigen::Map<const Eigen::VectorXd>(y, 2)), found;
  ASSERT_TRUE(q.archive()->findPoint(found, query));
  EXPECT_DOUBLE_EQ(found.f[0], 0.3);
  EXPECT_DOUBLE_EQ(found.f[1], 0.9);
}

TEST(AnchorVisitor, BestDesignPerObjective) {
  // The variable is set equal to f0, so anchor().x[0] tells which of the visited designs won.
  const auto entry = [](double f0, double f1, Eigen::VectorXd c = Eigen::VectorXd()) {
    return DesignArchiveEntry(v({f0}), v({f0, f1}), c);
  };
  {
    // Without constraints: the smallest objective k, the first of equal ones; other
    // response counts are ignored.
    MO::AnchorVisitor visitor(1, 2, nullptr, nullptr, 0.0, nullptr);
    visitor.visit(DesignArchiveEntry(v({9}), v({0}), Eigen::VectorXd()));
    EXPECT_EQ(visitor.anchor().f.size(), 0);
    visitor.visit(entry(1, 3));
    visitor.visit(entry(2, 1));
    // Objective 1 is judged, with the values 3, 1, 1. The design with x = 3 ties with x = 2 and
    // does not replace it.
    visitor.visit(entry(3, 1));
    EXPECT_EQ(visitor.anchor().x[0], 2);
    EXPECT_EQ(visitor.bestViolation(), -1.0);
  }
  {
    // With a constraint c ∈ [0, 1]: feasible before infeasible, then the smaller violation.
    const Eigen::VectorXd lower = v({0}), upper = v({1});
    MO::AnchorVisitor visitor(0, 2, &lower, &upper, 0.0, nullptr);
    visitor.visit(entry(0, 0, v({3})));
    // The violation is smaller (2 is 1 above the upper bound, 3 is 2 above it), which outweighs
    // the worse objective.
    visitor.visit(entry(1, 0, v({2})));
    EXPECT_EQ(visitor.anchor().x[0], 1);
    visitor.visit(entry(5, 0, v({0.5})));
    EXPECT_EQ(visitor.anchor().x[0], 5);
    EXPECT_LE(visitor.bestViolation(), 0);
    // Its objective 0.5 beats 5, but c = 1.5 is infeasible, and a feasible anchor is not given up
    // for that.
    visitor.visit(entry(0.5, 0, v({1.5})));
    EXPECT_EQ(visitor.anchor().x[0], 5);
  }
  {
    // Offered to a Pareto archive: the non-dominated feasible insertions are counted.
    auto tree = std::make_shared<DecisionTree>(2, 1, 0, -1.0);
    MO::AnchorVisitor visitor(-1, 2, nullptr, nullptr, 0.0, tree);
    visitor.visit(entry(0, 2));
    visitor.visit(entry(2, 0));
    // (3, 3) is dominated by (0, 2), so it is neither counted nor kept.
    visitor.visit(entry(3, 3));
    EXPECT_EQ(visitor.insertedCount(), 2);
    EXPECT_EQ(tree->size(), 2);
  }
}

}  // namespace
}  // namespace qx::opt
