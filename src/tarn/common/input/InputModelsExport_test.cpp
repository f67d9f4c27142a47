// Code of the projected-input function, the discrete-classes function and the table model
// over categorical inputs: the texts they hand to the writers, and generated C, Octave and
// C# run by the real tools (as child processes) against the library's values.

#include "core/RawIO.h"
#include "tarn/codegen/C99Export.h"
#include "tarn/codegen/CCodeTemplates.h"
#include "tarn/codegen/CSharpCodeGenerator.h"
#include "tarn/codegen/ExternalToolTestSupport.h"
#include "tarn/codegen/HRFWriter.h"
#include "tarn/codegen/Literals.h"
#include "tarn/codegen/MultifileProject.h"
#include "tarn/codegen/OctaveCodeWriter.h"
#include "tarn/codegen/RecordingCSharpGenerator.h"
#include "tarn/codegen/RecordingWriters.h"
#include "tarn/codegen/StandardMethods.h"
#include "tarn/common/layers/FakeModels.h"
#include "tarn/common/layers/TestVectors.h"
#include "tarn/common/input/DiscreteClassesFunction.h"
#include "tarn/common/input/DiscreteClassesOnlyFunction.h"
#include "tarn/common/input/GeneratedCodeChecks.h"
#include "tarn/common/input/ProjectedInputFunction.h"
#include "tarn/model/ObjectHeader.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <sstream>

