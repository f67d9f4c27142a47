// Labels of categorical inputs and outputs in exported code: the label table read from the
// model (its metainfo and its class encodings), the unknown-label codes, and the exported
// Octave, C99 program, MEX, C# and Excel code that takes and gives labels, run by the
// installed tools against the library's own values at the codes.
#include "anvil/QXApprox.h"
#include "anvil/approx/export/CategoricalLabels.h"
#include "anvil/approx/export/ModelExport.h"
#include "anvil/approx/model/QXApproxModelImpl.h"
#include "anvil/qx/QXErrorDescriptionImpl.h"
#include "tarn/codegen/ExternalToolTestSupport.h"
#include "tarn/gp/GPCalculatorTestSupport.h"
#include "tarn/gp/GPFunction.h"
#include "tarn/hda/ConstantFunction.h"
#include "tarn/model/FunctionInterfaces.h"
#include "tarn/model/SomeFunction.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace m = qv::k4core::model;
namespace qx = qv::k4core::qx;
namespace tt = qv::k4core::model::testing;

// Another model with chosen inputs marked categorical and chosen outputs categorical with
// a class encoding; values and code are the inner model's.
class Relabelled : public m::SomeFunction, public m::ProbabilisticFunction, public m::AlienableFunction {
 public:
  // categoricalInputs holds input indices. encodings goes from an output index to its class codes
  // and their labels; having an entry there is what makes an output categorical.
  Relabelled(std::shared_ptr<m::SomeFunction> inner, std::set<int64_t> categoricalInputs,
             std::map<int64_t, std::map<int64_t, std::string>> encodings)
      : inner_(std::move(inner)), inputs_(std::move(categoricalInputs)), encodings_(std::move(encodings)) {}
  // Keeps the inner model's description except for the variability, which is set in both
  // directions: a variable that was not chosen becomes continuous whatever the inner model says.
  VariableInfo variableInfo(VariableCausality c, int64_t i) const override {
    VariableInfo v = inner_->variableInfo(c, i);
    const bool categorical = c == VariableCausality::Input ? inputs_.count(i) > 0 : encodings_.count(i) > 0;
    v.variability = categorical ? VariableVariability::Enumeration : VariableVariability::Continuous;
    return v;
  }
  int64_t sizeX() const override { return inner_->sizeX(); }
  int64_t sizeF() const override { return inner_->sizeF(); }
  bool calc(const double* x, int64_t incX, double* f, int64_t incF, double* dfdx, int64_t ld,
            m::GradientOutputOrder order) const override {
    return inner_->calc(x, incX, f, incF, dfdx, ld, order);
  }
  void save(vex::qx::IFile* file) const override { inner_->save(file); }
  // The copy shares the inner model through the shared pointer and copies just the index set and
  // the encodings.
  SomeFunction* clone() const override { return new Relabelled(inner_, inputs_, encodings_); }
  std::string writeHRF(m::HRFWriter& writer) const override { return inner_->writeHRF(writer); }
  void exportModel(m::AlienCodeGenerator& generator) const override {
    // The cast is to a reference, so an inner model that cannot be exported raises std::bad_cast
    // here.
    dynamic_cast<const m::AlienableFunction&>(*inner_).exportModel(generator);
  }

  // Both sizes are 0, so the estimateProbabilities overrides have nothing to fill in and can stay
  // empty.
  int64_t sizeP(int64_t) const override { return 0; }
  int64_t totalSizeP() const override { return 0; }
  std::map<int64_t, std::string> getOutputEncoding(int64_t output) const override {
    const auto it = encodings_.find(output);
    return it == encodings_.end() ? std::map<int64_t, std::string>() : it->second;
  }
  void estimateProbabilities(int64_t, const double*, int64_t, double*, int64_t, double*, int64_t,
                             m::GradientOutputOrder) const override {}
  void estimateProbabilities(const double*, int64_t, double*, int64_t, double*, int64_t,
                             m::GradientOutputOrder) const override {}

 private:
  std::shared_ptr<m::SomeFunction> inner_;
  std::set<int64_t> inputs_;
  // Output index, then class code, then label text.
  std::map<int64_t, std::map<int64_t, std::string>> encodings_;
};

// A model whose outputs are the given numbers at any point, so a test knows in advance which label
// each output must give.
std::shared_ptr<m::SomeFunction> constants(int64_t inputs, const std::vector<double>& values) {
  qv::k4core::linalg::Vector c(static_cast<int64_t>(values.size()));
  for (std::size_t k = 0; k < values.size(); ++k) c[static_cast<int64_t>(k)] = values[k];
  return std::shared_ptr<m::SomeFunction>(m::HDA2::ConstantFunction::create(
      inputs, c, m::HDA2::ConstantFunction::NotSmoothable, qv::k4core::linalg::Vector(), m::Sample()));
}

