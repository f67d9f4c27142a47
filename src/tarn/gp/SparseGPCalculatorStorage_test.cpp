// Stored records of the sparse Gaussian-process calculator: the current record's start byte
// for byte, hand-made records of the older versions, round trips, de-duplication, the
// refusal of inconsistent states on save and of inconsistent records on load, output
// splitting and the training sample.

#include "core/IFile.h"
#include "core/IFileUtils.h"
#include "core/RawIO.h"
#include "linalg/MatrixStorage.h"
#include "linalg/TestSupport.h"
#include "tarn/common/storage/SmartFileStream.h"
#include "tarn/common/storage/SmartStorage.h"
#include "tarn/gp/GPTestFixtures.h"
#include "tarn/gp/LinearTrendFunction.h"
#include "tarn/gp/SparseGPTestSupport.h"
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
using testing::expectSameMatrix;
using testing::loadCalculator;
using testing::makeSparse;
using testing::SparseRecipe;
using vex::qx::IFile;

// Indexed directly by version number, so slot 0 is a null filler and a version passed to
// writeRecord must lie between 1 and 4.
const char* const kSignatures[5] = {nullptr, signatures::GP_SparseGPCalculator_V1, signatures::GP_SparseGPCalculator_V2,
                                    signatures::GP_SparseGPCalculator_V3, signatures::GP_SparseGPCalculator_V4};

// A record of the given version from the storage primitives: the signature, the base
// record, then the members that version holds.
void writeRecord(IFile* f, const SparseGPCalculator& c, int version) {
  // The signature goes first because it tells the loader which members follow. Versions 3 and 4
  // differ here by the signature alone.
  io::save(f, kSignatures[version]);
  // The qualified call switches off virtual dispatch. A plain c.save(f) would write a whole sparse
  // record, signature included, where the base record belongs.
  c.GPCalculator::save(f);
  io::raw_save<double>(f, 1, &c.basePointsLogNoiseSigma);
  linalg::saveMatrix(f, c.extraPoints);
  // The member list grows with the version: 1 stops after the extra points, 2 adds the noise
  // variances, 3 and 4 add the outputs as well. The order must match the reader's, since nothing
  // between the members names them.
  if (version > 1) linalg::saveMatrix(f, c.extraKnownNoiseVariances);
  if (version > 2) linalg::saveMatrix(f, c.extraTrainingValues);
}

// Gives access to the sparse members of a loaded or split model. The reference stays owned by the
// unique_ptr passed in, so the caller has to keep that pointer alive. A null pointer and a model
// of another type both end in the exception.
SparseGPCalculator& sparse(const std::unique_ptr<GPCalculator>& c) {
  auto* s = dynamic_cast<SparseGPCalculator*>(c.get());
  if (!s) throw std::runtime_error("not sparse");
  return *s;
}

// Known noise stored needs a noise model that can be stored: a constant log noise of 0.
std::unique_ptr<SparseGPCalculator> noisySparse() {
  SparseRecipe recipe;
  recipe.knownNoise = true;
  // Three outputs give the split test a middle one to drop while it swaps the other two.
  recipe.outputs = 3;
  auto c = makeSparse(recipe);
  c->noiseModel = std::make_shared<LinearTrendFunction>(Matrix(2, 3, 0.0));
  return c;
}

TEST(SparseGPStorage, CurrentRecordStartsWithBothSignaturesAndRoundTrips) {
  for (bool noisy : {false, true}) {
    SCOPED_TRACE(noisy);
    std::unique_ptr<SparseGPCalculator> c = noisy ? noisySparse() : makeSparse(SparseRecipe{});
    // Run before saving so that the source does hold error prediction factors. The check below
    // that posteriorL is empty after loading then shows that the factors are not part of the
    // record.
    c->initializeErrorPrediction();
    const Bytes saved = bytesOf([&](IFile* f) { c->save(f); });
    // The expected bytes are put together from the primitives in record order. Unlike in
    // writeRecord, the extra points go through smartSaveMatrix, the form that a de-duplicating
    // stream can share.
    EXPECT_EQ(saved, bytesOf([&](IFile* f) {
                io::save(f, signatures::GP_SparseGPCalculator_V4);
                c->GPCalculator::save(f);
                io::raw_save<double>(f, 1, &c->basePointsLogNoiseSigma);
                smartSaveMatrix(f, c->extraPoints, true);
                linalg::saveMatrix(f, c->extraKnownNoiseVariances);
                linalg::saveMatrix(f, c->extraTrainingValues);
              }));
    // Each signature text behind its 32-bit length and followed by its 16-bit check sum.
    ASSERT_GT(saved.size(), 88u);
    // The value 38 as a little-endian 32-bit number. One signature takes 4 + 38 + 2 = 44 bytes, so
    // the second one, which opens the base record, runs from byte 44 to 87. The size assertion
    // above keeps these iterators inside the buffer.
    const Bytes length = {38, 0, 0, 0};
    EXPECT_EQ(Bytes(saved.begin(), saved.begin() + 4), length);
    EXPECT_EQ(std::string(saved.begin() + 4, saved.begin() + 42), "{3ADEFE7A-0279-471E-B391-78E01D2035BE}");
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
    // Compares the weights of output 0. The bound 1e-12 * (1 + |w|) is absolute for small weights
    // and relative for large ones, because a refit repeats the arithmetic and need not match the
    // file bit for bit.
    for (int64_t k = 0; k < c->posteriorAlpha.rows; ++k)
      EXPECT_NEAR(s.posteriorAlpha(k, 0), c->posteriorAlpha(k, 0), 1e-12 * (1 + std::fabs(c->posteriorAlpha(k, 0))));
  }
}

