// Stored records of the three Gaussian-process calculators (the plain, the sparse and the
// heteroscedastic one). One table of the calculators drives what their records share: the
// current record item by item and its leading signatures, the refusal of records whose parts
// do not fit, of truncated records and of invalid states on save, and the de-duplicating
// stream. Each calculator's own tests follow: hand-made records of its older versions,
// round trips and, for the plain one, the smoothed wrapper and the parameter records; for
// the sparse one, output splitting and the training sample.

#include "core/IFile.h"
#include "core/IFileUtils.h"
#include "core/RawIO.h"
#include "linalg/MatrixStorage.h"
#include "linalg/TestSupport.h"
#include "tarn/common/normalization/StdDataNormalizer.h"
#include "tarn/common/storage/SmartFileStream.h"
#include "tarn/common/storage/SmartStorage.h"
#include "tarn/gp/GPCalculator.h"
#include "tarn/gp/GPCalculatorTestSupport.h"
#include "tarn/gp/GPTestFixtures.h"
#include "tarn/gp/LinearTrendFunction.h"
#include "tarn/gp/SparseGPTestSupport.h"
#include "tarn/gp/VariationalGPCalculator.h"
#include "tarn/model/ModelTestSupport.h"
#include "tarn/model/ObjectLoader.h"
#include "tarn/model/Signatures.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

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
using testing::expectSameMatrix;
using testing::loadCalculator;
using testing::makeCalculator;
using testing::makeSparse;
using testing::ModelRecipe;
using testing::putDouble;
using testing::SparseRecipe;
using vex::qx::IFile;

// ---- Records and calculators of the three classes. ----

const char* const kPlainSignatures[10] = {nullptr,
                                          signatures::GP_GPCalculator_V1,
                                          signatures::GP_GPCalculator_V2,
                                          signatures::GP_GPCalculator_V3,
                                          signatures::GP_GPCalculator_V4,
                                          signatures::GP_GPCalculator_V5,
                                          signatures::GP_GPCalculator_V6,
                                          signatures::GP_GPCalculator_V7,
                                          signatures::GP_GPCalculator_V8,
                                          signatures::GP_GPCalculator_V9};

// A record of the given version written item by item from the storage primitives, with
// the kind written as given; version 9 ends with the stored mark.
void writeRecord(IFile* f, const GPCalculator& c, int version, uint32_t kind, uint32_t mark = 1) {
  // The version indexes the signature table directly, so it must lie in 1 to 9; entry 0 is a null
  // pointer that keeps index and version number equal.
  io::save(f, kPlainSignatures[version]);
  const GPCalculator::CovarianceFunctionParameters& p = c.covarianceParameters;
  // Version 1 has no kind item, so the kind argument then decides nothing but which parameters
  // follow. The power stands here, before the trend, up to version 5. From version 6 it comes
  // after the nugget instead, and only for kind 0.
  if (version >= 2) io::raw_save<uint32_t>(f, 1, &kind);
  if (version <= 5) putDouble(f, p.power);
  // One byte tells the reader whether a trend record follows. Without it the bytes of the input
  // normalizer could not be told from those of a trend.
  const unsigned char trend = c.trendFunction ? 1 : 0;
  io::raw_save<unsigned char>(f, 1, &trend);
  if (c.trendFunction) c.trendFunction->save(f);
  c.inputNormalizer->save(f);
  c.outputNormalizer->save(f);
  // Versions 1 to 5 hold the parameter block for kind 0 alone, while from version 6 it is written
  // for any kind. A version 3 record with kind 1 therefore goes straight from the normalizers to
  // the weights, which is what the test of old records without parameters relies on.
  if (version >= 6 || kind == 0) {
    linalg::saveVector(f, p.inputwiseParameters);
    linalg::saveVector(f, p.logCovarianceMagnitude);
    linalg::saveVector(f, p.logTrendMagnitude);
    putDouble(f, p.logNoiseStd);
    if (version >= 6 && kind == 0) putDouble(f, p.power);
  }
  linalg::saveMatrix(f, c.posteriorAlpha);
  linalg::saveMatrix(f, c.trainPoints);
  putDouble(f, c.negativeLogLikelihood);
  putDouble(f, c.trendCovarianceScale);
  if (version >= 3) {
    linalg::saveMatrix(f, c.knownNoiseVariance);
    // The noise model is written only behind a known noise matrix that has rows, and it is
    // dereferenced unchecked there. A calculator passed in with known noise must therefore carry a
    // model. Version 8 adds the unknown-point noise inside the same branch, so a record without
    // known noise does not hold it.
    if (c.knownNoiseVariance.rows > 0) {
      c.noiseModel->save(f);
      if (version >= 8) putDouble(f, p.logUnknownNoiseStd);
    }
  }
  if (version >= 4) {
    linalg::saveMatrix(f, c.trainValues);
    linalg::saveVector(f, c.outputwiseRegularization);
  }
  if (version >= 5) {
    linalg::saveVector(f, c.smoothingMagnitude);
    putDouble(f, c.smoothingCovarianceScale);
  }
  // The mark is the single addition of version 9; the items before it are those of version 8.
  // Callers pass other values than 1 to build records that must be refused.
  if (version >= 9) io::raw_save<uint32_t>(f, 1, &mark);
}

// Evaluates both calculators at the same three points and compares with exact equality, since
// stored doubles have to come back bit for bit. The buffers take their sizes from the first
// calculator, so the second must have the same input and output counts.
void expectSameValues(const GPCalculator& a, const GPCalculator& b) {
  const int64_t D = a.inputNormalizer->size(), M = a.outputNormalizer->size();
  testing::Sequence random(3);
  for (int p = 0; p < 3; ++p) {
    std::vector<double> x(static_cast<std::size_t>(D)), fa(static_cast<std::size_t>(M)),
        fb(static_cast<std::size_t>(M));
    for (double& v : x) v = 2 * random.next() - 1;
    a.calcValue(x.data(), 1, fa.data(), 1, nullptr, 0, GradientFMajor);
    b.calcValue(x.data(), 1, fb.data(), 1, nullptr, 0, GradientFMajor);
    for (int64_t o = 0; o < M; ++o) EXPECT_EQ(fa[o], fb[o]);
  }
}

// The two outputs have different means and deviations, so a record that swapped or mixed the
// outputs would change the predicted values instead of passing unnoticed.
ModelRecipe twoOutputsWithLinearTrend() {
  ModelRecipe recipe;
  recipe.outputMean = {1.0, -2.0};
  recipe.outputDeviation = {3.0, 0.5};
  recipe.trendKinds = 3;
  return recipe;
}

// A calculator whose noise model is a stored trend (constant log noise 1).
std::shared_ptr<GPCalculator> noisyCalculator() {
  // The noise model is replaced after the calculator is built, because a record with known noise
  // needs a model that has a stored form. The coefficient matrix has one column for each output,
  // here two; the table of damages uses five columns to get a model that does not fit.
  ModelRecipe recipe = twoOutputsWithLinearTrend();
  recipe.knownNoise = true;
  auto c = makeCalculator(recipe);
  c->noiseModel = std::make_shared<LinearTrendFunction>(Matrix(2, 2, 0.0));
  return c;
}

// Indexed by the record version, like the table of the plain signatures; the null entry stands for
// the version 0 that does not exist.
const char* const kSparseSignatures[5] = {nullptr, signatures::GP_SparseGPCalculator_V1,
                                          signatures::GP_SparseGPCalculator_V2, signatures::GP_SparseGPCalculator_V3,
                                          signatures::GP_SparseGPCalculator_V4};

