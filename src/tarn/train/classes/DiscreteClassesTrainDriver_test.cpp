// Training class by class of the discrete inputs with a stub technique whose models are
// constants (the mean of the class outputs): the classes announced and trained in order
// with their samples and options, the discrete inputs read from the options, the table of
// an all-discrete sample, stops, and the refusals.

#include "tarn/train/classes/DiscreteClassesTrainDriver.h"

#include "tarn/common/input/DiscreteClassesFunction.h"
#include "tarn/common/input/DiscreteClassesOnlyFunction.h"
#include "tarn/common/surgery/ModelStructure.h"
#include "tarn/hda/ConstantFunction.h"
#include "tarn/model/ModelTestSupport.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace {

namespace ex = ::qv::toolbox::exception;
using linalg::IndexVector;
using linalg::Matrix;
using linalg::Vector;
using testing::RecordingLog;
using toolbox::options::OptionsMap;
using toolbox::options::OptionValue;

// What the stub drivers were given, one entry per training.
struct Call {
  // The sample as the class driver received it, so a test can tell which rows were picked and
  // which columns were left out.
  Matrix inputs, outputs;
  // The settings in force when the training began, not the results map handed to train.
  OptionsMap options;
};

// Stands in for a real technique: it records what it was given and answers with the mean of the
// outputs, which makes each class model recognisable by its value. Outputs 1 and 3 give the
// constant 2.
class StubDriver : public ExtendedSampleTrainDriver {
 public:
  // The list is held by reference and belongs to the creator, so entries of successive drivers
  // gather in one place and the creator must outlive its drivers.
  StubDriver(std::vector<Call>& calls, bool giveNothing) : calls_(calls), giveNothing_(giveNothing) {}
  using ExtendedSampleTrainDriver::train;
  SomeFunction* train(const Matrix& X, const Matrix& Y, const SupplementaryData&, OptionsMap& results) override {
    // Recorded before the early return below, so a training that yields no model is still counted.
    calls_.push_back({X, Y, options});
    // The same value in every training, so it is a detail on which all classes agree.
    results["/HDA/OUT/OptimalError"] = OptionValue(0.0);
    // Grows with every recorded training (1, 2, 3 for three classes), so the classes disagree on
    // it and the joined details must not contain it.
    results["/HDA/OUT/PhaseCount"] = OptionValue(static_cast<int>(calls_.size()));
    if (giveNothing_) return nullptr;
    // Each output is divided by the row count before it is added: 1 and 3 over two rows give 0.5 +
    // 1.5 = 2, exact in binary, which lets the tests compare with EXPECT_EQ.
    Vector mean(Y.cols, 0.0);
    for (int64_t i = 0; i < Y.rows; ++i)
      for (int64_t j = 0; j < Y.cols; ++j) mean[j] += Y(i, j) / static_cast<double>(Y.rows);
    // The model takes as many inputs as the class sample has columns, so one input for a sample of
    // three columns of which two are discrete.
    return HDA2::ConstantFunction::create(X.cols, mean, HDA2::ConstantFunction::NotSmoothable, Vector(Y.cols, 0.0),
                                          Sample());
  }

 private:
  std::vector<Call>& calls_;
  bool giveNothing_;
};

