// The criterion optimization of the surrogate-based optimizer over the real nested manager:
// passes of local refinements of an acquisition problem by worker threads, and the shift of a
// guess for a retry.

#include "opt/assembly/InstallOptimizer.h"
#include "opt/common/CommonTestSupport.h"
#include "opt/common/LightDesignArchive.h"
#include "opt/common/OptionsList.h"
#include "opt/common/Registry.h"
#include "opt/sbo/IntegerCorrector.h"
#include "opt/sbo/LinearCriterion.h"
#include "opt/sbo/ProbabilityImprovement.h"
#include "opt/sbo/ProbabilityImprovementProblem.h"
#include "opt/solverapi/Convergence.h"
#include "opt/solverapi/OptimizationProblemDetails.h"
#include "opt/surrogate/SurrogateModelInterface.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace qx::opt {
namespace {

using PIP = ProbabilityImprovementProblem;

// The optimizer has to be installed before the list is built, because the list takes its contents
// from the registry.
std::shared_ptr<OptionsList> allOptions() {
  installOptimizer();
  return std::make_shared<OptionsList>(Registry::instance());
}

// Two variables in [−2, 2]², one expensive objective (the model stands for it).
class Expensive : public UserProblemInterface {
 public:
  int32_t variablesCount() override { return 2; }
  void defineBounds(double* l, double* u) override { l[0] = l[1] = -2, u[0] = u[1] = 2; }
  void defineObjectivesCosts(int32_t* c) override { c[0] = 1; }
  // A constant, unlike the bowl the model predicts: an optimum found near (1, −0.5) can therefore
  // come only from the model.
  void evaluateObjectives(const double*, double* out, const int32_t*, SampleIteratorPtr) override { out[0] = 0; }
};

// Predicts (x0 − 1)² + (x1 + 0.5)² with error 0.1 and records where it was asked.
class Bowl : public SurrogateModelInterface {
 public:
  explicit Bowl(const std::shared_ptr<OptionsList>& options) : SurrogateModelInterface(options, 2, 1, nullptr) {}
  unsigned archiveSize() const override { return 10; }
  // The value prediction is the one call that records its thread; errors and gradients do not. The
  // thread sets below therefore speak of threads that asked for values.
  Status calcValues(const Eigen::VectorXd& x, Eigen::VectorXd& f) const override {
    note();
    f = Eigen::VectorXd::Constant(1, (x[0] - 1) * (x[0] - 1) + (x[1] + 0.5) * (x[1] + 0.5));
    return SUCCESS;
  }
  Status calcErrors(const Eigen::VectorXd&, Eigen::VectorXd& e) const override {
    e = Eigen::VectorXd::Constant(1, 0.1);
    return SUCCESS;
  }
  // The sparse view drops entries that are exactly zero, so at the minimum (1, −0.5) the result is
  // a 1 × 2 matrix without stored entries.
  Status calcGradients(const Eigen::VectorXd& x, Jacobian& J) const override {
    Eigen::MatrixXd d(1, 2);
    d << 2 * (x[0] - 1), 2 * (x[1] + 0.5);
    J = d.sparseView();
    return SUCCESS;
  }
  Status calcErrorGradients(const Eigen::VectorXd&, Jacobian& J) const override {
    // The error is constant, so its gradient is zero everywhere; the matrix stores nothing but
    // keeps the 1 × 2 shape.
    J = Eigen::MatrixXd::Zero(1, 2).sparseView();
    return SUCCESS;
  }
  // Runs inside const model calls from several threads at once, hence the lock and the mutable
  // members. A thread's first call may wait for company; its later calls only record and return.
  void note() const {
    std::unique_lock<std::mutex> lock(mutex_);
    const bool first = threads_.insert(std::this_thread::get_id()).second;
    // The OpenMP limit is a setting of the calling thread, so it has to be read here, on the
    // worker itself, and not by the test after the run.
    ompLimits_.insert(omp_get_max_threads());
    if (!first || !awaitSecondThread_) return;
    // On a loaded machine one worker may take every task before another starts: the
    // first worker waits a while for a second one, so the test sees several workers
    // whenever the pool really runs them side by side.
    arrived_.notify_all();
    // Waiting releases the mutex, without which a second worker could not register. That worker
    // finds two entries, wakes the first and does not wait itself. The predicate absorbs spurious
    // wake-ups, and the five seconds bound the delay when no second worker comes.
    if (threads_.size() == 1) arrived_.wait_for(lock, std::chrono::seconds(5), [this] { return threads_.size() > 1; });
  }
  // Has to be called before the optimization starts, since the flag is set without the mutex that
  // the workers hold when they read it.
  void awaitSecondThread() { awaitSecondThread_ = true; }
  // Clears the records but leaves the waiting flag as it is.
  void forget() {
    std::lock_guard<std::mutex> lock(mutex_);
    threads_.clear();
    ompLimits_.clear();
  }
  // Returns a copy made under the lock, so the caller can inspect it while the model stays in use.
  std::set<std::thread::id> threads() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return threads_;
  }
  std::set<int> ompLimits() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return ompLimits_;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  bool awaitSecondThread_ = false;
  mutable std::set<std::thread::id> threads_;
  mutable std::set<int> ompLimits_;
};