// The labels found for input 0, the one input marked categorical. The default of two inputs
// matches the two entries that inputVariables() writes.
qx::LabelMap labelsOf(const std::string& metainfo, int format = qx::ExportC99Program, int inputs = 2) {
  Relabelled f(constants(inputs, {1.0}), {0}, {});
  return qx::makeCategoricalLabels(f, metainfo, format).inputLabels(0);
}

// Wraps the description of input 0 in a metainfo text; the empty object stands for input 1.
std::string inputVariables(const std::string& first) { return "{\"Input Variables\": [" + first + ", {}]}"; }

TEST(CategoricalLabels, InputLabelsComeFromTheMetainfoWhenTheyTranslateCodes) {
  const qx::LabelMap lowHigh{{0.0, "low"}, {1.0, "high"}};
  // Labels equal to their own codes translate nothing and give an empty map, while 1 and 2 for the
  // codes 10 and 20 are kept. Two codes for three labels give no map at all. With matching counts,
  // the code "7" is read as 7 and true as 1, and "x7" drops just its own label. Of two labels for
  // code 4 the first stays. A variable list whose length differs from the model's input count is
  // ignored, as is text that is no JSON object.
  const struct {
    std::string metainfo;
    qx::LabelMap expected;
  } cases[] = {
      {inputVariables(R"({"labels": ["low", "high"], "enumerators": [0, 1]})"), lowHigh},
      {inputVariables(R"({"labels": [1, 2], "enumerators": [1, 2]})"), {}},
      {inputVariables(R"({"labels": [1, 2], "enumerators": [10, 20]})"), {{10.0, "1."}, {20.0, "2."}}},
      {inputVariables(R"({"labels": ["a", "b", "c"], "enumerators": [0, 1]})"), {}},
      {inputVariables(R"({"labels": ["a", "b", "c"], "enumerators": ["7", true, "x7"]})"), {{7.0, "a"}, {1.0, "b"}}},
      {inputVariables(R"({"labels": ["a", "b"], "enumerators": [4, 4]})"), {{4.0, "a"}}},
      {inputVariables(R"({"labels": [null, {"k": 1}], "enumerators": [0, 1]})"), {{0.0, "null"}, {1.0, "{\"k\":1}"}}},
      {R"({"Input Variables": [{"labels": ["low", "high"], "enumerators": [0, 1]}]})", {}},
      {R"({"Input Variables": [{"labels": ["low", "high"], "enumerators": [0, 1]}, {}, {}]})", {}},
      {"{not json", {}},
      {"[]", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.expected, labelsOf(c.metainfo)) << c.metainfo;
  // Numbers as labels are written as the format writes numbers.
  const std::string numbers = inputVariables(R"({"labels": [0.5, 1e300], "enumerators": [1, 2]})");
  // Both formats are expected to write 17 significant digits where needed, hence the trailing 1 in
  // the text for 1e300.
  EXPECT_EQ((qx::LabelMap{{1.0, "0.5"}, {2.0, "1.0000000000000001e+300"}}), labelsOf(numbers, qx::ExportOctave));
  EXPECT_EQ((qx::LabelMap{{1.0, "0.5"}, {2.0, "1.0000000000000001e+300"}}), labelsOf(numbers, qx::ExportCSharpSource));
}

TEST(CategoricalLabels, OutputLabelsComeFromTheClassEncodingOfCategoricalOutputsOnly) {
  const std::string metainfo = inputVariables(R"({"labels": ["low", "high"], "enumerators": [0, 1]})");
  // No input is marked categorical, so the labels that the metainfo gives for input 0 must be
  // ignored. Of the two outputs just output 1 has an encoding.
  Relabelled f(constants(2, {1.0, 2.0}), {}, {{1, {{0, "no"}, {1, "yes"}}}});
  const qx::CategoricalLabels labels = qx::makeCategoricalLabels(f, metainfo, qx::ExportC99Program);
  EXPECT_FALSE(labels.hasNonNumericalInputs());  // no input is categorical
  EXPECT_TRUE(labels.hasNonNumericalOutputs());
  // An output that exists but has no labels gives an empty map; an index past the last output
  // raises instead.
  EXPECT_TRUE(labels.outputLabels(0).empty());
  EXPECT_EQ((qx::LabelMap{{0.0, "no"}, {1.0, "yes"}}), labels.outputLabels(1));
  EXPECT_THROW(labels.outputLabels(2), std::out_of_range);
  EXPECT_THROW(labels.inputLabels(2), std::out_of_range);
  // With no labels there is no code to set apart for an unknown one, and the value is NaN.
  EXPECT_TRUE(std::isnan(labels.unknownInputValue(0)));
}

// The largest code usually decides: 0 and 1 give 2, and -3 and 1.5 give 2 as well, the next whole
// number above 1.5. For 1e300 and 2 to the power 64 adding one changes nothing in a double, so 0
// is expected there. Infinite codes must not lead to an infinite or NaN result.
TEST(CategoricalLabels, UnknownLabelCodesAreNoCodeOfTheInput) {
  const double inf = INFINITY;
  const struct {
    std::vector<double> codes;
    double expected;
  } cases[] = {
      {{0, 1}, 2},    {{-3, 1.5}, 2}, {{-inf, inf}, 0},         {{-inf, 0, inf}, 0.5}, {{1e300}, 0},
      {{-inf, 2}, 3}, {{5}, 6},       {{-inf, 0, 0.5, inf}, 1}, {{-2.5, -1}, 0},       {{18446744073709551616.0}, 0},
      {{-1e300}, 0},
  };
  for (const auto& c : cases) {
    qx::LabelMap map;
    // The texts play no part in the choice, so one label serves for each code.
    for (double code : c.codes) map[code] = "l";
    const qx::CategoricalLabels labels({map}, {});
    EXPECT_EQ(c.expected, labels.unknownInputValue(0)) << c.codes.front();
    // The rule behind the table: the value must not be a key of the map, or an unknown label would
    // be taken for a known one.
    EXPECT_EQ(0u, map.count(labels.unknownInputValue(0)));
  }
}

TEST(CategoricalLabels, NumbersAndOctaveTexts) {
  // A label counts as a number when the whole text is read as one. Leading blanks are accepted and
  // trailing ones are not; inf, nan and hexadecimal forms count too.
  const struct {
    const char* text;
    bool number;
  } cases[] = {{" 12", true}, {"12a", false}, {"", false},    {"12 ", false}, {"inf", true},
               {"nan", true}, {"-1e3", true}, {"0x10", true}, {"red", false}};
  for (const auto& c : cases) {
    double v;
    EXPECT_EQ(c.number, qx::labelNumber(c.text, v)) << c.text;
  }
  // In a single-quoted Octave text a quote is doubled, while a tab, a backslash and a double quote
  // stay as they are.
  EXPECT_EQ("''", qx::octaveTextLiteral(""));
  EXPECT_EQ("'it''s'", qx::octaveTextLiteral("it's"));
  EXPECT_EQ("'a\tb\\n\"'", qx::octaveTextLiteral("a\tb\\n\""));
  // Input 0 mixes two text labels with " 12", which reads as a number; output 0 has one label of
  // each sort.
  const qx::CategoricalLabels labels({{{0.0, "red"}, {1.0, " 12"}, {2.0, "it's"}}}, {{{0.0, "no"}, {1.0, "5"}}});
  // The flag picks the text labels (false) or the numeric ones (true). Codes and labels are listed
  // in the same order, so the position in one list finds the partner in the other: code 2 belongs
  // to it's.
  EXPECT_EQ("0., 2.", labels.inputCodesList(0, false));
  EXPECT_EQ("'red', 'it''s'", labels.inputLabelsList(0, false));
  EXPECT_EQ("1.", labels.inputCodesList(0, true));
  EXPECT_EQ("12.", labels.inputLabelsList(0, true));
  // Output lists are not split: the text is quoted and the numeric label is written as a number,
  // side by side.
  EXPECT_EQ("0., 1.", labels.outputCodesList(0));
  EXPECT_EQ("'no', 5.", labels.outputLabelsList(0));
}

// ---- Exported code with labels, run by the installed tools. ----

const char* const kBlue = "it's \"blue\", ok";
// Like kBlue it holds an apostrophe, double quotes and a comma, so that the quoting rules of
// Octave, C and CSV each meet a character they must treat.
const char* const kX = "it's \"x\", ok";

// Three inputs: 0 with text labels, 1 numeric, 2 with the numeric labels 10 and 20 for the
// codes 1 and 2.
struct InputModel {
  std::unique_ptr<QXApproxModelImpl> model;
  // The points as labels (C99 CSV fields) and as codes.
  std::vector<std::vector<std::string>> fields;
  // Entry i of fields, codes and values describes the same point.
  std::vector<std::vector<double>> codes;
  std::vector<double> values;  // the library's values at the codes
};

// Builds a small Gaussian process model and gives two of its inputs labels. The expected values
// come from the library at the codes, so the tests compare exported code with the library and not
// with fixed numbers.
InputModel inputModel() {
  m::GP::testing::ModelRecipe recipe;
  recipe.points = 12;
  // Mean plus and minus deviation spans the codes in use: 0 to 2 for input 0 and 1 to 2 for input
  // 2.
  recipe.inputMean = {1.0, 0.0, 1.5};
  recipe.inputDeviation = {1.0, 1.0, 0.5};
  std::shared_ptr<m::SomeFunction> gp(m::GP::GPFunction::create(m::GP::testing::makeCalculator(recipe), false));
  InputModel r;
  r.model.reset(new QXApproxModelImpl());
  // Input 1 is left continuous; its empty label list in the metainfo must not turn it into a
  // labelled input.
  r.model->setFunction(new Relabelled(gp, {0, 2}, {}), nullptr, true);
  r.model->metainfo = std::make_shared<const std::string>(
      "{\"Input Variables\": [{\"labels\": [\"red\", \"green\", \"it's \\\"blue\\\", ok\"], \"enumerators\": [0, 1, "
      "2]}, {\"labels\": []}, {\"labels\": [10, 20], \"enumerators\": [1, 2]}]}");
  // The numeric labels differ from their codes on purpose: 10 means code 1 and 20 means code 2, so
  // code that skips the translation evaluates another point. The text purple is no label of input
  // 0.
  r.fields = {{"red", "0.3", "10"}, {kBlue, "-0.5", "20"}, {"purple", "1.25", "20"}};
  r.codes = {{0, 0.3, 1}, {2, -0.5, 2}, {3, 1.25, 2}};  // 3: the unknown-label code of input 0
  for (const auto& x : r.codes) {
    double f = 0;
    r.model->function->calc(x.data(), 1, &f, 1, nullptr, 0, m::GradientFMajor);
    r.values.push_back(f);
  }
  return r;
}

// Two inputs, outputs 1, -2, 3 (and 0.5 with four): output 0 has the labels low and high,
// output 1 a label that needs quoting in CSV, output 2 a numeric label, output 3 a label
// its value is no code of.
std::unique_ptr<QXApproxModelImpl> outputModel(bool withUnknown) {
  std::map<int64_t, std::map<int64_t, std::string>> encodings = {
      {0, {{0, "low"}, {1, "high"}}}, {1, {{-2, kX}, {5, "7"}}}, {2, {{3, "7.5"}, {4, "x"}}}};
  // These pick high for output 0 (code 1), the quoted text for output 1 (code -2) and 7.5 for
  // output 2 (code 3). The second entries for outputs 1 and 2 mix a numeric and a text label
  // within one output.
  std::vector<double> values = {1, -2, 3};
  // The fourth output is optional because the formats treat a value without a label differently:
  // the Octave function is expected to raise an error, while the others still give a result.
  if (withUnknown) {
    encodings[3] = {{0, "no"}};
    values.push_back(0.5);
  }
  std::unique_ptr<QXApproxModelImpl> model(new QXApproxModelImpl());
  model->setFunction(new Relabelled(constants(2, values), {}, encodings), nullptr, true);
  return model;
}

// Exports in two calls: the first, without a buffer, yields the size, and the second fills the
// text, which is then cut to the size reported back.
std::string exported(const QXApproxModelImpl& model, QXApproxExportedFormat format, const char* name) {
  size_t size = 0;
  QXErrorDescriptionImpl* error = nullptr;
  EXPECT_EQ(1, QXApproxModelExportTo(&model, format, name, "labels", nullptr, &size, nullptr, &error));
  std::string text(size, '\0');
  EXPECT_EQ(1, QXApproxModelExportTo(&model, format, name, "labels", &text[0], &size, nullptr, &error));
  text.resize(size);
  // The library's message is added to the test failure, and the error object is freed here because
  // the caller owns it.
  if (error) {
    char message[2048];
    size_t length = sizeof message;
    QXErrorDescriptionGetMessage(error, message, &length);
    ADD_FAILURE() << message;
    QXErrorDescriptionFree(error);
  }
  return text;
}

// Collects the words that strtod reads to their end and skips the rest. If a tool prints messages
// instead of results, the count of numbers comes out different and the comparison fails. NaN is
// read as a number too.
std::vector<double> numbers(const std::string& text) {
  std::vector<double> out;
  std::istringstream s(text);
  for (std::string word; s >> word;) {
    char* end = nullptr;
    const double v = std::strtod(word.c_str(), &end);
    if (end != word.c_str() && *end == '\0') out.push_back(v);
  }
  return out;
}

// The tolerance grows with the value: 1e-12 near 0 and about 1e-10 for 100. A NaN on either side
// fails, so tests that expect NaN compare on their own.
void expectValues(const std::vector<double>& want, const std::vector<double>& got, const std::string& what) {
  // Ends this helper on a mismatch, which keeps the loop below within both vectors.
  ASSERT_EQ(want.size(), got.size()) << what;
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(want[i], got[i], 1e-12 * (1 + std::fabs(want[i]))) << what;
}

// Gives each test a temporary directory of its own. Exported sources, scripts and built programs
// go there, and commands run from inside it, so plain file names are enough in them.
class ExportedLabels : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tt::makeTempDir("anvil-labels-");
    // A fatal failure in SetUp keeps the test body from running without a directory.
    ASSERT_FALSE(dir_.empty());
  }
  // Runs after a failed test as well, so no build results are left behind.
  void TearDown() override { tt::run("rm -rf '" + dir_ + "'"); }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  // Returns what the command printed. Several tests rely on this by expecting an empty text from a
  // build that succeeds.
  std::string inDir(const std::string& command) const { return tt::run("cd '" + dir_ + "' && " + command); }
  std::string dir_;
};

