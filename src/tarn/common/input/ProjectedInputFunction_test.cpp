// The projected-input function: creation rules, values and derivatives through the
// projection against closed forms and finite differences, the Hessian in every layout,
// the wrapper stacks chosen from the inner model's interfaces, the operations that
// replace the inner model, and the stored record.

#include "tarn/common/layers/FakeModels.h"
#include "tarn/common/layers/TestVectors.h"
#include "tarn/common/input/ProjectedInputFunction.h"
#include "tarn/common/input/FakeModelLoader.h"
#include "tarn/model/FunctionLoader.h"
#include "tarn/model/ModelTestSupport.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

namespace qv {
namespace k4core {
namespace model {
namespace {

namespace ex = ::qv::toolbox::exception;
using testing::mat;
using PIF = ProjectedInputFunction;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Three inputs, two outputs with closed-form derivatives:
//   f0 = x0^2 x1 + 3 x2,  f1 = sin(x0) x2 + x1^2.
// fail makes every evaluation report failure after writing garbage.
class SmoothModel : public SomeFunction, public SomeFunctionHessian {
 public:
  // properties is handed back unchanged by getHessianProperties. The tests use 0 and 1 for a
  // Hessian that has to be computed and 2 for one that is zero everywhere.
  explicit SmoothModel(bool fail = false, int properties = 1) : fail_(fail), properties_(properties) {}
  // Input 1 is a set of two values and the other inputs are constants equal to 2, so that a union
  // over the inputs has both a duplicate and a new value to deal with.
  VariableInfo variableInfo(VariableCausality c, int64_t i) const override {
    if (c == VariableCausality::Input && i == 1) return VariableInfo::set(c, i, testing::vec({1, 2}));
    return VariableInfo::constant(c, i, 2.0);
  }
  int64_t sizeX() const override { return 3; }
  int64_t sizeF() const override { return 2; }
  // fail changes the gradient and the return value: each derivative becomes 99, a number that
  // would show up in the projected gradient if it were carried through P. The function values are
  // written as usual.
  bool calc(const double* x, int64_t incx, double* f, int64_t incf, double* g, int64_t ld,
            GradientOutputOrder order) const override {
    const double x0 = x[0], x1 = x[incx], x2 = x[2 * incx];
    if (f) {
      f[0] = x0 * x0 * x1 + 3 * x2;
      f[incf] = std::sin(x0) * x2 + x1 * x1;
    }
    if (g) {
      const double d[2][3] = {{2 * x0 * x1, x0 * x0, 3.0}, {std::cos(x0) * x2, 2 * x1, std::sin(x0)}};
      for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 3; ++j) (order == GradientFMajor ? g[i * ld + j] : g[j * ld + i]) = fail_ ? 99 : d[i][j];
    }
    return !fail_;
  }
  void save(vex::qx::IFile*) const override {}
  SomeFunction* clone() const override { return new SmoothModel(fail_, properties_); }
  std::string writeHRF(HRFWriter&) const override { return std::string(); }
  // Ignores the mode and writes the full 3 by 3 matrix of both outputs, so the caller's buffer
  // needs room for whole blocks even when it wants one triangle or the diagonal.
  void calculateHessian(HessianCalculationMode, const double* x, int64_t incx, double* h, int64_t block,
                        int64_t row) const override {
    // Zero Hessians must be answered without asking the inner model at a point.
    if (!x) QV_THROW(ex::NullPointerException());
    const double x0 = x[0], x1 = x[incx], x2 = x[2 * incx];
    // Second derivatives of the closed forms. For f0 the term x0^2 x1 gives 2 x1 and the mixed 2
    // x0, while 3 x2 gives nothing; for f1 the mixed derivative by x0 and x2 is cos(x0).
    const double H[2][3][3] = {{{2 * x1, 2 * x0, 0}, {2 * x0, 0, 0}, {0, 0, 0}},
                               {{-std::sin(x0) * x2, 0, std::cos(x0)}, {0, 2, 0}, {std::cos(x0), 0, 0}}};
    for (int w = 0; w < 2; ++w)
      for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) h[w * block + r * row + c] = H[w][r][c];
  }
  int getHessianProperties() const override { return properties_; }