// The default initializers run in declaration order: the model is built from the options, so the
// options have to stay declared before it.
struct CriterionRun {
  std::shared_ptr<OptionsList> options = allOptions();
  std::shared_ptr<Bowl> model = std::make_shared<Bowl>(options);
  std::shared_ptr<PIP> problem;
  std::shared_ptr<const Convergence> convergence;
  EnumWrapper<OptimizerStatusEnum> status;
  std::shared_ptr<LightDesignArchive> refined;
  DesignArchiveEntry best;

  explicit CriterionRun(int threads) {
    // Set before the problem and the criterion solver are built from these options, so that both
    // are created with the requested number of threads in place.
    options->setValue<int>("/OptimizationManager/allow_multithreading", threads);
    problem = std::make_shared<PIP>(options, std::make_shared<Expensive>(), nullptr, model, PIP::NORMAL, PIP::SM,
                                    PIP::CUSTOM, 0.0, 0.5, nullptr, nullptr, 0, nullptr, -1);
    OptimizationProblemDetails details(options, nullptr);
    convergence = details.createConvergence();
    // Without this the calling thread could remain in the set, and the worker test, which demands
    // its absence, would fail for a reason unrelated to the optimization.
    model->forget();  // the construction's own look at the model
  }
  // The guesses lie on a line inside the bounds and are all distinct: index 0 is (−1.5, 1.5) and
  // index 7 is (1.09, −0.53). A count of 0 gives an empty archive, which the empty-start test
  // relies on.
  std::shared_ptr<LightDesignArchive> guesses(int count) const {
    auto a = std::make_shared<LightDesignArchive>(2, 1000, 100);
    for (int i = 0; i < count; ++i) {
      DesignArchiveEntry e(Eigen::Vector2d(-1.5 + 0.37 * i, 1.5 - 0.29 * i));
      a->insert(e);
    }
    return a;
  }
  void optimize(const std::shared_ptr<LightDesignArchive>& g, Eigen::Vector3d tolerances) {
    const ProbabilityImprovement pi(options);
    pi.optimizeCriterion(status, problem, convergence, true, g, refined, best, tolerances, 10.0, 1.0, 0.5, false);
  }
  // The order gradient, coordinate, objective is the one in which the tolerances are handed to the
  // criterion optimization.
  Eigen::Vector3d finalTolerances() const {
    return {convergence->gradientTolerance(), convergence->coordinateTolerance(), convergence->objectiveTolerance()};
  }
};

TEST(SBOCriterionOptimization, OnePassAtFinalTolerancesOnTheCallingThread) {
  CriterionRun run(1);
  testing::LogRecorder log({LoggingFacilityEnum::SBO});
  // Starting at the final tolerances leaves nothing to shrink, so a second pass must not appear in
  // the log.
  run.optimize(run.guesses(3), run.finalTolerances());
  EXPECT_EQ(run.status.value(), OptimizerStatusEnum::SUCCESS);
  EXPECT_EQ(log.containing("Iteration 1,  guesses 3").size(), 1u);
  EXPECT_TRUE(log.containing("Iteration 2,").empty());
  EXPECT_EQ(log.containing("Selected number of threads: 1").size(), 1u);
  EXPECT_EQ(log.containing("DONE  SBO criterium optimization, number of guesses 3, status SUCCESS, total iterations 1")
                .size(),
            1u);
  // Equality of the sets says two things: values were asked for, and no thread other than the
  // caller asked.
  EXPECT_EQ(run.model->threads(), (std::set<std::thread::id>{std::this_thread::get_id()}));
  // The best design stays empty when nothing is found, so the size is asserted before the
  // coordinates are read.
  ASSERT_EQ(run.best.x.size(), 2);
  EXPECT_NEAR(run.best.x[0], 1.0, 1e-3);
  EXPECT_NEAR(run.best.x[1], -0.5, 1e-3);
  EXPECT_EQ(run.refined->size(), 3);  // the last pass keeps its unfiltered results
}

