#pragma once
// The factory that assembles a mixture of approximators: it holds the mixture under
// construction as its second base, checks every cluster as it arrives, and precomputes the
// lower covariance factor and the weight parameters of each.

#include "tarn/moa/MixtureOfApproximatorsImpl.h"

#include <memory>

namespace qv {
namespace k4core {
namespace model {

class MixtureOfApproximatorsFactory : public MixtureOfApproximators, public MixtureOfApproximatorsImpl {
 public:
  explicit MixtureOfApproximatorsFactory(MixtureOfApproximators::ModelType type);
  // A factory holding a copy of the mixture's parts (the clusters share their models and
  // storage with it) and no baseline model.
  explicit MixtureOfApproximatorsFactory(const MixtureOfApproximatorsImpl& mixture);
  ~MixtureOfApproximatorsFactory() override;

  void setLowFidelityApproximator(const SomeFunction* model, unsigned int usage) override;
  void setInputsEncodingModel(const SomeFunction* model) override;
  void setInputNormalization(const linalg::Vector& mean, const linalg::Vector& deviation) override;
  void appendCluster(const SomeFunction* model, const linalg::Vector& mean, const linalg::Matrix& covariance,
                     CovarianceType type, const ModelBasedParameters& parameters) override;
  uint64_t filterApproximators(const Sample& sample, FilteringCallback callback, double threshold,
                               statistics::StatisticsType errorStatistic,
                               statistics::StatisticsType aggregationStatistic) override;
  SomeFunction* createModel() const override;

 private:
  class Filtering;
  // The model filtering compares the mixture with, and the one it falls back on when no
  // cluster is left and there is no low-fidelity model.
  std::shared_ptr<SomeFunction> baselineModel_;
};

}  // namespace model
}  // namespace k4core
}  // namespace qv
