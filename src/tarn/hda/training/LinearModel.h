#pragma once
// Term selection of a linear model by stepwise regression with partial F-tests. The
// regressors are the outputs of a function, normally a design matrix whose columns of one
// term (the indicator columns of a categorical factor) enter and leave together. From the
// full model or the intercept alone, every step enters the term with the smallest p-value
// below P_enter or, when none can enter, removes the term with the largest p-value above
// P_remove (terms lying in the span of the rest first); a hierarchy rule keeps the
// lower-degree sub-terms of every term in. The loop ends when nothing moves, on a stop
// request, or when the moves repeat a second time.

#include "linalg/IndexVector.h"
#include "linalg/Matrix.h"
#include "linalg/Vector.h"
#include "tarn/train/framework/ApproximationProblemDefinition.h"

#include <deque>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {

class SomeFunction;

namespace HDA2 {

class LinearModel {
 public:
  struct FitResult {
    // Intercept first, then the model's columns in ascending order (0 for columns the
    // rank test left out).
    linalg::Vector coefficients;
    double sse = 0;
    int64_t residualDof = 0;
    bool redundant = false;
    // The partial F-test p-value of this (larger) fit against the smaller one, clamped to
    // 0 at or below lowClamp and to 1 within highClamp of 1.
    double pValueAgainst(const FitResult& smaller, double lowClamp, double highClamp) const;
  };

  // Selects the columns of the regressors for the problem's training sample; selected
  // receives one flag per column, coefficients the coefficients of all columns (0 for the
  // ones left out), intercept the intercept. Refuses a null function, P_enter above
  // P_remove, inputs of another count, outputs of other than one column and row counts
  // that differ.
  static void optimize(const SomeFunction* regressors, const ApproximationProblemDefinition& problem,
                       std::vector<bool>& selected, linalg::Vector& coefficients, double& intercept);

  LinearModel(const SomeFunction* regressors, const ApproximationProblemDefinition& problem);

  void readOptions();
  void buildTerms();
  void prepareDesign();
  void runStepwise();
  bool step(bool removeOnly);
  linalg::IndexVector entryCandidates() const;
  linalg::IndexVector removalCandidates() const;
  std::string termName(int64_t code) const;
  std::string describe() const;

  // Fits: the current model (code 0) or the current model with term code - 1 toggled.
  FitResult fitToggled(int64_t code) const;
  const std::vector<bool>& inModel() const { return inModel_; }
  const FitResult& current() const { return current_; }

 private:
  std::vector<bool> termsInModel() const;
  // The design of a model (intercept row, then the flagged columns' rows).
  linalg::Matrix modelDesign(const std::vector<bool>& flags) const;
  linalg::Matrix termColumns(int64_t term) const;
  FitResult solve(const linalg::Matrix& design, const linalg::Matrix& tested) const;
  // Rows: an orthonormal basis of the span of the current model's design.
  linalg::Matrix orthonormalBasis() const;
  bool isRedundant(const linalg::Matrix& Q, const linalg::Matrix& Z) const;
  bool divides(int64_t k, int64_t t) const;

  const SomeFunction* regressors_;
  const ApproximationProblemDefinition* problem_;
  std::vector<bool> inModel_;
  double pEnter_ = 0, pRemove_ = 0;
  int64_t maxSteps_;
  linalg::Matrix design_;
  linalg::Vector response_;
  double responseNorm_;
  linalg::Vector interceptColumn_;
  FitResult current_;
  double lastPValue_;
  std::vector<linalg::IndexVector> terms_;
  std::deque<int64_t> history_;
  linalg::Matrix termExponents_;
  linalg::Vector termDegree_;
};

}  // namespace HDA2
}  // namespace model
}  // namespace k4core
}  // namespace qv