// Puts the text in double quotes and doubles those inside, so x"y becomes "x""y". The comma within
// a label then no longer splits the field.
std::string csvField(const std::string& text) {
  std::string q = "\"";
  for (char c : text) q += c == '"' ? std::string("\"\"") : std::string(1, c);
  return q + "\"";
}

TEST_F(ExportedLabels, TheProgramReadsInputLabelsAndPrintsOutputLabels) {
  const InputModel in = inputModel();
  tt::writeFile(path("in.c"), exported(*in.model, QXApproxExportedFormatC99Program, "labelled"));
  std::string csv;
  // The blank before the second field is deliberate: the program has to read a number after it.
  for (const auto& f : in.fields) csv += csvField(f[0]) + ", " + f[1] + "," + f[2] + "\n";
  // A number that is no label's number is taken as the code itself.
  csv += "green,0,2\n";
  tt::writeFile(path("in.csv"), csv);
  std::vector<double> want = in.values;
  // The codes of the extra line: green is 1, and the last field is the code 2 itself.
  double f = 0, x[] = {1, 0, 2};
  in.model->function->calc(x, 1, &f, 1, nullptr, 0, m::GradientFMajor);
  want.push_back(f);
  // Warnings are errors and strict C99 is asked for, so the exported program must compile without
  // a single message.
  const std::string compile = "gcc -std=c99 -pedantic -Wall -Werror -o ";
  EXPECT_EQ("", inDir(compile + "in in.c -lm 2>&1"));
  expectValues(want, numbers(inDir("./in in.csv")), "C99 program, input labels");
  // The argument - makes the program read standard input, and the results must be the same.
  expectValues(want, numbers(inDir("./in - < in.csv")), "C99 program, input labels from stdin");
  // An empty field is NaN for every input, labelled or not (not the unknown label's code):
  // the program prints what the model gives there.
  tt::writeFile(path("empty.csv"), ",0.3,10\nred,,10\nred,0.3,\n");
  const std::vector<double> atNaN = numbers(inDir("./in empty.csv"));
  ASSERT_EQ(atNaN.size(), 3u);
  // Line i of the file leaves field i empty. The expected point is therefore red, 0.3, 10 in
  // codes, that is 0, 0.3, 1, with NaN put at position i.
  for (int i = 0; i < 3; ++i) {
    double y = 0, x[] = {0, 0.3, 1};
    x[i] = std::nan("");
    in.model->function->calc(x, 1, &y, 1, nullptr, 0, m::GradientFMajor);
    // Whether both are NaN is compared first, because EXPECT_NEAR fails on NaN even when both
    // sides agree.
    EXPECT_EQ(std::isnan(y), std::isnan(atNaN[static_cast<std::size_t>(i)])) << i;
    if (!std::isnan(y)) {
      EXPECT_NEAR(y, atNaN[static_cast<std::size_t>(i)], 1e-12 * (1 + std::fabs(y))) << i;
    }
  }

  tt::writeFile(path("out.c"), exported(*outputModel(true), QXApproxExportedFormatC99Program, "labelled"));
  EXPECT_EQ("", inDir(compile + "out out.c -lm 2>&1"));
  // The second line is empty and must come out as an empty line, which keeps the output lines in
  // step with the input lines.
  tt::writeFile(path("two.csv"), "1,2\n\n");
  // The fourth output, 0.5, has no label and prints as a single blank after the comma.
  EXPECT_EQ("high,\"it's \"\"x\"\", ok\",7.5, \n\n", inDir("./out two.csv"));
  // With -d the derivatives follow the outputs: 4 outputs times 2 inputs make eight numbers, each
  // 0 because the model is constant.
  EXPECT_EQ("high,\"it's \"\"x\"\", ok\",7.5, ,0,0,0,0,0,0,0,0\n\n", inDir("./out -d two.csv"));
  // One output: a value that is no code prints an empty quoted field.
  std::unique_ptr<QXApproxModelImpl> single(new QXApproxModelImpl());
  single->setFunction(new Relabelled(constants(1, {0.5}), {}, {{0, {{0, "no"}}}}), nullptr, true);
  tt::writeFile(path("one.c"), exported(*single, QXApproxExportedFormatC99Program, "labelled"));
  EXPECT_EQ("", inDir(compile + "one one.c -lm 2>&1"));
  // One input and one output, fed through a pipe.
  EXPECT_EQ("\"\"\n", inDir("echo 1 | ./one -"));
}

