// The assembly of mixtures of approximators: the factors and weight parameters of the
// clusters against closed forms and tabulated chi-squared quantiles, the refusals with
// their texts (each leaving the factory as it was), and the finished models.

#include "tarn/common/normalization/StdDataNormalizer.h"
#include "tarn/hda/ConstantFunction.h"
#include "tarn/model/ParametersTestSupport.h"
#include "tarn/moa/MixtureOfApproximatorsFactory.h"
#include "tarn/moa/MixtureTestSupport.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace qv {
namespace k4core {
namespace model {
namespace {

namespace ex = ::qv::toolbox::exception;
using linalg::Matrix;
using linalg::Vector;
using Moa = MixtureOfApproximators;
using testing::mat;

std::unique_ptr<SomeFunction> constant(int64_t sizeX, double value) {
  return std::unique_ptr<SomeFunction>(HDA2::ConstantFunction::create(
      sizeX, Vector(1, value), HDA2::ConstantFunction::NotSmoothable, Vector(1, 0.5), Sample()));
}

Moa::ModelBasedParameters weight(double w) {
  Moa::ModelBasedParameters p;
  p.weight = w;
  return p;
}

Moa::ModelBasedParameters confidence(double a, double b) {
  Moa::ModelBasedParameters p;
  p.confidence[0] = a;
  p.confidence[1] = b;
  return p;
}

std::string messageOf(const std::function<void()>& f) { return testing::mixtureMessageOf(f); }

std::unique_ptr<MixtureOfApproximatorsFactory> factory(Moa::ModelType type, int64_t n) {
  std::unique_ptr<MixtureOfApproximatorsFactory> f(dynamic_cast<MixtureOfApproximatorsFactory*>(Moa::create(type)));
  f->setInputNormalization(Vector(n, 0.0), Vector(n, 1.0));
  return f;
}

TEST(MixtureAssembly, FactorsAndWeightParameters) {
  const auto f = factory(Moa::Probability, 2);
  const auto local = constant(2, 1.0);
  // A full covariance [[4, 2], [2, 5]] has the factor [[2, 0], [1, 2]]; the entry above
  // the diagonal of a given factor is ignored, an upper factor is transposed.
  f->appendCluster(local.get(), Vector(2, 0.0), mat({{4.0, 2.0}, {2.0, 5.0}}), Moa::FullCovariance, weight(1.0));
  f->appendCluster(local.get(), Vector(2, 0.0), mat({{2.0, 9.0}, {1.0, 2.0}}), Moa::LowerFactor, weight(2.0));
  f->appendCluster(local.get(), Vector(2, 0.0), mat({{2.0, 1.0}, {0.0, 2.0}}), Moa::UpperFactor, weight(1.0));
  f->appendCluster(local.get(), Vector(2, 0.0), mat({{1.0, 0.0}, {0.0, 1.0}}), Moa::LowerFactor, weight(1.0));
  const auto& clusters = f->clusters();
  ASSERT_EQ(4u, clusters.size());
  for (int k = 0; k < 3; ++k) {
    const Matrix& L = clusters[static_cast<std::size_t>(k)].covarianceFactor;
    EXPECT_EQ(2.0, L(0, 0)) << k;
    EXPECT_EQ(0.0, L(0, 1)) << k;
    EXPECT_EQ(1.0, L(1, 0)) << k;
    EXPECT_EQ(2.0, L(1, 1)) << k;
  }
  EXPECT_DOUBLE_EQ(1.0 / (2.0 * 3.14159265358979323846 * 4.0), clusters[0].weightParameters[0]);
  EXPECT_DOUBLE_EQ(2.0 * clusters[0].weightParameters[0], clusters[1].weightParameters[0]);
  EXPECT_EQ(0.15915494309189535, clusters[3].weightParameters[0]);
  // Chi-squared quantiles of one degree of freedom at 0.5 and 0.9.
  const auto s = factory(Moa::Sigmoid, 1);
  s->appendCluster(constant(1, 0.0).get(), Vector(1, 0.0), mat({{1.0}}), Moa::LowerFactor, confidence(0.5, 0.9));
  EXPECT_NEAR(0.454936423119572, s->clusters()[0].weightParameters[0], 1e-12);
  EXPECT_NEAR(2.705543454095404, s->clusters()[0].weightParameters[1], 1e-12);
}

TEST(MixtureAssembly, RefusalsLeaveTheFactoryAsItWas) {
  EXPECT_EQ("Invalid model type given", messageOf([] { Moa::create(static_cast<Moa::ModelType>(2)); }));
  const auto f = factory(Moa::Probability, 2);
  const auto s = factory(Moa::Sigmoid, 2);
  const auto local = constant(2, 1.0);
  const Matrix identity = mat({{1.0, 0.0}, {0.0, 1.0}});
  f->appendCluster(local.get(), Vector(2, 0.0), identity, Moa::LowerFactor, weight(1.0));
  const struct {
    std::function<void()> call;
    std::string message;
  } cases[] = {
      {[&] { f->appendCluster(nullptr, Vector(2, 0.0), identity, Moa::LowerFactor, weight(1.0)); },
       "The NULL pointer to the approximator given"},
      {[&] {
         f->appendCluster(local.get(), Vector(2, 0.0), mat({{1.0, 2.0}, {2.0, 1.0}}), Moa::FullCovariance, weight(1.0));
       },
       "The covariance matrix for cluster #1 isn't symmetrical positive-definite"},
      {[&] { f->appendCluster(local.get(), Vector(2, 0.0), Matrix(2, 3, 1.0), Moa::FullCovariance, weight(1.0)); },
       "The covariance matrix for cluster #1 isn't symmetrical positive-definite"},
      {[&] {
         f->appendCluster(local.get(), Vector(2, 0.0), mat({{1.0, 0.0}, {0.0, 0.0}}), Moa::LowerFactor, weight(1.0));
       },
       "The covariance matrix of cluster #1 is singular"},
      {[&] {
         f->appendCluster(local.get(), Vector(2, 0.0), identity, static_cast<Moa::CovarianceType>(3), weight(1.0));
       },
       "Unknown type of the covariance matrix"},
      {[&] { f->appendCluster(local.get(), Vector(2, 0.0), identity, Moa::LowerFactor, weight(0.0)); },
       "Invalid weight of the approximator #1: 0"},
      {[&] { f->appendCluster(local.get(), Vector(2, 0.0), identity, Moa::LowerFactor, weight(-0.25)); },
       "Invalid weight of the approximator #1: -0.25"},
      {[&] { f->appendCluster(local.get(), Vector(2, 0.0), identity, Moa::LowerFactor, weight(1e-310)); },
       "Invalid weight of the approximator #1: 9.99999999999997e-311"},
      {[&] { f->appendCluster(local.get(), Vector(3, 0.0), identity, Moa::LowerFactor, weight(1.0)); },
       "Invalid dimensionality of the cluster #1 mean value: 3 (2 expected)"},
      {[&] { f->appendCluster(constant(3, 0.0).get(), Vector(2, 0.0), identity, Moa::LowerFactor, weight(1.0)); },
       "Invalid dimensionality of the input of the approximator #1: 3 != 2 "},
      {[&] { s->appendCluster(local.get(), Vector(2, 0.0), identity, Moa::LowerFactor, confidence(0.9, 0.5)); },
       "Invalid confidence values of the approximator #0: 0.9 and 0.5 (the first must be below the second)"},
      {[&] { f->setInputNormalization(Vector(3, 0.0), Vector(3, 1.0)); },
       "The input dimensionality (2) of the approximator #0 doesn't conform to the input vector normalization "
       "algorithm (3)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.message, messageOf(c.call));
    EXPECT_EQ(1u, f->clusters().size()) << c.message;
  }
  EXPECT_EQ(0u, s->clusters().size());
  const std::string probability = messageOf(
      [&] { s->appendCluster(local.get(), Vector(2, 0.0), identity, Moa::LowerFactor, confidence(0.5, 1.5)); });
  EXPECT_NE(std::string::npos, probability.find("must be >= 0 and <= 1")) << probability;
}

TEST(MixtureAssembly, CreatedModels) {
  const auto f = factory(Moa::Probability, 1);
  EXPECT_EQ("There are no approximators in a mixture of approximators", messageOf([&] { f->createModel(); }));
  f->appendCluster(constant(1, 0.0).get(), Vector(1, 0.0), mat({{1.0}}), Moa::LowerFactor, weight(1.0));
  f->appendCluster(constant(1, 1.0).get(), Vector(1, 1.0), mat({{1.0}}), Moa::LowerFactor, weight(1.0));
  const std::unique_ptr<SomeFunction> model(f->createModel());
  const double x = 0.0;
  double y = 0.0;
  ASSERT_TRUE(model->calc(&x, 1, &y, 1, nullptr, 1, GradientFMajor));
  EXPECT_NEAR(0.2689414213699951, y, 1e-16);
  EXPECT_TRUE(dynamic_cast<const SomeFunctionWithErrorPrediction*>(model.get()));
  // A second model holds the same two clusters.
  const std::unique_ptr<SomeFunction> again(f->createModel());
  EXPECT_EQ(2u, dynamic_cast<const MixtureOfApproximatorsImpl*>(again.get())->clusters().size());
}

}  // namespace
}  // namespace model
}  // namespace k4core
}  // namespace qv
