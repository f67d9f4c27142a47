// The static smoothing record computed from a sample: linear functions give the Gram and
// cross matrices and no curvature (an empty record unless smoothing is required), squared
// terms a curvature of N a a' through the stored record, and smoothed response surfaces of
// every term selection stay smoothable.

#include "tarn/hda/training/LinearRegressionTrainer.h"

#include "tarn/hda/DesignMatrix.h"
#include "tarn/hda/DesignMatrixFactory.h"
#include "tarn/hda/LinearFunctionsCollection.h"
#include "tarn/hda/training/ResponseSurfaceTrainer.h"
#include "tarn/model/FunctionInterfaces.h"
#include "tarn/model/ModelTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace qv {
namespace k4core {
namespace model {
namespace HDA2 {
namespace {

namespace opt = toolbox::options;
using linalg::Matrix;
using linalg::Vector;
using Mode = HDAStaticSmoothingParameters;

// The points follow from cosines and sines of the index, so each run sees the same sample. The
// output is an exact combination of x1, x2 and x1^2, which a pure quadratic surface can represent
// without error.
Sample twentyPoints() {
  Sample s{Matrix(20, 2), Matrix(20, 1), {}};
  for (int64_t i = 0; i < 20; ++i) {
    s.inputs(i, 0) = std::cos(0.7 * static_cast<double>(i));
    s.inputs(i, 1) = std::sin(1.1 * static_cast<double>(i) + 0.3);
    s.outputs(i, 0) = 0.5 + s.inputs(i, 0) - 2 * s.inputs(i, 1) + s.inputs(i, 0) * s.inputs(i, 0);
  }
  return s;
}

// Passing a record through its stored form lets the tests check saving and loading together with
// the calculation.
HDAStaticSmoothingParameters roundTrip(const HDAStaticSmoothingParameters& r) {
  testing::Bytes bytes;
  {
    // The inner block destroys the writer before the bytes are read back, so nothing it still
    // holds can be missing.
    auto w = testing::writer(bytes);
    r.save(w.get());
  }
  auto in = testing::reader(bytes);
  return HDAStaticSmoothingParameters::load(in.get());
}

TEST(StaticSmoothingCalculation, LinearFunctionsHaveNoCurvature) {
  const Sample s = twentyPoints();
  // Both inputs are chosen in their own order, so the regressors are the inputs themselves and the
  // expected matrices can be computed from the sample directly.
  linalg::IndexVector both(2);
  both[0] = 0;
  both[1] = 1;
  const LinearFunctionsCollection linear(2, both);
  // With no options given, smoothing is not required. Linear functions have nothing to smooth, so
  // the record carries its mode and no matrices.
  const auto unrequested =
      LinearRegressionTrainer::calculateStaticSmoothingParameters(Mode::CenteredCholesky, s, &linear, {}, nullptr);
  EXPECT_EQ(Mode::CenteredCholesky, unrequested.mode);
  EXPECT_EQ(0, unrequested.penalizedCovariance.rows);
  EXPECT_FALSE(unrequested.hasSmoothingData());

  const auto record = roundTrip(LinearRegressionTrainer::calculateStaticSmoothingParameters(
      Mode::CenteredCholesky, s, &linear, {{"/RSM/SmoothingRequired", opt::OptionValue(true)}}, nullptr));
  EXPECT_EQ(Mode::CenteredCholesky, record.mode);
  EXPECT_EQ(0.0, record.zeroSmoothingRegularization);
  // There is one curvature matrix per input even here. Each is present but holds no entries,
  // because the second derivatives of linear functions are zero.
  ASSERT_EQ(2u, record.smoothingMatrices.size());
  for (const auto& m : record.smoothingMatrices) EXPECT_EQ(0, m.nnz());
  ASSERT_EQ(2, record.penalizedCovariance.rows);
  ASSERT_EQ(2, record.penalizedCovariance.cols);
  // The centred Gram matrix and cross products, computed here directly.
  double mean[2] = {0, 0}, ymean = 0;
  for (int64_t i = 0; i < 20; ++i) {
    mean[0] += s.inputs(i, 0) / 20;
    mean[1] += s.inputs(i, 1) / 20;
    ymean += s.outputs(i, 0) / 20;
  }
  // The expected values are plain sums of centred products, not divided by the number of points.
  // They can match the penalized matrix because the regularization was found to be 0 above.
  for (int64_t a = 0; a < 2; ++a) {
    double cross = 0;
    for (int64_t b = 0; b < 2; ++b) {
      double g = 0;
      for (int64_t i = 0; i < 20; ++i) g += (s.inputs(i, a) - mean[a]) * (s.inputs(i, b) - mean[b]);
      EXPECT_NEAR(g, record.penalizedCovariance(a, b), 1e-12) << a << b;
    }
    for (int64_t i = 0; i < 20; ++i) cross += (s.inputs(i, a) - mean[a]) * (s.outputs(i, 0) - ymean);
    EXPECT_NEAR(cross, record.crossCovariance(a, 0), 1e-12) << a;
  }
}

// The options stay empty in this test, yet the record is filled: squared terms have curvature,
// unlike the linear functions above.
TEST(StaticSmoothingCalculation, SquaresCurveAlongTheirInput) {
  const Sample s = twentyPoints();
  DesignMatrixFactory factory(s.inputs);
  opt::OptionsMap results;
  factory.createModel(DesignMatrixFactory::kLinear | DesignMatrixFactory::kSquared, results);
  const std::unique_ptr<DesignMatrix> design(DesignMatrix::create(factory.terms(), factory.categoricalVariables()));
  ASSERT_EQ(4, design->sizeF());  // x1, x2, x1^2, x2^2
  for (const auto mode : {Mode::CenteredPseudoInverse, Mode::ExtendedCholesky}) {
    const auto record =
        roundTrip(LinearRegressionTrainer::calculateStaticSmoothingParameters(mode, s, design.get(), {}, nullptr));
    // The extended form has one more row and column than there are terms, hence 5 instead of 4.
    // The squares are still expected at 2 and 3, so the extra one comes last.
    const int64_t q = mode == Mode::ExtendedCholesky ? 5 : 4;
    ASSERT_EQ(2u, record.smoothingMatrices.size());
    for (int64_t k = 0; k < 2; ++k) {
      // The stored matrix is expanded so that the zeros around the single entry can be checked
      // too.
      const Matrix S = record.smoothingMatrices[static_cast<std::size_t>(k)].dense();
      ASSERT_EQ(q, S.rows);
      // d2/dx_k2 of x_k^2 is 2: S_k = 20 * 4 at the square's own entry, nothing else.
      for (int64_t r = 0; r < q; ++r)
        for (int64_t c = 0; c < q; ++c) EXPECT_EQ(r == 2 + k && c == 2 + k ? 80.0 : 0.0, S(r, c)) << k;
    }
    // The extended form needs a positive regularization even at zero smoothing, while the
    // pseudoinverse form must report none.
    EXPECT_EQ(mode == Mode::ExtendedCholesky, record.zeroSmoothingRegularization > 0);
  }
}

// The three terms behind the output are all part of this surface, so a selecting algorithm should
// keep some of them and not fall back to the constant model.
TEST(StaticSmoothingCalculation, SmoothedSurfacesOfEveryTermSelection) {
  for (const char* selection : {"LS", "RidgeLS", "MultipleRidgeLS", "StepwiseFit", "ElasticNet"}) {
    // Each algorithm gets a fresh problem with the same seed, so neither results nor random draws
    // carry over from the one before.
    ApproximationProblemDefinition problem(unsplitDataset(twentyPoints()),
                                           {{"/RSM/SurfaceType", opt::OptionValue(std::string("purequadratic"))},
                                            {"/RSM/FeatureSelection", opt::OptionValue(std::string(selection))},
                                            {"/RSM/SmoothingRequired", opt::OptionValue(true)}},
                                           std::make_shared<random_generator>(2u), nullptr, nullptr);
    std::unique_ptr<SomeFunction> model(trainResponseSurfaceModel(problem));
    // The cast shows that the smoothing data reached the returned model, including those whose
    // terms were reduced first.
    const auto* smoothable = dynamic_cast<const StaticallySmoothableFunction*>(model.get());
    ASSERT_NE(nullptr, smoothable) << selection;
    // A single factor of 0.5 is passed although the model has two inputs, in contrast to the full
    // outputs-by-inputs matrix that withStaticSmoothing uses.
    std::unique_ptr<SomeFunction> smoothed(smoothable->createSmoothClone(Matrix(1, 1, 0.5), true));
    EXPECT_NE(nullptr, smoothed) << selection;
  }
}

}  // namespace
}  // namespace HDA2
}  // namespace model
}  // namespace k4core
}  // namespace qv
