// The normalization applicators (mean and deviation, min-max) around inner models with
// closed forms: values against the composition written out by hand, gradients and
// Hessians against finite differences, constant inputs and outputs, categorical inputs,
// failing inner models, the capability stacks, tunable parameters, smoothing and the
// stored forms of every version.

#include "tarn/common/layers/FakeModels.h"
#include "tarn/common/normalization/MapStdApplicator.h"
#include "tarn/common/normalization/MinmaxApplicator.h"
#include "tarn/common/normalization/NormalizerTestModels.h"
#include "tarn/common/layers/TestVectors.h"
#include "linalg/MatrixStorage.h"
#include "core/IFileUtils.h"
#include "tarn/model/FunctionLoader.h"
#include "tarn/model/Signatures.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/parallel/ThreadJobs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace {

namespace ex = ::qv::toolbox::exception;
namespace la = ::qv::k4core::linalg;
using testing::Bytes;
using testing::PolyModel;
using testing::vec;

// The storage tests load records with a PolyModel nested inside them, so its loader is paired with
// its signature here, while static objects are built and before any test runs.
const FunctionLoader polyRegistration(testing::kPolyModelSignature, &testing::loadPolyModel);

// The two normalizer kinds with the closed forms of their maps. Statistics are given per
// component as (a, b): mean and deviation, or minimum and maximum onto [-1, 1].
struct StdKind {
  using N = StdDataNormalizer;
  using Applicator = MapStdApplicator;
  // A deviation of 0 marks a component as constant: it is left out of the inputs or outputs the
  // inner model has. The initializer lists give one statistic per component, so both need the same
  // length.
  static std::shared_ptr<N> make(std::initializer_list<double> a, std::initializer_list<double> b) {
    return std::shared_ptr<N>(N::fromStatistics(vec(a), vec(b)));
  }
  static std::shared_ptr<N> identity(int64_t n) { return std::shared_ptr<N>(N::identity(n)); }
  // Normalized value of component c, and the unscaled value of a normalized one.
  static double forward(const N& n, int64_t c, double x) { return (x - n.mean()[c]) / n.deviation()[c]; }
  // Inverse of forward. With mean 10 and deviation 30 a normalized 0.5 becomes 10 + 30 * 0.5 = 25.
  // A deviation of 0 would give the mean for every y, while forward would divide by zero, so the
  // tests call forward on used components only.
  static double backward(const N& n, int64_t c, double y) { return n.mean()[c] + n.deviation()[c] * y; }
};

// Here a component is constant when its minimum equals its maximum, where StdKind has a zero
// deviation. That is why several tests pick their second list by kind.
struct MinmaxKind {
  using N = MinmaxDataNormalizer;
  using Applicator = MinmaxApplicator;
  static std::shared_ptr<N> make(std::initializer_list<double> a, std::initializer_list<double> b) {
    // The target interval is given as lower end and width, not as two ends: -1 and 2 stand for
    // [-1, 1], which is what the closed forms below assume.
    auto n = std::make_shared<N>(-1.0, 2.0);
    n->initialize(vec(a), vec(b), true);
    return n;
  }
  static std::shared_ptr<N> identity(int64_t n) { return std::shared_ptr<N>(createIdentityMinmaxNormalizer(n)); }
  // With minimum 1 and maximum 2, x = 1.5 gives 0 and x = 0.5 gives -2, so values outside the
  // range are continued linearly and not clipped. Equal minimum and maximum would divide by zero.
  static double forward(const N& n, int64_t c, double x) {
    return 2.0 * (x - n.minimum()[c]) / (n.maximum()[c] - n.minimum()[c]) - 1.0;
  }
  // Undoes forward: with minimum 10 and maximum 30 a normalized 0 becomes 10 + 1 * 20 / 2 = 20.
  static double backward(const N& n, int64_t c, double y) {
    return n.minimum()[c] + (y + 1.0) * (n.maximum()[c] - n.minimum()[c]) / 2.0;
  }
};

// Each test gets a fresh fixture object, so the normalizers are built anew and shared only within
// one test. Tests that need other statistics build their own and call A::create directly.
template <class Kind>
class Applicators : public ::testing::Test {
 protected:
  using N = typename Kind::N;
  using A = typename Kind::Applicator;
  // Inputs: 3, input 1 constant; outputs: 3, output 1 constant. The inner model sees 2
  // inputs and gives 2 outputs.
  std::shared_ptr<N> in = Kind::make({1, 2, -3}, {2, std::is_same<Kind, StdKind>::value ? 0.0 : 2.0, 4});
  // The middle output has mean 20 with deviation 0, or minimum and maximum both 20, so its
  // constant value is 20 for both kinds and constantOutput needs no case for the kind.
  std::shared_ptr<N> out = Kind::make({10, 20, -5}, {30, std::is_same<Kind, StdKind>::value ? 0.0 : 20.0, 7});

  // Wraps the inner model with the fixture's normalizers. The model must have 2 inputs and 2
  // outputs, the numbers of components that are not constant; create hands back a raw pointer that
  // the caller owns, so it goes straight into a unique_ptr.
  std::unique_ptr<SomeFunction> make(std::shared_ptr<SomeFunction> inner) {
    return std::unique_ptr<SomeFunction>(A::create(inner, in, out));
  }
  // The model's value by the closed forms.
  std::vector<double> expected(const PolyModel& p, const double* x) const {
    // Input 1 is constant and is skipped, so the model's inputs 0 and 1 are data inputs 0 and 2.
    // For x = (0.5, 2, 1) the mean and deviation kind gives z = (-0.25, 1).
    const double z[2] = {Kind::forward(*in, 0, x[0]), Kind::forward(*in, 2, x[2])};
    // Model output 0 goes to data output 0 and model output 1 to data output 2, with the constant
    // placed between them. The model must still have the settings under which the applicator is
    // evaluated.
    return {Kind::backward(*out, 0, p.value(0, z, 1)), constantOutput(), Kind::backward(*out, 2, p.value(1, z, 1))};
  }
  // The constant output: its mean, or its minimum.
  double constantOutput() const { return 20.0; }
};

