// Cross-validation of a train driver: the sessions the driver trains and what it receives,
// its options and log during and after a run (also a failed one), the result and its
// report.

#include "tarn/cv/CrossValidationDriver.h"

#include "tarn/cv/CrossValidationTestModels.h"
#include "tarn/cv/IterativeCrossValidation.h"
#include "tarn/gp/multifidelity/training/MultiFidelityTrainDriver.h"
#include "tarn/statistics/StatisticsType.h"
#include "tarn/train/framework/TrainDriver.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace la = qv::k4core::linalg;
namespace ex = qv::toolbox::exception;
namespace opt = qv::toolbox::options;
namespace st = qv::k4core::statistics;
using namespace qv::k4core::model;
using namespace qv::k4core::model::testing;

// A log that lives on the test's stack and counts its references.
class CountedLog : public vex::qx::ILog {
 public:
  // Starts at zero because the test itself holds no reference, so the count equals the smart
  // pointers now holding the log.
  std::atomic<int> references{0};
  int32_t QueryInterface(const vex::qx::PortableGuid&, void** out) override {
    *out = nullptr;
    // No other interface is offered: the out pointer is nulled and the negative code reports
    // failure.
    return -1;
  }
  uint32_t AddRef() override { return static_cast<uint32_t>(++references); }
  // Only counts down and never deletes, since the object lives on the stack and may fall to zero
  // and be taken up again.
  uint32_t Release() override { return static_cast<uint32_t>(--references); }
  int32_t minimumLevel() override { return 0; }
  int32_t levelMask() override { return -1; }
  void flush() override {}
  void log(ELogLevel, const char*) override {}
  void log(ELogLevel, const wchar_t*) override {}
  void debug(const wchar_t*) override {}
  void info(const wchar_t*) override {}
  void warn(const wchar_t*) override {}
  void error(const wchar_t*) override {}
};

// A model of constant outputs that counts the live models.
class ConstantModel : public AffineModel {
 public:
  // The value becomes the base's offset. The counter is held by reference, so the driver that owns
  // it must outlive its models.
  ConstantModel(double value, std::atomic<int>& alive) : AffineModel(1, 1, value), alive_(alive) { ++alive_; }
  ~ConstantModel() override { --alive_; }
  // Ignores the point and the strides, which is enough for one output. It only reads the offset,
  // so several worker threads may evaluate the model at once.
  bool calc(const double*, int64_t, double* f, int64_t, double*, int64_t, GradientOutputOrder) const override {
    f[0] = offsets[0];
    return true;
  }

 private:
  std::atomic<int>& alive_;
};

// What one training received.
struct Seen {
  int64_t rows = 0;
  // Zero differs from -1: the training was called with supplementary data, but these held no
  // weights.
  int64_t weights = -1;  // -1: the plain training without supplementary data
  int64_t noiseRows = 0;
  // True only when the session marker is present and true and the error predictors are switched
  // off.
  bool sessionOptions = false;
  bool logged = false;
};

// Trains the constant of the mean of its outputs; fails in the training numbered failAt.
template <class Base>
class FakeDriver : public Base, public LoggedTraining {
 public:
  explicit FakeDriver(vex::qx::ILog* log) : LoggedTraining(log, nullptr) {}
  std::vector<Seen> seen;
  // The default never matches, because the number of trainings is at least 1 when it is compared.
  int failAt = -1;
  std::atomic<int> alive{0};

  // Records the call before it can fail, so a failing training counts in seen as well. The
  // returned model belongs to the caller, and alive shows whether it was freed.
  SomeFunction* fit(const la::Matrix& y, int64_t weights, int64_t noise) {
    Seen s;
    s.rows = y.rows;
    s.weights = weights;
    s.noiseRows = noise;
    // Looks into the driver's own map, not the map passed to train, because that is where the run
    // writes the session options. The error predictors entry is read only once the marker is found
    // and true; at() throws if it is missing then.
    const auto running = this->options.find("//IterativeIV/SessionIsRunning");
    s.sessionOptions = running != this->options.end() && std::get<bool>(running->second) &&
                       !std::get<bool>(this->options.at("/HDA/ErrorPredictors"));
    s.logged = this->log.get() != nullptr;
    seen.push_back(s);
    // Written before the possible throw, so that a failed run also leaves an entry which the
    // restoring has to remove.
    this->options["/Fake/Written"] = opt::OptionValue(static_cast<int>(seen.size()));
    if (static_cast<int>(seen.size()) == failAt) QV_THROW(ex::InvalidProblem());
    double mean = 0;
    // Each term is divided before it is added; with no rows the mean stays 0.
    for (int64_t i = 0; i < y.rows; ++i) mean += y(i, 0) / static_cast<double>(y.rows);
    return new ConstantModel(mean, alive);
  }
};

