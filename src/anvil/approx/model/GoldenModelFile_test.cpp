// Model files kept in tests/fixtures/models: each is what the writer produces for a model
// built here, and loads and evaluates to the values stored beside it, so that neither the
// format nor the evaluation of stored models can change unnoticed.
// ANVIL_WRITE_MODEL_FIXTURES=1 rewrites the files from the writer.

#include "anvil/approx/model/GoldenModels.h"
#include "anvil/approx/model/QXApproxModelImpl.h"
#include "tarn/gp/GPCalculatorTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace {

using Bytes = std::vector<uint8_t>;
using namespace qv::k4core::approx::testing;

const std::filesystem::path kDir(ANVIL_MODEL_FIXTURES);

// A file that cannot be opened gives an empty vector and no error, so callers have to test for
// that.
Bytes fileBytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Lines of hexadecimal doubles: the inputs of a point, then its outputs.
std::vector<std::vector<double>> readValues(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::vector<std::vector<double>> rows;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::vector<double> row;
    // Words go through strtod because stream extraction into a double does not reliably read the
    // hexadecimal form.
    std::string w;
    while (words >> w) row.push_back(std::strtod(w.c_str(), nullptr));
    if (!row.empty()) rows.push_back(row);
  }
  return rows;
}

void checkGoldenModel(const GoldenModel& golden) {
  // Only the presence of the variable counts, so even an empty value or 0 rewrites the files.
  const bool rewrite = std::getenv("ANVIL_WRITE_MODEL_FIXTURES") != nullptr;
  const Bytes bytes = savedModel(*golden.model);
  const std::filesystem::path file = kDir / golden.file;
  const std::filesystem::path valuesFile = kDir / (golden.file + ".values");
  if (rewrite) {
    std::filesystem::create_directories(kDir);
    // The unnamed stream closes at the end of the statement, and the values stream at the end of
    // the block, so the reads below find complete files.
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    std::ofstream values(valuesFile);
    const uint64_t nx = golden.model->getSizeX(), nf = golden.model->getSizeF();
    for (const auto& x : golden.points) {
      std::vector<double> f(nf);
      golden.model->calcF(x.data(), 1, f.data(), 1);
      char word[64];
      // The %a form is exact, 0.5 being 0x1p-1, so the stored outputs can later be compared
      // without tolerance. The comma operator hands the filled buffer to the stream.
      for (uint64_t j = 0; j < nx; ++j) values << (std::snprintf(word, sizeof word, "%a ", x[j]), word);
      for (uint64_t o = 0; o < nf; ++o) values << (std::snprintf(word, sizeof word, "%a ", f[o]), word);
      values << "\n";
    }
  }
  EXPECT_EQ(bytes, fileBytes(file)) << file;

  const Bytes stored = fileBytes(file);
  // The comparison above does not stop the test, so this keeps a missing file from being loaded as
  // a model of no bytes.
  ASSERT_FALSE(stored.empty());
  QXApproxModelImpl model;
  model.load(stored.data(), stored.size(), 0);
  const auto rows = readValues(valuesFile);
  ASSERT_EQ(golden.points.size(), rows.size());
  const uint64_t nx = model.getSizeX(), nf = model.getSizeF();
  ASSERT_EQ(golden.model->getSizeX(), nx);
  for (const auto& row : rows) {
    ASSERT_EQ(nx + nf, row.size());
    std::vector<double> f(nf);
    model.calcF(row.data(), 1, f.data(), 1);
    for (uint64_t o = 0; o < nf; ++o) {
      EXPECT_EQ(row[nx + o], f[o]);  // bit for bit
      // Three ways to an independent value: the sum of the model's parts if the recipe gives one,
      // the plain output mean for a constant model, else the dense reference.
      if (golden.expected) {
        const double expected = golden.expected(row.data())[o];
        EXPECT_NEAR(expected, f[o], 1e-12 * (1.0 + std::fabs(expected)));
        continue;
      }
      if (!golden.reference) {
        EXPECT_EQ(golden.outputMean[o], f[o]);  // a constant model
        continue;
      }
      // And close to the independent dense computation of the model.
      qv::k4core::model::GP::testing::Real mean, variance;
      golden.reference->predict(static_cast<int64_t>(o), row.data(), mean, variance);
      // The reference predicts in normalised units. With mean 1 and deviation 3 a prediction of
      // 0.5 becomes 1 + 3 * 0.5 = 2.5.
      double expected = golden.outputMean[o] + golden.outputDeviation[o] * static_cast<double>(mean);
      // The bounds are in output units, so clipping has to follow the scaling. With [0, 2.5] a
      // value of 3.1 becomes 2.5, and a lower bound of -INFINITY leaves that side open.
      if (!golden.lower.empty()) expected = std::min(std::max(expected, golden.lower[o]), golden.upper[o]);
      EXPECT_NEAR(expected, f[o], 1e-8 * (1.0 + std::fabs(expected)));
    }
  }
  EXPECT_EQ(golden.accuracyEvaluation, model.hasFeature(FeatureAccuracyEvaluation));
  EXPECT_EQ(*golden.model->comment, *model.comment);
}

// A failed ASSERT leaves only the current checkGoldenModel call, so the remaining models are still
// checked.
TEST(GoldenModelFiles, AreWhatTheWriterProducesAndEvaluateAsStored) {
  checkGoldenModel(gpGoldenModel());
  checkGoldenModel(gpDetailsModel());
  checkGoldenModel(constantGoldenModel());
  checkGoldenModel(clippedGoldenModel());
  checkGoldenModel(hdaGoldenModel());
}

}  // namespace
