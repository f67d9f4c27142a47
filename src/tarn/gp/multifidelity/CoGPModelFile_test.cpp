// Co-kriging models (one with a coarse trend, accuracy estimates and a fine-only output;
// one whose coarse and difference models are sparse) and a three-level multi-fidelity model
// with a fine-only output, as approximation-model files: the kept fixtures are what the
// models write (the evaluation libraries' side-by-side test loads them), and the files read
// back evaluate with the bits of the models they were written from.

#include "anvil/approx/model/QXApproxModelImpl.h"
#include "linalg/IndexVector.h"
#include "tarn/gp/LinearTrendFunction.h"
#include "tarn/gp/multifidelity/CoGPCalculator.h"
#include "tarn/gp/multifidelity/CoGPFunction.h"
#include "tarn/gp/multifidelity/CoGPTestSupport.h"
#include "tarn/gp/multifidelity/MFGPFunction.h"
#include "tarn/gp/multifidelity/MFGPTestSupport.h"
#include "tarn/model/FunctionInterfaces.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace GP {
namespace {

using Bytes = std::vector<uint8_t>;

SomeFunction* coKrigingModel(bool sparse) {
  auto c = std::make_shared<CoGPCalculator>(
      sparse ? testing::sparsePair(true, true, 0, false)
             : testing::pair(LinearTrendFunction::kConstantTerm | LinearTrendFunction::kLinearTerms, true));
  c->calculateDensePosteriorParameters(true, false);
  if (!sparse) {
    c->fineOnlyModel = testing::gp(7, 6, 0);
    c->fineOnlyOutputs = linalg::IndexVector(int64_t{1}, int64_t{1});
  }
  return CoGPFunctionWithErrorPrediction::create(c);
}

SomeFunction* multiFidelityModel() {
  auto c = std::make_shared<MFGPCalculator>(testing::ladder({9, 6, 4}));
  c->alternativeModel = testing::gp(7, 6, 0);
  c->alternativeModel->initializeErrorPrediction();
  c->alternativeOutputIndexes = linalg::IndexVector(int64_t{1}, int64_t{1});
  return MFGPFunction::create(c);
}

Bytes saved(const QXApproxModelImpl& model) {
  uint64_t size = 0;
  model.save(nullptr, &size, 0);
  Bytes bytes(static_cast<size_t>(size));
  model.save(bytes.data(), &size, 0);
  bytes.resize(static_cast<size_t>(size));
  return bytes;
}

void expectTheKeptFileIsWhatTheModelWrites(const std::filesystem::path& kFile, SomeFunction* function) {
  QXApproxModelImpl model;
  model.setFunction(function, nullptr, true);
  const Bytes bytes = saved(model);
  if (std::getenv("ANVIL_WRITE_MODEL_FIXTURES"))
    std::ofstream(kFile, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  std::ifstream in(kFile, std::ios::binary);
  const Bytes kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(kept, bytes);

  QXApproxModelImpl loaded;
  loaded.load(kept.data(), kept.size(), 0);
  ASSERT_TRUE(loaded.function);
  const auto* predicting = dynamic_cast<const SomeFunctionWithErrorPrediction*>(loaded.function.get());
  ASSERT_TRUE(predicting);
  const auto* original = dynamic_cast<const SomeFunctionWithErrorPrediction*>(model.function.get());
  for (const double u : {-1.5, 0.2, 2.5}) {
    const double x[2] = {u, -1.0 + 0.3 * u};
    double a[2], b[2], da[4], db[4], ea[2], eb[2];
    model.function->calc(x, 1, a, 1, da, 2, GradientFMajor);
    loaded.function->calc(x, 1, b, 1, db, 2, GradientFMajor);
    original->getErrorPredictor(0).calc(x, 1, ea, 1, nullptr, 0, GradientFMajor);
    predicting->getErrorPredictor(0).calc(x, 1, eb, 1, nullptr, 0, GradientFMajor);
    EXPECT_EQ(std::memcmp(a, b, sizeof a), 0);
    EXPECT_EQ(std::memcmp(da, db, sizeof da), 0);
    EXPECT_EQ(std::memcmp(ea, eb, sizeof ea), 0);
  }
}

// ANVIL_WRITE_MODEL_FIXTURES=1 rewrites the kept files from the models.
TEST(CoGPModelFileTest, TheKeptFilesAreWhatTheModelsWrite) {
  struct Case {
    const char* file;
    SomeFunction* (*make)();
  };
  const Case cases[] = {{"cokriging-model.bin", [] { return coKrigingModel(false); }},
                        {"cokriging-sparse-model.bin", [] { return coKrigingModel(true); }},
                        {"mfgp-model.bin", &multiFidelityModel}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    expectTheKeptFileIsWhatTheModelWrites(std::filesystem::path(ANVIL_MODEL_FIXTURES) / c.file, c.make());
  }
}

}  // namespace
}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