// g(z) = 0.5 z_0 - 0.25 z_1 + 0.1, affine everywhere.
class AffineModel : public SomeFunction {
 public:
  VariableInfo variableInfo(VariableCausality causality, int64_t index) const override {
    VariableInfo info;
    info.causality = causality;
    info.variability = VariableVariability::Continuous;
    info.index = index;
    return info;
  }
  int64_t sizeX() const override { return 2; }
  int64_t sizeF() const override { return 1; }
  // Values and derivatives are each computed only when their pointer is given. There is a single
  // output, so the increment between outputs is not needed and its parameter stays unnamed.
  bool calc(const double* z, int64_t inc, double* f, int64_t, double* dfdx, int64_t ld,
            GradientOutputOrder order) const override {
    if (f) f[0] = 0.5 * z[0] - 0.25 * z[inc] + 0.1;
    if (dfdx) {
      dfdx[0] = 0.5;
      // The derivative by z_1 is the next element when a row belongs to an output, and the first
      // element of the next row, ld further on, when a row belongs to an input.
      dfdx[order == GradientFMajor ? 1 : ld] = -0.25;
    }
    return true;
  }
  // Writes nothing, since this model is only evaluated and never stored by these tests.
  void save(vex::qx::IFile*) const override {}
  SomeFunction* clone() const override { return new AffineModel(*this); }
  std::string writeHRF(HRFWriter&) const override { return std::string(); }
};

// Inputs so far out that their normalized values overflow: an affine model keeps its
// slope up to the largest double (the normalized inputs are held at the largest double
// and the values continue from a nearer point), in point and batch calls alike. Scales 4
// and 8: y = 10 + 0.5 g(4 (x_0 - 1), 8 (x_1 + 2)) = 10.05 + x_0 - 1 - (x_1 + 2).
TEST(MapStdApplicator, AffineModelKeepsItsSlopeWhereNormalizedInputsOverflow) {
  const auto f = std::unique_ptr<SomeFunction>(MapStdApplicator::create(
      std::make_shared<AffineModel>(), StdKind::make({1, -2}, {0.25, 0.125}), StdKind::make({10}, {0.5})));
  const double big = std::numeric_limits<double>::max();
  // Only the first point has finite normalized inputs: 4 * 1e307 is still below the largest
  // double, about 1.8e308. The second and third overflow in input 0 alone (4 * 9.77e307 is about
  // 3.9e308), the last two in both inputs.
  const double points[][2] = {{1e307, 3.0}, {9.77e307, 0.2}, {-big, 0.5}, {big, 1.7e308}, {5e307, 1e308}};
  double batch[5];
  // Points lie 2 doubles apart with adjacent components, and each gives one value, so the five
  // results fill batch without gaps.
  ASSERT_TRUE(f->calcBatch(5, points[0], 2, 1, batch, 1, 1));
  for (int p = 0; p < 5; ++p) {
    const double* x = points[p];
    // The order of the terms keeps the expected value finite: for the fourth point the largest
    // double minus 1.7e308 is about 9.8e306. Results reach 1e308, so the tolerance below is purely
    // relative.
    const double want = 10.05 + (x[0] - 1.0) - (x[1] + 2.0);
    double y = 0.0;
    ASSERT_TRUE(f->calc(x, 1, &y, 1, nullptr, 0, GradientFMajor));
    EXPECT_NEAR(want, y, 1e-12 * std::fabs(want)) << x[0] << ", " << x[1];
    // Compares bits, not values, so batch and point calls must round in the same way and not
    // merely agree closely.
    EXPECT_EQ(0, std::memcmp(&y, batch + p, sizeof y)) << x[0] << ", " << x[1];
  }
}

using Kinds = ::testing::Types<StdKind, MinmaxKind>;
// Every TYPED_TEST below runs once per kind, with TypeParam naming the kind. The fixture is a
// template base there, so its members have to be reached through this-> or TestFixture::.
TYPED_TEST_SUITE(Applicators, Kinds);

// The middle column is the constant input. It leaves its stored statistic 2 in the second and
// third point (7 and -1), which must not change any value. Other entries lie outside the minima
// and maxima, such as -3 against [1, 2].
const double kPoints[][3] = {{0.5, 2, 1}, {-3, 7, 4.25}, {11, -1, -9}};

TYPED_TEST(Applicators, ValuesAreTheCompositionAndDerivativesMatchFiniteDifferences) {
  const auto poly = std::make_shared<PolyModel>(2, 2);
  const auto f = this->make(poly);
  ASSERT_EQ(3, f->sizeX());
  ASSERT_EQ(3, f->sizeF());
  for (const auto& x : kPoints) {
    // Values are requested at stride 2, so output i lands in y[2 * i] and the odd elements are
    // gaps that stay uninitialized and are not read.
    double y[6];
    ASSERT_TRUE(f->calc(x, 1, y, 2, nullptr, 0, GradientFMajor));
    const std::vector<double> want = this->expected(*poly, x);
    for (int i = 0; i < 3; ++i)
      EXPECT_NEAR(want[static_cast<std::size_t>(i)], y[2 * i], 1e-12 * (1 + std::fabs(y[2 * i])));

    for (GradientOutputOrder order : {GradientFMajor, GradientXMajor}) {
      // Leading dimension 5 > 3: the padding stays untouched.
      std::vector<double> g(15, 77.0);
      // A null value pointer asks for the gradient alone. This has to work without the values
      // being computed into caller memory first.
      ASSERT_TRUE(f->calc(x, 1, nullptr, 0, g.data(), 5, order));
      for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
          double xp[3] = {x[0], x[1], x[2]}, xm[3] = {x[0], x[1], x[2]};
          // The step grows with the size of the coordinate, 1.2e-5 for x = 11, so that it does not
          // drown in the rounding of x. The central difference below has an error of order h
          // squared, well within the tolerance of 1e-6.
          const double h = 1e-6 * (1 + std::fabs(x[j]));
          xp[j] += h;
          xm[j] -= h;
          double fp[3], fm[3];
          f->calc(xp, 1, fp, 1, nullptr, 0, order);
          f->calc(xm, 1, fm, 1, nullptr, 0, order);
          const double fd = (fp[i] - fm[i]) / (2 * h);
          // Entry (i, j) is output i by input j. It sits at i * 5 + j when rows are outputs and at
          // j * 5 + i when rows are inputs; for i = 2, j = 0 that is element 10 or element 2.
          const double got =
              order == GradientFMajor ? g[static_cast<std::size_t>(i * 5 + j)] : g[static_cast<std::size_t>(j * 5 + i)];
          EXPECT_NEAR(fd, got, 1e-6 * (1 + std::fabs(fd))) << i << " " << j;
          if (i == 1 || j == 1) {
            // The zero must be exact, not small: these entries have no counterpart in the inner
            // gradient and have to be filled in by the applicator.
            EXPECT_EQ(0.0, got) << "constant output row or input column";
          }
        }
        // Both orders have three rows of three entries, so the last two elements of each row of
        // five are padding whichever order is used.
        for (int pad = 3; pad < 5; ++pad) EXPECT_EQ(77.0, g[static_cast<std::size_t>(i * 5 + pad)]);
      }
    }
  }
}

