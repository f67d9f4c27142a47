// Stored records of the Gaussian-process calculator: the current record byte for byte,
// hand-made records of every older version and of the smoothed wrapper, round trips, and
// the refusal of damaged, inconsistent or hostile records.

#include "core/IFile.h"
#include "core/IFileUtils.h"
#include "core/RawIO.h"
#include "linalg/MatrixStorage.h"
#include "linalg/TestSupport.h"
#include "tarn/common/storage/SmartFileStream.h"
#include "tarn/common/normalization/StdDataNormalizer.h"
#include "tarn/gp/GPCalculator.h"
#include "tarn/gp/GPCalculatorTestSupport.h"
#include "tarn/gp/GPTestFixtures.h"
#include "tarn/gp/LinearTrendFunction.h"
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
using testing::ModelRecipe;
using testing::putDouble;
using vex::qx::IFile;

const char* const kSignatures[9] = {nullptr,
                                    signatures::GP_GPCalculator_V1,
                                    signatures::GP_GPCalculator_V2,
                                    signatures::GP_GPCalculator_V3,
                                    signatures::GP_GPCalculator_V4,
                                    signatures::GP_GPCalculator_V5,
                                    signatures::GP_GPCalculator_V6,
                                    signatures::GP_GPCalculator_V7,
                                    signatures::GP_GPCalculator_V8};

// A record of the given version written item by item from the storage primitives, with
// the kind written as given.
void writeRecord(IFile* f, const GPCalculator& c, int version, uint32_t kind) {
  io::save(f, kSignatures[version]);
  const GPCalculator::CovarianceFunctionParameters& p = c.covarianceParameters;
  if (version >= 2) io::raw_save<uint32_t>(f, 1, &kind);
  if (version <= 5) putDouble(f, p.power);
  const unsigned char trend = c.trendFunction ? 1 : 0;
  io::raw_save<unsigned char>(f, 1, &trend);
  if (c.trendFunction) c.trendFunction->save(f);
  c.inputNormalizer->save(f);
  c.outputNormalizer->save(f);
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
}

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

ModelRecipe twoOutputsWithLinearTrend() {
  ModelRecipe recipe;
  recipe.outputMean = {1.0, -2.0};
  recipe.outputDeviation = {3.0, 0.5};
  recipe.trendKinds = 3;
  return recipe;
}

// A calculator whose noise model is a stored trend (constant log noise 1).
std::shared_ptr<GPCalculator> noisyCalculator() {
  ModelRecipe recipe = twoOutputsWithLinearTrend();
  recipe.knownNoise = true;
  auto c = makeCalculator(recipe);
  c->noiseModel = std::make_shared<LinearTrendFunction>(Matrix(2, 2, 0.0));
  return c;
}

TEST(GPCalculatorStorage, CurrentRecordIsTheDocumentedLayout) {
  ModelRecipe recipe = twoOutputsWithLinearTrend();
  recipe.smoothing = {0.25, 0.0};
  recipe.outputwise = {0.01, 0.0};
  auto c = makeCalculator(recipe);
  c->negativeLogLikelihood = -12.5;
  const Bytes saved = bytesOf([&](IFile* f) { c->save(f); });
  EXPECT_EQ(saved, bytesOf([&](IFile* f) { writeRecord(f, *c, 8, 0); }));
  // The signature text behind its 32-bit length.
  ASSERT_GT(saved.size(), 42u);
  EXPECT_EQ(saved[0], 38);
  EXPECT_EQ(saved[1], 0);
  EXPECT_EQ(std::string(saved.begin() + 4, saved.begin() + 42), "{00E47074-F624-4F8B-A999-CDFCB0F926A5}");

  const Bytes noisy = bytesOf([&](IFile* f) { noisyCalculator()->save(f); });
  EXPECT_EQ(noisy, bytesOf([&](IFile* f) { writeRecord(f, *noisyCalculator(), 8, 0); }));
}

