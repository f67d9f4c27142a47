// One constrained design evaluated from many threads at once gives every thread the bits
// of a lone evaluation.

#include "tarn/cld/ConstrainedLinearDesign.h"
#include "tarn/hda/ConstantFunction.h"
#include "tarn/model/FunctionInterfaces.h"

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

TEST(ConstrainedLinearDesignThreads, SixteenThreadsGetTheBitsOfOne) {
  Vector c(3);
  c[0] = 0.3;
  c[1] = 0.9;
  c[2] = -0.4;
  const std::shared_ptr<SomeFunction> explanatory(
      HDA2::ConstantFunction::create(2, c, HDA2::ConstantFunction::NotSmoothable, Vector(3, 0.5), Sample()));
  // Three outputs, one constraint coupling the first two explanatory values, bounds.
  Matrix outputs(3, 4, 0.0), clip(2, 3, 0.0), left(1, 3, 0.0), update(1, 3, 0.0);
  outputs(0, 0) = outputs(1, 1) = outputs(2, 0) = outputs(2, 2) = 1.0;
  outputs(2, 3) = 0.5;
  for (int64_t j = 0; j < 3; ++j) {
    clip(0, j) = -1.0;
    clip(1, j) = 1.0;
  }
  left(0, 0) = left(0, 1) = 1.0;
  update(0, 0) = update(0, 1) = 0.5;
  const std::unique_ptr<SomeFunction> design(
      ConstrainedLinearDesign::create(explanatory, outputs, clip, left, Vector(1, 1.0), update, Vector(1, 0.0)));
  const auto* errors = dynamic_cast<const SomeFunctionWithErrorPrediction*>(design.get());
  ASSERT_NE(nullptr, errors);
  // Values, gradients and estimates at a few points, 21 numbers each.
  const auto evaluate = [&](int point, double* out) {
    const double x[2] = {0.1 * point, -0.2 * point};
    design->calc(x, 1, out, 1, out + 3, 2, GradientFMajor);
    errors->getErrorPredictor(0).calc(x, 1, out + 9, 1, out + 12, 2, GradientXMajor);
  };
  constexpr int kPoints = 8, kWidth = 21, kThreads = 16;
  std::vector<double> lone(kPoints * kWidth);
  for (int p = 0; p < kPoints; ++p) evaluate(p, lone.data() + p * kWidth);
  std::vector<std::vector<double>> seen(kThreads, std::vector<double>(kPoints * kWidth));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 50; ++round)
        for (int p = 0; p < kPoints; ++p) evaluate(p, seen[static_cast<std::size_t>(t)].data() + p * kWidth);
    });
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t)
    EXPECT_EQ(0, std::memcmp(lone.data(), seen[static_cast<std::size_t>(t)].data(), lone.size() * sizeof(double))) << t;
}

}  // namespace
}  // namespace model
}  // namespace k4core
}  // namespace qv