TYPED_TEST(Applicators, HessianMatchesFiniteDifferencesOfTheGradient) {
  const auto f = this->make(std::make_shared<PolyModel>(2, 2));
  const auto* hessian = dynamic_cast<const SomeFunctionHessian*>(f.get());
  ASSERT_NE(nullptr, hessian);
  const double* x = kPoints[1];
  // Three outputs with a 3 by 3 matrix each: outputs are 9 elements apart and rows 3 apart. The
  // fill of -1 exposes entries that were not written, including the zeros due for the constant
  // input and output.
  std::vector<double> H(27, -1.0);
  hessian->calculateHessian(HessianFull, x, 1, H.data(), 9, 3);
  for (int j = 0; j < 3; ++j) {
    double xp[3] = {x[0], x[1], x[2]}, xm[3] = {x[0], x[1], x[2]};
    // The step is ten times the one used for values; each gradient entry is differenced along x[j]
    // to give second derivatives.
    const double h = 1e-5 * (1 + std::fabs(x[j]));
    xp[j] += h;
    xm[j] -= h;
    double gp[9], gm[9];
    f->calc(xp, 1, nullptr, 0, gp, 3, GradientFMajor);
    f->calc(xm, 1, nullptr, 0, gm, 3, GradientFMajor);
    for (int i = 0; i < 3; ++i)
      for (int l = 0; l < 3; ++l) {
        const double fd = (gp[i * 3 + l] - gm[i * 3 + l]) / (2 * h);
        // The entry for output i, variables l and j is at 9 * i + 3 * l + j, where l comes from
        // the gradient column and j from the shifted coordinate.
        EXPECT_NEAR(fd, H[static_cast<std::size_t>(9 * i + 3 * l + j)], 1e-6 * (1 + std::fabs(fd)))
            << i << " " << l << " " << j;
      }
  }
  // Diagonal mode with contiguous diagonals.
  std::vector<double> D(9, -1.0);
  hessian->calculateHessian(HessianDiagonal, x, 1, D.data(), 3, 0);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      EXPECT_EQ(H[static_cast<std::size_t>(9 * i + 4 * j)], D[static_cast<std::size_t>(3 * i + j)]);
}

TYPED_TEST(Applicators, CategoricalInputsGetNaNDerivativesWhenAnOutputIsConstant) {
  auto poly = std::make_shared<PolyModel>(2, 2);
  poly->categoricalInput = 1;  // inner input 1 is unscaled input 2
  const auto f = this->make(poly);
  const auto& applicator = dynamic_cast<const typename TestFixture::A&>(*f);
  // The inner index 1 has to be reported as data index 2, since the constant input 1 shifts it.
  // Only the first element is read here, so the test relies on the list not being empty.
  EXPECT_EQ((std::vector<int64_t>{2}),
            std::vector<int64_t>(applicator.categoricalInputs().data, applicator.categoricalInputs().data + 1));
  double g[9];
  ASSERT_TRUE(f->calc(kPoints[0], 1, nullptr, 0, g, 3, GradientXMajor));
  // Rows are inputs in this order, so the row of input 2 is g[6] to g[8]. All three are expected
  // to be NaN, the one of the constant output too, while input 0 keeps a usable derivative.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(std::isnan(g[2 * 3 + i])) << i;
  EXPECT_FALSE(std::isnan(g[0]));
  // The variable description of the categorical input carries its levels mapped back.
  const SomeFunction::VariableInfo info = f->variableInfo(SomeFunction::VariableCausality::Input, 2);
  EXPECT_EQ(SomeFunction::VariableVariability::Enumeration, info.variability);
  ASSERT_EQ(2, info.values.size);
  // The first inner level, -1, is expected back in data units: -3 + 4 * (-1) = -7 for mean and
  // deviation, and the minimum -3 for the other kind.
  EXPECT_NEAR(TypeParam::backward(*this->in, 2, -1.0), info.values[0], 1e-15);
  EXPECT_EQ(SomeFunction::VariableVariability::Neglected,
            f->variableInfo(SomeFunction::VariableCausality::Input, 1).variability);
  const SomeFunction::VariableInfo constant = f->variableInfo(SomeFunction::VariableCausality::Output, 1);
  EXPECT_EQ(SomeFunction::VariableVariability::Constant, constant.variability);
  EXPECT_EQ(std::vector<double>{this->constantOutput()}, testing::values(constant.values));
  // Outputs are numbered 0 to 2, so 3 is the first index out of range.
  EXPECT_THROW(f->variableInfo(SomeFunction::VariableCausality::Output, 3), ex::WrongArgumentException);

  // With every output used, no input is marked.
  const auto all =
      std::unique_ptr<SomeFunction>(TestFixture::A::create(poly, this->in, TypeParam::make({0, 1}, {1, 2})));
  EXPECT_EQ(0, dynamic_cast<const typename TestFixture::A&>(*all).categoricalInputs().size);
}

