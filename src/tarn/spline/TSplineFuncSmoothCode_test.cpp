// The generated C99, Octave and C# code of smoothed splines with tension, compiled and run
// by the outside tools against the library: windows inside one interval, across knots of
// every regime, across either end, beyond the knots and wider than all of them.

#include "tarn/codegen/RecordingCSharpGenerator.h"
#include "tarn/codegen/RecordingWriters.h"
#include "tarn/hda/HdaCodeChecks.h"
#include "tarn/model/ModelTestSupport.h"
#include "tarn/spline/TSplineFuncSmooth.h"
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

std::vector<CodeCase> codeCases() {
  const Vector x = vec({0, 1, 2, 3.5, 4, 5});
  const Vector y = vec({0, 1, 0, 1, -1, 0.5});
  const Vector dy = vec({1, 0, 0.5, -1, 1, 0});
  // Intervals of the three regimes; a negative tension is cubic.
  const Vector tension = vec({0, 0, 0.3, 5, -1, 0.45});
  const auto spline = [&](int64_t index, int64_t count, double factor) {
    return std::make_shared<TSplineFuncSmooth>(x, y, dy, tension, 1e-7, 40.0, 0.5, index, count, 0.3, factor);
  };
  const auto along = [](int64_t index, int64_t count) {
    std::vector<HDA2::testing::Values> points;
    for (double v : {-1.0, -0.1, 0.2, 1.0, 1.7, 2.9, 3.8, 4.9, 5.2, 6.0}) {
      HDA2::testing::Values p(static_cast<std::size_t>(count), 0.25);
      p[static_cast<std::size_t>(index)] = v;
      points.push_back(p);
    }
    return points;
  };
  return {{"one input", spline(0, 1, 0.5), along(0, 1)},
          {"second of three inputs", spline(1, 3, 0.5), along(1, 3)},
          {"window wider than the knots", spline(0, 2, 0.95), along(0, 2)},
          {"no smoothing", spline(0, 1, 0.0), along(0, 1)}};
}

TEST(TSplineFuncSmoothCode, C99ReproducesTheLibrary) { HDA2::testing::expectC99Reproduces(codeCases()); }

TEST(TSplineFuncSmoothCode, OctaveReproducesTheLibrary) { HDA2::testing::expectOctaveReproduces(codeCases()); }

TEST(TSplineFuncSmoothCode, CSharpReproducesTheLibrary) { HDA2::testing::expectCSharpReproduces(codeCases()); }

// Another language is refused before anything is written, also for an unsmoothed spline;
// an unknown regime is refused by both integral writers.
TEST(TSplineFuncSmoothCode, RefusesWhatItDoesNotWrite) {
  namespace ex = ::qv::toolbox::exception;
  for (const CodeCase& c : {codeCases()[0], codeCases()[3]}) {
    model::testing::RecordingCSharpGenerator generator;
    generator.languageCode = 2;
    try {
      dynamic_cast<const TSplineFuncSmooth&>(*c.model).exportModel(generator);
      ADD_FAILURE() << "exported";
    } catch (const ex::NotImplementedException& e) {
      EXPECT_EQ("The model supports export to C# only.", ex::attachedDetailOrEmpty(e, ex::Detail::Message));
    }
    EXPECT_TRUE(generator.calls.empty());
  }
  const std::vector<CodeCase> cases = codeCases();
  const auto& s = dynamic_cast<const TSplineFuncSmooth&>(*cases[0].model);
  const auto regime = static_cast<TSplineFuncSmooth::IntegrateTensionType>(3);
  model::testing::RecordingHRFWriter writer("f", 3);
  EXPECT_THROW(s.writeIntegrateTensionToHRF(regime, writer), ex::NotImplementedException);
  model::testing::RecordingCSharpGenerator generator;
  EXPECT_THROW(s.writeIntegrateTensionCS(generator, regime, "f"), ex::NotImplementedException);
  model::testing::RecordingHRFWriter other("f", 5);
  EXPECT_THROW(s.writeHRF(other), ex::NotImplementedException);
}

}  // namespace
}  // namespace tspline
}  // namespace model
}  // namespace k4core
}  // namespace qv
