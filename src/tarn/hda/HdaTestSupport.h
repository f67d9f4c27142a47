/*
 * Supplies models and numerical checks that tests can set against one another. regressorCases
 * pairs each model with a lambda computing the same outputs from the formula, a sample point and
 * the inputs to leave out of differentiation; the last two fit the arguments of centralGradient.
 * The difference helpers call calc without a gradient buffer, so their results do not rest on the
 * analytic derivatives, and close compares two numbers within a tolerance. EstimatingModel holds
 * an EstimatingPredictor built from the same scale and repeats the formulas in the code it
 * generates, so a changed formula must be changed in each place.
 */
#pragma once
// Helpers of the tests of the HDA model classes: small hand-made regressors of every kind
// with an independent evaluation, central differences, a dense receiver of Jacobian
// blocks, and a model with accuracy estimates whose code writers handle them.

#include "linalg/Matrix.h"
#include "linalg/TestSupport.h"
#include "linalg/SparseGemm.h"
#include "tarn/codegen/AlienCodeGenerator.h"
#include "tarn/codegen/CCodeTemplates.h"
#include "tarn/codegen/HRFWriter.h"
#include "tarn/codegen/StandardMethods.h"
#include "tarn/hda/BasicApproximator.h"
#include "tarn/hda/BasicSigmoidsCollection.h"
#include "tarn/hda/DesignMatrix.h"
#include "tarn/hda/LinearFunctionsCollection.h"
#include "tarn/hda/RBFCollection.h"
#include "tarn/model/FunctionInterfaces.h"
#include "tarn/model/ModelTestSupport.h"
#include "tarn/model/ObjectHeader.h"
#include "core/RawIO.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace HDA2 {
namespace testing {

using linalg::Matrix;
using linalg::Vector;
using linalg::testing::messageOf;
using Values = std::vector<double>;
using Rows = std::vector<std::vector<double>>;

inline const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The column count comes from the first row, so the other rows must be at least that long. An
// empty list gives a 0 x 0 matrix, because rows[0] is not read then.
inline Matrix mat(const Rows& rows) {
  const int64_t r = static_cast<int64_t>(rows.size()), c = r ? static_cast<int64_t>(rows[0].size()) : 0;
  Matrix m(r, c);
  for (int64_t i = 0; i < r; ++i)
    for (int64_t j = 0; j < c; ++j) m(i, j) = rows[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)];
  return m;
}

inline Vector vec(const Values& v) {
  Vector out(static_cast<int64_t>(v.size()));
  for (std::size_t i = 0; i < v.size(); ++i) out[static_cast<int64_t>(i)] = v[i];
  return out;
}

inline linalg::IndexVector indices(const std::vector<int64_t>& v) {
  linalg::IndexVector out(static_cast<int64_t>(v.size()));
  for (std::size_t i = 0; i < v.size(); ++i) out[static_cast<int64_t>(i)] = v[i];
  return out;
}

// A regressors function with an evaluation of its own, written from the formulas.
struct RegressorCase {
  std::string name;
  std::shared_ptr<SomeFunction> function;
  // Takes the inputs without a stride and returns one value per output, in the order in which the
  // model writes them.
  std::function<Values(const Values&)> expected;
  // A point inside the domain (categorical inputs at one of their levels).
  Values point;
  // Inputs that are categorical (no derivatives by them).
  std::vector<int64_t> categorical;
};

// The lambda captures W and b by value, since it is called after this function has returned. At
// the sample point the first argument of tanh is 0.5 * 0.7 + 1.25 * 0.4 + 0.1 = 0.95, and the
// other two are -0.7 and -0.29, so both signs are covered.
inline RegressorCase sigmoidCase() {
  const Matrix W = mat({{0.5, -1.25}, {0.0, 0.75}, {-0.3, 0.2}});
  const Vector b = vec({0.1, -0.4, 0.0});
  return {"sigmoids",
          std::make_shared<BasicSigmoidsCollection>(W, b),
          [W, b](const Values& x) {
            Values f;
            for (int64_t k = 0; k < W.rows; ++k) f.push_back(std::tanh(W(k, 0) * x[0] + W(k, 1) * x[1] + b[k]));
            return f;
          },
          {0.7, -0.4},
          {}};
}

