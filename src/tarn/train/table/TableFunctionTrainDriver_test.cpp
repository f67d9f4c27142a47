// The table-function driver: a table from a sample alone, the initial models it takes (a
// table, a clipped table, a concatenation of tables over parts of the outputs) and those
// it refuses with their reason texts, its log lines and the categorical inputs it reports.

#include "tarn/train/table/TableFunctionTrainDriver.h"

#include "linalg/Exceptions.h"
#include "tarn/common/input/DiscreteClassesOnlyFunction.h"
#include "tarn/common/output/ClippedOutputFunction.h"
#include "tarn/common/output/ConcatenatedFunction.h"
#include "tarn/hda/ConstantFunction.h"
#include "tarn/model/ModelTestSupport.h"
#include "tarn/train/framework/TrainingOptions.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace {

namespace ex = qv::toolbox::exception;
namespace opt = qv::toolbox::options;
using linalg::Matrix;
using DCO = DiscreteClassesOnlyFunction;

// The width is taken from the first row, so later rows must be at least that long; no rows give a
// 0 by 0 matrix.
Matrix matrixOf(const std::vector<std::vector<double>>& rows) {
  Matrix m(static_cast<int64_t>(rows.size()), rows.empty() ? 0 : static_cast<int64_t>(rows[0].size()));
  for (int64_t i = 0; i < m.rows; ++i)
    for (int64_t j = 0; j < m.cols; ++j) m(i, j) = rows[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)];
  return m;
}

// Builds a table with no categorical columns and no prior. It is shared because the clipping and
// concatenation factories below take their inner models that way.
std::shared_ptr<SomeFunction> table(const std::vector<std::vector<double>>& keys,
                                    const std::vector<std::vector<double>>& values) {
  return std::shared_ptr<SomeFunction>(
      DCO::create(matrixOf(keys), matrixOf(values), linalg::IndexVector(), linalg::IndexVector(), nullptr));
}

// The values of the model at x (one output vector).
std::vector<double> at(const SomeFunction& f, std::vector<double> x) {
  // Sized by sizeF, so that the single point x receives one full output vector.
  std::vector<double> out(static_cast<std::size_t>(f.sizeF()));
  f.calc(x.data(), 1, out.data(), 1, nullptr, 0, GradientOutputOrder(0));
  return out;
}

// Exact comparison in which two NaN entries count as equal. Plain == would reject them, and NaN is
// the expected value for an output that no part supplies.
bool sameValues(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!(a[i] == b[i] || (std::isnan(a[i]) && std::isnan(b[i])))) return false;
  return true;
}

// Throws if the driver did not report the entry, so a missing report fails the test.
std::string discreteText(const opt::OptionsMap& details) {
  return opt::valueToString(details.at("/TA/DiscreteVariables"));
}

// Three distinct classes, deliberately not in ascending key order, with two inputs and two
// outputs. The refusal tests depend on these dimensions.
const Sample kSample{matrixOf({{0, 1}, {1, 0}, {0, 0}}), matrixOf({{10, 1}, {20, 2}, {30, 3}}), SupplementaryData()};

TEST(TableFunctionDriver, TableOfTheSampleAlone) {
  testing::RecordingLog log;
  TableFunctionTrainDriver driver(&log, nullptr);
  // Unsorted with a repeated index; the driver must report it as "[0,1]".
  opt::OptionsMap settings{{"/TA/DiscreteVariables", opt::OptionValue(std::string("[1,0,1]"))}};
  driver.setOptions(settings);
  opt::OptionsMap details;
  std::unique_ptr<SomeFunction> f(driver.train(kSample.inputs, kSample.outputs, details));
  ASSERT_NE(nullptr, f);
  EXPECT_TRUE(sameValues(at(*f, {1, 0}), {20, 2}));
  EXPECT_TRUE(sameValues(at(*f, {0, 0}), {30, 3}));
  // The combination (1,1) does not occur in the sample, so the table has no value for it.
  EXPECT_TRUE(std::isnan(at(*f, {1, 1})[0]));
  EXPECT_EQ("[0,1]", discreteText(details));
  // Without the error predictors option there is just the start line and the closing line.
  ASSERT_EQ(2u, log.lines.size());
  EXPECT_EQ("Creating model based on categorical variables only...", log.lines[0]);
  EXPECT_EQ("model based on categorical variables only successfully created", log.lines[1]);

  // Runs the warning path with a null log, which must be harmless. No discrete variables are set
  // here, so the report is "[]".
  TableFunctionTrainDriver plain(nullptr, nullptr);
  plain.setOptions(opt::OptionsMap{{"/HDA/ErrorPredictors", opt::OptionValue(true)}});
  details.clear();
  f.reset(plain.train(nullptr, kSample, details));
  EXPECT_EQ("[]", discreteText(details));

  TableFunctionTrainDriver warned(&log, nullptr);
  warned.setOptions(opt::OptionsMap{{"/HDA/ErrorPredictors", opt::OptionValue(true)}});
  // The recording log is reused, so the lines and levels of the first driver have to go before
  // counting again. The warning is expected at index 1, between the start and closing lines.
  log.lines.clear();
  log.levels.clear();
  f.reset(warned.train(nullptr, kSample, details));
  ASSERT_EQ(3u, log.lines.size());
  EXPECT_EQ(vex::qx::ILog::Warn, log.levels[1]);
  EXPECT_EQ("No accuracy evaluation available for the model based on categorical variables only.", log.lines[1]);
}

