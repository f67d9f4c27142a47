/*
 * Checks fitBudget on small splits whose results can be worked out by hand. One table covers
 * shrinking, growing, batches and archived designs, and the other tests cover the log messages,
 * the refusals and the elasticity factor. Since I, R and S are both input and output, they are
 * loaded afresh before a call, and Q and T start from marker values where it matters whether they
 * were written.
 */
#include "opt/common/CommonTestSupport.h"
#include "opt/common/LightDesignArchive.h"
#include "opt/common/OptException.h"
#include "opt/common/OptionsList.h"
#include "opt/common/Registry.h"
#include "opt/sbo/ProbabilityImprovement.h"
#include "opt/sbo/SBOTestSupport.h"
#include "opt/solverapi/SBOBudgetModel.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace qx::opt {
namespace {

using testing::budgetOptions;

// The i-th design has all its coordinates equal to i, so no two designs in the archive coincide.
std::shared_ptr<LightDesignArchive> archiveOfSize(int n, int count) {
  auto a = std::make_shared<LightDesignArchive>(n, 1000, 100);
  for (int i = 0; i < count; ++i) {
    DesignArchiveEntry e(Eigen::VectorXd::Constant(n, double(i)));
    a->insert(e);
  }
  return a;
}

// Serves both as the wish handed to fitBudget and as the split expected back.
struct Split {
  int I, R, S;
};

TEST(FitBudget, SplitsTheImposedBudget) {
  const struct {
    Split in;
    int archived, B, b;
    bool increase, preferSearch;
    Split out;
    // T counts new evaluations and Q includes archived ones. In the first row 20 new designs plus
    // 10 · 5 make T = 70, while Q = 30 + 2 · (3 + 1) = 38.
    int T, Q;
  } cases[] = {
      {{30, 10, 5}, 10, 100, 1, false, false, {30, 10, 5}, 70, 38},  // archived designs count in I and Q
      {{50, 10, 2}, 0, 20, 1, false, false, {12, 3, 2}, 18, 19},     // R and I shrink together
      {{20, 5, 4}, 0, 30, 4, false, false, {16, 3, 4}, 28, 24},      // a batch removed after rounding up
      {{4, 1, 9}, 0, 100, 4, false, false, {4, 1, 8}, 12, 12},       // S down to whole batches
      {{4, 1, 3}, 0, 100, 4, false, false, {4, 1, 4}, 8, 12},        // but never below one batch
      {{10, 2, 10}, 0, 35, 1, true, false, {15, 2, 10}, 35, 23},     // I grows, R would not fit
      {{10, 2, 10}, 0, 35, 1, true, true, {9, 2, 10}, 29, 17},       // only R grows, past B, then fitted
      {{2, 1, 1}, 0, 4, 1, false, false, {2, 1, 1}, 3, 3},           // Q never above B + A − 1
      {{0, 0, 0}, 0, 5, 1, true, true, {0, 5, 1}, 5, 4},             // S raised to 1 before R grows
  };
  for (const auto& c : cases) {
    ProbabilityImprovement pi(budgetOptions());
    // -7 is no possible result here, so a Q or T that was left unwritten would show up in the
    // comparison.
    int I = c.in.I, R = c.in.R, S = c.in.S, Q = -7, T = -7;
    pi.fitBudget(budgetOptions(), I, Q, R, S, T, 3, archiveOfSize(3, c.archived), c.B, c.b, c.increase, c.preferSearch);
    EXPECT_EQ(I, c.out.I) << c.in.I << " " << c.B;
    EXPECT_EQ(R, c.out.R) << c.in.I << " " << c.B;
    EXPECT_EQ(S, c.out.S) << c.in.I << " " << c.B;
    EXPECT_EQ(T, c.T) << c.in.I << " " << c.B;
    EXPECT_EQ(Q, c.Q) << c.in.I << " " << c.B;
  }
}

TEST(FitBudget, LogsItsStepsAndRefusesBudgetsThatCannotFit) {
  testing::LogRecorder log({LoggingFacilityEnum::SBO});
  ProbabilityImprovement pi(budgetOptions());
  int I = 50, R = 10, S = 2, Q = 0, T = 0;
  // The sample is cut from 50 to 19, then seven rounds of the shrinking loop lead to I = 12 and R
  // = 3.
  pi.fitBudget(budgetOptions(), I, Q, R, S, T, 3, nullptr, 20, 1, false, false);
  EXPECT_EQ(log.containing("Too small allowed budget 20 (want 50 additional evaluations for initial training), "
                           "expect inaccuracies")
                .size(),
            1u);
  EXPECT_EQ(log.containing("Imposed budget 20 is too restrictive, trying to fit it...").size(), 1u);
  // The logged total is the imposed 20, not T, which is 12 + 3 · 2 = 18 for this split.
  EXPECT_EQ(log.containing("Final budget assignment: total 20, initial sample 12 [0 in archive], search volume 3 of 2 "
                           "designs each")
                .size(),
            1u);
  EXPECT_TRUE(log.containing("Got non-trivial initial set").empty());

  // An archive of another dimension contributes nothing.
  I = 30, R = 10, S = 5;
  pi.fitBudget(budgetOptions(), I, Q, R, S, T, 3, archiveOfSize(2, 10), 100, 1, false, false);
  EXPECT_EQ(I, 30);
  // 30 + 5 · 10, against 70 in the first row of the table, where ten archived designs did count.
  EXPECT_EQ(T, 80);
  EXPECT_TRUE(log.containing("Got non-trivial initial set").empty());

  // In the first case a sample of 2 and one search of one design still need 3. In the second, one
  // batch for the sample and one for the search need 8. The limits differ so that their messages
  // can be told apart in the shared log.
  const struct {
    Split in;
    int B, b;
    const char* text;
    const char* error;
  } refused[] = {{{5, 1, 2},
                  2,
                  1,
                  "Budget 2 is too small for this problem setup, minimal required is 3",
                  "Cannot reduce computational burden, imposed budget 2 is TOO-O-O-O small"},
                 {{20, 5, 4},
                  6,
                  4,
                  "Budget 6 is TOO small at batch size 4, minimal required is 8",
                  "Cannot reduce computational burden at batch size 4, imposed budget 6 is TOO small"}};
  for (const auto& r : refused) {
    I = r.in.I, R = r.in.R, S = r.in.S, Q = -7, T = -7;
    EXPECT_EQ(testing::whatOf<InvalidProblem>(
                  [&] { pi.fitBudget(budgetOptions(), I, Q, R, S, T, 3, nullptr, r.B, r.b, false, false); }),
              r.text);
    EXPECT_EQ(log.containing(r.error).size(), 1u);
    // The exception leaves before Q and T are assigned, so both keep their markers.
    EXPECT_EQ(Q, -7);
    EXPECT_EQ(T, -7);
  }
  EXPECT_EQ(log.containing("Minimal sensible budget is 3").size(), 1u);
  EXPECT_EQ(log.containing("Minimal sensible budget is 8").size(), 1u);
}

TEST(FitBudget, ElasticityActsByItsMagnitude) {
  auto options = budgetOptions();
  // The factor goes into the constructor's options because fitBudget reads it from options_,
  // whereas the minimal training volume comes from the options argument.
  options->setValue(std::string(ProbabilityImprovement::kPrefix) + "initial_sample_elasticity_factor", -2.0);
  ProbabilityImprovement pi(options);
  int I = 30, R = 10, S = 5, Q = 0, T = 0;
  pi.fitBudget(budgetOptions(), I, Q, R, S, T, 3, archiveOfSize(3, 10), 100, 1, false, false);
  // The factor -2 counts as 2, so Q is 30 + 2 · 4 = 38; a signed factor would have pulled Q below
  // I.
  EXPECT_EQ(Q, 38);
  EXPECT_EQ(I, 30);
}

}  // namespace
}  // namespace qx::opt
