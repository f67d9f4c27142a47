// A small model (an affine map followed by a packed lower-triangular solve) exported
// through the back ends; the generated code is compiled and run by the real tools and
// must print the library's values to the last digit.

#include "tarn/codegen/C99Export.h"
#include "tarn/codegen/ExternalToolTestSupport.h"
#include "tarn/codegen/CCodeTemplates.h"
#include "tarn/codegen/CSharpCodeGenerator.h"
#include "tarn/codegen/HRFWriter.h"
#include "tarn/codegen/Literals.h"
#include "tarn/codegen/MultifileProject.h"
#include "tarn/codegen/OctaveCodeWriter.h"
#include "tarn/codegen/StandardMethods.h"
#include "tarn/model/FunctionInterfaces.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace {

// y = L^-1 (A x + b), A 3 x 5, L packed lower triangular 3 x 3.
struct TestModel {
  // Row i holds the coefficients of output i, so the rows stay independent until the solve
  // combines them.
  linalg::Matrix A{3, 5};
  linalg::Vector b{3};
  // Packed by rows: entry 0, then 1 and 2, then 3, 4 and 5. The diagonal sits at 0, 2 and 5 and
  // has to stay nonzero, because the solve divides by exactly these three entries.
  linalg::Vector L{6};

  // The values mix signs, magnitudes from 3e-8 to 1e5 and fractions with no exact binary form.
  // With such numbers a changed order of additions, or a literal written with too few digits, can
  // alter the last digit of a result.
  TestModel() {
    const double a[15] = {0.1, -2.5, 3.25, 1e-3, 7.0, 1.0 / 3.0, 2.0, -0.75, 4.5, -1e5, 0.2, 0.3, 0.4, 0.5, 0.6};
    // The flat list fills A by rows: i = 7 gives row 1 and column 2, so A(1, 2) = -0.75.
    for (int i = 0; i < 15; ++i) A(i / 5, i % 5) = a[i];
    b[0] = 0.5, b[1] = -1.0 / 7.0, b[2] = 3e-8;
    const double l[6] = {2.0, 0.1, 3.0, -0.3, 0.7, 1.0 / 9.0};
    for (int i = 0; i < 6; ++i) L[i] = l[i];
  }

  // The same operations in the same order as the generated code.
  std::vector<double> calc(const std::vector<double>& x) const {
    std::vector<double> t(3);
    for (int i = 0; i < 3; ++i) {
      // The sum starts from the first product and the offset is added last. Floating-point
      // addition is not associative, so starting from b[i] could round differently and break the
      // exact comparison with the generated programs.
      double s = A(i, 0) * x[0];
      for (int j = 1; j < 5; ++j) s += A(i, j) * x[j];
      t[i] = s + b[i];
    }
    t[0] /= L[0];
    // Row 1 needs t[0] after its division, and row 2 needs the final t[0] and t[1], so solving in
    // place works only from the top down. L[1] is the entry left of the diagonal and L[2] the
    // diagonal itself.
    t[1] = (t[1] - (L[1] * t[0])) / L[2];
    t[2] = (t[2] - (L[3] * t[0] + L[4] * t[1])) / L[5];
    return t;
  }

  // C99: a nested routine solves in place; the top routine forms A x + b.
  std::string writeC99(HRFWriter& w) const {
    w.declareStandardArguments(5, 3);
    w.setFunctionDescription("Test model: y = L^-1 (A x + b)");
    // The declaring calls return the names to use in the generated text, and these can differ from
    // the names asked for. The body is therefore put together from the returned strings, after the
    // calls.
    const std::string a = w.declareConstant("A", A, HRFWriter::kPooled, nullptr);
    const std::string bias = w.declareConstant("b", b, 0, nullptr);
    // The nested routine has one argument that is both right-hand side and result, so the outer
    // body passes t and then reads the solution from it.
    const std::string solve = w.writeNestedFunction("solve", [this](HRFWriter& n) {
      n.declareFunctionArgument(HRFWriter::Output, "v", HRFWriter::ArgumentType::fixedArray(3), "solved in place");
      const std::string l = n.declareConstant("Lp", L, HRFWriter::kPooled | HRFWriter::kNoAlias, nullptr);
      n.setFunctionBody(CCodeTemplates::packedTriangularSolve(3, l, "v", "1", ""));
      return n.finishFunction();
    });
    std::ostringstream body;
    // This body computes values only; the casts to void mark the derivative and option arguments
    // as unused.
    body << "  double t[3];\n  int i;\n  (void)gradF;\n  (void)ldGradF;\n  (void)options;\n";
    body << "  for (i = 0; i < 3; ++i) {\n";
    body << "    t[i] = cblas_ddot(5, " << a << "[i], 1, X, incX) + " << bias << "[i];\n  }\n";
    body << "  " << solve << "(t);\n";
    // The outputs land at F[0], F[incF] and F[2 * incF]; a null F skips the writing.
    body << "  if (F) {\n    for (i = 0; i < 3; ++i) {\n      F[i * incF] = t[i];\n    }\n  }\n";
    w.setFunctionBody(body.str());
    return w.finishFunction();
  }