// Takes no supplementary data, so it reports -1 weights and no noise rows.
class PlainDriver : public FakeDriver<BasicTrainDriver> {
 public:
  using FakeDriver::FakeDriver;
  SomeFunction* train(const la::Matrix&, const la::Matrix& y, opt::OptionsMap&) override { return fit(y, -1, 0); }
};

// Overriding one train overload would hide the inherited ones, hence the using declaration. The
// sizes of the supplementary data are passed on to show that they were cut to the session's part.
class ExtendedDriver : public FakeDriver<ExtendedSampleTrainDriver> {
 public:
  using ExtendedSampleTrainDriver::train;
  using FakeDriver::FakeDriver;
  SomeFunction* train(const la::Matrix&, const la::Matrix& y, const SupplementaryData& s, opt::OptionsMap&) override {
    return fit(y, s.weights.size, s.outputNoiseVariance.rows);
  }
};

// One entry that the sessions change (the error predictors go from true to false) and one they
// leave alone, so a test can check both after a run.
opt::OptionsMap driverOptions() {
  opt::OptionsMap o;
  o["/HDA/ErrorPredictors"] = opt::OptionValue(true);
  o["Kept"] = opt::OptionValue(std::string("as it was"));
  return o;
}

// Returns the first entry of that name or null. The pointer leads into the result and is valid
// only as long as the result is.
const ValidationValue* find(const ValidationResult& r, const std::string& name) {
  for (const auto& e : r)
    if (e.first == name) return &e.second;
  return nullptr;
}

TEST(CrossValidationDriver, SessionsTrainOnTheirPartsAndTheDriverIsRestored) {
  CountedLog log;
  ExtendedDriver driver(&log);
  driver.options = driverOptions();
  const la::Matrix x = column(10, 1), y = column(10, 1);
  SupplementaryData s;
  // Weights and noise have one row per point, so their sizes in a session must follow the number
  // of training points.
  s.weights = la::Vector(10, 2.0);
  s.outputNoiseVariance = la::Matrix(10, 1, 0.5);
  auto cv = createCrossValidationDriver(&driver, x, y, &s);
  EXPECT_EQ(cv->seed, 0u);
  EXPECT_TRUE(std::isnan(cv->missingValueMarker));
  setSeed(cv.get(), 31);
  std::unique_ptr<ValidationResult> result;
  runCrossValidation(cv.get(), result, 3, 3, IterativeCrossValidation::RETAIN_POOL);
  ASSERT_TRUE(result);
  ASSERT_EQ(driver.seen.size(), 3u);
  // Ten points in three subsets give 3 each with one left over, which goes to the first: 4, 3 and
  // 3 are held out, leaving 6, 7 and 7 for training.
  const int64_t held[3] = {4, 3, 3};
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(driver.seen[k].rows, 10 - held[k]) << k;
    EXPECT_EQ(driver.seen[k].weights, 10 - held[k]) << k;
    EXPECT_EQ(driver.seen[k].noiseRows, 10 - held[k]) << k;
    EXPECT_TRUE(driver.seen[k].sessionOptions) << k;
    EXPECT_FALSE(driver.seen[k].logged) << k;  // the sessions train silently
  }
  // Options and log as before; every model gone.
  EXPECT_EQ(driver.options.size(), 2u);
  EXPECT_EQ(std::get<bool>(driver.options.at("/HDA/ErrorPredictors")), true);
  EXPECT_EQ(std::get<std::string>(driver.options.at("Kept")), "as it was");
  EXPECT_EQ(driver.log.get(), &log);
  // A count of 1 means only the driver holds the log again; a reference kept by the run would show
  // as 2.
  EXPECT_EQ(log.references, 1);
  EXPECT_EQ(driver.alive, 0);
  // The default statistics, then their aggregates, then the kept data (noise given: no
  // weights).
  const auto& codes = CrossValidation::defaultStatisticsCodes();
  for (std::size_t i = 0; i < codes.size(); ++i)
    EXPECT_EQ((*result)[i].first, CrossValidation::componentwiseEntryName(codes[i]));
  EXPECT_NE(find(*result, "Dataset:Predicted Output"), nullptr);
  EXPECT_EQ(find(*result, "Dataset:Points Weights"), nullptr);
  // Only the pool was asked for, so the inputs stay out of the result.
  EXPECT_EQ(find(*result, "Dataset:Validation Input"), nullptr);
  // With as many sessions as subsets each point is held out once: 4 + 3 + 3 = 10.
  EXPECT_EQ(std::get<la::Vector>(*find(*result, "Componentwise:Count"))[0], 10);
}

