#pragma once
// Training of a gradient-boosted tree model for one output through the boosting library:
// a fresh training, or one that continues an initial model (the new trees fitted on top of
// its predictions, a bounded selection of old and new points stored for the next
// continuation). The trained booster is read back into the library's own model, which
// needs the boosting library no more.

#include "tarn/gbrt/XGBoostFunction.h"
#include "tarn/model/Sample.h"
#include "toolbox/options/OptionValue.h"

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {

class ProgressCallback;

namespace GBRT {

class XGBoostFactory {
 public:
  enum CompletionStatus { Completed = 0, Interrupted = 1, MemoryLimitReached = 2 };

  // The new model, owned by the caller; the status says how the boosting ended. The
  // initial model, when given, must be a tree-ensemble model.
  static SomeFunction* create(const SomeFunction* initialModel, const Sample& sample,
                              const toolbox::options::OptionsMap& options, std::shared_ptr<ProgressCallback> progress,
                              CompletionStatus& status);

  // The levels of the categorical inputs: the initial model's, merged with the known
  // levels and the sample's values in single precision.
  static CategoricalLevels collectCategoricalLevels(const Sample& sample, const XGBoostFunction* initialModel,
                                                    const std::vector<unsigned int>& categorical,
                                                    const std::vector<std::vector<double>>& enumerators);

  // A categorical output that holds other values than the class indices 0 ... K - 1 (K the
  // largest of the cardinality, the class count and its number of distinct values) is
  // rewritten in place as the indices of its levels: the initial model's numeric labels
  // when they hold every value, else the numeric labels given, else its distinct values in
  // ascending order. Returns the labels of the levels, or nothing when the output is kept.
  // Values that none of the given labels matches are refused.
  static std::vector<std::string> indexCategoricalOutput(Sample& sample,
                                                         const std::vector<std::vector<std::string>>& labels,
                                                         const XGBoostFunction* initialModel, unsigned int cardinality,
                                                         unsigned int classes);

  // The indices of k of the scores' points, drawn with weights from the largest scores, in
  // ascending order.
  static linalg::IndexVector selectWeightedSubset(int64_t k, const linalg::Vector& scores, std::mt19937& generator);

  XGBoostFactory(const toolbox::options::OptionsMap& options, std::shared_ptr<ProgressCallback> progress);

  SomeFunction* trainBoostedRegression(const Sample& sample, const XGBoostFunction* initialModel,
                                       CompletionStatus& status);

  // The part of the initial model's learning sample that a continuation adds.
  Sample selectInitialModelData(const Sample& current, const XGBoostFunction& initialModel, uint64_t budget);
  // The learning sample stored in a new model.
  Sample composeLearningDataset(const Sample& current, const XGBoostFunction& model,
                                const XGBoostFunction* initialModel, const Sample& initialData, uint64_t budget);
  // Per point of the matrices, the sum over the model's trees beyond the prior model's of
  // one over the number of points in the same leaf. The new trees of each forest are
  // scored in blocks on the worker pool, each block into a row of its own, within the
  // memory budget in bytes (0: none); the result does not depend on the thread count.
  static linalg::Vector computePointScores(const std::vector<linalg::Matrix>& inputs, const XGBoostFunction& model,
                                           const XGBoostFunction* prior, uint64_t budget);
  // The blocks of scoring m new trees of a forest over n points: trees per block and the
  // block count. At most 128 blocks; with a budget (bytes, 0: none) each block's row of n
  // doubles and a pair buffer of 16 bytes per point must fit, one block when even the
  // buffer does not. Blocks hold a multiple of 8 trees, or every tree when they are fewer
  // than one and a half blocks.
  struct ScoreBlocks {
    int64_t size;
    int64_t count;
  };
  static ScoreBlocks planScoreBlocks(int64_t n, int64_t m, uint64_t budget);
  // What is left of a budget (bytes, 0: none) after the bytes used: 0 without a budget,
  // and at least 1 (the smallest blocks) once it is spent, never unlimited.
  static uint64_t remainingBudget(uint64_t limit, uint64_t used);
  // The chosen rows of the source into the destination.
  void selectPoints(const Sample& source, int64_t count, const linalg::Vector& scores, Sample& destination);

 private:
  std::mt19937& generator();
  void warn(const std::string& text) const;

  toolbox::options::OptionsMap options_;
  std::shared_ptr<ProgressCallback> progress_;
  std::shared_ptr<std::mt19937> generator_;
  XGBoostFunction::Stages stages_;
  CategoricalLevels categoricalLevels_;
};

// Whether a model can be continued by a training of this technique; when not, the reason
// is appended.
bool validateInitialModel(const SomeFunction* model, const Sample& sample, std::vector<std::string>& reasons);

}  // namespace GBRT
}  // namespace model
}  // namespace k4core
}  // namespace qv
