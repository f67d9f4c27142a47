// The generated C99, Octave and C# code of splines with tension, compiled and run by the
// outside tools against the library at knots, inside intervals of every regime and on
// both sides of the knots.

#include "tarn/codegen/RecordingCSharpGenerator.h"
#include "tarn/codegen/RecordingWriters.h"
#include "tarn/hda/HdaCodeChecks.h"
#include "tarn/model/ModelTestSupport.h"
#include "tarn/spline/TSplineBasis.h"
#include "tarn/spline/TSplineFunc.h"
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
  const Vector x = vec({0, 1, 2, 3.5, 4});
  const Vector y = vec({0, 1, 0, 1, -1});
  const Vector dy = vec({1, 0, 0.5, -1, 1});
  // Interval tensions of the three regimes, one negative, and one above the threshold.
  const Vector tension = vec({0, 0, 0.3, -5, 41});
  const auto spline = [&](int64_t index, int64_t count) {
    return std::make_shared<TSplineFunc>(x, y, dy, tension, 1e-7, 40.0, 0.5, index, count);
  };
  const auto along = [](int64_t index, int64_t count) {
    std::vector<HDA2::testing::Values> points;
    for (double v : {-1.0, 0.0, 0.5, 1.0, 1.7, 2.0, 2.9, 3.5, 3.9, 4.0, 5.0}) {
      HDA2::testing::Values p(static_cast<std::size_t>(count), 0.25);
      p[static_cast<std::size_t>(index)] = v;
      points.push_back(p);
    }
    return points;
  };
  return {{"one input", spline(0, 1), along(0, 1)},
          {"second of three inputs", spline(1, 3), along(1, 3)},
          {"last of six inputs", spline(5, 6), along(5, 6)}};
}

// The basis routines print their coefficients in full, in the operation order of the
// library's evaluation.
TEST(TSplineBasisCode, WritesTheHornerPolynomials) {
  const std::string p =
      "(((2.768286868175e-06 * xsq + 0.0001984107350948) * xsq + 0.008333333431546) * xsq + "
      "0.1666666666659)";
  model::testing::RecordingHRFWriter c99("asinhm", 3);
  basis::writeAsinhmHRF(c99);
  EXPECT_EQ("  const double xsq = x * x;\n  result[0] = x * xsq * " + p + ";\n", c99.body);
  model::testing::RecordingHRFWriter octave("acoshm", 1);
  basis::writeAcoshmHRF(octave);
  EXPECT_NE(std::string::npos, octave.body.find("  Q = (((2.768286868175e-06 * quart_xsq + 0.0001984107350948) * "
                                                "quart_xsq + 0.008333333431546) * quart_xsq + 0.1666666666659) .* "
                                                "quart_xsq + 1.;\n"))
      << octave.body;
  model::testing::RecordingHRFWriter other("acoshmm", 5);
  EXPECT_THROW(basis::writeAcoshmmHRF(other), ::qv::toolbox::exception::NotImplementedException);
}

TEST(TSplineFuncCode, C99ReproducesTheLibrary) { HDA2::testing::expectC99Reproduces(codeCases()); }

TEST(TSplineFuncCode, OctaveReproducesTheLibrary) { HDA2::testing::expectOctaveReproduces(codeCases()); }

TEST(TSplineFuncCode, CSharpReproducesTheLibrary) { HDA2::testing::expectCSharpReproduces(codeCases()); }

TEST(TSplineFuncCode, WritesCSharpOnly) {
  model::testing::RecordingCSharpGenerator generator;
  generator.languageCode = 2;
  try {
    dynamic_cast<const TSplineFunc&>(*codeCases()[0].model).exportModel(generator);
    ADD_FAILURE() << "exported";
  } catch (const ::qv::toolbox::exception::NotImplementedException& e) {
    EXPECT_EQ("The model supports export to C# only.",
              ::qv::toolbox::exception::attachedDetailOrEmpty(e, ::qv::toolbox::exception::Detail::Message));
  }
  EXPECT_TRUE(generator.calls.empty());
}

}  // namespace
}  // namespace tspline
}  // namespace model
}  // namespace k4core
}  // namespace qv
