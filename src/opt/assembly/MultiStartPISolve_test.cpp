// The multistart solver's local multistart over the real adapter chain (user problem with
// stored initial guesses, user layer, multi-objective adapter, the single-objective view):
// without starts one search from the current point; with starts one search per stored
// guess, the best end point kept, points that are not stored guesses dropped; the same
// result from worker threads.

#include "opt/assembly/InstallOptimizer.h"
#include "opt/common/ArchiveCopier.h"
#include "opt/common/CommonTestSupport.h"
#include "opt/common/OptionsList.h"
#include "opt/common/Registry.h"
#include "opt/global/MultiStartPI.h"
#include "opt/nlp/NLPAdapter.h"
#include "opt/problem/MOPAdapter.h"
#include "opt/problem/UserInterface.h"
#include "opt/solverapi/Convergence.h"
#include "opt/solverapi/OptimizationProblemDetails.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

namespace qx::opt {
namespace {

using testing::LogRecorder;

constexpr double kPi = 3.14159265358979323846;

// 10 + x² − 10 cos(2πx) on [−5.12, 5.12] from 4, with the initial guesses −4.1, 0.3, 3.9
// (with the start, four stored designs): the local minima near the integers, the global
// one at 0.
class Rastrigin : public UserProblemInterface {
 public:
  int32_t variablesCount() override { return 1; }
  void defineBounds(double* l, double* u) override { l[0] = -5.12, u[0] = 5.12; }
  bool defineInitialGuess(double* x) override {
    x[0] = 4.0;
    return true;
  }
  unsigned defineInitialGuesses(double* x, double*, double*) override {
    if (x) x[0] = -4.1, x[1] = 0.3, x[2] = 3.9;
    return 3;
  }
  int32_t objectivesCount() override { return 1; }
  void evaluateObjectives(const double* x, double* out, const int32_t*, SampleIteratorPtr) override {
    out[0] = 10 + x[0] * x[0] - 10 * std::cos(2 * kPi * x[0]);
  }
  void evaluateObjectivesGradients(const double* x, int32_t* nonZeros, int32_t* rows, int32_t* columns, double* out,
                                   const int32_t*, SampleIteratorPtr) override {
    *nonZeros = 1;
    if (rows) rows[0] = 0;
    if (columns) columns[0] = 0;
    if (out) out[0] = 2 * x[0] + 20 * kPi * std::sin(2 * kPi * x[0]);
  }
};

struct Chain {
  std::shared_ptr<OptionsList> options;
  std::shared_ptr<NLPAdapter> view;
  std::shared_ptr<const Convergence> convergence;
};

Chain chain(int threads) {
  installOptimizer();
  Chain c;
  c.options = std::make_shared<OptionsList>(Registry::instance());
  c.options->setValue("/OptimizationManager/allow_multithreading", threads);
  auto layer = std::make_shared<UserInterface>(std::make_shared<Rastrigin>(), 0.0, nullptr, nullptr, 512,
                                               OPTIMAL_SELECTION_EXTENDED, 0.0);
  auto mop = std::make_shared<MOPAdapter>(c.options, layer);
  c.view = std::make_shared<NLPAdapter>(c.options, mop, Eigen::VectorXd::Ones(1));
  OptimizationProblemDetails details(c.options, nullptr);
  c.convergence = details.createConvergence();
  return c;
}

std::shared_ptr<LightDesignArchive> storedGuesses(NLPAdapter& view) {
  auto copier = std::make_shared<ArchiveCopier>();
  view.visitArchive(copier);
  return copier->archive();
}

TEST(MultiStartPISolve, WithoutStartsOneSearchFromTheCurrentPoint) {
  const Chain c = chain(1);
  LogRecorder log({LoggingFacilityEnum::MultiStartPI});
  MultiStartPI solver(c.options);
  const auto empty = std::make_shared<LightDesignArchive>(1, 100, 10);
  const SolveResult r = solver.localMultistart(c.view, c.convergence, nullptr, empty, true, 1e-6, 1e-6, 1e-6, -1);
  EXPECT_EQ(log.containing("Start local optimization").size(), 1u);
  EXPECT_TRUE(log.containing("Local multi-start finished").empty());
  EXPECT_NE(r.first, INTERNAL_ERROR);
  // The end point is a stationary point of the function.
  const double x = (*c.view->currentPoint())[0];
  EXPECT_LT(std::abs(2 * x + 20 * kPi * std::sin(2 * kPi * x)), 1e-3) << x;
}

TEST(MultiStartPISolve, OneSearchPerStoredGuessAndTheBestKept) {
  const Chain c = chain(1);
  LogRecorder log({LoggingFacilityEnum::MultiStartPI});
  MultiStartPI solver(c.options);
  auto starts = storedGuesses(*c.view);
  DesignArchiveEntry stray(Eigen::VectorXd::Constant(1, 2.0));
  stray.f = Eigen::VectorXd::Constant(1, 4.0);
  starts->insert(stray);  // not a stored guess: taken out, never searched
  const SolveResult r = solver.localMultistart(c.view, c.convergence, nullptr, starts, true, 1e-8, 1e-8, 1e-8, -1);
  EXPECT_EQ(r.first, SUCCESS);
  EXPECT_EQ(log.containing("Selected number of threads: 1").size(), 1u);
  EXPECT_EQ(log.containing("Start local optimization").size(), 4u);
  EXPECT_EQ(log.containing("Local subproblem: iteration 4, chunk 1, count 4").size(), 1u);
  EXPECT_EQ(log.containing("Local multi-start finished, status SUCCESS").size(), 1u);
  EXPECT_EQ(starts->size(), 0);
  // From 0.3 the search ends at the global minimum.
  EXPECT_NEAR((*c.view->currentPoint())[0], 0.0, 1e-4);
  EXPECT_LE(c.view->currentObjectiveValue(), 1e-6);
}

TEST(MultiStartPIThreads, StoredGuessesSearchedAtOnce) {
  const Chain c = chain(3);
  LogRecorder log({LoggingFacilityEnum::MultiStartPI});
  MultiStartPI solver(c.options);
  auto starts = storedGuesses(*c.view);
  const SolveResult r = solver.localMultistart(c.view, c.convergence, nullptr, starts, true, 1e-8, 1e-8, 1e-8, -1);
  EXPECT_EQ(r.first, SUCCESS);
  const bool threaded = !log.containing("Selected number of threads: 3").empty() ||
                        !log.containing("Selected number of threads: 2").empty();
  EXPECT_TRUE(threaded || std::thread::hardware_concurrency() < 2);
  EXPECT_EQ(log.containing("Start local optimization").size(), 4u);
  EXPECT_EQ(starts->size(), 0);
  EXPECT_NEAR((*c.view->currentPoint())[0], 0.0, 1e-4);
  EXPECT_LE(c.view->currentObjectiveValue(), 1e-6);
}

}  // namespace
}  // namespace qx::opt