inline RegressorCase linearCase() {
  // Input 2 is picked twice and input 1 not at all, which covers repeated and unused inputs. The
  // point (0.3, -1.1, 2.5) gives the outputs 2.5, 0.3, 2.5.
  const auto idx = std::vector<int64_t>{2, 0, 2};
  return {"linear functions",
          std::make_shared<LinearFunctionsCollection>(3, indices(idx)),
          [idx](const Values& x) {
            Values f;
            for (int64_t i : idx) f.push_back(x[static_cast<std::size_t>(i)]);
            return f;
          },
          {0.3, -1.1, 2.5},
          {}};
}

// Each row of C is a centre, and the weight enters squared. At the sample point the first squared
// distance is 0.04 + 0.01 + 0.16 = 0.21, so the first output is exp(-0.64 * 0.21), about 0.874.
inline RegressorCase rbfCase() {
  const Matrix C = mat({{0.0, 1.0, -0.5}, {0.4, 0.4, 0.4}});
  const Vector w = vec({0.8, 1.3});
  return {"radial basis functions",
          std::make_shared<RBFCollection>(C, w),
          [C, w](const Values& x) {
            Values f;
            for (int64_t i = 0; i < C.rows; ++i) {
              double s = 0.0;
              for (int64_t j = 0; j < C.cols; ++j)
                s += (x[static_cast<std::size_t>(j)] - C(i, j)) * (x[static_cast<std::size_t>(j)] - C(i, j));
              f.push_back(std::exp(-w[i] * w[i] * s));
            }
            return f;
          },
          {0.2, 0.9, -0.1},
          {}};
}

// Terms over x0, x2 (continuous) and x1 (categorical, levels 1, 2, 3): 1, x0, x0^2 x2,
// [x1 == 2], x0 [x1 == 3], x2^1.5, x0 x2.
inline RegressorCase designCase() {
  // Rows are inputs and columns are terms. A continuous row holds exponents, while the categorical
  // row holds the level a term requires, or NaN where the term does not depend on that input.
  // Column 4 is (1, 3, 0), which is x0 when x1 == 3 and 0 otherwise; the sample point has x1 = 3,
  // so it gives 0.6. The levels are passed unsorted as 3, 1, 2.
  const Matrix T = mat({{0, 1, 2, 0, 1, 0, 1}, {kNaN, kNaN, kNaN, 2, 3, kNaN, kNaN}, {0, 0, 1, 0, 0, 1.5, 1}});
  return {"design matrix",
          std::shared_ptr<SomeFunction>(DesignMatrix::create(T, {{1, vec({3, 1, 2})}})),
          [](const Values& x) {
            const double a = x[0], c = x[1], e = x[2];
            // The power 1.5 needs a nonnegative x2, or std::pow returns NaN; the sample point has
            // 1.7.
            return Values{1, a, a * a * e, c == 2 ? 1.0 : 0.0, c == 3 ? a : 0.0, std::pow(e, 1.5), a * e};
          },
          {0.6, 3, 1.7},
          {1}};
}

// Continuous terms only: 1, x0, x1, x0 x1, x0^2, x1^3 x0.
inline RegressorCase continuousDesignCase() {
  // No row is categorical here, so no NaN appears and the level list stays empty. The last column
  // (1, 3) is x0 x1^3, which at (-0.8, 1.4) gives -0.8 * 2.744 = -2.1952.
  const Matrix T = mat({{0, 1, 0, 1, 2, 1}, {0, 0, 1, 1, 0, 3}});
  return {"continuous design matrix",
          std::shared_ptr<SomeFunction>(DesignMatrix::create(T, {})),
          [](const Values& x) {
            const double a = x[0], b = x[1];
            return Values{1, a, b, a * b, a * a, b * b * b * a};
          },
          {-0.8, 1.4},
          {}};
}