TEST(GPCalculatorStorage, RoundTripKeepsEveryStoredFieldAndRebuildsTheDerivedOnes) {
  for (const auto& c : {makeCalculator(twoOutputsWithLinearTrend()), noisyCalculator()}) {
    c->initializeErrorPrediction();
    c->flags = GPCalculator::kFlagErrorPredictionStripped;
    const auto back = loadCalculator(bytesOf([&](IFile* f) { c->save(f); }));
    EXPECT_EQ(back->covarianceFunctionType, c->covarianceFunctionType);
    expectSameMatrix(back->posteriorAlpha, c->posteriorAlpha);
    expectSameMatrix(back->trainPoints, c->trainPoints);
    expectSameMatrix(back->trainValues, c->trainValues);
    expectSameMatrix(back->knownNoiseVariance, c->knownNoiseVariance);
    expectSameMatrix(back->trainTrendRegressors, c->trainTrendRegressors);
    EXPECT_EQ(back->covarianceParameters.logUnknownNoiseStd, c->covarianceParameters.logUnknownNoiseStd);
    EXPECT_EQ(back->covarianceParameters.power, c->covarianceParameters.power);
    EXPECT_EQ(back->maxKnownNoiseVariance.size, c->maxKnownNoiseVariance.size);
    EXPECT_TRUE(back->posteriorL.empty());
    EXPECT_EQ(back->flags, 0u);
    EXPECT_NE(back->errorPredictionMutex, c->errorPredictionMutex);
    expectSameValues(*back, *c);
  }
}

TEST(GPCalculatorStorage, EveryOlderVersionLoads) {
  const auto c = makeCalculator(twoOutputsWithLinearTrend());
  for (int version = 1; version <= 8; ++version) {
    SCOPED_TRACE(version);
    const auto back = loadCalculator(bytesOf([&](IFile* f) { writeRecord(f, *c, version, 0); }));
    EXPECT_EQ(back->covarianceFunctionType, GPCalculator::Wlp);
    EXPECT_EQ(back->covarianceParameters.power, c->covarianceParameters.power);
    EXPECT_EQ(back->trainValues.rows, version >= 4 ? 2 : 0);
    expectSameValues(*back, *c);
  }
  // Smoothing fields from version 5 on; the unknown-point noise only in version 8.
  ModelRecipe recipe = twoOutputsWithLinearTrend();
  recipe.smoothing = {0.25, 0.5};
  const auto smoothed = makeCalculator(recipe);
  expectSameValues(*loadCalculator(bytesOf([&](IFile* f) { writeRecord(f, *smoothed, 5, 0); })), *smoothed);
  const auto noisy = noisyCalculator();
  const auto v3 = loadCalculator(bytesOf([&](IFile* f) { writeRecord(f, *noisy, 3, 0); }));
  ASSERT_TRUE(v3->noiseModel);
  EXPECT_EQ(v3->covarianceParameters.logUnknownNoiseStd, -HUGE_VAL);
  EXPECT_EQ(v3->maxKnownNoiseVariance.size, 2);
}

TEST(GPCalculatorStorage, SmoothedWrapperGivesTheInnerCalculator) {
  const auto c = makeCalculator(twoOutputsWithLinearTrend());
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
  EXPECT_EQ(model::testing::position(r.get()), complete.size());
  EXPECT_THROW(loadCalculator(wrapped(false)), ex::IOStreamReadError);
}

