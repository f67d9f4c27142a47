// The quadratic KKT combination of the squash method through the real nested manager, with
// all its columns and, above the dense-matrix size, with the bound multipliers eliminated.

#include "opt/assembly/AssemblyTestSupport.h"
#include "opt/common/CommonTestSupport.h"
#include "opt/descent/DescentTestSupport.h"
#include "opt/descent/Squash.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace qx::opt {
namespace {

using testing::mat;
using testing::rootOptions;
using testing::vec;
constexpr auto list = testing::activeList;

using MatrixList = std::vector<std::shared_ptr<const GradientMatrix>>;

// The record of one sign pattern, with "/Adapters/matrix_hessian_max_size" at the given value,
// and the column counts of the nested problems solved for it.
struct Solved {
  std::shared_ptr<Squash::Data> data;
  std::vector<std::string> dimensions;
};

Solved solve(int denseLimit, const ActiveList& constraints, const ActiveList& bounds, const MatrixList& objectives,
             const MatrixList& rows, const std::vector<bool>& signs) {
  auto options = rootOptions();
  options->setValue<int>("/Adapters/matrix_hessian_max_size", denseLimit);
  testing::LogRecorder log({LoggingFacilityEnum::OptimizationManager});
  Squash squash(options, false);
  Solved out;
  out.data = squash.buildKKTData(nullptr, nullptr, constraints, bounds, objectives, rows, signs, true);
  for (const auto& text : log.containing("Dimensionality:")) {
    const auto at = text.find("Dimensionality:");
    const auto end = text.find('\n', at);
    out.dimensions.push_back(text.substr(at, end - at));
  }
  return out;
}

std::string dimensionality(int n) { return "Dimensionality:                " + std::to_string(n); }

TEST(SquashQuadraticForm, OnePointCancelsWhatItsBoundsAllow) {
  // g = (3, −4, 2, −1, 5): a lower bound takes up a positive component, an upper bound a
  // negative one, a fixed variable any; the free variable keeps its component.
  auto g = std::make_shared<const GradientMatrix>(mat({{3.0, -4.0, 2.0, -1.0, 5.0}}).sparseView());
  const ActiveList bounds = list({{0, ACTIVE_CONSTRAINT_LOWER},
                                  {1, ACTIVE_CONSTRAINT_LOWER},
                                  {2, ACTIVE_CONSTRAINT_UPPER},
                                  {3, ACTIVE_CONSTRAINT_BOTH}});
  // All five columns in one form at the default size; one column and the bounds in closed
  // form at size 1.
  for (const int limit : {300, 1}) {
    SCOPED_TRACE(limit);
    const Solved s = solve(limit, {}, bounds, {g}, {nullptr}, {});
    ASSERT_TRUE(s.data);
    ASSERT_FALSE(s.dimensions.empty());
    for (const auto& d : s.dimensions) EXPECT_EQ(d, dimensionality(limit == 1 ? 1 : 5));
    const Squash::Data& data = *s.data;
    const Eigen::VectorXd expected = vec({0.0, 4.0, -2.0, 0.0, -5.0});
    EXPECT_LT((data.residual - expected).norm(), 1e-8) << data.residual.transpose();
    EXPECT_NEAR(data.kktResidual, std::sqrt(45.0), 1e-8);
    ASSERT_EQ(data.duals.size(), 5u);
    EXPECT_NEAR(data.duals[0].lambda, 1.0, 1e-10);
    const double multipliers[] = {3.0, 0.0, 0.0, 1.0};
    for (size_t m = 0; m < 4; ++m) {
      EXPECT_EQ(data.duals[m + 1].kind.value(), ACTIVE_CONSTRAINT_BOX);
      EXPECT_EQ(data.duals[m + 1].index, bounds[m].first);
      EXPECT_NEAR(data.duals[m + 1].lambda, multipliers[m], 1e-8) << m;
    }
  }
}

TEST(SquashQuadraticForm, EliminatedBoundsGiveTheWholeFormsCombination) {
  // Three history points, one two-sided constraint under both sign patterns and one
  // one-sided constraint, bounds of every type on eight of twelve variables. The combined
  // gradient of the optimum is unique; the eliminated form must find it in several steps
  // (the bounds the first point cancels are not those of the optimum).
  std::mt19937 random(20261231);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  const int N = 12;
  const auto dense = [&](int rowsCount) {
    Eigen::MatrixXd m(rowsCount, N);
    for (int r = 0; r < rowsCount; ++r)
      for (int c = 0; c < N; ++c) m(r, c) = uniform(random);
    return std::make_shared<const GradientMatrix>(m.sparseView());
  };
  MatrixList objectives, rows;
  for (int j = 0; j < 3; ++j) {
    objectives.push_back(dense(1));
    rows.push_back(dense(2));
  }
  const ActiveList constraints = list({{0, ACTIVE_CONSTRAINT_BOTH}, {3, ACTIVE_CONSTRAINT_UPPER}});
  const ActiveList bounds = list({{0, ACTIVE_CONSTRAINT_LOWER},
                                  {2, ACTIVE_CONSTRAINT_UPPER},
                                  {3, ACTIVE_CONSTRAINT_LOWER},
                                  {5, ACTIVE_CONSTRAINT_BOTH},
                                  {6, ACTIVE_CONSTRAINT_UPPER},
                                  {8, ACTIVE_CONSTRAINT_LOWER},
                                  {9, ACTIVE_CONSTRAINT_UPPER},
                                  {11, ACTIVE_CONSTRAINT_LOWER}});
  for (const bool sign : {true, false}) {
    SCOPED_TRACE(sign);
    const Solved whole = solve(300, constraints, bounds, objectives, rows, {sign});
    const Solved reduced = solve(1, constraints, bounds, objectives, rows, {sign});
    ASSERT_TRUE(whole.data);
    ASSERT_TRUE(reduced.data);
    for (const auto& d : whole.dimensions) EXPECT_EQ(d, dimensionality(3 + 6 + 8));
    EXPECT_GE(reduced.dimensions.size(), 2u);
    for (const auto& d : reduced.dimensions) EXPECT_EQ(d, dimensionality(3 + 6));
    EXPECT_GT(whole.data->kktResidual, 1e-3);
    EXPECT_NEAR(reduced.data->kktResidual, whole.data->kktResidual, 1e-7);
    EXPECT_LT((reduced.data->residual - whole.data->residual).norm(), 1e-6);
    // Multipliers of the allowed signs, and the residual they leave on the bounded rows.
    for (size_t m = 0; m < bounds.size(); ++m) {
      const auto& dual = reduced.data->duals[3 + m];
      const int g = bounds[m].first;
      if (bounds[m].second.value() != ACTIVE_CONSTRAINT_BOTH) {
        EXPECT_GE(dual.lambda, 0.0) << m;
      }
      if (dual.lambda != 0.0 || bounds[m].second.value() == ACTIVE_CONSTRAINT_BOTH) {
        EXPECT_NEAR(reduced.data->residual[g], 0.0, 1e-9) << m;
      }
    }
  }
}

}  // namespace
}  // namespace qx::opt