TEST(SBOCriterionOptimization, PassesShrinkTheTolerancesAndAnEmptyStartFindsNothing) {
  CriterionRun run(1);
  testing::LogRecorder log({LoggingFacilityEnum::SBO});
  // A start 1000 times looser than the final tolerances calls for more than one pass; the test
  // needs the second to show up and the result to be as accurate as in the single-pass case.
  const Eigen::Vector3d start = 1000.0 * run.finalTolerances();
  run.optimize(run.guesses(4), start);
  EXPECT_EQ(run.status.value(), OptimizerStatusEnum::SUCCESS);
  EXPECT_EQ(log.containing("Iteration 2,").size(), 1u);
  ASSERT_EQ(run.best.x.size(), 2);
  EXPECT_NEAR(run.best.x[0], 1.0, 1e-3);

  CriterionRun empty(1);
  testing::LogRecorder log2({LoggingFacilityEnum::SBO});
  // With no guess to refine, the status reports an infeasible problem and the best design keeps
  // its empty default instead of holding an arbitrary point.
  empty.optimize(empty.guesses(0), start);
  EXPECT_EQ(empty.status.value(), OptimizerStatusEnum::INFEASIBLE_PROBLEM);
  EXPECT_EQ(empty.best.x.size(), 0);
}

TEST(SBOCriterionOptimization, WorkersRunWithOneOpenMPThreadEach) {
  CriterionRun run(8);
  // Must come before the optimization, because a worker decides whether to wait at its first value
  // call.
  run.model->awaitSecondThread();
  run.optimize(run.guesses(8), run.finalTolerances());
  EXPECT_EQ(run.status.value(), OptimizerStatusEnum::SUCCESS);
  // A set of just {1} means that each recorded value call, on whichever thread, saw a limit of one
  // OpenMP thread, so the workers do not multiply with nested parallel regions.
  EXPECT_EQ(run.model->ompLimits(), (std::set<int>{1}));
  // On a single core several workers are not guaranteed, so the checks are skipped. They are
  // skipped too when the library cannot tell the core count and returns 0.
  if (std::thread::hardware_concurrency() > 1) {
    EXPECT_GT(run.model->threads().size(), 1u);
    // With several threads the caller leaves the value calls to the workers and makes none of them
    // itself.
    EXPECT_EQ(run.model->threads().count(std::this_thread::get_id()), 0u);
  }
  ASSERT_EQ(run.best.x.size(), 2);
  EXPECT_NEAR(run.best.x[0], 1.0, 1e-3);
}

TEST(SBOCriterionOptimization, PerturbationIsADeterministicShiftWithinTheBounds) {
  // x = (0.3, 2.6) in [0, 1] × [0, 10], the second variable integer; seed 3.
  class Box : public UserProblemInterface {
   public:
    int32_t variablesCount() override { return 2; }
    void defineVariablesTypes(int32_t* t) override { t[0] = 0, t[1] = 1; }
    void defineBounds(double* l, double* u) override { l[0] = l[1] = 0, u[0] = 1, u[1] = 10; }
    void evaluateObjectives(const double*, double* out, const int32_t*, SampleIteratorPtr) override { out[0] = 0; }
  };
  const auto box = std::make_shared<Box>();
  const Eigen::VectorXd x = ProbabilityImprovement::perturbGuess(box, Eigen::Vector2d(0.3, 2.6), 3);
  // h = 0.3 + 2.6·2/10 = 0.82, λ = sin(12.9898·4 + 78.233 + 37.719·0.82), step 0.001.
  EXPECT_NEAR(x[0], 0.3 + std::sin(12.9898 * 4 + 78.233 + 37.719 * 0.82) * 0.001, 1e-15);
  // The literal repeats the result of the formula, about 0.3 − 0.00078. It catches an error made
  // in the formula on both sides, which the check before it would let through.
  EXPECT_NEAR(x[0], 0.29921632842440066, 1e-12);
  // The integer variable comes back exactly integral: 2.6 becomes 3, not 2.6 plus a small shift.
  EXPECT_EQ(x[1], 3.0);
  // The same guess and seed must give the same point to the last bit, so that retries can be
  // reproduced.
  EXPECT_EQ(ProbabilityImprovement::perturbGuess(box, Eigen::Vector2d(0.3, 2.6), 3), x);
}

