#include "anvil/df/model/QXDFSomeFunctionWrapper.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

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

}  // namespace
}  // namespace qxdf
}  // namespace k4core
}  // namespace qv