namespace qv {
namespace k4core {
namespace model {
namespace {

namespace ex = ::qv::toolbox::exception;
using testing::haveTool;
using testing::ivec;
using testing::mat;
using testing::run;
using testing::writeFile;
using DCF = DiscreteClassesFunction;
using DCO = DiscreteClassesOnlyFunction;

// NaN equals nothing, itself included, so a signature holding it cannot be matched by plain
// comparison.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

using CodedLinear = testing::LinearCodedModel;

std::unique_ptr<SomeFunction> projected(const linalg::Matrix& P, double c = 0.5) {
  // The inner model takes one input per row of P and the result one per column, so projection(2,
  // 5) gives a function of five inputs around a model of two.
  return std::unique_ptr<SomeFunction>(ProjectedInputFunction::create(P, new CodedLinear(P.rows, c), 0.0));
}

// A projection of n rows and m columns with distinct entries.
linalg::Matrix projection(int64_t n, int64_t m) {
  linalg::Matrix P(n, m);
  // P(0, 0) is cos 1.3 = 0.267, P(0, 1) is cos 2.0 = -0.416 and P(1, 0) is cos 2.6 = -0.857, so
  // generated code that swaps rows and columns computes visibly different values.
  for (int64_t i = 0; i < n; ++i)
    for (int64_t j = 0; j < m; ++j) P(i, j) = std::cos(1.3 * static_cast<double>(i + 1) + 0.7 * static_cast<double>(j));
  return P;
}

// The recording writers keep the text they are handed, so this test needs no external tool. The
// writer's second argument picks the form: 1 gives Octave, 2 the top C routine, 3 a nested one,
// and 7 is refused.
TEST(InputModelsExport, ProjectedRoutineTexts) {
  const auto f = projected(projection(2, 5));
  testing::RecordingHRFWriter octave("rotated", 1);
  f->writeHRF(octave);
  EXPECT_EQ("rotates input vector", octave.description);
  EXPECT_EQ("  assert(size(input,1) == 5);\n  output = rotated(inputProjection * input, varargin{:});\n", octave.body);

  // n is the number of rows, which is the inner model's input count, and m the number of columns,
  // the outer one. The two flags tell which form of the generated loops is expected for that
  // shape.
  struct Case {
    int64_t n, m;
    bool declaresJ, usesDot;
  };
  for (const Case c : {Case{3, 4, false, false}, Case{2, 5, true, false}, Case{6, 2, true, true}}) {
    // A fresh writer for each case keeps text of an earlier shape from satisfying or spoiling the
    // searches.
    testing::RecordingHRFWriter writer("rotated", 2);
    projected(projection(c.n, c.m))->writeHRF(writer);
    EXPECT_EQ(c.declaresJ, writer.body.find("  int j;\n") != std::string::npos) << c.n << "x" << c.m;
    EXPECT_EQ(c.usesDot, writer.body.find("_ddot(" + std::to_string(c.n) + ", projectedGradF+0 * nextProjectedDF") !=
                             std::string::npos)
        << writer.body;
    // The derivative by outer input 1 sums over the rows of the projection, so the call starts at
    // inputProjection[0]+1 and steps by m: for the 6x2 case it takes six entries, two apart.
    if (c.usesDot) {
      EXPECT_NE(std::string::npos, writer.body.find("inputProjection[0]+1, " + std::to_string(c.m) + ")"))
          << writer.body;
    }
    EXPECT_NE(std::string::npos, writer.body.find("_estimateError")) << "a top routine without error prediction";
    EXPECT_NE(std::string::npos, writer.transcript().find("matrix inputProjection " + std::to_string(c.n) + "x" +
                                                          std::to_string(c.m) + " flags 0"));
  }
  // Same function as in the Octave check, but written as a nested routine, where the error
  // estimate must not appear.
  testing::RecordingHRFWriter nested("rotated", 3);
  f->writeHRF(nested);
  EXPECT_EQ(std::string::npos, nested.body.find("_estimateError"));
  testing::RecordingHRFWriter other("rotated", 7);
  EXPECT_THROW(f->writeHRF(other), ex::NotImplementedException);

  testing::RecordingCSharpGenerator cs;
  // The helper returns the base type, so the export interface is reached by a cast; the reference
  // form throws if the function does not have it.
  dynamic_cast<const AlienableFunction&>(*f).exportModel(cs);
  // Fatal on a mismatch, because the lines below index both recorded methods.
  ASSERT_EQ(2u, cs.methods.size());
  // The nested class's result is tested, so a failed inner evaluation is noticed before its
  // gradient is used.
  EXPECT_NE(std::string::npos, cs.methods[0].body.find("if (!RotKernel.Calc(Z, F, dFdZ)) {\n"));
  EXPECT_EQ("return false;\n", cs.methods[1].body);
  testing::RecordingCSharpGenerator other2;
  // The generator above was accepted with its default language code, so changing the code alone
  // must cause the refusal. The message is compared as well as the type.
  other2.languageCode = 3;
  try {
    dynamic_cast<const AlienableFunction&>(*f).exportModel(other2);
    ADD_FAILURE();
  } catch (const ex::NotImplementedException& e) {
    EXPECT_STREQ("The model supports export to C# only.", e.what());
  }
  const std::unique_ptr<SomeFunction> opaque(
      ProjectedInputFunction::create(projection(3, 2), new testing::FakeModel<0>, 0));
  // The generator is the one that already worked, so here the exception comes from an inner model
  // that cannot be exported.
  EXPECT_THROW(dynamic_cast<const ProjectedInputFunction&>(*opaque).exportModel(cs), ex::NotImplementedException);
}

TEST(InputModelsExport, DiscreteClassesRoutineTexts) {
  // Variable inputs 0, 1 and 3 (input 2 categorical): one gradient move, from 2 to 3.
  const DCF::Models models = {std::make_shared<CodedLinear>(3, 1), std::make_shared<CodedLinear>(3, 2)};
  // Input 2 selects the class, value 0 the first model and value 1 the second. Each model sees
  // only the other three inputs, hence its size of 3 in a function of four.
  const std::unique_ptr<DCF> f(DCF::create(DCF::VariableInputsOnly, ivec({2}), mat(2, 1, {0, 1}), models));
  testing::RecordingHRFWriter c("select", 2);
  f->writeHRF(c);
  EXPECT_EQ("Categoria selector", c.description);
  // The class model fills gradient columns 0, 1 and 2 for inputs 0, 1 and 3. Column 2 therefore
  // has to be copied to column 3 before it is overwritten with NaN for the categorical input.
  EXPECT_NE(std::string::npos, c.body.find("      gradF[0*nextDF+3*nextDX] = gradF[0*nextDF+2*nextDX];\n")) << c.body;
  // Input 1 already sits in its own column, so a copy for it would be a needless self-assignment.
  EXPECT_EQ(std::string::npos, c.body.find("gradF[0*nextDF+1*nextDX] = gradF")) << c.body;
  EXPECT_NE(std::string::npos, c.body.find("    if (X[incX*2] < pooled_signature[found][0]) {\n")) << c.body;
  // Output 1 is looked for, so that a fill covering only the first output does not pass.
  EXPECT_NE(std::string::npos, c.body.find("      gradF[1*nextDF+2*nextDX] = nan;\n")) << c.body;
  testing::RecordingHRFWriter o("select", 1);
  f->writeHRF(o);
  // Octave counts from 1: categorical input 2 is written as 3, and the variable inputs 0, 1 and 3
  // as 1, 2 and 4.
  EXPECT_NE(std::string::npos, o.body.find("ismember(input([3,],:)', pooled_signature);\n")) << o.body;
  EXPECT_NE(std::string::npos, o.body.find("approximator{dc_idx(i)+1}(input([1,2,4,],i), varargin{:});")) << o.body;

  testing::RecordingCSharpGenerator cs;
  dynamic_cast<const AlienableFunction&>(*f).exportModel(cs);
  ASSERT_EQ(2u, cs.methods.size());
  EXPECT_NE(std::string::npos, cs.methods[0].body.find("double[] Z = new double[3] { X[0], X[1], X[3] };\n"));
  // The second recorded method goes through CalcAE, while the first one evaluates the model.
  EXPECT_NE(std::string::npos, cs.methods[1].body.find("res = DiscreteModel1.CalcAE(Z, F, dFdZ);\n"));
  // Two classes of equal bytes share one nested class.
  const DCF::Models same = {std::make_shared<CodedLinear>(3, 1), std::make_shared<CodedLinear>(3, 1)};
  // The signatures 0 and 1 still differ, so there are two classes to select between although their
  // models are alike.
  const std::unique_ptr<DCF> twins(DCF::create(DCF::VariableInputsOnly, ivec({2}), mat(2, 1, {0, 1}), same));
  MemoryMultifileProject project;
  const unsigned long long h = codegen::CSharpRootCodeGenerator::generate(*twins, "Twins", project, 0, 0);
  // The project entry is closed with the handle from generate before its text is read back.
  project.close(h);
  const std::string& text = project.file(h).text;
  EXPECT_NE(std::string::npos, text.find("class DiscreteModel0 ")) << text;
  EXPECT_EQ(std::string::npos, text.find("class DiscreteModel1 ")) << text;
  // Checked apart from the class itself: a call left pointing at the dropped class would not
  // compile.
  EXPECT_EQ(std::string::npos, text.find("DiscreteModel1.Calc")) << text;
}

TEST(InputModelsExport, TableModelTextsAreExact) {
  // Two table rows, (0, 1) with value 5 and (2, NaN) with value 6. No model is involved, so the
  // whole routine text can be compared.
  const std::unique_ptr<DCO> f(DCO::create(mat(2, 2, {0, 1, 2, kNaN}), mat(2, 1, {5, 6}), linalg::IndexVector(),
                                           linalg::IndexVector(), nullptr));
  testing::RecordingHRFWriter octave("table", 1);
  f->writeHRF(octave);
  EXPECT_EQ(
      "  assert(size(input,1) == 2);\n"
      "  \n"
      "  [dc_found, dc_idx] = ismember(input', signature, \"rows\");\n"
      "  output = pooled_value(dc_idx + 1,:)';\n",
      octave.body);
  // ismember gives index 0 for a point it does not find, and the output reads row dc_idx + 1. The
  // value matrix thus has three rows for two table entries, the first one answering unmatched
  // points.
  EXPECT_NE(std::string::npos, octave.transcript().find("matrix value 3x1 flags 6\n"));
  testing::RecordingCSharpGenerator cs;
  f->exportModel(cs);
  ASSERT_EQ(2u, cs.methods.size());
  const std::string& body = cs.methods[0].body;
  const std::size_t loop = body.find("for (int l = 0");
  // Fatal, because substr with npos would throw and hide the real cause.
  ASSERT_NE(std::string::npos, loop);
  // A binary search over [l, r). With two rows it tries m = 1 first; a smaller point sets r = 1
  // and tries m = 0, a larger one sets l = 2 and ends the loop. m equals l only when a single row
  // is left, so a mismatch there can stop at once. A hit sets both input derivatives to NaN.
  EXPECT_EQ(
      "for (int l = 0, r = 2; l < r;) {\n"
      "  int m = (l + r) / 2;\n"
      "  int code = BLASX.Compare(X, Sig[m]);\n"
      "\n"
      "  if (code == 0) {\n"
      "    BLASX.initialize(2, dFdX, Double.NaN);\n"
      "\n"
      "    if (F != null) {\n"
      "      F[0] = Val[m][0];\n"
      "    }\n"
      "\n"
      "    return true;\n"
      "  } else if (m == l) {\n"
      "    break;\n"
      "  } else if (code < 0) {\n"
      "    r = m;\n"
      "  } else {\n"
      "    l = m + 1;\n"
      "  }\n"
      "}\n"
      "\n"
      "return false;\n",
      body.substr(loop));
  EXPECT_EQ("return false;\n", cs.methods[1].body);
}

TEST(InputModelsExport, ClassSelectorOctaveTextIsExact) {
  const DCF::Models models = {std::make_shared<CodedLinear>(1, 1), std::make_shared<CodedLinear>(1, 2)};
  // With AllInputs a class model also receives the categorical input, so models of size 1 fit a
  // function whose one input is the selector.
  const std::unique_ptr<DCF> f(DCF::create(DCF::AllInputs, ivec({0}), mat(2, 1, {3, 4}), models));
  testing::RecordingHRFWriter octave("select", 1);
  f->writeHRF(octave);
  // Cell 1 of approximator answers points without a class by NaN for both outputs, which is why
  // the call uses dc_idx(i)+1: value 3 has index 1 and runs cell 2, value 4 runs cell 3, and value
  // 9 has index 0 and gets the NaNs. The models take the whole column input(:,i), not a selection
  // of rows.
  EXPECT_EQ(
      "  approximator{1} = @(x)([NaN;NaN;]);\n"
      "  approximator{2} = @select;\n"
      "  approximator{3} = @select;\n"
      "  \n"
      "  assert(size(input,1) == 1);\n"
      "  \n"
      "  [dc_found, dc_idx] = ismember(input([1,],:)', pooled_signature);\n"
      "  \n"
      "  output = zeros(2, size(input,2));\n\n"
      "  for  i = 1 : size(input,2)\n"
      "    output(:, i) = approximator{dc_idx(i)+1}(input(:,i), varargin{:});\n"
      "  end\n",
      octave.body);
}

// Fixed points with coordinates in [-1, 1], the same on each run: coordinate 0 of point 0 is 0,
// and coordinate 1 of point 1 is sin 2.6 = 0.516.
std::vector<std::vector<double>> somePoints(int64_t m, int count) {
  std::vector<std::vector<double>> points;
  for (int p = 0; p < count; ++p) {
    std::vector<double> x(static_cast<std::size_t>(m));
    for (int64_t j = 0; j < m; ++j) x[static_cast<std::size_t>(j)] = std::sin(0.9 * p + 1.7 * static_cast<double>(j));
    points.push_back(x);
  }
  return points;
}

// Classes by the values 0, 1 and 2 of the categorical inputs.
std::vector<std::vector<double>> classPoints(int64_t m, const std::vector<int64_t>& categorical) {
  auto points = somePoints(m, 8);
  // The categorical coordinates are overwritten with whole numbers from 0 to 3. For input 2 the
  // eight points get 2, 3, 0, 1 and then the same again, so signatures 1 and 2 are hit by half of
  // them and the rest go down the not-found path.
  for (std::size_t p = 0; p < points.size(); ++p)
    for (const int64_t k : categorical) points[p][static_cast<std::size_t>(k)] = static_cast<double>((p + k) % 4);
  return points;
}

// Each tool test builds this list anew and reports a failure by its index here, so the order
// matters when reading a trace.
std::vector<std::unique_ptr<SomeFunction>> exportedModels() {
  std::vector<std::unique_ptr<SomeFunction>> models;
  // The two projections cover different generated forms: the five columns of the first need an
  // index loop, the six rows of the second bring in the dot product.
  models.push_back(projected(projection(3, 5)));
  models.push_back(projected(projection(6, 2), -1.5));
  // Four inputs in all: 1 and 3 pick the class, and 0 and 2 are passed to models of size 2.
  const DCF::Models three = {std::make_shared<CodedLinear>(2, 1), std::make_shared<CodedLinear>(2, -2),
                             std::make_shared<CodedLinear>(2, 3)};
  models.emplace_back(DCF::create(DCF::VariableInputsOnly, ivec({1, 3}), mat(3, 2, {0, 1, 2, 3, 1, 0}), three));
  const DCF::Models whole = {std::make_shared<CodedLinear>(3, 0.5), std::make_shared<CodedLinear>(3, 4)};
  models.emplace_back(DCF::create(DCF::AllInputs, ivec({2}), mat(2, 1, {1, 2}), whole));
  // The only input is categorical, so nothing is left for the class models and they take no inputs
  // at all.
  const DCF::Models none = {std::make_shared<CodedLinear>(0, 1), std::make_shared<CodedLinear>(0, 2)};
  models.emplace_back(DCF::create(DCF::VariableInputsOnly, ivec({0}), mat(2, 1, {1, 2}), none));
  // The rows are (0, 1), (1, 2), (2, 3) and (1, 0). The test points run through (0, 1), (1, 2),
  // (2, 3) and (3, 0), so three rows are hit and the last point finds none.
  models.emplace_back(DCO::create(mat(4, 2, {0, 1, 1, 2, 2, 3, 1, 0}), mat(4, 2, {1, 2, 3, 4, 5, 6, 7, 8}),
                                  linalg::IndexVector(), linalg::IndexVector(), nullptr));
  // Signatures are given out of order while the search needs them ascending, so each value must
  // stay with its own: 1 goes with -2 and 2 with -3.
  models.emplace_back(DCO::create(mat(3, 1, {0, 2, 1}), mat(3, 1, {-1, -3, -2}), linalg::IndexVector(),
                                  linalg::IndexVector(), nullptr));
  // NaN signatures sort after every number; the searches written out pass over them.
  models.emplace_back(DCO::create(mat(3, 2, {kNaN, 1, 0, 1, 1, 2}), mat(3, 1, {9, 8, 7}), linalg::IndexVector(),
                                  linalg::IndexVector(), nullptr));
  // The NaN class is listed first though it sorts last, so models paired by the wrong order would
  // show up in the values for classes 1 and 2.
  const DCF::Models nanClass = {std::make_shared<CodedLinear>(3, 1), std::make_shared<CodedLinear>(3, 2),
                                std::make_shared<CodedLinear>(3, 3)};
  models.emplace_back(DCF::create(DCF::AllInputs, ivec({2}), mat(3, 1, {kNaN, 1, 2}), nanClass));
  // More inputs than the generated loops write out.
  const DCF::Models wide = {std::make_shared<CodedLinear>(6, 1), std::make_shared<CodedLinear>(6, -1)};
  models.emplace_back(DCF::create(DCF::AllInputs, ivec({5}), mat(2, 1, {0, 1}), wide));
  return models;
}

// Chooses points by the dynamic type: random-looking reals alone would hardly ever equal a
// signature, and only the not-found path would then run.
std::vector<std::vector<double>> pointsFor(const SomeFunction& f) {
  if (const auto* d = dynamic_cast<const DCF*>(&f)) {
    std::vector<int64_t> cat;
    for (int64_t k = 0; k < d->categoricalInputs().size; ++k) cat.push_back(d->categoricalInputs()[k]);
    return classPoints(f.sizeX(), cat);
  }
  if (dynamic_cast<const DCO*>(&f)) {
    // The table model has no variable inputs, so each coordinate is treated as categorical.
    std::vector<int64_t> all;
    for (int64_t k = 0; k < f.sizeX(); ++k) all.push_back(k);
    return classPoints(f.sizeX(), all);
  }
  // What remains are the projected functions, which accept any real input.
  return somePoints(f.sizeX(), 6);
}

TEST(InputModelsExport, GeneratedCComputesLikeTheLibrary) {
  // GTEST_SKIP returns from the test body, so a machine without the compiler reports a skip and
  // not a failure.
  if (!haveTool("cc")) GTEST_SKIP() << "cc is not installed; the generated C is not compiled";
  const auto models = exportedModels();
  for (std::size_t k = 0; k < models.size(); ++k) {
    // Adds the model's index to failures raised inside the shared checker, which does not know
    // which list entry it was given.
    SCOPED_TRACE(k);
    testing::checkGeneratedC(*models[k], pointsFor(*models[k]));
  }
}

TEST(InputModelsExport, GeneratedOctaveComputesLikeTheLibrary) {
  if (!haveTool("octave-cli")) GTEST_SKIP() << "octave-cli is not installed; the generated Octave code is not run";
  const auto models = exportedModels();
  for (std::size_t k = 0; k < models.size(); ++k) {
    SCOPED_TRACE(k);
    testing::checkGeneratedOctave(*models[k], pointsFor(*models[k]));
  }
}

TEST(InputModelsExport, GeneratedCSharpComputesLikeTheLibrary) {
  // Both are needed, mcs to compile the C# and mono to run the result.
  if (!haveTool("mcs") || !haveTool("mono"))
    GTEST_SKIP() << "mcs or mono is not installed; the generated C# is not compiled";
  const auto models = exportedModels();
  for (std::size_t k = 0; k < models.size(); ++k) {
    SCOPED_TRACE(k);
    // The table model leaves the gradient to its caller.
    testing::checkGeneratedCSharp(*models[k], pointsFor(*models[k]), !dynamic_cast<const DCO*>(models[k].get()));
  }
}

}  // namespace
}  // namespace model
}  // namespace k4core
}  // namespace qv
