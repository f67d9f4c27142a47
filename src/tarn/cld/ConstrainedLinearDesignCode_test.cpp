// Generated code of constrained linear designs compiled and run by the outside tools: the
// C99 routine (values, gradients in both layouts, accuracy estimates), the Octave function
// (values) and the C# class (Calc and CalcAE) give the library's answers for designs with
// and without bounds, with groups of one to five constraints and with accuracy estimates;
// and the texts that steer the generated correction.

#include "tarn/cld/ConstrainedLinearDesign.h"
#include "tarn/codegen/C99Export.h"
#include "tarn/codegen/CSharpCodeGenerator.h"
#include "tarn/codegen/MultifileProject.h"
#include "tarn/codegen/OctaveCodeWriter.h"
#include "tarn/hda/BasicApproximator.h"
#include "tarn/hda/ConstantFunction.h"
#include "tarn/hda/HdaCodeChecks.h"
#include "tarn/hda/LinearFunctionsCollection.h"
#include "tarn/model/FunctionInterfaces.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace {

using HDA2::testing::CodeCase;
using HDA2::testing::Values;
using linalg::Matrix;
using linalg::Vector;
using Shared = std::shared_ptr<SomeFunction>;
using Rows = std::vector<std::vector<double>>;

// An infinite entry in a bounds row stands for no limit on that side of the variable.
constexpr double kInf = std::numeric_limits<double>::infinity();

// The column count is taken from the first row, so each later row must have the same length. No
// rows at all give a default-constructed matrix, which is how a design states that it has no
// bounds or no constraints.
Matrix matrix(const Rows& rows) {
  // This has to come first, because rows[0] below does not exist for an empty list.
  if (rows.empty()) return Matrix();
  Matrix m(static_cast<int64_t>(rows.size()), static_cast<int64_t>(rows[0].size()));
  for (std::size_t i = 0; i < rows.size(); ++i)
    for (std::size_t j = 0; j < rows[i].size(); ++j) m(static_cast<int64_t>(i), static_cast<int64_t>(j)) = rows[i][j];
  return m;
}

Vector vector(const Values& v) {
  Vector r(static_cast<int64_t>(v.size()));
  for (std::size_t i = 0; i < v.size(); ++i) r[static_cast<int64_t>(i)] = v[i];
  return r;
}

// z = b + W x.
Shared affine(const Rows& W, const Values& b) {
  // The column count of W is the number of inputs, so W needs at least one row, and b needs one
  // entry for each row of W.
  const int64_t n = static_cast<int64_t>(W[0].size());
  return Shared(
      HDA2::BasicApproximator::create(Shared(HDA2::LinearFunctionsCollection::create(n)), matrix(W), vector(b), {}));
}

// The fields are filled by position in the brace lists below, so their order matters. With k
// constraints on d variables, leftSide and update are k x d, and rightSide and thresholds have k
// entries. The last column of outputs is the constant term. The first row of bounds holds the
// lower limits and the second the upper ones.
struct Design {
  Shared explanatory;
  Rows outputs;  // n x (d + 1)
  Rows bounds;   // 2 x d or none
  Rows leftSide;
  Values rightSide;
  Rows update;
  Values thresholds;
};

Shared build(const Design& d) {
  return Shared(ConstrainedLinearDesign::create(d.explanatory, matrix(d.outputs), matrix(d.bounds), matrix(d.leftSide),
                                                vector(d.rightSide), matrix(d.update), vector(d.thresholds)));
}

