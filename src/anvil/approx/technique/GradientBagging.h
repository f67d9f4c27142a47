#pragma once
// Training in rotated input coordinates ("QXApprox/MaxAxisRotations"): each iteration
// trains the technique's driver on a random subsample of the normalised points, measures
// the model on the points left out, and turns the principal directions of the model's input
// gradients into the coordinates of the next iteration; iterations stop when the rotation
// no longer changes, at the iteration limit or on a stop request. The models are combined
// (the last one, equal weights, logistic stacking or weights by out-of-bag error) and
// wrapped in the normalisation of the caller's units.

#include "anvil/approx/options/Options.h"
#include "linalg/Matrix.h"
#include "linalg/Vector.h"
#include "tarn/model/Sample.h"
#include "tarn/statistics/StatisticsType.h"
#include "tarn/train/framework/TrainDriver.h"

#include <boost/random/mersenne_twister.hpp>

#include <cstdint>
#include <memory>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
class StdDataNormalizer;
}
namespace qxapprox {

class GradientBagging : public model::LoggedTraining {
 public:
  GradientBagging(int logLevel, vex::qx::ILog* log, vex::qx::IProgress* progress);
  ~GradientBagging() override;

  // Back to the state after construction.
  void reset();
  // Prepares the iterations and says whether they are to run: not without rotations
  // requested, for two points or fewer, with an automatic count and the exact fit, for
  // techniques other than HDA, GP, HDAGP and SGP, or with fewer than two varying inputs or
  // no varying output. Row counts of X and Y or a noise matrix of another shape than Y's
  // raise WrongArgumentException.
  bool prepareProblem(Options::Technique technique, const linalg::Matrix& X, const linalg::Matrix& Y,
                      const model::SupplementaryData& supplementary, const toolbox::options::OptionsMap& options);
  // Points per iteration: max(minimumSize (2 d + 3 when not positive), n ratio) but at most
  // n, for 0 < ratio < 1; every point otherwise.
  void setupBootstrap(double ratio, int64_t minimumSize);
  // The points of the next iteration (a view of the work sample).
  model::Sample pullSample();
  // Takes over the iteration's model; whether another iteration follows.
  bool pushModel(model::SomeFunction* model, const toolbox::options::OptionsMap& details);
  // The combined model in the caller's units, owned by the caller; null without any.
  model::SomeFunction* finalModel(toolbox::options::OptionsMap& detailsOut);
  // One weight per iteration by its out-of-bag error of the statistic.
  linalg::Vector errorBasedWeights(statistics::StatisticsType statistic) const;

  // The rows of the prepared X and Y that the last pulled sample holds, in its order.
  std::vector<int64_t> pulledRows() const;
  // Whether models of the caller's inputs and outputs can serve the first iteration
  // (workModel): every output varies.
  bool takesCallerModels() const;
  // The model of the caller's inputs and outputs (taken over) as a model of the first
  // iteration's coordinates: the normalized varying inputs, the constant inputs at their
  // values, the outputs normalized. Before the first pushModel only, with takesCallerModels.
  model::SomeFunction* workModel(model::SomeFunction* callerModel) const;

  int64_t iterationLimit() const { return iterationLimit_; }
  int64_t bootstrapSize() const { return bootstrapSize_; }
  int64_t iterationCount() const { return iterationCount_; }

 private:
  struct HistoryEntry {
    std::shared_ptr<model::SomeFunction> model;
    std::shared_ptr<toolbox::options::OptionsMap> details;
    linalg::Matrix errors;
  };
  void line(const std::string& text) const;

  int logLevel_;
  Options::RotatedAxisModelsAggregationKind aggregation_;
  int64_t bootstrapSize_ = 0;
  int64_t iterationLimit_ = 0;
  int64_t iterationCount_ = 0;
  model::Sample work_;
  linalg::Matrix rotation_;
  linalg::Matrix pendingRotation_;
  std::shared_ptr<model::StdDataNormalizer> inputNormalizer_;
  std::shared_ptr<model::StdDataNormalizer> outputNormalizer_;
  std::unique_ptr<boost::random::mt19937> random_;
  std::vector<HistoryEntry> history_;
  // rows_[i]: the row of the prepared X and Y that row i of work_ holds.
  std::vector<int64_t> rows_;
  int activeOutputOffset_ = 0;
};

}  // namespace qxapprox
}  // namespace k4core
}  // namespace qv
