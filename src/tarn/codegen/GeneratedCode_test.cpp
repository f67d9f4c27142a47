// A small model (an affine map followed by a packed lower-triangular solve) exported
// through the back ends; the generated code is compiled and run by the real tools and
// must print the library's values to the last digit.

#include "tarn/codegen/C99Export.h"
#include "tarn/codegen/CCodeTemplates.h"
#include "tarn/codegen/HRFWriter.h"
#include "tarn/codegen/Literals.h"
#include "tarn/codegen/MultifileProject.h"
#include "tarn/codegen/OctaveCodeWriter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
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
  linalg::Matrix A{3, 5};
  linalg::Vector b{3};
  linalg::Vector L{6};

  TestModel() {
    const double a[15] = {0.1, -2.5, 3.25, 1e-3, 7.0, 1.0 / 3.0, 2.0, -0.75, 4.5, -1e5, 0.2, 0.3, 0.4, 0.5, 0.6};
    for (int i = 0; i < 15; ++i) A(i / 5, i % 5) = a[i];
    b[0] = 0.5, b[1] = -1.0 / 7.0, b[2] = 3e-8;
    const double l[6] = {2.0, 0.1, 3.0, -0.3, 0.7, 1.0 / 9.0};
    for (int i = 0; i < 6; ++i) L[i] = l[i];
  }

  // The same operations in the same order as the generated code.
  std::vector<double> calc(const std::vector<double>& x) const {
    std::vector<double> t(3);
    for (int i = 0; i < 3; ++i) {
      double s = A(i, 0) * x[0];
      for (int j = 1; j < 5; ++j) s += A(i, j) * x[j];
      t[i] = s + b[i];
    }
    t[0] /= L[0];
    t[1] = (t[1] - (L[1] * t[0])) / L[2];
    t[2] = (t[2] - (L[3] * t[0] + L[4] * t[1])) / L[5];
    return t;
  }

  // C99: a nested routine solves in place; the top routine forms A x + b.
  std::string writeC99(HRFWriter& w) const {
    w.declareStandardArguments(5, 3);
    w.setFunctionDescription("Test model: y = L^-1 (A x + b)");
    const std::string a = w.declareConstant("A", A, HRFWriter::kPooled, nullptr);
    const std::string bias = w.declareConstant("b", b, 0, nullptr);
    const std::string solve = w.writeNestedFunction("solve", [this](HRFWriter& n) {
      n.declareFunctionArgument(HRFWriter::Output, "v", HRFWriter::ArgumentType::fixedArray(3), "solved in place");
      const std::string l = n.declareConstant("Lp", L, HRFWriter::kPooled | HRFWriter::kNoAlias, nullptr);
      n.setFunctionBody(CCodeTemplates::packedTriangularSolve(3, l, "v", "1", ""));
      return n.finishFunction();
    });
    std::ostringstream body;
    body << "  double t[3];\n  int i;\n  (void)gradF;\n  (void)ldGradF;\n  (void)options;\n";
    body << "  for (i = 0; i < 3; ++i) {\n";
    body << "    t[i] = cblas_ddot(5, " << a << "[i], 1, X, incX) + " << bias << "[i];\n  }\n";
    body << "  " << solve << "(t);\n";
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
    const std::string solve = w.writeNestedFunction("solve", [this](HRFWriter& n) {
      n.declareFunctionArgument(HRFWriter::Output, "v", HRFWriter::ArgumentType::vector(3), "");
      n.declareFunctionArgument(HRFWriter::Input, "t", HRFWriter::ArgumentType::vector(3), "");
      const std::string l = n.declareConstant("Lp", L, HRFWriter::kPooled | HRFWriter::kNoAlias, nullptr);
      n.setFunctionBody("  v = t;\n  v(1) = v(1) / " + l + "(1);\n  v(2) = (v(2) - (" + l + "(2)*v(1))) / " + l +
                        "(3);\n  v(3) = (v(3) - (" + l + "(4)*v(1) + " + l + "(5)*v(2))) / " + l + "(6);\n");
      return n.finishFunction();
    });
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

std::string tempDir() {
  std::string pattern = ::testing::TempDir() + "codegenXXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  const char* d = mkdtemp(buf.data());
  return d ? std::string(d) : std::string();
}

bool haveTool(const char* tool) {
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

std::string run(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  pclose(p);
  return out;
}

void writeFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

const std::vector<std::vector<double>> points = {
    {1, 2, 3, 4, 5}, {-0.1, 1e-7, 3.0e5, 0.25, -8}, {1.0 / 3.0, 2.0 / 3.0, -1.0 / 11.0, 1e-300, 42}};

std::string expectedText(const TestModel& m) {
  std::string s;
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
  const auto write = [&](HRFWriter& w) { return model.writeC99(w); };
  const unsigned long long header = codegen::generateC99Code(write, "k4_test_", "testModel", 4, project, 0, 0);
  project.close(header);
  const unsigned long long source = codegen::generateC99Code(write, "k4_test_", "testModel", 2, project, 0, 0);
  project.close(source);
  ASSERT_EQ(2u, project.files().size());
  const std::string& c = project.file(source).text;
  EXPECT_EQ(std::string::npos, project.file(header).text.find("cblas_ddot")) << "a header holds no routine bodies";
  EXPECT_NE(std::string::npos, project.file(header).text.find("void testModel(/*[in] */ const double* X"));
  EXPECT_NE(std::string::npos, c.find("\nstatic double cblas_ddot(")) << "local routines of one file are static";
  EXPECT_EQ(std::string::npos, c.find("#define cblas_ddot"));
  EXPECT_NE(std::string::npos, c.find("\n/* Global variables section */\n"));

  const std::string dir = tempDir();
  ASSERT_FALSE(dir.empty());
  // The same source spread over files of at most 700 characters: the internal routines are
  // defined once under the module's prefix and every file refers to them by that name.
  MemoryMultifileProject split;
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
  int definitions = 0;
  for (const auto& f : split.files())
    definitions += f.text.find("/* internal BLAS and BLAS-like routines */\n\n\n#if QV_CBLAS") != std::string::npos &&
                   f.text.find("\n#define cblas_ddot k4_test_cblas_ddot\ndouble cblas_ddot(") != std::string::npos;
  EXPECT_EQ(1, definitions);

  writeFile(dir + "/model.h", project.file(header).text);
  writeFile(dir + "/model.c", c);
  std::ostringstream main;
  main << "#include <stdio.h>\n#include \"model.h\"\nint main(void) {\n  static const double X[][5] = {";
  for (const auto& x : points) {
    main << "{";
    for (double v : x) main << CCodeTemplates::formatDouble(v) << ",";
    main << "},";
  }
  main << "};\n  int p, i;\n  for (p = 0; p < " << points.size() << "; ++p) {\n    double F[6];\n"
       << "    testModel(X[p], 1, F, 2, 0, 0, 0);\n    for (i = 0; i < 3; ++i) printf(\"%.17g\\n\", F[2 * i]);\n"
       << "  }\n  return 0;\n}\n";
  writeFile(dir + "/main.c", main.str());
  const std::string compile =
      "gcc -std=c99 -Wall -Werror -o " + dir + "/model " + dir + "/main.c " + dir + "/model.c -lm 2>&1";
  const std::string diagnostics = run(compile);
  ASSERT_EQ("", diagnostics) << c;
  EXPECT_EQ(expectedText(model), run(dir + "/model"));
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
  EXPECT_EQ("testModel.m", project.file(main).name);
  const std::string& m = project.file(main).text;
  EXPECT_EQ(0u, m.find("function output = testModel(input, varargin)\n  % Test model: y = L^-1 (A x + b)\n  %\n"));
  EXPECT_NE(std::string::npos, m.find("function data = k4_test_A()\n"));

  const std::string dir = tempDir();
  ASSERT_FALSE(dir.empty());
  writeFile(dir + "/testModel.m", m);
  std::string input = "[";
  for (int j = 0; j < 5; ++j) {
    for (const auto& x : points)
      input += details::formatOctaveNumber(x[static_cast<std::size_t>(j)], 17, nullptr, false) + " ";
    input += ";";
  }
  input += "]";
  const std::string command = "cd " + dir + " && octave-cli --no-gui --norc --quiet --eval \"y = testModel(" + input +
                              "); printf('%.17g\\n', y);\" 2>/dev/null";
  EXPECT_EQ(expectedText(model), run(command)) << m;
  run("rm -rf " + dir);
}

}  // namespace
}  // namespace model
}  // namespace k4core
}  // namespace qv
