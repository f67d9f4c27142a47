/*
 * Checks the estimator on small problems with answers worked out by hand. The tests go from the
 * projected steepest descent and the reuse of stored answers, through refusals and undefined
 * gradients, to the minimax program called directly, its error handling, and the switching of
 * difference schemes. Log lines recorded per test show which path was taken where the numbers
 * alone would not. Expected directions and magnitudes are on the estimator's scale, in which the
 * largest entry is at most 1/n.
 */
#include "opt/descent/OptimalDescent.h"

#include "opt/common/CommonTestSupport.h"
#include "opt/descent/DescentTestSupport.h"

#include <coin/CoinError.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace qx::opt {
namespace {

using testing::descentOptions;
using testing::GradientMOPAdapter;
using testing::GradientNLPAdapter;
using testing::mat;
using testing::vec;
constexpr auto list = testing::activeList;

// Plain squash data: the estimator sees the adapter's own gradients.
constexpr int32_t kPlain = 1;

// With reference 1 and epsilon 0 exact zeros alone are dropped. The cases below rely on entries as
// small as 1e-13 and 2^-49 being stored, which a coarser epsilon would remove.
GradientMatrix sparse(const Eigen::MatrixXd& m) { return m.sparseView(1.0, 0.0); }

// The expected values follow from -g, with blocked entries set to zero, divided by n times its
// largest entry. In the second case (-3, 4) loses its second entry, and (-3, 0) / (2 * 3) gives
// (-0.5, 0) with magnitude 3 * -0.5 = -1.5.
TEST(OptimalDescentUnconstrained, ProjectedSteepestDescent) {
  struct Case {
    Eigen::VectorXd point;
    Eigen::VectorXd gradient;
    Eigen::VectorXd direction;
    double magnitude;
  };
  // The box is [−1, 1]²; a coordinate at 1 is active at its upper bound.
  const Case cases[] = {
      {vec({0, 0}), vec({3, -4}), vec({-0.375, 0.5}), -3.125},  // free
      {vec({0, 1}), vec({3, -4}), vec({-0.5, 0}), -1.5},        // x1 at its upper bound: −(−4) points out
      {vec({1, 0}), vec({3, -4}), vec({-0.375, 0.5}), -3.125},  // x0 at its upper bound: −3 points inward
      {vec({0, 0}), vec({0, 0}), vec({0, 0}), 0.0},             // zero gradient
  };
  for (const Case& c : cases) {
    testing::LogRecorder log({LoggingFacilityEnum::OptimalDescent});
    auto adapter = std::make_shared<GradientNLPAdapter>(vec({-1, -1}), vec({1, 1}), c.gradient);
    adapter->placePoint(c.point);
    // A new estimator per case, so no stored answer from the case before can be returned.
    OptimalDescent descent(descentOptions(), kPlain);
    Eigen::VectorXd direction;
    const auto outcome = descent.estimate(adapter, nullptr, 1e-6, 0.0, &direction);
    EXPECT_TRUE(outcome.found);
    EXPECT_DOUBLE_EQ(outcome.magnitude, c.magnitude) << c.point.transpose();
    EXPECT_TRUE(direction.isApprox(c.direction) || (c.direction.norm() == 0 && direction.norm() == 0))
        << direction.transpose();
    // The zero gradient takes the early return, which has a log line of its own.
    if (c.magnitude == 0.0) {
      EXPECT_EQ(log.containing("Descent magnitude 0.").size(), 1u);
    }
  }
}

// The second call at the same point must be answered from the thread's record. Results alone could
// not show this, as a new computation would give the same numbers, so the gradient requests and
// the log are checked too.
TEST(OptimalDescentUnconstrained, UnchangedGeometryReusesTheAnswer) {
  testing::LogRecorder log({LoggingFacilityEnum::OptimalDescent});
  auto adapter = std::make_shared<GradientNLPAdapter>(vec({-1, -1}), vec({1, 1}), vec({3, -4}));
  OptimalDescent descent(descentOptions(), kPlain);
  Eigen::VectorXd first, second;
  const auto a = descent.estimate(adapter, nullptr, 1e-6, 0.0, &first);
  EXPECT_EQ(log.containing("Rebuild local geometry [Nactive 0, NactiveX 0]").size(), 1u);
  // Taken after the first call, so that its own requests, including those made for the squash, are
  // not counted against the second.
  const int requests = adapter->gradientRequests;
  const auto b = descent.estimate(adapter, nullptr, 1e-6, 0.0, &second);
  EXPECT_EQ(adapter->gradientRequests, requests);
  EXPECT_EQ(log.containing("Using cached local geometry [Nactive 0, NactiveX 0]").size(), 1u);
  EXPECT_EQ(a.magnitude, b.magnitude);
  EXPECT_EQ(first, second);
  EXPECT_EQ(descent.threadData().magnitude, -3.125);
  // Given active lists leave the thread's stored answer alone.
  adapter->setGradient(vec({1, 0}));
  const ActiveList none;
  // The changed gradient shows that this call computes anew: (-1, 0) / (2 * 1) is (-0.5, 0), with
  // magnitude -0.5. The full form does not raise the precision, so the floor is passed explicitly.
  const auto c = descent.estimate(nullptr, adapter, nullptr, 1e-6, 1.1920928955078126e-08, &none, &none, nullptr);
  EXPECT_DOUBLE_EQ(c.magnitude, -0.5);
  EXPECT_EQ(descent.threadData().magnitude, -3.125);
  EXPECT_DOUBLE_EQ(
      descent.estimate(nullptr, adapter, nullptr, 1e-6, 1.1920928955078126e-08, &none, nullptr, nullptr).magnitude,
      -0.5);
  // Size 0 is what makes the next estimate without lists compute again.
  descent.reset(false);
  EXPECT_EQ(descent.threadData().magnitude, 0.0);
  EXPECT_EQ(descent.threadData().descent.size(), 0);
}

// Refusals answer "not found" with a warning and leave the output vector alone; undefined
// gradients throw instead.
TEST(OptimalDescentFailures, RefusalsAndUndefinedGradients) {
  testing::LogRecorder log({LoggingFacilityEnum::OptimalDescent});
  OptimalDescent descent(descentOptions(), kPlain);
  Eigen::VectorXd untouched = vec({7});
  // A gradient matrix with no rows means no objectives.
  auto csp = std::make_shared<GradientMOPAdapter>(vec({-1}), vec({1}), Eigen::MatrixXd(0, 1));
  auto outcome = descent.estimate(csp, nullptr, nullptr, 1e-6, 1e-8, nullptr, nullptr, &untouched);
  EXPECT_FALSE(outcome.found);
  EXPECT_EQ(log.containing("CSP is not supported!").size(), 1u);

  auto noGradient = std::make_shared<GradientNLPAdapter>(vec({-1}), vec({1}), vec({1}));
  noGradient->gradient = false;
  outcome = descent.estimate(noGradient, nullptr, 1e-6, 0.0, &untouched);
  EXPECT_FALSE(outcome.found);
  auto noConstraintGradients = std::make_shared<GradientNLPAdapter>(vec({-1}), vec({1}), vec({1}));
  // The objective's gradient is available here; the one constraint without gradients is enough for
  // a refusal.
  noConstraintGradients->setLinearConstraints(mat({{1}}), vec({-1}), vec({1}));
  noConstraintGradients->constraintGradientsAvailable = false;
  outcome = descent.estimate(noConstraintGradients, nullptr, 1e-6, 0.0, &untouched);
  EXPECT_FALSE(outcome.found);
  EXPECT_EQ(log.containing("Adapter has no gradients - optimal descent is unknown").size(), 2u);
  EXPECT_EQ(untouched, vec({7}));

  // Non-finite values throw before any program is built.
  auto adapter = std::make_shared<GradientNLPAdapter>(vec({-1, -1}), vec({1, 1}), vec({1, 0}));
  adapter->setLinearConstraints(mat({{1, 1}}), vec({-1}), vec({0}));
  adapter->placePoint(vec({0, 0}));
  // Giving the active lists keeps the squash out of the call, so the checks in estimate() itself
  // are the ones that throw.
  const ActiveList active = list({{0, ACTIVE_CONSTRAINT_UPPER}});
  const ActiveList bounds;
  adapter->setConstraintGradients(mat({{std::nan(""), 1}}));
  EXPECT_EQ(testing::whatOf<NaN_Inf_Problem>(
                [&] { descent.estimate(nullptr, adapter, nullptr, 1e-6, 1e-8, &active, &bounds, nullptr); }),
            "OptimalDescent: undefined constraints gradients");
  adapter->setConstraintGradients(mat({{1, 1}}));
  // 1e39 is a finite double, though beyond the range of float, and still has to be rejected as
  // undefined.
  adapter->setGradient(vec({1e39, 0}));
  EXPECT_EQ(testing::whatOf<NaN_Inf_Problem>(
                [&] { descent.estimate(nullptr, adapter, nullptr, 1e-6, 1e-8, &active, &bounds, nullptr); }),
            "OptimalDescent: undefined gradients");
  EXPECT_TRUE(log.containing("Abandoned").empty());
}

// One direct call of solveMinimax(): record i of constraints describes row i of J, and magnitude
// and direction are the expected values after the division by the number of variables.
struct MinimaxCase {
  const char* name;
  Eigen::MatrixXd G;
  Eigen::MatrixXd J;
  ActiveList constraints;
  ActiveList bounds;
  double magnitude;
  Eigen::VectorXd direction;
};

// Each optimum can be found by hand. For the first case z is the larger of d0 + d1 and -d0 + d1,
// smallest at d = (0, -1) with z = -1, hence -0.5 after halving. In the HS35 case d = (-1, -1, 0)
// gives z = -4, hence -4/3. In the last case the row with 1e-13 must be skipped: as an equality it
// would force d0 = 0 and halve the descent.
TEST(OptimalDescentMinimax, ClosedCases) {
  const MinimaxCase cases[] = {
      {"two objectives", mat({{1, 1}, {-1, 1}}), Eigen::MatrixXd(0, 2), {}, {}, -0.5, vec({0, -0.5})},
      {"opposed in one variable", mat({{1}, {-1}}), Eigen::MatrixXd(0, 1), {}, {}, 0.0, vec({0})},
      {"lower bound blocks",
       mat({{1, 0}}),
       Eigen::MatrixXd(0, 2),
       {},
       list({{0, ACTIVE_CONSTRAINT_LOWER}}),
       0.0,
       vec({0, 0})},
      {"two-sided constraint is an equality",
       mat({{1, 1}}),
       mat({{1, 0}}),
       list({{0, ACTIVE_CONSTRAINT_BOTH}}),
       {},
       -0.5,
       vec({0, -0.5})},
      {"one-sided constraint",
       mat({{1, 1}}),
       mat({{1, 0}}),
       list({{0, ACTIVE_CONSTRAINT_UPPER}}),
       {},
       -1.0,
       vec({-0.5, -0.5})},
      // HS35 at (2, 1, 0): the objective's gradient (2, 2, 0) with a last entry of 2^-49
      // from cancellation, its constraint x0 + x1 + 2 x2 <= 3 and x2 >= 0 active. -g is a
      // feasible descent; the solver's scaled model once called z = 0 optimal here.
      {"entries fifteen orders apart", mat({{2, 2, 1.7763568394002505e-15}}), mat({{1, 1, 2}}),
       list({{0, ACTIVE_CONSTRAINT_UPPER}}), list({{2, ACTIVE_CONSTRAINT_LOWER}}), -4.0 / 3.0,
       vec({-1.0 / 3.0, -1.0 / 3.0, 0})},
      {"vanishing constraint row left out",
       mat({{1, 1}}),
       mat({{1e-13, 0}}),
       list({{0, ACTIVE_CONSTRAINT_BOTH}}),
       {},
       -1.0,
       vec({-0.5, -0.5})},
  };
  // One estimator can serve all cases, because solveMinimax() does not read the thread's stored
  // answer.
  OptimalDescent descent(descentOptions(), kPlain);
  for (const MinimaxCase& c : cases) {
    Eigen::VectorXd buffer;
    const auto outcome = descent.solveMinimax(nullptr, sparse(c.G), sparse(c.J), buffer, 1.1920928955078126e-08,
                                              c.constraints, c.bounds);
    EXPECT_TRUE(outcome.found) << c.name;
    EXPECT_NEAR(outcome.magnitude, c.magnitude, 1e-12) << c.name;
    ASSERT_EQ(buffer.size(), c.direction.size()) << c.name;
    EXPECT_LT((buffer - c.direction).cwiseAbs().maxCoeff(), 1e-12) << c.name << ": " << buffer.transpose();
  }
}

// Covers the two situations in which some objectives are taken out: those that block progress at z
// = 0, and those whose gradients are too small to enter the program.
TEST(OptimalDescentMinimax, DepthLoopAndVanishingGradients) {
  testing::LogRecorder log({LoggingFacilityEnum::OptimalDescent});
  OptimalDescent descent(descentOptions(), kPlain);
  Eigen::VectorXd buffer;
  auto outcome = descent.solveMinimax(nullptr, sparse(mat({{1, 0}, {-1, 0}, {0, 1}})), GradientMatrix(0, 2), buffer,
                                      1.1920928955078126e-08, {}, {});
  EXPECT_TRUE(outcome.found);
  // Clp answers d = (0, −1) at depth 0: the first two rows are dead (activity 0), they
  // become d0 = 0, and depth 1 finds the common descent of the third.
  EXPECT_EQ(log.containing("Depth 0: got 2 dead objective, resolving problem anew").size(), 1u);
  // Depth 1 reaches d = (0, -1) with z = -1, which halves to -0.5.
  EXPECT_NEAR(outcome.magnitude, -0.5, 1e-12);
  EXPECT_LT((buffer - vec({0, -0.5})).cwiseAbs().maxCoeff(), 1e-12);
  // The largest entries, 1e-9 and 1e-10, are both below the precision, so no program is built. The
  // buffer still holds the previous direction at this point, so the check below also shows that it
  // is overwritten with zeros.
  outcome = descent.solveMinimax(nullptr, sparse(mat({{1e-9, 0}, {0, -1e-10}})), GradientMatrix(0, 2), buffer,
                                 1.1920928955078126e-08, {}, {});
  EXPECT_TRUE(outcome.found);
  EXPECT_EQ(outcome.magnitude, 0.0);
  EXPECT_EQ(buffer, vec({0, 0}));
  EXPECT_EQ(log.containing("All gradients vanish, nothing to do").size(), 1u);
}

// An appender that raises an exception on the first line holding a fragment, and keeps
// every other line.
class RaisingAppender : public testing::RecordingAppender {
 public:
  RaisingAppender(std::string fragment, std::function<void()> raise)
      : fragment_(std::move(fragment)), raise_(std::move(raise)) {}
  // The flag is set before raise_ runs, because raise_ is expected to throw and would leave it
  // unset afterwards. The line that triggers the exception is therefore not recorded, while the
  // later warnings are.
  void append(EnumWrapper<LoggingLevelEnum> level, const std::string& text) override {
    if (!raised_ && text.find(fragment_) != std::string::npos) {
      raised_ = true;
      raise_();
    }
    RecordingAppender::append(level, text);
  }