  // Octave: the points are the columns of input; a nested routine solves.
  std::string writeOctave(HRFWriter& w) const {
    w.declareStandardArguments(5, 3);
    w.setFunctionDescription("Test model: y = L^-1 (A x + b)");
    const std::string a = w.declareConstant("A", A, HRFWriter::kPooled, nullptr);
    const std::string bias = w.declareConstant("b", b, 0, nullptr);
    // An Octave function cannot change a variable of its caller, so this solve has separate input
    // and output: it copies t to v, solves in v and returns it.
    const std::string solve = w.writeNestedFunction("solve", [this](HRFWriter& n) {
      n.declareFunctionArgument(HRFWriter::Output, "v", HRFWriter::ArgumentType::vector(3), "");
      n.declareFunctionArgument(HRFWriter::Input, "t", HRFWriter::ArgumentType::vector(3), "");
      const std::string l = n.declareConstant("Lp", L, HRFWriter::kPooled | HRFWriter::kNoAlias, nullptr);
      // Octave counts from 1, so L[k] of calc becomes index k + 1: the divisors L[0], L[2] and
      // L[5] read as (1), (3) and (6). The parentheses follow calc too, summing the two products
      // of the last row before the subtraction.
      n.setFunctionBody("  v = t;\n  v(1) = v(1) / " + l + "(1);\n  v(2) = (v(2) - (" + l + "(2)*v(1))) / " + l +
                        "(3);\n  v(3) = (v(3) - (" + l + "(4)*v(1) + " + l + "(5)*v(2))) / " + l + "(6);\n");
      return n.finishFunction();
    });
    // As in calc, s begins with the first product, which is why j starts at 2, and the offset
    // comes last. Each pass over k fills one column of the output.
    w.setFunctionBody(
        "  N = size(input, 2);\n  output = zeros(3, N);\n  for k = 1:N\n    t = zeros(3, 1);\n"
        "    for i = 1:3\n      s = " +
        a +
        "(i, 1) * input(1, k);\n      for j = 2:5\n"
        "        s = s + " +
        a + "(i, j) * input(j, k);\n      end\n      t(i) = s + " + bias +
        "(i);\n    end\n    output(:, k) = " + solve + "(t);\n  end\n");
    return w.finishFunction();
  }
};

// The test model as a C# class: the affine map in Calc, the solve in the class of an
// inner model, keyed by the triangle's bytes so that a second request finds it.
class CSharpTestModel : public SomeFunction, public AlienableFunction {
 public:
  TestModel m;
  VariableInfo variableInfo(VariableCausality, int64_t) const override { return VariableInfo{}; }
  int64_t sizeX() const override { return 5; }
  int64_t sizeF() const override { return 3; }
  // Reports failure without touching the output arrays; the expected values come from m.calc
  // instead.
  bool calc(const double*, int64_t, double*, int64_t, double*, int64_t, GradientOutputOrder) const override {
    return false;
  }
  void save(vex::qx::IFile*) const override {}
  SomeFunction* clone() const override { return nullptr; }
  std::string writeHRF(HRFWriter&) const override { return std::string(); }

