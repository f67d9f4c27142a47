/*
 * Fits a sparse model through a nested dense factory: base points are chosen here, the caller's
 * callback trains on them, and the result is taken over only on success.
 */
#include "tarn/gp/multifidelity/training/CoSparseGPFactory.h"

#include "tarn/gp/training/GPFactory.h"


namespace qv {
namespace k4core {
namespace model {
namespace GP {

CoSparseGPFactory::CoSparseGPFactory(const toolbox::options::OptionsMap& options,
                                     const std::shared_ptr<ProgressCallback>& callback,
                                     const SplittedDataset& dataset)
    : SparseGPFactory(options, callback, dataset) {}

CoSparseGPFactory::~CoSparseGPFactory() = default;

bool CoSparseGPFactory::trainSparseDifferenceModel(GPFactoryBase& nested, const LearningSample& sample,
                                                   const NestedTraining& owner) {
  // Must run first, since the base sample and the base-point rows used below come from the
  // selection it makes.
  prepareForTrain(sample);
  nested.prepareForTrain(baseLearningSample());
  // An empty callback counts as a refusal, but by then both factories are already prepared on the
  // new sample.
  if (!owner || !owner(nested, basePointRows(sample.inputs, sample.inputsTransposed))) return false;
  takeBaseModel(nested);
  return true;
}

}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
