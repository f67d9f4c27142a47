/*
 * Checks what the solver answers about itself and which messages its refusals carry, on a solver
 * built with null options and without running a solve.
 */
#include "opt/global/CSPsolverNLP.h"

#include "opt/common/CommonTestSupport.h"
#include "opt/common/OptException.h"

#include <gtest/gtest.h>

namespace qx::opt {
namespace {

TEST(CSPsolverNLP, TakesConstraintsOnlyAndRefusesAnNLPAdapter) {
  CSPsolverNLP solver(nullptr);
  EXPECT_EQ(solver.name(), "CSPviaNLP");
  EXPECT_EQ(solver.minimalObjectivesNumber(), 0);
  EXPECT_EQ(solver.maximalObjectivesNumber(), 0);
  EXPECT_EQ(solver.minimalConstraintsNumber(), 1);
  EXPECT_EQ(solver.maximalConstraintsNumber(), 100000);
  EXPECT_EQ(solver.supportedVariablesType(), MIXED);
  EXPECT_EQ(solver.constraintsGradientsRequirements(), GradientRequirementsEnum::OPTIONAL);
  EXPECT_EQ(solver.maximalConstraintsLinearity(), ExternalUserProblemEnums::GENERIC);
  // Adapter, convergence and manager are null here, so the refusal has to come before solve
  // touches one of them.
  EXPECT_EQ(testing::whatOf<Exception>([&] {
              SolveResult r;
              solver.solve(r, nullptr, nullptr, nullptr);
            }),
            "CSPsolverNLP: logic hole, cannot deal with NLP adapter!");
  // An objective question refuses with the class name in front, followed by the text that tells
  // which question was asked.
  EXPECT_EQ(testing::whatOf<Exception>([&] { solver.minimalObjectivesLinearity(); }),
            "CSPsolverNLP: should not ask minimal functions linearity");
  EXPECT_EQ(testing::whatOf<Exception>([&] { solver.objectivesFramedGradientsPermittance(); }),
            "CSPsolverNLP: should not ask framed gradients permittance");
}

}  // namespace
}  // namespace qx::opt
