// The source code of cubic B-splines: the Octave function of a model run by the
// interpreter, and the C99 and C# routines of the non-zero regressors compiled and run,
// against the library at knots, between them and outside them; the C99 regressors
// routine's call of the support routine; the refusals.

#include "tarn/bspline/CubicSplineCalculator.h"
#include "tarn/codegen/C99Export.h"
#include "tarn/codegen/CSharpCodeGenerator.h"
#include "tarn/codegen/RecordingCSharpGenerator.h"
#include "tarn/codegen/RecordingWriters.h"
#include "tarn/hda/HdaCodeChecks.h"
#include "tarn/model/ModelTestSupport.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace BSpline {
namespace {

namespace ex = qv::toolbox::exception;
using linalg::Matrix;
using testing::vec;

// Eleven knots give 11 - 4 = 7 regressors, so the coefficient matrix must have exactly 7 columns;
// each row holds the coefficients of one output.
std::shared_ptr<CubicSplineCalculator> calculator(int64_t outputs) {
  const CubicSplineRegressors r(vec({-1.5, -0.7, -0.2, 0, 0.15, 0.45, 0.6, 1, 1.3, 2.1, 2.2}), linalg::Vector(), 3, 0,
                                0);
  Matrix c(outputs, 7);
  // The row number j shifts the phase of the cosine, so no two outputs share coefficients and code
  // that mixed up rows or outputs would give other values.
  for (int64_t j = 0; j < outputs; ++j)
    for (int64_t k = 0; k < 7; ++k) c(j, k) = std::cos(0.7 * k + j);
  return std::make_shared<CubicSplineCalculator>(r, c);
}

TEST(CubicSplineCode, OctaveReproducesTheLibrary) {
  std::vector<HDA2::testing::Values> points;
  // The points cover both outer sides (-2 and 3), the first and last knots (-1.5 and 2.2), inner
  // knots (0, 0.15, 1), places between knots, and 2.19, just inside the right end, where the basis
  // still has non-zero regressors while at 2.2 it has none.
  for (double x : {-2.0, -1.5, -1.0, 0.0, 0.1, 0.15, 0.5, 1.0, 1.7, 2.19, 2.2, 3.0}) points.push_back({x});
  std::vector<HDA2::testing::CodeCase> cases = {
      {"one output", std::shared_ptr<SomeFunction>(CubicSplineFunction::create(calculator(1))), points},
      {"three outputs", std::shared_ptr<SomeFunction>(CubicSplineFunction::create(calculator(3))), points}};
  HDA2::testing::expectOctaveReproduces(cases);
}

// The regressors at x as the library gives them: a value and a derivative per regressor,
// zero where a regressor vanishes.
std::vector<double> libraryRegressors(const CubicSplineRegressors& r, double x) {
  // The result has 2 m entries: the m values first, then the m derivatives. The generated programs
  // of the tests below print each point in this same order, because the comparison goes by
  // position.
  const int64_t m = r.regressorsCount();
  double v[4], d[4];
  const int64_t s = r.calculateNonzeroRegressors(x, v, 1, d, 1);
  std::vector<double> out(static_cast<std::size_t>(2 * m), 0.0);
  // Clips the range s .. s + 3 to real regressors. For x left of the knots s is -4, so last is 0;
  // for x at or right of the last knot s is m, so first equals last. In both cases the loop is
  // empty and the unset v and d are not read.
  const int64_t first = std::max<int64_t>(s, 0), last = std::min<int64_t>(m, s + 4);
  for (int64_t k = first; k < last; ++k) {
    // The offset is k - first, not k - s, because the library shifts its output so that slot 0 is
    // the first real regressor. With s = -2 and m = 7, v[0] and v[1] belong to regressors 0 and 1.
    out[std::size_t(k)] = v[k - first];
    out[std::size_t(m + k)] = d[k - first];
  }
  return out;
}

// Regressors with points of their own and with the core knots, 7, 3 and 2 of them; points
// at, between and outside the knots.
struct RegressorsCase {
  CubicSplineRegressors regressors;
  std::vector<double> points;
};

std::vector<RegressorsCase> regressorsCases() {
  // With the first case these points reach both ways of finding the knot interval. At x = 0 even
  // spacing suggests interval (1.5 / 3.7) * 10, that is 4, but the knot 0 is number 3, so the
  // guess fails and the bisection has to find it.
  const std::vector<double> points = {-2.0, -1.5, -1.0, 0.0, 0.1, 0.15, 0.5, 1.0, 1.7, 2.19, 2.2, 3.0};
  std::vector<RegressorsCase> cases;
  cases.push_back(
      {CubicSplineRegressors(vec({-1.5, -0.7, -0.2, 0, 0.15, 0.45, 0.6, 1, 1.3, 2.1, 2.2}), linalg::Vector(), 3, 0, 0),
       points});
  cases.push_back({CubicSplineRegressors(vec({0, 0.5, 1, 1.5, 2, 2.5, 3}), vec({0.2, 1.1}), 3, 0, 0),
                   {-0.5, 0, 0.25, 0.5, 1.2, 2.5, 2.75, 3, 3.5}});
  // Fewer regressors than a knot interval has B-splines.
  cases.push_back({CubicSplineRegressors(vec({-3, -2, -1, 2, 3, 4}), vec({0, 1}), 3, 0, 0),
                   {-3.5, -3, -2.5, -1.5, 0, 0.5, 1, 2.5, 3.9, 4}});
  return cases;
}

TEST(CubicSplineCode, C99RegressorsReproduceTheLibrary) {
  // Without the compiler the test is skipped rather than failed, so a skipped run says nothing
  // about the generated C.
  if (!model::testing::haveTool("gcc")) GTEST_SKIP() << "gcc is not installed; the generated C is not compiled";
  const std::string dir = model::testing::makeTempDir("bspline-c");
  ASSERT_FALSE(dir.empty());
  for (const RegressorsCase& c : regressorsCases()) {
    const CubicSplineRegressors& r = c.regressors;
    // One callback serves both calls of generateC99Code: the text made with 4 is saved as bspl.h
    // and the text made with 2 as bspl.c, so declaration and definition come from the same object.
    // Each project file is closed before the next is generated.
    const auto write = [&](HRFWriter& w) { return r.writeHRF(w); };
    MemoryMultifileProject project;
    const unsigned long long header = codegen::generateC99Code(write, "k4_bspl_", "regressors", 4, project, 0, 0);
    project.close(header);
    const unsigned long long source = codegen::generateC99Code(write, "k4_bspl_", "regressors", 2, project, 0, 0);
    project.close(source);
    const std::string code = project.file(source).text;
    model::testing::writeFile(dir + "/bspl.h", project.file(header).text);
    model::testing::writeFile(dir + "/bspl.c", code);
    const int64_t m = r.regressorsCount();
    // F[8] and G[12] have room for four entries at their strides: the last ones written are F[3 *
    // 2] and G[3 * 3]. Since length starts at -1, a routine that did not set it would leave v and
    // d at zero and show up as a mismatch. The format %.17g keeps every double exact.
    std::ostringstream main;
    // The values at stride 2 and the derivatives at stride 3 exercise the increments;
    // every regressor outside the non-zero range prints 0.
    main << "#include <stdio.h>\n#include \"bspl.h\"\nint main(void) {\n"
         << "  static const double X[] = {" << HDA2::testing::cList(c.points) << "};\n"
         << "  int p, k;\n  for (p = 0; p < " << c.points.size() << "; ++p) {\n"
         << "    double F[8], G[12], v[" << m << "], d[" << m << "];\n    int start = -1, length = -1;\n"
         << "    for (k = 0; k < " << m << "; ++k) v[k] = d[k] = 0.;\n"
         << "    regressors(X[p], &start, &length, F, 2, G, 3);\n"
         << "    for (k = 0; k < length; ++k) if (start + k < " << m
         << ") { v[start + k] = F[2 * k]; d[start + k] = G[3 * k]; }\n"
         << "    for (k = 0; k < " << m << "; ++k) printf(\"%.17g\\n\", v[k]);\n"
         << "    for (k = 0; k < " << m << "; ++k) printf(\"%.17g\\n\", d[k]);\n  }\n  return 0;\n}\n";
    model::testing::writeFile(dir + "/main.c", main.str());
    // The redirection 2>&1 brings the compiler's messages into the returned text, and -Werror
    // turns warnings into failures, so an empty string means that the generated C compiled without
    // a warning.
    const std::string diagnostics = model::testing::run("gcc -std=c99 -Wall -Werror -o " + dir + "/bspl " + dir +
                                                        "/main.c " + dir + "/bspl.c -lm 2>&1");
    ASSERT_EQ("", diagnostics) << code;
    std::vector<double> want;
    // The expected numbers must be gathered in the order of the points in X, since the program
    // prints them without labels.
    for (double x : c.points) {
      const std::vector<double> a = libraryRegressors(r, x);
      want.insert(want.end(), a.begin(), a.end());
    }
    HDA2::testing::expectClose(want, HDA2::testing::readValues(model::testing::run(dir + "/bspl")), "C99", code);
  }
  model::testing::run("rm -rf " + dir);
}

TEST(CubicSplineCode, CSharpRegressorsReproduceTheLibrary) {
  if (!model::testing::haveTool("mcs") || !model::testing::haveTool("mono"))
    GTEST_SKIP() << "mcs or mono is not installed; the generated C# is not compiled";
  const std::string dir = model::testing::makeTempDir("bspline-cs");
  ASSERT_FALSE(dir.empty());
  std::ostringstream main;
  // The program prints with the round-trip format "R" and the invariant culture, so the machine's
  // locale cannot change the decimal separator that readValues has to parse.
  main << "using System;\nusing System.Globalization;\n\nclass Program {\n"
       << "  static void Print(double v) { Console.WriteLine(v.ToString(\"R\", CultureInfo.InvariantCulture)); }\n"
       << "  static void Main() {\n";
  codegen::CSharpRootCodeGenerator root("Splines", false);
  std::vector<double> want;
  const std::vector<RegressorsCase> cases = regressorsCases();
  // Unlike the C test, all cases go into one program: the number n keeps the method names apart in
  // the shared class, and each point gets a block of its own in which the local names can repeat.
  for (std::size_t n = 0; n < cases.size(); ++n) {
    const CubicSplineRegressors& r = cases[n].regressors;
    const int64_t m = r.regressorsCount();
    // The calls are written with the name that the export returns, not with the one requested.
    const std::string method = r.exportCalculateRegressors(root, "Regressors" + std::to_string(n));
    for (double x : cases[n].points) {
      main << "    {\n      double[] F = new double[4], G = new double[4], v = new double[" << m << "], d = new double["
           << m << "];\n      int start, length;\n"
           << "      Generated." << method << "(" << codegen::formatDouble(x) << ", out start, out length, F, G);\n"
           << "      for (int k = 0; k < length; ++k) if (start + k < " << m
           << ") { v[start + k] = F[k]; d[start + k] = G[k]; }\n"
           << "      foreach (double e in v) Print(e);\n      foreach (double e in d) Print(e);\n    }\n";
      const std::vector<double> a = libraryRegressors(r, x);
      want.insert(want.end(), a.begin(), a.end());
    }
  }
  main << "  }\n}\n";
  MemoryMultifileProject project;
  // The class is written only after all methods were exported into root, and the support class
  // needs the handle that writeClass returns. The texts of all project files are then joined into
  // a single source.
  const unsigned long long h = root.writeClass(root, project, project.open(""), 1u << 20);
  root.writeSupportClass(project, h);
  std::string classes;
  for (const auto& f : project.files()) classes += f.text;
  std::string diagnostics;
  const std::string output = model::testing::runCSharpProgram(dir, classes, main.str(), diagnostics);
  ASSERT_EQ("", diagnostics) << classes;
  HDA2::testing::expectClose(want, HDA2::testing::readValues(output), "C#", classes);
  model::testing::run("rm -rf " + dir);
}

TEST(CubicSplineCode, RegressorsRoutineAndRefusals) {
  // Five knots make a single regressor. With three extra knots on each side isValid() is false
  // here (5 < 6), and the expectations below hold for such an object all the same.
  const CubicSplineRegressors r(vec({0, 0.5, 1, 1.5, 2}), linalg::Vector(), 3, 0, 0);
  testing::RecordingHRFWriter c99("regressors", 2);
  r.writeHRF(c99);
  EXPECT_NE(c99.body.find(", 11, x, nonzeroStart, nonzeroLength, F, incF, gradF, incGradF);"), std::string::npos)
      << c99.body;
  testing::RecordingHRFWriter octave("regressors", 1);
  r.writeHRF(octave);
  EXPECT_NE(octave.body.find("    output = sparse([], [], [], 1, n_points);\n"), std::string::npos);
  testing::RecordingHRFWriter model("model", 2);
  // The exception is caught by hand because its attached tag is compared too; EXPECT_THROW would
  // check the type only. The writer has the same code 2 that the regressors accept above, so the
  // refusal concerns the whole function, not the language. The unique_ptr frees the function when
  // writeHRF throws.
  try {
    std::unique_ptr<SomeFunction>(CubicSplineFunction::create(calculator(1)))->writeHRF(model);
    ADD_FAILURE() << "written";
  } catch (const ex::NotImplementedException& e) {
    EXPECT_EQ(ex::attachedOrEmpty<ex::TagName>(e), "cubic splines export to C");
  }
  testing::RecordingHRFWriter other("regressors", 5);
  EXPECT_THROW(r.writeHRF(other), ex::NotImplementedException);
  testing::RecordingCSharpGenerator generator;
  generator.languageCode = 2;
  EXPECT_THROW(r.exportCalculateRegressors(generator, "Regressors"), ex::NotImplementedException);
  // The refusal has to come before the generator is used, so that a failed export leaves nothing
  // half written in it.
  EXPECT_TRUE(generator.calls.empty());
}

}  // namespace
}  // namespace BSpline
}  // namespace model
}  // namespace k4core
}  // namespace qv