// A record of the given version from the storage primitives: the signature, the base
// record, then the members that version holds.
void writeRecord(IFile* f, const SparseGPCalculator& c, int version) {
  // Versions 1 to 4 are valid. Versions 3 and 4 hold the same items in the same order here and
  // differ in their signature alone.
  io::save(f, kSparseSignatures[version]);
  // The qualified call bypasses virtual dispatch. A plain c.save would write a whole sparse
  // record, signature included, where the base record belongs. The base part is in the current
  // plain version whatever sparse version is asked for.
  c.GPCalculator::save(f);
  io::raw_save<double>(f, 1, &c.basePointsLogNoiseSigma);
  linalg::saveMatrix(f, c.extraPoints);
  if (version > 1) linalg::saveMatrix(f, c.extraKnownNoiseVariances);
  if (version > 2) linalg::saveMatrix(f, c.extraTrainingValues);
}

// Gives the sparse view of a loaded calculator without taking ownership, so the reference is valid
// only while the pointer passed in keeps its object. A calculator of another class ends the test
// with an exception rather than a null dereference.
SparseGPCalculator& sparse(const std::unique_ptr<GPCalculator>& c) {
  auto* s = dynamic_cast<SparseGPCalculator*>(c.get());
  if (!s) throw std::runtime_error("not sparse");
  return *s;
}

// Known noise stored needs a noise model that can be stored: a constant log noise of 0.
std::unique_ptr<SparseGPCalculator> noisySparse() {
  // Three outputs let the tests pick and reorder outputs, as in the split to outputs 2 and 0, and
  // give the noise matrix a row count that differs from the two input dimensions. The model's
  // coefficient matrix has three columns to match.
  SparseRecipe recipe;
  recipe.knownNoise = true;
  recipe.outputs = 3;
  auto c = makeSparse(recipe);
  c->noiseModel = std::make_shared<LinearTrendFunction>(Matrix(2, 3, 0.0));
  return c;
}

const char* const kVariationalSignatures[4] = {nullptr, signatures::GP_VariationalGPCalculator_VariationalV1,
                                               signatures::GP_VariationalGPCalculator_VariationalV2,
                                               signatures::GP_VariationalGPCalculator_VariationalV3};

// Builds a complete heteroscedastic calculator by copying a plain one and filling in the noise
// process by hand. The values are fixed, so two calls give equal calculators and a test can build
// a fresh one for each damage.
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
    // The noise means cycle through -0.05, 0, 0.05 and 0.10 up to rounding, and the variances grow
    // from 0.01 in steps of 0.002. Neither vector is constant, so an item read from the wrong
    // place shows up in the comparisons, and the variances stay positive.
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
  // Half the logarithm of a variance is the logarithm of its standard deviation: a nugget variance
  // of 1e-5 gives about -5.76.
  p.logNoiseStd = 0.5 * std::log(1e-5);
  c->noisePriorMean = -3.5;
  // This has to come last. The copied weights belong to the plain model, and the refit needs the
  // training noise variances set above; the test of version 1 records shows that it throws without
  // them.
  c->calculatePosteriorAlpha();
  return c;
}

// A record of the given version written item by item from the storage primitives.
void writeRecord(IFile* f, const VariationalGPCalculator& c, int version) {
  // As with the sparse record, the base part is written through the qualified call and in its
  // current version. Versions 1 to 3 are valid, and each later one appends items, so the common
  // start keeps its order.
  io::save(f, kVariationalSignatures[version]);
  c.GPCalculator::save(f);
  const GPCalculator::CovarianceFunctionParameters& p = c.noiseCovarianceParameters;
  linalg::saveVector(f, c.variationalNoiseMean);
  linalg::saveVector(f, p.inputwiseParameters);
  linalg::saveVector(f, p.logCovarianceMagnitude);
  linalg::saveVector(f, p.logTrendMagnitude);
  putDouble(f, p.logNoiseStd);
  putDouble(f, c.noisePriorMean);
  if (version >= 2) linalg::saveVector(f, c.trainingNoiseVariances);
  // In versions 1 and 2 the power of the noise process is missing, and the loader takes that of
  // the main process. The interaction items and the unknown-point noise are also new here, so
  // older records load with an empty cardinality vector and a log noise of minus infinity.
  if (version >= 3) {
    putDouble(f, p.power);
    linalg::saveIndexVector(f, p.interactionCardinalities);
    linalg::saveVector(f, p.logInteractionMagnitudes);
    putDouble(f, p.logUnknownNoiseStd);
  }
}

// CRC-16/MODBUS of a text, as the stream writes it after a string.
uint16_t crc16(const std::string& text) {
  // The register starts with all bits set and takes the low bit of each byte first, which is why
  // the polynomial appears in its reflected form 0xA001. An empty text gives 0xFFFF, and the usual
  // check text 123456789 gives 0x4B37.
  uint16_t crc = 0xFFFF;
  for (unsigned char ch : text) {
    crc ^= ch;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
  }
  return crc;
}

// Returns the error estimate for each output at one point. The callers run
// initializeErrorPrediction on the calculator first, since a loaded one comes back without the
// factor behind it.
std::vector<double> estimates(const GPCalculator& c, const std::vector<double>& x) {
  std::vector<double> f(static_cast<std::size_t>(c.outputNormalizer->size()));
  c.calcError(x.data(), 1, f.data(), 1, nullptr, 0, GradientFMajor);
  return f;
}

// ---- What the records of the three calculators share: one row of the table each. ----

// A change made to a calculator before its record is written (or saved), and the version of
// the record.
struct Damage {
  const char* name;
  int version;
  // Takes the base class so that one list can hold damages of the three calculators; a change that
  // needs a derived class is wrapped by the adapter below.
  std::function<void(GPCalculator&)> apply;
};

// A change of a calculator of class T.
template <class T>
std::function<void(GPCalculator&)> on(std::function<void(T&)> change) {
  // The change is captured by value because the returned function outlives the argument. The cast
  // to a reference throws std::bad_cast when a row is applied to a calculator of another class, so
  // a misplaced row fails loudly instead of testing nothing.
  return [change](GPCalculator& c) { change(dynamic_cast<T&>(c)); };
}

// One row holds all that the shared tests need to know of a calculator class: how to build it, how
// to write its record by hand, and how it may be broken. A further class is covered by adding a
// row, without touching the parameterised tests.
struct StoredCalculator {
  const char* name;
  // Called afresh for each damage, so that a change made for one case does not carry over into the
  // next.
  std::function<std::unique_ptr<GPCalculator>()> make;
  // The record of a version written item by item from the storage primitives.
  std::function<void(IFile*, const GPCalculator&, int)> write;
  // The version that save writes today, passed to the hand writer to get the bytes to compare
  // with. It must be raised together with the hand writer when save starts to write a newer
  // record.
  int current;
  // The signature texts the current record begins with, outermost first.
  std::vector<std::string> signatures;
  // The start of the message that refuses an inconsistent record.
  const char* inconsistent;
  // Records refused on load, and states refused on save (their version is not used).
  std::vector<Damage> loadDamages, saveDamages;
  // The matrix a de-duplicating stream stores once for two records of one calculator.
  std::function<const Matrix&(const GPCalculator&)> shared;
};

