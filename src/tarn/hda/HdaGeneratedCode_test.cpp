// Generated code of the HDA models compiled and run by the outside tools: the C99 routine
// (values and gradients in both layouts, accuracy estimates and their gradients), the
// Octave function (values) and the C# class (Calc and CalcAE, each point evaluated in
// turn) give the library's answers for every model class, for sums nesting them, and for
// inputs outside the levels of a categorical input.

#include "tarn/codegen/C99Export.h"
#include "tarn/codegen/CCodeTemplates.h"
#include "tarn/codegen/CSharpCodeGenerator.h"
#include "tarn/codegen/ExternalToolTestSupport.h"
#include "tarn/codegen/Literals.h"
#include "tarn/codegen/MultifileProject.h"
#include "tarn/codegen/OctaveCodeWriter.h"
#include "tarn/common/blackbox/NaNErrorPredictor.h"
#include "tarn/hda/ApproximatorWithErrorPrediction.h"
#include "tarn/hda/ConstantFunction.h"
#include "tarn/hda/HdaTestSupport.h"
#include "tarn/hda/WeightedAccumulator.h"

#include <gtest/gtest.h>

#include <sstream>

namespace qv {
namespace k4core {
namespace model {
namespace HDA2 {
namespace {

using namespace testing;
using model::testing::haveTool;
using model::testing::run;
using model::testing::writeFile;

struct CodeCase {
  std::string name;
  std::shared_ptr<SomeFunction> model;
  std::vector<Values> points;
};

Matrix filled(int64_t rows, int64_t cols, double start, double step) {
  Matrix m(rows, cols);
  for (int64_t i = 0; i < rows; ++i)
    for (int64_t j = 0; j < cols; ++j) m(i, j) = start + step * static_cast<double>(i * cols + j) * (j % 2 ? -1 : 1);
  return m;
}

std::shared_ptr<SomeFunction> layer(const std::shared_ptr<SomeFunction>& regressors, int64_t outputs, double scale) {
  return std::shared_ptr<SomeFunction>(BasicApproximator::create(
      regressors, filled(outputs, regressors->sizeF(), 0.3 * scale, 0.11), filled(1, outputs, scale, 0.2).row(0), {}));
}

std::vector<CodeCase> codeCases() {
  const std::vector<Values> three = {{0.2, -0.4, 0.7}, {-1.1, 0.3, 0.05}, {0.6, 0.9, -0.8}};
  const auto sigmoids =
      std::make_shared<BasicSigmoidsCollection>(filled(5, 3, 0.4, 0.13), filled(1, 5, -0.2, 0.1).row(0));
  const auto narrow = std::make_shared<BasicSigmoidsCollection>(filled(2, 1, 0.7, 0.5), vec({0.1, -0.3}));
  const auto kernels = std::make_shared<RBFCollection>(filled(4, 3, 0.1, 0.2), vec({0.8, 1.1, 0.6, 1.4}));
  const auto wideKernels = std::make_shared<RBFCollection>(filled(2, 5, 0.0, 0.1), vec({0.5, 0.9}));
  const auto oneInputKernels = std::make_shared<RBFCollection>(filled(5, 1, -0.5, 0.3), vec({1, 2, 3, 4, 5}));
  const auto linear = std::make_shared<LinearFunctionsCollection>(3, indices({2, 0, 2}));
  const auto consecutive = std::make_shared<LinearFunctionsCollection>(7, indices({1, 2, 3, 4, 5, 6}));
  // x0 continuous, x1 categorical with five levels, x2 categorical with three, one of them
  // a sum that prints shorter than it is.
  const double odd = 0.1 + 0.2;
  const std::shared_ptr<SomeFunction> categorical(DesignMatrix::create(
      mat({{0, 1, 2, 0, 1, 3, 0.5}, {kNaN, kNaN, 2, 4, 1, kNaN, kNaN}, {kNaN, kNaN, kNaN, odd, 2, kNaN, kNaN}}),
      {{1, vec({1, 2, 3, 4, 5})}, {2, vec({odd, 2, -1})}}));
  const std::vector<Values> categoricalPoints = {{0.7, 4, odd}, {1.3, 1, 2}, {0.4, 2.5, 2}, {0.9, 3, 0.3}};
  const std::shared_ptr<SomeFunction> continuous(
      DesignMatrix::create(mat({{0, 1, 0, 1, 2, 0}, {0, 0, 1, 1, 0, 0}, {0, 0, 0, 0, 1, 3}}), {}));

  const auto l1 = layer(sigmoids, 5, 1.0), l2 = layer(kernels, 5, -0.5), l3 = layer(continuous, 5, 2.0);
  const auto l4 = layer(kernels, 4, 0.7);
  const auto l5 = layer(linear, 2, 1.5);
  const std::shared_ptr<SomeFunction> sum(
      WeightedAccumulator::create({l1, l2, l3, l1}, vec({0.5, -1.25, 0.25, 2}), true));
  const std::shared_ptr<SomeFunction> nested(WeightedAccumulator::create({sum, l2}, vec({1, 3}), false));
  const std::shared_ptr<SomeFunction> estimating(WeightedAccumulator::create(
      {std::make_shared<EstimatingModel>(0.5), std::make_shared<EstimatingModel>(2.0)}, vec({1, 3}), false));
  const std::shared_ptr<SomeErrorPredictor> nan(model::details::NaNErrorPredictor::create(3, 5, "nan", "none", 1));
  const std::shared_ptr<SomeFunction> withPredictors(ApproximatorWithErrorPrediction::create(l1, {nan}));
  const auto constant = [](int64_t n, const Values& c, const Values& d) {
    return std::shared_ptr<SomeFunction>(
        ConstantFunction::create(n, vec(c), ConstantFunction::NotSmoothable, d.empty() ? Vector() : vec(d), {}));
  };
  const std::vector<Values> five = {{0.1, 0.2, 0.3, 0.4, 0.5}, {-1, 0, 1, 2, 0.5}};
  return {
      {"constant function", constant(3, {1, 2.5}, {}), three},
      {"constant function of one input and output", constant(1, {-0.75}, {}), {{0.3}}},
      {"constant function with estimates", constant(5, {1, -2, 3e-7}, {kNaN, 0.5, 2}), five},
      {"constant function of many outputs with estimates",
       constant(1, {1, 2, 3, 4, 5}, {1, kNaN, kNaN, kNaN, 0}),
       {{0.3}}},
      {"constant function without any estimate", constant(2, {4, 5}, {kNaN, kNaN}), {{1, 2}}},
      {"sigmoids, five outputs", sigmoids, three},
      {"sigmoids of one input", narrow, {{0.3}, {-1.2}}},
      {"linear functions", linear, three},
      {"consecutive linear functions", consecutive, {{0, 1, 2, 3, 4, 5, 6}, {-1, 0.5, 0.25, 2, 3, 4, -6}}},
      {"kernels", kernels, three},
      {"kernels of five inputs", wideKernels, {{0.1, 0.2, 0.3, 0.4, 0.5}, {-1, 0, 1, 2, 0.5}}},
      {"kernels of one input", oneInputKernels, {{0.3}, {-0.7}}},
      {"continuous design matrix", continuous, three},
      {"categorical design matrix", categorical, categoricalPoints},
      {"layer over sigmoids", l1, three},
      {"layer of four outputs over kernels", l4, three},
      {"layer over linear functions", l5, three},
      {"layer over a categorical design matrix", layer(categorical, 3, 1.0), categoricalPoints},
      {"sum of layers", sum, three},
      {"sum nesting a sum", nested, three},
      {"sum of estimating models", estimating, {{0.4, -0.3}, {-0.9, 1.2}}},
      {"layer with error predictors", withPredictors, three},
  };
}

// What the C program leaves in the outputs of a call that writes nothing.
constexpr double kUntouched = 7.25;

// Whether the model's generated code computes accuracy estimates: the predictors of an
// approximator with error prediction have no code, and a constant function without any
// deviation has no estimate.
bool codeEstimates(const SomeFunction& f) {
  const auto* e = dynamic_cast<const SomeFunctionWithErrorPrediction*>(&f);
  if (const auto* c = dynamic_cast<const ConstantFunction*>(&f)) {
    const linalg::Vector& d = c->deviations();
    bool any = false;
    for (int64_t i = 0; i < d.size; ++i) any = any || !std::isnan(d[i]);
    if (!any) return false;
  }
  return e && e->size() == 1 && !dynamic_cast<const ApproximatorWithErrorPrediction*>(&f);
}

// The library's answers per point: values, the F-major and X-major gradients, then per
// layout the status of the request for estimates (0; 1 from a model whose code has none,
// which then writes nothing) with the estimates and their gradients.
Values libraryAnswers(const SomeFunction& f, const Values& x) {
  const int64_t n = f.sizeX(), m = f.sizeF();
  Values out, v(static_cast<std::size_t>(m)), g(static_cast<std::size_t>(m * n));
  f.calc(x.data(), 1, v.data(), 1, g.data(), n, GradientFMajor);
  out.insert(out.end(), v.begin(), v.end());
  out.insert(out.end(), g.begin(), g.end());
  f.calc(x.data(), 1, nullptr, 0, g.data(), m, GradientXMajor);
  out.insert(out.end(), g.begin(), g.end());
  const bool estimates = codeEstimates(f);
  std::fill(v.begin(), v.end(), kUntouched);
  Values gx(g.size(), kUntouched);
  std::fill(g.begin(), g.end(), kUntouched);
  if (estimates) {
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

Values readValues(const std::string& text) {
  Values v;
  std::istringstream in(text);
  for (std::string word; in >> word;) v.push_back(std::strtod(word.c_str(), nullptr));
  return v;
}

void expectClose(const Values& want, const Values& got, const std::string& what, const std::string& code) {
  ASSERT_EQ(want.size(), got.size()) << what << "\n" << code;
  int failures = 0;
  for (std::size_t i = 0; i < want.size() && failures < 5; ++i)
    if (!close(want[i], got[i], 1e-10)) {
      ++failures;
      ADD_FAILURE() << what << " entry " << i << ": library " << want[i] << ", generated " << got[i];
    }
  if (failures) ADD_FAILURE() << code.substr(0, 30000);
}

std::string cList(const Values& v) {
  std::string s;
  for (std::size_t i = 0; i < v.size(); ++i) s += (i ? ", " : "") + CCodeTemplates::formatDouble(v[i]);
  return s;
}

TEST(HdaGeneratedCode, C99ComputesTheLibrarysValuesGradientsAndEstimates) {
  if (!haveTool("gcc")) GTEST_SKIP() << "gcc is not installed; the generated C is not compiled";
  const std::string dir = model::testing::makeTempDir("hda-c");
  ASSERT_FALSE(dir.empty());
  for (const CodeCase& c : codeCases()) {
    SCOPED_TRACE(c.name);
    MemoryMultifileProject project;
    const unsigned long long header = codegen::generateC99FunctionCode(*c.model, "model", 4, project, 0, 0);
    project.close(header);
    const unsigned long long last = codegen::generateC99FunctionCode(*c.model, "model", 2, project, 0, 0);
    project.close(last);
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
    std::ostringstream p;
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
    const std::string diagnostics =
        run("gcc -std=c99 -Wall -Werror -o " + dir + "/model " + dir + "/main.c" + sources + " -lm 2>&1");
    ASSERT_EQ("", diagnostics) << texts;
    expectClose(want, readValues(run(dir + "/model")), c.name, texts);
  }
  run("rm -rf " + dir);
}

TEST(HdaGeneratedCode, OctaveComputesTheLibrarysValues) {
  if (!haveTool("octave-cli")) GTEST_SKIP() << "octave-cli is not installed; the generated Octave code is not run";
  const std::string dir = model::testing::makeTempDir("hda-m");
  ASSERT_FALSE(dir.empty());
  std::string script, code;
  Values want;
  const auto cases = codeCases();
  for (std::size_t k = 0; k < cases.size(); ++k) {
    const CodeCase& c = cases[k];
    const std::string name = "hdamodel" + std::to_string(k);
    MemoryMultifileProject project;
    project.close(details::writeOctaveModelCode(*c.model, name, project, 0, 0));
    for (const auto& file : project.files()) {
      writeFile(dir + "/" + file.name, file.text);
      code += file.text;
    }
    std::ostringstream s;
    s.precision(17);
    s << "printf('%.17g\\n', " << name << "([";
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
  expectClose(want, readValues(run(command + " 2>/dev/null")), "Octave", run(command + " 2>&1") + code);
  run("rm -rf " + dir);
}

TEST(HdaGeneratedCode, CSharpComputesTheLibrarysValuesGradientsAndEstimates) {
  if (!haveTool("mcs") || !haveTool("mono"))
    GTEST_SKIP() << "mcs or mono is not installed; the generated C# is not compiled";
  const std::string dir = model::testing::makeTempDir("hda-cs");
  ASSERT_FALSE(dir.empty());
  std::ostringstream main;
  main << "using System;\nusing System.Globalization;\n\nclass Program {\n"
       << "  static void Print(double v) { Console.WriteLine(v.ToString(\"R\", CultureInfo.InvariantCulture)); }\n"
       << "  static void Show(bool ok, double[] F, double[][] G) {\n"
       << "    Print(ok ? 1 : 0);\n    if (!ok) return;\n"
       << "    foreach (double v in F) Print(v);\n    foreach (double[] row in G) foreach (double v in row) Print(v);\n"
       << "  }\n  static void Main() {\n";
  std::string classes;
  Values want;
  const auto cases = codeCases();
  for (std::size_t k = 0; k < cases.size(); ++k) {
    const CodeCase& c = cases[k];
    const std::string space = "Generated" + std::to_string(k);
    MemoryMultifileProject project;
    project.close(codegen::CSharpRootCodeGenerator::generate(*c.model, "Model", project, 0, 0));
    std::string text;
    for (const auto& file : project.files()) text += file.text;
    classes += "namespace " + space + " {\n" + text + "}\n";
    const int64_t n = c.model->sizeX(), m = c.model->sizeF();
    const auto* e = dynamic_cast<const SomeFunctionWithErrorPrediction*>(c.model.get());
    const bool estimates = e && !dynamic_cast<const ApproximatorWithErrorPrediction*>(c.model.get());
    // Every point twice: the second call of a method must answer as the first.
    for (int pass = 0; pass < 2; ++pass)
      for (const Values& x : c.points) {
        std::string point;
        for (std::size_t j = 0; j < x.size(); ++j) point += (j ? ", " : "") + codegen::formatDouble(x[j]);
        for (const char* method : {"Calc", "CalcAE"})
          main << "    {\n      double[] F = new double[" << m << "];\n      double[][] G = new double[" << m
               << "][];\n      Show(" << space << ".Model." << method << "(new double[] {" << point
               << "}, F, G), F, G);\n"
               << "    }\n";
        Values v(static_cast<std::size_t>(m)), g(static_cast<std::size_t>(m * n));
        const bool ok = c.model->calc(x.data(), 1, v.data(), 1, g.data(), n, GradientFMajor);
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
  writeFile(dir + "/model.cs", "using System;\n\n" + classes);
  writeFile(dir + "/main.cs", main.str());
  const std::string diagnostics =
      run("cd " + dir + " && mcs -warnaserror+ -out:main.exe main.cs model.cs 2>&1 | grep -v '^Compilation succeeded'");
  ASSERT_EQ("", diagnostics) << classes.substr(0, 30000);
  expectClose(want, readValues(run("cd " + dir + " && mono main.exe")), "C#", classes);
  run("rm -rf " + dir);
}

}  // namespace
}  // namespace HDA2
}  // namespace model
}  // namespace k4core
}  // namespace qv
