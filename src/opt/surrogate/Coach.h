#pragma once
// The hyper-parameter trainer of the QFT model. For one output it minimizes a concentrated
// negative log-likelihood of the sample over the correlator's variables, log σ (the
// normalized mass added to the diagonal) and, with an uncertainty covariance, log b (the
// normalized scale): a Latin hypercube of starts around the initial guess is screened, the
// best starts are tuned by nested local solves in batches of worker threads, and the best
// result is factorized into a HyperParameters record. The starts and their order do not
// depend on the thread budget, which only sets the batch size.
//
// Locks: constructModel holds mutex_ exclusively for a whole construction; its workers
// only read the Coach and each owns one cache entry, so nothing a worker reaches takes
// mutex_. A CoachProblem's lock is taken before its entry's lock, never the other way.

#include "opt/common/EnumWrapper.h"
#include "opt/common/Enumerations.h"
#include "opt/solverapi/Enumerations.h"
#include "opt/common/Logger.h"
#include "opt/common/UserProblemInterface.h"

#include <Eigen/Core>
#include "opt/common/SharedMutex.h"

#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace qx::opt {

class Correlator;
class InterruptInterface;
class OptionsList;
class Registry;
struct HyperParameters;

// y = A x for the iterative solves of the criterion.
class IterativeQFTInterface {
 public:
  virtual ~IterativeQFTInterface() = default;
  virtual int32_t size() const = 0;
  virtual void multiply(Eigen::VectorXd& out, const Eigen::VectorXd& in) const = 0;
};

class Coach {
 public:
  static const char* const kPrefix;

  struct Statistics {
    uint32_t evaluations = 0;
    uint32_t inversions = 0;
    uint32_t auxiliarySolves = 0;
    uint32_t auxiliaryNotConverged = 0;
    void add(const Statistics& other);
  };

  struct Cache {
    Cache() = default;
    Cache(const Cache&) = delete;
    Cache& operator=(const Cache&) = delete;
    // Every field but the mutex.
    void swap(Cache& other);

    Eigen::VectorXd point;
    double value = 3.4028234663852886e38;
    double variance = 0.0;
    double mean = 0.0;
    Eigen::MatrixXd correlationMatrix;
    Eigen::MatrixXd inverseApproximation;
    double logDetPerPoint = 0.0;
    Statistics statistics;
    qx::opt::SharedMutex mutex;
  };

  // The problem one tuning start minimizes.
  class CoachProblem : public UserProblemInterface, public UserProgressInterface {
   public:
    CoachProblem(Coach& coach, Cache& cache);
    int32_t variablesCount() override;
    void defineBounds(double* lower, double* upper) override;
    bool defineInitialGuess(double* x) override;
    void evaluateObjectives(const double* x, double* out, const int32_t* mask, SampleIteratorPtr sample) override;
    bool watch(bool flag = false, bool force = false) override;
    void reportIntermediateResults(int32_t, int32_t, const DesignStatus*, const DesignVectorRef*,
                                   const DesignVectorRef*, const DesignVectorRef*, const DesignVectorRef*) override {}
    // Re-evaluates the entry at the best point seen, so that every estimate of the entry
    // belongs to it.
    void finishTuning(EnumWrapper<OptimizerStatusEnum> status);

    const LoggerDataPtr& loggerData() const { return loggerData_; }

   private:
    Coach* coach_;
    Cache* cache_;
    LoggerDataPtr loggerData_;
    Eigen::VectorXd bestPoint_;
    double bestValue_ = 0.0;
    qx::opt::SharedMutex mutex_;
  };

  // A correlation matrix holding R on and above its diagonal, as the iterative solver sees it.
  class CorrelatorMVM : public IterativeQFTInterface {
   public:
    explicit CorrelatorMVM(const Eigen::MatrixXd* matrix) : matrix_(matrix) {}
    int32_t size() const override { return int32_t(matrix_->cols()); }
    void multiply(Eigen::VectorXd& out, const Eigen::VectorXd& in) const override;

   private:
    const Eigen::MatrixXd* matrix_;
  };

  Coach(std::shared_ptr<OptionsList> options, LoggerDataPtr loggerData,
        std::shared_ptr<InterruptInterface> interruptor);
  ~Coach();
  Coach(const Coach&) = delete;
  Coach& operator=(const Coach&) = delete;

  static void registerOptions(Registry& registry);

  // The tuned record of one output; empty when the construction fails or is interrupted.
  // previousValues holds k values or is null; previousMass and previousScale act when
  // positive.
  std::shared_ptr<HyperParameters> constructModel(const Eigen::MatrixXd& inputs, const Eigen::VectorXd& responses,
                                                  std::shared_ptr<const Correlator> correlator,
                                                  const Eigen::MatrixXd* uncertaintyCovariance,
                                                  const double* previousValues, double previousMass,
                                                  double previousScale, Statistics* statistics);

  // One local tuning from the entry's point, run on a worker thread or the caller's.
  static void runTuningStart(std::shared_ptr<OptionsList> options, std::shared_ptr<InterruptInterface> interruptor,
                             Coach* coach, Cache* cache, double differentiationStep, LoggerPtr logger,
                             LoggerDataPtr loggerData);

  // The criterion at the entry's point; the entry's estimates follow it.
  static void evaluateCriterionDirect(Coach& coach, Cache& cache);
  static void evaluateCriterionIterative(Coach& coach, Cache& cache, const LoggerDataPtr& loggerData);
  void evaluateCriterion(Cache& cache, const LoggerDataPtr& loggerData);