TEST_F(ExportedLabels, TheOctaveFunctionTakesAndGivesLabels) {
  if (!tt::haveTool("octave-cli")) GTEST_SKIP() << "octave-cli is not installed";
  const InputModel in = inputModel();
  // Octave finds a function by its file name, so each file is named after the function exported
  // into it.
  tt::writeFile(path("labelled.m"), exported(*in.model, QXApproxExportedFormatOctave, "labelled"));
  tt::writeFile(path("outlabels.m"), exported(*outputModel(false), QXApproxExportedFormatOctave, "outlabels"));
  tt::writeFile(path("withunknown.m"), exported(*outputModel(true), QXApproxExportedFormatOctave, "withunknown"));
  // Here a column is a point, unlike the CSV files, where a point is a line. The same three points
  // are passed first as labels in a cell array and then as codes in a plain matrix. The remaining
  // lines print 1 when a check holds: one for the decoded outputs and one for the error raised by
  // an output value that has no label.
  tt::writeFile(path("check_labels.m"),
                "X = {'red', 'it''s \"blue\", ok', 'purple'; 0.3, -0.5, 1.25; 10, 20, 20};\n"
                "printf('%.17g\\n', labelled(X));\n"
                "printf('%.17g\\n', labelled([0, 2, 3; 0.3, -0.5, 1.25; 1, 2, 2]));\n"
                "y = outlabels([1; 2]);\n"
                "printf('%d\\n', iscell(y) && strcmp(y{1}, 'high') && strcmp(y{2}, 'it''s \"x\", ok') && "
                "y{3} == 7.5);\n"
                "try\n  withunknown([1; 2]);\n  printf('0\\n');\ncatch\n  printf('1\\n');\nend\n");
  // The library's values are expected twice, once for the labels and once for the codes, followed
  // by the two check results.
  std::vector<double> want = in.values;
  want.insert(want.end(), in.values.begin(), in.values.end());
  want.push_back(1);
  want.push_back(1);
  expectValues(want, numbers(inDir("octave-cli --no-gui --quiet check_labels.m 2>&1")), "Octave");
}

