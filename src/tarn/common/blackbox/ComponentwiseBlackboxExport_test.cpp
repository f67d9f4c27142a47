// Code of componentwise models: the C# class that evaluates each distinct component once,
// the C99 and Octave routines that call the component routines, and generated C and
// Octave run by the real tools, which must print the library's values.

#include "tarn/codegen/C99Export.h"
#include "tarn/codegen/CCodeTemplates.h"
#include "tarn/codegen/CSharpCodeGenerator.h"
#include "tarn/codegen/ExternalToolTestSupport.h"
#include "tarn/codegen/Literals.h"
#include "tarn/codegen/MultifileProject.h"
#include "tarn/codegen/OctaveCodeWriter.h"
#include "tarn/codegen/RecordingCSharpGenerator.h"
#include "tarn/codegen/RecordingWriters.h"
#include "tarn/common/blackbox/ComponentwiseBlackboxBasedErrorPredictor.h"
#include "tarn/common/blackbox/ComponentwiseBlackboxBasedFunction.h"
#include "tarn/common/blackbox/ComponentwiseBlackboxTestModels.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace {

using details::ComponentwiseBlackboxBasedErrorPredictor;
using details::ComponentwiseBlackboxBasedFunction;
using testing::component;
using testing::ComponentSettings;
using Components = ComponentwiseBlackboxBasedFunction::Components;
namespace ex = ::qv::toolbox::exception;
// Flags for component<>, joined with | where a component needs both abilities.
constexpr unsigned kAlien = testing::kAlienComponent;
constexpr unsigned kErrors = testing::kErrorComponent;

// A root generator that, like the real one, answers a model exported before with the name
// of its class.
class DedupGenerator : public testing::RecordingCSharpGenerator {
 public:
  using RecordingCSharpGenerator::RecordingCSharpGenerator;
  // name is both input and output: the caller proposes a class name and must use whatever it holds
  // afterwards. A null result means the class exists already and nothing is to be written.
  AlienCodeGenerator* createSubgenerator(std::string& name, const std::vector<char>& key) override {
    // Recorded before the lookup, so a request answered with an existing class appears in calls
    // too, under the proposed name.
    calls.push_back("subgenerator " + name);
    const auto found = classes_.find(key);
    if (found != classes_.end()) {
      name = found->second;
      return nullptr;
    }
    classes_[key] = name;
    // nested keeps the generator alive, so the raw pointer returned stays valid and the tests can
    // inspect the class afterwards.
    nested.push_back(std::make_shared<RecordingCSharpGenerator>(name));
    return nested.back().get();
  }

 private:
  // Whole keys are compared, so two models share a class exactly when their key bytes are equal.
  std::map<std::vector<char>, std::string> classes_;
};

ComponentSettings affine(std::vector<double> w, double b, double e = 0.25) {
  ComponentSettings s;
  s.w = std::move(w);
  s.b = b;
  s.e = e;
  return s;
}

// Keeps the concrete type, so the tests can call exportModel and doWriteHRF without a cast.
std::unique_ptr<ComponentwiseBlackboxBasedFunction> joined(const Components& c) {
  return std::unique_ptr<ComponentwiseBlackboxBasedFunction>(ComponentwiseBlackboxBasedFunction::create(c));
}

// Returns the first method of that name, or null. The pointer refers into g.methods and is valid
// as long as that list is unchanged.
const testing::RecordingCSharpGenerator::Method* method(const testing::RecordingCSharpGenerator& g,
                                                        const std::string& name) {
  for (const auto& m : g.methods)
    if (m.result.name == name) return &m;
  return nullptr;
}

