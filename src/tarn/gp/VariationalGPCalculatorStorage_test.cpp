// Stored records of the heteroscedastic Gaussian-process calculator: the start of the
// current record byte for byte, hand-made records of the two older versions, round
// trips, and the refusal of records whose parts do not fit together.

#include "core/IFile.h"
#include "core/IFileUtils.h"
#include "core/RawIO.h"
#include "linalg/MatrixStorage.h"
#include "linalg/TestSupport.h"
#include "tarn/common/normalization/StdDataNormalizer.h"
#include "tarn/gp/GPCalculatorTestSupport.h"
#include "tarn/gp/GPTestFixtures.h"
#include "tarn/gp/VariationalGPCalculator.h"
#include "tarn/model/ModelTestSupport.h"
#include "tarn/model/ObjectLoader.h"
#include "tarn/model/Signatures.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>

namespace qv {
namespace k4core {
namespace model {
namespace GP {
namespace {

namespace ex = ::qv::toolbox::exception;
namespace io = ::vex::qx::ifile;
using linalg::Matrix;
using linalg::Vector;
using model::testing::Bytes;
using model::testing::reader;
using model::testing::writer;
using testing::bytesOf;
using testing::loadCalculator;
using testing::makeCalculator;
using testing::ModelRecipe;
using testing::putDouble;
using vex::qx::IFile;

// Indexed by the record version itself, hence the null at 0: writeRecord may be given only 1, 2 or
// 3.
const char* const kSignatures[4] = {nullptr, signatures::GP_VariationalGPCalculator_VariationalV1,
                                    signatures::GP_VariationalGPCalculator_VariationalV2,
                                    signatures::GP_VariationalGPCalculator_VariationalV3};

// Builds a trained calculator with two outputs and a noise process whose items differ from point
// to point and from output to output, so that a swapped or dropped item shows up in the
// comparisons below.
std::unique_ptr<VariationalGPCalculator> makeVariational() {
  ModelRecipe recipe;
  recipe.outputMean = {1.0, -2.0};
  recipe.outputDeviation = {3.0, 0.5};
  auto base = makeCalculator(recipe);
  std::unique_ptr<VariationalGPCalculator> c(new VariationalGPCalculator(*base));
  const int64_t n = c->trainPoints.rows;
  c->variationalNoiseMean = Vector(n);
  c->trainingNoiseVariances = Vector(n);
  for (int64_t j = 0; j < n; ++j) {
    // The weights cycle through -0.05, 0, 0.05 and 0.1, all above -1/2, which keeps the noise
    // precision v + 1/2 positive.
    c->variationalNoiseMean[j] = 0.05 * static_cast<double>(j % 4) - 0.05;
    c->trainingNoiseVariances[j] = 0.01 + 0.002 * static_cast<double>(j);
  }
  GPCalculator::CovarianceFunctionParameters& p = c->noiseCovarianceParameters;
  p.power = 2.0;
  p.inputwiseParameters = Vector(2);
  p.inputwiseParameters[0] = -0.3;
  p.inputwiseParameters[1] = 0.1;
  p.logCovarianceMagnitude = Vector(2);
  p.logCovarianceMagnitude[0] = -0.4;
  p.logCovarianceMagnitude[1] = 0.2;
  // The field holds the logarithm of a standard deviation, so half the logarithm of 1e-5 gives a
  // nugget variance of exp(2 logNoiseStd) = 1e-5.
  p.logNoiseStd = 0.5 * std::log(1e-5);
  c->noisePriorMean = -3.5;
  // Has to follow the assignment of the training noise variances: they enter the posterior
  // weights, and with an empty vector the call throws FeatureNotSupported.
  c->calculatePosteriorAlpha();
  return c;
}

// A record of the given version written item by item from the storage primitives.
void writeRecord(IFile* f, const VariationalGPCalculator& c, int version) {
  io::save(f, kSignatures[version]);
  // The qualified call writes the base record with its own signature. A plain c.save(f) would put
  // a whole heteroscedastic record here, which the loader refuses.
  c.GPCalculator::save(f);
  const GPCalculator::CovarianceFunctionParameters& p = c.noiseCovarianceParameters;
  linalg::saveVector(f, c.variationalNoiseMean);
  linalg::saveVector(f, p.inputwiseParameters);
  linalg::saveVector(f, p.logCovarianceMagnitude);
  linalg::saveVector(f, p.logTrendMagnitude);
  putDouble(f, p.logNoiseStd);
  putDouble(f, c.noisePriorMean);
  // Later versions only append, so the items up to the prior mean keep their places in all three
  // layouts. Version 1 ends here without the training noise variances.
  if (version >= 2) linalg::saveVector(f, c.trainingNoiseVariances);
  // The power comes after the items of version 2 although it belongs to the same parameters as the
  // length scales above; moving it up would break the byte comparison with save.
  if (version >= 3) {
    putDouble(f, p.power);
    linalg::saveIndexVector(f, p.interactionCardinalities);
    linalg::saveVector(f, p.logInteractionMagnitudes);
    putDouble(f, p.logUnknownNoiseStd);
  }
}

// CRC-16/MODBUS of a text, as the stream writes it after a string.
uint16_t crc16(const std::string& text) {
  // Starts from all ones and applies no final inversion, so an empty text gives 0xFFFF.
  uint16_t crc = 0xFFFF;
  for (unsigned char ch : text) {
    crc ^= ch;
    // Bits leave at the low end. For '{' (0x7B) the register becomes 0xFFFF ^ 0x7B = 0xFF84; its
    // lowest bit is 0, so the first step only shifts it to 0x7FC2.
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
  }
  return crc;
}

// Returns one estimate for each output, constant ones included. The calculator must have its error
// prediction initialized, or calcError throws; the null gradient asks for values only.
std::vector<double> estimates(const GPCalculator& c, const std::vector<double>& x) {
  std::vector<double> f(static_cast<std::size_t>(c.outputNormalizer->size()));
  c.calcError(x.data(), 1, f.data(), 1, nullptr, 0, GradientFMajor);
  return f;
}

// Checks the record twice. The comparison with writeRecord fixes the layout but takes the
// signatures from the same constants as the calculator; the literals below also catch a change of
// those constants.
TEST(VariationalGPCalculatorStorage, CurrentRecordBeginsWithBothSignatures) {
  const auto c = makeVariational();
  const Bytes saved = bytesOf([&](IFile* f) { c->save(f); });
  EXPECT_EQ(saved, bytesOf([&](IFile* f) { writeRecord(f, *c, 3); }));
  const std::string outer = "{2F454858-B7C5-4E91-8FE0-844A891DF026}";
  const std::string inner = "{00E47074-F624-4F8B-A999-CDFCB0F926A5}";
  using model::testing::cat;
  using model::testing::le;
  const Bytes text(outer.begin(), outer.end()), innerText(inner.begin(), inner.end());
  // A stored string is its length, its text and the checksum of the text. The length is 38 for a
  // GUID in braces: 32 hex digits, 4 hyphens and 2 braces.
  const Bytes start = cat({le(38, 4), text, le(crc16(outer), 2), le(38, 4), innerText, le(crc16(inner), 2)});
  // Must be an assertion that ends the test, since the next line advances an iterator by
  // start.size().
  ASSERT_GT(saved.size(), start.size());
  EXPECT_EQ(start, Bytes(saved.begin(), saved.begin() + static_cast<std::ptrdiff_t>(start.size())));
}

// The record holds the parameters of the noise process but not the factors derived from them, so
// both factors are empty after loading until error prediction is initialized again.
TEST(VariationalGPCalculatorStorage, RoundTripKeepsTheNoiseProcessAndTheRaisedNugget) {
  const auto c = makeVariational();
  // This nugget is exp(-4.5), about 0.011, against the fixture's 1e-5, so a load that fell back to
  // another value would be noticed.
  c->noiseCovarianceParameters.logNoiseStd = -2.25;  // as a raise would leave it
  c->initializeErrorPrediction();
  const auto back = loadCalculator(bytesOf([&](IFile* f) { c->save(f); }));
  // loadCalculator hands back the base type; the cast shows that the signature led to the derived
  // class.
  const auto* v = dynamic_cast<const VariationalGPCalculator*>(back.get());
  ASSERT_NE(nullptr, v);
  EXPECT_EQ(0, v->variationalNoiseL.rows);
  EXPECT_TRUE(v->posteriorL.empty());
  EXPECT_EQ(-2.25, v->noiseCovarianceParameters.logNoiseStd);
  EXPECT_EQ(c->noisePriorMean, v->noisePriorMean);
  EXPECT_EQ(2.0, v->noiseCovarianceParameters.power);
  for (int64_t j = 0; j < c->variationalNoiseMean.size; ++j) {
    EXPECT_EQ(c->variationalNoiseMean[j], v->variationalNoiseMean[j]);
    EXPECT_EQ(c->trainingNoiseVariances[j], v->trainingNoiseVariances[j]);
  }
  for (int64_t k = 0; k < 2; ++k)
    EXPECT_EQ(c->noiseCovarianceParameters.logCovarianceMagnitude[k],
              v->noiseCovarianceParameters.logCovarianceMagnitude[k]);
  // The factors are rebuilt from bit-identical inputs, which is why the estimates may be compared
  // to within a few units in the last place.
  back->initializeErrorPrediction();
  const std::vector<double> x = {0.2, -0.7};
  const std::vector<double> a = estimates(*c, x), b = estimates(*back, x);
  EXPECT_DOUBLE_EQ(a[0], b[0]);
  EXPECT_DOUBLE_EQ(a[1], b[1]);
}

// Writes the same calculator in each older layout and expects the same estimates. That holds as
// long as the main process has the fixture's noise power of 2.0, because the older records fall
// back to the main power.
TEST(VariationalGPCalculatorStorage, OlderRecordsLoadAndSaveAsTheCurrentVersion) {
  const auto c = makeVariational();
  c->initializeErrorPrediction();
  const std::vector<double> x = {0.9, -1.1};
  const std::vector<double> expected = estimates(*c, x);
  for (int version = 1; version <= 2; ++version) {
    SCOPED_TRACE(version);
    const auto back = loadCalculator(bytesOf([&](IFile* f) { writeRecord(f, *c, version); }));
    auto* v = dynamic_cast<VariationalGPCalculator*>(back.get());
    ASSERT_NE(nullptr, v);
    EXPECT_EQ(version == 1 ? 0 : c->trainPoints.rows, v->trainingNoiseVariances.size);
    // No power of the noise process is stored: it takes that of the main process.
    EXPECT_EQ(c->covarianceParameters.power, v->noiseCovarianceParameters.power);
    // Minus infinity is the logarithm of a zero deviation: an item absent from the record adds no
    // noise.
    EXPECT_EQ(-HUGE_VAL, v->noiseCovarianceParameters.logUnknownNoiseStd);
    EXPECT_EQ(0, v->noiseCovarianceParameters.interactionCardinalities.size);
    v->initializeErrorPrediction();
    // Version 1 has to become ready too, although its training noise variances are empty; only
    // recomputing the posterior needs them.
    ASSERT_TRUE(v->isErrorPredictionReady());
    const std::vector<double> got = estimates(*v, x);
    EXPECT_DOUBLE_EQ(expected[0], got[0]);
    EXPECT_DOUBLE_EQ(expected[1], got[1]);
    if (version == 1) {
      // Without training noise variances the posterior cannot be recomputed.
      EXPECT_THROW(v->calculatePosteriorAlpha(), ex::FeatureNotSupported);
      // The unique_ptr takes ownership of the clone should the call return instead of throwing.
      EXPECT_THROW(std::unique_ptr<GPCalculator>(v->createSmoothClone(Matrix(1, 2, 0.1))), ex::FeatureNotSupported);
    }
    // Saved again, the record is of version 3 with the missing items as they are.
    const Bytes again = bytesOf([&](IFile* f) { v->save(f); });
    // Compared with the loaded object, not with the source: for version 1 the variances stay an
    // empty vector and are written as such.
    EXPECT_EQ(again, bytesOf([&](IFile* f) { writeRecord(f, *v, 3); }));
    // Characters 4 to 41 are the 38 characters of the outer signature, behind its 4-byte length.
    EXPECT_EQ(std::string(again.begin() + 4, again.begin() + 42), kSignatures[3]);
  }
}

TEST(VariationalGPCalculatorStorage, RecordsWhosePartsDoNotFitAreRefusedWithTheStreamReadError) {
  struct Damage {
    const char* name;
    std::function<void(VariationalGPCalculator&)> apply;
    int version;
  };
  // Each damage needs a version that stores the damaged item: the training noise variances exist
  // from version 2 on, the power only in version 3. In an older layout the damage would never
  // reach the record.
  const std::vector<Damage> damages = {
      {"noise weights of another point count",
       [](VariationalGPCalculator& c) { c.variationalNoiseMean = Vector(3, 0.0); }, 3},
      {"training noise variances of another point count",
       [](VariationalGPCalculator& c) { c.trainingNoiseVariances = Vector(2, 0.1); }, 3},
      {"noise amplitudes of another output count",
       [](VariationalGPCalculator& c) { c.noiseCovarianceParameters.logCovarianceMagnitude = Vector(1, 0.0); }, 3},
      {"second noise amplitudes of another output count",
       [](VariationalGPCalculator& c) { c.noiseCovarianceParameters.logTrendMagnitude = Vector(3, 0.0); }, 2},
      {"noise length scales of another size",
       [](VariationalGPCalculator& c) { c.noiseCovarianceParameters.inputwiseParameters = Vector(3, 0.0); }, 1},
      {"noise power that is not a number",
       [](VariationalGPCalculator& c) { c.noiseCovarianceParameters.power = testing::kNaN; }, 3},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.name);
    // A new calculator for each case keeps the damages from adding up.
    VariationalGPCalculator c(*makeVariational());
    d.apply(c);
    // Written by writeRecord, which checks nothing and can produce the older layouts, whereas save
    // writes only the current one.
    const Bytes record = bytesOf([&](IFile* f) { writeRecord(f, c, d.version); });
    const std::string message = linalg::testing::messageOf([&] { loadCalculator(record); });
    // rfind with position 0 can match only at the start, so this tests the prefix and leaves the
    // rest of the message free.
    EXPECT_EQ(message.rfind("The stored heteroscedastic GP model is inconsistent", 0), 0u) << message;
    EXPECT_THROW(loadCalculator(record), ex::IOStreamReadError);
  }
  // A base record of another class would lose its own part.
  const auto c = makeVariational();
  // Here the place of the base record is taken by a complete heteroscedastic record, signature
  // included.
  const Bytes nested = bytesOf([&](IFile* f) {
    io::save(f, kSignatures[3]);
    c->save(f);
    linalg::saveVector(f, c->variationalNoiseMean);
  });
  EXPECT_THROW(loadCalculator(nested), ex::IOStreamReadError);
  // Truncated anywhere: the stream read error, never a partial model.
  const Bytes good = bytesOf([&](IFile* f) { c->save(f); });
  // The cuts fall inside the first signature's text, in the middle, near the end, and one byte
  // before the end, where only the last item is incomplete.
  for (std::size_t cut : {std::size_t(20), good.size() / 2, good.size() - 30, good.size() - 1}) {
    const Bytes truncated(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut));
    EXPECT_THROW(loadCalculator(truncated), ex::IOStreamReadError) << cut;
  }
}

TEST(VariationalGPCalculatorStorage, SaveRefusesAnInvalidState) {
  auto c = makeVariational();
  // The row count is right, but there is one column for two outputs.
  c->posteriorAlpha = Matrix(c->trainPoints.rows, 1, 0.0);
  Bytes out;
  auto w = writer(out);
  try {
    c->save(w.get());
    ADD_FAILURE();
  } catch (const ex::GeneralAlgorithmError& e) {
    EXPECT_STREQ("Object can't be saved because it's now in invalid state", e.what());
  }
  // The state is checked before the first byte is written, so a refused save leaves no partial
  // record in the stream.
  EXPECT_TRUE(out.empty());
  EXPECT_THROW(makeVariational()->save(nullptr), ex::NullPointerException);
}

}  // namespace
}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
