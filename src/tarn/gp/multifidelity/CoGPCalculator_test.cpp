// The co-kriging calculator's parts and stored form: what makes a calculator valid, the
// record of version 2 (with its flag of the fine covariance's regularization) read back
// into the same record, a record of version 1 read with the flag set, the records that are
// refused, the save of an invalid calculator, and copies that share nothing.

#include "tarn/gp/multifidelity/CoGPCalculator.h"

#include "core/RawIO.h"
#include "linalg/MatrixStorage.h"
#include "tarn/gp/GPCalculator.h"
#include "tarn/gp/GPCalculatorTestSupport.h"
#include "tarn/gp/LinearTrendFunction.h"
#include "tarn/gp/multifidelity/CoGPTestSupport.h"
#include "tarn/model/ModelTestSupport.h"
#include "tarn/model/ObjectHeader.h"
#include "tarn/model/ObjectLoader.h"
#include "tarn/model/Signatures.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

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
using linalg::IndexVector;
using linalg::Vector;
using model::testing::Bytes;
using model::testing::bytesOf;
using model::testing::reader;
using model::testing::vec;
using model::testing::writer;
using testing::makeCalculator;
using testing::ModelRecipe;

std::shared_ptr<GPCalculator> gp(uint64_t seed, int64_t points) {
  ModelRecipe recipe;
  recipe.points = points;
  recipe.outputMean = {1.0, -2.0};
  recipe.outputDeviation = {3.0, 0.5};
  recipe.seed = seed;
  return makeCalculator(recipe);
}

IndexVector indices(std::initializer_list<int64_t> values) {
  IndexVector v(static_cast<int64_t>(values.size()));
  int64_t i = 0;
  for (int64_t x : values) v[i++] = x;
  return v;
}

// Two outputs: coarse and difference models, the second output served by a fine-only GP.
CoGPCalculator full() {
  CoGPCalculator c;
  c.coarseModel = gp(1, 11);
  c.differenceModel = gp(2, 4);
  c.coarseCoefficient = vec({0.5, -1.25});
  c.fineOnlyModel = gp(3, 4);
  c.fineOnlyOutputs = indices({1});
  return c;
}

CoGPCalculator* load(const Bytes& bytes) {
  auto r = reader(bytes);
  return ObjectLoader<CoGPCalculator>::load(r.get());
}

std::string refusal(const std::function<void()>& f) {
  try {
    f();
  } catch (const ex::IOStreamReadError&) {
    return "read error";
  } catch (const ex::GeneralAlgorithmError& e) {
    return ex::attachedOrEmpty<ex::TagMessage>(e);
  }
  return "none";
}

TEST(CoGPCalculatorTest, WhatMakesACalculatorValid) {
  struct Case {
    const char* what;
    std::function<void(CoGPCalculator&)> change;
    bool valid;
  };
  const Case cases[] = {
      {"as built", [](CoGPCalculator&) {}, true},
      {"without the fine-only model",
       [](CoGPCalculator& c) {
         c.fineOnlyModel.reset();
         c.fineOnlyOutputs = IndexVector();
       },
       true},
      {"the fine-only model alone",
       [](CoGPCalculator& c) {
         c.coarseModel.reset();
         c.differenceModel.reset();
         c.coarseCoefficient = Vector();
       },
       true},
      {"nothing at all",
       [](CoGPCalculator& c) {
         c.coarseModel.reset();
         c.differenceModel.reset();
         c.coarseCoefficient = Vector();
         c.fineOnlyModel.reset();
         c.fineOnlyOutputs = IndexVector();
       },
       false},
      {"no difference model", [](CoGPCalculator& c) { c.differenceModel.reset(); }, false},
      {"a difference model alone",
       [](CoGPCalculator& c) {
         c.coarseModel.reset();
         c.coarseCoefficient = Vector();
       },
       false},
      {"a coefficient per output missing", [](CoGPCalculator& c) { c.coarseCoefficient = vec({1}); }, false},
      {"coefficients without models",
       [](CoGPCalculator& c) {
         c.coarseModel.reset();
         c.differenceModel.reset();
       },
       false},
      {"a fine-only output twice",
       [](CoGPCalculator& c) {
         c.fineOnlyOutputs = indices({1, 1});
       },
       false},
      {"a fine-only output beyond the outputs", [](CoGPCalculator& c) { c.fineOnlyOutputs = indices({2}); }, false},
      {"a negative fine-only output", [](CoGPCalculator& c) { c.fineOnlyOutputs = indices({-1}); }, false},
      {"a fine-only model serving nothing", [](CoGPCalculator& c) { c.fineOnlyOutputs = IndexVector(); }, false},
      {"fine-only outputs without the model", [](CoGPCalculator& c) { c.fineOnlyModel.reset(); }, false},
  };
  for (const Case& k : cases) {
    CoGPCalculator c = full();
    k.change(c);
    EXPECT_EQ(c.isValid(), k.valid) << k.what;
  }
  const CoGPCalculator c = full();
  EXPECT_EQ(c.sizeX(), 2);
  EXPECT_EQ(c.sizeF(), 2);
  EXPECT_FALSE(c.isSparse());
}

