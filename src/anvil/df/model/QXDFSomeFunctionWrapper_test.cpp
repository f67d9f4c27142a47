/*
 * Checks the function wrapper in its three modes and the loading of data-fusion model files. The
 * wrapper tests compare its values with direct calls of the model, or with a small table and a toy
 * blackbox-based function. The file tests start from stored fixtures, take away or alter parts of
 * a clone, save and reload it, and look at what the load rebuilt. Expected errors are recomputed
 * by hand from the model's values, so they do not rest on the library's own statistics.
 */
#include "anvil/df/model/QXDFSomeFunctionWrapper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <variant>
#include <vector>

#include "core/IFileUtils.h"
#include "core/RawIO.h"
#include "tarn/model/FunctionInterfaces.h"
#include "tarn/model/ModelTestSupport.h"
#include "tarn/model/ObjectHeader.h"
#include "toolbox/exception/Exception.h"

namespace qv {
namespace k4core {
namespace qxdf {
namespace {

// Each call loads a fresh object from the stored DA model, with mask 0 for every section, so no
// test sees another's changes.
std::shared_ptr<QXDFModelImpl> storedModel() {
  std::ifstream in(std::string(ANVIL_MODEL_FIXTURES) + "/df-da-model.bin", std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto model = std::make_shared<QXDFModelImpl>();
  model->load(bytes.data(), bytes.size(), 0);
  return model;
}

// Stricter than ==: it tells 0.0 from -0.0, and it accepts two NaN of the same bit pattern, which
// == would reject.
bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Only the entry names, in list order; a null list gives no names. Tests that compare these check
// which statistics exist, not their values.
std::vector<std::string> namesOf(const std::shared_ptr<const ValidationValues>& list) {
  std::vector<std::string> names;
  if (list)
    for (const auto& entry : *list) names.push_back(entry.first);
  return names;
}

TEST(QXDFSomeFunctionWrapper, GivesTheModelsValuesAndRefusesGradients) {
  const std::shared_ptr<QXDFModelImpl> model = storedModel();
  QXDFSomeFunctionWrapper wrapper(model);
  // The checks run on a clone, so they also cover copying of the shared model pointer and the
  // sizes.
  std::unique_ptr<model::SomeFunction> copy(wrapper.clone());
  EXPECT_EQ(1, copy->sizeX());
  EXPECT_EQ(1, copy->sizeF());
  for (double x : {0.0, 0.3, 0.9}) {
    // Different starting values, so the comparison cannot pass if neither call writes its output.
    double a = 1, b = 2;
    model->calcF(nullptr, &x, 1, &a, 1);
    EXPECT_TRUE(copy->calc(&x, 1, &b, 1, nullptr, 0, model::GradientFMajor));
    EXPECT_TRUE(sameBits(a, b));
  }
  double x = 0.5, f = 0, g = 0;
  EXPECT_THROW(copy->calc(&x, 1, &f, 1, &g, 1, model::GradientFMajor), toolbox::exception::FeatureNotSupported);
}

// 2 b(x) + x of a blackbox b, and NaN without one.
class DoubledBlackbox : public model::BlackboxBasedFunction {
 public:
  VariableInfo variableInfo(VariableCausality causality, int64_t index) const override {
    VariableInfo info;
    info.causality = causality;
    info.index = index;
    return info;
  }
  int64_t sizeX() const override { return 2; }
  int64_t sizeF() const override { return 1; }
  bool calc(const double* x, int64_t incx, double* f, int64_t incf, double* dfdx, int64_t lddfdx,
            model::GradientOutputOrder order) const override {
    // Without a blackbox this path yields NaN and false, so a finite result in the tests proves
    // that the table was consulted.
    return calcWithBlackbox(nullptr, x, incx, f, incf, dfdx, lddfdx, order);
  }
  bool calcWithBlackbox(const SomeFunction* blackbox, const double* x, int64_t incx, double* f, int64_t, double*,
                        int64_t, model::GradientOutputOrder) const override {
    // Stays NaN when there is no blackbox, and the sum below carries the NaN on to the result.
    double b = std::numeric_limits<double>::quiet_NaN();
    const bool known = blackbox && blackbox->calc(x, incx, &b, 1, nullptr, 0, model::GradientFMajor);
    // Only the first input and the first output are used, whatever the output stride; the gradient
    // arguments are ignored.
    f[0] = 2 * b + x[0];
    return known;
  }
  void save(vex::qx::IFile*) const override {}
  SomeFunction* clone() const override { return new DoubledBlackbox(); }
  std::string writeHRF(model::HRFWriter&) const override { return std::string(); }
};

TEST(QXDFSomeFunctionWrapper, TablesStandInForTheBlackbox) {
  const QXDFSomeFunctionWrapper::LowFidelityTable table = {{{0.25, 1.0}, {3.0}}, {{0.5, -1.0}, {-2.0}}};
  const QXDFSomeFunctionWrapper values(2, 1, table);
  const double at[2] = {0.25, 1.0};
  // The closest double above 1.0: the lookup has no tolerance, so even this smallest step off a
  // stored point must miss.
  const double off[2] = {0.25, std::nextafter(1.0, 2.0)};
  double f = 0;
  EXPECT_TRUE(values.calc(at, 1, &f, 1, nullptr, 0, model::GradientFMajor));
  EXPECT_EQ(f, 3.0);
  EXPECT_FALSE(values.calc(off, 1, &f, 1, nullptr, 0, model::GradientFMajor));
  EXPECT_TRUE(std::isnan(f));
  // The point with a stride: 0.5 and -1 two places apart.
  const double strided[3] = {0.5, 99.0, -1.0};
  // With a stride of 2 the key is built from elements 0 and 2, giving (0.5, -1.0); the 99 between
  // them must not be read as a coordinate.
  EXPECT_TRUE(values.calc(strided, 2, &f, 1, nullptr, 0, model::GradientFMajor));
  EXPECT_EQ(f, -2.0);

  // The function is held by the wrapper and the table is moved into shared storage; the clone on
  // the next line uses both.
  const QXDFSomeFunctionWrapper fed(std::make_shared<DoubledBlackbox>(), table);
  std::unique_ptr<model::SomeFunction> copy(fed.clone());
  EXPECT_EQ(copy->sizeX(), 2);
  EXPECT_TRUE(copy->calc(at, 1, &f, 1, nullptr, 0, model::GradientFMajor));
  // The table gives 3 at (0.25, 1.0), so the inner function returns 2 * 3 + 0.25 = 6.25.
  EXPECT_EQ(f, 6.25);
  // The miss passes through the inner function: the table answers false with NaN, and both reach
  // the caller.
  EXPECT_FALSE(copy->calc(off, 1, &f, 1, nullptr, 0, model::GradientFMajor));
  EXPECT_TRUE(std::isnan(f));
  double g[2];
  // Both table modes refuse a gradient even at a point they hold.
  EXPECT_THROW(copy->calc(at, 1, &f, 1, g, 2, model::GradientFMajor), toolbox::exception::FeatureNotSupported);
  EXPECT_THROW(values.calc(at, 1, &f, 1, g, 2, model::GradientFMajor), toolbox::exception::FeatureNotSupported);
  EXPECT_THROW(QXDFSomeFunctionWrapper(std::shared_ptr<const model::BlackboxBasedFunction>(), table),
               toolbox::exception::NullPointerException);
}

TEST(QXDFSomeFunctionWrapper, AStoredModelLoadsAsItsCombinedFunction) {
  const std::shared_ptr<QXDFModelImpl> model = storedModel();
  const model::testing::Bytes bytes = model::testing::bytesOf([&](vex::qx::IFile* f) {
    // The signature goes in front of the model's own bytes; the generic load needs it to choose
    // the loader registered for data-fusion models.
    beginObjectSave(f, kDataFusionModelFunctionSignature);
    model->save(f, 0);
  });
  auto stream = model::testing::reader(bytes);
  std::unique_ptr<model::SomeFunction> function(model::SomeFunction::load(stream.get()));
  ASSERT_TRUE(function);
  // The loaded function must equal the model's combined value bit for bit, not merely closely,
  // since both evaluate the same stored parts.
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
  // The sub-models are saved to buffers of their own first, because their byte lengths stand in
  // the record ahead of their data.
  for (const auto& sub : model->models)
    parts.push_back(model::testing::bytesOf([&](vex::qx::IFile* f) { sub->save(f, 0x1); }));
  const model::testing::Bytes bytes = model::testing::bytesOf([&](vex::qx::IFile* f) {
    vex::qx::ifile::save(f, "{cb0af8ec-1398-4093-b6be-48bc52b2a92c}");
    // Technique code 1 (DA), one input, one output and two sub-models; the last value must match
    // the number of lengths written next.
    const uint32_t header[4] = {1, 1, 1, 2};
    for (const uint32_t v : header) vex::qx::ifile::raw_save<uint32_t>(f, 1, &v);
    const uint32_t lengths[2] = {static_cast<uint32_t>(parts[0].size()), static_cast<uint32_t>(parts[1].size())};
    vex::qx::ifile::raw_save<uint32_t>(f, 2, lengths);
    vex::qx::ifile::save(f, "{c5d2ff8f-9e86-4bb1-957e-76eff1870deb}");
    // With a zero flag no validation data are written here: the next identifier and the
    // information text follow at once.
    const uint16_t flag = 0;
    vex::qx::ifile::raw_save<uint16_t>(f, 1, &flag);
    vex::qx::ifile::save(f, "{260e6919-25f2-465d-98bb-c5fb03bdb393}");
    // Written with single quotes and a capitalized True, which is not JSON; the load must turn it
    // into the JSON text expected below.
    vex::qx::ifile::save(f, "{'older': True}");
    model->buildLog.save(f);
    for (const auto& part : parts) f->write(part.data(), 1, static_cast<int32_t>(part.size()));
  });
  QXDFModelImpl older;
  older.load(bytes.data(), bytes.size(), 0);
  EXPECT_EQ(1, older.technique);
  ASSERT_EQ(2u, older.models.size());
  EXPECT_EQ("{\"older\": true}", older.info);
  // The record holds only the technique's number, so the load has to supply the name itself.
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
  // A load expects a new object, so the damaged bytes do not go into the one already filled.
  QXDFModelImpl refused;
  EXPECT_THROW(refused.load(damaged.data(), damaged.size(), 0), toolbox::exception::WrongLoadedModelFile);
}

// Saved bytes with the training-sample records removed (or the first record's version
// raised), loaded back: the records are rebuilt from what the file still holds.
TEST(QXDFModelFile, MissingTrainingSampleRecordsAreCompletedOnLoad) {
  const std::shared_ptr<QXDFModelImpl> model = storedModel();
  ASSERT_EQ(2u, model->trainingSampleDetails.size());
  // Saves every section and loads the bytes into a new object; the load ends by completing the
  // training-sample records, which is the step under test.
  const auto reload = [](const QXDFModelImpl& source) {
    const model::testing::Bytes bytes = model::testing::bytesOf([&](vex::qx::IFile* f) { source.save(f, 0); });
    QXDFModelImpl loaded;
    loaded.load(bytes.data(), bytes.size(), 0);
    return loaded;
  };
  const std::vector<QXDFModelImpl::TrainingSampleDetails>& stored = model->trainingSampleDetails;

  // No records, no stored samples: the counts come from the information text, the
  // statistics from the sub-models, and the model's errors go to the last record.
  std::unique_ptr<QXDFModelImpl> bare(model->clone());
  // The clone has its own record and sample vectors, so clearing them leaves the original's
  // records available as the expected values.
  bare->trainingSampleDetails.clear();
  bare->trainingDatasetDetails.samples.clear();
  // Puts the errors where the whole model keeps them, under kind 1 of its own results; the load
  // must carry them over to the last record.
  bare->validationResults[1] = stored.back().statistics.at(1);
  const QXDFModelImpl fromText = reload(*bare);
  ASSERT_EQ(2u, fromText.trainingSampleDetails.size());
  for (std::size_t k = 0; k < 2; ++k) {
    const auto& r = fromText.trainingSampleDetails[k];
    EXPECT_EQ(stored[k].sampleSize, r.sampleSize) << k;
    EXPECT_EQ(stored[k].duplicatePointsCount, r.duplicatePointsCount) << k;
    EXPECT_EQ(stored[k].ambiguousPointsCount, r.ambiguousPointsCount) << k;
  }
  EXPECT_EQ(namesOf(stored.back().statistics.at(1)), namesOf(fromText.trainingSampleDetails.back().statistics.at(1)));
  for (const int32_t kind : {2, 3, 4, 5}) {
    // Kinds that the first sub-model does not hold are skipped; for those it holds, at() throws if
    // the rebuilt record lacks them.
    const auto it = model->models[0]->validationResults.find(kind);
    if (it != model->models[0]->validationResults.end()) {
      EXPECT_EQ(namesOf(it->second), namesOf(fromText.trainingSampleDetails[0].statistics.at(kind))) << kind;
    }
  }

  // Stored samples give the sample sizes; the text fills only the counts still unknown.
  std::unique_ptr<QXDFModelImpl> withSamples(model->clone());
  withSamples->trainingSampleDetails.clear();
  // The 999 is meant to differ from the stored sample's row count: it must lose to that count,
  // while the 3 and the 4 fill counts that the samples leave unknown.
  withSamples->info =
      "{\"ModelInfo\": {\"Builder\": {\"Coarse Sample\": {\"Sample Size\": 999, "
      "\"Duplicate Samples\": 3}, \"Accurate Sample\": {\"Number of Ambiguous Points\": 4}}}}";
  ASSERT_FALSE(withSamples->trainingDatasetDetails.samples.empty());
  const QXDFModelImpl fromSamples = reload(*withSamples);
  ASSERT_EQ(withSamples->trainingDatasetDetails.samples.size(), fromSamples.trainingSampleDetails.size());
  const auto& low = fromSamples.trainingSampleDetails.front();
  EXPECT_EQ(withSamples->trainingDatasetDetails.samples.front().inputs.rows, low.sampleSize);
  EXPECT_EQ(3, low.duplicatePointsCount);
  // The text names no ambiguous count for the coarse sample, so the count keeps its unknown value
  // of -1.
  EXPECT_EQ(-1, low.ambiguousPointsCount);
  EXPECT_EQ(4, fromSamples.trainingSampleDetails.back().ambiguousPointsCount);
  // Their statistics are those of the samples: the extremes of each input and output column.
  for (std::size_t k = 0; k < fromSamples.trainingSampleDetails.size(); ++k) {
    const model::Sample& sample = withSamples->trainingDatasetDetails.samples[k];
    const auto& statistics = fromSamples.trainingSampleDetails[k].statistics;
    for (const int32_t kind : {2, 3}) {
      const linalg::Matrix& m = kind == 2 ? sample.inputs : sample.outputs;
      ASSERT_TRUE(statistics.count(kind)) << k << " " << kind;
      for (const auto& entry : *statistics.at(kind)) {
        // Only the extremes are recomputed here; other statistics in the list are passed over.
        if (entry.first != "Min" && entry.first != "Max") continue;
        const linalg::Vector& v = std::get<linalg::Vector>(entry.second);
        ASSERT_EQ(m.cols, v.size);
        for (int64_t j = 0; j < m.cols; ++j) {
          double lo = m(0, j), hi = m(0, j);
          for (int64_t r = 1; r < m.rows; ++r) lo = std::min(lo, m(r, j)), hi = std::max(hi, m(r, j));
          // Exact equality holds because an extreme is one of the stored values, picked without
          // arithmetic.
          EXPECT_EQ(entry.first == "Min" ? lo : hi, v[j]) << k << " " << kind << " " << entry.first;
        }
      }
    }
    EXPECT_FALSE(statistics.count(5)) << k;
  }

  // Records left unknown (as a record of a later version leaves those after it) take
  // the counts of the text.
  std::unique_ptr<QXDFModelImpl> unknown(model->clone());
  // Two default records, with every count -1 and no statistics. The completion is then called
  // directly, without a save and a load in between.
  unknown->trainingSampleDetails.assign(2, QXDFModelImpl::TrainingSampleDetails());
  unknown->completeTrainingSampleDetails();
  for (std::size_t k = 0; k < 2; ++k) {
    const auto& r = unknown->trainingSampleDetails[k];
    EXPECT_EQ(stored[k].sampleSize, r.sampleSize) << k;
    EXPECT_EQ(stored[k].duplicatePointsCount, r.duplicatePointsCount) << k;
    EXPECT_EQ(stored[k].ambiguousPointsCount, r.ambiguousPointsCount) << k;
  }
}

// Loads the named fixture in full into a new object, as storedModel does for the DA file.
std::shared_ptr<QXDFModelImpl> fixture(const char* name) {
  std::ifstream in(std::string(ANVIL_MODEL_FIXTURES) + "/" + name, std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto model = std::make_shared<QXDFModelImpl>();
  model->load(bytes.data(), bytes.size(), 0);
  return model;
}

// Looks up one output's value under the "Componentwise:" prefix. A missing name records a failure
// and returns NaN, which also fails the caller's comparison, yet lets the test run on.
double entryOf(const ValidationValues& list, const std::string& name, int64_t output) {
  for (const auto& entry : list)
    if (entry.first == "Componentwise:" + name) return std::get<linalg::Vector>(entry.second)[output];
  ADD_FAILURE() << "no " << name;
  return std::numeric_limits<double>::quiet_NaN();
}

// The errors of the model on a sample by hand: RMS, largest and mean absolute residual,
// R^2 against the sample's own variance, per output.
void expectErrorsOn(const QXDFModelImpl& model, const model::Sample& sample, const ValidationValues& errors) {
  const int64_t n = sample.inputs.rows, m = sample.outputs.cols;
  // With a single point the spread is zero and R^2 would divide by it. A failed assertion leaves
  // only this helper, not the calling test.
  ASSERT_GT(n, 1);
  linalg::Matrix f(n, m);
  for (int64_t i = 0; i < n; ++i) model.calcF(nullptr, sample.inputs.rowPtr(i), 1, f.rowPtr(i), 1);
  for (int64_t j = 0; j < m; ++j) {
    double squares = 0, largest = 0, absolute = 0, mean = 0, spread = 0;
    for (int64_t i = 0; i < n; ++i) {
      // For residuals 0, 0.01 and 0.04 the squares sum to 0.0017, so RMS is sqrt(0.0017 / 3),
      // about 0.0238, the mean is about 0.0167 and the largest is 0.04.
      const double r = std::fabs(sample.outputs(i, j) - f(i, j));
      squares += r * r, absolute += r, largest = std::max(largest, r), mean += sample.outputs(i, j);
    }
    mean /= static_cast<double>(n);
    // A second pass, because the spread needs the finished mean.
    for (int64_t i = 0; i < n; ++i) spread += (sample.outputs(i, j) - mean) * (sample.outputs(i, j) - mean);
    const double rms = std::sqrt(squares / static_cast<double>(n));
    // The bound is nearly absolute for small errors and grows with large ones. It allows for sums
    // rounded in another order; the largest residual below is picked, not summed, and is compared
    // exactly.
    EXPECT_NEAR(rms, entryOf(errors, "RMS", j), 1e-12 * (1 + rms)) << j;
    EXPECT_EQ(largest, entryOf(errors, "Max", j)) << j;
    EXPECT_NEAR(absolute / static_cast<double>(n), entryOf(errors, "Mean", j), 1e-12 * (1 + rms)) << j;
    EXPECT_NEAR(1 - squares / spread, entryOf(errors, "R^2", j), 1e-10) << j;
    EXPECT_EQ(static_cast<double>(n), entryOf(errors, "Count", j)) << j;
  }
}

// A file that holds no errors of the model on its training sample: the load computes them
// on the highest-fidelity sample, whether it makes the records or finds them stored.
TEST(QXDFModelFile, ErrorsOnTheTrainingSampleAreComputedOnLoadWhenMissing) {
  const auto reload = [](const QXDFModelImpl& source) {
    const model::testing::Bytes bytes = model::testing::bytesOf([&](vex::qx::IFile* f) { source.save(f, 0); });
    QXDFModelImpl loaded;
    loaded.load(bytes.data(), bytes.size(), 0);
    return loaded;
  };
  // DA (two sub-models, the combined function) over its stored samples.
  const std::shared_ptr<QXDFModelImpl> da = fixture("df-da-model.bin");
  ASSERT_EQ(2u, da->models.size());
  ASSERT_EQ(2u, da->trainingDatasetDetails.samples.size());
  // Covers both ways in which the errors can be missing: no records at all, or stored records
  // whose last one lacks kind 1.
  for (const bool keepRecords : {false, true}) {
    std::unique_ptr<QXDFModelImpl> bare(da->clone());
    // Must go in both rounds, or the load could take these stored errors instead of computing
    // them.
    bare->validationResults.erase(1);
    // The model reproduces its points: outputs moved off them give residuals to measure.
    model::Sample& high = bare->trainingDatasetDetails.samples.back();
    // The shifted outputs go into a fresh matrix that then replaces the old one, so storage the
    // clone may share with the original is not written to. For the first output the shifts are 0,
    // 0.01, 0.04, 0.09 and so on, which keeps RMS, mean and largest residual apart.
    linalg::Matrix moved(high.outputs.rows, high.outputs.cols);
    for (int64_t i = 0; i < moved.rows; ++i)
      for (int64_t j = 0; j < moved.cols; ++j) moved(i, j) = high.outputs(i, j) + 0.01 * static_cast<double>(i * i + j);
    high.outputs = moved;
    if (keepRecords)
      bare->trainingSampleDetails.back().statistics.erase(1);
    else
      bare->trainingSampleDetails.clear();
    const QXDFModelImpl loaded = reload(*bare);
    ASSERT_EQ(2u, loaded.trainingSampleDetails.size()) << keepRecords;
    const auto& statistics = loaded.trainingSampleDetails.back().statistics;
    ASSERT_TRUE(statistics.count(1)) << keepRecords;
    // The original model serves as reference: its sub-models are the ones the clone shares, and
    // only the sample's outputs were moved.
    expectErrorsOn(*da, high, *statistics.at(1));
    // The errors belong to the highest-fidelity sample, so the first record must not receive them.
    EXPECT_FALSE(loaded.trainingSampleDetails.front().statistics.count(1));
    // Kept records stay as they were stored.
    if (keepRecords) {
      EXPECT_EQ(da->trainingSampleDetails.front().sampleSize, loaded.trainingSampleDetails[0].sampleSize);
    }
  }

  // VFGP (one sub-model, its own function) over the sample its sub-model keeps, with no
  // statistics, stored samples or counts: two records, the errors on the second.
  const std::shared_ptr<QXDFModelImpl> vfgp = fixture("df-vfgp-model.bin");
  ASSERT_EQ(1u, vfgp->models.size());
  // The sample can only come from the sub-model's function here, so the test needs one that gives
  // access to its training samples.
  const auto* extractor = dynamic_cast<const model::TrainingSampleExtractor*>(vfgp->models[0]->function.get());
  ASSERT_NE(nullptr, extractor);
  // At least one sample is needed: the index count - 1 used at the end would wrap around for an
  // unsigned zero.
  ASSERT_GE(extractor->trainingSamplesCount(), 1u);
  std::unique_ptr<QXDFModelImpl> bare(vfgp->clone());
  // From here each other source is removed in turn: the model's errors, the records, the stored
  // samples, the counts in the text and the sub-model's errors.
  bare->validationResults.erase(1);
  bare->trainingSampleDetails.clear();
  bare->trainingDatasetDetails.samples.clear();
  bare->info = "{}";
  // The clone shares its sub-models with the fixture, so the sub-model is cloned before its errors
  // are erased; otherwise the reference model would change as well.
  std::shared_ptr<QXApproxModelImpl> sub(bare->models[0]->clone());
  sub->validationResults.erase(1);
  bare->models[0] = sub;
  const QXDFModelImpl loaded = reload(*bare);
  ASSERT_LE(1u, loaded.trainingSampleDetails.size());
  const auto& statistics = loaded.trainingSampleDetails.back().statistics;
  ASSERT_TRUE(statistics.count(1));
  // This flag means that the highest-fidelity sample comes first. With two samples the errors are
  // checked on index 0 when it is set and on index 1 when it is not.
  const bool reversed = (extractor->trainingSampleFlags() & 0x2) != 0;
  const uint64_t count = extractor->trainingSamplesCount();
  expectErrorsOn(*vfgp, extractor->trainingSampleData(reversed ? 0 : count - 1), *statistics.at(1));
}

}  // namespace
}  // namespace qxdf
}  // namespace k4core
}  // namespace qv
