// Code of the clipped function and of concatenations: the texts that the edge cases fix,
// and generated C, Octave and C# run by the real tools, whose values, gradients and
// accuracy estimates must be those of the library.

#include "tarn/codegen/C99Export.h"
#include "tarn/codegen/CSharpCodeGenerator.h"
#include "tarn/codegen/ExternalToolTestSupport.h"
#include "tarn/codegen/Literals.h"
#include "tarn/codegen/MultifileProject.h"
#include "tarn/codegen/OctaveCodeWriter.h"
#include "tarn/codegen/RecordingCSharpGenerator.h"
#include "tarn/codegen/RecordingWriters.h"
#include "tarn/common/layers/TestVectors.h"
#include "tarn/common/output/ClippedOutputFunction.h"
#include "tarn/common/output/ConcatenatedErrorPredictor.h"
#include "tarn/common/output/OutputTestModels.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <sstream>

namespace qv {
namespace k4core {
namespace model {
namespace {

using namespace testing;
namespace ex = ::qv::toolbox::exception;
using HDA2::ConcatenatedErrorPredictor;
using HDA2::ConcatenatedFunction;

const double kInf = std::numeric_limits<double>::infinity();

PartSettings outputs(int64_t n, double a = 1.0) {
  PartSettings s;
  s.outputs = n;
  s.a = a;
  return s;
}

// An empty vector means that this side has no bounds, which differs from a vector of infinities:
// no array and no comparison are expected in the code for a side left empty.
std::unique_ptr<SomeFunction> clipped(const std::shared_ptr<SomeFunction>& inner, const linalg::Vector& lo,
                                      const linalg::Vector& hi) {
  return std::unique_ptr<SomeFunction>(ClippedOutputFunction::create(inner, lo, hi));
}

bool contains(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

TEST(ClippedOutputExport, OctaveAndCTextsFollowTheSidesWithBounds) {
  const auto lowerOnly = clipped(part<0>(outputs(3)), vec({0, -kInf, 1}), {});
  // The second argument selects what is written: 1 gives Octave, 2 the C routine, 3 a nested C
  // routine, and 7 is refused at the end of this test.
  RecordingHRFWriter octave("clip", 1);
  lowerOnly->writeHRF(octave);
  EXPECT_EQ("Bounded output function", octave.description);
  // Points are columns, so the bounds are repeated once per column. Octave's max ignores NaN and
  // would turn an undefined output into its bound, which is why the code keeps a mask of NaN
  // positions.
  EXPECT_TRUE(contains(octave.body, "  output = max(repmat(lbound, 1, size(input, 2)), output);\n")) << octave.body;
  EXPECT_TRUE(contains(octave.body, "  nan_mask = isnan(output);\n"));
  EXPECT_TRUE(contains(octave.transcript(), "vector lbound 3"));
  EXPECT_FALSE(contains(octave.transcript(), "ubound"));

  // Upper bounds only, five outputs: loops stay loops, no else branch, upper-only test.
  const auto upperOnly = clipped(part<kErrors>(outputs(5)), {}, vec({1, kInf, 2, 3, 4}));
  RecordingHRFWriter c("clip", 2);
  upperOnly->writeHRF(c);
  EXPECT_FALSE(contains(c.transcript(), "lbound"));
  // Position 0 requires the declarations to open the body, as C89-style code does. The work array
  // has one element for each of the five outputs.
  EXPECT_EQ(0u, c.body.find("  int i;\n  double work[5];\n")) << c.body;
  EXPECT_TRUE(contains(c.body, "      if (Y[i * incY] > ubound[i]) {\n        Y[i * incY] = ubound[i];\n"));
  EXPECT_FALSE(contains(c.body, "} else if"));
  // The clipping test for the accuracy part looks at the model value in work, since the estimate
  // depends on whether the unclipped output was beyond its bound.
  EXPECT_TRUE(contains(c.body, "if (!isnan(work[i]) && work[i] > ubound[i]) {\n"));
  // One of the upper bounds is infinite, so the generated loop has to ask at run time whether an
  // output has a bound before counting it.
  EXPECT_TRUE(contains(c.body, "evaluateModel |= !isnan(F[i * incF]) && isfinite(ubound[i]);\n"));
  EXPECT_TRUE(contains(
      c.body, "        if (isfinite(ubound[i])) {\n          evaluateModel |= !isnan(gradF[i*nextDF+0*nextDX]);\n"))
      << c.body;

  // Finite lower bounds for some outputs, upper bounds for all: every output counts.
  const auto allUpper = clipped(part<kErrors>(outputs(2)), vec({0, -kInf}), vec({1, 2}));
  // With a finite upper bound for both outputs the isfinite test is always true and is left out.
  // Two outputs are also few enough to be written out with literal indices, where five gave a
  // loop.
  RecordingHRFWriter all("clip", 2);
  allUpper->writeHRF(all);
  EXPECT_TRUE(contains(all.body, "      evaluateModel |= !isnan(F[0 * incF]);\n")) << all.body;
  // Either indentation is accepted; the test fixes the else branch between the two sides, not its
  // depth.
  EXPECT_TRUE(contains(all.body, "      } else if (Y[1 * incY] > ubound[1]) {\n") ||
              contains(all.body, "    } else if (Y[1 * incY] > ubound[1]) {\n"))
      << all.body;

  // Two predictors inside: the stub at the top, nothing in a nested routine.
  PartSettings two = outputs(2);
  // Two predictors leave no single accuracy estimate to pass on, so the routine has to be written
  // as one without accuracy evaluation.
  two.predictors = 2;
  const auto noAccuracy = clipped(part<kErrors>(two), vec({0, 0}), {});
  RecordingHRFWriter top("clip", 2), nested("clip", 3);
  noAccuracy->writeHRF(top);
  noAccuracy->writeHRF(nested);
  EXPECT_TRUE(contains(top.body, "This function doesn't support error prediction")) << top.body;
  EXPECT_FALSE(contains(top.body, "accuracy evaluation"));
  EXPECT_FALSE(contains(nested.body, "This function doesn't support error prediction"));

  RecordingHRFWriter other("clip", 7);
  EXPECT_THROW(noAccuracy->writeHRF(other), ex::NotImplementedException);
}

TEST(ClippedOutputExport, CSharpMethodsAndRefusals) {
  const auto plain = clipped(part<kAlien>(outputs(2)), vec({0, 0}), {});
  RecordingCSharpGenerator g("Clip");
  dynamic_cast<const AlienableFunction&>(*plain).exportModel(g);
  EXPECT_EQ("Function with bounded output domain", g.description);
  ASSERT_EQ(1u, g.nested.size());
  // The inner model becomes a nested class, and the outer Calc calls it first and returns early
  // when it reports failure.
  EXPECT_EQ("UnboundedModel", g.nested[0]->className());
  ASSERT_EQ(2u, g.methods.size());
  // The inner model has no error prediction, so the second method consists of the refusal alone.
  EXPECT_EQ("return false;\n", g.methods[1].body);
  EXPECT_TRUE(contains(g.methods[0].body, "if (!UnboundedModel.Calc(X, Y, dFdX)) {\n"));

  RecordingCSharpGenerator other("Clip");
  // Code 3 stands for a language other than C#, for which the export has to throw instead of
  // writing C# text.
  other.languageCode = 3;
  try {
    dynamic_cast<const AlienableFunction&>(*plain).exportModel(other);
    // Reached when nothing was thrown; without it the test would pass silently in that case.
    ADD_FAILURE();
  } catch (const ex::NotImplementedException& e) {
    EXPECT_EQ("The model supports export to C# only.", ex::attachedOrEmpty<ex::TagMessage>(e));
  }
}

TEST(ConcatenatedFunctionExport, TextsOfTheRoutineAndTheClass) {
  const auto c = std::unique_ptr<ConcatenatedFunction>(ConcatenatedFunction::create(
      {part<kAlien>(outputs(1, 1)), part<kAlien>(outputs(1, 2)), part<kAlien>(outputs(1, 3))}));
  RecordingHRFWriter octave("cat", 1);
  c->writeHRF(octave);
  // The outputs of the components are stacked as rows under each other, one column per point.
  EXPECT_TRUE(contains(octave.body, "\n  output=[y1;y2;y3;];\n")) << octave.body;
  EXPECT_EQ("concatenating function of the componentwise model", octave.description);

  RecordingHRFWriter top("cat", 2);
  c->writeHRF(top);
  // The third routine gets pointers moved by the two outputs before it. The moves are multiplied
  // by nextF and nextDF and not by fixed strides, so the same call serves both gradient orders.
  EXPECT_TRUE(contains(top.body, "  catY2(X, incX, F + 2 * nextF, incF, gradF + 2 * nextDF, ldGradF, options);\n"))
      << top.body;
  EXPECT_TRUE(contains(top.body, "This function doesn't support error prediction"));

  RecordingCSharpGenerator g("Cat");
  c->exportModel(g);
  ASSERT_EQ(3u, g.nested.size());
  EXPECT_EQ("CatF2", g.nested[2]->className());
  const std::string& calc = g.methods[0].body;
  // The components write to arrays of their own, which are then copied. The index is the
  // component's offset plus its local output, and with one output each the offsets are 0, 1 and 2.
  EXPECT_TRUE(contains(calc, "  F[0+0] = Fi[0][0];\n  F[1+0] = Fi[1][0];\n  F[2+0] = Fi[2][0];\n")) << calc;
  EXPECT_EQ("return false;\n", g.methods[1].body);

  // One component: its own routine in place of the concatenation.
  const auto single = std::unique_ptr<ConcatenatedFunction>(ConcatenatedFunction::create({part<kAlien>(outputs(2))}));
  RecordingHRFWriter alone("cat", 2), direct("cat", 2);
  single->writeHRF(alone);
  part<kAlien>(outputs(2))->writeHRF(direct);
  // Body and transcript have to match the direct export exactly, so the wrapper leaves no trace in
  // the code of a single component.
  EXPECT_EQ(direct.body, alone.body);
  EXPECT_EQ(direct.transcript(), alone.transcript());
}

// ---- Generated code run by the tools.

const std::vector<std::array<double, 2>> kPoints = {{0.5, 1.5}, {-1, 2}, {2, -0.5}, {3, 3}, {-2, -2}, {0.25, 0}};

// Seventeen significant digits identify a double uniquely, so equal texts mean equal numbers. The
// generated C program prints with the same format.
std::string number(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.17g\n", v);
  return buf;
}

// What the library answers at every point: values; F-major gradients; X-major gradients;
// estimates and their F-major gradients when the model predicts.
std::string expected(const SomeFunction& f) {
  // The order of the blocks per point has to match the prints in runC exactly, because the two
  // results are compared as whole strings.
  const int64_t m = f.sizeF();
  const auto* predicting = dynamic_cast<const SomeFunctionWithErrorPrediction*>(&f);
  std::string s;
  for (const auto& p : kPoints) {
    std::vector<double> v(static_cast<std::size_t>(m)), g(static_cast<std::size_t>(2 * m));
    f.calc(p.data(), 1, v.data(), 1, nullptr, 0, GradientFMajor);
    for (double x : v) s += number(x);
    f.calc(p.data(), 1, v.data(), 1, g.data(), 2, GradientFMajor);
    for (double x : g) s += number(x);
    // The same 2 * m elements hold either order; the stride is 2 for a row per output and m for a
    // row per input.
    f.calc(p.data(), 1, v.data(), 1, g.data(), m, GradientXMajor);
    for (double x : g) s += number(x);
    // Estimates reuse the value and gradient buffers, just as the C program reuses F and G for its
    // call with errors.
    if (predicting) {
      predicting->getErrorPredictor(0).calc(p.data(), 1, v.data(), 1, g.data(), 2, GradientFMajor);
      for (double x : v) s += number(x);
      for (double x : g) s += number(x);
    }
  }
  return s;
}

std::string cLiteral(double v) { return CCodeTemplates::formatDouble(v); }

// Writes the generated header and source and a small main program, compiles them and returns the
// printed numbers. The result is meant to be compared with expected for the same model.
std::string runC(const SomeFunction& f, const std::string& dir) {
  MemoryMultifileProject project;
  // The same generator is called twice: kind 4 yields the text stored as model.h, kind 2 the one
  // stored as model.c.
  const unsigned long long header = codegen::generateC99FunctionCode(f, "model", 4, project, 0, 0);
  project.close(header);
  const unsigned long long source = codegen::generateC99FunctionCode(f, "model", 2, project, 0, 0);
  project.close(source);
  writeFile(dir + "/model.h", project.file(header).text);
  writeFile(dir + "/model.c", project.file(source).text);
  const int64_t m = f.sizeF();
  std::ostringstream main;
  // The points are written with the library's own literal formatter, so the program evaluates the
  // same doubles as the library.
  main << "#include <stdio.h>\n#include \"model.h\"\nint main(void) {\n  static const double X[][2] = {";
  for (const auto& p : kPoints) main << "{" << cLiteral(p[0]) << "," << cLiteral(p[1]) << "},";
  main << "};\n  int p, k;\n  for (p = 0; p < " << kPoints.size() << "; ++p) {\n    double F[" << m << "], G[" << 2 * m
       << "];\n"
       << "    struct QVCalculationOptions xmajor = {0, 0}, errors = {1, 1};\n"
       << "    model(X[p], 1, F, 1, 0, 0, 0);\n"
       << "    for (k = 0; k < " << m << "; ++k) printf(\"%.17g\\n\", F[k]);\n"
       << "    model(X[p], 1, F, 1, G, 2, 0);\n"
       << "    for (k = 0; k < " << 2 * m << "; ++k) printf(\"%.17g\\n\", G[k]);\n"
       << "    model(X[p], 1, F, 1, G, " << m << ", &xmajor);\n"
       << "    for (k = 0; k < " << 2 * m << "; ++k) printf(\"%.17g\\n\", G[k]);\n";
  // Without error prediction the errors variable would stay unused, which -Wall with -Werror turns
  // into a failed build; the cast to void prevents this.
  if (dynamic_cast<const SomeFunctionWithErrorPrediction*>(&f))
    main << "    model(X[p], 1, F, 1, G, 2, &errors);\n"
         << "    for (k = 0; k < " << m << "; ++k) printf(\"%.17g\\n\", F[k]);\n"
         << "    for (k = 0; k < " << 2 * m << "; ++k) printf(\"%.17g\\n\", G[k]);\n";
  else
    main << "    (void)errors;\n";
  main << "  }\n  return 0;\n}\n";
  writeFile(dir + "/main.c", main.str());
  // Contraction is switched off because a fused multiply-add rounds once instead of twice and
  // could change the last digits, which a comparison of texts would not forgive. The math library
  // comes after the sources that need it.
  const std::string diagnostics = run("cc -std=c99 -ffp-contract=off -Wall -Werror -o " + dir + "/model " + dir +
                                      "/main.c " + dir + "/model.c -lm 2>&1");
  // Any compiler output is returned in place of the numbers, followed by the source, so the
  // comparison fails and shows the reason.
  if (!diagnostics.empty()) return diagnostics + project.file(source).text;
  return run(dir + "/model");
}

// The models whose code is run: clipped functions with and without accuracy estimates,
// a concatenation with two equal components and a concatenation with its predictor.
std::vector<std::unique_ptr<SomeFunction>> exportedModels() {
  std::vector<std::unique_ptr<SomeFunction>> models;
  // Output 0 is infinite on both sides and never clipped, output 1 lies in [2, 5] and output 2 in
  // [0, 3], so free and bounded outputs meet in one model with estimates.
  models.push_back(clipped(part<kErrors | kAlien>(outputs(3)), vec({-kInf, 2, 0}), vec({kInf, 5, 3})));
  models.push_back(clipped(part<kAlien>(outputs(6)), vec({1, -kInf, 0, 0, 0, -1}), {}));
  models.push_back(clipped(part<kErrors | kAlien>(outputs(5)), {}, vec({1, kInf, 2, 3, 4})));
  // The first and third component have equal settings. The C# test looks for this model at
  // position 3, so a model inserted before it requires a change there as well.
  models.emplace_back(ConcatenatedFunction::create(
      {part<kAlien>(outputs(2, 1)), part<kAlien>(outputs(1, 3)), part<kAlien>(outputs(2, 1))}));
  models.emplace_back(ConcatenatedErrorPredictor::createWrapped(
      {part<kErrors | kAlien>(outputs(2, 1)), part<kErrors | kAlien>(outputs(1, 3))}, true));
  return models;
}

TEST(OutputExport, GeneratedCComputesLikeTheLibrary) {
  if (!haveTool("cc")) GTEST_SKIP() << "cc is not installed; the generated C is not compiled";
  const std::string dir = makeTempDir("output");
  ASSERT_FALSE(dir.empty());
  const auto models = exportedModels();
  // The models share one directory; the files of each are overwritten by the next, and the program
  // is rebuilt before it runs.
  for (std::size_t k = 0; k < models.size(); ++k) EXPECT_EQ(expected(*models[k]), runC(*models[k], dir)) << k;
  run("rm -rf " + dir);
}

TEST(OutputExport, GeneratedOctaveComputesLikeTheLibrary) {
  if (!haveTool("octave-cli")) GTEST_SKIP() << "octave-cli is not installed; the generated Octave code is not run";
  const std::string dir = makeTempDir("output");
  ASSERT_FALSE(dir.empty());
  const auto models = exportedModels();
  for (std::size_t k = 0; k < models.size(); ++k) {
    const SomeFunction& f = *models[k];
    MemoryMultifileProject project;
    const unsigned long long main = details::writeOctaveModelCode(f, "outmodel", project, 0, 0);
    project.close(main);
    // A model may be spread over several files whose names contain directories, so these are
    // created before writing.
    for (const auto& file : project.files()) {
      const std::string path = dir + "/" + file.name;
      run("mkdir -p \"$(dirname " + path + ")\"");
      writeFile(path, file.text);
    }
    std::ostringstream script;
    script.precision(17);
    // Builds a matrix of two rows, one per input, with a column for each point: first all x0, then
    // all x1. Seventeen digits keep the points exact.
    script << "X = [";
    for (const auto& p : kPoints) script << p[0] << " ";
    script << "; ";
    for (const auto& p : kPoints) script << p[1] << " ";
    // Octave's printf walks a matrix column by column, so all outputs of the first point come
    // first, in the order in which the loop below reads them.
    script << "];\nF = outmodel(X);\nprintf('%.17g\\n', F);\n";
    writeFile(dir + "/check_output.m", script.str());
    // The script runs inside the directory so that Octave finds outmodel there. Error output is
    // merged in, which puts a message of the tool into the failing line.
    std::istringstream got(run("cd " + dir + " && octave-cli --no-gui --quiet check_output.m 2>&1"));
    for (const auto& p : kPoints) {
      std::vector<double> v(static_cast<std::size_t>(f.sizeF()));
      f.calc(p.data(), 1, v.data(), 1, nullptr, 0, GradientFMajor);
      for (double want : v) {
        std::string line;
        // Ends the test when the output runs out, so that a missing line is not taken for a zero.
        ASSERT_TRUE(std::getline(got, line)) << k << "\n" << project.file(main).text;
        const double value = std::strtod(line.c_str(), nullptr);
        // The tolerance is absolute near zero and relative for large values: for 4 it is 5e-13.
        // Exact equality is not asked of Octave, unlike in the C test.
        EXPECT_NEAR(want, value, 1e-13 * (1 + std::fabs(want))) << k << ": " << line;
      }
    }
  }
  run("rm -rf " + dir);
}

TEST(OutputExport, GeneratedCSharpComputesLikeTheLibrary) {
  if (!haveTool("mcs") || !haveTool("mono"))
    GTEST_SKIP() << "mcs or mono is not installed; the generated C# is not compiled";
  const std::string dir = makeTempDir("output");
  ASSERT_FALSE(dir.empty());
  const auto models = exportedModels();
  for (std::size_t k = 0; k < models.size(); ++k) {
    const SomeFunction& f = *models[k];
    const int64_t m = f.sizeF();
    MemoryMultifileProject project;
    const unsigned long long h = codegen::CSharpRootCodeGenerator::generate(f, "TestModel", project, 0, 0);
    project.close(h);
    std::string cs;
    // All generated files go into one source, which is later wrapped in the namespace Generated
    // that the main program refers to.
    for (const auto& file : project.files()) cs += file.text;
    // The components at 0 and 2 are equal, so the third one uses the class of the first and no
    // class with the index 2 may appear.
    if (k == 3) {
      // The two equal components share one nested class.
      EXPECT_TRUE(contains(cs, "class TestModelF0")) << cs;
      EXPECT_FALSE(contains(cs, "class TestModelF2")) << cs;
    }
    const bool predicts = dynamic_cast<const SomeFunctionWithErrorPrediction*>(&f) != nullptr;
    std::ostringstream main;
    // NaN is printed as a fixed word, the R format gives digits that read back to the same double,
    // and the invariant culture keeps the decimal point independent of the machine's locale.
    main << "using System;\nusing System.Globalization;\n\nclass Program {\n"
         << "  static void Print(double[] v) { foreach (double x in v) { Console.WriteLine(Double.IsNaN(x) ? \"nan\" : "
            "x.ToString(\"R\", CultureInfo.InvariantCulture)); } }\n"
         << "  static void Main() {\n    double[][] X = new double[][] {\n";
    for (const auto& p : kPoints)
      main << "      new double[] {" << codegen::formatDouble(p[0]) << ", " << codegen::formatDouble(p[1]) << "},\n";
    // The gradient is an array of rows, one per output with two inputs, so printing it row by row
    // gives the F-major order that the check expects.
    main << "    };\n    foreach (double[] x in X) {\n"
         << "      double[] F = new double[" << m << "];\n"
         << "      double[][] G = new double[" << m << "][];\n"
         << "      for (int i = 0; i < " << m << "; ++i) { G[i] = new double[2]; }\n"
         << "      Generated.TestModel.Calc(x, F, G);\n      Print(F);\n"
         << "      foreach (double[] row in G) { Print(row); }\n";
    if (predicts)
      main << "      Generated.TestModel.CalcAE(x, F, G);\n      Print(F);\n"
           << "      foreach (double[] row in G) { Print(row); }\n";
    main << "    }\n  }\n}\n";
    writeFile(dir + "/model.cs", "using System;\n\nnamespace Generated {\n" + cs + "}\n");
    writeFile(dir + "/main.cs", main.str());
    // The compiler's line about success is filtered out, so an empty text means a build without
    // errors or warnings.
    const std::string diagnostics = run(
        "cd " + dir + " && mcs -warnaserror+ -out:main.exe main.cs model.cs 2>&1 | grep -v '^Compilation succeeded'");
    ASSERT_EQ("", diagnostics) << cs;
    std::istringstream got(run("cd " + dir + " && mono main.exe"));
    // Reads one printed number, turning the word nan back into a NaN.
    const auto next = [&]() {
      std::string line;
      std::getline(got, line);
      return line == "nan" ? std::nan("") : std::strtod(line.c_str(), nullptr);
    };
    // NaN never equals itself, so a pair of NaNs is accepted explicitly; all other values must
    // match exactly.
    const auto same = [](double want, double have) { return (std::isnan(want) && std::isnan(have)) || want == have; };
    for (const auto& p : kPoints) {
      std::vector<double> v(static_cast<std::size_t>(m)), g(static_cast<std::size_t>(2 * m));
      // Values and gradients are read in the order of the prints: F, then the rows of G. The reads
      // of both blocks must stay complete, or the later ones would be shifted.
      f.calc(p.data(), 1, v.data(), 1, g.data(), 2, GradientFMajor);
      for (double want : v) EXPECT_TRUE(same(want, next())) << k << " value " << want;
      for (double want : g) EXPECT_TRUE(same(want, next())) << k << " gradient " << want;
      // The program prints estimates under the same condition, so skipping them here keeps the
      // reading in step with its output.
      if (!predicts) continue;
      dynamic_cast<const SomeFunctionWithErrorPrediction&>(f).getErrorPredictor(0).calc(p.data(), 1, v.data(), 1,
                                                                                        g.data(), 2, GradientFMajor);
      for (double want : v) EXPECT_TRUE(same(want, next())) << k << " estimate " << want;
      for (double want : g) EXPECT_TRUE(same(want, next())) << k << " estimate gradient " << want;
    }
  }
  run("rm -rf " + dir);
}

}  // namespace
}  // namespace model
}  // namespace k4core
}  // namespace qv