TEST(ComponentwiseExport, CSharpEvaluatesEachDistinctComponentOnce) {
  // Components 0 and 2 are separate objects with equal settings. They must be recognised by what
  // they contain, not by their address.
  const Components c = {component<kAlien>(affine({1, 2, 3}, 0)), component<kAlien>(affine({4, 5, 6}, 1)),
                        component<kAlien>(affine({1, 2, 3}, 0))};
  DedupGenerator g("Root");
  joined(c)->exportModel(g);
  EXPECT_EQ("Componentwise Blackbox-Based approximation", g.description);
  // Three components but two classes: the third request found the key of the first and got its
  // name back.
  ASSERT_EQ(2u, g.nested.size());
  EXPECT_EQ("Root_CWBB_0", g.nested[0]->className());
  EXPECT_EQ("Root_CWBB_1", g.nested[1]->className());
  EXPECT_NE(nullptr, method(*g.nested[0], "Calc")) << "the component wrote its own class";
  // Slot 2 of Fi and dFidX stays empty, since F[2] is copied from Fi[0][0]. Components 0 and 1
  // work on the caller's gradient rows, and the rows are assigned back afterwards because a
  // component may have put a new array there. Output 2 gets its own row and an element copy;
  // sharing the array would tie the gradients of outputs 0 and 2 together.
  const auto* calc = method(g, "Calc");
  ASSERT_NE(nullptr, calc);
  EXPECT_EQ(
      "double[][] Fi = new double[3][];\n"
      "double[][][] dFidX = new double[3][][];\n"
      "\n"
      "if (F != null) {\n"
      "  Fi[0] = new double[1];\n"
      "  Fi[1] = new double[1];\n"
      "}\n\n"
      "if (dFdX != null) {\n"
      "  dFidX[0] = new double[1][] { dFdX[0], };\n"
      "  dFidX[1] = new double[1][] { dFdX[1], };\n"
      "}\n\n"
      "if (!Root_CWBB_0.Calc(X, Fi[0], dFidX[0])) { return false; }\n"
      "if (!Root_CWBB_1.Calc(X, Fi[1], dFidX[1])) { return false; }\n"
      "\n"
      "if (F != null) {\n"
      "  F[0+0] = Fi[0][0];\n"
      "  F[1+0] = Fi[1][0];\n"
      "  F[2+0] = Fi[0][0];\n"
      "}\n\n"
      "if (dFdX != null) {\n"
      "  dFdX[0+0] = dFidX[0][0];\n"
      "  dFdX[1+0] = dFidX[1][0];\n"
      "  if (dFdX[2+0] == null) {\n"
      "    dFdX[2+0] = new double[3];\n"
      "  }\n"
      "  dFdX[2+0][0] = dFidX[0][0][0];\n"
      "  dFdX[2+0][1] = dFidX[0][0][1];\n"
      "  dFdX[2+0][2] = dFidX[0][0][2];\n"
      "}\n\n"
      "return true;\n",
      calc->body);
  // These components have no error prediction, so the method exists but reports failure.
  const auto* ae = method(g, "CalcAE");
  ASSERT_NE(nullptr, ae);
  EXPECT_EQ("return false;\n", ae->body);

  // With error prediction the estimates are gathered the same way.
  const Components ce = {component<kAlien | kErrors>(affine({1, 2, 3}, 0)),
                         component<kAlien | kErrors>(affine({1, 2, 3}, 2))};
  // The two components differ in b, 0 against 2, so each gets a class of its own and P_CWBB_1
  // appears in the calls.
  const std::unique_ptr<SomeFunction> p(ComponentwiseBlackboxBasedErrorPredictor::createFromComponents(ce, true));
  DedupGenerator h("P");
  dynamic_cast<const AlienableFunction&>(*p).exportModel(h);
  const auto* pae = method(h, "CalcAE");
  ASSERT_NE(nullptr, pae);
  // CalcAE gathers through the same Fi and dFidX arrays as Calc; the difference is the method
  // called on each component.
  EXPECT_NE(std::string::npos, pae->body.find("if (!P_CWBB_1.CalcAE(X, Fi[1], dFidX[1])) { return false; }\n"))
      << pae->body;
}

TEST(ComponentwiseExport, CSharpGradientCopiesLoopOverManyInputs) {
  // Both components are equal, so output 1 is served by copying the gradient of output 0, the part
  // this test looks at.
  const std::vector<double> w(7, 0.5);
  DedupGenerator g("M");
  joined({component<kAlien>(affine(w, 0)), component<kAlien>(affine(w, 0))})->exportModel(g);
  const std::string& body = method(g, "Calc")->body;
  // With three inputs the copies are written out one by one, as in the test above; with seven they
  // become a loop.
  EXPECT_NE(std::string::npos, body.find("    dFdX[1+0] = new double[7];\n  }\n  for(int j = 0; j < 7; ")) << body;
  EXPECT_NE(std::string::npos, body.find("    dFdX[1+0][j] = dFidX[0][0][j];\n  }\n}\n")) << body;
}

