#pragma once
// How the optimizer sees a problem, its samples and the receiver of its results, with the
// default bodies every problem inherits: continuous unbounded variables, cheap generic
// objectives without tolerances, no constraints, no initial guesses, no stepped variables
// and no analytic gradients. Asking a constrained-problem question of a problem without
// constraints, or an objective question of one without objectives, throws
// std::runtime_error.
//
// Conventions: x points to the n variables of a design, out to output doubles; a mask
// holds one int32 per response, nonzero meaning requested (null requests every
// response); offsets are int32 element offsets into x or out, so that one buffer serves a
// whole batch; an absent bound is ∓3.4028234663852886e38. The sample iterator is passed
// by value with every evaluation.

#include "opt/common/LoggerManager.h"

#include <cstdint>
#include <memory>

namespace qx {
namespace opt {

// Code 2 is a stepped variable in per-variable lists; summaries of a problem call it mixed.
enum DesignVariableTypeEnum { CONTINUOUS = 0, INTEGER = 1, MIXED = 2, STEPPED = MIXED };

struct ExternalUserProblemEnums {
  enum LinearityTypeEnum { LINEAR = 0, QUADRATIC, GENERIC };
  enum EvaluationCostTypeEnum { CHEAP = 0, EXPENSIVE };
  enum ConstraintsTypeEnum { EXPECTATION_CONSTRAINT = 0, CHANCE_CONSTRAINT };
};
using LinearityTypeEnum = ExternalUserProblemEnums::LinearityTypeEnum;

// An iterator over a problem's samples (the realizations of its random parameters).
class SampleIteratorInterface {
 public:
  virtual ~SampleIteratorInterface() = default;
  // Moves to the next sample.
  virtual void advance() = 0;
  // A new iterator over the same sequence, positioned at its first sample.
  virtual std::shared_ptr<SampleIteratorInterface> clone() const = 0;
};

using SampleIteratorPtr = std::shared_ptr<SampleIteratorInterface>;

// The status of one delivered design.
struct DesignStatus {
  enum KindEnum { CONVERGED = 0, NOT_DOMINATED, INFEASIBLE, UNDEFINED, UNDEFINED_FEASIBLE, UNDEFINED_INFEASIBLE };
  enum OriginEnum { INITIAL = 0, EDUCATED };
  int32_t kind = NOT_DOMINATED;
  int32_t origin = EDUCATED;
  // Supplied by whoever offered the design and handed back unread.
  uint64_t tag = 0;
};

// One vector of one delivered design.
struct DesignVectorRef {
  int32_t size = 0;
  const double* values = nullptr;
  const double* uncertainties = nullptr;  // null when there are none
};

// The receiver of a run's designs and stop requests.
class UserProgressInterface {
 public:
  virtual ~UserProgressInterface() = default;
  // One delivery of count designs (status −1 for an intermediate one): their statuses and
  // the parallel arrays of coordinates, objectives, constraints and normalized violations,
  // null when count is 0. The receiver copies what it keeps.
  virtual void reportIntermediateResults(int32_t status, int32_t count, const DesignStatus* statuses,
                                         const DesignVectorRef* xs, const DesignVectorRef* fs,
                                         const DesignVectorRef* cs, const DesignVectorRef* psis) = 0;
  // True while the run may go on.
  virtual bool watch(bool flag = false, bool force = false) = 0;
};

class ExternalUserProblemDesignSpaceInterface {
 public:
  virtual ~ExternalUserProblemDesignSpaceInterface() = default;
  virtual int32_t variablesCount() = 0;
  // All continuous.
  virtual void defineVariablesTypes(int32_t* types);
  virtual bool isIntegerRelaxed();
  // 0 for every variable but integer ones: 1.0 (1.1920928955078125e-7 when relaxed).
  virtual void defineVariablesResolution(double* resolution);
  // 0 for every variable but integer ones: 0.25 (1.1920928955078125e-7 when relaxed).
  virtual void defineVariablesTolerance(double* tolerance);
  virtual void defineBounds(double* lower, double* upper);
  // False: no initial guess, nothing written.
  virtual bool defineInitialGuess(double* x);
  // The number of initial guesses (0), asked with a null x; with an x it throws.
  virtual unsigned defineInitialGuesses(double* x, double* f, double* c);
  virtual int32_t steppedLevelsCount(int32_t variable);
  virtual void defineSteppedLevels(int32_t variable, double* levels);
  // Empty: the problem has no sample source.
  virtual SampleIteratorPtr initialSampleIterator();
};

// Owned and destroyed through the design-space part.
class ExternalUserProblemObjectivesInterface {
 public:
  virtual int32_t objectivesCount();
  virtual void defineObjectivesTolerances(double* tolerances);
  virtual void defineObjectivesLinearity(int32_t* linearity);
  virtual void defineObjectivesCosts(int32_t* costs);
  virtual void defineObjectivesUncertainties(int32_t* uncertain);