// A stub that continues from an initial model: its constant is the mean plus 100 when it
// was given one.
class IncrementalStub : public StubDriver, public IncrementalTrainingDriver {
 public:
  // Passes false for giveNothing because the training below reads the value of the plain model and
  // needs one to exist.
  IncrementalStub(std::vector<Call>& calls, int& checks) : StubDriver(calls, false), checks_(checks) {}
  using StubDriver::train;
  // Builds on the plain training and shifts its constant when an initial model came along, so the
  // result shows which way a class was trained.
  SomeFunction* train(const SomeFunction* initialModel, const Sample& sample, OptionsMap& results) override {
    // Goes through the recording overload, so an incremental training leaves an entry in the calls
    // as well. The unique_ptr frees this model when a shifted one replaces it.
    std::unique_ptr<SomeFunction> plain(train(sample.inputs, sample.outputs, sample.supplementary, results));
    if (!initialModel) return plain.release();
    // Room for a single output, so this stub suits only samples with one output column.
    double f = 0;
    // A constant has the same value everywhere, so the origin serves as the point to read it at.
    const std::vector<double> x(static_cast<std::size_t>(sample.inputs.cols), 0.0);
    plain->calc(x.data(), 1, &f, 1, nullptr, 0, GradientFMajor);
    // For a class with outputs 1 and 3 the plain constant 2 becomes 102.
    return HDA2::ConstantFunction::create(sample.inputs.cols, Vector(1, f + 100.0),
                                          HDA2::ConstantFunction::NotSmoothable, Vector(1, 0.0), Sample());
  }
  bool checkInitialModel(const SomeFunction*, const Sample&, std::string&) override {
    // Accepts every model and only counts the question, which shows for how many classes the
    // driver asked.
    ++checks_;
    return true;
  }

 private:
  int& checks_;
};

// Each class is trained by a fresh driver, so what the tests inspect afterwards is kept here and
// not in the drivers. The records are mutable because create is const.
struct StubCreator : HDA2::TrainDriverCreator {
  mutable std::vector<Call> calls;
  mutable int checks = 0;
  bool giveNothing = false, incremental = false;
  BasicTrainDriver* create(const std::shared_ptr<ProgressCallback>&,
                           const std::shared_ptr<random_generator>&) const override {
    // Takes precedence over giveNothing, which has no effect on an incremental stub.
    if (incremental) return new IncrementalStub(calls, checks);
    return new StubDriver(calls, giveNothing);
  }
};

// A callback that answers stop from the given forced question on.
class StopAt : public ProgressCallback {
 public:
  StopAt(vex::qx::ILog* log, int at) : ProgressCallback(log, nullptr), at_(at) {}
  // True means go on. The count moves only for forced questions, since && skips the increment
  // otherwise. With at = 3 the first two forced questions get true, the third and all later ones
  // false.
  bool watch(bool force) override { return !(force && ++asked_ >= at_); }
  std::string stopMessage() const override {
    return "Training has been interrupted and returns an intermediate model.";
  }

 private:
  int at_, asked_ = 0;
};

// Fills the matrix from values listed row by row, of which there must be at least rows * cols. In
// a matrix of 3 columns, element (2, 1) is values[7].
Matrix matrix(int64_t rows, int64_t cols, const std::vector<double>& values) {
  Matrix m(rows, cols);
  for (int64_t i = 0; i < rows; ++i)
    for (int64_t j = 0; j < cols; ++j) m(i, j) = values[static_cast<std::size_t>(i * cols + j)];
  return m;
}

// A copy in a standard vector, which the test macros can compare and print.
std::vector<int64_t> listOf(const IndexVector& v) { return std::vector<int64_t>(v.data, v.data + v.size); }

OptionsMap discrete(const std::string& text) { return {{"/TA/DiscreteVariables", OptionValue(text)}}; }

// Rows (x0, x1, x2) with D = [0, 2]: classes (1, 0), (2, 0), (1, 0), (0, 5) by row.
const Matrix kX = matrix(4, 3, {1, 10, 0, 2, 20, 0, 1, 30, 0, 0, 40, 5});
// The class (1, 0) owns rows 0 and 2, so its constant is (1 + 3) / 2 = 2. The other two classes
// have one point each, with constants 2 and 4.
const Matrix kY = matrix(4, 1, {1, 2, 3, 4});