TEST(SparseGPStorage, OlderVersionsLoadWhatTheyHold) {
  const auto noisy = noisySparse();
  for (int version = 1; version <= 3; ++version) {
    SCOPED_TRACE(version);
    // The same source model is written in each older layout, so whatever differs after loading
    // comes from the version and not from the fit.
    const auto back = loadCalculator(bytesOf([&](IFile* f) { writeRecord(f, *noisy, version); }));
    SparseGPCalculator& s = sparse(back);
    expectSameMatrix(s.extraPoints, noisy->extraPoints);
    expectSameMatrix(s.posteriorAlpha, noisy->posteriorAlpha);
    if (version == 1) {
      // Missing variances of the extra points read as unknown.
      ASSERT_EQ(s.extraKnownNoiseVariances.rows, 3);
      ASSERT_EQ(s.extraKnownNoiseVariances.cols, noisy->extraPoints.rows);
      for (int64_t j = 0; j < s.extraKnownNoiseVariances.cols; ++j)
        EXPECT_TRUE(std::isnan(s.extraKnownNoiseVariances(0, j)));
    } else {
      expectSameMatrix(s.extraKnownNoiseVariances, noisy->extraKnownNoiseVariances);
    }
    // Versions 1 and 2 hold no extra outputs, which shows as a matrix without rows. Version 3
    // brings back one row for each of the three outputs.
    EXPECT_EQ(s.extraTrainingValues.rows, version == 3 ? 3 : 0);
    // Error prediction needs no extra outputs; the posterior does.
    s.initializeErrorPrediction();
    EXPECT_TRUE(s.isErrorPredictionReady());
    // A refit needs the outputs of the extra points, so it is refused for versions 1 and 2. The
    // training sample does not fail in that case: it shrinks to the base points, the ones whose
    // outputs are known.
    if (version < 3) {
      EXPECT_THROW(s.calculatePosteriorAlpha(), ex::FeatureNotSupported);
      EXPECT_EQ(s.trainingSampleData().inputs.rows, s.trainPoints.rows);
    }
  }
}

TEST(SparseGPStorage, DeduplicatingStreamStoresSharedExtraPointsOnce) {
  const auto c = makeSparse(SparseRecipe{});
  // The copy shares the storage of the extra points with its source, which is what lets the stream
  // recognise the second matrix as one it has already stored.
  SparseGPCalculator copy(*c);
  Bytes once, twice;
  {
    // The inner block releases the smart stream before the writer beneath it, in reverse order of
    // declaration, and both are gone before the size of the buffer is read.
    auto w = writer(twice);
    vex::qx::PortableComPtr<IFile> smart;
    smart.attach(SmartFileStream::create(w.get()));
    c->save(smart.get());
    copy.save(smart.get());
  }
  {
    auto w = writer(once);
    vex::qx::PortableComPtr<IFile> smart;
    smart.attach(SmartFileStream::create(w.get()));
    c->save(smart.get());
  }
  // Two separate records would take 2 * once bytes. The saving has to exceed the plain payload of
  // one matrix, 8 bytes for each of its rows * 2 coordinates; 9 rows, for example, make 144 bytes.
  EXPECT_LT(twice.size(), 2 * once.size() - 8 * static_cast<std::size_t>(c->extraPoints.rows * 2));
  auto r = reader(twice);
  vex::qx::PortableComPtr<IFile> smart;
  smart.attach(SmartFileStream::create(r.get()));
  // Both loads have to go through the same smart stream: the second record refers to a matrix that
  // the first one brought in.
  std::unique_ptr<GPCalculator> first(ObjectLoader<GPCalculator>::load(smart.get()));
  std::unique_ptr<GPCalculator> second(ObjectLoader<GPCalculator>::load(smart.get()));
  // Compares the storage itself and not the numbers in it, so two equal but separate matrices
  // would fail.
  EXPECT_EQ(sparse(first).extraPoints.data, sparse(second).extraPoints.data);
}