TEST(ComponentwiseExport, CSharpSingleComponentAndRefusals) {
  // No deduplicating generator is needed, because a lone component asks for no nested class.
  testing::RecordingCSharpGenerator g("Only");
  joined({component<kAlien>(affine({1, 2, 3}, 4))})->exportModel(g);
  EXPECT_TRUE(g.nested.empty()) << "one component writes the whole class";
  ASSERT_NE(nullptr, method(g, "Calc"));
  // Without intermediate arrays the name Fi must not occur anywhere in the body.
  EXPECT_EQ(std::string::npos, method(g, "Calc")->body.find("Fi"));

  // Expects f to refuse the given language with exactly this message.
  const auto expectRefusal = [](const ComponentwiseBlackboxBasedFunction& f, int language, const char* message) {
    testing::RecordingCSharpGenerator r("R");
    r.languageCode = language;
    try {
      f.exportModel(r);
      ADD_FAILURE() << message;
    } catch (const ex::NotImplementedException& e) {
      EXPECT_EQ(message, ex::attachedOrEmpty<ex::TagMessage>(e));
    }
  };
  // The second component cannot be exported, and that is enough to refuse the whole model.
  const auto two = joined({component<kAlien>(), component<0>()});
  expectRefusal(*two, AlienCodeGenerator::kCSharp, "The model does not support export to C#.");
  // This model could not be exported to C# either, yet the message speaks of the language: the
  // language is checked before the components.
  expectRefusal(*two, 3, "The model supports export to C# only.");
  // The path for a single component has to give the same refusal as the joined one.
  expectRefusal(*joined({component<0>()}), AlienCodeGenerator::kCSharp, "The model does not support export to C#.");
}

TEST(ComponentwiseExport, RoutinesCallTheComponentRoutinesInOutputOrder) {
  const auto f = joined({component<0>(affine({1, 2, 3}, 0)), component<0>(affine({4, 5, 6}, 1))});
  // The second argument selects the kind of routine. In this test 2 gives a top-level C routine, 3
  // a nested C one and 1 an Octave one, while 5 is refused.
  testing::RecordingHRFWriter top("cw", 2);
  EXPECT_EQ("cw", f->writeHRF(top));
  EXPECT_EQ("Componentwise Blackbox-Based approximation", top.description);
  ASSERT_EQ(2u, top.nested.size());
  // nextDF is the step from the gradient of one output to the next. With ldGradF = 4 component 1
  // writes at gradF + 4 in F-major order, which also applies without options, and at gradF + 1 in
  // X-major order. For null arrays the steps are 0, so the pointers passed on stay null.
  const std::string head =
      "  const int nextDF = (0 == gradF)? 0 : ((0 == options || options->_gradientMatrixFMajor)? ldGradF : 1);\n"
      "  const int nextF = (0 == F)? 0 : incF;\n\n";
  // The block for accuracy estimates stands ahead of the component calls, since this function has
  // no error prediction to answer such a request.
  EXPECT_EQ(0u, top.body.find(head + "  if ((0 != options && options->_estimateError)) {\n")) << top.body;
  // The text starts after the name of the first routine, so that the nested check below can put
  // that name in front.
  const std::string calls = "(X, incX, F + 0 * nextF, incF, gradF + 0 * nextDF, ldGradF, options);\n  " +
                            top.nested[1]->functionName() +
                            "(X, incX, F + 1 * nextF, incF, gradF + 1 * nextDF, ldGradF, options);\n";
  EXPECT_NE(std::string::npos, top.body.find(calls)) << top.body;

  // Nested routines and routines with error prediction have no NaN block.
  testing::RecordingHRFWriter nested("cw", 3);
  f->writeHRF(nested);
  // The full body is compared here: the two steps and one call for each component, in output
  // order, and nothing else.
  EXPECT_EQ(head + "  " + top.nested[0]->functionName() + calls, nested.body);
  testing::RecordingHRFWriter withErrors("cw", 2);
  // The second argument says that error prediction is present; the components then receive the
  // options and answer for themselves.
  f->doWriteHRF(withErrors, true);
  EXPECT_EQ(std::string::npos, withErrors.body.find("_estimateError"));

  testing::RecordingHRFWriter octave("cw", 1);
  f->writeHRF(octave);
  // The generated check asks for three rows, so points are passed as columns of the input.
  EXPECT_EQ(0u, octave.body.find("  assert(size(input,1) == 3);\n  y1 = ")) << octave.body;
  EXPECT_NE(std::string::npos, octave.body.find("\n  y2 = "));
  // The closing statement is exactly 20 characters long, line breaks included. It stacks y1 and
  // y2, which makes each output a row of the result.
  EXPECT_EQ("\n  output=[y1;y2;];\n", octave.body.substr(octave.body.size() - 20)) << octave.body;

  testing::RecordingHRFWriter other("cw", 5);
  EXPECT_THROW(f->writeHRF(other), ex::NotImplementedException);
  EXPECT_EQ(2u, other.nested.size()) << "the components were written first";

  // One component: its own routine is the model's.
  testing::RecordingHRFWriter single("one", 2);
  // No wrapper is written, so even the description is that of the component.
  joined({component<0>(affine({1, 2, 3}, 0))})->writeHRF(single);
  EXPECT_EQ("affine test component", single.description);
  EXPECT_TRUE(single.nested.empty());
}

