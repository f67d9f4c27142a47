/*
 * Writes the code of a model into an in-memory project, stores its files in a temporary directory
 * beside a generated driver, runs the tool there and parses the numbers it prints. The library's
 * own answers are gathered in a list while the driver text is built. The two lists are compared by
 * position alone, so a change to what a driver prints needs the same change, at the same place, in
 * the code that fills the list. The C check builds one program per case, while Octave and C# run
 * their cases together.
 */
#pragma once
// Checks of the code the HDA models generate, compiled and run by the outside tools: the
// C99 routine (values and gradients in both layouts, accuracy estimates and their
// gradients), the Octave function (values) and the C# class (Calc and CalcAE, each point
// evaluated twice) must give the library's answers at every point of every case. A check
// is skipped when its tool is not installed. Test-only.

#include "tarn/codegen/C99Export.h"
#include "tarn/codegen/CCodeTemplates.h"
#include "tarn/codegen/CSharpCodeGenerator.h"
#include "tarn/codegen/ExternalToolTestSupport.h"
#include "tarn/codegen/Literals.h"
#include "tarn/codegen/MultifileProject.h"
#include "tarn/codegen/OctaveCodeWriter.h"
#include "tarn/hda/ApproximatorWithErrorPrediction.h"
#include "tarn/hda/ConstantFunction.h"
#include "tarn/hda/HdaTestSupport.h"
#include "toolbox/text/ClassicStream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace HDA2 {
namespace testing {

using model::testing::haveTool;
using model::testing::run;
using model::testing::writeFile;

// One model with the points at which it is checked; a point holds sizeX() numbers.
struct CodeCase {
  std::string name;
  std::shared_ptr<SomeFunction> model;
  std::vector<Values> points;
};

// What the C program leaves in the outputs of a call that writes nothing.
constexpr double kUntouched = 7.25;

// Whether the model's generated code computes accuracy estimates: the predictors of an
// approximator with error prediction have no code, and a constant function without any
// deviation has no estimate.
inline bool codeEstimates(const SomeFunction& f) {
  const auto* e = dynamic_cast<const SomeFunctionWithErrorPrediction*>(&f);
  if (const auto* c = dynamic_cast<const ConstantFunction*>(&f)) {
    // One deviation that is a number is enough: {NaN, 0.5} goes on to the general test below,
    // while {NaN, NaN} or an empty vector gives false here.
    const linalg::Vector& d = c->deviations();
    bool any = false;
    for (int64_t i = 0; i < d.size; ++i) any = any || !std::isnan(d[i]);
    if (!any) return false;
  }
  // The size must be 1 because the comparison reads predictor 0 alone. For a model without error
  // prediction e is null and the test ends before using it.
  return e && e->size() == 1 && !dynamic_cast<const ApproximatorWithErrorPrediction*>(&f);
}

// The library's answers per point: values, the F-major and X-major gradients, then per
// layout the status of the request for estimates (0; 1 from a model whose code has none,
// which then writes nothing) with the estimates and their gradients.
inline Values libraryAnswers(const SomeFunction& f, const Values& x) {
  // The result has 2m + 4mn + 2 entries, in the order in which the C driver prints them: for n = 2
  // inputs and m = 3 outputs, 6 + 24 + 2 = 32.
  const int64_t n = f.sizeX(), m = f.sizeF();
  Values out, v(static_cast<std::size_t>(m)), g(static_cast<std::size_t>(m * n));
  // F-major keeps a row of n entries per output, so rows lie n apart; X-major keeps a row of m
  // entries per input, hence the m in the next call.
  f.calc(x.data(), 1, v.data(), 1, g.data(), n, GradientFMajor);
  out.insert(out.end(), v.begin(), v.end());
  out.insert(out.end(), g.begin(), g.end());
  f.calc(x.data(), 1, nullptr, 0, g.data(), m, GradientXMajor);
  out.insert(out.end(), g.begin(), g.end());
  const bool estimates = codeEstimates(f);
  // The buffers still hold the answers from above. They are refilled with the value the driver's
  // fill() uses, so that a model without estimates is expected to leave that value in place.
  std::fill(v.begin(), v.end(), kUntouched);
  Values gx(g.size(), kUntouched);
  std::fill(g.begin(), g.end(), kUntouched);
  if (estimates) {
    // The cast to a reference cannot throw here: codeEstimates gave true only after the same cast
    // had succeeded.
    const auto& e = dynamic_cast<const SomeFunctionWithErrorPrediction&>(f);
    e.getErrorPredictor(0).calc(x.data(), 1, v.data(), 1, g.data(), n, GradientFMajor);
    e.getErrorPredictor(0).calc(x.data(), 1, nullptr, 0, gx.data(), m, GradientXMajor);
  }
  out.push_back(estimates ? 0 : 1);
  out.insert(out.end(), v.begin(), v.end());
  out.insert(out.end(), g.begin(), g.end());
  out.push_back(estimates ? 0 : 1);
  out.insert(out.end(), gx.begin(), gx.end());
  return out;
}

// Words go through strtod because it also reads "nan" and "inf", which stream extraction into a
// double does not. A word that is no number becomes 0 and still counts as an entry, so it shows up
// as a wrong value or a wrong count.
inline Values readValues(const std::string& text) {
  Values v;
  std::istringstream in(text);
  for (std::string word; in >> word;) v.push_back(std::strtod(word.c_str(), nullptr));
  return v;
}

// A different count ends the comparison at once, since positions would no longer match. Otherwise
// the scan stops after five differing entries, and the generated code follows once, cut to 30000
// characters.
inline void expectClose(const Values& want, const Values& got, const std::string& what, const std::string& code) {
  ASSERT_EQ(want.size(), got.size()) << what << "\n" << code;
  int failures = 0;
  for (std::size_t i = 0; i < want.size() && failures < 5; ++i)
    if (!close(want[i], got[i], 1e-10)) {
      ++failures;
      ADD_FAILURE() << what << " entry " << i << ": library " << want[i] << ", generated " << got[i];
    }
  if (failures) ADD_FAILURE() << code.substr(0, 30000);
}

inline std::string cList(const Values& v) {
  std::string s;
  for (std::size_t i = 0; i < v.size(); ++i) s += (i ? ", " : "") + CCodeTemplates::formatDouble(v[i]);
  return s;
}

// The C99 routine of each case against the library.
inline void expectC99Reproduces(const std::vector<CodeCase>& cases) {
  // GTEST_SKIP and the ASSERT macros return from the function they stand in, so this helper has to
  // be void, and its caller goes on after it.
  if (!haveTool("gcc")) GTEST_SKIP() << "gcc is not installed; the generated C is not compiled";
  const std::string dir = model::testing::makeTempDir("hda-c");
  ASSERT_FALSE(dir.empty());
  for (const CodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryMultifileProject project;
    // Mode 4 writes the header and mode 2 the routine, both into one project. The returned file
    // numbers count from 1, which is why the loop below finds the header at i + 1.
    const unsigned long long header = codegen::generateC99FunctionCode(*c.model, "model", 4, project, 0, 0);
    project.close(header);
    const unsigned long long last = codegen::generateC99FunctionCode(*c.model, "model", 2, project, 0, 0);
    project.close(last);
    // The cases share one directory. Sources of the case before are deleted because the next case
    // may have fewer files; the header, main.c and the program are overwritten.
    run("rm -f " + dir + "/model*.c");
    writeFile(dir + "/model.h", project.file(header).text);
    std::string sources, texts;
    for (std::size_t i = 0; i < project.files().size(); ++i) {
      if (i + 1 == header) continue;
      const std::string path = dir + "/model" + std::to_string(i) + ".c";
      writeFile(path, project.files()[i].text);
      sources += " " + path;
      texts += project.files()[i].text;
    }
    const int64_t n = c.model->sizeX(), m = c.model->sizeF();
    qv::toolbox::text::ClassicStringStream p;
    // The driver prints with 17 significant digits, enough to read back the same double. The fill
    // value 7.25 is exact in binary, so an untouched entry returns unchanged.
    p << "#include <stdio.h>\n#include \"model.h\"\n"
      << "static void show(const double* v, int count) { int k; for (k = 0; k < count; ++k) printf(\"%.17g\\n\", "
         "v[k]); }\n"
      << "static void fill(double* v, int count) { int k; for (k = 0; k < count; ++k) v[k] = " << kUntouched << "; }\n"
      << "int main(void) {\n  struct QVCalculationOptions xMajor, ae, aeX;\n"
      << "  xMajor._gradientMatrixFMajor = 0; xMajor._estimateError = 0;\n"
      << "  ae._gradientMatrixFMajor = 1; ae._estimateError = 1;\n"
      << "  aeX._gradientMatrixFMajor = 0; aeX._estimateError = 1;\n";
    Values want;
    for (const Values& x : c.points) {
      // Each point gets its own block, so the names X, F and G can be declared again. The first
      // call passes no options and is compared with F-major answers; the row distance is n for
      // F-major and m for X-major calls.
      p << "  {\n    static const double X[] = {" << cList(x) << "};\n    double F[" << m << "], G[" << m * n << "];\n"
        << "    model(X, 1, F, 1, G, " << n << ", 0); show(F, " << m << "); show(G, " << m * n << ");\n"
        << "    model(X, 1, 0, 1, G, " << m << ", &xMajor); show(G, " << m * n << ");\n"
        << "    fill(F, " << m << "); fill(G, " << m * n << ");\n"
        << "    printf(\"%d\\n\", model(X, 1, F, 1, G, " << n << ", &ae)); show(F, " << m << "); show(G, " << m * n
        << ");\n"
        << "    fill(G, " << m * n << ");\n"
        << "    printf(\"%d\\n\", model(X, 1, 0, 1, G, " << m << ", &aeX)); show(G, " << m * n << ");\n  }\n";
      const Values a = libraryAnswers(*c.model, x);
      want.insert(want.end(), a.begin(), a.end());
    }
    p << "  return 0;\n}\n";
    writeFile(dir + "/main.c", p.str());
    // Error output is merged into the result and warnings count as errors, so an empty text means
    // that the compiler had nothing to say.
    const std::string diagnostics =
        run("gcc -std=c99 -Wall -Werror -o " + dir + "/model " + dir + "/main.c" + sources + " -lm 2>&1");
    ASSERT_EQ("", diagnostics) << texts;
    expectClose(want, readValues(run(dir + "/model")), c.name, texts);
  }
  run("rm -rf " + dir);
}

// The Octave functions of all cases in one interpreter run against the library.
inline void expectOctaveReproduces(const std::vector<CodeCase>& cases) {
  if (!haveTool("octave-cli")) GTEST_SKIP() << "octave-cli is not installed; the generated Octave code is not run";
  const std::string dir = model::testing::makeTempDir("hda-m");
  ASSERT_FALSE(dir.empty());
  std::string script, code;
  Values want;
  for (std::size_t k = 0; k < cases.size(); ++k) {
    const CodeCase& c = cases[k];
    // The cases share one directory and Octave finds a function by its file name, so each case
    // needs a name of its own: hdamodel0, hdamodel1 and so on.
    const std::string name = "hdamodel" + std::to_string(k);
    MemoryMultifileProject project;
    project.close(details::writeOctaveModelCode(*c.model, name, project, 0, 0));
    for (const auto& file : project.files()) {
      // Data beyond the size limit of one file goes to the private folder.
      const std::size_t slash = file.name.rfind('/');
      if (slash != std::string::npos) run("mkdir -p " + dir + "/" + file.name.substr(0, slash));
      writeFile(dir + "/" + file.name, file.text);
      code += file.text;
    }
    qv::toolbox::text::ClassicStringStream s;
    // With 17 digits Octave reads back exactly the coordinates that the library is called with.
    s.precision(17);
    s << "printf('%.17g\\n', " << name << "([";
    // The input matrix has a row per input and a column per point: the points (1, 2) and (3, 4)
    // become [ 1 3; 2 4;]. Octave prints the result by columns, so the outputs of one point stay
    // together, as in the list below.
    for (int64_t j = 0; j < c.model->sizeX(); ++j) {
      for (const Values& x : c.points) s << " " << x[static_cast<std::size_t>(j)];
      s << ";";
    }
    s << "]));\n";
    script += s.str();
    for (const Values& x : c.points) {
      Values v(static_cast<std::size_t>(c.model->sizeF()));
      c.model->calc(x.data(), 1, v.data(), 1, nullptr, 0, GradientFMajor);
      want.insert(want.end(), v.begin(), v.end());
    }
  }
  writeFile(dir + "/hdacheck.m", script);
  const std::string command = "cd " + dir + " && octave-cli --no-gui --norc --quiet hdacheck.m";
  // The numbers come from a run without its error output, which would otherwise be parsed as
  // values. The second run supplies the messages for a failure report.
  expectClose(want, readValues(run(command + " 2>/dev/null")), "Octave", run(command + " 2>&1") + code);
  run("rm -rf " + dir);
}

// The C# classes of all cases in one program against the library.
inline void expectCSharpReproduces(const std::vector<CodeCase>& cases) {
  if (!haveTool("mcs") || !haveTool("mono"))
    GTEST_SKIP() << "mcs or mono is not installed; the generated C# is not compiled";
  const std::string dir = model::testing::makeTempDir("hda-cs");
  ASSERT_FALSE(dir.empty());
  qv::toolbox::text::ClassicStringStream main;
  // "R" writes a double so that it reads back unchanged, and the invariant culture keeps the
  // decimal point whatever the locale. A method that answers false prints a single 0 and no
  // arrays.
  main << "using System;\nusing System.Globalization;\n\nclass Program {\n"
       << "  static void Print(double v) { Console.WriteLine(v.ToString(\"R\", CultureInfo.InvariantCulture)); }\n"
       << "  static void Show(bool ok, double[] F, double[][] G) {\n"
       << "    Print(ok ? 1 : 0);\n    if (!ok) return;\n"
       << "    foreach (double v in F) Print(v);\n    foreach (double[] row in G) foreach (double v in row) Print(v);\n"
       << "  }\n  static void Main() {\n";
  std::string classes;
  Values want;
  for (std::size_t k = 0; k < cases.size(); ++k) {
    const CodeCase& c = cases[k];
    // The class is called Model in each case; a namespace per case keeps the classes apart in one
    // program.
    const std::string space = "Generated" + std::to_string(k);
    MemoryMultifileProject project;
    project.close(codegen::CSharpRootCodeGenerator::generate(*c.model, "Model", project, 0, 0));
    std::string text;
    for (const auto& file : project.files()) text += file.text;
    classes += "namespace " + space + " {\n" + text + "}\n";
    const int64_t n = c.model->sizeX(), m = c.model->sizeF();
    const auto* e = dynamic_cast<const SomeFunctionWithErrorPrediction*>(c.model.get());
    // Unlike codeEstimates, this looks neither at the deviations of a constant function nor at the
    // number of predictors.
    const bool estimates = e && !dynamic_cast<const ApproximatorWithErrorPrediction*>(c.model.get());
    // Every point twice: the second call of a method must answer as the first.
    for (int pass = 0; pass < 2; ++pass)
      for (const Values& x : c.points) {
        std::string point;
        for (std::size_t j = 0; j < x.size(); ++j) point += (j ? ", " : "") + codegen::formatDouble(x[j]);
        // The rows of G start as null, so a method that answers true must have created them before
        // Show walks through them.
        for (const char* method : {"Calc", "CalcAE"})
          main << "    {\n      double[] F = new double[" << m << "];\n      double[][] G = new double[" << m
               << "][];\n      Show(" << space << ".Model." << method << "(new double[] {" << point
               << "}, F, G), F, G);\n"
               << "    }\n";
        Values v(static_cast<std::size_t>(m)), g(static_cast<std::size_t>(m * n));
        const bool ok = c.model->calc(x.data(), 1, v.data(), 1, g.data(), n, GradientFMajor);
        // A point the library refuses leaves only this 0 in the list, matching Show. With m = 1, n
        // = 2 and estimates, an accepted point gives 2 + 2 * (1 + 2) = 8 entries per pass.
        want.push_back(ok ? 1 : 0);
        if (ok) {
          want.insert(want.end(), v.begin(), v.end());
          want.insert(want.end(), g.begin(), g.end());
        }
        want.push_back(estimates && ok ? 1 : 0);
        if (estimates && ok) {
          e->getErrorPredictor(0).calc(x.data(), 1, v.data(), 1, g.data(), n, GradientFMajor);
          want.insert(want.end(), v.begin(), v.end());
          want.insert(want.end(), g.begin(), g.end());
        }
      }
  }
  main << "  }\n}\n";
  // C# wants using directives ahead of the namespaces, so one stands at the top for the classes of
  // the cases together.
  writeFile(dir + "/model.cs", "using System;\n\n" + classes);
  writeFile(dir + "/main.cs", main.str());
  // The compiler reports success with a line of its own; it is filtered out so that the text is
  // empty unless something went wrong.
  const std::string diagnostics =
      run("cd " + dir + " && mcs -warnaserror+ -out:main.exe main.cs model.cs 2>&1 | grep -v '^Compilation succeeded'");
  ASSERT_EQ("", diagnostics) << classes.substr(0, 30000);
  expectClose(want, readValues(run("cd " + dir + " && mono main.exe")), "C#", classes);
  run("rm -rf " + dir);
}

}  // namespace testing
}  // namespace HDA2
}  // namespace model
}  // namespace k4core
}  // namespace qv
