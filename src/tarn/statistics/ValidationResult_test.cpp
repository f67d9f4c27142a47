// The validation-result record: its stored bytes, round trips and refusals, the record
// built from statistics and held-out data, its entry names and its text report.

#include "tarn/statistics/ValidationResult.h"

#include "core/ByteVectorFile.h"
#include "tarn/model/ModelTestSupport.h"
#include "tarn/statistics/ComponentwiseStatistics.h"
#include "tarn/statistics/StatisticsTestSupport.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

namespace cv = qv::k4core::model::CrossValidation;
namespace ex = qv::toolbox::exception;
namespace la = qv::k4core::linalg;
using namespace qv::k4core::statistics;
using namespace qv::k4core::statistics::testing;
using qv::k4core::model::ErrorStatistics;
using qv::k4core::model::ValidationData;
using qv::k4core::model::ValidationResult;
using qv::k4core::model::ValidationValue;
using qv::k4core::model::testing::Bytes;
using qv::k4core::model::testing::cat;
using qv::k4core::model::testing::CountingStream;
using qv::k4core::model::testing::le;
using qv::k4core::model::testing::position;
using qv::k4core::model::testing::reader;
using qv::k4core::model::testing::writer;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// CRC-16/MODBUS bit by bit.
uint16_t modbus(const Bytes& b) {
  // The register starts with all bits set, and 0xA001 is the polynomial 0x8005 with its bits
  // reversed, as the low bit is shifted out first.
  uint16_t crc = 0xFFFF;
  for (uint8_t byte : b) {
    crc ^= byte;
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : (crc >> 1);
  }
  return crc;
}

// Two checksum bytes follow the payload, so a kind byte takes 3 bytes, a count 6 and a double 10.
Bytes checked(const Bytes& payload) { return cat({payload, le(modbus(payload), 2)}); }
// The length stands before the checked part and is not covered by the checksum. A text of n
// characters takes 4 + n + 2 bytes, hence 6 for an empty one.
Bytes text(const std::string& s) { return cat({le(s.size(), 4), checked(Bytes(s.begin(), s.end()))}); }
Bytes doubleBytes(double v) {
  uint64_t bits;
  // Copying the bits keeps the sign of zero and the exact NaN, and avoids reading a double through
  // a pointer of another type.
  std::memcpy(&bits, &v, 8);
  return le(bits, 8);
}

const std::string kSignature = "{6098FF89-CCD7-4e62-8459-65E8C3436586}";

Bytes saved(const ValidationResult& r) {
  Bytes out;
  // The temporary writer lives to the end of this statement, so it is gone before the bytes are
  // returned.
  cv::saveCrossValidationResult(r, writer(out).get());
  return out;
}

// Tells three outcomes apart by text: the attached message, an E without a message, and no
// exception at all. An exception of another type is not caught here and fails the test that called
// it.
template <class E>
std::string messageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const E& e) {
    const std::string* m = ex::attached<ex::TagMessage>(e);
    return m ? *m : std::string("<no message>");
  }
  return "<nothing thrown>";
}

// The expected bytes are put together by the helpers above and not by the saver, so a change of
// the stored form shows up here even if saver and loader change together.
TEST(ValidationResultStorage, BytesAreTheSignatureTheCountAndTheEntries) {
  EXPECT_EQ(modbus(Bytes{'1', '2', '3', '4', '5', '6', '7', '8', '9'}), 0x4B37);  // the check value
  const Bytes head = text(kSignature);
  ASSERT_EQ(head.size(), 4u + 38u + 2u);
  // An empty record is still 44 + 6 = 50 bytes: the signature and a checked count of zero.
  EXPECT_EQ(saved({}), cat({head, checked(le(0, 4))}));

  // One entry of each kind, plus an empty name with an empty vector, which is the smallest entry
  // the loader allows for: 6 + 3 + 4 = 13 bytes.
  ValidationResult r;
  r.emplace_back("a", 0.5);
  r.emplace_back("Componentwise:RMS", vec({1.0, -2.0}));
  r.emplace_back("m", mat({{1, 2, 3}, {4, 5, 6}}));
  r.emplace_back("", la::Vector());
  const Bytes expected =
      cat({head, checked(le(4, 4)),
           // a number
           text("a"), checked({1}), checked(doubleBytes(0.5)),
           // a vector: its count and its elements as one checked run
           text("Componentwise:RMS"), checked({2}), le(2, 4), checked(cat({doubleBytes(1.0), doubleBytes(-2.0)})),
           // a matrix: rows, columns, one checked run per row
           text("m"), checked({3}), le(2, 4), le(3, 4), checked(cat({doubleBytes(1), doubleBytes(2), doubleBytes(3)})),
           checked(cat({doubleBytes(4), doubleBytes(5), doubleBytes(6)})),
           // an empty vector is its count alone
           text(""), checked({2}), le(0, 4)});
  EXPECT_EQ(saved(r), expected);
}

