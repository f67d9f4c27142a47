/*
 * Checks a design that takes explanatory values z from an inner model, clamps them to bounds,
 * corrects them towards linear constraints and maps them to outputs by a matrix whose last column
 * is the constant term. Small models defined here stand in as the inner model: the affine base,
 * and variants that add error estimates, smoothing factors or splitting by output. The tests reach
 * the design through the helpers that wrap the factory and evaluate values, gradients and
 * estimates. Results are mostly compared bit for bit, with inputs such as 0.25 and 0.5 that
 * doubles hold exactly; a tolerance appears where rounding can enter. Some tests set or read state
 * on the inner model after sharing it with the design.
 */
#include "tarn/cld/ConstrainedLinearDesign.h"

#include "linalg/TestSupport.h"
#include "tarn/codegen/CSharpCodeGenerator.h"
#include "tarn/hda/ConstantFunction.h"
#include "linalg/MatrixStorage.h"
#include "tarn/model/ObjectHeader.h"
#include "tarn/model/ParametersTestSupport.h"
#include "tarn/model/Signatures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace {

using linalg::Matrix;
using linalg::Vector;
using linalg::testing::messageOf;
using testing::kInf;
using testing::kNaN;
using testing::mat;
using testing::vec;
using Shared = std::shared_ptr<SomeFunction>;

// z = c + A x (zero coefficients read nothing, so a missing input spoils only the outputs
// that use it), failing where fail says so.
class Affine : public SomeFunction {
 public:
  Affine(Vector c, Matrix a) : c_(c), a_(a) {}
  // Receives the inputs gathered without stride, so a test can index them by input number whatever
  // incX is. It is a public member, so a test replaces it on the shared model before wrapping that
  // model in a design.
  std::function<bool(const double*)> fail = [](const double*) { return false; };
  // What the outputs are said to be (continuous when not given); the inputs are all
  // continuous but the last, which is the set {-1, 1}.
  std::vector<VariableInfo> described;
  // An entry of described is returned as it stands: the index asked for picks the entry but is not
  // written into it, so the entry has to be built with its own causality and index.
  VariableInfo variableInfo(VariableCausality causality, int64_t index) const override {
    if (causality == VariableCausality::Output && index < static_cast<int64_t>(described.size()))
      return described[static_cast<std::size_t>(index)];
    VariableInfo info;
    info.causality = causality;
    info.index = index;
    info.variability = VariableVariability::Continuous;
    if (causality == VariableCausality::Input && index == a_.cols - 1)
      info = VariableInfo::set(causality, index, vec({-1, 1}));
    return info;
  }
  int64_t sizeX() const override { return a_.cols; }
  int64_t sizeF() const override { return a_.rows; }
  bool calc(const double* x, int64_t incX, double* f, int64_t incF, double* dfdx, int64_t ld,
            GradientOutputOrder order) const override {
    std::vector<double> point(static_cast<std::size_t>(a_.cols));
    for (int64_t j = 0; j < a_.cols; ++j) point[static_cast<std::size_t>(j)] = x[j * incX];
    // The check comes before the first write, so a failed call leaves f and dfdx as they were.
    if (fail(point.data())) return false;
    for (int64_t i = 0; i < a_.rows; ++i) {
      double s = c_[i];
      for (int64_t j = 0; j < a_.cols; ++j)
        if (a_(i, j) != 0.0) s += a_(i, j) * point[static_cast<std::size_t>(j)];
      if (f) f[i * incF] = s;
      // Values and gradient are independent requests and either pointer may be null. With 3
      // outputs and 2 inputs, the derivative of output 2 by input 1 goes to dfdx[2 * ld + 1] in
      // F-major order and to dfdx[1 * ld + 2] in X-major order, so ld must be at least 2 in the
      // first case and 3 in the second.
      if (dfdx)
        for (int64_t j = 0; j < a_.cols; ++j)
          (order == GradientFMajor ? dfdx[i * ld + j] : dfdx[j * ld + i]) = a_(i, j);
    }
    return true;
  }
  void save(vex::qx::IFile*) const override {}
  // Copies fail and described along with the coefficients. A derived model has to override this,
  // or its clone would be cut down to a plain Affine and lose the added interface.
  SomeFunction* clone() const override { return new Affine(*this); }
  std::string writeHRF(HRFWriter&) const override { return {}; }

 private:
  Vector c_;
  Matrix a_;
};

// z = x in d dimensions.
std::shared_ptr<Affine> identity(int64_t d) {
  Matrix a(d, d, 0.0);
  for (int64_t j = 0; j < d; ++j) a(j, j) = 1.0;
  return std::make_shared<Affine>(Vector(d, 0.0), a);
}

using Model = std::unique_ptr<SomeFunction>;

// Takes ownership of the raw pointer the factory returns. The result may be null, which is how the
// factory says that the model can be used without a design, so tests that go on to use it need a
// case where a design is due. Empty matrices and vectors stand for bounds or constraints not
// given.
Model create(std::shared_ptr<SomeFunction> model, const Matrix& outputs, const Matrix& clip = Matrix(),
             const Matrix& left = Matrix(), const Vector& right = Vector(), const Matrix& update = Matrix(),
             const Vector& thresholds = Vector()) {
  return Model(ConstrainedLinearDesign::create(model, outputs, clip, left, right, update, thresholds));
}

// The cast is to a reference, so a model of another type throws std::bad_cast instead of giving
// null; m itself must not be null. The reference lives as long as the model m owns, which for a
// temporary is the end of the full expression.
const ConstrainedLinearDesign& design(const Model& m) { return dynamic_cast<const ConstrainedLinearDesign&>(*m); }

std::vector<double> values(const SomeFunction& m, std::vector<double> x) {
  std::vector<double> f(static_cast<std::size_t>(m.sizeF()));
  EXPECT_TRUE(m.calc(x.data(), 1, f.data(), 1, nullptr, 0, GradientFMajor));
  return f;
}

// The F-major gradient, row by row.
std::vector<double> gradient(const SomeFunction& m, std::vector<double> x) {
  // One row per output, with the leading dimension equal to the number of inputs so the rows lie
  // without gaps. The values pointer is null, so this also exercises a request for derivatives
  // alone.
  std::vector<double> g(static_cast<std::size_t>(m.sizeF() * m.sizeX()));
  EXPECT_TRUE(m.calc(x.data(), 1, nullptr, 0, g.data(), m.sizeX(), GradientFMajor));
  return g;
}

