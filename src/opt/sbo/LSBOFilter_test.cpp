/*
 * Checks the filter, the measures that feed it and the box and rounding helpers on small cases
 * whose numbers can be followed by hand. The filter tests build up stored pairs step by step, so
 * the order of their calls matters: later expectations rest on what earlier insertions left in the
 * tree. The measure tests use a model with fixed outputs, which makes visible which values a
 * prediction replaces and which stay as measured. The helper tests run through tables of inputs
 * and expected results, with the limits and clamped inputs among them.
 */
#include "opt/sbo/LSBOFilter.h"

#include "opt/common/OptException.h"
#include "opt/common/OptionsList.h"
#include "opt/common/Registry.h"
#include "opt/sbo/LinearCriterion.h"
#include "opt/surrogate/SurrogateModelInterface.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace qx::opt {
namespace {

using Filter = ProbabilityImprovement::LSBO_Filter;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// A design without objectives or constraints is enough for add, which takes f and psi as arguments
// and reads just the coordinates from the entry.
DesignArchiveEntry at(double a, double b) { return DesignArchiveEntry(Eigen::Vector2d(a, b)); }

// Margins of 0 and -1 rise to 2^-23, factors of 1 and 2 drop to 1 − 2^-23, and -0.5 rises to 0.
// The limits are exact binary values, so the comparisons need no tolerance.
TEST(LSBOFilter, MarginAndFactorAreLimited) {
  const struct {
    double margin, factor, wantMargin, wantFactor;
  } cases[] = {{0.0, 1.0, 1.1920928955078125e-7, 0.9999998807907104},
               {-1.0, 2.0, 1.1920928955078125e-7, 0.9999998807907104},
               {0.01, -0.5, 0.01, 0.0},
               {1e-3, 0.95, 1e-3, 0.95}};
  for (const auto& c : cases) {
    const Filter filter(2, c.margin, c.factor);
    EXPECT_EQ(filter.fMargin(), c.wantMargin);
    EXPECT_EQ(filter.psiFactor(), c.wantFactor);
    EXPECT_EQ(filter.psiMaximal(), 3.4028234663852886e38);
    EXPECT_EQ(filter.tree()->responses(), 2);
    EXPECT_EQ(filter.tree()->dimension(), 2);
  }
  // NaN must come through as it is and not turn into one of the limits.
  const Filter undefined(2, kNaN, kNaN);
  EXPECT_TRUE(std::isnan(undefined.fMargin()));
  EXPECT_TRUE(std::isnan(undefined.psiFactor()));
}

TEST(LSBOFilter, AcceptsWhatNoStoredPairDominates) {
  Filter filter(2, 0.01, 0.5);
  // Non-finite measures are refused, also by the empty filter.
  EXPECT_FALSE(filter.add(kNaN, 0.1, at(0, 0), nullptr, nullptr, true));
  // An infinite psi and 3.5e38 both lie above the initial limit, the largest single precision
  // number, so add turns them away by its first comparison; the NaN f before them needs the
  // finiteness test.
  EXPECT_FALSE(filter.add(1.0, std::numeric_limits<double>::infinity(), at(0, 0), nullptr, nullptr, true));
  EXPECT_FALSE(filter.add(1.0, 3.5e38, at(0, 0), nullptr, nullptr, true));
  EXPECT_EQ(filter.tree()->size(), 0);

  // (1, 0.5) is stored as (0.99, 0.25).
  ASSERT_TRUE(filter.add(1.0, 0.5, at(0, 0), nullptr, nullptr, true));
  ASSERT_EQ(filter.tree()->size(), 1);
  EXPECT_EQ(filter.tree()->root()->f, (std::vector<double>{0.99, 0.25}));
  EXPECT_EQ(filter.tree()->root()->x, (std::vector<double>{0, 0}));

  // Queries without insert, so each offer meets the same single stored pair (0.99, 0.25) and their
  // order does not matter.
  const struct {
    double f, psi;
    bool accepted;
  } offers[] = {{1.0, 0.5, false},    // its own pair is dominated by its stored pair
                {0.995, 0.3, false},  // worse in both
                {0.98, 0.3, true},    // better f by more than the margin
                {1.5, 0.2, true}};    // better psi than the stored one
  for (const auto& o : offers) {
    EXPECT_EQ(filter.add(o.f, o.psi, at(1, 1), nullptr, nullptr, false), o.accepted) << o.f << " " << o.psi;
  }
  EXPECT_EQ(filter.tree()->size(), 1);  // without insert nothing is stored

  // psiMaximal is only ever lowered; a psi at it is refused.
  filter.lowerPsiMaximal(0.4);
  // Neither 7.0, which would raise the limit, nor NaN may change the 0.4 set before.
  filter.lowerPsiMaximal(7.0);
  filter.lowerPsiMaximal(kNaN);
  EXPECT_EQ(filter.psiMaximal(), 0.4);
  // An f of -10 is better than the stored 0.99, so the pair is not dominated and the psi limit
  // alone decides: 0.4 is refused, 0.39 passes.
  EXPECT_FALSE(filter.add(-10.0, 0.4, at(1, 1), nullptr, nullptr, false));
  EXPECT_TRUE(filter.add(-10.0, 0.39, at(1, 1), nullptr, nullptr, false));
  filter.lowerPsiMaximal(0.0);
  EXPECT_EQ(filter.psiMaximal(), 1.1920928955078125e-7);
  // A psi of 0 is below the floor of 2^-23, so the call gets past the earlier tests and reaches
  // the length check, where 3 coordinates meet a filter for 2.
  EXPECT_THROW(filter.add(-10.0, 0.0, DesignArchiveEntry(Eigen::VectorXd::Zero(3)), nullptr, nullptr, true), Exception);
}

// Follows which stored pairs an insertion replaces and which of them is reported.
TEST(LSBOFilter, ReportsTheNearestReplacedNode) {
  Filter filter(2, 0.01, 0.5);
  ASSERT_TRUE(filter.add(1.0, 0.5, at(0, 0), nullptr, nullptr, true));
  // Stored as (1.99, 0.05) next to (0.99, 0.25): one is better in f, the other in psi, so both
  // stay.
  ASSERT_TRUE(filter.add(2.0, 0.1, at(5, 5), nullptr, nullptr, true));
  ASSERT_EQ(filter.tree()->size(), 2);
  // (0.5, 0.05) dominates both stored pairs: the outputs get the one nearer to (4, 4).
  Eigen::VectorXd pair = Eigen::VectorXd::Constant(5, 9), design;
  // The distances from (4, 4) are about 5.66 to (0, 0) and 1.41 to (5, 5), so the second node is
  // reported, with its stored pair and not the offered (2, 0.1). The output starts with 5 elements
  // to show that it is resized.
  ASSERT_TRUE(filter.add(0.5, 0.05, at(4, 4), &pair, &design, true));
  EXPECT_EQ(filter.tree()->size(), 1);
  ASSERT_EQ(pair.size(), 2);
  EXPECT_DOUBLE_EQ(pair[0], 1.99);
  EXPECT_DOUBLE_EQ(pair[1], 0.05);
  EXPECT_EQ(design, Eigen::Vector2d(5, 5));
  // Nothing replaced: the outputs are left empty.
  ASSERT_TRUE(filter.add(0.6, 0.01, at(3, 3), &pair, &design, true));
  EXPECT_EQ(pair.size(), 0);
  EXPECT_EQ(design.size(), 0);

  // Equally near nodes: the first handed over is kept.
  const DesignArchiveEntry origin = at(0, 0);
  Eigen::VectorXd kept;
  // The handler is driven directly here, so the order of the nodes is the test's own and not the
  // tree's. Both nodes lie at distance 1 from the origin.
  Filter::Handler handler(origin, nullptr, &kept);
  DecisionTree::Node a, b;
  a.f = {1, 1};
  a.x = {1, 0};
  b.f = {2, 2};
  b.x = {0, 1};
  handler.handle(&a);
  handler.handle(&b);
  EXPECT_EQ(kept, Eigen::Vector2d(1, 0));
}

// Predicts fixed outputs, or fails.
class FixedModel : public SurrogateModelInterface {
 public:
  // The base class is initialized before the members, so the size is read before outputs is moved
  // from.
  FixedModel(const std::shared_ptr<OptionsList>& options, Eigen::VectorXd outputs, bool fails)
      : SurrogateModelInterface(options, 2, int(outputs.size()), nullptr),
        outputs_(std::move(outputs)),
        fails_(fails) {}
  // Writes the outputs even when it reports a failure, so a caller that ignored the status would
  // be found out by the values.
  Status calcValues(const Eigen::VectorXd&, Eigen::VectorXd& f) const override {
    f = outputs_;
    return fails_ ? FAILED : SUCCESS;
  }

