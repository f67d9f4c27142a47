/*
 * A model's generated code is written to a temporary directory, joined with a small driver that
 * holds the test points, run, and its printed numbers are compared with what calc returns for the
 * same points. The comparison goes by position alone, so the order in which a driver prints must
 * match the order in which the expected numbers are gathered. The linear model supplies a case
 * simple enough to write by hand; its formulas in calc, writeHRF and exportModel have to be
 * changed together.
 */
#pragma once
// Test helpers for the code of input-side layers: a linear model that writes itself as
// C, Octave and C#, and checks that run the generated code through the real compiler and
// interpreters (child processes) and compare what it prints with the library's answers.

#include "core/RawIO.h"
#include "tarn/codegen/C99Export.h"
#include "tarn/codegen/CCodeTemplates.h"
#include "tarn/codegen/CSharpCodeGenerator.h"
#include "tarn/codegen/ExternalToolTestSupport.h"
#include "tarn/codegen/HRFWriter.h"
#include "tarn/codegen/Literals.h"
#include "tarn/codegen/MultifileProject.h"
#include "tarn/codegen/OctaveCodeWriter.h"
#include "tarn/codegen/StandardMethods.h"
#include "tarn/model/FunctionInterfaces.h"
#include "tarn/model/ObjectHeader.h"
#include "toolbox/text/ClassicStream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace testing {

// n inputs, two outputs: f0 = c + sum (j + 1) x_j, f1 = c sum x_j.
class LinearCodedModel : public SomeFunction, public AlienableFunction {
 public:
  LinearCodedModel(int64_t n, double c) : n_(n), c_(c) {}
  VariableInfo variableInfo(VariableCausality k, int64_t i) const override { return VariableInfo::constant(k, i, 0); }
  int64_t sizeX() const override { return n_; }
  int64_t sizeF() const override { return 2; }
  // The strides incx and incf step through x and f, and either f or g may be null to skip that
  // part. With n = 2, c = 3 and x = (4, 5), s is 9 and t is 3 + 4 + 10 = 17, so the outputs are 17
  // and 27.
  bool calc(const double* x, int64_t incx, double* f, int64_t incf, double* g, int64_t ld,
            GradientOutputOrder order) const override {
    double s = 0, t = c_;
    for (int64_t j = 0; j < n_; ++j) {
      s += x[j * incx];
      t += static_cast<double>(j + 1) * x[j * incx];
    }
    if (f) {
      f[0] = t;
      f[incf] = c_ * s;
    }
    // F-major keeps the derivatives of one output together, so ld must be at least n and output 1
    // starts at g[ld]. X-major keeps the two outputs of one input together, so ld must be at least
    // 2.
    if (g)
      for (int64_t j = 0; j < n_; ++j) {
        (order == GradientFMajor ? g[j] : g[j * ld]) = static_cast<double>(j + 1);
        (order == GradientFMajor ? g[ld + j] : g[j * ld + 1]) = c_;
      }
    return true;
  }
  // The input count is stored as a double so that both fields go out in one raw block after the
  // header; the order is count, then constant.
  void save(vex::qx::IFile* stream) const override {
    beginObjectSave(stream, "{C0DED000-0000-4000-8000-0000000011EA}");
    const double fields[2] = {static_cast<double>(n_), c_};
    vex::qx::ifile::raw_save<double>(stream, 2, fields);
  }
  // The caller owns the copy; the model keeps no pointer to it.
  SomeFunction* clone() const override { return new LinearCodedModel(n_, c_); }
  // Mode 1 gets an Octave expression over a matrix with one point per column, and other modes get
  // a C body for a single point. For n = 2 and c = 3 the Octave line is "output = [3 + [1 2 ] *
  // input; 3 * sum(input, 1)];", giving two rows and a column per point.
  std::string writeHRF(HRFWriter& w) const override {
    w.declareStandardArguments(n_, 2);
    w.setFunctionDescription("linear test model");
    const std::string c = CCodeTemplates::formatDouble(c_);
    qv::toolbox::text::ClassicStringStream b;
    if (w.mode == 1) {
      b << "  output = [" << c << " + [";
      for (int64_t j = 0; j < n_; ++j) b << j + 1 << " ";
      b << "] * input; " << c << " * sum(input, 1)];\n";
      // Without inputs the product would be empty: the constant outputs directly.
      if (n_ == 0) b.str("  output = [" + c + "; 0];\n");
    } else {
      // Null options mean F-major here, which the driver in checkGeneratedC relies on. With no
      // inputs the loops below write no line that uses fm, and without the cast to void -Wall
      // -Werror would reject the unused variable.
      b << "  const int fm = (0 == options || options->_gradientMatrixFMajor);\n"
        << "  (void)X;\n  (void)incX;\n  (void)fm;\n"
        << "  if (F) {\n    F[0] = " << c;
      for (int64_t j = 0; j < n_; ++j) b << " + " << j + 1 << ".*X[" << j << "*incX]";
      b << ";\n    F[incF] = " << c << "*(0.";
      for (int64_t j = 0; j < n_; ++j) b << " + X[" << j << "*incX]";
      b << ");\n  }\n  if (gradF) {\n";
      // The same two layouts as in calc, but chosen at run time of the generated code: fm swaps
      // which of the two indices is multiplied by ldGradF.
      for (int64_t j = 0; j < n_; ++j)
        b << "    gradF[" << j << "*(fm ? 1 : ldGradF)] = " << j + 1 << ".;\n"
          << "    gradF[(fm ? ldGradF : 1) + " << j << "*(fm ? 1 : ldGradF)] = " << c << ";\n";
      b << "  }\n";
    }
    w.setFunctionBody(b.str());
    return w.finishFunction();
  }
  void exportModel(AlienCodeGenerator& g) const override {
    g.setDescription("linear test model");
    const std::string c = codegen::formatDouble(c_);
    qv::toolbox::text::ClassicStringStream b;
    b << "if (F != null) {\n  F[0] = " << c;
    for (int64_t j = 0; j < n_; ++j) b << " + " << j + 1 << ".0 * X[" << j << "]";
    b << ";\n  F[1] = " << c << " * (0.0";
    for (int64_t j = 0; j < n_; ++j) b << " + X[" << j << "]";
    // The rows of dFdX may still be null, as they are in the driver of checkGeneratedCSharp, so
    // BLASX.initialize has to come before the entries are stored.
    b << ");\n}\nif (dFdX != null) {\n  BLASX.initialize(" << n_ << ", dFdX, 0.0);\n";
    for (int64_t j = 0; j < n_; ++j)
      b << "  dFdX[0][" << j << "] = " << j + 1 << ".0;\n  dFdX[1][" << j << "] = " << c << ";\n";
    b << "}\nreturn true;\n";
    codegen::generateStandardMethod(codegen::StandardMethod::Calc, g, b.str());
    codegen::generateStandardMethod(codegen::StandardMethod::CalcAE, g, "return false;\n");
  }

