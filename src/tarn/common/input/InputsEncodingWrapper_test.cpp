// The inputs-encoding wrapper: lookup of raw categories (tolerance, NaN, unknown values),
// the prepared form, evaluation with derivatives mapped back to raw inputs, accuracy
// estimates and probabilities, decoding, and stored records.

#include "core/RawIO.h"
#include "tarn/common/layers/FakeModels.h"
#include "tarn/common/input/FakeModelLoader.h"
#include "tarn/common/storage/SmartStorage.h"
#include "tarn/common/layers/TestVectors.h"
#include "tarn/common/input/EncodingTestSupport.h"
#include "tarn/common/input/InputsEncodingWrapper.h"
#include "tarn/model/FunctionLoader.h"
#include "tarn/model/ModelTestSupport.h"
#include "tarn/model/ObjectHeader.h"
#include "tarn/model/Signatures.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

namespace qv {
namespace k4core {
namespace model {
namespace {

using namespace testing;
using IEW = InputsEncodingWrapper;
using Set = IEW::InputsEncodingParameters;
namespace ex = ::qv::toolbox::exception;

// Checks the wrapper through stacks built over a fake inner model with a known formula, so
// expected values can be worked out by hand. Most tests share one pair of sets: a dummy-coded
// input and a plain one, together feeding the fake's three inputs. Raw points go in, and the tests
// follow them through lookup, inner evaluation and mapping back. Output buffers are often filled
// beforehand with a marker value, which shows both what was written and what was left alone. The
// last tests write records byte by byte to reach the loader's checks.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Raw x0 in {10, 20, 30} coded by dummy columns (30 without one), raw x1 plain: the
// encoded point (d0, d1, x1) of the fake model's three inputs.
IEW::Parameters dummyAndPlain() {
  // Each mapping row is the raw value followed by its two one-hot columns. The order 30, 10, 20 is
  // unsorted, so preparing has to move every row. Width 2 here plus 1 for the plain set gives the
  // three inputs of the fake model.
  return {makeSet({0}, Encoding::Dummy, mat(3, 3, {30, 0, 0, 10, 1, 0, 20, 0, 1})),
          makeSet({1}, Encoding::None, linalg::Matrix())};
}

template <unsigned Caps>
std::unique_ptr<SomeFunction> wrapped(bool prepare = true, FakeSettings settings = {},
                                      std::shared_ptr<FakeLog> log = std::make_shared<FakeLog>()) {
  // create hands over a raw pointer that the caller owns, so it goes straight into a unique_ptr.
  return std::unique_ptr<SomeFunction>(
      IEW::create(std::make_shared<FakeModel<Caps>>(log, settings), dummyAndPlain(), prepare));
}

// A failed cast of a reference throws std::bad_cast, so a stack of the wrong type fails the test
// instead of yielding a null pointer.
const IEW& asWrapper(const std::unique_ptr<SomeFunction>& f) { return dynamic_cast<const IEW&>(*f); }

// Turns an expected wrong-argument error into its message text, so a missing error shows up as a
// plain string mismatch. Exceptions of other types pass through to the test framework.
std::string argumentMessage(const std::function<void()>& f) {
  try {
    f();
  } catch (const ex::WrongArgumentException& e) {
    return ex::attachedOrEmpty<ex::TagMessage>(e);
  }
  return "<no error>";
}

TEST(InputsEncodingWrapper, CategoricalValuesCompareWithinATolerance) {
  struct Case {
    double a, b;
    int expected;
  };
  // sqrt(eps) is about 1.49e-8, taken relative to the larger magnitude. Near 1 a gap of 1e-9 is
  // equal and 1e-7 is not; at 5e8 the tolerance is about 7.5, so a gap of 1 vanishes. Next to zero
  // it shrinks with the other operand, so even 1e-300 differs from 0.
  const Case cases[] = {
      {1.0, 1.0 + 1e-9, 0}, {1.0, 1.0 + 1e-7, -1}, {1.0 + 1e-7, 1.0, 1}, {kNaN, kNaN, 0},     {kNaN, 1.0, 1},
      {1.0, kNaN, -1},      {0.0, 1e-300, -1},     {-0.0, 0.0, 0},       {-5e8, -5e8 - 1, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, compareCategoricalValues(c.a, c.b)) << c.a << " " << c.b;
}

TEST(InputsEncodingWrapper, PreparedFormSortsAndCompactsDummyCodes) {
  const Set given = dummyAndPlain()[0];
  EXPECT_EQ(2, given.encodedWidth());
  const Set prepared = given.prepareForLookup();
  ASSERT_EQ(3, prepared.mapping.rows);
  ASSERT_EQ(2, prepared.mapping.cols);
  // Sorted order 10, 20, 30 comes from the given rows 1, 2 and 0. The one-hot pairs (1,0) and
  // (0,1) become positions 0 and 1; the all-zero row of 30 becomes -1.
  const double raw[] = {10, 20, 30}, positions[] = {0, 1, -1};
  const int64_t sources[] = {1, 2, 0};
  for (int64_t r = 0; r < 3; ++r) {
    EXPECT_EQ(raw[r], prepared.mapping(r, 0));
    EXPECT_EQ(positions[r], prepared.mapping(r, 1));
    EXPECT_EQ(sources[r], prepared.sourceRowIndices[r]);
  }
  // The mapping now has one code column, but the width must stay that of the one-hot block, since
  // the encoded vector keeps its two columns.
  EXPECT_EQ(2, prepared.encodedWidth());
  // The first form comes back; a given set is its own full mapping.
  const linalg::Matrix full = prepared.fullMapping();
  ASSERT_EQ(3, full.cols);
  for (int64_t r = 0; r < 3; ++r)
    for (int64_t c = 0; c < 3; ++c) EXPECT_EQ(given.mapping(r, c), full(r, c));
  // Equal data pointers show that the storage is shared and not copied.
  EXPECT_EQ(given.mapping.data, given.fullMapping().data);
  // Preparing twice changes nothing.
  EXPECT_EQ(prepared.mapping.data, prepared.prepareForLookup().mapping.data);

  // Two key columns sort lexicographically: (1,0), (1,NaN), (2,1). NaN goes last among the rows
  // whose first key is 1, not at the end of the whole table.
  const Set binary = makeSet({0, 1}, Encoding::Binary, mat(3, 4, {2, 1, 1, 0, 1, kNaN, 0, 1, 1, 0, 1, 1}));
  const Set sorted = binary.prepareForLookup();
  EXPECT_EQ(1.0, sorted.mapping(0, 0));
  EXPECT_EQ(0.0, sorted.mapping(0, 1));
  EXPECT_TRUE(std::isnan(sorted.mapping(1, 1)));
  EXPECT_EQ(2.0, sorted.mapping(2, 0));
  const linalg::Matrix back = sorted.fullMapping();
  // NaN never equals itself, so cells that are NaN on both sides need the separate test.
  for (int64_t r = 0; r < 3; ++r)
    for (int64_t c = 0; c < 4; ++c)
      EXPECT_TRUE(back(r, c) == binary.mapping(r, c) || (std::isnan(back(r, c)) && std::isnan(binary.mapping(r, c))));
}

TEST(InputsEncodingWrapper, EncodesKnownCategoriesAndMarksUnknownOnes) {
  // Row-by-row search and bisection must give the same answers, so every case runs on both forms.
  for (const bool prepare : {true, false}) {
    SCOPED_TRACE(prepare);
    const auto f = wrapped<0>(prepare);
    const IEW& w = asWrapper(f);
    struct Case {
      double x0;
      bool known;
      double d0, d1;
    };
    // The tolerance is about 1.5e-7 at 10 and 3e-7 at 20. So 10 + 1e-8 and 20 - 2e-7 still match
    // their rows, while 20 + 1e-6 is unknown.
    const Case cases[] = {
        {10, true, 1, 0},        {20, true, 0, 1},          {30, true, 0, 0},
        {10 + 1e-8, true, 1, 0}, {20 - 2e-7, true, 0, 1},   {30 * (1 - 1e-9), true, 0, 0},
        {15, false, kNaN, kNaN}, {kNaN, false, kNaN, kNaN}, {20 + 1e-6, false, kNaN, kNaN},
    };
    for (const Case& c : cases) {
      const double x[] = {c.x0, 7.5};
      // The -1 marks cells that were not written. A set's own encode leaves its output alone for
      // an unknown category, so the NaN block expected here has to come from the wrapper.
      double e[3] = {-1, -1, -1};
      EXPECT_EQ(c.known, w.encode(x, 1, e, 1, false)) << c.x0;
      EXPECT_TRUE(e[0] == c.d0 || (std::isnan(e[0]) && std::isnan(c.d0))) << c.x0;
      EXPECT_TRUE(e[1] == c.d1 || (std::isnan(e[1]) && std::isnan(c.d1))) << c.x0;
      EXPECT_EQ(7.5, e[2]) << "the other sets are encoded";
    }
    const double unknown[] = {15, 1};
    double e[3];
    EXPECT_EQ("The categorical variable(s) [0] with dummy encoding has unknown value(s) [15]",
              argumentMessage([&] { w.encode(unknown, 1, e, 1, true); }));
  }
  // A NaN category matches only NaN; one row is found at once.
  const Set nanRow = makeSet({0}, Encoding::Ordinal, mat(1, 2, {kNaN, 4})).prepareForLookup();
  const double nan[] = {kNaN}, number[] = {0.0};
  double code = 0;
  EXPECT_TRUE(nanRow.encode(nan, 1, &code, 1));
  EXPECT_EQ(4.0, code);
  // The only row must still be compared before its code is taken, otherwise 0.0 would be answered
  // with 4.
  EXPECT_FALSE(nanRow.encode(number, 1, &code, 1));
}

TEST(InputsEncodingWrapper, ValuesAndDerivativesOnRawInputs) {
  const auto f = wrapped<0>();
  EXPECT_EQ(2, f->sizeX());
  EXPECT_EQ(2, f->sizeF());
  // f0 = 2 d0 + d1, f1 = d0 d1 + 3 + x1.
  const double x[] = {20, 1.25};
  for (const GradientOutputOrder order : {GradientFMajor, GradientXMajor}) {
    double v[2], g[4];
    ASSERT_TRUE(f->calc(x, 1, v, 1, g, 2, order));
    // Category 20 encodes to d0 = 0, d1 = 1, so f0 = 2*0 + 1 = 1 and f1 = 0*1 + 3 + 1.25 = 4.25.
    EXPECT_EQ(1.0, v[0]);
    EXPECT_EQ(4.25, v[1]);
    // Reads the derivative of output k by raw input j in either layout: one row per output for
    // GradientFMajor, one row per input for GradientXMajor, with rows 2 apart in both.
    const auto at = [&](int k, int j) { return order == GradientFMajor ? g[k * 2 + j] : g[j * 2 + k]; };
    EXPECT_TRUE(std::isnan(at(0, 0)) && std::isnan(at(1, 0)));
    // The derivatives by the plain input against central differences.
    const double h = 1e-6;
    // Only the plain input is shifted; a small step in the categorical one would either stay
    // within the tolerance or leave the known categories.
    const double up[] = {20, 1.25 + h}, down[] = {20, 1.25 - h};
    double vu[2], vd[2];
    f->calc(up, 1, vu, 1, nullptr, 0, order);
    f->calc(down, 1, vd, 1, nullptr, 0, order);
    for (int k = 0; k < 2; ++k) EXPECT_NEAR((vu[k] - vd[k]) / (2 * h), at(k, 1), 1e-8);
  }
  const double unknown[] = {25, 1};
  // Starting from zeros, the NaN checks prove that values and gradients are both filled for an
  // unknown category, not just skipped.
  double v[2] = {0, 0}, g[4] = {0, 0, 0, 0};
  EXPECT_FALSE(f->calc(unknown, 1, v, 1, g, 2, GradientFMajor));
  for (const double e : {v[0], v[1], g[0], g[1], g[2], g[3]}) EXPECT_TRUE(std::isnan(e));
  EXPECT_THROW(f->calc(nullptr, 1, v, 1, nullptr, 0, GradientFMajor), ex::NullPointerException);

  // Levels of the categorical input; the plain input described by the inner model.
  const SomeFunction::VariableInfo levels = f->variableInfo(SomeFunction::VariableCausality::Input, 0);
  EXPECT_EQ(SomeFunction::VariableVariability::Enumeration, levels.variability);
  ASSERT_EQ(3, levels.values.size);
  // The levels follow the sorted table, so 10 is first although the given mapping starts with 30.
  EXPECT_EQ(10.0, levels.values[0]);
  EXPECT_EQ(30.0, levels.values[2]);
  const SomeFunction::VariableInfo plain = f->variableInfo(SomeFunction::VariableCausality::Input, 1);
  // The index is that of the raw input; in the encoded vector the same variable sits in column 2.
  EXPECT_EQ(1, plain.index);
  EXPECT_EQ(42.0, plain.values[0]);
  EXPECT_THROW(f->variableInfo(SomeFunction::VariableCausality::Input, 2), ex::WrongArgumentException);
}

TEST(InputsEncodingWrapper, EstimatesAndProbabilitiesOnRawInputs) {
  FakeSettings oneEstimate;
  oneEstimate.predictorFlags = 0;
  auto log = std::make_shared<FakeLog>();
  const auto f = wrapped<kErrors | kProbabilities>(true, oneEstimate, log);
  const IEW& w = asWrapper(f);
  const double known[] = {10, 1}, unknown[] = {11, 1};
  // The 5s mark untouched cells. With a single estimate only e[0] and the first gradient row may
  // change, so e[1] and g[2] must keep their 5.
  double e[2] = {5, 5}, g[4] = {5, 5, 5, 5};
  w.errorPrediction(known, 1, e, 1, g, 2, GradientFMajor);
  EXPECT_EQ(0.5, e[0]);
  EXPECT_EQ(5.0, e[1]) << "one estimate";
  EXPECT_TRUE(std::isnan(g[0]));
  EXPECT_EQ(7.0, g[1]);
  EXPECT_EQ(5.0, g[2]);
  w.errorPrediction(unknown, 1, e, 1, nullptr, 0, GradientFMajor);
  EXPECT_TRUE(std::isnan(e[0]));
  EXPECT_EQ(5.0, e[1]);

  double p[6];
  std::fill(p, p + 6, 9.0);
  w.estimateProbabilities(false, 1, unknown, 1, p, 1, nullptr, 0, GradientFMajor);
  // One comparison checks both halves: the three classes of output 1 must be NaN and the remaining
  // cells must still hold 9.
  for (int k = 0; k < 6; ++k) EXPECT_EQ(k < 3, std::isnan(p[k])) << k;
  // The one-output gradient block has that output's rows only.
  double dp[3 * 2];
  std::fill(dp, dp + 6, 9.0);
  w.estimateProbabilities(false, 1, known, 1, p, 1, dp, 2, GradientFMajor);
  EXPECT_EQ(3, log->lastProbabilitySlot);
  EXPECT_EQ(1, log->lastProbabilityOutput);
  EXPECT_DOUBLE_EQ(0.3, p[2]);
  // Rows are classes and columns raw inputs, two apart, so dp[2 * k] is the derivative by the
  // categorical input.
  for (int k = 0; k < 3; ++k) EXPECT_TRUE(std::isnan(dp[2 * k])) << k;
  std::fill(p, p + 6, 9.0);
  w.estimateProbabilities(true, 0, unknown, 1, p, 1, nullptr, 0, GradientFMajor);
  // Asking for all outputs fills five cells: the three classes of output 1 plus two for output 0.
  // The sixth stays 9.
  for (int k = 0; k < 6; ++k) EXPECT_EQ(k < 5, std::isnan(p[k])) << k;

  // Without probabilities: an unknown point fills nothing and raises nothing; a known one
  // raises the wrong-usage error.
  const auto bare = wrapped<0>();
  std::fill(p, p + 6, 9.0);
  // The lookup fails before the inner model's missing interface matters, which is why the same
  // call raises only for a known point.
  asWrapper(bare).estimateProbabilities(true, 0, unknown, 1, p, 1, nullptr, 0, GradientFMajor);
  EXPECT_EQ(9.0, p[0]);
  EXPECT_THROW(asWrapper(bare).estimateProbabilities(true, 0, known, 1, p, 1, nullptr, 0, GradientFMajor),
               ex::WrongUsageException);
  EXPECT_THROW(asWrapper(bare).errorPrediction(known, 1, e, 1, nullptr, 0, GradientFMajor), ex::WrongUsageException);
}

TEST(InputsEncodingWrapper, CreateChecksTheEncodedWidth) {
  EXPECT_EQ("Size of the encoded inputs vector does not conform with size of the inner model's inputs vector: 2 != 3",
            argumentMessage([] {
              delete IEW::create(std::make_shared<FakeModel<0>>(),
                                 {makeSet({0}, Encoding::Dummy, mat(3, 3, {30, 0, 0, 10, 1, 0, 20, 0, 1}))}, true);
            }));
  EXPECT_EQ("NULL pointer to the template model is given.",
            argumentMessage([] { delete IEW::create(nullptr, dummyAndPlain(), true); }));
  // No sets: nothing to encode, over an inner model of no inputs.
  FakeSettings none;
  // With no sets the encoded width is 0, so the inner model must take no inputs to pass the width
  // check.
  none.inputs = 0;
  std::unique_ptr<SomeFunction> empty(
      IEW::create(std::make_shared<FakeModel<0>>(std::make_shared<FakeLog>(), none), {}, true));
  // Null pointers are fine here because there is no set to read from x or write to out.
  EXPECT_TRUE(asWrapper(empty).encode(nullptr, 1, nullptr, 1, true));
  // A categorical set without a table passes its values through, its derivatives NaN.
  const IEW::Parameters open = {makeSet({0}, Encoding::Target, linalg::Matrix()),
                                makeSet({1, 2}, Encoding::None, linalg::Matrix())};
  std::unique_ptr<SomeFunction> f(IEW::create(std::make_shared<FakeModel<0>>(), open, true));
  const double x[] = {1, 2, 3};
  double g[6];
  // Null values ask for the gradient alone. Set widths 1 and 2 pass the point through as (1, 2,
  // 3); g[1] is the derivative of f0 by d1 and g[5] that of f1 by x1, both 1.
  ASSERT_TRUE(f->calc(x, 1, nullptr, 1, g, 3, GradientFMajor));
  EXPECT_TRUE(std::isnan(g[0]) && std::isnan(g[3]));
  EXPECT_EQ(1.0, g[1]);
  EXPECT_EQ(1.0, g[5]);
}

TEST(InputsEncodingWrapper, DecodesCodesBackToRawValues) {
  const auto f = wrapped<0>();
  const IEW& w = asWrapper(f);
  const linalg::Matrix raw = mat(4, 2, {10, 0.5, 30, -1, 20, 2, 10, 3});
  const linalg::Matrix encoded = w.encodeMatrix(raw, false);
  ASSERT_EQ(3, encoded.cols);
  // Starting from NaN, a cell that no decode call writes fails the comparison below.
  linalg::Matrix back(4, 2, kNaN);
  w.parameters()[0].decode(encoded, back);
  // A set reads its codes from column 0 of what it is given, so the plain set gets a view that
  // starts at its own column 2. The destination is passed whole, because variables index its
  // columns.
  w.parameters()[1].decode(encoded.subarray(0, 3, 2, 2), back);
  for (int64_t i = 0; i < 4; ++i)
    for (int64_t j = 0; j < 2; ++j) EXPECT_EQ(raw(i, j), back(i, j));

  // Dummy: zeros decode to the category without a column; with every category coded, to
  // the first sorted one.
  const Set everyCoded = makeSet({0}, Encoding::Dummy, mat(2, 3, {5, 0, 1, 3, 1, 0})).prepareForLookup();
  linalg::Matrix one(1, 1, kNaN);
  // Sorted, 3 has code (1,0) and 5 has (0,1). No category owns all zeros, so the first sorted one,
  // 3, is the answer.
  everyCoded.decode(mat(1, 2, {0, 0}), one);
  EXPECT_EQ(3.0, one(0, 0));
  // NaN is not zero, so it marks column 1, the column of category 5.
  everyCoded.decode(mat(1, 2, {0, kNaN}), one);
  EXPECT_EQ(5.0, one(0, 0));

  // Other kinds: exact lookup; NaN codes match NaN codes.
  const Set target = makeSet({0}, Encoding::Target, mat(3, 2, {1, 0.25, 2, kNaN, 3, 0.75}));
  target.decode(mat(1, 1, {0.75}), one);
  EXPECT_EQ(3.0, one(0, 0));
  // The neighbouring double of 0.75 already fails: the tolerance applies to raw values, not to
  // codes.
  target.decode(mat(1, 1, {std::nextafter(0.75, 1.0)}), one);
  EXPECT_TRUE(std::isnan(one(0, 0)));
  target.decode(mat(1, 1, {kNaN}), one);
  EXPECT_EQ(2.0, one(0, 0));

  EXPECT_EQ(
      "Failed to decode the categorical data: different number of rows in source and destination matrices "
      "(2 != 1)",
      argumentMessage([&] {
        target.decode(mat(2, 1, {0, 0}), one);
      }));
  EXPECT_EQ(
      "Failed to decode the categorical data: the decoded data buffer must contain at least 2 columns (1 "
      "columns encountered).",
      argumentMessage([&] { w.parameters()[1].decode(mat(1, 1, {0}), one); }));
  EXPECT_EQ(
      "Failed to decode the categorical data: the encoded data matrix must contain at least 2 columns (1 "
      "columns encountered).",
      argumentMessage([&] { everyCoded.decode(mat(1, 1, {0}), one); }));
}

// Stored records.

Bytes saved(const SomeFunction& f) {
  Bytes bytes;
  // The temporary writer lives until the end of this statement, so it is destroyed before the
  // bytes are returned.
  f.save(writer(bytes).get());
  return bytes;
}

std::unique_ptr<SomeFunction> loaded(const Bytes& bytes) {
  return std::unique_ptr<SomeFunction>(SomeFunction::load(reader(bytes).get()));
}

TEST(InputsEncodingWrapper, StoredWrappersLoadAlike) {
  for (const bool prepare : {true, false}) {
    const auto f = wrapped<kAlien | kErrors>(prepare);
    const auto g = loaded(saved(*f));
    EXPECT_NE(nullptr, dynamic_cast<const AlienableFunction*>(g.get()));
    EXPECT_NE(nullptr, dynamic_cast<const SomeFunctionWithErrorPrediction*>(g.get()));
    // A record keeps the form it was saved in; loading does not prepare a set that was stored as
    // given.
    EXPECT_EQ(prepare, asWrapper(g).parameters()[0].prepared());
    // 40 is in no row, so the unknown-category answer, false with NaN values, must survive the
    // round trip too.
    for (const double x0 : {10.0, 20.0, 30.0, 40.0}) {
      const double x[] = {x0, 0.5};
      double a[2], b[2];
      EXPECT_EQ(f->calc(x, 1, a, 1, nullptr, 0, GradientFMajor), g->calc(x, 1, b, 1, nullptr, 0, GradientFMajor));
      for (int k = 0; k < 2; ++k) EXPECT_TRUE(a[k] == b[k] || (std::isnan(a[k]) && std::isnan(b[k])));
    }
  }
  FakeSettings none;
  none.inputs = 0;
  std::unique_ptr<SomeFunction> empty(
      IEW::create(std::make_shared<FakeModel<0>>(std::make_shared<FakeLog>(), none), {}, true));
  // No sets: the record ends with the set count 0 behind the inner model (which the fake
  // models' loader would read back with three inputs).
  const Bytes bytes = saved(*empty);
  const uint32_t zero = 0;
  // The trailing six bytes are the four-byte count and its 16-bit check sum, seeded with 0xFFFF.
  const uint16_t crc = vex::qx::ifile::updateCrc16(&zero, 4, 0xFFFF);
  EXPECT_EQ(cat({le(0, 4), le(crc, 2)}), Bytes(bytes.end() - 6, bytes.end()));
}

// A record written field by field, with the sets as given.
Bytes record(const IEW::Parameters& sets, const std::vector<uint32_t>& types) {
  Bytes out;
  const auto file = writer(out);
  // The order of the writes is the record format: header, inner model, set count, then per set its
  // variables, type, mapping and source rows. Types come as separate numbers so that a test can
  // store codes no enumerator has.
  beginObjectSave(file.get(), signatures::InputsEncodingWrapper_V1);
  FakeModel<0>().save(file.get());
  const uint32_t count = static_cast<uint32_t>(sets.size());
  vex::qx::ifile::raw_save<uint32_t>(file.get(), 1, &count);
  for (std::size_t i = 0; i < sets.size(); ++i) {
    smartSaveIndexVector(file.get(), sets[i].variables, true);
    vex::qx::ifile::raw_save<uint32_t>(file.get(), 1, &types[i]);
    smartSaveMatrix(file.get(), sets[i].mapping, true);
    smartSaveIndexVector(file.get(), sets[i].sourceRowIndices, true);
  }
  return out;
}

// The prefix tells an unknown type apart from a damaged or inconsistent record; other exceptions
// are not caught.
std::string loadError(const Bytes& bytes) {
  try {
    loaded(bytes);
  } catch (const ex::UnknownEnumerator& e) {
    return "enumerator: " + ex::attachedOrEmpty<ex::TagMessage>(e);
  } catch (const ex::IOStreamReadError& e) {
    return "read error: " + ex::attachedOrEmpty<ex::TagMessage>(e);
  }
  return "<no error>";
}

TEST(InputsEncodingWrapper, StoredRecordsAreChecked) {
  const IEW::Parameters given = dummyAndPlain();
  EXPECT_EQ("<no error>", loadError(record(given, {1, 0})));
  const std::string invalid = "read error: The stored encoding of categorical inputs is not valid.";
  Set prepared = given[0].prepareForLookup();
  Set badPosition = prepared;
  // Copies of a matrix share storage. Without the clone, the 7 written next would also end up in
  // prepared, which has to load without error below.
  badPosition.mapping = prepared.mapping.clone();
  badPosition.mapping(0, 1) = 7;
  Set badSource = prepared;
  // Row 0 is named twice and row 2 not at all, so the given order could not be restored.
  badSource.sourceRowIndices = ivec({0, 0, 1});
  Set negative = given[1];
  negative.variables = ivec({-1});
  struct Case {
    const char* name;
    Bytes bytes;
    std::string error;
  };
  // Most cases spoil one property and keep the rest valid. In the last one the widths still add up
  // to 3, so the record passes the width check and fails because variable 3 leaves input 1
  // uncovered.
  const Case cases[] = {
      {"type 5", record(given, {5, 0}), "enumerator: Unknown encoding type."},
      {"auto", record(given, {4294967295u, 0}), "enumerator: Unknown encoding type."},
      {"prepared", record({prepared, given[1]}, {1, 0}), "<no error>"},
      {"dummy position", record({badPosition, given[1]}, {1, 0}), invalid},
      {"source rows", record({badSource, given[1]}, {1, 0}), invalid},
      {"negative variable", record({given[0], negative}, {1, 0}), invalid},
      {"plain set with a table", record({given[0], given[0]}, {1, 0}), invalid},
      {"width", record({given[0]}, {1}),
       "read error: Size of the encoded inputs vector does not conform with size of the inner model's inputs vector: "
       "2 != 3"},
      {"variable out of range", record({given[0], makeSet({3}, Encoding::None, linalg::Matrix())}, {1, 0}),
       "read error: The encoded variables must be the inputs 0, 1, ... each in one set."},
  };
  for (const Case& c : cases) EXPECT_EQ(c.error, loadError(c.bytes)) << c.name;

  // A flipped byte of the set count fails its check sum.
  Bytes bytes = record(given, {1, 0});
  // The set count directly follows the inner model, so the model's own bytes, searched for behind
  // the signature, locate it.
  const Bytes model = saved(FakeModel<0>());
  const std::size_t countAt = std::string(signatures::InputsEncodingWrapper_V1).size();
  const auto found =
      std::search(bytes.begin() + static_cast<std::ptrdiff_t>(countAt), bytes.end(), model.begin(), model.end());
  // Without a match the index computed next would point past the end of the buffer.
  ASSERT_NE(bytes.end(), found);
  // On a little-endian machine this turns the count 2 into 3. The check sum must reject it before
  // a third set is read.
  bytes[static_cast<std::size_t>(found - bytes.begin()) + model.size()] ^= 0x01;
  EXPECT_EQ("read error: CRC failure detected: the input stream contains invalid or damaged data.", loadError(bytes));
}

}  // namespace
}  // namespace model
}  // namespace k4core
}  // namespace qv