// Three components over three inputs at a few points.
const std::vector<ComponentSettings> kSettings = {affine({1.5, -2, 0.125}, 0.5, 0.1), affine({-1.0 / 3, 4, 7}, 2, 0.2),
                                                  affine({0.5, 0.25, -9}, -3, 0.3)};
// 1/7 has no finite binary form, so a literal with too few digits would change the results. At the
// origin the values reduce to the offsets b.
const std::vector<std::vector<double>> kPoints = {{0.5, -2, 1.5}, {1.0 / 7, 3.25, -0.1}, {0, 0, 0}};

// The components can predict errors, so the same set serves for the plain function and for the
// error predictor.
Components threeComponents() {
  return {component<kErrors>(kSettings[0]), component<kErrors>(kSettings[1]), component<kErrors>(kSettings[2])};
}

// 17 significant digits identify a double uniquely, so equal text means equal numbers. The
// generated program prints with the same format.
std::string formatted(double v) {
  char b[64];
  std::snprintf(b, sizeof b, "%.17g\n", v);
  return b;
}

// Values and F-major gradients of the model, then the accuracy estimates when the model
// has them (else NaN), at every point.
std::string expectedText(const SomeFunction& f) {
  // Each point gives 3 values, 9 derivatives and 3 estimates, 15 lines in all. The C program below
  // has to print in the same order.
  std::string s;
  // A function without error prediction gets a null pointer here, and NaN is expected in place of
  // its estimates.
  const auto* p = dynamic_cast<const SomeFunctionWithErrorPrediction*>(&f);
  for (const auto& x : kPoints) {
    double v[3], g[9], ae[3];
    f.calc(x.data(), 1, v, 1, g, 3, GradientFMajor);
    for (double d : v) s += formatted(d);
    for (double d : g) s += formatted(d);
    if (p)
      p->getErrorPredictor(0).calc(x.data(), 1, ae, 1, nullptr, 0, GradientFMajor);
    else
      ae[0] = ae[1] = ae[2] = std::numeric_limits<double>::quiet_NaN();
    for (double d : ae) s += formatted(d);
  }
  return s;
}

