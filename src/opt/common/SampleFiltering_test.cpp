// Tests of sample filtering and of the problem archive it runs the sample through.

#include "opt/common/SampleFiltering.h"

#include "opt/common/CommonTestSupport.h"
#include "opt/common/Enumerations.h"
#include "opt/common/ProblemArchive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace qx {
namespace opt {
namespace {

using filtering::SampleDesign;

struct Design {
  Design(std::vector<double> x, std::vector<double> f, std::vector<double> df = {}, std::vector<double> c = {},
         std::vector<double> dc = {})
      : x(std::move(x)), f(std::move(f)), df(std::move(df)), c(std::move(c)), dc(std::move(dc)) {}
  std::vector<double> x, f, df, c, dc;
};

std::vector<int32_t> run(int32_t m, int32_t k, const std::vector<Design>& designs, int32_t selection,
                         double level = 0) {
  std::vector<SampleDesign> sample;
  for (const Design& d : designs) {
    sample.push_back({d.x.data(), d.f.empty() ? nullptr : d.f.data(), d.df.empty() ? nullptr : d.df.data(),
                      d.c.empty() ? nullptr : d.c.data(), d.dc.empty() ? nullptr : d.dc.data()});
  }
  const std::vector<double> lower(size_t(k), -1e30), upper(size_t(k), 0.0);
  return filtering::filter(1, m, k, sample, lower.data(), upper.data(), 0.0, selection, level);
}

TEST(SampleFiltering, ClassifiesTheSampleAsTheArchiveSelects) {
  struct Case {
    const char* name;
    int32_t m, k, selection;
    std::vector<Design> sample;
    std::vector<int32_t> expected;
  };
  const int32_t extended = OPTIMAL_SELECTION_EXTENDED, reduced = OPTIMAL_SELECTION_REDUCED;
  const Case cases[] = {
      {"front of two objectives", 2, 0, extended, {{{0}, {1, 2}}, {{1}, {2, 1}}, {{2}, {3, 3}}}, {1, 1, -1}},
      {"zero uncertainties count as none", 2, 0, extended, {{{0}, {1, 2}, {0, 0}}, {{1}, {3, 3}, {0, 0}}}, {1, -1}},
      {"infeasible design kept as a trade-off", 1, 1, extended, {{{0}, {1}, {}, {1}}, {{1}, {2}, {}, {-1}}}, {2, 1}},
      {"reduced drops infeasible designs", 1, 1, reduced, {{{0}, {1}, {}, {1}}, {{1}, {2}, {}, {-1}}}, {-1, 1}},
      {"constraint satisfaction by the largest violation",
       0,
       1,
       reduced,
       {{{0}, {}, {}, {2}}, {{1}, {}, {}, {1}}},
       {-1, 2}},
      {"a design offered twice is reported on the repeated offer", 1, 0, extended, {{{0}, {1}}, {{0}, {1}}}, {1, 1}},
      {"selection auto is extended", 2, 0, OPTIMAL_SELECTION_AUTO, {{{0}, {1, 2}}, {{1}, {2, 1}}}, {1, 1}},
      {"selection none reports nothing", 1, 0, OPTIMAL_SELECTION_NONE, {{{0}, {1}}}, {-1}},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.m, c.k, c.sample, c.selection), c.expected) << c.name;
  EXPECT_TRUE(run(1, 0, {}, extended).empty());
}

TEST(SampleFiltering, OneNonZeroUncertaintySelectsTheUncertainComparison) {
  // Without uncertainties 1 dominates 1.1; with ±0.2 on the second design neither
  // dominates the other, so both are kept.
  const int32_t extended = OPTIMAL_SELECTION_EXTENDED;
  EXPECT_EQ(run(1, 0, {{{0}, {1}, {0}}, {{1}, {1.1}, {0}}}, extended), (std::vector<int32_t>{1, -1}));
  EXPECT_EQ(run(1, 0, {{{0}, {1}, {0}}, {{1}, {1.1}, {0.2}}}, extended), (std::vector<int32_t>{1, 1}));
  // Far apart even with the uncertainty: the worse design is dominated.
  EXPECT_EQ(run(1, 0, {{{0}, {1}, {0}}, {{1}, {3}, {0.2}}}, extended), (std::vector<int32_t>{1, -1}));
  // An uncertain constraint: c = 0.1 ± 0.2 against c ≤ 0 counts as feasible.
  EXPECT_EQ(run(1, 1, {{{0}, {2}, {0}, {0.1}, {0.2}}, {{1}, {1}, {0}, {1}, {0}}}, OPTIMAL_SELECTION_REDUCED),
            (std::vector<int32_t>{1, -1}));
}

// A problem of one variable in [0, 1], one objective and the given constraint bounds.
class BoundedProblem : public UserProblemInterface {
 public:
  BoundedProblem(int32_t constraints, double lower, double upper) : k_(constraints), lower_(lower), upper_(upper) {}
  int32_t variablesCount() override { return 1; }
  void defineBounds(double* lower, double* upper) override {
    lower[0] = 0;
    upper[0] = 1;
  }
  int32_t constraintsCount() override { return k_; }
  void defineConstraintsBounds(double* lower, double* upper) override {
    for (int32_t j = 0; j < k_; ++j) {
      lower[j] = lower_;
      upper[j] = upper_;
    }
  }
  void evaluateObjectives(const double*, double*, const int32_t*, SampleIteratorPtr) override {}