// Building the table creates closures only; no calculator is made until a test calls make. The
// list of damages applies one change to a sound calculator in each entry, so that the check under
// test is the one that has to refuse it.
std::vector<StoredCalculator> storedCalculators() {
  std::vector<StoredCalculator> table;
  // The fixture returns a shared pointer, so the row copies its calculator into one it can own
  // alone. The current version is 8 although a version 9 signature exists, because save writes
  // version 8 even for a calculator loaded from version 9.
  table.push_back(
      {"plain",
       [] { return std::unique_ptr<GPCalculator>(new GPCalculator(*makeCalculator(twoOutputsWithLinearTrend()))); },
       [](IFile* f, const GPCalculator& c, int version) { writeRecord(f, c, version, 0); },
       8,
       {"{00E47074-F624-4F8B-A999-CDFCB0F926A5}"},
       "The stored Gaussian-process model is inconsistent",
       {
           {"posterior weights of another point count", 8,
            [](GPCalculator& c) { c.posteriorAlpha = Matrix(4, 2, 0.0); }},
           {"posterior weights of another output count", 8,
            [](GPCalculator& c) { c.posteriorAlpha = Matrix(c.trainPoints.rows, 3, 0.0); }},
           {"training points of another dimension", 8,
            [](GPCalculator& c) { c.trainPoints = Matrix(c.trainPoints.rows, 3, 0.0); }},
           {"training outputs of another shape", 8, [](GPCalculator& c) { c.trainValues = Matrix(3, 4, 0.0); }},
           {"magnitudes of another size", 8,
            [](GPCalculator& c) { c.covarianceParameters.logCovarianceMagnitude = Vector(1, 0.0); }},
           {"trend magnitudes without a trend", 8, [](GPCalculator& c) { c.trendFunction.reset(); }},
           {"trend over another input count", 8,
            [](GPCalculator& c) { c.trendFunction = std::make_shared<LinearTrendFunction>(Matrix(3, 2, 1.0)); }},
           {"inputwise parameters of another size", 8,
            [](GPCalculator& c) { c.covarianceParameters.inputwiseParameters = Vector(5, 0.0); }},
           {"smoothing shares of another size", 8, [](GPCalculator& c) { c.smoothingMagnitude = Vector(3, 0.1); }},
           {"outputwise regularization of another size", 8,
            [](GPCalculator& c) { c.outputwiseRegularization = Vector(1, 0.1); }},
           {"known noise of another shape", 8,
            [](GPCalculator& c) {
              // The matrix has the right two rows but three columns instead of one for each
              // training point. The fitting noise model is needed as well: the writer dereferences
              // it as soon as the matrix has rows, and it leaves the matrix as the only misfit.
              c.knownNoiseVariance = Matrix(2, 3, 0.1);
              c.noiseModel = std::make_shared<LinearTrendFunction>(Matrix(2, 2, 0.0));
            }},
           {"noise model of another output count", 8,
            [](GPCalculator& c) {
              // The reverse of the case above: the matrix fits the outputs and training points,
              // and the model gives five outputs where the calculator has two.
              c.knownNoiseVariance = Matrix(2, c.trainPoints.rows, 0.1);
              c.noiseModel = std::make_shared<LinearTrendFunction>(Matrix(2, 5, 0.0));
            }},
           {"power that is not a number", 8, [](GPCalculator& c) { c.covarianceParameters.power = testing::kNaN; }},
       },
       {
           {"weights of another output count", 0,
            [](GPCalculator& c) { c.posteriorAlpha = Matrix(c.trainPoints.rows, 3, 0.0); }},
       },
       [](const GPCalculator& c) -> const Matrix& { return c.trainPoints; }});
  // The shapes in these damages vary around two outputs and nine extra points of width two. The
  // version matters: an item must be present in the record for its damage to be seen. With version
  // 1 the extra points are the last item, so four points of width one test the width alone, with
  // no noise or outputs to disagree about the count.
  table.push_back(
      {"sparse",
       [] { return std::unique_ptr<GPCalculator>(makeSparse(SparseRecipe{})); },
       [](IFile* f, const GPCalculator& c, int version) {
         // The cast selects the overload for sparse records. It throws rather than writing a plain
         // record if the row is ever combined with a calculator of another class.
         writeRecord(f, dynamic_cast<const SparseGPCalculator&>(c), version);
       },
       4,
       {"{3ADEFE7A-0279-471E-B391-78E01D2035BE}", "{00E47074-F624-4F8B-A999-CDFCB0F926A5}"},
       "The stored sparse Gaussian-process model is inconsistent",
       {
           {"extra points of another width", 4,
            on<SparseGPCalculator>([](SparseGPCalculator& c) { c.extraPoints = Matrix(9, 3, 0.5); })},
           {"extra points narrower than the base points", 1,
            on<SparseGPCalculator>([](SparseGPCalculator& c) { c.extraPoints = Matrix(4, 1, 0.5); })},
           {"extra outputs of another row count", 4,
            on<SparseGPCalculator>([](SparseGPCalculator& c) { c.extraTrainingValues = Matrix(3, 9, 0.5); })},
           {"extra outputs for fewer points", 3,
            on<SparseGPCalculator>([](SparseGPCalculator& c) { c.extraTrainingValues = Matrix(2, 8, 0.5); })},
           {"extra outputs for more points", 4,
            on<SparseGPCalculator>([](SparseGPCalculator& c) { c.extraTrainingValues = Matrix(2, 90, 0.5); })},
           {"extra noise of another shape", 2,
            on<SparseGPCalculator>([](SparseGPCalculator& c) { c.extraKnownNoiseVariances = Matrix(2, 10, 0.5); })},
           {"extra noise for another output count", 4,
            on<SparseGPCalculator>([](SparseGPCalculator& c) { c.extraKnownNoiseVariances = Matrix(1, 9, 0.5); })},
       },
       {
           {"weights of another output count", 0, [](GPCalculator& c) { c.posteriorAlpha = Matrix(5, 3, 0.0); }},
           {"no output normalizer", 0, [](GPCalculator& c) { c.outputNormalizer.reset(); }},
           {"extra points of another width", 0,
            on<SparseGPCalculator>([](SparseGPCalculator& c) { c.extraPoints = Matrix(9, 3, 0.0); })},
           {"extra outputs of another count", 0,
            on<SparseGPCalculator>([](SparseGPCalculator& c) { c.extraTrainingValues = Matrix(2, 4, 0.0); })},
           {"extra noise of another shape", 0,
            on<SparseGPCalculator>([](SparseGPCalculator& c) { c.extraKnownNoiseVariances = Matrix(1, 9, 0.0); })},
       },
       [](const GPCalculator& c) -> const Matrix& { return dynamic_cast<const SparseGPCalculator&>(c).extraPoints; }});
  // Each damage uses a version that holds the damaged item. The noise length scales are in the
  // record from version 1 on, while the training noise variances need at least version 2 and the
  // noise power version 3.
  table.push_back(
      {"heteroscedastic",
       [] { return std::unique_ptr<GPCalculator>(makeVariational()); },
       [](IFile* f, const GPCalculator& c, int version) {
         writeRecord(f, dynamic_cast<const VariationalGPCalculator&>(c), version);
       },
       3,
       {"{2F454858-B7C5-4E91-8FE0-844A891DF026}", "{00E47074-F624-4F8B-A999-CDFCB0F926A5}"},
       "The stored heteroscedastic GP model is inconsistent",
       {
           {"noise weights of another point count", 3,
            on<VariationalGPCalculator>([](VariationalGPCalculator& c) { c.variationalNoiseMean = Vector(3, 0.0); })},
           {"training noise variances of another point count", 3,
            on<VariationalGPCalculator>([](VariationalGPCalculator& c) { c.trainingNoiseVariances = Vector(2, 0.1); })},
           {"noise amplitudes of another output count", 3, on<VariationalGPCalculator>([](VariationalGPCalculator& c) {
              // One amplitude where the calculator has two outputs. The vector still reads
              // correctly as an item, so the refusal has to come from comparing it with the output
              // count.
              c.noiseCovarianceParameters.logCovarianceMagnitude = Vector(1, 0.0);
            })},
           {"second noise amplitudes of another output count", 2,
            on<VariationalGPCalculator>(
                [](VariationalGPCalculator& c) { c.noiseCovarianceParameters.logTrendMagnitude = Vector(3, 0.0); })},
           {"noise length scales of another size", 1, on<VariationalGPCalculator>([](VariationalGPCalculator& c) {
              c.noiseCovarianceParameters.inputwiseParameters = Vector(3, 0.0);
            })},
           {"noise power that is not a number", 3, on<VariationalGPCalculator>([](VariationalGPCalculator& c) {
              // The power is part of version 3 only. In an older version this change would not
              // reach the record, and the loader would fill in the power of the main process.
              c.noiseCovarianceParameters.power = testing::kNaN;
            })},
       },
       {
           {"weights of another output count", 0,
            [](GPCalculator& c) { c.posteriorAlpha = Matrix(c.trainPoints.rows, 1, 0.0); }},
       },
       [](const GPCalculator& c) -> const Matrix& { return c.trainPoints; }});
  return table;
}

