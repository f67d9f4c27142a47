// Code of the inputs-encoding wrapper: the texts it hands to the writers, and generated
// C, Octave and C# run by the real tools (as child processes) against the library.

#include "tarn/codegen/RecordingCSharpGenerator.h"
#include "tarn/codegen/RecordingWriters.h"
#include "tarn/common/layers/TestVectors.h"
#include "tarn/common/input/GeneratedCodeChecks.h"
#include "tarn/common/input/EncodingTestSupport.h"
#include "tarn/common/input/InputsEncodingWrapper.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qv {
namespace k4core {
namespace model {
namespace {

using namespace testing;
using IEW = InputsEncodingWrapper;
using Set = IEW::InputsEncodingParameters;
namespace ex = ::qv::toolbox::exception;

// Raw value of one category in the target table further down. A NaN input finds it because the
// library's comparisons count NaN as equal to NaN.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The width must equal the sum of the columns that the sets produce, or the wrapper's constructor
// throws. With prepare false the wrapper keeps the table rows in the order given and searches them
// one by one.
std::unique_ptr<SomeFunction> encoded(const IEW::Parameters& sets, int64_t encodedWidth, bool prepare = true) {
  return std::unique_ptr<SomeFunction>(
      IEW::create(std::make_shared<LinearCodedModel>(encodedWidth, 0.5), sets, prepare));
}

// Input 0 coded by dummy columns of 3 categories (30 without one), input 1 plain.
std::unique_ptr<SomeFunction> dummyAndPlain() {
  // Each mapping row is the raw value followed by its codes: 30 gives (0, 0), 10 gives (1, 0) and
  // 20 gives (0, 1). Two code columns and the plain input make the encoded width of 3.
  return encoded({makeSet({0}, Encoding::Dummy, mat(3, 3, {30, 0, 0, 10, 1, 0, 20, 0, 1})),
                  makeSet({1}, Encoding::None, linalg::Matrix())},
                 3);
}

// Pins the generated method body character by character, so any change in the exporter's wording
// or indentation has to be repeated here.
TEST(InputsEncodingExport, CSharpTextIsExact) {
  const auto f = dummyAndPlain();
  RecordingCSharpGenerator cs("Encoded");
  dynamic_cast<const AlienableFunction&>(*f).exportModel(cs);
  ASSERT_EQ(1u, cs.nested.size());
  EXPECT_EQ("EncodedInputsModel", cs.nested[0]->className());
  ASSERT_EQ(2u, cs.methods.size());
  // The prepared table holds one position per category, yet the exported one is 3x2: the exporter
  // writes the dummy columns out again.
  EXPECT_NE(std::string::npos,
            cs.transcript().find("matrix mappingIn0 3x1 0 scope 1\nmatrix mappingOut0 3x2 0 scope 1\n"))
      << cs.transcript();
  // The rows are exported sorted as 10, 20, 30. For X[0] = 20 the loop tries row 1 and moves left
  // to 1, tries row 2 and moves right to 2, and ends with found = 1, whose codes are (0, 1). The
  // derivative by the categorical input is NaN, and that by input 1 comes from encoded column 2.
  EXPECT_EQ(
      "int left, right, found = 0;\n"
      "bool validInput = true;\n"
      "double[] encodedX = new double[3];\n"
      "double[][] dFdXe = null;\n"
      "if(dFdX != null) {\n"
      "  dFdXe = new double[2][];\n"
      "  BLASX.initialize(3, dFdXe, 0.0);\n"
      "}\n"
      "\n"
      "/* find value for dummy encoding */\n"
      "/* matrix mappingIn0 */\n"
      "/* matrix mappingOut0 */\n"
      "for(left = 0, right = 3; validInput && (found = (left + right) / 2) > left;) {\n"
      "  if (X[0] < mappingIn0[found][0]) {\n"
      "    right = found;\n"
      "  } else {\n"
      "    left = found;\n"
      "  }\n"
      "}\n"
      "if (validInput && X[0] == mappingIn0[found][0]) {\n"
      "  encodedX[0] = mappingOut0[found][0];\n"
      "  encodedX[1] = mappingOut0[found][1];\n"
      "} else {\n"
      "  validInput = false;\n"
      "}\n"
      "encodedX[2] = X[1];\n"
      "\n"
      "if (!validInput || !EncodedInputsModel.Calc(encodedX, F, dFdXe)) {\n"
      "  return false;\n"
      "}\n"
      "\n"
      "if (dFdX != null) {\n"
      "  dFdX[0] = new double[2];\n"
      "  dFdX[0][0] = Double.NaN;\n"
      "  dFdX[0][1] = dFdXe[0][2];\n"
      "  dFdX[1] = new double[2];\n"
      "  dFdX[1][0] = Double.NaN;\n"
      "  dFdX[1][1] = dFdXe[1][2];\n"
      "}\n"
      "\n"
      "return true;\n",
      cs.methods[0].body);
  // The second method encodes in the same way but hands the point to the nested model's CalcAE.
  EXPECT_NE(std::string::npos, cs.methods[1].body.find("!EncodedInputsModel.CalcAE(encodedX, F, dFdXe)"));
  RecordingCSharpGenerator other;
  // A language code that the exporter does not handle must raise an exception rather than yield an
  // empty method.
  other.languageCode = 2;
  EXPECT_THROW(dynamic_cast<const AlienableFunction&>(*f).exportModel(other), ex::NotImplementedException);
}

TEST(InputsEncodingExport, OctaveTextIsExact) {
  // Two variables coded together: the search nests a conditional, ismember compares rows.
  const auto f = encoded({makeSet({2, 0}, Encoding::Ordinal, mat(3, 4, {1, 5, 0, 2, 1, 7, 1, 3, 2, 5, 2, 4})),
                          makeSet({1}, Encoding::None, linalg::Matrix())},
                         3);
  // The second argument selects the language: 1 gives Octave text here, 2 gives C below.
  RecordingHRFWriter octave("encoded", 1);
  f->writeHRF(octave);
  EXPECT_EQ("Categorical inputs encoder", octave.description);
  // Octave counts from 1, so variables {2, 0} are read as rows 3 and 1 of the input. Points are
  // columns there, hence the transposes around ismember. An unknown pair does not stop the run:
  // its encoded rows 1:2 become NaN.
  EXPECT_EQ(
      "  assert(size(input,1) == 3);\n"
      "  encodedInput = zeros(3, size(input,2));\n"
      "\n"
      "  \n"
      "  [found, idx] = ismember(input([3,1,],:)', mappingIn0, \"rows\");\n"
      "  encodedInput(1:2,found) = mappingOut0(idx(found),:)';\n"
      "  encodedInput(1:2,~found) = nan;\n"
      "  \n"
      "  encodedInput(3:3,:) = input([2,],:);\n"
      "  output = encoded(encodedInput, varargin{:});\n",
      octave.body);
  RecordingHRFWriter c("encoded", 2);
  f->writeHRF(c);
  // The second variable decides only when the first ties: the point X[2] = 1, X[0] = 7 against the
  // row (1, 5) compares 7 < 5 and so moves the left end up.
  EXPECT_NE(std::string::npos,
            c.body.find("    if ((X[incX*2] == mappingIn0[found][0]) ? (X[incX*0] < mappingIn0[found][1]) : "
                        "(X[incX*2] < mappingIn0[found][0])) {\n"))
      << c.body;
  // No sets: the inner model's routine itself.
  const std::unique_ptr<SomeFunction> none(IEW::create(std::make_shared<LinearCodedModel>(0, 0.5), {}, true));
  RecordingHRFWriter plain("encoded", 1);
  none->writeHRF(plain);
  EXPECT_EQ("linear test model", plain.description);
  RecordingHRFWriter other("encoded", 9);
  EXPECT_THROW(f->writeHRF(other), ex::NotImplementedException);
}

// The models shared by the probe check and the three tool tests. Each must be an encoding wrapper,
// since probes casts to that class to read the tables.
std::vector<std::unique_ptr<SomeFunction>> exportedEncodings() {
  std::vector<std::unique_ptr<SomeFunction>> models;
  models.push_back(dummyAndPlain());
  // Given form, exported through its prepared tables.
  models.push_back(encoded({makeSet({0}, Encoding::Dummy, mat(3, 3, {30, 0, 0, 10, 1, 0, 20, 0, 1})),
                            makeSet({1}, Encoding::None, linalg::Matrix())},
                           3, false));
  // Table columns follow the order of the variables, so the first raw column belongs to input 2
  // and the second to input 0.
  models.push_back(encoded({makeSet({2, 0}, Encoding::Ordinal, mat(3, 4, {1, 5, 0, 2, 1, 7, 1, 3, 2, 5, 2, 4})),
                            makeSet({1}, Encoding::None, linalg::Matrix())},
                           3));
  // A NaN category and target codes of two columns.
  models.push_back(encoded({makeSet({1}, Encoding::Target, mat(3, 3, {kNaN, 0.5, -1, 2, 0.25, 3, 4, 1, 1})),
                            makeSet({0, 2}, Encoding::None, linalg::Matrix())},
                           4));
  return models;
}

// Points whose categorical sets take each known category in turn and, every few points,
// an unknown one; plain inputs vary.
std::vector<std::vector<double>> probes(const SomeFunction& f) {
  // A reference cast, so a model of another class ends the test with std::bad_cast.
  const IEW& w = dynamic_cast<const IEW&>(f);
  std::vector<std::vector<double>> points;
  for (int p = 0; p < 12; ++p) {
    std::vector<double> x(static_cast<std::size_t>(f.sizeX()));
    // Values differ by point and by input, so a plain column taken from the wrong place changes
    // the result.
    for (std::size_t j = 0; j < x.size(); ++j) x[j] = std::sin(0.7 * p + 1.3 * static_cast<double>(j));
    for (std::size_t k = 0; k < w.parameters().size(); ++k) {
      const Set& set = w.parameters()[k];
      if (set.passesThrough()) continue;
      // One step more than the table has rows: with 3 rows the points 3, 7 and 11 of set 0 get the
      // unknown values 99, 100 and so on, and the other nine take known rows. Adding k keeps
      // several categorical sets out of step.
      const int64_t row = (p + static_cast<int64_t>(k)) % (set.mapping.rows + 1);
      for (int64_t v = 0; v < set.variables.size; ++v)
        x[static_cast<std::size_t>(set.variables[v])] = row < set.mapping.rows ? set.mapping(row, v) : 99.0 + v;
    }
    points.push_back(x);
  }
  return points;
}

TEST(InputsEncodingExport, ProbesMeetKnownAndUnknownCategories) {
  for (const auto& f : exportedEncodings()) {
    int known = 0, unknown = 0;
    // No value or gradient buffers are passed; only the returned flag is counted.
    for (const auto& x : probes(*f)) (f->calc(x.data(), 1, nullptr, 1, nullptr, 0, GradientFMajor) ? known : unknown)++;
    // Guards the tool tests below: without both kinds of points they would compare only one branch
    // of the generated code.
    EXPECT_GT(known, 1);
    EXPECT_GT(unknown, 1);
  }
}

TEST(InputsEncodingExport, GeneratedCComputesLikeTheLibrary) {
  // The skip leaves the test body at once, so a machine without the compiler reports a skip and
  // not a failure.
  if (!haveTool("cc")) GTEST_SKIP() << "cc is not installed; the generated C is not compiled";
  for (const auto& f : exportedEncodings()) checkGeneratedC(*f, probes(*f));
}

TEST(InputsEncodingExport, GeneratedOctaveComputesLikeTheLibrary) {
  if (!haveTool("octave-cli")) GTEST_SKIP() << "octave-cli is not installed; the generated Octave code is not run";
  for (const auto& f : exportedEncodings()) checkGeneratedOctave(*f, probes(*f));
}

TEST(InputsEncodingExport, GeneratedCSharpComputesLikeTheLibrary) {
  // Both are needed: one compiles the generated class, the other runs it.
  if (!haveTool("mcs") || !haveTool("mono"))
    GTEST_SKIP() << "mcs or mono is not installed; the generated C# is not compiled";
  for (const auto& f : exportedEncodings()) checkGeneratedCSharp(*f, probes(*f));
}

}  // namespace
}  // namespace model
}  // namespace k4core
}  // namespace qv