inline std::vector<RegressorCase> regressorCases() {
  return {sigmoidCase(), linearCase(), rbfCase(), designCase(), continuousDesignCase()};
}

// The F-major gradient of the model at x by central differences (0 for the inputs listed).
inline Matrix centralGradient(const SomeFunction& f, Values x, const std::vector<int64_t>& skip = {}, double h = 1e-6) {
  // Each input that is not skipped costs two calls of calc, at x0 + h and x0 - h. The point is
  // taken by value, so shifting it does not touch the caller's vector.
  const int64_t n = f.sizeX(), m = f.sizeF();
  Matrix g(m, n, 0.0);
  Values up(static_cast<std::size_t>(m)), down(static_cast<std::size_t>(m));
  for (int64_t j = 0; j < n; ++j) {
    bool skipped = false;
    // A step of h would move a categorical input off its levels, so the column of a listed input
    // keeps the zeros it was created with.
    for (int64_t s : skip) skipped = skipped || s == j;
    if (skipped) continue;
    const double x0 = x[static_cast<std::size_t>(j)];
    x[static_cast<std::size_t>(j)] = x0 + h;
    f.calc(x.data(), 1, up.data(), 1, nullptr, 0, GradientFMajor);
    x[static_cast<std::size_t>(j)] = x0 - h;
    f.calc(x.data(), 1, down.data(), 1, nullptr, 0, GradientFMajor);
    // Restoring the saved value, instead of adding h back, keeps rounding errors out of the later
    // columns.
    x[static_cast<std::size_t>(j)] = x0;
    for (int64_t i = 0; i < m; ++i)
      g(i, j) = (up[static_cast<std::size_t>(i)] - down[static_cast<std::size_t>(i)]) / (2 * h);
  }
  return g;
}

// Close up to the tolerance relative to 1 + |want|; NaN only against NaN.
inline ::testing::AssertionResult close(double want, double got, double tolerance) {
  // The added 1 keeps the bound usable near zero. With a tolerance of 1e-6, a wanted 0 allows an
  // error of 1e-6 and a wanted 100 allows 1.01e-4. A NaN result against a finite wanted value
  // fails, because comparisons with NaN are false.
  const bool ok = std::isnan(want) ? std::isnan(got) : std::fabs(want - got) <= tolerance * (1 + std::fabs(want));
  if (ok) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "want " << want << ", got " << got;
}

// Records every block and element written into a dense matrix.
class DenseTarget : public linalg::SparseBlockMatrixCallback {
 public:
  DenseTarget(int64_t r, int64_t c) : m(r, c, 0.0) {}
  Matrix m;
  // Counts calls of processBlock; single elements do not raise it, so a test can tell the two ways
  // of delivery apart.
  int blocks = 0;
  int64_t rows() override { return m.rows; }
  int64_t cols() override { return m.cols; }
  void processBlock(int64_t r, int64_t c, int64_t br, int64_t bc, const double* d, int64_t ld) override {
    ++blocks;
    // The block is row-major with ld values from one row to the next. Values are added, not
    // assigned, so contributions that overlap sum up and a block delivered twice shows as a
    // doubled entry.
    for (int64_t i = 0; i < br; ++i)
      for (int64_t j = 0; j < bc; ++j) m(r + i, c + j) += d[i * ld + j];
  }
  void processElement(int64_t r, int64_t c, double v) override { m(r, c) += v; }
};

