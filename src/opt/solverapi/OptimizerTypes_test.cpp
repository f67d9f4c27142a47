/*
 * Pins the suitability scores, the type names and the error messages. The first test walks the
 * whole table by position, so its expected rows must stay in enumeration order, and then checks
 * the counts derived from the same scores. The second passes values outside the enumerations and
 * compares the exact exception text.
 */
#include "opt/solverapi/OptimizerTypes.h"

#include "opt/common/OptException.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qx::opt {
namespace {

using Type = OptimizerFactoryTypes::OptimizerTypeEnum;
using Problem = OptimizationProblemTypeEnum;

TEST(OptimizerTypesTest, SuitabilityTable) {
  // Columns UNLP, NLP, CSP, lMOP, gMOP, by type name.
  const std::vector<std::pair<std::string, std::vector<int>>> expected = {
      {"QPsolver", {0, 6, 0, 0, 0}},
      {"SQPSolver", {0, 6, 0, 0, 0}},
      {"SQ2P", {0, 6, 0, 0, 0}},
      {"FeasibleDirections", {6, 6, 0, 0, 0}},
      {"MethodOfMultipliers", {0, 6, 0, 0, 0}},
      {"NonlinearCG", {6, 0, 0, 0, 0}},
      {"Powell", {5, 0, 0, 0, 0}},
      {"NonlinearSimplex", {4, 0, 0, 0, 0}},
      {"CSPviaNLP", {0, 0, 4, 0, 0}},
      {"CSPviaUNLP", {0, 0, 4, 0, 0}},
      {"IntSA", {5, 0, 0, 0, 0}},
      {"MOPDescent", {0, 0, 0, 6, 0}},
      {"MOPOptimizer", {0, 0, 0, 0, 6}},
      {"MultiStartPI", {6, 6, 4, 0, 0}},
      {"RandomLinkage", {3, 5, 0, 0, 0}},
      {"MINLPSolver", {6, 6, 4, 0, 0}},
      {"MILPSolver", {6, 6, 4, 0, 0}},
  };
  // A fatal check, because the loop below takes the position in expected as the enumeration value.
  ASSERT_EQ(EnumWrapper<Type>::size(), expected.size());
  for (std::size_t t = 0; t < expected.size(); ++t) {
    const EnumWrapper<Type> type(static_cast<Type>(t));
    EXPECT_EQ(std::string(type.toString()), expected[t].first);
    for (int p = 0; p < 5; ++p)
      EXPECT_EQ(OptimizerFactoryTypes::suitability(type, static_cast<Problem>(p)), expected[t].second[p])
          << expected[t].first << " " << p;
  }
  // These are the positive entries per column above; the third has 5, from CSPviaNLP, CSPviaUNLP,
  // MultiStartPI, MINLPSolver and MILPSolver.
  const std::vector<int> counts = {9, 9, 5, 1, 1};
  for (int p = 0; p < 5; ++p) EXPECT_EQ(OptimizerFactoryTypes::suitableTypesCount(static_cast<Problem>(p)), counts[p]);
}

TEST(OptimizerTypesTest, InvalidTypesThrow) {
  try {
    // Both arguments are out of range, and the message must name the problem type, which fixes the
    // order of the two checks.
    OptimizerFactoryTypes::suitability(static_cast<Type>(99), static_cast<Problem>(5));
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(std::string(e.what()), "Invalid type (UNKNOWN) of optimization problem");
  }
  try {
    // 17 is the first value past MILPSolver, so this tests the exact upper bound of the rows.
    OptimizerFactoryTypes::suitability(static_cast<Type>(17), Problem::NLP);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(std::string(e.what()), "Invalid type (UNKNOWN) of optimizer");
  }
}

}  // namespace
}  // namespace qx::opt
