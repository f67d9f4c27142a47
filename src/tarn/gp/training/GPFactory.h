#pragma once
// The trainers of the plain Gaussian-process models. A factory is a calculator under
// construction: prepareForTrain normalizes a training sample into the calculator fields
// it inherits (with the noise variances and the trend), train searches the covariance
// hyper-parameters, finalizePosterior computes the posterior (and the model of the given
// noise variances), and createCalculator copies the calculator part out for the model
// function. GPFactoryBase::create runs the whole road for one sample.
#include "linalg/Matrix.h"
#include "linalg/MatrixCache.h"
#include "linalg/Vector.h"
#include "tarn/gp/GPCalculator.h"
#include "tarn/gp/training/TrainCovarianceFunctionParameters.h"
#include "toolbox/options/OptionValue.h"

#include <map>
#include <memory>
#include <string>

namespace qv {
namespace k4core {
namespace model {
class ProgressCallback;
struct SplittedDataset;
namespace GP {

class LikelihoodEvaluator;
class LikelihoodExtension;

class GPFactoryBase : public GPCalculator {
 public:
  // The sample handed to prepareForTrain.
  struct LearningSample {
    linalg::Matrix inputs;
    bool inputsTransposed = false;
    bool inputsNormalized = false;
    // Null: derived from the data.
    std::shared_ptr<StdDataNormalizer> inputNormalizer;
    linalg::Matrix outputs;
    bool outputsTransposed = false;
    bool outputsNormalized = false;
    std::shared_ptr<StdDataNormalizer> outputNormalizer;
    // Empty, or one row per point and one column per output.
    linalg::Matrix outputNoiseVariance;
    bool noiseVarianceNormalized = false;
    // A model used as the trend; null for none.
    std::shared_ptr<SomeFunction> trend;

    // The calculator's training sample, already normalized (its points, its values
    // transposed, its normalizers), with the noise variances.
    static LearningSample normalizedOf(const GPCalculator& c, const linalg::Matrix& noise);
  };

  // options and dataset outlive the factory; an empty callback is replaced by one
  // without sinks.
  GPFactoryBase(CovarianceFunctionType type, const toolbox::options::OptionsMap& options,
                const std::shared_ptr<ProgressCallback>& callback, const SplittedDataset& dataset);
  // A working copy sharing the storage of every matrix, the scratch cache and the callback.
  GPFactoryBase(const GPFactoryBase& source);
  ~GPFactoryBase() override;

  // Trains a GP on the sample (with the trend model when given) and returns the model
  // function, owned by the caller.
  static SomeFunction* create(const Sample& sample, std::shared_ptr<SomeFunction> trend,
                              const toolbox::options::OptionsMap& options,
                              const std::shared_ptr<ProgressCallback>& callback);
  // The factory "/GP/Type" selects, owned by the caller.
  static GPFactoryBase* createGPFactory(const toolbox::options::OptionsMap& options,
                                        const std::shared_ptr<ProgressCallback>& callback,
                                        const SplittedDataset& dataset, bool noiseVarianceKnown);
  // The covariance kind "/GP/Type" implies.
  static CovarianceFunctionType readCovarianceFunctionType(const toolbox::options::OptionsMap& options);

  // Normalizes, checks and stores the sample; assigns the noise variances, the trend and
  // the input level counts.
  virtual void prepareForTrain(const LearningSample& sample);
  // Searches the hyper-parameters and leaves the trained state; name is used in messages.
  virtual void train(const std::string& name) = 0;
  // A new calculator copied from the calculator part only.
  virtual GPCalculator* createCalculator() const;
  virtual void createConstantModel(bool resetOutputScale);
  // Rebuilds the noise part and recomputes the posterior weights.
  virtual void finalizePosterior();
  virtual bool useApproximateInversion() const;
  // A new trained calculator for the given parameters (null: the current state); the
  // parameters are taken only when their likelihood is finite and better.
  virtual GPCalculator* createCalculatorForParameters(const TrainCovarianceFunctionParameters* parameters) const = 0;

  // Installs the noise variances (one row per point, or normalized: one row per output);
  // a positive variance leaves interpolation mode.
  void assignOutputNoiseVariance(linalg::Matrix noise, bool normalized);
  // The trend of "/GP/Trend", or of the given model.
  void assignHDA(std::shared_ptr<SomeFunction> hda);
  void countInputLevels();
  // The model of the log noise variance over the inputs, or null without given noise.
  SomeFunction* createNoiseVarianceModel() const;

  const toolbox::options::OptionsMap& options() const { return *options_; }
  const std::shared_ptr<ProgressCallback>& progressCallback() const { return progressCallback_; }
  bool exactFit() const { return exactFit_; }
  const linalg::Matrix& trendCovariance() const { return trendCovariance_; }
  const std::map<int, linalg::Matrix>& auxiliaryParameters() const { return auxiliaryParameters_; }
  const linalg::IndexVector& inputLevels() const { return inputLevels_; }
  // The trainer's own likelihood for every evaluation of this factory (null: the plain
  // one); it outlives the factory's training.
  void setLikelihoodExtension(const LikelihoodExtension* extension) { likelihoodExtension_ = extension; }
  // An evaluator of candidates over this factory's current sample.
  LikelihoodEvaluator evaluator() const;

 protected:
  // The covariance parameters and the auxiliary blocks become those of parameters.
  void adoptParameters(const TrainCovarianceFunctionParameters& parameters);
  void log(int32_t level, const std::string& text) const;

  const toolbox::options::OptionsMap* options_;
  std::shared_ptr<ProgressCallback> progressCallback_;
  const SplittedDataset* dataset_;
  int32_t defaultLogLevel_;
  int32_t warningsLogLevel_;
  bool exactFit_;
  linalg::Matrix trendCovariance_;
  std::map<int, linalg::Matrix> auxiliaryParameters_;
  std::shared_ptr<linalg::MatrixCache> matrixCache_;
  linalg::IndexVector inputLevels_;
  const LikelihoodExtension* likelihoodExtension_ = nullptr;
};

// The model function of a trained calculator, owned by the caller: with error prediction
// when "/HDA/ErrorPredictors" asks for it, unless training was stopped, which drops the
// error prediction with a warning in the callback's log.
SomeFunction* trainedFunction(const std::shared_ptr<GPCalculator>& calculator,
                              const toolbox::options::OptionsMap& options,
                              const std::shared_ptr<ProgressCallback>& callback);

// The factory of the weighted L_p, additive and periodic covariances.
class GPFactory : public GPFactoryBase {
 public:
  GPFactory(CovarianceFunctionType type, const toolbox::options::OptionsMap& options,
            const std::shared_ptr<ProgressCallback>& callback, const SplittedDataset& dataset);
  // The multi-start search; becomes the constant model when the final leave-one-out test
  // rejects the GP.
  void train(const std::string& name) override;
  GPCalculator* createCalculatorForParameters(const TrainCovarianceFunctionParameters* parameters) const override;

 private:
  GPFactory(const GPFactoryBase& source) : GPFactoryBase(source) {}
};

}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
