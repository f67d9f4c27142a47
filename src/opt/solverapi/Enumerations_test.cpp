/*
 * Checks both directions of the enumeration tables through EnumWrapper: option texts to values,
 * and values to printed names. The numbers expected from parse pin each value, so inserting or
 * reordering enumerators ahead of a checked one fails here. Texts that name nothing must raise
 * UnknownEnumName, whose message is checked too.
 */
#include "opt/solverapi/Enumerations.h"

#include "opt/common/CommonTestSupport.h"
#include "opt/common/Enumerations.h"
#include "opt/common/ProblemArchive.h"
#include "opt/solverapi/OptimizationManagerInterface.h"
#include "opt/solverapi/OptimizerTypes.h"

#include <gtest/gtest.h>

#include <string>

namespace qx::opt {
namespace {

using testing::whatOf;

// The value a text names, or -1 when it names none.
template <class E>
int parse(const std::string& text, bool exact = false) {
  try {
    return static_cast<int>(EnumWrapper<E>(text, exact).value());
  } catch (const UnknownEnumName&) {
    // The values checked below are 0 or more, so −1 cannot be mistaken for one of them.
    return -1;
  }
}

TEST(ManagerEnumerationsTest, ParsesOptionTextsWithoutRegardToCase) {
  using Type = OptimizerFactoryTypes::OptimizerTypeEnum;
  EXPECT_EQ(parse<OptimalSelectionEnum>("Auto"), 0);
  EXPECT_EQ(parse<OptimalSelectionEnum>("reduced"), 2);
  EXPECT_EQ(parse<Type>("milpsolver"), 16);
  // With exact set, the same text that matched above is refused for its case alone.
  EXPECT_EQ(parse<Type>("milpsolver", true), -1);
  EXPECT_EQ(parse<Type>("MILPSolver", true), 16);
  EXPECT_EQ(parse<Type>("CSPviaNLP"), 8);
  EXPECT_EQ(parse<Type>("CSPsolverNLP"), -1);
  EXPECT_EQ(parse<SBOScenarionEnum>("pi_light"), static_cast<int>(SBOScenarionEnum::PI_LIGHT));
  // Counted from AUTO = 0, PI_STUPID is the seventh name and so has value 6.
  EXPECT_EQ(parse<SBOScenarionEnum>("PI_STUPID"), 6);
  EXPECT_EQ(parse<ProbabilityImprovementEnums::ConstraintsGroupingEnum>("Grouping_All"), 2);
  EXPECT_EQ(parse<StochasticProblemTypeEnum>("stochastic_problem_mean_variance"), 1);
  EXPECT_EQ(parse<OptimizerStatusEnum>("unsupported_problem"), 10);
  EXPECT_EQ(parse<OptimizationProblemFlavorEnum>("integers_relaxation_problem"), 11);
  // Blanks are not trimmed, and an empty text is an error rather than a default.
  EXPECT_EQ(parse<SBOScenarionEnum>(" EI"), -1);
  EXPECT_EQ(parse<SBOScenarionEnum>(""), -1);
  // The tail of STOCHASTIC_PROBLEM_DEFAULT is not enough to match. The message joins the table's
  // shortName and the rejected text.
  EXPECT_EQ(whatOf<UnknownEnumName>([] { EnumWrapper<StochasticProblemTypeEnum>("DEFAULT"); }),
            "Unknown StochasticProblemType : DEFAULT");
  // The text is reported as given, with its case and trailing blank.
  EXPECT_EQ(whatOf<UnknownEnumName>([] { EnumWrapper<SBOScenarionEnum>("Pi_Hard "); }),
            "Unknown SBOScenarion : Pi_Hard ");
}

TEST(ManagerEnumerationsTest, PrintsTableNames) {
  EXPECT_STREQ(EnumWrapper<OptimizationManagerInterface::ControlProcessStatusEnum>(
                   OptimizationManagerInterface::MANAGER_INTERRUPTED)
                   .toString(),
               "MANAGER_INTERRUPTED");
  // Printing uses the table, not the enumerator's spelling, so ANY comes out as an asterisk.
  EXPECT_STREQ(
      EnumWrapper<OptimizationManagerEnums::PolicyKindEnum>(OptimizationManagerEnums::PolicyKindEnum::ANY).toString(),
      "*");
  EXPECT_STREQ(EnumWrapper<DoETypeEnum>(CONTOUR_ESTIMATION_DOE).toString(), "CONTOUR_ESTIMATION_DOE");
  EXPECT_STREQ(EnumWrapper<DesignVariableTypeEnum>(MIXED).toString(), "MIXED");
  EXPECT_STREQ(EnumWrapper<LinearityTypeEnum>(LinearityTypeEnum::QUADRATIC).toString(), "QUADRATIC");
  EXPECT_STREQ(EnumWrapper<GradientRequirementsEnum>(GradientRequirementsEnum::NOT_USED).toString(), "NOT_USED");
  EXPECT_STREQ(EnumWrapper<OptimizationProblemTypeEnum>(OptimizationProblemTypeEnum::lMOP).toString(), "lMOP");
  // The table has names for 0 to 2, so 3 is the first value past it. Printing answers with a
  // placeholder where parsing would throw.
  EXPECT_STREQ(EnumWrapper<DoETypeEnum>(static_cast<DoETypeEnum>(3)).toString(), "UNKNOWN");
}

}  // namespace
}  // namespace qx::opt