// Follows one training from the options through the class samples, the log and the details to the
// values of the joined model.
TEST(DiscreteClassesTrainDriver, TrainsEachClassInOrderOfAppearance) {
  StubCreator creator;
  RecordingLog log;
  DiscreteClassesTrainDriver driver(std::make_shared<ProgressCallback>(&log, nullptr), nullptr, &creator);
  // Listed in descending order on purpose: the signatures below still name x_0 before x_2.
  OptionsMap settings = discrete("[2,0]");
  settings["/HDA/SeedValue"] = OptionValue(77);
  driver.setOptions(settings);
  OptionsMap details;
  std::unique_ptr<SomeFunction> model(driver.train(kX, kY, SupplementaryData(), details));
  ASSERT_TRUE(model);

  const std::vector<std::string> texts = {"[x_0=1, x_2=0]", "[x_0=2, x_2=0]", "[x_0=0, x_2=5]"};
  // What remains of each class is column 1 alone, its rows in the order of the sample.
  const std::vector<std::vector<double>> inputs = {{10, 30}, {20}, {40}};
  // Has to stop the test on a mismatch, as the loop below indexes three calls.
  ASSERT_EQ(creator.calls.size(), 3u);
  for (std::size_t k = 0; k < 3; ++k) {
    SCOPED_TRACE(texts[k]);
    const Call& c = creator.calls[k];
    ASSERT_EQ(c.inputs.cols, 1);
    ASSERT_EQ(c.inputs.rows, static_cast<int64_t>(inputs[k].size()));
    for (int64_t i = 0; i < c.inputs.rows; ++i) EXPECT_EQ(c.inputs(i, 0), inputs[k][static_cast<std::size_t>(i)]);
    // The class status and no discrete inputs left for the class driver.
    IndexVector variables;
    Vector signature;
    // The class driver learns from its own options which class it is training, with the inputs
    // numbered as in the full sample.
    ASSERT_TRUE(getDiscreteClassTrainingStatus(c.options, &variables, &signature));
    EXPECT_EQ(listOf(variables), (std::vector<int64_t>{0, 2}));
    EXPECT_EQ(DiscreteClassesFunction::signatureToString(variables, signature.data), texts[k]);
    // With no discrete input left in its options, a class driver has nothing to split by again.
    EXPECT_TRUE(DiscreteClassesTrainDriver::readDiscreteVariables(c.options).size == 0);
    const std::string line = "Creating approximation for categoria " + std::to_string(k + 1) + " of 3: " + texts[k];
    EXPECT_NE(std::find(log.lines.begin(), log.lines.end(), line), log.lines.end()) << line;
  }
  EXPECT_NE(std::find(log.lines.begin(), log.lines.end(), "Collecting categories..."), log.lines.end());
  // The details the classes agree on, and the seed.
  EXPECT_EQ(details.count("/HDA/OUT/OptimalError"), 1u);
  EXPECT_EQ(details.count("/HDA/OUT/PhaseCount"), 0u);
  EXPECT_TRUE(details.at("/HDA/SeedValue") == OptionValue(77));
  // Each point goes to the constant of its class; an unknown class gives NaN.
  const double points[4][3] = {{1, 0, 0}, {2, 5, 0}, {0, 1, 5}, {2, 0, 5}};
  // The last point has the signature (2, 5): both values occur in the sample, but never together,
  // so no class matches.
  const double expected[4] = {2, 2, 4, NAN};
  for (int p = 0; p < 4; ++p) {
    double f = 0;
    model->calc(points[p], 1, &f, 1, nullptr, 1, GradientFMajor);
    // NaN compares unequal even to itself, so the equality check below could not confirm it.
    if (std::isnan(expected[p]))
      EXPECT_TRUE(std::isnan(f));
    else
      EXPECT_EQ(f, expected[p]);
  }
}