TEST(SparseGPStorage, InvalidStatesAreRefusedOnSaveAndNothingIsWritten) {
  struct Damage {
    const char* name;
    std::function<void(SparseGPCalculator&)> apply;
  };
  // Each entry breaks one member and leaves the rest consistent. The recipe has two inputs and two
  // outputs, so three columns of weights, extra points of width 3 or a single noise row cannot
  // fit.
  const std::vector<Damage> damages = {
      {"weights of another output count", [](SparseGPCalculator& c) { c.posteriorAlpha = Matrix(5, 3, 0.0); }},
      {"no output normalizer", [](SparseGPCalculator& c) { c.outputNormalizer.reset(); }},
      {"extra points of another width", [](SparseGPCalculator& c) { c.extraPoints = Matrix(9, 3, 0.0); }},
      {"extra outputs of another count", [](SparseGPCalculator& c) { c.extraTrainingValues = Matrix(2, 4, 0.0); }},
      {"extra noise of another shape", [](SparseGPCalculator& c) { c.extraKnownNoiseVariances = Matrix(1, 9, 0.0); }},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.name);
    // A new model for every entry, so that one damage cannot hide behind the refusal caused by an
    // earlier one.
    SparseGPCalculator c(*makeSparse(SparseRecipe{}));
    d.apply(c);
    Bytes out;
    {
      auto w = writer(out);
      EXPECT_EQ(linalg::testing::messageOf([&] { c.save(w.get()); }),
                "Object can't be saved because it's now in invalid state");
    }
    // An empty buffer shows that the state is checked before the first byte goes out. A check made
    // halfway would leave a partial record behind.
    EXPECT_TRUE(out.empty());
  }
}

TEST(SparseGPStorage, InconsistentRecordsFailWithTheStreamReadError) {
  struct Damage {
    const char* name;
    int version;
    std::function<void(SparseGPCalculator&)> apply;
  };
  // The version of each entry is one whose layout holds the damaged member: noise variances need
  // at least version 2 and extra outputs at least version 3. With a lower version writeRecord
  // would leave the damage out and the record would load.
  const std::vector<Damage> damages = {
      {"extra points of another width", 4, [](SparseGPCalculator& c) { c.extraPoints = Matrix(9, 3, 0.5); }},
      {"extra points narrower than the base points", 1,
       [](SparseGPCalculator& c) { c.extraPoints = Matrix(4, 1, 0.5); }},
      {"extra outputs of another row count", 4,
       [](SparseGPCalculator& c) { c.extraTrainingValues = Matrix(3, 9, 0.5); }},
      {"extra outputs for fewer points", 3, [](SparseGPCalculator& c) { c.extraTrainingValues = Matrix(2, 8, 0.5); }},
      {"extra outputs for more points", 4, [](SparseGPCalculator& c) { c.extraTrainingValues = Matrix(2, 90, 0.5); }},
      {"extra noise of another shape", 2,
       [](SparseGPCalculator& c) { c.extraKnownNoiseVariances = Matrix(2, 10, 0.5); }},
      {"extra noise for another output count", 4,
       [](SparseGPCalculator& c) { c.extraKnownNoiseVariances = Matrix(1, 9, 0.5); }},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.name);
    SparseGPCalculator c(*makeSparse(SparseRecipe{}));
    d.apply(c);
    // writeRecord goes around SparseGPCalculator::save, which refuses such states and could not
    // produce these records.
    const Bytes record = bytesOf([&](IFile* f) { writeRecord(f, c, d.version); });
    EXPECT_THROW(loadCalculator(record), ex::IOStreamReadError);
    const std::string message = linalg::testing::messageOf([&] { loadCalculator(record); });
    // rfind with start position 0 tests for a prefix, so the rest of the message may vary from
    // case to case.
    EXPECT_EQ(message.rfind("The stored sparse Gaussian-process model is inconsistent", 0), 0u) << message;
  }
  // A sparse record in place of the base record, and a truncated or damaged record.
  const auto c = makeSparse(SparseRecipe{});
  const Bytes good = bytesOf([&](IFile* f) { c->save(f); });
  Bytes nested = bytesOf([&](IFile* f) { io::save(f, signatures::GP_SparseGPCalculator_V4); });
  nested.insert(nested.end(), good.begin(), good.end());
  // Supplies the noise level and the three matrices that the outer record would still need. The
  // load therefore has to fail on the nested sparse record and not simply because the data runs
  // out.
  const Bytes tail = bytesOf([&](IFile* f) {
    io::raw_save<double>(f, 1, &c->basePointsLogNoiseSigma);
    linalg::saveMatrix(f, Matrix());
    linalg::saveMatrix(f, Matrix());
    linalg::saveMatrix(f, Matrix());
  });
  nested.insert(nested.end(), tail.begin(), tail.end());
  EXPECT_THROW(loadCalculator(nested), ex::IOStreamReadError);
  // A cut at 60 ends inside the text of the second signature, which covers bytes 48 to 85. The
  // other two cut close to the end, the last by a single byte.
  for (std::size_t cut : {std::size_t(60), good.size() - 30, good.size() - 1}) {
    const Bytes truncated(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut));
    EXPECT_THROW(loadCalculator(truncated), ex::IOStreamReadError) << cut;
  }
}

