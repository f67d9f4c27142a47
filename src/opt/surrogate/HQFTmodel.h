#pragma once
// The hierarchical QFT surrogate model: per output a kriging-type interpolator of the
// preprocessed sample whose total correlation grows by one low-rank level per training over
// the new points (or whose older levels take the new points in). Each training extends the
// trained state; evaluations hold the model's lock shared and reuse, per thread, the last
// complete predictions (values, errors and both gradients) at exactly the same point.

#include "opt/common/PerThreadValue.h"
#include "opt/surrogate/HQFTcoach.h"
#include "opt/surrogate/Preprocessor.h"
#include "opt/surrogate/SurrogateModelInterface.h"
#include "opt/surrogate/SurrogateTypes.h"

#include "opt/common/SharedMutex.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qx::opt {

class HQFTpredictor;
template <class Value>
class VectorXdCache;

class HQFTmodel : public SurrogateModelInterface {
 public:
  static const char* const kPrefix;
  using PreprocessorType = EnumWrapper<Preprocessor::PreprocessorTypeEnum>;
  using TrainMode = EnumWrapper<HQFTcoach::TrainModeEnum>;

  // The complete prediction at one point; the gradients are empty when not computed.
  struct CacheEntry {
    Eigen::VectorXd values;
    Eigen::VectorXd errors;
    Jacobian valueGradients;
    Jacobian errorGradients;
  };

  HQFTmodel(std::shared_ptr<OptionsList> options, int inputSize, int outputSize,
            std::shared_ptr<const SurrogateModelResponseTraits> responseTraits, PreprocessorType preprocessorType,
            LoggerDataPtr loggerData);
  // The preprocessor type from the option "preprocessor_type".
  HQFTmodel(std::shared_ptr<OptionsList> options, int inputSize, int outputSize,
            std::shared_ptr<const SurrogateModelResponseTraits> responseTraits, LoggerDataPtr loggerData);
  ~HQFTmodel() override;

  static void registerOptions(Registry& registry);

  std::string report() const override;
  bool isLocalized() const override { return true; }
  std::vector<GeometryPtr> localizationGeometries() const override;
  bool supportsUncertainties() const override { return true; }
  bool isImplemented() const override { return true; }
  std::string name() const override { return modelName_; }
  Status calcRawValues(const Eigen::VectorXd& x, Eigen::VectorXd& f) const override;
  Status calcRawGradients(const Eigen::VectorXd& x, Jacobian& J) const override;
  Status calcRawErrors(const Eigen::VectorXd& x, Eigen::VectorXd& e) const override;
  Status calcRawErrorGradients(const Eigen::VectorXd& x, Jacobian& J) const override;
  Status train(ArchivePtr archive, const std::vector<DesignArchiveEntry>& newPoints,
               SurrogateModelWatcherInterface* watcher) override;
  bool calcRawSigma(Eigen::VectorXd& s) const override;

  TrainMode trainMode() const { return trainMode_; }
  // The trained state (null before a training succeeded).
  std::shared_ptr<const HQFTparameters> parameters() const;

 private:
  using Cache = VectorXdCache<CacheEntry>;
  struct ThreadCache {
    uint64_t generation = 0;
    std::shared_ptr<Cache> cache;
  };
  bool isTrained() const { return parameters_ && preprocessor_ && predictor_; }
  // The caller holds mutex_ shared.
  bool computePrediction(const Eigen::VectorXd& x, Eigen::VectorXd& values, Eigen::VectorXd& errors,
                         Jacobian* valueGradients, Jacobian* errorGradients) const;
  Status evaluate(const Eigen::VectorXd& x, Eigen::VectorXd* values, Eigen::VectorXd* errors, Jacobian* valueGradients,
                  Jacobian* errorGradients) const;
  ThreadCache& threadCache() const;
  // The caller holds mutex_ exclusively.
  void keepUntrained(const std::vector<DesignArchiveEntry>& points, const std::vector<int>& selected);
  void reportAccuracy(const ArchivePtr& archive, const std::vector<DesignArchiveEntry>& newPoints,
                      const std::vector<int>& selected);

  std::shared_ptr<OptionsList> options_;
  LoggerPtr logger_;
  std::string modelName_;
  std::shared_ptr<const SurrogateModelResponseTraits> responseTraits_;
  PreprocessorType preprocessorType_;
  TrainMode trainMode_;
  std::shared_ptr<HQFTparameters> parameters_;
  std::shared_ptr<Preprocessor> preprocessor_;
  std::shared_ptr<HQFTpredictor> predictor_;
  std::vector<GeometryPtr> geometries_;
  // The points of trainings that did not succeed: the owner has archived them as known, so
  // the next training takes them in with its own new points.
  std::vector<DesignArchiveEntry> untrained_;
  mutable qx::opt::SharedMutex mutex_;
  // A successful training empties every thread's cache by moving on to a new generation.
  std::atomic<uint64_t> cacheGeneration_{0};
  mutable PerThreadValue<ThreadCache> threadCaches_;
};

}  // namespace qx::opt