 private:
  int64_t n_;
  double c_;
};

// Values, F-major and X-major gradients of every point, as the library computes them.
inline std::vector<double> libraryAnswers(const SomeFunction& f, const std::vector<std::vector<double>>& points,
                                          bool gradients) {
  std::vector<double> out;
  const int64_t m = f.sizeX(), F = f.sizeF();
  for (const auto& x : points) {
    std::vector<double> v(static_cast<std::size_t>(F)), g(static_cast<std::size_t>(F * m)),
        h(static_cast<std::size_t>(F * m));
    // The leading dimension follows the layout: m for F-major, F for X-major. The second call
    // computes the same values again and only adds the other gradient.
    f.calc(x.data(), 1, v.data(), 1, g.data(), m, GradientFMajor);
    f.calc(x.data(), 1, v.data(), 1, h.data(), F, GradientXMajor);
    // Each point gives its values, then the F-major and then the X-major gradient. With 2 outputs
    // and 3 inputs that is 2 + 6 + 6 = 14 numbers, in the order the C driver prints them.
    out.insert(out.end(), v.begin(), v.end());
    if (gradients) {
      out.insert(out.end(), g.begin(), g.end());
      out.insert(out.end(), h.begin(), h.end());
    }
  }
  return out;
}

// Splits at white space and accepts the NaN spellings of the different tools, including "-nan". A
// word that is no number becomes 0 instead of being dropped, so a stray message lengthens the list
// and shows up as a wrong count.
inline std::vector<double> readNumbers(const std::string& text) {
  std::vector<double> v;
  std::istringstream in(text);
  for (std::string w; in >> w;) {
    const bool nan = w.find("nan") != std::string::npos || w.find("NaN") != std::string::npos;
    v.push_back(nan ? std::numeric_limits<double>::quiet_NaN() : std::strtod(w.c_str(), nullptr));
  }
  return v;
}

inline void expectSameNumbers(const std::vector<double>& want, const std::vector<double>& got,
                              const std::string& code) {
  // Stops before got is indexed past its end. The assertion leaves only this function, so a caller
  // still goes on to remove its directory.
  ASSERT_EQ(want.size(), got.size()) << code;
  for (std::size_t i = 0; i < want.size(); ++i) {
    if (std::isnan(want[i])) {
      EXPECT_TRUE(std::isnan(got[i])) << i << "\n" << code;
      continue;
    }
    // The tolerance is absolute near zero and relative for large values: about 1e-13 for 0 and
    // 1.001e-10 for 1000. A NaN in got fails here, since no comparison with it holds.
    EXPECT_NEAR(want[i], got[i], 1e-13 * (1 + std::fabs(want[i]))) << i << "\n" << code;
  }
}