// Numbers are compared by their bits, since NaN does not equal itself and -0.0 equals 0.0. The
// size assertion comes first because b is indexed by the positions of a. A failed ASSERT leaves
// this helper but not the test calling it.
void expectSameRecord(const ValidationResult& a, const ValidationResult& b) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    SCOPED_TRACE(a[i].first);
    EXPECT_EQ(a[i].first, b[i].first);
    ASSERT_EQ(a[i].second.index(), b[i].second.index());
    if (a[i].second.index() == 0) {
      EXPECT_EQ(bitsOf(std::get<0>(a[i].second)), bitsOf(std::get<0>(b[i].second)));
    } else if (a[i].second.index() == 1) {
      const la::Vector &x = std::get<1>(a[i].second), &y = std::get<1>(b[i].second);
      ASSERT_EQ(x.size, y.size);
      for (int64_t k = 0; k < x.size; ++k) EXPECT_EQ(bitsOf(x[k]), bitsOf(y[k]));
    } else {
      const la::Matrix &x = std::get<2>(a[i].second), &y = std::get<2>(b[i].second);
      ASSERT_EQ(x.rows, y.rows);
      ASSERT_EQ(x.cols, y.cols);
      for (int64_t p = 0; p < x.rows; ++p)
        for (int64_t q = 0; q < x.cols; ++q) EXPECT_EQ(bitsOf(x(p, q)), bitsOf(y(p, q)));
    }
  }
}

// The views with strides check that the elements are stored and not the memory around them: the
// loaded copies need the same values, whatever their own layout. The repeated name checks that
// entries are neither merged nor reordered.
TEST(ValidationResultStorage, RoundTripKeepsNamesKindsValuesAndOrder) {
  ValidationResult r;
  r.emplace_back("Componentwise:RRMS", vec({0.25, kNaN, kInf}));
  r.emplace_back("Aggregate:Mean RRMS", missingValueNaN());
  r.emplace_back("Componentwise:RRMS", vec({7}));  // names repeat
  const la::Matrix wide = mat({{1, 2, 3}, {4, 5, 6}});
  r.emplace_back("Dataset:Validation Input", wide.subarray(0, 1, 1, 2));  // a view with a row stride
  r.emplace_back("Dataset:Points Weights", wide.col(1));                  // a strided vector
  r.emplace_back("other", -0.0);
  const Bytes bytes = saved(r);
  auto in = reader(bytes);
  const auto loaded = cv::loadCrossValidationResult(in.get(), false);
  ASSERT_TRUE(loaded);
  expectSameRecord(r, *loaded);
  // The loader has to stop exactly at the end of the record, because in a model file other data
  // may follow.
  EXPECT_EQ(position(in.get()), bytes.size());

  // Skipping reads past the record and returns nothing.
  const Bytes twice = cat({bytes, saved({{"x", 1.0}})});
  // The second record can be read properly only if skipping the first ended on its boundary.
  auto both = reader(twice);
  EXPECT_EQ(cv::loadCrossValidationResult(both.get(), true), nullptr);
  EXPECT_EQ(position(both.get()), bytes.size());
  const auto second = cv::loadCrossValidationResult(both.get(), false);
  ASSERT_TRUE(second);
  expectSameRecord(*second, {{"x", 1.0}});
}