TEST(CrossValidationDriver, WeightsOnlyWhereGivenAndThePlainTrainingWithout) {
  CountedLog log;
  ExtendedDriver extended(&log);
  auto cv = createCrossValidationDriver(&extended, column(8, 1), column(8, 3), nullptr);
  cv->run(2, 2, 0);
  ASSERT_EQ(extended.seen.size(), 2u);
  for (const Seen& s : extended.seen) {
    EXPECT_EQ(s.weights, 0);  // no weights: the training gets none
    EXPECT_EQ(s.noiseRows, 0);
  }
  PlainDriver plain(nullptr);
  SupplementaryData weighted;
  weighted.weights = la::Vector(8, 1.0);
  cv = createCrossValidationDriver(&plain, column(8, 1), column(8, 3), &weighted);
  // Two of the four subsets are used. Each holds 8 / 4 = 2 points, so a session trains on 6.
  const auto result = cv->run(4, 2, IterativeCrossValidation::RETAIN_POOL);
  ASSERT_EQ(plain.seen.size(), 2u);
  EXPECT_EQ(plain.seen[0].weights, -1);
  EXPECT_EQ(plain.seen[0].rows, 6);
  EXPECT_EQ(plain.log.get(), nullptr);
  // The weights reach the pooled data even though this driver's training cannot take them.
  EXPECT_NE(find(*result, "Dataset:Points Weights"), nullptr);
}

TEST(CrossValidationDriver, AFailingSessionLeavesTheDriverAsItWas) {
  CountedLog log;
  ExtendedDriver driver(&log);
  driver.options = driverOptions();
  // The first session succeeds and the second throws, so there is already a finished model to be
  // freed when the error passes through.
  driver.failAt = 2;
  auto cv = createCrossValidationDriver(&driver, column(9, 1), column(9, 1), nullptr);
  EXPECT_THROW(cv->run(3, 3, 0), ex::InvalidProblem);
  EXPECT_EQ(driver.seen.size(), 2u);
  EXPECT_EQ(driver.options.size(), 2u);
  // The map is given back as a whole, so keys added during the run vanish too.
  EXPECT_EQ(driver.options.count("/Fake/Written"), 0u);
  EXPECT_EQ(std::get<bool>(driver.options.at("/HDA/ErrorPredictors")), true);
  EXPECT_EQ(driver.log.get(), &log);
  EXPECT_EQ(log.references, 1);
  EXPECT_EQ(driver.alive, 0);
  // A refused partitioning restores it as well, and the driver can run again.
  EXPECT_THROW(cv->run(10, 1, 0), ex::WrongArgumentException);
  // Ten subsets cannot be formed from nine points, so the run ends before another training.
  EXPECT_EQ(driver.log.get(), &log);
  driver.failAt = -1;
  // The size of seen also numbers the trainings, so clearing it restarts that count.
  driver.seen.clear();
  EXPECT_NO_THROW(cv->run(3, 1, 0));
  EXPECT_EQ(driver.seen.size(), 1u);
}

TEST(CrossValidationDriver, TheGuardKeepsAndGivesBack) {
  CountedLog log, other;
  ExtendedDriver driver(&log);
  driver.options = driverOptions();
  // The same object is passed twice, once for its options side and once for its log side.
  auto* guard = new TrainingStateGuard(&driver, &driver);
  EXPECT_EQ(driver.log.get(), nullptr);
  EXPECT_EQ(log.references, 1);  // now held by the guard
  driver.options.clear();
  // The assignment takes a reference on the second log; giving back the first one must drop it to
  // zero again.
  driver.log = &other;  // whatever the driver got meanwhile is released
  releaseTrainingStateGuard(guard);
  EXPECT_EQ(driver.log.get(), &log);
  EXPECT_EQ(other.references, 0);
  EXPECT_EQ(driver.options.size(), 2u);
  releaseTrainingStateGuard(nullptr);
  // A driver without a log side keeps its options only.
  PlainDriver plain(nullptr);
  plain.options["A"] = opt::OptionValue(1);
  // The guard is created and destroyed at once, so a null log side has to pass through both the
  // constructor and the destructor.
  delete new TrainingStateGuard(&plain, nullptr);
  EXPECT_EQ(plain.options.size(), 1u);
}

TEST(CrossValidationDriver, ReportOfTheResult) {
  CountedLog log;
  ExtendedDriver driver(&log);
  // Outputs 0..5; every session model predicts the mean of its training outputs.
  auto cv = createCrossValidationDriver(&driver, column(6, 1), column(6, 1), nullptr);
  setSeed(cv.get(), 8);
  const auto result = cv->run(2, 2, 0);
  const std::string report = CrossValidation::formatReport(*result, true);
  // Searching backwards from position 0 can match only at the start, so this tests a prefix.
  EXPECT_EQ(report.rfind("\nComponentwise:\n  RRMS: [", 0), 0u) << report;
  EXPECT_NE(report.find("\n  Count: [6]"), std::string::npos) << report;
  // The constant model has no probabilistic interface, and its LogLoss prints as nan.
  EXPECT_NE(report.find("\n  LogLoss: [nan]"), std::string::npos) << report;
  EXPECT_NE(report.find("\nIntegral:\n  Mean RRMS: "), std::string::npos) << report;
  EXPECT_NE(report.find("\n  Max LogLoss: "), std::string::npos) << report;
  // The flag decides whether the aggregates over the outputs are printed.
  EXPECT_EQ(CrossValidation::formatReport(*result, false).find("Integral"), std::string::npos);
}

