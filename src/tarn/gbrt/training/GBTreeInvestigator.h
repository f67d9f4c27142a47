#pragma once
// Reads a booster under training into the library's own forests, one iteration batch at
// a time: investigate after the first iteration, update after each later one. It also
// chooses the output transformer from the booster's objective, estimates the memory of
// what it holds, and builds the booster's data matrices from samples.

#include "tarn/gbrt/BoostedRegression.h"
#include "tarn/gbrt/RegressionOutputTransformer.h"
#include "tarn/gbrt/XGBoostFunction.h"
#include "tarn/model/Sample.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace GBRT {

// A booster trained on outputs brought to a unit scale, (y - shift) / scale: its leaf values
// are read multiplied by scale (in double precision, then rounded to single) and the
// regression transformer adds shift to the base score times scale.
struct OutputScale {
  double shift = 0.0;
  double scale = 1.0;
};

class GBTreeInvestigator {
 public:
  // The forests of the booster's output groups after its first iterations; with an
  // initial model its forests start the groups it has and the base score is not read.
  static std::unique_ptr<GBTreeInvestigator> investigate(void* booster, const XGBoostFunction* initialModel,
                                                         OutputScale outputScale = OutputScale());
  // Appends the iterations added since the last reading: a slice of them where the
  // booster's slices read back under the host's locale, its whole JSON model otherwise.
  void update(void* booster);
  // Appends the trees of a JSON model (its "learner" object), leaving out the first
  // skippedRounds iterations of it (one tree of each output group per iteration).
  void updateFromJson(const std::string& modelText, int skippedRounds = 0);

  uint64_t estimateModelSize() const;
  static uint64_t estimateBoostLearnerSize(void* booster);

  // A data matrix of the sample's encoded inputs, its output as "label" and its weights
  // as "weight"; the caller frees it with XGDMatrixFree. Two outputs or more are refused.
  static void* sampleToDMatrix(const Sample& sample, const CategoricalLevels& levels);
  // Sets a float field of the data matrix (one row per point, one column per value).
  static void setDMatrixInfo(void* dmatrix, const char* field, const linalg::Matrix& values);
  static uint64_t estimateDMatrixSize(void* dmatrix);

  std::vector<std::shared_ptr<BoostedRegression>> regressions;
  std::shared_ptr<RegressionOutputTransformer> transformer;
  OutputScale outputScale;
  int iterationsRead = 0;
};

// The pre-order nodes of one tree of the booster's JSON model (its arrays of children,
// split indices and conditions, default directions and hessian sums).
std::vector<RegressionTreeNodeEx> nodesOfJsonTree(const void* jsonTree);

}  // namespace GBRT
}  // namespace model
}  // namespace k4core
}  // namespace qv
