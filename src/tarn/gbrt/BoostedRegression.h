#pragma once
// A boosted forest of regression trees giving one raw output of a tree-ensemble model:
// the single-precision sum of its trees' leaf values in tree order. The trees are shared
// with copies of the forest and of the model.

#include "tarn/gbrt/RegressionTree.h"
#include "tarn/model/SavableObject.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace GBRT {

class BoostedRegression : public SavableObject {
 public:
  using Trees = std::vector<std::shared_ptr<RegressionTree>>;

  // A new forest of the trees, owned by the caller; an empty vector or a null tree raises
  // WrongArgumentException.
  static BoostedRegression* create(const Trees& trees);
  ~BoostedRegression() override;

  const Trees& trees() const { return trees_; }

  // The raw output at a point (input j at x[j * stride]).
  double predict(const double* x, int64_t stride) const {
    float sum = 0.0f;
    for (const auto& t : trees_) sum += t->predict(x, stride);
    return static_cast<double>(sum);
  }

  void completeNodeStatistics(const Sample& sample, bool force);
  // One more than the largest variable any tree tests.
  uint64_t variableBound() const;
  bool usesVariable(uint64_t variable) const;

  // Contributions of the first treeLimit trees (all for 0 or more than there are) at x
  // into c (size elements at stride incC: one per variable and the bias last); false,
  // with c unchanged, when a tree has no statistics (TreeContributions.cpp).
  bool predictContributions(const double* x, int64_t stride, double* c, int64_t incC, int64_t size, uint64_t treeLimit,
                            bool approximate, ConditionalFeature condition, uint32_t conditionVariable) const;

  void save(vex::qx::IFile* stream) const override;
  static BoostedRegression* load(vex::qx::IFile* stream);

  // Code of the forest (XGBoostFunctionCode.cpp).
  std::string writeHRF(HRFWriter& writer) const;
  std::string exportMethod(const std::string& name, AlienCodeGenerator& generator) const;

 private:
  explicit BoostedRegression(Trees trees);
  Trees trees_;
};

}  // namespace GBRT
}  // namespace model
}  // namespace k4core
}  // namespace qv
