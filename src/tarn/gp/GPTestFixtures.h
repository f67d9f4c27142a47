#pragma once
// Fixtures the tests of the Gaussian-process calculators share: records written to and
// loaded from memory, and the generated code of a model written out, compiled and run by
// the outside tools (gcc, mcs and mono) at probe points around the training data, with the
// printed answers compared to the library's.

#include "core/IFile.h"
#include "core/RawIO.h"
#include "linalg/Matrix.h"
#include "tarn/codegen/C99Export.h"
#include "tarn/codegen/CSharpCodeGenerator.h"
#include "tarn/codegen/ExternalToolTestSupport.h"
#include "tarn/codegen/Literals.h"
#include "tarn/codegen/MultifileProject.h"
#include "tarn/gp/GPCalculator.h"
#include "tarn/gp/GPCalculatorTestSupport.h"
#include "tarn/model/ModelTestSupport.h"
#include "tarn/model/ObjectLoader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace GP {
namespace testing {

// ---- records ----

// The bytes that write puts into a memory stream.
inline model::testing::Bytes bytesOf(const std::function<void(vex::qx::IFile*)>& write) {
  model::testing::Bytes b;
  auto w = model::testing::writer(b);
  write(w.get());
  return b;
}

// The calculator a record holds, through the loader registry.
inline std::unique_ptr<GPCalculator> loadCalculator(const model::testing::Bytes& b) {
  auto r = model::testing::reader(b);
  return std::unique_ptr<GPCalculator>(ObjectLoader<GPCalculator>::load(r.get()));
}

inline void putDouble(vex::qx::IFile* f, double v) { vex::qx::ifile::raw_save<double>(f, 1, &v); }

// The same sizes and entries, NaN where the other has NaN.
inline void expectSameMatrix(const linalg::Matrix& a, const linalg::Matrix& b) {
  ASSERT_EQ(a.rows, b.rows);
  ASSERT_EQ(a.cols, b.cols);
  for (int64_t i = 0; i < a.rows; ++i)
    for (int64_t j = 0; j < a.cols; ++j) {
      if (std::isnan(a(i, j)))
        EXPECT_TRUE(std::isnan(b(i, j)));
      else
        EXPECT_EQ(a(i, j), b(i, j));
    }
}

// ---- generated code ----

// Points around the training data (three unless told): each input within one deviation of
// its mean (at the mean for a constant input), from the sequence of the seed.
inline std::vector<std::vector<double>> probePoints(const GPCalculator& c, uint64_t seed, int count = 3) {
  Sequence random(seed);
  std::vector<std::vector<double>> points;
  const int64_t D = c.inputNormalizer->size();
  for (int p = 0; p < count; ++p) {
    std::vector<double> x(static_cast<std::size_t>(D));
    for (int64_t j = 0; j < D; ++j)
      x[j] = c.inputNormalizer->mean()[j] + std::max(c.inputNormalizer->deviation()[j], 0.0) * (2 * random.next() - 1);
    points.push_back(x);
  }
  return points;
}

// The numbers a program printed, one a word.
inline std::vector<double> readValues(const std::string& text) {
  std::vector<double> v;
  std::istringstream in(text);
  for (std::string word; in >> word;) v.push_back(std::strtod(word.c_str(), nullptr));
  return v;
}

// Equal up to the relative tolerance; NaN only where NaN is expected. At most maxFailures
// entries are reported; code, when given, is shown once after a failure.
inline void expectClose(const std::vector<double>& want, const std::vector<double>& got, const std::string& what,
                        const std::string& code = "", double tolerance = 1e-10, int maxFailures = 5) {
  ASSERT_EQ(want.size(), got.size()) << what << "\n" << code;
  int failures = 0;
  for (std::size_t i = 0; i < want.size() && failures < maxFailures; ++i) {
    const bool ok = std::isnan(want[i]) ? std::isnan(got[i])
                                        : std::fabs(want[i] - got[i]) <= tolerance * (1.0 + std::fabs(want[i]));
    if (!ok) ++failures;
    EXPECT_TRUE(ok) << what << " entry " << i << ": library " << want[i] << ", generated " << got[i];
  }
  if (failures && !code.empty()) ADD_FAILURE() << code;
}

// The values as the initializer list of a C array.
inline std::string cList(const std::vector<double>& v) {
  std::string s;
  for (std::size_t i = 0; i < v.size(); ++i) s += (i ? ", " : "") + CCodeTemplates::formatDouble(v[i]);
  return s;
}

// A calculator's values, gradients (F-major, then X-major), estimates and their gradients
// (likewise) at the points, in the order valuesAndEstimatesProgram prints them.
template <class Calculator>
std::vector<double> valuesAndEstimates(const Calculator& c, const std::vector<std::vector<double>>& points) {
  const int64_t D = c.sizeX(), M = c.sizeF();
  std::vector<double> out;
  for (const auto& x : points) {
    std::vector<double> f(static_cast<std::size_t>(M)), g(static_cast<std::size_t>(M * D));
    c.calc(x.data(), 1, f.data(), 1, g.data(), D, GradientFMajor);
    out.insert(out.end(), f.begin(), f.end());
    out.insert(out.end(), g.begin(), g.end());
    c.calc(x.data(), 1, nullptr, 1, g.data(), M, GradientXMajor);
    out.insert(out.end(), g.begin(), g.end());
    c.estimateError(x.data(), 1, f.data(), 1, g.data(), D, GradientFMajor);
    out.insert(out.end(), f.begin(), f.end());
    out.insert(out.end(), g.begin(), g.end());
    c.estimateError(x.data(), 1, nullptr, 1, g.data(), M, GradientXMajor);
    out.insert(out.end(), g.begin(), g.end());
  }
  return out;
}

// The C program that prints what valuesAndEstimates gives, through the generated "model"
// of D inputs and M outputs.
inline std::string valuesAndEstimatesProgram(int64_t D, int64_t M, const std::vector<std::vector<double>>& points) {
  std::ostringstream p;
  p << "#include <stdio.h>\n#include \"model.h\"\n"
    << "static void show(const double* v, int count) { int k; for (k = 0; k < count; ++k) printf(\"%.17g\\n\", "
       "v[k]); }\n"
    << "int main(void) {\n  struct QVCalculationOptions xMajor, ae, aeX;\n"
    << "  xMajor._gradientMatrixFMajor = 0; xMajor._estimateError = 0;\n"
    << "  ae._gradientMatrixFMajor = 1; ae._estimateError = 1;\n"
    << "  aeX._gradientMatrixFMajor = 0; aeX._estimateError = 1;\n";
  for (const auto& x : points) {
    p << "  {\n    static const double X[] = {" << cList(x) << "};\n"
      << "    double F[" << M << "], G[" << M * D << "];\n"
      << "    model(X, 1, F, 1, G, " << D << ", 0); show(F, " << M << "); show(G, " << M * D << ");\n"
      << "    model(X, 1, 0, 1, G, " << M << ", &xMajor); show(G, " << M * D << ");\n"
      << "    model(X, 1, F, 1, G, " << D << ", &ae); show(F, " << M << "); show(G, " << M * D << ");\n"
      << "    model(X, 1, 0, 1, G, " << M << ", &aeX); show(G, " << M * D << ");\n  }\n";
  }
  p << "  return 0;\n}\n";
  return p.str();
}

// The C source of a model written into a folder: the header model.h and one model<i>.c per
// source file (earlier ones removed), as generateC99FunctionCode writes them.
struct CSources {
  std::string paths;    // the source files, each after a space
  std::string excerpt;  // the start of each source, for failure messages
  std::string last;     // the start of the last source
};

inline CSources writeCSources(const SomeFunction& f, const std::string& dir, std::size_t excerptLength) {
  MemoryMultifileProject project;
  const unsigned long long header = codegen::generateC99FunctionCode(f, "model", 4, project, 0, 0);
  project.close(header);
  const unsigned long long last = codegen::generateC99FunctionCode(f, "model", 2, project, 0, 0);
  project.close(last);
  model::testing::run("rm -f " + dir + "/model*.c");
  model::testing::writeFile(dir + "/model.h", project.file(header).text);
  CSources sources;
  for (std::size_t i = 0; i < project.files().size(); ++i) {
    if (i + 1 == header) continue;
    const std::string path = dir + "/model" + std::to_string(i) + ".c";
    model::testing::writeFile(path, project.files()[i].text);
    sources.paths += " " + path;
    sources.excerpt += project.files()[i].text.substr(0, excerptLength);
  }
  sources.last = project.files()[last - 1].text.substr(0, 20000);
  return sources;
}

// Compiles main.c (the program) with the sources into dir/model: gcc's diagnostics, empty
// when it compiled cleanly.
inline std::string compileC(const std::string& dir, const std::string& program, const CSources& sources) {
  model::testing::writeFile(dir + "/main.c", program);
  return model::testing::run("gcc -std=c99 -Wall -Werror -o " + dir + "/model " + dir + "/main.c" + sources.paths +
                             " -lm 2>&1");
}

// The start of the C# test program: Print(v) prints a double exactly, Rows(g) every entry
// of a jagged matrix; Main follows.
inline std::string csharpProgramStart() {
  return "using System;\nusing System.Globalization;\n\nclass Program {\n"
         "  static void Print(double v) { Console.WriteLine(v.ToString(\"R\", CultureInfo.InvariantCulture)); }\n"
         "  static void Rows(double[][] g) { foreach (double[] row in g) foreach (double v in row) Print(v); }\n"
         "  static void Main() {\n";
}

// The generated C# class "Model" of f inside the namespace.
inline std::string csharpClass(const SomeFunction& f, const std::string& space) {
  MemoryMultifileProject project;
  project.close(codegen::CSharpRootCodeGenerator::generate(f, "Model", project, 0, 0));
  std::string text;
  for (const auto& file : project.files()) text += file.text;
  return "namespace " + space + " {\n" + text + "}\n";
}

// A block of Main that calls space.Model.method at x with m outputs and prints the outputs
// and the gradient rows (-1e300 first when the call answers false).
inline std::string csharpCall(const std::string& space, const char* method, const std::vector<double>& x, int64_t m) {
  std::string point;
  for (std::size_t j = 0; j < x.size(); ++j) point += (j ? ", " : "") + codegen::formatDouble(x[j]);
  std::ostringstream block;
  block << "    {\n      double[] F = new double[" << m << "];\n      double[][] G = new double[" << m
        << "][];\n      if (!" << space << ".Model." << method << "(new double[] {" << point
        << "}, F, G)) Print(-1e300);\n      foreach (double v in F) Print(v);\n      Rows(G);\n    }\n";
  return block.str();
}

// Calls of space.Model's Calc and CalcAE at each point for the program, and what the
// calculator's calc and estimateError give there (values, then F-major gradients).
template <class Calculator>
void addCSharpCalls(const std::string& space, const Calculator& c, const std::vector<std::vector<double>>& points,
                    std::string& program, std::vector<double>& want) {
  const int64_t D = c.sizeX(), M = c.sizeF();
  for (const auto& x : points) {
    for (const char* method : {"Calc", "CalcAE"}) program += csharpCall(space, method, x, M);
    std::vector<double> v(static_cast<std::size_t>(M)), g(static_cast<std::size_t>(M * D));
    c.calc(x.data(), 1, v.data(), 1, g.data(), D, GradientFMajor);
    want.insert(want.end(), v.begin(), v.end());
    want.insert(want.end(), g.begin(), g.end());
    c.estimateError(x.data(), 1, v.data(), 1, g.data(), D, GradientFMajor);
    want.insert(want.end(), v.begin(), v.end());
    want.insert(want.end(), g.begin(), g.end());
  }
}

// Compiles the program (its Main closed here) with the classes in dir (warnings as
// errors): mcs's diagnostics, empty when it compiled.
inline std::string compileCSharp(const std::string& dir, const std::string& program, const std::string& classes) {
  model::testing::writeFile(dir + "/model.cs", "using System;\n\n" + classes);
  model::testing::writeFile(dir + "/main.cs", program + "  }\n}\n");
  return model::testing::run("cd " + dir +
                             " && mcs -warnaserror+ -out:main.exe main.cs model.cs 2>&1 | grep -v '^Compilation "
                             "succeeded'");
}

// What the compiled C# program prints.
inline std::vector<double> runCSharp(const std::string& dir) {
  return readValues(model::testing::run("cd " + dir + " && mono main.exe"));
}

}  // namespace testing
}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
