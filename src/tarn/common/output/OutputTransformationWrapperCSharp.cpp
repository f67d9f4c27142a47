// C# code of the output transformation wrapper: the inner model becomes a class of its
// own; the wrapper's Calc and CalcAE call it and map each output, its gradient row and
// its accuracy estimate with the support routines of the generated code.

#include "tarn/codegen/AlienCodeGenerator.h"
#include "tarn/codegen/CodeStream.h"
#include "tarn/codegen/ModelHash.h"
#include "tarn/codegen/StandardMethods.h"
#include "tarn/common/output/OutputTransformationWrapper.h"
#include "toolbox/exception/Exception.h"

#include <cmath>
#include <set>
#include <sstream>

namespace qv {
namespace k4core {
namespace model {

namespace ex = ::qv::toolbox::exception;
using Kind = OutputTransformation;
using TP = OutputTransformationWrapper::TransformationParameters;

namespace {

constexpr double kEps = 1.1920928955078125e-07;      // 2^-23
// Multiplied by a Sigmoid scale, this gives the upper limit of the shifted inner value z - bias.
// With scale 2 the limit lies 2 * 2^-23 below 2, so scale - t cannot reach zero in a divisor.
constexpr double kOneMinusEps = 0.9999998807907104;  // 1 - 2^-23

// The range test relies on the transformed kinds being numbered without gaps from Lnp1 to Sigmoid.
// A new kind outside that range would count as untransformed here and in the export.
bool transformedKind(Kind k) { return k >= Kind::Lnp1 && k <= Kind::Sigmoid; }

// Number texts of the generator.
struct CSNumbers {
  // Held by reference, so the generator must outlive this helper. All constants pass through its
  // formatDouble, which keeps the number format the same throughout the generated code.
  const AlienCodeGenerator& g;
  std::string f(double x) const { return g.formatDouble(x); }
  // A factor 1/x in front of a term.
  std::string A(double x) const { return x == 1.0 ? std::string() : x == -1.0 ? "-" : f(1.0 / x) + " * "; }
  // An added constant x.
  std::string B(double x) const { return x == 0.0 ? std::string() : (x < 0.0 ? " - " : " + ") + f(std::fabs(x)); }
  // A signed coefficient x in front of a term.
  std::string C(double x) const {
    // The text always starts with an operator, so it can only follow another term. C(-scale) after
    // "1.0" yields 1.0 - t for scale 1, and 1.0 - 2 * t for scale 2.
    if (x == 1.0) return " + ";
    if (x == -1.0) return " - ";
    return (x < 0.0 ? " - " : " + ") + f(std::fabs(x)) + " * ";
  }
};

// Builds the text of the C# Calc body in three passes over the outputs: intermediates into work,
// then values, then gradient rows. Constants are folded in while generating, so the emitted code
// holds one specialised statement per output and no loop or switch. An output of kind None gets no
// statement and keeps the inner model's value and gradient.
std::string calcBody(const OutputTransformationWrapper::Transformations& t, int64_t n, const std::string& innerCalc,
                     const CSNumbers& c) {
  const std::size_t m = t.size();
  model::codegen::CodeStream b;
  // Y is the caller's F when one is given, so the inner model writes straight into it. A separate
  // array is made only for a null F, because the gradient factors need the inner values even when
  // no values are asked for.
  b << "double[] Y = (F == null) ? new double[" << m << "] : F;\n"
    << "double[] work = new double[" << m << "];\n"
    << "\n"
    << "if (!" << innerCalc << "(X, Y, dFdX)) {\n"
    << "  return false;\n"
    << "}\n"
    << "\n";
  // This pass must come first: once F is overwritten below, the inner values in Y are gone as
  // well, and the gradient pass can only rely on work.
  for (std::size_t i = 0; i < m; ++i) {
    const TP& p = t[i];
    switch (p.transformation) {
      case Kind::Lnp1:
        // exp|z| serves twice: less 1 it is the magnitude of the output, and unchanged it is the
        // derivative. For z = -2 it is about 7.389, giving the output -6.389 and the gradient
        // factor 7.389.
        b << "work[" << i << "] = Math.Exp(Math.Abs(Y[" << i << "]));\n";
        break;
      case Kind::Expm1:
        b << "work[" << i << "] = Math.Abs(Y[" << i << "]) + 1.0;\n";
        break;
      case Kind::Log:
        b << "work[" << i << "] = " << c.A(p.scale) << "Math.Exp(Y[" << i << "]);\n";
        break;
      case Kind::Exp:
        b << "work[" << i << "] = Y[" << i << "]" << c.B(-p.bias) << ";\n";
        break;
      case Kind::Logit:
        // The bias is left out until the value pass, since the derivative needs the bare quotient.
        // With scale 2 and z = 0, work is 0.25.
        b << "work[" << i << "] = " << c.f(1.0 / p.scale) << " / (1.0 + Math.Exp(-Y[" << i << "]));\n";
        break;
      case Kind::Sigmoid:
        b << "work[" << i << "] = (Y[" << i << "]" << c.B(-p.bias) << ");\n";
        break;
      default:
        break;
    }
  }
  b << "\n"
    << "if (F != null) {\n";
  for (std::size_t i = 0; i < m; ++i) {
    const TP& p = t[i];
    switch (p.transformation) {
      case Kind::Lnp1:
        b << "  F[" << i << "] = Math.Sign(F[" << i << "]) * (work[" << i << "] - 1.0);\n";
        break;
      case Kind::Expm1:
        b << "  F[" << i << "] = Math.Sign(F[" << i << "]) * Math.Log(work[" << i << "]);\n";
        break;
      case Kind::Log:
      case Kind::Logit:
        // For both kinds work is already the output apart from the bias, so only the subtraction
        // remains. With bias 1 and work 0.5 the output is -0.5.
        b << "  F[" << i << "] = work[" << i << "]" << c.B(-p.bias) << ";\n";
        break;
      case Kind::Exp:
        // The floor keeps the logarithm finite when the rescaled value is zero or negative. The
        // result is constant there, which the gradient pass has to mirror.
        b << "  F[" << i << "] = Math.Log(Math.Max(" << c.f(kEps) << ", " << c.A(p.scale) << "work[" << i << "]));\n";
        break;
      case Kind::Sigmoid:
        // The inner floor avoids division by zero or a negative value, the outer one a logarithm
        // of zero or less. With scale 1, work 0.5 gives 0, and the two ends saturate near -15.94
        // and 15.94.
        b << "  F[" << i << "] = -Math.Log(Math.Max(" << c.f(kEps) << ", " << c.f(p.scale) << " / Math.Max("
          << c.f(kEps) << ", work[" << i << "]) - 1.0));\n";
        break;
      default:
        break;
    }
  }
  b << "}\n"
    << "\n"
    << "if (dFdX != null) {\n";
  for (std::size_t i = 0; i < m; ++i) {
    const TP& p = t[i];
    switch (p.transformation) {
      case Kind::Lnp1:
      case Kind::Log:
        // For these two kinds the derivative of the back-transformation equals the stored
        // intermediate, so the inner gradient row is simply multiplied by it.
        b << "  BLASX.dscal(" << n << ", work[" << i << "], dFdX[" << i << "]);\n";
        break;
      case Kind::Expm1:
        b << "  BLASX.dscal(" << n << ", 1.0 / work[" << i << "], dFdX[" << i << "]);\n";
        break;
      case Kind::Exp:
        // The condition matches the floor in the value pass: below it the output is constant and
        // its gradient is zero. Above it the factor is 1 / (z - bias); the scale cancels out of
        // the derivative and matters only for the test.
        b << "  if (" << c.A(p.scale) << "work[" << i << "] >= " << c.f(kEps) << ") {\n"
          << "    BLASX.dscal(" << n << ", 1.0 / work[" << i << "], dFdX[" << i << "]);\n"
          << "  } else {\n"
          << "    BLASX.fill(dFdX[" << i << "], 0.0);\n"
          << "  }\n";
        break;
      case Kind::Logit:
        // The derivative is w (1 - scale w). Continuing with scale 2 and w = 0.25, the factor is
        // 0.25 * (1 - 0.5) = 0.125.
        b << "  BLASX.dscal(" << n << ", work[" << i << "] * (1.0" << c.C(-p.scale) << "work[" << i << "]), dFdX[" << i
          << "]);\n";
        break;
      case Kind::Sigmoid:
        // Between the limits the factor is scale / (w (scale - w)), for example 4 with scale 1 and
        // w = 0.5. Outside them the value is saturated, so the row is zeroed, which also avoids a
        // vanishing divisor.
        b << "  if (work[" << i << "] >= " << c.f(kEps) << " && work[" << i << "] <= " << c.f(p.scale * kOneMinusEps)
          << ") {\n"
          << "    BLASX.dscal(" << n << ", " << c.f(p.scale) << " / (work[" << i << "] * (" << c.f(p.scale)
          << " - work[" << i << "])), dFdX[" << i << "]);\n"
          << "  } else {\n"
          << "    BLASX.fill(dFdX[" << i << "], 0.0);\n"
          << "  }\n";
        break;
      default:
        break;
    }
  }
  b << "}\n"
    << "\n"
    << "return true;\n";
  return b.str();
}

// Builds the text of the C# CalcAE body. The inner CalcAE fills F and dFdX with estimates and
// their gradients, and the inner Calc supplies the values z at which the derivative g' is taken.
// Gradient rows follow the product rule: |g'| times the row of the estimate, plus the inner
// estimate times the derivative of |g'| times the row of z. With both F and dFdX null, only the
// inner calls run.
std::string calcAEBody(const OutputTransformationWrapper::Transformations& t, int64_t n, const std::string& innerCalc,
                       const std::string& innerCalcAE, const CSNumbers& c) {
  const std::size_t m = t.size();
  model::codegen::CodeStream b;
  b << "double[] Y = new double[" << m << "];\n"
    << "double[][] dYdX = (dFdX == null) ? null : new double[" << m << "][];\n"
    << "\n"
    << "if (F == null && dFdX != null) {\n"
    << "  F = new double[" << m << "]; // AE prediction is required for gradient prediction\n"
    << "}\n"
    << "\n"
    << "if (!" << innerCalcAE << "(X, F, dFdX)\n"
    << "   || !" << innerCalc << "(X, Y, dYdX)) {\n"
    << "  return false;\n"
    << "}\n"
    << "\n"
    << "if (dFdX != null) {\n"
    << "\n";
  for (std::size_t i = 0; i < m; ++i) {
    const TP& p = t[i];
    if (!transformedKind(p.transformation)) continue;
    const std::string daxpyTail = std::string(", dYdX[") + std::to_string(i) + "], dFdX[" + std::to_string(i) + "]);\n";
    // A NaN estimate stays as it is, together with its gradient row. The braces also give each
    // output its own scope, so names such as t and dGdF can be declared again for the next output.
    b << "  if (!Double.IsNaN(F[" << i << "])) {\n";
    switch (p.transformation) {
      case Kind::Lnp1:
        // The derivative of exp|z| is itself times sign(z), so the estimate already rescaled
        // inside the daxpy argument can be reused. The row has to be scaled before daxpy adds the
        // second term, here and for the other kinds.
        b << "    double dGdF = Math.Exp(Math.Abs(Y[" << i << "]));\n"
          << "    BLASX.dscal(" << n << ", dGdF, dFdX[" << i << "]);\n"
          << "    BLASX.daxpy(" << n << ", (F[" << i << "] *= dGdF) * Math.Sign(Y[" << i << "])" << daxpyTail;
        break;
      case Kind::Expm1:
        // With g' = 1 / (|z| + 1), the derivative of g' is -sign(z) g'^2. One factor g' comes from
        // rescaling F, the second is written out, and the negated argument of Sign supplies the
        // minus.
        b << "    double dGdF = 1.0 / (Math.Abs(Y[" << i << "]) + 1.0);\n"
          << "    BLASX.dscal(" << n << ", dGdF, dFdX[" << i << "]);\n"
          << "    BLASX.daxpy(" << n << ", (F[" << i << "] *= dGdF) * dGdF * Math.Sign(-Y[" << i << "])" << daxpyTail;
        break;
      case Kind::Log:
        // F is rescaled only after daxpy, because the second term already multiplies the inner
        // estimate by the factor; rescaling earlier would apply it twice.
        b << "    double abs_dGdF = Math.Abs(" << c.A(p.scale) << "Math.Exp(Y[" << i << "]));\n"
          << "    BLASX.dscal(" << n << ", abs_dGdF, dFdX[" << i << "]);\n"
          << "    BLASX.daxpy(" << n << ", (F[" << i << "] * abs_dGdF)" << daxpyTail << "    F[" << i
          << "] *= abs_dGdF;\n";
        break;
      case Kind::Exp:
        b << "    double t = Y[" << i << "]" << c.B(-p.bias) << ";\n"
          << "    if (" << c.A(p.scale) << "t >= " << c.f(kEps) << ") {\n"
          << "      double abs_dGdF = Math.Abs(1.0 / t);\n"
          << "      BLASX.dscal(" << n << ", abs_dGdF, dFdX[" << i << "]);\n"
          << "      BLASX.daxpy(" << n << ", F[" << i << "] * abs_dGdF / -t" << daxpyTail << "      F[" << i
          << "] *= abs_dGdF;\n"
          << "    } else {\n"
          << "      BLASX.fill(dFdX[" << i << "], 0.0);\n"
          << "      F[" << i << "] = 0.0;\n"
          << "    }\n";
        break;
      case Kind::Logit:
        b << "    double t = " << c.f(1.0 / p.scale) << " / (1.0 + Math.Exp(-Y[" << i << "]));\n"
          << "    double dGdF = Math.Abs(t * (1.0" << c.C(-p.scale) << "t));\n"
          << "    double d2GdF2 = dGdF * (1.0" << c.C(-2.0 * p.scale) << "t);\n"
          << "    BLASX.dscal(" << n << ", dGdF, dFdX[" << i << "]);\n"
          << "    BLASX.daxpy(" << n << ", (F[" << i << "] * d2GdF2)" << daxpyTail << "    F[" << i << "] *= dGdF;\n";
        break;
      case Kind::Sigmoid:
        b << "    double t = Y[" << i << "]" << c.B(-p.bias) << ";\n"
          << "    if (t <= " << c.f(p.scale * kOneMinusEps) << " && t >= " << c.f(kEps) << ") {\n"
          << "      double dGdF = " << c.f(p.scale) << " / (t * (" << c.f(p.scale) << " - t));\n"
          << "      double d2GdF2 = Math.Abs(dGdF) * dGdF * (" << c.f(2.0 / p.scale) << " * t - 1.0);\n"
          << "      BLASX.dscal(" << n << ", Math.Abs(dGdF), dFdX[" << i << "]);\n"
          << "      BLASX.daxpy(" << n << ", (F[" << i << "] * d2GdF2)" << daxpyTail << "      F[" << i
          << "] *= Math.Abs(dGdF);\n"
          << "    } else {\n"
          << "      BLASX.fill(dFdX[" << i << "], Double.NaN);\n"
          << "      F[" << i << "] = Double.NaN;\n"
          << "    }\n";
        break;
      default:
        break;
    }
    b << "  }\n\n";
  }
  b << "} else if (F != null) {\n"
    << "  // just rescale AE, even in NaN cases\n";
  for (std::size_t i = 0; i < m; ++i) {
    const TP& p = t[i];
    switch (p.transformation) {
      case Kind::Lnp1:
        b << "  F[" << i << "] *= Math.Exp(Math.Abs(Y[" << i << "]));\n";
        break;
      case Kind::Expm1:
        b << "  F[" << i << "] /= Math.Abs(Y[" << i << "]) + 1.0;\n";
        break;
      case Kind::Log:
        b << "  F[" << i << "] *= Math.Abs(" << c.A(p.scale) << "Math.Exp(Y[" << i << "]));\n";
        break;
      case Kind::Exp:
        // The NaN test matters here because the branch below the floor assigns 0 and would
        // otherwise turn a missing estimate into a perfect one.
        b << "  if (!Double.IsNaN(F[" << i << "])) {\n"
          << "    double t = Y[" << i << "]" << c.B(-p.bias) << ";\n"
          << "    if (" << c.A(p.scale) << "t >= " << c.f(kEps) << ") {\n"
          << "      F[" << i << "] *= Math.Abs(1.0 / t);\n"
          << "    } else {\n"
          << "      F[" << i << "] = 0.0;\n"
          << "    }\n"
          << "  }\n\n";
        break;
      case Kind::Logit:
        b << "  if (!Double.IsNaN(F[" << i << "])) {\n"
          << "    double t = " << c.f(1.0 / p.scale) << " / (1.0 + Math.Exp(-Y[" << i << "]));\n"
          << "    F[" << i << "] *= Math.Abs(t * (1.0" << c.C(-p.scale) << "t));\n"
          << "  }\n\n";
        break;
      case Kind::Sigmoid:
        b << "  if (!Double.IsNaN(F[" << i << "])) {\n"
          << "    double t = Math.Min(" << c.f(p.scale * kOneMinusEps) << ", Math.Max(" << c.f(kEps) << ", Y[" << i
          << "]" << c.B(-p.bias) << "));\n"
          << "    F[" << i << "] *= Math.Abs(" << c.f(p.scale) << " / (t * (" << c.f(p.scale) << " - t)));\n"
          << "  }\n\n";
        break;
      default:
        break;
    }
  }
  b << "}\n\n"
    << "return true;\n";
  return b.str();
}

}  // namespace

// Writes the inner model as a nested class, then a Calc and a CalcAE that call it by name. Throws
// NotImplementedException when the inner model is not alienable. When no output is transformed,
// the inner model is exported directly under the generator's own class name.
void OutputTransformationWrapper::exportModel(AlienCodeGenerator& generator) const {
  // Distinct kinds only: ten outputs that all use Log count as one kind, and untransformed outputs
  // do not count at all.
  std::set<int> kinds;
  for (const TP& p : transformations_)
    if (transformedKind(p.transformation)) kinds.insert(static_cast<int>(p.transformation));
  const auto* alienable = dynamic_cast<const AlienableFunction*>(inner_.get());
  if (!alienable) QV_THROW(ex::NotImplementedException() << ex::ErrMessage("The model does not support export to C#."));
  if (kinds.empty()) {
    alienable->exportModel(generator);
    return;
  }
  std::string innerName;
  if (kinds.size() > 1) {
    generator.setDescription("Logarithmic and exponential transformations of outputs.");
    innerName = "Trf" + generator.className();
  } else if (*kinds.begin() % 2 == 1) {
    generator.setDescription("Exponentiation of output.");
    innerName = "Log" + generator.className();
  } else {
    generator.setDescription("Logarithmic transformation of output.");
    innerName = "Exp" + generator.className();
  }
  // The subgenerator receives the class name along with the serialized inner model. A null result
  // means that no inner class is written at this point.
  const std::vector<unsigned char> bytes = codegen::serializeModel(*inner_);
  if (AlienCodeGenerator* nested =
          generator.createSubgenerator(innerName, std::vector<char>(bytes.begin(), bytes.end())))
    alienable->exportModel(*nested);
  // The bodies built below are C# text, so any other language is refused before they are
  // generated. An export without transformed outputs has already returned and does not reach this
  // test.
  if (generator.language() != AlienCodeGenerator::kCSharp)
    QV_THROW(ex::NotImplementedException() << ex::ErrMessage("The model supports export to C# only."));

  const CSNumbers numbers{generator};
  const std::string innerCalc = codegen::standardMethodName(codegen::StandardMethod::Calc, innerName);
  codegen::generateStandardMethod(codegen::StandardMethod::Calc, generator,
                                  calcBody(transformations_, sizeX_, innerCalc, numbers));
  const auto* predicting = dynamic_cast<const SomeFunctionWithErrorPrediction*>(inner_.get());
  // Estimates are exported only if the feature is enabled and the inner model has exactly one
  // error predictor, as the body makes a single inner CalcAE call.
  if (generator.isFeatureEnabled(AlienCodeGenerator::kAccuracyEvaluation) && predicting && predicting->size() == 1) {
    const std::string innerCalcAE = codegen::standardMethodName(codegen::StandardMethod::CalcAE, innerName);
    codegen::generateStandardMethod(codegen::StandardMethod::CalcAE, generator,
                                    calcAEBody(transformations_, sizeX_, innerCalc, innerCalcAE, numbers));
  } else {
    // The class still gets its CalcAE, which reports failure to the caller instead of being
    // absent.
    codegen::generateStandardMethod(codegen::StandardMethod::CalcAE, generator, "return false;\n");
  }
}

}  // namespace model
}  // namespace k4core
}  // namespace qv
