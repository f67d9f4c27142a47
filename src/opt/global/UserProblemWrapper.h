#pragma once
// Problem views of the multi-objective surrogate-based optimizer.
//
// UserProblemWrapper forwards every operation of a problem and counts the evaluations that
// asked for at least one expensive objective, respectively constraint; the driver reads the
// counts for its reports and its stopping test. Intermediate reports are swallowed.
//
// SBOCriterionProblem turns a multi-objective problem into the single-objective problem of
// a criterion of its objective vector; the designs a nested optimization reports are kept in
// an archive, with the criterion as first objective.
//
// Evaluations may come from several threads; each counter has its own lock.

#include "opt/common/LightDesignArchive.h"
#include "opt/common/UserProblemInterface.h"
#include "opt/problem/ProblemWrapper.h"

#include "opt/common/SharedMutex.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace qx::opt {

class SBOCriterionInterface;

class UserProblemWrapper : public ProblemWrapper, public UserProgressInterface {
 public:
  // Reads the declared costs once: a value other than 0 and 1 throws InvalidProblem
  // "FATAL: incorrect objectives cost definition" (or "... constraints ...").
  UserProblemWrapper(std::shared_ptr<UserProblemInterface> problem, std::shared_ptr<UserProgressInterface> watcher);

  // Swallowed.
  void reportIntermediateResults(int32_t status, int32_t count, const DesignStatus* statuses, const DesignVectorRef* xs,
                                 const DesignVectorRef* fs, const DesignVectorRef* cs,
                                 const DesignVectorRef* psis) override;
  // The watcher's answer (its second argument false), true without a watcher.
  bool watch(bool flag = false, bool force = false) override;

  int64_t expensiveObjectivesEvaluations() const;
  int64_t expensiveConstraintsEvaluations() const;

 protected:
  // Forwarded; a returned evaluation that asked for an expensive response of its kind is
  // counted (a batch or repetition by its size).
  void evaluateKindRepeated(bool objectives, const double* x, double* out, const int32_t* outOffsets,
                            SampleIteratorPtr sample, int32_t count, const int32_t* mask) override;
  void evaluateKindBatch(bool objectives, const double* x, const int32_t* xOffsets, double* out,
                         const int32_t* outOffsets, int32_t count, const int32_t* mask,
                         SampleIteratorPtr sample) override;
  void evaluateKind(bool objectives, const double* x, double* out, const int32_t* mask,
                    SampleIteratorPtr sample) override;

 private:
  void count(bool objectives, const int32_t* mask, int32_t evaluations);

  std::shared_ptr<UserProgressInterface> watcher_;
  int64_t expensiveObjectivesEvaluations_ = 0;
  int64_t expensiveConstraintsEvaluations_ = 0;
  std::vector<int32_t> objectivesCosts_;
  std::vector<int32_t> constraintsCosts_;
  mutable qx::opt::SharedMutex objectivesLock_;
  mutable qx::opt::SharedMutex constraintsLock_;
};

class SBOCriterionProblem : public ProblemWrapper, public UserProgressInterface {
 public:
  SBOCriterionProblem(std::shared_ptr<UserProblemInterface> problem, std::shared_ptr<UserProgressInterface> watcher,
                      std::shared_ptr<SBOCriterionInterface> criterion);

  int32_t variablesCount() override { return variablesCount_; }
  bool isIntegerRelaxed() override { return false; }
  // No resolutions, tolerances, stepped levels or sample source: the interface's defaults.
  void defineVariablesResolution(double* resolution) override;
  void defineVariablesTolerance(double* tolerance) override;
  int32_t steppedLevelsCount(int32_t variable) override;
  void defineSteppedLevels(int32_t variable, double* levels) override;
  SampleIteratorPtr initialSampleIterator() override;
  // The problem's guesses; a guess whose objectives are all finite gets the criterion value.
  unsigned defineInitialGuesses(double* x, double* f, double* c) override;

  // One objective, generic and cheap; every constraint cheap.
  int32_t objectivesCount() override { return 1; }
  void defineObjectivesTolerances(double* tolerances) override;
  void defineObjectivesLinearity(int32_t* linearity) override;
  void defineObjectivesCosts(int32_t* costs) override;
  void defineObjectivesUncertainties(int32_t* uncertain) override;
  void defineConstraintsCosts(int32_t* costs) override;
  void defineConstraintsTolerances(double* tolerances) override;
  void defineConstraintsUncertainties(int32_t* uncertain) override;

  // Keeps the status and every reported design that is not infeasible, with its constraints
  // and its K objectives: those this view evaluated, else the criterion as the first (the
  // reported value when it is finite, else evaluated) and zeros.
  void reportIntermediateResults(int32_t status, int32_t count, const DesignStatus* statuses, const DesignVectorRef* xs,
                                 const DesignVectorRef* fs, const DesignVectorRef* cs,
                                 const DesignVectorRef* psis) override;
  bool watch(bool flag = false, bool force = false) override;

  int32_t status() const { return status_; }
  // Null until the first report.
  const std::shared_ptr<LightDesignArchive>& archive() const { return archive_; }

 protected:
  // Objectives: the criterion of all the problem's objectives (no uncertainty, no gradient;
  // repeated evaluations throw UnsupportedProblem "Stochastic problems are NOT supported").
  // Constraints are forwarded.
  bool evaluateKindUncertainty(bool objectives, const double* x, double* out, const int32_t* mask) override;
  void evaluateKindRepeated(bool objectives, const double* x, double* out, const int32_t* outOffsets,
                            SampleIteratorPtr sample, int32_t count, const int32_t* mask) override;
  void evaluateKindBatch(bool objectives, const double* x, const int32_t* xOffsets, double* out,
                         const int32_t* outOffsets, int32_t count, const int32_t* mask,
                         SampleIteratorPtr sample) override;
  void evaluateKind(bool objectives, const double* x, double* out, const int32_t* mask,
                    SampleIteratorPtr sample) override;
  void evaluateKindGradients(bool objectives, const double* x, int32_t* nonZeros, int32_t* rows, int32_t* columns,
                             double* values, const int32_t* mask, SampleIteratorPtr sample) override;

 private:
  double criterionValue(const double* f) const;
  void remember(const double* x, const double* f);

  std::shared_ptr<UserProgressInterface> watcher_;
  std::shared_ptr<SBOCriterionInterface> criterion_;
  int32_t variablesCount_;
  int32_t wrappedObjectivesCount_;
  int32_t status_ = 0;
  std::shared_ptr<LightDesignArchive> archive_;
  // The objective vectors of the designs evaluated through the view.
  std::shared_ptr<LightDesignArchive> evaluated_;
};

}  // namespace qx::opt
