#pragma once
// Two views of a wrapped problem that change what the solvers see without copying it.
//
// Problem2CSP presents the problem as a constraint-satisfaction problem: no objectives, the
// design space and the constraints passed through. As a progress sink it relays reports to
// the caller's sink, with the wrapped objectives evaluated at the reported designs.
//
// DoEProblem is the view of a design of experiments. A regular DoE replaces the objectives
// by one artificial quadratic objective, Σ x_i², defined where the wrapped objectives are
// finite; the adaptive and contour DoEs keep the objectives but declare all of them
// expensive.
//
// Initial guesses: the data query writes at most as many rows as the last count query
// returned, whatever the wrapped problem holds by then, and answers how many it wrote.
//
// The views take no locks; evaluations may run on several threads at once as far as the
// wrapped problem allows, each with buffers of its own.

#include "opt/manager/ForwardingProblem.h"
#include "opt/solverapi/Enumerations.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace qx::opt {

class Problem2CSP : public ForwardingProblem, public UserProgressInterface {
 public:
  Problem2CSP(std::shared_ptr<UserProblemInterface> problem, std::shared_ptr<UserProgressInterface> progress);
  ~Problem2CSP() override;

  unsigned defineInitialGuesses(double* x, double* f, double* c) override;
  bool evaluateObjectivesUncertainty(const double* x, double* out, const int32_t* mask) override;
  // Throws Exception "Problem2CSP has no objectives by definition".
  void evaluateObjectives(const double* x, double* out, const int32_t* mask, SampleIteratorPtr sample) override;

  // No objectives: the other objective queries keep their defaults, which throw.
  int32_t objectivesCount() override;

  void reportIntermediateResults(int32_t status, int32_t count, const DesignStatus* statuses, const DesignVectorRef* xs,
                                 const DesignVectorRef* fs, const DesignVectorRef* cs,
                                 const DesignVectorRef* psis) override;
  // The sink's watch(flag, false); true without a sink.
  bool watch(bool flag, bool force) override;

 protected:
  // The wrapped problem's guesses, fetched into private rows sized from its count of now,
  // with an objectives buffer when withObjectives; at most limit rows of designs and
  // constraints are copied into the caller's non-null buffers. Returns the rows copied;
  // the wrapped objective rows stay in objectives.
  unsigned fetchGuesses(double* x, double* c, unsigned limit, bool withObjectives, std::vector<double>& objectives);
  // The count query: the wrapped problem's count of guesses, kept as the limit of the next
  // data query.
  unsigned countGuesses(double* f, double* c);

  std::shared_ptr<UserProgressInterface> progress_;
  std::atomic<unsigned> guessesCount_{0};
};

class DoEProblem : public Problem2CSP {
 public:
  // wrapsArtificialObjective: the wrapped problem's one objective is itself the artificial
  // objective of a regular view beneath (a view over the problem layer of such a view).
  DoEProblem(std::shared_ptr<UserProblemInterface> problem, std::shared_ptr<UserProgressInterface> progress,
             EnumWrapper<DoETypeEnum> doeType, bool wrapsArtificialObjective = false);

  unsigned defineInitialGuesses(double* x, double* f, double* c) override;
  SampleIteratorPtr initialSampleIterator() override;
  bool evaluateObjectivesUncertainty(const double* x, double* out, const int32_t* mask) override;
  void evaluateObjectivesRepeated(const double* x, double* out, const int32_t* outOffsets, SampleIteratorPtr sample,
                                  int32_t count, const int32_t* mask) override;
  void evaluateObjectivesBatch(const double* x, const int32_t* xOffsets, double* out, const int32_t* outOffsets,
                               int32_t count, const int32_t* mask, SampleIteratorPtr sample) override;
  void evaluateObjectives(const double* x, double* out, const int32_t* mask, SampleIteratorPtr sample) override;

  int32_t objectivesCount() override;
  void defineObjectivesLinearity(int32_t* linearity) override;
  void defineObjectivesCosts(int32_t* costs) override;

  void reportIntermediateResults(int32_t status, int32_t count, const DesignStatus* statuses, const DesignVectorRef* xs,
                                 const DesignVectorRef* fs, const DesignVectorRef* cs,
                                 const DesignVectorRef* psis) override;
  // The sink's watch(flag, force); true without a sink.
  bool watch(bool flag, bool force) override;

  EnumWrapper<DoETypeEnum> doeType() const { return doeType_; }

 private:
  bool regular() const { return doeType_.value() == REGULAR_DOE; }
  // Σ x_i² over the variables.
  double artificialObjective(const double* x) const;

  EnumWrapper<DoETypeEnum> doeType_;
  bool wrapsArtificialObjective_;
};

}  // namespace qx::opt