// Two variables in [lower, upper] × [−2, 10] (the second integer when asked; the first
// always), one expensive objective.
class MixedExpensive : public UserProblemInterface {
 public:
  MixedExpensive(double lower, double upper, bool bothInteger)
      : lower_(lower), upper_(upper), bothInteger_(bothInteger) {}
  int32_t variablesCount() override { return 2; }
  // The flag decides whether a continuous variable remains once the first is fixed to an integer.
  // The two blocks of the corrector test use one setting each.
  void defineVariablesTypes(int32_t* t) override { t[0] = 1, t[1] = bothInteger_ ? 1 : 0; }
  void defineBounds(double* l, double* u) override { l[0] = lower_, u[0] = upper_, l[1] = -2, u[1] = 10; }
  void defineObjectivesCosts(int32_t* c) override { c[0] = 1; }
  void evaluateObjectives(const double*, double* out, const int32_t*, SampleIteratorPtr) override { out[0] = 0; }

 private:
  double lower_, upper_;
  bool bothInteger_;
};

TEST(IntegerCorrectorNearestInt, PretendersAreTheNearestAndTheFloorOrCeilingAssignments) {
  const auto options = allOptions();
  // Set before the factory creates the corrector from these options.
  options->setValue<int>("/Algorithms/SBO/ProbabilityImprovement/integer_corrector_amplitude", 0);
  auto model = std::make_shared<Bowl>(options);
  auto corrector = IntegerCorrectorFactory::create(IntegerCorrectorFactory::NEAREST_INTEGER, options);
  // With a weight of 1 on the only objective the criterion equals the model's prediction, so the
  // logged criterion values can be worked out from the bowl.
  auto criterion = std::make_shared<sbocriteria::Linear>(Eigen::VectorXd::Ones(1));
  {
    testing::LogRecorder log({LoggingFacilityEnum::SBO});
    // (9.6, 2.0), both integer: the nearest (10, 2) first, then the floor-or-ceiling patterns
    // (9, 2), (9, 3), (10, 3); (10, 2) again is skipped. Every variable is integer, so the
    // pretenders are judged as they are: the bowl is lowest at (9, 2).
    std::vector<DesignArchiveEntry> candidates{DesignArchiveEntry(Eigen::Vector2d(9.6, 2.0))};
    std::vector<DesignArchiveEntry> evaluated;
    EXPECT_EQ(corrector->correct(candidates, evaluated, std::make_shared<MixedExpensive>(0, 10, true), nullptr, nullptr,
                                 criterion, nullptr, model, 0.0, 1e-3, nullptr),
              IntegerCorrectorInterface::SUCCESS);
    // The nearest point plus four floor-or-ceiling patterns, less the repeated (10, 2). The second
    // coordinate is already integral, yet it still contributes two values, 2 and 3.
    EXPECT_EQ(log.containing("Number of integer pretenders 4").size(), 1u);
    // The bowl gives 87.25 at (10, 2), 70.25 at (9, 2), 76.25 at (9, 3) and 93.25 at (10, 3). The
    // nearest point therefore loses: the prediction decides, not the distance to the candidate.
    EXPECT_EQ(log.containing("Best selected integer solution: feasibility 0, criterion 70.25").size(), 1u);
    ASSERT_EQ(candidates.size(), 1u);
    EXPECT_EQ(candidates[0].x, Eigen::Vector2d(9, 2));
  }
  {
    testing::LogRecorder log({LoggingFacilityEnum::SBO});
    // Bounds [0.5, 3.7]: the floor 0 of 0.7 is clamped to 0.5, which is not integral.
    std::vector<DesignArchiveEntry> candidates{DesignArchiveEntry(Eigen::Vector2d(0.7, 0.3))};
    // A deep copy of the candidates, needed because the corrector works on the vector itself.
    const auto before = candidates;
    std::vector<DesignArchiveEntry> evaluated;
    EXPECT_EQ(corrector->correct(candidates, evaluated, std::make_shared<MixedExpensive>(0.5, 3.7, false), nullptr,
                                 nullptr, criterion, nullptr, model, 0.0, 1e-3, nullptr),
              IntegerCorrectorInterface::FAILED);
    // The exception does not leave the corrector: it is logged and turned into the failure status
    // the call returns.
    EXPECT_EQ(log.containing("Exception 'Invalid integer bounds (lower 0.5, upper 3.7): cannot get integer coordinate' "
                             "caught, treated as (perhaps) recoverable")
                  .size(),
              1u);
    // A failed correction must leave the candidate at (0.7, 0.3), not half rounded.
    EXPECT_EQ(candidates[0].x, before[0].x);
  }
}

}  // namespace
}  // namespace qx::opt
