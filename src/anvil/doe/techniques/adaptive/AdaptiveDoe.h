#pragma once
// The adaptive design of experiments: it evaluates the caller's blackbox (or works from a
// given sample), places each new point where a criterion of its internal model is best,
// on a continuous domain or on a grid of discrete levels, and hands back the points, their
// responses and the final model.
//
// This object holds what the steps of a run share: the initial sample, the blackbox and
// its bounds, the result stores, the run's generator and seed, the stop latch, and the
// steps that turn the inputs into an adaptive problem and the initial sample into its
// first points.

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "anvil/doe/framework/AdaptiveOutcome.h"
#include "anvil/doe/framework/Technique.h"
#include "anvil/doe/techniques/adaptive/AdaptiveProblem.h"
#include "anvil/qx/callback/WatcherInterface.h"
#include "linalg/Matrix.h"
#include "tarn/statistics/ValidationResult.h"

struct QXApproxModelImpl;

namespace qv {
namespace k4core {
namespace model {
class GPTrainDriver;
struct Sample;
}  // namespace model
namespace qxdoe {

// The level lists of the discrete-like variables by variable index.
using LevelsMap = std::map<int64_t, linalg::Vector>;
// A placement criterion at a compressed point (element stride given); smaller is better.
using CriterionFunction = std::function<double(const double* point, int64_t stride)>;

// The leave-one-out validation of the final model.
struct AdaptiveValidation {
  bool performed = false;
  int32_t subsetCount = 0;
  int32_t trainingCount = 0;
  int32_t randomSeed = 0;
  model::ValidationResult results;
};

class AdaptiveDoe : public TechniqueTraits<Technique, TechniqueType::Adaptive>,
                    public InitialSampleConsumer,
                    public AdaptiveOutcome {
 public:
  explicit AdaptiveDoe(std::shared_ptr<qx::Blackbox> blackbox = nullptr);
  ~AdaptiveDoe() override;

  PointTablePtr getPoints(IdleLoop* idle) override;

  // Null values empty the initial inputs; false (nothing changed) when a value is NaN or
  // infinite.
  bool setInitialX(const double* values, uint64_t rows, uint64_t columns, uint64_t rowStride) override;
  // Null values empty the initial responses. WrongArgumentException when the columns do
  // not match the blackbox's responses or the rows the initial inputs.
  void setInitialY(const double* values, uint64_t rows, uint64_t columns, uint64_t rowStride) override;
  void setBlackboxBounds(const BoxDefinition& bounds) override { blackboxBounds_ = bounds; }
  PointTable responsesTable() const override;
  const QXApproxModelImpl* finalModel() const override { return finalModel_.get(); }
  int32_t outcomeStatus() const override { return status_; }
  std::string internalValidationSummary() const override;

  // Seeds the run from "Seed" (0 draws one) and logs the seed.
  void initializeRandomGenerator();
  // False once the run was stopped (latched; the stop is logged once per run).
  bool continueGeneration();
  // Log lines of the internal model: Debug and Info at Debug, Warn and above at Info,
  // prefixed "Aux DoE: "; other levels are dropped.
  void logAuxiliary(int level, const std::string& text);
  // For each row, the smallest index of a row equal to it in every column (NaN equals NaN).
  static linalg::IndexVector findIdenticalRows(const linalg::Matrix& m);
  // A failure of the blackbox stops the run (logged once at Warn) without propagating.
  void proceedResponseException(std::exception_ptr failure);

  // Problem set-up: the variable kinds, the bounds met with the blackbox's domain, and the
  // continuous or discrete problem.
  std::vector<VariableType> readVariablesTypes(const LevelsMap& categorical);
  BoxDefinition initializeContinuousBounds(const LevelsMap& categorical, const std::vector<VariableType>& types);
  std::unique_ptr<adaptive::AdaptiveProblem> initializeContinuousProblem(const BoxDefinition& setUpBounds,
                                                                         const LevelsMap& categorical,
                                                                         const std::vector<VariableType>& types,
                                                                         int64_t maximalDiscreteRange);
  std::unique_ptr<adaptive::AdaptiveProblem> initializeDiscreteProblem(const BoxDefinition& setUpBounds,
                                                                       const LevelsMap& categorical,
                                                                       const std::vector<VariableType>& types);
  // The "CategoricalVariables" option as level vectors.
  LevelsMap readCategoricalLevels() const;

  // The initial sample: duplicates, budget checks, evaluation and averaging into the
  // problem. The result stores must be allocated (allocateResult) before.
  void uploadInitialSample(adaptive::AdaptiveProblem& problem, bool dryRun);
  // False when the result is complete without generating any point.
  bool validateInitialSample(adaptive::AdaptiveProblem& problem);
  // Reserves the result stores for capacity rows of the full dimension and, with
  // responses > 0, as many response rows filled with the not-evaluated marker.
  void allocateResult(int64_t capacity, int64_t responses);

  // The criterion of the run: "Adaptive/Criterion" resolved against what the run has.
  AdaptiveCriterion selectOptimizationCriterion();
  // True for a run that places inputs only (neither blackbox nor initial responses).
  bool detectInputOnlyMode(AdaptiveCriterion criterion) const;
  // The function to minimise at a compressed point; empty when none can be evaluated.
  CriterionFunction createLocalCriterionCalculator(const adaptive::AdaptiveProblem& problem,
                                                   const model::SomeFunction* model, AdaptiveCriterion criterion);
  // One new point by simulated annealing over a continuous problem.
  void annealContinuousCandidates(adaptive::ContinuousProblem& problem, const model::SomeFunction* model,
                                  AdaptiveCriterion criterion);
  // At most one new node: an exhaustive scan of the free nodes, or grid annealing on large grids.
  void annealDiscreteCandidates(adaptive::DiscreteProblem& problem, const model::SomeFunction* model,
                                AdaptiveCriterion criterion);
  // Step scales from the criterion's slope along each variable.
  static void reannealTemperatures(const std::vector<std::pair<double, double>>& bounds,
                                   const std::vector<double>& current, double value, std::vector<double>& temperatures,
                                   const CriterionFunction& f);

  // The generation loop's steps.
  // The continuous or the discrete problem, as the kinds of the free variables decide.
  std::unique_ptr<adaptive::AdaptiveProblem> initializeProblem();
  // Evaluates the newest count points within the budget (charged also when the run was
  // stopped) and copies their responses into the problem.
  void evaluateResponses(int64_t count, adaptive::AdaptiveProblem& problem);
  // True when every response is constant over the rows evaluated after the initial ones.
  bool responsesAreConstant(const adaptive::AdaptiveProblem& problem) const;
  // The space-filling initial design (the whole design for the uniform criterion).
  void generateUniformDesign(AdaptiveCriterion criterion, adaptive::AdaptiveProblem& problem, int64_t stepCount);

  // The internal model and the result.
  // The approximation options of the internal model, logged and installed into the driver.
  void configureInternalModel(toolbox::options::OptionsMap& out, AdaptiveCriterion criterion,
                              model::GPTrainDriver& driver);
  // A model trained on the sample (from the initial model when the driver accepts it), or null.
  static std::unique_ptr<model::SomeFunction> trainInternalModel(model::GPTrainDriver& driver,
                                                                 const linalg::Matrix& inputs,
                                                                 const linalg::Matrix& outputs,
                                                                 const model::SomeFunction* initial);
  // The count-weighted mean of the per-output leave-one-out errors (on the sample, or the
  // model's own data without one); +inf without a model or for an output without a finite error.
  static double modelScore(const model::SomeFunction* model, const model::Sample* sample);
  // The final model: the best model refitted to all data, validated by leave-one-out.
  void postprocessFinalModel(const toolbox::options::OptionsMap& modelOptions, adaptive::AdaptiveProblem& problem,
                             const model::SomeFunction* model);
  // Wraps the refitted model with its information into the final model object.
  void createFinalModel(std::unique_ptr<model::SomeFunction> model, const linalg::Matrix& inputs,
                        const linalg::Matrix& outputs, const toolbox::options::OptionsMap& modelOptions);
  // Completes the responses within the budget left and returns the result points.
  PointTablePtr collectFinalResult(bool inputOnly, uint64_t left);

  const AdaptiveValidation& internalValidation() const { return internalValidation_; }
  const linalg::Matrix& initialX() const { return initialX_; }
  const linalg::Matrix& initialY() const { return initialY_; }
  const adaptive::SampleBuffer& resultPoints() const { return points_; }
  const adaptive::SampleBuffer& resultResponses() const { return responses_; }
  int32_t status() const { return status_; }
  uint32_t seed() const { return seed_; }
  bool interrupted() const { return interrupted_; }
  Engine& generator() { return *generator_; }
  // Serialises the internal model's log and stop calls, which its training makes from
  // the worker pool.
  std::mutex& sinkMutex() { return sinkMutex_; }

 private:
  // Appends a compressed point to the problem and its full form to the result.
  void appendPoint(adaptive::AdaptiveProblem& problem, const double* compressed);
  // The evaluation step of the initial sample: the given initial rows (point row
  // pointBase + r, response row responseBase + r) within the budget, in one call of the
  // blackbox; goOn is the run's continue flag.
  void evaluateRows(adaptive::AdaptiveProblem& problem, int64_t pointBase, int64_t responseBase,
                    const std::vector<int64_t>& rows, bool dryRun, bool& goOn);

  linalg::Matrix initialX_;
  linalg::Matrix initialY_;
  BoxDefinition blackboxBounds_;
  std::shared_ptr<qx::Blackbox> blackbox_;
  adaptive::SampleBuffer responses_;
  adaptive::SampleBuffer points_;
  int32_t status_ = 0;
  std::unique_ptr<Engine> generator_;
  uint32_t seed_ = 0;
  double progress_ = 0.0;
  bool interrupted_ = false;
  struct ModelDeleter {
    void operator()(QXApproxModelImpl* model) const;
  };
  std::unique_ptr<QXApproxModelImpl, ModelDeleter> finalModel_;
  AdaptiveValidation internalValidation_;
  std::mutex sinkMutex_;
};

// The internal model's log and stop sinks: they relay to the run, one call at a time.
class AdaptiveDoeLogger : public qx::LoggerInterface {
 public:
  explicit AdaptiveDoeLogger(AdaptiveDoe& run) : run_(run) {}
  void log(int level, const std::string& text) override {
    std::lock_guard<std::mutex> lock(run_.sinkMutex());
    run_.logAuxiliary(level, text);
  }

 private:
  AdaptiveDoe& run_;
};

class AdaptiveDoeWatcher : public qx::WatcherInterface {
 public:
  explicit AdaptiveDoeWatcher(AdaptiveDoe& run) : run_(run) {}
  bool watch() override {
    std::lock_guard<std::mutex> lock(run_.sinkMutex());
    return run_.continueGeneration();
  }

 private:
  AdaptiveDoe& run_;
};

}  // namespace qxdoe
}  // namespace k4core
}  // namespace qv