 private:
  std::string fragment_;
  std::function<void()> raise_;
  bool raised_ = false;
};

// Whatever is raised while the program is built (here by the Trace line of its objective
// row), the minimax answers "not found" with a Warn line of its kind, and the calling
// thread's stored descent is reset.
TEST(OptimalDescentMinimax, ErrorsWhileBuildingAreCaught) {
  struct Case {
    const char* name;
    std::function<void()> raise;
    const char* warning;
  };
  // An exception outside the optimizer's and Coin's own types, standard or not, ends in the
  // catch-all and so shares one message.
  const Case cases[] = {
      {"optimizer exception", [] { throw Exception("no program"); }, "Cannot get descent: no program"},
      {"Coin error", [] { throw CoinError("no model", "addRow", "ClpProgram"); }, "Coin error: no model"},
      {"standard exception", [] { throw std::logic_error("elsewhere"); }, "Unknown error at unknown location!"},
      {"anything else", [] { throw 7; }, "Unknown error at unknown location!"},
  };
  for (const Case& c : cases) {
    auto manager = std::make_shared<LoggerManager>();
    // The estimator fetches its logger and samples the Trace level in its constructor, so the
    // binding, the level and the appender are set up before it is built.
    LoggerManager::ThreadBinding binding(manager);
    auto appender = std::make_shared<RaisingAppender>("   grad 0-th", c.raise);
    auto logger = manager->logger(LoggingFacilityEnum::OptimalDescent);
    logger->setLevel(LoggingLevelEnum::Trace);
    logger->addAppender(appender);
    OptimalDescent descent(descentOptions(), kPlain);
    auto adapter = std::make_shared<GradientNLPAdapter>(vec({-1, -1}), vec({1, 1}), vec({3, -4}));
    // Fills the thread's record first, so that the reset has something to clear. One objective
    // without constraints takes the projected path, which logs no "grad" line and so does not
    // trigger the appender.
    ASSERT_DOUBLE_EQ(descent.estimate(adapter, nullptr, 1e-6, 0.0).magnitude, -3.125) << c.name;
    ASSERT_EQ(descent.threadData().descent.size(), 2) << c.name;
    Eigen::VectorXd buffer;
    // The buffer here is separate from the thread's record; that the record is emptied all the
    // same shows the reset in the handler.
    const auto outcome = descent.solveMinimax(nullptr, sparse(mat({{1, 1}, {-1, 1}})), GradientMatrix(0, 2), buffer,
                                              1.1920928955078126e-08, {}, {});
    EXPECT_FALSE(outcome.found) << c.name;
    EXPECT_EQ(outcome.magnitude, 0.0) << c.name;
    EXPECT_EQ(descent.threadData().magnitude, 0.0) << c.name;
    EXPECT_EQ(descent.threadData().descent.size(), 0) << c.name;
    // Exactly one warning: neither a second handler nor the abandoned-solve path may add another
    // with the same text.
    int warnings = 0;
    for (const auto& line : appender->lines())
      if (line.first == LoggingLevelEnum::Warn && line.second.find(c.warning) != std::string::npos) ++warnings;
    EXPECT_EQ(warnings, 1) << c.name;
  }
}

// Solves a two-objective minimax whose first Trace line raises what raise throws; the
// lines logged go to lines.
void minimaxRaising(std::function<void()> raise, std::vector<std::pair<LoggingLevelEnum, std::string>>& lines) {
  auto manager = std::make_shared<LoggerManager>();
  LoggerManager::ThreadBinding binding(manager);
  auto appender = std::make_shared<RaisingAppender>("   grad 0-th", std::move(raise));
  auto logger = manager->logger(LoggingFacilityEnum::OptimalDescent);
  logger->setLevel(LoggingLevelEnum::Trace);
  logger->addAppender(appender);
  OptimalDescent descent(descentOptions(), kPlain);
  Eigen::VectorXd buffer;
  // The solve is expected to throw, so the lines are handed over by a destructor, which runs
  // during unwinding as well. It is declared last and so is destroyed first.
  struct Keep {
    std::shared_ptr<RaisingAppender> appender;
    std::vector<std::pair<LoggingLevelEnum, std::string>>& lines;
    ~Keep() { lines = appender->lines(); }
  } keep{appender, lines};
  descent.solveMinimax(nullptr, sparse(mat({{1, 1}, {-1, 1}})), GradientMatrix(0, 2), buffer, 1.1920928955078126e-08,
                       {}, {});
}

// Running out of memory, a stop of the run and a failed callback (both of which the front
// end raises as an interruption) end the run: the minimax lets them pass, without a Warn
// line, whatever it catches of the other errors.
TEST(OptimalDescentMinimax, OutOfMemoryAndInterruptionsPass) {
  std::vector<std::pair<LoggingLevelEnum, std::string>> lines;
  // The helper assigns to lines instead of appending, so each loop below sees the log of its own
  // call.
  EXPECT_THROW(minimaxRaising([] { throw std::bad_alloc(); }, lines), std::bad_alloc);
  for (const auto& line : lines) EXPECT_NE(line.first, LoggingLevelEnum::Warn) << line.second;
  EXPECT_THROW(minimaxRaising([] { throw ExternalInterruptionException("Error in logging callback!"); }, lines),
               ExternalInterruptionException);
  for (const auto& line : lines) EXPECT_NE(line.first, LoggingLevelEnum::Warn) << line.second;
}

// Gradients that depend on the adapter's scheme, as differences would.
void byScheme(GradientMOPAdapter& adapter, const Eigen::MatrixXd& first, const Eigen::MatrixXd& mixed,
              const Eigen::MatrixXd& second) {
  // The matrices are captured by value, since the callback runs long after this function has
  // returned. The default branch also serves DIFF_ADAPTIVE, the scheme in force when the squash
  // asks for gradients before the stages begin.
  adapter.beforeGradient = [first, mixed, second](GradientMOPAdapter& a) {
    switch (a.getDiffScheme().value()) {
      case DIFF_MIXED:
        a.setGradients(mixed);
        break;
      case DIFF_SECOND:
        a.setGradients(second);
        break;
      default:
        a.setGradients(first);
        break;
    }
  };
}

// Both objectives fall along d = (-1, -1), where z = -2, so these gradients give a magnitude of
// -1. The flag chooses between framed and numerical gradients; both are inexact, which the
// adaptive paths require.
std::shared_ptr<GradientMOPAdapter> twoObjectives(bool framed) {
  auto adapter = std::make_shared<GradientMOPAdapter>(vec({-1, -1}), vec({1, 1}), mat({{2, 0}, {0, 2}}));
  adapter->objectiveGradientsAnalytic = false;
  adapter->objectiveGradientsFramed = framed;
  return adapter;
}

// Follows one adapter through a small descent, another small one and a large one. The scheme must
// change when the size class changes and not otherwise, and the change must come after the answer
// of the call in which it is decided.
TEST(OptimalDescentSchemes, NumericalGradientsChooseTheNextScheme) {
  testing::LogRecorder log({LoggingFacilityEnum::OptimalDescent});
  auto adapter = twoObjectives(false);
  adapter->setGradients(mat({{2e-5, 0}, {0, 2e-5}}));
  OptimalDescent descent(descentOptions(), kPlain);
  auto outcome = descent.estimate(adapter, nullptr, 1e-6, nullptr, nullptr, 0.0);
  // z = -2e-5 at d = (-1, -1), divided by 2. That is below 1e-4, the lowest value the threshold
  // can take.
  EXPECT_NEAR(outcome.magnitude, -1e-5, 1e-15);
  EXPECT_EQ(adapter->getDiffScheme().value(), DIFF_SECOND);
  EXPECT_EQ(log.containing("Small descent").size(), 1u);
  EXPECT_EQ(
      log.containing("Doing ADAPTIVE descent estimation with input DIFF_ADAPTIVE scheme [type is NUMERICAL]").size(),
      1u);
  // A second small descent (at a new point) changes nothing.
  adapter->placePoint(vec({0.1, 0}));
  // The new point is needed: at the old one the stored answer would be returned and the choice of
  // scheme never reached.
  descent.estimate(adapter, nullptr, 1e-6, nullptr, nullptr, 0.0);
  EXPECT_EQ(log.containing("Small descent").size(), 1u);
  // The list of schemes set so far still has its single entry.
  EXPECT_EQ(adapter->schemes, std::vector<DiffSchemeEnum>({DIFF_SECOND}));
  // A large one goes back to the first-order scheme.
  adapter->placePoint(vec({0.2, 0}));
  adapter->setGradients(mat({{2, 0}, {0, 2}}));
  outcome = descent.estimate(adapter, nullptr, 1e-6, nullptr, nullptr, 0.0);
  EXPECT_NEAR(outcome.magnitude, -1.0, 1e-12);
  EXPECT_EQ(adapter->getDiffScheme().value(), DIFF_FIRST);
  EXPECT_EQ(log.containing("Large descent -1, first order scheme ENFORCED").size(), 1u);
  // The numerical path passes false when it switches the scheme, and the adapter counts no
  // invalidation for it.
  EXPECT_EQ(adapter->invalidations, 0);

  // A fixed scheme is never switched.
  auto fixed = twoObjectives(false);
  fixed->markSchemeFixed(true);
  fixed->setGradients(mat({{2e-5, 0}, {0, 2e-5}}));
  // This descent is as small as the first one above, so the fixed mark alone accounts for the
  // missing switch.
  descent.estimate(fixed, nullptr, 1e-6, nullptr, nullptr, 0.0);
  EXPECT_TRUE(fixed->schemes.empty());
}

// The first-order pass gives -1 in both cases. With 2.2 the mixed pass gives -1.1, which is close
// enough and is the value returned; with 4 it gives -2, and the second-order gradients of 3 then
// decide with -1.5. The directions are (-0.5, -0.5) throughout, so the magnitudes alone cause the
// disagreement.
TEST(OptimalDescentSchemes, FramedStagesWithinOneCall) {
  struct Case {
    Eigen::MatrixXd mixed;
    size_t passes;
    double magnitude;
  };
  const Case cases[] = {
      {mat({{2.2, 0}, {0, 2.2}}), 2, -1.1},  // r = 0.1 / 1.05: the first-order pair stands
      {mat({{4, 0}, {0, 4}}), 3, -1.5},      // r ≈ 0.667: a second-order pass follows
  };
  for (const Case& c : cases) {
    testing::LogRecorder log({LoggingFacilityEnum::OptimalDescent});
    auto adapter = twoObjectives(true);
    byScheme(*adapter, mat({{2, 0}, {0, 2}}), c.mixed, mat({{3, 0}, {0, 3}}));
    OptimalDescent descent(descentOptions(), kPlain);
    const int before = adapter->gradientRequests;
    const auto outcome = descent.estimate(adapter, nullptr, 1e-6, nullptr, nullptr, 0.0);
    // Counting requests shows the number of passes, as each pass asks for the gradients once.
    EXPECT_EQ(static_cast<size_t>(adapter->gradientRequests - before), c.passes + 1);  // + the squash's request
    EXPECT_NEAR(outcome.magnitude, c.magnitude, 1e-12);
    EXPECT_EQ(adapter->getDiffScheme().value(), DIFF_ADAPTIVE);
    EXPECT_EQ(log.containing("Current stage DIFF_FIRST").size(), 1u);
    EXPECT_EQ(log.containing("Did DIFF_FIRST estimation, awaiting DIFF_MIXED").size(), 1u);
    if (c.passes == 2) {
      EXPECT_EQ(log.containing("Small discrepancy, accepting first order approximation").size(), 1u);
    } else {
      EXPECT_EQ(log.containing("Large discrepancy, awaiting DIFF_SECOND estimate").size(), 1u);
    }
  }
}

// The first-order pass succeeds and the mixed one meets a NaN, so the exception leaves estimate()
// with DIFF_MIXED set. The armed guard has to put DIFF_ADAPTIVE back during unwinding.
TEST(OptimalDescentSchemes, AnExceptionInTheStagesLeavesTheAdapterAdaptive) {
  auto adapter = twoObjectives(true);
  adapter->beforeGradient = [](GradientMOPAdapter& a) {
    a.setGradients(a.getDiffScheme().value() == DIFF_MIXED ? mat({{std::nan(""), 0}, {0, 2}}) : mat({{2, 0}, {0, 2}}));
  };
  OptimalDescent descent(descentOptions(), kPlain);
  EXPECT_EQ(testing::whatOf<NaN_Inf_Problem>([&] { descent.estimate(adapter, nullptr, 1e-6, nullptr, nullptr, 0.0); }),
            "OptimalDescent: undefined gradients");
  EXPECT_EQ(adapter->getDiffScheme().value(), DIFF_ADAPTIVE);
  // The last recorded change is the restoration itself, not a scheme left over from a stage.
  EXPECT_EQ(adapter->schemes.back(), DIFF_ADAPTIVE);
}

// Before the first estimate the thread has no squash, and both accessors must cope with that.
// Afterwards there are duals to read although the data is not squashed, so the two answers are
// independent.
TEST(OptimalDescentSquash, AccessorsReadTheThreadsData) {
  OptimalDescent descent(descentOptions(), 0);
  EXPECT_FALSE(descent.isSquashActive());
  EXPECT_TRUE(descent.squashDuals().empty());
  auto adapter = std::make_shared<GradientNLPAdapter>(vec({-1, -1}), vec({1, 1}), vec({3, -4}));
  adapter->markInternal();
  descent.estimate(adapter, nullptr, 1e-6, 0.0);
  EXPECT_FALSE(descent.isSquashActive());
  // One objective, no active records: one dual, the objective's weight.
  const auto duals = descent.squashDuals();
  ASSERT_EQ(duals.size(), 1u);
  EXPECT_EQ(duals.begin()->kind.value(), ACTIVE_OBJECTIVE);
}

}  // namespace
}  // namespace qx::opt
