// The artificial objective of a constraint-satisfaction problem, its gradient, and what passes
// through to the wrapped problem and to the caller's receiver.

#include "opt/stochastic/CSP2Problem.h"

#include "opt/common/OptException.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace qx::opt {
namespace {

// Two constraints c = (x0 + x1, k) where k counts the realizations passed.
class Csp : public UserProblemInterface {
 public:
  int32_t variablesCount() override { return n; }
  int32_t objectivesCount() override { return objectives; }
  int32_t constraintsCount() override { return 2; }
  // Fills the buffer with 7 before refusing. Had the wrapper kept a refused guess, x = (0, 0)
  // would give 0.5 (49 + 49) = 49 instead of the expected 0.
  bool defineInitialGuess(double* x) override {
    for (int i = 0; i < n; ++i) x[i] = 7.0;  // written also when not offered
    if (!guess.empty()) std::copy(guess.begin(), guess.end(), x);
    return !guess.empty();
  }
  // Keeps the pointer it was handed, so that a test can check what the wrapper passed for the
  // objectives.
  unsigned defineInitialGuesses(double*, double* f, double*) override {
    objectiveBuffer = f;
    return 0;
  }
  // Writes nothing and just counts, so a call that slipped through the wrapper shows up in
  // objectiveCalls.
  void evaluateObjectives(const double*, double*, const int32_t*, SampleIteratorPtr) override { ++objectiveCalls; }
  void evaluateConstraints(const double* x, double* out, const int32_t*, SampleIteratorPtr) override {
    // The sum is guarded because one test sets n to 0 and passes no point.
    out[0] = n > 1 ? x[0] + x[1] : 0.0;
    // A running number instead of a constant, so the output tells which realization filled which
    // slot.
    out[1] = double(++constraintCalls);
  }
  // Tests must set n, objectives and guess before they build the wrapper, which reads them in its
  // constructor.
  int n = 2;
  int objectives = 0;
  std::vector<double> guess;
  // Starts as a non-null marker that is not dereferenced; a later nullptr then proves that the
  // call arrived and passed null.
  double* objectiveBuffer = reinterpret_cast<double*>(1);
  int objectiveCalls = 0;
  int constraintCalls = 0;
};

// Records what arrives. The starting values differ from what the test expects, so a report that
// got lost would fail the checks too.
class Receiver : public UserProgressInterface {
 public:
  void reportIntermediateResults(int32_t status, int32_t count, const DesignStatus*, const DesignVectorRef* xs,
                                 const DesignVectorRef* fs, const DesignVectorRef*, const DesignVectorRef*) override {
    lastStatus = status, lastCount = count, sawObjectives = fs != nullptr, sawPoints = xs != nullptr;
  }
  bool watch(bool, bool force) override {
    lastForce = force;
    return answer;
  }
  int lastStatus = -5, lastCount = -1;
  bool sawObjectives = true, sawPoints = false, lastForce = true, answer = true;
};

// Its index tells how many realizations a repeated evaluation has consumed; a clone starts again
// at 0.
class Counter : public SampleIteratorInterface {
 public:
  void advance() override { ++index; }
  SampleIteratorPtr clone() const override { return std::make_shared<Counter>(); }
  int index = 0;
};

// Runs the objective and the gradient protocol on the same points in both forms, with the expected
// numbers worked out by hand.
TEST(CSP2Problem, ObjectiveAndGradientWithAndWithoutGuess) {
  struct Case {
    std::vector<double> guess;
    std::vector<double> x;
    double f;
    std::vector<double> gradient;
  };
  const double e = 1.1920928955078125e-7;
  const Case cases[] = {
      {{1.0, -2.0}, {1.0, -2.0}, 0.0, {0.0, 0.0}},           // at the guess
      {{1.0, -2.0}, {4.0, 2.0}, 12.5, {3.0, 4.0}},           // 0.5 (9 + 16)
      {{}, {0.0, 0.0}, 0.0, {0.0, 0.0}},                     // norm form at 0
      {{}, {3.0, 4.0}, 0.5 * e * 25.0, {3.0 * e, 4.0 * e}},  // buffer written, guess refused
  };
  for (const Case& c : cases) {
    auto problem = std::make_shared<Csp>();
    problem->guess = c.guess;
    CSP2Problem csp(problem, nullptr);
    // Starts at -1, a value the sum of squares can't produce, so an unwritten result is noticed.
    double f = -1.0;
    csp.evaluateObjectives(c.x.data(), &f, nullptr, nullptr);
    EXPECT_DOUBLE_EQ(f, c.f);
    int32_t nz = -1;
    std::vector<int32_t> rows(2, -1), columns(2, -1);
    // The gradient is asked in three steps: first the count alone, then the pattern without
    // values, then the values.
    csp.evaluateObjectivesGradients(c.x.data(), &nz, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(nz, 2);
    csp.evaluateObjectivesGradients(c.x.data(), &nz, rows.data(), columns.data(), nullptr, nullptr, nullptr);
    EXPECT_EQ(rows, (std::vector<int32_t>{0, 0}));
    EXPECT_EQ(columns, (std::vector<int32_t>{0, 1}));
    std::vector<double> g(2, -1.0);
    csp.evaluateObjectivesGradients(c.x.data(), &nz, rows.data(), columns.data(), g.data(), nullptr, nullptr);
    EXPECT_DOUBLE_EQ(g[0], c.gradient[0]);
    EXPECT_DOUBLE_EQ(g[1], c.gradient[1]);
    // The wrapped problem must not have been asked for an objective in any of the calls above.
    EXPECT_EQ(problem->objectiveCalls, 0);
  }
}

// Checks the description of the artificial objective, then that repeated constraint evaluations
// still reach the wrapped problem.
TEST(CSP2Problem, OneQuadraticCheapObjectiveAndConstraintsPassedThrough) {
  auto problem = std::make_shared<Csp>();
  CSP2Problem csp(problem, nullptr);
  EXPECT_EQ(csp.objectivesCount(), 1);
  EXPECT_EQ(csp.constraintsCount(), 2);
  double tolerance = -1.0;
  int32_t linearity = -1, cost = -1, uncertain = -1;
  csp.defineObjectivesTolerances(&tolerance);
  csp.defineObjectivesLinearity(&linearity);
  csp.defineObjectivesCosts(&cost);
  csp.defineObjectivesUncertainties(&uncertain);
  EXPECT_EQ(tolerance, 0.0);
  EXPECT_EQ(linearity, ExternalUserProblemEnums::QUADRATIC);
  EXPECT_EQ(cost, ExternalUserProblemEnums::CHEAP);
  EXPECT_EQ(uncertain, 0);
  double out = 0.0;
  // A null point is fine here, since the objective branch returns before it looks at x.
  EXPECT_FALSE(csp.evaluateObjectivesUncertainty(nullptr, &out, nullptr));

  // The repeated objective ignores the stream but moves it; the constraints reach the problem.
  const double x[2] = {1.0, 2.0};
  auto stream = std::make_shared<Counter>();
  double f[3] = {-1, -1, -1};
  // One slot for each of the three realizations, as there is a single objective.
  const int32_t offsets[3] = {0, 1, 2};
  csp.evaluateObjectivesRepeated(x, f, offsets, stream, 3, nullptr);
  EXPECT_EQ(stream->index, 3);
  EXPECT_EQ(f[0], f[2]);
  // The squared norm of (1, 2) is 5, and the problem offers no guess, so the scaled form applies.
  EXPECT_DOUBLE_EQ(f[0], 0.5 * 1.1920928955078125e-7 * 5.0);
  double c[4] = {};
  // Two constraints for each realization put the second block at offset 2. So c[0] is 1 + 2 = 3
  // and c[3] is the counter of the second call, 2.
  const int32_t cOffsets[2] = {0, 2};
  csp.evaluateConstraintsRepeated(x, c, cOffsets, stream, 2, nullptr);
  EXPECT_EQ(c[0], 3.0);
  EXPECT_EQ(c[3], 2.0);
  EXPECT_EQ(problem->constraintCalls, 2);

  // Initial guesses are asked without the objective buffer.
  double fBuffer = 0.0;
  csp.defineInitialGuesses(nullptr, &fBuffer, nullptr);
  EXPECT_EQ(problem->objectiveBuffer, nullptr);
}

// Covers the two ends of the constructor: a problem it must refuse and one with nothing to
// optimize.
TEST(CSP2Problem, ProblemWithObjectivesRefusedAndNoVariables) {
  auto withObjectives = std::make_shared<Csp>();
  withObjectives->objectives = 1;
  try {
    CSP2Problem csp(withObjectives, nullptr);
    // Reached when the constructor did not throw; without it the test would pass silently.
    FAIL() << "accepted a problem with objectives";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Underlying problem is NOT CSP");
  }
  auto empty = std::make_shared<Csp>();
  empty->n = 0;
  CSP2Problem csp(empty, nullptr);
  double f = -1.0;
  // With n = 0 the loops do not run, so the null point is not read and the sum stays 0.
  csp.evaluateObjectives(nullptr, &f, nullptr, nullptr);
  EXPECT_EQ(f, 0.0);
  int32_t nz = -1;
  csp.evaluateObjectivesGradients(nullptr, &nz, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(nz, 0);
}

// Compares a wrapper without a receiver with one that has a receiver.
TEST(CSP2Problem, ReceiverSeesNoObjectivesAndNoForcedWatch) {
  auto problem = std::make_shared<Csp>();
  CSP2Problem alone(problem, nullptr);
  EXPECT_TRUE(alone.watch(true, true));
  alone.reportIntermediateResults(0, 0, nullptr, nullptr, nullptr, nullptr, nullptr);  // nothing to reach

  auto receiver = std::make_shared<Receiver>();
  CSP2Problem csp(problem, receiver);
  // Set to false because a wrapper without a receiver answers true; a false result can then come
  // from the receiver alone.
  receiver->answer = false;
  EXPECT_FALSE(csp.watch(true, true));
  EXPECT_FALSE(receiver->lastForce);
  const double point[2] = {1, 2}, value = 3;
  DesignStatus status;
  // A real objective vector is passed in, so that seeing none at the receiver proves it was
  // removed on the way.
  DesignVectorRef xs{2, point, nullptr}, fs{1, &value, nullptr};
  csp.reportIntermediateResults(0, 1, &status, &xs, &fs, nullptr, nullptr);
  EXPECT_EQ(receiver->lastStatus, 0);
  EXPECT_EQ(receiver->lastCount, 1);
  EXPECT_TRUE(receiver->sawPoints);
  EXPECT_FALSE(receiver->sawObjectives);
}

}  // namespace
}  // namespace qx::opt