TEST_F(ExportedLabels, TheMexFunctionTakesAndGivesCellArrays) {
  if (!tt::haveTool("mkoctfile") || !tt::haveTool("octave-cli")) GTEST_SKIP() << "mkoctfile is not installed";
  const InputModel in = inputModel();
  tt::writeFile(path("labmex.c"), exported(*in.model, QXApproxExportedFormatMexSource, "labmex"));
  tt::writeFile(path("outmex.c"), exported(*outputModel(true), QXApproxExportedFormatMexSource, "outmex"));
  // The log is printed just when one of the builds fails, so an empty text means that both
  // succeeded.
  ASSERT_EQ("", inDir("mkoctfile --mex labmex.c >mex.log 2>&1 && mkoctfile --mex outmex.c >>mex.log 2>&1 || cat "
                      "mex.log"));
  // The helper refused() calls a function that must fail and prints 1 if the message, with the
  // function's name in front, is the expected one. The last call passes two points at once, so the
  // cell array must be 4 by 2, and the output without a label is returned as the number 0.5 and
  // not as an error.
  tt::writeFile(path("check_labels.m"),
                "X = {'red', 'it''s \"blue\", ok', 'purple'; 0.3, -0.5, 1.25; 10, 20, 20};\n"
                "printf('%.17g\\n', labmex(X));\n"
                "printf('%.17g\\n', labmex([0, 2, 3; 0.3, -0.5, 1.25; 1, 2, 2]));\n"
                // A number that is no label's number takes the unknown-label code (3).
                "printf('%d\\n', labmex({'green'; 0; 15}) == labmex([1; 0; 3]));\n"
                "function refused(f, text)\n  try\n    f();\n    printf('0\\n');\n  catch err\n"
                "    printf('%d\\n', strcmp(err.message, ['labmex: ' text]));\n  end\nend\n"
                // A number for an input of text labels: the message says the input takes a label.
                "refused(@() labmex({1; 0; 10}), 'invalid value of categorical input 1: the input takes one of its "
                "labels (texts)');\n"
                // A second argument is not silently ignored.
                "refused(@() labmex(X, [1; 2]), 'expecting one argument, the input matrix');\n"
                "refused(@() labmex({'red'; 'a'; 10}), 'invalid non-numeric value of continuous input 2');\n"
                "refused(@() labmex({'red'; [1 2]; 10}), 'expecting input matrix');\n"
                "refused(@() labmex({'red'; {}; 10}), 'expecting input matrix');\n"
                "[y, g] = outmex([1 0; 2 0]);\n"
                "printf('%d\\n', iscell(y) && isequal(size(y), [4 2]) && strcmp(y{1, 2}, 'high') && "
                "strcmp(y{2, 1}, 'it''s \"x\", ok') && y{3, 2} == 7.5 && y{4, 1} == 0.5 && iscell(g));\n");
  std::vector<double> want = in.values;
  want.insert(want.end(), in.values.begin(), in.values.end());
  // One check for the unknown number, five refused calls and one for the output cells.
  want.insert(want.end(), 7, 1.0);
  expectValues(want, numbers(inDir("octave-cli --no-gui --quiet check_labels.m 2>&1")), "MEX");
}

