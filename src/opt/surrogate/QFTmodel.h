#pragma once
// The QFT surrogate model: every output approximated separately by a kriging-type
// predictor over a preprocessed sample (normalized, de-duplicated, de-trended), its kernel
// tuned by the Coach. Training replaces the predictors and the preprocessor together, and
// only when every output succeeded; until then the model keeps answering with its last good
// state. Evaluations hold the model's lock shared, training holds it exclusively.

#include "opt/surrogate/Preprocessor.h"
#include "opt/surrogate/Predictor.h"
#include "opt/surrogate/SurrogateModelInterface.h"
#include "opt/surrogate/SurrogateTypes.h"

#include "opt/common/SharedMutex.h"

#include <memory>
#include <string>
#include <vector>

namespace qx::opt {

class QFTmodel : public SurrogateModelInterface {
 public:
  static const char* const kPrefix;
  using PreprocessorType = EnumWrapper<Preprocessor::PreprocessorTypeEnum>;

  // Turns a watcher's stop answer into a stop request.
  class Interruptor : public InterruptInterface {
   public:
    explicit Interruptor(SurrogateModelWatcherInterface* watcher) : watcher_(watcher) {}
    bool isInterrupted() override;

   private:
    SurrogateModelWatcherInterface* watcher_;
  };

  QFTmodel(std::shared_ptr<OptionsList> options, int inputSize, int outputSize,
           std::shared_ptr<const SurrogateModelResponseTraits> responseTraits, PreprocessorType preprocessorType,
           LoggerDataPtr loggerData);
  // The preprocessor type from the option "preprocessor_type".
  QFTmodel(std::shared_ptr<OptionsList> options, int inputSize, int outputSize,
           std::shared_ptr<const SurrogateModelResponseTraits> responseTraits, LoggerDataPtr loggerData);
  ~QFTmodel() override;

  static void registerOptions(Registry& registry);

  std::string name() const override;
  bool isImplemented() const override { return true; }
  Status calcRawValues(const Eigen::VectorXd& x, Eigen::VectorXd& f) const override;
  Status calcRawGradients(const Eigen::VectorXd& x, Jacobian& J) const override;
  Status calcRawErrors(const Eigen::VectorXd& x, Eigen::VectorXd& e) const override;
  Status calcRawErrorGradients(const Eigen::VectorXd& x, Jacobian& J) const override;
  Status train(ArchivePtr trainingArchive, const std::vector<DesignArchiveEntry>& newPoints,
               SurrogateModelWatcherInterface* watcher) override;
  bool calcRawSigma(Eigen::VectorXd& s) const override;

  // The current predictor of an output (null before the first training).
  std::shared_ptr<Predictor> predictor(int output) const;

 private:
  Status evaluateRaw(const Eigen::VectorXd& x, Eigen::VectorXd& out, bool errors) const;
  Status evaluateRawGradients(const Eigen::VectorXd& x, Jacobian& J, bool errors) const;
  void makeDescription(int inputSize);
  void reportAccuracy();
  // Makes the noisy regression of one output interpolate its own predictions.
  static void reinterpolate(Predictor& predictor, const Eigen::MatrixXd& inputs, const LoggerPtr& logger,
                            const LoggerDataPtr& data);

  std::shared_ptr<OptionsList> options_;
  LoggerPtr logger_;
  std::shared_ptr<const SurrogateModelResponseTraits> responseTraits_;
  PreprocessorType preprocessorType_;
  bool multiplicativePreprocessing_ = true;
  std::vector<std::shared_ptr<Predictor>> predictors_;
  std::shared_ptr<Preprocessor> preprocessor_;
  std::string description_;
  mutable qx::opt::SharedMutex mutex_;
};

}  // namespace qx::opt