  // The inner class is requested before the outer body is written, because the body calls it by
  // the name that request settles. Each declare call returns text that has to stand ahead of the
  // statements using the constant, so the body starts with it.
  void exportModel(AlienCodeGenerator& g) const override {
    g.setDescription("Test model: y = L^-1 (A x + b)");
    std::string solver = "Solve";
    // The key is the memory of the six doubles, 48 bytes, so two keys are equal only if the
    // triangles agree bit for bit.
    const std::vector<char> key(reinterpret_cast<const char*>(m.L.data),
                                reinterpret_cast<const char*>(m.L.data + m.L.size));
    // Only a request that yields a new generator fills the inner class; a null result means there
    // is nothing to write, and solver holds the name to call.
    if (AlienCodeGenerator* inner = g.createSubgenerator(solver, key)) {
      const std::string l = inner->declare("Lp", m.L, AlienCodeGenerator::Member, "packed triangle", "");
      // The inner Calc solves within F and does not read X, so F must hold the right-hand side
      // when it is called.
      codegen::generateStandardMethod(codegen::StandardMethod::Calc, *inner,
                                      l + "BLASX.dtpsv_ln(false, Lp, F);\nreturn true;\n");
    }
    // The name is handed back through the first argument, so the repeated request uses a variable
    // of its own; afterwards it must equal the name of the first class.
    std::string again = "Solve";
    EXPECT_EQ(nullptr, g.createSubgenerator(again, key));
    EXPECT_EQ(solver, again);
    std::string body = g.declare("A", m.A, AlienCodeGenerator::Member, "affine map", AlienCodeGenerator::Full, "");
    body += g.declare("b", m.b, AlienCodeGenerator::Member, "offset", "");
    body += "double[] t = new double[3];\nfor (int i = 0; i < 3; ++i) {\n  t[i] = BLASX.ddot(5, A[i], X) + b[i];\n}\n";
    // Here t carries A X + b in and the solution out. X only fills the argument list, and null
    // asks for no derivatives.
    body += codegen::standardMethodName(codegen::StandardMethod::Calc, solver) + "(X, t, null);\n";
    body += "if (F != null) {\n  for (int i = 0; i < 3; ++i) {\n    F[i] = t[i];\n  }\n}\nreturn true;\n";
    codegen::generateStandardMethod(codegen::StandardMethod::Calc, g, body);
    codegen::generateStandardMethod(codegen::StandardMethod::CalcAE, g, "return false;\n");
  }
};

std::string tempDir() { return testing::makeTempDir("codegen"); }
using testing::haveTool;
using testing::run;
using testing::writeFile;

// Three points of five inputs give nine output values. The thirds have no exact binary form, and
// 1e-300 needs an exponent in the generated literals.
const std::vector<std::vector<double>> points = {
    {1, 2, 3, 4, 5}, {-0.1, 1e-7, 3.0e5, 0.25, -8}, {1.0 / 3.0, 2.0 / 3.0, -1.0 / 11.0, 1e-300, 42}};

// One line per value, the outputs of a point together and the points in order, which is also how
// the C and Octave programs print. Since 17 significant digits identify a finite double, equal
// text means equal values.
std::string expectedText(const TestModel& m) {
  std::string s;
  // The longest finite number in this format has 24 characters, such as -1.2345678901234567e-300,
  // so the line end and terminator fit as well.
  char buf[64];
  for (const auto& x : points)
    for (double y : m.calc(x)) {
      std::snprintf(buf, sizeof buf, "%.17g\n", y);
      s += buf;
    }
  return s;
}