// A table, a clipped table and a concatenation of two tables seed the new one; the new
// sample's values replace a class it repeats.
TEST(TableFunctionDriver, UpdatesInitialTables) {
  // The key (0,1) also occurs in the sample and (5,5) does not, so one initial class gets replaced
  // and the other carried over.
  const auto initial = table({{0, 1}, {5, 5}}, {{-1, -1}, {7, 8}});
  // The bounds of -100 and 100 lie outside all values used, so the clipped model is expected to
  // give the same results as the bare table.
  const std::shared_ptr<SomeFunction> clipped(
      ClippedOutputFunction::create(initial, linalg::Vector(2, -100.0), linalg::Vector(2, 100.0)));
  ASSERT_NE(nullptr, clipped);
  for (const SomeFunction* model : {initial.get(), clipped.get()}) {
    TableFunctionTrainDriver driver(nullptr, nullptr);
    opt::OptionsMap details;
    // Filled beforehand to prove that a successful check empties the text.
    std::string reason = "stale";
    EXPECT_TRUE(driver.checkInitialModel(model, kSample, reason));
    EXPECT_EQ("", reason);
    std::unique_ptr<SomeFunction> f(driver.train(model, kSample, details));
    const auto* dco = dynamic_cast<const DCO*>(f.get());
    ASSERT_NE(nullptr, dco);
    // Two initial classes plus three from the sample, less the shared (0,1), make four.
    EXPECT_EQ(4, dco->signatures().rows);
    EXPECT_TRUE(sameValues(at(*f, {0, 1}), {10, 1}));
    EXPECT_TRUE(sameValues(at(*f, {5, 5}), {7, 8}));
    EXPECT_TRUE(sameValues(at(*f, {1, 0}), {20, 2}));
  }

  // Output 0 from one table, output 1 from another with other classes: the prior is the
  // union of the keys in ascending order, NaN where a part lacks a class.
  const auto first = table({{0, 1}, {2, 2}}, {{-1}, {4}});
  // The key (2,2) is in both parts and must become one row (4,5). The key (1,0) has to be inserted
  // between two existing classes, and (3,3) after the last one.
  const auto second = table({{1, 0}, {2, 2}, {3, 3}}, {{-2}, {5}, {6}});
  std::unique_ptr<SomeFunction> joined(HDA2::ConcatenatedFunction::create({first, second}));
  TableFunctionTrainDriver driver(nullptr, nullptr);
  opt::OptionsMap details;
  // The key (9,9) is in neither part, so the merged prior rows reach the result unchanged,
  // followed by this one.
  const Sample one{matrixOf({{9, 9}}), matrixOf({{90, 91}}), SupplementaryData()};
  std::unique_ptr<SomeFunction> f(driver.train(joined.get(), one, details));
  const auto* dco = dynamic_cast<const DCO*>(f.get());
  ASSERT_NE(nullptr, dco);
  const double nan = std::nan("");
  const std::vector<std::vector<double>> keys = {{0, 1}, {1, 0}, {2, 2}, {3, 3}, {9, 9}};
  const std::vector<std::vector<double>> values = {{-1, nan}, {nan, -2}, {4, 5}, {nan, 6}, {90, 91}};
  ASSERT_EQ(5, dco->signatures().rows);
  // Compares row by row instead of looking keys up, so the order of the classes is tested too.
  for (int64_t i = 0; i < 5; ++i) {
    EXPECT_TRUE(sameValues({dco->signatures()(i, 0), dco->signatures()(i, 1)}, keys[static_cast<std::size_t>(i)]));
    EXPECT_TRUE(sameValues({dco->values()(i, 0), dco->values()(i, 1)}, values[static_cast<std::size_t>(i)]));
  }
}