 private:
  int32_t k_;
  double lower_, upper_;
};

class RecordingProgress : public UserProgressInterface {
 public:
  void reportIntermediateResults(int32_t status, int32_t count, const DesignStatus* statuses, const DesignVectorRef* xs,
                                 const DesignVectorRef* fs, const DesignVectorRef*, const DesignVectorRef*) override {
    lastStatus = status;
    kinds.assign(size_t(count), 0);
    designs.clear();
    for (int32_t i = 0; i < count; ++i) {
      kinds[size_t(i)] = statuses[i].kind;
      if (xs && fs && xs[i].size > 0 && fs[i].size > 0) designs.emplace_back(xs[i].values[0], fs[i].values[0]);
    }
  }
  bool watch(bool, bool) override { return true; }
  int32_t lastStatus = -100;
  std::vector<int32_t> kinds;
  std::vector<std::pair<double, double>> designs;  // first coordinate and first objective
};

TEST(ProblemArchiveSBO, ConstraintBoundsAreChecked) {
  const double none = 3.4028234663852886e38;
  EXPECT_EQ(testing::whatOf<InvalidProblem>([&] {
              ProblemArchiveSBO(std::make_shared<BoundedProblem>(1, -none, none), nullptr, ProblemArchiveSBO::NO_DOE,
                                0.0, OPTIMAL_SELECTION_EXTENDED, 0, nullptr, nullptr);
            }),
            "Unbounded constraints are not supported");
  EXPECT_EQ(testing::whatOf<InvalidProblem>([&] {
              ProblemArchiveSBO(std::make_shared<BoundedProblem>(1, 2, 1), nullptr, ProblemArchiveSBO::NO_DOE, 0.0,
                                OPTIMAL_SELECTION_EXTENDED, 0, nullptr, nullptr);
            }),
            "Invalid constraints bounds");
  // Crossed within the closeness test: merged, accepted.
  ProblemArchiveSBO merged(std::make_shared<BoundedProblem>(1, 1, 1 - 1e-13), nullptr, ProblemArchiveSBO::NO_DOE, 0.0,
                           OPTIMAL_SELECTION_EXTENDED, 0, nullptr, nullptr);
  EXPECT_EQ(merged.selection().value(), OPTIMAL_SELECTION_NONE);
}

TEST(ProblemArchiveSBO, DeliveryStatusAndKinds) {
  auto progress = std::make_shared<RecordingProgress>();
  const auto make = [&](double filtering) {
    return std::make_shared<ProblemArchiveSBO>(std::make_shared<BoundedProblem>(1, -1e30, 0), progress,
                                               ProblemArchiveSBO::NO_DOE, 0.0, OPTIMAL_SELECTION_EXTENDED, filtering,
                                               nullptr, nullptr);
  };
  EXPECT_EQ(make(0)->feasibilitySlack(), -1.0);
  EXPECT_DOUBLE_EQ(make(1)->feasibilitySlack(), std::tan(1.1920928955078125e-7 * 1.5707963265));

  const auto vec = [](double v) { return Eigen::VectorXd::Constant(1, v); };
  // Only an infeasible design: a final SUCCESS is reported as INFEASIBLE_PROBLEM.
  auto archive = make(0);
  EXPECT_FALSE(archive->store(vec(2), vec(1), Eigen::VectorXd(), vec(1), Eigen::VectorXd(), 0));  // outside
  EXPECT_TRUE(archive->store(vec(0.5), vec(1), Eigen::VectorXd(), vec(1), Eigen::VectorXd(), 0));
  archive->deliverResults(SUCCESS, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(progress->lastStatus, INFEASIBLE_PROBLEM);
  EXPECT_EQ(archive->getStatus(), INFEASIBLE_PROBLEM);
  EXPECT_EQ(progress->kinds, std::vector<int32_t>{DesignStatus::INFEASIBLE});
  // A feasible design turns a final INFEASIBLE_PROBLEM into IMPROVED; −1 stays.
  archive->store(vec(0.25), vec(2), Eigen::VectorXd(), vec(-1), Eigen::VectorXd(), 0);
  archive->deliverResults(INFEASIBLE_PROBLEM, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(progress->lastStatus, IMPROVED);
  EXPECT_EQ(progress->kinds.size(), 2u);
  archive->deliverResults(-1, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(progress->lastStatus, -1);

  // An empty archive passes the offered designs with corrected kinds.
  auto empty = make(0);
  const double inside = 0.5, outside = 3;
  const DesignVectorRef xs[] = {{1, &inside, nullptr}, {1, &outside, nullptr}};
  const DesignVectorRef none[] = {{}, {}};
  const DesignStatus offered[2] = {};
  empty->deliverResults(SUCCESS, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_TRUE(progress->kinds.empty());
  auto fresh = make(0);
  (void)none;
  // Outside the bounds: marked infeasible; merged designs that the tree refuses are not
  // stored, so the tree stays empty for the offered path.
  fresh->deliverResults(SUCCESS, 2, offered, xs, none, none, none, nullptr);
  ASSERT_EQ(progress->kinds.size(), 2u);
  EXPECT_EQ(progress->kinds[0], DesignStatus::NOT_DOMINATED);
  EXPECT_EQ(progress->kinds[1], DesignStatus::INFEASIBLE);
}

// A chance-constrained variant of the bounded problem.
class ChanceProblem : public BoundedProblem {
 public:
  ChanceProblem(int32_t type, double threshold) : BoundedProblem(1, -1e30, 0), type_(type), threshold_(threshold) {}
  void defineConstraintsTypes(int32_t* types, double* thresholds) override {
    types[0] = type_;
    thresholds[0] = threshold_;
  }

 private:
  int32_t type_;
  double threshold_;
};

TEST(ProblemArchiveStoch, ConstructionChecksConstraintTypes) {
  struct Case {
    int32_t type;
    double threshold;
    const char* error;
  };
  const Case cases[] = {{1, 0.0, "Invalid threshold parameter for chance constraint"},
                        {1, 1.0, "Invalid threshold parameter for chance constraint"},
                        {2, 0.5, "Invalid constraints type"},
                        {1, 0.5, "(nothing)"},
                        {0, 7.0, "(nothing)"}};
  for (const Case& c : cases) {
    EXPECT_EQ(testing::whatOf<InvalidProblem>([&] {
                ProblemArchiveStoch(std::make_shared<ChanceProblem>(c.type, c.threshold), nullptr, 0.0, false,
                                    OPTIMAL_SELECTION_EXTENDED, 0, nullptr, nullptr);
              }),
              c.error);
  }
  ProblemArchiveStoch strict(std::make_shared<BoundedProblem>(0, 0, 0), std::make_shared<RecordingProgress>(), 0.0,
                             false, OPTIMAL_SELECTION_AUTO, 1, nullptr, nullptr);
  EXPECT_EQ(strict.selection().value(), OPTIMAL_SELECTION_EXTENDED);
  EXPECT_DOUBLE_EQ(strict.feasibilitySlack(), std::tan(1.1920928955078125e-7 * 1.5707963265));
  EXPECT_DOUBLE_EQ(strict.hardThreshold(), 0.001);
  ProblemArchiveStoch open(std::make_shared<BoundedProblem>(0, 0, 0), std::make_shared<RecordingProgress>(), 0.0, false,
                           OPTIMAL_SELECTION_EXTENDED, 0, nullptr, nullptr);
  EXPECT_EQ(open.feasibilitySlack(), -1.0);
  EXPECT_EQ(open.coordinateFactor(), 0.0);
  EXPECT_EQ(open.hardThreshold(), 0.0);
}

TEST(ProblemArchiveStoch, StoresComparesAndTakesOverStatuses) {
  const auto v = [](double a) { return Eigen::VectorXd::Constant(1, a); };
  const Eigen::VectorXd none;
  auto progress = std::make_shared<RecordingProgress>();
  // Selection NONE (no progress receiver): inside the design space everything is "stored".
  ProblemArchiveStoch ignoring(std::make_shared<BoundedProblem>(0, 0, 0), nullptr, 0.0, false,
                               OPTIMAL_SELECTION_EXTENDED, 0, nullptr, nullptr);
  EXPECT_TRUE(ignoring.store(v(0.5), v(1), v(0), none, none, 0));
  EXPECT_FALSE(ignoring.store(v(5), v(1), v(0), none, none, 0));
  EXPECT_EQ(ignoring.size(), 0u);

  ProblemArchiveStoch archive(std::make_shared<BoundedProblem>(0, 0, 0), progress, 0.0, false,
                              OPTIMAL_SELECTION_EXTENDED, 0, nullptr, nullptr);
  EXPECT_TRUE(archive.store(v(0.5), v(1), v(0.1), none, none, 1));
  EXPECT_EQ(archive.distanceSum(), 0.0);
  // The same design again with equal values and uncertainties replaces the stored one.
  EXPECT_TRUE(archive.store(v(0.5), v(1), v(0.1), none, none, 2));
  EXPECT_EQ(archive.size(), 1u);
  // Not better at the same place, but CONVERGED: the stored entry takes the status.
  DesignStatus converged;
  converged.kind = DesignStatus::CONVERGED;
  converged.tag = 3;
  const double x = 0.5, f = 1, df = 0.5;
  const DesignVectorRef xs[] = {{1, &x, nullptr}}, fs[] = {{1, &f, &df}}, cs[] = {{}};
  archive.deliverResults(-1, 1, &converged, xs, fs, cs, cs, nullptr);
  ASSERT_EQ(progress->kinds.size(), 1u);
  EXPECT_EQ(progress->kinds[0], DesignStatus::CONVERGED);
  EXPECT_EQ(progress->lastStatus, -1);
  // A second, incomparable design: the distances are those of the two designs.
  EXPECT_TRUE(archive.store(v(0.75), v(1.05), v(0.1), none, none, 4));
  EXPECT_EQ(archive.size(), 2u);
  // A clearly better design removes both.
  EXPECT_TRUE(archive.store(v(0.1), v(-5), v(0), none, none, 5));
  EXPECT_EQ(archive.size(), 1u);
  EXPECT_EQ(archive.distanceSum(), 0.0);
  archive.deliverResults(SUCCESS, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(progress->lastStatus, SUCCESS);
  EXPECT_EQ(archive.getStatus(), SUCCESS);
}

// The stochastic solver's answer (CONVERGED, on its final sample) offered at the end of a run to an
// archive that holds the designs evaluated on the way with small-sample statistics: a lucky
// estimate that beats the answer with certainty, or one at the answer's own location, must
// neither drop it nor lend it its statistics. Among converged designs the usual rules hold.
TEST(ProblemArchiveStoch, KeepsTheSolversAnswerBesideSmallSampleEstimates) {
  using Designs = std::vector<std::pair<double, double>>;
  struct Case {
    const char* name;
    OptimalSelectionEnum selection;
    double storedX, answerX;
    Designs delivered;
    std::vector<int32_t> kinds;
  };
  const Case cases[] = {
      {"lucky design elsewhere", OPTIMAL_SELECTION_EXTENDED, 0.25, 0.5, {{0.25, 0.1}, {0.5, 0.3}}, {1, 0}},
      {"lucky design elsewhere, reduced", OPTIMAL_SELECTION_REDUCED, 0.25, 0.5, {{0.25, 0.1}, {0.5, 0.3}}, {1, 0}},
      {"lucky design at the same place", OPTIMAL_SELECTION_EXTENDED, 0.5, 0.5, {{0.5, 0.3}}, {0}},
  };
  const auto v = [](double a) { return Eigen::VectorXd::Constant(1, a); };
  const Eigen::VectorXd none;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto progress = std::make_shared<RecordingProgress>();
    ProblemArchiveStoch archive(std::make_shared<BoundedProblem>(0, 0, 0), progress, 0.0, false, c.selection, 0,
                                nullptr, nullptr);
    ASSERT_TRUE(archive.store(v(c.storedX), v(0.1), v(0.01), none, none, 1));
    DesignStatus converged;
    converged.kind = DesignStatus::CONVERGED;
    const double f = 0.3, df = 0.01;
    const DesignVectorRef xs[] = {{1, &c.answerX, nullptr}}, fs[] = {{1, &f, &df}}, cs[] = {{}};
    archive.deliverResults(SUCCESS, 1, &converged, xs, fs, cs, cs, nullptr);
    std::vector<std::pair<std::pair<double, double>, int32_t>> got, expected;
    for (size_t i = 0; i < progress->designs.size(); ++i) got.push_back({progress->designs[i], progress->kinds[i]});
    for (size_t i = 0; i < c.delivered.size(); ++i) expected.push_back({c.delivered[i], c.kinds[i]});
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, expected);
    EXPECT_EQ(progress->lastStatus, SUCCESS);
  }

  // Two converged designs, the second beaten with certainty by the first: only the first stays.
  auto progress = std::make_shared<RecordingProgress>();
  ProblemArchiveStoch archive(std::make_shared<BoundedProblem>(0, 0, 0), progress, 0.0, false,
                              OPTIMAL_SELECTION_EXTENDED, 0, nullptr, nullptr);
  ASSERT_TRUE(archive.store(v(0.9), v(5), v(0.01), none, none, 1));
  DesignStatus converged[2];
  converged[0].kind = converged[1].kind = DesignStatus::CONVERGED;
  const double x[] = {0.25, 0.75}, f[] = {0.1, 0.3}, df[] = {0.01, 0.01};
  const DesignVectorRef xs[] = {{1, &x[0], nullptr}, {1, &x[1], nullptr}};
  const DesignVectorRef fs[] = {{1, &f[0], &df[0]}, {1, &f[1], &df[1]}}, cs[] = {{}, {}};
  archive.deliverResults(SUCCESS, 2, converged, xs, fs, cs, cs, nullptr);
  EXPECT_EQ(progress->designs, (Designs{{0.25, 0.1}}));
  EXPECT_EQ(progress->kinds, std::vector<int32_t>{DesignStatus::CONVERGED});
}

// With the run's difference step set, a design within one step of a stored design, in every
// coordinate, is a probe taken to differentiate there: it takes the stored design's place
// instead of standing beside it, and the solver's answer takes the place of every probe
// around it (also of a backward and a forward one, two steps apart). A design a few steps
// away is a design of its own; without a step only equal designs share a place.
TEST(ProblemArchiveStoch, ProbesOfTheDifferencesShareTheirDesignsPlace) {
  const double h = 1.1920928955078125e-06;
  struct Case {
    const char* name;
    double step;
    std::vector<double> stored;
    std::vector<std::pair<double, int32_t>> delivered;
  };
  const Case cases[] = {
      {"probes after their design", h, {0.5, 0.5 + h, 0.5 - h}, {{0.5, DesignStatus::CONVERGED}}},
      {"the answer between its probes", h, {0.5 + h, 0.5 - h}, {{0.5, DesignStatus::CONVERGED}}},
      {"a design three steps away",
       h,
       {0.5, 0.5 + 3 * h},
       {{0.5, DesignStatus::CONVERGED}, {0.5 + 3 * h, DesignStatus::NOT_DOMINATED}}},
      {"a larger step", 1e-3, {0.5, 0.5 + 1e-3, 0.5 - 1e-3}, {{0.5, DesignStatus::CONVERGED}}},
      {"no step", 0, {0.5, 0.5 + h}, {{0.5, DesignStatus::CONVERGED}, {0.5 + h, DesignStatus::NOT_DOMINATED}}},
  };
  const auto v = [](double a) { return Eigen::VectorXd::Constant(1, a); };
  const Eigen::VectorXd none;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto progress = std::make_shared<RecordingProgress>();
    ProblemArchiveStoch archive(std::make_shared<BoundedProblem>(0, 0, 0), progress, 0.0, false,
                                OPTIMAL_SELECTION_EXTENDED, 0, nullptr, nullptr);
    archive.setDifferentiationStep(c.step);
    // Statistically equal estimates: none dominates another.
    for (double x : c.stored) archive.store(v(x), v(0.3), v(0.01), none, none, 1);
    DesignStatus converged;
    converged.kind = DesignStatus::CONVERGED;
    const double x = 0.5, f = 0.3, df = 0.01;
    const DesignVectorRef xs[] = {{1, &x, nullptr}}, fs[] = {{1, &f, &df}}, cs[] = {{}};
    archive.deliverResults(SUCCESS, 1, &converged, xs, fs, cs, cs, nullptr);
    std::vector<std::pair<double, int32_t>> got;
    for (size_t i = 0; i < progress->designs.size(); ++i)
      got.push_back({progress->designs[i].first, progress->kinds[i]});
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.delivered);
  }
}

// A design within one difference step of two stored designs (not within one step of each
// other) takes the place of both only when it is better than both: better than the nearer
// one and not better than the other, it is not stored, and both stay (the nearer one used
// to be removed before the other refused the design, so that neither it nor the design was
// kept).
TEST(ProblemArchiveStoch, ADesignBetweenTwoStoredOnesReplacesBothOrNeither) {
  const double h = 1.1920928955078125e-06;
  const auto v = [](double a) { return Eigen::VectorXd::Constant(1, a); };
  const Eigen::VectorXd none;
  struct Case {
    const char* name;
    double uncertainty;  // of the new design's estimate
    bool stored;
    size_t size;
  };
  // Equal estimates 0.3 that none dominates; the smaller uncertainty is the better one.
  for (const Case& c :
       {Case{"better than the nearer only", 0.005, false, 2}, Case{"better than both", 0.0005, true, 1}}) {
    SCOPED_TRACE(c.name);
    ProblemArchiveStoch archive(std::make_shared<BoundedProblem>(0, 0, 0), std::make_shared<RecordingProgress>(), 0.0,
                                false, OPTIMAL_SELECTION_EXTENDED, 0, nullptr, nullptr);
    archive.setDifferentiationStep(h);
    ASSERT_TRUE(archive.store(v(0.5 + 0.9 * h), v(0.3), v(0.01), none, none, 1));
    ASSERT_TRUE(archive.store(v(0.5 - h), v(0.3), v(0.001), none, none, 1));
    ASSERT_EQ(archive.size(), 2u);
    EXPECT_EQ(archive.store(v(0.5), v(0.3), v(c.uncertainty), none, none, 1), c.stored);
    EXPECT_EQ(archive.size(), c.size);
  }
}

// Robust design over expensive responses (an archive that replaces at the same location)
// offers its optimal set on each design's final sample at the end of a run: that set is
// delivered as it is, without the designs the archive kept on the way from the search's
// estimates; with nothing offered, the kept designs are delivered.
TEST(ProblemArchiveStoch, RobustDesignDeliversTheOfferedSet) {
  using Designs = std::vector<std::pair<double, double>>;
  const auto v = [](double a) { return Eigen::VectorXd::Constant(1, a); };
  const Eigen::VectorXd none;
  auto progress = std::make_shared<RecordingProgress>();
  ProblemArchiveStoch archive(std::make_shared<BoundedProblem>(0, 0, 0), progress, 0.0, true,
                              OPTIMAL_SELECTION_EXTENDED, 0, nullptr, nullptr);
  ASSERT_TRUE(archive.store(v(0.25), v(0.1), v(0.01), none, none, 1));
  DesignStatus offered;
  offered.kind = DesignStatus::NOT_DOMINATED;
  const double x = 0.5, f = 0.3, df = 0.01;
  const DesignVectorRef xs[] = {{1, &x, nullptr}}, fs[] = {{1, &f, &df}}, cs[] = {{}};
  archive.deliverResults(IMPROVED, 1, &offered, xs, fs, cs, cs, nullptr);
  EXPECT_EQ(progress->designs, (Designs{{0.5, 0.3}}));
  EXPECT_EQ(progress->kinds, std::vector<int32_t>{DesignStatus::NOT_DOMINATED});
  EXPECT_EQ(progress->lastStatus, IMPROVED);
  archive.deliverResults(IMPROVED, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(progress->designs, (Designs{{0.25, 0.1}}));
}

}  // namespace
}  // namespace opt
}  // namespace qx
