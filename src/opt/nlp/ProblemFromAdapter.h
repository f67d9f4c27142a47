#pragma once
// An adapter of the chain seen as a user problem, so that a nested solve (or code that works
// on user problems) can solve what the adapter describes. Every query is answered by the
// adapter; single evaluations may be answered from an archive of designs already evaluated
// (when it has the adapter's dimension and is not empty); batches are evaluated through the
// adapter on worker threads. Over a single-objective adapter the problem has one objective
// with a dense gradient row. The object is also the progress interface of the nested solve
// and passes stop questions (and, when asked to, statuses) on to the adapter.
//
// Gradients: the count form reports entries only for analytic gradients (a nested solver
// differentiates the others itself); the values form writes exactly the entries of the
// pattern the pattern form last reported for the same mask (without one, of the count
// form's pattern at the adapter's current point), in that order, 0 where the matrix at x
// stores nothing.
//
// Initial guesses: the count call (null x) collects the archived designs of the problem's
// shape and keeps them; the data call copies exactly the kept designs, so it never writes
// more than the count the caller was given.

#include "opt/adapter/MOPAdapterInterface.h"
#include "opt/adapter/NLPAdapterInterface.h"
#include "opt/common/LightDesignArchive.h"
#include "opt/common/UserProblemInterface.h"

#include "opt/common/SharedMutex.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace qx::opt {

class OptimizationManagerInterface;

class ProblemFromAdapter : public UserProblemInterface, public UserProgressInterface {
 public:
  // Gathers archived designs whose x, f and c have the given sizes, one after another; an
  // archive may visit it from several threads.
  class GuessesCollector : public DesignArchiveVisitorInterface {
   public:
    GuessesCollector(int variables, int objectives, int constraints)
        : variablesCount(variables), objectivesCount(objectives), constraintsCount(constraints) {}
    void visit(const DesignArchiveEntry& entry) override;
    int64_t count() const;

    const int variablesCount, objectivesCount, constraintsCount;
    std::vector<double> xs, fs, cs;

   private:
    int64_t count_ = 0;
    mutable qx::opt::SharedMutex mutex_;
  };

  // manager: borrowed, may be null, only handed on by watch; archive: may be empty;
  // maximalThreads: the batch thread limit (at least 1 is kept).
  ProblemFromAdapter(std::shared_ptr<MOPAdapterInterface> adapter, OptimizationManagerInterface* manager,
                     std::shared_ptr<LightDesignArchive> archive, bool expensiveResponses, bool cheapLinearResponses,
                     bool reportProgress, int maximalThreads);
  ProblemFromAdapter(std::shared_ptr<NLPAdapterInterface> adapter, OptimizationManagerInterface* manager,
                     std::shared_ptr<LightDesignArchive> archive, bool expensiveResponses, bool cheapLinearResponses,
                     bool reportProgress, int maximalThreads);
  ~ProblemFromAdapter() override;

  int maximalThreads() const;
  bool usesArchive() const { return useArchive_; }

  // ---- design space ----
  int32_t variablesCount() override;
  void defineVariablesTypes(int32_t* types) override;
  bool isIntegerRelaxed() override;
  void defineVariablesResolution(double* resolution) override;
  void defineVariablesTolerance(double* tolerance) override;
  void defineBounds(double* lower, double* upper) override;
  bool defineInitialGuess(double* x) override;
  unsigned defineInitialGuesses(double* x, double* f, double* c) override;

  // ---- objectives ----
  int32_t objectivesCount() override;
  void defineObjectivesTolerances(double* tolerances) override;
  void defineObjectivesLinearity(int32_t* linearity) override;
  void defineObjectivesCosts(int32_t* costs) override;
  void defineObjectivesUncertainties(int32_t* uncertain) override;

  // ---- constraints ----
  int32_t constraintsCount() override;
  void defineConstraintsBounds(double* lower, double* upper) override;
  void defineConstraintsLinearity(int32_t* linearity) override;
  void defineConstraintsCosts(int32_t* costs) override;
  void defineConstraintsUncertainties(int32_t* uncertain) override;