TEST(ConstrainedLinearDesign, CreateRefusesInconsistentParts) {
  const auto z3 = identity(3);
  // Two outputs over three variables take four columns, the last being the constant term. That is
  // why the three-column matrix in the second case below counts as two variables and is refused
  // with "2 != 3".
  const Matrix outputs = mat({{1, 0, 0, 0}, {0, 1, 1, 0}});
  const Matrix left = mat({{1, 1, 0}});
  const Matrix update = mat({{0.5, 0.5, 0}});
  const Vector one = vec({1.0}), zero = vec({0.0});
  struct Case {
    std::function<void()> call;
    std::string message;
  };
  // Some cases break several rules at once, so the expected message also fixes the order of the
  // checks. With an empty left side but right side, update and thresholds all present, the right
  // side is reported; with that empty too, the update matrix; and last the thresholds. The
  // threshold -1e-300 shows that the sign is tested exactly, with no tolerance around zero.
  const std::vector<Case> cases = {
      {[&] { create(nullptr, outputs); }, "NULL pointer to the explanatory variables model is given."},
      {[&] {
         create(z3, mat({{1, 0, 0}}));
       },
       "The number of explanatory variables does not conform the output of explanatory variables approximation: 2 "
       "!= 3"},
      {[&] {
         create(z3, outputs, Matrix(), mat({{1, 1}}), one, mat({{1, 1}}), zero);
       },
       "The number of variables in constraints equations does not conform the number of explanatory variables: 2 != "
       "3"},
      {[&] {
         create(z3, outputs, Matrix(), left, vec({1, 2}), update, zero);
       },
       "The number of left side constraint equations does not conform the number of right side constraints: 1 != 2"},
      {[&] {
         create(z3, outputs, Matrix(), left, one, mat({{1, 1, 0}, {0, 1, 0}}), zero);
       },
       "The left side constraint equations does not conform constraint update equations: 1-by-3 != 2-by-3"},
      {[&] { create(z3, outputs, Matrix(), left, one, update, Vector()); },
       "The number of constraint convergence thresholds does not conform the number of constraints: 0 != 1"},
      {[&] { create(z3, outputs, Matrix(), Matrix(), one, update, zero); },
       "Constraints equations right side must be empty if the left side is empty."},
      {[&] { create(z3, outputs, Matrix(), Matrix(), Vector(), update, zero); },
       "Constraints update matrix must be empty if there are no constrains."},
      {[&] { create(z3, outputs, Matrix(), Matrix(), Vector(), Matrix(), zero); },
       "Constraints convergence threshold vector must be empty if there are no constrains."},
      {[&] {
         create(z3, outputs, mat({{0, 0}, {1, 1}}));
       },
       "Invalid dimensionality of the explanatory variables bounds matrix: 2-by-2 (2-by-3 expected)"},
      {[&] {
         create(z3, outputs, mat({{0, kNaN, 0}, {1, 1, 1}}));
       },
       "NaN value detected in the explanatory variables bounds."},
      {[&] {
         // Variable 1 has 2 as both its lower and its upper bound, and the constraint both reads
         // and moves it. The same bounds are accepted in the next test, where the constraint reads
         // the variable but its update coefficient is 0.
         create(z3, outputs, mat({{0, 2, 0}, {1, 2, 1}}), left, one, update, zero);
       },
       "Bounds of the explanatory variable are set to constant while this variable is used in the constraint "
       "equations."},
      {[&] {
         create(z3, outputs, Matrix(), mat({{0, 0, 0}, {1, 1, 0}}), vec({0, 1}), mat({{1, 0, 0}, {0, 0, 0}}),
                vec({0, 0}));
       },
       "Invalid constraint #1: there is no variables."},
      {[&] { create(z3, outputs, Matrix(), left, one, update, vec({-1e-300})); },
       "NaN or negative constraints convergence threshold detected."},
      {[&] { create(z3, outputs, Matrix(), left, one, update, vec({kNaN})); },
       "NaN or negative constraints convergence threshold detected."},
  };
  for (const Case& c : cases) EXPECT_EQ(c.message, messageOf(c.call));

  // The derived form: the template's explanatory model has 3 inputs and 2 outputs.
  const auto z2 = std::make_shared<Affine>(Vector(2, 0.0), mat({{1, 0, 0}, {0, 1, 0}}));
  // The template carries the output matrix for two explanatory values, so a new inner model must
  // also have three inputs and two outputs; the model with four outputs below is turned down for
  // that reason.
  const Model base = create(z2, mat({{2, 0, 0}}));
  const auto wide = std::make_shared<Affine>(Vector(4, 0.0), Matrix(4, 3, 1.0));
  EXPECT_EQ("The inner model have invalid input/output dimensionality: R^3->R^4 (R^3->R^2 expected)",
            messageOf([&] { ConstrainedLinearDesign::create(wide, &design(base)); }));
  EXPECT_EQ("NULL pointer to the template model is given.",
            messageOf([&] { ConstrainedLinearDesign::create(wide, nullptr); }));
  EXPECT_EQ("NULL pointer to the inner model is given",
            messageOf([&] { ConstrainedLinearDesign::create(nullptr, &design(base)); }));
  const Model derived(
      ConstrainedLinearDesign::create(std::make_shared<Affine>(vec({1.0, 0.0}), Matrix(2, 3, 0.0)), &design(base)));
  // The replacement model has zero coefficients and the constants 1 and 0, so z is (1, 0) at any
  // input and the template's map 2 z0 gives 2.
  EXPECT_EQ((std::vector<double>{2.0}), values(*derived, {5.0, 6.0, 7.0}));
}

TEST(ConstrainedLinearDesign, CreateAsksForADesignOnlyWhenOneIsNeeded) {
  const auto z2 = identity(2);
  // Without outputs, bounds or constraints the result would equal the explanatory values, so the
  // factory returns null and the caller keeps its model. The identity map is treated the same way,
  // and it is recognised exactly: a constant of 1e-300 further down is enough to call for a
  // design.
  EXPECT_EQ(nullptr, create(z2, Matrix()));
  EXPECT_EQ(nullptr, create(z2, mat({{1, 0, 0}, {0, 1, 0}})));
  // Checks of the constraints come after: nothing asked, nothing refused.
  EXPECT_EQ(nullptr, create(z2, Matrix(), Matrix(), Matrix(), vec({1.0})));
  EXPECT_NE(nullptr, create(z2, mat({{1, 0, 1e-300}, {0, 1, 0}})));
  EXPECT_NE(nullptr, create(z2, mat({{1, 0, 0}, {0, 2, 0}})));
  // Coefficients all zero stand for the explanatory variables themselves.
  const Model plain = create(z2, mat({{0, 0, 7}}));
  ASSERT_NE(nullptr, plain);
  // One output row was given but two outputs come back. The row is replaced as a whole, so its
  // constant 7 is dropped too: the input (0.25, -3) comes out unchanged, not raised by 7.
  EXPECT_EQ(2, plain->sizeF());
  EXPECT_EQ((std::vector<double>{0.25, -3.0}), values(*plain, {0.25, -3.0}));
  // Bounds given upside down are exchanged in the design, not in the caller's matrix.
  const Matrix clip = mat({{0, 3}, {1, -3}});
  const Model bounded = create(z2, Matrix(), clip);
  EXPECT_EQ(3.0, clip(0, 1));
  EXPECT_EQ(-3.0, design(bounded).explanatoryBounds()(0, 1));
  EXPECT_EQ(3.0, design(bounded).explanatoryBounds()(1, 1));
  // The bounds are [0, 1] for z0 and, after the exchange, [-3, 3] for z1, so 5 comes down to 1 and
  // -7 comes up to -3.
  EXPECT_EQ((std::vector<double>{1.0, -3.0}), values(*bounded, {5.0, -7.0}));
  // A variable fixed by its bounds that no constraint moves is accepted.
  EXPECT_NE(nullptr, create(identity(3), Matrix(), mat({{0, 2, 0}, {1, 2, 1}}), mat({{1, 1, 0}}), vec({1}),
                            mat({{0.5, 0, 0.5}}), vec({0})));
}

TEST(ConstrainedLinearDesign, CorrectsTowardsTheConstraintWithItsGradient) {
  const Model m = create(identity(2), mat({{1, 0, 0}, {0, 1, 0}, {1, 1, 0}}), Matrix(), mat({{1, 1}}), vec({1.0}),
                         mat({{0.5, 0.5}}), vec({0.0}));
  ASSERT_NE(nullptr, m);
  // At (0.25, 0.25) the residual is 1 - 0.5 = 0.5, and the update moves both values by 0.5 * 0.5 =
  // 0.25. The sum is then exactly 1, so even a threshold of 0 is met after one step.
  EXPECT_EQ((std::vector<double>{0.5, 0.5, 1.0}), values(*m, {0.25, 0.25}));
  // The correction turns the derivative of z into I - U^T L, here 1 - 0.5 on the diagonal and -0.5
  // beside it. The last row is 0 because the third output is the very sum that the constraint
  // holds at 1.
  EXPECT_EQ((std::vector<double>{0.5, -0.5, -0.5, 0.5, 0.0, 0.0}), gradient(*m, {0.25, 0.25}));
  std::vector<double> x{0.25, 0.25}, xMajor(6);
  ASSERT_TRUE(m->calc(x.data(), 1, nullptr, 0, xMajor.data(), 3, GradientXMajor));
  EXPECT_EQ((std::vector<double>{0.5, -0.5, 0.0, -0.5, 0.5, 0.0}), xMajor);
  // Both pointers null: the explanatory model alone is asked.
  EXPECT_TRUE(m->calc(x.data(), 1, nullptr, 0, nullptr, 0, GradientFMajor));
  EXPECT_EQ("(none)", messageOf([&] { m->calc(nullptr, 1, nullptr, 0, nullptr, 0, GradientFMajor); }));
}

TEST(ConstrainedLinearDesign, AFailedExplanatoryModelWritesNothing) {
  const auto z = identity(2);
  z->fail = [](const double* x) { return x[0] > 1.0; };
  const Model m = create(z, mat({{1, 1, 3}}));
  // The -1 entries are markers that a successful call would overwrite: at (2, 0) the output would
  // be 2 + 0 + 3 = 5 and the gradient (1, 1). They must survive, since a caller may rely on its
  // buffers being untouched after a failure.
  std::vector<double> x{2.0, 0.0}, f{-1.0}, g{-1.0, -1.0};
  EXPECT_FALSE(m->calc(x.data(), 1, f.data(), 1, g.data(), 2, GradientFMajor));
  EXPECT_EQ(-1.0, f[0]);
  EXPECT_EQ((std::vector<double>{-1.0, -1.0}), g);
}