TEST(GPCalculatorStorage, DeduplicatingStreamCarriesTheTrainingPoints) {
  const auto c = makeCalculator(twoOutputsWithLinearTrend());
  Bytes b;
  {
    auto w = writer(b);
    vex::qx::PortableComPtr<IFile> smart;
    smart.attach(SmartFileStream::create(w.get()));
    c->save(smart.get());
    c->save(smart.get());
  }
  auto r = reader(b);
  vex::qx::PortableComPtr<IFile> smart;
  smart.attach(SmartFileStream::create(r.get()));
  std::unique_ptr<GPCalculator> first(ObjectLoader<GPCalculator>::load(smart.get()));
  std::unique_ptr<GPCalculator> second(ObjectLoader<GPCalculator>::load(smart.get()));
  EXPECT_EQ(first->trainPoints.data, second->trainPoints.data);
  expectSameValues(*second, *c);
}

TEST(GPCalculatorStorage, KindsOutsideTheEnumerationAndOldRecordsWithoutParametersAreRefused) {
  const auto c = makeCalculator(twoOutputsWithLinearTrend());
  try {
    loadCalculator(bytesOf([&](IFile* f) { writeRecord(f, *c, 8, 7); }));
    FAIL() << "kind 7 was accepted";
  } catch (const ex::UnknownEnumerator& e) {
    EXPECT_EQ(ex::attachedOrEmpty<ex::TagName>(e), "covariance function");
  }
  // Versions 2 to 5 store no parameters for the other kinds; such a record cannot give a
  // model that evaluates.
  EXPECT_THROW(loadCalculator(bytesOf([&](IFile* f) { writeRecord(f, *c, 3, 1); })), ex::IOStreamReadError);
  Bytes unknown = bytesOf([&](IFile* f) { io::save(f, "{00000000-0000-4000-8000-000000000000}"); });
  EXPECT_THROW(loadCalculator(unknown), ex::InvalidSignature);
}

TEST(GPCalculatorStorage, InconsistentRecordsAreRefusedWithTheStreamReadError) {
  struct Damage {
    const char* name;
    std::function<void(GPCalculator&)> apply;
  };
  const std::vector<Damage> damages = {
      {"posterior weights of another point count", [](GPCalculator& c) { c.posteriorAlpha = Matrix(4, 2, 0.0); }},
      {"posterior weights of another output count",
       [](GPCalculator& c) { c.posteriorAlpha = Matrix(c.trainPoints.rows, 3, 0.0); }},
      {"training points of another dimension",
       [](GPCalculator& c) { c.trainPoints = Matrix(c.trainPoints.rows, 3, 0.0); }},
      {"training outputs of another shape", [](GPCalculator& c) { c.trainValues = Matrix(3, 4, 0.0); }},
      {"magnitudes of another size",
       [](GPCalculator& c) { c.covarianceParameters.logCovarianceMagnitude = Vector(1, 0.0); }},
      {"trend magnitudes without a trend", [](GPCalculator& c) { c.trendFunction.reset(); }},
      {"trend over another input count",
       [](GPCalculator& c) { c.trendFunction = std::make_shared<LinearTrendFunction>(Matrix(3, 2, 1.0)); }},
      {"inputwise parameters of another size",
       [](GPCalculator& c) { c.covarianceParameters.inputwiseParameters = Vector(5, 0.0); }},
      {"smoothing shares of another size", [](GPCalculator& c) { c.smoothingMagnitude = Vector(3, 0.1); }},
      {"outputwise regularization of another size",
       [](GPCalculator& c) { c.outputwiseRegularization = Vector(1, 0.1); }},
      {"known noise of another shape",
       [](GPCalculator& c) {
         c.knownNoiseVariance = Matrix(2, 3, 0.1);
         c.noiseModel = std::make_shared<LinearTrendFunction>(Matrix(2, 2, 0.0));
       }},
      {"noise model of another output count",
       [](GPCalculator& c) {
         c.knownNoiseVariance = Matrix(2, c.trainPoints.rows, 0.1);
         c.noiseModel = std::make_shared<LinearTrendFunction>(Matrix(2, 5, 0.0));
       }},
      {"power that is not a number", [](GPCalculator& c) { c.covarianceParameters.power = testing::kNaN; }},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.name);
    GPCalculator c(*makeCalculator(twoOutputsWithLinearTrend()));
    d.apply(c);
    const Bytes record = bytesOf([&](IFile* f) { writeRecord(f, c, 8, 0); });
    const std::string message = linalg::testing::messageOf([&] { loadCalculator(record); });
    EXPECT_EQ(message.rfind("The stored Gaussian-process model is inconsistent", 0), 0u) << message;
    EXPECT_THROW(loadCalculator(record), ex::IOStreamReadError);
  }
}

