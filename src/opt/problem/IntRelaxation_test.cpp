// Tests of the integer grid of relaxed points and of the integer wrapper of the user-side
// layer.

#include "opt/problem/IntRelaxationSupport.h"
#include "opt/problem/UserInterfaceIntWrapper.h"

#include "opt/common/OptException.h"
#include "opt/problem/ProblemTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <vector>

namespace qx {
namespace opt {
namespace {

using testing::whatOf;

double s(double t) { return t < 1 ? 2 * t * t * t - 3 * t * t + 1 : 0.0; }

// The grid as (point of the first integer variable → weight).
std::map<double, double> weightsOf(const IntRelaxationSupport::Grid& grid, Eigen::Index row = 0) {
  std::map<double, double> out;
  for (Eigen::Index k = 0; k < grid.points.cols(); ++k) out[grid.points(row, k)] += grid.weights[k];
  return out;
}

IntRelaxationSupport oneInteger(bool slope) {
  return IntRelaxationSupport(Eigen::VectorXd::Constant(1, 0), Eigen::VectorXd::Constant(1, 10),
                              Eigen::VectorXi::Constant(1, 1), slope);
}

TEST(IntRelaxationSupport, LinearStencil) {
  const auto support = oneInteger(false);
  auto grid = support.enumerateIntegerGrid(Eigen::VectorXd::Constant(1, 2.3), true);
  EXPECT_EQ(grid.points(0, 0), 2.0);
  EXPECT_NEAR(weightsOf(grid)[2], 0.7, 1e-15);
  EXPECT_NEAR(weightsOf(grid)[3], 0.3, 1e-15);
  grid = support.enumerateIntegerGrid(Eigen::VectorXd::Constant(1, 2.7), true);
  EXPECT_EQ(grid.points(0, 0), 3.0);
  EXPECT_NEAR(grid.weights[0], 0.7, 1e-15);
  grid = support.enumerateIntegerGrid(Eigen::VectorXd::Constant(1, 4 + 1e-13), true);
  EXPECT_EQ(grid.points.cols(), 1);

  IntRelaxationSupport three(Eigen::VectorXd::Zero(4), Eigen::VectorXd::Constant(4, 9), Eigen::Vector4i(1, 1, 0, 1),
                             false);
  const Eigen::Vector4d x(1.4, 2.4, 0.77, 3.4);
  grid = three.enumerateIntegerGrid(x, true);
  ASSERT_EQ(grid.points.cols(), 4);
  EXPECT_NEAR(grid.weights[0], -0.2, 1e-15);
  // The weighted mean of the points is the relaxed point, continuous coordinates copied.
  const Eigen::VectorXd mean = grid.points * grid.weights;
  EXPECT_NEAR((mean - x).norm(), 0, 1e-14);
}

// Integer coordinates far from zero are grid coordinates as those near it: the linear
// stencil of base + 0.25 weighs base and base + 1, and the smooth stencil's axis
// neighbours stay inside the box.
TEST(IntRelaxationSupport, GridsFarFromZero) {
  for (const double base : {3e9, -3e9, 1e15, -1e15}) {
    SCOPED_TRACE(base);
    IntRelaxationSupport support(Eigen::VectorXd::Constant(1, base - 2), Eigen::VectorXd::Constant(1, base + 1),
                                 Eigen::VectorXi::Constant(1, 1), true);
    auto grid = support.enumerateIntegerGrid(Eigen::VectorXd::Constant(1, base + 0.25), true);
    ASSERT_EQ(grid.points.cols(), 2);
    EXPECT_EQ(grid.points(0, 0), base);
    EXPECT_EQ(grid.points(0, 1), base + 1);
    EXPECT_NEAR(grid.weights[0], 0.75, 1e-15);
    EXPECT_NEAR(grid.weights[1], 0.25, 1e-15);
    grid = support.enumerateIntegerGrid(Eigen::VectorXd::Constant(1, base + 0.25), false);
    const auto weights = weightsOf(grid);
    EXPECT_EQ(weights.size(), 3u);  // base - 1, base, base + 1; base + 2 is outside
    EXPECT_EQ(weights.begin()->first, base - 1);
    EXPECT_EQ(weights.rbegin()->first, base + 1);
    EXPECT_NEAR(grid.weights.sum(), 1.0, 1e-14);
  }
}

TEST(IntRelaxationSupport, SmoothStencil) {
  auto grid = oneInteger(false).enumerateIntegerGrid(Eigen::VectorXd::Constant(1, 2.3), false);
  EXPECT_NEAR(weightsOf(grid)[2], 0.784, 1e-14);
  EXPECT_NEAR(weightsOf(grid)[3], 0.216, 1e-14);
  grid = oneInteger(true).enumerateIntegerGrid(Eigen::VectorXd::Constant(1, 2.5), false);
  EXPECT_EQ(grid.points.cols(), 3);
  EXPECT_NEAR(weightsOf(grid)[2], 0.5, 1e-15);
  EXPECT_NEAR(weightsOf(grid)[3], 0.5, 1e-15);
  EXPECT_EQ(weightsOf(grid)[1], 0.0);  // the damping vanishes at a half

  const double a = std::exp(-1.2) * s(0.6);
  grid = oneInteger(true).enumerateIntegerGrid(Eigen::VectorXd::Constant(1, 2.3), false);
  ASSERT_EQ(grid.points.cols(), 3);
  EXPECT_EQ(grid.points(0, 2), 1.0);
  EXPECT_NEAR(grid.weights[2], -a * 0.15, 1e-15);
  EXPECT_NEAR(weightsOf(grid)[3], 0.216 + a * 0.15, 1e-14);
  // At the lower bound the slope is one-sided.
  grid = oneInteger(true).enumerateIntegerGrid(Eigen::VectorXd::Constant(1, 0.3), false);
  ASSERT_EQ(grid.points.cols(), 2);
  EXPECT_NEAR(weightsOf(grid)[0], s(0.3) - a * 0.3, 1e-14);
  EXPECT_NEAR(weightsOf(grid)[1], s(0.7) + a * 0.3, 1e-14);

  IntRelaxationSupport many(Eigen::VectorXd::Zero(31), Eigen::VectorXd::Constant(31, 9),
                            Eigen::VectorXi::Constant(31, 1), false);
  EXPECT_NE(whatOf<Exception>([&] {
              many.enumerateIntegerGrid(Eigen::VectorXd::Constant(31, 0.5 + 0.1), false);
            }).find("Overflow occurred: too large integer grid "),
            std::string::npos);
}

// An integer x0 in [0, 10] and a continuous x1; objective 0 linear, 2 x0 + x1; objective 1
// generic, x0². Evaluating x0 at a fraction is an error of the test.
class MixedProblem : public UserProblemInterface {
 public:
  int32_t variablesCount() override { return 2; }
  void defineVariablesTypes(int32_t* t) override {
    t[0] = INTEGER;
    t[1] = CONTINUOUS;
  }
  bool isIntegerRelaxed() override { return relaxed; }
  void defineBounds(double* l, double* u) override {
    l[0] = 0, u[0] = 10;
    l[1] = -1, u[1] = 1;
  }
  int32_t objectivesCount() override { return 2; }
  void defineObjectivesLinearity(int32_t* l) override {
    l[0] = ExternalUserProblemEnums::LINEAR;
    l[1] = ExternalUserProblemEnums::GENERIC;
  }
  void evaluateObjectives(const double* x, double* out, const int32_t*, SampleIteratorPtr) override {
    EXPECT_EQ(x[0], std::floor(x[0]));
    ++calls;
    out[0] = 2 * x[0] + x[1];
    out[1] = x[0] * x[0];
  }
  void evaluateObjectivesGradients(const double*, int32_t* nonZeros, int32_t*, int32_t*, double*, const int32_t*,
                                   SampleIteratorPtr) override {
    *nonZeros = 2;
  }
  bool relaxed = false;
  int calls = 0;
};

std::shared_ptr<UserInterfaceIntWrapper> wrapper(const std::shared_ptr<MixedProblem>& problem, int32_t limit) {
  return std::make_shared<UserInterfaceIntWrapper>(problem, nullptr, limit, 0.0, nullptr, nullptr, 512,
                                                   OPTIMAL_SELECTION_EXTENDED, 0);
}

TEST(UserInterfaceIntWrapper, SmoothRelaxationReproducesLinearResponses) {
  auto problem = std::make_shared<MixedProblem>();
  auto w = wrapper(problem, 16);
  EXPECT_EQ(w->integerRelaxationType().value(), INTEGER_RELAXATION_SMOOTH);
  EXPECT_EQ(w->extraEvaluationCount(), 4u);
  const double x[] = {2.3, 0.5};
  double f[2];
  w->evaluateObjectives(x, f);
  EXPECT_NEAR(f[0], 2 * 2.3 + 0.5, 1e-12);
  const double a = std::exp(-1.2) * s(0.6);
  EXPECT_NEAR(f[1], 4 * 0.784 + 9 * (0.216 + 0.15 * a) + 1 * (-0.15 * a), 1e-12);
  // Without a generic response of the kind nothing would be interpolated; gradients are not
  // offered while a generic objective exists.
  EXPECT_FALSE(w->hasObjectivesGradients());
  int32_t count = 7;
  w->objectivesGradientsSparsity(nullptr, &count, nullptr, nullptr, nullptr);
  EXPECT_EQ(count, 0);
  double resolution[2];
  w->defineVariablesResolution(resolution);
  EXPECT_EQ(resolution[0], 1.1920928955078125e-7);
}

TEST(UserInterfaceIntWrapper, RoughRelaxationExtendsFromTheRoundedPoint) {
  auto problem = std::make_shared<MixedProblem>();
  auto w = wrapper(problem, 0);
  EXPECT_EQ(w->integerRelaxationType().value(), INTEGER_RELAXATION_ROUGH);
  const double points[] = {2.3, 0.5, 4.5, 0, 3 + 1e-13, 0};
  double f[6];
  w->evaluateObjectivesBatch(points, f, 3);
  EXPECT_NEAR(f[0], 0.7 * 4.5 + 0.3 * 6.5, 1e-12);
  EXPECT_NEAR(f[1], 0.7 * 4 + 0.3 * 9, 1e-12);
  EXPECT_NEAR(f[3], 0.5 * 16 + 0.5 * 25, 1e-12);  // ties go to the even integer, the neighbour up
  EXPECT_NEAR(f[5], 9, 1e-9);                     // integral within the tolerance: the point alone
  EXPECT_EQ(problem->calls, 5);
}

TEST(UserInterfaceIntWrapper, RefusesProblemsWithoutIntegersToRelax) {
  auto relaxed = std::make_shared<MixedProblem>();
  relaxed->relaxed = true;
  EXPECT_EQ(whatOf<InvalidProblem>([&] { wrapper(relaxed, 16); }),
            "Int wrapper is redundant: problem already supports integer relaxation");
  struct Continuous : MixedProblem {
    void defineVariablesTypes(int32_t* t) override { t[0] = t[1] = CONTINUOUS; }
  };
  EXPECT_EQ(whatOf<InvalidProblem>([&] { wrapper(std::make_shared<Continuous>(), 16); }), "No integer variables found");
}

}  // namespace
}  // namespace opt
}  // namespace qx
