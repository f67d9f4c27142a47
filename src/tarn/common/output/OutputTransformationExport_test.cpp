// Code of the output transformation wrapper: the exact C99, Octave and C# texts of small
// cases, and generated code compiled and run by the real tools, whose values, gradients
// and accuracy estimates must be the library's at random points.

#include "tarn/codegen/C99Export.h"
#include "tarn/codegen/CCodeTemplates.h"
#include "tarn/codegen/CSharpCodeGenerator.h"
#include "tarn/codegen/ExternalToolTestSupport.h"
#include "tarn/codegen/Literals.h"
#include "tarn/codegen/ModelHash.h"
#include "tarn/codegen/MultifileProject.h"
#include "tarn/codegen/OctaveCodeWriter.h"
#include "tarn/codegen/RecordingCSharpGenerator.h"
#include "tarn/codegen/RecordingWriters.h"
#include "tarn/common/output/OutputTransformationWrapper.h"
#include "tarn/common/output/OutputTransformationWrapperTestModels.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <sstream>

namespace qv {
namespace k4core {
namespace model {
namespace {

using namespace testing;
using OTW = OutputTransformationWrapper;
using TP = OTW::TransformationParameters;
using Kind = OutputTransformation;
namespace ex = ::qv::toolbox::exception;

// Taken from the template function, so the exact-text test below fixes where the stub stands, not
// its wording. The sizes 2 and 1 are those of that test's model.
const std::string kNaNStub =
    CCodeTemplates::writeErrorPredictionNaNStub(2, 1, "  ", "F", "incF", "gradF", "ldGradF", "options");

// A value-only call lets the inner routine write into F and transforms it in place. With a
// gradient the inner value goes to work1, because F may be null then, and work2 = exp(work1) is
// both the value before the shift and the chain-rule factor of the gradient. The nested routine is
// recorded under the same name, so wrapper( in the body stands for the inner model.
TEST(OutputTransformationCode, C99RoutineOfOneLogOutput) {
  const auto w = wrapped(new AffineModel(affine({6.0})), {record(Kind::Log, -5, 1)});
  RecordingHRFWriter writer("wrapper", 2);
  EXPECT_EQ("wrapper", w->writeHRF(writer));
  EXPECT_EQ("Exponentiation of output", writer.description);
  EXPECT_EQ("standard arguments 2 1\ndescription\nnested \nbody\nfinish\n", writer.transcript());
  ASSERT_EQ(1u, writer.nested.size());
  EXPECT_EQ("affine test model", writer.nested[0]->description);
  const std::string expected =
      "\n"
      "  if(0 == gradF && 0 == F) {\n"
      "    return;\n"
      "  }\n"
      "  \n" +
      kNaNStub +
      "\n"
      "  if (!gradF) {\n"
      "    wrapper(X, incX, F, incF, gradF, ldGradF, options);\n"
      "\n"
      "    F[0*incF] = exp(F[0*incF])+5.;\n"
      "  } else {\n"
      "    double work1[1];\n"
      "    double work2[1];\n"
      "    const int gradientFMajor = (0 == options || options->_gradientMatrixFMajor);\n"
      "    const int nextDF = gradientFMajor ? ldGradF : 1;\n"
      "    const int nextDX = gradientFMajor ? 1 : ldGradF;\n"
      "\n"
      "    wrapper(X, incX, work1, 1, gradF, ldGradF, options);\n"
      "\n"
      "    work2[0] = exp(work1[0]);\n"
      "    gradF[0*nextDF+0*nextDX] *= work2[0];\n"
      "    gradF[0*nextDF+1*nextDX] *= work2[0];\n"
      "\n"
      "    if (F) {\n"
      "      F[0*incF] = work2[0]+5.;\n"
      "    }\n"
      "  }\n";
  EXPECT_EQ(expected, writer.body);

  // A nested routine gets no stub; a writer of another kind is refused after the inner
  // routine was written.
  RecordingHRFWriter nested("wrapper", 3, 1);
  w->writeHRF(nested);
  EXPECT_EQ(std::string::npos, nested.body.find("aux_fillnan"));
  for (int mode : {0, 5}) {
    RecordingHRFWriter other("wrapper", mode);
    EXPECT_THROW(w->writeHRF(other), ex::NotImplementedException);
    EXPECT_EQ("standard arguments 2 1\ndescription\nnested \n", other.transcript());
  }
}

// Lnp1 is undone by sign(y) (exp|y| - 1), where copysign restores the sign that fabs removed: y =
// -log 3 gives -(3 - 1) = -2. The derivative exp|y|, here 3, is positive for either sign, so the
// gradient code needs no copysign.
TEST(OutputTransformationCode, C99LoopsAndSignedKinds) {
  // Three Lnp1 outputs: loop i unwound; five: one real loop per branch.
  const auto three = wrapped(new AffineModel(affine({0, 0, 0})), OTW::Transformations(3, record(Kind::Lnp1)));
  RecordingHRFWriter w3("m", 2);
  three->writeHRF(w3);
  EXPECT_EQ(0u, w3.body.find("  static const double one = 1.; /* a little bit of not-a-cake for the sake of the bug "
                             "in tiny C compiler*/\n\n"));
  EXPECT_NE(std::string::npos, w3.body.find("    F[2*incF] = copysign(exp(fabs(F[2*incF])) - one, F[2*incF]);\n"));
  EXPECT_EQ(std::string::npos, w3.body.find("int i;"));
  const auto five =
      wrapped(new AffineModel(affine({0, 0, 0, 0, 0}, {}, 5)), OTW::Transformations(5, record(Kind::Lnp1)));
  RecordingHRFWriter w5("m", 2);
  five->writeHRF(w5);
  EXPECT_NE(std::string::npos, w5.body.find("\n  int i;\n"));
  EXPECT_NE(std::string::npos, w5.body.find("    int j;\n"));
  EXPECT_NE(std::string::npos, w5.body.find("    for(i = 0; i < 5; ++ i) {\n"
                                            "      F[i*incF] = copysign(exp(fabs(F[i*incF])) - one, F[i*incF]);\n"
                                            "    }\n"));
  EXPECT_NE(std::string::npos, w5.body.find("      work2[i] = exp(fabs(work1[i]));\n"
                                            "      for(j = 0; j < 5; ++ j) {\n"
                                            "        gradF[i*nextDF+j*nextDX] *= work2[i];\n"
                                            "      }\n"));
  // Mixed kinds: always unwound, copysign only for the signed output.
  const auto mixed = wrapped(
      new AffineModel(affine({0, 6, 0, 0, 0})),
      {record(Kind::Lnp1), record(Kind::Log, -5, 1), record(Kind::None), record(Kind::None), record(Kind::None)});
  RecordingHRFWriter wm("m", 2);
  mixed->writeHRF(wm);
  EXPECT_EQ(std::string::npos, wm.body.find("int i;"));
  EXPECT_NE(std::string::npos, wm.body.find("    F[1*incF] = exp(F[1*incF])+5.;\n"));
  EXPECT_EQ(std::string::npos, wm.body.find("F[1*incF] = copysign"));
  // An untransformed output needs a statement in the gradient branch, where its inner value sits
  // in work1 and must be copied to F. In the value branch the inner routine has already put it
  // there.
  EXPECT_NE(std::string::npos, wm.body.find("      F[4*incF] = work1[4];\n"));
  // Exp with an upper limit of 2: the inner value is subtracted from 2.
  const auto upper = wrapped(new AffineModel(affine({0})), {record(Kind::Exp, 2, -1)});
  // The bound 1.1920928955078125e-07 is 2^-23 and keeps the logarithm finite when the inner value
  // reaches the limit: an inner 3 gives tccWork = -1 and so log(2^-23), about -15.94.
  RecordingHRFWriter wu("m", 2);
  upper->writeHRF(wu);
  EXPECT_NE(std::string::npos, wu.body.find("    { double tccWork = -(F[0*incF]-2.); F[0*incF] = log(fmax(tccWork, "
                                            "1.1920928955078125e-07)); }\n"))
      << wu.body;
  // The derivative of log(2 - y) is 1 / (y - 2): an inner 1 gives work1 = -1 and work2 = -1. Where
  // the bound applies the value is constant, hence the 0.
  EXPECT_NE(std::string::npos, wu.body.find("    work1[0] -= 2.;\n    work2[0] = -work1[0] >= "
                                            "1.1920928955078125e-07 ? 1. / work1[0] : 0.;\n"));
}

// An estimate passes through an inverse transformation G as estimate * |G'(y)|, with y the inner
// model's value, so the section has to evaluate the inner model for y as well. The gradient of
// that product also needs the derivative of |G'|, hence the further work variables.
TEST(OutputTransformationCode, C99AccuracySectionDeclaresWhatItsKindsNeed) {
  const auto w = wrapped(new PredictingAffineModel(affine({0.5, 0.5, 6.0})),
                         {record(Kind::Expm1), record(Kind::Logit, 1, 0.25), record(Kind::Log, -5, -1)});
  RecordingHRFWriter writer("m", 2);
  w->writeHRF(writer);
  const std::string& b = writer.body;
  EXPECT_EQ(std::string::npos, b.find("aux_fillnan")) << "no stub with a predictor";
  // With gradF but no F the estimates are still needed to form their gradient, so they go to
  // modelAEBuffer with stride 1. The inner call for the value clears _estimateError; otherwise it
  // would ask for estimates again.
  EXPECT_NE(std::string::npos, b.find("  if((0 != options && options->_estimateError)) {\n"
                                      "    struct QVCalculationOptions localApproximationOptions;\n"
                                      "    double modelValue[3];\n"
                                      "    double modelGrad[3][2];\n"
                                      "    double modelAEBuffer[3];\n"
                                      "    double* AE = (gradF && !F) ? modelAEBuffer : F;\n"
                                      "    const int incAE = (gradF && !F) ? 1 : incF;\n"
                                      "    double work[3];\n"
                                      "\n"
                                      "    localApproximationOptions._gradientMatrixFMajor = 1;\n"
                                      "    localApproximationOptions._estimateError = 0;\n"
                                      "    /* evaluate inner model value (required for accuracy estimation) */\n"
                                      "    m(X, incX, modelValue, 1, (gradF ? modelGrad[0] : 0), "
                                      "(sizeof(modelGrad[0])/sizeof(modelGrad[0][0])), &localApproximationOptions);\n"))
      << b;
  EXPECT_NE(std::string::npos, b.find("      double dGdF[3];\n"));
  EXPECT_NE(std::string::npos,
            b.find("      double signedSquaredWork; /* tcc workaround, see the EXPM1 gradient below */\n"));
  EXPECT_NE(std::string::npos, b.find("      F[2*incF] *= exp(modelValue[2]);\n")) << "|scale| = 1";
  // Logit with 1 and 0.25 is undone by a sigmoid of height 4, whose derivative is work * (1 - work
  // / 4): y = 0 gives work = 2 and a factor of 1.
  EXPECT_NE(std::string::npos, b.find("      work[1] = 4./(1.+exp(-modelValue[1]));\n"
                                      "      F[1*incF] *= fabs(work[1]*(1.-0.25*work[1]));\n"));
  EXPECT_NE(std::string::npos, b.find("* (1.-0.5*work[1]));\n"));
  // The section ends in a return, so an estimating call does not run into the value code after it.
  EXPECT_NE(std::string::npos, b.find("    }\n    \n    return;\n  }\n\n  if (!gradF) {\n"));
}

// Octave rows are outputs counted from 1, so the outputs 0 and 2, both Lnp1, share one statement
// on rows 1 and 3.
TEST(OutputTransformationCode, OctaveFunctionTransformsValues) {
  const auto w = wrapped(new AffineModel(affine({0, 0, 0, 0})), {record(Kind::Lnp1), record(Kind::Log, 0, 2),
                                                                 record(Kind::Lnp1), record(Kind::Sigmoid, 1, 2)});
  // The last statement expected below undoes a sigmoid between 1 and 3: a value of 2 gives 2 / 1 -
  // 1 = 1 and -log 1 = 0. The inner max guards the division, the outer one the logarithm.
  RecordingHRFWriter writer("m", 1);
  EXPECT_EQ("m", w->writeHRF(writer));
  EXPECT_EQ(
      "  assert(size(input,1) == 2);\n"
      "  output = m(input, varargin{:});\n"
      "  output([ 1, 3, ],:) = sign(output([ 1, 3, ],:)).*(exp(abs(output([ 1, 3, ],:))) - 1.);\n"
      "  output(2,:) = 0.5.*exp(output(2,:))+0.;\n"
      "  output(4,:) = -log(max(1.1920928955078125e-07, 2../max(1.1920928955078125e-07, output(4,:)-1.)-1.0));\n",
      writer.body);
  const auto all = wrapped(new AffineModel(affine({0, 0, 0})), OTW::Transformations(3, record(Kind::Lnp1)));
  RecordingHRFWriter w2("m", 1);
  all->writeHRF(w2);
  EXPECT_NE(std::string::npos, w2.body.find("  output = sign(output).*(exp(abs(output)) - 1.);\n"));

  // Nothing transformed: exactly the inner model's routine.
  const std::unique_ptr<SomeFunction> none(details::makeOutputTransformationStack(
      false, false, false, false, false, std::make_shared<AffineModel>(affine({1.0})), {record(Kind::None)}));
  // A transcript lists the calls but not the text of the body, so both are compared.
  RecordingHRFWriter mine("m", 2), inner("m", 2);
  EXPECT_EQ("m", none->writeHRF(mine));
  AffineModel(affine({1.0})).writeHRF(inner);
  EXPECT_EQ(inner.transcript(), mine.transcript());
  EXPECT_EQ(inner.body, mine.body);
}

TEST(OutputTransformationCode, CSharpClassOfTheWrapper) {
  const auto w = wrapped(new PredictingAffineModel(affine({1.0})), {record(Kind::Log, -3, -1)});
  RecordingCSharpGenerator g("Model");
  // In its reference form the cast throws std::bad_cast if the wrapper lacks the interface, which
  // fails the test instead of using a null pointer.
  dynamic_cast<const AlienableFunction&>(*w).exportModel(g);
  EXPECT_EQ("Exponentiation of output.", g.description);
  ASSERT_EQ(1u, g.nested.size());
  EXPECT_EQ("LogModel", g.nested[0]->className());
  ASSERT_EQ(2u, g.methods.size());
  const std::string& calc = g.methods[0].body;
  // work[0] = -exp(Y) is both the value before the shift and the derivative: Y = 0 gives F = -1 +
  // 3 = 2 and a gradient factor of -1.
  EXPECT_EQ(0u, calc.find("double[] Y = (F == null) ? new double[1] : F;\ndouble[] work = new double[1];\n\n"
                          "if (!LogModel.Calc(X, Y, dFdX)) {\n  return false;\n}\n\n"
                          "work[0] = -Math.Exp(Y[0]);\n\nif (F != null) {\n  F[0] = work[0] + 3.0;\n}\n\n"
                          "if (dFdX != null) {\n  BLASX.dscal(2, work[0], dFdX[0]);\n}\n\nreturn true;\n"))
      << calc;
  // The product rule gives |G'| dAE + AE d|G'|, and for the exponential d|G'| = |G'| dY; these are
  // the dscal and daxpy steps. With AE = 0.1, Y = 0, dAE = 1 and dY = 3 an entry becomes 1 + 0.1 *
  // 3 = 1.3. F[0] is scaled last, because daxpy still needs the unscaled estimate.
  EXPECT_EQ(
      "double[] Y = new double[1];\n"
      "double[][] dYdX = (dFdX == null) ? null : new double[1][];\n"
      "\n"
      "if (F == null && dFdX != null) {\n"
      "  F = new double[1]; // AE prediction is required for gradient prediction\n"
      "}\n"
      "\n"
      "if (!LogModel.CalcAE(X, F, dFdX)\n"
      "   || !LogModel.Calc(X, Y, dYdX)) {\n"
      "  return false;\n"
      "}\n"
      "\n"
      "if (dFdX != null) {\n"
      "\n"
      "  if (!Double.IsNaN(F[0])) {\n"
      "    double abs_dGdF = Math.Abs(-Math.Exp(Y[0]));\n"
      "    BLASX.dscal(2, abs_dGdF, dFdX[0]);\n"
      "    BLASX.daxpy(2, (F[0] * abs_dGdF), dYdX[0], dFdX[0]);\n"
      "    F[0] *= abs_dGdF;\n"
      "  }\n"
      "\n"
      "} else if (F != null) {\n"
      "  // just rescale AE, even in NaN cases\n"
      "  F[0] *= Math.Abs(-Math.Exp(Y[0]));\n"
      "}\n"
      "\n"
      "return true;\n",
      g.methods[1].body);

  // Kinds of both families; no estimates wanted; a class exported before.
  const auto both = wrapped(new AffineModel(affine({1.0, 2.0})), {record(Kind::Lnp1), record(Kind::Expm1)});
  RecordingCSharpGenerator g2("M");
  // Must be set before exportModel runs. CalcAE is then left out altogether, whereas g3 below,
  // with estimates wanted but no predictor, gets a CalcAE that returns false.
  g2.accuracyEnabled = false;
  dynamic_cast<const AlienableFunction&>(*both).exportModel(g2);
  EXPECT_EQ("Logarithmic and exponential transformations of outputs.", g2.description);
  EXPECT_EQ("TrfM", g2.nested[0]->className());
  EXPECT_EQ(1u, g2.methods.size()) << "no CalcAE";
  const auto exp = wrapped(new AffineModel(affine({1.0})), {record(Kind::Exp, 0, 1)});
  RecordingCSharpGenerator g3("M");
  dynamic_cast<const AlienableFunction&>(*exp).exportModel(g3);
  EXPECT_EQ("Logarithmic transformation of output.", g3.description);
  const std::string eps = codegen::formatDouble(std::ldexp(1.0, -23));
  // Below the limit the gradient becomes zero instead of being divided by a tiny or negative
  // number.
  EXPECT_NE(std::string::npos, g3.methods[0].body.find("  if (work[0] >= " + eps +
                                                       ") {\n"
                                                       "    BLASX.dscal(2, 1.0 / work[0], dFdX[0]);\n"
                                                       "  } else {\n    BLASX.fill(dFdX[0], 0.0);\n  }\n}\n"))
      << g3.methods[0].body;
  ASSERT_EQ(2u, g3.methods.size());
  EXPECT_EQ("return false;\n", g3.methods[1].body) << "no predictor inside";
  // The key comes from a second model with equal parameters; it matches the wrapped one because
  // the contents are serialized, not the object's identity.
  const std::vector<unsigned char> key = codegen::serializeModel(AffineModel(affine({1.0})));
  g3.knownKeys.push_back(std::vector<char>(key.begin(), key.end()));
  // Drops the class recorded by the first export; otherwise the check for emptiness would say
  // nothing about the second.
  g3.nested.clear();
  dynamic_cast<const AlienableFunction&>(*exp).exportModel(g3);
  EXPECT_TRUE(g3.nested.empty()) << "the inner class is not exported twice";

  RecordingCSharpGenerator other("M");
  other.languageCode = 3;
  EXPECT_THROW(dynamic_cast<const AlienableFunction&>(*exp).exportModel(other), ex::NotImplementedException);
}

// Generated code run by the tools.

const OTW::Transformations kEveryKind = {
    record(Kind::Lnp1),       record(Kind::Expm1),          record(Kind::Log, -5, 1),     record(Kind::Exp, -4, 1),
    record(Kind::Exp, 6, -1), record(Kind::Logit, 1, 0.25), record(Kind::Sigmoid, -1, 4), record(Kind::None)};
// Entry i belongs to entry i of kEveryKind and lies where that kind's inverse is defined. For an
// inner value equal to the offset, Exp with -4 and 1 gives log(1 + 4), Exp with 6 and -1 gives
// log(6 - 1), and Sigmoid with -1 and 4 gives -log(4 / (1 + 1) - 1) = 0.
const std::vector<double> kEveryKindOffsets = {0.3, -0.7, 0.2, 1.0, 1.0, 0.4, 1.0, 2.0};

std::vector<std::vector<double>> randomPoints(int count, int64_t n) {
  // The engine starts from the same seed on each call, so equal arguments give equal points and a
  // failure can be repeated.
  std::mt19937 engine(20261219);
  std::uniform_real_distribution<double> u(-0.1, 0.1);
  std::vector<std::vector<double>> points(static_cast<std::size_t>(count), std::vector<double>(n));
  for (auto& p : points)
    for (double& v : p) v = u(engine);
  return points;
}

std::vector<double> readNumbers(const std::string& text) {
  std::vector<double> v;
  std::istringstream in(text);
  // Words go through strtod because stream extraction into a double does not accept nan, which the
  // tools may print. A word that is no number becomes 0 and keeps its place in the list.
  for (std::string word; in >> word;) v.push_back(std::strtod(word.c_str(), nullptr));
  return v;
}

// ASSERT_EQ leaves only this helper, before got could be read past its end; the calling test goes
// on. The tolerance is relative above 1 and absolute below: 5e-12 for a wanted 50, 1e-13 for 0.01.
// NaN needs its own branch, since EXPECT_NEAR fails on it.
void expectClose(const std::vector<double>& want, const std::vector<double>& got) {
  ASSERT_EQ(want.size(), got.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    if (std::isnan(want[i])) {
      EXPECT_TRUE(std::isnan(got[i])) << i;
      continue;
    }
    EXPECT_NEAR(want[i], got[i], 1e-13 * std::fmax(1.0, std::fabs(want[i]))) << i;
  }
}

// Per point: values; values and F-major gradient; X-major gradient; estimates; estimates
// and their F-major gradient.
std::vector<double> libraryAnswers(const SomeFunction& f, const std::vector<std::vector<double>>& points) {
  // cProgram prints in exactly this order, and the two lists are matched by position alone. With 2
  // inputs and 8 outputs a point yields 48 numbers, or 80 with estimates.
  const int64_t n = f.sizeX(), m = f.sizeF();
  // Null when f offers no error prediction. The estimates are then left out, and cProgram must be
  // called with estimates = false to match.
  const auto* predictor = dynamic_cast<const SomeFunctionWithErrorPrediction*>(&f);
  std::vector<double> out;
  for (const auto& x : points) {
    std::vector<double> v(m), g(m * n);
    f.calc(x.data(), 1, v.data(), 1, nullptr, 0, GradientFMajor);
    out.insert(out.end(), v.begin(), v.end());
    f.calc(x.data(), 1, v.data(), 1, g.data(), n, GradientFMajor);
    out.insert(out.end(), v.begin(), v.end());
    out.insert(out.end(), g.begin(), g.end());
    // X-major order has one row per input, so the stride is m. The null f also covers a gradient
    // asked for without values.
    f.calc(x.data(), 1, nullptr, 1, g.data(), m, GradientXMajor);
    out.insert(out.end(), g.begin(), g.end());
    if (!predictor) continue;
    predictor->getErrorPredictor(0).calc(x.data(), 1, v.data(), 1, nullptr, 0, GradientFMajor);
    out.insert(out.end(), v.begin(), v.end());
    predictor->getErrorPredictor(0).calc(x.data(), 1, v.data(), 1, g.data(), n, GradientFMajor);
    out.insert(out.end(), v.begin(), v.end());
    out.insert(out.end(), g.begin(), g.end());
  }
  return out;
}

std::string cProgram(const SomeFunction& f, const std::vector<std::vector<double>>& points, bool estimates) {
  const int64_t n = f.sizeX(), m = f.sizeF();
  std::ostringstream p;
  p << "#include <stdio.h>\n#include \"model.h\"\n"
    << "static void show(const double* v, int count) { int k; for (k = 0; k < count; ++k) printf(\"%.17g\\n\", "
       "v[k]); }\n"
    << "int main(void) {\n  static const double X[][" << n << "] = {";
  for (const auto& x : points) {
    p << "{";
    for (double v : x) p << CCodeTemplates::formatDouble(v) << ",";
    p << "},";
  }
  // A null options pointer already means values and F-major order, so only the other cases need a
  // struct.
  p << "};\n  int i;\n  struct QVCalculationOptions xMajor;\n"
    << "  xMajor._gradientMatrixFMajor = 0; xMajor._estimateError = 0;\n";
  // Declared only when used, because the program is compiled with -Wall -Werror and an unused
  // variable could stop the build.
  if (estimates) p << "  struct QVCalculationOptions ae;\n  ae._gradientMatrixFMajor = 1; ae._estimateError = 1;\n";
  // G holds m * n numbers in either order; only the stride changes, n for F-major and m for
  // X-major.
  p << "  for (i = 0; i < " << points.size() << "; ++i) {\n"
    << "    double F[" << m << "], G[" << m * n << "];\n"
    << "    model(X[i], 1, F, 1, 0, 0, 0); show(F, " << m << ");\n"
    << "    model(X[i], 1, F, 1, G, " << n << ", 0); show(F, " << m << "); show(G, " << m * n << ");\n"
    << "    model(X[i], 1, 0, 1, G, " << m << ", &xMajor); show(G, " << m * n << ");\n";
  if (estimates)
    p << "    model(X[i], 1, F, 1, 0, 0, &ae); show(F, " << m << ");\n"
      << "    model(X[i], 1, F, 1, G, " << n << ", &ae); show(F, " << m << "); show(G, " << m * n << ");\n";
  p << "  }\n  return 0;\n}\n";
  return p.str();
}

TEST(OutputTransformationCode, GeneratedCComputesTheLibrarysValuesAndEstimates) {
  if (!haveTool("cc")) GTEST_SKIP() << "cc is not installed; the generated C is not compiled";
  const std::string dir = makeTempDir("otw");
  ASSERT_FALSE(dir.empty());
  struct Case {
    SomeFunction* inner;
    OTW::Transformations t;
    bool estimates;
  };
  const Case cases[] = {
      {new PredictingAffineModel(affine(kEveryKindOffsets)), kEveryKind, true},
      {new AffineModel(affine(kEveryKindOffsets)), kEveryKind, false},
      // Five inputs: real loops over the inputs inside every kind's statements.
      {new PredictingAffineModel(affine(kEveryKindOffsets, {}, 5)), kEveryKind, true},
      {new PredictingAffineModel(affine({0.1, -0.2, 0.3, 0.0, 0.2}, {}, 5)),
       OTW::Transformations(5, record(Kind::Lnp1)), true},
      {new PredictingAffineModel(affine({0.1, -0.2, 0.3}, {}, 5)), OTW::Transformations(3, record(Kind::Expm1)), true},
  };
  for (const Case& k : cases) {
    const auto f = wrapped(k.inner, k.t);
    const auto points = randomPoints(6, f->sizeX());
    MemoryMultifileProject project;
    // Mode 4 writes the header and mode 2 the source. Both go into one project and are told apart
    // by the returned handle.
    const unsigned long long header = codegen::generateC99FunctionCode(*f, "model", 4, project, 0, 0);
    project.close(header);
    const unsigned long long source = codegen::generateC99FunctionCode(*f, "model", 2, project, 0, 0);
    project.close(source);
    writeFile(dir + "/model.h", project.file(header).text);
    writeFile(dir + "/model.c", project.file(source).text);
    writeFile(dir + "/main.c", cProgram(*f, points, k.estimates));
    // The redirection brings the compiler's messages into the result, so an empty string means a
    // build without warnings. The maths library stands after the sources because linkers may
    // resolve symbols in order.
    const std::string diagnostics =
        run("cc -std=c99 -Wall -Werror -o " + dir + "/model " + dir + "/main.c " + dir + "/model.c -lm 2>&1");
    ASSERT_EQ("", diagnostics) << project.file(source).text;
    expectClose(libraryAnswers(*f, points), readNumbers(run(dir + "/model")));
  }
  // An ASSERT that fails in this test returns before this line, so the generated files then stay
  // in dir.
  run("rm -rf " + dir);
}

TEST(OutputTransformationCode, GeneratedOctaveComputesTheLibrarysValues) {
  if (!haveTool("octave-cli")) GTEST_SKIP() << "octave-cli is not installed; the generated Octave code is not run";
  const auto f = wrapped(new AffineModel(affine(kEveryKindOffsets)), kEveryKind);
  const auto points = randomPoints(5, 2);
  MemoryMultifileProject project;
  const unsigned long long main = details::writeOctaveModelCode(*f, "model", project, 0, 0);
  project.close(main);
  const std::string dir = makeTempDir("otw");
  ASSERT_FALSE(dir.empty());
  writeFile(dir + "/model.m", project.file(main).text);
  // One row per input and one column per point: the points (1, 2) and (3, 4) become the matrix [1
  // 3; 2 4].
  std::string input = "[";
  for (int j = 0; j < 2; ++j) {
    for (const auto& x : points)
      input += details::formatOctaveNumber(x[static_cast<std::size_t>(j)], 17, nullptr, false) + " ";
    input += ";";
  }
  input += "]";
  // printf walks y column by column and so prints the eight outputs of one point after another,
  // the order in which want is filled. The change of directory lets Octave find model.m. Error
  // messages are dropped, so a failing script shows up as a wrong count of numbers.
  const std::string out = run("cd " + dir + " && octave-cli --no-gui --norc --quiet --eval \"y = model(" + input +
                              "); printf('%.17g\\n', y);\" 2>/dev/null");
  std::vector<double> want;
  for (const auto& x : points) {
    std::vector<double> v(8);
    f->calc(x.data(), 1, v.data(), 1, nullptr, 0, GradientFMajor);
    want.insert(want.end(), v.begin(), v.end());
  }
  expectClose(want, readNumbers(out));
  run("rm -rf " + dir);
}

TEST(OutputTransformationCode, GeneratedCSharpComputesTheLibrarysValuesAndEstimates) {
  if (!haveTool("mcs") || !haveTool("mono"))
    GTEST_SKIP() << "mcs or mono is not installed; the generated C# is not compiled";
  const auto f = wrapped(new PredictingAffineModel(affine(kEveryKindOffsets)), kEveryKind);
  const auto points = randomPoints(5, 2);
  MemoryMultifileProject project;
  const unsigned long long h = codegen::CSharpRootCodeGenerator::generate(*f, "Model", project, 0, 0);
  project.close(h);
  const std::string dir = makeTempDir("otw");
  ASSERT_FALSE(dir.empty());
  std::ostringstream main;
  // The R format prints a double so that it reads back unchanged, and the invariant culture keeps
  // the point as decimal separator for strtod.
  main << "using System;\nusing System.Globalization;\n\nclass Program {\n"
       << "  static void Show(double[] v) { foreach (double x in v) Console.WriteLine(x.ToString(\"R\", "
          "CultureInfo.InvariantCulture)); }\n"
       << "  static void Show(double[][] g) { foreach (double[] r in g) Show(r); }\n"
       << "  static void Main() {\n    double[][] X = new double[][] {\n";
  for (const auto& x : points) {
    main << "      new double[] {";
    for (double v : x) main << " " << codegen::formatDouble(v) << ",";
    main << " },\n";
  }
  // G and A start with null rows, which Calc and CalcAE have to allocate. A point prints 8 + 16 +
  // 8 + 8 + 16 = 56 numbers, in the order in which want is filled below.
  main << "    };\n    foreach (double[] x in X) {\n"
       << "      double[] F = new double[8];\n      double[][] G = new double[8][];\n"
       << "      Generated.Model.Calc(x, F, G); Show(F); Show(G);\n"
       << "      double[][] A = new double[8][];\n"
       << "      Generated.Model.CalcAE(x, F, null); Show(F);\n"
       << "      Generated.Model.CalcAE(x, F, A); Show(F); Show(A);\n"
       << "    }\n  }\n}\n";
  // The generated text comes without the using line and the namespace, so both are put around it
  // here; main.cs calls the class as Generated.Model.
  writeFile(dir + "/model.cs", "using System;\n\nnamespace Generated {\n" + project.file(h).text + "}\n");
  writeFile(dir + "/main.cs", main.str());
  // mcs reports success in words, so that line is filtered out before the output is compared with
  // an empty string.
  const std::string diagnostics =
      run("cd " + dir + " && mcs -warnaserror+ -out:main.exe main.cs model.cs 2>&1 | grep -v '^Compilation succeeded'");
  ASSERT_EQ("", diagnostics) << project.file(h).text;
  // libraryAnswers does not fit here: the C# methods give one gradient row per output, so there is
  // no X-major call to match.
  std::vector<double> want;
  const auto& predictor = dynamic_cast<const SomeFunctionWithErrorPrediction&>(*f).getErrorPredictor(0);
  for (const auto& x : points) {
    std::vector<double> v(8), g(16);
    f->calc(x.data(), 1, v.data(), 1, g.data(), 2, GradientFMajor);
    want.insert(want.end(), v.begin(), v.end());
    want.insert(want.end(), g.begin(), g.end());
    predictor.calc(x.data(), 1, v.data(), 1, nullptr, 0, GradientFMajor);
    want.insert(want.end(), v.begin(), v.end());
    predictor.calc(x.data(), 1, v.data(), 1, g.data(), 2, GradientFMajor);
    want.insert(want.end(), v.begin(), v.end());
    want.insert(want.end(), g.begin(), g.end());
  }
  expectClose(want, readNumbers(run("cd " + dir + " && mono main.exe")));
  run("rm -rf " + dir);
}

}  // namespace
}  // namespace model
}  // namespace k4core
}  // namespace qv
