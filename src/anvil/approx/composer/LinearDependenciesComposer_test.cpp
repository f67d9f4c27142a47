// The linear-dependencies composer through its C functions, on affine parts built from HDA
// classes: the composed values against the affine map worked by hand, the formulas of the
// dependent outputs, the bounds and constraints, the convergence thresholds, the output
// transformations mapped to the composed outputs, the submodel records and the held-out
// predictions merged through the dependencies.

#include "anvil/QXApprox.h"
#include "anvil/approx/builder/QXApproxBuilderDriverImpl.h"
#include "anvil/approx/composer/ModelComposer.h"
#include "tarn/cld/ConstrainedLinearDesign.h"
#include "tarn/hda/BasicApproximator.h"
#include "tarn/hda/LinearFunctionsCollection.h"
#include "tarn/statistics/ValidationResult.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace qxapprox {
namespace {

using linalg::Matrix;
using linalg::Vector;
using Model = std::unique_ptr<QXApproxModelImpl>;

// A model of one input whose outputs are slopes[k] x + intercepts[k].
Model line(const std::vector<double>& slopes, const std::vector<double>& intercepts, const char* info) {
  // One row per output: w holds the slopes and b the intercepts, so output k is w(k, 0) x + b[k].
  // The two lists must have equal length, since the loop reads intercepts[k] for every slope.
  const int64_t n = static_cast<int64_t>(slopes.size());
  Matrix w(n, 1);
  Vector b(n);
  for (int64_t k = 0; k < n; ++k) {
    w(k, 0) = slopes[static_cast<std::size_t>(k)];
    b[k] = intercepts[static_cast<std::size_t>(k)];
  }
  auto m = std::make_unique<QXApproxModelImpl>();
  m->setFunction(model::HDA2::BasicApproximator::create(
                     std::shared_ptr<model::SomeFunction>(model::HDA2::LinearFunctionsCollection::create(1)), w, b, {}),
                 nullptr, true);
  // The composed description inserts this text unquoted as a JSON value, so callers pass a
  // complete JSON object such as {} or {"part": 1}.
  m->info = info;
  // Parts that share one technique pass it on to the composed model; with differing techniques the
  // composed name is cleared, and the check for "Technique": "HDA" would fail.
  m->trainingDetails.technique = "HDA";
  return m;
}

// Owns one composer handle for the length of a test. The last argument of the create call is 1
// here; with 0, as for the plain composers below, the setters of the map and the constraints are
// refused.
struct Composer {
  ::ApproximationModelComposerImpl* handle = QXApproxCreateComponentwiseModelComposer(1, nullptr, 1);
  ~Composer() { QXApproxFreeModelComposer(handle); }
  std::string error() const {
    char text[2048];
    // The size goes in as the capacity of the buffer and is passed by pointer, so it is set afresh
    // for each call.
    std::size_t size = sizeof text;
    QXApproxComposerGetLastError(handle, text, &size);
    return text;
  }
  // Gives the tests the composer's own state, such as the thresholds, which the C functions do not
  // return here. The reference cast throws std::bad_cast if the handle holds another kind of
  // composer.
  LinearDependenciesModelsComposerImpl& impl() const {
    return dynamic_cast<LinearDependenciesModelsComposerImpl&>(*handle->composer);
  }
  // E given row by row (rows x (explanatory + 1)).
  bool evaluation(const std::vector<std::vector<double>>& e, const std::vector<std::size_t>& explanatory) {
    // The rows are laid end to end, so the strides are the row length and 1. Each row has one
    // coefficient per explanatory variable and then the constant; rows of unequal length would
    // shift all the values after them.
    std::vector<double> flat;
    for (const auto& row : e) flat.insert(flat.end(), row.begin(), row.end());
    return QXApproxComposerSetEvaluationModel(handle, e.size(), explanatory.size(), explanatory.data(), 1, flat.data(),
                                              e.front().size(), 1) == 1;
  }
  // The caller owns the result. A failed flush returns null, which gives an empty Model, and the
  // reason is then read through error().
  Model flush() { return Model(QXApproxComposerFlush(handle)); }
};

// Evaluates all the outputs at one point without a gradient. The check is an EXPECT because a
// fatal gtest assertion needs a function returning void.
std::vector<double> valuesAt(const QXApproxModelImpl& m, double x) {
  std::vector<double> f(static_cast<std::size_t>(m.getSizeF()));
  EXPECT_TRUE(m.function->calc(&x, 1, f.data(), 1, nullptr, 0, model::GradientFMajor));
  return f;
}

// Receives the text of the calls that take an allocator. Each call overwrites the last result, so
// a test must read or copy it before it makes another such call.
std::string allocated;
void* allocate(std::size_t size) {
  // The buffer is zero-filled to the requested size, and the pointer handed out stays valid until
  // the next assign.
  allocated.assign(size, '\0');
  return &allocated[0];
}

std::string dependencies(const QXApproxModelImpl* m, double threshold = 0.01) {
  QXErrorDescriptionImpl* error = nullptr;
  EXPECT_EQ(QXApproxModelReadOutputsDependencies(m, threshold, allocate, &error), 1);
  // Going through c_str() cuts the copy at the first NUL, so the terminator and any padding in the
  // buffer do not spoil comparisons with literals.
  return allocated.c_str();
}

// Follows one small design from end to end: values, description, submodel records, reported
// dependencies and a repeated flush.
TEST(LinearDependenciesComposer, DependentOutputIsTheAffineMapOfTheParts) {
  // y0 = 2x + 1 and y1 = x - 3; y2 = 2 + y0 - 0.5 y1.
  const Model a = line({2.0}, {1.0}, "{\"part\": 1}"), b = line({1.0}, {-3.0}, "{\"part\": 2}");
  Composer c;
  ASSERT_NE(c.handle, nullptr);
  ASSERT_EQ(QXApproxComposerAppendModel(c.handle, a.get()), 1);
  ASSERT_EQ(QXApproxComposerAppendModel(c.handle, b.get()), 1);
  // The unit rows 0 and 1 make the composed outputs 0 and 1 the explanatory variables themselves;
  // row 2 holds the coefficients 1 and -0.5 and the constant 2.
  ASSERT_TRUE(c.evaluation({{1, 0, 0}, {0, 1, 0}, {1, -0.5, 2}}, {0, 1}));
  const Model m = c.flush();
  ASSERT_TRUE(m) << c.error();
  EXPECT_EQ(c.error(), "");
  // At x = 4 the parts give 2*4 + 1 = 9 and 4 - 3 = 1, and the third output is 2 + 9 - 0.5 = 10.5.
  // These numbers are exact in binary, so plain equality is enough.
  EXPECT_EQ(valuesAt(*m, 4.0), (std::vector<double>{9.0, 1.0, 10.5}));
  EXPECT_NE(dynamic_cast<const model::ConstrainedLinearDesign*>(m->function.get()), nullptr);
  // Each part's information under its output, the dependent output's formula.
  EXPECT_NE(m->info.find("\"Model for output #1\": {\n"), std::string::npos) << m->info;
  EXPECT_NE(m->info.find("\"part\": 2"), std::string::npos);
  // Titles count outputs from 1 while f[...] counts from 0, so output #3 is row 2 of the map and
  // f[0] is output #1.
  EXPECT_NE(m->info.find("\"Model for output #3\": \"=2+f[0]-0.5*f[1]\""), std::string::npos) << m->info;
  EXPECT_NE(m->info.find("\"Technique\": \"HDA\""), std::string::npos);
  EXPECT_NE(m->info.find("\"Interface\": \"Python\""), std::string::npos);
  // Each part's record names the outputs that read it.
  ASSERT_TRUE(m->trainingDetails.submodels);
  ASSERT_EQ(m->trainingDetails.submodels->size(), 2u);
  const auto outputs = [&](std::size_t k) {
    const linalg::IndexVector& v = (*m->trainingDetails.submodels)[k].dependentOutputs;
    std::vector<int64_t> r;
    for (int64_t i = 0; i < v.size; ++i) r.push_back(v[i]);
    return r;
  };
  // Column 0 of the map has entries in rows 0 and 2, column 1 in rows 1 and 2, and these rows
  // become the dependent outputs of the two records.
  EXPECT_EQ(outputs(0), (std::vector<int64_t>{0, 2}));
  EXPECT_EQ(outputs(1), (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(dependencies(m.get()),
            "{\"explanatory_variables\":[0,1],\"evaluation_model\":[[1.0,0.0,0.0],[0.0,1.0,0.0],[1.0,-0.5,2.0]]}");
  // Parts of HDA regressors: updated by a mixture or by HDAGP.
  QXErrorDescriptionImpl* error = nullptr;
  EXPECT_EQ(QXApproxModelCompatibleIncrementalTrainingTechniques(m.get(), allocate, &error), 1);
  EXPECT_STREQ(allocated.c_str(), "[\"MoA\",\"HDAGP\"]");
  // The composer keeps its state: a second flush gives the same model.
  const Model again = c.flush();
  ASSERT_TRUE(again);
  // At x = -1.5 both models should give -2, -4.5 and 2 - 2 + 2.25 = 2.25.
  EXPECT_EQ(valuesAt(*again, -1.5), valuesAt(*m, -1.5));
}

// Checks that stripping drops the bounds and the constraint but leaves the affine map in place.
TEST(LinearDependenciesComposer, StrippedConstraintsKeepTheMap) {
  // y2 = y0 + y1 + 1 while y0 = y1 is enforced; stripped, only the map remains.
  const Model a = line({1.0}, {0.0}, "{}"), b = line({3.0}, {0.0}, "{}");
  Composer c;
  QXApproxComposerAppendModel(c.handle, a.get());
  QXApproxComposerAppendModel(c.handle, b.get());
  ASSERT_TRUE(c.evaluation({{1, 0, 0}, {0, 1, 0}, {1, 1, 1}}, {0, 1}));
  // The first row of clip holds the lower bounds and the second the upper ones, so infinities
  // bound nothing. The constraint reads 1*y0 - 1*y1 = 0, and update says how the correction is
  // shared between the two variables.
  const double clip[4] = {-INFINITY, -INFINITY, INFINITY, INFINITY}, stdev = 1.0, left[2] = {1.0, -1.0}, right = 0.0,
               update[2] = {0.5, -0.5};
  ASSERT_EQ(QXApproxComposerSetConstraints(c.handle, 2, clip, 2, 1, 1, &stdev, 1, left, 2, 1, &right, 1, update, 2, 1),
            1);
  const Model m = c.flush();
  ASSERT_TRUE(m) << c.error();
  // The parts give 0.5 and 1.5, which miss the constraint by -1. Half of that goes to each
  // variable, which makes both 1, and the third output is 1 + 1 + 1 = 3.
  EXPECT_EQ(valuesAt(*m, 0.5), (std::vector<double>{1.0, 1.0, 3.0}));
  const std::unique_ptr<model::SomeFunction> stripped(model::stripOutputConstraints(m->function.get()));
  // The result is still a design because the third row of the map is not part of an identity.
  // Where the map is an identity, as in the test of constraints alone, stripping leaves no design
  // at all.
  const auto* design = dynamic_cast<const model::ConstrainedLinearDesign*>(stripped.get());
  ASSERT_NE(design, nullptr);
  EXPECT_EQ(design->constraints().leftSide.rows, 0);
  EXPECT_EQ(design->explanatoryBounds().rows, 0);
  double f[3], x = 0.5;
  ASSERT_TRUE(stripped->calc(&x, 1, f, 1, nullptr, 0, model::GradientFMajor));
  // The first two outputs are the ones that show the constraint is gone. The third is 0.5 + 1.5 +
  // 1 = 3 either way, since the correction moves the two variables by opposite amounts and keeps
  // their sum.
  EXPECT_EQ(f[0], 0.5);
  EXPECT_EQ(f[1], 1.5);
  EXPECT_EQ(f[2], 3.0);
}

// Covers the signs, the unit coefficients and the constants of the printed formulas, and checks
// each one against the computed value.
TEST(LinearDependenciesComposer, FormulasOfDependentOutputs) {
  // Explanatory variables are the composed outputs 0 and 2; output 1 depends on them.
  const struct {
    // The coefficients of f[0] and f[2], then the constant.
    std::vector<double> row;
    const char* formula;
  } cases[] = {
      {{1, -1, 0}, "=f[0]-f[2]"},
      {{1, -1, 1.5}, "=1.5+f[0]-f[2]"},
      {{2, -3, 0}, "=2*f[0]-3*f[2]"},
      {{-1, 0.25, 0}, "=-f[0]+0.25*f[2]"},
      {{0, 0, 0}, "=0"},
      {{0, 0, -7}, "=-7"},
  };
  const Model a = line({1.0}, {0.0}, "{}"), b = line({3.0}, {0.0}, "{}");
  for (const auto& k : cases) {
    Composer c;
    QXApproxComposerAppendModel(c.handle, a.get());
    QXApproxComposerAppendModel(c.handle, b.get());
    // The dependent row stands between the two unit rows, so the second explanatory variable is
    // composed output 2. Its coefficient must therefore be printed with f[2], not f[1], which
    // tells column numbers from output numbers.
    ASSERT_TRUE(c.evaluation({{1, 0, 0}, k.row, {0, 1, 0}}, {0, 2}));
    const Model m = c.flush();
    ASSERT_TRUE(m) << c.error();
    // The closing quote is part of the searched text, so a formula with extra terms at its end
    // does not match.
    EXPECT_NE(m->info.find(std::string("\"Model for output #2\": \"") + k.formula + "\""), std::string::npos)
        << k.formula << "\n"
        << m->info;
    // Output 1 at x = 2 from the explanatory values 2 and 6.
    EXPECT_EQ(valuesAt(*m, 2.0)[1], k.row[0] * 2.0 + k.row[1] * 6.0 + k.row[2]) << k.formula;
  }
}

// Compares both ways of having no dependencies with a composer created without support for them.
// The second part has two outputs, so three outputs come from two parts.
TEST(LinearDependenciesComposer, WithoutDependenciesComposesAsTheComponentwiseComposer) {
  const Model a = line({2.0}, {1.0}, "{}"), b = line({1.0, -1.0}, {-3.0, 0.5}, "{}");
  ::ApproximationModelComposerImpl* plain = QXApproxCreateComponentwiseModelComposer(1, nullptr, 0);
  QXApproxComposerAppendModel(plain, a.get());
  QXApproxComposerAppendModel(plain, b.get());
  // The model is flushed before its composer is freed and is used long after that, so it must not
  // depend on the composer.
  const Model expected(QXApproxComposerFlush(plain));
  QXApproxFreeModelComposer(plain);
  ASSERT_TRUE(expected);
  // Nothing set, and an identity map without constants.
  for (const bool identity : {false, true}) {
    Composer c;
    QXApproxComposerAppendModel(c.handle, a.get());
    QXApproxComposerAppendModel(c.handle, b.get());
    if (identity) {
      // The last column holds the constants. With all of them zero and unit rows the map changes
      // nothing, and flush() falls back to composing side by side.
      ASSERT_TRUE(c.evaluation({{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}, {0, 1, 2}));
    }
    const Model m = c.flush();
    ASSERT_TRUE(m) << c.error();
    EXPECT_EQ(dynamic_cast<const model::ConstrainedLinearDesign*>(m->function.get()), nullptr);
    // At x = 0.75 both should give 2.5, -2.25 and -0.25.
    EXPECT_EQ(valuesAt(*m, 0.75), valuesAt(*expected, 0.75));
    EXPECT_EQ(dependencies(m.get()), "{}");
    ASSERT_TRUE(m->trainingDetails.submodels);
    EXPECT_EQ(m->trainingDetails.submodels->size(), 2u);
    // The singular title shows which path wrote the text: the description made for a design would
    // name this two-output part "Model for outputs #2, #3".
    EXPECT_NE(m->info.find("\"Model for output #2\": {}"), std::string::npos) << m->info;
  }
}

// No map is set here, so flush() has to supply an identity map of its own before it can apply the
// bounds and the constraint.
TEST(LinearDependenciesComposer, ConstraintsAloneMakeEveryOutputItsOwnVariable) {
  // z = (x, 3x) held to z0 = z1, moved half each way; z1 at most 3.
  const Model a = line({1.0}, {0.0}, "{}"), b = line({3.0}, {0.0}, "{}");
  Composer c;
  QXApproxComposerAppendModel(c.handle, a.get());
  QXApproxComposerAppendModel(c.handle, b.get());
  const double inf = INFINITY;
  // The upper bound of 3 on the second variable acts at x = 2 but not at x = 0.5, so the two
  // points below test the constraint with and without clipping.
  const double clip[4] = {-inf, -inf, inf, 3.0}, stdev = 1.0, left[2] = {1.0, -1.0}, right = 0.0,
               update[2] = {0.5, -0.5};
  ASSERT_EQ(QXApproxComposerSetConstraints(c.handle, 2, clip, 2, 1, 1, &stdev, 1, left, 2, 1, &right, 1, update, 2, 1),
            1)
      << c.error();
  const Model m = c.flush();
  ASSERT_TRUE(m) << c.error();
  ASSERT_EQ(m->getSizeF(), 2u);
  // At x = 0.5: (0.5, 1.5) -> (1, 1). At x = 2: (2, 6), clipped to (2, 3), then (2.5, 2.5).
  EXPECT_EQ(valuesAt(*m, 0.5), (std::vector<double>{1.0, 1.0}));
  // Clipping comes before the correction. Correcting (2, 6) first would give (4, 4), a different
  // result even after the bound of 3 is applied to the second variable.
  EXPECT_EQ(valuesAt(*m, 2.0), (std::vector<double>{2.5, 2.5}));
  // The test gave no explanatory variables; the two found here were filled in by flush().
  EXPECT_EQ(c.impl().explanatoryVariables.size, 2);
  // No threshold option was set, so this is the standard deviation 1 times the default factor
  // 1e-8.
  EXPECT_EQ(c.impl().convergenceThresholds[0], 1e-8);
  EXPECT_EQ(dependencies(m.get(), 0.5),
            "{\"explanatory_variables\":[0,1],\"evaluation_model\":[[1.0,0.0,0.0],[0.0,1.0,0.0]],"
            "\"constraints\":[[1.0,1.0],[1.0],[0.0],[[1.0,-1.0]],[[0.5,-0.5]]]}");
  // Stripping the output constraints leaves the parts side by side.
  const std::unique_ptr<model::SomeFunction> stripped(model::stripOutputConstraints(m->function.get()));
  ASSERT_TRUE(stripped);
  // Without bounds and constraints an identity map needs no design, so the joined parts come back
  // as they were, unclipped: 2 and 6 at x = 2.
  EXPECT_EQ(dynamic_cast<const model::ConstrainedLinearDesign*>(stripped.get()), nullptr);
  double f[2], x = 2.0;
  stripped->calc(&x, 1, f, 1, nullptr, 0, model::GradientFMajor);
  EXPECT_EQ(f[0], 2.0);
  EXPECT_EQ(f[1], 6.0);
  // Zero constraints drop them: the parts side by side again.
  EXPECT_EQ(QXApproxComposerSetConstraints(c.handle, 2, nullptr, 0, 0, 0, nullptr, 0, nullptr, 0, 0, nullptr, 0,
                                           nullptr, 0, 0),
            1);
  // The identity map that the first flush stored is still in the composer. This flush therefore
  // still starts on a design, finds that none is needed and composes side by side.
  const Model plain = c.flush();
  ASSERT_TRUE(plain);
  EXPECT_EQ(valuesAt(*plain, 2.0), (std::vector<double>{2.0, 6.0}));
}

// Covers a numeric factor, the default and the automatic rule, the last with and without known
// training errors of the parts.
TEST(LinearDependenciesComposer, ConvergenceThresholds) {
  const Model a = line({1.0}, {0.0}, "{}"), b = line({3.0}, {0.0}, "{}");
  // Training errors of the parts, as a vector and as a one-column matrix.
  model::ValidationResult ra = {{"Componentwise:RRMS", Vector(1, 0.3)}},
                          rb = {{"Componentwise:RRMS", Matrix(1, 1, 0.4)}};
  // Two constraints, one per row: the first reads both variables, the second the first variable
  // alone. Their deviations 2 and 4 differ so that mixed-up rows would show.
  const double clip[4] = {-INFINITY, -INFINITY, INFINITY, INFINITY}, stdev[2] = {2.0, 4.0},
               left[4] = {1.0, -1.0, 1.0, 0.0}, right[2] = {0.0, 0.0}, update[4] = {0.5, -0.5, 1.0, 0.0};
  const struct {
    const char* options;
    // Whether the parts carry training errors. The numeric case has them too, which shows that a
    // given number does not depend on them.
    bool accuracy;
    double first, second;
  } cases[] = {
      {"{\"/QXApprox/PartialDependentOutputs/ConstraintConvergenceRRMSThreshold\": 0.01}", true, 0.02, 0.04},
      {"", false, 2e-8, 4e-8},
      // x0 - x1 reads errors 0.3 and 0.4: norm 0.5 over two variables; x0 reads 0.3.
      {"{\"/QXApprox/PartialDependentOutputs/ConstraintConvergenceRRMSThreshold\": \"Auto\"}", true,
       2.0 * 0.5 * 0.5 / std::sqrt(2.0), 4.0 * 0.5 * 0.3},
      // Without training errors (nor a sample to compute them) every error counts as 1.
      {"{\"/QXApprox/PartialDependentOutputs/ConstraintConvergenceRRMSThreshold\": \"Auto\"}", false,
       2.0 * 0.5 * std::sqrt(2.0) / std::sqrt(2.0), 4.0 * 0.5},
  };
  for (const auto& k : cases) {
    // New parts for each case, because validation results stay with a model and would leak from a
    // case with errors into one without.
    const Model pa = line({1.0}, {0.0}, "{}"), pb = line({3.0}, {0.0}, "{}");
    if (k.accuracy) {
      pa->setValidationResults(TrainingSetAccuracy, &ra, true);
      pb->setValidationResults(TrainingSetAccuracy, &rb, true);
    }
    Composer c;
    QXApproxComposerAppendModel(c.handle, pa.get());
    QXApproxComposerAppendModel(c.handle, pb.get());
    ASSERT_EQ(QXApproxComposerOptions(c.handle, k.options), 1) << c.error();
    ASSERT_EQ(QXApproxComposerSetConstraints(c.handle, 2, clip, 2, 1, 2, stdev, 1, left, 2, 1, right, 1, update, 2, 1),
              1);
    // The thresholds are computed during the flush, so they can be read after it. The model itself
    // is dropped at once; the composer keeps the vector.
    ASSERT_TRUE(c.flush()) << c.error();
    const Vector& t = c.impl().convergenceThresholds;
    ASSERT_EQ(t.size, 2);
    // The expected values come from closed formulas and the composer builds its norm step by step,
    // so the comparison allows for rounding.
    EXPECT_DOUBLE_EQ(t[0], k.first) << k.options;
    EXPECT_DOUBLE_EQ(t[1], k.second) << k.options;
  }
  (void)a;
  (void)b;
}

// The option is given per explanatory variable and has to come out per composed output.
TEST(LinearDependenciesComposer, OutputTransformationsFollowTheVariablesRead) {
  const Model a = line({1.0}, {0.0}, "{}"), b = line({3.0}, {0.0}, "{}");
  const struct {
    const char* given;
    // One entry per composed output: the two variables, their sum and the constant. The sum keeps
    // a transformation its two variables share and becomes None when they differ; the constant
    // reads no variable and stays Auto.
    std::vector<model::OutputTransformation> expected;
  } cases[] = {
      {"[\"lnp1\", \"lnp1\"]",
       {model::OutputTransformation::Lnp1, model::OutputTransformation::Lnp1, model::OutputTransformation::Lnp1,
        model::OutputTransformation::Auto}},
      {"[\"lnp1\", \"none\"]",
       {model::OutputTransformation::Lnp1, model::OutputTransformation::None, model::OutputTransformation::None,
        model::OutputTransformation::Auto}},
  };
  for (const auto& k : cases) {
    Composer c;
    QXApproxComposerAppendModel(c.handle, a.get());
    QXApproxComposerAppendModel(c.handle, b.get());
    ASSERT_EQ(QXApproxComposerOptions(c.handle,
                                      (std::string("{\"QXApprox/OutputTransformation\": ") + k.given + "}").c_str()),
              1);
    // Outputs: z0, z1, z0 + z1 and a constant.
    ASSERT_TRUE(c.evaluation({{1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0, 0, 5}}, {0, 1}));
    ASSERT_TRUE(c.flush()) << c.error();
    // The flush replaces the given list of two by a list of four in the composer's options, so it
    // is read back from there.
    EXPECT_EQ(readOutputTransformations(c.impl().options, 4), k.expected) << k.given;
  }
}

// Each part was validated on its own points, so a point may have a prediction from one part alone.
// The test checks which points are kept and how the gaps pass through the map.
TEST(LinearDependenciesComposer, HeldOutPredictionsAreMergedThroughTheDependencies) {
  // Part a held out at x = 1, 2, 3, part b at 2, 3, 4; the training sample repeats 2 and
  // has a point with a NaN input.
  const auto held = [](const std::vector<double>& points, double slope) {
    // Builds the validation record a part would carry. The shift of 0.125 sets the predictions
    // apart from the true outputs and is exact in binary, so they can be compared with ==.
    model::ValidationResult r;
    Matrix x(static_cast<int64_t>(points.size()), 1), p(x.rows, 1);
    for (int64_t i = 0; i < x.rows; ++i) {
      x(i, 0) = points[static_cast<std::size_t>(i)];
      p(i, 0) = slope * x(i, 0) + 0.125;
    }
    r.emplace_back("Componentwise:RMS", Vector(1, 0.1));
    r.emplace_back("Dataset:Validation Input", x);
    r.emplace_back("Dataset:Predicted Output", p);
    return r;
  };
  const Model a = line({1.0}, {0.0}, "{}"), b = line({3.0}, {0.0}, "{}");
  const model::ValidationResult ra = held({1, 2, 3}, 1.0), rb = held({2, 3, 4}, 3.0);
  a->setValidationResults(InternalValidation, &ra, true);
  b->setValidationResults(InternalValidation, &rb, true);
  Composer c;
  QXApproxComposerAppendModel(c.handle, a.get());
  QXApproxComposerAppendModel(c.handle, b.get());
  ASSERT_TRUE(c.evaluation({{1, 0, 0}, {0, 1, 0}, {1, -1, 1}}, {0, 1}));
  // Row 4 has the NaN input and row 5 repeats row 1, so four of the six rows should remain.
  const double inputs[6] = {1, 2, 3, 4, NAN, 2};
  // Three outputs per row in the order x, 3x and x - 3x + 1; the first row is 1, 3, -1. The row of
  // the NaN input holds zeros, which would stand out if it were kept.
  const double outputs[18] = {1, 3, -1, 2, 6, -3, 3, 9, -5, 4, 12, -7, 0, 0, 0, 2, 6, -3};
  const int xShape[2] = {6, 1}, xStrides[2] = {1, 1}, fShape[2] = {6, 3}, fStrides[2] = {3, 1};
  ASSERT_EQ(QXApproxComposerTrainingSample(c.handle, 0, 2, xShape, inputs, xStrides), 1);
  ASSERT_EQ(QXApproxComposerTrainingSample(c.handle, 1, 2, fShape, outputs, fStrides), 1);
  // Without this option the merged result carries the error statistics but not the points, so
  // there would be no dataset entries to read below.
  ASSERT_EQ(QXApproxComposerOptions(c.handle, "{\"QXApprox/IVSavePredictions\": \"on\"}"), 1);
  const Model m = c.flush();
  ASSERT_TRUE(m) << c.error();
  const auto it = m->validationResults.find(InternalValidation);
  ASSERT_NE(it, m->validationResults.end());
  model::ValidationData d;
  for (const auto& entry : *it->second) model::CrossValidation::readDatasetEntry(entry, d);
  // The four distinct points, each with the outputs of the sample.
  ASSERT_EQ(d.predictedOutputs.rows, 4);
  ASSERT_EQ(d.predictedOutputs.cols, 3);
  for (int64_t r = 0; r < 4; ++r) {
    const double x = d.inputs(r, 0);
    // The points keep the order in which they first occur in the sample, here 1, 2, 3, 4.
    EXPECT_EQ(x, static_cast<double>(r + 1));
    EXPECT_EQ(d.validationOutputs(r, 1), 3.0 * x);
    // At x = 1 part b has no prediction, at x = 4 part a has none. The difference is then NaN as
    // well, while the output of the other part keeps its value. At x = 2 the row is 2.125, 6.125
    // and -3.
    const double za = x <= 3 ? x + 0.125 : NAN, zb = x >= 2 ? 3.0 * x + 0.125 : NAN;
    // NaN compares unequal to itself, so two NaN values need a case of their own to count as a
    // match.
    const auto same = [](double p, double q) { return (std::isnan(p) && std::isnan(q)) || p == q; };
    EXPECT_TRUE(same(d.predictedOutputs(r, 0), za)) << r;
    EXPECT_TRUE(same(d.predictedOutputs(r, 1), zb)) << r;
    EXPECT_TRUE(same(d.predictedOutputs(r, 2), za - zb + 1.0)) << r;
  }
}

// Covers what the setters refuse at once and what is accepted there and refused later by the
// flush.
TEST(LinearDependenciesComposer, RefusalsOfTheSetters) {
  const Model a = line({1.0}, {0.0}, "{}");
  ::ApproximationModelComposerImpl* plain = QXApproxCreateComponentwiseModelComposer(1, nullptr, 0);
  const std::size_t index = 0;
  const double e[2] = {1.0, 0.0}, one = 1.0;
  char text[512];
  std::size_t size = sizeof text;
  const auto last = [&](::ApproximationModelComposerImpl* h) {
    // The size passed in is the capacity, and the last call may have changed it, so it is reset
    // before each reading.
    size = sizeof text;
    QXApproxComposerGetLastError(h, text, &size);
    return std::string(text);
  };
  EXPECT_EQ(QXApproxComposerSetEvaluationModel(plain, 1, 1, &index, 1, e, 2, 1), 0);
  EXPECT_EQ(last(plain), "The model composer does not support partial linear dependencies between outputs.");
  EXPECT_EQ(QXApproxComposerSetConstraints(plain, 1, &one, 1, 1, 1, &one, 1, &one, 1, 1, &one, 1, &one, 1, 1), 0);
  EXPECT_EQ(last(plain), "The model composer does not support partial linear dependencies between outputs.");
  QXApproxFreeModelComposer(plain);

  Composer c;
  // In the order of the pointer arguments, so that entry k names the pointer set to null in round
  // k.
  const char* const names[] = {"explanatoryVariablesClip", "constraintsStdev", "constraintsLeftSide",
                               "constraintsRightSide", "constraintsUpdate"};
  for (int k = 0; k < 5; ++k) {
    // One null at a time: the other four point to a valid number, which suffices for one variable
    // and one constraint.
    const double* p[5] = {&one, &one, &one, &one, &one};
    p[k] = nullptr;
    EXPECT_EQ(QXApproxComposerSetConstraints(c.handle, 1, p[0], 1, 1, 1, p[1], 1, p[2], 1, 1, p[3], 1, p[4], 1, 1), 0);
    EXPECT_EQ(c.error(), std::string("QXApproxComposerSetConstraints() error: NULL pointer to the ") + names[k] +
                             " argument given.");
  }
  EXPECT_EQ(QXApproxComposerSetEvaluationModel(c.handle, 1, 1, nullptr, 1, e, 2, 1), 0);
  EXPECT_EQ(c.error(),
            "QXApproxComposerSetEvaluationModel() error: NULL pointer to the explanatoryVariables argument given.");
  // A map over one variable of two parts' two outputs, and no parts at all.
  EXPECT_EQ(QXApproxComposerFlush(c.handle), nullptr);
  // The exception's text already ends in a full stop and the C function adds another, hence the
  // two dots.
  EXPECT_EQ(c.error(), "QXApproxComposerFlush() error: There are no models for different output components to join..");
  QXApproxComposerAppendModel(c.handle, a.get());
  // The same model may be appended twice and then counts as two parts, which makes two joined
  // outputs.
  QXApproxComposerAppendModel(c.handle, a.get());
  // The setter takes a map of one variable although there are two outputs to read; the mismatch is
  // found by flush(), once the parts are joined.
  ASSERT_TRUE(c.evaluation({{2, 0}}, {0}));
  EXPECT_EQ(QXApproxComposerFlush(c.handle), nullptr);
  EXPECT_EQ(c.error(),
            "QXApproxComposerFlush() error: The number of explanatory variables (1) does not conform the number of "
            "outputs of the models joined (2).");
  // Three variables for two outputs pass the check in flush(), which refuses too few, and are
  // refused when the design is created. Each call replaces the earlier map, so the same composer
  // can be used on.
  ASSERT_TRUE(c.evaluation({{2, 0, 0, 1}}, {0, 1, 1}));
  EXPECT_EQ(QXApproxComposerFlush(c.handle), nullptr);
  EXPECT_EQ(c.error(),
            "QXApproxComposerFlush() error: The number of explanatory variables does not conform the output of "
            "explanatory variables approximation: 3 != 2.");
}

}  // namespace
}  // namespace qxapprox
}  // namespace k4core
}  // namespace qv