TEST(CoGPCalculatorTest, StoredFormOfBothVersions) {
  CoGPCalculator c = full();
  c.regularizeFineCovariance = true;
  const Bytes saved = bytesOf([&](vex::qx::IFile* f) { c.save(f); });
  // After the object header (length, signature, checksum) the flag: 1 and its CRC-16.
  const size_t header = 4 + std::string(signatures::GP_CoGPCalculator_V2).size() + 2;
  ASSERT_GT(saved.size(), header + 4);
  EXPECT_EQ(Bytes(saved.begin() + header, saved.begin() + header + 4), (Bytes{0x01, 0x00, 0x00, 0x20}));
  std::unique_ptr<CoGPCalculator> loaded(load(saved));
  ASSERT_TRUE(loaded);
  EXPECT_TRUE(loaded->regularizeFineCovariance);
  EXPECT_EQ(bytesOf([&](vex::qx::IFile* f) { loaded->save(f); }), saved);
  EXPECT_TRUE(loaded->posteriorFactors.empty());
  EXPECT_EQ(loaded->fineHdaRegressors.rows, 0);

  // The fine-only model alone: flag, no coefficients, the output list and the model.
  CoGPCalculator alone = full();
  alone.coarseModel.reset();
  alone.differenceModel.reset();
  alone.coarseCoefficient = Vector();
  const Bytes aloneSaved = bytesOf([&](vex::qx::IFile* f) { alone.save(f); });
  std::unique_ptr<CoGPCalculator> aloneLoaded(load(aloneSaved));
  ASSERT_TRUE(aloneLoaded);
  EXPECT_FALSE(aloneLoaded->regularizeFineCovariance);
  EXPECT_FALSE(aloneLoaded->differenceModel);
  EXPECT_EQ(bytesOf([&](vex::qx::IFile* f) { aloneLoaded->save(f); }), aloneSaved);

  // Version 1 has no flag and reads as regularized.
  c.regularizeFineCovariance = false;
  const Bytes v2 = bytesOf([&](vex::qx::IFile* f) { c.save(f); });
  Bytes v1 = bytesOf([](vex::qx::IFile* f) { beginObjectSave(f, signatures::GP_CoGPCalculator_V1); });
  v1.insert(v1.end(), v2.begin() + static_cast<std::ptrdiff_t>(header + 4), v2.end());
  std::unique_ptr<CoGPCalculator> old(load(v1));
  ASSERT_TRUE(old);
  EXPECT_TRUE(old->regularizeFineCovariance);
  ASSERT_EQ(old->coarseCoefficient.size, 2);
  EXPECT_EQ(old->coarseCoefficient[1], -1.25);
  ASSERT_EQ(old->fineOnlyOutputs.size, 1);
  EXPECT_EQ(old->fineOnlyOutputs[0], 1);
}

// A difference model with a trend is stored under the signature of version 3, which
// readers of version 2 alone refuse; the record reads back into the same record and the
// same values and estimates, bit for bit. A version-3 record without a difference trend is
// refused.
TEST(CoGPCalculatorTest, ADifferenceTrendTakesVersionThree) {
  const int trend = LinearTrendFunction::kConstantTerm | LinearTrendFunction::kLinearTerms;
  CoGPCalculator c = GP::testing::pair(0, false, trend);
  c.calculateDensePosteriorParameters(true, false);
  const Bytes saved = bytesOf([&](vex::qx::IFile* f) { c.save(f); });
  const std::string v3 = signatures::GP_CoGPCalculator_V3, v2 = signatures::GP_CoGPCalculator_V2;
  ASSERT_GT(saved.size(), 4 + v3.size());
  EXPECT_EQ(std::string(saved.begin() + 4, saved.begin() + 4 + static_cast<std::ptrdiff_t>(v3.size())), v3);
  std::unique_ptr<CoGPCalculator> loaded(load(saved));
  ASSERT_TRUE(loaded);
  ASSERT_TRUE(loaded->differenceModel->trendFunction);
  EXPECT_EQ(bytesOf([&](vex::qx::IFile* f) { loaded->save(f); }), saved);
  for (const double u : {-1.5, 0.2, 2.5}) {
    const double x[2] = {u, -1.0 + 0.3 * u};
    double a[2], b[2], da[4], db[4], ea[2], eb[2];
    c.calc(x, 1, a, 1, da, 2, GradientFMajor);
    loaded->calc(x, 1, b, 1, db, 2, GradientFMajor);
    c.estimateError(x, 1, ea, 1, nullptr, 0, GradientFMajor);
    loaded->estimateError(x, 1, eb, 1, nullptr, 0, GradientFMajor);
    EXPECT_EQ(std::memcmp(a, b, sizeof a), 0);
    EXPECT_EQ(std::memcmp(da, db, sizeof da), 0);
    EXPECT_EQ(std::memcmp(ea, eb, sizeof ea), 0);
  }
  // The same layout under the other version's signature.
  const auto resigned = [](const Bytes& record, const char* signature) {
    Bytes out = bytesOf([&](vex::qx::IFile* f) { beginObjectSave(f, signature); });
    const size_t header = out.size();
    out.insert(out.end(), record.begin() + static_cast<std::ptrdiff_t>(header), record.end());
    return out;
  };
  // Under version 2 the difference model keeps its trend, which the co-kriging does not
  // use, as readers of version 2 did; it is written back as it was.
  const Bytes asV2 = resigned(saved, signatures::GP_CoGPCalculator_V2);
  std::unique_ptr<CoGPCalculator> older(load(asV2));
  ASSERT_TRUE(older);
  EXPECT_TRUE(older->differenceModel->trendFunction);
  EXPECT_FALSE(older->hasDifferenceTrend());
  EXPECT_EQ(bytesOf([&](vex::qx::IFile* f) { older->save(f); }), asV2);
  CoGPCalculator plain = full();
  const Bytes plainSaved = bytesOf([&](vex::qx::IFile* f) { plain.save(f); });
  EXPECT_EQ(std::string(plainSaved.begin() + 4, plainSaved.begin() + 4 + static_cast<std::ptrdiff_t>(v2.size())), v2);
  EXPECT_EQ(
      refusal([&] { std::unique_ptr<CoGPCalculator>(load(resigned(plainSaved, signatures::GP_CoGPCalculator_V3))); }),
      "read error");
}