TEST(ComponentwiseExport, GeneratedCComputesTheLibraryValues) {
  if (!testing::haveTool("gcc")) GTEST_SKIP() << "gcc is not installed; the generated C is not compiled";
  const std::string dir = testing::makeTempDir("cwbb");
  ASSERT_FALSE(dir.empty());
  const auto function = joined(threeComponents());
  const std::unique_ptr<SomeFunction> predictor(
      ComponentwiseBlackboxBasedErrorPredictor::createFromComponents(threeComponents(), true));
  // The plain function comes first, then the predictor. Both use the same file names, so the
  // second pass replaces the files of the first.
  for (const SomeFunction* model : std::vector<const SomeFunction*>{function.get(), predictor.get()}) {
    // The callback runs twice for each model, once for the header and once for the source.
    const auto write = [&](HRFWriter& w) { return model->writeHRF(w); };
    MemoryMultifileProject project;
    // The fourth argument selects the output: 4 gives the header here and 2 the source.
    const unsigned long long header = codegen::generateC99Code(write, "k4_cw_", "cwModel", 4, project, 0, 0);
    project.close(header);
    const unsigned long long source = codegen::generateC99Code(write, "k4_cw_", "cwModel", 2, project, 0, 0);
    project.close(source);
    testing::writeFile(dir + "/model.h", project.file(header).text);
    testing::writeFile(dir + "/model.c", project.file(source).text);
    // The first call passes no options and uses stride 2, which exercises the default gradient
    // order and needs F[6]. The second sets _estimateError and receives the estimates in F at
    // stride 1.
    std::ostringstream main;
    main << "#include <stdio.h>\n#include <string.h>\n#include \"model.h\"\n"
         << "int main(void) {\n  static const double X[][3] = {";
    for (const auto& x : kPoints) {
      // The points travel as C literals, which must read back as the same doubles, since the
      // results are compared exactly.
      main << "{";
      for (double v : x) main << CCodeTemplates::formatDouble(v) << ",";
      main << "},";
    }
    main << "};\n  int p, i;\n  struct QVCalculationOptions o;\n  memset(&o, 0, sizeof o);\n"
         << "  o._gradientMatrixFMajor = 1;\n  o._estimateError = 1;\n"
         << "  for (p = 0; p < " << kPoints.size() << "; ++p) {\n    double F[6], G[9];\n"
         << "    cwModel(X[p], 1, F, 2, G, 3, 0);\n"
         << "    for (i = 0; i < 3; ++i) printf(\"%.17g\\n\", F[2 * i]);\n"
         << "    for (i = 0; i < 9; ++i) printf(\"%.17g\\n\", G[i]);\n"
         << "    cwModel(X[p], 1, F, 1, 0, 0, &o);\n"
         << "    for (i = 0; i < 3; ++i) printf(\"%.17g\\n\", F[i]);\n"
         << "  }\n  return 0;\n}\n";
    testing::writeFile(dir + "/main.c", main.str());
    // Warnings count as errors and stderr is captured, so an empty text means a clean compilation.
    // -lm follows the sources because the linker resolves libraries in order.
    const std::string diagnostics =
        testing::run("gcc -std=c99 -Wall -Werror -o " + dir + "/model " + dir + "/main.c " + dir + "/model.c -lm 2>&1");
    ASSERT_EQ("", diagnostics) << project.file(source).text;
    std::string out = testing::run(dir + "/model");
    // C prints NaN as "nan" or "-nan".
    for (std::size_t at; (at = out.find("-nan")) != std::string::npos;) out.erase(at, 1);
    // Compared as text, which leaves no tolerance: the generated code has to round exactly as the
    // library does.
    EXPECT_EQ(expectedText(*model), out) << project.file(source).text;
  }
  // A failed ASSERT returns before this line, and the directory with the generated files then
  // remains.
  testing::run("rm -rf " + dir);
}

TEST(ComponentwiseExport, GeneratedCSharpComputesTheLibraryValues) {
  if (!testing::haveTool("mcs") || !testing::haveTool("mono"))
    GTEST_SKIP() << "mcs or mono is not installed; the generated C# is not compiled";
  // Components 0 and 2 are equal: one class serves both.
  const Components c = {component<kAlien>(kSettings[0]), component<kAlien>(kSettings[1]),
                        component<kAlien>(kSettings[0])};
  const auto f = joined(c);
  MemoryMultifileProject project;
  const unsigned long long h = codegen::CSharpRootCodeGenerator::generate(*f, "CwModel", project, 0, 0);
  project.close(h);
  const std::string& cs = project.file(h).text;
  const std::string dir = testing::makeTempDir("cwbbcs");
  ASSERT_FALSE(dir.empty());
  // The generated class has no namespace of its own, so it is wrapped in one, and the program
  // calls it as Generated.CwModel.
  testing::writeFile(dir + "/model.cs", "using System;\n\nnamespace Generated {\n" + cs + "}\n");
  std::ostringstream main;
  main << "using System;\nusing System.Globalization;\n\nclass Program {\n  static void Main() {\n"
       << "    double[][] X = new double[][] {\n";
  for (const auto& x : kPoints) {
    main << "      new double[] {";
    // As in the C test, the literals must reproduce the doubles exactly.
    for (double v : x) main << " " << codegen::formatDouble(v) << ",";
    main << " },\n";
  }
  // The rows of G start as null, so the generated code has to allocate them itself, including the
  // row that is copied for output 2.
  main << "    };\n    foreach (double[] x in X) {\n      double[] F = new double[3];\n"
       << "      double[][] G = new double[3][];\n"
       << "      if (!Generated.CwModel.Calc(x, F, G)) { Console.WriteLine(\"failed\"); }\n"
       << "      foreach (double v in F) { Console.WriteLine(v.ToString(\"R\", CultureInfo.InvariantCulture)); }\n"
       << "      foreach (double[] row in G) { foreach (double v in row) {\n"
       << "        Console.WriteLine(v.ToString(\"R\", CultureInfo.InvariantCulture)); } }\n"
       << "    }\n  }\n}\n";
  testing::writeFile(dir + "/main.cs", main.str());
  // grep removes the success notice of the compiler, so that anything left over is an error or a
  // warning.
  ASSERT_EQ("", testing::run("cd " + dir +
                             " && mcs -warnaserror+ -out:main.exe main.cs model.cs 2>&1 | grep -v '^Compilation "
                             "succeeded'"))
      << cs;
  // The program prints for each point the 3 values and then the 9 derivatives, and the loops below
  // read in that order.
  std::istringstream got(testing::run("cd " + dir + " && mono main.exe"));
  for (const auto& x : kPoints) {
    double v[3], g[9];
    f->calc(x.data(), 1, v, 1, g, 3, GradientFMajor);
    for (const double expected : std::vector<double>(v, v + 3)) {
      std::string line;
      ASSERT_TRUE(std::getline(got, line)) << cs;
      // The lines are parsed and compared as numbers, because the "R" format may write a double
      // with fewer digits than %.17g. The equality is still exact.
      EXPECT_EQ(expected, std::strtod(line.c_str(), nullptr)) << line;
    }
    for (const double expected : g) {
      std::string line;
      ASSERT_TRUE(std::getline(got, line));
      EXPECT_EQ(expected, std::strtod(line.c_str(), nullptr)) << line;
    }
  }
  testing::run("rm -rf " + dir);
}