TYPED_TEST(Applicators, BatchesGiveThePointBitsOnAnyPoolSize) {
  auto poly = std::make_shared<PolyModel>(2, 2);
  // Points at stride 2 in rows of 7; values at stride 2 in rows of 6; gradients padded.
  const int64_t count = 41, ldX = 7, ldF = 6;
  // Each row of 7 holds the three components at offsets 0, 2 and 4; the other elements stay 0.
  std::vector<double> x(static_cast<std::size_t>(count * ldX), 0.0);
  for (int64_t p = 0; p < count; ++p)
    for (int64_t j = 0; j < 3; ++j) x[p * ldX + 2 * j] = std::sin(0.7 * static_cast<double>(p * (j + 1))) * 5.0;
  // The failing pass checks that a batch fills NaN in the same places as the point calls, and not
  // only that it returns false.
  for (bool fail : {false, true}) {
    poly->fail = fail;
    const auto f = this->make(poly);
    for (GradientOutputOrder order : {GradientFMajor, GradientXMajor}) {
      const int64_t ld = 4, ldD = 12;
      // The fill of -7 goes into wanted and given arrays alike and whole arrays are compared, so a
      // batch that writes into a gap or a padding element is caught.
      std::vector<double> want(static_cast<std::size_t>(count * ldF), -7.0),
          wantD(static_cast<std::size_t>(count * ldD), -7.0);
      // Values computed without gradients are kept apart from those computed with them, so each
      // batch call is compared with the point call of the same form and the two forms need not
      // round alike.
      std::vector<double> wantOnly(want.size(), -7.0);
      for (int64_t p = 0; p < count; ++p) {
        f->calc(&x[p * ldX], 2, &want[p * ldF], 2, &wantD[p * ldD], ld, order);
        f->calc(&x[p * ldX], 2, &wantOnly[p * ldF], 2, nullptr, 0, order);
      }
      // One thread, a count that does not divide the 41 points, and a larger one: the way points
      // are split must not show in the result. The limit is put back to -1 after the loop so that
      // 16 does not carry over.
      for (int threads : {1, 3, 16}) {
        ::qv::toolbox::parallel::setMaxThreads(threads);
        std::vector<double> got(want.size(), -7.0), gotD(wantD.size(), -7.0), only(want.size(), -7.0);
        EXPECT_EQ(!fail,
                  f->calcGradientBatch(count, x.data(), ldX, 2, got.data(), ldF, 2, gotD.data(), ldD, ld, order));
        EXPECT_EQ(!fail, f->calcBatch(count, x.data(), ldX, 2, only.data(), ldF, 2));
        // memcmp is needed for the failing pass, where the arrays hold NaN and a comparison by
        // value would find NaN unequal to itself.
        EXPECT_EQ(0, std::memcmp(got.data(), want.data(), got.size() * sizeof(double))) << threads;
        EXPECT_EQ(0, std::memcmp(gotD.data(), wantD.data(), gotD.size() * sizeof(double))) << threads;
        EXPECT_EQ(0, std::memcmp(only.data(), wantOnly.data(), only.size() * sizeof(double))) << threads;
      }
      ::qv::toolbox::parallel::setMaxThreads(-1);
    }
  }
}

// Batches against the point calls bit for bit over normalizers with and without constant
// components, both layouts of the points and values (one point after another, or one
// component after another), NaN inputs, inner models that fail at some points or leave an
// output unwritten, and pool sizes.
// The bits of two arrays of the same length, or the first place they differ.
::testing::AssertionResult sameBits(const std::vector<double>& want, const std::vector<double>& got) {
  // Comparing bytes makes equal NaNs match and tells 0.0 from -0.0, neither of which == would do.
  // The length is taken from want, so got must not be shorter.
  for (std::size_t i = 0; i < want.size(); ++i)
    if (std::memcmp(&want[i], &got[i], sizeof(double)) != 0)
      return ::testing::AssertionFailure() << "element " << i << ": " << want[i] << " wanted, " << got[i] << " given";
  return ::testing::AssertionSuccess();
}

