// Code of a limited-input function: the infix form of the domain formula, the routine
// texts, and generated C and Octave run by the real tools, whose domain answers must be
// those of the model at random points.

#include "tarn/codegen/C99Export.h"
#include "tarn/codegen/ExternalToolTestSupport.h"
#include "tarn/codegen/CCodeTemplates.h"
#include "tarn/codegen/HRFWriter.h"
#include "tarn/codegen/MultifileProject.h"
#include "tarn/codegen/OctaveCodeWriter.h"
#include "tarn/codegen/RecordingWriters.h"
#include "tarn/common/layers/TestVectors.h"
#include "tarn/common/layers/FakeModels.h"
#include "tarn/common/limits/LimitedInputFunction.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <unistd.h>

namespace qv {
namespace k4core {
namespace model {
namespace {

using LIF = LimitedInputFunction;
using model_domain::InputLimit;
using testing::ivec;
using testing::vec;
namespace ex = ::qv::toolbox::exception;

// An unbounded side of a box: threeLimits leaves input 1 without a lower bound and input 2 without
// an upper one.
const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// f0 = 1, f1 = x0 + 2 x1, written as C and Octave routines.
class LinearModel : public SomeFunction {
 public:
  VariableInfo variableInfo(VariableCausality c, int64_t i) const override { return VariableInfo::constant(c, i, 0); }
  // Three inputs although the outputs read two: the third one matters to the limits alone.
  int64_t sizeX() const override { return 3; }
  int64_t sizeF() const override { return 2; }
  bool calc(const double* x, int64_t incx, double* f, int64_t incf, double*, int64_t,
            GradientOutputOrder) const override {
    if (f) {
      // A constant that is not NaN, so a NaN in the first output can come only from the domain
      // test. The second output would not do, because it is NaN whenever x0 or x1 is NaN, even at
      // a point inside.
      f[0] = 1.0;
      f[incf] = x[0] + 2.0 * x[incx];
    }
    return true;
  }
  void save(vex::qx::IFile*) const override {}
  SomeFunction* clone() const override { return new LinearModel; }
  // Mode 1 asks for the Octave text, where the input holds one point per column; other modes get
  // the C text. Both must give the values of calc.
  std::string writeHRF(HRFWriter& w) const override {
    w.declareStandardArguments(3, 2);
    w.setFunctionDescription("linear test model");
    if (w.mode == 1)
      w.setFunctionBody("  output = [ones(1, size(input, 2)); input(1, :) + 2 * input(2, :)];\n");
    else
      w.setFunctionBody(
          "  (void)gradF;\n  (void)ldGradF;\n  (void)options;\n"
          "  if (F) {\n    F[0] = 1.;\n    F[incF] = X[0] + 2. * X[incX];\n  }\n");
    return w.finishFunction();
  }
};

// The caller owns the result. LinearModel has no limits of its own, so the And given here is
// checked by create but joins nothing.
std::unique_ptr<SomeFunction> limited(const LIF::Limits& limits, const std::vector<int64_t>& formula) {
  return std::unique_ptr<SomeFunction>(
      LIF::create(std::make_shared<LinearModel>(), LIF::And, limits, ivec(formula), linalg::IndexVector()));
}

std::shared_ptr<InputLimit> box(const linalg::Vector& lo, const linalg::Vector& hi) {
  return std::shared_ptr<InputLimit>(InputLimit::createBox(lo, hi));
}

std::shared_ptr<InputLimit> ellipsoid(const linalg::Vector& c, std::initializer_list<double> a) {
  linalg::Matrix m(3, 3, 0.0);
  int k = 0;
  // Fills the matrix row by row: the sixth value has k = 5 and goes to row 1, column 2. Values not
  // given stay 0, and a tenth one would fall outside the matrix.
  for (double v : a) m(k / 3, k % 3) = v, ++k;
  return std::shared_ptr<InputLimit>(InputLimit::createUnitEllipsoid(c, m));
}

// A box, an ellipsoid over two inputs, one over all three.
LIF::Limits threeLimits() {
  // The second limit has a zero row and column for input 1 and a NaN centre there. Code made from
  // it must leave that input out of the sum, since 0 times NaN is still NaN.
  return {box(vec({-1, -kInf, 0}), vec({1, 1.5, kInf})),
          ellipsoid(vec({0.5, kNaN, -0.25}), {2, 0, 0.5, 0, 0, 0, 0.5, 0, 1}),
          ellipsoid(vec({0, 0, 0}), {1, 0.2, 0, 0.2, 0.5, 0.1, 0, 0.1, 0.8})};
}

// The formulas are postfix: a number from 0 up pushes that limit, -1 is And, -2 is Or and -3 is
// Not. In {0, 1, 2, -1, -2} the And takes B and C, then the Or takes A and that pair, which gives
// A || (B && C). A chain of one operator stays flat, without brackets.
TEST(LimitedInputExport, InfixFormulaBreaksOnlyTheTopLevelChain) {
  // The bounds do not show in the text; the boxes are there to make the indices 0 to 2 valid.
  const LIF::Limits limits = {box(vec({0, 0, 0}), vec({1, 1, 1})), box(vec({0, 0, 0}), vec({2, 2, 2})),
                              box(vec({0, 0, 0}), vec({3, 3, 3}))};
  const std::map<int64_t, std::string> ops = {{LIF::And, " && "}, {LIF::Or, " || "}, {LIF::Not, "!"}};
  const std::vector<std::string> c = {"A", "B", "C"};
  struct Case {
    std::vector<int64_t> formula;
    const char* text;
  };
  const Case cases[] = {
      {{0, 1, -1}, "A && \n    B"},
      {{0, 1, -1, 2, -1}, "A && \n    B && \n    C"},
      {{0, 1, -2, 2, -1}, "(A || B) && \n    C"},
      {{0, 1, 2, -1, -2}, "A || \n    (B && C)"},
      {{0, -3}, "!A"},
      {{0, 1, -1, -3}, "!(A && B)"},
      {{0, 1, -1, -3, 2, -2}, "!(A && B) || \n    C"},
  };
  for (const Case& k : cases) {
    const auto f = limited(limits, k.formula);
    // The cast to a reference throws if create returned some other class, so a wrong result cannot
    // pass unseen.
    EXPECT_EQ(k.text, dynamic_cast<const LIF&>(*f).renderInfixFormula(c, "\n    ", ops));
  }
}

TEST(LimitedInputExport, CRoutineTestsTheDomainAroundTheInnerRoutine) {
  // Limit 2 is named twice: its condition is computed once into P2.
  const auto f = limited(threeLimits(), {0, 2, -1, 2, -2});
  testing::RecordingHRFWriter writer("limited", 2);
  EXPECT_EQ("limited", f->writeHRF(writer));
  EXPECT_EQ("Function with input limits", writer.description);
  const std::string& body = writer.body;
  // Position 0 means that the body starts with this text, so P2 is the one condition variable
  // declared; limit 0 is named once and goes straight into the test.
  EXPECT_EQ(0u, body.find("  short P2;\n  \n  if (!F && !gradF) {\n    /* quick return */\n    return;\n  }\n\n"))
      << body;
  EXPECT_NE(std::string::npos, body.find("_estimateError")) << "a top routine without error prediction";
  const std::size_t assign = body.find("  P2 = (Distance");
  const std::size_t test = body.find("  /* Validity domain test */\n  if ((");
  ASSERT_NE(std::string::npos, assign) << body;
  ASSERT_NE(std::string::npos, test) << body;
  // P2 must have its value before the validity test reads it.
  EXPECT_LT(assign, test);
  EXPECT_NE(std::string::npos,
            body.find(" && P2) || \n    P2) {\n    limited(X, incX, F, incF, gradF, ldGradF, options);\n"))
      << body;
  // The last two arguments swap between the two calls, because the gradient strides depend on
  // whether a row stands for an output or an input.
  EXPECT_NE(std::string::npos, body.find("aux_fillnan(2, 3, F, incF, gradF, ldGradF, 1);"));
  EXPECT_NE(std::string::npos, body.find("aux_fillnan(2, 3, F, incF, gradF, 1, ldGradF);"));

  testing::RecordingHRFWriter octave("limited", 1);
  f->writeHRF(octave);
  // The sum runs down the columns, so P2 is a row with one answer per point and is joined by the
  // element-wise & and |.
  EXPECT_NE(std::string::npos, octave.body.find("P2 = (sum((D2_sqrtQ * D2_delta).^2, 1) <= 1.);\n")) << octave.body;
  EXPECT_NE(std::string::npos, octave.body.find(" & P2) | ...\n               P2;\n")) << octave.body;

  testing::RecordingHRFWriter other("limited", 7);
  EXPECT_THROW(f->writeHRF(other), ex::NotImplementedException);
}

std::string tempDir() { return testing::makeTempDir("limits"); }
using testing::haveTool;
using testing::run;
using testing::writeFile;

// Random points around the limits, some components NaN.
std::vector<std::array<double, 3>> randomPoints(int n) {
  // A fixed seed gives the same points on repeated runs, so a failure can be reproduced.
  std::mt19937 engine(20261219);
  // Reaches past the box sides at -1, 1 and 1.5, so that points can fall on both sides of them.
  std::uniform_real_distribution<double> u(-1.6, 1.6);
  std::vector<std::array<double, 3>> points(static_cast<std::size_t>(n));
  // About one component in eleven becomes NaN, to compare how the model and the generated code
  // treat NaN in used and unused inputs.
  for (auto& p : points)
    for (double& v : p) v = engine() % 11 == 0 ? kNaN : u(engine);
  return points;
}

// One line per point: 1 inside, 0 outside, as the model answers.
std::string expectedAnswers(const SomeFunction& f, const std::vector<std::array<double, 3>>& points) {
  // Has the layout that the generated programs print, so whole outputs are compared as one string.
  std::string s;
  for (const auto& p : points) s += dynamic_cast<const LIF&>(f).isInsideDomain(p.data(), 1) ? "1\n" : "0\n";
  return s;
}

// With L0 to L2 for the limits: (L0 && L1) || L2; (L0 && L2) || L2, which names a limit twice; !L1
// && L2, which leaves L0 out; and !(L0 && (L1 || L2)).
const std::vector<std::vector<int64_t>> kFormulas = {
    {0, 1, -1, 2, -2}, {0, 2, -1, 2, -2}, {1, -3, 2, -1}, {0, 1, 2, -2, -1, -3}};

TEST(LimitedInputExport, GeneratedCAnswersLikeTheModel) {
  if (!haveTool("cc")) GTEST_SKIP() << "cc is not installed; the generated C is not compiled";
  const auto points = randomPoints(400);
  const std::string dir = tempDir();
  // With an empty name the paths below would start at the root directory.
  ASSERT_FALSE(dir.empty());
  for (std::size_t k = 0; k < kFormulas.size(); ++k) {
    const auto f = limited(threeLimits(), kFormulas[k]);
    MemoryMultifileProject project;
    // Kind 4 becomes the header and kind 2 the source; both are closed before their texts are
    // read.
    const unsigned long long header = codegen::generateC99FunctionCode(*f, "limited", 4, project, 0, 0);
    project.close(header);
    const unsigned long long source = codegen::generateC99FunctionCode(*f, "limited", 2, project, 0, 0);
    project.close(source);
    writeFile(dir + "/model.h", project.file(header).text);
    writeFile(dir + "/model.c", project.file(source).text);
    std::ostringstream main;
    main << "#include <math.h>\n#include <stdio.h>\n#include \"model.h\"\nint main(void) {\n"
         << "  static const double X[][3] = {";
    for (const auto& p : points) {
      main << "{";
      // C has no literal for NaN, so it is written as the NAN macro of math.h.
      for (double v : p) main << (std::isnan(v) ? std::string("NAN") : CCodeTemplates::formatDouble(v)) << ",";
      main << "},";
    }
    main << "};\n  int p;\n  for (p = 0; p < " << points.size() << "; ++p) {\n    double F[2];\n"
         << "    limited(X[p], 1, F, 1, 0, 0, 0);\n    printf(\"%d\\n\", isnan(F[0]) ? 0 : 1);\n  }\n  return 0;\n}\n";
    writeFile(dir + "/main.c", main.str());
    // -Werror fails the build on a warning, and 2>&1 brings the compiler's messages into the
    // string, which must stay empty.
    const std::string diagnostics =
        run("cc -std=c99 -Wall -Werror -o " + dir + "/model " + dir + "/main.c " + dir + "/model.c -lm 2>&1");
    ASSERT_EQ("", diagnostics) << project.file(source).text;
    EXPECT_EQ(expectedAnswers(*f, points), run(dir + "/model")) << k;
  }
  run("rm -rf " + dir);
}

TEST(LimitedInputExport, GeneratedOctaveAnswersLikeTheModel) {
  if (!haveTool("octave-cli")) GTEST_SKIP() << "octave-cli is not installed; the generated Octave code is not run";
  const auto points = randomPoints(200);
  const std::string dir = tempDir();
  ASSERT_FALSE(dir.empty());
  for (std::size_t k = 0; k < kFormulas.size(); ++k) {
    const auto f = limited(threeLimits(), kFormulas[k]);
    MemoryMultifileProject project;
    const unsigned long long main = details::writeOctaveModelCode(*f, "limited", project, 0, 0);
    project.close(main);
    for (const auto& file : project.files()) {
      const std::string path = dir + "/" + file.name;
      run("mkdir -p \"$(dirname " + path + ")\"");
      writeFile(path, file.text);
    }
    std::ostringstream script;
    // 17 significant digits bring a double back unchanged, so Octave tests the same points as the
    // model.
    script.precision(17);
    script << "X = zeros(3, " << points.size() << ");\n";
    for (std::size_t j = 0; j < points.size(); ++j)
      for (int i = 0; i < 3; ++i) {
        // Octave counts from 1 and takes one point per column: component 2 of point 0 is X(3,1).
        script << "X(" << i + 1 << "," << j + 1 << ") = ";
        if (std::isnan(points[j][static_cast<std::size_t>(i)]))
          script << "NaN";
        else
          script << points[j][static_cast<std::size_t>(i)];
        script << ";\n";
      }
    // One call evaluates the whole matrix, and printf reuses its format for the elements of the
    // row, which gives a line per point.
    script << "F = limited(X);\nprintf('%d\\n', ~isnan(F(1, :)));\n";
    writeFile(dir + "/check_limits.m", script.str());
    // Error output is captured too, so a failing script shows up in the comparison.
    std::string out = run("cd " + dir + " && octave-cli --no-gui --quiet check_limits.m 2>&1");
    // A notice some interpreter versions print on leaving a script.
    const std::string exitNotice = "error: ignoring const execution_exception& while preparing to exit\n";
    if (const std::size_t at = out.find(exitNotice); at != std::string::npos) out.erase(at, exitNotice.size());
    EXPECT_EQ(expectedAnswers(*f, points), out) << k << "\n" << project.file(main).text;
  }
  run("rm -rf " + dir);
}

}  // namespace
}  // namespace model
}  // namespace k4core
}  // namespace qv