// The F-major Jacobian of the outputs by the tunable parameters by central differences.
inline Matrix centralParametersJacobian(SomeFunction& f, const Values& x, double h = 1e-6) {
  // The reference cast throws std::bad_cast for a model without tunable parameters. The function
  // is taken as non-const because its parameters are overwritten during the differences.
  auto& t = dynamic_cast<SomeFunctionTunableParameters&>(f);
  const int64_t p = t.tunableParametersCount(), m = f.sizeF();
  Values params(static_cast<std::size_t>(p));
  t.readAllParameters(params.data(), 1);
  Matrix J(m, p, 0.0);
  Values up(static_cast<std::size_t>(m)), down(static_cast<std::size_t>(m));
  for (int64_t k = 0; k < p; ++k) {
    // Starting from a fresh copy of the saved parameters keeps the shift of one column from
    // leaking into the next.
    Values q = params;
    q[static_cast<std::size_t>(k)] += h;
    t.writeAllParameters(q.data(), 1);
    f.calc(x.data(), 1, up.data(), 1, nullptr, 0, GradientFMajor);
    // The entry already holds the value plus h, so subtracting 2h brings it to the value minus h.
    q[static_cast<std::size_t>(k)] -= 2 * h;
    t.writeAllParameters(q.data(), 1);
    f.calc(x.data(), 1, down.data(), 1, nullptr, 0, GradientFMajor);
    for (int64_t i = 0; i < m; ++i)
      J(i, k) = (up[static_cast<std::size_t>(i)] - down[static_cast<std::size_t>(i)]) / (2 * h);
  }
  // Puts back the exact starting values; otherwise the model would keep the last parameter shifted
  // by -h.
  t.writeAllParameters(params.data(), 1);
  return J;
}

// The accuracy estimates AE_i = s (i + 1) (1 + x0^2) of EstimatingModel.
class EstimatingPredictor : public SomeErrorPredictor, public ErrorPredictorInfo {
 public:
  // With a scale of 0.5 and x0 = 2 the estimates are 0.5 * 1 * 5 = 2.5 and 5, and their slopes by
  // x0 are 2 and 4.
  explicit EstimatingPredictor(double scale) : scale_(scale) {}
  const ErrorPredictorInfo& info() const override { return *this; }
  int64_t sizeX() const override { return 2; }
  int64_t sizeF() const override { return 2; }
  void calc(const double* x, int64_t, double* ae, int64_t incAE, double* g, int64_t ld,
            GradientOutputOrder order) const override {
    const double a = x[0];
    for (int i = 0; i < 2; ++i) {
      // Estimates and gradient are each optional. Only x[0] is read, which is why the input stride
      // has no name; the slope by the second input is written as an explicit zero.
      if (ae) ae[i * incAE] = scale_ * (i + 1) * (1 + a * a);
      if (g) {
        (order == GradientFMajor ? g[i * ld] : g[i]) = scale_ * (i + 1) * 2 * a;
        (order == GradientFMajor ? g[i * ld + 1] : g[ld + i]) = 0.0;
      }
    }
  }
  const std::string& name() const override { return name_; }
  const std::string& description() const override { return name_; }
  int flags() const override { return kPerOutputEstimates; }

 private:
  double scale_;
  std::string name_ = "estimating test model";
};

// Two inputs, two outputs: f_i = (i + 1) x0 + x1^2 + i with the accuracy estimates of
// EstimatingPredictor, in the library and in its C99 and C# code.
class EstimatingModel : public SomeFunction, public SomeFunctionWithErrorPrediction, public AlienableFunction {
 public:
  static constexpr const char* kSignature = "{F0220000-0000-4000-8000-0000000000E5}";

  explicit EstimatingModel(double scale) : scale_(scale), predictor_(scale) {}

  double scale() const { return scale_; }

