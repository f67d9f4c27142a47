#pragma once
// The componentwise train driver: one model per output, each trained by a fresh
// single-output driver that the calling technique's creator makes, joined into one model of
// all outputs (a concatenation with the error predictors the parts offer alike).
//
// The per-output drivers share the training's progress callback (one interruption flag;
// the time limit "/HDA/SingleApproximatorTrainTimeout" restarted for every output) and its
// random generator. Outputs are trained one after another on the caller's thread.

#include "tarn/train/framework/TrainDriverDetails.h"

#include <memory>
#include <string>

namespace qv {
namespace k4core {
namespace model {
namespace HDA2 {

class ComponentwiseTrainDriver : public BasicTrainDriverDetails, public IncrementalTrainingDriver {
 public:
  // The creator is not owned and must outlive the driver.
  ComponentwiseTrainDriver(std::shared_ptr<ProgressCallback> progress, std::shared_ptr<random_generator> generator,
                           const TrainDriverCreator* creator);

  using BasicTrainDriverDetails::train;
  // Builds the sample and trains without an initial model.
  SomeFunction* train(const linalg::Matrix& X, const linalg::Matrix& Y, const SupplementaryData& supplementary,
                      toolbox::options::OptionsMap& results) override;
  // One model per output from the initial model's parts (a concatenation, or the model
  // split by outputs), joined; null when training stopped before every output had a model.
  SomeFunction* train(const SomeFunction* initialModel, const Sample& sample,
                      toolbox::options::OptionsMap& results) override;
  bool checkInitialModel(const SomeFunction* initialModel, const Sample& sample, std::string& reason) override;

  // The model of one output by a new driver of the creator.
  SomeFunction* trainSingleComponent(const SomeFunction* initialModel, const Sample& sample,
                                     const toolbox::options::OptionsMap& settings,
                                     toolbox::options::OptionsMap& results,
                                     const std::shared_ptr<ProgressCallback>& callback) const;
  // Column index of matrix into out (reshaped to rows x 1 when it has another shape).
  static linalg::Matrix& readColumn(int64_t index, const linalg::Matrix& matrix, linalg::Matrix& out);
  // The settings of output k: per-output options reduced to their k-th element.
  static toolbox::options::OptionsMap outputOptions(const toolbox::options::OptionsMap& settings, int64_t k);
  // The sample of output k: the inputs, column k of the outputs and of the noise
  // variances, the weights.
  static Sample outputSample(const Sample& sample, int64_t k);

 private:
  const TrainDriverCreator* creator_;
};

}  // namespace HDA2
}  // namespace model
}  // namespace k4core
}  // namespace qv