  // ---- evaluations ----
  bool evaluateObjectivesUncertainty(const double* x, double* out, const int32_t* mask) override;
  bool evaluateConstraintsUncertainty(const double* x, double* out, const int32_t* mask) override;
  bool querySupport() override;
  // Throws Exception "Stochastic problems are NOT supported".
  void evaluateObjectivesRepeated(const double* x, double* out, const int32_t* outOffsets, SampleIteratorPtr sample,
                                  int32_t count, const int32_t* mask) override;
  void evaluateObjectivesBatch(const double* x, const int32_t* xOffsets, double* out, const int32_t* outOffsets,
                               int32_t count, const int32_t* mask, SampleIteratorPtr sample) override;
  void evaluateObjectives(const double* x, double* out, const int32_t* mask, SampleIteratorPtr sample) override;
  void evaluateObjectivesGradients(const double* x, int32_t* nonZeros, int32_t* rows, int32_t* columns, double* values,
                                   const int32_t* mask, SampleIteratorPtr sample) override;
  void evaluateConstraintsRepeated(const double* x, double* out, const int32_t* outOffsets, SampleIteratorPtr sample,
                                   int32_t count, const int32_t* mask) override;
  void evaluateConstraintsBatch(const double* x, const int32_t* xOffsets, double* out, const int32_t* outOffsets,
                                int32_t count, const int32_t* mask, SampleIteratorPtr sample) override;
  void evaluateConstraints(const double* x, double* out, const int32_t* mask, SampleIteratorPtr sample) override;
  void evaluateConstraintsGradients(const double* x, int32_t* nonZeros, int32_t* rows, int32_t* columns, double* values,
                                    const int32_t* mask, SampleIteratorPtr sample) override;

  // ---- progress ----
  // A status >= 0 goes to the adapter's final delivery when progress is reported; nothing else.
  void reportIntermediateResults(int32_t status, int32_t count, const DesignStatus* statuses, const DesignVectorRef* xs,
                                 const DesignVectorRef* fs, const DesignVectorRef* cs,
                                 const DesignVectorRef* psis) override;
  // The adapter's answer to a query submitted with the manager (final = !flag).
  bool watch(bool flag = false, bool force = false) override;

 private:
  using Pattern = std::vector<std::pair<int32_t, int32_t>>;
  // The rows and columns of a response part's gradients.
  struct GradientPart {
    std::mutex mutex;
    bool reported = false;
    std::vector<int32_t> mask;
    Pattern pattern;
  };

  ProblemFromAdapter(std::shared_ptr<AdapterInterface> adapter, OptimizationManagerInterface* manager,
                     std::shared_ptr<LightDesignArchive> archive, bool expensiveResponses, bool cheapLinearResponses,
                     bool reportProgress, int maximalThreads);
  void costs(int count, int32_t* costs, bool objectives);
  bool fromArchive(const double* x, double* out, int count, bool objectives);
  void batch(const double* x, const int32_t* xOffsets, double* out, const int32_t* outOffsets, int32_t count,
             bool objectives);
  // The sparse gradient protocol of the constraints or of a multi-objective adapter's
  // objectives.
  void sparseGradients(const double* x, int32_t* nonZeros, int32_t* rows, int32_t* columns, double* values,
                       const int32_t* mask, bool objectives);
  std::vector<int32_t> maskOf(const int32_t* mask, int count) const;

  std::shared_ptr<MOPAdapterInterface> mopAdapter_;
  std::shared_ptr<NLPAdapterInterface> nlpAdapter_;
  std::shared_ptr<AdapterInterface> adapter_;
  OptimizationManagerInterface* manager_;
  std::shared_ptr<LightDesignArchive> archive_;
  bool useArchive_ = false;
  bool expensiveResponses_;
  bool cheapLinearResponses_;
  bool reportProgress_;
  int maximalThreads_;
  mutable qx::opt::SharedMutex mutex_;
  GradientPart objectiveGradients_;
  GradientPart constraintGradients_;
  std::mutex guessesMutex_;
  std::shared_ptr<GuessesCollector> guesses_;
};

}  // namespace qx::opt