TEST(ConstrainedLinearDesign, BoundsClampValuesAndCutTheirGradients) {
  // z = (2 x0, x1), bounded to [0, 1] x [-1, 1]; output z0 + 3 z1.
  const auto z = std::make_shared<Affine>(Vector(2, 0.0), mat({{2, 0}, {0, 1}}));
  const Model m = create(z, mat({{1, 3, 0}}), mat({{0, -1}, {1, 1}}));
  // At (0.75, 0.5) the model gives z = (1.5, 0.5). The first value is cut to 1, so the output is 1
  // + 3 * 0.5 = 2.5, and in the gradient below the share of x0 becomes 0 while x1 keeps its 3.
  EXPECT_EQ((std::vector<double>{1.0 + 1.5}), values(*m, {0.75, 0.5}));
  EXPECT_EQ((std::vector<double>{0.0, 3.0}), gradient(*m, {0.75, 0.5}));
  // A value exactly at its bound keeps its gradient.
  EXPECT_EQ((std::vector<double>{2.0, 0.0}), gradient(*m, {0.5, 5.0}));
}

TEST(ConstrainedLinearDesign, OutputBoundsBecomeExplanatoryBounds) {
  const auto z1 = identity(1);
  const Model twice = create(z1, mat({{2, 0}}));
  // The output 2 z0 in [2, 6] is enforced as z0 in [1, 3]. Input 0 is lifted to z0 = 1 and gives
  // 2, input 2 passes freely and gives 4 with slope 2, and input 5 is cut to z0 = 3 and gives 6;
  // the cut points have slope 0.
  const Model clipped(design(twice).clipOutputs(vec({2}), vec({6})));
  const std::vector<std::pair<double, double>> expected = {{2, 0}, {4, 2}, {6, 0}};
  const std::vector<double> points = {0, 2, 5};
  for (std::size_t p = 0; p < points.size(); ++p) {
    EXPECT_EQ(expected[p].first, values(*clipped, {points[p]})[0]) << points[p];
    EXPECT_EQ(expected[p].second, gradient(*clipped, {points[p]})[0]) << points[p];
  }
  struct Case {
    Matrix outputs;
    double lower, upper;
  };
  // -2 z0 in [2, 6] gives [-3, -1]; z0 + 5 in [0, 10] gives [-5, 5]; z0 + z1 bounds nothing.
  const std::vector<Case> cases = {{mat({{-2, 0, 0}}), -3, -1}, {mat({{1, 0, 5}}), -5, 5}, {mat({{1, 1, 0}}), 0, 0}};
  const double inf = std::numeric_limits<double>::infinity();
  for (std::size_t c = 0; c < cases.size(); ++c) {
    const Model base = create(identity(2), cases[c].outputs);
    const bool offset = c == 1;
    const Model bounded(design(base).clipOutputs(vec({offset ? 0.0 : 2.0}), vec({offset ? 10.0 : 6.0})));
    const Matrix& b = design(bounded).explanatoryBounds();
    // The limits written in the last case are not used. An output that mixes two variables cannot
    // be turned into a separate interval for either of them, so both keep infinite bounds. The
    // other two cases read z0 alone and leave z1 unbounded.
    EXPECT_EQ(c == 2 ? -inf : cases[c].lower, b(0, 0)) << c;
    EXPECT_EQ(c == 2 ? inf : cases[c].upper, b(1, 0)) << c;
    EXPECT_EQ(-inf, b(0, 1)) << c;
    EXPECT_EQ(inf, b(1, 1)) << c;
  }
  // Empty vectors mean no limit on that side, so a result as large as -1e300 still passes. A
  // vector that is not empty must have one entry per output, which the two refusals below check
  // separately for the lower and the upper side.
  const Model none(design(twice).clipOutputs(Vector(), Vector()));
  EXPECT_EQ((std::vector<double>{-1e300}), values(*none, {-5e299}));
  EXPECT_EQ("Invalid lower bounds dimensionality: 2 (0 or 1 expected)", messageOf([&] {
              Model(design(twice).clipOutputs(vec({1, 2}), vec({1, 2})));
            }));
  EXPECT_EQ("Invalid upper bounds dimensionality: 2 (0 or 1 expected)", messageOf([&] {
              Model(design(twice).clipOutputs(Vector(), vec({1, 2})));
            }));
}

TEST(ConstrainedLinearDesign, ConstraintsFormIndependentGroups) {
  // The first two move variable 0, the third reads it without moving it, the fourth stands
  // alone: groups {fourth}, {first, second}, {third}.
  const Matrix left = mat({{1, 1, 0, 0, 0}, {1, 0, 1, 0, 0}, {1, 0, 0, 0, 1}, {0, 0, 0, 1, 0}});
  const Matrix update = mat({{1, 1, 0, 0, 0}, {1, 0, 1, 0, 0}, {0, 0, 0, 0, 1}, {0, 0, 0, 1, 0}});
  const Model m = create(identity(5), Matrix(), Matrix(), left, vec({1, 2, 3, 4}), update, vec({0, 0, 0.1, 0.2}));
  const ConstrainedLinearDesign& c = design(m);
  // The constraints are kept in group order, not in the order given: fourth, first, second, third
  // turns the right sides 1, 2, 3, 4 into 4, 1, 2, 3. The thresholds move with their rows, so code
  // that addresses a row by its original position would read another constraint.
  EXPECT_EQ((std::vector<double>{4, 1, 2, 3}),
            (std::vector<double>{c.constraints().rightSide[0], c.constraints().rightSide[1],
                                 c.constraints().rightSide[2], c.constraints().rightSide[3]}));
  EXPECT_EQ(0.2, c.constraints().convergenceThresholds[0]);
  ASSERT_EQ(3u, c.constraintGroups().size());
  EXPECT_EQ(1, c.constraintGroups()[0].leftSide.rows);
  EXPECT_EQ(2, c.constraintGroups()[1].leftSide.rows);
  EXPECT_EQ(1, c.constraintGroups()[2].leftSide.rows);
  // The third constraint reads variable 0, which the first two move, so its group has to come
  // after theirs to work on corrected values.
  EXPECT_EQ(3.0, c.constraintGroups()[2].rightSide[0]);
  // Squared coupling of the second group: the squares of its U^T L, whose first three rows
  // are (2, 1, 1, 0, 0), (1, 1, 0, 0, 0) and (1, 0, 1, 0, 0).
  const Matrix sq = c.constraintGroups()[1].squaredCoupling.dense();
  EXPECT_EQ(4.0, sq(0, 0));
  EXPECT_EQ(1.0, sq(0, 1));
  EXPECT_EQ(0.0, sq(1, 2));
  // The coupling keeps a column for each of the five variables of the design, although this group
  // touches three of them, so its column indices need no translation.
  EXPECT_EQ(5, c.constraintGroups()[1].squaredCoupling.cols);

  // Constraints that each move only what they read keep their order in one group.
  const Model apart = create(identity(3), Matrix(), Matrix(), mat({{0, 1, 0}, {1, 0, 0}}), vec({1, 2}),
                             mat({{0, 1, 0}, {1, 0, 0}}), vec({0, 0}));
  ASSERT_EQ(1u, design(apart).constraintGroups().size());
  EXPECT_EQ(1.0, design(apart).constraints().rightSide[0]);
  EXPECT_EQ(2.0, design(apart).constraintGroups()[0].rightSide[1]);
  // The first row moves z1 by 1 - 4 = -3 to 1 and the second moves z0 by 2 - 3 = -1 to 2. No row
  // names z2, so 7 passes through. Neither row reads what the other moves, so one shared step
  // settles both.
  EXPECT_EQ((std::vector<double>{2.0, 1.0, 7.0}), values(*apart, {3.0, 4.0, 7.0}));
}

TEST(ConstrainedLinearDesign, MissingExplanatoryValuesLeaveTheirConstraintsOut) {
  // z0 + z1 = 1 moving both; z2 = 2 moving z2.
  const double inf = std::numeric_limits<double>::infinity();
  const Model m = create(identity(3), Matrix(), Matrix(), mat({{1, 1, 0}, {0, 0, 1}}), vec({1, 2}),
                         mat({{0.5, 0.5, 0}, {0, 0, 1}}), vec({0, 0}));
  // The first constraint reads the NaN in z0 and is dropped, so z1 stays 0 instead of being moved
  // by an unknown residual. The second reads z2 alone and still brings 5 to 2.
  const std::vector<double> f = values(*m, {kNaN, 0.0, 5.0});
  EXPECT_TRUE(std::isnan(f[0]));
  EXPECT_EQ(0.0, f[1]);
  EXPECT_EQ(2.0, f[2]);
  // An infinite value counts as missing just as NaN does. The constraint on z2 is dropped and z2
  // stays infinite, while the first one has a residual of 0.5 and lifts both of its values from
  // 0.25 to 0.5.
  const std::vector<double> g = values(*m, {0.25, 0.25, inf});
  EXPECT_EQ(0.5, g[0]);
  EXPECT_EQ(0.5, g[1]);
  EXPECT_EQ(inf, g[2]);
  // Only the rows that read no missing value are handed out; a group without any is passed
  // over.
  const ConstrainedLinearDesign& c = design(m);
  linalg::SparseMatrix L, U;
  Vector b, t;
  int64_t position = 0;
  const double partly[3] = {0.0, 0.0, kNaN};
  // position is a cursor owned by the caller: it starts at 0, each call carries on from where the
  // last one stopped, and false means that no further group has a usable row. It has to be set
  // back to 0 before the groups are walked for another point, as done below.
  ASSERT_TRUE(c.nextConstraintGroup(partly, L, U, b, t, nullptr, position));
  EXPECT_EQ(1, L.rows);
  EXPECT_EQ(1.0, b[0]);
  EXPECT_FALSE(c.nextConstraintGroup(partly, L, U, b, t, nullptr, position));
  const double missing[3] = {kNaN, 0.0, kNaN};
  position = 0;
  EXPECT_FALSE(c.nextConstraintGroup(missing, L, U, b, t, nullptr, position));
}