TEST_F(ExportedLabels, TheCSharpClassEncodesAndDecodes) {
  if (!tt::haveTool("mcs") || !tt::haveTool("mono")) GTEST_SKIP() << "mono is not installed";
  const InputModel in = inputModel();
  tt::writeFile(path("in.cs"), exported(*in.model, QXApproxExportedFormatCSharpSource, "Labels.In"));
  tt::writeFile(path("out.cs"), exported(*outputModel(true), QXApproxExportedFormatCSharpSource, "Labels.Out"));
  // The points mix strings, integers and doubles on purpose: the label 20 is given once as text
  // and once as a double. Numbers are printed in the round-trip format of the invariant culture,
  // so that they can be read back exactly whatever the locale.
  tt::writeFile(path("main.cs"),
                "using System;\nusing System.Globalization;\nclass Program {\n"
                "  static void P(double v) { Console.WriteLine(v.ToString(\"R\", CultureInfo.InvariantCulture)); }\n"
                "  static void Main() {\n"
                "    object[][] points = { new object[] {\"red\", 0.3, 10}, new object[] {\"it's \\\"blue\\\", ok\", "
                "-0.5, \"20\"}, new object[] {\"purple\", 1.25, 20.0} };\n"
                "    foreach (object[] x in points) P(((double[])Labels.In.Calc(x))[0]);\n"
                "    foreach (object[] x in points) { double[] F = new double[1]; Labels.In.Evaluate(x, F, null, "
                "null, null); P(F[0]); }\n"
                "    double[] e = Labels.In.EncodeX(new object[] {\"green\", null, 15});\n"
                "    P(e[0]); P(e[1]); P(e[2]);\n"
                "    object[] y = Labels.Out.Calc(new double[] {1.0, 2.0});\n"
                "    P((string)y[0] == \"high\" && (string)y[1] == \"it's \\\"x\\\", ok\" && (double)y[2] == 7.5 && "
                "(double)y[3] == 0.5 ? 1 : 0);\n"
                "    try { Labels.In.Calc(new object[2]); P(0); } catch (ArgumentException) { P(1); }\n"
                "  }\n}\n");
  std::vector<double> want = in.values;
  want.insert(want.end(), in.values.begin(), in.values.end());
  // EncodeX gives 1 for green, NaN for null and 15 unchanged, since 15 is no label and is taken as
  // a code; the MEX function uses the unknown-label code there instead. The two closing ones stand
  // for the decoded outputs and for the exception on an array of the wrong length.
  want.insert(want.end(), {1, std::nan(""), 15, 1, 1});
  // Warnings count as errors. If the build or the run fails, the log is printed instead, and the
  // size check below then stops the test.
  const std::vector<double> got = numbers(
      inDir("mcs -warnaserror+ -out:main.exe main.cs in.cs out.cs >mcs.log 2>&1 && mono main.exe || cat mcs.log"));
  ASSERT_EQ(want.size(), got.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    // NaN needs a check of its own, which is why expectValues() is not used here.
    if (std::isnan(want[i]))
      EXPECT_TRUE(std::isnan(got[i])) << i;
    else
      EXPECT_NEAR(want[i], got[i], 1e-12 * (1 + std::fabs(want[i]))) << i;
  }
}

