/*
 * Checks the factory against the solvers it builds. Two tests walk all 17 type values, one
 * comparing reported names and the other comparing the constant traits with the answers of a real
 * solver. The rest cover ownership of the returned object and the refusal of values just outside
 * the range. Every solver is built with a null options list, so construction and the queries made
 * here must work without one.
 */
#include "opt/assembly/OptimizerFactory.h"

#include "opt/common/OptException.h"
#include "opt/solverapi/OptimizerInterface.h"

#include <gtest/gtest.h>

#include <string>

namespace qx::opt {
namespace {

using Type = OptimizerFactory::OptimizerTypeEnum;

TEST(OptimizerFactory, CreatesEveryTypeUnderItsName) {
  // Listed by type value, so a maker placed in the wrong slot shows up as a name mismatch. Entries
  // 8 and 9 are the names the solvers report, which differ from their class names CSPsolverNLP and
  // CSPsolverUNLP.
  const std::string names[] = {"QPsolver",
                               "SQPSolver",
                               "SQ2P",
                               "FeasibleDirections",
                               "MethodOfMultipliers",
                               "NonlinearCG",
                               "Powell",
                               "NonlinearSimplex",
                               "CSPviaNLP",
                               "CSPviaUNLP",
                               "IntSA",
                               "MOPDescent",
                               "MOPOptimizer",
                               "MultiStartPI",
                               "RandomLinkage",
                               "MINLPSolver",
                               "MILPSolver"};
  for (int t = 0; t < 17; ++t) {
    const EnumWrapper<Type> type(static_cast<Type>(t));
    const auto solver = OptimizerFactory::create(type, nullptr);
    // A fatal assertion, because the next line dereferences the pointer.
    ASSERT_NE(solver, nullptr) << names[t];
    EXPECT_EQ(solver->name(), names[t]);
    // The multistart solver is the only one that works within an evaluation budget.
    EXPECT_EQ(solver->supportsBudgetMode(), type == Type::MultiStartPI) << names[t];
  }
}

// The manager passes over a candidate type on these answers without building its solver:
// they must be what the built solver answers.
TEST(OptimizerFactory, FixedTraitsAreTheBuiltSolversAnswers) {
  int typesWithTraits = 0;
  for (int t = 0; t < 17; ++t) {
    const EnumWrapper<Type> type(static_cast<Type>(t));
    const auto traits = OptimizerFactory::fixedTraits(type);
    if (!traits) continue;
    ++typesWithTraits;
    const auto solver = OptimizerFactory::create(type, nullptr);
    const std::string name = solver->name();
    EXPECT_EQ(traits->minimalDimensionality, solver->minimalDimensionality()) << name;
    EXPECT_EQ(traits->maximalDimensionality, solver->maximalDimensionality()) << name;
    EXPECT_EQ(traits->supportedVariablesType, solver->supportedVariablesType().value()) << name;
    EXPECT_EQ(traits->acceptsContinuousProblems, solver->acceptsContinuousProblems()) << name;
    EXPECT_EQ(traits->acceptsIntegerProblems, solver->acceptsIntegerProblems()) << name;
    EXPECT_EQ(traits->isGlobalPhaseSolver, solver->isGlobalPhaseSolver()) << name;
    EXPECT_EQ(traits->performsLocalSearch, solver->performsLocalSearch()) << name;
    EXPECT_EQ(traits->isGlobalSolver, solver->isGlobalSolver()) << name;
  }
  // Keeps the loop from passing emptily: if fixedTraits returned nothing, no comparison would run.
  // Adding traits for a further type means raising this count.
  EXPECT_EQ(typesWithTraits, 3);
}

TEST(OptimizerFactory, EachCallMakesANewSolverOverTheSameOptions) {
  const auto a = OptimizerFactory::create(Type::Powell, nullptr);
  const auto b = OptimizerFactory::create(Type::Powell, nullptr);
  EXPECT_NE(a, b);
  // A count of one shows that the factory keeps no reference of its own, so the solver dies with
  // the caller's pointer.
  EXPECT_EQ(a.use_count(), 1);
}

TEST(OptimizerFactory, RefusesAValueOutsideTheTypes) {
  // The two values next to the valid range 0 to 16, one on each side.
  for (int t : {-1, 17}) {
    try {
      OptimizerFactory::create(EnumWrapper<Type>(static_cast<Type>(t)), nullptr);
      // Reached only when create() returns normally; it records the failure for this value and
      // lets the loop go on to the next.
      ADD_FAILURE() << t;
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), "Invalid type (UNKNOWN) of optimizer");
    }
  }
}

}  // namespace
}  // namespace qx::opt