TEST(ConstrainedLinearDesign, CorrectionStepStopsWhereTheResidualCannotFall) {
  // z0 = 1 with an update that moves z0 by nothing useful: the step never lowers the norm.
  linalg::SparseMatrix A(1, 1, linalg::SparseMatrix::CompressedRows), U(1, 1, linalg::SparseMatrix::CompressedRows);
  A.init(mat({{1}}));
  U.init(mat({{-1}}));
  Vector r = vec({1.0}), w(1), t = vec({0.0});
  double z = 0.0, alpha = 0.0;
  EXPECT_FALSE(ConstrainedLinearDesign::constraintsCorrectionStep(r, w, &z, A, U, t, alpha));
  EXPECT_EQ(0.0, z);
  EXPECT_EQ(1.0, r[0]);
  // Within the threshold nothing moves.
  U.init(mat({{1}}));
  t = vec({1.0});
  EXPECT_FALSE(ConstrainedLinearDesign::constraintsCorrectionStep(r, w, &z, A, U, t, alpha));
  t = vec({0.0});
  // With the update turned to +1 and the threshold at 0, the full step moves z from 0 to 1, the
  // residual falls to 0 and alpha reports the length 1. The call changes z and the residual in
  // place, which is why both are reset before the next case.
  EXPECT_TRUE(ConstrainedLinearDesign::constraintsCorrectionStep(r, w, &z, A, U, t, alpha));
  EXPECT_EQ(1.0, z);
  EXPECT_EQ(0.0, r[0]);
  EXPECT_EQ(1.0, alpha);
  // A NaN residual norm is a failed step.
  r = vec({1.0});
  z = 0.0;
  // The NaN in the coefficients makes the residual after any trial step NaN, and a comparison with
  // NaN is false. The step must be given up with z restored, or the NaN would spread into the
  // explanatory value.
  A.values[0] = kNaN;
  EXPECT_FALSE(ConstrainedLinearDesign::constraintsCorrectionStep(r, w, &z, A, U, t, alpha));
  EXPECT_EQ(0.0, z);
}

TEST(ConstrainedLinearDesign, CopiesShareTheParts) {
  const Model m = create(identity(2), mat({{1, 0, 0}, {0, 1, 0}, {1, 1, 0}}), Matrix(), mat({{1, 1}}), vec({1.0}),
                         mat({{0.5, 0.5}}), vec({0.0}));
  const Model copy(m->clone());
  // Equal data pointers show that the clone refers to the same coefficient storage instead of
  // duplicating it, so that storage must not be written through either design. The explanatory
  // model, checked next, is a separate object in the clone.
  EXPECT_EQ(design(m).outputMatrix().values.data, design(copy).outputMatrix().values.data);
  EXPECT_NE(design(m).explanatoryModel(), design(copy).explanatoryModel());
  EXPECT_EQ((std::vector<double>{0.5, 0.5, 1.0}), values(*copy, {0.25, 0.25}));
  const Model over(ConstrainedLinearDesign::create(identity(2), &design(m)));
  EXPECT_EQ(design(m).constraintGroups()[0].squaredCoupling.values.data,
            design(over).constraintGroups()[0].squaredCoupling.values.data);
  EXPECT_EQ((std::vector<double>{0.5, 0.5, 1.0}), values(*over, {0.25, 0.25}));
  const Model replaced(design(m).replaceModel(std::make_shared<Affine>(vec({0.5, 0.0}), mat({{1, 0}, {0, 1}}))));
  // The new model gives z = (0.5, 0.25) at (0, 0.25). The residual 0.25 is halved, so each value
  // gains 0.125 and the result is (0.625, 0.375) with sum 1: the constraint of the old design
  // works on the values of the new model.
  EXPECT_EQ((std::vector<double>{0.625, 0.375, 1.0}), values(*replaced, {0.0, 0.25}));
  const auto z3 = std::make_shared<Affine>(Vector(4, 0.0), Matrix(4, 3, 1.0));
  const Model wide = create(z3, mat({{1, 0, 0, 0, 0}}));
  EXPECT_EQ(
      "The explanatory variables model given (R^3->R^2) does not conform the existing model (R^3->R^4)",
      messageOf([&] { Model(design(wide).replaceModel(std::make_shared<Affine>(Vector(2, 0.0), Matrix(2, 3)))); }));
  EXPECT_EQ("NULL pointer to the inner model is given.", messageOf([&] { Model(design(wide).replaceModel(nullptr)); }));
}

// The storing tests need an inner model that can be read back. Affine writes nothing in save, so a
// design over it could not be loaded; these constants can.
std::shared_ptr<SomeFunction> constants(int64_t inputs, std::vector<double> values) {
  Vector c(static_cast<int64_t>(values.size()));
  for (std::size_t i = 0; i < values.size(); ++i) c[static_cast<int64_t>(i)] = values[i];
  return std::shared_ptr<SomeFunction>(
      HDA2::ConstantFunction::create(inputs, c, HDA2::ConstantFunction::NotSmoothable, Vector(c.size, 0.5), Sample()));
}

testing::Bytes saved(const SomeFunction& m) {
  return testing::bytesOf([&](vex::qx::IFile* f) { m.save(f); });
}

Model loaded(const testing::Bytes& b) { return Model(SomeFunction::load(testing::reader(b).get())); }

TEST(ConstrainedLinearDesign, StoredDesignsLoadAsTheyWere) {
  const Model constrained =
      create(constants(2, {0.25, 0.25, 3.0}), mat({{1, 0, 0, 0}, {0, 1, 0, 0}, {1, 1, 0, 2}}),
             mat({{-5, -5, 0}, {5, 5, 1}}), mat({{1, 1, 0}}), vec({1.0}), mat({{0.5, 0.5, 0}}), vec({0.0}));
  const Model plain = create(constants(1, {2.0}), mat({{3, 1}}));
  for (const Model* m : {&constrained, &plain}) {
    const testing::Bytes bytes = saved(**m);
    const Model back = loaded(bytes);
    ASSERT_NE(nullptr, back);
    // Saving the loaded design again must give the same bytes, which covers parts that the
    // comparison of values at one point would miss, such as bounds and thresholds that have no
    // effect there.
    EXPECT_EQ(bytes, saved(*back));
    const std::vector<double> x((*m)->sizeX(), 0.5);
    EXPECT_EQ(values(**m, x), values(*back, x));
  }
  // The constraint lifts 0.25 and 0.25 to 0.5 each, and the third output is 0.5 + 0.5 + 2 = 3.
  // That 3 does not come from the inner model's third constant, which the bounds cut to 1 and no
  // output reads.
  EXPECT_EQ((std::vector<double>{0.5, 0.5, 3.0}), values(*loaded(saved(*constrained)), {0.0, 0.0}));
  // The record holds the constraints but no groups, so loading has to form them again from the
  // rows.
  EXPECT_EQ(1u, design(loaded(saved(*constrained))).constraintGroups().size());
  EXPECT_TRUE(design(loaded(saved(*plain))).constraintGroups().empty());
}