// A multi-fidelity driver that keeps the samples of every training and trains the
// constant of the mean of the last sample's outputs.
class FakeMultiFidelityDriver : public MultiFidelityTrainDriver {
 public:
  explicit FakeMultiFidelityDriver(vex::qx::ILog* log) : MultiFidelityTrainDriver(log, nullptr) {}
  std::vector<std::vector<Sample>> seen;
  std::vector<bool> logged;
  std::vector<bool> sessionOptions;
  std::atomic<int> alive{0};

  // Keeps the whole list of samples, so the test can check their order as well as their sizes.
  SomeFunction* train(const std::vector<Sample>& samples, opt::OptionsMap&) override {
    seen.push_back(samples);
    logged.push_back(log.get() != nullptr);
    sessionOptions.push_back(options.count("//IterativeIV/SessionIsRunning") > 0);
    options["/Fake/Written"] = opt::OptionValue(1);
    // The highest-fidelity sample comes last, and the model is fitted to that one alone.
    const la::Matrix& y = samples.back().outputs;
    double mean = 0;
    for (int64_t i = 0; i < y.rows; ++i) mean += y(i, 0) / static_cast<double>(y.rows);
    return new ConstantModel(mean, alive);
  }
  // Reaching the four-matrix overload marks the test as failed without stopping it; the null model
  // then counts as a training that stopped early.
  SomeFunction* train(const la::Matrix&, const la::Matrix&, const la::Matrix&, const la::Matrix&,
                      opt::OptionsMap&) override {
    ADD_FAILURE() << "the sessions train over samples";
    return nullptr;
  }
};

TEST(CrossValidationDriver, MultiFidelitySessionsKeepTheLowerSampleWhole) {
  CountedLog log;
  FakeMultiFidelityDriver driver(&log);
  driver.options = driverOptions();
  // The samples differ in size, 12 rows against 9, so a mix-up would show. The fine points are x =
  // i + 0.25 and y = 3i.
  const la::Matrix lowX = column(12, 0.5), lowY = column(12, 2.0), x = column(9, 1.0, 0.25), y = column(9, 3.0);
  auto cv = createMultiFidelityCrossValidationDriver(&driver, lowX, lowY, x, y);
  auto* multi = dynamic_cast<MultiFidelityCrossValidationDriver*>(cv.get());
  ASSERT_NE(multi, nullptr);
  EXPECT_EQ(multi->seed, 0u);
  EXPECT_TRUE(std::isnan(multi->missingValueMarker));
  EXPECT_EQ(multi->supplementary.weights.size, 0);
  setSeed(cv.get(), 5);
  std::unique_ptr<ValidationResult> result;
  runCrossValidation(cv.get(), result, 3, 3, 0);
  ASSERT_TRUE(result);
  ASSERT_EQ(driver.seen.size(), 3u);
  for (std::size_t k = 0; k < 3; ++k) {
    const std::vector<Sample>& samples = driver.seen[k];
    ASSERT_EQ(samples.size(), 2u);
    // The lower-fidelity sample whole, the session's part of the fine sample last.
    EXPECT_EQ(samples[0].inputs.data, lowX.data);
    EXPECT_EQ(samples[0].outputs.data, lowY.data);
    EXPECT_EQ(samples[0].inputs.rows, 12);
    EXPECT_EQ(samples[1].inputs.rows, 6);
    EXPECT_EQ(samples[1].outputs.rows, 6);
    // Checks that inputs and outputs were cut by the same rows: for i = 2, x = 2.25 and 3 * 2.25 -
    // 0.75 = 6 = y. These values are exact in binary, so plain equality holds.
    for (int64_t i = 0; i < 6; ++i) EXPECT_EQ(samples[1].outputs(i, 0), 3.0 * samples[1].inputs(i, 0) - 0.75);
    EXPECT_FALSE(driver.logged[k]);
    EXPECT_TRUE(driver.sessionOptions[k]);
  }
  EXPECT_EQ(driver.options, driverOptions());
  EXPECT_EQ(driver.log.get(), &log);
  EXPECT_EQ(log.references, 1);
  EXPECT_EQ(driver.alive, 0);
  // Only the fine sample is validated: its 9 points are counted, not the 12 lower ones.
  EXPECT_EQ(std::get<la::Vector>(*find(*result, "Componentwise:Count"))[0], 9);
}

}  // namespace