TEST_F(ExportedLabels, TheExcelSourceWithLabelsCompilesForWindows) {
  // The library is cross-compiled and its export table inspected; it is not run.
  if (!tt::haveTool("x86_64-w64-mingw32-gcc")) GTEST_SKIP() << "mingw is not installed";
  const InputModel in = inputModel();
  tt::writeFile(path("xin.c"), exported(*in.model, QXApproxExportedFormatExcelDllSource, "xin"));
  tt::writeFile(path("xout.c"), exported(*outputModel(true), QXApproxExportedFormatExcelDllSource, "xout"));
  for (const char* name : {"xin", "xout"}) {
    const std::string dll = std::string(name) + ".dll";
    // The filters drop two known sorts of message and keep any other line that holds an error or a
    // warning, so an empty text is the passing result.
    EXPECT_EQ("", inDir(std::string("x86_64-w64-mingw32-gcc -std=c99 -Wall -D_MSC_VER=1900 -D_MSC_EXTENSIONS "
                                    "-Wno-unknown-pragmas -shared -o ") +
                        dll + " " + name +
                        ".c -loleaut32 2>&1 | grep -v -e 'missing terminating' -e 'panic' | grep -E 'error|warning'"));
    // Each model must export five functions: the plain name and four with a suffix. The search
    // text begins with the bracket before the name and ends with the line break, so xin is not
    // found by way of xinGrad.
    const std::string table = inDir("x86_64-w64-mingw32-objdump -p " + dll);
    for (const char* suffix : {"", "Grad", "AE", "GradAE", "Info"})
      EXPECT_NE(std::string::npos, table.find("] " + std::string(name) + suffix + "\n")) << name << suffix;
  }
}

