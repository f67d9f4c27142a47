// The regressors functions of HDA models (sigmoid, linear and radial basis functions and
// the response-surface design matrix): values against the formulas, gradients and
// Hessians against central differences, parameter Jacobians, variable descriptions, output
// selection, joining, random creation and the refusals.

#include "linalg/Exceptions.h"
#include "tarn/hda/HdaTestSupport.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <boost/format.hpp>

#include <cstring>
#include <deque>
#include <limits>
#include <random>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace HDA2 {
namespace {

using namespace testing;
namespace ex = ::qv::toolbox::exception;
using Causality = SomeFunction::VariableCausality;
using Kind = SomeFunction::VariableVariability;

// Used by the bit-for-bit test of design values, whose points include infinite inputs.
const double kInf = std::numeric_limits<double>::infinity();

// Stricter than == in one way and looser in another: 0.0 and -0.0 differ here, while two NaNs of
// equal payload match.
bool identicalBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// True for an input listed as categorical. Differences in such an input mean nothing, so the
// gradient test expects NaN there and the Hessian test leaves its rows and columns out.
bool isSkipped(const RegressorCase& c, int64_t j) {
  for (int64_t s : c.categorical)
    if (s == j) return true;
  return false;
}

// Runs each regressor case through calc twice, once per gradient layout, with padded strides
// everywhere. The -99 fill makes a write into a gap, or a read at the wrong stride, show up as a
// wrong number.
TEST(Regressors, ValuesAndGradientsInBothLayouts) {
  for (const RegressorCase& c : regressorCases()) {
    SCOPED_TRACE(c.name);
    const SomeFunction& f = *c.function;
    const int64_t n = f.sizeX(), m = f.sizeF();
    // The point with stride 2 and the values with stride 3.
    Values x(static_cast<std::size_t>(2 * n), -99.0), v(static_cast<std::size_t>(3 * m), -99.0);
    for (int64_t j = 0; j < n; ++j) x[static_cast<std::size_t>(2 * j)] = c.point[static_cast<std::size_t>(j)];
    // Both leading dimensions exceed the row length, by one and by two, so code that packs rows
    // tightly puts element (i, j) in the wrong place.
    const int64_t ldF = n + 1, ldX = m + 2;
    Values gF(static_cast<std::size_t>(m * ldF), -99.0), gX(static_cast<std::size_t>(n * ldX), -99.0);
    ASSERT_TRUE(f.calc(x.data(), 2, v.data(), 3, gF.data(), ldF, GradientFMajor));
    // The values pointer is null here: a gradient can be asked for without the values.
    ASSERT_TRUE(f.calc(x.data(), 2, nullptr, 0, gX.data(), ldX, GradientXMajor));
    const Values want = c.expected(c.point);
    const Matrix numeric = centralGradient(f, c.point, c.categorical);
    for (int64_t i = 0; i < m; ++i) {
      EXPECT_TRUE(close(want[static_cast<std::size_t>(i)], v[static_cast<std::size_t>(3 * i)], 1e-14)) << i;
      for (int64_t j = 0; j < n; ++j) {
        const double g = gF[static_cast<std::size_t>(i * ldF + j)];
        // The tolerance is 0, so both layouts must hold the same number. EXPECT_EQ could not be
        // used, since at a categorical input both are NaN and NaN never equals itself.
        EXPECT_TRUE(close(g, gX[static_cast<std::size_t>(j * ldX + i)], 0.0)) << i << " " << j;
        if (isSkipped(c, j))
          EXPECT_TRUE(std::isnan(g)) << i << " " << j;
        else
          EXPECT_TRUE(close(numeric(i, j), g, 1e-7)) << i << " " << j;
      }
      // Beyond the rows nothing is written.
      EXPECT_EQ(-99.0, gF[static_cast<std::size_t>(i * ldF + n)]);
    }
    // Slot 1 lies in the gap between output 0 at v[0] and output 1 at v[3].
    EXPECT_EQ(-99.0, v[1]);
    // With neither values nor gradient asked for, the call still succeeds.
    EXPECT_TRUE(f.calc(c.point.data(), 1, nullptr, 0, nullptr, 0, GradientFMajor));
    EXPECT_THROW(f.calc(nullptr, 1, v.data(), 1, nullptr, 0, GradientFMajor), ex::NullPointerException);
    // An unknown layout is refused when a gradient is asked for, after the values.
    std::fill(v.begin(), v.end(), -1.0);
    // Written out as try and catch rather than EXPECT_THROW because the name attached to the
    // exception is checked too.
    try {
      f.calc(c.point.data(), 1, v.data(), 1, gF.data(), ldF, static_cast<GradientOutputOrder>(7));
      ADD_FAILURE() << "layout 7 accepted";
    } catch (const ex::UnknownEnumerator& e) {
      EXPECT_EQ("gradient matrix order", ex::attachedOrEmpty<ex::TagName>(e));
    }
    // v was refilled with -1 before the refused call, so finding the expected value in v[0] shows
    // that the values were written before the throw. Cases with "design" in their name are exempt
    // from this order.
    if (c.name.find("design") == std::string::npos) {
      EXPECT_TRUE(close(want[0], v[0], 1e-14));
    }
    // Without a gradient buffer the layout is not looked at, and the same value 7 passes.
    EXPECT_TRUE(f.calc(c.point.data(), 1, v.data(), 1, nullptr, 0, static_cast<GradientOutputOrder>(7)));
  }
}

// Compares the full Hessian with differences of the analytic gradient, then the triangular and
// diagonal modes with the full one. An error in the gradient would therefore show here as well.
TEST(Regressors, HessiansInEveryMode) {
  for (const RegressorCase& c : regressorCases()) {
    SCOPED_TRACE(c.name);
    const auto& h = dynamic_cast<const SomeFunctionHessian&>(*c.function);
    // Element (a, b) of output i sits at i * block + a * ld + b. With three inputs ld is 4 and
    // block 15, which leaves one spare slot per row and three more after each output's matrix.
    const int64_t n = c.function->sizeX(), m = c.function->sizeF(), ld = n + 1, block = n * ld + 3;
    // Each mode gets a fresh buffer of -99, so the elements a mode leaves alone can be told from
    // those it sets.
    const auto run = [&](HessianCalculationMode mode, int64_t rowStride) {
      Values H(static_cast<std::size_t>(m * block), -99.0);
      h.calculateHessian(mode, c.point.data(), 1, H.data(), block, rowStride);
      return H;
    };
    const Values full = run(HessianFull, ld), lower = run(HessianLower, ld), upper = run(HessianUpper, ld);
    // In this mode the diagonal is packed: element a of output i is at i * block + a, and the row
    // stride of 0 plays no part in finding it.
    const Values diagonal = run(HessianDiagonal, 0);
    // Central differences of the analytic gradient.
    const double step = 1e-6;
    // One pair of gradients, shifted up and down in input a, yields row a of the Hessians of all m
    // outputs at once.
    for (int64_t a = 0; a < n; ++a) {
      if (isSkipped(c, a)) continue;
      Values up = c.point, down = c.point;
      up[static_cast<std::size_t>(a)] += step;
      down[static_cast<std::size_t>(a)] -= step;
      Matrix gu(m, n), gd(m, n);
      c.function->calc(up.data(), 1, nullptr, 0, gu.data, gu.ld, GradientFMajor);
      c.function->calc(down.data(), 1, nullptr, 0, gd.data, gd.ld, GradientFMajor);
      for (int64_t i = 0; i < m; ++i)
        for (int64_t b = 0; b < n; ++b) {
          if (isSkipped(c, b)) continue;
          const double want = (gu(i, b) - gd(i, b)) / (2 * step);
          const std::size_t at = static_cast<std::size_t>(i * block + a * ld + b);
          EXPECT_TRUE(close(want, full[at], 1e-6)) << i << " " << a << " " << b;
          // The symmetry of the full matrix is exact, not merely within a tolerance.
          EXPECT_EQ(full[at], full[static_cast<std::size_t>(i * block + b * ld + a)]);
          // The triangles compute their products in their own order.
          EXPECT_TRUE(close(b <= a ? full[at] : -99.0, lower[at], 1e-15));
          // Outside its triangle a mode must leave the -99 fill in place. The diagonal, where a
          // equals b, belongs to both triangles.
          EXPECT_TRUE(close(b >= a ? full[at] : -99.0, upper[at], 1e-15));
        }
    }
    // Categorical inputs are not skipped in this loop, and EXPECT_EQ fails on NaN, so their
    // diagonal second derivatives must be numbers although their first derivatives are NaN.
    for (int64_t i = 0; i < m; ++i) {
      for (int64_t a = 0; a < n; ++a)
        EXPECT_EQ(full[static_cast<std::size_t>(i * block + a * ld + a)],
                  diagonal[static_cast<std::size_t>(i * block + a)]);
      // The slot just after the n packed elements stays untouched.
      EXPECT_EQ(-99.0, diagonal[static_cast<std::size_t>(i * block + n)]);
    }
    Values H(static_cast<std::size_t>(m * block));
    EXPECT_THROW(h.calculateHessian(HessianFull, nullptr, 1, H.data(), block, ld), ex::NullPointerException);
    EXPECT_THROW(h.calculateHessian(HessianFull, c.point.data(), 1, nullptr, block, ld), ex::NullPointerException);
    EXPECT_THROW(h.calculateHessian(static_cast<HessianCalculationMode>(5), c.point.data(), 1, H.data(), block, ld),
                 ex::WrongArgumentException);
  }
}

// Checks the derivatives by the parameters in three ways: against central differences, between the
// two layouts, and with the outputs supplied by the caller. It then checks that reading and
// writing the parameters are inverse to each other.
TEST(Regressors, ParameterJacobiansOfTheTunableCollections) {
  for (RegressorCase c : {sigmoidCase(), rbfCase()}) {
    SCOPED_TRACE(c.name);
    auto& t = dynamic_cast<SomeFunctionTunableParameters&>(*c.function);
    const int64_t p = t.tunableParametersCount(), m = c.function->sizeF();
    const Matrix numeric = centralParametersJacobian(*c.function, c.point);
    // The row layout has one row per output, the column layout one row per parameter, hence the
    // swapped sizes.
    DenseTarget rows(m, p), columns(p, m), offered(m, p);
    t.calculateParametersJacobian(c.point.data(), 1, rows, GradientFMajor, nullptr, 0);
    t.calculateParametersJacobian(c.point.data(), 1, columns, GradientXMajor, nullptr, 0);
    Values f(static_cast<std::size_t>(m));
    c.function->calc(c.point.data(), 1, f.data(), 1, nullptr, 0, GradientFMajor);
    // The last two arguments pass outputs already calculated at this point, with their stride; the
    // calls above pass null. The offered values may change the result only by rounding, hence
    // 1e-15 instead of equality.
    t.calculateParametersJacobian(c.point.data(), 1, offered, GradientFMajor, f.data(), 1);
    for (int64_t i = 0; i < m; ++i)
      for (int64_t k = 0; k < p; ++k) {
        EXPECT_TRUE(close(numeric(i, k), rows.m(i, k), 1e-7)) << i << " " << k;
        EXPECT_EQ(rows.m(i, k), columns.m(k, i));
        EXPECT_TRUE(close(rows.m(i, k), offered.m(i, k), 1e-15));
      }
    EXPECT_THROW(t.calculateParametersJacobian(nullptr, 1, rows, GradientFMajor, nullptr, 0), ex::NullPointerException);
    // Reading and writing back leaves the values bit for bit; a stride is honoured.
    Values params(static_cast<std::size_t>(2 * p), -1.0), before(f), after(static_cast<std::size_t>(m));
    // At stride 2 the parameters occupy the even slots and the odd ones keep their -1, which the
    // check of params[1] relies on. Writing back must use the same stride, or fill values would
    // become parameters.
    t.readAllParameters(params.data(), 2);
    t.writeAllParameters(params.data(), 2);
    c.function->calc(c.point.data(), 1, after.data(), 1, nullptr, 0, GradientFMajor);
    EXPECT_EQ(before, after);
    EXPECT_EQ(-1.0, params[1]);
    EXPECT_THROW(t.readAllParameters(nullptr, 1), ex::NullPointerException);
    EXPECT_THROW(t.writeAllParameters(nullptr, 1), ex::NullPointerException);
  }
  // The layouts: per sigmoid its weights then its bias; the centres then the widths.
  const RegressorCase s = sigmoidCase(), r = rbfCase();
  // readAllParameters gets no buffer size, so 9 and 8 have to match the parameter counts of the
  // two cases. Adding a sigmoid or a kernel to a case means changing them.
  Values ps(9), pr(8);
  dynamic_cast<const SomeFunctionTunableParameters&>(*s.function).readAllParameters(ps.data(), 1);
  dynamic_cast<const SomeFunctionTunableParameters&>(*r.function).readAllParameters(pr.data(), 1);
  EXPECT_EQ(Values({0.5, -1.25, 0.1, 0.0, 0.75, -0.4, -0.3, 0.2, 0.0}), ps);
  EXPECT_EQ(Values({0.0, 1.0, -0.5, 0.4, 0.4, 0.4, 0.8, 1.3}), pr);
}

// Selection takes a count and a list of output indices and returns a new function, which the
// caller owns. The clone checks are here too because both must work independently of the source.
TEST(Regressors, OutputSelection) {
  for (const RegressorCase& c : regressorCases()) {
    SCOPED_TRACE(c.name);
    const auto& r = dynamic_cast<const RearrangableOutputs&>(*c.function);
    const int64_t m = c.function->sizeF();
    EXPECT_EQ(m, r.outputsCount());
    const int64_t all[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    // Selecting m outputs is refused in the same way as selecting none, even though all the
    // indices would be valid.
    EXPECT_THROW(r.rearrangeOutputs(m, all), linalg::IndexOutOfBounds);
    EXPECT_THROW(r.rearrangeOutputs(0, all), linalg::IndexOutOfBounds);
    EXPECT_THROW(r.rearrangeOutputs(1, nullptr), ex::NullPointerException);
    // Output indices run from 0 to m - 1, so m is the first one outside.
    const int64_t outside[1] = {m};
    EXPECT_THROW(r.rearrangeOutputs(1, outside), linalg::IndexOutOfBounds);
    // The last output is listed twice: repeated indices are allowed, and each copy must return the
    // same value.
    const int64_t picked[2] = {m - 1, m - 1};
    // The count has to stay below m, so a function with two outputs gets one pick and larger ones
    // get two.
    const std::unique_ptr<SomeFunction> two(r.rearrangeOutputs(2 < m ? 2 : 1, picked));
    const Values want = c.expected(c.point);
    Values v(2);
    ASSERT_TRUE(two->calc(c.point.data(), 1, v.data(), 1, nullptr, 0, GradientFMajor));
    for (int64_t i = 0; i < two->sizeF(); ++i)
      EXPECT_TRUE(close(want[static_cast<std::size_t>(m - 1)], v[static_cast<std::size_t>(i)], 1e-14));
    EXPECT_EQ(c.function->sizeX(), two->sizeX());
    // A clone answers alike and keeps nothing of the original.
    const std::unique_ptr<SomeFunction> copy(c.function->clone());
    Values a(static_cast<std::size_t>(m)), b(a.size());
    c.function->calc(c.point.data(), 1, a.data(), 1, nullptr, 0, GradientFMajor);
    copy->calc(c.point.data(), 1, b.data(), 1, nullptr, 0, GradientFMajor);
    EXPECT_EQ(a, b);
  }
  // The parameters of a clone are its own.
  const RegressorCase s = sigmoidCase();
  const std::unique_ptr<SomeFunction> copy(s.function->clone());
  Values p(9, 0.0);
  dynamic_cast<SomeFunctionTunableParameters&>(*copy).writeAllParameters(p.data(), 1);
  // Zeros were written to every parameter of the clone; the original must still have its first
  // weight of 0.5.
  EXPECT_EQ(0.5, dynamic_cast<const BasicSigmoidsCollection&>(*s.function).weights()(0, 0));
}

// A table of single expectations for variableInfo: which outputs are constant, which inputs have
// no influence, and which take values from a fixed set.
TEST(Regressors, VariableDescriptions) {
  struct Case {
    const char* name;
    std::shared_ptr<SomeFunction> f;
    Causality causality;
    int64_t index;
    Kind kind;
    double value;  // of a constant
  };
  // Row 0 has only zero weights, so its output is tanh(0.3) at every point. Row 1 has a NaN, which
  // is not zero and so counts as a use of input 0. Column 1 is zero in both rows, which makes
  // input 1 neglected.
  const Matrix zeroRow = mat({{0.0, 0.0}, {kNaN, 0.0}});
  const auto sigmoids = std::make_shared<BasicSigmoidsCollection>(zeroRow, vec({0.3, 0.0}));
  // Three inputs with 2 and 0 selected: the outputs are x2 and x0, and input 1 reaches neither.
  const auto linear = std::make_shared<LinearFunctionsCollection>(3, indices({2, 0}));
  // A width of 0 cancels the distance, so the first kernel is exp(0) = 1 everywhere. A NaN width
  // does not count as 0, so that kernel stays continuous.
  const auto rbf = std::make_shared<RBFCollection>(mat({{0.0}, {1.0}}), vec({0.0, kNaN}));
  const auto design = designCase().function;
  const Case cases[] = {
      {"constant sigmoid", sigmoids, Causality::Output, 0, Kind::Constant, std::tanh(0.3)},
      {"NaN weight counts", sigmoids, Causality::Output, 1, Kind::Continuous, 0},
      {"sigmoid input used by a NaN", sigmoids, Causality::Input, 0, Kind::Continuous, 0},
      {"sigmoid input no row uses", sigmoids, Causality::Input, 1, Kind::Neglected, 0},
      {"linear input selected", linear, Causality::Input, 2, Kind::Continuous, 0},
      {"linear input not selected", linear, Causality::Input, 1, Kind::Neglected, 0},
      {"linear output", linear, Causality::Output, 1, Kind::Continuous, 0},
      {"kernel of width 0", rbf, Causality::Output, 0, Kind::Constant, 1.0},
      {"kernel of NaN width", rbf, Causality::Output, 1, Kind::Continuous, 0},
      {"kernel input", rbf, Causality::Input, 0, Kind::Continuous, 0},
      {"constant term", design, Causality::Output, 0, Kind::Constant, 1.0},
      {"indicator term", design, Causality::Output, 3, Kind::Continuous, 0},
      {"continuous input", design, Causality::Input, 2, Kind::Continuous, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto info = c.f->variableInfo(c.causality, c.index);
    EXPECT_EQ(c.kind, info.variability);
    EXPECT_EQ(c.index, info.index);
    EXPECT_EQ(c.causality, info.causality);
    // Only a constant carries a value, and exactly one; the other kinds in this table must return
    // an empty list.
    if (c.kind == Kind::Constant) {
      ASSERT_EQ(1, info.values.size);
      EXPECT_DOUBLE_EQ(c.value, info.values[0]);
    } else {
      EXPECT_EQ(0, info.values.size);
    }
  }
  // A categorical input is described by its levels, here 1, 2 and 3.
  const auto levels = design->variableInfo(Causality::Input, 1);
  EXPECT_EQ(Kind::Enumeration, levels.variability);
  EXPECT_EQ(Values({1, 2, 3}), model::testing::values(levels.values));
  // Rows are inputs and columns are terms, so these are the terms x0 and 1. Row 1 has only zero
  // exponents, hence input 1 is neglected.
  const Matrix unusedInput = mat({{1.0, 0.0}, {0.0, 0.0}});
  EXPECT_EQ(Kind::Neglected, std::unique_ptr<DesignMatrix>(DesignMatrix::create(unusedInput, {}))
                                 ->variableInfo(Causality::Input, 1)
                                 .variability);
  // The casts give the three pointers one type, which the braced list needs.
  for (const auto& f :
       {std::static_pointer_cast<SomeFunction>(sigmoids), std::static_pointer_cast<SomeFunction>(linear), design}) {
    EXPECT_THROW(f->variableInfo(Causality::Output, f->sizeF()), ex::WrongArgumentException);
    EXPECT_THROW(f->variableInfo(static_cast<Causality>(3), 0), ex::WrongArgumentException);
  }
}

// At inputs this large tanh rounds to exactly 1 or -1 and its derivative to 0, so equality is
// checked rather than closeness. The gradient must come out as 0, not as NaN.
TEST(Regressors, SigmoidsAtTheEndsOfTheirRange) {
  const BasicSigmoidsCollection s(mat({{1.0}, {1.0}, {1.0}}), vec({0.0, 0.0, 0.0}));
  for (const double x : {1e300, -1e300}) {
    double f[3], g[3];
    ASSERT_TRUE(s.calc(&x, 1, f, 1, g, 1, GradientFMajor));
    EXPECT_EQ(x > 0 ? 1.0 : -1.0, f[0]);
    EXPECT_EQ(0.0, g[0]);
  }
  // A NaN input has to reach the output instead of being turned into a saturated value.
  const double nan = kNaN;
  double f[3];
  s.calc(&nan, 1, f, 1, nullptr, 0, GradientFMajor);
  EXPECT_TRUE(std::isnan(f[0]));
}

TEST(Regressors, KernelsFarApartAndAtTheirCentres) {
  // Differences of 1e200 with a width of 1e-200: exp(-2), no overflow.
  const RBFCollection far(mat({{0.0, 0.0}}), vec({1e-200}));
  // Each difference times the width is 1, and two of them give exp(-(1 + 1)). Squaring before
  // scaling would overflow, as 1e400 is beyond the range of a double, and the kernel would come
  // out as 0.
  const double x[2] = {1e200, 1e200};
  double f = 0.0;
  far.calc(x, 1, &f, 1, nullptr, 0, GradientFMajor);
  EXPECT_TRUE(close(std::exp(-2.0), f, 1e-14));
  // At its centre the kernel exp(-w^2 r^2) is 1 with slope 0 and second derivative -2 w^2, which
  // is -8 for the width 2. The gradient buffer starts at 1 so that the zero must really be
  // written.
  const RBFCollection near(mat({{0.5, -1.0}}), vec({2.0}));
  const double c[2] = {0.5, -1.0};
  double v = 0.0, g[2] = {1, 1}, h[2] = {0, 0};
  near.calc(c, 1, &v, 1, g, 2, GradientFMajor);
  EXPECT_EQ(1.0, v);
  EXPECT_EQ(0.0, g[0]);
  near.calculateHessian(HessianDiagonal, c, 1, h, 2, 0);
  EXPECT_EQ(-8.0, h[0]);
  EXPECT_EQ(-8.0, h[1]);
  const double nan[2] = {kNaN, 0.0};
  near.calc(nan, 1, &v, 1, nullptr, 0, GradientFMajor);
  EXPECT_TRUE(std::isnan(v));
}

// Points whose differences from the centre are infinite in two or more inputs (infinite
// inputs, and finite ones whose differences overflow): the kernel is 0 there, point by
// point and four points at a time, the lanes of a group mixing them with near points.
TEST(Regressors, KernelsVanishWhereDifferencesAreInfinite) {
  // 1e308 is finite, but the difference of big and -big is 2e308, which overflows to infinity.
  const double inf = std::numeric_limits<double>::infinity(), big = 1e308;
  const RBFCollection kernel(mat({{-big, big, 0.5}}), vec({0.7}));
  const std::vector<std::vector<double>> points = {{big, -big, 0.0}, {inf, -inf, 0.5},   {inf, inf, inf},
                                                   {-big, big, 0.5}, {big, -big, 1e300}, {0.0, 0.0, 0.0}};
  std::vector<double> x, expected;
  for (const auto& p : points) {
    double f = kNaN;
    kernel.calc(p.data(), 1, &f, 1, nullptr, 0, GradientFMajor);
    // Two coordinates suffice: the only listed point that starts with -big, big also has 0.5 in
    // third place and is the centre itself. The last point has finite differences, but their
    // scaled squares overflow, so it too gives 0.
    const bool atCentre = p[0] == -big && p[1] == big;
    EXPECT_EQ(atCentre ? 1.0 : 0.0, f) << p[0] << " " << p[1] << " " << p[2];
    x.insert(x.end(), p.begin(), p.end());
    expected.push_back(f);
  }
  // The fill is NaN, which equals nothing, so a point the batch leaves out fails the comparison.
  std::vector<double> batch(points.size(), kNaN);
  // The points are packed, so the stride is 3 from one point to the next and 1 between inputs. Six
  // points make one group of four and a remainder of two; the point at the centre is in the group
  // of four, among distant ones.
  ASSERT_TRUE(kernel.calcBatch(static_cast<int64_t>(points.size()), x.data(), 3, 1, batch.data(), 1, 1));
  for (std::size_t i = 0; i < points.size(); ++i) EXPECT_EQ(expected[i], batch[i]) << i;
}

// Pins the order in which random numbers are used. A change of that order would give different
// sigmoids for the same engine state, even if their distribution stayed the same.
TEST(Regressors, RandomSigmoidsDrawTheWeightsColumnByColumn) {
  // The default seed and the sequence of this engine are fixed by the standard. Its first draws,
  // rescaled to [-1, 1], are about 0.629, -0.729 and 0.812. They land in p[0], p[3] and p[1],
  // since p lists the parameters sigmoid by sigmoid; the biases p[2] and p[5] are drawn last.
  std::mt19937 engine;
  const std::unique_ptr<BasicSigmoidsCollection> s(BasicSigmoidsCollection::createRandomSigmoids(2, 2, 1.0, &engine));
  Values p(6);
  s->readAllParameters(p.data(), 1);
  EXPECT_EQ(Values({0.6294473838061094, 0.8115838682278991, -0.7460263762623072, -0.7290459917858243,
                    0.6700171795673668, 0.9377355421893299}),
            p);
  // The initial sigmoids of a sample: the scale 1.3 / sqrt(rows * meanSquare + 1).
  const Matrix inputs = mat({{1.0, 2.0}, {-2.0, 0.0}});
  // Two engines in the same state, one for each way of creation. The mean square of the inputs is
  // (1 + 4 + 4 + 0) / 4 = 2.25 over two rows, so the scale is 1.3 / sqrt(5.5), about 0.554.
  std::mt19937 a, b;
  const std::unique_ptr<BasicSigmoidsCollection> initial(BasicSigmoidsCollection::createInitialSigmoids(inputs, 3, &a));
  const std::unique_ptr<BasicSigmoidsCollection> scaled(
      BasicSigmoidsCollection::createRandomSigmoids(2, 3, 1.3 / std::sqrt(2 * 2.25 + 1), &b));
  EXPECT_TRUE(close(scaled->weights()(2, 1), initial->weights()(2, 1), 1e-14));
  EXPECT_TRUE(close(scaled->biases()[2], initial->biases()[2], 1e-14));
  // Equal next draws show that both ways took the same number of values from their engines.
  EXPECT_EQ(a(), b());
  // The training's generator in the same state draws the same sigmoids.
  boost::random::mt19937 c;
  // Here equality is exact, since Boost's engine of this name starts from the same default state
  // and produces the same sequence.
  const std::unique_ptr<BasicSigmoidsCollection> trained(BasicSigmoidsCollection::createInitialSigmoids(inputs, 3, &c));
  Values want(9), got(9);
  initial->readAllParameters(want.data(), 1);
  trained->readAllParameters(got.data(), 1);
  EXPECT_EQ(want, got);
}

// Each join takes the collections of its own kind out of the list and returns one merged
// collection, which the caller owns. The list is therefore an input and an output, and the calls
// below depend on their order.
TEST(Regressors, JoinMergesTheCollectionsOfOneKind) {
  using List = std::deque<std::shared_ptr<SomeFunction>>;
  // The weight and bias w mark which source a merged row came from.
  const auto sig = [](double w) {
    return std::make_shared<BasicSigmoidsCollection>(mat({{w, 0.0, 1.0, 0.0}}), vec({w}));
  };
  const auto lin = [](std::vector<int64_t> i) { return std::make_shared<LinearFunctionsCollection>(4, indices(i)); };
  const auto rbf = [](double w) { return std::make_shared<RBFCollection>(mat({{w, w, w, w}}), vec({w})); };

  List empty;
  EXPECT_EQ(nullptr, BasicSigmoidsCollection::join(empty));
  // The kinds alternate, so a join has to pick from the whole list and not just from a leading
  // run.
  List list = {sig(1), lin({3, 1}), rbf(0.5), sig(2), lin({1, 2}), rbf(0.25)};
  const std::unique_ptr<SomeFunction> sigmoids(BasicSigmoidsCollection::join(list));
  // Two of the six entries, the sigmoids, are gone; the others remain for the next joins.
  ASSERT_EQ(4u, list.size());
  const auto& s = dynamic_cast<const BasicSigmoidsCollection&>(*sigmoids);
  EXPECT_EQ(1.0, s.weights()(0, 0));
  EXPECT_EQ(2.0, s.biases()[1]);
  const std::unique_ptr<SomeFunction> linear(LinearFunctionsCollection::join(list));
  // The indices 3, 1 and 1, 2 merge into a sorted set in which the shared 1 appears once. Merged
  // sigmoids and kernels, in contrast, keep the order of the list.
  EXPECT_EQ(std::vector<double>({1, 2, 3}), [&] {
    std::vector<double> v;
    const auto& idx = dynamic_cast<const LinearFunctionsCollection&>(*linear).inputIndices();
    for (int64_t i = 0; i < idx.size; ++i) v.push_back(static_cast<double>(idx[i]));
    return v;
  }());
  const std::unique_ptr<SomeFunction> kernels(RBFCollection::join(list));
  // The three joins together have used up all six entries.
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(Values({0.5, 0.25}), model::testing::values(dynamic_cast<const RBFCollection&>(*kernels).widths()));
  // No collection of the kind: null, the list unchanged.
  List others = {rbf(1)};
  EXPECT_EQ(nullptr, BasicSigmoidsCollection::join(others));
  EXPECT_EQ(1u, others.size());
  // A differing input count at position 2 is reported before anything changes.
  List mixed = {sig(1), sig(2), std::make_shared<RBFCollection>(mat({{1.0, 1.0}}), vec({1.0}))};
  // Positions count from 0. The entry at fault is a kernel collection with two inputs instead of
  // four, so the check covers entries of other kinds too.
  EXPECT_EQ("Approximator [2] inconsistent with the first approximator",
            messageOf([&] { BasicSigmoidsCollection::join(mixed); }));
  EXPECT_THROW(BasicSigmoidsCollection::join(mixed), ex::GeneralAlgorithmError);
  // The list holds no linear collection, yet the call throws instead of returning null: the input
  // counts are compared before the search for the kind.
  EXPECT_THROW(LinearFunctionsCollection::join(mixed), ex::GeneralAlgorithmError);
  // The kernels report the same mismatch with a different exception type than the other two.
  EXPECT_THROW(RBFCollection::join(mixed), ex::WrongArgumentException);
  EXPECT_EQ(3u, mixed.size());
}

TEST(Regressors, ConstructionRefusals) {
  EXPECT_THROW(BasicSigmoidsCollection(mat({{1.0}}), vec({1.0, 2.0})), linalg::UnconformedDimensions);
  EXPECT_THROW(RBFCollection::create(mat({{1.0}}), vec({})), linalg::UnconformedDimensions);
  EXPECT_EQ("Invalid input dimensionality given (-1 < 0)", messageOf([] { LinearFunctionsCollection::create(-1); }));
  // Zero inputs are valid and give a function without outputs, unlike the -1 refused above.
  const std::unique_ptr<LinearFunctionsCollection> none(LinearFunctionsCollection::create(0));
  EXPECT_EQ(0, none->sizeF());
  // Created from a count alone, the collection selects each input in order, so its outputs repeat
  // the point and its gradient is the identity matrix.
  const std::unique_ptr<LinearFunctionsCollection> identity(LinearFunctionsCollection::create(3));
  Matrix g(3, 3);
  const double x[3] = {1, 2, 3};
  double f[3];
  identity->calc(x, 1, f, 1, g.data, g.ld, GradientFMajor);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(x[i], f[i]);
    for (int j = 0; j < 3; ++j) EXPECT_EQ(i == j ? 1.0 : 0.0, g(i, j));
  }
  // Zero Hessians; an invalid mode is refused before the buffer is looked at.
  double h[9] = {5, 5, 5, 5, 5, 5, 5, 5, 5};
  // The stride of 0 between outputs puts all three Hessians on the same nine slots, which works
  // because each of them is zero. The fives that remain are the elements above the diagonal.
  identity->calculateHessian(HessianLower, x, 1, h, 0, 3);
  EXPECT_EQ(Values({0, 5, 5, 0, 0, 5, 0, 0, 0}), Values(h, h + 9));
  EXPECT_THROW(identity->calculateHessian(static_cast<HessianCalculationMode>(9), x, 1, nullptr, 0, 3),
               ex::WrongArgumentException);
  EXPECT_EQ(3, identity->getHessianProperties());
}

// A categorical input has to equal one of its levels exactly. Otherwise calc returns false and
// sets the whole output and gradient to NaN, including terms that do not use that input. The
// buffers start at 0, so the NaNs must have been written.
TEST(DesignMatrix, CategoricalValuesOutsideTheLevelsFailTheEvaluation) {
  const RegressorCase c = designCase();
  const int64_t m = c.function->sizeF();
  for (const double level : {1.5, 0.0, 4.0, kNaN}) {
    SCOPED_TRACE(level);
    const double x[3] = {0.6, level, 1.7};
    Values f(static_cast<std::size_t>(m), 0.0), g(static_cast<std::size_t>(3 * m), 0.0);
    EXPECT_FALSE(c.function->calc(x, 1, f.data(), 1, g.data(), 3, GradientFMajor));
    for (double v : f) EXPECT_TRUE(std::isnan(v));
    for (double v : g) EXPECT_TRUE(std::isnan(v));
  }
  // An exact level: the indicators of that level only.
  for (const double level : {1.0, 2.0, 3.0}) {
    const double x[3] = {0.6, level, 1.7};
    Values f(static_cast<std::size_t>(m));
    ASSERT_TRUE(c.function->calc(x, 1, f.data(), 1, nullptr, 0, GradientFMajor));
    // Compared without a tolerance, so the evaluation has to round just as the expected formula
    // does.
    EXPECT_EQ(c.expected({0.6, level, 1.7}), f);
  }
}

TEST(DesignMatrix, TermNamesPropertiesAndCreation) {
  const RegressorCase c = designCase();
  const auto& d = dynamic_cast<const DesignMatrix&>(*c.function);
  // An exponent of 1 is left out of the name, factors with exponent 0 vanish, and a term without
  // factors is called 1. A categorical factor appears as a comparison with its level.
  const std::string names[] = {"1", "x0", "x0^2*x2", "(x1==2)", "x0*(x1==3)", "x2^1.5", "x0*x2"};
  for (int64_t k = 0; k < 7; ++k) EXPECT_EQ(names[k], d.printOutputName(k));
  EXPECT_EQ("Term index 7 is out of valid [0, 7) range.", messageOf([&] { d.printOutputName(7); }));
  EXPECT_EQ("(x0==2.5)*x3",
            std::unique_ptr<DesignMatrix>(DesignMatrix::create(mat({{2.5}, {0}, {0}, {1}}), {{0, vec({2.5})}}))
                ->printOutputName(0));

  // In terms, rows are inputs and columns are terms. In the row of a categorical input the entry
  // is a level rather than an exponent, and NaN there means that the term does not use the input.
  struct Case {
    Rows terms;
    std::map<int64_t, Vector> categorical;
    int hessian, function;
  };
  const Case cases[] = {
      {{{0, 1}, {0, 0}}, {}, 2, 1},                  // 1, x0: affine
      {{{0}, {0}}, {}, 2, 3},                        // a constant
      {{{1, 2}, {0, 0}}, {}, 4, 0},                  // x0, x0^2
      {{{1}, {1}}, {}, 4, 0},                        // x0 x1
      {{{2}, {1}}, {}, 1, 0},                        // degree 3
      {{{0.5}, {0}}, {}, 1, 0},                      // another exponent
      {{{kNaN, 1}, {0, 0}}, {{0, vec({1})}}, 2, 7},  // 1, [x0 == 1]
  };
  for (const Case& c : cases) {
    const std::unique_ptr<DesignMatrix> m(DesignMatrix::create(mat(c.terms), c.categorical));
    EXPECT_EQ(c.hessian, m->getHessianProperties());
    EXPECT_EQ(c.function, m->getFunctionProperties());
  }
  // The two nearest invalid keys for three inputs, one on each side of the range.
  for (const int64_t key : {-1, 3})
    EXPECT_EQ((boost::format("Invalid index (%1%) of the categorical variable. Valid range is [0, 3)") % key).str(),
              messageOf([&] {
                DesignMatrix::create(mat({{0}, {0}, {0}}), {{key, vec({1})}});
              }));
  // Levels are sorted, a repeated one kept once, NaN (no value equals it) dropped.
  const std::unique_ptr<DesignMatrix> merged(DesignMatrix::create(mat({{kNaN}}), {{0, vec({3, 1, 3, kNaN})}}));
  EXPECT_EQ(Values({1, 3}), model::testing::values(merged->categoricalLevels()[0]));
  // Mixed derivatives of x0 x1 in mode 4 add to both diagonal slots; mode 1 writes the
  // lower element only.
  const std::unique_ptr<DesignMatrix> product(DesignMatrix::create(mat({{1}, {1}}), {}));
  const double x[2] = {0.3, 0.7};
  double h[4] = {9, 9, 9, 9};
  // Unlike the packed diagonal mode, this one keeps the matrix positions: with a row stride of 2
  // the diagonal is h[0] and h[3].
  product->calculateHessian(HessianDiagonalOnly, x, 1, h, 0, 2);
  EXPECT_EQ(1.0, h[0]);
  EXPECT_EQ(1.0, h[3]);
  std::fill(h, h + 4, 9.0);
  product->calculateHessian(HessianLower, x, 1, h, 0, 2);
  // h[2] is row 1, column 0, the mixed derivative 1. h[1] above the diagonal keeps its 9.
  EXPECT_EQ(Values({0, 9, 1, 0}), Values(h, h + 4));
  EXPECT_THROW(product->calculateHessian(HessianFull, x, 1, nullptr, 0, 2), ex::NullPointerException);
}

// The values alone have the bits of the full evaluation (the one with the gradient) and of
// the factors x^e multiplied in input order: for designs of squares and products of two
// inputs, for one with a term of three factors or a cube, and for one of more inputs than
// a point's squares are kept for; at points whose squares overflow, underflow or round.
TEST(DesignMatrix, ValuesHaveTheBitsOfTheFactorsInInputOrder) {
  // Read by columns: 1, x0, x1, x0^2, x0*x1, x0*x2 and x1^2.
  const Rows quadratic = {{0, 1, 0, 2, 1, 1, 0}, {0, 0, 1, 0, 1, 0, 2}, {0, 0, 0, 0, 0, 1, 0}};
  const Rows triple = {{1, 0, 2}, {1, 1, 0}, {1, 0, 0}};
  const Rows cube = {{3, 1}, {0, 1}, {0, 0}};
  // 70 inputs and three terms: x0, x0^2 and x0*x69. Rows 1 to 68 are zero, so those inputs enter
  // no term.
  Rows wide(70, Values(3, 0.0));
  wide[0] = {1, 2, 1};
  wide[69] = {0, 0, 1};
  const Rows* designs[] = {&quadratic, &triple, &cube, &wide};
  // 1e200 overflows when squared, 1e-170 underflows to 0, and the thirds make products round. The
  // -0.0 checks that the sign of a zero survives, which a comparison with == would miss.
  const Values points[] = {
      {0.3, -1.7, 2.9}, {-0.0, 1e200, 1e-170}, {kInf, -kInf, 0.0}, {kNaN, 0.1, -3.0}, {4.9e-324, 1.0 / 3.0, 7.0 / 3.0}};
  for (const Rows* terms : designs) {
    const Matrix T = mat(*terms);
    const std::unique_ptr<DesignMatrix> m(DesignMatrix::create(T, {}));
    const int64_t d = T.rows, n = T.cols;
    for (const Values& given : points) {
      SCOPED_TRACE(::testing::Message() << d << " inputs, point " << given[0] << ", " << given[1]);
      // The point at stride 2, its inputs after the third repeating the first three.
      Values x(static_cast<std::size_t>(2 * d), -99.0);
      // With 70 inputs, x69 repeats the first value because 69 % 3 is 0, so the term x0*x69 works
      // out as the square of x0.
      for (int64_t j = 0; j < d; ++j) x[static_cast<std::size_t>(2 * j)] = given[static_cast<std::size_t>(j % 3)];
      Values f(static_cast<std::size_t>(2 * n), -99.0), full(static_cast<std::size_t>(n)),
          g(static_cast<std::size_t>(n * d));
      // The first call asks for values alone and the second for the gradient too; the terms below
      // must have the same bits from both.
      ASSERT_TRUE(m->calc(x.data(), 2, f.data(), 2, nullptr, 0, GradientFMajor));
      ASSERT_TRUE(m->calc(x.data(), 2, full.data(), 1, g.data(), d, GradientFMajor));
      for (int64_t k = 0; k < n; ++k) {
        // The reference multiplies from 1.0 in input order. Floating-point products are not
        // associative, so another grouping could differ in the last bit or overflow elsewhere. For
        // the same reason a square is formed first and then multiplied in.
        double want = 1.0;
        for (int64_t j = 0; j < d; ++j) {
          const double w = x[static_cast<std::size_t>(2 * j)], e = T(j, k);
          if (e == 1) want *= w;
          if (e == 2) want *= w * w;
          if (e == 3) want *= std::pow(w, 3.0);
        }
        const double got = f[static_cast<std::size_t>(2 * k)];
        // Two NaNs are accepted whatever their bits, as sign and payload are not part of the
        // promise.
        EXPECT_TRUE(identicalBits(want, got) || (std::isnan(want) && std::isnan(got))) << "term " << k << ": " << got;
        const double whole = full[static_cast<std::size_t>(k)];
        EXPECT_TRUE(identicalBits(whole, got) || (std::isnan(got) && std::isnan(whole)));
        EXPECT_EQ(-99.0, f[static_cast<std::size_t>(2 * k + 1)]);
      }
    }
  }
}

// The two empty extremes: a design with no terms, and a term in which no input takes part.
TEST(DesignMatrix, NoTermsAndTermsWithoutFactors) {
  const std::unique_ptr<DesignMatrix> none(DesignMatrix::create(Matrix(2, 0), {}));
  const double x[2] = {1, 2};
  // With no outputs there is nothing to write, so a null values pointer is fine.
  EXPECT_TRUE(none->calc(x, 1, nullptr, 0, nullptr, 0, GradientFMajor));
  double f = 0.0, g[2] = {5, 5};
  // The exponent 0 and the NaN in the categorical row both mean no factor, which leaves the
  // constant 1.
  const std::unique_ptr<DesignMatrix> one(DesignMatrix::create(mat({{0}, {kNaN}}), {{1, vec({2})}}));
  const double y[2] = {7, 2};
  ASSERT_TRUE(one->calc(y, 1, &f, 1, g, 2, GradientFMajor));
  EXPECT_EQ(1.0, f);
  EXPECT_EQ(0.0, g[0]);
  // The derivative by a categorical input is NaN even for a term that does not depend on it,
  // whereas the continuous input gets 0.
  EXPECT_TRUE(std::isnan(g[1]));
}

}  // namespace
}  // namespace HDA2
}  // namespace model
}  // namespace k4core
}  // namespace qv
