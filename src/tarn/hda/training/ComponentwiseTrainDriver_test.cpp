/*
 * Checks the componentwise driver against fake single-output drivers that return the mean of their
 * column as a constant model, so expected values can be worked out by hand. Each test owns a
 * Record, which FakeCreator passes to the drivers it makes; they write down what they were given,
 * and the test reads it afterwards. The Record and the creator must therefore outlive the driver
 * under test. The cases cover joining and merging, stopping, splitting of initial models, refusal
 * texts and invalid arguments.
 */
#include "tarn/hda/training/ComponentwiseTrainDriver.h"

#include "tarn/common/output/ConcatenatedFunction.h"
#include "tarn/hda/ConstantFunction.h"
#include "tarn/model/ModelTestSupport.h"
#include "tarn/train/framework/TrainingOptions.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/options/OptionSparseVector.h"
#include "toolbox/options/OptionVector.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace HDA2 {
namespace {

namespace ex = qv::toolbox::exception;
namespace opt = qv::toolbox::options;

// A per-output option of this test: output k receives its k-th element.
const opt::ComponentwiseAffectedVector<opt::OptionVector<double>> gPerOutput(
    opt::OptionVector<double>("/Test/Componentwise/PerOutput", "[]"));
using linalg::Matrix;
using linalg::Vector;

// What the single-output drivers saw.
struct Record {
  // The per-output option as text, one entry for each train call; empty when the option was not
  // set.
  std::vector<std::string> meanValues;
  std::vector<int64_t> initialOutputs;  // -1: no initial model
  // Output columns of each sample received. Its length also serves as the number of train calls so
  // far.
  std::vector<int64_t> sampleOutputs;
  // Drivers made by the creator, for training as well as for checking an initial model.
  int created = 0;
  // Zero-based index of the train call that returns null; -1 lets all calls succeed.
  int failAt = -1;
};

// A constant model of the output's mean; results: one entry equal for all outputs and
// one that differs.
SomeFunction* meanModel(const Sample& sample) {
  // Only column 0 is read, as the driver under test passes one-column samples. At least one row is
  // needed for the division: outputs 0, 1, 2, 3 give 6 / 4 = 1.5.
  double sum = 0;
  for (int64_t i = 0; i < sample.outputs.rows; ++i) sum += sample.outputs(i, 0);
  return ConstantFunction::create(sample.inputs.cols, Vector(1, sum / sample.outputs.rows),
                                  ConstantFunction::NotSmoothable, Vector(), Sample());
}

class FakeDriver : public ExtendedSampleTrainDriver, public IncrementalTrainingDriver {
 public:
  explicit FakeDriver(Record* record) : record_(record) {}
  using ExtendedSampleTrainDriver::train;
  SomeFunction* train(const Matrix& X, const Matrix& Y, const SupplementaryData& s, opt::OptionsMap& r) override {
    return train(nullptr, Sample{X, Y, s}, r);
  }
  SomeFunction* train(const SomeFunction* initial, const Sample& sample, opt::OptionsMap& results) override {
    // Taken before this call is recorded, so it is the zero-based number of the call over all
    // drivers that share the Record, not over this driver alone.
    const int k = static_cast<int>(record_->sampleOutputs.size());
    const auto it = options.find("/Test/Componentwise/PerOutput");
    record_->meanValues.push_back(it == options.end() ? "" : opt::valueToString(it->second));
    record_->initialOutputs.push_back(initial ? initial->sizeF() : -1);
    record_->sampleOutputs.push_back(sample.outputs.cols);
    // Both entries are set before the possible null return. The first is equal for all outputs and
    // should survive merging; the second differs and should vanish.
    results["common"] = opt::OptionValue(7);
    results["per output"] = opt::OptionValue(k);
    if (k == record_->failAt) return nullptr;
    return meanModel(sample);
  }
  // Refuses only a negative model of one output and two inputs and accepts all others. The initial
  // model must not be null.
  bool checkInitialModel(const SomeFunction* initial, const Sample&, std::string& reason) override {
    // The sizes are tested first because the call below supplies a point of two coordinates and
    // room for one value.
    if (initial->sizeF() == 1 && initial->sizeX() == 2) {
      double value = 0;
      initial->calc(Vector(2, 0.0).data, 1, &value, 1, nullptr, 0, GradientOutputOrder{});
      if (value < 0) {
        // Starts with the same heading as the driver under test, to show that the nested heading
        // is removed from the final reason.
        reason = "The model given cannot be used as initial point due the following reason(s):\n- it is negative;";
        return false;
      }
    }
    return true;
  }

