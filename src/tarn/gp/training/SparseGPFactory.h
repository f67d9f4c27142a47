#pragma once
// The trainer of the sparse Gaussian-process model: a space-filling subset of the training
// points (the base points, "/SGP/NumberOfBasePoints" of them, by Kennard-Stone selection,
// then exchanged with other points until no column is constant over them) trains a plain
// GP of the kind "/GP/Type" selects, which gives every hyper-parameter; every other point
// is kept for the sparse posterior over the base points. The factory is a sparse
// calculator under construction: after trainBaseModel its calculator part is the model.
//
// Calling order: constructor, prepareForTrain, trainBaseModel, then createCalculator (or
// the factory itself is the trained calculator). create and train run the whole road.

#include "linalg/Matrix.h"
#include "linalg/Vector.h"
#include "tarn/gp/SparseGPCalculator.h"
#include "tarn/gp/training/GPFactory.h"
#include "tarn/model/Sample.h"
#include "toolbox/options/OptionValue.h"

#include <cstdint>
#include <memory>

namespace qv {
namespace k4core {
namespace model {
class ProgressCallback;
struct SplittedDataset;
namespace GP {

class SparseGPFactory : public SparseGPCalculator {
 public:
  // The sample handed to prepareForTrain (that of the plain factories, without a trend).
  struct LearningSample {
    linalg::Matrix inputs;
    bool inputsTransposed = false;
    bool inputsNormalized = false;
    std::shared_ptr<StdDataNormalizer> inputNormalizer;
    linalg::Matrix outputs;
    bool outputsTransposed = false;
    bool outputsNormalized = false;
    std::shared_ptr<StdDataNormalizer> outputNormalizer;
    // Empty, or one row per point and one column per output, in output units.
    linalg::Matrix outputNoiseVariance;
    bool noiseVarianceNormalized = false;
  };

  // options and dataset outlive the factory; an empty callback is replaced by one without
  // sinks. The covariance kind follows "/GP/Type".
  SparseGPFactory(const toolbox::options::OptionsMap& options, const std::shared_ptr<ProgressCallback>& callback,
                  const SplittedDataset& dataset);
  ~SparseGPFactory() override;

  // The options the sparse model cannot honour are turned off with a warning: exact fit
  // and a trend.
  static void adjustOptions(toolbox::options::OptionsMap& options, std::shared_ptr<ProgressCallback> callback);
  // Trains a sparse model on the sample and returns the model function (owned by the
  // caller); effectiveOptions receives the seed used.
  static SomeFunction* create(const Sample& sample, const toolbox::options::OptionsMap& options,
                              const std::shared_ptr<ProgressCallback>& callback,
                              toolbox::options::OptionsMap& effectiveOptions);
  // Trains a sparse model on the matrices (one point per row) and returns the trained
  // factory, owned by the caller.
  static SparseGPFactory* train(const linalg::Matrix& inputs, std::shared_ptr<StdDataNormalizer> inputNormalizer,
                                const linalg::Matrix& outputs, std::shared_ptr<StdDataNormalizer> outputNormalizer,
                                const linalg::Matrix& outputNoiseVariance, const toolbox::options::OptionsMap& options,
                                const std::shared_ptr<ProgressCallback>& callback);

  // Trains the plain GP on the base points (the given factory, or the one "/GP/Type"
  // selects), takes its hyper-parameters and noise over, and computes the sparse posterior.
  virtual void trainBaseModel(std::shared_ptr<GPFactoryBase> baseFactory);
  // Chooses the base points, normalizes the sample in their order and splits it into base
  // and extra points with their noise variances.
  virtual void prepareForTrain(const LearningSample& sample);

  // A new calculator copied from the calculator part (matrices shared).
  SparseGPCalculator* createCalculator() const;

  // The Kennard-Stone selection of the base points over the raw inputs; fills seed and
  // pivot and returns the number of base points.
  int64_t selectBasePoints(const LearningSample& sample);
  // Exchanges base points with extra points while some column is constant over the base
  // points; WrongOptionException when constant inputs remain.
  void validateAndTunePivoting();

  // The base points as the sample of a plain factory: normalized, with their given noise
  // variances and the trend.
  GPFactoryBase::LearningSample baseLearningSample() const;
  // The rows (columns when transposed) of the prepared sample's inputs that became the base
  // points, in their order, one point per row.
  linalg::Matrix basePointRows(const linalg::Matrix& inputs, bool transposed) const;
  // Takes over what a plain factory trained on the base points found: every covariance
  // parameter (the base-point noise level among them), the likelihood and the noise
  // variances with their model; the extra points keep given noise only for the outputs
  // whose base points have it. The posterior is not computed.
  void takeBaseModel(const GPFactoryBase& base);

  // "/SGP/SeedValue", or the seed drawn for 0 (31 bits); reported, not used by the selection.
  uint32_t seed;
  // Position i holds the sample index of the point kept there; the base points first.
  linalg::IndexVector pivot;

 private:
  void log(int level, const std::string& text) const;

  const toolbox::options::OptionsMap* options_;
  std::shared_ptr<ProgressCallback> progressCallback_;
  const SplittedDataset* dataset_;
  std::shared_ptr<GPFactoryBase> baseFactory_;
  // The normalized sample in pivot order (n x d and m x n); the base and extra members
  // are views of it.
  linalg::Matrix inputs_, outputs_;
  // The given noise variances of the base points, one row per point, in output units.
  linalg::Matrix baseNoise_;
};

}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
