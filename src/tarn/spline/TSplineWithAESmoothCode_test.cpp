// The generated C99, Octave and C# code of smoothed splines with accuracy estimates,
// compiled and run by the outside tools against the library: values, gradients and
// estimates (clamped at 0 where the pieces go below) on and beyond the knots, for one
// output and for two.

#include "tarn/hda/HdaCodeChecks.h"
#include "tarn/model/ModelTestSupport.h"
#include "tarn/spline/TSplineAETrainer.h"
#include "tarn/spline/TSplineTrainer.h"
#include "tarn/spline/TSplineWithAESmooth.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace tspline {
namespace {

using HDA2::testing::CodeCase;
using linalg::Vector;
using model::testing::vec;

std::shared_ptr<SomeFunction> model(const std::vector<Vector>& ys, double factor, int64_t index, int64_t inputs) {
  const Vector x = vec({0, 0.5, 1, 2, 2.5, 3, 4, 4.5, 6});
  TSplineTrainer trainer(nullptr, nullptr);
  toolbox::options::OptionsMap info;
  const auto plain = trainer.train(x, ys, info, index, inputs);
  const auto smooth = trainer.smoothFunctions(x, ys, plain, index, inputs, factor);
  auto function = std::make_shared<ConcatenatedFuncSmooth>(x, smooth, inputs);
  const Vector xe = extendNodes(x);
  std::vector<std::shared_ptr<SplineAEFuncSmooth>> parts;
  for (std::size_t k = 0; k < ys.size(); ++k)
    parts.push_back(std::make_shared<SplineAEFuncSmooth>(&function->component(static_cast<int64_t>(k)), xe,
                                                         extendValues(ys[k]), k == 0 ? 0.01 : 0.0, index, inputs, 10,
                                                         k == 0 && factor == 0.0, 0.3));
  return std::shared_ptr<SomeFunction>(
      TSplineWithAESmooth::create(function, std::make_shared<ConcatenatedAESmooth>(xe, parts, inputs)));
}

std::vector<CodeCase> codeCases() {
  const Vector a = vec({0, 0.6, 0.7, 1.2, 0.4, 0.9, 1.6, 1.1, 0.3}), b = vec({1, 0, 1, 0, 1, 0, 1, 0, 1});
  std::vector<HDA2::testing::Values> one, two;
  for (double v : {-8.0, -0.5, 0.0, 0.8, 2.0, 3.3, 4.4, 6.0, 7.5, 20.0}) {
    one.push_back({v});
    two.push_back({0.25, v});
  }
  return {{"one output", model({a}, 0.0, 0, 1), one}, {"two smoothed outputs", model({a, b}, 0.4, 1, 2), two}};
}

TEST(TSplineWithAESmoothCode, C99ReproducesTheLibrary) { HDA2::testing::expectC99Reproduces(codeCases()); }

TEST(TSplineWithAESmoothCode, OctaveReproducesTheLibrary) { HDA2::testing::expectOctaveReproduces(codeCases()); }

TEST(TSplineWithAESmoothCode, CSharpReproducesTheLibrary) { HDA2::testing::expectCSharpReproduces(codeCases()); }

}  // namespace
}  // namespace tspline
}  // namespace model
}  // namespace k4core
}  // namespace qv