  VariableInfo variableInfo(VariableCausality c, int64_t index) const override {
    return {c, VariableVariability::Continuous, index, {}};
  }
  int64_t sizeX() const override { return 2; }
  int64_t sizeF() const override { return 2; }
  // At x = (2, 3) the outputs are 2 + 9 + 0 = 11 and 4 + 9 + 1 = 14, with the gradient rows (1, 6)
  // and (2, 6). In F-major order ld steps between outputs, otherwise between inputs.
  bool calc(const double* x, int64_t incX, double* f, int64_t incF, double* g, int64_t ld,
            GradientOutputOrder order) const override {
    const double a = x[0], b = x[incX];
    for (int i = 0; i < 2; ++i) {
      if (f) f[i * incF] = (i + 1) * a + b * b + i;
      if (g) {
        (order == GradientFMajor ? g[i * ld] : g[i]) = i + 1;
        (order == GradientFMajor ? g[i * ld + 1] : g[ld + i]) = 2 * b;
      }
    }
    return true;
  }
  // The scale is the whole state, since the predictor can be rebuilt from it.
  void save(vex::qx::IFile* file) const override {
    beginObjectSave(file, kSignature);
    vex::qx::ifile::raw_save<double>(file, 1, &scale_);
  }
  SomeFunction* clone() const override { return new EstimatingModel(scale_); }
  std::string writeHRF(HRFWriter& writer) const override {
    writer.declareStandardArguments(2, 2);
    writer.setFunctionDescription("estimating test model");
    std::ostringstream body;
    // 17 significant digits let a double survive the trip through text, so the generated code uses
    // the same scale as the library.
    body.precision(17);
    // This branch writes matrix code that handles one point per column and holds the outputs only;
    // the estimates appear in the other branch.
    if (writer.mode == 1) {
      body << "  output = [input(1,:) + input(2,:).^2; 2*input(1,:) + input(2,:).^2 + 1];\n";
    } else {
      // The two declared strides let one gradient statement serve both orders. The estimates
      // branch comes first and returns, so the ordinary outputs cannot overwrite them in F.
      body << "  " << CCodeTemplates::declareInputGradientStride("nextDX", "ldGradF", "options") << "\n  "
           << CCodeTemplates::declareOutputGradientStride("nextDF", "ldGradF", "options") << "\n  int i;\n"
           << "  if " << CCodeTemplates::optionsFlagCondition() << " {\n"
           << "    for (i = 0; i < 2; ++i) {\n"
           << "      if (F) F[i*incF] = " << scale_ << " * (i + 1) * (1. + X[0] * X[0]);\n"
           << "      if (gradF) { gradF[i*nextDF] = " << scale_
           << " * (i + 1) * 2. * X[0]; gradF[i*nextDF+nextDX] = 0.; }\n"
           << "    }\n    return;\n  }\n"
           << "  for (i = 0; i < 2; ++i) {\n"
           << "    if (F) F[i*incF] = (i + 1) * X[0] + X[incX] * X[incX] + i;\n"
           << "    if (gradF) { gradF[i*nextDF] = i + 1; gradF[i*nextDF+nextDX] = 2. * X[incX]; }\n  }\n";
    }
    writer.setFunctionBody(body.str());
    return writer.finishFunction();
  }
  void exportModel(AlienCodeGenerator& generator) const override {
    std::ostringstream s;
    s.precision(17);
    // showpoint keeps a decimal point in the literal, so a whole scale such as 2 is still written
    // as a floating-point number.
    s << std::showpoint << scale_;
    codegen::generateStandardMethod(codegen::StandardMethod::Calc, generator,
                                    "for (int i = 0; i < 2; ++i) {\n"
                                    "  if (F != null) F[i] = (i + 1) * X[0] + X[1] * X[1] + i;\n"
                                    "  if (dFdX != null) { dFdX[i] = new double[] { i + 1, 2.0 * X[1] }; }\n"
                                    "}\nreturn true;\n");
    // Same loop as for Calc, but with the estimate formulas; the scale is pasted in twice, for the
    // value and for its slope by X[0].
    codegen::generateStandardMethod(codegen::StandardMethod::CalcAE, generator,
                                    "for (int i = 0; i < 2; ++i) {\n  if (F != null) F[i] = " + s.str() +
                                        " * (i + 1) * (1.0 + X[0] * X[0]);\n  if (dFdX != null) { dFdX[i] = new "
                                        "double[] { " +
                                        s.str() + " * (i + 1) * 2.0 * X[0], 0.0 }; }\n}\nreturn true;\n");
  }

  // There is a single predictor, so getErrorPredictor ignores its index and returns a reference to
  // a member, valid as long as the model lives.
  uint64_t size() const override { return 1; }
  const SomeErrorPredictor& getErrorPredictor(uint64_t) const override { return predictor_; }
  SomeFunction* removeErrorPrediction() const override { return nullptr; }

 private:
  double scale_;
  EstimatingPredictor predictor_;
};

}  // namespace testing
}  // namespace HDA2
}  // namespace model
}  // namespace k4core
}  // namespace qv