TYPED_TEST(Applicators, BatchLayoutsNaNInputsAndFailingPointsKeepThePointBits) {
  using N = typename TestFixture::N;
  const bool std = std::is_same<TypeParam, StdKind>::value;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    std::shared_ptr<N> in, out;
    // Infinity is used where no point may fail. The test expects a failure somewhere for the
    // settings 0.25 and NaN, which the flag fails below repeats.
    double failAbove;
    // Index of the inner model's output that is left unwritten, counted among the used outputs, or
    // -1 for none.
    int64_t unwritten;
    bool nanInputs;
  };
  const double never = std::numeric_limits<double>::infinity();
  // Scales that are no powers of two, so that a reordered operation shows in the bits.
  const auto allIn = std ? TypeParam::make({1, 2, -3}, {2.5, 0.7, 3.3}) : TypeParam::make({1, 2, -3}, {2.9, 5.3, 4.1});
  // For the second output, 0.25 is a deviation and 23 a maximum above the minimum 20, so all three
  // outputs are used for both kinds.
  const auto allOut = TypeParam::make({10, 20, -5}, {30, std ? 0.25 : 23.0, 7});
  const Case cases[] = {
      {"constant components", this->in, this->out, never, -1, false},
      {"every component used", allIn, allOut, never, -1, false},
      {"identities", TypeParam::identity(3), TypeParam::identity(3), never, -1, false},
      {"NaN inputs", this->in, this->out, never, -1, true},
      {"NaN inputs, every component used", allIn, allOut, never, -1, true},
      {"failing points", this->in, this->out, 0.25, -1, false},
      {"failing NaN points", allIn, allOut, nan, -1, true},
      {"an unwritten output", allIn, allOut, never, 1, false},
      {"an unwritten output, constant components", this->in, this->out, never, 0, true},
  };
  const int64_t count = 37;
  for (const Case& c : cases) {
    // The inner model is sized by the components in use: 2 by 2 where the fixture's normalizers
    // drop one on each side, 3 by 3 otherwise. A new model per case keeps one case's settings out
    // of the next.
    auto poly = std::make_shared<PolyModel>(c.in->usedSize(), c.out->usedSize());
    poly->failAbove = c.failAbove;
    poly->unwritten = c.unwritten;
    const std::unique_ptr<SomeFunction> f(TestFixture::A::create(poly, c.in, c.out));
    // An unwritten output does not count as a failure: calc is still expected to return true
    // there, with NaN in that output.
    const bool fails = c.failAbove == 0.25 || std::isnan(c.failAbove);
    // Point-major: points in padded rows, their components adjacent or at stride 2, and
    // values alike. Component-major: component j of every point in a row of count + 2,
    // likewise values.
    struct Layout {
      const char* name;
      int64_t ld, inc;
    };
    const Layout layouts[] = {
        {"point-major", 7, 2}, {"point-major, adjacent", 4, 1}, {"component-major", 1, count + 2}};
    for (const Layout& layout : layouts) {
      const int64_t ldX = layout.ld, incX = layout.inc, ldF = layout.ld, incF = layout.inc;
      // Component-major data needs three rows of count + 2 = 39 elements, 117 in all, while
      // point-major data needs one row of ld elements for each point, 259 or 148.
      const std::size_t size = static_cast<std::size_t>(layout.ld == 1 ? 3 * (count + 2) : count * layout.ld);
      std::vector<double> x(size, -1.0);
      for (int64_t p = 0; p < count; ++p)
        for (int64_t j = 0; j < 3; ++j) {
          double v = std::sin(0.9 * static_cast<double>(p + 1) * static_cast<double>(j + 2)) * 4.0 + 1.0 / 3.0;
          // Of any five consecutive points three get one NaN each and two get none: p = 0 in
          // component 0, p = 3 in component 2 and p = 4 in component 1. Where component 1 is
          // constant, that last NaN falls on an input the model does not see.
          if (c.nanInputs && (p + j) % 5 == 0) v = nan;
          x[static_cast<std::size_t>(p * ldX + j * incX)] = v;
        }
      const std::string label = std::string(c.name) + ", " + layout.name;
      std::vector<double> want(size, -7.0);
      bool wantAll = true;
      for (int64_t p = 0; p < count; ++p)
        wantAll = f->calc(&x[static_cast<std::size_t>(p * ldX)], incX, &want[static_cast<std::size_t>(p * ldF)], incF,
                          nullptr, 0, GradientFMajor) &&
                  wantAll;
      ASSERT_EQ(!fails, wantAll) << label;
      // Gradients point by point, each point's padded matrix after the last one's.
      const int64_t ld = 4, ldD = 13;
      for (GradientOutputOrder order : {GradientFMajor, GradientXMajor}) {
        std::vector<double> wantF(size, -7.0), wantD(static_cast<std::size_t>(count * ldD), -7.0);
        for (int64_t p = 0; p < count; ++p)
          f->calc(&x[static_cast<std::size_t>(p * ldX)], incX, &wantF[static_cast<std::size_t>(p * ldF)], incF,
                  &wantD[static_cast<std::size_t>(p * ldD)], ld, order);
        for (int threads : {1, 3}) {
          ::qv::toolbox::parallel::setMaxThreads(threads);
          std::vector<double> got(size, -7.0), gotF(size, -7.0), gotD(wantD.size(), -7.0);
          // Values are asked for both alone and together with gradients, and the return value must
          // be false as soon as one point fails, like the conjunction of the point calls.
          EXPECT_EQ(wantAll, f->calcBatch(count, x.data(), ldX, incX, got.data(), ldF, incF)) << label;
          EXPECT_EQ(wantAll, f->calcGradientBatch(count, x.data(), ldX, incX, gotF.data(), ldF, incF, gotD.data(), ldD,
                                                  ld, order))
              << label;
          EXPECT_TRUE(sameBits(want, got)) << label << ", " << threads << " threads";
          EXPECT_TRUE(sameBits(wantF, gotF)) << label << ", with gradients, " << threads << " threads";
          EXPECT_TRUE(sameBits(wantD, gotD)) << label << ", gradients, " << threads << " threads";
        }
        ::qv::toolbox::parallel::setMaxThreads(-1);
      }
      // The unwritten output is NaN, and the points are not all the same.
      if (c.unwritten >= 0) {
        // The index counts used outputs and has to be turned into a data output to find its place.
        // The element read is that of the first point, which starts at offset 0 in each layout.
        const int64_t o = c.out->usedComponents()[c.unwritten];
        EXPECT_TRUE(std::isnan(want[static_cast<std::size_t>(o * incF)])) << label;
      }
      // Guards the comparisons above against passing on identical results: output 0 of the first
      // two points must differ. A NaN in either satisfies this too.
      EXPECT_NE(want[0], want[static_cast<std::size_t>(ldF)]) << label;
    }
  }
}

TYPED_TEST(Applicators, AFailingInnerModelGivesNaNAndFalse) {
  auto poly = std::make_shared<PolyModel>(2, 2);
  poly->fail = true;
  const auto f = this->make(poly);
  // Starting from zeros shows that the NaNs are really written. The constant output and its
  // derivatives are expected to be NaN as well, although their values do not depend on the model.
  double y[3] = {0, 0, 0}, g[9] = {};
  EXPECT_FALSE(f->calc(kPoints[0], 1, y, 1, g, 3, GradientFMajor));
  for (double v : y) EXPECT_TRUE(std::isnan(v));
  for (double v : g) EXPECT_TRUE(std::isnan(v));
  // The missing point has to be reported by an exception, not by the false return used for a model
  // that fails.
  EXPECT_THROW(f->calc(nullptr, 1, y, 1, nullptr, 0, GradientFMajor), ex::NullPointerException);
}

TYPED_TEST(Applicators, CreateChecksTheNormalizersAgainstTheModel) {
  using A = typename TestFixture::A;
  const auto poly = std::make_shared<PolyModel>(2, 2);
  // Runs a call and returns the message attached to its exception. The two fallback texts tell an
  // exception without a message from a call that did not throw, so a mismatch shows which one
  // happened.
  const auto messageOf = [](auto f) {
    try {
      f();
    } catch (const ex::Exception& e) {
      const std::string* m = ex::attached<ex::TagMessage>(e);
      return m ? *m : std::string("(none)");
    }
    return std::string("no error");
  };
  EXPECT_EQ("Null pointer to the inner function given", messageOf([&] { A::create(nullptr, this->in, this->out); }));
  EXPECT_THROW(A::create(nullptr, this->in, this->out), ex::NullPointerException);
  const std::string inconsistent = "Inconsistent input and output normalizers";
  EXPECT_EQ(inconsistent, messageOf([&] { A::create(poly, nullptr, this->out); }));
  EXPECT_EQ(inconsistent, messageOf([&] { A::create(poly, this->in, nullptr); }));
  // An identity over 3 components uses all of them, but the model has 2 inputs; the next check
  // does the same for the outputs. The count that must fit is that of used components, not the
  // total.
  EXPECT_EQ(inconsistent, messageOf([&] { A::create(poly, TypeParam::identity(3), this->out); }));
  EXPECT_EQ(inconsistent, messageOf([&] { A::create(poly, this->in, TypeParam::identity(3)); }));
  EXPECT_THROW(A::create(poly, this->in, TypeParam::identity(3)), ex::WrongArgumentException);
}

