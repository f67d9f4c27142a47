/*
 * Answers questions about a problem by asking it for counts, types, linearities and costs and
 * reducing the replies to flags. Two helpers serve objectives and constraints alike through a
 * switch, and the last function combines the linearity helper with the type census and gradient
 * queries to decide whether a mixed-integer linear solver applies. Nothing is cached, so each call
 * queries the problem again.
 */
#include "opt/manager/ProblemClassification.h"

#include <vector>

namespace qx::opt {

namespace {

// The limits the mixed-integer linear solver declares through its capability answers.
constexpr int32_t kMilpMaximalDimension = 1000000;
constexpr int32_t kMilpMaximalConstraints = 100000;

bool allLinear(int32_t count, bool objectives, UserProblemInterface& problem) {
  if (count <= 0) return true;
  // Entries the problem leaves unwritten stay GENERIC and so count as not linear.
  std::vector<int32_t> values(size_t(count), int32_t(LinearityTypeEnum::GENERIC));
  objectives ? problem.defineObjectivesLinearity(values.data()) : problem.defineConstraintsLinearity(values.data());
  for (int32_t v : values) {
    if (v != LinearityTypeEnum::LINEAR) return false;
  }
  return true;
}

bool anyExpensive(int32_t count, bool objectives, UserProblemInterface& problem) {
  if (count <= 0) return false;
  // Entries the problem leaves unwritten count as cheap.
  std::vector<int32_t> values(size_t(count), int32_t(ExternalUserProblemEnums::CHEAP));
  objectives ? problem.defineObjectivesCosts(values.data()) : problem.defineConstraintsCosts(values.data());
  for (int32_t v : values) {
    if (v == ExternalUserProblemEnums::EXPENSIVE) return true;
  }
  return false;
}

}  // namespace

std::array<int32_t, 3> variableTypeCensus(std::shared_ptr<UserProblemInterface> problem) {
  std::array<int32_t, 3> census{};
  const int32_t n = problem->variablesCount();
  if (n <= 0) return census;
  std::vector<int32_t> types(size_t(n), 0);
  problem->defineVariablesTypes(types.data());
  for (int32_t t : types) {
    // Codes outside 0 to 2 are skipped, so the three counts may add up to less than n.
    if (t >= 0 && t <= 2) ++census[size_t(t)];
  }
  return census;
}

bool hasVariablesOfType(std::shared_ptr<UserProblemInterface> problem, int32_t type) {
  // Keeps the index below inside the three-element census.
  if (type < 0 || type > 2) return false;
  return variableTypeCensus(std::move(problem))[size_t(type)] != 0;
}

bool hasIntegerVariables(std::shared_ptr<UserProblemInterface> problem) {
  return hasVariablesOfType(std::move(problem), INTEGER);
}

std::pair<bool, bool> expensiveFlags(std::shared_ptr<UserProblemInterface> problem) {
  UserProblemInterface& p = *problem;
  return {anyExpensive(p.objectivesCount(), true, p), anyExpensive(p.constraintsCount(), false, p)};
}

std::pair<bool, bool> linearityFlags(std::shared_ptr<UserProblemInterface> problem) {
  UserProblemInterface& p = *problem;
  return {allLinear(p.objectivesCount(), true, p), allLinear(p.constraintsCount(), false, p)};
}

bool isMilpApplicable(std::shared_ptr<UserProblemInterface> problem, std::shared_ptr<OptionsList> /*options*/,
                      bool allowNumericalDiff) {
  UserProblemInterface& p = *problem;
  const int32_t n = p.variablesCount();
  if (n < 1 || n > kMilpMaximalDimension) return false;
  const auto census = variableTypeCensus(problem);
  // One variable of type 2 rules the solver out, and so do variables that are all of type 0: with
  // n = 3, census {2, 1, 0} passes while {3, 0, 0} and {2, 0, 1} do not.
  if (census[2] != 0 || census[0] == n) return false;
  const int32_t m = p.objectivesCount();
  if (m > 1) return false;
  if (m == 1) {
    if (!allLinear(1, true, p)) return false;
    if (!allowNumericalDiff) {
      int32_t count = 0;
      // With null buffers the call asks for the count alone; a count still at 0 is taken as no
      // gradients, which is acceptable only when numerical differentiation is allowed.
      p.evaluateObjectivesGradients(nullptr, &count, nullptr, nullptr, nullptr, nullptr, nullptr);
      if (count == 0) return false;
    }
  }
  const int32_t k = p.constraintsCount();
  // Checked before the linearity query, which allocates one entry for each constraint.
  if (k < 0 || k > kMilpMaximalConstraints) return false;
  if (k > 0) {
    if (!allLinear(k, false, p)) return false;
    if (!allowNumericalDiff) {
      int32_t count = 0;
      p.evaluateConstraintsGradients(nullptr, &count, nullptr, nullptr, nullptr, nullptr, nullptr);
      if (count == 0) return false;
    }
  }
  return true;
}

}  // namespace qx::opt
