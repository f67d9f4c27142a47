#include "anvil/df/model/QXDFSomeFunctionWrapper.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "core/IFileUtils.h"
#include "core/RawIO.h"
#include "tarn/model/ModelTestSupport.h"
#include "tarn/model/ObjectHeader.h"
#include "toolbox/exception/Exception.h"

namespace qv {
namespace k4core {
namespace qxdf {
namespace {

std::shared_ptr<QXDFModelImpl> storedModel() {
  std::ifstream in(std::string(ANVIL_MODEL_FIXTURES) + "/df-da-model.bin", std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto model = std::make_shared<QXDFModelImpl>();
  model->load(bytes.data(), bytes.size(), 0);
  return model;
}

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(QXDFSomeFunctionWrapper, GivesTheModelsValuesAndRefusesGradients) {
  const std::shared_ptr<QXDFModelImpl> model = storedModel();
  QXDFSomeFunctionWrapper wrapper(model);
  std::unique_ptr<model::SomeFunction> copy(wrapper.clone());
  EXPECT_EQ(1, copy->sizeX());
  EXPECT_EQ(1, copy->sizeF());
  for (double x : {0.0, 0.3, 0.9}) {
    double a = 1, b = 2;
    model->calcF(nullptr, &x, 1, &a, 1);
    EXPECT_TRUE(copy->calc(&x, 1, &b, 1, nullptr, 0, model::GradientFMajor));
    EXPECT_TRUE(sameBits(a, b));
  }
  double x = 0.5, f = 0, g = 0;
  EXPECT_THROW(copy->calc(&x, 1, &f, 1, &g, 1, model::GradientFMajor), toolbox::exception::FeatureNotSupported);
}

TEST(QXDFSomeFunctionWrapper, AStoredModelLoadsAsItsCombinedFunction) {
  const std::shared_ptr<QXDFModelImpl> model = storedModel();
  const model::testing::Bytes bytes = model::testing::bytesOf([&](vex::qx::IFile* f) {
    beginObjectSave(f, kDataFusionModelFunctionSignature);
    model->save(f, 0);
  });
  auto stream = model::testing::reader(bytes);
  std::unique_ptr<model::SomeFunction> function(model::SomeFunction::load(stream.get()));
  ASSERT_TRUE(function);
  for (double x : {0.05, 0.5, 0.95}) {
    double a = 1, b = 2;
    model->calcF(nullptr, &x, 1, &a, 1);
    function->calc(&x, 1, &b, 1, nullptr, 0, model::GradientFMajor);
    EXPECT_TRUE(sameBits(a, b)) << x;
  }
}

// A hand-made record of the older unchunked form: identifiers, sizes, the sub-model
// lengths, the internal-validation flag, the information text, the build log and the
// sub-models back to back.
TEST(QXDFModelFile, TheOlderUnchunkedFormLoads) {
  const std::shared_ptr<QXDFModelImpl> model = storedModel();
  std::vector<model::testing::Bytes> parts;
  for (const auto& sub : model->models)
    parts.push_back(model::testing::bytesOf([&](vex::qx::IFile* f) { sub->save(f, 0x1); }));
  const model::testing::Bytes bytes = model::testing::bytesOf([&](vex::qx::IFile* f) {
    vex::qx::ifile::save(f, "{cb0af8ec-1398-4093-b6be-48bc52b2a92c}");
    const uint32_t header[4] = {1, 1, 1, 2};
    for (const uint32_t v : header) vex::qx::ifile::raw_save<uint32_t>(f, 1, &v);
    const uint32_t lengths[2] = {static_cast<uint32_t>(parts[0].size()), static_cast<uint32_t>(parts[1].size())};
    vex::qx::ifile::raw_save<uint32_t>(f, 2, lengths);
    vex::qx::ifile::save(f, "{c5d2ff8f-9e86-4bb1-957e-76eff1870deb}");
    const uint16_t flag = 0;
    vex::qx::ifile::raw_save<uint16_t>(f, 1, &flag);
    vex::qx::ifile::save(f, "{260e6919-25f2-465d-98bb-c5fb03bdb393}");
    vex::qx::ifile::save(f, "{'older': True}");
    model->buildLog.save(f);
    for (const auto& part : parts) f->write(part.data(), 1, static_cast<int32_t>(part.size()));
  });
  QXDFModelImpl older;
  older.load(bytes.data(), bytes.size(), 0);
  EXPECT_EQ(1, older.technique);
  ASSERT_EQ(2u, older.models.size());
  EXPECT_EQ("{\"older\": true}", older.info);
  EXPECT_EQ("DA", older.trainingDatasetDetails.techniqueName);
  for (double x : {0.05, 0.5, 0.95}) {
    double a = 1, b = 2;
    model->calcF(nullptr, &x, 1, &a, 1);
    older.calcF(nullptr, &x, 1, &b, 1);
    EXPECT_TRUE(sameBits(a, b)) << x;
  }
  // A wrong identifier is refused as a wrong model file.
  model::testing::Bytes damaged = bytes;
  damaged[5] ^= 1;
  QXDFModelImpl refused;
  EXPECT_THROW(refused.load(damaged.data(), damaged.size(), 0), toolbox::exception::WrongLoadedModelFile);
}

}  // namespace
}  // namespace qxdf
}  // namespace k4core
}  // namespace qv