// Builds a fake model whose Caps bits choose the optional interfaces it offers. Each call makes a
// new log, so models do not share one.
template <unsigned Caps>
std::shared_ptr<SomeFunction> fake(testing::FakeSettings settings = {}) {
  return std::make_shared<testing::FakeModel<Caps>>(std::make_shared<testing::FakeLog>(), settings);
}

TYPED_TEST(Applicators, StacksOfferTheInnerModelsSmoothingHessianAndTunableParameters) {
  using namespace testing;
  using A = typename TestFixture::A;
  // The fakes are wrapped with 3 used inputs and 2 used outputs, so these normalizers have no
  // constant component that could affect which interfaces appear.
  const auto in = TypeParam::identity(3);
  const auto out = TypeParam::make({0, 1}, {2, 3});
  struct Case {
    std::shared_ptr<SomeFunction> inner;
    bool smooth, hessian, tunable;
  };
  FakeSettings noInputs;
  noInputs.inputs = 0;
  const Case cases[] = {
      {fake<0>(), false, false, false},
      {fake<kSmooth>(), true, false, false},
      {fake<kHessian | kTunable>(), false, true, true},
      {fake<kSmooth | kHessian | kTunable | kErrors | kDissolve | kProbabilities>(), true, true, true},
      {fake<kErrors>(), false, false, false},
  };
  // Interfaces are found by dynamic_cast, so an applicator must have a capability in its type only
  // when the inner model supports it. Probabilities, dissolving and error prediction must be gone
  // even when the model has them.
  for (const Case& c : cases) {
    const std::unique_ptr<SomeFunction> f(A::create(c.inner, in, out));
    EXPECT_EQ(c.smooth, dynamic_cast<StaticallySmoothableFunction*>(f.get()) != nullptr);
    EXPECT_EQ(c.hessian, dynamic_cast<SomeFunctionHessian*>(f.get()) != nullptr);
    EXPECT_EQ(c.tunable, dynamic_cast<SomeFunctionTunableParameters*>(f.get()) != nullptr);
    EXPECT_EQ(nullptr, dynamic_cast<SomeFunctionWithErrorPrediction*>(f.get())) << "error prediction is removed";
    EXPECT_EQ(nullptr, dynamic_cast<DissolvableFunction*>(f.get()));
    EXPECT_EQ(nullptr, dynamic_cast<ProbabilisticFunction*>(f.get()));
    EXPECT_NE(nullptr, dynamic_cast<AlienableFunction*>(f.get()));
    // A clone has to keep the same stack; a copy made as a plainer type would silently lose its
    // interfaces.
    const std::unique_ptr<SomeFunction> copy(f->clone());
    EXPECT_EQ(c.smooth, dynamic_cast<StaticallySmoothableFunction*>(copy.get()) != nullptr);
    EXPECT_EQ(c.tunable, dynamic_cast<SomeFunctionTunableParameters*>(copy.get()) != nullptr);
  }
  // An inner model of no input is never smoothable; a model without inputs needs an input
  // normalizer whose components are all constant.
  const auto constantInputs = std::is_same<TypeParam, StdKind>::value ? TypeParam::make({1, 2, 3}, {0, 0, 0})
                                                                      : TypeParam::make({1, 2, 3}, {1, 2, 3});
  // The zero is a precondition of the next line: a model of no input fits only a normalizer that
  // uses none.
  ASSERT_EQ(0, constantInputs->usedSize());
  const std::unique_ptr<SomeFunction> f(A::create(fake<kSmooth>(noInputs), constantInputs, out));
  EXPECT_EQ(nullptr, dynamic_cast<StaticallySmoothableFunction*>(f.get()));
}

TYPED_TEST(Applicators, TunableParametersAndTheirJacobianOnTheDataScale) {
  using namespace testing;
  using A = typename TestFixture::A;
  // Outputs: scales 2 and 3 in the unscaled units of each kind.
  const auto out =
      std::is_same<TypeParam, StdKind>::value ? TypeParam::make({0, 1}, {2, 3}) : TypeParam::make({0, 1}, {4, 7});
  const auto in = TypeParam::make({0, 0, 0}, {1, 1, 1});
  // The scales agree between kinds: deviations 2 and 3, or half the widths, (4 - 0) / 2 = 2 and (7
  // - 1) / 2 = 3. The same Jacobian factors can therefore be expected below.
  const std::unique_ptr<SomeFunction> f(A::create(fake<kTunable>(), in, out));
  auto* tunable = dynamic_cast<SomeFunctionTunableParameters*>(f.get());
  ASSERT_NE(nullptr, tunable);
  EXPECT_EQ(2, tunable->tunableParametersCount());
  const double p[2] = {5, 6};
  tunable->writeAllParameters(p, 1);
  double q[4] = {};
  // Read back at stride 2 after writing at stride 1, so the two parameters land in q[0] and q[2],
  // and a stride that is ignored would show. They come back unscaled.
  tunable->readAllParameters(q, 2);
  EXPECT_EQ(5.0, q[0]);
  EXPECT_EQ(6.0, q[2]);

  // The inner Jacobian by (p0, p1) is [[z0, 0], [0, 1]] at the normalized point z.
  const double x[3] = {0.75, 0.5, 0.25};
  // This is 0.75 for the mean and deviation kind and 2 * 0.75 - 1 = 0.5 for minima and maxima, so
  // the first Jacobian entry should be 1.5 or 1.
  const double z0 = TypeParam::forward(*in, 0, x[0]);
  // Filled with -1 so that the zero entries checked below must be delivered and cannot pass by
  // being left alone.
  la::Matrix J(2, 2, -1.0);
  // Collects a Jacobian delivered in blocks or single elements into a dense matrix. It keeps a
  // reference, so the matrix must outlive it, and it reports that matrix's size as the one it
  // expects.
  struct Receiver : la::SparseBlockMatrixCallback {
    la::Matrix& m;
    explicit Receiver(la::Matrix& target) : m(target) {}
    int64_t rows() override { return m.rows; }
    int64_t cols() override { return m.cols; }
    void processBlock(int64_t r0, int64_t c0, int64_t br, int64_t bc, const double* data, int64_t ld) override {
      // Block rows are ld elements apart in data, and r0 and c0 shift the block to its place in
      // the whole matrix.
      for (int64_t i = 0; i < br; ++i)
        for (int64_t j = 0; j < bc; ++j) m(r0 + i, c0 + j) = data[i * ld + j];
    }
    void processElement(int64_t r, int64_t c, double v) override { m(r, c) = v; }
  } receiver(J);
  tunable->calculateParametersJacobian(x, 1, receiver, GradientFMajor, nullptr, 0);
  EXPECT_DOUBLE_EQ(2.0 * z0, J(0, 0));
  EXPECT_EQ(0.0, J(0, 1));
  EXPECT_EQ(0.0, J(1, 0));
  EXPECT_DOUBLE_EQ(3.0, J(1, 1));
  // Three rows do not match the model's two outputs, so the size the receiver reports has to be
  // refused.
  la::Matrix wrong(3, 2);
  Receiver bad(wrong);
  EXPECT_THROW(tunable->calculateParametersJacobian(x, 1, bad, GradientFMajor, nullptr, 0), la::UnconformedDimensions);
}

