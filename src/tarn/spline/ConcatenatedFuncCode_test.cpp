// The generated C99, Octave and C# code of concatenated splines with tension, compiled and
// run by the outside tools against the library: several smoothed outputs (two of them
// equal, which share one class), one output, and the plain concatenation of stored models.

#include "tarn/codegen/RecordingCSharpGenerator.h"
#include "tarn/hda/HdaCodeChecks.h"
#include "tarn/model/ModelTestSupport.h"
#include "tarn/spline/ConcatenatedFunc.h"
#include "toolbox/exception/Exception.h"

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

// Supplies the models and points on which generated code is compared with the library, one test
// per target language. The knots run from 0 to 5 and the splines use input 1 of 2, so the fixed
// 0.25 in input 0 should have no effect. The last test uses the first model again, but only to see
// the export refuse a generator of another language.
std::vector<CodeCase> codeCases() {
  const Vector x = vec({0, 1, 2, 3.5, 4, 5});
  // Only values, tension and smoothing factor vary between the smoothed splines; knots,
  // derivatives and bandwidth 0.3 are common, as the concatenation requires of the knots.
  const auto smooth = [&](const Vector& y, double t, double factor) {
    return std::make_shared<TSplineFuncSmooth>(x, y, vec({1, 0, 0.5, -1, 1, 0}), Vector(6, t), 1e-7, 40.0, 0.5, 1, 2,
                                               0.3, factor);
  };
  const auto a = smooth(vec({0, 1, 0, 1, -1, 0.5}), 0.3, 0.5);
  const auto b = smooth(vec({1, 2, 0, -1, 0, 0.5}), 5.0, 0.2);
  const auto points = [] {
    std::vector<HDA2::testing::Values> p;
    // -1.0 and 5.2 lie outside the knots on either side; the others fall inside the intervals [0,
    // 1], [1, 2] and [3.5, 4].
    for (double v : {-1.0, 0.1, 1.7, 3.8, 5.2}) p.push_back({0.25, v});
    return p;
  }();
  const auto plain = std::make_shared<TSplineFunc>(x, vec({0, 1, 0, 1, -1, 0.5}), vec({1, 0, 0.5, -1, 1, 0}),
                                                   Vector(6, 0.3), 1e-7, 40.0, 0.5, 1, 2);
  return {{"three smoothed outputs",
           std::make_shared<ConcatenatedFuncSmooth>(x, std::vector<std::shared_ptr<TSplineFuncSmooth>>{a, b, a}, 2),
           points},
          {"one smoothed output",
           std::make_shared<ConcatenatedFuncSmooth>(x, std::vector<std::shared_ptr<TSplineFuncSmooth>>{b}, 2), points},
          {"plain outputs",
           std::make_shared<ConcatenatedFunc>(x, std::vector<std::shared_ptr<TSplineFunc>>{plain, plain}, 2), points}};
}

TEST(ConcatenatedFuncCode, C99ReproducesTheLibrary) { HDA2::testing::expectC99Reproduces(codeCases()); }

TEST(ConcatenatedFuncCode, OctaveReproducesTheLibrary) { HDA2::testing::expectOctaveReproduces(codeCases()); }

TEST(ConcatenatedFuncCode, CSharpReproducesTheLibrary) { HDA2::testing::expectCSharpReproduces(codeCases()); }

TEST(ConcatenatedFuncCode, WritesCSharpOnly) {
  namespace ex = ::qv::toolbox::exception;
  model::testing::RecordingCSharpGenerator generator;
  generator.languageCode = 2;
  // ADD_FAILURE catches the case where the export returns normally, which would otherwise pass
  // unnoticed.
  try {
    dynamic_cast<const AlienableFunction&>(*codeCases()[0].model).exportModel(generator);
    ADD_FAILURE() << "exported";
  } catch (const ex::NotImplementedException& e) {
    EXPECT_EQ("The model supports export to C# only.", ex::attachedDetailOrEmpty(e, ex::Detail::Message));
  }
}

}  // namespace
}  // namespace tspline
}  // namespace model
}  // namespace k4core
}  // namespace qv