  // R z = v from z, preconditioned by H, improving B ≈ R, H ≈ R⁻¹ and l = log det B / N.
  static std::pair<EnumWrapper<ConvergenceStatusEnum>, int32_t> solveIteratively(
      const std::shared_ptr<IterativeQFTInterface>& op, Eigen::VectorXd& x, const Eigen::VectorXd& v, int32_t M,
      double tau, Eigen::MatrixXd& B, Eigen::MatrixXd& H, double& l, const LoggerPtr& logger,
      const LoggerDataPtr& loggerData);
  static void updateApproximations(Eigen::VectorXd& y, Eigen::VectorXd& s, Eigen::MatrixXd& B, Eigen::MatrixXd& H,
                                   double& l);

  static void makeLatinHypercube(Eigen::MatrixXi& index, int permutationLength);

  // Settings, as read and corrected at construction.
  int32_t iterativeModeThreshold() const { return iterativeModeThreshold_; }
  double sigmaLowerBound() const { return sigmaLowerBound_; }
  double sigmaUpperBound() const { return sigmaUpperBound_; }
  double sigmaLogScale() const { return sigmaLogScale_; }
  double multiStartFactor() const { return multiStartFactor_; }
  int32_t multiStartCount() const { return multiStartCount_; }
  double approximationThreshold() const { return approximationThreshold_; }
  double gradientTolerance() const { return gradientTolerance_; }
  int32_t maximalIterations() const { return maximalIterations_; }
  int32_t lhsPermutationLength() const { return lhsPermutationLength_; }
  double priorDistributionFactor() const { return priorDistributionFactor_; }

  // The tuning state of one construction (read by the problem and the criterion).
  int32_t correlationVariablesCount() const { return correlationVariablesCount_; }
  const std::vector<double>& lowerBounds() const { return lowerBounds_; }
  const std::vector<double>& upperBounds() const { return upperBounds_; }
  const std::vector<double>& initialGuess() const { return initialGuess_; }
  const std::vector<double>& variationScales() const { return variationScales_; }
  const LoggerPtr& logger() const { return logger_; }
  const LoggerDataPtr& loggerData() const { return loggerData_; }
  const std::shared_ptr<InterruptInterface>& interruptor() const { return interruptor_; }
  int32_t sampleSize() const;
  bool hasUncertainties() const { return uncertaintyCovariance_ != nullptr; }

  // For tests of the criterion and the problem: the state a construction sets up, without
  // tuning.
  void prepare(const Eigen::MatrixXd& inputs, const Eigen::VectorXd& responses,
               std::shared_ptr<const Correlator> correlator, const Eigen::MatrixXd* uncertaintyCovariance,
               std::vector<double> initialGuess, std::vector<double> variationScales);
  void clear();

 private:
  struct CriterionInputs {
    const Eigen::VectorXd& x;
    const Eigen::VectorXd& y;
    Eigen::Index N = 0;
    int k = 0;
    bool withU = false;
    double sigma = 1.0;
    double b = 1.0;
  };
  static CriterionInputs criterionInputs(const Coach& coach, const Cache& cache);
  static void concludeCriterion(Coach& coach, Cache& cache, const CriterionInputs& in, double Q, double correction);
  // Evaluates the criterion at every design of the Latin hypercube (entry j at column j of
  // the index matrix, cell centres in [lo, hi]); the number of designs where it is defined.
  int screenInitialGuesses(const Eigen::MatrixXi& index, const std::vector<double>& lo, const std::vector<double>& hi);
  void fillTuningBox(const double* previousValues, double previousMass, double previousScale);
  void reportTuningBox(const LoggerDataPtr& data) const;
  std::shared_ptr<HyperParameters> buildResult(Cache& best, const LoggerDataPtr& data);

  std::shared_ptr<OptionsList> options_;
  LoggerPtr logger_;
  LoggerDataPtr loggerData_;
  std::shared_ptr<InterruptInterface> interruptor_;
  int32_t iterativeModeThreshold_;
  double sigmaLowerBound_;
  double sigmaUpperBound_;
  double sigmaLogScale_;
  double multiStartFactor_;
  int32_t multiStartCount_;
  double approximationThreshold_;
  double gradientTolerance_;
  int32_t maximalIterations_;
  int32_t lhsPermutationLength_;
  double priorDistributionFactor_;
  qx::opt::SharedMutex mutex_;
  // A construction in progress (the re-entry check of the workers).
  std::atomic<bool> constructing_{false};
  std::atomic<std::thread::id> constructingThread_{};

  int32_t correlationVariablesCount_ = 0;
  std::vector<double> lowerBounds_;
  std::vector<double> upperBounds_;
  std::vector<double> initialGuess_;
  std::vector<double> variationScales_;
  const Eigen::MatrixXd* inputs_ = nullptr;
  const Eigen::VectorXd* responses_ = nullptr;
  std::shared_ptr<const Correlator> correlator_;
  const Eigen::MatrixXd* uncertaintyCovariance_ = nullptr;
  std::vector<std::unique_ptr<Cache>> caches_;
};

std::ostream& operator<<(std::ostream& out, const Coach::Statistics& statistics);

// Whether a nested tuning solve ended in a state whose point is not to be used.
bool abnormalTuningStatus(const EnumWrapper<OptimizerStatusEnum>& status);

}  // namespace qx::opt