// An empty error text marks a case that must give a list; the others must raise exactly that
// message.
TEST(DiscreteClassesTrainDriver, ReadsTheDiscreteInputs) {
  struct Case {
    OptionsMap options;
    std::vector<int64_t> expected;
    std::string error;
  };
  // The first case sorts and drops the repeated 3. In the second the DV factor adds 1 and 2 to the
  // listed 5, while the GP factor over input 0 adds nothing. In the third, factor [0,1,2] has no
  // discrete input and passes, but [3,4] joins the discrete 4 with the continuous 3.
  const Case cases[] = {
      {discrete("[3,0,3]"), {0, 3}, ""},
      {{{"/TA/DiscreteVariables", OptionValue(std::string("[5]"))},
        {"/TA/TensorFactors", OptionValue(std::string("[[1,2,\"DV\"],[0,\"GP\"]]"))}},
       {1, 2, 5},
       ""},
      {{{"/TA/DiscreteVariables", OptionValue(std::string("[4]"))},
        {"/TA/TensorFactors", OptionValue(std::string("[[0,1,2],[3,4,\"GP\"]]"))}},
       {},
       "The subspace [3,4] contains both the categorical and continuous variables\n"},
  };
  for (const Case& c : cases) {
    if (c.error.empty()) {
      EXPECT_EQ(listOf(DiscreteClassesTrainDriver::readDiscreteVariables(c.options)), c.expected);
      continue;
    }
    try {
      DiscreteClassesTrainDriver::readDiscreteVariables(c.options);
      ADD_FAILURE() << "mixed factor accepted";
    } catch (const ex::WrongOptionException& e) {
      EXPECT_EQ(ex::attachedDetailOrEmpty(e, ex::Detail::Message), c.error);
    }
  }
}

// The two ends of the range: with no discrete input the whole sample goes to one driver, with
// nothing but discrete inputs no driver is trained.
TEST(DiscreteClassesTrainDriver, NoDiscreteInputsAndOnlyDiscreteInputs) {
  StubCreator creator;
  RecordingLog log;
  {
    DiscreteClassesTrainDriver driver(std::make_shared<ProgressCallback>(&log, nullptr), nullptr, &creator);
    driver.setOptions(OptionsMap());
    OptionsMap details;
    std::unique_ptr<SomeFunction> model(driver.train(kX, kY, SupplementaryData(), details));
    ASSERT_TRUE(model);
    ASSERT_EQ(creator.calls.size(), 1u);
    EXPECT_EQ(creator.calls[0].inputs.cols, 3);
    EXPECT_EQ(std::find(log.lines.begin(), log.lines.end(), "Collecting categories..."), log.lines.end());
  }
  DiscreteClassesTrainDriver driver(std::make_shared<ProgressCallback>(&log, nullptr), nullptr, &creator);
  // Both columns are discrete, and the three rows (0, 1), (1, 1) and (0, 2) are three distinct
  // classes.
  driver.setOptions(discrete("[0,1]"));
  OptionsMap details;
  std::unique_ptr<SomeFunction> table(
      driver.train(matrix(3, 2, {0, 1, 1, 1, 0, 2}), matrix(3, 1, {5, 6, 7}), SupplementaryData(), details));
  EXPECT_NE(dynamic_cast<DiscreteClassesOnlyFunction*>(table.get()), nullptr);
  // The creator is shared with the first half, so a count still at 1 shows that the table was
  // built without training.
  EXPECT_EQ(creator.calls.size(), 1u);
}

