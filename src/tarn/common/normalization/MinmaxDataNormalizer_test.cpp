// The min-max normalizer: constant and pass-through columns, the maps worked out by hand,
// Jacobians and Hessians, variable descriptions, the rewriting of regressor models, and
// every stored version (hand-made records of the older ones and of the legacy form).

#include "tarn/common/normalization/MinmaxDataNormalizer.h"

#include "core/IFileUtils.h"
#include "core/RawIO.h"
#include "linalg/Exceptions.h"
#include "linalg/MatrixStorage.h"
#include "tarn/common/layers/TestVectors.h"
#include "tarn/model/ObjectLoader.h"
#include "tarn/model/RegressorsModel.h"
#include "tarn/model/Signatures.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

namespace qv {
namespace k4core {
namespace model {
namespace {

namespace ex = ::qv::toolbox::exception;
namespace la = ::qv::k4core::linalg;
using testing::Bytes;
using testing::ivec;
using testing::mat;
using testing::values;
using testing::vec;
using Normalizer = std::unique_ptr<MinmaxDataNormalizer>;
using Causality = SomeFunction::VariableCausality;
using Variability = SomeFunction::VariableVariability;

// Serves both as an invalid range bound and as a prefill that shows which output slots a call left
// unwritten.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Copies the indices into a standard vector, so that one EXPECT_EQ compares length, order and
// values together; the elements are read as contiguous.
std::vector<int64_t> indices(const la::IndexVector& v) { return std::vector<int64_t>(v.data, v.data + v.size); }

// One normalizer from explicit column ranges. The gain of a column is W / (hi - lo), so with the
// default target interval [-1, 1] a range 0 .. 4 gives 2 / 4 = 0.5. The remove flag decides
// whether columns of no width are dropped or kept with gain 0.
Normalizer ranges(std::initializer_list<double> lo, std::initializer_list<double> hi, bool remove, double L = -1.0,
                  double W = 2.0) {
  Normalizer n(new MinmaxDataNormalizer(L, W));
  n->initialize(vec(lo), vec(hi), remove);
  return n;
}

// Runs one sample through create four times, varying only the drop flag, the pass-through list and
// the weights, so that a difference in the result comes from that argument alone.
TEST(MinmaxDataNormalizer, ConstantColumnsAreDroppedOrKeptAtTheLowerBound) {
  // Column 1 is constant; column 2 is 1e16 .. 1e16 + 2, within 2^-52 of its magnitude.
  const la::Matrix sample = mat(3, 3, {0, 5, 1e16, 2, 5, 1e16 + 2, 4, 5, 1e16});
  // The empty vector stands for no weights and the empty index list for no pass-through columns.
  const Normalizer dropped(MinmaxDataNormalizer::create(true, sample, la::Vector(), la::IndexVector()));
  EXPECT_EQ((std::vector<int64_t>{0}), indices(dropped->nonconstantColumns()));
  // Gains stay in the numbering of the data columns, with 0 in both vectors at a dropped column;
  // only the normalized points are compacted to the used columns.
  EXPECT_EQ((std::vector<double>{0.5, 0, 0}), values(dropped->gain()));
  EXPECT_EQ((std::vector<double>{2, 0, 0}), values(dropped->inverseGain()));
  EXPECT_FALSE(dropped->isReplicator());
  const double x[] = {3, 5, 1e16};
  // The NaN prefill proves that apply writes just the one used component and leaves the rest of
  // the buffer alone.
  double y[3] = {kNaN, kNaN, kNaN};
  dropped->apply(x, 1, y, 1);
  EXPECT_EQ(0.5, y[0]);  // (3 - 0) * 0.5 - 1
  EXPECT_TRUE(std::isnan(y[1]));
  double back[3];
  dropped->reverse(y, 1, back, 1);
  // Column 0 comes back as (0.5 + 1) * 2 + 0 = 3. The dropped columns are not read from y, whose
  // remaining slots are still NaN, but restored from the stored constants.
  EXPECT_EQ((std::vector<double>{3, 5, 1e16}), std::vector<double>(back, back + 3));

  const Normalizer kept(MinmaxDataNormalizer::create(false, sample, la::Vector(), la::IndexVector()));
  EXPECT_EQ((std::vector<int64_t>{0, 1, 2}), indices(kept->nonconstantColumns()));
  kept->apply(x, 1, y, 1);
  // With gain 0 a kept constant column lands on the lower bound -1 whatever its input.
  EXPECT_EQ((std::vector<double>{0.5, -1, -1}), std::vector<double>(y, y + 3));

  // Pass-through columns: range [-1, 1], gain 1, whatever the data.
  const Normalizer through(MinmaxDataNormalizer::create(true, sample, la::Vector(), ivec({1})));
  // Column 1 is constant at 5 and would be dropped, but listing it as pass-through keeps it;
  // column 2, which is not listed, still goes.
  EXPECT_EQ((std::vector<int64_t>{0, 1}), indices(through->nonconstantColumns()));
  through->apply(x, 1, y, 1);
  // (5 + 1) * 1 - 1 = 5: the value passes unchanged even though it lies outside [-1, 1].
  EXPECT_EQ(5.0, y[1]);
  EXPECT_EQ(1.0, through->gain()[1]);

  // Weights: the last point is left out.
  const Normalizer weighted(MinmaxDataNormalizer::create(true, sample, vec({1, 1, 0}), la::IndexVector()));
  // Without the third row (4, 5, 1e16) column 0 only reaches 2.
  EXPECT_EQ(2.0, weighted->maximum()[0]);

  // A sample without rows has no minimum or maximum, and column index 3 is one past the end of a
  // three-column sample.
  EXPECT_THROW(MinmaxDataNormalizer::create(true, la::Matrix(0, 2), la::Vector(), la::IndexVector()),
               la::UnconformedDimensions);
  EXPECT_THROW(MinmaxDataNormalizer::create(true, sample, la::Vector(), ivec({3})), la::IndexOutOfBounds);
}

TEST(MinmaxDataNormalizer, IdentityAndInitializationChecks) {
  const Normalizer identity(createIdentityMinmaxNormalizer(3));
  EXPECT_TRUE(identity->isReplicator());
  EXPECT_EQ(3, identity->usedSize());
  // The identity maps [0, 1] onto [0, 1], so its lower bound and width are 0 and 1, not the -1 and
  // 2 that the helper above uses.
  EXPECT_EQ(0.0, identity->lowerBound());
  EXPECT_EQ(1.0, identity->rangeWidth());
  EXPECT_THROW(createIdentityMinmaxNormalizer(0), la::EmptyMatrixGiven);
  // Bad arguments fall into three kinds with an exception type each: bounds of different lengths,
  // no columns at all, and bounds that are NaN or infinite.
  EXPECT_THROW(ranges({0, 1}, {1}, true), la::UnconformedDimensions);
  EXPECT_THROW(ranges({}, {}, true), la::EmptyMatrixGiven);
  EXPECT_THROW(ranges({kNaN}, {1}, true), ex::WrongArgumentException);
  EXPECT_THROW(ranges({0}, {kInf}, true), ex::WrongArgumentException);
  // A reversed range gives a negative gain.
  EXPECT_EQ(-2.0, ranges({1}, {0}, true)->gain()[0]);
  // A target interval of no width or a non-finite bound would make every value NaN.
  EXPECT_THROW(ranges({0}, {1}, true, -1.0, 0.0), ex::WrongArgumentException);
  EXPECT_THROW(ranges({0}, {1}, true, kNaN, 2.0), ex::WrongArgumentException);
  // A range whose gain overflows counts as constant.
  EXPECT_EQ(0, ranges({0}, {1e-310}, true)->usedSize());
}

// Input normalizer over 3 columns (column 1 dropped): gains 0.5 and 0.25; output
// normalizer over 2 columns (column 0 dropped): inverse gain 3.
struct Pair {
  // Normalized input 0 is data column 0 and normalized input 1 is data column 2, so expected
  // values below skip column 1. The gains are 2 / 4 and 2 / 8.
  Normalizer in = ranges({0, 7, -4}, {4, 7, 4}, true);
  Normalizer out = ranges({1, 10}, {1, 16}, true);
};

// Checks the chain rule by hand: a normalized derivative is multiplied by the gain of its input
// and by the inverse gain of its output, and a dropped column on either side gives zeros.
TEST(MinmaxDataNormalizer, JacobiansAndHessiansOnTheDataScale) {
  const Pair p;
  for (GradientOutputOrder order : {GradientFMajor, GradientXMajor}) {
    // The prefill of 9 makes sure that the zeros of dropped rows and columns are really written
    // and not merely left over.
    la::Matrix r = order == GradientFMajor ? la::Matrix(2, 3, 9.0) : la::Matrix(3, 2, 9.0);
    MinmaxDataNormalizer::reverseDerivative(*p.in, *p.out, mat(1, 2, {2, -4}), GradientFMajor, r, order);
    // Reads the entry of output f and input x from either layout, so that one set of expectations
    // serves both orders.
    const auto at = [&](int64_t f, int64_t x) { return order == GradientFMajor ? r(f, x) : r(x, f); };
    EXPECT_EQ(3.0, at(1, 0));   // 0.5 * 2 * 3
    EXPECT_EQ(-3.0, at(1, 2));  // 0.25 * -4 * 3
    EXPECT_EQ(0.0, at(1, 1));
    // Output 0 is constant, so it does not depend on any input and its whole row is zero.
    for (int x = 0; x < 3; ++x) EXPECT_EQ(0.0, at(0, x));
  }
  la::Matrix r(2, 3);
  // Returns the argument name attached to the exception, which tells whether the input or the
  // output order was rejected; without an exception the text "no error" fails the comparison.
  const auto nameOf = [&](GradientOutputOrder in, GradientOutputOrder outOrder) {
    try {
      MinmaxDataNormalizer::reverseDerivative(*p.in, *p.out, mat(1, 2, {2, -4}), in, r, outOrder);
    } catch (const ex::UnknownEnumerator& e) {
      return *ex::attached<ex::TagName>(e);
    }
    return std::string("no error");
  };
  EXPECT_EQ("gradient matrix order (in)", nameOf(static_cast<GradientOutputOrder>(7), GradientFMajor));
  EXPECT_EQ("gradient matrix order (out)", nameOf(GradientFMajor, static_cast<GradientOutputOrder>(7)));

  // Hessian of the used output [[1, 2], [3, 4]], lower mode: entries 3 * g_v * g_w * h.
  const double h[] = {1, 2, 3, 4};
  // Marks entries that must stay untouched: in lower mode nothing above the diagonal may be
  // written, not even for the constant output.
  const double S = -5.0;
  std::vector<double> result(18, S);
  // The source has blocks of 4 with rows of 2 for the two normalized inputs; the result has two
  // blocks of 9 with rows of 3, hence 18 values.
  MinmaxDataNormalizer::reverseHessian(HessianLower, *p.in, *p.out, h, 4, 2, result.data(), 9, 3);
  // The first block is the constant output, zero on and below the diagonal. In the second, 3 * 0.5
  // * 0.5 * 1 = 0.75 and 3 * 0.5 * 0.25 * 3 = 1.125; row and column 1 belong to the dropped input
  // and are zero. The source entry 2 lies above the diagonal and appears nowhere.
  const std::vector<double> want = {
      0, S, S, 0, 0, S, 0, 0, 0, 0.75, S, S, 0, 0, S, 3 * 0.5 * 0.25 * 3, 0, 3 * 0.0625 * 4};
  EXPECT_EQ(want, result);
}

TEST(MinmaxDataNormalizer, DescribesVariables) {
  const Pair p;
  // An inner model that reports each variable as the set {-1, 1} on the normalized scale. Its two
  // inputs and one output match the used columns of p.in and p.out.
  struct Described : SomeFunction {
    VariableInfo variableInfo(VariableCausality c, int64_t i) const override {
      return VariableInfo::set(c, i, vec({-1, 1}));
    }
    int64_t sizeX() const override { return 2; }
    int64_t sizeF() const override { return 1; }
    bool calc(const double*, int64_t, double*, int64_t, double*, int64_t, GradientOutputOrder) const override {
      return false;
    }
    void save(vex::qx::IFile*) const override {}
    SomeFunction* clone() const override { return nullptr; }
    std::string writeHRF(HRFWriter&) const override { return std::string(); }
  } model;
  // Data column 2 must be looked up as the model's input 1, and the reported values must then be
  // mapped back to the data scale.
  const auto in2 = p.in->variableInfo(Causality::Input, 2, false, &model);
  EXPECT_EQ(Variability::Set, in2.variability);
  EXPECT_EQ((std::vector<double>{-4, 4}), values(in2.values));  // (v + 1) * 4 - 4
  // A dropped input never reaches the model, so it is described as neglected without regard to
  // what the model reports.
  EXPECT_EQ(Variability::Neglected, p.in->variableInfo(Causality::Input, 1, false, &model).variability);
  // The flag true asks for a model output although the causality argument is Input; the answer
  // comes back with causality Output. NormalizationApplicator::variableInfo relies on this calling
  // form.
  const auto constant = p.out->variableInfo(Causality::Input, 0, true, &model);
  EXPECT_EQ(Variability::Constant, constant.variability);
  EXPECT_EQ(Causality::Output, constant.causality);
  EXPECT_EQ(std::vector<double>{1}, values(constant.values));
  // Index 3 is past the last of three columns, and passing Output as the causality is refused even
  // together with the output flag.
  EXPECT_THROW(p.in->variableInfo(Causality::Input, 3, false, &model), ex::WrongArgumentException);
  EXPECT_THROW(p.in->variableInfo(Causality::Output, 0, true, &model), ex::NotImplementedException);
}

TEST(MinmaxDataNormalizer, RegressorModelsAreRewrittenOntoTheDataScale) {
  // A linear surface on the two normalized inputs: m(z) = 1 + 2 z0 - z1 (terms: constant,
  // z0, z1).
  const Pair p;
  // One row of exponents per term and one column per variable: (0, 0) is the constant, (1, 0) is
  // z0 and (0, 1) is z1. The weights have one row per output.
  la::Matrix terms = mat(3, 2, {0, 0, 1, 0, 0, 1});
  la::Matrix weights = mat(1, 3, {1, 2, -1});
  std::unique_ptr<RegressorsModel> surface = makeRegressionSurface(terms, weights, nullptr);
  ASSERT_NE(nullptr, surface);
  RegressorsModel model = *surface;
  ASSERT_TRUE(p.in->transformRegressorsModel(model, true));
  // The rewritten model counts all three data columns, including the dropped one, since it is
  // evaluated on unnormalized points.
  EXPECT_EQ(3, model.variablesCount);
  ASSERT_EQ(3, model.terms.cols);
  // The rewritten model at data point x equals m at the normalized point.
  const double x[] = {3, 7, 1};
  double z[2];
  // z is (3 * 0.5 - 1, (1 + 4) * 0.25 - 1) = (0.5, 0.25), so both sides should be 1 + 1 - 0.25 =
  // 1.75.
  p.in->apply(x, 1, z, 1);
  // Evaluates the rewritten model independently of its own code, as the sum over terms of the
  // weight times the product of powers.
  double direct = 0;
  for (int64_t t = 0; t < model.termsCount(); ++t) {
    double term = 1;
    for (int64_t v = 0; v < 3; ++v) term *= std::pow(x[v], model.terms(t, v));
    direct += model.weights(0, t) * term;
  }
  EXPECT_NEAR(1 + 2 * z[0] - z[1], direct, 1e-12);
  // The original arrays are untouched.
  EXPECT_EQ(2, terms.cols);
  EXPECT_EQ(2.0, weights(0, 1));

  // A model without content cannot be rewritten and gives false, whereas the identity, which has
  // nothing to change, still reports success.
  RegressorsModel empty(RegressorsModel::Empty);
  EXPECT_FALSE(p.in->transformRegressorsModel(empty, true));
  RegressorsModel same = *surface;
  EXPECT_TRUE(Normalizer(createIdentityMinmaxNormalizer(2))->transformRegressorsModel(same, true));
}

// Stored forms.

Bytes signatureBytes(const char* s) {
  // Goes through the library's own writer, so the hand-made records begin exactly as stored ones
  // do.
  Bytes out;
  vex::qx::ifile::save(testing::writer(out).get(), s);
  return out;
}
// The template argument fixes the stored width, so callers name it: checked<unsigned short>(0) and
// checked<unsigned int>(0) are different fields.
template <class T>
Bytes checked(T v) {
  Bytes out;
  vex::qx::ifile::raw_save<T>(testing::writer(out).get(), 1, &v);
  return out;
}
Bytes vectorBytes(const la::Vector& v) {
  Bytes out;
  la::saveVector(testing::writer(out).get(), v);
  return out;
}
// Copies memory as it stands, for the legacy records, which are built from plain bytes and not
// through raw_save.
Bytes raw(const void* p, std::size_t n) {
  const auto* b = static_cast<const uint8_t*>(p);
  return Bytes(b, b + n);
}
Bytes rawDouble(double v) { return raw(&v, 8); }
Bytes saved(const MinmaxDataNormalizer& n) {
  Bytes out;
  n.save(testing::writer(out).get());
  return out;
}
// Takes the current loading path, which chooses the version by signature; loadedLegacy takes the
// separate path for the records that open with a binary header.
Normalizer loaded(const Bytes& b) {
  return Normalizer(ObjectLoader<MinmaxDataNormalizer>::load(testing::reader(b).get()));
}
Normalizer loadedLegacy(const Bytes& b) {
  return Normalizer(MinmaxDataNormalizer::loadOldVersion(testing::reader(b).get()));
}

// Compares with exact equality, as loading must rebuild the same gains bit for bit from the stored
// ranges.
void expectSame(const MinmaxDataNormalizer& a, const MinmaxDataNormalizer& b) {
  EXPECT_EQ(indices(a.nonconstantColumns()), indices(b.nonconstantColumns()));
  EXPECT_EQ(a.lowerBound(), b.lowerBound());
  EXPECT_EQ(a.rangeWidth(), b.rangeWidth());
  EXPECT_EQ(values(a.gain()), values(b.gain()));
  EXPECT_EQ(values(a.inverseGain()), values(b.inverseGain()));
  EXPECT_EQ(a.isReplicator(), b.isReplicator());
}

TEST(MinmaxDataNormalizerStorage, EveryVersionLoads) {
  const Pair p;
  // Version 3 as written: replicator flag 0, dropped flag 1, bounds, ranges.
  const Bytes v3 = testing::cat({signatureBytes(signatures::MinmaxDataNormalizer_V3), checked<unsigned short>(0),
                                 checked<unsigned short>(1), checked<double>(-1), checked<double>(2),
                                 vectorBytes(vec({0, 7, -4})), vectorBytes(vec({4, 7, 4}))});
  // Comparing the bytes as well as the loaded object pins the written layout, so a change of both
  // writer and reader at once would still be noticed.
  EXPECT_EQ(v3, saved(*p.in));
  expectSame(*p.in, *loaded(v3));

  // The replicator form: the flag and the dimension.
  const Bytes replicator = testing::cat(
      {signatureBytes(signatures::MinmaxDataNormalizer_V3), checked<unsigned short>(1), checked<unsigned short>(5)});
  EXPECT_EQ(replicator, saved(*Normalizer(createIdentityMinmaxNormalizer(5))));
  EXPECT_TRUE(loaded(replicator)->isReplicator());
  EXPECT_THROW(loaded(testing::cat({signatureBytes(signatures::MinmaxDataNormalizer_V3), checked<unsigned short>(1),
                                    checked<unsigned short>(0)})),
               la::EmptyMatrixGiven);

  // Version 1 drops constant columns; version 2 follows its flag.
  const Bytes v1 = testing::cat({signatureBytes(signatures::MinmaxDataNormalizer_V1), checked<double>(-1),
                                 checked<double>(2), vectorBytes(vec({0, 7, -4})), vectorBytes(vec({4, 7, 4}))});
  // Version 1 has no flag to consult, so the column with range 7 .. 7 must vanish just as in p.in,
  // which was built with removal on.
  expectSame(*p.in, *loaded(v1));
  const Bytes v2 =
      testing::cat({signatureBytes(signatures::MinmaxDataNormalizer_V2), checked<unsigned int>(0), checked<double>(0),
                    checked<double>(1), vectorBytes(vec({0, 7})), vectorBytes(vec({4, 7}))});
  // With flag 0 the constant column 7 .. 7 stays in use.
  EXPECT_EQ((std::vector<int64_t>{0, 1}), indices(loaded(v2)->nonconstantColumns()));

  // A flag set on data without constant columns stores dropped 0 and loads the same.
  const Normalizer full = ranges({0, 1}, {2, 3}, true);
  expectSame(*full, *loaded(saved(*full)));
}

// 70000 does not fit the 16-bit dimension of the replicator form, whose largest value is 65535, so
// the writer must fall back to bounds and ranges with replicator flag 0.
TEST(MinmaxDataNormalizerStorage, LargeReplicatorIsStoredInTheFullForm) {
  const Normalizer identity(createIdentityMinmaxNormalizer(70000));
  const Bytes bytes = saved(*identity);
  const Bytes head = testing::cat({signatureBytes(signatures::MinmaxDataNormalizer_V3), checked<unsigned short>(0),
                                   checked<unsigned short>(0), checked<double>(0), checked<double>(1)});
  EXPECT_TRUE(std::equal(head.begin(), head.end(), bytes.begin()));
  const Normalizer back = loaded(bytes);
  // The flag in the record is 0, so the reader has to recognize the identity from the bounds and
  // ranges.
  EXPECT_TRUE(back->isReplicator());
  EXPECT_EQ(70000, back->size());
}

// Each 24-byte header opens a legacy record and selects one of the three layouts tested below.
const uint8_t kHeader1[24] = {0x89, 0x4D, 0x4D, 0x4D, 0x0D, 0x0A, 0x1A, 0x0A, 0x7e, 0x14, 0xef, 0x23,
                              0xf8, 0x19, 0x43, 0x63, 0x8f, 0x1c, 0x1c, 0x49, 0x0f, 0xab, 0xa4, 0xad};
const uint8_t kHeader2[24] = {0x89, 0x4D, 0x4D, 0x4D, 0x0D, 0x0A, 0x1A, 0x0A, 0x86, 0xaa, 0x29, 0xe2,
                              0xed, 0xa0, 0x4c, 0x07, 0x93, 0x3c, 0xe2, 0x30, 0xba, 0xfe, 0x8b, 0x0f};
const uint8_t kHeader3[24] = {0x89, 0x4D, 0x4D, 0x33, 0x0D, 0x0A, 0x1A, 0x0A, 0xcd, 0xc2, 0xf2, 0xdf,
                              0xdb, 0xf2, 0x49, 0xb0, 0xac, 0x0e, 0x8d, 0x4e, 0x8a, 0x29, 0xf8, 0x44};

Bytes matrixBytes(const la::Matrix& m) {
  Bytes out;
  la::saveMatrix(testing::writer(out).get(), m);
  return out;
}

TEST(MinmaxDataNormalizerStorage, LegacyFormsKeepConstantColumns) {
  // Headers 1 and 2 are followed by twelve bytes of integers, header 3 by only four.
  const Bytes ints(12, 0);
  // Header 1: matrices whose first rows are the maxima and the minima.
  const Bytes first = testing::cat({raw(kHeader1, 24), ints, rawDouble(0), rawDouble(-1), rawDouble(2),
                                    matrixBytes(mat(2, 2, {4, 7, 9, 9})), matrixBytes(mat(1, 2, {0, 7})),
                                    matrixBytes(mat(1, 1, {0})), matrixBytes(mat(1, 1, {0}))});
  const Normalizer a = loadedLegacy(first);
  // Column 1 has the range 7 .. 7 and is still listed, with gain 0. The 9s in the second row of
  // the maxima must have no effect.
  EXPECT_EQ((std::vector<int64_t>{0, 1}), indices(a->nonconstantColumns()));
  EXPECT_EQ((std::vector<double>{0.5, 0}), values(a->gain()));
  // Header 2: vectors.
  const Bytes second = testing::cat({raw(kHeader2, 24), ints, rawDouble(0), rawDouble(-1), rawDouble(2),
                                     vectorBytes(vec({4, 7})), vectorBytes(vec({0, 7}))});
  expectSame(*a, *loadedLegacy(second));
  // Header 3: the upper end first; 1 then -1 is the interval [-1, 1].
  const Bytes third = testing::cat({raw(kHeader3, 24), testing::le(0, 4), rawDouble(1), rawDouble(-1),
                                    vectorBytes(vec({4, 7})), vectorBytes(vec({0, 7}))});
  expectSame(*a, *loadedLegacy(third));

  Bytes unknown = second;
  // Changing one byte inside the header leaves it equal to none of the three known ones.
  unknown[9] ^= 0xFF;
  EXPECT_THROW(loadedLegacy(unknown), ex::InvalidSignature);
  // This record ends inside the header, the next one after the first of its doubles; both must
  // fail as read errors and not yield a half-filled normalizer.
  EXPECT_THROW(loadedLegacy(Bytes(kHeader2, kHeader2 + 20)), ex::IOStreamReadError);
  EXPECT_THROW(loadedLegacy(testing::cat({raw(kHeader2, 24), ints, rawDouble(0)})), ex::IOStreamReadError);
  EXPECT_THROW(MinmaxDataNormalizer::loadOldVersion(nullptr), ex::NullPointerException);
}

}  // namespace
}  // namespace model
}  // namespace k4core
}  // namespace qv
