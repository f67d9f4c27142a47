// The linear-model trainers give the same bits on one and on eight worker threads: the
// regression statistics with their ridge level, the cross-validated elastic net and the
// stepwise fit of a quadratic surface, each through its stored model; so do the coverage
// rule of radial-basis kernel widths, the resilient-propagation gradient, the trust-region
// gradient and Gauss-Newton matrix, and the radial-basis pool built from tree-leaf
// candidates by selection and width tuning, and an HDA model with bagging, boosting and
// complexity estimation from a fixed seed.

#include "linalg/ParallelLoop.h"
#include "tarn/hda/BasicApproximator.h"
#include "tarn/hda/RBFCollection.h"
#include "tarn/hda/training/ApproximationTrainDriver.h"
#include "tarn/hda/training/RBFCollectionFactory.h"
#include "tarn/hda/training/RPROPTrainer.h"
#include "tarn/hda/training/ResponseSurfaceTrainer.h"
#include "tarn/hda/training/TrustRegion.h"
#include "tarn/model/ModelTestSupport.h"
#include "tarn/model/SomeFunction.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace HDA2 {
namespace {

namespace opt = toolbox::options;
using linalg::Matrix;

// 600 points of a smooth function of four inputs: several accumulation blocks.
Sample smooth() {
  Sample s{Matrix(600, 4), Matrix(600, 1), {}};
  for (int64_t i = 0; i < 600; ++i) {
    double y = 0;
    for (int64_t j = 0; j < 4; ++j) {
      s.inputs(i, j) = std::sin(0.37 * static_cast<double>(i * (j + 1)) + static_cast<double>(j));
      y += (j + 1) * s.inputs(i, j) + 0.3 * s.inputs(i, j) * s.inputs(i, j);
    }
    s.outputs(i, 0) = y + 0.05 * std::cos(13.0 * static_cast<double>(i));
  }
  return s;
}

testing::Bytes trained(const char* selection, int threads) {
  linalg::details::setThreadsNumber(threads);
  ApproximationProblemDefinition problem(
      unsplitDataset(smooth()),
      {{"/RSM/SurfaceType", opt::OptionValue(std::string("quadratic"))},
       {"/RSM/FeatureSelection", opt::OptionValue(std::string(selection))},
       {"/RSM/StepwiseFit/InitialModelIncludes", opt::OptionValue(std::string("none"))}},
      std::make_shared<random_generator>(11u), nullptr, nullptr);
  std::unique_ptr<SomeFunction> model(trainResponseSurfaceModel(problem));
  linalg::details::setThreadsNumber(0);
  testing::Bytes bytes;
  auto w = testing::writer(bytes);
  model->save(w.get());
  return bytes;
}

TEST(LinearModelThreads, SameBitsOnEveryThreadCount) {
  for (const char* selection : {"LS", "RidgeLS", "MultipleRidgeLS", "StepwiseFit", "ElasticNet"})
    EXPECT_EQ(trained(selection, 1), trained(selection, 8)) << selection;
}

// Kernel widths after the coverage rule: the 600 points form many blocks, and the sums
// reach the threshold inside some of them.
std::vector<double> coveredWidths(int threads) {
  linalg::details::setThreadsNumber(threads);
  const Sample s = smooth();
  Matrix centres(3, 4);
  for (int64_t j = 0; j < 4; ++j) {
    centres(0, j) = 0.0;
    centres(1, j) = 0.8;
    centres(2, j) = 3.0;
  }
  linalg::Vector widths(3, 4.0);
  RBFCollectionFactory::adjustKernelWidths(s.inputs, centres, widths);
  linalg::details::setThreadsNumber(0);
  return {widths[0], widths[1], widths[2]};
}

TEST(KernelCoverageThreads, SameWidthsOnEveryThreadCount) { EXPECT_EQ(coveredWidths(1), coveredWidths(8)); }

// The resilient-propagation gradient over five blocks of points.
std::vector<double> rpropGradient(int threads) {
  linalg::details::setThreadsNumber(threads);
  Matrix centres(2, 4);
  for (int64_t j = 0; j < 4; ++j) {
    centres(0, j) = 0.1 * static_cast<double>(j);
    centres(1, j) = -0.3;
  }
  Matrix W(1, 2);
  W(0, 0) = 0.7;
  W(0, 1) = -0.4;
  std::unique_ptr<BasicApproximator> model(BasicApproximator::create(
      std::make_shared<RBFCollection>(centres, linalg::Vector(2, 0.9)), W, linalg::Vector(1, 0.2), {}));
  ApproximationProblemDefinition problem(unsplitDataset(smooth()), {}, std::make_shared<random_generator>(3u), nullptr,
                                         nullptr);
  RPROPTrainer trainer(problem, *model);
  const linalg::Vector g = trainer.calculateGradient();
  linalg::details::setThreadsNumber(0);
  std::vector<double> out;
  for (int64_t k = 0; k < g.size; ++k) out.push_back(g[k]);
  return out;
}

TEST(RPROPGradientThreads, SameGradientOnEveryThreadCount) { EXPECT_EQ(rpropGradient(1), rpropGradient(8)); }

// The trust-region gradient and Gauss-Newton matrix and the resilient-propagation
// gradient over five blocks of points for 25 kernels of four inputs (125 parameters):
// enough work for the points to be spread over the threads.
std::vector<double> gaussNewton(int threads) {
  linalg::details::setThreadsNumber(threads);
  Matrix centres(25, 4), W(1, 25);
  for (int64_t k = 0; k < 25; ++k) {
    for (int64_t j = 0; j < 4; ++j) centres(k, j) = std::sin(0.9 * static_cast<double>(k) + static_cast<double>(j));
    W(0, k) = std::cos(1.3 * static_cast<double>(k));
  }
  std::unique_ptr<BasicApproximator> model(BasicApproximator::create(
      std::make_shared<RBFCollection>(centres, linalg::Vector(25, 0.8)), W, linalg::Vector(1, 0.1), {}));
  ApproximationProblemDefinition problem(unsplitDataset(smooth()), {}, std::make_shared<random_generator>(7u), nullptr,
                                         nullptr);
  TrustRegion region(problem, *model);
  region.calculateHessian(Matrix());
  linalg::details::setThreadsNumber(0);
  std::vector<double> out;
  for (int64_t k = 0; k < region.gradient().size; ++k) out.push_back(region.gradient()[k]);
  const Matrix& H = region.hessian();
  for (int64_t k = 0; k < H.rows; ++k)
    for (int64_t l = 0; l < H.cols; ++l) out.push_back(H(k, l));
  linalg::details::setThreadsNumber(threads);
  RPROPTrainer trainer(problem, *model);
  const linalg::Vector g = trainer.calculateGradient();
  linalg::details::setThreadsNumber(0);
  for (int64_t k = 0; k < g.size; ++k) out.push_back(g[k]);
  return out;
}

TEST(GaussNewtonThreads, SameGradientsAndMatrixOnEveryThreadCount) { EXPECT_EQ(gaussNewton(1), gaussNewton(8)); }

// Eight kernels selected from the leaf means of the 600 points and tuned.
testing::Bytes rbfPool(int threads) {
  linalg::details::setThreadsNumber(threads);
  ApproximationProblemDefinition problem(unsplitDataset(smooth()),
                                         {{"/HDA/RBF/~InitialCollectionSizeThreshold", opt::OptionValue(99)}},
                                         std::make_shared<random_generator>(5u), nullptr, nullptr);
  std::unique_ptr<RBFCollection> rbf(RBFCollectionFactory::create(problem, 8));
  linalg::details::setThreadsNumber(0);
  testing::Bytes bytes;
  auto w = testing::writer(bytes);
  rbf->save(w.get());
  return bytes;
}

TEST(RBFPoolThreads, SameKernelsOnEveryThreadCount) { EXPECT_EQ(rbfPool(1), rbfPool(8)); }

testing::Bytes hdaModel(int threads) {
  linalg::details::setThreadsNumber(threads);
  const Sample s = smooth();
  const Sample part{s.inputs.subarray(0, 199, 0, 3), s.outputs.subarray(0, 199, 0, 0), {}};
  HDA2::ApproximationTrainDriver driver(nullptr, nullptr);
  driver.setOptions({{"/HDA/MinComplexity", opt::OptionValue(2)},
                     {"/HDA/MaxComplexity", opt::OptionValue(6)},
                     {"/HDA/ComplexityEstimation/CoarseEstimationHops", opt::OptionValue(3)},
                     {"/HDA/ComplexityEstimation/AccurateEstimationHops", opt::OptionValue(2)},
                     {"/HDA/MultistartMin", opt::OptionValue(2)},
                     {"/HDA/MultistartMax", opt::OptionValue(3)},
                     {"/HDA/MaxPhaseCount", opt::OptionValue(2)},
                     {"/HDA/RPROP/MaxIterations", opt::OptionValue(20)},
                     {"/HDA/LM/MaxIterations", opt::OptionValue(5)},
                     {"/HDA/SeedValue", opt::OptionValue(101)}});
  opt::OptionsMap results;
  std::unique_ptr<SomeFunction> model(driver.train(part.inputs, part.outputs, SupplementaryData(), results));
  linalg::details::setThreadsNumber(0);
  testing::Bytes bytes;
  auto w = testing::writer(bytes);
  model->save(w.get());
  return bytes;
}

TEST(HDAModelThreads, SameModelOnEveryThreadCount) { EXPECT_EQ(hdaModel(1), hdaModel(8)); }

}  // namespace
}  // namespace HDA2
}  // namespace model
}  // namespace k4core
}  // namespace qv