// Each stream here differs from a valid one in a single respect, so the exception can be traced to
// one check of the loader.
TEST(ValidationResultStorage, RefusalsOfTheLoader) {
  const Bytes good = saved({{"a", 1.0}});
  // The kind byte of the one entry sits after the head, the count and the name.
  const std::size_t kindAt = text(kSignature).size() + 6 + text("a").size();
  // The offset is 44 + 6 + 7 = 57. The assertion guards the arithmetic: were the layout to change,
  // the patch below would hit some other byte.
  ASSERT_EQ(good[kindAt], 1);
  Bytes unknown = good;
  // Three bytes, the new kind and its matching checksum. Changing the kind alone would raise a
  // checksum error before the kind was ever looked at.
  const Bytes kind4 = checked({4});
  std::copy(kind4.begin(), kind4.end(), unknown.begin() + static_cast<std::ptrdiff_t>(kindAt));
  // Skipping has to refuse an unknown kind as well, as it could not find the next entry.
  for (const bool skip : {false, true}) {
    auto in = reader(unknown);
    EXPECT_EQ(messageOf<ex::WrongDataException>([&] { cv::loadCrossValidationResult(in.get(), skip); }),
              "Unknown data type code: 4");
  }

  // The text is stored correctly with its own checksum, so the comparison of signatures is what
  // fails.
  const Bytes otherSignature = cat({text("{nope}"), checked(le(0, 4))});
  auto in = reader(otherSignature);
  EXPECT_EQ(messageOf<ex::WrongDataException>([&] { cv::loadCrossValidationResult(in.get(), false); }),
            "Invalid signature of the IV result data: '{nope}' ('" + kSignature + "' expected)");

  Bytes damaged = good;
  // The last byte belongs to the checksum of the number 1.0, so flipping one of its bits leaves
  // the value intact but no longer matching.
  damaged.back() ^= 1;
  auto bad = reader(damaged);
  EXPECT_THROW(cv::loadCrossValidationResult(bad.get(), false), ex::IOStreamReadError);
  // Three bytes fewer removes the checksum and the last byte of the number itself.
  const Bytes cut(good.begin(), good.end() - 3);
  auto shortStream = reader(cut);
  EXPECT_THROW(cv::loadCrossValidationResult(shortStream.get(), false), ex::IOStreamReadError);
  // A count that the rest of the stream cannot hold.
  const Bytes promised = cat({text(kSignature), checked(le(0xFFFFFFFF, 4))});
  // Nothing follows the count, although 4294967295 entries would need at least 13 bytes each. The
  // refusal has to come from the size check and not from an attempt to hold that many entries.
  auto hostile = reader(promised);
  EXPECT_THROW(cv::loadCrossValidationResult(hostile.get(), false), ex::IOStreamReadError);
}

// Both functions have to refuse before doing anything else, which the empty output at the end
// confirms for the saver.
TEST(ValidationResultStorage, StreamChecks) {
  EXPECT_THROW(cv::saveCrossValidationResult({}, nullptr), ex::NullPointerException);
  EXPECT_THROW(cv::loadCrossValidationResult(nullptr, false), ex::NullPointerException);
  Bytes out;
  auto f = writer(out);
  CountingStream textMode(f.get(), false);
  EXPECT_THROW(cv::saveCrossValidationResult({}, &textMode), ex::BinaryModeRequired);
  EXPECT_THROW(cv::loadCrossValidationResult(&textMode, false), ex::BinaryModeRequired);
  EXPECT_TRUE(out.empty());
}

TEST(ValidationResultNames, ListsAndNames) {
  EXPECT_EQ(cv::aggregateEntryName(Mean, RRMS), "Aggregate:Mean RRMS");
  EXPECT_EQ(cv::componentwiseEntryName(R2), "Componentwise:R^2");
  EXPECT_EQ(cv::aggregateStatisticsCodes(), (std::vector<StatisticsType>{Mean, RMS, Max}));
  // Copied into plain integers so that the numeric codes themselves are pinned: renumbering the
  // enumeration fails here even when the order of the list is unchanged.
  const std::vector<int> codes(cv::defaultStatisticsCodes().begin(), cv::defaultStatisticsCodes().end());
  EXPECT_EQ(codes, (std::vector<int>{4, 20, 2, 3, 1, 5, 6, 7, 17, 15, 21, 22, 16, 24}));
  std::vector<std::string> names;
  for (StatisticsType c : cv::defaultStatisticsCodes()) names.push_back(getStatisticsName(c, false));
  EXPECT_EQ(names.front(), "RRMS");
  EXPECT_EQ(names[10], "False NaN predictions");
  EXPECT_EQ(names.back(), "LogLoss");
  // Compared by bits, because a NaN would fail an ordinary equality check.
  EXPECT_EQ(bitsOf(cv::emptyStatisticValue(RMS)), bitsOf(missingValueNaN()));
  EXPECT_EQ(cv::emptyStatisticValue(Count), 0.0);
}

// Lets one assertion compare the presence and the order of all entries.
std::vector<std::string> namesOf(const ValidationResult& r) {
  std::vector<std::string> n;
  for (const auto& e : r) n.push_back(e.first);
  return n;
}

