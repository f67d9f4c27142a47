// The driver bases: settings checked and stored, the applicability check, seeds and
// partitioning of the HDA-style base, sub-drivers made by a creator, the training problem
// record, training by a sub-driver and the report of a trained model.

#include "tarn/train/framework/ApproximationProblemDefinition.h"
#include "tarn/train/framework/TrainDriver.h"
#include "tarn/train/framework/TrainDriverDetails.h"
#include "tarn/train/framework/TrainedModelReport.h"

#include "tarn/model/FunctionInterfaces.h"
#include "tarn/model/ModelTestSupport.h"
#include "tarn/model/SomeFunction.h"
#include "tarn/train/framework/FrameworkTestSupport.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <string>

namespace qv {
namespace k4core {
namespace model {
namespace {

namespace ex = ::qv::toolbox::exception;
namespace la = ::qv::k4core::linalg;
namespace opt = ::qv::toolbox::options;
using testing::RecordingLog;
using testing::SwitchProgress;

// Builds an option map from literal pairs. A key repeated in one call keeps its last value,
// because each entry is assigned through operator[].
opt::OptionsMap settings(std::initializer_list<std::pair<const char*, opt::OptionValue>> entries) {
  opt::OptionsMap m;
  for (const auto& e : entries) m[e.first] = e.second;
  return m;
}

// One input, one output, always 0; counts the points it evaluates.
class CountingModel : public SomeFunction {
 public:
  // Mutable because calc is const; atomic so that a count stays exact even when points are
  // evaluated from several threads.
  mutable std::atomic<int64_t> points{0};

  VariableInfo variableInfo(VariableCausality, int64_t) const override { return VariableInfo(); }
  int64_t sizeX() const override { return 1; }
  int64_t sizeF() const override { return 1; }
  // Counts one point per call, also when f is null and no value is wanted. Gradient arguments are
  // ignored, so this model suits only callers that ask for values.
  bool calc(const double*, int64_t, double* f, int64_t, double*, int64_t, GradientOutputOrder) const override {
    ++points;
    if (f) f[0] = 0.0;
    return true;
  }
  void save(vex::qx::IFile*) const override {}
  // A clone starts with its own count at 0; points evaluated on it do not show in the original.
  SomeFunction* clone() const override { return new CountingModel; }
  std::string writeHRF(HRFWriter&) const override { return std::string(); }
};

// Adds only the error prediction interface to the counting model. reportTrainedModel finds that
// interface by a dynamic_cast, so the type alone decides what it reports.
class PredictingModel : public CountingModel, public SomeFunctionWithErrorPrediction {
 public:
  uint64_t size() const override { return 0; }
  // Raises on purpose: a test that passes with this model shows that the predictor itself was not
  // fetched.
  const SomeErrorPredictor& getErrorPredictor(uint64_t) const override { throw std::logic_error("none"); }
  SomeFunction* removeErrorPrediction() const override { return new CountingModel; }
};

// A driver whose training hands back a counting model and remembers what it was given.
class PlainDriver : public ExtendedSampleTrainDriver {
 public:
  // Stays -1 until a training gets past the raise check, so a recorded 0 means "trained without
  // noise data" and not "never trained".
  int64_t noiseRows = -1;
  int64_t weights = -1;
  // Points to a flag of the test, which must outlive the driver; the destructor sets it, and so
  // the test can see the deletion after the driver is gone.
  bool* deleted = nullptr;
  bool raise = false;