// Holds no state of its own; a test takes its row through GetParam and builds what it needs from
// it.
class StoredCalculatorTest : public ::testing::TestWithParam<StoredCalculator> {};

INSTANTIATE_TEST_SUITE_P(GPCalculators, StoredCalculatorTest, ::testing::ValuesIn(storedCalculators()),
                         [](const ::testing::TestParamInfo<StoredCalculator>& info) {
                           // The row name becomes part of the test name, so it must be unique in
                           // the table and consist of letters, digits and underscores, as
                           // GoogleTest requires.
                           return std::string(info.param.name);
                         });

// The current record is the documented one item by item, and begins with each signature
// text behind its 32-bit length and followed by its 16-bit check sum.
TEST_P(StoredCalculatorTest, CurrentRecordIsTheDocumentedLayout) {
  const StoredCalculator& k = GetParam();
  const auto c = k.make();
  // The bytes of save are compared with those of the hand writer, which does not call save for the
  // outer record. For the two derived classes the base part does go through GPCalculator::save on
  // both sides; the row of the plain calculator is what checks that part.
  const Bytes saved = bytesOf([&](IFile* f) { c->save(f); });
  EXPECT_EQ(saved, bytesOf([&](IFile* f) { k.write(f, *c, k.current); }));
  using model::testing::cat;
  using model::testing::le;
  Bytes start;
  // Each signature takes 4 + 38 + 2 = 44 bytes. For a derived class the base signature follows at
  // once, so the expected start is 88 bytes long.
  for (const std::string& s : k.signatures) start = cat({start, le(38, 4), Bytes(s.begin(), s.end()), le(crc16(s), 2)});
  // Has to stop the test on failure: the next line forms an iterator that far into the saved
  // bytes, which would be past the end of a shorter record.
  ASSERT_GT(saved.size(), start.size());
  EXPECT_EQ(start, Bytes(saved.begin(), saved.begin() + static_cast<std::ptrdiff_t>(start.size())));
}

TEST_P(StoredCalculatorTest, InconsistentRecordsAreRefusedWithTheStreamReadError) {
  const StoredCalculator& k = GetParam();
  for (const Damage& d : k.loadDamages) {
    SCOPED_TRACE(d.name);
    const auto c = k.make();
    d.apply(*c);
    // The record comes from the hand writer because save itself refuses invalid states, so a
    // damaged calculator may not get through it.
    const Bytes record = bytesOf([&](IFile* f) { k.write(f, *c, d.version); });
    const std::string message = linalg::testing::messageOf([&] { loadCalculator(record); });
    // Searching backwards from position 0 can match only at the start, so this is a prefix test;
    // the text after the prefix is left free. The record is loaded a second time below because the
    // first load keeps the message but not the exception type.
    EXPECT_EQ(message.rfind(k.inconsistent, 0), 0u) << message;
    EXPECT_THROW(loadCalculator(record), ex::IOStreamReadError);
  }
}

// Truncated anywhere or with a stored item changed: the stream read error, never a partial
// model.
TEST_P(StoredCalculatorTest, TruncatedAndDamagedRecordsFail) {
  const auto c = GetParam().make();
  const Bytes good = bytesOf([&](IFile* f) { c->save(f); });
  // The cuts at 10 and 20 fall inside the first signature. The cut at 60 lies past its 44 bytes,
  // which is inside the second signature for the derived classes and in the items for the plain
  // one. The last cut lacks a single byte, so even the end of the final item has to be checked.
  for (std::size_t cut :
       {std::size_t(10), std::size_t(20), std::size_t(60), good.size() / 2, good.size() - 30, good.size() - 1}) {
    const Bytes truncated(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut));
    EXPECT_THROW(loadCalculator(truncated), ex::IOStreamReadError) << cut;
  }
  Bytes damaged = good;
  // One flipped bit leaves the length of the record as it was, so this load cannot fail for want
  // of bytes; the change itself has to be noticed.
  damaged[damaged.size() - 4] ^= 0x10;  // inside the last double item
  EXPECT_THROW(loadCalculator(damaged), ex::IOStreamReadError);
}

TEST_P(StoredCalculatorTest, SaveRefusesInvalidStatesAndWritesNothing) {
  const StoredCalculator& k = GetParam();
  for (const Damage& d : k.saveDamages) {
    SCOPED_TRACE(d.name);
    const auto c = k.make();
    d.apply(*c);
    // The writer lives in an inner block, so it is released before the output is examined. The
    // output must then be empty: the state is checked before the first byte is written, and not
    // halfway through the record.
    Bytes out;
    {
      auto w = writer(out);
      try {
        c->save(w.get());
        // Reached only if save returns normally. The failure does not stop the loop, so the
        // remaining damages are still tried, and the emptiness check below reports on this one
        // too.
        ADD_FAILURE() << "saved";
      } catch (const ex::GeneralAlgorithmError& e) {
        EXPECT_STREQ("Object can't be saved because it's now in invalid state", e.what());
      }
    }
    EXPECT_TRUE(out.empty());
  }
  // A sound calculator is used here, so that the null stream is the only thing wrong.
  EXPECT_THROW(k.make()->save(nullptr), ex::NullPointerException);
}