// The sizes fit together: 3 values per statistic for 3 output columns, and 2 rows in each matrix.
// Two statistics, six aggregates and five data entries make 13 in all.
TEST(ValidationResultCreation, StatisticsThenAggregatesThenData) {
  // Having nothing to record is valid and gives an empty record, not a null pointer.
  EXPECT_TRUE(cv::createValidationResult({}, ValidationData())->empty());

  const la::Vector rms = vec({1, -3, 2}), count = vec({4, 4, 4});
  ValidationData data;
  data.inputs = mat({{0}, {1}});
  data.validationOutputs = mat({{1, 2, 3}, {4, 5, 6}});
  data.predictedOutputs = mat({{1, 2, 4}, {4, 5, 5}});
  data.pointWeights = vec({0.5, 2});
  data.predictedProbabilities = mat({{0.1, 0.9}, {0.8, 0.2}});
  const auto r = cv::createValidationResult({{RMS, rms}, {Count, count}}, data);
  EXPECT_EQ(namesOf(*r), (std::vector<std::string>{
                             "Componentwise:RMS", "Componentwise:Count", "Aggregate:Mean RMS", "Aggregate:RMS RMS",
                             "Aggregate:Max RMS", "Aggregate:Mean Count", "Aggregate:RMS Count", "Aggregate:Max Count",
                             "Dataset:Validation Input", "Dataset:Validation Output", "Dataset:Predicted Output",
                             "Dataset:Points Weights", "Dataset:Predicted Probabilities"}));
  // Shared, not copied.
  EXPECT_EQ(std::get<1>((*r)[0].second).data, rms.data);
  // Positions 0 and 1 hold the statistics, 2 to 4 the aggregates of RMS, 5 to 7 those of Count and
  // 8 the inputs, so 9 is the validation output.
  EXPECT_EQ(std::get<2>((*r)[9].second).data, data.validationOutputs.data);
  // The aggregates of (1, -3, 2): mean 0, root mean square sqrt(14 / 3), maximum 2.
  EXPECT_EQ(std::get<0>((*r)[2].second), 0.0);
  EXPECT_NEAR(std::get<0>((*r)[3].second), std::sqrt(14.0 / 3.0), 1e-15);
  // The maximum goes by signed value: -3 has the largest magnitude, but 2 wins.
  EXPECT_EQ(std::get<0>((*r)[4].second), 2.0);
  EXPECT_EQ(std::get<0>((*r)[5].second), 4.0);

  // Empty members are left out without an error, so inputs alone give a single entry.
  ValidationData inputsOnly;
  inputsOnly.inputs = mat({{1, 2}});
  inputsOnly.pointWeights = la::Vector();
  EXPECT_EQ(namesOf(*cv::createValidationResult({}, inputsOnly)),
            (std::vector<std::string>{"Dataset:Validation Input"}));
}

// Each aggregate has the bits of that statistic computed alone over the componentwise
// errors, with NaN and infinite errors among them and errors whose squares overflow.
TEST(ValidationResultCreation, AggregatesHaveTheBitsOfEachStatisticAlone) {
  // The squares of 1e300 and -3e300 exceed the range of a double, and 2e-310 lies below the
  // smallest normal one. The single -0.0 and the single NaN show whether signs and missing values
  // survive.
  const la::Vector errors[] = {vec({0.1, 0.7, 1.0 / 3.0, 2.9}), vec({1e300, -3e300, 2e-310}),
                               vec({kNaN, 0.25, -0.5}), vec({kInf, 1.5}), vec({-0.0}), vec({kNaN})};
  for (const la::Vector& e : errors) {
    const auto r = cv::createValidationResult({{RRMS, e}}, ValidationData());
    // One componentwise entry and three aggregates, so aggregate g is found at position 1 + g.
    ASSERT_EQ(r->size(), 1 + cv::aggregateStatisticsCodes().size());
    for (std::size_t g = 0; g < cv::aggregateStatisticsCodes().size(); ++g) {
      const StatisticsType code = cv::aggregateStatisticsCodes()[g];
      std::vector<la::Vector> alone;
      // The same column is evaluated with a list of one code, whereas createValidationResult asks
      // for all three at once.
      calculateComponentwiseStatistics({code}, la::Matrix(e.size, 1, e.data, e.stride), la::Vector(), alone,
                                       la::CblasRowwise, nullptr);
      const double want = alone.at(0)[0], got = std::get<0>((*r)[1 + g].second);
      EXPECT_EQ((*r)[1 + g].first, cv::aggregateEntryName(code, RRMS));
      // Comparing memory counts equal NaNs as equal and tells -0.0 from 0.0, which == would not.
      EXPECT_EQ(0, std::memcmp(&want, &got, sizeof want)) << (*r)[1 + g].first << ": " << got << " against " << want;
    }
  }
}