 private:
  Record* record_;
};

class FakeCreator : public TrainDriverCreator {
 public:
  explicit FakeCreator(Record* record) : record_(record) {}
  BasicTrainDriver* create(const std::shared_ptr<ProgressCallback>&,
                           const std::shared_ptr<random_generator>&) const override {
    // The counter is reached through a pointer, so this const method can still change it. The
    // callback and the generator are ignored.
    ++record_->created;
    return new FakeDriver(record_);
  }

 private:
  Record* record_;
};

// Four rows with two inputs and two outputs whose means differ, so that swapped outputs would be
// noticed.
Sample twoOutputs() {
  Sample s;
  s.inputs = Matrix(4, 2);
  s.outputs = Matrix(4, 2);
  for (int64_t i = 0; i < 4; ++i) {
    s.inputs(i, 0) = static_cast<double>(i);
    s.inputs(i, 1) = static_cast<double>(i * i);
    s.outputs(i, 0) = static_cast<double>(i);             // mean 1.5
    s.outputs(i, 1) = 10.0 + static_cast<double>(i % 2);  // mean 10.5
  }
  return s;
}

// Two inputs, to match the samples of twoOutputs; the number of values sets the number of outputs.
SomeFunction* constant(const std::vector<double>& values) {
  Vector v(static_cast<int64_t>(values.size()));
  for (size_t i = 0; i < values.size(); ++i) v[static_cast<int64_t>(i)] = values[i];
  return ConstantFunction::create(2, v, ConstantFunction::NotSmoothable, Vector(), Sample());
}

// Returns a marker text when nothing is thrown, so a missing exception shows up as a failed
// comparison. Exceptions of other types pass through to the test framework.
std::string argumentMessage(const std::function<void()>& f) {
  try {
    f();
  } catch (const ex::WrongArgumentException& e) {
    return ex::attachedOrEmpty<ex::TagMessage>(e);
  }
  return "<no exception>";
}

TEST(ComponentwiseTrainDriverTest, OneModelPerOutputJoinedWithMergedResults) {
  Record record;
  FakeCreator creator(&record);
  testing::RecordingLog log;
  auto callback = std::make_shared<ProgressCallback>(&log, nullptr);
  ComponentwiseTrainDriver driver(callback, nullptr, &creator);
  // One element per output: the recorded texts below must be "[1.5]" and then "[2.5]", in training
  // order.
  driver.setOptions({{"/Test/Componentwise/PerOutput", opt::OptionValue(std::string("[1.5,2.5]"))}});
  opt::OptionsMap results;
  const Sample sample = twoOutputs();
  std::unique_ptr<SomeFunction> model(driver.train(nullptr, sample, results));
  ASSERT_TRUE(model);
  EXPECT_EQ(model->sizeF(), 2);
  double f[2];
  // The point is arbitrary, because the joined parts are constants and must give their means
  // anywhere.
  const double x[2] = {7, -3};
  model->calc(x, 1, f, 1, nullptr, 0, GradientOutputOrder{});
  EXPECT_DOUBLE_EQ(f[0], 1.5);
  EXPECT_DOUBLE_EQ(f[1], 10.5);
  EXPECT_EQ(record.meanValues, (std::vector<std::string>{"[1.5]", "[2.5]"}));
  EXPECT_EQ(record.sampleOutputs, (std::vector<int64_t>{1, 1}));
  EXPECT_EQ(results.at("common"), opt::OptionValue(7));
  // The two outputs reported 0 and 1 here, so the merged results must not hold the entry.
  EXPECT_EQ(results.count("per output"), 0u);
  // RRMS of the means: each output's RMS error over its standard deviation is 1.
  EXPECT_NEAR(opt::valueAs<double>(results.at(training_options::OptimalError.name())), 1.0, 1e-12);
  EXPECT_NE(std::find(log.lines.begin(), log.lines.end(), "Training approximator for the output #2..."),
            log.lines.end());
}

TEST(ComponentwiseTrainDriverTest, OneOutputBypassesTheLoopAndAStopReturnsNull) {
  Record record;
  FakeCreator creator(&record);
  // A null callback is allowed, as the driver then makes its own.
  ComponentwiseTrainDriver single(nullptr, nullptr, &creator);
  single.setOptions({});
  Sample one = twoOutputs();
  // The bounds are inclusive: rows 0 to 3 and column 0 keep all four rows, so the outputs still
  // match the inputs.
  one.outputs = one.outputs.subarray(0, 3, 0, 0);
  opt::OptionsMap results;
  std::unique_ptr<SomeFunction> model(single.train(nullptr, one, results));
  ASSERT_TRUE(model);
  // This entry reaches the caller unmerged, and no joint error is added, which shows that the
  // single driver's results are passed on directly.
  EXPECT_EQ(results.at("per output"), opt::OptionValue(0));
  EXPECT_EQ(results.count(training_options::OptimalError.name()), 0u);

  Record failing;
  // The first output is trained and the second gives null, so one finished model exists when the
  // loop stops, and the whole result must still be null.
  failing.failAt = 1;
  FakeCreator failingCreator(&failing);
  testing::RecordingLog log;
  ComponentwiseTrainDriver driver(std::make_shared<ProgressCallback>(&log, nullptr), nullptr, &failingCreator);
  driver.setOptions({});
  opt::OptionsMap none;
  EXPECT_EQ(driver.train(nullptr, twoOutputs(), none), nullptr);
  EXPECT_NE(std::find(log.lines.begin(), log.lines.end(), "Training is aborted"), log.lines.end());
}

TEST(ComponentwiseTrainDriverTest, InitialModelsPerOutput) {
  const Sample sample = twoOutputs();
  {
    // A model that is no concatenation is split by outputs.
    Record record;
    FakeCreator creator(&record);
    ComponentwiseTrainDriver driver(nullptr, nullptr, &creator);
    driver.setOptions({});
    std::unique_ptr<SomeFunction> initial(constant({1, 2}));
    opt::OptionsMap results;
    std::unique_ptr<SomeFunction> model(driver.train(initial.get(), sample, results));
    // Each single-output driver received a start of one output, not the whole model of two.
    EXPECT_EQ(record.initialOutputs, (std::vector<int64_t>{1, 1}));
  }
  {
    // A concatenation of another number of components than outputs is refused first.
    Record record;
    FakeCreator creator(&record);
    ComponentwiseTrainDriver driver(nullptr, nullptr, &creator);
    driver.setOptions({});
    Sample three = sample;
    three.outputs = Matrix(4, 3, 1.0);
    // The parts have 2 and 1 outputs, so the total of 3 matches the sample and only the number of
    // parts, 2, is wrong.
    std::unique_ptr<SomeFunction> initial(ConcatenatedFunction::create(
        {std::shared_ptr<SomeFunction>(constant({1, 2})), std::shared_ptr<SomeFunction>(constant({3}))}));
    opt::OptionsMap results;
    EXPECT_EQ(argumentMessage([&] { driver.train(initial.get(), three, results); }),
              "The initial model output size does not conform dataset vector length: 2 != 3");
    // No driver was made, so the refusal came before training began.
    EXPECT_EQ(record.created, 0);
    // Here the total itself is wrong, 3 outputs against 2, which the earlier size check reports
    // with the same wording.
    std::unique_ptr<SomeFunction> wide(constant({1, 2, 3}));
    EXPECT_EQ(argumentMessage([&] { driver.train(wide.get(), sample, results); }),
              "The initial model output size does not conform dataset vector length: 3 != 2");
  }
}

TEST(ComponentwiseTrainDriverTest, InitialModelCheckTexts) {
  const Sample sample = twoOutputs();
  const std::string header = "The model given cannot be used as initial point due the following reason(s):";
  struct Case {
    std::shared_ptr<SomeFunction> model;
    bool accepted;
    std::string reason;
    // Shows how far the check went: 0 when it ended before needing a driver, 1 when a driver was
    // made, also for a model with two parts.
    int created;
  };
  // Three inputs and three outputs against two of each, so both size messages must appear in one
  // reason.
  std::shared_ptr<SomeFunction> wrongSizes(
      ConstantFunction::create(3, Vector(3, 1.0), ConstantFunction::NotSmoothable, Vector(), Sample()));
  // In order: no model, wrong sizes, a model that is no concatenation, a concatenation with a
  // refused second part, and one whose parts are both accepted.
  const Case cases[] = {
      {nullptr, true, "", 0},
      {wrongSizes, false,
       header + "\n- input vector size of the initial model given does not conform dimensionality of the input dataset "
                "given: 3 != 2\n- output vector size of the initial model given does not conform dimensionality of the "
                "output dataset given: 3 != 2",
       0},
      {std::shared_ptr<SomeFunction>(constant({1, 2})), false,
       header + "\n- the initial model given was not trained in a componentwise mode.", 1},
      {std::shared_ptr<SomeFunction>(ConcatenatedFunction::create(
           {std::shared_ptr<SomeFunction>(constant({1})), std::shared_ptr<SomeFunction>(constant({-1}))})),
       false, header + "\n- componentwise output #1 of the initial model given cannot be used:\n  - it is negative;",
       1},
      {std::shared_ptr<SomeFunction>(ConcatenatedFunction::create(
           {std::shared_ptr<SomeFunction>(constant({1})), std::shared_ptr<SomeFunction>(constant({2}))})),
       true, "", 1},
  };
  for (const Case& c : cases) {
    Record record;
    FakeCreator creator(&record);
    ComponentwiseTrainDriver driver(nullptr, nullptr, &creator);
    driver.setOptions({});
    // Old text must not remain: an accepted model has to leave the reason empty.
    std::string reason = "stale";
    EXPECT_EQ(driver.checkInitialModel(c.model.get(), sample, reason), c.accepted);
    EXPECT_EQ(reason, c.reason);
    EXPECT_EQ(record.created, c.created);
  }
}

TEST(ComponentwiseTrainDriverTest, ColumnsAndInvalidSamples) {
  Matrix m(3, 2);
  // Only column 1 is filled, with 1, 2, 3, so the last element read from it must be 3.
  for (int64_t i = 0; i < 3; ++i) m(i, 1) = static_cast<double>(i + 1);
  Matrix out;
  // The output starts empty and has to be reshaped to 3 x 1.
  ComponentwiseTrainDriver::readColumn(1, m, out);
  EXPECT_EQ(out.rows, 3);
  EXPECT_EQ(out.cols, 1);
  EXPECT_EQ(out(2, 0), 3.0);
  // Index 2 equals the number of columns, the first value outside the half-open range.
  EXPECT_EQ(argumentMessage([&] { ComponentwiseTrainDriver::readColumn(2, m, out); }),
            "Column index 2 is out of bounds [0, 2)");

  Record record;
  FakeCreator creator(&record);
  ComponentwiseTrainDriver driver(nullptr, nullptr, &creator);
  driver.setOptions({});
  Sample bad = twoOutputs();
  // Three weights for four rows make the sample inconsistent, which train must refuse.
  bad.supplementary.weights = Vector(3, 1.0);
  opt::OptionsMap results;
  EXPECT_EQ(argumentMessage([&] { driver.train(nullptr, bad, results); }), "Invalid training dataset given!");
}

}  // namespace
}  // namespace HDA2
}  // namespace model
}  // namespace k4core
}  // namespace qv
