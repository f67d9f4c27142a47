#pragma once
// A problem wrapper that remembers what does not change during a solve (the counts, the
// bounds, the gradient patterns) and learns the responses declared linear or quadratic:
// while a response's polynomial model is learning, evaluations that pass through feed it;
// once its coefficients are determined the response is no longer asked of the wrapped
// problem but computed from the model (values and gradient entries). Generic responses
// always go to the wrapped problem.
//
// The counts are fetched at construction. Each side (objectives, constraints) has its own
// lock: evaluations hold it shared (also across the wrapped call), learning and the first
// pattern fetch exclusively; variablesCount is fixed at construction and needs no lock.

#include "opt/problem/ProblemWrapper.h"
#include "opt/solverapi/ReconstructionInterface.h"

#include "opt/common/SharedMutex.h"

#include <boost/container/small_vector.hpp>

#include <cstdint>
#include <memory>
#include <vector>

namespace qx {
namespace opt {

// True when the pattern has at least one entry, every index in range and no pair twice.
bool isValidSparsityPattern(int32_t rowsCount, int32_t colsCount, int32_t entriesCount, const int32_t* rows,
                            const int32_t* cols);

class UserCachedProblem : public ProblemWrapper, public ReconstructionInterface {
 public:
  // One polynomial model of a group of responses (ReconstructionData.h).
  struct ReconstructionData;

  // Quadratic responses are reconstructed only while the variable count is at most
  // quadraticMaxDimension (−1: never).
  UserCachedProblem(std::shared_ptr<UserProblemInterface> problem, int32_t quadraticMaxDimension);
  ~UserCachedProblem() override;

  void defineBounds(double* lower, double* upper) override;
  // Forwards, and feeds the learning models with the guesses that carry responses.
  unsigned defineInitialGuesses(double* x, double* f, double* c) override;
  // Forwards, and assigns the objectives to their models on the first call.
  void defineObjectivesLinearity(int32_t* linearity) override;
  // Modelled objectives are certain.
  void defineObjectivesUncertainties(int32_t* uncertain) override;
  void defineConstraintsBounds(double* lower, double* upper) override;
  void defineConstraintsLinearity(int32_t* linearity) override;
  void defineConstraintsUncertainties(int32_t* uncertain) override;

  // The responses that ready models give at x, without calling the wrapped problem (see
  // ReconstructionInterface); violations are written only when the constraint bounds are
  // known (they are fetched here when they were not yet).
  bool reconstructResponses(const double* x, double* f, double* c, double* violations,
                            int32_t* mask = nullptr) override;

  // Whether every model of the side that has responses is ready.
  bool objectivesReconstructed() const;
  bool constraintsReconstructed() const;

 protected:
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
  struct Side;

  Side& sideOf(bool objectives);

  void ensureModels(Side& side);
  void defineLinearity(Side& side, int32_t* linearity);
  void markCertain(Side& side, int32_t* uncertain) const;
  bool evaluateUncertainty(Side& side, const double* x, double* out, const int32_t* mask);
  // The working mask: the caller's (or all) without the responses of ready models.
  using ResponseMask = boost::container::small_vector<int32_t, 8>;
  ResponseMask workingMask(const Side& side, const int32_t* mask) const;
  void evaluate(Side& side, const double* x, const int32_t* xOffsets, double* out, const int32_t* outOffsets,
                int32_t count, const int32_t* mask, const SampleIteratorPtr& sample, int form);
  void learnValues(Side& side, const double* x, const int32_t* xOffsets, const double* out, const int32_t* outOffsets,
                   int32_t count, const int32_t* mask);
  void evaluateGradients(Side& side, const double* x, int32_t* nonZeros, int32_t* rows, int32_t* columns,
                         double* values, const int32_t* mask, const SampleIteratorPtr& sample);
  // Fetches and checks the side's gradient pattern when it is not known; the side's lock is
  // held exclusively.
  void fetchPatternLocked(Side& side, const double* x, const int32_t* mask, const SampleIteratorPtr& sample);

  const int32_t quadraticMaxDimension_;
  int32_t cachedVariablesCount_;
  std::vector<double> variablesLowerBounds_, variablesUpperBounds_;
  mutable qx::opt::SharedMutex boundsMutex_;
  std::unique_ptr<Side> objectives_;
  std::unique_ptr<Side> constraints_;
};

}  // namespace opt
}  // namespace qx