// NAN and INFINITY are macros of math.h, which the driver must therefore include.
inline std::string cNumber(double v) {
  if (std::isnan(v)) return "NAN";
  if (std::isinf(v)) return v > 0 ? "INFINITY" : "-INFINITY";
  return CCodeTemplates::formatDouble(v);
}

// The generated C routine compiled with the points, printing values and both gradients.
inline void checkGeneratedC(const SomeFunction& f, const std::vector<std::vector<double>>& points) {
  const std::string dir = makeTempDir("inputlayers");
  ASSERT_FALSE(dir.empty());
  MemoryMultifileProject project;
  const unsigned long long header = codegen::generateC99FunctionCode(f, "model", 4, project, 0, 0);
  project.close(header);
  const unsigned long long source = codegen::generateC99FunctionCode(f, "model", 2, project, 0, 0);
  project.close(source);
  writeFile(dir + "/model.h", project.file(header).text);
  writeFile(dir + "/model.c", project.file(source).text);
  const int64_t m = f.sizeX(), F = f.sizeF();
  qv::toolbox::text::ClassicStringStream main;
  // Every point must hold sizeX() values. A shorter one would be padded with zeros in this C
  // array, while the library would read past the end of its vector.
  main << "#include <math.h>\n#include <stdio.h>\n#include \"model.h\"\nint main(void) {\n"
       << "  static const double X[][" << m << "] = {";
  for (const auto& p : points) {
    main << "{";
    for (double v : p) main << cNumber(v) << ",";
    main << "},";
  }
  // The two calls differ in the options as well as the leading dimension: the null pointer asks
  // for F-major and the zeroed structure for X-major. Printing 17 significant digits lets each
  // double be read back exactly.
  main << "};\n  int p, k;\n  struct QVCalculationOptions xmajor = {0, 0};\n"
       << "  for (p = 0; p < " << points.size() << "; ++p) {\n"
       << "    double F[" << F << "], G[" << F * m << "], H[" << F * m << "];\n"
       << "    model(X[p], 1, F, 1, G, " << m << ", 0);\n"
       << "    model(X[p], 1, F, 1, H, " << F << ", &xmajor);\n"
       << "    for (k = 0; k < " << F << "; ++k) printf(\"%.17g\\n\", F[k]);\n"
       << "    for (k = 0; k < " << F * m << "; ++k) printf(\"%.17g\\n\", G[k]);\n"
       << "    for (k = 0; k < " << F * m << "; ++k) printf(\"%.17g\\n\", H[k]);\n"
       << "  }\n  return 0;\n}\n";
  writeFile(dir + "/main.c", main.str());
  // Error output is merged in, so the text is empty only when the compiler had nothing to say. A
  // failure returns at once and leaves the directory with its sources in place.
  const std::string diagnostics =
      run("cc -std=c99 -Wall -Werror -o " + dir + "/model " + dir + "/main.c " + dir + "/model.c -lm 2>&1");
  ASSERT_EQ("", diagnostics) << project.file(source).text;
  expectSameNumbers(libraryAnswers(f, points, true), readNumbers(run(dir + "/model")), project.file(source).text);
  run("rm -rf " + dir);
}

// The generated Octave function run on the points (one column each), printing the values.
inline void checkGeneratedOctave(const SomeFunction& f, const std::vector<std::vector<double>>& points) {
  const std::string dir = makeTempDir("inputlayers");
  ASSERT_FALSE(dir.empty());
  MemoryMultifileProject project;
  const unsigned long long main = details::writeOctaveModelCode(f, "model", project, 0, 0);
  project.close(main);
  for (const auto& file : project.files()) {
    const std::string path = dir + "/" + file.name;
    // A file name in the project may contain a subdirectory, which has to exist before the file is
    // written.
    run("mkdir -p \"$(dirname " + path + ")\"");
    writeFile(path, file.text);
  }
  qv::toolbox::text::ClassicStringStream script;
  // With 17 digits the points reach Octave as the same doubles the library is given.
  script.precision(17);
  script << "X = zeros(" << f.sizeX() << ", " << points.size() << ");\n";
  for (std::size_t j = 0; j < points.size(); ++j)
    for (std::size_t i = 0; i < points[j].size(); ++i) {
      const double v = points[j][i];
      script << "X(" << i + 1 << "," << j + 1 << ") = ";
      if (std::isnan(v))
        script << "NaN";
      else if (std::isinf(v))
        script << (v > 0 ? "Inf" : "-Inf");
      else
        script << v;
      script << ";\n";
    }
  // Octave's printf walks a matrix column by column. With one column per point this prints all
  // outputs of the first point, then those of the second, as libraryAnswers lists them without
  // gradients.
  script << "F = model(X);\nprintf('%.17g\\n', F);\n";
  writeFile(dir + "/check_model.m", script.str());
  std::string out = run("cd " + dir + " && octave-cli --no-gui --quiet check_model.m 2>&1");
  const std::string exitNotice = "error: ignoring const execution_exception& while preparing to exit\n";
  // The notice may or may not be printed. Left in, its eight words would be read as eight zeros
  // and spoil the count; other messages stay in and do make the check fail.
  if (const std::size_t at = out.find(exitNotice); at != std::string::npos) out.erase(at, exitNotice.size());
  expectSameNumbers(libraryAnswers(f, points, false), readNumbers(out), project.file(main).text + out);
  run("rm -rf " + dir);
}

