#pragma once
// The robust design problem: the deterministic view of a stochastic user problem that the
// robust design driver hands to the optimizer. Every objective and constraint of the view is
// a statistic of the user's observable over the realizations of the random parameters:
// cheap observables are sampled afresh at every new design, expensive ones are sampled once
// per design into its entry of the robust design archive and refined later under a budget
// of evaluations.
//
// The view lists the expensive objectives first, then the cheap ones, each in the user's
// order; likewise the expensive constraints, then the cheap ones. Under the mean/variance
// problem type the user's objectives come in pairs (value, spread) of equal cost. A chance
// constraint is always expensive and is shown as an estimated violation probability bounded
// above by its threshold.
//
// The view may be evaluated from several threads at once: the counts of realizations drawn
// and of evaluations spent each have their own lock, the archive and every sample entry lock
// themselves. Everything else is fixed by the constructor.

#include "opt/common/EnumWrapper.h"
#include "opt/common/Logger.h"
#include "opt/common/UserProblemInterface.h"
#include "opt/rdo/RDOArchive.h"
#include "opt/rdo/RDOArchiveEntry.h"
#include "opt/rdo/RDOConfig.h"
#include "opt/rdo/RDOConstraintsData.h"
#include "opt/solverapi/Enumerations.h"
#include "opt/solverapi/SBOParameters.h"

#include <Eigen/Core>
#include "opt/common/SharedMutex.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace qx {
namespace opt {

class OptionsList;

class ProblemRDO : public UserProblemInterface, public UserProgressInterface {
 public:
  using Traits = SurrogateTraits;

  // Means (or spreads, for the second objective of a mean/variance pair) of the cheap
  // observables of one kind with their standard errors, in view order; NaN where undefined.
  struct CheapStatistics {
    Eigen::VectorXd values;
    Eigen::VectorXd uncertainties;
  };

  // Throws InvalidProblem: "Not an RDO problem on input" (the user problem has no sample
  // iterator), "Illegal variable type", "Unbounded constraint - not supported", "Illegal
  // chance threshold", "Uknown constraint type", "Uknown constraint cost type", "Uknown
  // objective cost type". traits may be empty; archiveEntryConfig goes to the archive.
  ProblemRDO(std::shared_ptr<OptionsList> options, LoggerPtr logger, LoggerDataPtr loggerData,
             std::shared_ptr<UserProblemInterface> problem, std::shared_ptr<UserProgressInterface> progress,
             const std::shared_ptr<Traits>& traits, EnumWrapper<StochasticProblemTypeEnum> type,
             int maximalConcurrency, int querySize, int sampleSizeMinimal, int sampleSizeMaximal, int budget,
             double regulatorInitial, double regulatorMinimal, double constraintsTolerance, double cheapPrecision,
             std::shared_ptr<RDOArchive::Config> archiveConfig,
             std::shared_ptr<RDOArchiveEntry::Config> archiveEntryConfig, std::shared_ptr<OCBA::Config> ocbaConfig);
  ProblemRDO(const ProblemRDO&) = delete;
  ProblemRDO& operator=(const ProblemRDO&) = delete;
  ~ProblemRDO() override;

  // What the construction settled.
  EnumWrapper<StochasticProblemTypeEnum> type() const { return type_; }
  int concurrency() const { return concurrency_; }
  int querySize() const { return querySize_; }
  int sampleSizeMinimal() const { return sampleSizeMinimal_; }
  int sampleSizeMaximal() const { return sampleSizeMaximal_; }
  int budget() const { return budget_; }
  double cheapPrecision() const { return cheapPrecision_; }
  int expensiveObjectivesCount() const { return expensiveObjectivesCount_; }
  int cheapObjectivesCount() const { return cheapObjectivesCount_; }
  int expensiveConstraintsCount() const { return constraintsData_->size(); }
  int cheapConstraintsCount() const { return static_cast<int>(cheapConstraintsData_->lower.size()); }
  // One flag per user objective (constraint): 1 cheap, 0 expensive.
  const std::vector<int32_t>& objectiveIsCheap() const { return objectiveIsCheap_; }
  const std::vector<int32_t>& constraintIsCheap() const { return constraintIsCheap_; }
  const std::shared_ptr<UserProblemInterface>& userProblem() const { return problem_; }
  const std::shared_ptr<UserProgressInterface>& progress() const { return progress_; }
  const std::shared_ptr<RDOConstraintsData>& constraintsData() const { return constraintsData_; }
  const std::shared_ptr<CheapConstraintsData>& cheapConstraintsData() const { return cheapConstraintsData_; }
  const std::shared_ptr<RDOArchive>& archive() const { return archive_; }
  const std::shared_ptr<RDOArchive::Config>& archiveConfig() const { return archiveConfig_; }
  const std::shared_ptr<OCBA::Config>& ocbaConfig() const { return ocbaConfig_; }
  // The surrogate flags of the constraints re-ordered into view order; empty when the caller
  // flagged none.
  const std::shared_ptr<Traits>& traits() const { return traits_; }

  // Realizations drawn and expensive evaluations spent so far (each read under its lock).
  uint64_t samplesDrawn() const;
  int64_t evaluationsCount() const;
  // Realizations of the expensive observables that answered a value NaN, infinite or beyond
  // +-3.4028234663852886e38; no sample holds them.
  int64_t undefinedRealizationsCount() const;