TEST(ConstrainedLinearDesign, RecordsWhosePartsDoNotFitAreRefused) {
  namespace la = linalg;
  const auto explanatory = constants(1, {1.0, 2.0});
  // The record with the parts given, over the two constants.
  const auto record = [&](const la::SparseMatrix& outputs, const Vector& offset, const Matrix& bounds,
                          const la::SparseMatrix& left, const la::SparseMatrix& update, const Vector& right,
                          const Vector& thresholds) {
    return testing::bytesOf([&](vex::qx::IFile* f) {
      // The writes follow the order in which the record is read, so none may be swapped. Two
      // things differ from the factory's arguments: the constant terms are a vector of their own
      // instead of the last column of the output matrix, and the update matrix comes before the
      // right side.
      beginObjectSave(f, signatures::ConstrainedLinearDesign_V1);
      la::saveSparseMatrix(f, outputs);
      la::saveVector(f, offset);
      la::saveMatrix(f, bounds);
      la::saveSparseMatrix(f, left);
      la::saveSparseMatrix(f, update);
      la::saveVector(f, right);
      la::saveVector(f, thresholds);
      explanatory->save(f);
    });
  };
  const auto sparse = [](const Matrix& m) {
    la::SparseMatrix s(m.rows, m.cols, la::SparseMatrix::CompressedRows);
    s.init(m);
    return s;
  };
  const la::SparseMatrix outputs = sparse(mat({{1, 2}})), none;
  const la::SparseMatrix left = sparse(mat({{1, 1}})), update = sparse(mat({{1, 0}}));
  const Vector offset = vec({0.5}), one = vec({1.0});
  // This sound record shows that the refusals below come from the damaged part alone. The
  // constants 1 and 2 miss z0 + z1 = 1 by -2, which is beyond the threshold 1, so z0 moves to -1
  // and the output is -1 + 2 * 2 + 0.5 = 3.5.
  EXPECT_EQ((std::vector<double>{3.5}),
            values(*loaded(record(outputs, offset, Matrix(), left, update, one, one)), {0.0}));
  // Column indices that do not ascend within a row.
  la::SparseMatrix swapped = sparse(mat({{1, 2}}));
  swapped.columnIndices = la::IndexVector(2);
  swapped.columnIndices[0] = 1;
  swapped.columnIndices[1] = 0;
  // Each record departs from the sound shape in one respect: an output row without coefficients,
  // wrong sizes of the offset, bounds, right side, thresholds or update, constraint parts without
  // a left side, and column indices out of order. The message is the same throughout, so the
  // printed k is what identifies a failing record.
  const std::vector<testing::Bytes> refused = {
      record(sparse(mat({{0, 0}})), offset, Matrix(), none, none, Vector(), Vector()),
      record(sparse(mat({{1, 2, 3}})), offset, Matrix(), none, none, Vector(), Vector()),
      record(outputs, vec({0.5, 1.0}), Matrix(), none, none, Vector(), Vector()),
      record(outputs, offset, Matrix(3, 2, 0.0), none, none, Vector(), Vector()),
      record(outputs, offset, Matrix(2, 1, 0.0), none, none, Vector(), Vector()),
      record(outputs, offset, Matrix(), left, update, vec({1, 2}), one),
      record(outputs, offset, Matrix(), left, update, one, Vector()),
      record(outputs, offset, Matrix(), left, sparse(mat({{1, 0}, {0, 1}})), one, one),
      record(outputs, offset, Matrix(), left, sparse(mat({{1}})), one, one),
      record(outputs, offset, Matrix(), none, update, Vector(), Vector()),
      record(outputs, offset, Matrix(), none, none, one, Vector()),
      record(outputs, offset, Matrix(), none, none, Vector(), one),
      record(swapped, offset, Matrix(), none, none, Vector(), Vector()),
  };
  for (std::size_t k = 0; k < refused.size(); ++k)
    EXPECT_EQ("Controversy model data is loaded.", messageOf([&] { loaded(refused[k]); })) << k;
}

TEST(ConstrainedLinearDesign, OutputsOfFinitelyManyValuesAreDescribed) {
  using C = SomeFunction::VariableCausality;
  using V = SomeFunction::VariableVariability;
  // 1 z0 + 3 z1 + 0.5 over the constants 1 and 2; an output without coefficients.
  const Model sum = create(constants(1, {1.0, 2.0}), mat({{1, 3, 0.5}, {0, 0, 0}, {0, 0, -2}}));
  // With both variables constant the output is one too: 1 * 1 + 3 * 2 + 0.5 = 7.5. An output
  // without coefficients is constant at its offset, here 0 and -2, whatever the variables are.
  EXPECT_EQ(V::Constant, sum->variableInfo(C::Output, 0).variability);
  EXPECT_EQ((std::vector<double>{7.5}), testing::values(sum->variableInfo(C::Output, 0).values));
  EXPECT_EQ(V::Constant, sum->variableInfo(C::Output, 1).variability);
  EXPECT_EQ((std::vector<double>{-2.0}), testing::values(sum->variableInfo(C::Output, 2).values));

  const auto z = std::make_shared<Affine>(Vector(3, 0.0), Matrix(3, 2, 1.0));
  z->described = {SomeFunction::VariableInfo::enumeration(C::Output, 0, vec({0, 1, 2})),
                  SomeFunction::VariableInfo::set(C::Output, 1, vec({-1, 1})),
                  SomeFunction::VariableInfo::constant(C::Output, 2, 4.0)};
  const Model m = create(z, mat({{2, 0, 0, 0.5}, {0, 2, 0, 0.5}, {0, 2, 1, 0.5}, {1, 1, 0, 0}}));
  const SomeFunction::VariableInfo e = m->variableInfo(C::Output, 0);
  EXPECT_EQ(V::Enumeration, e.variability);
  // Index and causality must name the design's output, not the explanatory variable from which the
  // list of values was derived.
  EXPECT_EQ(0, e.index);
  EXPECT_EQ(C::Output, e.causality);
  EXPECT_EQ((std::vector<double>{0.5, 2.5, 4.5}), testing::values(e.values));
  EXPECT_EQ((std::vector<double>{-1.5, 2.5}), testing::values(m->variableInfo(C::Output, 1).values));
  EXPECT_EQ(V::Set, m->variableInfo(C::Output, 1).variability);
  EXPECT_EQ((std::vector<double>{2.5, 6.5}), testing::values(m->variableInfo(C::Output, 2).values));
  // Enumeration and set together: a set of every sum.
  EXPECT_EQ(V::Set, m->variableInfo(C::Output, 3).variability);
  // The sums of {0, 1, 2} and {-1, 1} are -1, 0, 1 and 1, 2, 3. The value 1 is reached twice but
  // listed once, and the list ascends.
  EXPECT_EQ((std::vector<double>{-1, 0, 1, 2, 3}), testing::values(m->variableInfo(C::Output, 3).values));
  // The inputs: every input of the explanatory model alike.
  EXPECT_EQ(V::Continuous, m->variableInfo(C::Input, 1).variability);
  EXPECT_EQ(1, m->variableInfo(C::Input, 1).index);

  // A variable the constraints read is continuous whatever it is said to be.
  const Model constrained = create(z, mat({{1, 0, 0, 0}, {0, 0, 1, 0}}), Matrix(), mat({{1, 1, 0}}), vec({1.0}),
                                   mat({{1, 1, 0}}), vec({0.0}));
  EXPECT_EQ(V::Continuous, constrained->variableInfo(C::Output, 0).variability);
  EXPECT_EQ(V::Constant, constrained->variableInfo(C::Output, 1).variability);

  // Sets of more than 2^20 reachable values are not listed.
  Vector many(1100);
  for (int64_t i = 0; i < many.size; ++i) many[i] = static_cast<double>(i);
  const auto big = std::make_shared<Affine>(Vector(2, 0.0), Matrix(2, 1, 1.0));
  big->described = {SomeFunction::VariableInfo::set(C::Output, 0, many),
                    SomeFunction::VariableInfo::set(C::Output, 1, many)};
  // The limit is met by counting combinations: 1100 * 1100 = 1210000 exceeds 2^20 = 1048576,
  // although the integers 0 to 1099 have only 2199 different sums. In the next line z1 has
  // coefficient 0 and does not count, so the 1100 values are listed.
  EXPECT_EQ(V::Continuous, create(big, mat({{1, 1, 0}}))->variableInfo(C::Output, 0).variability);
  EXPECT_EQ(1100, create(big, mat({{1, 0, 0}}))->variableInfo(C::Output, 0).values.size);
}

// An affine model whose error estimates are base + slope * x0 (one per output, or a single
// one when single is set), with the derivative slope by x0 and 0 by the other inputs.
class AffineWithErrors : public Affine, public SomeFunctionWithErrorPrediction {
 public:
  AffineWithErrors(Vector c, Matrix a, std::vector<double> base, std::vector<double> slope, bool single = false)
      : Affine(c, a), predictor_(this, std::move(base), std::move(slope), single) {}
  uint64_t size() const override { return 1; }
  const SomeErrorPredictor& getErrorPredictor(uint64_t) const override { return predictor_; }
  // Copying into the Affine base drops the estimates and keeps the coefficients, fail and
  // described.
  SomeFunction* removeErrorPrediction() const override { return new Affine(*this); }
  SomeFunction* clone() const override { return new AffineWithErrors(*this); }