  ~PlainDriver() override {
    if (deleted) *deleted = true;
  }
  using ExtendedSampleTrainDriver::train;
  SomeFunction* train(const la::Matrix&, const la::Matrix&, const SupplementaryData& s,
                      opt::OptionsMap& results) override {
    // Raises before anything is recorded, so a failed training leaves noiseRows, weights and the
    // result map untouched.
    if (raise) QV_THROW(ex::WrongDataException());
    noiseRows = s.outputNoiseVariance.rows;
    weights = s.weights.size;
    results["plain"] = opt::OptionValue(true);
    return new CountingModel;
  }
};

// Is both a plain and an incremental driver, so trainWithSubDriver has to choose. The using
// declaration keeps the inherited train overloads visible beside the one declared here.
class IncrementalDriver : public PlainDriver, public IncrementalTrainingDriver {
 public:
  using PlainDriver::train;
  SomeFunction* train(const SomeFunction* initial, const Sample& sample, opt::OptionsMap& results) override {
    // True only for a training without an initial model on exactly three rows. The key differs
    // from the "plain" of the base, so the result map tells which train ran.
    results["incremental"] = opt::OptionValue(initial == nullptr && sample.inputs.rows == 3);
    return new CountingModel;
  }
  bool checkInitialModel(const SomeFunction*, const Sample&, std::string&) override { return true; }
};

TEST(TrainDriverTest, SettingsAreValidatedBeforeTheyAreStored) {
  PlainDriver driver;
  // The seed is given under a lower-case key and read back below in mixed case, so option names
  // match regardless of case. A name that no option has is stored too and makes the second entry.
  driver.setOptions(settings({{"/hda/seedvalue", 7}, {"Unknown/Name", std::string("x")}}));
  EXPECT_EQ(driver.options.size(), 2u);
  EXPECT_EQ(opt::valueAs<int>(driver.options.at("/HDA/SeedValue")), 7);
  // The seed range starts at 0, so -1 is just outside it.
  EXPECT_THROW(driver.setOptions(settings({{"/HDA/SeedValue", -1}})), ex::WrongOptionException);
  EXPECT_THROW(driver.setOptions(settings({{"/GP/Type", std::string("cubic")}})), ex::WrongOptionException);
  EXPECT_EQ(driver.options.size(), 2u);  // unchanged
}

TEST(TrainDriverTest, CheckRefusesAnEmptySample) {
  const PlainDriver driver;
  // An accepted sample gives an empty text; a refused one raises instead of returning a text.
  EXPECT_EQ(driver.check(5, 2, 1), "");
  // A try block instead of EXPECT_THROW, because the texts attached to the exception are compared
  // as well. ADD_FAILURE is reached only if check returns normally.
  try {
    driver.check(0, 2, 1);
    ADD_FAILURE();
  } catch (const ex::WrongDataException& e) {
    EXPECT_EQ(ex::attachedOrEmpty<ex::TagWhat>(e), "Invalid data is given.");
    EXPECT_EQ(ex::attachedOrEmpty<ex::TagMessage>(e), "Sample size is 0!");
  }
}

TEST(TrainDriverTest, TheThreeArgumentTrainGivesNoSupplementaryData) {
  PlainDriver driver;
  opt::OptionsMap results;
  // The caller owns the model that train returns, hence the unique_ptr around the call.
  std::unique_ptr<SomeFunction> model(driver.train(la::Matrix(3, 1, 0.0), la::Matrix(3, 1, 1.0), results));
  ASSERT_TRUE(model);
  // 0 and not the initial -1: the short overload did reach the full train, and passed it empty
  // supplementary data.
  EXPECT_EQ(driver.noiseRows, 0);
  EXPECT_EQ(driver.weights, 0);
}

TEST(TrainDriverTest, LoggedTrainingHoldsOneReferenceOnEachSink) {
  SwitchProgress sink;
  {
    // The inner block ends the life of the holder, so the count can be read once while it holds
    // the sink and once after it let go. The null log must stay null.
    LoggedTraining sinks(nullptr, &sink);
    EXPECT_EQ(sink.references.load(), 1);
    EXPECT_EQ(sinks.progress.get(), &sink);
    EXPECT_FALSE(sinks.log);
  }
  EXPECT_EQ(sink.references.load(), 0);
}

// Trains nothing and returns null, since the tests using it look only at what setOptions stores
// and creates.
class HdaStyleDriver : public HDA2::BasicTrainDriverDetails {
 public:
  using BasicTrainDriverDetails::BasicTrainDriverDetails;
  using ExtendedSampleTrainDriver::train;
  SomeFunction* train(const la::Matrix&, const la::Matrix&, const SupplementaryData&, opt::OptionsMap&) override {
    return nullptr;
  }
};

// Runs setOptions on a fresh driver for each case and checks the stored seed, the generator made
// from it and the partitioning filled in when none was given.
TEST(BasicTrainDriverDetailsTest, SeedAndPartitioningDefaults) {
  struct Case {
    const char* what;
    opt::OptionsMap given;
    int seed;          // stored; 0: a random positive one
    int partitioning;  // stored when not given
  };
  // Seed 15313 gives partitioning 1 whether it is left out or given, even as text. Any other seed,
  // 7 or 0, gives 0. In the last row -1 marks a partitioning that was given and must survive as
  // the text "fixed".
  const Case cases[] = {
      {"nothing given", {}, 15313, 1},
      {"the default seed given", settings({{"/HDA/SeedValue", std::string("15313")}}), 15313, 1},
      {"another seed", settings({{"/HDA/SeedValue", 7}}), 7, 0},
      {"a seed drawn at run time", settings({{"/HDA/SeedValue", 0}}), 0, 0},
      {"the partitioning given",
       settings({{"/HDA/SeedValue", 0}, {"/hda/datasetpartitioningtype", std::string("fixed")}}), 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // With null for both arguments the driver makes its own callback at once, but its generator
    // only in setOptions, when the seed is known.
    HdaStyleDriver driver(nullptr, nullptr);
    ASSERT_TRUE(driver.progress);
    EXPECT_FALSE(driver.generator);
    driver.setOptions(c.given);
    const int seed = opt::valueAs<int>(driver.options.at("/HDA/SeedValue"));
    // The seed is stored as an int even where the case gave it as the text "15313".
    EXPECT_EQ(driver.options.at("/HDA/SeedValue").index(), opt::kIndexInt);
    if (c.seed != 0) {
      EXPECT_EQ(seed, c.seed);
    } else {
      // A given 0 is replaced by the seed actually drawn, so the stored options are enough to
      // repeat the run.
      EXPECT_GT(seed, 0);
    }
    ASSERT_TRUE(driver.generator);
    // Equal first draws show that the generator was seeded with the stored value. For seed 0 this
    // ties it to the drawn seed and not to the 0 that was given.
    EXPECT_EQ((*driver.generator)(), random_generator(static_cast<uint32_t>(seed))());
    const opt::OptionValue& partitioning = driver.options.at("/HDA/DatasetPartitioningType");
    if (c.partitioning < 0) {
      EXPECT_EQ(opt::valueToString(partitioning), "fixed");
    } else {
      EXPECT_EQ(partitioning.index(), opt::kIndexInt);
      EXPECT_EQ(std::get<int>(partitioning), c.partitioning);
    }
  }
}

// Counterpart of the seed 0 case above: with a generator handed in, no seed is drawn, the 0 stays
// in the options and the generator is not replaced.
TEST(BasicTrainDriverDetailsTest, ADriverSharingAGeneratorKeepsTheSeedAsGiven) {
  auto callback = std::make_shared<ProgressCallback>(nullptr, nullptr);
  auto generator = std::make_shared<random_generator>(11u);
  HdaStyleDriver driver(callback, generator);
  driver.setOptions(settings({{"/HDA/SeedValue", 0}}));
  EXPECT_EQ(driver.generator, generator);
  EXPECT_EQ(driver.progress, callback);
  EXPECT_EQ(opt::valueAs<int>(driver.options.at("/HDA/SeedValue")), 0);
  // The partitioning default still follows the seed: 0 is not 15313, so 0 is stored.
  EXPECT_EQ(std::get<int>(driver.options.at("/HDA/DatasetPartitioningType")), 0);
  // 2147483648 is one above the largest seed. It is passed as a double because it does not fit an
  // int, and must be refused rather than wrapped.
  EXPECT_THROW(driver.setOptions(settings({{"/HDA/SeedValue", 2147483648.0}})), ex::WrongOptionException);
}

// A driver with details, built with sinks, whose details make more of its kind.
class DetailedDriver : public BasicTrainDriver, public LoggedTraining {
 public:
  struct TrainDriverDetails {
    // Virtual because the driver deletes its details through a pointer to this base.
    virtual ~TrainDriverDetails() = default;
  };
  using Details = TrainDriverRealDetails<DetailedDriver, TrainDriverDetails>;

  DetailedDriver(vex::qx::ILog* log, vex::qx::IProgress* progress)
      : LoggedTraining(log, progress), details(new Details) {}

  // The static_cast holds because the constructor puts a Details object there; storing another
  // kind in the public pointer would break it.
  Details& real() const { return static_cast<Details&>(*details); }

  SomeFunction* train(const la::Matrix&, const la::Matrix&, opt::OptionsMap&) override {
    // Keeps the callback the training would use, so that tests can tell a callback made for this
    // call from one shared through the details.
    lastCallback = trainingCallback(real().progress, *this, options);
    return nullptr;
  }

  std::unique_ptr<TrainDriverDetails> details;
  std::shared_ptr<ProgressCallback> lastCallback;
};

// Follows two drivers of one type: a parent built directly, which makes its own callbacks, and a
// sub-driver made by the parent's details, which takes over the callback and generator given to
// create.
TEST(TrainDriverCreatorTest, SubDriversShareTheCallbackTheGeneratorAndTheRootSinks) {
  RecordingLog rootLog;
  SwitchProgress rootSink, ownSink;
  DetailedDriver parent(nullptr, &ownSink);
  EXPECT_FALSE(parent.real().progress);
  EXPECT_FALSE(parent.real().generator);
  opt::OptionsMap results;
  // A driver built directly makes its own callback per train, configured from its settings.
  parent.setOptions(settings({{"/HDA/SingleApproximatorTrainTimeout", 3u}}));
  // Empty matrices are enough, as this train ignores its data and only picks a callback.
  parent.train(la::Matrix(), la::Matrix(), results);
  ASSERT_TRUE(parent.lastCallback);
  EXPECT_EQ(parent.lastCallback->rootProgress(), &ownSink);
  EXPECT_EQ(parent.lastCallback->timeLimit(), 3 * testing::kSecond);
  // The copy keeps the first callback alive during the second train. Without it a new callback
  // might get the same address, and the comparison below would prove nothing.
  const auto first = parent.lastCallback;
  parent.train(la::Matrix(), la::Matrix(), results);
  EXPECT_NE(parent.lastCallback, first);

  auto root = std::make_shared<ProgressCallback>(&rootLog, &rootSink);
  auto shared = std::make_shared<ProgressCallback>(nullptr, nullptr);
  // The shared callback has no sinks of its own, so the sinks found in the sub-driver can only
  // come from the root callback above it.
  shared->setParent(root);
  auto generator = std::make_shared<random_generator>(5u);
  const HDA2::TrainDriverCreator& creator = parent.real();
  // The details double as the creator of sub-drivers. The caller owns the driver that create
  // returns.
  std::unique_ptr<BasicTrainDriver> made(creator.create(shared, generator));
  // create returns the general base type; the cast checks that the sub-driver is of the parent's
  // own kind.
  auto* sub = dynamic_cast<DetailedDriver*>(made.get());
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(sub->log.get(), &rootLog);
  EXPECT_EQ(sub->progress.get(), &rootSink);
  EXPECT_EQ(rootSink.references.load(), 2);  // the root callback's and the sub-driver's
  EXPECT_EQ(sub->real().progress, shared);
  EXPECT_EQ(sub->real().generator, generator);
  // The shared callback is used as it is: no time options are read from the settings.
  sub->setOptions(settings({{"/HDA/SingleApproximatorTrainTimeout", 3u}}));
  sub->train(la::Matrix(), la::Matrix(), results);
  EXPECT_EQ(sub->lastCallback, shared);
  // Still without a limit although the sub-driver's settings ask for 3 seconds. Applying them
  // would change the limit for every other user of the shared callback.
  EXPECT_EQ(shared->timeLimit(), ProgressCallback::kNever);
  // Deleting the sub-driver releases its reference on the root sink; the one left belongs to the
  // root callback.
  made.reset();
  EXPECT_EQ(rootSink.references.load(), 1);
}

// Builds the record twice: first with no generator, callback or cache, so that it must make them,
// then with all three given, so that it must keep them.
TEST(ApproximationProblemDefinitionTest, MissingPartsAreMade) {
  Sample sample;
  sample.inputs = la::Matrix(4, 2, 1.0);
  sample.outputs = la::Matrix(4, 1, 2.0);
  const opt::OptionsMap given = settings({{"/HDA/SingleApproximatorTrainTimeout", 9u}, {"x", 1}});
  ApproximationProblemDefinition made(unsplitDataset(sample), given, emptyRandomGenerator(), nullptr, nullptr);
  // The dataset is unsplit, so the training, test and whole parts all stand for the same four
  // rows.
  EXPECT_EQ(made.samples.trainSample.inputs.data, sample.inputs.data);
  EXPECT_EQ(made.samples.testSample.outputs.data, sample.outputs.data);
  EXPECT_EQ(made.samples.wholeSample.inputs.rows, 4);
  EXPECT_EQ(made.options.size(), 2u);
  EXPECT_TRUE(made.results.empty());
  ASSERT_TRUE(made.generator);
  ASSERT_TRUE(made.matrixCache);
  ASSERT_TRUE(made.progress);
  // A callback made by the record takes its time limit from the options, here 9 seconds.
  EXPECT_EQ(made.progress->timeLimit(), 9 * testing::kSecond);
  EXPECT_EQ(made.progress->rootProgress(), nullptr);

  auto generator = std::make_shared<random_generator>(1u);
  auto callback = std::make_shared<ProgressCallback>(nullptr, nullptr);
  auto cache = makeMatrixCache();
  ApproximationProblemDefinition shared(unsplitDataset(sample), given, generator, callback, cache);
  EXPECT_EQ(shared.generator, generator);
  EXPECT_EQ(shared.progress, callback);
  // The same options come with a given callback this time, and their 9 seconds are not applied to
  // it.
  EXPECT_EQ(callback->timeLimit(), ProgressCallback::kNever);
  EXPECT_EQ(shared.matrixCache, cache);
  EXPECT_FALSE(emptyRandomGenerator());
}

TEST(FrameworkHelpersTest, IndexTextsAndSeeds) {
  la::IndexVector v(3);
  v[0] = 0;
  v[1] = 2;
  v[2] = 5;
  EXPECT_EQ(vectorToString(v), "[0,2,5]");
  EXPECT_EQ(vectorToString(la::IndexVector()), "[]");
  // Repeated because the seed is random: one draw would hardly ever show a zero or negative
  // result.
  for (int i = 0; i < 100; ++i) EXPECT_GT(randomPositiveSeed(), 0);
}

TEST(SubDriverTrainingTest, IncrementalDriversStartFromNoModel) {
  const la::Matrix X(3, 1, 0.0), Y(3, 1, 1.0);
  opt::OptionsMap results;
  bool deleted = false;
  auto plain = std::make_unique<PlainDriver>();
  // The flag lives in the test, so it can be read after trainWithSubDriver has taken and deleted
  // the driver.
  plain->deleted = &deleted;
  std::unique_ptr<SomeFunction> model(
      trainWithSubDriver(std::move(plain), settings({{"/HDA/SeedValue", 3}}), X, Y, results));
  EXPECT_TRUE(model);
  EXPECT_TRUE(deleted);
  EXPECT_TRUE(std::get<bool>(results.at("plain")));

  // The map still holds "plain" from the first training, so only the new key tells that the
  // incremental train was chosen.
  model.reset(trainWithSubDriver(std::make_unique<IncrementalDriver>(), opt::OptionsMap(), X, Y, results));
  EXPECT_TRUE(std::get<bool>(results.at("incremental")));

  // Reset, as the first driver already set the flag and the check after the failure would pass
  // without any deletion.
  deleted = false;
  auto failing = std::make_unique<PlainDriver>();
  failing->deleted = &deleted;
  failing->raise = true;
  EXPECT_THROW(trainWithSubDriver(std::move(failing), opt::OptionsMap(), X, Y, results), ex::WrongDataException);
  EXPECT_TRUE(deleted);
  auto refused = std::make_unique<PlainDriver>();
  // Refused while the settings are stored, so this driver never gets to train.
  EXPECT_THROW(trainWithSubDriver(std::move(refused), settings({{"/HDA/SeedValue", -5}}), X, Y, results),
               ex::WrongOptionException);
}

TEST(TrainedModelReportTest, TheErrorIsTakenOnAtMostAThousandPoints) {
  struct Case {
    int64_t points;
    int64_t evaluated;
  };
  // 1000 and 1001 sit on both sides of the switch from all points to a held-out part. Each case
  // needs a new model, because the count adds up over calls.
  for (const Case c : {Case{1, 1}, Case{500, 500}, Case{1000, 1000}, Case{1001, 1000}, Case{4000, 1000}}) {
    SCOPED_TRACE(c.points);
    CountingModel model;
    // The model gives 0 and the data say 3 at each point, so the error is 3 whichever points are
    // held out. This keeps the check independent of the random split.
    const double error = trainedModelError(model, la::Matrix(c.points, 1, 0.0), la::Matrix(c.points, 1, 3.0));
    EXPECT_EQ(model.points.load(), c.evaluated);
    EXPECT_DOUBLE_EQ(error, 3.0);  // the RMS, constant outputs having no spread
  }
}

TEST(TrainedModelReportTest, ResultsAndLines) {
  const la::Matrix X(20, 1, 0.0), Y(20, 1, 2.0);
  const TrainedModelLines lines{"finishing", "created", "failed"};
  RecordingLog log;
  SwitchProgress sink;
  ProgressCallback callback(nullptr, &sink);
  // "kept" is 1 here and 5 in the caller's map, which shows whose value wins when both have the
  // key.
  const opt::OptionsMap factory = settings({{"/RSM/SurfaceType", std::string("linear")}, {"kept", 1}});

  opt::OptionsMap results = settings({{"kept", 5}});
  PredictingModel predicting;
  reportTrainedModel(
      &predicting, X, Y, factory, callback,
      settings({{"/HDA/ErrorPredictors", true}, {"/HDA/HDA/~DefaultLoggingLevel", std::string("DEBUG")}}), &log, lines,
      results);
  EXPECT_EQ(std::get<int>(results.at("kept")), 5);
  EXPECT_EQ(std::get<std::string>(results.at("/rsm/surfacetype")), "linear");
  // The model gives 0 against constant outputs of 2, so the error is 2.
  EXPECT_DOUBLE_EQ(std::get<double>(results.at("/HDA/OUT/OptimalError")), 2.0);
  EXPECT_TRUE(std::get<bool>(results.at("/HDA/ErrorPredictors")));
  // The sink has not asked for a stop, so the key is absent rather than false.
  EXPECT_EQ(results.count("/HDA/OUT/TrainExplicitlyAbortedByUser"), 0u);
  EXPECT_EQ(log.lines, (std::vector<std::string>{"finishing", "created"}));
  // Both lines take the level named in the settings; without that setting the level is Info, as
  // checked below.
  EXPECT_EQ(log.levels, (std::vector<vex::qx::ILog::ELogLevel>{vex::qx::ILog::Debug, vex::qx::ILog::Debug}));

  // Error predictors not asked for are not reported; a model without one reports false.
  results.clear();
  CountingModel plain;
  reportTrainedModel(&plain, X, Y, factory, callback, opt::OptionsMap(), &log, lines, results);
  EXPECT_EQ(results.count("/HDA/ErrorPredictors"), 0u);
  EXPECT_EQ(log.levels.back(), vex::qx::ILog::Info);
  // A null log is allowed: the lines are dropped and the results are still written.
  reportTrainedModel(&plain, X, Y, factory, callback, settings({{"/HDA/ErrorPredictors", true}}), nullptr, lines,
                     results);
  EXPECT_FALSE(std::get<bool>(results.at("/HDA/ErrorPredictors")));

  // A user stop: the flag follows the callback; no model gives the failure line only.
  sink.stop = true;
  // The report stores the callback's own interruption flag, not the sink's answer, so the callback
  // has to notice the stop before the report is made.
  EXPECT_FALSE(callback.watch(true));
  results.clear();
  log.lines.clear();
  reportTrainedModel(nullptr, X, Y, factory, callback, opt::OptionsMap(), &log, lines, results);
  EXPECT_TRUE(std::get<bool>(results.at("/HDA/OUT/TrainExplicitlyAbortedByUser")));
  // Without a model there is nothing to evaluate, so no error is written, and the finishing line
  // is left out too.
  EXPECT_EQ(results.count("/HDA/OUT/OptimalError"), 0u);
  EXPECT_EQ(log.lines, (std::vector<std::string>{"failed"}));
}

}  // namespace
}  // namespace model
}  // namespace k4core
}  // namespace qv