  // Statistics of the cheap objectives (objectives true) or cheap constraints at x.
  CheapStatistics evaluateCheapStatistics(const double* x, bool objectives) const;

  // Draws count more realizations of the expensive observables of the entry's design (count
  // < 1: as many as its neighbours have, at least the minimal sample size), within the
  // budget; true when the entry has samples afterwards.
  bool sampleEntry(const std::shared_ptr<RDOArchiveEntry>& entry, int count);
  // count rows of the expensive observables (objectives, then constraints) at x; rows that
  // could not be obtained are NaN.
  void evaluateExpensive(Eigen::MatrixXd& out, const double* x, int count);

  // Delivers the archive's robust optimal set to the finalization backend; may raise the
  // status to INFEASIBLE_PROBLEM or lower it to IMPROVED. The answer is delivered with the
  // set (once), as converged unless answerConverged is false.
  void reportOptimalSet(int& status, const std::shared_ptr<RDOArchiveEntry>& answer = nullptr,
                        bool answerConverged = true);

  // The design-space part.
  int32_t variablesCount() override { return variablesCount_; }
  void defineVariablesTypes(int32_t* types) override;
  bool isIntegerRelaxed() override;
  void defineVariablesResolution(double* resolution) override;
  void defineVariablesTolerance(double* tolerance) override;
  void defineBounds(double* lower, double* upper) override;
  bool defineInitialGuess(double* x) override;
  // The archive's designs (with their statistics when sampled), then the user's guesses.
  unsigned defineInitialGuesses(double* x, double* f, double* c) override;
  int32_t steppedLevelsCount(int32_t variable) override;
  void defineSteppedLevels(int32_t variable, double* levels) override;

  // The objectives part.
  int32_t objectivesCount() override { return expensiveObjectivesCount_ + cheapObjectivesCount_; }
  void defineObjectivesLinearity(int32_t* linearity) override;
  void defineObjectivesCosts(int32_t* costs) override;
  void defineObjectivesUncertainties(int32_t* uncertain) override;

  // The constraints part.
  int32_t constraintsCount() override { return expensiveConstraintsCount() + cheapConstraintsCount(); }
  void defineConstraintsBounds(double* lower, double* upper) override;
  void defineConstraintsLinearity(int32_t* linearity) override;
  void defineConstraintsCosts(int32_t* costs) override;

  // Evaluation: answered from the archive for a stored design, else sampled.
  bool evaluateObjectivesUncertainty(const double* x, double* out, const int32_t* mask) override;
  bool evaluateConstraintsUncertainty(const double* x, double* out, const int32_t* mask) override;
  bool querySupport() override;
  void evaluateObjectives(const double* x, double* out, const int32_t* mask, SampleIteratorPtr sample) override;
  void evaluateConstraints(const double* x, double* out, const int32_t* mask, SampleIteratorPtr sample) override;

  // The progress part: a negative (final) status delivers the optimal set; watch is the
  // finalization backend's (true without one).
  void reportIntermediateResults(int32_t status, int32_t count, const DesignStatus* statuses,
                                 const DesignVectorRef* xs, const DesignVectorRef* fs, const DesignVectorRef* cs,
                                 const DesignVectorRef* psis) override;
  bool watch(bool flag = false, bool force = false) override;

 private:
  void evaluateKind(const double* x, double* out, const int32_t* mask, bool objectives, bool uncertainties);
  int chooseSampleCount(const RDOArchiveEntry& entry) const;

  std::shared_ptr<OptionsList> options_;
  LoggerPtr logger_;
  LoggerDataPtr loggerData_;
  std::shared_ptr<UserProblemInterface> problem_;
  std::shared_ptr<UserProgressInterface> progress_;
  EnumWrapper<StochasticProblemTypeEnum> type_;
  int concurrency_ = 1;
  int querySize_ = 1;
  int variablesCount_ = 0;
  int sampleSizeMinimal_ = 0;
  int sampleSizeMaximal_ = 0;
  int budget_ = 0;
  double cheapPrecision_ = 0;
  SampleIteratorPtr sampleIterator_;
  uint64_t samplesDrawn_ = 0;
  mutable qx::opt::SharedMutex samplesDrawnLock_;
  int64_t evaluationsSpent_ = 0;
  mutable qx::opt::SharedMutex evaluationsSpentLock_;
  std::atomic<int64_t> undefinedRealizations_{0};
  int expensiveObjectivesCount_ = 0;
  int cheapObjectivesCount_ = 0;
  std::vector<int32_t> cheapObjectiveLinearity_;
  std::vector<int32_t> objectiveIsCheap_;
  std::vector<double> objectiveTolerances_;
  std::shared_ptr<RDOConstraintsData> constraintsData_;
  std::shared_ptr<CheapConstraintsData> cheapConstraintsData_;
  std::vector<int32_t> cheapConstraintLinearity_;
  std::vector<int32_t> constraintIsCheap_;
  std::vector<double> constraintTolerances_;
  std::shared_ptr<RDOArchive::Config> archiveConfig_;
  std::shared_ptr<OCBA::Config> ocbaConfig_;
  std::shared_ptr<RDOArchive> archive_;
  std::shared_ptr<Traits> traits_;
  // The archive rows the last count query announced (the data query writes no more).
  mutable std::mutex guessesLock_;
  size_t announcedGuesses_ = 0;
  bool guessesAnnounced_ = false;
};

}  // namespace opt
}  // namespace qx