// Looks for characteristic pieces of the label code in the exported text. It needs no installed
// tool, so it still checks the formats on machines where the tests that run the code are skipped.
TEST(ExportedLabelTexts, EachFormatCarriesItsLabelCode) {
  const InputModel in = inputModel();
  const std::unique_ptr<QXApproxModelImpl> out = outputModel(true);
  // The table holds plain pointers to the models, so in and out must stay alive until the loop is
  // done.
  const struct {
    const QXApproxModelImpl* model;
    QXApproxExportedFormat format;
    const char* name;
    const char* text;
  } cases[] = {
      {in.model.get(), QXApproxExportedFormatOctave, "f",
       "function output = f(input, varargin)\n  % Setting categorical inputs and/or outputs\n"
       "  assert(size(input,1) == 3);\n  if iscell(input)\n"},
      {in.model.get(), QXApproxExportedFormatOctave, "f",
       "    input = cell2mat(input);\n  end\n  output = _f(input, varargin{:});\nend\n\n"},
      {out.get(), QXApproxExportedFormatOctave, "f",
       "  [known_values, idx] = ismember(output(1,:), [0., 1.]);\n"
       "  cell_output(1,known_values) = {'low', 'high'} (idx(known_values));\n"},
      {in.model.get(), QXApproxExportedFormatC99Program, "f", "      char label[512];\n"},
      {in.model.get(), QXApproxExportedFormatC99Program, "f",
       "              x[2] = 3.; // Unknown label\n            } else if (x[2] == 10.) {\n"},
      {in.model.get(), QXApproxExportedFormatMexSource, "f",
       "        mexErrMsgTxt(\"invalid value of categorical input 1: the input takes one of its labels (texts)\");\n"},
      {out.get(), QXApproxExportedFormatMexSource, "f", "mxCreateString(\"it\\'s \\\"x\\\", ok\"));\n"},
      {in.model.get(), QXApproxExportedFormatExcelDllSource, "xl",
       "static HRESULT _xlDecodeLabelInput2(BSTR label, double* value) {\n"},
      {out.get(), QXApproxExportedFormatExcelDllSource, "xl",
       "static HRESULT _xlWriteMultibyteLabel(LPCSTR multibyteLabel, VARIANT* pout) {\n"},
      {in.model.get(), QXApproxExportedFormatCSharpSource, "N.C",
       "    public static double[] Calc(object[] Xo) {\n      ValidateInputArgument<object>(Xo);\n"
       "      double[] X = EncodeX(Xo);\n"},
      {out.get(), QXApproxExportedFormatCSharpSource, "N.C", "    public static object[] Calc(double[] X) {\n"},
  };
  // The format and the wanted piece are printed on failure, since several rows share a format.
  for (const auto& c : cases)
    EXPECT_NE(std::string::npos, exported(*c.model, c.format, c.name).find(c.text)) << c.format << ": " << c.text;
}

TEST(ExportedLabelTexts, AnOctaveNameLeavesRoomForTheModelFunctionBehindTheWrapper) {
  const InputModel in = inputModel();
  // With labels the exported file holds a wrapper under the given name and the model's function
  // under the same name with an underscore in front. A name of 62 characters thus makes one of 63,
  // while 63 would make 64 and is refused.
  const std::string name62(62, 'a'), name63(63, 'a');
  EXPECT_NE(std::string::npos, exported(*in.model, QXApproxExportedFormatOctave, name62.c_str()).find("_" + name62));
  size_t size = 0;
  QXErrorDescriptionImpl* error = nullptr;
  // The name is refused already at the size query, before any buffer is given.
  EXPECT_EQ(0, QXApproxModelExportTo(in.model.get(), QXApproxExportedFormatOctave, name63.c_str(), nullptr, nullptr,
                                     &size, nullptr, &error));
  ASSERT_NE(nullptr, error);
  char message[512];
  // Goes in as the capacity of the buffer.
  size_t length = sizeof message;
  QXErrorDescriptionGetMessage(error, message, &length);
  EXPECT_EQ("The \"Octave\" model name \"" + name63 + "\" is invalid:\n- it is longer than 62 characters",
            std::string(message));
  QXErrorDescriptionFree(error);
}

}  // namespace