 private:
  Eigen::VectorXd outputs_;
  bool fails_;
};

// The registry is built on the first call and shared by the option lists made afterwards.
std::shared_ptr<OptionsList> modelOptions() {
  static const auto registry = std::make_shared<const Registry>(SurrogateModelInterface::registerOptions);
  return std::make_shared<OptionsList>(registry);
}

TEST(LSBOFilter, ConstraintMeasure) {
  const std::vector<int32_t> objectives{0}, none;
  // In the fifth case the terms are (-1 + 3) / 1 = 2 and (2500 - 1000) / 1000 = 1.5, together 3.5.
  // The third divides by 1 instead of 0.5, which gives 1.0 and not 2.0.
  const struct {
    std::vector<double> c, lower, upper;
    double tolerance, psi;
  } cases[] = {
      {{0.5}, {0}, {1}, 0, 0},
      {{1.0000001}, {0}, {1}, 1e-3, 0},  // within the tolerance: exactly 0
      {{1.5}, {0}, {0.5}, 0, 1.0},       // bounds below 1 in magnitude: absolute terms
      {{2000}, {0}, {1000}, 0, 1.0},     // relative to a bound of 1000
      {{-3, 2500}, {-1, 0}, {1, 1000}, 0, 3.5},
      {{-3, 0.5}, {-1, 0}, {1, 1}, 0, 2.0},
  };
  for (const auto& k : cases) {
    // Returns a view of the vector's data and not a copy; the vectors belong to the table of
    // cases, which outlives each use.
    const auto v = [](const std::vector<double>& s) {
      return Eigen::Map<const Eigen::VectorXd>(s.data(), Eigen::Index(s.size()));
    };
    DesignArchiveEntry e(Eigen::Vector2d(0, 0), Eigen::VectorXd::Ones(1), v(k.c));
    EXPECT_DOUBLE_EQ(
        ProbabilityImprovement::constraintMeasure(e, nullptr, objectives, none, v(k.lower), v(k.upper), k.tolerance),
        k.psi);
  }
  // The undefined value has to survive as NaN, which add then refuses, instead of counting as psi
  // 0.
  DesignArchiveEntry undefined(Eigen::Vector2d(0, 0), Eigen::VectorXd::Ones(1), Eigen::VectorXd::Constant(1, kNaN));
  EXPECT_TRUE(std::isnan(ProbabilityImprovement::constraintMeasure(
      undefined, nullptr, objectives, none, Eigen::VectorXd::Zero(1), Eigen::VectorXd::Ones(1), 0)));
  // The lengths are compared before the values are looked at, so the NaN constraint does not get
  // in the way of the exception.
  EXPECT_THROW(ProbabilityImprovement::constraintMeasure(undefined, nullptr, objectives, none, Eigen::VectorXd::Zero(2),
                                                         Eigen::VectorXd::Ones(2), 0),
               Exception);
}

// Varies one ingredient at a time on the same entry: use of the model, its failure, the criterion
// and the masks.
TEST(LSBOFilter, DesignMeasuresWithCriterionAndModel) {
  auto criterion = std::make_shared<sbocriteria::Linear>(Eigen::Vector2d(1, 2));
  auto model = std::make_shared<FixedModel>(modelOptions(), Eigen::Vector3d(10, 1500, 99), false);
  auto failing = std::make_shared<FixedModel>(modelOptions(), Eigen::Vector3d(10, 1500, 99), true);
  // One modelled objective takes output 0, so the modelled constraint c_1 takes output 1; the
  // third output, 99, must not show up anywhere.
  const std::vector<int32_t> objectiveMask{1, 0}, constraintMask{0, 1};
  const Eigen::Vector2d lower(0, 0), upper(1, 1000);
  const DesignArchiveEntry e(Eigen::Vector2d(0.5, 0.5), Eigen::Vector2d(3, 4), Eigen::Vector2d(0.5, 0.5));

  // Measured values: f = 3 + 2·4, the constraints hold.
  Eigen::VectorXd m = ProbabilityImprovement::designMeasures(e, false, criterion, model, objectiveMask, constraintMask,
                                                             lower, upper, 0);
  EXPECT_EQ(m, Eigen::Vector2d(11, 0));
  // The model replaces f_0 by its first output and c_1 by its second: psi = 500/1000.
  m = ProbabilityImprovement::designMeasures(e, true, criterion, model, objectiveMask, constraintMask, lower, upper, 0);
  // f = 10 + 2 · 4 = 18: the second objective is not modelled and keeps its measured 4.
  EXPECT_EQ(m, Eigen::Vector2d(18, 0.5));
  // A failing model leaves the entry's values.
  m = ProbabilityImprovement::designMeasures(e, true, criterion, failing, objectiveMask, constraintMask, lower, upper,
                                             0);
  EXPECT_EQ(m, Eigen::Vector2d(11, 0));
  // Without a criterion f is the first objective.
  m = ProbabilityImprovement::designMeasures(e, true, nullptr, model, objectiveMask, constraintMask, lower, upper, 0);
  // The first objective is the predicted 10 and not the measured 3, so the replacement does not
  // depend on a criterion.
  EXPECT_EQ(m, Eigen::Vector2d(10, 0.5));
  // An empty objective mask: first objective, psi 0 whatever the constraints.
  const DesignArchiveEntry violating(Eigen::Vector2d(0.5, 0.5), Eigen::Vector2d(3, 4), Eigen::Vector2d(7, 7));
  m = ProbabilityImprovement::designMeasures(violating, true, criterion, model, {}, constraintMask, lower, upper, 0);
  // With the model f would be 10, and with the criterion 3 + 2 · 4 = 11; the 3 shows that neither
  // was used.
  EXPECT_EQ(m, Eigen::Vector2d(3, 0));
  // No objectives: f = 0.
  const DesignArchiveEntry bare(Eigen::Vector2d(0.5, 0.5), Eigen::VectorXd(), Eigen::Vector2d(0.5, 0.5));
  EXPECT_EQ(ProbabilityImprovement::objectiveMeasure(bare, criterion, model, objectiveMask), 0.0);
}

// Passes 0 objectives, which the updater raises to 1, so that the entries with one objective value
// match.
TEST(LSBOFilter, UpdaterFeedsMatchingEntries) {
  auto filter = std::make_shared<Filter>(2, 0.01, 0.5);
  const std::vector<int32_t> objectiveMask{0}, constraintMask{0};
  // The updater keeps references to the masks and bounds, so these must be named objects that live
  // as long as it does; a temporary would be gone after the constructor call.
  const Eigen::VectorXd lower = Eigen::VectorXd::Zero(1), upper = Eigen::VectorXd::Ones(1);
  ProbabilityImprovement::LSBO_Filter_Updater updater(filter, 0, 1, false, nullptr, nullptr, objectiveMask,
                                                      constraintMask, lower, upper, 0);
  EXPECT_EQ(updater.meanPsi(), 1.0);
  const auto entry = [](double x, double f, double c) {
    return DesignArchiveEntry(Eigen::Vector2d(x, 0), Eigen::VectorXd::Constant(1, f), Eigen::VectorXd::Constant(1, c));
  };
  updater.visit(entry(0, 2.0, 1.5));  // psi 0.5
  updater.visit(entry(1, 1.0, 0.5));  // psi 0
  // Has two objectives and is skipped. If it counted, the mean would no longer be 0.5 / 2 = 0.25.
  updater.visit(DesignArchiveEntry(Eigen::Vector2d(2, 0), Eigen::Vector2d(0, 0), Eigen::VectorXd::Zero(1)));
  EXPECT_EQ(updater.meanPsi(), 0.25);
  // The second pair, stored as (0.99, 0), dominates the first one's (1.99, 0.25).
  ASSERT_EQ(filter->tree()->size(), 1);
  EXPECT_EQ(filter->tree()->root()->x, (std::vector<double>{1, 0}));
}

// Sets the two history factors, leaves the box sizes at their defaults, and then checks the
// helpers that need no filter.
TEST(LSBOFilter, BoxPoliciesAndUtilities) {
  static const auto registry = std::make_shared<const Registry>(ProbabilityImprovement::registerOptions);
  auto options = std::make_shared<OptionsList>(registry);
  const std::string p = ProbabilityImprovement::kPrefix;
  options->setValue(p + "box_reduction_factor", 0.5);
  options->setValue(p + "box_half_history_reduction_factor", 0.8);
  const ProbabilityImprovement pi(options);

  // A history of 2 is treated as 4, so k = 2 is the halfway point with 0.8 and k = 4 the end with
  // 0.5. A k of -3 counts as 0, and 20 is cut to 10.
  const struct {
    int k, N;
    double factor;
  } schedule[] = {{0, 10, 1.0}, {5, 10, 0.8}, {10, 10, 0.5}, {20, 10, 0.5}, {-3, 10, 1.0}, {2, 2, 0.8}, {4, 2, 0.5}};
  for (const auto& s : schedule) EXPECT_NEAR(pi.boxReductionSchedule(s.k, s.N), s.factor, 1e-15) << s.k << " " << s.N;

  // Defaults: reduction 0.75, enhancement 1.1, sizes within [0.001, 0.2].
  const struct {
    // The maximal policies apply the factor twice: 0.1 · 0.75² = 0.05625 and 0.1 · 1.1² = 0.121.
    // Enlarging 0.19 would give 0.209 and is capped at 0.2.
    int policy;
    double size, want;
  } boxes[] = {{ProbabilityImprovement::INTACT, 0.1, 0.1},
               {ProbabilityImprovement::REDUCE, 0.1, 0.075},
               {ProbabilityImprovement::MAXIMAL_REDUCE, 0.1, 0.05625},
               {ProbabilityImprovement::REDUCE, 0.001, 0.001},
               {ProbabilityImprovement::ENLARGE, 0.1, 0.11},
               {ProbabilityImprovement::MAXIMAL_ENLARGE, 0.1, 0.121},
               {ProbabilityImprovement::ENLARGE, 0.19, 0.2}};
  for (const auto& b : boxes) EXPECT_NEAR(pi.lsboBoxSize(b.policy, b.size), b.want, 1e-15) << b.policy;
  EXPECT_EQ(ProbabilityImprovement::boxPolicyName(2), "MAXIMAL_REDUCE");
  EXPECT_EQ(ProbabilityImprovement::boxPolicyName(5), "");
  EXPECT_EQ(ProbabilityImprovement::boxPolicyName(-1), "");
  // Caught by hand to compare the message, which ends after the colon because policy 5 has no
  // name; FAIL covers the case that nothing is thrown.
  try {
    pi.lsboBoxSize(5, 0.1);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(std::string(e.what()), "Unknown box treatment policy: ");
  }

  // Batch sizes 0 and -2 count as 1, of which any number is a multiple, so 3 and 7 come back
  // unchanged. Rounding 3 down gives one full batch, 4.
  const struct {
    int a, b;
    bool down;
    int want;
  } rounds[] = {{10, 4, false, 12}, {10, 4, true, 8}, {12, 4, false, 12}, {12, 4, true, 12},
                {3, 4, true, 4},    {3, 0, false, 3}, {7, -2, true, 7}};
  for (const auto& r : rounds) EXPECT_EQ(ProbabilityImprovement::roundToBatch(r.a, r.b, r.down), r.want) << r.a;

  const double values[] = {1, kNaN, 3, 4e38, 5};
  const unsigned mask[] = {1, 0, 1, 0, 1};
  double out[5] = {0, 0, 0, 0, 0};
  // The mask leaves out NaN and 4e38, which is above the single precision range, so the check
  // succeeds. Packing starts at index 1, and the slots 0 and 4 keep their zeros.
  EXPECT_TRUE(ProbabilityImprovement::extractMaskedValues(5, values, mask, out, 1));
  EXPECT_EQ(std::vector<double>(out, out + 5), (std::vector<double>{0, 1, 3, 5, 0}));
  const unsigned all[] = {1, 1, 1, 1, 1};
  EXPECT_FALSE(ProbabilityImprovement::extractMaskedValues(5, values, all, nullptr, 0));

  // Works on the raw numbers of the statuses, so renumbering the enumeration can break this test
  // as well as a change in the switch.
  for (int s = 0; s <= 12; ++s) {
    const bool terminal = s == 4 || s == 6 || s == 7 || s == 8 || s == 10;
    EXPECT_EQ(isTerminalStatus(EnumWrapper<OptimizerStatusEnum>(OptimizerStatusEnum(s))), terminal) << s;
  }
}

TEST(LSBOFilter, BoxActivity) {
  // The inner box has width 1 in both coordinates, so the tolerance of 1e-3 gives a band of 0.001
  // at the faces; 0.9995 is 0.0005 from its face and lies within it. The boxes share the lower
  // face of the first coordinate, and touching that one must not count.
  const Eigen::Vector2d innerLower(0, 0), innerUpper(1, 1), outerLower(0, -5), outerUpper(5, 5);
  const struct {
    Eigen::Vector2d x;
    bool active;
  } cases[] = {{{0.5, 0.5}, false},    // inside, away from every face
               {{0.0, 0.5}, false},    // on a face the outer box shares
               {{0.5, 0.9995}, true},  // within 1e-3 of an inner face with room outside
               {{0.9995, 0.5}, true},
               {{0.5, 2.0}, true}};  // outside the inner box
  for (const auto& c : cases) {
    EXPECT_EQ(ProbabilityImprovement::boxActivity(c.x, innerLower, innerUpper, outerLower, outerUpper, 1e-3, nullptr,
                                                  nullptr),
              c.active)
        << c.x.transpose();
  }
}

}  // namespace
}  // namespace qx::opt