TEST(SparseGPSurgery, SplitOutputsKeepsTheRequestedRowsInOrder) {
  const auto c = noisySparse();
  // Asking for {2, 0} drops output 1 and reverses the others, so new row 0 is old row 2 and new
  // row 1 is old row 0.
  std::unique_ptr<GPCalculator> split(c->splitOutputs({2, 0}));
  SparseGPCalculator& s = sparse(split);
  ASSERT_EQ(s.extraTrainingValues.rows, 2);
  ASSERT_EQ(s.extraKnownNoiseVariances.rows, 2);
  for (int64_t j = 0; j < c->extraPoints.rows; ++j) {
    EXPECT_EQ(s.extraTrainingValues(0, j), c->extraTrainingValues(2, j));
    EXPECT_EQ(s.extraTrainingValues(1, j), c->extraTrainingValues(0, j));
  }
  // The extra points do not depend on the outputs, so the split model shares them instead of
  // copying.
  EXPECT_EQ(s.extraPoints.data, c->extraPoints.data);
  EXPECT_EQ(s.basePointsLogNoiseSigma, c->basePointsLogNoiseSigma);
  ASSERT_EQ(s.extraNoiseCutoffs.size, 2);
  EXPECT_EQ(s.extraNoiseCutoffs[0], c->extraNoiseCutoffs[2]);
  // The split model predicts what the whole one does for those outputs.
  const double x[2] = {0.3, -0.6};
  double all[3], part[2];
  c->calcValue(x, 1, all, 1, nullptr, 0, GradientFMajor);
  s.calcValue(x, 1, part, 1, nullptr, 0, GradientFMajor);
  // Compared exactly: splitting must carry the weights over unchanged and not refit them.
  EXPECT_EQ(part[0], all[2]);
  EXPECT_EQ(part[1], all[0]);
  EXPECT_EQ(linalg::testing::messageOf([&] { c->splitOutputs({3}); }),
            "The output index requested (3) is out of valid bounds [0, 3).");
}

TEST(SparseGPSurgery, TrainingSampleHoldsBaseThenExtraPointsInUserUnits) {
  SparseRecipe recipe;
  recipe.knownNoise = true;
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
  for (int64_t p = 0; p < K + Ne; ++p) {
    const Matrix& z = p < K ? c->trainPoints : c->extraPoints;
    const Matrix& y = p < K ? c->trainValues : c->extraTrainingValues;
    const Matrix& v = p < K ? c->knownNoiseVariance : c->extraKnownNoiseVariances;
    // Index within the current point set. With K = 10, sample row 12 is extra point 2.
    const int64_t q = p < K ? p : p - K;
    EXPECT_DOUBLE_EQ(s.inputs(p, 1), inMean[1] + inDev[1] * z(q, 1));
    // User output 2 is model row 1, because the constant output 1 has no row of its own. The model
    // keeps outputs in rows and points in columns; the sample has them the other way round.
    EXPECT_DOUBLE_EQ(s.outputs(p, 2), outMean[2] + outDev[2] * y(1, q));
    // The dropped output is restored from its mean, which for a constant is the value itself, and
    // its noise is reported as unknown.
    EXPECT_EQ(s.outputs(p, 1), outMean[1]);
    const Matrix& noise = s.supplementary.outputNoiseVariance;
    EXPECT_TRUE(std::isnan(noise(p, 1)));
    // NaN equals nothing, itself included, so unknown variances need a branch of their own. Known
    // ones scale with the square of the deviation: deviation 2 and normalized variance 0.25 give
    // 1.
    if (std::isnan(v(0, q)))
      EXPECT_TRUE(std::isnan(noise(p, 0)));
    else
      EXPECT_DOUBLE_EQ(noise(p, 0), outDev[0] * outDev[0] * v(0, q));
  }
}

}  // namespace
}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