// Two records of one calculator through a de-duplicating stream: the shared matrix is
// stored once and loads as one matrix, and the second record evaluates as the first.
TEST_P(StoredCalculatorTest, DeduplicatingStreamStoresSharedPointsOnce) {
  const StoredCalculator& k = GetParam();
  const auto c = k.make();
  Bytes once, twice;
  // The first pass writes the calculator once, the second pass twice through one stream object.
  // The de-duplicating stream is declared after the writer beneath it and is therefore released
  // first.
  for (Bytes* out : {&once, &twice}) {
    auto w = writer(*out);
    vex::qx::PortableComPtr<IFile> smart;
    smart.attach(SmartFileStream::create(w.get()));
    c->save(smart.get());
    if (out == &twice) c->save(smart.get());
  }
  const Matrix& shared = k.shared(*c);
  // Without sharing, two records would take twice the bytes of one. The saving must exceed the raw
  // values of the shared matrix: for 9 points of width 2 that is 8 * 18 = 144 bytes.
  EXPECT_LT(twice.size(), 2 * once.size() - 8 * static_cast<std::size_t>(shared.rows * shared.cols));
  auto r = reader(twice);
  vex::qx::PortableComPtr<IFile> smart;
  smart.attach(SmartFileStream::create(r.get()));
  std::unique_ptr<GPCalculator> first(ObjectLoader<GPCalculator>::load(smart.get()));
  std::unique_ptr<GPCalculator> second(ObjectLoader<GPCalculator>::load(smart.get()));
  // Equal data pointers show that both calculators refer to one block of memory, not to equal
  // copies. Both loads must go through the same stream object, since the second record refers back
  // to a matrix met in the first.
  EXPECT_EQ(k.shared(*first).data, k.shared(*second).data);
  // The second calculator is the one checked because its matrix was not stored again with its
  // record.
  expectSameValues(*second, *c);
}

// ---- The plain calculator. ----

TEST(GPCalculatorStorage, SmoothedAndNoisyRecordsAreTheDocumentedLayout) {
  // The optional vectors are filled so that their items are not empty, each with one zero entry,
  // and the likelihood gets a value of its own. An item that was left out or written in another
  // place would then change the bytes.
  ModelRecipe recipe = twoOutputsWithLinearTrend();
  recipe.smoothing = {0.25, 0.0};
  recipe.outputwise = {0.01, 0.0};
  auto c = makeCalculator(recipe);
  c->negativeLogLikelihood = -12.5;
  EXPECT_EQ(bytesOf([&](IFile* f) { c->save(f); }), bytesOf([&](IFile* f) { writeRecord(f, *c, 8, 0); }));
  // Each side builds its own noisy calculator, so the equality also relies on the fixture giving
  // the same values on each call.
  const Bytes noisy = bytesOf([&](IFile* f) { noisyCalculator()->save(f); });
  EXPECT_EQ(noisy, bytesOf([&](IFile* f) { writeRecord(f, *noisyCalculator(), 8, 0); }));
}

TEST(GPCalculatorStorage, RoundTripKeepsEveryStoredFieldAndRebuildsTheDerivedOnes) {
  for (const auto& c : {makeCalculator(twoOutputsWithLinearTrend()), noisyCalculator()}) {
    // The error prediction and the flag are set before saving in order to show that neither is
    // stored: the loaded calculator has an empty factor and zero flags.
    c->initializeErrorPrediction();
    c->flags = GPCalculator::kFlagErrorPredictionStripped;
    const auto back = loadCalculator(bytesOf([&](IFile* f) { c->save(f); }));
    EXPECT_EQ(back->covarianceFunctionType, c->covarianceFunctionType);
    expectSameMatrix(back->posteriorAlpha, c->posteriorAlpha);
    expectSameMatrix(back->trainPoints, c->trainPoints);
    expectSameMatrix(back->trainValues, c->trainValues);
    expectSameMatrix(back->knownNoiseVariance, c->knownNoiseVariance);
    // These regressors are not an item of the record. The loader has to compute them again, and so
    // too the largest known noise checked below.
    expectSameMatrix(back->trainTrendRegressors, c->trainTrendRegressors);
    EXPECT_EQ(back->covarianceParameters.logUnknownNoiseStd, c->covarianceParameters.logUnknownNoiseStd);
    EXPECT_EQ(back->covarianceParameters.power, c->covarianceParameters.power);
    EXPECT_EQ(back->maxKnownNoiseVariance.size, c->maxKnownNoiseVariance.size);
    EXPECT_TRUE(back->posteriorL.empty());
    EXPECT_EQ(back->flags, 0u);
    // The loaded calculator must have a mutex of its own; sharing one would tie the locking of two
    // independent calculators together.
    EXPECT_NE(back->errorPredictionMutex, c->errorPredictionMutex);
    expectSameValues(*back, *c);
  }
}

// A copy that exports numbers of reduced precision is stored as the version 8 record of the
// full copy, byte for byte, so that every reader of that record reads it; the loaded copy
// exports at full precision. A record of version 9 (the version 8 record and the mark, as
// written before) still loads with its mark; a mark of another value is refused.
TEST(GPCalculatorStorage, AReducedPrecisionCopyIsStoredAsTheFullCopy) {
  for (const auto& c : {makeCalculator(twoOutputsWithLinearTrend()), noisyCalculator()}) {
    c->flags = 0;
    const Bytes full = bytesOf([&](IFile* f) { c->save(f); });
    // Both flags are set, and save has to leave both out of the record. The bytes are compared
    // with those written while the flags were zero.
    c->flags = GPCalculator::kFlagSinglePrecisionWeights | GPCalculator::kFlagErrorPredictionStripped;
    const Bytes saved = bytesOf([&](IFile* f) { c->save(f); });
    EXPECT_EQ(saved, full);
    EXPECT_EQ(saved, bytesOf([&](IFile* f) { writeRecord(f, *c, 8, 0); }));
    EXPECT_EQ(loadCalculator(saved)->flags, 0u);

    const auto back = loadCalculator(bytesOf([&](IFile* f) { writeRecord(f, *c, 9, 0); }));
    // The mark restores the reduced precision flag alone. The calculator written here also had the
    // stripped flag, which the record does not carry.
    EXPECT_EQ(back->flags, GPCalculator::kFlagSinglePrecisionWeights);
    expectSameValues(*back, *c);
    // Saving the loaded calculator gives the version 8 bytes again, although its flag is now set,
    // so a version 9 record turns into version 8 on the next save.
    EXPECT_EQ(bytesOf([&](IFile* f) { back->save(f); }), full);
    // The values 3 and 0x80000001 have the lowest bit set, as the valid mark 1 does. They are
    // refused only if the whole number is compared, not if a bit is tested.
    for (const uint32_t mark : {0u, 2u, 3u, 0x80000001u}) {
      const Bytes other = bytesOf([&](IFile* f) { writeRecord(f, *c, 9, 0, mark); });
      EXPECT_THROW(loadCalculator(other), ex::IOStreamReadError) << mark;
    }
  }
}

