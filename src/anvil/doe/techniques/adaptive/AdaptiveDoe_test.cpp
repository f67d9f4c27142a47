/*
 * Exercises the adaptive design technique piece by piece: seeding and stop requests, variable
 * types, bounds, the continuous and discrete problems, and the upload and validation of an initial
 * sample. A fixture wires an AdaptiveDoe to a message recorder and, on request, to a blackbox that
 * sums its inputs, so expected responses can be worked out by hand. The upload and validation
 * tests follow a fixed order: set the initial sample, build the problem, allocate the problem and
 * the result, upload, then validate. Log texts are compared together with their level, and
 * failures by exception type and full message.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "anvil/doe/techniques/TechniqueTesting.h"
#include "anvil/doe/techniques/adaptive/AdaptiveDoe.h"
#include "anvil/qx/callback/Blackbox.h"
#include "toolbox/exception/Exception.h"

namespace qv {
namespace k4core {
namespace qxdoe {
namespace {

namespace ex = qv::toolbox::exception;
using adaptive::AdaptiveProblem;
using adaptive::ContinuousProblem;
using adaptive::DiscreteProblem;
using testing::failureMessage;
using testing::Messages;
const double NaN = std::numeric_limits<double>::quiet_NaN();

// Compares representations instead of values: == is false for two NaNs even when their bits agree,
// and true for 0.0 and -0.0, whose bits differ.
bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// y = sum of the inputs (one response per copy); records each call's point count.
struct SumBlackbox : qx::Blackbox {
  uint32_t inputs, outputs;
  // One entry per call, pushed before the failure switch is looked at, so a call that throws is
  // recorded too.
  std::vector<uint64_t> calls;
  bool fail = false;
  double nanAbove = std::numeric_limits<double>::infinity();  // responses of larger sums are NaN
  SumBlackbox(uint32_t n, uint32_t m) : inputs(n), outputs(m) {}
  uint32_t defineNumberOfFunctions() override { return outputs; }
  uint32_t defineNumberOfVariables() override { return inputs; }
  // Row i starts at i * ldx in x and at i * ldf in f. The strides are counted in doubles and may
  // exceed the number of columns.
  void defineFunctions(uint64_t count, const double* x, uint64_t ldx, double* f, uint64_t ldf) override {
    calls.push_back(count);
    if (fail) throw std::runtime_error("solver crashed");
    for (uint64_t i = 0; i < count; ++i) {
      double s = 0;
      for (uint32_t j = 0; j < inputs; ++j) s += x[i * ldx + j];
      // Output k is the sum plus k, so the outputs of one point differ from each other. The
      // comparison is strict: a sum equal to nanAbove still gives a number.
      for (uint32_t k = 0; k < outputs; ++k) f[i * ldf + k] = s > nanAbove ? NaN : s + k;
    }
  }
  // Writes nothing. The fixture passes the blackbox domain to the technique itself through
  // setBlackboxBounds.
  void defineVariablesBounds(double*, double*) override {}
};

// The technique is given a raw pointer to messages. Members are destroyed in reverse order, so
// doe, declared last, goes before the recorder it logs to; keep that order.
struct Fixture {
  Messages messages;
  std::shared_ptr<SumBlackbox> blackbox;
  std::unique_ptr<AdaptiveDoe> doe;
  // The box serves both as the design domain and as the blackbox domain, so the two coincide until
  // a test replaces one of them. Option names come without the /QXDOE/ prefix, which is added
  // here.
  Fixture(const BoxDefinition& box, const std::map<std::string, std::string>& opts, bool withBlackbox,
          uint32_t outputs = 1) {
    if (withBlackbox) blackbox = std::make_shared<SumBlackbox>(static_cast<uint32_t>(box.size()), outputs);
    doe.reset(new AdaptiveDoe(blackbox));
    doe->setLogger(&messages, 0);
    for (const auto& o : opts) doe->setOption("/QXDOE/" + o.first, o.second);
    doe->setBounds(box);
    doe->setBlackboxBounds(box);
    doe->setSampleSize(10);
  }
  // Takes the same steps as AdaptiveDoe::initializeProblem but builds the continuous problem
  // whatever the variable types are, with a fixed discrete range of 20. Levels come first because
  // both the types and the bounds are derived from them.
  std::unique_ptr<AdaptiveProblem> continuousProblem() {
    const LevelsMap levels = doe->readCategoricalLevels();
    const auto types = doe->readVariablesTypes(levels);
    const BoxDefinition b = doe->initializeContinuousBounds(levels, types);
    return doe->initializeContinuousProblem(b, levels, types, 20);
  }
};

TEST(AdaptiveDoe, SeedsAndLatchesTheStop) {
  Fixture f({{0, 1}}, {{"Seed", "77"}}, false);
  f.doe->initializeRandomGenerator();
  EXPECT_EQ(f.doe->seed(), 77u);
  EXPECT_TRUE(f.messages.has(0, "Initializing Adaptive DoE with custom seed 77"));
  // An engine seeded separately with 77 must give the same first number. This shows that the seed
  // reached the generator and that initialization left no draw consumed.
  Engine reference(77);
  EXPECT_EQ(f.doe->generator()(), reference());

  Fixture r({{0, 1}}, {}, false);
  r.doe->initializeRandomGenerator();
  EXPECT_TRUE(r.messages.has(0, "Initializing Adaptive DoE with random seed " + std::to_string(r.doe->seed())));

  testing::StopAfter stop(2);  // the first answer goes on, the second stops
  f.doe->setObserver(&stop);
  EXPECT_TRUE(f.doe->continueGeneration());
  EXPECT_FALSE(f.doe->continueGeneration());
  // The third call must still refuse: once a stop has been seen, it holds for the rest of the run.
  EXPECT_FALSE(f.doe->continueGeneration());
  // Two calls were refused above, but the user must see the interruption message a single time.
  int stops = 0;
  for (const auto& m : f.messages.got) stops += m.second == "DoE generation interrupted by user." ? 1 : 0;
  EXPECT_EQ(stops, 1);
}

TEST(AdaptiveDoe, AuxiliaryLinesAndBlackboxFailures) {
  Fixture f({{0, 1}}, {}, false);
  // Auxiliary levels arrive one lower in the log: 1 becomes 0 and 2 becomes 1. The line of level 7
  // leaves no message, hence the count of two below.
  f.doe->logAuxiliary(1, "one");
  f.doe->logAuxiliary(2, "two");
  f.doe->logAuxiliary(7, "seven");
  EXPECT_TRUE(f.messages.has(0, "Aux DoE: one"));
  EXPECT_TRUE(f.messages.has(1, "Aux DoE: two"));
  EXPECT_EQ(f.messages.got.size(), 2u);
  f.doe->proceedResponseException(std::make_exception_ptr(std::runtime_error("disk full")));
  EXPECT_TRUE(
      f.messages.has(2, "DoE generation was aborted due to an error in adaptive response evaluation. disk full"));
  // The response error ends the run through the same flag as a stop request instead of being
  // thrown to the caller.
  EXPECT_TRUE(f.doe->interrupted());
  f.doe->proceedResponseException(std::make_exception_ptr(std::runtime_error("again")));
  EXPECT_EQ(f.messages.got.size(), 3u);  // dropped once the run is stopped
}

TEST(AdaptiveDoe, InitialInputsAndIdenticalRows) {
  Fixture f({{0, 1}, {0, 1}}, {}, false);
  const double x[] = {1, 2, 3, 4};
  // The arguments after the data are rows, columns and stride.
  EXPECT_TRUE(f.doe->setInitialX(x, 2, 2, 2));
  EXPECT_EQ(f.doe->initialX().rows, 2);
  const double bad[] = {1, std::numeric_limits<double>::infinity()};
  // A non-finite input is refused through the return value, not by an exception, and the sample
  // stored earlier must survive the refusal.
  EXPECT_FALSE(f.doe->setInitialX(bad, 1, 2, 2));
  EXPECT_EQ(f.doe->initialX().rows, 2);  // unchanged
  // Zero rows with a null pointer is a valid call that clears the sample.
  EXPECT_TRUE(f.doe->setInitialX(nullptr, 0, 0, 0));
  EXPECT_EQ(f.doe->initialX().rows, 0);

  linalg::Matrix m(5, 2);
  const double rows[5][2] = {{1, 2}, {0, 5}, {1, 2}, {NaN, 1}, {NaN, 1}};
  for (int r = 0; r < 5; ++r)
    for (int c = 0; c < 2; ++c) m(r, c) = rows[r][c];
  // Each entry is the index of the first row equal to that row, or the row's own index if there is
  // none before it. Row 2 repeats row 0 and gives 0. Rows 3 and 4 count as identical although NaN
  // != NaN, so row 4 gives 3.
  const linalg::IndexVector rep = AdaptiveDoe::findIdenticalRows(m);
  const std::vector<int64_t> expected = {0, 1, 0, 3, 3};
  for (int r = 0; r < 5; ++r) EXPECT_EQ(rep[r], expected[static_cast<std::size_t>(r)]);
}

TEST(AdaptiveDoe, InitialResponsesMustMatch) {
  Fixture f({{0, 1}}, {}, true, 2);
  const double x[] = {0.1, 0.2};
  f.doe->setInitialX(x, 2, 1, 1);
  const double y3[] = {1, 2, 3, 4, 5, 6};
  // The blackbox has two outputs, so three response columns are refused although the row count of
  // 2 fits the initial inputs.
  EXPECT_EQ(failureMessage<ex::WrongArgumentException>([&] { f.doe->setInitialY(y3, 2, 3, 3); }),
            "Inconsistent target function values and blackbox output dimension!");
  // Here the two columns fit, but three response rows face two initial points.
  EXPECT_EQ(failureMessage<ex::WrongArgumentException>([&] { f.doe->setInitialY(y3, 3, 2, 2); }),
            "Inconsistent initial set and target function values counts!");
  f.doe->setInitialY(y3, 2, 2, 2);
  EXPECT_EQ(f.doe->initialY()(1, 1), 4.0);
}

TEST(AdaptiveDoe, VariableTypesFromTheOptions) {
  struct Case {
    std::map<std::string, std::string> options;
    std::vector<VariableType> types;
    std::string failure;
  };
  using V = VariableType;
  // The categorical option alternates a zero-based input index with its list of levels. Levels
  // alone, or levels with the type Continuous, make an input categorical; levels with Integer are
  // a conflict, and Stepped without levels is refused. Index 4 is out of range for four inputs.
  const std::vector<Case> cases = {
      {{{"CategoricalVariables", "[0,[1,2],2,[3,4]]"}},
       {V::Categorical, V::Continuous, V::Categorical, V::Continuous},
       ""},
      {{{"CategoricalVariables", "[1,[1,2]]"}, {"VariablesType", "[Continuous, Continuous, Continuous, Continuous]"}},
       {V::Continuous, V::Categorical, V::Continuous, V::Continuous},
       ""},
      {{{"CategoricalVariables", "[1,[1,2]]"}, {"VariablesType", "[Continuous, Integer, Continuous, Continuous]"}},
       {},
       "Unconformed values of /QXDOE/CategoricalVariables and /QXDOE/VariablesType options: variable #1 marked as "
       "Integer and Categorical."},
      {{{"VariablesType", "[Continuous, Stepped, Continuous, Continuous]"}},
       {},
       "Unconformed values of /QXDOE/CategoricalVariables and /QXDOE/VariablesType options: some discrete-like "
       "variables do not have an associated list of valid values."},
      {{{"CategoricalVariables", "[4,[1,2]]"}},
       {},
       "Option /QXDOE/CategoricalVariables contains invalid index of input: 4 (the number of inputs is 4)."},
      {{{"VariablesType", "[Continuous, Continuous]"}},
       {},
       "Option /QXDOE/VariablesType contains invalid number of entries: 2 (the number of inputs is 4)."},
  };
  for (const Case& c : cases) {
    Fixture f({{0, 1}, {0, 1}, {0, 1}, {0, 1}}, c.options, false);
    // This call stands outside the failure check, so for the failing cases too the levels must be
    // read without an exception; the complaint has to come from readVariablesTypes.
    const LevelsMap levels = f.doe->readCategoricalLevels();
    if (c.failure.empty()) {
      EXPECT_EQ(f.doe->readVariablesTypes(levels), c.types);
    } else {
      EXPECT_EQ(failureMessage<ex::WrongOptionException>([&] { f.doe->readVariablesTypes(levels); }), c.failure);
    }
  }
}

TEST(AdaptiveDoe, BoundsMeetTheBlackboxDomain) {
  Fixture f({{0, 10}}, {}, true);
  f.doe->setBlackboxBounds({{2, 20}});
  const std::vector<VariableType> types = {VariableType::Continuous};
  // [0, 10] and [2, 20] overlap in [2, 10]. That is narrower than the requested domain, so the run
  // goes on with a warning, which numbers components from 1.
  EXPECT_EQ(f.doe->initializeContinuousBounds({}, types), (BoxDefinition{{2, 10}}));
  EXPECT_TRUE(f.messages.has(2,
                             "Intersection of input domain of BlackBox function and user-specified design domain "
                             "does not coincide with user-specified design domain. DoE will be generated in area "
                             "[2; 10] (component #1)"));
  f.doe->setBlackboxBounds({{20, 30}});
  EXPECT_EQ(failureMessage<ex::WrongDataException>([&] { f.doe->initializeContinuousBounds({}, types); }),
            "Intersection of input domain of black-box function and user-specified design domain is empty. DoE "
            "couldn't be generated!");
  // Reversed bounds get a message of their own instead of being reported as an empty intersection.
  f.doe->setBlackboxBounds({{3, 2}});
  EXPECT_EQ(failureMessage<ex::WrongDataException>([&] { f.doe->initializeContinuousBounds({}, types); }),
            "Some lower bounds of the design space are greater than upper bounds!");
  f.doe->setBlackboxBounds({{10, 20}});  // touching: fixed at the midpoint of the one value left
  EXPECT_EQ(f.doe->initializeContinuousBounds({}, types), (BoxDefinition{{10, 10}}));
}

TEST(AdaptiveDoe, ContinuousProblemKinds) {
  Fixture f({{0, 1}, {0.4, 0.6}, {0, 30}, {0, 24}, {0, 20}, {5, 5}},
            {{"VariablesType", "[Continuous, Integer, Integer, Stepped, Stepped, Continuous]"},
             {"CategoricalVariables",
              "[3,[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24],"
              "4,[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19]]"}},
            false);
  // The helper builds a continuous problem, so integer and stepped inputs are handled here as
  // kinds of continuous variables.
  const auto problem = f.continuousProblem();
  auto& p = static_cast<ContinuousProblem&>(*problem);
  // Input 5 has the bounds [5, 5], so it is not free; its value is kept in the base point, checked
  // below.
  ASSERT_EQ(p.freeIndices(), (std::vector<int64_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(p.freeBounds()[1], std::make_pair(0.0, 1.0));  // [0.4, 0.6] rounds to [0, 1]
  const std::vector<ContinuousProblem::VariableKind> kinds = {ContinuousProblem::Continuous, ContinuousProblem::Stepped,
                                                              ContinuousProblem::Rounded, ContinuousProblem::Rounded,
                                                              ContinuousProblem::Stepped};
  EXPECT_EQ(p.kinds(), kinds);  // 31 integers and 25 levels exceed the range of 20; 20 levels do not
  EXPECT_EQ(p.basePoint()[5], 5.0);
  EXPECT_TRUE(f.messages.has(2,
                             "User-specified design domain has some trivial dimensions (the lower bound equals to "
                             "the upper bound)"));

  Fixture fixed({{1, 1}, {2, 2}}, {}, false);
  // Fixing every input is not an error at this stage: the problem has no free variables and the
  // user gets a warning.
  EXPECT_EQ(fixed.continuousProblem()->freeVariablesCount(), 0);
  EXPECT_TRUE(fixed.messages.has(2, "User-specified design domain contains only one point"));

  // Input 0 is fixed at 1 while the initial sample holds 1 and 1.5 there, a range of 0.5. The
  // continuous problem only warns about this; the discrete problem below throws.
  Fixture traced({{1, 1}, {0, 1}}, {}, true);
  const double x[] = {1, 0.2, 1.5, 0.4};
  traced.doe->setInitialX(x, 2, 2, 2);
  traced.continuousProblem();
  EXPECT_TRUE(traced.messages.has(2,
                                  "User-specified design domain has trivial dimension #0 (the lower bound equals "
                                  "to the upper bound) while range of initial sample is 0.5 for this dimension. "
                                  "Final approximation may be unreliable."));
}

TEST(AdaptiveDoe, DiscreteProblemGridAndInitialSampleChecks) {
  Fixture f({{0, 1}, {0, 10}, {3, 3}, {0, 2.5}},
            {{"VariablesType", "[Categorical, Discrete, Continuous, Integer]"},
             {"CategoricalVariables", "[0,[0.1,0.3],1,[0,5,10,15]]"}},
            false);
  f.doe->setSampleSize(20);
  const LevelsMap levels = f.doe->readCategoricalLevels();
  const auto types = f.doe->readVariablesTypes(levels);
  const BoxDefinition b = f.doe->initializeContinuousBounds(levels, types);
  // The first value differs from the level 0.3 in its last bits and must still be accepted, so
  // category matching works with a tolerance.
  const double good[] = {0.30000000000000004, 5, 3, 2, 0.1, 10, 3, 0};
  f.doe->setInitialX(good, 2, 4, 4);
  auto problem = f.doe->initializeDiscreteProblem(b, levels, types);
  const auto& grid = static_cast<DiscreteProblem&>(*problem).grid();
  // 2 categories x 3 levels inside [0, 10] x the integers 0, 1, 2 of the integer input.
  EXPECT_EQ(grid.nodesCount(), 18u);
  // Input 2 is fixed at 3 and therefore takes no part in the grid, which leaves three free inputs.
  EXPECT_EQ(problem->freeIndices(), (std::vector<int64_t>{0, 1, 3}));
  EXPECT_TRUE(f.messages.has(1,
                             "Categorical variables definition is provided, adaptive DoE will be generated on a "
                             "given grid"));
  EXPECT_TRUE(f.messages.has(0, "Full grid size: 18"));
  // Twenty points are requested while the grid has 18 nodes. The shortage is a warning, and the
  // problem is still built.
  EXPECT_TRUE(f.messages.has(2,
                             "Cannot generate 20 points adaptive DoE due to discrete variables: only 18 free nodes "
                             "are available on the grid."));

  // 0.31 is too far from both levels for the tolerance. This message numbers inputs from 1, so
  // input #1 is index 0.
  const double wrongCategory[] = {0.31, 5, 3, 2};
  f.doe->setInitialX(wrongCategory, 1, 4, 4);
  EXPECT_EQ(failureMessage<ex::WrongDataException>([&] { f.doe->initializeDiscreteProblem(b, levels, types); }),
            "Input #1 of the initial sample contains invalid categorical value: 0.31 not in [0.1, 0.3, ]");
  // The fixed input, index 2, holds 4 instead of 3. Unlike the warning of the continuous problem,
  // this ends the initialization.
  const double notConstant[] = {0.1, 5, 4, 2};
  f.doe->setInitialX(notConstant, 1, 4, 4);
  EXPECT_EQ(failureMessage<ex::WrongDataException>([&] { f.doe->initializeDiscreteProblem(b, levels, types); }),
            "Input #3 of the initial sample must be constant equal to 3. Minimal input value is 4, maximal input value "
            "is 4");
}

TEST(AdaptiveDoe, UploadAveragesDuplicatesAndBatchesEvaluations) {
  for (const unsigned s : {1u, 2u}) {
    Fixture f({{0, 1}}, {{"Adaptive/ResponsesScalability", std::to_string(s)}}, true);
    const double x[] = {0.1, 0.2, 0.1, 0.3};  // p, q, p, r
    f.doe->setInitialX(x, 4, 1, 1);
    auto problem = f.continuousProblem();
    // The arguments are the number of responses, the capacity in points and the evaluation budget.
    problem->allocate(1, 10, 10);
    f.doe->allocateResult(10, 1);
    f.doe->uploadInitialSample(*problem, false);
    EXPECT_TRUE(f.messages.has(2,
                               "Found duplicated points in initial designs. Corresponding initial responses will be "
                               "averaged."));
    // Three distinct points are evaluated, two in the first call and one in the second, under both
    // scalability settings. The repeated point is not sent again.
    EXPECT_EQ(f.blackbox->calls, (std::vector<uint64_t>{2, 1})) << "scalability " << s;
    EXPECT_EQ(problem->pointsCount(), 3);
    // The problem keeps the three distinct points, while the result keeps the four rows the user
    // gave.
    EXPECT_EQ(f.doe->resultPoints().size(), 4);
    EXPECT_EQ(f.doe->resultResponses().row(2)[0], 0.1);  // copied from row 0
    // The copy costs nothing: 10 - 3 = 7.
    EXPECT_EQ(problem->evaluationsLeft(), 7u);
  }
}

TEST(AdaptiveDoe, UploadAveragesTheFiniteResponsesOfCopies) {
  Fixture f({{0, 1}}, {}, false);
  const double x[] = {0.5, 0.5, 0.7, 0.7, 0.1, 0.2, 0.3};
  const double y[] = {1.0, 3.0, NaN, 3.0, 0, 0, 0};
  f.doe->setInitialX(x, 7, 1, 1);
  f.doe->setInitialY(y, 7, 1, 1);
  auto problem = f.continuousProblem();
  // A budget of 0 is enough here because the responses are given: seven rows cover the minimum of
  // five.
  problem->allocate(1, 10, 0);
  f.doe->allocateResult(10, 1);
  f.doe->uploadInitialSample(*problem, false);
  ASSERT_EQ(problem->pointsCount(), 5);
  // The first pair averages to (1 + 3) / 2 = 2. In the second pair the NaN is left out, so its
  // mean is 3 and not NaN.
  EXPECT_EQ(problem->responsesView(0)(0, 0), 2.0);
  EXPECT_EQ(problem->responsesView(0)(1, 0), 3.0);
  EXPECT_EQ(f.doe->resultResponses().row(1)[0], 3.0);  // the result keeps every row as given
}

TEST(AdaptiveDoe, UploadBudgetChecks) {
  {  // two initial points without responses and a limit of 4 against a minimum of 5
    Fixture f({{0, 1}}, {}, true);
    const double x[] = {0.1, 0.2};
    f.doe->setInitialX(x, 2, 1, 1);
    auto problem = f.continuousProblem();
    problem->allocate(1, 10, 4);
    f.doe->allocateResult(10, 1);
    EXPECT_EQ(failureMessage<ex::InvalidProblem>([&] { f.doe->uploadInitialSample(*problem, false); }),
              "The size of the initial responses given (0) and responses evaluations limit (4) are less than the "
              "minimal number of points required to build a model: (0+4) < 5.");
  }
  {
    Fixture f({{0, 1}}, {}, true);
    const double x[] = {0.1, 0.2, 0.3};
    f.doe->setInitialX(x, 3, 1, 1);
    auto problem = f.continuousProblem();
    // A budget of 2 is also below the minimum of five, so the expected text fixes the order of the
    // checks: the excess of initial points is reported first.
    problem->allocate(1, 10, 2);
    f.doe->allocateResult(10, 1);
    EXPECT_EQ(failureMessage<ex::InvalidProblem>([&] { f.doe->uploadInitialSample(*problem, false); }),
              "The number of initial points given exceeds budget of function evaluations: 3 > 2.");
  }
  {  // a dry run evaluates nothing, fills zeros and still charges the budget
    Fixture f({{0, 1}}, {}, true);
    const double x[] = {0.1, 0.2};
    f.doe->setInitialX(x, 2, 1, 1);
    auto problem = f.continuousProblem();
    problem->allocate(1, 10, 8);
    f.doe->allocateResult(10, 1);
    // The second argument asks for a dry run; getPoints sets it when it is called with an
    // IdleLoop.
    f.doe->uploadInitialSample(*problem, true);
    EXPECT_TRUE(f.blackbox->calls.empty());
    EXPECT_EQ(f.doe->resultResponses().row(0)[0], 0.0);
    // Charging the two points that were not evaluated, 8 - 2 = 6, lets a dry run predict the
    // counts of a real one.
    EXPECT_EQ(problem->evaluationsLeft(), 6u);
  }
  {  // a failing blackbox stops the run and leaves the rows at the marker
    Fixture f({{0, 1}}, {}, true);
    f.blackbox->fail = true;
    const double x[] = {0.1, 0.2};
    f.doe->setInitialX(x, 2, 1, 1);
    auto problem = f.continuousProblem();
    problem->allocate(1, 10, 8);
    f.doe->allocateResult(10, 1);
    // The exception of the blackbox must not leave this call; the flag and the log carry it
    // instead.
    f.doe->uploadInitialSample(*problem, false);
    EXPECT_TRUE(f.doe->interrupted());
    EXPECT_TRUE(sameBits(f.doe->resultResponses().row(1)[0], adaptive::notEvaluatedMarker()));
    EXPECT_TRUE(f.messages.has(2,
                               "DoE generation was aborted due to an error in adaptive response evaluation. solver "
                               "crashed"));
  }
}

TEST(AdaptiveDoe, ValidateInitialSample) {
  {  // no blackbox: at least 2*(1+1)+1 unique points (given responses and budget pass the upload)
    Fixture f({{0, 1}}, {}, false);
    const double x[] = {0.1, 0.2, 0.3, 0.4}, y[] = {1, 2, 3, 4};
    f.doe->setInitialX(x, 4, 1, 1);
    f.doe->setInitialY(y, 4, 1, 1);
    auto problem = f.continuousProblem();
    // The budget of 1 lets the upload through, since 4 + 1 reaches the minimum of 5. Validation
    // then counts unique points alone and refuses four of them.
    problem->allocate(1, 10, 1);
    f.doe->allocateResult(10, 1);
    f.doe->uploadInitialSample(*problem, false);
    EXPECT_EQ(failureMessage<ex::InvalidProblem>([&] { f.doe->validateInitialSample(*problem); }),
              "The number of unique initial points given is less than the minimal required initial point number (4 < "
              "5) while no blackbox function is given.");
  }
  {  // a blackbox with a budget of 4 and no initial sample
    Fixture f({{0, 1}}, {}, true);
    auto problem = f.continuousProblem();
    problem->allocate(1, 10, 4);
    f.doe->allocateResult(10, 1);
    EXPECT_EQ(failureMessage<ex::InvalidProblem>([&] { f.doe->validateInitialSample(*problem); }),
              "The specified budget 4 is not enough to generate a blackbox-based adaptive DoE for 1 variables. The "
              "minimum required budget is 5 (2*(1+1)+1).");
  }
  {  // sample-based: a constant input cannot be modelled
    Fixture f({{0, 1}, {0, 1}}, {}, false);
    // The second column is 0.5 in every row, while its domain [0, 1] is not fixed. The message
    // numbers inputs from 0, so input #1 is this column.
    const double x[] = {0.1, 0.5, 0.2, 0.5, 0.3, 0.5, 0.4, 0.5, 0.6, 0.5, 0.7, 0.5, 0.8, 0.5};
    const double y[] = {1, 2, 3, 4, 5, 6, 7};  // 7 = 2*(2+1)+1 points
    f.doe->setInitialX(x, 7, 2, 2);
    f.doe->setInitialY(y, 7, 1, 1);
    auto problem = f.continuousProblem();
    problem->allocate(1, 10, 0);
    f.doe->allocateResult(10, 1);
    f.doe->uploadInitialSample(*problem, false);
    EXPECT_EQ(failureMessage<ex::WrongDataException>([&] { f.doe->validateInitialSample(*problem); }),
              "Adaptive DoE process cannot be performed: all the values of the initial training set input #1 are "
              "constant (0.5), while design region for this component is non-trivial.");
  }
  {  // the budget used up by the initial sample: rows without a valid response go
    Fixture f({{0, 1}}, {}, true);
    const double x[] = {0.1, 0.2, 0.3, 0.4, 0.5};
    f.doe->setInitialX(x, 5, 1, 1);
    auto problem = f.continuousProblem();
    problem->allocate(1, 10, 5);
    f.doe->allocateResult(10, 1);
    // Sums above 0.35 become NaN, so the points 0.4 and 0.5 lose their responses and three of the
    // five rows remain.
    f.blackbox->nanAbove = 0.35;
    f.doe->uploadInitialSample(*problem, false);
    // False means there is nothing left to generate: the five initial points used the whole budget
    // of five. Points and responses are trimmed together so that their rows still match.
    EXPECT_FALSE(f.doe->validateInitialSample(*problem));
    ASSERT_EQ(f.doe->resultPoints().size(), 3);
    EXPECT_EQ(f.doe->resultResponses().size(), 3);
    EXPECT_EQ(f.doe->resultPoints().row(2)[0], 0.3);
  }
  {  // every input fixed: the base point joins the result once
    Fixture f({{1, 1}, {2, 2}}, {}, true);
    auto problem = f.continuousProblem();
    // Capacity is a single row, which the second validation call below must respect.
    problem->allocate(1, 1, 5);
    f.doe->allocateResult(1, 1);
    EXPECT_FALSE(f.doe->validateInitialSample(*problem));
    ASSERT_EQ(f.doe->resultPoints().size(), 1);
    EXPECT_EQ(f.doe->resultPoints().row(0)[1], 2.0);
    EXPECT_FALSE(f.doe->validateInitialSample(*problem));  // full: nothing appended past the reserve
    EXPECT_EQ(f.doe->resultPoints().size(), 1);
  }
}

}  // namespace
}  // namespace qxdoe
}  // namespace k4core
}  // namespace qv