 private:
  class Predictor : public SomeErrorPredictor, public ErrorPredictorInfo {
   public:
    Predictor(const Affine* owner, std::vector<double> base, std::vector<double> slope, bool single)
        : owner_(owner), base_(std::move(base)), slope_(std::move(slope)), single_(single) {}
    const ErrorPredictorInfo& info() const override { return *this; }
    int64_t sizeX() const override { return owner_->sizeX(); }
    int64_t sizeF() const override { return single_ ? 1 : owner_->sizeF(); }
    // Reads input 0 alone, so incX plays no part. Nothing keeps the estimate from going below
    // zero: base 1 and slope 1 give -2 at x0 = -3, which a test uses to see how the design treats
    // the sign.
    void calc(const double* x, int64_t incX, double* e, int64_t incE, double* g, int64_t ld,
              GradientOutputOrder order) const override {
      for (int64_t k = 0; k < sizeF(); ++k) {
        const std::size_t at = static_cast<std::size_t>(k);
        if (e) e[k * incE] = base_[at] + slope_[at] * x[0];
        for (int64_t i = 0; g && i < sizeX(); ++i)
          (order == GradientFMajor ? g[k * ld + i] : g[i * ld + k]) = i == 0 ? slope_[at] : 0.0;
      }
    }
    const std::string& name() const override { return name_; }
    const std::string& description() const override { return name_; }
    int flags() const override { return single_ ? 0 : kPerOutputEstimates; }

   private:
    const Affine* owner_;
    std::vector<double> base_, slope_;
    bool single_;
    std::string name_ = "affine errors";
  };
  Predictor predictor_;
};

const SomeErrorPredictor& predictorOf(const Model& m) {
  const auto* e = dynamic_cast<const SomeFunctionWithErrorPrediction*>(m.get());
  EXPECT_NE(nullptr, e);
  EXPECT_EQ(1u, e->size());
  return e->getErrorPredictor(0);
}

std::vector<double> errorsAt(const Model& m, std::vector<double> x) {
  std::vector<double> e(static_cast<std::size_t>(m->sizeF()));
  predictorOf(m).calc(x.data(), 1, e.data(), 1, nullptr, 0, GradientFMajor);
  return e;
}