 private:
  bool fail_;
  int properties_;
};

// A non-square projection of 4 inputs onto the 3 inputs of the inner model.
linalg::Matrix projection34() { return mat(3, 4, {0.5, -1, 0.25, 2, 1.5, 0.75, -0.5, 0, -1, 0.2, 1, 0.4}); }

// With a tolerance of 0 even an exact identity counts as a needed projection, so a non-empty P
// that fits gives a function, and that function has adopted inner.
std::unique_ptr<SomeFunction> projected(SomeFunction* inner, const linalg::Matrix& P = projection34()) {
  return std::unique_ptr<SomeFunction>(PIF::create(P, inner, 0.0));
}

// Computes P x with plain loops, as a reference that does not depend on the code under test.
std::vector<double> projectPoint(const linalg::Matrix& P, const std::vector<double>& x) {
  std::vector<double> z(static_cast<std::size_t>(P.rows), 0.0);
  for (int64_t k = 0; k < P.rows; ++k)
    for (int64_t j = 0; j < P.cols; ++j) z[static_cast<std::size_t>(k)] += P(k, j) * x[static_cast<std::size_t>(j)];
  return z;
}

TEST(ProjectedInputFunction, CreateDecidesWhetherAProjectionIsNeeded) {
  // 2^-51 is about 4.4e-16, twice the spacing of doubles at 1. It is positive, which is what
  // matters for an exact identity: its differences of 0 stay below it.
  const double tiny = std::ldexp(1.0, -51);
  linalg::Matrix identity = mat(3, 3, {1, 0, 0, 0, 1, 0, 0, 0, 1});
  // The variants are clones because copies of a matrix can share storage; writing into a plain
  // copy could change identity as well.
  linalg::Matrix nearIdentity = identity.clone();
  nearIdentity(2, 1) = 1e-300;
  linalg::Matrix withNaN = identity.clone();
  withNaN(0, 0) = kNaN;
  struct Case {
    linalg::Matrix P;
    double tolerance;
    bool built;
  };
  // An entry that differs counts as 1, and 1 reaches the tolerance of 1.0, so both 1e-300 off the
  // diagonal and NaN on it call for a projection. The exact identity is dropped at 2^-51 but built
  // at 0, since a difference of 0 reaches a tolerance of 0. The 3 by 2 matrix is not square, so
  // its entries do not matter.
  const Case cases[] = {
      {linalg::Matrix(0, 3), 0.0, false},
      {linalg::Matrix(3, 0), 0.0, false},
      {identity, tiny, false},
      {identity, 0.0, true},
      {nearIdentity, 1.0, true},
      {withNaN, 1.0, true},
      {mat(3, 2, {1, 0, 0, 1, 0, 0}), 1.0, true},
  };
  for (const Case& c : cases) {
    auto* inner = new SmoothModel;
    std::unique_ptr<SomeFunction> f(PIF::create(c.P, inner, c.tolerance));
    EXPECT_EQ(c.built, f != nullptr) << c.P.rows << "x" << c.P.cols << " tolerance " << c.tolerance;
    if (!f) delete inner;  // still the caller's
  }
  // An empty projection is decided before the inner size is looked at.
  SmoothModel four;
  // The model lives on the stack, so this also relies on create not adopting an inner model when
  // it answers null.
  EXPECT_EQ(nullptr, PIF::create(linalg::Matrix(0, 0), &four, 0.0));
  // A refused inner model stays the caller's.
  const std::unique_ptr<SomeFunction> wide(
      new testing::FakeModel<0>(std::make_shared<testing::FakeLog>(), {0, 1, false, false, 4}));
  // The message is compared as well as the type: it gives the rows of P first and then the input
  // count of the inner model. wide keeps ownership throughout, so adoption before the refusal
  // would end in a double delete.
  try {
    PIF::create(mat(3, 4, {}), wide.get(), 0.0);
    ADD_FAILURE() << "a mismatched projection was accepted";
  } catch (const ex::WrongArgumentException& e) {
    EXPECT_STREQ("Projection matrix dimensionality does not conform the inner model input size: 3 != 4", e.what());
  }
  EXPECT_THROW(PIF::create(identity, nullptr, 0.0), ex::NullPointerException);
}

TEST(ProjectedInputFunction, ValuesAndGradientsFollowTheProjection) {
  const linalg::Matrix P = projection34();
  const auto f = projected(new SmoothModel);
  // The function takes as many inputs as P has columns; its outputs are those of the inner model.
  ASSERT_EQ(4, f->sizeX());
  ASSERT_EQ(2, f->sizeF());
  const std::vector<double> x = {0.3, -0.7, 1.1, 0.45};
  const std::vector<double> z = projectPoint(P, x);
  double values[2], ref[2];
  ASSERT_TRUE(f->calc(x.data(), 1, values, 1, nullptr, 0, GradientFMajor));
  SmoothModel().calc(z.data(), 1, ref, 1, nullptr, 0, GradientFMajor);
  // A small tolerance instead of equality, because the reference may add the products of P x in
  // another order and round differently.
  EXPECT_NEAR(ref[0], values[0], 1e-14);
  EXPECT_NEAR(ref[1], values[1], 1e-14);

  // Both layouts against central differences; the X-major block is the transpose.
  double gf[2 * 5], gx[4 * 3];
  // The zeros between the coordinates would be read as inputs if the stride of 2 were ignored. The
  // leading dimensions below, 5 for rows of 4 and 3 for rows of 2, likewise exceed the row length.
  double strided[8] = {x[0], 0, x[1], 0, x[2], 0, x[3], 0};
  ASSERT_TRUE(f->calc(strided, 2, nullptr, 1, gf, 5, GradientFMajor));
  ASSERT_TRUE(f->calc(x.data(), 1, nullptr, 1, gx, 3, GradientXMajor));
  // At this step the truncation error of a central difference is around 1e-12 and the rounding
  // error around 1e-10, both well within the 1e-7 allowed below.
  const double h = 1e-6;
  for (int j = 0; j < 4; ++j) {
    std::vector<double> up = x, down = x;
    up[static_cast<std::size_t>(j)] += h;
    down[static_cast<std::size_t>(j)] -= h;
    double fu[2], fd[2];
    f->calc(up.data(), 1, fu, 1, nullptr, 0, GradientFMajor);
    f->calc(down.data(), 1, fd, 1, nullptr, 0, GradientFMajor);
    for (int i = 0; i < 2; ++i) {
      EXPECT_NEAR((fu[i] - fd[i]) / (2 * h), gf[i * 5 + j], 1e-7) << i << "," << j;
      // The two layouts must agree to the bit, although one gradient was computed from strided
      // input and the other from dense input.
      EXPECT_EQ(gf[i * 5 + j], gx[j * 3 + i]);
    }
  }
  EXPECT_THROW(f->calc(nullptr, 1, values, 1, nullptr, 0, GradientFMajor), ex::NullPointerException);
}

TEST(ProjectedInputFunction, FailedInnerGradientGivesNaNDerivatives) {
  const auto f = projected(new SmoothModel(true));
  const double x[4] = {1, 2, 3, 4};
  for (const GradientOutputOrder order : {GradientFMajor, GradientXMajor}) {
    double g[4 * 4];
    // The 16 slots start at 5 so that writes outside the block can be seen. With a leading
    // dimension of 4 the F-major block fills rows 0 and 1, and the X-major block fills columns 0
    // and 1 of all four rows.
    std::fill(g, g + 16, 5.0);
    double v[2];
    EXPECT_FALSE(f->calc(x, 1, v, 1, g, 4, order));
    const int rows = order == GradientFMajor ? 2 : 4, cols = order == GradientFMajor ? 4 : 2;
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) {
        // NaN is required, not just a value other than 5: the inner model left 99 in its gradient,
        // and a failed evaluation must not pass on a number that looks usable.
        if (r < rows && c < cols)
          EXPECT_TRUE(std::isnan(g[r * 4 + c])) << r << "," << c;
        else
          EXPECT_EQ(5.0, g[r * 4 + c]) << "outside the block";
      }
  }
}

// Hessians of the projected function against central differences of its gradient.
TEST(ProjectedInputFunction, HessianIsTheProjectedInnerHessianInEveryMode) {
  const linalg::Matrix P = projection34();
  // Both property values have to give the same Hessian and must be reported unchanged by the
  // projected function.
  for (const int properties : {0, 1}) {
    const auto f = projected(new SmoothModel(false, properties));
    const auto& hessian = dynamic_cast<const SomeFunctionHessian&>(*f);
    EXPECT_EQ(properties, hessian.getHessianProperties());
    const std::vector<double> x = {0.3, -0.7, 1.1, 0.45};
    double ref[2][4][4];
    const double h = 1e-5;
    // Column c of the reference is the change of the gradient when input c moves, so ref[w][r][c]
    // is compared with row r, column c of output w.
    for (int c = 0; c < 4; ++c) {
      std::vector<double> up = x, down = x;
      up[static_cast<std::size_t>(c)] += h;
      down[static_cast<std::size_t>(c)] -= h;
      double gu[8], gd[8];
      f->calc(up.data(), 1, nullptr, 1, gu, 4, GradientFMajor);
      f->calc(down.data(), 1, nullptr, 1, gd, 4, GradientFMajor);
      for (int w = 0; w < 2; ++w)
        for (int r = 0; r < 4; ++r) ref[w][r][c] = (gu[w * 4 + r] - gd[w * 4 + r]) / (2 * h);
    }
    for (const HessianCalculationMode mode :
         {HessianFull, HessianLower, HessianUpper, HessianDiagonal, HessianDiagonalOnly}) {
      // A leading dimension of 0 goes with the packed diagonal, where entry r of output w is at w
      // * block + r. The other modes use rows of 5 for 4 values, 20 slots in all, and the block
      // step of 24 leaves a gap between the outputs.
      const int64_t ld = mode == HessianDiagonalOnly ? 0 : 5;
      const int64_t block = 24;
      std::vector<double> H(48, -7.0);
      hessian.calculateHessian(mode, x.data(), 1, H.data(), block, ld);
      for (int w = 0; w < 2; ++w)
        for (int r = 0; r < 4; ++r)
          for (int c = 0; c < 4; ++c) {
            // Entries outside the requested part are skipped, as this loop makes no claim about
            // them. The lower and upper modes leave 10 of the 16 entries to compare, the diagonal
            // modes 4.
            const bool covered =
                mode == HessianFull || (mode == HessianLower && c <= r) || (mode == HessianUpper && c >= r) || r == c;
            if (!covered) continue;
            const double got = ld == 0 ? H[static_cast<std::size_t>(w * block + r)]
                                       : H[static_cast<std::size_t>(w * block + r * ld + c)];
            EXPECT_NEAR(ref[w][r][c], got, 1e-7) << "mode " << mode << " output " << w << " (" << r << "," << c << ")";
          }
      if (mode == HessianDiagonalOnly) {
        EXPECT_EQ(-7.0, H[4]) << "packed diagonal writes four values";
      }
    }
    double H[32];
    // A mode outside the five above is refused, and so is a null point when the inner Hessian has
    // to be evaluated.
    EXPECT_THROW(hessian.calculateHessian(static_cast<HessianCalculationMode>(7), x.data(), 1, H, 16, 4),
                 ex::WrongArgumentException);
    EXPECT_THROW(hessian.calculateHessian(HessianFull, nullptr, 1, H, 16, 4), ex::NullPointerException);
  }

  // An inner Hessian that is zero everywhere, and an inner model without one.
  const auto zero = projected(new SmoothModel(false, 2));
  // The point passed next is null, and SmoothModel throws on a null point, so the call succeeds
  // only if the zeros are written without asking the inner model. H[1] is row 0, column 1; H[4] is
  // row 1, column 0.
  double H[32];
  std::fill(H, H + 32, 3.0);
  dynamic_cast<const SomeFunctionHessian&>(*zero).calculateHessian(HessianUpper, nullptr, 1, H, 16, 4);
  EXPECT_EQ(0.0, H[1]);
  EXPECT_EQ(3.0, H[4]) << "below the diagonal stays";
  const auto none = projected(new testing::FakeModel<0>);
  // The stack does not offer the Hessian interface here, so the member is called on the class
  // itself. It answers NaN without needing a point; H[16 + 15] is the last diagonal entry of the
  // second output.
  dynamic_cast<const PIF&>(*none).calculateHessian(HessianDiagonal, nullptr, 1, H, 16, 4);
  EXPECT_TRUE(std::isnan(H[0]));
  EXPECT_TRUE(std::isnan(H[16 + 15]));
  EXPECT_FALSE(dynamic_cast<const SomeFunctionHessian*>(none.get()));
}

// Caps selects the optional interfaces of the fake inner model and settings its details, such as
// the number of predictors. Each call makes a new log, so no calls are counted across models.
template <unsigned Caps>
std::unique_ptr<SomeFunction> overFake(testing::FakeSettings settings = {}) {
  return std::unique_ptr<SomeFunction>(
      PIF::create(projection34(), new testing::FakeModel<Caps>(std::make_shared<testing::FakeLog>(), settings), 0.0));
}

struct Offered {
  bool smooth, hessian, errors, tunable, alien, dissolve;
};

// Asks the object itself by dynamic_cast, which is also how a caller finds out what a function can
// do.
Offered offered(const SomeFunction& f) {
  return {dynamic_cast<const StaticallySmoothableFunction*>(&f) != nullptr,
          dynamic_cast<const SomeFunctionHessian*>(&f) != nullptr,
          dynamic_cast<const SomeFunctionWithErrorPrediction*>(&f) != nullptr,
          dynamic_cast<const SomeFunctionTunableParameters*>(&f) != nullptr,
          dynamic_cast<const AlienableFunction*>(&f) != nullptr,
          dynamic_cast<const DissolvableFunction*>(&f) != nullptr};
}

// Compares all six interfaces, so one offered without need fails just as a missing one does.
// Whatever caps says, the result must not be probabilistic or give out training samples, and must
// still be a projected-input function.
void expectOffered(const SomeFunction& f, unsigned caps) {
  const Offered o = offered(f);
  EXPECT_EQ((caps & testing::kSmooth) != 0, o.smooth) << caps;
  EXPECT_EQ((caps & testing::kHessian) != 0, o.hessian) << caps;
  EXPECT_EQ((caps & testing::kErrors) != 0, o.errors) << caps;
  EXPECT_EQ((caps & testing::kTunable) != 0, o.tunable) << caps;
  EXPECT_EQ((caps & testing::kAlien) != 0, o.alien) << caps;
  EXPECT_EQ((caps & testing::kDissolve) != 0, o.dissolve) << caps;
  EXPECT_FALSE(dynamic_cast<const ProbabilisticFunction*>(&f));
  EXPECT_FALSE(dynamic_cast<const TrainingSampleExtractor*>(&f));
  EXPECT_TRUE(dynamic_cast<const PIF*>(&f));
}

TEST(ProjectedInputFunction, StackOffersExactlyTheInnerInterfaces) {
  using namespace testing;
  expectOffered(*overFake<0>(), 0);
  // Probabilities are not among the interfaces a stack can pass on, so the bit vanishes from the
  // expected set.
  expectOffered(*overFake<kProbabilities>(), 0);
  expectOffered(*overFake<kHessian | kTunable | kAlien>(), kHessian | kTunable | kAlien);
  expectOffered(*overFake<kAll>(), kAll & ~kProbabilities);
  expectOffered(*overFake<kSmooth | kDissolve>(), kSmooth | kDissolve);
  FakeSettings two;
  // Error prediction is offered for exactly one predictor. With two, or with none, the interface
  // is dropped although the inner model has it, while export stays.
  two.predictors = 2;
  expectOffered(*overFake<kErrors | kAlien>(two), kAlien);
  FakeSettings none;
  none.predictors = 0;
  expectOffered(*overFake<kErrors>(none), 0);

  // Clones and loaded copies are probed again over their own inner model.
  const auto all = overFake<kAll>();
  expectOffered(*std::unique_ptr<SomeFunction>(all->clone()), kAll & ~kProbabilities);
  testing::Bytes bytes;
  // The record is written and read back through the general loader, which has to rebuild the right
  // stack from the inner model it finds.
  all->save(testing::writer(bytes).get());
  const std::unique_ptr<SomeFunction> loaded(SomeFunction::load(testing::reader(bytes).get()));
  expectOffered(*loaded, kAll & ~kProbabilities);
  const double x[4] = {0.25, -1, 2, 0.5};
  double a[2], b[2];
  all->calc(x, 1, a, 1, nullptr, 0, GradientFMajor);
  loaded->calc(x, 1, b, 1, nullptr, 0, GradientFMajor);
  // Exact equality: storing P and the inner model must not round anything.
  EXPECT_EQ(a[0], b[0]);
  EXPECT_EQ(a[1], b[1]);
  EXPECT_EQ(3, dynamic_cast<const PIF&>(*loaded).projection().rows);
}

TEST(ProjectedInputFunction, AStackHoldsOneShareOfTheProjectionAndTheInnerModel) {
  const linalg::Matrix P = projection34();
  const auto inner = std::make_shared<testing::FakeModel<testing::kAll>>();
  // Counts the owners of the projection's storage and of the inner model. The fake with all
  // interfaces gives a deep stack, where a share kept by each layer would raise the counts by more
  // than one.
  const auto shares = [&] { return std::make_pair(P.storage.refCount->load(), inner.use_count()); };
  const auto before = shares();
  {
    const std::unique_ptr<PIF> f(details::makeProjectedInputStack(P, inner));
    EXPECT_EQ(before.first + 1, shares().first);
    EXPECT_EQ(before.second + 1, shares().second);
    EXPECT_EQ(P.data, f->projection().data) << "the projection is shared, not copied";
  }
  // Destroying the stack has to give back both shares, or the matrix or the inner model would
  // leak.
  EXPECT_EQ(before, shares());
}

TEST(ProjectedInputFunction, ErrorPredictionGoesThroughTheProjection) {
  using namespace testing;
  const linalg::Matrix P = projection34();
  const auto f = overFake<kErrors>();
  const auto& predictor = dynamic_cast<const SomeFunctionWithErrorPrediction&>(*f).getErrorPredictor(3);
  EXPECT_EQ("fake predictor", predictor.info().name());
  EXPECT_EQ(2, predictor.sizeF());
  EXPECT_EQ(4, predictor.sizeX());
  const double x[4] = {1, 2, 3, 4};
  double e[2], g[2 * 4];
  // The expected estimates 0.5 and 1 are the fake's own values: the projection changes where the
  // predictor is asked, not what it answers.
  predictor.calc(x, 1, e, 1, g, 4, GradientFMajor);
  EXPECT_EQ(0.5, e[0]);
  EXPECT_EQ(1.0, e[1]);
  // Every inner derivative is 7: the projected one is 7 times the column sum of P.
  for (int j = 0; j < 4; ++j) {
    // Traced for j = 0: the column sum is 0.5 + 1.5 - 1 = 1, so g[0] and g[4] are 7. The second
    // output starts at 4, the leading dimension.
    const double s = 7 * (P(0, j) + P(1, j) + P(2, j));
    EXPECT_DOUBLE_EQ(s, g[j]);
    EXPECT_DOUBLE_EQ(s, g[4 + j]);
  }
  // One estimate for all outputs: the gradient block has one row.
  FakeSettings single;
  single.predictorFlags = 0;
  const auto one = overFake<kErrors>(single);
  const auto& p1 = dynamic_cast<const SomeFunctionWithErrorPrediction&>(*one).getErrorPredictor(0);
  EXPECT_EQ(1, p1.sizeF());
  double g1[4 * 2];
  std::fill(g1, g1 + 8, -1.0);
  p1.calc(x, 1, nullptr, 1, g1, 2, GradientXMajor);
  // In X-major order input 3 starts at 3 * 2 = 6. Its column sum is 2 + 0 + 0.4 = 2.4, which gives
  // 16.8; slot 7 would belong to a second estimate.
  EXPECT_DOUBLE_EQ(7 * (P(0, 3) + P(1, 3) + P(2, 3)), g1[6]);
  EXPECT_EQ(-1.0, g1[7]) << "one estimate only";

  FakeSettings two;
  two.predictors = 2;
  const auto both = overFake<kErrors>(two);
  try {
    // With two predictors the stack does not offer the interface, so the member is reached through
    // the class, and it must refuse instead of picking one of them.
    dynamic_cast<const PIF&>(*both).errorPrediction(x, 1, e, 1, nullptr, 0, GradientFMajor);
    ADD_FAILURE();
  } catch (const ex::WrongUsageException& e) {
    EXPECT_STREQ("This model does not support accuracy evaluation.", e.what());
  }
  EXPECT_THROW(dynamic_cast<const PIF&>(*overFake<0>()).errorPredictorName(), ex::WrongUsageException);
  EXPECT_THROW(predictor.calc(nullptr, 1, e, 1, nullptr, 0, GradientFMajor), ex::NullPointerException);

  // Without error prediction the inner model: a stack like the old one.
  const std::unique_ptr<SomeFunction> removed(
      dynamic_cast<const SomeFunctionWithErrorPrediction&>(*f).removeErrorPrediction());
  // The projection stays and the interfaces are probed again, so error prediction is gone. Below,
  // a function that had none keeps its other interfaces.
  expectOffered(*removed, 0);
  const auto plain = overFake<kAlien>();
  expectOffered(*std::unique_ptr<SomeFunction>(dynamic_cast<const PIF&>(*plain).removeErrorPrediction()), kAlien);
}

TEST(ProjectedInputFunction, SmoothingFactorsMoveIntoProjectedCoordinates) {
  // Inner model records the factors it is handed.
  struct Recorder : SomeFunction, StaticallySmoothableFunction {
    // Held by shared pointer because the factors arrive in a const method, and because copies of
    // the recorder then report to the same matrix.
    std::shared_ptr<linalg::Matrix> seen = std::make_shared<linalg::Matrix>();
    VariableInfo variableInfo(VariableCausality c, int64_t i) const override { return VariableInfo::constant(c, i, 0); }
    int64_t sizeX() const override { return 3; }
    int64_t sizeF() const override { return 2; }
    bool calc(const double*, int64_t, double*, int64_t, double*, int64_t, GradientOutputOrder) const override {
      return true;
    }
    void save(vex::qx::IFile*) const override {}
    SomeFunction* clone() const override { return new Recorder(*this); }
    std::string writeHRF(HRFWriter&) const override { return ""; }
    SomeFunction* createSmoothClone(const linalg::Matrix& factors, bool outputMajor) const override {
      // The projected function hands on output-major factors whichever layout its own caller used;
      // the first call below passes false.
      EXPECT_TRUE(outputMajor);
      *seen = factors.clone();
      return new Recorder(*this);
    }
    bool isSmoothed() const override { return false; }
    SomeFunction* stripSmoothingInterface() const override { return nullptr; }
  };
  // Row sums: 1, 2 and 0 (the third inner input gets factor 0).
  const linalg::Matrix P = mat(3, 2, {0.25, 0.75, 1.5, 0.5, 1, -1});
  auto* inner = new Recorder;
  // Taken before f adopts the recorder, so the test can read the matrix without going through the
  // inner model.
  const auto seen = inner->seen;
  const auto f = projected(inner, P);
  const auto& smooth = dynamic_cast<const StaticallySmoothableFunction&>(*f);
  // One row of factors (input-major: one row per input... here one value per output).
  const std::unique_ptr<SomeFunction> s(smooth.createSmoothClone(mat(1, 2, {0.4, 0.8}), false));
  ASSERT_TRUE(s);
  // One row per output and one column per inner input. For output 0 the weights of column 1 give
  // (0.4 * 1.5 + 0.4 * 0.5) / 2 = 0.4; the third row of P sums to 0, and its factor is set to 0
  // instead of being divided.
  ASSERT_EQ(2, seen->rows);
  ASSERT_EQ(3, seen->cols);
  // S' = [[0.4, 0.4], [0.8, 0.8]]; R = S' P^T, column k over the row sum of P.
  const double expected[2][3] = {{0.4, std::min(0.4 * 2 / 2, 1.0), 0.0}, {0.8, 0.8, 0.0}};
  for (int i = 0; i < 2; ++i)
    for (int k = 0; k < 3; ++k) EXPECT_DOUBLE_EQ(expected[i][k], (*seen)(i, k)) << i << "," << k;
  // Per output and input, output-major; the factors of a row sum above one clip at 1.
  const linalg::Matrix Q = mat(3, 2, {2, 2, 1, 0, 0.5, 0.25});
  auto* inner2 = new Recorder;
  const auto seen2 = inner2->seen;
  const auto g = projected(inner2, Q);
  std::unique_ptr<SomeFunction>(
      dynamic_cast<const StaticallySmoothableFunction&>(*g).createSmoothClone(mat(2, 2, {1, 0, 0, 1}), true));
  // The row sums of Q are 4, 1 and 0.75. Output 0 has factor 1 on input 0 alone, which gives 2/4,
  // 1/1 and 0.5/0.75; output 1 has it on input 1, which gives 2/4, 0 and 0.25/0.75.
  EXPECT_DOUBLE_EQ(0.5, (*seen2)(0, 0));
  EXPECT_DOUBLE_EQ(1.0, (*seen2)(0, 1));
  EXPECT_DOUBLE_EQ(2.0 / 3.0, (*seen2)(0, 2));
  EXPECT_DOUBLE_EQ(0.5, (*seen2)(1, 0));
  EXPECT_DOUBLE_EQ(0.0, (*seen2)(1, 1));
  EXPECT_DOUBLE_EQ(1.0 / 3.0, (*seen2)(1, 2));
  // The function has 2 inputs and 2 outputs, so a row of three factors fits neither.
  EXPECT_THROW(smooth.createSmoothClone(mat(1, 3, {0, 0, 0}), true), ex::WrongArgumentException);
  EXPECT_EQ(nullptr, smooth.stripSmoothingInterface());
}

TEST(ProjectedInputFunction, TunableParametersAndDecompositionReachTheInnerModel) {
  using namespace testing;
  auto* inner = new FakeModel<kTunable | kDissolve>;
  // The reference stays usable because f keeps the inner model alive.
  FakeLog& log = inner->log();
  const auto f = projected(inner);
  auto& tunable = dynamic_cast<SomeFunctionTunableParameters&>(*f);
  EXPECT_EQ(2, tunable.tunableParametersCount());
  const double p[2] = {-1, 4};
  tunable.writeAllParameters(p, 1);
  double q[4];
  // Written with stride 1 and read back with stride 2, so the second parameter lands in q[2]; q[1]
  // is not looked at.
  tunable.readAllParameters(q, 2);
  EXPECT_EQ(-1, q[0]);
  EXPECT_EQ(4, q[2]);
  // Keeps element (0, 0) of the blocks it receives.
  struct FirstElement : linalg::SparseBlockMatrixCallback {
    // Starts as NaN, which compares equal to nothing, so the check below fails if no block at (0,
    // 0) arrives.
    double value = kNaN;
    int64_t rows() override { return 2; }
    int64_t cols() override { return 2; }
    void processBlock(int64_t r, int64_t c, int64_t, int64_t, const double* data, int64_t) override {
      if (r == 0 && c == 0) value = data[0];
    }
    void processElement(int64_t, int64_t, double) override {}
  } builder;
  const double x[4] = {1, 2, 3, 4};
  // The point has to be projected before the inner model is asked. Row 0 of P gives 0.5 - 2 + 0.75
  // + 8 = 7.25, while an unprojected point would give 1.
  tunable.calculateParametersJacobian(x, 1, builder, GradientFMajor, nullptr, 0);
  EXPECT_EQ(1, log.jacobianCalls);
  // The fake's block holds its first input: the first projected coordinate.
  EXPECT_DOUBLE_EQ(0.5 * 1 - 1 * 2 + 0.25 * 3 + 2 * 4, builder.value);
  EXPECT_THROW(tunable.calculateParametersJacobian(nullptr, 1, builder, GradientFMajor, nullptr, 0),
               ex::NullPointerException);

  // The outputs are asked for in reverse, so a reordering on the way to the inner model would show
  // in the log.
  const auto parts = dynamic_cast<const DissolvableFunction&>(*f).decomposeModelOutputs({1, 0}, false);
  ASSERT_EQ(2u, parts.size());
  EXPECT_EQ((std::vector<int64_t>{1, 0}), log.lastDecomposeOutputs);
  for (const auto& part : parts) {
    // Each part takes the original 4 inputs, not the 3 projected ones, so it carries the
    // projection too, and its interfaces follow from its own inner model.
    EXPECT_EQ(4, part->sizeX());
    expectOffered(*part, kTunable);
  }
  EXPECT_THROW(dynamic_cast<const PIF&>(*overFake<0>()).decomposeModelOutputs({0}, false), ex::FeatureNotSupported);
}

TEST(ProjectedInputFunction, EveryInputIsDescribedByTheUnionOfInnerInputs) {
  const auto f = projected(new SmoothModel);
  const auto first = f->variableInfo(SomeFunction::VariableCausality::Input, 0);
  const auto last = f->variableInfo(SomeFunction::VariableCausality::Input, 3);
  // The index is that of the outer input. Index 3 does not even exist in the inner model, so it
  // cannot have been copied from there.
  EXPECT_EQ(0, first.index);
  EXPECT_EQ(3, last.index);
  EXPECT_EQ(SomeFunction::VariableVariability::Set, last.variability);
  // Inner input 0 contributes 2, input 1 adds the new value 1, and input 2 repeats 2. The expected
  // list keeps the order of first appearance and holds no duplicates.
  EXPECT_EQ((std::vector<double>{2, 1}), testing::values(last.values));
  EXPECT_EQ(testing::values(first.values), testing::values(last.values));
  EXPECT_EQ(SomeFunction::VariableVariability::Constant,
            f->variableInfo(SomeFunction::VariableCausality::Output, 1).variability);
  // Valid input indices run from 0 to 3, the columns of P.
  EXPECT_THROW(f->variableInfo(SomeFunction::VariableCausality::Input, 4), ex::WrongArgumentException);
}

TEST(ProjectedInputFunction, StoredProjectionMustFitTheStoredInnerModel) {
  // The constructor checks nothing: a projection of two rows over three inner inputs.
  const PIF bad(mat(2, 4, {1, 0, 0, 0, 0, 1, 0, 0}), std::make_shared<testing::FakeModel<0>>());
  testing::Bytes bytes;
  // Saving does not object to the mismatch, so the check has to happen when the record is loaded.
  bad.save(testing::writer(bytes).get());
  try {
    std::unique_ptr<SomeFunction>(SomeFunction::load(testing::reader(bytes).get()));
    ADD_FAILURE() << "an inconsistent record loaded";
  } catch (const ex::IOStreamReadError&) {
  }
  // Every shorter record fails as a read error, never as an allocation.
  testing::Bytes good;
  overFake<0>()->save(testing::writer(good).get());
  // Cuts at 0, 7, 14 and so on, always short of the full length, so the empty record is covered
  // too. An std::bad_alloc from a misread size would not match the expected exception type.
  for (std::size_t n = 0; n < good.size(); n += 7) {
    const testing::Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_THROW(std::unique_ptr<SomeFunction>(SomeFunction::load(testing::reader(cut).get())), ex::Exception) << n;
  }
}

}  // namespace
}  // namespace model
}  // namespace k4core
}  // namespace qv
