/*
 * Checks that the derived solver puts its own name in name() and in the refusals while answering
 * the capability questions as its base does, and that CSPselector sums objective values.
 */
#include "opt/global/CSPsolverUNLP.h"

#include "opt/common/CommonTestSupport.h"
#include "opt/common/OptException.h"

#include <gtest/gtest.h>

namespace qx::opt {
namespace {

TEST(CSPsolverUNLP, AnswersAsTheOtherCSPSolverUnderItsOwnName) {
  CSPsolverUNLP solver(nullptr);
  EXPECT_EQ(solver.name(), "CSPviaUNLP");
  EXPECT_EQ(solver.maximalObjectivesNumber(), 0);
  EXPECT_EQ(solver.minimalConstraintsNumber(), 1);
  EXPECT_EQ(solver.supportedVariablesType(), MIXED);
  EXPECT_EQ(solver.constraintsGradientsRequirements(), GradientRequirementsEnum::OPTIONAL);
  EXPECT_EQ(testing::whatOf<Exception>([&] {
              SolveResult r;
              solver.solve(r, nullptr, nullptr, nullptr);
            }),
            "CSPsolverUNLP: logic hole, cannot deal with NLP adapter!");
  EXPECT_EQ(testing::whatOf<Exception>([&] { solver.maximalObjectivesLinearity(); }),
            "CSPsolverUNLP: should not ask maximal functions linearity");
  EXPECT_EQ(testing::whatOf<Exception>([&] { solver.objectivesGradientsPreference(); }),
            "CSPsolverUNLP: should not ask gradient preferences");

  // The fresh entry has no objective values and scores the solver's infinity; two values of 0.25
  // then sum to 0.5. The two-argument call uses the base overload that the using-declaration keeps
  // visible.
  CSPsolverUNLP::CSPselector selector;
  DesignArchiveEntry e;
  EXPECT_EQ(selector.score(e, true), 3.4028234663852886e38);
  e.f = Eigen::VectorXd::Constant(2, 0.25);
  EXPECT_EQ(selector.score(e, false), 0.5);
}

}  // namespace
}  // namespace qx::opt
