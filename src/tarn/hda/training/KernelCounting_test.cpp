// Kernel counting as one table: a basic approximator over sigmoids, radial basis and
// linear functions, their average, a constant model, the same behind output clipping, and
// the refusal of a function of another class.

#include "tarn/hda/training/KernelCounting.h"

#include "tarn/common/output/ClippedOutputFunction.h"
#include "tarn/common/output/ConcatenatedFunction.h"
#include "tarn/hda/BasicApproximator.h"
#include "tarn/hda/ConstantFunction.h"
#include "tarn/hda/HdaTestSupport.h"
#include "tarn/hda/WeightedAccumulator.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>

namespace qv {
namespace k4core {
namespace model {
namespace HDA2 {
namespace {

using namespace testing;
using Counts = std::map<KernelType, std::size_t>;

// 10 sigmoids, 3 radial basis functions and 2 linear functions over 2 inputs, one output.
std::shared_ptr<SomeFunction> mixedApproximator() {
  const auto sigmoids = std::make_shared<BasicSigmoidsCollection>(Matrix(10, 2, 0.1), Vector(10, 0.0));
  const auto rbf = std::make_shared<RBFCollection>(Matrix(3, 2, 0.2), Vector(3, 1.0));
  const std::shared_ptr<SomeFunction> linear(LinearFunctionsCollection::create(2));
  const std::shared_ptr<SomeFunction> joined(ConcatenatedFunction::create({sigmoids, rbf, linear}));
  // The output layer is 1 x 15 because it needs one weight for each of the 10 + 3 + 2 joined
  // functions.
  return std::shared_ptr<SomeFunction>(BasicApproximator::create(joined, Matrix(1, 15, 0.5), Vector(1, 0.0), {}));
}

// Compares whole maps, so a case fails on a missing kind and also on an unexpected extra one, even
// with a zero count.
TEST(KernelCounting, CountsEveryCollectionThroughTheWrappers) {
  struct Case {
    const char* name;
    std::function<std::shared_ptr<SomeFunction>()> model;
    Counts counts;
  };
  const Case cases[] = {
      {"basic approximator",
       mixedApproximator,
       {{KernelType::Sigmoid, 10}, {KernelType::Linear, 2}, {KernelType::Gaussian, 3}}},
      {"average of two",
       [] {
         // The two halves are built separately and both are counted: 10 + 10 sigmoids, 2 + 2
         // linear and 3 + 3 radial basis functions.
         return std::shared_ptr<SomeFunction>(
             WeightedAccumulator::createAverage({mixedApproximator(), mixedApproximator()}));
       },
       {{KernelType::Sigmoid, 20}, {KernelType::Linear, 4}, {KernelType::Gaussian, 6}}},
      {"constant",
       [] {
         // The expected 4 is the length of the value vector, as the count follows the outputs.
         return std::shared_ptr<SomeFunction>(
             ConstantFunction::create(2, vec({1, 2, 3, 4}), ConstantFunction::NotSmoothable, Vector(), {}));
       },
       {{KernelType::Constant, 4}}},
      {"clipped outputs",
       [] {
         // The one output is limited to [-1, 1], which must leave the counts of the wrapped
         // approximator unchanged.
         return std::shared_ptr<SomeFunction>(
             ClippedOutputFunction::create(mixedApproximator(), vec({-1.0}), vec({1.0})));
       },
       {{KernelType::Sigmoid, 10}, {KernelType::Linear, 2}, {KernelType::Gaussian, 3}}},
  };
  for (const Case& c : cases) {
    // A fresh map for each case, because countKernels adds to what it finds.
    Counts counts;
    // Holds the model while countKernels works on the raw pointer.
    const std::shared_ptr<SomeFunction> model = c.model();
    countKernels(model.get(), counts);
    EXPECT_EQ(counts, c.counts) << c.name;
  }
  Counts counts;
  // The design function on its own is no class the walk knows, so it must be refused rather than
  // counted as nothing.
  const std::shared_ptr<SomeFunction> design = designCase().function;
  EXPECT_EQ(messageOf([&] { countKernels(design.get(), counts); }), "Unsupported kernel function has found");
  // A null model takes the same path as an unknown class and gives the same message.
  EXPECT_EQ(messageOf([&] { countKernels(nullptr, counts); }), "Unsupported kernel function has found");
}

}  // namespace
}  // namespace HDA2
}  // namespace model
}  // namespace k4core
}  // namespace qv
