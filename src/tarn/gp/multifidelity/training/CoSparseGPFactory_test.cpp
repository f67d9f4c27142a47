// The sparse difference model's trainer: the owner trains the nested factory on the base
// points it is handed (as rows of the sample's inputs), the sparse model takes over what
// the nested factory found and computes no posterior of its own; a refusal by the owner
// leaves the parameters untrained.

#include "tarn/gp/multifidelity/training/CoSparseGPFactory.h"

#include "tarn/common/normalization/StdDataNormalizer.h"
#include "tarn/common/training/DatasetSplitter.h"
#include "tarn/gp/training/GPFactory.h"
#include "tarn/train/framework/ApproximationProblemDefinition.h"
#include "tarn/train/framework/GPOptions.h"
#include "tarn/train/framework/ProgressCallback.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace qv {
namespace k4core {
namespace model {
namespace GP {
namespace {

using linalg::Matrix;
using toolbox::options::OptionsMap;

struct Fixture {
  Sample sample;
  OptionsMap options;
  SplittedDataset dataset;
  std::shared_ptr<ProgressCallback> callback = std::make_shared<ProgressCallback>(nullptr, nullptr);

  explicit Fixture(bool noise) {
    const int64_t n = 30;
    sample.inputs = Matrix(n, 2);
    sample.outputs = Matrix(n, 1);
    for (int64_t i = 0; i < n; ++i) {
      sample.inputs(i, 0) = std::fmod(0.618034 * static_cast<double>(i), 1.0);
      sample.inputs(i, 1) = std::fmod(0.414214 * static_cast<double>(i), 1.0);
      sample.outputs(i, 0) = std::sin(3.0 * sample.inputs(i, 0)) + sample.inputs(i, 1);
    }
    if (noise) {
      sample.supplementary.outputNoiseVariance = Matrix(n, 1, 1e-3);
      sample.supplementary.outputNoiseVariance(4, 0) = 2e-3;
    }
    options[gp_options::NumberOfBasePoints.name()] = 8;
    dataset = unsplitDataset(sample);
  }

  SparseGPFactory::LearningSample learning() const {
    SparseGPFactory::LearningSample s;
    s.inputs = sample.inputs;
    s.outputs = sample.outputs;
    s.outputNoiseVariance = sample.supplementary.outputNoiseVariance;
    return s;
  }
};

TEST(CoSparseGPFactory, TakesOverWhatTheOwnerTrainedOnTheBasePoints) {
  for (const bool noise : {false, true}) {
    SCOPED_TRACE(noise ? "with noise variances" : "without noise variances");
    const Fixture f(noise);
    std::unique_ptr<GPFactoryBase> nested(GPFactoryBase::createGPFactory(f.options, f.callback, f.dataset, noise));
    Matrix seen;
    int calls = 0;
    CoSparseGPFactory sparse(f.options, f.callback, f.dataset);
    const auto owner = [&](GPFactoryBase& n, const Matrix& baseInputs) {
      ++calls;
      seen = baseInputs.clone();
      n.train("SGP");
      return true;
    };
    ASSERT_TRUE(sparse.trainSparseDifferenceModel(*nested, f.learning(), owner));
    EXPECT_EQ(calls, 1);
    // The owner saw the base points in their order, in input units.
    const int64_t w = sparse.trainPoints.rows;
    EXPECT_EQ(w, 8);
    EXPECT_EQ(sparse.extraPoints.rows, 22);
    ASSERT_EQ(seen.rows, w);
    for (int64_t i = 0; i < w; ++i) {
      double x[2];
      sparse.inputNormalizer->reverse(sparse.trainPoints.rowPtr(i), 1, x, 1);
      for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(seen(i, k), f.sample.inputs(sparse.pivot[i], k));
        EXPECT_NEAR(seen(i, k), x[k], 1e-12);
      }
    }
    // The nested factory was trained on exactly the base points.
    ASSERT_EQ(nested->trainPoints.rows, w);
    for (int64_t i = 0; i < w; ++i)
      for (int k = 0; k < 2; ++k) EXPECT_EQ(nested->trainPoints(i, k), sparse.trainPoints(i, k));
    // Its parameters, likelihood and noise are the sparse model's; the base-point noise
    // level is its noise level; no posterior was computed here.
    EXPECT_EQ(sparse.covarianceParameters.logNoiseStd, nested->covarianceParameters.logNoiseStd);
    EXPECT_EQ(sparse.basePointsLogNoiseSigma, nested->covarianceParameters.logNoiseStd);
    ASSERT_EQ(sparse.covarianceParameters.inputwiseParameters.size, nested->covarianceParameters.inputwiseParameters.size);
    for (int64_t k = 0; k < sparse.covarianceParameters.inputwiseParameters.size; ++k)
      EXPECT_EQ(sparse.covarianceParameters.inputwiseParameters[k], nested->covarianceParameters.inputwiseParameters[k]);
    EXPECT_EQ(sparse.negativeLogLikelihood, nested->negativeLogLikelihood);
    EXPECT_FALSE(std::isnan(sparse.negativeLogLikelihood));
    EXPECT_EQ(sparse.posteriorAlpha.cols, 0);
    if (noise) {
      ASSERT_EQ(sparse.knownNoiseVariance.cols, w);
      ASSERT_EQ(sparse.extraKnownNoiseVariances.cols, 22);
      // The given variances, normalized by the output's scale, follow their points.
      const double scale = sparse.outputNormalizer->deviation()[0];
      for (int64_t i = 0; i < 22; ++i)
        EXPECT_NEAR(sparse.extraKnownNoiseVariances(0, i) * scale * scale,
                    f.sample.supplementary.outputNoiseVariance(sparse.pivot[w + i], 0), 1e-15);
    } else {
      EXPECT_EQ(sparse.knownNoiseVariance.cols, 0);
      EXPECT_EQ(sparse.extraKnownNoiseVariances.cols, 0);
    }
  }
}

TEST(CoSparseGPFactory, AnOwnerThatDoesNotTrainLeavesTheParametersAlone) {
  const Fixture f(false);
  std::unique_ptr<GPFactoryBase> nested(GPFactoryBase::createGPFactory(f.options, f.callback, f.dataset, false));
  CoSparseGPFactory sparse(f.options, f.callback, f.dataset);
  const double before = sparse.basePointsLogNoiseSigma;
  EXPECT_FALSE(
      sparse.trainSparseDifferenceModel(*nested, f.learning(), [](GPFactoryBase&, const Matrix&) { return false; }));
  EXPECT_EQ(sparse.trainPoints.rows, 8);
  EXPECT_EQ(sparse.basePointsLogNoiseSigma, before);
  EXPECT_EQ(sparse.covarianceParameters.inputwiseParameters.size, 0);
}

}  // namespace
}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