TYPED_TEST(Applicators, SmoothingFactorsAreReindexedToTheInputsTheModelSees) {
  using namespace testing;
  using A = typename TestFixture::A;
  const auto out = TypeParam::make({0, 1}, {2, 3});
  const std::unique_ptr<SomeFunction> f(A::create(fake<kSmooth>(), TypeParam::identity(3), out));
  const auto& applicator = dynamic_cast<const A&>(*f);
  la::Vector normalized(3, 0.0);
  // A single factor is spread over every input, a full list is taken input by input, and a list of
  // two fits neither form for three inputs. The result vector is sized by the caller beforehand.
  applicator.unsafeNormalizeGamma(vec({0.25}), normalized);
  EXPECT_EQ((std::vector<double>{0.25, 0.25, 0.25}), values(normalized));
  applicator.unsafeNormalizeGamma(vec({0.1, 0.2, 0.3}), normalized);
  EXPECT_EQ((std::vector<double>{0.1, 0.2, 0.3}), values(normalized));
  EXPECT_THROW(applicator.unsafeNormalizeGamma(vec({0.1, 0.2}), normalized), ex::WrongArgumentException);

  const auto* smoothable = dynamic_cast<const StaticallySmoothableFunction*>(f.get());
  ASSERT_NE(nullptr, smoothable);
  EXPECT_FALSE(smoothable->isSmoothed());
  // Smoothing gives a new object that the caller owns. The original is const here and was not
  // smoothed before the call; the clone reports that it is.
  const std::unique_ptr<SomeFunction> smooth(smoothable->createSmoothClone(testing::mat(1, 1, {0.5}), true));
  ASSERT_NE(nullptr, smooth);
  EXPECT_TRUE(dynamic_cast<const StaticallySmoothableFunction&>(*smooth).isSmoothed());
  // A factor of 2.0 must be refused, where 0.5 was accepted above.
  EXPECT_THROW(smoothable->createSmoothClone(testing::mat(1, 1, {2.0}), true), ex::WrongArgumentException);
  const std::unique_ptr<SomeFunction> stripped(smoothable->stripSmoothingInterface());
  ASSERT_NE(nullptr, stripped);
  EXPECT_EQ(nullptr, dynamic_cast<const StaticallySmoothableFunction*>(stripped.get()));
}

// f_o(z) = w(o, 0) + w(o, 1) z0 + w(o, 2) z1, published as a regression surface.
class LinearSurface : public SomeFunction, public GeneralSomeFunctionParameters {
 public:
  // One row per term and one column per variable, holding exponents: (0, 0) is the constant term,
  // (1, 0) is z0 and (0, 1) is z1.
  const la::Matrix terms = testing::mat(3, 2, {0, 0, 1, 0, 0, 1});
  // One row per output and one column per term, so f_0 = 1 + 2 z0 - z1 and f_1 = 0.5 - 3 z0 + 4
  // z1. calc reads the same matrix, which keeps values and published weights in step.
  const la::Matrix weights = testing::mat(2, 3, {1, 2, -1, 0.5, -3, 4});
  VariableInfo variableInfo(VariableCausality c, int64_t i) const override { return VariableInfo{c, {}, i, {}}; }
  int64_t sizeX() const override { return 2; }
  int64_t sizeF() const override { return 2; }
  // Computes values only and needs f to be given; the gradient parameters are unnamed, and the
  // test below passes none.
  bool calc(const double* z, int64_t inc, double* f, int64_t incF, double*, int64_t,
            GradientOutputOrder) const override {
    for (int o = 0; o < 2; ++o) f[o * incF] = weights(o, 0) + weights(o, 1) * z[0] + weights(o, 2) * z[inc];
    return true;
  }
  void save(vex::qx::IFile*) const override {}
  // A fresh object is a full copy, because both matrices are constants set by their initializers.
  SomeFunction* clone() const override { return new LinearSurface; }
  std::string writeHRF(HRFWriter&) const override { return std::string(); }
  // The sizes are set on the record after it is made from the two matrices, and they must match
  // sizeX and sizeF.
  std::unique_ptr<GeneralModelParameters> createParametersCollection() const override {
    auto record = createRegressionSurfaceParameters(terms, weights, {});
    record->sizeX = 2;
    record->sizeF = 2;
    return record;
  }
};

TYPED_TEST(Applicators, PublishedRegressionSurfaceIsOnTheDataScale) {
  const auto f = this->make(std::make_shared<LinearSurface>());
  const auto* published = dynamic_cast<const SomeFunctionParameters*>(f.get());
  ASSERT_NE(nullptr, published);
  // The terms must be in the three data inputs and the weights must give the three data outputs,
  // although the inner surface has two of each. The constant input and output have to be worked
  // back in.
  const la::Matrix terms = published->getParameterValue("/RegressionSurface.Model");
  const la::Matrix weights = published->getParameterValue("/RegressionSurface.Weights");
  ASSERT_EQ(3, terms.cols);
  ASSERT_EQ(3, weights.rows);
  ASSERT_EQ(terms.rows, weights.cols);
  for (const auto& x : kPoints) {
    double y[3];
    ASSERT_TRUE(f->calc(x, 1, y, 1, nullptr, 0, GradientFMajor));
    for (int o = 0; o < 3; ++o) {
      double sum = 0;
      for (int64_t t = 0; t < terms.rows; ++t) {
        double term = 1;
        // An exponent of 0 gives the factor 1, so a variable absent from a term drops out. For x =
        // (0.5, 2, 1) and mean and deviation, z = (-0.25, 1), f_0 = -0.5, and output 0 must be 10
        // + 30 * (-0.5) = -5.
        for (int64_t v = 0; v < 3; ++v) term *= std::pow(x[v], terms(t, v));
        sum += weights(o, t) * term;
      }
      EXPECT_NEAR(y[o], sum, 1e-12 * (1 + std::fabs(y[o]))) << o;
    }
  }
}

