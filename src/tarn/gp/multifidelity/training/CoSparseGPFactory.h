#pragma once
// The sparse difference model of a co-kriging pair or of a multi-fidelity level: a sparse
// factory over the fine sample whose hyper-parameters (and the coefficients of the coarse
// level) are trained on its base points by a plain nested factory that carries its owner's
// difference likelihood; the posterior over every fine point is the owner's to compute.

#include "linalg/Matrix.h"
#include "tarn/gp/training/SparseGPFactory.h"

#include <functional>
#include <memory>

namespace qv {
namespace k4core {
namespace model {
class ProgressCallback;
struct SplittedDataset;
namespace GP {

class GPFactoryBase;

class CoSparseGPFactory : public SparseGPFactory {
 public:
  // The owner's part, once the nested factory is prepared on the base points: given the
  // base points as rows of the sample's inputs (in input units), it computes its coarse
  // predictions there, trains the nested factory with its difference likelihood and
  // answers whether the nested factory was trained.
  using NestedTraining = std::function<bool(GPFactoryBase& nested, const linalg::Matrix& baseInputs)>;

  // options and dataset outlive the factory, as for the plain sparse factory.
  CoSparseGPFactory(const toolbox::options::OptionsMap& options, const std::shared_ptr<ProgressCallback>& callback,
                    const SplittedDataset& dataset);
  ~CoSparseGPFactory() override;

  // Chooses the base points of the sample (with its noise variances, when it has any),
  // prepares the nested factory on them, lets the owner train it and, when it was
  // trained, takes over its parameters, likelihood and noise; false otherwise (the
  // factory then holds the base points without trained parameters).
  bool trainSparseDifferenceModel(GPFactoryBase& nested, const LearningSample& sample, const NestedTraining& owner);
};

}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