 protected:
  ~ExternalUserProblemObjectivesInterface() = default;
};

// Owned and destroyed through the design-space part.
class ExternalUserProblemConstraintsInterface {
 public:
  virtual int32_t constraintsCount();
  virtual void defineConstraintsBounds(double* lower, double* upper);
  virtual void defineConstraintsLinearity(int32_t* linearity);
  virtual void defineConstraintsCosts(int32_t* costs);
  // Writes expectation constraints (0) and leaves the thresholds alone.
  virtual void defineConstraintsTypes(int32_t* types, double* thresholds);
  virtual void defineConstraintsTolerances(double* tolerances);
  virtual void defineConstraintsUncertainties(int32_t* uncertain);

 protected:
  ~ExternalUserProblemConstraintsInterface() = default;
};

class UserProblemInterface : public ExternalUserProblemDesignSpaceInterface,
                             public ExternalUserProblemObjectivesInterface,
                             public ExternalUserProblemConstraintsInterface {
 public:
  virtual bool evaluateObjectivesUncertainty(const double* x, double* out, const int32_t* mask);
  virtual bool evaluateConstraintsUncertainty(const double* x, double* out, const int32_t* mask);
  virtual bool querySupport();
  // count evaluations at x into out + outOffsets[i], advancing the sample iterator after each.
  virtual void evaluateObjectivesRepeated(const double* x, double* out, const int32_t* outOffsets,
                                          SampleIteratorPtr sample, int32_t count, const int32_t* mask);
  // One evaluation per point x + xOffsets[i] into out + outOffsets[i], all at one sample.
  virtual void evaluateObjectivesBatch(const double* x, const int32_t* xOffsets, double* out, const int32_t* outOffsets,
                                       int32_t count, const int32_t* mask, SampleIteratorPtr sample);
  virtual void evaluateObjectives(const double* x, double* out, const int32_t* mask, SampleIteratorPtr sample) = 0;
  // Writes 0 non-zero entries: no analytic gradients.
  virtual void evaluateObjectivesGradients(const double* x, int32_t* nonZeros, int32_t* rows, int32_t* columns,
                                           double* values, const int32_t* mask, SampleIteratorPtr sample);
  virtual void evaluateConstraintsRepeated(const double* x, double* out, const int32_t* outOffsets,
                                           SampleIteratorPtr sample, int32_t count, const int32_t* mask);
  virtual void evaluateConstraintsBatch(const double* x, const int32_t* xOffsets, double* out,
                                        const int32_t* outOffsets, int32_t count, const int32_t* mask,
                                        SampleIteratorPtr sample);
  virtual void evaluateConstraints(const double* x, double* out, const int32_t* mask, SampleIteratorPtr sample);
  virtual void evaluateConstraintsGradients(const double* x, int32_t* nonZeros, int32_t* rows, int32_t* columns,
                                            double* values, const int32_t* mask, SampleIteratorPtr sample);
};

// The evaluations of the caller's problem as the C interface implements them: each
// answers nonzero when the values were obtained. The optional third array receives
// uncertainties.
class ExternalUserProblemObjectivesEvaluationInterface {
 public:
  virtual ~ExternalUserProblemObjectivesEvaluationInterface() = default;
  virtual int evaluateObjectivesRepeated(const double* x, double* out, const int32_t* outOffsets,
                                         SampleIteratorPtr sample, int32_t count, const int32_t* mask);
  virtual int evaluateObjectivesBatch(const double* x, const int32_t* xOffsets, double* out, double* uncertainties,
                                      const int32_t* outOffsets, int32_t count, const int32_t* mask,
                                      SampleIteratorPtr sample);
  virtual int evaluateObjectives(const double* x, double* out, double* uncertainties, const int32_t* mask,
                                 SampleIteratorPtr sample) = 0;
  virtual int evaluateObjectivesGradients(const double* x, int32_t* nonZeros, int32_t* rows, int32_t* columns,
                                          double* values, const int32_t* mask, SampleIteratorPtr sample);
};

class ExternalUserProblemConstraintsEvaluationInterface {
 public:
  virtual int evaluateConstraintsRepeated(const double* x, double* out, const int32_t* outOffsets,
                                          SampleIteratorPtr sample, int32_t count, const int32_t* mask);
  virtual int evaluateConstraintsBatch(const double* x, const int32_t* xOffsets, double* out, double* uncertainties,
                                       const int32_t* outOffsets, int32_t count, const int32_t* mask,
                                       SampleIteratorPtr sample);
  virtual int evaluateConstraints(const double* x, double* out, double* uncertainties, const int32_t* mask,
                                  SampleIteratorPtr sample) = 0;
  virtual int evaluateConstraintsGradients(const double* x, int32_t* nonZeros, int32_t* rows, int32_t* columns,
                                           double* values, const int32_t* mask, SampleIteratorPtr sample);

 protected:
  ~ExternalUserProblemConstraintsEvaluationInterface() = default;
};

// The caller's problem as the C interface's solver implements it, under one ownership.
class ExternalUserProblemInterface : public ExternalUserProblemDesignSpaceInterface,
                                     public ExternalUserProblemObjectivesInterface,
                                     public ExternalUserProblemObjectivesEvaluationInterface,
                                     public ExternalUserProblemConstraintsInterface,
                                     public ExternalUserProblemConstraintsEvaluationInterface,
                                     public UserProgressInterface,
                                     public AppenderInterface {};

}  // namespace opt
}  // namespace qx