TEST(GeneratedCode, C99SourceCompilesAndComputesTheModel) {
  if (!haveTool("gcc")) GTEST_SKIP() << "gcc is not installed; the generated C is not compiled";
  const TestModel model;
  MemoryMultifileProject project;
  // The same writer serves all three exports of this test, so header, single source and split
  // source describe one model.
  const auto write = [&](HRFWriter& w) { return model.writeC99(w); };
  // Kind 4 gives the header and kind 2 the source. The returned handle belongs to a file that is
  // still open, which the caller closes.
  const unsigned long long header = codegen::generateC99Code(write, "k4_test_", "testModel", 4, project, 0, 0);
  project.close(header);
  const unsigned long long source = codegen::generateC99Code(write, "k4_test_", "testModel", 2, project, 0, 0);
  project.close(source);
  ASSERT_EQ(2u, project.files().size());
  const std::string& c = project.file(source).text;
  EXPECT_EQ(std::string::npos, project.file(header).text.find("cblas_ddot")) << "a header holds no routine bodies";
  EXPECT_NE(std::string::npos, project.file(header).text.find("void testModel(/*[in] */ const double* X"));
  EXPECT_NE(std::string::npos, c.find("\nstatic double cblas_ddot(")) << "local routines of one file are static";
  // The renaming macro belongs to the split form; a static routine in a single file needs no
  // module prefix.
  EXPECT_EQ(std::string::npos, c.find("#define cblas_ddot"));
  EXPECT_NE(std::string::npos, c.find("\n/* Global variables section */\n"));

  const std::string dir = tempDir();
  ASSERT_FALSE(dir.empty());
  // The same source spread over files of at most 700 characters: the internal routines are
  // defined once under the module's prefix and every file refers to them by that name.
  MemoryMultifileProject split;
  // The handle is that of the last file only. The earlier files must have been closed when the
  // text moved on, which the loop below checks.
  const unsigned long long last = codegen::generateC99Code(write, "k4_test_", "testModel", 2, split, 0, 700);
  split.close(last);
  ASSERT_GT(split.files().size(), 2u);
  std::string splitSources;
  for (std::size_t i = 0; i < split.files().size(); ++i) {
    EXPECT_FALSE(split.files()[i].open);
    const std::string path = dir + "/split" + std::to_string(i) + ".c";
    writeFile(path, split.files()[i].text);
    splitSources += " " + path;
  }
  // Counts the files holding both the heading of the definitions and the renamed cblas_ddot. A
  // file that only declares the routine lacks that heading, so it does not count.
  int definitions = 0;
  for (const auto& f : split.files())
    definitions += f.text.find("/* internal BLAS and BLAS-like routines */\n\n\n#if QV_CBLAS") != std::string::npos &&
                   f.text.find("\n#define cblas_ddot k4_test_cblas_ddot\ndouble cblas_ddot(") != std::string::npos;
  EXPECT_EQ(1, definitions);

  writeFile(dir + "/model.h", project.file(header).text);
  writeFile(dir + "/model.c", c);
  // The same main.c is built against both the single source and the split sources.
  std::ostringstream main;
  main << "#include <stdio.h>\n#include \"model.h\"\nint main(void) {\n  static const double X[][5] = {";
  for (const auto& x : points) {
    main << "{";
    // The literals must read back as the same doubles, or the program would evaluate other points
    // than expectedText does.
    for (double v : x) main << CCodeTemplates::formatDouble(v) << ",";
    main << "},";
  }
  // The stride of 2 puts the outputs in F[0], F[2] and F[4], so a routine that ignored incF would
  // print wrong values. The zeros ask for neither derivatives nor options.
  main << "};\n  int p, i;\n  for (p = 0; p < " << points.size() << "; ++p) {\n    double F[6];\n"
       << "    testModel(X[p], 1, F, 2, 0, 0, 0);\n    for (i = 0; i < 3; ++i) printf(\"%.17g\\n\", F[2 * i]);\n"
       << "  }\n  return 0;\n}\n";
  writeFile(dir + "/main.c", main.str());
  // With stderr joined to the output, any warning of -Wall ends up in the compared string, so an
  // empty string stands for a build without complaints. The option -std=c99 also keeps gcc from
  // fusing a product and a sum into one operation, which would round differently from calc.
  const std::string compile =
      "gcc -std=c99 -Wall -Werror -o " + dir + "/model " + dir + "/main.c " + dir + "/model.c -lm 2>&1";
  const std::string diagnostics = run(compile);
  ASSERT_EQ("", diagnostics) << c;
  EXPECT_EQ(expectedText(model), run(dir + "/model"));
  // Here main.c still includes the header of the first export, so the split files must provide
  // testModel with that same declaration.
  const std::string splitCompile =
      "gcc -std=c99 -Wall -Werror -o " + dir + "/split " + dir + "/main.c" + splitSources + " -lm 2>&1";
  ASSERT_EQ("", run(splitCompile));
  EXPECT_EQ(expectedText(model), run(dir + "/split"));
  run("rm -rf " + dir);
}