TEST(GPCalculatorStorage, EveryOlderVersionLoads) {
  const auto c = makeCalculator(twoOutputsWithLinearTrend());
  for (int version = 1; version <= 8; ++version) {
    SCOPED_TRACE(version);
    const auto back = loadCalculator(bytesOf([&](IFile* f) { writeRecord(f, *c, version, 0); }));
    // Version 1 stores no kind, so the loader has to supply this one itself. The power is read
    // from before the trend up to version 5 and from after the nugget later, and has to come out
    // the same.
    EXPECT_EQ(back->covarianceFunctionType, GPCalculator::Wlp);
    EXPECT_EQ(back->covarianceParameters.power, c->covarianceParameters.power);
    // Training outputs are stored from version 4 on. Older records still predict the same values,
    // because prediction uses the stored weights.
    EXPECT_EQ(back->trainValues.rows, version >= 4 ? 2 : 0);
    expectSameValues(*back, *c);
  }
  // Smoothing fields from version 5 on; the unknown-point noise only in version 8.
  ModelRecipe recipe = twoOutputsWithLinearTrend();
  recipe.smoothing = {0.25, 0.5};
  const auto smoothed = makeCalculator(recipe);
  expectSameValues(*loadCalculator(bytesOf([&](IFile* f) { writeRecord(f, *smoothed, 5, 0); })), *smoothed);
  const auto noisy = noisyCalculator();
  // Version 3 is the first with known noise, and it lacks the unknown-point noise. That loads as
  // minus infinity, the logarithm of a standard deviation of zero.
  const auto v3 = loadCalculator(bytesOf([&](IFile* f) { writeRecord(f, *noisy, 3, 0); }));
  ASSERT_TRUE(v3->noiseModel);
  EXPECT_EQ(v3->covarianceParameters.logUnknownNoiseStd, -HUGE_VAL);
  EXPECT_EQ(v3->maxKnownNoiseVariance.size, 2);
}

TEST(GPCalculatorStorage, SmoothedWrapperGivesTheInnerCalculator) {
  const auto c = makeCalculator(twoOutputsWithLinearTrend());
  // The wrapper is a signature, a complete inner record, and then a vector and a double. With
  // trailer false the record stops right after the inner one.
  auto wrapped = [&](bool trailer) {
    return bytesOf([&](IFile* f) {
      io::save(f, signatures::GP_GPCalculator_SmoothV1);
      writeRecord(f, *c, 6, 0);
      if (!trailer) return;
      linalg::saveVector(f, Vector(3, 0.5));
      putDouble(f, 7.0);
    });
  };
  const Bytes complete = wrapped(true);
  auto r = reader(complete);
  std::unique_ptr<GPCalculator> inner(ObjectLoader<GPCalculator>::load(r.get()));
  expectSameValues(*inner, *c);
  // The trailer does not affect the predictions, but the loader has to read it: otherwise the next
  // object in the same stream would start at the wrong place. Without the trailer the load fails
  // even though the inner calculator is complete.
  EXPECT_EQ(model::testing::position(r.get()), complete.size());
  EXPECT_THROW(loadCalculator(wrapped(false)), ex::IOStreamReadError);
}

TEST(GPCalculatorStorage, KindsOutsideTheEnumerationAndOldRecordsWithoutParametersAreRefused) {
  const auto c = makeCalculator(twoOutputsWithLinearTrend());
  try {
    // The error is caught by hand because its attached name is checked as well as its type.
    loadCalculator(bytesOf([&](IFile* f) { writeRecord(f, *c, 8, 7); }));
    FAIL() << "kind 7 was accepted";
  } catch (const ex::UnknownEnumerator& e) {
    EXPECT_EQ(ex::attachedOrEmpty<ex::TagName>(e), "covariance function");
  }
  // Versions 2 to 5 store no parameters for the other kinds; such a record cannot give a
  // model that evaluates.
  EXPECT_THROW(loadCalculator(bytesOf([&](IFile* f) { writeRecord(f, *c, 3, 1); })), ex::IOStreamReadError);
  // The text is well formed as a signature and its item is intact; it just names no known class.
  // That is reported by an exception of its own, apart from the read error.
  Bytes unknown = bytesOf([&](IFile* f) { io::save(f, "{00000000-0000-4000-8000-000000000000}"); });
  EXPECT_THROW(loadCalculator(unknown), ex::InvalidSignature);
}

// Wrappers nested deeper than the loaders allow fail even around a complete record.
TEST(GPCalculatorStorage, DeeplyNestedRecordsFail) {
  const auto c = makeCalculator(twoOutputsWithLinearTrend());
  // Opens the given number of wrappers, writes one record and closes each wrapper with its
  // trailer. The result is complete at any depth, so the failure at 100 can come only from the
  // nesting. The test fixes the limit no closer than between 3 and 100.
  auto nested = [&](int depth) {
    return bytesOf([&](IFile* f) {
      for (int i = 0; i < depth; ++i) io::save(f, signatures::GP_GPCalculator_SmoothV1);
      c->save(f);
      for (int i = 0; i < depth; ++i) {
        linalg::saveVector(f, Vector());
        putDouble(f, 0.0);
      }
    });
  };
  EXPECT_NO_THROW(loadCalculator(nested(3)));
  EXPECT_THROW(loadCalculator(nested(100)), ex::IOStreamReadError);
}

TEST(GPCalculatorStorage, NoiseVariancesAreSavedOnlyWithTheirModel) {
  ModelRecipe recipe;
  recipe.outputMean = {1.0, 2.0};
  recipe.outputDeviation = {1.0, 1.0};
  Bytes out;
  // Known noise variances without their model would be lost.
  GPCalculator noisy(*noisyCalculator());
  // The copy keeps its known noise matrix and loses the model, a state that could not be stored
  // whole. Save has to throw before it writes anything, which the empty output confirms.
  noisy.noiseModel.reset();
  {
    auto w = writer(out);
    EXPECT_THROW(noisy.save(w.get()), ex::GeneralAlgorithmError);
  }
  EXPECT_TRUE(out.empty());
  // A noise model without known variances is not stored.
  GPCalculator quiet(*makeCalculator(recipe));
  // Without known variances the model is dropped silently, and the bytes are equal to those of a
  // calculator that has no model at all.
  quiet.noiseModel = std::make_shared<LinearTrendFunction>(Matrix(2, 2, 0.0));
  GPCalculator plain(*makeCalculator(recipe));
  EXPECT_EQ(bytesOf([&](IFile* f) { quiet.save(f); }), bytesOf([&](IFile* f) { plain.save(f); }));
}

TEST(GPCalculatorStorage, ParameterRecordVersions) {
  // The frequencies are what sets parameter version 2 apart from version 1 for the periodic kind,
  // so they get values to look for after loading.
  GPCalculator::CovarianceFunctionParameters p;
  p.inputwiseParameters = Vector(2, 0.5);
  p.logCovarianceMagnitude = Vector(1, 0.1);
  p.frequencies = Vector(2, 3.0);
  EXPECT_EQ(linalg::testing::messageOf([&] { bytesOf([&](IFile* f) { p.raw_save(GPCalculator::Periodic, f, 3); }); }),
            "Invalid or unsupported optional GP hyperparameters version: 3");
  const Bytes periodic = bytesOf([&](IFile* f) { p.raw_save(GPCalculator::Periodic, f, 2); });
  GPCalculator::CovarianceFunctionParameters q;
  auto r = reader(periodic);
  // The kind and the version are passed in again and have to match those used for saving, since
  // they decide which items are read.
  q.raw_load(GPCalculator::Periodic, r.get(), 2);
  ASSERT_EQ(q.frequencies.size, 2);
  EXPECT_EQ(q.frequencies[1], 3.0);
  // Mahalanobis: the record ends after the nugget.
  EXPECT_EQ(bytesOf([&](IFile* f) { p.raw_save(GPCalculator::Mahalanobis, f, 2); }),
            bytesOf([&](IFile* f) { p.raw_save(GPCalculator::Periodic, f, 1); }));
}

// ---- The sparse calculator. ----

