// Generated covariance code compiled and run by the outside tools: the C99 routine, the
// Octave function and the C# method of every kind give the library's values and
// gradients.

#include "tarn/codegen/C99Export.h"
#include "tarn/codegen/CCodeTemplates.h"
#include "tarn/codegen/CSharpCodeGenerator.h"
#include "tarn/codegen/ExternalToolTestSupport.h"
#include "tarn/codegen/Literals.h"
#include "tarn/codegen/MultifileProject.h"
#include "tarn/codegen/OctaveCodeWriter.h"
#include "tarn/codegen/RecordingCSharpGenerator.h"
#include "tarn/codegen/RecordingWriters.h"
#include "tarn/gp/CovarianceTestSupport.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace GP {
namespace {

namespace ex = ::qv::toolbox::exception;
using model::testing::haveTool;
using model::testing::run;
using model::testing::writeFile;

// Owns one calculator under test. The name labels failures, and the overflow test also reads its
// "Wlp" prefix to pick the kinds that get the weighted-only points.
struct CodeCase {
  std::string name;
  std::unique_ptr<CovarianceCalculator> k;
};

// Every kind in shapes that reach the written and the unwound loops and every form.
std::vector<CodeCase> codeCases() {
  std::vector<CodeCase> cases;
  for (auto& c : testing::kindCases()) cases.push_back({c.name, c.make(c.parameters)});
  const auto add = [&](const std::string& name, const testing::Factory& f, const testing::Parameters& p) {
    cases.push_back({name, f(p)});
  };
  // The list for ardFactory holds one value per component and then the power, so d=6 takes seven
  // numbers.
  add("Wlp p=1 d=1", testing::ardFactory(1), {0.3, 1.0});
  add("Wlp p=1.5 d=6", testing::ardFactory(6), {0.1, -0.4, 0.3, -0.2, 0.0, 0.2, 1.5});
  add("Wlp p=1 d=5", testing::ardFactory(5), {0.1, -0.4, 0.3, -0.2, 0.0, 1.0});
  add("Wlp p=2 d=2", testing::ardFactory(2), {0.1, -0.4, 2.0});
  add("Wlp p=2 d=1", testing::ardFactory(1), {0.1, 2.0});
  // The Mahalanobis lists hold d * d values: 4 for d=2 and 25 for d=5.
  add("Mahalanobis d=2", testing::mahalFactory(2), {0.1, 0.3, 9.0, -0.2});
  add("Mahalanobis d=5", testing::mahalFactory(5),
      {0.1, 0.3, -0.2, 0.5, -0.3, 0, 0.4, -0.6, 0.7, 0.2, 0, 0, -0.1, 0.2, 0.3, 0, 0, 0, 0.2, -0.4, 0, 0, 0, 0, 0.5});
  // The periodic lists hold two values per component, 4 for d=2 and 10 for d=5.
  add("Periodic d=2", testing::periodFactory(2), {0.1, -0.3, 0.5, 2.0});
  add("Periodic d=5", testing::periodFactory(5), {0.1, -0.3, 0.2, 0.0, 0.1, 1.5, 0.3, 2.5, 1.0, 3.0});
  // The additive lists hold one value per component followed by one per listed order: six
  // components with the orders 2, 3 and 6 make nine numbers.
  add("Additive general d=6", testing::additiveFactory(6, 1.0, {2, 3, 6}),
      {0.1, -0.3, 0.2, 0.0, 0.1, -0.2, 0.4, -0.2, 0.1});
  add("Additive product p=1.5", testing::additiveFactory(5, 1.5, {5}), {0.1, -0.3, 0.2, 0.0, 0.1, 0.4});
  add("Additive sum d=6", testing::additiveFactory(6, 2.0, {1}), {0.1, -0.3, 0.2, 0.0, 0.1, -0.2, 0.4});
  add("Additive sum and product p=2.5", testing::additiveFactory(5, 2.5, {1, 5}), {0.1, -0.3, 0.2, 0.0, 0.1, 0.4, 0.2});
  // A power of more digits than six: every writer must carry all of them, in the terms and
  // in the gradients.
  const double p = 1.2345678901234567;
  add("Wlp p of 17 digits d=3", testing::ardFactory(3), {0.1, -0.4, 0.3, p});
  add("Wlp p of 17 digits d=6", testing::ardFactory(6), {0.1, -0.4, 0.3, -0.2, 0.0, 0.2, p});
  add("Additive product p of 17 digits", testing::additiveFactory(3, p, {3}), {0.1, -0.3, 0.2, 0.4});
  add("Additive general p of 17 digits", testing::additiveFactory(4, p, {2, 3}), {0.1, -0.3, 0.2, -0.1, 0.4, -0.2});
  return cases;
}

// Point pairs of d components; the second pair shares its first component.
std::vector<std::pair<std::vector<double>, std::vector<double>>> pairs(int64_t d) {
  std::vector<std::pair<std::vector<double>, std::vector<double>>> p;
  for (int s = 0; s < 3; ++s) p.push_back({testing::point(d, s), testing::point(d, s + 11)});
  // The equal component gives a zero difference, which takes the branches for sign 0 and for zero
  // terms. With d=1 the two points of this pair coincide altogether.
  p[1].second[0] = p[1].first[0];
  return p;
}

// What the library gives for every pair: the value, then the gradient.
std::vector<double> expected(const CovarianceCalculator& k) {
  // The layout is 1 + d numbers per pair, in the order of pairs(), so d=6 gives 3 * 7 = 21
  // numbers. The generated test programs must print in this same order, because the comparison
  // goes by position.
  std::vector<double> out;
  for (const auto& p : pairs(k.sizeX())) {
    out.push_back(k.calc(p.first.data(), 1, p.second.data(), 1));
    std::vector<double> g(static_cast<std::size_t>(k.sizeX()));
    k.calcGradient(p.first.data(), 1, p.second.data(), 1, g.data(), 1);
    out.insert(out.end(), g.begin(), g.end());
  }
  return out;
}

// Words are split by the stream but converted by strtod, which also accepts the spellings of
// infinity and NaN; reading doubles directly from the stream could stop at such a word and shorten
// the list.
std::vector<double> readValues(const std::string& text) {
  std::vector<double> v;
  std::istringstream in(text);
  for (std::string word; in >> word;) v.push_back(std::strtod(word.c_str(), nullptr));
  return v;
}

// The tolerance is 1e-14 absolute near 0 and grows with the expected value: at 1 it is 2e-14. The
// size check comes first because the loop indexes both vectors; when it fails it leaves this
// helper, not the calling test.
void expectClose(const std::vector<double>& want, const std::vector<double>& got, const std::string& what,
                 const std::string& code) {
  ASSERT_EQ(want.size(), got.size()) << what << "\n" << code;
  for (std::size_t i = 0; i < want.size(); ++i)
    EXPECT_NEAR(want[i], got[i], 1e-14 * (1.0 + std::fabs(want[i]))) << what << " value " << i << "\n" << code;
}

// The caller passes the number formatter, since C and C# literals come from different functions.
// The separator precedes all elements but the first, so an empty vector gives an empty text.
std::string literalList(const std::vector<double>& v, const std::function<std::string(double)>& literal) {
  std::string s;
  for (std::size_t i = 0; i < v.size(); ++i) s += (i ? ", " : "") + literal(v[i]);
  return s;
}

// The generated C99 routine of k (its names prefixed) compiled in dir with the program
// main: the program's output, or "" with the compiler's messages in diagnostics; source is
// the routine's text.
std::string runC99(const CovarianceCalculator& k, const std::string& prefix, const std::string& dir,
                   const std::string& main, std::string& diagnostics, std::string& source) {
  // One callback serves both calls below, so the header (mode 4) and the routine (mode 2) come
  // from the same calculator with the same prefix and function name, and the declaration matches
  // the definition.
  const auto write = [&](HRFWriter& w) { return k.writeHRF(w); };
  MemoryMultifileProject project;
  const unsigned long long header = codegen::generateC99Code(write, prefix, "covariance", 4, project, 0, 0);
  // The handle is closed before the text is fetched from the project further down.
  project.close(header);
  const unsigned long long body = codegen::generateC99Code(write, prefix, "covariance", 2, project, 0, 0);
  project.close(body);
  source = project.file(body).text;
  writeFile(dir + "/cov.h", project.file(header).text);
  writeFile(dir + "/cov.c", source);
  writeFile(dir + "/main.c", main);
  // With -Werror a mere warning fails the build, and 2>&1 puts the messages into the returned
  // text. An empty text therefore means that the program was built and can be run. The math
  // library stands last so that the linker can resolve what the two sources need from it.
  diagnostics = run("gcc -std=c99 -Wall -Werror -o " + dir + "/cov " + dir + "/main.c " + dir + "/cov.c -lm 2>&1");
  return diagnostics.empty() ? run(dir + "/cov") : std::string();
}

// The opening of a C# program that prints values in full.
const char* const kCSharpMainHead =
    "using System;\nusing System.Globalization;\n\nclass Program {\n"
    "  static void Print(double v) { Console.WriteLine(v.ToString(\"R\", CultureInfo.InvariantCulture)); }\n"
    "  static void Main() {\n";

// The classes of root compiled in dir with the program main and run: the output; classes is
// their text, diagnostics the compiler's messages.
std::string runCSharp(codegen::CSharpRootCodeGenerator& root, const std::string& dir, const std::string& main,
                      std::string& classes, std::string& diagnostics) {
  MemoryMultifileProject project;
  // The handle of the written class is passed on to writeSupportClass, so the support code is
  // added to the same output before the texts are joined.
  const unsigned long long h = root.writeClass(root, project, project.open(""), 1u << 20);
  root.writeSupportClass(project, h);
  // The caller's string is emptied first because the loop appends to it; the joined text is both
  // what gets compiled and what failure messages show.
  classes.clear();
  for (const auto& f : project.files()) classes += f.text;
  return model::testing::runCSharpProgram(dir, classes, main, diagnostics);
}

// Each case gets its own C program, written over the previous one in the same directory, compiled,
// run and compared before the next case starts.
TEST(CovarianceCode, C99RoutinesComputeTheLibraryValues) {
  if (!haveTool("gcc")) GTEST_SKIP() << "gcc is not installed; the generated C is not compiled";
  const std::string dir = model::testing::makeTempDir("covariance-c");
  ASSERT_FALSE(dir.empty());
  for (const auto& c : codeCases()) {
    const int64_t d = c.k->sizeX();
    std::ostringstream main;
    // The program is assembled as text with one braced block per point pair, so that x, y, g and i
    // can be declared anew in each block.
    main << "#include <stdio.h>\n#include \"cov.h\"\nint main(void) {\n";
    int index = 0;
    for (const auto& p : pairs(d)) {
      // x at stride 2 and the gradient at stride 3 exercise the increments.
      std::vector<double> x(static_cast<std::size_t>(2 * d), 0.0);
      // For d=2 the array becomes {x0, 0, x1, 0}. A routine that ignored incX would read the zeros
      // and give a wrong value.
      for (int64_t i = 0; i < d; ++i) x[static_cast<std::size_t>(2 * i)] = p.first[static_cast<std::size_t>(i)];
      const auto lit = [](double v) { return CCodeTemplates::formatDouble(v); };
      // The printed order, the value and then the d gradient components, is that of expected().
      // The gradient is picked from g[0], g[3], g[6] and so on, hence the array of 3 * d elements.
      main << "  {\n    static const double x[] = {" << literalList(x, lit) << "};\n"
           << "    static const double y[] = {" << literalList(p.second, lit) << "};\n"
           << "    double g[" << 3 * d << "];\n    int i;\n"
           << "    printf(\"%.17g\\n\", covariance(x, 2, y, 1, g, 3));\n"
           << "    for (i = 0; i < " << d << "; ++i) printf(\"%.17g\\n\", g[3 * i]);\n  }\n";
      ++index;
    }
    main << "  return 0;\n}\n";
    std::string diagnostics, source;
    const std::string output = runC99(*c.k, "k4_cov_", dir, main.str(), diagnostics, source);
    // The generated source is part of the message, so a compiler complaint can be matched to the
    // code that caused it.
    ASSERT_EQ("", diagnostics) << c.name << "\n" << source;
    expectClose(expected(*c.k), readValues(output), c.name, source);
  }
  run("rm -rf " + dir);
}

// Points so far apart that the squares of two or more differences overflow, rows of the
// Mahalanobis product that overflow, and for the weighted kinds differences that overflow
// themselves (values only there: the gradient is no number): the generated C99 routine and
// C# method give the library's covariance, 0.
TEST(CovarianceCode, RoutinesVanishWhereSquaredDistancesOverflow) {
  // The two toolchains are independent: the test runs with either one and skips the other's part.
  const bool c99 = haveTool("gcc"), csharp = haveTool("mcs") && haveTool("mono");
  if (!c99 && !csharp) GTEST_SKIP() << "neither gcc nor mcs and mono are installed";
  std::vector<CodeCase> kinds;
  // Weights are exp(2 theta), so the three zeros mean weights of exactly 1 and the terms are the
  // bare squared differences.
  kinds.push_back({"Wlp p=2 unit weights d=3", testing::ardFactory(3)({0.0, 0.0, 0.0, 2.0})});
  kinds.push_back({"Wlp p=2 d=6", testing::ardFactory(6)({0.1, -0.4, 0.3, -0.2, 0.0, 0.2, 2.0})});
  kinds.push_back({"Wlp p=1.5 d=3", testing::ardFactory(3)({0.1, -0.4, 0.3, 1.5})});
  kinds.push_back({"Mahalanobis d=3", testing::mahalFactory(3)({0.1, 0.3, -0.2, 0.5, -0.3, 0.4, -0.6, 0.7, 0.2})});
  const double huge = 1.7e308;
  const struct {
    // The third row of numbers takes squares of 1e600, far beyond the largest double. The second
    // row is the subtle one: 1.3e154 squared is 1.69e308 and still finite, so with unit weights
    // the first two terms are finite, their sum is not, and the third term is infinite by itself.
    std::vector<double> x, y;
    bool gradient, weightedOnly;
  } far[] = {{{1e200, -1e200, 0.2}, {0.1, 0.2, 0.3}, true, false},
             {{1.3e154, -1.3e154, 1e200}, {0.0, 0.4, -0.2}, true, false},
             {{1e300, 1e300, 1e300}, {0.5, -0.5, 0.0}, true, false},
             {{1.5e308, 1.5e308, -1.5e308}, {0.0, 0.0, 0.0}, false, false},
             {{huge, -huge, 0.1}, {-huge, huge, 0.0}, false, true},
             {{huge, huge, -huge}, {-huge, -huge, huge}, false, true}};
  const std::string dir = model::testing::makeTempDir("covariance-far");
  ASSERT_FALSE(dir.empty());
  // One root collects the methods of all kinds, so the C# program is compiled once after the loop,
  // while the C program is compiled per kind inside it.
  codegen::CSharpRootCodeGenerator root("FarCovariances", false);
  std::ostringstream cs;
  cs << kCSharpMainHead;
  // Gathers the expected numbers of all kinds for that single C# run; expectedHere holds those of
  // the current kind for its C run.
  std::vector<double> want;
  for (std::size_t n = 0; n < kinds.size(); ++n) {
    const auto& k = *kinds[n].k;
    const int64_t d = k.sizeX();
    std::ostringstream main;
    main << "#include <stdio.h>\n#include \"cov.h\"\nint main(void) {\n";
    // The calls written below use the returned method name, not the requested one. Without the C#
    // tools nothing is exported.
    const std::string method = csharp ? k.exportModel(root, "Far" + std::to_string(n)) : "";
    std::vector<double> expectedHere;
    for (const auto& p : far) {
      // A skipped pair is left out of both programs and of the expected values alike, which keeps
      // the positions aligned.
      if (p.weightedOnly && kinds[n].name.rfind("Wlp", 0) != 0) continue;
      const bool gradient = p.gradient;
      std::vector<double> x(static_cast<std::size_t>(d)), y(x.size());
      for (int64_t i = 0; i < d; ++i) {
        const auto at = static_cast<std::size_t>(i);
        // The table gives three components. Further ones, needed for d=6, get moderate values:
        // component 4 is 0.4 against -0.8.
        x[at] = i < 3 ? p.x[at] : 0.1 * static_cast<double>(i);
        y[at] = i < 3 ? p.y[at] : -0.2 * static_cast<double>(i);
      }
      const auto lit = [](double v) { return CCodeTemplates::formatDouble(v); };
      // The gradient loop is written even when it runs zero times. It keeps the variable i in use,
      // which matters because an unused variable would be a warning and so an error in this build.
      main << "  {\n    static const double x[] = {" << literalList(x, lit) << "};\n"
           << "    static const double y[] = {" << literalList(y, lit) << "};\n"
           << "    double g[" << d << "];\n    int i;\n"
           << "    printf(\"%.17g\\n\", covariance(x, 1, y, 1, g, 1));\n"
           << "    for (i = 0; i < " << (gradient ? d : 0) << "; ++i) printf(\"%.17g\\n\", g[i]);\n";
      main << "  }\n";
      const auto clit = [](double v) { return codegen::formatDouble(v); };
      // The braces give each call its own g, so the name can be declared again for the next pair
      // within the one Main.
      cs << "    {\n      double[] g = new double[" << d << "];\n"
         << "      Print(Generated." << method << "(new double[] {" << literalList(x, clit) << "}, new double[] {"
         << literalList(y, clit) << "}, g));\n";
      if (gradient) cs << "      foreach (double v in g) Print(v);\n";
      cs << "    }\n";
      const double value = k.calc(x.data(), 1, y.data(), 1);
      // An exact comparison: the library must return 0 itself, not a tiny number.
      EXPECT_EQ(0.0, value) << kinds[n].name << " library";
      expectedHere.push_back(value);
      if (gradient) {
        std::vector<double> g(static_cast<std::size_t>(d));
        k.calcGradient(x.data(), 1, y.data(), 1, g.data(), 1);
        expectedHere.insert(expectedHere.end(), g.begin(), g.end());
      }
    }
    main << "  return 0;\n}\n";
    // This must come before the continue below, or a machine without gcc would compare the C#
    // output with an empty list.
    want.insert(want.end(), expectedHere.begin(), expectedHere.end());
    if (!c99) continue;
    std::string diagnostics, source;
    const std::string output = runC99(k, "k4_far_", dir, main.str(), diagnostics, source);
    ASSERT_EQ("", diagnostics) << kinds[n].name << "\n" << source;
    expectClose(expectedHere, readValues(output), kinds[n].name + " C99", source);
  }
  if (csharp) {
    cs << "  }\n}\n";
    std::string classes, diagnostics;
    const std::string output = runCSharp(root, dir, cs.str(), classes, diagnostics);
    ASSERT_EQ("", diagnostics) << classes;
    expectClose(want, readValues(output), "C#", classes);
  }
  run("rm -rf " + dir);
}

// The functions of all cases are written to one directory and a single script calls them in turn,
// so Octave is started once for the comparison.
TEST(CovarianceCode, OctaveFunctionsComputeTheLibraryMatrices) {
  if (!haveTool("octave-cli")) GTEST_SKIP() << "octave-cli is not installed; the generated Octave code is not run";
  const std::string dir = model::testing::makeTempDir("covariance-m");
  ASSERT_FALSE(dir.empty());
  std::string script;
  std::vector<double> want;
  std::vector<std::string> names;
  auto cases = codeCases();
  for (std::size_t n = 0; n < cases.size(); ++n) {
    const auto& c = cases[n];
    const std::string name = "cov" + std::to_string(n);
    // A fresh project per case keeps the files of one function apart from those of the next; the
    // case number in name and prefix keeps the functions themselves distinct.
    MemoryMultifileProject project;
    const unsigned long long main = details::writeOctaveModelCode([&](HRFWriter& w) { return c.k->writeHRF(w); },
                                                                  "k4_" + name + "_", name, project, 0, 0);
    project.close(main);
    for (const auto& f : project.files()) writeFile(dir + "/" + f.name, f.text);
    // Three points against two: a 3-by-2 matrix, written column by column.
    const int64_t d = c.k->sizeX();
    const auto p = pairs(d);
    std::ostringstream s;
    // In the default format 17 significant digits are enough for Octave to read back the same
    // doubles.
    s.precision(17);
    // Points are columns and components are rows: X becomes a d-by-3 matrix and Y a d-by-2 matrix
    // made of the second points of pairs 0 and 2.
    s << "X = [";
    for (int64_t i = 0; i < d; ++i) {
      for (const auto& q : p) s << " " << q.first[static_cast<std::size_t>(i)];
      s << ";";
    }
    s << "]; Y = [";
    for (int64_t i = 0; i < d; ++i)
      s << " " << p[0].second[static_cast<std::size_t>(i)] << " " << p[2].second[static_cast<std::size_t>(i)] << ";";
    s << "]; printf('%.17g\\n', " << name << "(X, Y));\n";
    script += s.str();
    // Octave prints a matrix down its columns, so the loop over the Y points is the outer one: six
    // numbers per case, three for Y point 0 and then three for Y point 2.
    for (int j : {0, 2})
      for (const auto& q : p)
        want.push_back(c.k->calc(q.first.data(), 1, p[static_cast<std::size_t>(j)].second.data(), 1));
    names.push_back(c.name);
  }
  writeFile(dir + "/covcheck.m", script);
  // Octave is started inside the directory because it finds the function files there.
  const std::string command = "cd " + dir + " && octave-cli --no-gui --norc --quiet covcheck.m";
  const std::vector<double> got = readValues(run(command + " 2>/dev/null"));
  // The error stream is dropped from the measured run so that messages are not read as numbers. On
  // a count mismatch the script is run again with its messages shown.
  ASSERT_EQ(want.size(), got.size()) << run(command + " 2>&1");
  // With six numbers per case the index names the culprit: i = 13 is case 2, element 1.
  for (std::size_t i = 0; i < want.size(); ++i)
    EXPECT_NEAR(want[i], got[i], 1e-13) << names[i / 6] << " element " << i % 6;
  run("rm -rf " + dir);
}

// All kinds become methods of one generated class and all calls go into one Main, so the compiler
// runs once. The expected values are appended in the same order in which the calls are written.
TEST(CovarianceCode, CSharpMethodsComputeTheLibraryValues) {
  if (!haveTool("mcs") || !haveTool("mono"))
    GTEST_SKIP() << "mcs or mono is not installed; the generated C# is not compiled";
  const std::string dir = model::testing::makeTempDir("covariance-cs");
  ASSERT_FALSE(dir.empty());
  auto cases = codeCases();
  std::ostringstream main;
  main << kCSharpMainHead;
  codegen::CSharpRootCodeGenerator root("Covariances", false);
  std::vector<double> want;
  for (std::size_t n = 0; n < cases.size(); ++n) {
    const auto& c = cases[n];
    const std::string method = c.k->exportModel(root, "Covariance" + std::to_string(n));
    const int64_t d = c.k->sizeX();
    for (const auto& p : pairs(d)) {
      const auto lit = [](double v) { return codegen::formatDouble(v); };
      // The gradient array is passed in and printed after the value, matching the order of
      // expected().
      main << "    {\n      double[] g = new double[" << d << "];\n"
           << "      Print(Generated." << method << "(new double[] {" << literalList(p.first, lit)
           << "}, new double[] {" << literalList(p.second, lit) << "}, g));\n"
           << "      foreach (double v in g) Print(v);\n    }\n";
    }
    const std::vector<double> e = expected(*c.k);
    want.insert(want.end(), e.begin(), e.end());
  }
  main << "  }\n}\n";
  std::string classes, diagnostics;
  const std::string output = runCSharp(root, dir, main.str(), classes, diagnostics);
  ASSERT_EQ("", diagnostics) << classes;
  expectClose(want, readValues(output), "C#", classes);
  run("rm -rf " + dir);
}

// Checks that refusals happen for an unknown writer mode, for another target language and for
// calculators without components, with a distinct exception type for the last.
TEST(CovarianceCode, WritersRefuseOtherTargetsAndNoInput) {
  for (const auto& c : codeCases()) {
    // Mode 7 is neither Octave nor one of the C99 kinds, so requireKnownMode throws.
    model::testing::RecordingHRFWriter writer("cov", 7);
    EXPECT_THROW(c.k->writeHRF(writer), ex::NotImplementedException) << c.name;
    model::testing::RecordingCSharpGenerator other;
    other.languageCode = 3;
    // The lambda turns the exception into its text, so that the message itself is compared; if
    // nothing is thrown, the substitute text makes the comparison fail.
    EXPECT_EQ("The model supports export to C# only.", [&] {
      try {
        c.k->exportModel(other, "Covariance");
      } catch (const ex::NotImplementedException& e) {
        return std::string(e.what());
      }
      return std::string("(no exception)");
    }()) << c.name;
  }
  // Calculators of no input: the generated code would index a first component.
  std::vector<std::unique_ptr<CovarianceCalculator>> empty;
  // The null parameter pointer goes with a count of 0: the ARD constructor then reads no
  // parameter.
  empty.push_back(std::make_unique<CovarianceExpARDCalculator>(2.0, 0, nullptr, 1));
  empty.push_back(std::make_unique<CovarianceExpMahalCalculator>(0, 0, nullptr, 1));
  empty.push_back(std::make_unique<CovarianceExpPeriodCalculator>(linalg::Vector(), 0, nullptr, 1));
  empty.push_back(
      std::make_unique<CovarianceAdditiveCalculator>(2.0, linalg::IndexVector(), linalg::Vector(), linalg::Vector()));
  for (const auto& k : empty) {
    // Mode 1 is Octave and mode 2 is C99. Both pass the mode check, so the exception expected here
    // comes from the missing input.
    for (int mode : {1, 2}) {
      model::testing::RecordingHRFWriter writer("cov", mode);
      EXPECT_THROW(k->writeHRF(writer), ex::WrongArgumentException);
    }
    model::testing::RecordingCSharpGenerator generator;
    EXPECT_THROW(k->exportModel(generator, "Covariance"), ex::WrongArgumentException);
  }
}

}  // namespace
}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