TEST(GeneratedCode, OctaveFileRunsAndComputesTheModel) {
  if (!haveTool("octave-cli")) GTEST_SKIP() << "octave-cli is not installed; the generated Octave code is not run";
  const TestModel model;
  MemoryMultifileProject project;
  const unsigned long long main = details::writeOctaveModelCode([&](HRFWriter& w) { return model.writeOctave(w); },
                                                                "k4_test_", "testModel", project, 0, 0);
  project.close(main);
  ASSERT_EQ(1u, project.files().size());
  // Octave finds a function by its file name, so the file has to be called after the function here
  // and on disk.
  EXPECT_EQ("testModel.m", project.file(main).name);
  const std::string& m = project.file(main).text;
  // The function line must come first in the file: a statement ahead of it would make Octave treat
  // the file as a script.
  EXPECT_EQ(0u, m.find("function output = testModel(input, varargin)\n  % Test model: y = L^-1 (A x + b)\n  %\n"));
  // The matrix is exported as a function that returns the data, its name carrying the module
  // prefix.
  EXPECT_NE(std::string::npos, m.find("function data = k4_test_A()\n"));

  const std::string dir = tempDir();
  ASSERT_FALSE(dir.empty());
  writeFile(dir + "/testModel.m", m);
  std::string input = "[";
  // An Octave matrix literal is written row by row, so the outer loop runs over the five inputs
  // and the inner one over the points. The first row starts with 1 and -0.1, the first inputs of
  // points one and two.
  for (int j = 0; j < 5; ++j) {
    for (const auto& x : points)
      input += details::formatOctaveNumber(x[static_cast<std::size_t>(j)], 17, nullptr, false) + " ";
    input += ";";
  }
  input += "]";
  // Octave's printf walks through y column by column, which gives the three outputs of one point
  // before those of the next, the order of expectedText. Messages on stderr are dropped so that
  // only the values are compared.
  const std::string command = "cd " + dir + " && octave-cli --no-gui --norc --quiet --eval \"y = testModel(" + input +
                              "); printf('%.17g\\n', y);\" 2>/dev/null";
  EXPECT_EQ(expectedText(model), run(command)) << m;
  run("rm -rf " + dir);
}

TEST(GeneratedCode, OctaveHelpTextStaysComment) {
  if (!haveTool("octave-cli")) GTEST_SKIP() << "octave-cli is not installed; the generated Octave code is not run";
  const TestModel model;
  MemoryMultifileProject project;
  // The file is opened before the export so that the help text comes first; the export receives
  // the handle and has to continue in that same file.
  const unsigned long long file = project.open(std::string());
  // Line ends of every kind in a user's description; none may let text escape the comment.
  qx::writeOctaveComment(project.get(file), "Usage: y = testModel(x)\rdisp('escaped')\r\nline three\n", 0);
  const unsigned long long main = details::writeOctaveModelCode([&](HRFWriter& w) { return model.writeOctave(w); },
                                                                "k4_test_", "testModel", project, file, 0);
  project.close(main);
  ASSERT_EQ(file, main);
  const std::string dir = tempDir();
  ASSERT_FALSE(dir.empty());
  writeFile(dir + "/testModel.m", project.file(main).text);
  // The help command prints the comment block, and the call after it shows that the function still
  // works. Here stderr is kept, so an error of Octave appears in the failure message.
  const std::string out =
      run("cd " + dir +
          " && octave-cli --no-gui --norc --quiet --eval \"help testModel; y = testModel([1;2;3;4;5]); "
          "printf('%.17g\\n', y);\" 2>&1");
  // The added line end lets a match on the very first line count. The help text itself cannot
  // match, because there the word stands between quotes inside disp('escaped').
  EXPECT_EQ(std::string::npos, ("\n" + out).find("\nescaped\n")) << out;  // what the display would print
  EXPECT_NE(std::string::npos, out.find("Usage: y = testModel(x)")) << out;
  EXPECT_NE(std::string::npos, out.find("disp('escaped')")) << out;
  EXPECT_NE(std::string::npos, out.find("line three")) << out;
  // With a single point, the three values must appear in the output as one unbroken block.
  std::string values;
  char buf[64];
  for (double y : model.calc({1, 2, 3, 4, 5})) {
    std::snprintf(buf, sizeof buf, "%.17g\n", y);
    values += buf;
  }
  EXPECT_NE(std::string::npos, out.find(values)) << out;
  run("rm -rf " + dir);
}

// The values a C# program printed with the round-trip format, read back exactly.
std::vector<double> readValues(const std::string& text) {
  // Each line gives one entry even if it holds no number, because strtod returns 0 when it
  // converts nothing. An unexpected line therefore shows up in the number of entries.
  std::vector<double> v;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) v.push_back(std::strtod(line.c_str(), nullptr));
  return v;
}

