// Tests of the default bodies of the user-problem interfaces.

#include "opt/common/UserProblemInterface.h"

#include "opt/common/CommonTestSupport.h"
#include "opt/common/Numerics.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace qx {
namespace opt {
namespace {

using testing::whatOf;

// Counts its advances.
struct CountingIterator : SampleIteratorInterface {
  // The tests keep their own pointer to the iterator and read this count after a run to see how
  // often the default bodies moved the sample on.
  int advances = 0;
  void advance() override { ++advances; }
  // The copy starts again at 0 instead of taking over the count, so a count read from the original
  // covers only calls made on that very object.
  std::shared_ptr<SampleIteratorInterface> clone() const override { return std::make_shared<CountingIterator>(); }
};

// Overrides only the counts, the types and the evaluation of its objectives: f = (sum of x,
// evaluation number).
struct Problem : UserProblemInterface {
  // Matches the three-entry arrays of the tests. Setting it to 0 turns the questions about
  // variables into errors.
  int32_t n = 3;
  int32_t m = 1;
  // Empty selects the base body. Otherwise it needs one entry per variable, because the override
  // writes exactly types.size() values.
  std::vector<int32_t> types;
  bool relaxed = false;
  int evaluations = 0;
  // Kept for comparing addresses only; the pointers are not dereferenced and own nothing.
  std::vector<SampleIteratorInterface*> samplesSeen;

