// Every stored file kept in tests/fixtures/models, read by the loader of its kind and saved
// again, gives exactly the bytes that were read: approximation and data-fusion model
// files, dimension-reduction model files and bare model-function records. A file that no
// loader reads fails the test, so a new fixture is covered as soon as it is added.

#include "anvil/approx/model/QXApproxModelImpl.h"
#include "anvil/df/model/QXDFModelImpl.h"
#include "anvil/dr/model/QXDRModelImpl.h"
#include "tarn/model/ModelTestSupport.h"
#include "tarn/model/SomeFunction.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes fileBytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool startsWith(const Bytes& bytes, const char* text) {
  const std::size_t n = std::strlen(text);
  return bytes.size() >= n && std::memcmp(bytes.data(), text, n) == 0;
}

// The bytes the loader of the file's kind gives back after reading it; the kind's name
// through kind.
Bytes savedAgain(const Bytes& stored, std::string& kind) {
  if (startsWith(stored, "K4 Core Approximation Model")) {
    kind = "approximation model";
    QXApproxModelImpl model;
    model.load(stored.data(), stored.size(), 0);
    uint64_t size = 0;
    model.save(nullptr, &size, 0);
    Bytes bytes(static_cast<std::size_t>(size));
    model.save(bytes.data(), &size, 0);
    bytes.resize(static_cast<std::size_t>(size));
    return bytes;
  }
  if (startsWith(stored, "K4 Core Multi Fidelity Model")) {
    kind = "data-fusion model";
    QXDFModelImpl model;
    model.load(stored.data(), stored.size(), 0);
    return qv::k4core::model::testing::bytesOf([&](vex::qx::IFile* f) { model.save(f, 0); });
  }
  try {
    std::unique_ptr<qv::k4core::model::SomeFunction> function(
        qv::k4core::model::SomeFunction::load(qv::k4core::model::testing::reader(stored).get()));
    if (function) {
      kind = "model function";
      return qv::k4core::model::testing::bytesOf([&](vex::qx::IFile* f) { function->save(f); });
    }
  } catch (const std::exception&) {
  }
  kind = "dimension-reduction model";
  QXDRModelImpl model;
  model.load(stored.data(), stored.size());
  uint64_t size = 0;
  model.save(nullptr, &size);
  Bytes bytes(static_cast<std::size_t>(size));
  model.save(bytes.data(), &size);
  bytes.resize(static_cast<std::size_t>(size));
  return bytes;
}

TEST(StoredFixtures, ALoadThenASaveGiveTheBytesThatWereLoaded) {
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(ANVIL_MODEL_FIXTURES)) {
    if (entry.path().extension() != ".bin") continue;
    SCOPED_TRACE(entry.path().filename().string());
    const Bytes stored = fileBytes(entry.path());
    ASSERT_FALSE(stored.empty());
    std::string kind = "unread";
    try {
      const Bytes again = savedAgain(stored, kind);
      EXPECT_TRUE(again == stored) << "a " << kind << " of " << stored.size() << " bytes saves " << again.size();
    } catch (const std::exception& e) {
      ADD_FAILURE() << "no loader reads the file (last tried: " << kind << "): " << e.what();
    }
    ++files;
  }
  EXPECT_GT(files, 0);
}

// The kept co-kriging records of a constant output with the signature of the function with
// estimates, as an approximation model holds them: the model file saved, loaded and saved
// again gives the same bytes, and the model has no accuracy estimates.
TEST(StoredFixtures, ApproximationModelsOfKeptCoKrigingRecordsSaveTheirBytesAgain) {
  for (const char* file : {"cokriging-constant-output.bin", "cokriging-one-constant-output.bin",
                           "cokriging-blackbox-one-constant-output.bin"}) {
    SCOPED_TRACE(file);
    const Bytes stored = fileBytes(std::filesystem::path(ANVIL_MODEL_FIXTURES) / file);
    ASSERT_FALSE(stored.empty());
    QXApproxModelImpl model;
    model.setFunction(qv::k4core::model::SomeFunction::load(qv::k4core::model::testing::reader(stored).get()), nullptr,
                      true);
    uint64_t size = 0;
    model.save(nullptr, &size, 0);
    Bytes bytes(static_cast<std::size_t>(size));
    model.save(bytes.data(), &size, 0);
    bytes.resize(static_cast<std::size_t>(size));
    std::string kind;
    EXPECT_TRUE(savedAgain(bytes, kind) == bytes);
    QXApproxModelImpl loaded;
    loaded.load(bytes.data(), bytes.size(), 0);
    EXPECT_FALSE(loaded.hasFeature(FeatureAccuracyEvaluation));
  }
}

// A data-fusion model kept as the library wrote it before co-kriging models gave up their
// estimates when an output has none (VFGP of two outputs trained together, output 0
// constant at 5 in the high-fidelity sample): it loads without accuracy estimates, with
// a blackbox too, and keeps its blackbox evaluation and the constant value.
TEST(StoredFixtures, AKeptDataFusionModelOfAConstantOutputLoadsWithoutEstimates) {
  const Bytes stored = fileBytes(std::filesystem::path(ANVIL_MODEL_FIXTURES) / "df-vfgp-constant-output.bin");
  ASSERT_FALSE(stored.empty());
  QXDFModelImpl model;
  model.load(stored.data(), stored.size(), 0);
  EXPECT_FALSE(model.hasFeature(QXDFModelImpl::AccuracyEvaluation));
  EXPECT_FALSE(model.hasFeature(QXDFModelImpl::BlackboxAccuracyEvaluation));
  EXPECT_TRUE(model.hasFeature(QXDFModelImpl::BlackboxEvaluation));
  const double x[2] = {0.3, 0.4};
  double f[2] = {0.0, 0.0};
  model.calcF(nullptr, x, 1, f, 1);
  EXPECT_NEAR(f[0], 5.0, 5e-12);
}

// Approximation models kept as the library wrote them before models gave up their
// estimates when an output has none (two outputs trained together on a 6 x 5 grid with
// accuracy evaluation, output 0 constant at 5 and output 1 varying, by GP and by the
// tensored GP; and both outputs constant, at 5 and 0, which gives the constant model):
// each listed the accuracy-evaluation feature and answered NaN for output 0. They load
// without it and keep their values.
TEST(StoredFixtures, KeptApproximationModelsOfAConstantOutputLoadWithoutEstimates) {
  for (const char* file : {"gp-constant-output.bin", "tgp-constant-output.bin", "constant-outputs.bin"}) {
    SCOPED_TRACE(file);
    const Bytes stored = fileBytes(std::filesystem::path(ANVIL_MODEL_FIXTURES) / file);
    ASSERT_FALSE(stored.empty());
    QXApproxModelImpl model;
    model.load(stored.data(), stored.size(), 0);
    EXPECT_FALSE(model.hasFeature(FeatureAccuracyEvaluation));
    ASSERT_EQ(2u, model.getSizeF());
    const double x[2] = {0.3, 0.4};
    double f[2] = {0.0, 0.0};
    model.calcF(x, 1, f, 1);
    EXPECT_NEAR(f[0], 5.0, 5e-12);
    if (std::strcmp(file, "constant-outputs.bin") == 0)
      EXPECT_EQ(0.0, f[1]);
    else  // sin 3x + y^2 from a 6 x 5 grid
      EXPECT_NEAR(f[1], std::sin(0.9) + 0.16, 2e-3);
  }
}

}  // namespace