TEST(DiscreteClassesTrainDriver, StopsKeepTheClassesTrained) {
  // Five classes of input 0; the stop is seen after the third.
  const Matrix X = matrix(5, 2, {0, 1, 1, 2, 2, 3, 3, 4, 4, 5});
  const Matrix Y = matrix(5, 1, {1, 2, 3, 4, 5});
  StubCreator creator;
  RecordingLog log;
  // The third forced question is answered with stop, and exactly three trainings are expected, so
  // classes four and five are not started.
  DiscreteClassesTrainDriver driver(std::make_shared<StopAt>(&log, 3), nullptr, &creator);
  driver.setOptions(discrete("[0]"));
  OptionsMap details;
  std::unique_ptr<SomeFunction> model(driver.train(X, Y, SupplementaryData(), details));
  ASSERT_TRUE(model);
  EXPECT_EQ(creator.calls.size(), 3u);
  const auto* classes = dynamic_cast<const DiscreteClassesFunction*>(model.get());
  ASSERT_NE(classes, nullptr);
  // Classes that were not reached have no signature in the result either.
  EXPECT_EQ(classes->signatures().rows, 3);
  ASSERT_FALSE(log.lines.empty());
  EXPECT_EQ(log.lines.back(), "Training has been interrupted and returns an intermediate model.");
  EXPECT_EQ(log.levels.back(), vex::qx::ILog::Warn);

  // No class model at all: no model, and no details written.
  StubCreator empty;
  empty.giveNothing = true;
  DiscreteClassesTrainDriver nothing(std::make_shared<ProgressCallback>(nullptr, nullptr), nullptr, &empty);
  nothing.setOptions(discrete("[0]"));
  OptionsMap none;
  EXPECT_EQ(nothing.train(X, Y, SupplementaryData(), none), nullptr);
  // A class without a model does not end the loop: all five are tried before the result turns out
  // null.
  EXPECT_EQ(empty.calls.size(), 5u);
  EXPECT_TRUE(none.empty());
}

TEST(DiscreteClassesTrainDriver, AnInitialModelKeepsUpdatesAndExtendsItsClasses) {
  // Classes P (x0 = 1) and Q (x0 = 2) of constants 10 and 20 over input 1; the sample has
  // points of Q and of a new class R (x0 = 3).
  auto constant = [](double c) {
    return std::shared_ptr<SomeFunction>(HDA2::ConstantFunction::create(
        1, Vector(1, c), HDA2::ConstantFunction::NotSmoothable, Vector(1, 0.0), Sample()));
  };
  IndexVector D(1, 0);
  // One signature row per model, in the same order. The class models take one input, as the
  // discrete column is not passed to them.
  const std::unique_ptr<SomeFunction> initial(DiscreteClassesFunction::create(
      DiscreteClassesFunction::VariableInputsOnly, D, matrix(2, 1, {1, 2}), {constant(10), constant(20)}));
  // Rows 0 and 2 belong to Q with outputs 1 and 3, rows 1 and 3 to R with outputs 5 and 7. Q
  // appears first in the sample but is still class 2, behind the known P.
  const Matrix X = matrix(4, 2, {2, 0.5, 3, 0.1, 2, 0.7, 3, 0.9});
  const Matrix Y = matrix(4, 1, {1, 5, 3, 7});
  StubCreator creator;
  creator.incremental = true;
  RecordingLog log;
  DiscreteClassesTrainDriver driver(std::make_shared<ProgressCallback>(&log, nullptr), nullptr, &creator);
  driver.setOptions(discrete("[0]"));
  OptionsMap details;
  std::unique_ptr<SomeFunction> model(driver.train(initial.get(), Sample{X, Y, SupplementaryData()}, details));
  ASSERT_TRUE(model);
  EXPECT_EQ(creator.checks, 1);         // Q is asked, P is not
  EXPECT_EQ(creator.calls.size(), 2u);  // Q and R trained, P kept
  for (const char* line :
       {"Updating approximation for categoria 2 of 3: [x_0=2]", "Creating approximation for categoria 3 of 3: [x_0=3]"})
    EXPECT_NE(std::find(log.lines.begin(), log.lines.end(), line), log.lines.end()) << line;
  EXPECT_EQ(std::find(log.lines.begin(), log.lines.end(), "Creating approximation for categoria 1 of 3: [x_0=1]"),
            log.lines.end());
  const double points[3][2] = {{1, 0.2}, {2, 0.2}, {3, 0.2}};
  // P keeps its 10. Q gets its mean 2 plus the 100 that marks an initial model. R gets its mean 6
  // without the 100, since a new class has nothing to continue from.
  const double expected[3] = {10, 102, 6};
  for (int p = 0; p < 3; ++p) {
    double f = 0;
    model->calc(points[p], 1, &f, 1, nullptr, 0, GradientFMajor);
    EXPECT_EQ(f, expected[p]) << p;
  }
  // A technique without incremental training cannot update a known class.
  StubCreator plain;
  // Its stub drivers do not implement IncrementalTrainingDriver, so the points of the known class
  // Q cannot be used. The new class R alone would not be an obstacle.
  DiscreteClassesTrainDriver refusing(nullptr, nullptr, &plain);
  refusing.setOptions(discrete("[0]"));
  try {
    // The temporary owner frees the model should the training succeed against expectation.
    std::unique_ptr<SomeFunction>(refusing.train(initial.get(), Sample{X, Y, SupplementaryData()}, details));
    ADD_FAILURE() << "updated";
  } catch (const ex::WrongArgumentException& e) {
    EXPECT_EQ(ex::attachedDetailOrEmpty(e, ex::Detail::Message),
              "The model given cannot be used as initial point due the following reason(s):\n- the dataset given "
              "contains data for already known categoria [x_0=2] while initial model given does not support "
              "incremental training for this class.");
  }
}

