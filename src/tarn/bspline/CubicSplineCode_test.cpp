// The source code of cubic B-splines: the Octave function of a model run by the
// interpreter against the library at knots, between them and outside them; the C99
// regressors routine's call of the support routine; the refusals.

#include "tarn/bspline/CubicSplineCalculator.h"
#include "tarn/codegen/RecordingCSharpGenerator.h"
#include "tarn/codegen/RecordingWriters.h"
#include "tarn/hda/HdaCodeChecks.h"
#include "tarn/model/ModelTestSupport.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace BSpline {
namespace {

namespace ex = qv::toolbox::exception;
using linalg::Matrix;
using testing::vec;

std::shared_ptr<CubicSplineCalculator> calculator(int64_t outputs) {
  const CubicSplineRegressors r(vec({-1.5, -0.7, -0.2, 0, 0.15, 0.45, 0.6, 1, 1.3, 2.1, 2.2}), linalg::Vector(), 3, 0,
                                0);
  Matrix c(outputs, 7);
  for (int64_t j = 0; j < outputs; ++j)
    for (int64_t k = 0; k < 7; ++k) c(j, k) = std::cos(0.7 * k + j);
  return std::make_shared<CubicSplineCalculator>(r, c);
}

TEST(CubicSplineCode, OctaveReproducesTheLibrary) {
  std::vector<HDA2::testing::Values> points;
  for (double x : {-2.0, -1.5, -1.0, 0.0, 0.1, 0.15, 0.5, 1.0, 1.7, 2.19, 2.2, 3.0}) points.push_back({x});
  std::vector<HDA2::testing::CodeCase> cases = {
      {"one output", std::shared_ptr<SomeFunction>(CubicSplineFunction::create(calculator(1))), points},
      {"three outputs", std::shared_ptr<SomeFunction>(CubicSplineFunction::create(calculator(3))), points}};
  HDA2::testing::expectOctaveReproduces(cases);
}

TEST(CubicSplineCode, RegressorsRoutineAndRefusals) {
  const CubicSplineRegressors r(vec({0, 0.5, 1, 1.5, 2}), linalg::Vector(), 3, 0, 0);
  testing::RecordingHRFWriter c99("regressors", 2);
  r.writeHRF(c99);
  EXPECT_NE(c99.body.find(", 11, x, nonzeroStart, nonzeroLength, F, incF, gradF, incGradF);"), std::string::npos)
      << c99.body;
  testing::RecordingHRFWriter octave("regressors", 1);
  r.writeHRF(octave);
  EXPECT_NE(octave.body.find("    output = sparse([], [], [], 1, n_points);\n"), std::string::npos);
  testing::RecordingHRFWriter model("model", 2);
  try {
    std::unique_ptr<SomeFunction>(CubicSplineFunction::create(calculator(1)))->writeHRF(model);
    ADD_FAILURE() << "written";
  } catch (const ex::NotImplementedException& e) {
    EXPECT_EQ(ex::attachedOrEmpty<ex::TagName>(e), "cubic splines export to C");
  }
  testing::RecordingHRFWriter other("regressors", 5);
  EXPECT_THROW(r.writeHRF(other), ex::NotImplementedException);
  testing::RecordingCSharpGenerator generator;
  generator.languageCode = 2;
  EXPECT_THROW(r.exportCalculateRegressors(generator, "Regressors"), ex::NotImplementedException);
  EXPECT_TRUE(generator.calls.empty());
}

}  // namespace
}  // namespace BSpline
}  // namespace model
}  // namespace k4core
}  // namespace qv