TEST(ConstrainedLinearDesign, AccuracyOfOutputsFromTheExplanatoryErrors) {
  // Outputs 3 z0 + 4 z1, z1, z2 over errors 1 + x0, 1 and NaN.
  const auto z = std::make_shared<AffineWithErrors>(Vector(3, 0.0), Matrix(3, 2, 1.0), std::vector<double>{1, 1, kNaN},
                                                    std::vector<double>{1, 0, 0});
  const Model m = create(z, mat({{3, 4, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}));
  EXPECT_EQ(3, predictorOf(m).sizeF());
  EXPECT_EQ("affine errors", predictorOf(m).info().name());
  std::vector<double> x{0.0, 2.0}, e(3), g(6), gx(6);
  predictorOf(m).calc(x.data(), 1, e.data(), 1, g.data(), 2, GradientFMajor);
  // Independent errors add as squares: sqrt((3 * 1)^2 + (4 * 1)^2) = 5. The NaN estimate belongs
  // to z2, which the first two outputs do not read, so it must spoil the third output and no
  // other.
  EXPECT_EQ(5.0, e[0]);
  EXPECT_EQ(1.0, e[1]);
  EXPECT_TRUE(std::isnan(e[2]));
  // The derivative of the root is 3^2 * e0 * e0' / 5 with e0 = 1 and e0' = 1, hence 9 / 5. By x1
  // it is 0, because no estimate depends on that input.
  EXPECT_DOUBLE_EQ(9.0 / 5.0, g[0]);
  EXPECT_EQ(0.0, g[1]);
  EXPECT_EQ(0.0, g[2]);
  EXPECT_TRUE(std::isnan(g[4]) && std::isnan(g[5]));
  predictorOf(m).calc(x.data(), 1, nullptr, 0, gx.data(), 3, GradientXMajor);
  EXPECT_DOUBLE_EQ(9.0 / 5.0, gx[0]);
  EXPECT_EQ(0.0, gx[3]);
  EXPECT_TRUE(std::isnan(gx[2]) && std::isnan(gx[5]));
  // A negative estimate comes back positive; a zero one with zero derivatives keeps them.
  const Model identity3 = create(z, mat({{1, 0, 0, 0}, {0, 1, 0, 0}}));
  EXPECT_EQ((std::vector<double>{2.0, 1.0}), errorsAt(identity3, {-3.0, 0.0}));
  std::vector<double> g0(4);
  predictorOf(identity3).calc(std::vector<double>{-1.0, 0.0}.data(), 1, nullptr, 0, g0.data(), 2, GradientFMajor);
  // At x0 = -1 the estimate is 1 - 1 = 0, and dividing by the root would give 0 / 0. The gradient
  // has to be 0 there instead of NaN.
  EXPECT_EQ(0.0, g0[0]);
  // Nothing asked, nothing evaluated; no predictor, no estimates.
  predictorOf(m).calc(x.data(), 1, nullptr, 0, nullptr, 0, GradientFMajor);
  const Model plain = create(identity(2), mat({{1, 1, 0}}));
  EXPECT_EQ(nullptr, dynamic_cast<const SomeFunctionWithErrorPrediction*>(plain.get()));
  EXPECT_EQ("This model does not support accuracy evaluation.",
            messageOf([&] { design(plain).errorPrediction(x.data(), 1, e.data(), 1, nullptr, 0, GradientFMajor); }));
  EXPECT_EQ("NULL pointer to the input vector given.",
            messageOf([&] { design(m).errorPrediction(nullptr, 1, e.data(), 1, nullptr, 0, GradientFMajor); }));
  // Without its error prediction the design has none either.
  const Model without(design(m).removeErrorPrediction());
  EXPECT_EQ(nullptr, dynamic_cast<const SomeFunctionWithErrorPrediction*>(without.get()));
  EXPECT_EQ((std::vector<double>{7.0, 1.0, 1.0}), values(*without, {1.0, 0.0}));
}

TEST(ConstrainedLinearDesign, ViolatedConstraintsWidenTheEstimates) {
  // z = x with errors 1 and 1; z0 + z1 = 1 moving both by half: the squared coupling is
  // 0.25 everywhere, so a violated constraint makes each variance 1 + 0.5.
  const auto z = std::make_shared<AffineWithErrors>(Vector(2, 0.0), mat({{1, 0}, {0, 1}}), std::vector<double>{1, 1},
                                                    std::vector<double>{0, 0});
  const Model m =
      create(z, mat({{1, 0, 0}, {1, 1, 0}}), Matrix(), mat({{1, 1}}), vec({1.0}), mat({{0.5, 0.5}}), vec({0.0}));
  // The variance of each value is 1 + 0.25 * 1 + 0.25 * 1 = 1.5. The first output reads one value
  // and gets sqrt(1.5); the second adds two and gets sqrt(3). At (0.5, 0.5) below the constraint
  // already holds, the coupling is not added and the estimates are 1 and sqrt(2).
  EXPECT_EQ((std::vector<double>{std::sqrt(1.5), std::sqrt(3.0)}), errorsAt(m, {0.25, 0.25}));
  EXPECT_EQ((std::vector<double>{1.0, std::sqrt(2.0)}), errorsAt(m, {0.5, 0.5}));
  // A single explanatory estimate serves every explanatory value; the design still
  // estimates each output.
  const auto one = std::make_shared<AffineWithErrors>(Vector(2, 0.0), mat({{1, 0}, {0, 1}}), std::vector<double>{2},
                                                      std::vector<double>{0}, true);
  const Model shared = create(one, mat({{3, 4, 0}, {1, 0, 0}}));
  EXPECT_EQ(2, predictorOf(shared).sizeF());
  // The single estimate 2 is used for both variables: sqrt((3 * 2)^2 + (4 * 2)^2) = 10 for the
  // first output and 1 * 2 = 2 for the second.
  EXPECT_EQ((std::vector<double>{10.0, 2.0}), errorsAt(shared, {0.0, 0.0}));
}

// Keeps the entries as given, including zero and NaN coefficients, so the text functions can be
// tested on terms they have to leave out.
linalg::SparseVector terms(std::vector<std::pair<int64_t, double>> entries) {
  linalg::SparseVector v;
  v.values = Vector(static_cast<int64_t>(entries.size()));
  v.indices = linalg::IndexVector(static_cast<int64_t>(entries.size()));
  for (std::size_t k = 0; k < entries.size(); ++k) {
    v.indices[static_cast<int64_t>(k)] = entries[k].first;
    v.values[static_cast<int64_t>(k)] = entries[k].second;
  }
  return v;
}

TEST(ConstrainedLinearDesign, LinearExpressionTexts) {
  using D = ConstrainedLinearDesign;
  const linalg::SparseVector row = terms({{2, 1.0}, {5, -1.0}, {7, 0.5}});
  struct Case {
    linalg::SparseVector terms;
    int64_t offset;
    double constant, multiplier;
    std::string text;
  };
  // The multiplier scales the terms but not the constant: with -1 the constant stays 3 while the
  // signs of the terms turn. A zero constant is written only when there is nothing else,
  // coefficients of exactly 1 or -1 shrink to a sign, and zero or NaN coefficients vanish, though
  // a NaN constant is kept. The offset is added to the index, 3 + 12 = 15. The double just above 1
  // is not taken for 1 and keeps all its digits.
  const std::vector<Case> cases = {
      {row, 0, 3.0, -1.0, "3.-Z[2]+Z[5]-0.5*Z[7]"},
      {row, 0, 0.0, 1.0, "Z[2]-Z[5]+0.5*Z[7]"},
      {terms({}), 0, 0.0, 1.0, "0."},
      {terms({}), 0, 2.0, 1.0, "2."},
      {terms({{1, 0.0}, {2, kNaN}}), 0, 0.0, 1.0, "0."},
      {terms({{3, 1.0}}), 12, 0.0, 1.0, "Z[15]"},
      {terms({{0, 1.0000000000000002}}), 0, kNaN, 1.0, "NAN+1.0000000000000002*Z[0]"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.text, D::linearExpressionText(c.terms, "Z", c.offset, c.constant, c.multiplier));
  EXPECT_EQ("A[15]", D::linearExpressionText(terms({{3, 1.0}}), "A", 12, 0.0, 1.0));
  const codegen::CSharpCodeGenerator generator("M", nullptr);
  EXPECT_EQ("dZdX[4][3]", D::linearExpressionCSharpText(generator, terms({{4, 1.0}}), "dZdX", "[3]", 0.0, 1.0));
  EXPECT_EQ(generator.formatDouble(0.0), D::linearExpressionCSharpText(generator, terms({}), "Z", "", 0.0, 1.0));
  // The generator writes the minus of -0.5 itself, so no separate sign goes in front of that
  // coefficient.
  EXPECT_EQ(generator.formatDouble(3.0) + "-Z[2]+Z[5]" + generator.formatDouble(-0.5) + "*Z[7]",
            D::linearExpressionCSharpText(generator, row, "Z", "", 3.0, -1.0));
}

// An affine model that records the factors it is smoothed with.
class SmoothAffine : public Affine, public StaticallySmoothableFunction {
 public:
  SmoothAffine(Vector c, Matrix a) : Affine(c, a) {}
  // Held by shared pointer so that every copy writes to the same matrix. The test can then read
  // through z what reached the inner model, even if the design passed the request to a clone.
  std::shared_ptr<Matrix> seen = std::make_shared<Matrix>();
  bool smoothed = false;
  SomeFunction* createSmoothClone(const Matrix& factors, bool) const override {
    *seen = factors.clone();
    auto* copy = new SmoothAffine(*this);
    copy->smoothed = true;
    return copy;
  }
  bool isSmoothed() const override { return smoothed; }
  SomeFunction* stripSmoothingInterface() const override { return new Affine(*this); }
  SomeFunction* clone() const override { return new SmoothAffine(*this); }
};

TEST(ConstrainedLinearDesign, SmoothingReachesTheExplanatoryModel) {
  const auto z = std::make_shared<SmoothAffine>(Vector(2, 0.0), mat({{1, 0, 0}, {0, 1, 0}}));
  // Outputs 2 z0 and z1: each explanatory variable gets its output's factor back.
  const Model m = create(z, mat({{2, 0, 0}, {0, 1, 0}}));
  const auto* smooth = dynamic_cast<const StaticallySmoothableFunction*>(m.get());
  ASSERT_NE(nullptr, smooth);
  EXPECT_EQ(nullptr, dynamic_cast<const SomeFunctionWithErrorPrediction*>(m.get()));
  EXPECT_FALSE(smooth->isSmoothed());
  // One row per output and a single column, so each output has one factor for every input. The
  // scale 2 of the first output must not change its factor: z0 gets 0.6 back, up to rounding.
  const Model outputMajor(smooth->createSmoothClone(mat({{0.6}, {0.8}}), true));
  ASSERT_EQ(2, z->seen->rows);
  ASSERT_EQ(1, z->seen->cols);
  EXPECT_NEAR(0.6, (*z->seen)(0, 0), 1e-15);
  EXPECT_NEAR(0.8, (*z->seen)(1, 0), 1e-15);
  EXPECT_TRUE(dynamic_cast<const StaticallySmoothableFunction*>(outputMajor.get())->isSmoothed());
  // In this layout the rows are the three inputs and the columns the outputs, and the inner model
  // must receive the same layout: entry (2, 1) is input 2 for variable 1.
  const Model inputMajor(smooth->createSmoothClone(mat({{0.6, 0.8}, {0.6, 0.8}, {0.6, 0.8}}), false));
  ASSERT_EQ(3, z->seen->rows);
  EXPECT_NEAR(0.8, (*z->seen)(2, 1), 1e-15);
  // Factors shared by every output go down as they are.
  const Model shared(smooth->createSmoothClone(mat({{0.1, 0.2, 0.3}}), true));
  EXPECT_EQ((testing::Rows{{0.1, 0.2, 0.3}}), testing::rowsOf(*z->seen));
  // Factors outside [0, 1] are refused before the explanatory model is asked.
  EXPECT_THROW(Model(smooth->createSmoothClone(mat({{2.0}}), true)), ::qv::toolbox::exception::WrongArgumentException);
  const Model stripped(smooth->stripSmoothingInterface());
  EXPECT_EQ(nullptr, dynamic_cast<const StaticallySmoothableFunction*>(stripped.get()));
  EXPECT_EQ((std::vector<double>{1.0, 0.25}), values(*stripped, {0.5, 0.25, 0.0}));
}

// z = c + A x; splits into the models of chosen rows.
class Splittable : public Affine, public DissolvableFunction {
 public:
  // Affine keeps its coefficients private, so they are held a second time here for picking rows
  // out of them.
  Splittable(Vector c, Matrix a) : Affine(c, a), c_(c), a_(a) {}
  SomeFunction* clone() const override { return new Splittable(*this); }
  std::vector<Shared> decomposeModelOutputs(const std::vector<int64_t>& outputs, bool grouped) const override {
    ++splits;
    std::vector<Shared> parts;
    // Grouped, one part takes the outputs in the order asked for; otherwise each output gets a
    // part of its own. An empty grouped request makes the chunk 0, but the loop then has nothing
    // to visit and never runs, so it cannot spin on a zero step.
    const std::size_t chunk = grouped ? outputs.size() : 1;
    for (std::size_t s = 0; s < outputs.size(); s += chunk) {
      Matrix a(static_cast<int64_t>(chunk), a_.cols);
      Vector c(static_cast<int64_t>(chunk));
      for (std::size_t k = 0; k < chunk; ++k) {
        const int64_t o = outputs[s + k];
        c[static_cast<int64_t>(k)] = c_[o];
        for (int64_t j = 0; j < a_.cols; ++j) a(static_cast<int64_t>(k), j) = a_(o, j);
      }
      parts.push_back(std::make_shared<Splittable>(c, a));
    }
    return parts;
  }
  // Counts the requests to split, and is mutable because splitting is const. The test reads it
  // from z itself, so it notices only calls that reach this very object.
  mutable int splits = 0;

 private:
  Vector c_;
  Matrix a_;
};

// Four explanatory variables over two inputs.
std::shared_ptr<Splittable> fourVariables() {
  return std::make_shared<Splittable>(vec({0.1, 0.4, 0.2, -0.1}),
                                      mat({{1.0, 0.5}, {-0.4, 1.2}, {0.3, -0.8}, {0.6, 0.2}}));
}

const DissolvableFunction& dissolvable(const Model& m) { return dynamic_cast<const DissolvableFunction&>(*m); }

TEST(ConstrainedLinearDesignParts, OutputIndicesAreChecked) {
  const Model m = create(fourVariables(), mat({{2, 0, 0, 0, 0}, {0, 3, 0, 0, 1}}));
  EXPECT_TRUE(dissolvable(m).decomposeModelOutputs({}, true).empty());
  EXPECT_EQ("Output index 2 is out of [0, 2) bounds", messageOf([&] {
              dissolvable(m).decomposeModelOutputs({0, 2}, true);
            }));
  EXPECT_EQ("Output index -1 is out of [0, 2) bounds",
            messageOf([&] { dissolvable(m).decomposeModelOutputs({-1}, false); }));
}

TEST(ConstrainedLinearDesignParts, CopiedOutputsComeFromTheExplanatoryModel) {
  const auto z = fourVariables();
  // Every output copies a variable; z3 is bounded, so output 3 is more than a copy, and in
  // the second design z3 takes part in a constraint.
  const Model m = create(z, mat({{1, 0, 0, 0, 0}, {0, 1, 0, 0, 0}, {0, 0, 1, 0, 0}, {0, 0, 0, 1, 0}}),
                         mat({{-kInf, -kInf, -kInf, 0.0}, {kInf, kInf, kInf, kInf}}));
  const Model constrained = create(z, mat({{1, 0, 0, 0, 0}, {0, 1, 0, 0, 0}, {0, 0, 0, 1, 0}}), Matrix(),
                                   mat({{0, 0, 1, 1}}), vec({1.0}), mat({{0, 0, 1, 0}}), vec({0.0}));
  const std::vector<Shared> whole = dissolvable(m).decomposeModelOutputs({0, 1, 2}, true);
  ASSERT_EQ(1u, whole.size());
  // Outputs 0 to 2 copy free variables but not all of the model's: the model's own part.
  EXPECT_NE(z, whole[0]);
  // Bounds that are all infinite still make the factory build a design, though they restrict
  // nothing. Asked for all four variables in their own order, that design can hand back the shared
  // explanatory model itself, which the pointer comparison below confirms.
  const Model plain = create(z, mat({{1, 0, 0, 0, 0}, {0, 1, 0, 0, 0}, {0, 0, 1, 0, 0}, {0, 0, 0, 1, 0}}),
                             mat({{-kInf, -kInf, -kInf, -kInf}, {kInf, kInf, kInf, kInf}}));
  const std::vector<Shared> itself = dissolvable(plain).decomposeModelOutputs({0, 1, 2, 3}, true);
  ASSERT_EQ(1u, itself.size());
  EXPECT_EQ(z, itself[0]);
  const int before = z->splits;
  const std::vector<Shared> swapped = dissolvable(constrained).decomposeModelOutputs({1, 0}, false);
  // Both outputs must come from one request to the explanatory model, not one request each. The
  // parts follow the order asked for, so part 0 is output 1 and part 1 is output 0.
  EXPECT_EQ(before + 1, z->splits);
  ASSERT_EQ(2u, swapped.size());
  EXPECT_EQ(values(*constrained, {0.3, -0.2})[1], values(*swapped[0], {0.3, -0.2})[0]);
  EXPECT_EQ(values(*constrained, {0.3, -0.2})[0], values(*swapped[1], {0.3, -0.2})[0]);
}

TEST(ConstrainedLinearDesignParts, EachPartCarriesTheVariablesAndConstraintsItNeeds) {
  const auto z = fourVariables();
  // y0 = 2 z0, y1 = 3 z1 + 1, y2 = z3 tied to the bounded z2 by z2 + z3 = 1, y3 = 0.5 (no
  // variable); z0 and z1 are tied by z0 - z1 = 0.2.
  const Model m =
      create(z, mat({{2, 0, 0, 0, 0}, {0, 3, 0, 0, 1}, {0, 0, 0, 1, 0}, {0, 0, 0, 0, 0.5}}),
             mat({{-kInf, -kInf, -1.0, -kInf}, {kInf, kInf, 0.8, kInf}}), mat({{1, -1, 0, 0}, {0, 0, 1, 1}}),
             vec({0.2, 1.0}), mat({{0.5, -0.5, 0, 0}, {0, 0, 0.5, 0.5}}), vec({1e-14, 1e-14}));
  const std::vector<Shared> parts = dissolvable(m).decomposeModelOutputs({0, 1, 2, 3}, false);
  ASSERT_EQ(4u, parts.size());
  for (const std::vector<double>& x : std::vector<std::vector<double>>{{0.3, -0.2}, {-1.0, 2.0}, {2.5, 0.7}}) {
    const std::vector<double> whole = values(*m, x);
    // A tolerance is needed because a part repeats the correction with fewer variables and
    // constraints, so its rounding and its stopping point within the threshold 1e-14 may differ
    // from the whole design's.
    for (std::size_t k = 0; k < 4; ++k) EXPECT_NEAR(whole[k], values(*parts[k], x)[0], 1e-13) << k;
  }
  // y0 and y1 read z0 and z1 through their constraint; y2 reads z2 and z3 with the bound of z2.
  const auto* first = dynamic_cast<const ConstrainedLinearDesign*>(parts[0].get());
  ASSERT_NE(nullptr, first);
  // Output 0 reads z0 alone, but the constraint moves z0 by an amount that depends on z1, so both
  // variables and that one constraint must go with the part.
  EXPECT_EQ(2, first->explanatoryModel()->sizeF());
  EXPECT_EQ(1, first->constraints().leftSide.rows);
  EXPECT_EQ(0, first->explanatoryBounds().rows);  // both bounds infinite: dropped
  const auto* third = dynamic_cast<const ConstrainedLinearDesign*>(parts[2].get());
  ASSERT_NE(nullptr, third);
  EXPECT_EQ(2, third->explanatoryModel()->sizeF());
  EXPECT_EQ(2, third->explanatoryBounds().rows);
  // Variables are numbered afresh inside a part: z2 of the whole design is column 0 here, and its
  // upper bound 0.8 has moved with it.
  EXPECT_DOUBLE_EQ(0.8, third->explanatoryBounds()(1, 0));
  EXPECT_EQ(nullptr, dynamic_cast<const ConstrainedLinearDesign*>(parts[3].get()));
  EXPECT_EQ((std::vector<double>{0.5}), values(*parts[3], {9.0, -9.0}));
  // Two outputs in one model.
  const std::vector<Shared> joint = dissolvable(m).decomposeModelOutputs({3, 0}, true);
  ASSERT_EQ(1u, joint.size());
  EXPECT_EQ((std::vector<double>{0.5, values(*m, {0.3, -0.2})[0]}), values(*joint[0], {0.3, -0.2}));
}

TEST(ConstrainedLinearDesignParts, ChainedConstraintsAreFollowed) {
  const auto z = fourVariables();
  // y reads z0 only; z0 is tied to z1, and z1 to z2.
  const Model m = create(z, mat({{1, 0, 0, 0, 0.5}, {0, 0, 0, 1, 0}}), Matrix(), mat({{1, 1, 0, 0}, {0, 1, -1, 0}}),
                         vec({1.0, 0.0}), mat({{0.5, 0.5, 0, 0}, {0, 0.5, -0.5, 0}}), vec({1e-14, 1e-14}));
  const std::vector<Shared> parts = dissolvable(m).decomposeModelOutputs({0}, false);
  ASSERT_EQ(1u, parts.size());
  const auto* part = dynamic_cast<const ConstrainedLinearDesign*>(parts[0].get());
  ASSERT_NE(nullptr, part);
  // Following the constraints from z0 brings in z1 and then z2, which changes z0 through z1.
  // Stopping after the first link would give another value; z3 is in no constraint and stays out.
  EXPECT_EQ(3, part->explanatoryModel()->sizeF());
  EXPECT_EQ(2, part->constraints().leftSide.rows);
  EXPECT_NEAR(values(*m, {0.4, 0.1})[0], values(*part, {0.4, 0.1})[0], 1e-13);
}

TEST(ConstrainedLinearDesignParts, ParametersCarryTheConstraintsBoundsAndOutputMap) {
  // Outputs z0, z1 and z0 + z1 + 5 over two variables: the third output depends on the
  // others; z0 + z1 = 1 and z1 <= 2 hold for the explanatory variables.
  const auto z = std::make_shared<Splittable>(vec({0.0, 0.0}), mat({{1.0, 0.0}, {0.0, 1.0}}));
  const Model m = create(z, mat({{1, 0, 0}, {0, 1, 0}, {1, 1, 5}}), mat({{-kInf, -kInf}, {kInf, 2.0}}), mat({{1, 1}}),
                         vec({1.0}), mat({{0.5, 0.5}}), vec({0.0}));
  const auto& d = dynamic_cast<const ConstrainedLinearDesign&>(*m);
  const std::unique_ptr<GeneralModelParameters> record = d.createParametersCollection();
  ASSERT_NE(nullptr, record);
  EXPECT_EQ(2, record->sizeX);
  EXPECT_EQ(3, record->sizeF);
  ASSERT_NE(nullptr, record->outputConstraints);
  const std::optional<Matrix> bounds = record->value("/OutputConstraints.Bounds");
  ASSERT_TRUE(bounds.has_value());
  // The equality, the box of both variables and the dependent output, in this order.
  EXPECT_EQ((testing::Rows{{1.0, -kInf, -kInf, 5.0}, {1.0, kInf, 2.0, 5.0}}), testing::rowsOf(*bounds));
  // Without constraints and bounds only the dependent output is constrained.
  const Model free = create(z, mat({{1, 0, 0}, {0, 1, 0}, {1, 1, 5}}));
  const std::unique_ptr<GeneralModelParameters> plain =
      dynamic_cast<const ConstrainedLinearDesign&>(*free).createParametersCollection();
  ASSERT_NE(nullptr, plain);
  EXPECT_EQ((testing::Rows{{5.0}, {5.0}}), testing::rowsOf(*plain->value("/OutputConstraints.Bounds")));
  std::set<std::string> names;
  dynamic_cast<const SomeFunctionParameters&>(*free).listParameters(names);
  EXPECT_EQ(1u, names.count("/OutputConstraints.Weights"));
}

}  // namespace
}  // namespace model
}  // namespace k4core
}  // namespace qv