// The generated C# class compiled with the points: values and gradients, NaN for a point
// it reports as not computed.
inline void checkGeneratedCSharp(const SomeFunction& f, const std::vector<std::vector<double>>& points,
                                 bool gradients = true) {
  const std::string dir = makeTempDir("inputlayers");
  ASSERT_FALSE(dir.empty());
  MemoryMultifileProject project;
  const unsigned long long h = codegen::CSharpRootCodeGenerator::generate(f, "TestModel", project, 0, 0);
  project.close(h);
  const std::string& cs = project.file(h).text;
  const int64_t m = f.sizeX(), F = f.sizeF();
  qv::toolbox::text::ClassicStringStream main;
  main << "using System;\nusing System.Globalization;\n\nclass Program {\n  static void Main() {\n"
       << "    double[][] X = new double[][] {\n";
  for (const auto& x : points) {
    main << "      new double[] {";
    for (double v : x)
      main << " "
           << (std::isnan(v)   ? std::string("Double.NaN")
               : std::isinf(v) ? std::string(v > 0 ? "Double.PositiveInfinity" : "Double.NegativeInfinity")
                               : codegen::formatDouble(v))
           << ",";
    main << " },\n";
  }
  // The rows of G start as null for Calc to provide. When it returns false the driver allocates
  // them itself and fills in NaN, so the number of printed lines stays the same. The invariant
  // culture keeps the decimal point that strtod expects, whatever the locale.
  main << "    };\n    foreach (double[] x in X) {\n      double[] F = new double[" << F << "];\n"
       << "      double[][] G = new double[" << F << "][];\n"
       << "      if (!Generated.TestModel.Calc(x, F, G)) {\n"
       << "        for (int i = 0; i < " << F << "; ++i) { F[i] = Double.NaN; G[i] = new double[" << m << "];"
       << " for (int j = 0; j < " << m << "; ++j) G[i][j] = Double.NaN; }\n      }\n"
       << "      foreach (double v in F) { Console.WriteLine(v.ToString(\"R\", CultureInfo.InvariantCulture)); }\n";
  if (gradients)
    main << "      foreach (double[] r in G) foreach (double v in r) { Console.WriteLine(v.ToString(\"R\", "
            "CultureInfo.InvariantCulture)); }\n";
  main << "    }\n  }\n}\n";
  // The generated text is a bare class, so it is wrapped in the namespace through which the driver
  // calls it.
  writeFile(dir + "/model.cs", "using System;\n\nnamespace Generated {\n" + cs + "}\n");
  writeFile(dir + "/main.cs", main.str());
  // mcs reports success in a line of its own; grep drops it so that a clean build gives empty
  // text.
  const std::string diagnostics =
      run("cd " + dir + " && mcs -warnaserror+ -out:main.exe main.cs model.cs 2>&1 | grep -v '^Compilation succeeded'");
  ASSERT_EQ("", diagnostics) << cs;
  // Gathered here and not through libraryAnswers because the driver prints only one gradient
  // layout, row by row per output. For a point that Calc refuses, the library's calc must itself
  // write NaN into the results for the two lists to agree.
  std::vector<double> want;
  for (const auto& x : points) {
    std::vector<double> v(static_cast<std::size_t>(F)), g(static_cast<std::size_t>(F * m));
    f.calc(x.data(), 1, v.data(), 1, g.data(), m, GradientFMajor);
    want.insert(want.end(), v.begin(), v.end());
    if (gradients) want.insert(want.end(), g.begin(), g.end());
  }
  expectSameNumbers(want, readNumbers(run("cd " + dir + " && mono main.exe")), cs);
  run("rm -rf " + dir);
}

}  // namespace testing
}  // namespace model
}  // namespace k4core
}  // namespace qv