TEST(ComponentwiseExport, GeneratedOctaveComputesTheLibraryValues) {
  if (!testing::haveTool("octave-cli")) GTEST_SKIP() << "octave-cli is not installed; the generated code is not run";
  const std::string dir = testing::makeTempDir("cwbbm");
  ASSERT_FALSE(dir.empty());
  const auto f = joined(threeComponents());
  MemoryMultifileProject project;
  const unsigned long long main = details::writeOctaveModelCode(*f, "cwmodel", project, 0, 0);
  project.close(main);
  for (const auto& file : project.files()) {
    const std::string path = dir + "/" + file.name;
    // A file name may contain directories, so its parent directory is created first.
    testing::run("mkdir -p \"$(dirname " + path + ")\"");
    testing::writeFile(path, file.text);
  }
  std::ostringstream script;
  // The stream default of 6 digits would turn 1/7 into 0.142857 and shift the results beyond the
  // tolerance.
  script.precision(17);
  // One column for each point, as the generated check on the input requires. Octave counts from 1,
  // hence the + 1 in both indices.
  script << "X = zeros(3, " << kPoints.size() << ");\n";
  for (std::size_t j = 0; j < kPoints.size(); ++j)
    for (int i = 0; i < 3; ++i) script << "X(" << i + 1 << "," << j + 1 << ") = " << kPoints[j][i] << ";\n";
  // printf walks through F column by column, so the three outputs of a point come out together.
  script << "F = cwmodel(X);\nprintf('%.17g\\n', F);\n";
  testing::writeFile(dir + "/check.m", script.str());
  // stderr is merged into the output, so an Octave error breaks the parsing below and shows up in
  // the failure message.
  std::string out = testing::run("cd " + dir + " && octave-cli --no-gui --quiet check.m 2>&1");
  const std::string exitNotice = "error: ignoring const execution_exception& while preparing to exit\n";
  // Just this one notice is cut out; any other error text stays in the output.
  if (const std::size_t at = out.find(exitNotice); at != std::string::npos) out.erase(at, exitNotice.size());
  // Octave sums in its own order: compare as numbers within a few ulps.
  std::istringstream got(out);
  for (const auto& x : kPoints) {
    double v[3];
    f->calc(x.data(), 1, v, 1, nullptr, 0, GradientFMajor);
    for (double expected : v) {
      double value = 0;
      // Reading stops the test at the first item that is not a number and shows the output with
      // the generated code.
      ASSERT_TRUE(got >> value) << out << "\n" << project.file(main).text;
      // The 1 keeps the bound meaningful near zero. For a value of 4.33 the allowed difference is
      // about 5.3e-13.
      EXPECT_NEAR(expected, value, 1e-13 * (1 + std::fabs(expected)));
    }
  }
  testing::run("rm -rf " + dir);
}

}  // namespace
}  // namespace model
}  // namespace k4core
}  // namespace qv