TEST(CoGPCalculatorTest, RefusedRecordsAndSaves) {
  // Neither a difference model nor a fine-only one: 56 bytes that do not make a model.
  const Bytes empty = bytesOf([](vex::qx::IFile* f) {
    beginObjectSave(f, signatures::GP_CoGPCalculator_V2);
    const uint16_t flag = 0;
    vex::qx::ifile::raw_save<uint16_t>(f, 1, &flag);
    linalg::saveVector(f, Vector());
    linalg::saveIndexVector(f, IndexVector());
  });
  EXPECT_EQ(empty.size(), 56u);
  EXPECT_EQ(refusal([&] { delete load(empty); }), "read error");
  // A fine-only output index beyond the outputs.
  CoGPCalculator c = full();
  Bytes saved = bytesOf([&](vex::qx::IFile* f) { c.save(f); });
  c.fineOnlyOutputs[0] = 5;
  EXPECT_EQ(refusal([&] { bytesOf([&](vex::qx::IFile* f) { c.save(f); }); }),
            "Object can't be saved because it's now in invalid state");
  Bytes written;
  {
    auto w = writer(written);
    EXPECT_THROW(c.save(w.get()), ex::GeneralAlgorithmError);
  }
  EXPECT_TRUE(written.empty());
  // Every cut of a good record is refused.
  for (size_t cut = 0; cut < saved.size(); cut += 7)
    EXPECT_NE(refusal([&] { delete load(Bytes(saved.begin(), saved.begin() + static_cast<std::ptrdiff_t>(cut))); }),
              "none")
        << cut;
}

TEST(CoGPCalculatorTest, ClonesShareNothing) {
  CoGPCalculator c = full();
  c.posteriorFactors.emplace_back(11, 4, true);
  std::unique_ptr<CoGPCalculator> copy(c.clone());
  ASSERT_TRUE(copy);
  EXPECT_NE(copy->coarseModel, c.coarseModel);
  EXPECT_NE(copy->differenceModel, c.differenceModel);
  EXPECT_NE(copy->fineOnlyModel, c.fineOnlyModel);
  EXPECT_TRUE(copy->posteriorFactors.empty());
  const double before = c.coarseModel->posteriorAlpha(0, 0);
  copy->coarseModel->posteriorAlpha(0, 0) += 1;
  copy->coarseCoefficient[0] = 7;
  copy->fineOnlyOutputs[0] = 0;
  EXPECT_EQ(c.coarseModel->posteriorAlpha(0, 0), before);
  EXPECT_EQ(c.coarseCoefficient[0], 0.5);
  EXPECT_EQ(c.fineOnlyOutputs[0], 1);
  // The copy stores the same record as its source did.
  copy->coarseModel->posteriorAlpha(0, 0) = before;
  copy->coarseCoefficient[0] = 0.5;
  copy->fineOnlyOutputs[0] = 1;
  EXPECT_EQ(bytesOf([&](vex::qx::IFile* f) { copy->save(f); }), bytesOf([&](vex::qx::IFile* f) { c.save(f); }));
  // A copy made by the copy constructor shares its parts.
  const CoGPCalculator shared(c);
  EXPECT_EQ(shared.coarseModel, c.coarseModel);
}

}  // namespace
}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
