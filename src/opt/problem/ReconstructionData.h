#pragma once
// The polynomial model of a group of responses of one kind (objectives or constraints) of
// the cached user problem: the terms 1 and x (and, unless linear only, the products
// x_k·x_l, k ≤ l), fitted by sparse least squares from values and gradient entries seen
// at distinct points, then evaluated instead of the problem. Included only by the cached
// problem's sources: it brings Eigen's sparse modules.

#include "opt/common/LightDesignArchive.h"
#include "opt/problem/UserCachedProblem.h"

#include <Eigen/Sparse>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace qx {
namespace opt {

struct UserCachedProblem::ReconstructionData {
  ReconstructionData(int32_t variablesCount, bool linearOnly);

  Eigen::VectorXd basis(const double* x) const;
  Eigen::SparseVector<double> basisDerivative(const double* x, int32_t k) const;
  // Calls emit(term, value) for every stored entry of basisDerivative(x, k), in its order.
  template <class Emit>
  void forEachDerivativeTerm(const double* x, int32_t k, Emit&& emit) const {
    emit(k + 1, 1.0);
    if (linearOnly) return;
    int32_t t = variablesCount + 1;
    for (int32_t i = 0; i < variablesCount; ++i) {
      for (int32_t j = i; j < variablesCount; ++j) emit(t++, (k == i ? x[j] : 0.0) + (k == j ? x[i] : 0.0));
    }
  }
  // Writes the model's responses into out (indexed by response); false, out untouched,
  // while the model is learning.
  bool reconstruct(const double* x, double* out) const;
  // Writes the model's gradient entries into out (indexed by pattern position).
  void reconstructGradients(const double* x, const int32_t* gradientRows, double* out) const;
  // Whether x adds information: the model learns, every one of its responses was asked,
  // and x is far enough from the stored points.
  bool acceptsPoint(const double* x, const int32_t* mask, bool forGradients) const;
  bool addValues(const double* x, const double* values);
  bool addGradients(const double* x, const double* gradientValues, int32_t entriesCount);
  // Solves for the coefficients once the equations may determine them.
  void fit(const int32_t* gradientRows);
  // False when the value rows at valuePoints points and the gradient rows at
  // gradientPoints points, whose differences span spread dimensions, cannot have the rank
  // of the terms: the fit would find them rank-deficient (or, where rounding hides the
  // deficiency, fit terms that nothing fixes).
  bool mayDetermine(int32_t valuePoints, int32_t gradientPoints, int32_t spread) const;
  // A linear model from the gradient entries at x and one value evaluation there.
  bool fitLinearFromGradients(const double* x, const int32_t* gradientRows, const int32_t* gradientCols,
                              const double* gradientValues, UserProblemInterface& problem, int32_t responsesTotal,
                              bool objectivesSide);
  void dropArchive();
  bool learning() const { return responsesCount > 0 && !ready; }

  bool linearOnly;
  int32_t variablesCount;
  int32_t termsCount;
  int32_t responsesCount = -1;
  bool ready = false;
  std::vector<int32_t> responses;
  std::map<int32_t, int32_t> responseRows;
  std::map<int32_t, std::vector<int32_t>> gradientEntries;
  int32_t equationsCount = 0;
  std::shared_ptr<LightDesignArchive> archive;
  Eigen::SparseMatrix<double, Eigen::RowMajor, int32_t> coefficients;
};

}  // namespace opt
}  // namespace qx