TEST(SparseGPStorage, CurrentRecordStartsWithBothSignaturesAndRoundTrips) {
  // Runs without and with known noise, so the extra noise matrix is compared in both forms.
  for (bool noisy : {false, true}) {
    SCOPED_TRACE(noisy);
    std::unique_ptr<SparseGPCalculator> c = noisy ? noisySparse() : makeSparse(SparseRecipe{});
    c->initializeErrorPrediction();
    const Bytes saved = bytesOf([&](IFile* f) { c->save(f); });
    EXPECT_EQ(saved, bytesOf([&](IFile* f) {
                io::save(f, signatures::GP_SparseGPCalculator_V4);
                c->GPCalculator::save(f);
                io::raw_save<double>(f, 1, &c->basePointsLogNoiseSigma);
                // The hand writer uses saveMatrix at this place. On a plain stream both have to
                // give the same bytes; the smart form matters for the de-duplicating stream, which
                // stores the extra points once.
                smartSaveMatrix(f, c->extraPoints, true);
                linalg::saveMatrix(f, c->extraKnownNoiseVariances);
                linalg::saveMatrix(f, c->extraTrainingValues);
              }));
    // Each signature text behind its 32-bit length and followed by its 16-bit check sum.
    ASSERT_GT(saved.size(), 88u);
    const Bytes length = {38, 0, 0, 0};
    EXPECT_EQ(Bytes(saved.begin(), saved.begin() + 4), length);
    EXPECT_EQ(std::string(saved.begin() + 4, saved.begin() + 42), "{3ADEFE7A-0279-471E-B391-78E01D2035BE}");
    // The check sum is written out as bytes, low byte first, so 23 5A stands for 0x5A23. That
    // makes this check independent of the crc16 helper above.
    EXPECT_EQ(Bytes(saved.begin() + 42, saved.begin() + 44), (Bytes{0x23, 0x5A}));
    EXPECT_EQ(Bytes(saved.begin() + 44, saved.begin() + 48), length);
    EXPECT_EQ(std::string(saved.begin() + 48, saved.begin() + 86), "{00E47074-F624-4F8B-A999-CDFCB0F926A5}");

    const auto back = loadCalculator(saved);
    SparseGPCalculator& s = sparse(back);
    EXPECT_EQ(s.basePointsLogNoiseSigma, c->basePointsLogNoiseSigma);
    EXPECT_EQ(s.covarianceParameters.logNoiseStd, c->covarianceParameters.logNoiseStd);
    expectSameMatrix(s.posteriorAlpha, c->posteriorAlpha);
    expectSameMatrix(s.trainPoints, c->trainPoints);
    expectSameMatrix(s.extraPoints, c->extraPoints);
    expectSameMatrix(s.extraKnownNoiseVariances, c->extraKnownNoiseVariances);
    expectSameMatrix(s.extraTrainingValues, c->extraTrainingValues);
    EXPECT_EQ(s.extraNoiseCutoffs.size, 0);  // derived, rebuilt on demand
    EXPECT_TRUE(s.posteriorL.empty());
    // The loaded weights are those of the file; refitting gives them again.
    s.calculatePosteriorAlpha();
    // The refit is allowed a small rounding difference, relative for large weights and absolute
    // near zero: a weight of 100 may differ by about 1.01e-10, a weight of 0 by 1e-12.
    for (int64_t k = 0; k < c->posteriorAlpha.rows; ++k)
      EXPECT_NEAR(s.posteriorAlpha(k, 0), c->posteriorAlpha(k, 0), 1e-12 * (1 + std::fabs(c->posteriorAlpha(k, 0))));
  }
}

TEST(SparseGPStorage, OlderVersionsLoadWhatTheyHold) {
  const auto noisy = noisySparse();
  for (int version = 1; version <= 3; ++version) {
    SCOPED_TRACE(version);
    const auto back = loadCalculator(bytesOf([&](IFile* f) { writeRecord(f, *noisy, version); }));
    SparseGPCalculator& s = sparse(back);
    expectSameMatrix(s.extraPoints, noisy->extraPoints);
    expectSameMatrix(s.posteriorAlpha, noisy->posteriorAlpha);
    // Version 1 ends with the extra points, so the loader fills a matrix of one row for each
    // output and one column for each extra point with NaN.
    if (version == 1) {
      // Missing variances of the extra points read as unknown.
      ASSERT_EQ(s.extraKnownNoiseVariances.rows, 3);
      ASSERT_EQ(s.extraKnownNoiseVariances.cols, noisy->extraPoints.rows);
      for (int64_t j = 0; j < s.extraKnownNoiseVariances.cols; ++j)
        EXPECT_TRUE(std::isnan(s.extraKnownNoiseVariances(0, j)));
    } else {
      expectSameMatrix(s.extraKnownNoiseVariances, noisy->extraKnownNoiseVariances);
    }
    EXPECT_EQ(s.extraTrainingValues.rows, version == 3 ? 3 : 0);
    // Error prediction needs no extra outputs; the posterior does.
    s.initializeErrorPrediction();
    EXPECT_TRUE(s.isErrorPredictionReady());
    // Without extra outputs a refit is refused, while the training sample is still available but
    // reduced to the base points, as the extra points have no outputs to go with them.
    if (version < 3) {
      EXPECT_THROW(s.calculatePosteriorAlpha(), ex::FeatureNotSupported);
      EXPECT_EQ(s.trainingSampleData().inputs.rows, s.trainPoints.rows);
    }
  }
}

// A sparse record in place of the base record.
TEST(SparseGPStorage, ASparseRecordInPlaceOfItsBaseIsRefused) {
  const auto c = makeSparse(SparseRecipe{});
  const Bytes good = bytesOf([&](IFile* f) { c->save(f); });
  // The outer signature is followed by a whole sparse record in the place of the plain one, and
  // then by the items that end the outer record.
  Bytes nested = bytesOf([&](IFile* f) { io::save(f, signatures::GP_SparseGPCalculator_V4); });
  nested.insert(nested.end(), good.begin(), good.end());
  // The tail makes the outer record complete, so the load cannot fail for want of bytes. The
  // refusal has to come from the class of the nested record.
  const Bytes tail = bytesOf([&](IFile* f) {
    io::raw_save<double>(f, 1, &c->basePointsLogNoiseSigma);
    linalg::saveMatrix(f, Matrix());
    linalg::saveMatrix(f, Matrix());
    linalg::saveMatrix(f, Matrix());
  });
  nested.insert(nested.end(), tail.begin(), tail.end());
  EXPECT_THROW(loadCalculator(nested), ex::IOStreamReadError);
}