// Sends the same model through checkInitialModel and train, and requires the exception text to
// equal the reason. The text is returned so that the caller can compare it with the full expected
// wording.
std::string refusal(const SomeFunction& model, const Sample& sample) {
  TableFunctionTrainDriver driver(nullptr, nullptr);
  std::string reason;
  EXPECT_FALSE(driver.checkInitialModel(&model, sample, reason));
  opt::OptionsMap details;
  try {
    driver.train(&model, sample, details);
    ADD_FAILURE() << "trained";
  } catch (const ex::WrongArgumentException& e) {
    EXPECT_EQ(reason, e.what());
    // A refused model must leave no report of the inputs used.
    EXPECT_FALSE(details.count("/TA/DiscreteVariables"));
  }
  return reason;
}

TEST(TableFunctionDriver, RefusesUnusableInitialModels) {
  const std::string heading = "The model given cannot be used as initial point due the following reason(s):";
  // Three inputs against the sample's two, but a matching two outputs, so exactly one reason is
  // expected.
  const auto wide = table({{0, 1, 2}}, {{1, 1}});
  EXPECT_EQ(heading +
                "\n- input vector size of the initial model given does not conform dimensionality of the input "
                "dataset given: 3 != 2.",
            refusal(*wide, kSample));

  // The inclusive range (0, 2, 0, 0) keeps all three rows and the first column. That matches the
  // constant's single output, leaving its type as the sole reason for refusal.
  const Sample sample{kSample.inputs, Matrix(kSample.outputs.subarray(0, 2, 0, 0).clone()), SupplementaryData()};
  const std::shared_ptr<SomeFunction> constant(HDA2::ConstantFunction::create(
      2, linalg::Vector(1, 3.0), HDA2::ConstantFunction::NotSmoothable, linalg::Vector(), Sample()));
  EXPECT_EQ(heading + "\n- the initial model given is not a model with categorical inputs only.",
            refusal(*constant, sample));

  // Together the two parts have the two outputs of kSample, so the concatenation itself fits and
  // the second part alone is refused. Parts are numbered from 0, hence "submodel 1". The nested
  // text ends with its own period and the outer list adds another, which explains the two at the
  // end.
  const auto first = table({{0, 1}}, {{1}});
  std::unique_ptr<SomeFunction> joined(HDA2::ConcatenatedFunction::create({first, constant}));
  EXPECT_EQ(heading + "\n- Checking the initial submodel 1... \n " + heading +
                "\n- the initial model given is not a model with categorical inputs only..",
            refusal(*joined, kSample));
}

// Covers no cardinalities, a zero entry that is skipped, and a cardinality of 1, which still makes
// its output categorical.
TEST(TableFunctionDriver, OutputsWithACardinalityAreCategorical) {
  opt::OptionsMap details;
  for (const auto& [cardinality, expected] :
       std::vector<std::pair<std::string, std::vector<int64_t>>>{{"[]", {}}, {"[0,3]", {1}}, {"[2,1]", {0, 1}}}) {
    TableFunctionTrainDriver driver(nullptr, nullptr);
    driver.options["//GBRT/CategoricalOutputsCardinality"] = opt::OptionValue(cardinality);
    std::unique_ptr<SomeFunction> f(driver.train(nullptr, kSample, details));
    const auto* table = dynamic_cast<const DCO*>(f.get());
    ASSERT_NE(nullptr, table) << cardinality;
    // Must stop the test on a mismatch, because the loop below indexes the table's vector by the
    // expected size.
    ASSERT_EQ(static_cast<int64_t>(expected.size()), table->categoricalOutputs().size) << cardinality;
    for (std::size_t i = 0; i < expected.size(); ++i)
      EXPECT_EQ(expected[i], table->categoricalOutputs()[static_cast<int64_t>(i)]) << cardinality;
    // Marking outputs as categorical must not change the stored values.
    EXPECT_TRUE(sameValues(at(*f, {1, 0}), {20, 2})) << cardinality;
  }
  // Data errors come from the table itself.
  TableFunctionTrainDriver other(nullptr, nullptr);
  // The sample has input columns 0 and 1, so index 2 is out of range.
  other.setOptions(opt::OptionsMap{{"/TA/DiscreteVariables", opt::OptionValue(std::string("[2]"))}});
  EXPECT_THROW(other.train(nullptr, kSample, details), ex::WrongArgumentException);
}

}  // namespace
}  // namespace model
}  // namespace k4core
}  // namespace qv
