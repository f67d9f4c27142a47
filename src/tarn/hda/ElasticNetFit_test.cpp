// The elastic-net refit from stored parameters against closed forms (a diagonal Gram
// matrix), the Gram solver's duality gap, seeded random coordinate orders, and the records
// of chosen regressors and outputs with their refusals.

#include "tarn/hda/ElasticNetParameters.h"

#include "tarn/hda/HdaTestSupport.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace qv {
namespace k4core {
namespace model {
namespace HDA2 {
namespace ElasticNetCV {
namespace {

using namespace HDA2::testing;

// Builds small problems whose answers can be worked out by hand and checks the refit, the Gram
// solver and the cutting of records against them. The helper supplies one output with a chosen L1
// penalty and no L2 penalty, to go with X'X = diag(2, 4) and X'y = (2, 8). On a diagonal matrix
// the coordinates do not interact, so a coefficient is its soft-thresholded X'y entry over the
// diagonal entry. Refusals are compared by full message text, so rewording a message breaks the
// last test.
ElasticNetParameters diagonalProblem(double l1) {
  ElasticNetParameters p;
  p.penalties = {{l1, 0.0}};
  p.outputNorms = vec({std::sqrt(19.0)});
  p.outputMeans = vec({10});
  p.inputMeans = vec({1, 2});
  p.tolerance = 1e-4;
  p.maxIterations = 1000;
  return p;
}

TEST(ElasticNetFit, RefitFromStoredParameters) {
  const Matrix XtX = mat({{2, 0}, {0, 4}}), XtY = mat({{2}, {8}});
  struct Case {
    double l1;
    Values coefficients;
    double intercept;
  };
  // With l1 = 1 the coefficients are (2 - 1) / 2 = 0.5 and (8 - 1) / 4 = 1.75, and the intercept
  // is 10 - 0.5 * 1 - 1.75 * 2 = 6. With l1 = 0 they are 1 and 2, and the intercept is 10 - 1 - 4
  // = 5.
  for (const Case& c : {Case{1, {0.5, 1.75}, 6}, Case{0, {1, 2}, 5}}) {
    Matrix C;
    Vector c0;
    fit(diagonalProblem(c.l1), XtX, XtY, linalg::CblasTrans, C, c0);
    ASSERT_EQ(1, C.rows);
    EXPECT_EQ(c.coefficients[0], C(0, 0)) << c.l1;
    EXPECT_EQ(c.coefficients[1], C(0, 1)) << c.l1;
    EXPECT_EQ(c.intercept, c0[0]) << c.l1;
    // The other layout: one column per output.
    fit(diagonalProblem(c.l1), XtX, XtY, linalg::CblasNoTrans, C, c0);
    EXPECT_EQ(2, C.rows);
    EXPECT_EQ(c.coefficients[1], C(1, 0)) << c.l1;
  }
}

TEST(ElasticNetFit, GramSolverClosesTheGapOnItsSecondSweep) {
  const Matrix G = mat({{2, 0}, {0, 4}});
  Vector beta = vec({0, 0});
  CoordinateDescentSettings settings;
  EXPECT_TRUE(coordinateDescentGram(1, 0, G, vec({2, 8}), std::sqrt(19.0), beta, settings));
  EXPECT_EQ(2u, settings.iterations);
  // At (0.5, 1.75) the squared residual is 1.75, so the primal value is 0.875 + 2.25 = 3.125; the
  // dual value is the same.
  EXPECT_EQ(0.0, settings.gap);
  // y = 0 converges at once, and a pure ridge solve converges.
  Vector zero = vec({0, 0});
  // With ||y|| = 0 the stopping bound, tolerance times ||y||^2, is 0 too.
  EXPECT_TRUE(coordinateDescentGram(1, 0, G, vec({0, 0}), 0, zero, settings));
  Vector ridge = vec({0, 0});
  EXPECT_TRUE(coordinateDescentGram(0, 2, G, vec({2, 8}), std::sqrt(19.0), ridge, settings));
  // The L2 penalty adds to the diagonal: 2 / (2 + 2) = 0.5 and 8 / (4 + 2).
  EXPECT_NEAR(0.5, ridge[0], 1e-6);
  EXPECT_NEAR(8.0 / 6.0, ridge[1], 1e-6);
}

TEST(ElasticNetFit, SeededOrdersRepeat) {
  const Matrix G = mat({{3, 1, 0.5}, {1, 2, 0.2}, {0.5, 0.2, 1.5}});
  const Vector q = vec({1, -2, 0.7});
  const uint32_t seed = 12345;
  CoordinateDescentSettings settings;
  // The settings keep only a pointer, so the seed must outlive both solves.
  settings.seed = &seed;
  settings.tolerance = 1e-12;
  Vector a = vec({0, 0, 0}), b = vec({0, 0, 0});
  ASSERT_TRUE(coordinateDescentGram(0.1, 0.05, G, q, 3, a, settings));
  ASSERT_TRUE(coordinateDescentGram(0.1, 0.05, G, q, 3, b, settings));
  // Exact equality holds only if both solves visit the coordinates in the same order.
  for (int64_t j = 0; j < 3; ++j) EXPECT_EQ(a[j], b[j]);
}

TEST(ElasticNetFit, SubarraysAndRefusals) {
  ElasticNetParameters p;
  p.penalties = {{1, 2}, {3, 4}, {5, 6}};
  p.outputNorms = vec({7, 8, 9});
  p.outputMeans = vec({10, 11, 12});
  p.inputMeans = vec({1, 2, 3});
  p.seeds = {42};
  const std::unique_ptr<ElasticNetParameters> outputs(p.output_subarray({true, false, true}));
  ASSERT_TRUE(outputs);
  EXPECT_EQ((std::vector<std::pair<double, double>>{{1, 2}, {5, 6}}), outputs->penalties);
  EXPECT_EQ(9.0, outputs->outputNorms[1]);
  EXPECT_EQ(12.0, outputs->outputMeans[1]);
  // The single stored seed comes out once for each kept output.
  EXPECT_EQ((std::vector<uint32_t>{42, 42}), outputs->seeds);
  const std::unique_ptr<ElasticNetParameters> inputs(p.input_subarray({false, true, true}));
  ASSERT_TRUE(inputs);
  EXPECT_EQ(2, inputs->inputMeans.size);
  EXPECT_EQ(3.0, inputs->inputMeans[1]);
  EXPECT_EQ(nullptr, p.output_subarray({false, false, false}));

  const std::vector<std::pair<std::function<void()>, std::string>> refusals = {
      {[&] {
         delete p.output_subarray({true, false});
       },
       "Invalid active outputs markers size: 2 != 3"},
      {[&] { delete p.input_subarray({true}); }, "Invalid active outputs markers size: 1 != 3"},
      {[&] {
         Matrix C;
         Vector c0;
         fit(p, mat({{1, 0}, {0, 1}}), mat({{1}, {1}}), linalg::CblasTrans, C, c0);
       },
       "The number of outputs should conform the number of elastic net parameters: 1 != 3"},
      {[&] {
         Matrix C;
         Vector c0;
         fit(diagonalProblem(1), mat({{1, 0}}), mat({{1}}), linalg::CblasTrans, C, c0);
       },
       "The X'X is not square: 1 != 2"},
      {[&] {
         Matrix C;
         Vector c0;
         // X'X is square and the one output matches the one penalty pair, so only the row counts
         // disagree.
         fit(diagonalProblem(1), mat({{1, 0}, {0, 1}}), mat({{1}}), linalg::CblasTrans, C, c0);
       },
       "Unconformed number of rows in X'X and X'Y matrices: 2 != 1"},
  };
  for (const auto& r : refusals) EXPECT_EQ(r.second, messageOf(r.first));
}

}  // namespace
}  // namespace ElasticNetCV
}  // namespace HDA2
}  // namespace model
}  // namespace k4core
}  // namespace qv