TEST(SparseGPSurgery, SplitOutputsKeepsTheRequestedRowsInOrder) {
  const auto c = noisySparse();
  // The list gives the order as well as the selection: row 0 of the split calculator is output 2
  // of the whole one, and row 1 is output 0.
  std::unique_ptr<GPCalculator> split(c->splitOutputs({2, 0}));
  SparseGPCalculator& s = sparse(split);
  ASSERT_EQ(s.extraTrainingValues.rows, 2);
  ASSERT_EQ(s.extraKnownNoiseVariances.rows, 2);
  for (int64_t j = 0; j < c->extraPoints.rows; ++j) {
    EXPECT_EQ(s.extraTrainingValues(0, j), c->extraTrainingValues(2, j));
    EXPECT_EQ(s.extraTrainingValues(1, j), c->extraTrainingValues(0, j));
  }
  // The extra points do not depend on the outputs, so the split calculator shares their memory
  // instead of copying it.
  EXPECT_EQ(s.extraPoints.data, c->extraPoints.data);
  EXPECT_EQ(s.basePointsLogNoiseSigma, c->basePointsLogNoiseSigma);
  ASSERT_EQ(s.extraNoiseCutoffs.size, 2);
  EXPECT_EQ(s.extraNoiseCutoffs[0], c->extraNoiseCutoffs[2]);
  // The split model predicts what the whole one does for those outputs.
  const double x[2] = {0.3, -0.6};
  // The buffers hold one value for each output, three for the whole calculator and two for the
  // split one. The predictions are compared exactly, as splitting selects weights and does not
  // refit them.
  double all[3], part[2];
  c->calcValue(x, 1, all, 1, nullptr, 0, GradientFMajor);
  s.calcValue(x, 1, part, 1, nullptr, 0, GradientFMajor);
  EXPECT_EQ(part[0], all[2]);
  EXPECT_EQ(part[1], all[0]);
  // With three outputs the valid indices are 0 to 2, so 3 is the first one out of range.
  EXPECT_EQ(linalg::testing::messageOf([&] { c->splitOutputs({3}); }),
            "The output index requested (3) is out of valid bounds [0, 3).");
}

TEST(SparseGPSurgery, TrainingSampleHoldsBaseThenExtraPointsInUserUnits) {
  SparseRecipe recipe;
  recipe.knownNoise = true;
  // The calculator keeps two of the three user outputs: row 0 of its matrices is user output 0 and
  // row 1 is user output 2. This is why the checks below pair column 2 of the sample with row 1.
  recipe.constantOutput = true;  // user output 1 is dropped
  const auto c = makeSparse(recipe);
  const Sample s = c->trainingSampleData();
  const int64_t K = c->trainPoints.rows, Ne = c->extraPoints.rows;
  ASSERT_EQ(s.inputs.rows, K + Ne);
  ASSERT_EQ(s.outputs.cols, 3);
  const Vector& inMean = c->inputNormalizer->mean();
  const Vector& inDev = c->inputNormalizer->deviation();
  const Vector& outMean = c->outputNormalizer->mean();
  const Vector& outDev = c->outputNormalizer->deviation();
  // The sample lists the K base points first and the extra points after them. With K = 5, for
  // example, sample row 7 is extra point 2. Stored points have a row each, while outputs and noise
  // have a column for each point.
  for (int64_t p = 0; p < K + Ne; ++p) {
    const Matrix& z = p < K ? c->trainPoints : c->extraPoints;
    const Matrix& y = p < K ? c->trainValues : c->extraTrainingValues;
    const Matrix& v = p < K ? c->knownNoiseVariance : c->extraKnownNoiseVariances;
    const int64_t q = p < K ? p : p - K;
    EXPECT_DOUBLE_EQ(s.inputs(p, 1), inMean[1] + inDev[1] * z(q, 1));
    EXPECT_DOUBLE_EQ(s.outputs(p, 2), outMean[2] + outDev[2] * y(1, q));
    // The dropped output comes back as its constant mean, and its noise variance is reported as
    // unknown.
    EXPECT_EQ(s.outputs(p, 1), outMean[1]);
    const Matrix& noise = s.supplementary.outputNoiseVariance;
    EXPECT_TRUE(std::isnan(noise(p, 1)));
    // NaN marks an unknown variance and is tested apart, because it is unequal even to itself. A
    // known variance scales with the square of the output deviation: a deviation of 3 turns 0.1
    // into 0.9.
    if (std::isnan(v(0, q)))
      EXPECT_TRUE(std::isnan(noise(p, 0)));
    else
      EXPECT_DOUBLE_EQ(noise(p, 0), outDev[0] * outDev[0] * v(0, q));
  }
}

// ---- The heteroscedastic calculator. ----

TEST(VariationalGPCalculatorStorage, RoundTripKeepsTheNoiseProcessAndTheRaisedNugget) {
  const auto c = makeVariational();
  // The fixture sets about -5.76 here, so reading back -2.25 shows that the value comes from the
  // record and is not replaced by a default.
  c->noiseCovarianceParameters.logNoiseStd = -2.25;  // as a raise would leave it
  c->initializeErrorPrediction();
  const auto back = loadCalculator(bytesOf([&](IFile* f) { c->save(f); }));
  const auto* v = dynamic_cast<const VariationalGPCalculator*>(back.get());
  ASSERT_NE(nullptr, v);
  // The factors of the noise process and of the posterior are derived and not stored, so they are
  // empty after loading and initializeErrorPrediction has to run before the estimates below.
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
  back->initializeErrorPrediction();
  const std::vector<double> x = {0.2, -0.7};
  const std::vector<double> a = estimates(*c, x), b = estimates(*back, x);
  EXPECT_DOUBLE_EQ(a[0], b[0]);
  EXPECT_DOUBLE_EQ(a[1], b[1]);
}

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
    // Version 1 has no training noise variances and loads with none. The error estimates still
    // agree with those of the original, since they do not need that vector.
    EXPECT_EQ(version == 1 ? 0 : c->trainPoints.rows, v->trainingNoiseVariances.size);
    // No power of the noise process is stored: it takes that of the main process.
    EXPECT_EQ(c->covarianceParameters.power, v->noiseCovarianceParameters.power);
    EXPECT_EQ(-HUGE_VAL, v->noiseCovarianceParameters.logUnknownNoiseStd);
    EXPECT_EQ(0, v->noiseCovarianceParameters.interactionCardinalities.size);
    v->initializeErrorPrediction();
    ASSERT_TRUE(v->isErrorPredictionReady());
    const std::vector<double> got = estimates(*v, x);
    EXPECT_DOUBLE_EQ(expected[0], got[0]);
    EXPECT_DOUBLE_EQ(expected[1], got[1]);
    if (version == 1) {
      // Without training noise variances the posterior cannot be recomputed.
      EXPECT_THROW(v->calculatePosteriorAlpha(), ex::FeatureNotSupported);
      // The smooth clone fails for the same reason as the refit. The result is put into a unique
      // pointer so that it would be released if the call did return.
      EXPECT_THROW(std::unique_ptr<GPCalculator>(v->createSmoothClone(Matrix(1, 2, 0.1))), ex::FeatureNotSupported);
    }
    // Saved again, the record is of version 3 with the missing items as they are.
    const Bytes again = bytesOf([&](IFile* f) { v->save(f); });
    // The expected record is written from the loaded calculator and not from the original, so the
    // missing items appear as the loader left them, for instance an empty vector of training noise
    // variances after version 1.
    EXPECT_EQ(again, bytesOf([&](IFile* f) { writeRecord(f, *v, 3); }));
    EXPECT_EQ(std::string(again.begin() + 4, again.begin() + 42), kVariationalSignatures[3]);
  }
}

// A base record of another class would lose its own part.
TEST(VariationalGPCalculatorStorage, ABaseRecordOfItsOwnClassIsRefused) {
  const auto c = makeVariational();
  const Bytes nested = bytesOf([&](IFile* f) {
    io::save(f, kVariationalSignatures[3]);
    // This call is virtual and writes a complete heteroscedastic record, signature included. The
    // regular writer calls GPCalculator::save at this place to get the base part alone.
    c->save(f);
    linalg::saveVector(f, c->variationalNoiseMean);
  });
  EXPECT_THROW(loadCalculator(nested), ex::IOStreamReadError);
}

}  // namespace
}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