TEST(DiscreteClassesTrainDriver, Refusals) {
  StubCreator creator;
  // Turns the outcome of a call into text. A call that raises nothing gives a text of its own, so
  // it shows up as a mismatch in the table below.
  auto message = [](const std::function<void()>& f) {
    try {
      f();
    } catch (const ex::Exception& e) {
      return ex::attachedDetailOrEmpty(e, ex::Detail::Message);
    }
    return std::string("nothing raised");
  };
  // A fresh driver for every case keeps the settings of one from reaching the next.
  auto run = [&](const OptionsMap& settings, const Matrix& X, const Matrix& Y, const SupplementaryData& s,
                 const SomeFunction* initial) {
    DiscreteClassesTrainDriver driver(nullptr, nullptr, &creator);
    driver.setOptions(settings);
    OptionsMap details;
    std::unique_ptr<SomeFunction>(driver.train(initial, Sample{X, Y, s}, details));
  };
  SupplementaryData weights, noise;
  // Three weights for the four points of kX.
  weights.weights = Vector(3, 1.0);
  // Two columns of noise variance for the single output of kY.
  noise.outputNoiseVariance = Matrix(4, 2, 0.1);
  // Its three inputs and one output fit kX and kY, so the sizes give no cause for refusal and only
  // the kind of the model does.
  const std::unique_ptr<SomeFunction> plain(HDA2::ConstantFunction::create(
      3, Vector(1, 0.0), HDA2::ConstantFunction::NotSmoothable, Vector(1, 0.0), Sample()));
  OptionsMap nested = discrete("[0]");
  // Puts the mark of a class training into options that still list a discrete input, a combination
  // the driver must refuse.
  setDiscreteClassTrainingStatus(nested, IndexVector(1, 1), Vector(1, 2.0));
  struct Case {
    const char* name;
    std::function<void()> call;
    std::string expected;
  };
  const Case cases[] = {
      {"rows",
       [&] {
         run(discrete("[0]"), kX, matrix(3, 1, {1, 2, 3}), {}, nullptr);
       },
       "Invalid training dataset given!"},
      {"no rows", [&] { run(discrete("[0]"), Matrix(0, 3), Matrix(0, 1), {}, nullptr); },
       "Invalid training dataset given!"},
      {"weights", [&] { run(discrete("[0]"), kX, kY, weights, nullptr); }, "Invalid training dataset given!"},
      {"noise", [&] { run(discrete("[0]"), kX, kY, noise, nullptr); }, "Invalid training dataset given!"},
      {"initial model", [&] { run(discrete("[0]"), kX, kY, {}, plain.get()); },
       "The model given cannot be used as initial point due the following reason(s):\n- the initial model given "
       "was not trained with categorical variables support."},
      {"nested", [&] { run(nested, kX, kY, {}, nullptr); },
       "Recursive training with respect to categorical variables detected!"},
  };
  for (const Case& c : cases) EXPECT_EQ(message(c.call), c.expected) << c.name;
}

}  // namespace
}  // namespace model
}  // namespace k4core
}  // namespace qv