TEST(GPCalculatorStorage, DamagedTruncatedAndDeeplyNestedRecordsFail) {
  const auto c = makeCalculator(twoOutputsWithLinearTrend());
  const Bytes good = bytesOf([&](IFile* f) { c->save(f); });
  Bytes damaged = good;
  damaged[damaged.size() - 4] ^= 0x10;  // inside the last double item
  EXPECT_THROW(loadCalculator(damaged), ex::IOStreamReadError);
  for (std::size_t cut : {std::size_t(10), good.size() / 2, good.size() - 1}) {
    const Bytes truncated(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut));
    EXPECT_THROW(loadCalculator(truncated), ex::IOStreamReadError) << cut;
  }
  // Wrappers nested deeper than the loaders allow fail even around a complete record.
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

TEST(GPCalculatorStorage, SaveRefusesInvalidStatesAndWritesNothing) {
  ModelRecipe recipe;
  recipe.outputMean = {1.0, 2.0};
  recipe.outputDeviation = {1.0, 1.0};
  GPCalculator c(*makeCalculator(recipe));
  c.posteriorAlpha = Matrix(c.trainPoints.rows, 3, 0.0);
  Bytes out;
  {
    auto w = writer(out);
    EXPECT_THROW(c.save(w.get()), ex::GeneralAlgorithmError);
  }
  EXPECT_TRUE(out.empty());
  // Known noise variances without their model would be lost.
  GPCalculator noisy(*noisyCalculator());
  noisy.noiseModel.reset();
  {
    auto w = writer(out);
    EXPECT_THROW(noisy.save(w.get()), ex::GeneralAlgorithmError);
  }
  EXPECT_TRUE(out.empty());
  // A noise model without known variances is not stored.
  GPCalculator quiet(*makeCalculator(recipe));
  quiet.noiseModel = std::make_shared<LinearTrendFunction>(Matrix(2, 2, 0.0));
  GPCalculator plain(*makeCalculator(recipe));
  EXPECT_EQ(bytesOf([&](IFile* f) { quiet.save(f); }), bytesOf([&](IFile* f) { plain.save(f); }));
}

TEST(GPCalculatorStorage, ParameterRecordVersions) {
  GPCalculator::CovarianceFunctionParameters p;
  p.inputwiseParameters = Vector(2, 0.5);
  p.logCovarianceMagnitude = Vector(1, 0.1);
  p.frequencies = Vector(2, 3.0);
  EXPECT_EQ(linalg::testing::messageOf([&] { bytesOf([&](IFile* f) { p.raw_save(GPCalculator::Periodic, f, 3); }); }),
            "Invalid or unsupported optional GP hyperparameters version: 3");
  const Bytes periodic = bytesOf([&](IFile* f) { p.raw_save(GPCalculator::Periodic, f, 2); });
  GPCalculator::CovarianceFunctionParameters q;
  auto r = reader(periodic);
  q.raw_load(GPCalculator::Periodic, r.get(), 2);
  ASSERT_EQ(q.frequencies.size, 2);
  EXPECT_EQ(q.frequencies[1], 3.0);
  // Mahalanobis: the record ends after the nugget.
  EXPECT_EQ(bytesOf([&](IFile* f) { p.raw_save(GPCalculator::Mahalanobis, f, 2); }),
            bytesOf([&](IFile* f) { p.raw_save(GPCalculator::Periodic, f, 1); }));
}

}  // namespace
}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
