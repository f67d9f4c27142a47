// Trained Gaussian processes as stored records: a GP trained on a fixed small sample is
// kept in tests/fixtures/models and must load, save and evaluate exactly as it did when it
// was written (values and error estimates); training it again from the same sample gives
// the same answers up to rounding. An exact-fit GP reproduces its training values.
// ANVIL_WRITE_MODEL_FIXTURES=1 rewrites the record from a new training.

#include "tarn/gp/GPCalculator.h"
#include "tarn/gp/GPFunction.h"
#include "tarn/gp/training/GPFactory.h"
#include "tarn/model/ModelTestSupport.h"
#include "tarn/train/framework/GPOptions.h"
#include "tarn/train/framework/TrainingOptions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace GP {
namespace {

using linalg::Matrix;
using Bytes = model::testing::Bytes;

const std::filesystem::path kDir(ANVIL_MODEL_FIXTURES);
const char* const kRecord = "gp-trained.bin";

// n points of d inputs on a low-discrepancy sequence (no random generator, so the sample
// is the same with every standard library) and two smooth outputs.
Sample sequenceSample(int64_t n, int64_t d) {
  static const double steps[] = {0.6180339887498949, 0.4142135623730950, 0.7320508075688772, 0.2360679774997897};
  Sample s;
  s.inputs = Matrix(n, d);
  s.outputs = Matrix(n, 2);
  for (int64_t i = 0; i < n; ++i) {
    double a = 0.0, b = 1.0;
    for (int64_t j = 0; j < d; ++j) {
      const double x = std::fmod(0.5 + static_cast<double>(i) * steps[j], 1.0);
      s.inputs(i, j) = 2.0 * x - 1.0;
      a += std::sin(1.5 * s.inputs(i, j) + 0.3 * static_cast<double>(j));
      b *= 1.0 + 0.5 * s.inputs(i, j) * s.inputs(i, j);
    }
    s.outputs(i, 0) = a;
    s.outputs(i, 1) = 10.0 * b - 3.0;
  }
  return s;
}

toolbox::options::OptionsMap recordOptions() {
  toolbox::options::OptionsMap o;
  o[training_options::ErrorPredictors.name()] = true;
  o[gp_options::Trend.name()] = std::string("Linear");
  return o;
}

std::unique_ptr<SomeFunction> trainRecordModel() {
  return std::unique_ptr<SomeFunction>(GPFactoryBase::create(sequenceSample(24, 3), nullptr, recordOptions(), nullptr));
}

// Points inside and outside the training box.
std::vector<std::vector<double>> probePoints() {
  return {{0.1, -0.2, 0.3}, {-0.9, 0.8, 0.05}, {0.5, 0.5, -0.5}, {1.4, -1.3, 0.0}, {0.0, 0.0, 0.0}};
}

// Per point: the values, then the error estimates.
std::vector<double> answers(const SomeFunction& f) {
  const auto& e = dynamic_cast<const SomeFunctionWithErrorPrediction&>(f).getErrorPredictor(0);
  std::vector<double> out;
  for (const auto& x : probePoints()) {
    std::vector<double> v(static_cast<std::size_t>(f.sizeF())), a(v.size());
    f.calc(x.data(), 1, v.data(), 1, nullptr, 0, GradientFMajor);
    e.calc(x.data(), 1, a.data(), 1, nullptr, 0, GradientFMajor);
    out.insert(out.end(), v.begin(), v.end());
    out.insert(out.end(), a.begin(), a.end());
  }
  return out;
}

Bytes saved(const SomeFunction& f) {
  Bytes out;
  f.save(model::testing::writer(out).get());
  return out;
}

Bytes fileBytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<double> readValues(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::vector<double> v;
  for (std::string w; in >> w;) v.push_back(std::strtod(w.c_str(), nullptr));
  return v;
}

TEST(TrainedModelRecords, TheStoredTrainedGPLoadsAndEvaluatesAsWhenItWasWritten) {
  const std::filesystem::path file = kDir / kRecord;
  const std::filesystem::path valuesFile = kDir / (std::string(kRecord) + ".values");
  if (std::getenv("ANVIL_WRITE_MODEL_FIXTURES")) {
    const auto model = trainRecordModel();
    const Bytes bytes = saved(*model);
    std::filesystem::create_directories(kDir);
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    std::ofstream values(valuesFile);
    char word[64];
    for (double v : answers(*model)) values << (std::snprintf(word, sizeof word, "%a\n", v), word);
  }
  const Bytes stored = fileBytes(file);
  ASSERT_FALSE(stored.empty()) << file;
  std::unique_ptr<SomeFunction> loaded(SomeFunction::load(model::testing::reader(stored).get()));
  ASSERT_TRUE(dynamic_cast<const GPFunction*>(loaded.get()));
  EXPECT_EQ(stored, saved(*loaded));
  const std::vector<double> want = readValues(valuesFile);
  const std::vector<double> got = answers(*loaded);
  ASSERT_EQ(want.size(), got.size());
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(want[i], got[i]) << i;

  // Trained again, the model answers the same up to the rounding of another build.
  const std::vector<double> retrained = answers(*trainRecordModel());
  for (std::size_t i = 0; i < want.size(); ++i)
    EXPECT_NEAR(want[i], retrained[i], 1e-6 * (1.0 + std::fabs(want[i]))) << i;
}

TEST(TrainedModelRecords, ExactFitReproducesTheTrainingValues) {
  for (const char* trend : {"None", "Linear"}) {
    SCOPED_TRACE(trend);
    toolbox::options::OptionsMap o;
    o[training_options::ExactFitMode.name()] = true;
    o[gp_options::Trend.name()] = std::string(trend);
    // Few points for the variation of the outputs: the covariance matrix stays well
    // conditioned, so exact fit needs no regularization that would move the values.
    Sample s = sequenceSample(15, 2);
    for (int64_t i = 0; i < s.inputs.rows; ++i) {
      s.outputs(i, 0) = std::sin(4.0 * s.inputs(i, 0) + 1.0) * std::cos(3.0 * s.inputs(i, 1));
      s.outputs(i, 1) = std::exp(s.inputs(i, 0) - s.inputs(i, 1)) + 5.0 * s.inputs(i, 1) * s.inputs(i, 1);
    }
    std::unique_ptr<SomeFunction> model(GPFactoryBase::create(s, nullptr, o, nullptr));
    ASSERT_TRUE(dynamic_cast<const GPFunction*>(model.get()));
    for (int64_t k = 0; k < 2; ++k) {
      double scale = 0.0;
      for (int64_t i = 0; i < s.outputs.rows; ++i) scale = std::max(scale, std::fabs(s.outputs(i, k)));
      for (int64_t i = 0; i < s.inputs.rows; ++i) {
        double f[2];
        model->calc(s.inputs.rowPtr(i), 1, f, 1, nullptr, 0, GradientFMajor);
        EXPECT_NEAR(s.outputs(i, k), f[k], 1e-8 * scale) << "point " << i << " output " << k;
      }
    }
  }
}

}  // namespace
}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