// The writer is a temporary that lives to the end of the save statement, so it is gone before the
// bytes are returned.
Bytes saved(const SomeFunction& f) {
  Bytes out;
  f.save(testing::writer(out).get());
  return out;
}

// Does the same for the parts of a record, such as a normalizer, that are savable but are not
// functions.
Bytes savedPart(const SavableObject& o) {
  Bytes out;
  o.save(testing::writer(out).get());
  return out;
}

Bytes signatureBytes(const char* signature) {
  Bytes out;
  vex::qx::ifile::save(testing::writer(out).get(), signature);
  return out;
}

// The load function returns an object the caller owns. Which class comes back depends on the
// signature at the head of the bytes, so a nested model needs a registered loader too.
std::unique_ptr<SomeFunction> loaded(const Bytes& bytes) {
  return std::unique_ptr<SomeFunction>(SomeFunction::load(testing::reader(bytes).get()));
}

TYPED_TEST(Applicators, StoredFormIsTheSignatureTheNormalizersAndTheModel) {
  const auto poly = std::make_shared<PolyModel>(2, 2);
  const auto f = this->make(poly);
  const char* signature =
      std::is_same<TypeParam, StdKind>::value ? signatures::MapStdApplicator_V1 : signatures::MinmaxApplicator_V2;
  // The wanted record is put together from parts saved on their own, so the order is fixed:
  // signature, input normalizer, output normalizer, inner model. Any change to it makes earlier
  // records unreadable.
  const Bytes want =
      testing::cat({signatureBytes(signature), savedPart(*this->in), savedPart(*this->out), saved(*poly)});
  const Bytes bytes = saved(*f);
  EXPECT_EQ(want, bytes);
  const auto back = loaded(bytes);
  ASSERT_NE(nullptr, dynamic_cast<const SomeFunctionHessian*>(back.get())) << "the stack is chosen again";
  for (const auto& x : kPoints) {
    double a[3], b[3], ga[9], gb[9];
    f->calc(x, 1, a, 1, ga, 3, GradientFMajor);
    back->calc(x, 1, b, 1, gb, 3, GradientFMajor);
    // Equality is exact: statistics and model must come back without loss, so the loaded function
    // repeats the same arithmetic on values and gradients.
    EXPECT_EQ(std::vector<double>(a, a + 3), std::vector<double>(b, b + 3));
    EXPECT_EQ(std::vector<double>(ga, ga + 9), std::vector<double>(gb, gb + 9));
  }
  EXPECT_THROW(f->save(nullptr), ex::NullPointerException);
  // A stored inner model that does not fit the normalizers.
  const Bytes mismatched =
      testing::cat({signatureBytes(signature), savedPart(*this->in), savedPart(*this->out), saved(PolyModel(3, 2))});
  // The stored model has 3 inputs while the input normalizer uses 2, so loading has to make the
  // same check as create.
  EXPECT_THROW(loaded(mismatched), ex::WrongArgumentException);
}

// The legacy normalizer record: header kind 2 (vectors of maxima and minima).
Bytes legacyNormalizer(const la::Vector& minimum, const la::Vector& maximum, double lower, double width) {
  Bytes b = {0x89, 0x4D, 0x4D, 0x4D, 0x0D, 0x0A, 0x1A, 0x0A, 0x86, 0xaa, 0x29, 0xe2,
             0xed, 0xa0, 0x4c, 0x07, 0x93, 0x3c, 0xe2, 0x30, 0xba, 0xfe, 0x8b, 0x0f};
  const Bytes ints(12, 0);
  b.insert(b.end(), ints.begin(), ints.end());
  // The doubles are copied byte by byte in the machine's own order, with the lower end and the
  // width of the target interval last.
  for (double v : {123.0, lower, width}) {
    const auto* p = reinterpret_cast<const uint8_t*>(&v);
    b.insert(b.end(), p, p + 8);
  }
  Bytes vectors;
  // Maxima are written before minima, the reverse of the parameter order. Swapping the two calls
  // would turn each range round.
  la::saveVector(testing::writer(vectors).get(), maximum);
  la::saveVector(testing::writer(vectors).get(), minimum);
  b.insert(b.end(), vectors.begin(), vectors.end());
  return b;
}

TEST(MinmaxApplicatorStorage, FirstVersionReadsLegacyNormalizers) {
  const auto poly = std::make_shared<PolyModel>(2, 1);
  // Legacy normalizers keep constant columns: 2 inputs over [0, 4] and [1, 3], one output.
  const Bytes record =
      testing::cat({signatureBytes(signatures::MinmaxApplicator_V1), legacyNormalizer(vec({0, 1}), vec({4, 3}), -1, 2),
                    legacyNormalizer(vec({5}), vec({9}), -1, 2), saved(*poly)});
  const auto f = loaded(record);
  const double x[2] = {1, 2};
  double y = 0;
  ASSERT_TRUE(f->calc(x, 1, &y, 1, nullptr, 0, GradientFMajor));
  // By hand, x = (1, 2) gives z = (-0.5, 0). The output range [5, 9] has half width 2, so the
  // result is 5 + (value + 1) * 2.
  const double z[2] = {2.0 * (1 - 0) / 4 - 1, 2.0 * (2 - 1) / 2 - 1};
  EXPECT_DOUBLE_EQ(5 + (poly->value(0, z, 1) + 1) * 2, y);
  // Saved again, it is written in the current version.
  const Bytes again = saved(*f);
  const Bytes head = signatureBytes(signatures::MinmaxApplicator_V2);
  // Only the leading signature is compared, since the normalizers after it are written in another
  // form than the legacy records that were read.
  EXPECT_TRUE(std::equal(head.begin(), head.end(), again.begin()));
}

}  // namespace
}  // namespace model
}  // namespace k4core
}  // namespace qv