// Puts the exported classes into the namespace Generated, which the test programs use to reach
// them, and builds main.exe in dir. The line reporting success is filtered out, so an empty result
// means the compiler had no complaints.
std::string compileCSharp(const std::string& dir, const std::string& program, const std::string& exported) {
  writeFile(dir + "/model.cs", "using System;\n\nnamespace Generated {\n" + exported + "}\n");
  writeFile(dir + "/main.cs", program);
  return run("cd " + dir +
             " && mcs -warnaserror+ -out:main.exe main.cs model.cs 2>&1 | grep -v '^Compilation succeeded'");
}

TEST(GeneratedCode, CSharpClassCompilesAndComputesTheModel) {
  if (!haveTool("mcs") || !haveTool("mono"))
    GTEST_SKIP() << "mcs or mono is not installed; the generated C# is not compiled";
  const CSharpTestModel model;
  MemoryMultifileProject project;
  const unsigned long long h = codegen::CSharpRootCodeGenerator::generate(model, "TestModel", project, 0, 0);
  project.close(h);
  ASSERT_EQ(1u, project.files().size());
  const std::string& cs = project.file(h).text;
  EXPECT_NE(std::string::npos,
            cs.find("  /* Test model: y = L^-1 (A x + b) */\n  #region Private submodels implementation\n"
                    "  internal static class TestModel {\n"));
  EXPECT_NE(std::string::npos, cs.find("public static bool CalcAE(double[] X, double[] F, double[][] dFdX) {\n"
                                       "      return false;\n"));
  EXPECT_NE(std::string::npos, cs.find("\n    public static double ddot(")) << "a routine a body calls is written";
  EXPECT_EQ(std::string::npos, cs.find("public static void dgemv(")) << "a routine no body calls is left out";

  const std::string dir = tempDir();
  ASSERT_FALSE(dir.empty());
  std::ostringstream main;
  main << "using System;\nusing System.Globalization;\n\nclass Program {\n  static void Main() {\n"
       << "    double[][] X = new double[][] {\n";
  for (const auto& x : points) {
    main << "      new double[] {";
    for (double v : x) main << " " << codegen::formatDouble(v) << ",";
    main << " },\n";
  }
  // A false return prints one extra line, which makes the count of values wrong. The invariant
  // culture keeps the decimal point that strtod expects.
  main << "    };\n    foreach (double[] x in X) {\n      double[] F = new double[3];\n"
       << "      if (!Generated.TestModel.Calc(x, F, null)) { Console.WriteLine(\"failed\"); }\n"
       << "      foreach (double f in F) { Console.WriteLine(f.ToString(\"R\", CultureInfo.InvariantCulture)); }\n"
       << "    }\n    Console.WriteLine(Generated.TestModel.CalcAE(X[0], null, null));\n  }\n}\n";
  ASSERT_EQ("", compileCSharp(dir, main.str(), cs)) << cs;
  const std::vector<double> got = readValues(run("cd " + dir + " && mono main.exe"));
  std::vector<double> want;
  for (const auto& x : points)
    for (double y : model.m.calc(x)) want.push_back(y);
  want.push_back(0);  // "False" reads as 0
  // Nine values and the CalcAE line make ten entries.
  ASSERT_EQ(want.size(), got.size());
  // The loop stops before the CalcAE entry, which is only counted. Comparing bytes is stricter
  // than ==, as it tells 0 from -0.
  for (std::size_t i = 0; i + 1 < want.size(); ++i)
    EXPECT_EQ(0, std::memcmp(&want[i], &got[i], sizeof(double))) << i << ": " << want[i] << " vs " << got[i];
  run("rm -rf " + dir);
}