// The cases follow the order of the checks in createValidationResult, and each passes the checks
// before its own. That way the message shows which check refused it, and moving a check can change
// the outcome.
TEST(ValidationResultCreation, RefusesUnconformedSizes) {
  // The sizes alone matter here, so all elements are zero.
  const auto matrix = [](int64_t rows, int64_t cols) { return la::Matrix(rows, cols, 0.0); };
  // Members given as {} stay empty and count as absent. In the third case this makes the missing
  // validation output show up as 0 vectors.
  struct Case {
    ErrorStatistics errors;
    la::Matrix inputs, outputs, predicted, probabilities;
    std::string message;
  } cases[] = {
      {{{RMS, la::Vector(3, 0.0)}, {Max, la::Vector(4, 0.0)}},
       {},
       {},
       {},
       {},
       "The number of Componentwise Max (4) errors does not conform the number of Componentwise RMS errors (3)"},
      {{},
       {},
       matrix(2, 1),
       matrix(3, 1),
       {},
       "Unconformed number of vectors in validation output (2) and predicted output(3) samples"},
      {{},
       {},
       {},
       matrix(2, 1),
       {},
       "Unconformed number of vectors in validation output (0) and predicted output(2) samples"},
      {{},
       matrix(3, 1),
       matrix(2, 1),
       matrix(2, 1),
       {},
       "Unconformed number of vectors in validation input (3), validation output (2), and predicted output(2) "
       "samples"},
      {{}, {}, matrix(2, 1), matrix(2, 2), {}, "Unconformed dimensionality of validation and predicted output: 1 != 2"},
      {{{RMS, la::Vector(3, 0.0)}},
       {},
       matrix(2, 2),
       matrix(2, 2),
       {},
       "Unconformed dimensionality of validation data and componentwise errors: 2 != 3"},
      {{},
       matrix(2, 1),
       {},
       {},
       matrix(3, 2),
       "Unconformed number of vectors in validation input (2), and predicted probabilities of categorical "
       "outputs(3) samples"},
  };
  for (const Case& c : cases) {
    ValidationData d;
    d.inputs = c.inputs;
    d.validationOutputs = c.outputs;
    d.predictedOutputs = c.predicted;
    d.predictedProbabilities = c.probabilities;
    // The whole message is compared, so the order of the numbers in it is checked too.
    EXPECT_EQ(messageOf<ex::WrongArgumentException>([&] { cv::createValidationResult(c.errors, d); }), c.message);
  }
}

TEST(ValidationResultReport, LinesHeadersAndNumbers) {
  // An empty record gives an empty text, without headings even when integral is set.
  EXPECT_EQ(cv::formatReport({}, true), "");
  const ValidationResult componentwise = {{"Componentwise:RMS", vec({0.5, 0.25})}};
  // Alone and without integral, the componentwise lines have no heading; the same record gets one
  // in the next check.
  EXPECT_EQ(cv::formatReport(componentwise, false), "\n  RMS: [0.5, 0.25]");
  EXPECT_EQ(cv::formatReport(componentwise, true), "\nComponentwise:\n  RMS: [0.5, 0.25]");

  // The groups are interleaved on purpose, to show that the report gathers them while keeping the
  // order inside each: Count after RMS, and Mean after Max.
  ValidationResult r = {{"Componentwise:RMS", vec({0.1, kNaN})},
                        {"Dataset:Validation Input", mat({{1}})},
                        {"Aggregate:Max RMS", kInf},
                        {"Note", -kInf},
                        {"Componentwise:Count", la::Vector()},
                        {"Aggregate:Mean RMS", 1e300}};
  // The "Note" entry brings in the componentwise heading although integral is false. The
  // aggregates are missing and the dataset leaves no trace.
  EXPECT_EQ(cv::formatReport(r, false),
            "\nComponentwise:\n  RMS: [0.10000000000000001, nan]\n  Count: []\n  Note: -inf");
  EXPECT_EQ(cv::formatReport(r, true),
            "\nComponentwise:\n  RMS: [0.10000000000000001, nan]\n  Count: []"
            "\nIntegral:\n  Max RMS: +inf\n  Mean RMS: 1.0000000000000001e+300\n  Note: -inf");
  // A matrix continues each row under the first: the display name's length plus 7 blanks.
  EXPECT_EQ(cv::formatReport({{"abc", mat({{1, 2}, {3, 4}, {5, 6}})}}, false),
            "\n  abc: [[1, 2],\n          [3, 4],\n          [5, 6]]");
  // A matrix without rows prints like an empty vector, as the outer brackets are written in either
  // case.
  EXPECT_EQ(cv::formatReport({{"abc", la::Matrix()}}, false), "\n  abc: []");
}

}  // namespace
