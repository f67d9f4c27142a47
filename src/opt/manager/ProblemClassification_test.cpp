/*
 * Checks the classification queries against a problem that is little more than vectors of type,
 * linearity and cost codes. The counts it reports are the sizes of those vectors, so a test grows
 * or empties the problem by editing a vector. The first test compares the plain queries with
 * hand-counted answers. The second starts from one program that is accepted and refuses altered
 * copies of it, then varies the gradients.
 */
#include "opt/manager/ProblemClassification.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace qx::opt {
namespace {

// A problem described by its public members; it is never evaluated.
class DescribedProblem : public UserProblemInterface {
 public:
  int32_t variablesCount() override { return int32_t(types.size()); }
  void defineVariablesTypes(int32_t* t) override { std::copy(types.begin(), types.end(), t); }
  int32_t objectivesCount() override { return int32_t(objectiveLinearity.size()); }
  void defineObjectivesLinearity(int32_t* l) override {
    // With the switch off the caller's buffer stays untouched, which exposes the value it was
    // prefilled with.
    if (writeLinearity) std::copy(objectiveLinearity.begin(), objectiveLinearity.end(), l);
  }
  void defineObjectivesCosts(int32_t* c) override { std::copy(objectiveCosts.begin(), objectiveCosts.end(), c); }
  int32_t constraintsCount() override { return int32_t(constraintLinearity.size()); }
  void defineConstraintsLinearity(int32_t* l) override {
    std::copy(constraintLinearity.begin(), constraintLinearity.end(), l);
  }
  void defineConstraintsCosts(int32_t* c) override { std::copy(constraintCosts.begin(), constraintCosts.end(), c); }
  // Writes no value and just counts the call, so a query that evaluated the objectives would show
  // up in the counter.
  void evaluateObjectives(const double*, double*, const int32_t*, SampleIteratorPtr) override { ++evaluations; }
  // Only the count is written: one entry per variable, or 0 when there is no analytic gradient.
  // The index and value arrays are left alone, so a caller may read nothing but the count.
  void evaluateObjectivesGradients(const double*, int32_t* nonZeros, int32_t*, int32_t*, double*, const int32_t*,
                                   SampleIteratorPtr) override {
    *nonZeros = analytic ? int32_t(types.size()) : 0;
  }
  void evaluateConstraintsGradients(const double*, int32_t* nonZeros, int32_t*, int32_t*, double*, const int32_t*,
                                    SampleIteratorPtr) override {
    *nonZeros = analytic ? int32_t(types.size()) : 0;
  }

  // A cost vector longer than its linearity vector would write past a buffer sized by the count; a
  // shorter one leaves the tail as the caller filled it.
  std::vector<int32_t> types, objectiveLinearity, constraintLinearity, objectiveCosts, constraintCosts;
  bool writeLinearity = true;
  bool analytic = true;
  int evaluations = 0;
};

// The accepted baseline: two integer variables and a continuous one, one linear objective and ten
// linear constraints, with analytic gradients by default.
std::shared_ptr<DescribedProblem> linearIntegerProgram() {
  auto p = std::make_shared<DescribedProblem>();
  p->types = {1, 1, 0};
  p->objectiveLinearity = {0};
  p->objectiveCosts = {0};
  p->constraintLinearity.assign(10, 0);
  p->constraintCosts.assign(10, 0);
  return p;
}

TEST(ProblemClassification, CountsVariableTypesAndFlagsResponses) {
  auto p = std::make_shared<DescribedProblem>();
  p->types = {0, 1, 1, 2, 7};
  // The variable with code 7 falls outside the census, so five variables add up to only 1 + 2 + 1
  // = 4.
  EXPECT_EQ(variableTypeCensus(p), (std::array<int32_t, 3>{1, 2, 1}));
  EXPECT_TRUE(hasIntegerVariables(p));
  EXPECT_TRUE(hasVariablesOfType(p, 2));
  // False although one variable does carry code 7.
  EXPECT_FALSE(hasVariablesOfType(p, 7));
  // Without responses: nothing expensive, everything linear.
  EXPECT_EQ(expensiveFlags(p), std::make_pair(false, false));
  EXPECT_EQ(linearityFlags(p), std::make_pair(true, true));

  // One nonlinear, expensive objective among two is enough to turn both objective flags, while the
  // constraint flags stay as they were.
  p->objectiveLinearity = {0, 1};
  p->objectiveCosts = {0, 1};
  p->constraintLinearity = {0};
  p->constraintCosts = {0};
  EXPECT_EQ(expensiveFlags(p), std::make_pair(true, false));
  EXPECT_EQ(linearityFlags(p), std::make_pair(false, true));
  // A problem that writes no linearity keeps the GENERIC prefill.
  p->objectiveLinearity = {0};
  p->writeLinearity = false;
  EXPECT_FALSE(linearityFlags(p).first);
  EXPECT_EQ(p->evaluations, 0);
}

TEST(ProblemClassification, RecognisesLinearIntegerPrograms) {
  EXPECT_TRUE(isMilpApplicable(linearIntegerProgram(), nullptr, false));
  struct Row {
    const char* what;
    void (*change)(DescribedProblem&);
  };
  const Row rows[] = {
      {"two objectives",
       [](DescribedProblem& p) {
         p.objectiveLinearity = {0, 0};
       }},
      {"a quadratic constraint", [](DescribedProblem& p) { p.constraintLinearity[3] = 1; }},
      {"too many variables", [](DescribedProblem& p) { p.types.assign(1000001, 1); }},
      {"only continuous variables",
       [](DescribedProblem& p) {
         p.types = {0, 0, 0};
       }},
      {"a stepped variable",
       [](DescribedProblem& p) {
         p.types = {1, 2, 0};
       }},
      {"no variables", [](DescribedProblem& p) { p.types.clear(); }},
      {"too many constraints", [](DescribedProblem& p) { p.constraintLinearity.assign(100001, 0); }},
  };
  // Each row alters a fresh program, so changes do not add up. Numerical differentiation is
  // allowed to keep gradients from causing a refusal: without variables, for instance, the
  // gradient count drops to 0 too.
  for (const Row& row : rows) {
    auto p = linearIntegerProgram();
    row.change(*p);
    EXPECT_FALSE(isMilpApplicable(p, nullptr, true)) << row.what;
  }
  // Without analytic gradients only numerical differentiation makes it applicable.
  auto p = linearIntegerProgram();
  p->analytic = false;
  EXPECT_FALSE(isMilpApplicable(p, nullptr, false));
  EXPECT_TRUE(isMilpApplicable(p, nullptr, true));
}

}  // namespace
}  // namespace qx::opt
