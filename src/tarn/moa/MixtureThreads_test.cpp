// One mixture of approximators evaluated from sixteen threads at once: values, gradients
// and accuracy estimates come out with the bits of a lone evaluation.

#include "tarn/common/normalization/StdDataNormalizer.h"
#include "tarn/hda/ConstantFunction.h"
#include "tarn/model/FunctionInterfaces.h"
#include "tarn/moa/MixtureOfApproximatorsFactory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace {

using linalg::Matrix;
using linalg::Vector;
using Moa = MixtureOfApproximators;

// Values, gradient and estimates at 64 points of a line through the clusters.
std::vector<double> evaluate(const SomeFunction& model) {
  const auto& errors = dynamic_cast<const SomeFunctionWithErrorPrediction&>(model).getErrorPredictor(0);
  std::vector<double> out;
  for (int p = 0; p < 64; ++p) {
    const double x[2] = {-2.0 + p / 16.0, 1.0 - p / 32.0};
    double f[2], d[4], e[2], de[4];
    model.calc(x, 1, f, 1, d, 2, GradientFMajor);
    errors.calc(x, 1, e, 1, de, 2, GradientXMajor);
    out.insert(out.end(), {f[0], f[1], d[0], d[1], d[2], d[3], e[0], e[1], de[0], de[1], de[2], de[3]});
  }
  return out;
}

TEST(MixtureThreads, SixteenThreadsGiveTheBitsOfOne) {
  const std::unique_ptr<Moa> factory(Moa::create(Moa::Probability));
  // The cluster test point: the two inputs and the two low-fidelity outputs.
  factory->setInputNormalization(Vector(4, 0.5), Vector(4, 2.0));
  const auto constant = [](double a, double b) {
    Vector c(2);
    c[0] = a;
    c[1] = b;
    return std::unique_ptr<SomeFunction>(
        HDA2::ConstantFunction::create(2, c, HDA2::ConstantFunction::NotSmoothable, Vector(2, 0.5 + a), Sample()));
  };
  const auto lowFidelity = constant(0.25, -1.0);
  factory->setLowFidelityApproximator(lowFidelity.get(), Moa::Boost);
  for (int k = 0; k < 3; ++k) {
    Matrix covariance(4, 4, 0.1);
    for (int i = 0; i < 4; ++i) covariance(i, i) = 1.0 + 0.5 * k;
    Moa::ModelBasedParameters weight;
    weight.weight = 1.0 + k;
    factory->appendCluster(constant(k, 2.0 - k).get(), Vector(4, 0.5 * k - 0.5), covariance, Moa::FullCovariance,
                           weight);
  }
  const std::unique_ptr<SomeFunction> model(factory->createModel());
  const std::vector<double> expected = evaluate(*model);
  std::vector<std::vector<double>> results(16);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < results.size(); ++t)
    threads.emplace_back([&, t] {
      for (int r = 0; r < 20; ++r) results[t] = evaluate(*model);
    });
  for (std::thread& t : threads) t.join();
  for (const auto& r : results) {
    ASSERT_EQ(expected.size(), r.size());
    EXPECT_EQ(0, std::memcmp(expected.data(), r.data(), expected.size() * sizeof(double)));
  }
}

}  // namespace
}  // namespace model
}  // namespace k4core
}  // namespace qv