// Every support routine compiles; the edge cases of the solves and searches run in mono.
TEST(GeneratedCode, CSharpSupportRoutinesCompileAndHandleEdgeCases) {
  if (!haveTool("mcs") || !haveTool("mono"))
    GTEST_SKIP() << "mcs or mono is not installed; the generated C# is not compiled";
  codegen::CSharpRootCodeGenerator root("Support", false);
  std::string body;
  // Naming each catalogue routine in a comment line of the body is enough to request it, without
  // writing calls that would need valid arguments.
  for (const auto& row : codegen::blasxCatalogue()) body += "// " + std::string(row.name) + "\n";
  root.defineMethod({"void", "Uses", "", ""}, {}, body, "", false);
  MemoryMultifileProject project;
  // The handle returned here goes on to writeSupportClass, so the support class is placed in the
  // file where the first class ended.
  const unsigned long long h = root.writeClass(root, project, project.open(""), 1u << 20);
  root.writeSupportClass(project, h);
  const std::string& cs = project.file(h).text;
  // Empty systems must pass without an error, and the 1 x 1 systems give 6 / 4 = 1.5 either way.
  // Forward, the 3 x 3 solve runs 2 / 2 = 1, (9 - 1) / 4 = 2, (45 - 3 - 10) / 8 = 4; transposed it
  // runs from the bottom: 40 / 8 = 5, (33 - 25) / 4 = 2, (19 - 2 - 15) / 2 = 1. LowerBound gives
  // the first index whose entry is not less than the value, so 2 finds 1 and 9 finds the length 4.
  // BinarySearch gives -1 for a missing value.
  const std::string program = R"(using System;
using System.Globalization;
class Program {
  static string R(double v) { return v.ToString("R", CultureInfo.InvariantCulture); }
  static void Main() {
    double[] none = new double[0];
    Generated.BLASX.dtpsv_ln(false, none, none);
    Generated.BLASX.dtpsv_ln(true, none, none);
    double[] one = new double[] { 6.0 };
    Generated.BLASX.dtpsv_ln(false, new double[] { 4.0 }, one);
    Console.WriteLine(R(one[0]));
    one[0] = 6.0;
    Generated.BLASX.dtpsv_ln(true, new double[] { 4.0 }, one);
    Console.WriteLine(R(one[0]));
    double[] L = new double[] { 2.0, 1.0, 4.0, 3.0, 5.0, 8.0 };
    double[] x = new double[] { 2.0, 9.0, 45.0 };
    Generated.BLASX.dtpsv_ln(false, L, x);
    Console.WriteLine(R(x[0]) + " " + R(x[1]) + " " + R(x[2]));
    double[] y = new double[] { 19.0, 33.0, 40.0 };
    Generated.BLASX.dtpsv_ln(true, L, y);
    Console.WriteLine(R(y[0]) + " " + R(y[1]) + " " + R(y[2]));
    Console.WriteLine(Generated.BLASX.LowerBound(1.0, none));
    Console.WriteLine(Generated.BLASX.BinarySearch(1.0, none));
    double[] d = new double[] { 1.0, 2.0, 2.0, 5.0 };
    Console.WriteLine(Generated.BLASX.LowerBound(2.0, d) + " " + Generated.BLASX.LowerBound(3.0, d) + " " +
                      Generated.BLASX.LowerBound(9.0, d) + " " + Generated.BLASX.LowerBound(0.5, d));
    Console.WriteLine(Generated.BLASX.BinarySearch(5.0, d) + " " + Generated.BLASX.BinarySearch(3.0, d) + " " +
                      Generated.BLASX.BinarySearch(1.0, d));
    Console.WriteLine(Generated.BLASX.Compare(new double[] { Double.NaN }, new double[] { 1.0 }));
    Console.WriteLine(Generated.BLASX.transpose(new double[0][]).Length);
    Console.WriteLine(R(Generated.BLASX.Hypot(3.0, -4.0)) + " " + R(Generated.BLASX.dnrm2(2, new double[] { 3.0, 4.0 })));
  }
}
)";
  const std::string dir = tempDir();
  ASSERT_FALSE(dir.empty());
  // The whole support class is compiled along with the program, so routines that Main does not
  // call are checked by the compiler too.
  ASSERT_EQ("", compileCSharp(dir, program, cs)) << cs;
  // L = [2; 1 4; 3 5 8]: L (1, 2, 4) = (2, 9, 45) and L' (1, 2, 5) = (19, 33, 40).
  EXPECT_EQ("1.5\n1.5\n1 2 4\n1 2 5\n0\n-1\n1 3 4 0\n3 -1 0\n-1\n0\n5 5\n", run("cd " + dir + " && mono main.exe"));
  run("rm -rf " + dir);
}

}  // namespace
}  // namespace model
}  // namespace k4core
}  // namespace qv