  int32_t variablesCount() override { return n; }
  int32_t objectivesCount() override { return m; }
  bool isIntegerRelaxed() override { return relaxed; }
  void defineVariablesTypes(int32_t* out) override {
    // Forwarding keeps the inherited default reachable through the override, so one struct serves
    // both for testing that default and for setting types by hand.
    if (types.empty()) return UserProblemInterface::defineVariablesTypes(out);
    for (size_t i = 0; i < types.size(); ++i) out[i] = types[i];
  }
  // Writes two values per call whatever m says, so the output offsets handed in by the tests are
  // two apart. Only the first two coordinates of x count.
  void evaluateObjectives(const double* x, double* out, const int32_t*, SampleIteratorPtr sample) override {
    out[0] = x[0] + x[1];
    // Incremented before it is written: the first evaluation reports 1, which lets the output show
    // the order in which the points were evaluated.
    out[1] = ++evaluations;
    samplesSeen.push_back(sample.get());
  }
};

TEST(UserProblemDefaults, DescribeAContinuousUnboundedProblemWithoutConstraints) {
  Problem p;
  // The arrays start at 9, a value no default gives, so an entry that the default body left
  // unwritten would fail the comparison with 0.
  std::vector<int32_t> types(3, 9);
  std::vector<double> resolution(3, 9), tolerance(3, 9), lower(3), upper(3);
  p.defineVariablesTypes(types.data());
  p.defineVariablesResolution(resolution.data());
  p.defineVariablesTolerance(tolerance.data());
  p.defineBounds(lower.data(), upper.data());
  EXPECT_EQ(types, (std::vector<int32_t>{0, 0, 0}));
  EXPECT_EQ(resolution, (std::vector<double>{0, 0, 0}));
  EXPECT_EQ(tolerance, (std::vector<double>{0, 0, 0}));
  // The default bounds are the largest finite float widened to double, not an infinity.
  EXPECT_EQ(lower, std::vector<double>(3, -3.4028234663852886e38));
  EXPECT_EQ(upper, std::vector<double>(3, 3.4028234663852886e38));
  EXPECT_FALSE(p.isIntegerRelaxed());
  double guess = 7;
  EXPECT_FALSE(p.defineInitialGuess(&guess));
  // Refusing to give a guess must also leave the caller's buffer as it was.
  EXPECT_EQ(guess, 7);
  // With null arrays this is only a question for the number of guesses, and it is answered with 0.
  // The same call with a real first array throws, as the test of the error texts shows.
  EXPECT_EQ(p.defineInitialGuesses(nullptr, nullptr, nullptr), 0u);
  EXPECT_FALSE(p.initialSampleIterator());
  EXPECT_TRUE(p.querySupport());
  EXPECT_FALSE(p.evaluateObjectivesUncertainty(nullptr, nullptr, nullptr));
  EXPECT_FALSE(p.evaluateConstraintsUncertainty(nullptr, nullptr, nullptr));

  // With m = 1 each objective array has a single entry, so the address of a scalar is enough.
  double objectiveTolerance = 9;
  int32_t linearity = 9, cost = 9, uncertain = 9;
  p.defineObjectivesTolerances(&objectiveTolerance);
  p.defineObjectivesLinearity(&linearity);
  p.defineObjectivesCosts(&cost);
  p.defineObjectivesUncertainties(&uncertain);
  EXPECT_EQ(objectiveTolerance, 0.0);
  EXPECT_EQ(linearity, ExternalUserProblemEnums::GENERIC);
  EXPECT_EQ(cost, ExternalUserProblemEnums::CHEAP);
  EXPECT_EQ(uncertain, 0);
  EXPECT_EQ(p.constraintsCount(), 0);

  // Preset to 5 to prove that the default writes the count itself. All the other arguments are
  // null, so the body must get by without touching them.
  int32_t nonZeros = 5;
  p.evaluateObjectivesGradients(nullptr, &nonZeros, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(nonZeros, 0);
  nonZeros = 5;
  p.evaluateConstraintsGradients(nullptr, &nonZeros, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(nonZeros, 0);
}

TEST(UserProblemDefaults, IntegerVariablesGetResolutionAndTolerance) {
  Problem p;
  // The resolution and tolerance defaults ask the object for its types, so setting them here
  // changes both answers: type 0 keeps 0, type 1 gets resolution 1 and tolerance 0.25.
  p.types = {0, 1, 1};
  std::vector<double> resolution(3, 9), tolerance(3, 9);
  p.defineVariablesResolution(resolution.data());
  p.defineVariablesTolerance(tolerance.data());
  EXPECT_EQ(resolution, (std::vector<double>{0, 1, 1}));
  EXPECT_EQ(tolerance, (std::vector<double>{0, 0.25, 0.25}));
  // Relaxation replaces the step of 1 by 2^-23, the float epsilon, and the tolerance then equals
  // the resolution instead of being a quarter of it.
  p.relaxed = true;
  p.defineVariablesResolution(resolution.data());
  p.defineVariablesTolerance(tolerance.data());
  EXPECT_EQ(resolution, (std::vector<double>{0, 1.1920928955078125e-7, 1.1920928955078125e-7}));
  EXPECT_EQ(tolerance, resolution);
}

TEST(UserProblemDefaults, QuestionsWithoutAnswersThrowTheirTexts) {
  // Starts with three variables, one objective and no constraints, so the constraint questions
  // fail first. The objective and variable questions fail only once m and n are set to 0 further
  // down.
  Problem p;
  double d[3];
  int32_t i[3];
  using E = std::runtime_error;
  EXPECT_EQ(whatOf<E>([&] { p.defineInitialGuesses(d, nullptr, nullptr); }),
            "By default the absence of multiple initial guesses is asserted");
  EXPECT_EQ(whatOf<E>([&] { p.steppedLevelsCount(0); }), "No stepped variables by default!");
  EXPECT_EQ(whatOf<E>([&] { p.defineSteppedLevels(0, d); }), "No stepped variables by default, hence no levels!");
  EXPECT_EQ(whatOf<E>([&] { p.evaluateConstraints(d, d, nullptr, nullptr); }),
            "By default, no constraints are defined, don't know how to evaluate them (fatal logic error)");
  EXPECT_EQ(whatOf<E>([&] { p.defineConstraintsBounds(d, d); }),
            "Constraints bounds had been asked for unconstrained problem");
  EXPECT_EQ(whatOf<E>([&] { p.defineConstraintsLinearity(i); }),
            "Constraints linearity had been asked for unconstrained problem");
  EXPECT_EQ(whatOf<E>([&] { p.defineConstraintsCosts(i); }),
            "Constraints cost had been asked for unconstrained problem");
  EXPECT_EQ(whatOf<E>([&] { p.defineConstraintsTypes(i, d); }),
            "Type of constraints had been asked for unconstrained problem");
  EXPECT_EQ(whatOf<E>([&] { p.defineConstraintsTolerances(d); }),
            "Constraints tolerances were asked for unconstrained problem");
  EXPECT_EQ(whatOf<E>([&] { p.defineConstraintsUncertainties(i); }),
            "Constraints uncertainties requested for unconstrained problem - fatal logic error!");
  // The same four questions were answered for m = 1 in the first test; the missing objectives
  // alone make them throw.
  p.m = 0;
  EXPECT_EQ(whatOf<E>([&] { p.defineObjectivesTolerances(d); }),
            "Functions tolerances requested for CSP problem - fatal logic error!");
  EXPECT_EQ(whatOf<E>([&] { p.defineObjectivesLinearity(i); }),
            "Functions linearity requested for CSP problem - fatal logic error!");
  EXPECT_EQ(whatOf<E>([&] { p.defineObjectivesCosts(i); }),
            "Functions evaluation costs requested for CSP problem - fatal logic error!");
  EXPECT_EQ(whatOf<E>([&] { p.defineObjectivesUncertainties(i); }),
            "Functions uncertainties requested for CSP problem - fatal logic error!");
  // The types are still empty here, so defineVariablesTypes reaches the base body and its check,
  // as the other three calls do.
  p.n = 0;
  for (auto ask :
       std::vector<std::function<void()>>{[&] { p.defineVariablesTypes(i); }, [&] { p.defineVariablesResolution(d); },
                                          [&] { p.defineVariablesTolerance(d); }, [&] { p.defineBounds(d, d); }}) {
    EXPECT_EQ(whatOf<E>(ask), "Problem has no design variables!");
  }
}

// A problem with constraints: the constraint-part defaults for k = 2.
struct Constrained : Problem {
  // Changing the count is enough to make the inherited constraint bodies answer instead of
  // throwing.
  int32_t constraintsCount() override { return 2; }
};

TEST(UserProblemDefaults, ConstraintPartDefaults) {
  Constrained p;
  // The two thresholds differ from each other and from 0, so a write to either one would show.
  double lower[2], upper[2], tolerances[2] = {9, 9}, thresholds[2] = {0.5, 0.7};
  int32_t types[2] = {9, 9}, linearity[2], costs[2], uncertain[2] = {9, 9};
  p.defineConstraintsBounds(lower, upper);
  p.defineConstraintsTypes(types, thresholds);
  p.defineConstraintsLinearity(linearity);
  p.defineConstraintsCosts(costs);
  p.defineConstraintsTolerances(tolerances);
  p.defineConstraintsUncertainties(uncertain);
  EXPECT_EQ(lower[1], -3.4028234663852886e38);
  EXPECT_EQ(upper[0], 3.4028234663852886e38);
  // Two untouched entries would add up to 18.
  EXPECT_EQ(types[0] + types[1], 0);
  EXPECT_EQ(thresholds[0], 0.5);  // left alone
  EXPECT_EQ(thresholds[1], 0.7);
  EXPECT_EQ(linearity[1], ExternalUserProblemEnums::GENERIC);
  EXPECT_EQ(costs[1], ExternalUserProblemEnums::CHEAP);
  EXPECT_EQ(tolerances[1], 0.0);
  EXPECT_EQ(uncertain[1], 0);
}

TEST(UserProblemDefaults, RepeatedAndBatchEvaluations) {
  Problem p;
  auto sample = std::make_shared<CountingIterator>();
  // Two points of three coordinates each, with objective sums 1 + 2 = 3 and 10 + 20 = 30.
  const double x[] = {1, 2, 0, 10, 20, 0};
  double out[6] = {0, 0, 0, 0, 0, 0};
  const int32_t offsets[] = {0, 2, 4};
  // Repetition i evaluates the same first point and writes at out + offsets[i]. The sum is 3 each
  // time while the evaluation number runs 1, 2, 3, and the sample advances once per repetition.
  p.evaluateObjectivesRepeated(x, out, offsets, sample, 3, nullptr);
  EXPECT_EQ(sample->advances, 3);
  EXPECT_EQ(std::vector<double>(out, out + 6), (std::vector<double>{3, 1, 3, 2, 3, 3}));
  // Zero repetitions evaluate nothing and leave the sample alone: both counts are still 3
  // afterwards.
  p.evaluateObjectivesRepeated(x, out, offsets, sample, 0, nullptr);
  EXPECT_EQ(p.evaluations, 3);

  const int32_t pointOffsets[] = {0, 3};
  const int32_t outOffsets[] = {0, 2};
  // Point k is read at x + pointOffsets[k] and written at out + outOffsets[k]. The numbering goes
  // on from the three repetitions, hence the pairs (3, 4) and (30, 5).
  p.evaluateObjectivesBatch(x, pointOffsets, out, outOffsets, 2, nullptr, sample);
  EXPECT_EQ(std::vector<double>(out, out + 4), (std::vector<double>{3, 4, 30, 5}));
  EXPECT_EQ(sample->advances, 3);  // every point of a batch sees the same sample
  EXPECT_EQ(p.samplesSeen.back(), sample.get());
  // Without a sample source the repetitions still run.
  p.evaluateObjectivesRepeated(x, out, offsets, nullptr, 2, nullptr);
  // Three repetitions, two batch points and two more repetitions.
  EXPECT_EQ(p.evaluations, 7);
}

// The C interface's evaluation part: fails on the evaluation number given.
struct External : ExternalUserProblemObjectivesEvaluationInterface, ExternalUserProblemConstraintsEvaluationInterface {
  // Calls are numbered from 1, so -1 matches none of them and every call succeeds.
  int failAt = -1;
  // Shared by objectives and constraints, so the numbering runs on from one kind to the other.
  int calls = 0;
  std::vector<const double*> uncertaintiesSeen;
  int evaluateObjectives(const double* x, double* out, double* uncertainties, const int32_t*,
                         SampleIteratorPtr) override {
    out[0] = x[0];
    uncertaintiesSeen.push_back(uncertainties);
    // Returns 1 for success and 0 for failure. The output is written before that, so a failing
    // call still leaves its value behind.
    return ++calls == failAt ? 0 : 1;
  }
  int evaluateConstraints(const double* x, double* out, double* uncertainties, const int32_t*,
                          SampleIteratorPtr) override {
    out[0] = -x[0];
    uncertaintiesSeen.push_back(uncertainties);
    return ++calls == failAt ? 0 : 1;
  }
};

TEST(UserProblemDefaults, ExternalEvaluationsReportWhetherEveryCallSucceeded) {
  External e;
  auto sample = std::make_shared<CountingIterator>();
  const double x[] = {1, 2, 3};
  double out[3] = {0, 0, 0}, uncertainties[3];
  const int32_t offsets[] = {0, 1, 2};
  // One array serves as point and output offsets, since each point has one coordinate and one
  // result.
  EXPECT_EQ(e.evaluateObjectivesBatch(x, offsets, out, uncertainties, offsets, 3, nullptr, sample), 1);
  EXPECT_EQ(std::vector<double>(out, out + 3), (std::vector<double>{1, 2, 3}));
  // The uncertainties move along with the output offsets: the third call gets the address two
  // entries on.
  EXPECT_EQ(e.uncertaintiesSeen[2], uncertainties + 2);
  // The batch used calls 1 to 3, so the repetitions are calls 4 to 6.
  e.failAt = 5;  // the second of three: the others still run
  // One failure makes the whole result 0, but it stops neither the remaining evaluations nor the
  // advances of the sample.
  EXPECT_EQ(e.evaluateConstraintsRepeated(x, out, offsets, sample, 3, nullptr), 0);
  EXPECT_EQ(e.calls, 6);
  EXPECT_EQ(sample->advances, 3);
  // The repeated form has no uncertainties argument and hands null to each evaluation; index 4 is
  // the fifth call.
  EXPECT_EQ(e.uncertaintiesSeen[4], nullptr);
  EXPECT_EQ(std::vector<double>(out, out + 3), (std::vector<double>{-1, -1, -1}));
  int32_t nonZeros = 4;
  // Having no gradients to offer counts as success, with zero entries reported.
  EXPECT_EQ(e.evaluateObjectivesGradients(nullptr, &nonZeros, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(nonZeros, 0);
}

}  // namespace
}  // namespace opt
}  // namespace qx
