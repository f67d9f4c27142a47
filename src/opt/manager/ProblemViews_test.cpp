/*
 * Pins down what three views show of the problem they wrap: one hides the objectives, one replaces
 * them or declares them expensive for designs of experiments, and one declares a single response
 * expensive. The tests drive a view from the solver's side and check both ends, namely the values
 * handed back and what reached the wrapped problem or the progress sink. Some also count objective
 * evaluations, because a view may have to answer without making any. The problems have two
 * variables and often use the sum of squares, so results can be worked out by hand: (1, 2) gives 1
 * + 4 = 5.
 */
#include "opt/manager/EmulateExpensiveProblem.h"
#include "opt/manager/Problem2CSP.h"
#include "opt/manager/ProblemViewsTestSupport.h"

#include "opt/common/Numerics.h"
#include "opt/common/OptException.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

namespace qx::opt {
namespace {

using testing::RecordingProgress;
using testing::TableProblem;

const double kInf = std::numeric_limits<double>::infinity();

double sumOfSquares(const double* x) { return x[0] * x[0] + x[1] * x[1]; }

TEST(Problem2CSP, HidesTheObjectivesAndPassesTheConstraints) {
  auto problem = std::make_shared<TableProblem>();
  problem->objectives = {sumOfSquares, sumOfSquares, sumOfSquares};
  problem->constraints = {[](const double* x) { return x[0]; }, [](const double* x) { return -x[1]; }};
  Problem2CSP csp(problem, nullptr);
  EXPECT_EQ(csp.objectivesCount(), 0);
  EXPECT_EQ(csp.constraintsCount(), 2);
  const double x[] = {1.0, 2.0};
  double out[3] = {0, 0, 0};
  try {
    csp.evaluateObjectives(x, out, nullptr, nullptr);
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Problem2CSP has no objectives by definition");
  }
  // Zero points pass even with null index arrays; a single point is enough to throw.
  EXPECT_NO_THROW(csp.evaluateObjectivesBatch(x, nullptr, out, nullptr, 0, nullptr, nullptr));
  EXPECT_THROW(csp.evaluateObjectivesBatch(x, std::vector<int32_t>{0}.data(), out, std::vector<int32_t>{0}.data(), 1,
                                           nullptr, nullptr),
               Exception);
  try {
    csp.defineObjectivesTolerances(out);
    ADD_FAILURE();
  } catch (const std::exception& e) {
    // Caught as std::exception, so the wording is fixed here but not the exception type.
    EXPECT_STREQ(e.what(), "Functions tolerances requested for CSP problem - fatal logic error!");
  }
  csp.evaluateConstraints(x, out, nullptr, nullptr);
  EXPECT_EQ(out[0], 1.0);
  EXPECT_EQ(out[1], -2.0);
  // The refused calls and the constraint evaluation must not have touched the wrapped objectives.
  EXPECT_EQ(problem->objectiveEvaluations, 0);
}

TEST(Problem2CSP, RelaysReportsWithTheWrappedObjectivesAtTheDesigns) {
  auto problem = std::make_shared<TableProblem>();
  problem->objectives = {sumOfSquares, [](const double* x) { return x[0] - x[1]; }};
  auto progress = std::make_shared<RecordingProgress>();
  Problem2CSP csp(problem, progress);
  const double a[] = {1.0, 2.0}, b[] = {3.0, 0.0};
  const DesignVectorRef xs[] = {{2, a, nullptr}, {2, b, nullptr}};
  // The solver sees no objectives and so reports none; the view evaluates the wrapped ones at each
  // design. (1, 2) gives 5 and 1 - 2 = -1, (3, 0) gives 9 and 3.
  csp.reportIntermediateResults(-1, 2, nullptr, xs, nullptr, nullptr, nullptr);
  ASSERT_EQ(progress->reports.size(), 1u);
  const auto& r = progress->reports[0];
  EXPECT_EQ(r.count, 2);
  ASSERT_EQ(r.objectives.size(), 2u);
  EXPECT_EQ(r.objectives[0], (std::vector<double>{5.0, -1.0}));
  EXPECT_EQ(r.objectives[1], (std::vector<double>{9.0, 3.0}));
  EXPECT_FALSE(csp.watch(true, true));
  // The first argument arrives as given, but the second arrives as false although true was passed.
  EXPECT_EQ(progress->watches.back(), std::make_pair(true, false));

  Problem2CSP silent(problem, nullptr);
  // Without a sink the view answers true by itself and drops reports.
  EXPECT_TRUE(silent.watch(false, false));
  EXPECT_NO_THROW(silent.reportIntermediateResults(-1, 2, nullptr, xs, nullptr, nullptr, nullptr));
}

TEST(Problem2CSP, WritesNoMoreGuessesThanTheCountItGave) {
  auto problem = std::make_shared<TableProblem>();
  problem->objectives = {sumOfSquares};
  problem->constraints = {sumOfSquares};
  problem->guessDesigns = {{1.0, 1.0}, {2.0, 2.0}};
  problem->guessObjectives = {{2.0}, {8.0}};
  Problem2CSP csp(problem, nullptr);
  ASSERT_EQ(csp.defineInitialGuesses(nullptr, nullptr, nullptr), 2u);
  problem->guessDesigns.push_back({3.0, 3.0});  // the wrapped problem grows in between
  problem->guessObjectives.push_back({18.0});
  // x and c have room for a third guess, filled with -1, so a view that followed the grown list
  // would be seen overwriting it.
  std::vector<double> x(4 + 2, -1.0), c(2 + 1, -1.0), f(2, -1.0);
  EXPECT_EQ(csp.defineInitialGuesses(x.data(), f.data(), c.data()), 2u);
  EXPECT_EQ(x, (std::vector<double>{1.0, 1.0, 2.0, 2.0, -1.0, -1.0}));
  EXPECT_EQ(c, (std::vector<double>{7.0, 7.0, -1.0}));
  EXPECT_EQ(f, (std::vector<double>{-1.0, -1.0}));  // never written
  // The wrapped problem did get a buffer for its objectives. It cannot have been the caller's f,
  // which still holds -1, so the view has to provide one of its own.
  EXPECT_TRUE(problem->objectivesBufferSeen);
}

TEST(DoEProblem, RegularDesignsSeeOneQuadraticExpensiveObjective) {
  auto bare = std::make_shared<TableProblem>();
  // Nothing is wrapped that could serve as an objective, yet the view shows one: the sum of
  // squares, 5 at (1, 2) and 0 at the origin.
  DoEProblem doe(bare, nullptr, REGULAR_DOE);
  EXPECT_EQ(doe.objectivesCount(), 1);
  int32_t linearity = -1, cost = -1;
  doe.defineObjectivesLinearity(&linearity);
  doe.defineObjectivesCosts(&cost);
  EXPECT_EQ(linearity, ExternalUserProblemEnums::QUADRATIC);
  EXPECT_EQ(cost, ExternalUserProblemEnums::EXPENSIVE);
  const double x[] = {1.0, 2.0, 0.0, 0.0};
  double f = -1.0;
  doe.evaluateObjectives(x, &f, nullptr, nullptr);
  EXPECT_EQ(f, 5.0);
  doe.evaluateObjectives(x + 2, &f, nullptr, nullptr);
  EXPECT_EQ(f, 0.0);
  EXPECT_FALSE(doe.evaluateObjectivesUncertainty(x, &f, nullptr));

  // Undefined where the wrapped objective is not finite (an infinity, or beyond ±FLT_MAX).
  auto wrapped = std::make_shared<TableProblem>();
  // Chosen by the first variable: 1 up to 1.5, 1e39 up to 2.5, infinity above. 1e39 is a finite
  // double but lies beyond the largest float, about 3.4e38, so it has to count as undefined too.
  wrapped->objectives = {[](const double* p) { return p[0] > 2.5 ? kInf : p[0] > 1.5 ? 1e39 : 1.0; }};
  wrapped->objectiveUncertainties = {0.5};
  DoEProblem regular(wrapped, nullptr, REGULAR_DOE);
  const double points[] = {1.0, 2.0, 2.0, 0.0, 3.0, 1.0};
  // The input entries are offsets in doubles, not point numbers: 0, 2 and 4 start the points (1,
  // 2), (2, 0) and (3, 1). The output entries are places in values. Each point meets another
  // branch of the wrapped objective, so the first gives 5 while the others give NaN instead of
  // their sums of squares, 4 and 10.
  const int32_t in[] = {0, 2, 4}, out[] = {0, 1, 2};
  double values[3] = {0, 0, 0};
  regular.evaluateObjectivesBatch(points, in, values, out, 3, nullptr, nullptr);
  EXPECT_EQ(values[0], 5.0);
  EXPECT_TRUE(std::isnan(values[1]));
  EXPECT_TRUE(std::isnan(values[2]));
  // Evaluates the first point twice, so the NaN left in the second slot must be replaced by 5.
  regular.evaluateObjectivesRepeated(points, values, out, nullptr, 2, nullptr);
  EXPECT_EQ(values[0], 5.0);
  EXPECT_EQ(values[1], 5.0);
  regular.evaluateObjectives(points + 4, &f, nullptr, nullptr);
  EXPECT_TRUE(std::isnan(f));
  // The stored 0.5 belongs to the wrapped objective and is not passed off as an uncertainty of the
  // artificial one.
  EXPECT_FALSE(regular.evaluateObjectivesUncertainty(points, &f, nullptr));
}

TEST(DoEProblem, RegularInitialGuessesPassMarkersOverAndFailOnOtherNaNs) {
  auto wrapped = std::make_shared<TableProblem>();
  wrapped->objectives = {sumOfSquares, sumOfSquares};
  wrapped->guessDesigns = {{1.0, 2.0}, {3.0, 1.0}, {2.0, 2.0}};
  // Three situations: both objectives marked as holes, a hole beside an ordinary NaN, and finite
  // values. Only the ordinary NaN makes its guess undefined. The other two get the sum of squares,
  // 5 and 8, whatever values were stored.
  wrapped->guessObjectives = {{holeMarker(), holeMarker()}, {holeMarker(), std::nan("")}, {1.0, 2.0}};
  DoEProblem doe(wrapped, nullptr, REGULAR_DOE);
  ASSERT_EQ(doe.defineInitialGuesses(nullptr, nullptr, nullptr), 3u);
  // One slot per guess is enough for f, because the view shows one objective. The wrapped problem
  // writes two per guess, six in all, which must not land in this buffer.
  std::vector<double> x(6), f(3, -1.0);
  EXPECT_EQ(doe.defineInitialGuesses(x.data(), f.data(), nullptr), 3u);
  EXPECT_EQ(f[0], 5.0);
  EXPECT_TRUE(std::isnan(f[1]));
  EXPECT_EQ(f[2], 8.0);
}

TEST(DoEProblem, AdaptiveDesignsKeepTheObjectivesButMakeThemExpensive) {
  auto wrapped = std::make_shared<TableProblem>();
  wrapped->objectives = {sumOfSquares, [](const double* x) { return x[1]; }};
  wrapped->objectiveLinearity = {ExternalUserProblemEnums::QUADRATIC, ExternalUserProblemEnums::LINEAR};
  wrapped->guessDesigns = {{1.0, 2.0}};
  wrapped->guessObjectives = {{5.0, 2.0}};
  // In this mode count, linearity, values and guesses stay those of the wrapped problem. Only the
  // costs differ: the wrapped problem declares 0 for both objectives.
  DoEProblem doe(wrapped, nullptr, GENERIC_ADAPTIVE_DOE);
  EXPECT_EQ(doe.objectivesCount(), 2);
  int32_t linearity[2] = {-1, -1}, costs[2] = {-1, -1};
  doe.defineObjectivesLinearity(linearity);
  doe.defineObjectivesCosts(costs);
  EXPECT_EQ(linearity[0], ExternalUserProblemEnums::QUADRATIC);
  EXPECT_EQ(linearity[1], ExternalUserProblemEnums::LINEAR);
  EXPECT_EQ(costs[0], ExternalUserProblemEnums::EXPENSIVE);
  EXPECT_EQ(costs[1], ExternalUserProblemEnums::EXPENSIVE);
  const double x[] = {1.0, 2.0};
  double f[2];
  doe.evaluateObjectives(x, f, nullptr, nullptr);
  EXPECT_EQ(f[0], 5.0);
  EXPECT_EQ(f[1], 2.0);
  ASSERT_EQ(doe.defineInitialGuesses(nullptr, nullptr, nullptr), 1u);
  double gx[2], gf[2] = {0, 0};
  EXPECT_EQ(doe.defineInitialGuesses(gx, gf, nullptr), 1u);
  EXPECT_EQ(gf[0], 5.0);
  EXPECT_EQ(gf[1], 2.0);
}

TEST(DoEProblem, RegularReportsWithObjectivesReachTheSinkEmpty) {
  auto wrapped = std::make_shared<TableProblem>();
  wrapped->objectives = {sumOfSquares};
  auto progress = std::make_shared<RecordingProgress>();
  DoEProblem doe(wrapped, progress, REGULAR_DOE);
  const double a[] = {1.0, 2.0}, fa[] = {5.0};
  const DesignVectorRef xs[] = {{2, a, nullptr}}, fs[] = {{1, fa, nullptr}};
  // Status 3 comes with values of the artificial objective, so the sink gets the status with a
  // count of 0 and no designs. Status 4 comes without objectives, and its design is passed on.
  doe.reportIntermediateResults(3, 1, nullptr, xs, fs, nullptr, nullptr);
  doe.reportIntermediateResults(4, 1, nullptr, xs, nullptr, nullptr, nullptr);
  ASSERT_EQ(progress->reports.size(), 2u);
  EXPECT_EQ(progress->reports[0].status, 3);
  EXPECT_EQ(progress->reports[0].count, 0);
  EXPECT_FALSE(progress->reports[0].hadDesigns);
  EXPECT_EQ(progress->reports[1].status, 4);
  EXPECT_EQ(progress->reports[1].count, 1);
  EXPECT_TRUE(progress->reports[1].hadDesigns);
  // Unlike Problem2CSP, this view does not evaluate the wrapped objectives to complete a report.
  EXPECT_EQ(wrapped->objectiveEvaluations, 0);
  doe.watch(true, true);
  // Both arguments arrive unchanged here, whereas Problem2CSP turns the second into false.
  EXPECT_EQ(progress->watches.back(), std::make_pair(true, true));
}

// Without objectives of its own the problem passes the designs on without the artificial
// objective, and over a problem whose one objective is itself the artificial objective (the
// layer of a problem without objectives, seen through a regular view of its own) with their
// values: either way a run's report of the initial designs it took in reaches the sink.
TEST(DoEProblem, RegularReportsWithoutObjectivesReachTheSink) {
  for (const bool overArtificial : {false, true}) {
    SCOPED_TRACE(overArtificial);
    auto bare = std::make_shared<TableProblem>();
    bare->constraints = {sumOfSquares};
    std::shared_ptr<UserProblemInterface> wrapped = bare;
    if (overArtificial) wrapped = std::make_shared<DoEProblem>(bare, nullptr, REGULAR_DOE);
    auto progress = std::make_shared<RecordingProgress>();
    // The last argument is set exactly when the wrapped problem is itself a regular view. It makes
    // the difference between keeping the reported values and stripping them.
    DoEProblem doe(wrapped, progress, REGULAR_DOE, overArtificial);
    ASSERT_EQ(doe.objectivesCount(), 1);
    const double a[] = {1.0, 2.0}, b[] = {0.5, 0.0}, f[] = {5.0, 0.25}, c[] = {5.0, 0.25};
    const DesignVectorRef xs[] = {{2, a, nullptr}, {2, b, nullptr}}, fs[] = {{1, f, nullptr}, {1, f + 1, nullptr}};
    const DesignVectorRef cs[] = {{1, c, nullptr}, {1, c + 1, nullptr}};
    doe.reportIntermediateResults(0, 2, nullptr, xs, fs, cs, nullptr);
    ASSERT_EQ(progress->reports.size(), 1u);
    EXPECT_EQ(progress->reports[0].count, 2);
    EXPECT_TRUE(progress->reports[0].hadDesigns);
    ASSERT_EQ(progress->reports[0].objectives.size(), 2u);
    // Over the bare problem the sink still receives one objective reference per design, but of
    // length 0. That gives two empty vectors rather than an empty list.
    EXPECT_EQ(progress->reports[0].objectives[0], overArtificial ? std::vector<double>{5.0} : std::vector<double>{});
    EXPECT_EQ(progress->reports[0].objectives[1], overArtificial ? std::vector<double>{0.25} : std::vector<double>{});
    EXPECT_EQ(bare->objectiveEvaluations, 0);
  }
}

// Emulation of an expensive response.

std::shared_ptr<TableProblem> integerProblem(std::vector<int32_t> objectiveLinearity,
                                             std::vector<int32_t> constraintLinearity) {
  auto p = std::make_shared<TableProblem>();
  p->types = {1, 0};
  // The code lists also set the number of responses, so their sizes must be read before the lists
  // are moved away below.
  for (std::size_t i = 0; i < objectiveLinearity.size(); ++i) p->objectives.push_back(sumOfSquares);
  for (std::size_t i = 0; i < constraintLinearity.size(); ++i) p->constraints.push_back(sumOfSquares);
  p->objectiveLinearity = std::move(objectiveLinearity);
  p->constraintLinearity = std::move(constraintLinearity);
  return p;
}

TEST(EmulateExpensiveProblem, DeclaresTheFirstNonlinearResponseExpensive) {
  constexpr int32_t L = ExternalUserProblemEnums::LINEAR, Q = ExternalUserProblemEnums::QUADRATIC,
                    G = ExternalUserProblemEnums::GENERIC;
  // Expected choice for each mix of codes. The nonlinear response is taken wherever it stands:
  // objective 1 for {L, G}, constraint 1 for {L} with {L, Q}. If everything is linear the choice
  // falls on objective 0, or on constraint 0 when there are no objectives.
  struct Case {
    std::vector<int32_t> objectives, constraints;
    bool isObjective;
    int32_t index;
  } cases[] = {{{L, G}, {}, true, 1}, {{L}, {L, Q}, false, 1}, {{L, L}, {}, true, 0}, {{}, {L, L, L}, false, 0}};
  for (const auto& c : cases) {
    auto problem = integerProblem(c.objectives, c.constraints);
    EmulateExpensiveProblem view(problem);
    EXPECT_EQ(view.emulatedIsObjective(), c.isObjective);
    EXPECT_EQ(view.emulatedIndex(), c.index);
    // Prefilled with -1 so that a slot the view leaves unwritten fails the comparison with 0 or 1.
    std::vector<int32_t> oc(c.objectives.size(), -1), cc(c.constraints.size(), -1);
    if (!oc.empty()) view.defineObjectivesCosts(oc.data());
    if (!cc.empty()) view.defineConstraintsCosts(cc.data());
    for (std::size_t i = 0; i < oc.size(); ++i) EXPECT_EQ(oc[i], c.isObjective && int32_t(i) == c.index ? 1 : 0);
    for (std::size_t i = 0; i < cc.size(); ++i) EXPECT_EQ(cc[i], !c.isObjective && int32_t(i) == c.index ? 1 : 0);
  }
}

TEST(EmulateExpensiveProblem, RefusesUnboundedThenNonIntegerProblems) {
  // Turns the outcome of the construction into text. The InvalidProblem handler stands first and
  // adds a prefix, so the two kinds of refusal can be told apart by the string alone.
  const auto message = [](std::shared_ptr<TableProblem> p) -> std::string {
    try {
      EmulateExpensiveProblem view(std::move(p));
    } catch (const InvalidProblem& e) {
      return std::string("invalid: ") + e.what();
    } catch (const Exception& e) {
      return e.what();
    }
    return "(nothing)";
  };
  auto p = integerProblem({ExternalUserProblemEnums::GENERIC}, {});
  // About -3.4e38, the edge of the float range, already counts as unbounded, while the -1e30 set
  // next does not. One such bound on one variable is enough.
  p->lower[1] = -3.4028234663852886e38;
  EXPECT_EQ(message(p), "invalid: Unbounded design variables are NOT supported");
  p->lower[1] = -1e30;
  p->upper[0] = 1e300;
  p->types = {0, 0};  // the bounds are checked first
  EXPECT_EQ(message(p), "invalid: Unbounded design variables are NOT supported");
  p->upper[0] = 1e30;
  EXPECT_EQ(message(p), "Invalid usage: expecting to see INTEGER variables");
  // A single integer variable suffices, and it need not be the first.
  p->types = {0, 1};
  EXPECT_EQ(message(p), "(nothing)");
}

TEST(EmulateExpensiveProblem, ReportsUncertaintiesOfGenericResponsesOnly) {
  auto p = integerProblem({ExternalUserProblemEnums::QUADRATIC, ExternalUserProblemEnums::GENERIC}, {});
  EmulateExpensiveProblem view(p);
  const double x[] = {1.0, 1.0};
  double out[2];
  // The quadratic objective's 0.3 comes out as 0, while the generic one keeps its 0.2.
  p->objectiveUncertainties = {0.3, 0.2};
  EXPECT_TRUE(view.evaluateObjectivesUncertainty(x, out, nullptr));
  EXPECT_EQ(out[0], 0.0);
  EXPECT_EQ(out[1], 0.2);
  // The only uncertainty left belongs to the quadratic objective. After filtering nothing remains,
  // so the answer is false although the wrapped problem said true.
  p->objectiveUncertainties = {0.3, 0.0};
  EXPECT_FALSE(view.evaluateObjectivesUncertainty(x, out, nullptr));
  EXPECT_TRUE(view.evaluateObjectivesUncertainty(nullptr, nullptr, nullptr));  // no point: unfiltered
  int32_t uncertain[2];
  view.defineObjectivesUncertainties(uncertain);
  // The wrapped problem declares 1 for both, so this 0 is the view's doing.
  EXPECT_EQ(uncertain[0], 0);
  EXPECT_EQ(uncertain[1], 1);
}

}  // namespace
}  // namespace qx::opt
