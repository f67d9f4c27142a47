// Tests of the archive entry's statistics, comparison and print-out, and of the answers of
// its reduction problem assembled from the evaluations it met (no nested solve here).

#include "opt/rdo/RDOArchiveEntry.h"

#include "opt/common/OptException.h"
#include "opt/rdo/RDOTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <sstream>
#include <vector>

namespace qx {
namespace opt {
namespace {

using testing::vec;
const double kInf = testing::kRDOInfinity;

// The thresholds take their length from the lower bounds, so both bound vectors must be equally
// long; two empty vectors give an entry without expensive constraints.
std::shared_ptr<RDOConstraintsData> expensive(std::vector<double> lower, std::vector<double> upper) {
  const std::vector<double> thresholds(lower.size(), 0.0);
  return std::make_shared<RDOConstraintsData>(lower, upper, 0.0, thresholds, 0.1, 0.01);
}

std::shared_ptr<RDOArchiveEntryConfig> entryConfig() {
  // Built without options: the reductions here never reach a nested solve.
  return std::make_shared<RDOArchiveEntryConfig>(nullptr);
}

// An entry with one expensive objective and no constraints, holding the given samples.
std::shared_ptr<RDOArchiveEntry> objectiveEntry(std::initializer_list<double> samples, Eigen::VectorXd cheapF = {},
                                                Eigen::VectorXd cheapFU = {}) {
  // The samples go in through the entry's shared sample object after construction, so the
  // statistics have to follow the current sample, not values taken when the entry was built.
  auto entry =
      std::make_shared<RDOArchiveEntry>(vec({0.5, 0.25}), cheapF, cheapFU, Eigen::VectorXd(), Eigen::VectorXd(),
                                        expensive({}, {}), 1, false, nullptr, entryConfig());
  // The constraint part of a sample stays empty to match the empty bounds passed above.
  for (double s : samples) entry->sample()->addSample(vec({s}), Eigen::VectorXd());
  return entry;
}

TEST(RDOArchiveEntry, CheapViolationsAndTheirUncertainties) {
  // With a tolerance of 0 each psi is the bare relative violation: 6 exceeds 5 by 1, scaled by 5
  // to 0.2, and -0.5 misses the lower bound 0 by 0.5, scaled by 1 to 0.5.
  auto cheap = std::make_shared<CheapConstraintsData>(std::vector<double>{-2, 0}, std::vector<double>{5, kInf}, 0.0);
  RDOArchiveEntry entry(vec({1}), Eigen::VectorXd(), Eigen::VectorXd(), vec({6, -0.5}), vec({1, 0.3}),
                        expensive({}, {}), 0, false, cheap, entryConfig());
  const Eigen::VectorXd psi = entry.cheapPsi();
  EXPECT_NEAR(psi[0], 0.2, 1e-15);
  EXPECT_NEAR(psi[1], 0.5, 1e-15);
  // 6 lies above [−2, 5]: the upper term attains the maximum and its normalizer 5 scales.
  const Eigen::VectorXd u = entry.cheapPsiUncertainties();
  EXPECT_NEAR(u[0], 0.2, 1e-15);
  EXPECT_NEAR(u[1], 0.3, 1e-15);
  // The total is the largest violation and not a sum: 0.5 of the second constraint beats 0.2, and
  // 0.3 is the uncertainty of that same constraint.
  EXPECT_NEAR(entry.totalPsi(false), 0.5, 1e-15);
  EXPECT_NEAR(entry.totalPsiUncertainty(false), 0.3, 1e-15);
  EXPECT_EQ(entry.psiValues(false).size(), 2);
  // Cheap constraint values without their bounds data are already refused by the constructor.
  EXPECT_THROW(RDOArchiveEntry(vec({1}), Eigen::VectorXd(), Eigen::VectorXd(), vec({6}), vec({1}), expensive({}, {}), 0,
                               false, nullptr, entryConfig()),
               Exception);
}

TEST(RDOArchiveEntry, StatisticsOfExpensiveAndCheapResponses) {
  auto cheap = std::make_shared<CheapConstraintsData>(std::vector<double>{0}, std::vector<double>{1}, 0.0);
  RDOArchiveEntry entry(vec({1, 2}), vec({7}), vec({0.1}), vec({0.5}), vec({0.01}), expensive({0}, {2}), 1, false,
                        cheap, entryConfig());
  entry.sample()->addSample(vec({1}), vec({1.5}));
  entry.sample()->addSample(vec({3}), vec({2.5}));
  EXPECT_EQ(entry.sampleSize(), 2);
  EXPECT_EQ(entry.objectiveValues(), vec({2, 7}));
  // Both samples lie 1 from the mean 2, so the mean square deviation is 1; divided by the two
  // samples it is 0.5, whose root is 0.7071. The cheap uncertainty passes through unchanged.
  EXPECT_NEAR(entry.objectiveErrors()[0], 0.7071067811865475, 1e-15);
  EXPECT_EQ(entry.objectiveErrors()[1], 0.1);
  EXPECT_EQ(entry.constraintValues(false), vec({2, 0.5}));
  // The box spans the expensive responses alone, objective first and then constraint; the cheap
  // values 7 and 0.5 have no part in it.
  EXPECT_EQ(entry.sampleLowerBounds(), vec({1, 1.5}));
  EXPECT_EQ(entry.sampleUpperBounds(), vec({3, 2.5}));
  // The expensive mean 2 is at its upper bound: a violation of 0 less the tolerance 2⁻²³.
  const double tol = 1.1920928955078125e-7;
  EXPECT_NEAR(entry.psiValues(false)[0], -tol, 1e-15);
  // The cheap value 0.5 lies 0.5 inside [0, 1], so the expensive constraint, which sits at its
  // bound, gives the larger psi and decides the total and its uncertainty.
  EXPECT_NEAR(entry.psiValues(false)[1], -0.5, 1e-15);
  EXPECT_NEAR(entry.totalPsi(false), -tol, 1e-15);
  // Leave-one-out means 2.5 and 1.5: violations 0.25 and -0.25.
  EXPECT_NEAR(entry.psiUncertainties(false)[0], 0.25, 1e-15);
  EXPECT_NEAR(entry.totalPsiUncertainty(false), 0.25, 1e-15);
}

TEST(RDOArchiveEntry, Comparison) {
  const auto a = objectiveEntry({1, 2}, vec({0}), vec({0}));
  const auto b = objectiveEntry({0.5, 1.5}, vec({1}), vec({0}));
  const auto c = objectiveEntry({1, 2}, vec({0}), vec({0}));
  EXPECT_FALSE(a->isBetterThan(*b));  // (1.5, 0) against (1, 1): incomparable
  EXPECT_FALSE(b->isBetterThan(*a));
  EXPECT_FALSE(a->isBetterThan(*c));  // equal vectors
  EXPECT_FALSE(c->isBetterThan(*a));
  // The means are 1.5 and 3.5 while the cheap objectives tie at 0, so one strictly smaller
  // component is enough for dominance.
  const auto d = objectiveEntry({3, 4}, vec({0}), vec({0}));
  EXPECT_TRUE(a->isBetterThan(*d));
  EXPECT_FALSE(d->isBetterThan(*a));

  // Feasibility first, then less violation.
  auto cheap = std::make_shared<CheapConstraintsData>(std::vector<double>{0}, std::vector<double>{1}, 0.0);
  auto constrained = [&](double f, double c) {
    return RDOArchiveEntry(vec({0}), vec({f}), vec({0}), vec({c}), vec({0}), expensive({}, {}), 0, false, cheap,
                           entryConfig());
  };
  // The relative violations of 1.5 and 3 against the upper bound 1 are 0.5 and 2. The feasible
  // entry has the worst objective, 10, which shows that feasibility is compared before objectives.
  const auto feasibleWorse = constrained(10, 0.5), infeasible = constrained(0, 1.5), moreInfeasible = constrained(0, 3);
  EXPECT_TRUE(feasibleWorse.isBetterThan(infeasible));
  EXPECT_FALSE(infeasible.isBetterThan(feasibleWorse));
  EXPECT_TRUE(infeasible.isBetterThan(moreInfeasible));
  EXPECT_FALSE(moreInfeasible.isBetterThan(infeasible));
  // Both entries are feasible with the same constraint value, so the objectives 1 and 10 decide.
  EXPECT_TRUE(constrained(1, 0.5).isBetterThan(feasibleWorse));
  // Without objectives the smaller violation wins among feasible entries.
  auto noObjective = [&](double c) {
    return RDOArchiveEntry(vec({0}), Eigen::VectorXd(), Eigen::VectorXd(), vec({c}), vec({0}), expensive({}, {}), 0,
                           false, cheap, entryConfig());
  };
  // The values 0.5 and 0.9 give psi of -0.5 and -0.1, so the entry deeper inside the bounds wins.
  EXPECT_TRUE(noObjective(0.5).isBetterThan(noObjective(0.9)));
  EXPECT_FALSE(noObjective(0.9).isBetterThan(noObjective(0.5)));
}

TEST(RDOArchiveEntry, PrintOut) {
  // Without cheap responses and constraints their sections must vanish from the text. The two
  // design variables print as an Eigen column, which pads 0.5 to the width of 0.25 and breaks the
  // line between them.
  const auto plain = objectiveEntry({1, 3});
  std::ostringstream text;
  text << *plain;
  EXPECT_EQ(text.str(),
            "    Sample size:   2\n"
            "    Design:         0.5\n0.25\n"
            "    Expensive F:   2 [0.707107]  \n");
  auto cheap = std::make_shared<CheapConstraintsData>(std::vector<double>{-2}, std::vector<double>{5}, 0.0);
  // An entry without samples must still print: its size is 0, the expensive part is left out, and
  // psi is (6 - 5) / 5 with uncertainty 1 / 5.
  RDOArchiveEntry constrained(vec({1}), vec({4}), vec({0.5}), vec({6}), vec({1}), expensive({}, {}), 0, false, cheap,
                              entryConfig());
  std::ostringstream other;
  other << constrained;
  EXPECT_EQ(other.str(),
            "    Sample size:   0\n"
            "    Design:        1\n"
            "    Cheap F:       4 [0.5]  \n"
            "    Cheap Psi:     0.2 [0.2]  \n"
            "    Total Psi:     0.2 [0.2]\n");
}

TEST(RDOArchiveEntry, NominalReductionsNeedNoNestedSolve) {
  // The objective vector is (2, 5), the sample mean followed by the cheap value, so the two
  // reductions below return its first and second component.
  const auto entry = objectiveEntry({1, 3}, vec({5}), vec({0}));
  const auto second = makeAnchorReduction(1, 2);
  EXPECT_EQ(entry->nominalObjectiveReduction(makeAnchorReduction(0, 2)), 2);
  EXPECT_EQ(entry->nominalObjectiveReduction(second), 5);
  auto cheapOnly =
      std::make_shared<RDOArchiveEntry>(vec({0}), vec({5, 6}), vec({0, 0}), Eigen::VectorXd(), Eigen::VectorXd(),
                                        expensive({}, {}), 0, false, nullptr, entryConfig());
  // With no expensive response there is no box to search, so the lower reduction equals the cheap
  // value 6 and works without solver options.
  EXPECT_EQ(cheapOnly->lowerObjectiveReduction(makeAnchorReduction(1, 2)), 6);
  EXPECT_THROW(entry->nominalObjectiveReduction(nullptr), Exception);
}

TEST(RDOArchiveEntry, ReductorAnswersFromItsBestEvaluations) {
  const auto entry = objectiveEntry({1, 2, 3});
  const auto anchor = makeAnchorReduction(0, 1);
  const RDOArchiveEntryConfig config(nullptr);
  using Reductor = RDOArchiveEntry::RateFunctionReductor;

  // This mode evaluates the negated reduction, and result() has to turn the sign back to report 3
  // and not -3.
  Reductor maximise(entry.get(), RDOArchiveEntry::MAXIMIZE_OBJECTIVE, 0, anchor, 0, nullptr, config);
  EXPECT_EQ(maximise.variablesCount(), 1);
  EXPECT_EQ(maximise.constraintsCount(), 0);
  double lo, hi, x0, f;
  maximise.defineBounds(&lo, &hi);
  EXPECT_EQ(lo, 1);
  EXPECT_EQ(hi, 3);
  EXPECT_TRUE(maximise.defineInitialGuess(&x0));
  EXPECT_EQ(x0, 2);
  // Before any evaluation: the centre of the box.
  EXPECT_EQ(maximise.result(), 2);
  // The point 3.5 comes last so that f shows its NaN; it would also beat 3 if it were recorded, so
  // the result below proves that it was skipped.
  for (double y : {1.5, 3.0, 2.5, 3.5}) maximise.evaluateObjectives(&y, &f, nullptr, nullptr);
  EXPECT_TRUE(std::isnan(f));  // 3.5 lies outside the samples' hull
  EXPECT_EQ(maximise.result(), 3);

  // A rate at a level the box cannot reach: the penalty of the least-violating point.
  Reductor unreachable(entry.get(), RDOArchiveEntry::OBJECTIVE_RATE, 10, anchor, 0, nullptr, config);
  ASSERT_EQ(unreachable.constraintsCount(), 1);
  double c;
  // The misses of level 10 are 9, 7 and 8. The closest point 3 is neither first nor last, so the
  // reductor must keep the best one and not the latest; c holds the signed miss of the last call.
  for (double y : {1.0, 3.0, 2.0}) unreachable.evaluateConstraints(&y, &c, nullptr, nullptr);
  EXPECT_EQ(c, 2.0 - 10);
  // The nearest point 3 to the level lies 1 from the mean 2: 1 / (2⁻²³ · 2).
  EXPECT_NEAR(unreachable.result(), 1 / (1.1920928955078125e-7 * 2), 1e-6);

  // A reachable level: the rate of the sample at it.
  const auto coin = objectiveEntry({0, 1});
  // For samples 0 and 1 the rate at mean 0.75 is the relative entropy of the weights (0.25, 0.75)
  // to (0.5, 0.5), about 0.1308.
  Reductor rate(coin.get(), RDOArchiveEntry::OBJECTIVE_RATE, 0.75, anchor, 0, nullptr, config);
  double y = 0.75;
  // Evaluating the constraint alone is enough for the rate to be recorded, because the point meets
  // the level.
  rate.evaluateConstraints(&y, &c, nullptr, nullptr);
  EXPECT_EQ(c, 0.0);
  EXPECT_NEAR(rate.result(), 0.75 * std::log(1.5) + 0.25 * std::log(0.5), 1e-8);

  // The constructor accepts an unknown mode; the error appears only when a value is needed, also
  // in result(), which has no recorded value to fall back on.
  Reductor unknown(entry.get(), 9, 0, anchor, 0, nullptr, config);
  EXPECT_THROW(unknown.evaluateObjectives(&y, &f, nullptr, nullptr), Exception);
  EXPECT_THROW(unknown.result(), Exception);
}

}  // namespace
}  // namespace opt
}  // namespace qx