// z = x over three inputs; y = (z0, z1, z0 + z1) with z0 + z1 = 1 moving both halves.
Design workedExample() {
  // Traced for z = (0.25, 0.25, 0.1): the residual is 1 - 0.25 - 0.25 = 0.5, the update row moves
  // z0 and z1 by 0.5 * 0.5 = 0.25 each, and the outputs become (0.5, 0.5, 1). The variable z2
  // appears in neither the constraint nor the outputs.
  return {affine({{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0, 0, 0}),
          {{1, 0, 0, 0}, {0, 1, 0, 0}, {1, 1, 0, 0}},
          {},
          {{1, 1, 0}},
          {1},
          {{0.5, 0.5, 0}},
          {1e-12}};
}

// The three reproduction tests share this list. Each design is paired with points that have as
// many coordinates as its explanatory model has inputs.
std::vector<CodeCase> codeCases() {
  // The residuals of the worked example at these points are 0.5, 0.4 and -1, so the correction is
  // exercised in both directions.
  const std::vector<Values> three = {{0.25, 0.25, 0.1}, {0.9, -0.3, 2.0}, {-1.0, 3.0, 0.0}};
  // The last point drives variables past their limits: in the bounded design it gives z0 = 3 -
  // 1.25 + 0.1 = 1.85 against an upper bound of 0.8. The first gives z0 = 0.1 and z1 = 0.12,
  // inside their bounds but 0.28 short of the required sum 0.5.
  const std::vector<Values> two = {{0.1, -0.2}, {-0.5, 0.3}, {0.4, 0.45}, {0.9, -0.7}, {3.0, -2.5}};
  // Four variables over two inputs: one pair constraint and a group of three consistent
  // constraints; z0 and z1 bounded, z2 free, z3 bounded below.
  const Design bounded{affine({{1.0, 0.5}, {-0.4, 1.2}, {0.3, -0.8}, {0.6, 0.2}}, {0.1, 0.4, 0.2, -0.1}),
                       {{1, 0, 0, 0, 0}, {0, 2, 0, 0, 0.5}, {1, 0, -1, 0, 0}, {0, 0, 0.5, 1, 0}, {0, 0, 0, 0, 3}},
                       {{-0.5, -kInf, -kInf, 0.0}, {0.8, 1.2, kInf, kInf}},
                       {{1, 1, 0, 0}, {0, 0, 1, -1}, {0, 0, 1, 1}, {0, 0, 2, 0}},
                       {0.5, 0.1, 1.0, 1.1},
                       {{0.5, 0.5, 0, 0}, {0, 0, 0.5, -0.5}, {0, 0, 0.5, 0.5}, {0, 0, 1, 0}},
                       {1e-13, 1e-13, 1e-13, 1e-13}};
  // Six variables over three inputs tied by a chain of five differences: every loop rolled.
  Rows W, chain, moves, outputs;
  for (int i = 0; i < 6; ++i) W.push_back({0.2 * i - 0.5, 1.0 - 0.1 * i, 0.05 * i * i});
  // Constraint i asks for z[i] - z[i+1] = 0.1. Half the residual goes to each side with opposite
  // signs, which settles that constraint on its own, but neighbours share a variable, so settling
  // one disturbs the next. That sharing ties all five into a single group.
  for (int i = 0; i < 5; ++i) {
    std::vector<double> a(6, 0.0), u(6, 0.0);
    a[i] = 1;
    a[i + 1] = -1;
    u[i] = 0.5;
    u[i + 1] = -0.5;
    chain.push_back(a);
    moves.push_back(u);
  }
  // Each output mixes two variables and a constant, with the second index wrapping round: for i =
  // 4 the row is 5 * z4 - 0.5 * z0 + 0.4.
  for (int i = 0; i < 6; ++i) {
    std::vector<double> row(7, 0.0);
    row[i] = 1.0 + i;
    row[(i + 2) % 6] = -0.5;
    row[6] = 0.1 * i;
    outputs.push_back(row);
  }
  const Design rolled{affine(W, {0, 0.1, 0.2, 0.3, 0.4, 0.5}), outputs, {}, chain, {0.1, 0.1, 0.1, 0.1, 0.1}, moves,
                      {1e-12, 1e-12, 1e-12, 1e-12, 1e-12}};
  // At the first point z0 = 0.15 and z1 = 0.265, so the first difference is -0.115 and its
  // residual 0.215.
  const std::vector<Values> far = {{0.1, 0.2, 0.3}, {-2.0, 1.0, 0.5}};
  // Accuracy estimates from a constant explanatory model whose values violate the
  // constraint; the third output depends on no variable; five outputs over three variables
  // roll the output loop alone.
  const Shared constant(HDA2::ConstantFunction::create(
      2, vector({0.2, 0.5, 1.5}), HDA2::ConstantFunction::NotSmoothable, vector({0.1, 0.2, 0.3}), Sample()));
  // The constant values sum to 0.2 + 0.5 = 0.7, which leaves a residual of 0.3. Applying the
  // update row of ones adds 0.3 to both variables, so the sum becomes 1.3 and the residual -0.3,
  // no smaller in size. The third value, 1.5, also lies above its upper bound of 1.
  const Design estimating{constant,
                          {{1, 0, 0, 0}, {0, 2, 1, 0.5}, {0, 0, 0, 4}, {1, 1, 0, 0}, {0, 0, -1, 0}},
                          {{-kInf, -kInf, 0.0}, {kInf, kInf, 1.0}},
                          {{1, 1, 0}},
                          {1.0},
                          {{1, 1, 0}},
                          {1e-12}};
  // With no constraints only the bounds can alter z. The point (0.9, -0.7) gives z0 = 0.65 against
  // the limit 0.6, and (-0.5, 0.3) gives z1 = 0.96 against 0.9.
  const Design unconstrained{affine({{1.0, 0.5}, {-0.4, 1.2}}, {0.1, 0.4}),
                             {{2, 0, 0}, {0, 3, 1}, {1, -1, 0.25}},
                             {{-0.3, -kInf}, {0.6, 0.9}},
                             {},
                             {},
                             {},
                             {}};
  // A group of two constraints sharing z1, and bounds that are all infinite.
  const Design pair{affine({{1.0, 0.5}, {-0.4, 1.2}, {0.3, -0.8}}, {0.1, 0.4, 0.2}),
                    {{1, 0, 0, 0}, {0, 1, 1, 0}, {0, 0, 1, -1}},
                    {{-kInf, -kInf, -kInf}, {kInf, kInf, kInf}},
                    {{1, 1, 0}, {0, 1, 1}},
                    {1.0, 0.5},
                    {{0.5, 0.5, 0}, {0, 0.5, 0.5}},
                    {1e-13, 1e-13}};
  // The correction text test picks entries 1 and 2 by index, so new cases belong at the end.
  return {
      {"the worked example", build(workedExample()), three},
      {"a pair of constraints under infinite bounds", build(pair), two},
      {"bounds and two groups", build(bounded), two},
      {"a chain of five constraints", build(rolled), far},
      {"estimates", build(estimating), two},
      {"bounds without constraints", build(unconstrained), two},
  };
}

TEST(ConstrainedLinearDesignCode, C99ComputesTheLibrarysValuesGradientsAndEstimates) {
  HDA2::testing::expectC99Reproduces(codeCases());
}

TEST(ConstrainedLinearDesignCode, OctaveComputesTheLibrarysValues) {
  HDA2::testing::expectOctaveReproduces(codeCases());
}

TEST(ConstrainedLinearDesignCode, CSharpComputesTheLibrarysValuesGradientsAndEstimates) {
  HDA2::testing::expectCSharpReproduces(codeCases());
}

// Both generation calls write into one project. The handle of the first is kept so that its file
// can be returned apart as the header, while the text of the other files is joined into one
// source.
std::string c99Source(const SomeFunction& f, std::string* header = nullptr) {
  MemoryMultifileProject project;
  const unsigned long long h = codegen::generateC99FunctionCode(f, "model", 4, project, 0, 0);
  project.close(h);
  const unsigned long long last = codegen::generateC99FunctionCode(f, "model", 2, project, 0, 0);
  project.close(last);
  std::string text;
  // Handles count from one and file indices from zero: when h is 1, the file at index 0 is left
  // out of the source.
  for (std::size_t i = 0; i < project.files().size(); ++i)
    if (i + 1 != h) text += project.files()[i].text;
  if (header) *header = project.file(h).text;
  return text;
}

std::string csharpSource(const SomeFunction& f) {
  MemoryMultifileProject project;
  project.close(codegen::CSharpRootCodeGenerator::generate(f, "Model", project, 0, 0));
  std::string text;
  for (const auto& file : project.files()) text += file.text;
  return text;
}

TEST(ConstrainedLinearDesignCode, TheWorkedExampleCompilesWithEveryCompilerToItsValues) {
  const Shared f = build(workedExample());
  std::string header;
  const std::string source = c99Source(*f, &header);
  // The fragments are matched character for character, indentation and line ends included, so a
  // change in the writer's layout fails here even if the results stay the same.
  for (const char* fragment : {"  double dZ[3]; /* update of the explanatory outputs */\n", "  short active0[1] = {1};",
                               "    resid[0] = active0[0] ? (1.-Z[0]-Z[1]) : 0.;\n", "      dZ[0] = 0.5*resid[0];\n",
                               "priorResidNorm = 0.999 * fabs(resid[0]);", "    F[2*incF] = Z[0]+Z[1];\n"})
    EXPECT_NE(std::string::npos, source.find(fragment)) << fragment << "\n" << source;
  const std::string cs = csharpSource(*f);
  for (const char* fragment : {"MarkActiveConstraints0(Z, active)) > 0) {\n",
                               "  resid[0] = active[0] ? (1.0-Z[0]-Z[1]) : 0.0;\n", "  F[2] = Z[0]+Z[1];\n"})
    EXPECT_NE(std::string::npos, cs.find(fragment)) << fragment << "\n" << cs;

  const std::string dir = model::testing::makeTempDir("cld-c");
  // With an empty name the files below would be written to the root directory, so the test stops
  // here.
  ASSERT_FALSE(dir.empty());
  model::testing::writeFile(dir + "/model.h", header);
  model::testing::writeFile(dir + "/model.c", source);
  model::testing::writeFile(dir + "/main.c",
                            "#include <stdio.h>\n#include \"model.h\"\nint main(void) {\n"
                            "  const double X[3] = {0.25, 0.25, 0.0};\n  double F[3];\n  int k;\n"
                            "  model(X, 1, F, 1, 0, 0, 0);\n"
                            "  for (k = 0; k < 3; ++k) printf(\"%.17g\\n\", F[k]);\n  return 0;\n}\n");
  // Both commands turn warnings into errors, and the first three letters of each give the tool
  // name to look for.
  for (const char* compiler : {"gcc -std=c99 -Wall -Werror", "tcc -Wall -Werror"}) {
    const std::string tool = std::string(compiler).substr(0, 3);
    if (!model::testing::haveTool(tool.c_str())) {
      // A missing C compiler counts as a failure, unlike the C# part below, which is skipped when
      // its tools are absent.
      ADD_FAILURE() << tool << " is not installed";
      continue;
    }
    const std::string diagnostics = model::testing::run(std::string(compiler) + " -o " + dir + "/main " + dir +
                                                        "/main.c " + dir + "/model.c -lm 2>&1");
    // The redirected error stream makes any message show up as text. Stopping here keeps a program
    // built by the previous compiler from being run in place of this one's.
    ASSERT_EQ("", diagnostics) << tool;
    // The values 0.25, 0.5 and 1 are exact in binary, so even 17 digits print in this short form
    // and the text can be compared directly.
    EXPECT_EQ("0.5\n0.5\n1\n", model::testing::run(dir + "/main")) << tool;
  }
  if (model::testing::haveTool("mcs") && model::testing::haveTool("mono")) {
    std::string diagnostics;
    const std::string out = model::testing::runCSharpProgram(
        dir, cs,
        "using System;\nclass Program {\n  static void Main() {\n    double[] F = new double[3];\n"
        "    Generated.Model.Calc(new double[] {0.25, 0.25, 0.0}, F, null);\n"
        "    foreach (double v in F) Console.WriteLine(v.ToString(\"R\"));\n  }\n}\n",
        diagnostics);
    EXPECT_EQ("", diagnostics);
    EXPECT_EQ("0.5\n0.5\n1\n", out);
  }
  model::testing::run("rm -rf " + dir);
}

TEST(ConstrainedLinearDesignCode, TheCorrectionTextFollowsTheGroupsAndBounds) {
  const std::vector<CodeCase> cases = codeCases();
  const std::string pair = c99Source(*cases[1].model), bounded = c99Source(*cases[2].model);
  // The norm of the residuals depends on the group size: one constraint uses fabs, as in the
  // worked example, two use hypot, and the group of three below goes through cblas_dnrm2.
  EXPECT_NE(std::string::npos, pair.find("posteriorResidNorm = hypot(resid[0], resid[1]);")) << pair;
  // Infinite bounds clip nothing: no clipping routine and no call of one.
  EXPECT_EQ(std::string::npos, pair.find("clipOutputs")) << pair;
  EXPECT_NE(std::string::npos, bounded.find("cblas_dnrm2(3, resid, 1)")) << bounded;
  EXPECT_NE(std::string::npos, bounded.find("boundedVariables")) << bounded;
  EXPECT_NE(std::string::npos, csharpSource(*cases[1].model).find("BLASX.Hypot(resid[0], resid[1])"));
}

TEST(ConstrainedLinearDesignCode, TheExportLayerFollowsTheExplanatoryModel) {
  const Shared exporting = build(workedExample());
  // The interfaces a design offers are part of its dynamic type, so they are probed with casts on
  // the built object.
  EXPECT_NE(nullptr, dynamic_cast<const AlienableFunction*>(exporting.get()));
  // A constant with deviations exports itself and estimates: both layers.
  Design estimating = workedExample();
  estimating.explanatory = Shared(HDA2::ConstantFunction::create(
      3, vector({0.2, 0.5, 1.5}), HDA2::ConstantFunction::NotSmoothable, vector({0.1, 0.2, 0.3}), Sample()));
  const Shared both = build(estimating);
  EXPECT_NE(nullptr, dynamic_cast<const AlienableFunction*>(both.get()));
  EXPECT_NE(nullptr, dynamic_cast<const SomeFunctionWithErrorPrediction*>(both.get()));
  // Rebuilt over a model without C# export, the design loses the layer.
  class Opaque : public SomeFunction {
   public:
    // The sizes match the three inputs and three variables of the worked example, so this model
    // can stand in for the affine one. It derives from SomeFunction alone, which is what withholds
    // the export interface.
    VariableInfo variableInfo(VariableCausality, int64_t) const override { return {}; }
    int64_t sizeX() const override { return 3; }
    int64_t sizeF() const override { return 3; }
    bool calc(const double*, int64_t, double*, int64_t, double*, int64_t, GradientOutputOrder) const override {
      return true;
    }
    void save(vex::qx::IFile*) const override {}
    SomeFunction* clone() const override { return new Opaque; }
    std::string writeHRF(HRFWriter&) const override { return {}; }
  };
  const auto& design = dynamic_cast<const ConstrainedLinearDesign&>(*exporting);
  // The replacement comes back as a raw pointer that the caller owns. The original design is
  // reached through a const reference and still holds its own explanatory model.
  const std::unique_ptr<SomeFunction> plain(design.replaceModel(std::make_shared<Opaque>()));
  EXPECT_EQ(nullptr, dynamic_cast<const AlienableFunction*>(plain.get()));
}

}  // namespace
}  // namespace model
}  // namespace k4core
}  // namespace qv
