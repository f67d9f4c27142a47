// The additive covariance written as generated code: C99 and Octave routines and a C#
// method. The shortcut forms write closed expressions; the general form writes the power
// sums of the terms and Newton's identities.

#include "tarn/codegen/AlienCodeGenerator.h"
#include "tarn/codegen/CCodeTemplates.h"
#include "tarn/codegen/CodeStream.h"
#include "tarn/codegen/LinearTransforms.h"
#include "tarn/gp/CovarianceAdditiveCalculator.h"
#include "tarn/gp/CovarianceCodeSupport.h"

#include <limits>
#include <sstream>

namespace qv {
namespace k4core {
namespace model {
namespace GP {

namespace {

using details::fillTemplate;
using Pass = std::function<void(const std::string&, const std::string&)>;

// The alternating sum of Newton's identities for order k: "(e[k-1]*p[0] - e[k-2]*p[1] ...)".
std::string newtonSum(int64_t k, const std::string& e, const std::string& p, const std::string& open,
                      const std::string& close) {
  // The caller appends the division by k. Order 3 gives "(e[2]*p[0] - e[1]*p[1] + e[0]*p[2])": the
  // two subscripts of a product add up to k - 1, so p[i] has to hold the power sum of order i + 1,
  // and e[0] to e[k-1] must be assigned before the written line runs. k starts at 1.
  model::codegen::CodeStream s;
  s << "(" << e << open << k - 1 << close << "*" << p << open << 0 << close;
  for (int64_t i = 2; i <= k; ++i)
    s << (i % 2 == 0 ? " - " : " + ") << e << open << k - i << close << "*" << p << open << i - 1 << close;
  s << ")";
  return s.str();
}

}  // namespace

// Mode 1 writes an Octave routine that computes values only and returns early; otherwise a C
// routine with value and gradient is written. Either way the statements are collected in body and
// handed to the writer just before finishFunction.
std::string CovarianceAdditiveCalculator::writeHRF(HRFWriter& writer) const {
  details::requireKnownMode(writer);
  const int64_t n = inputwiseParameters.size;
  details::requireInputs(n);
  const int64_t m = interactionCardinalities.size;
  // The constructor keeps the cardinalities in ascending order, so the last one is the highest
  // order needed, and no power sum or polynomial beyond it is written. For the list [1,3] over ten
  // inputs D is 3.
  const int64_t D = interactionCardinalities[m - 1];
  details::declarePointArguments(writer, n);
  writer.setFunctionDescription(description());
  writer.declareConstant("scale", scale, 0, nullptr);
  writer.declareConstant("magnitude", magnitude, 0, nullptr);
  const std::string powerText = writer.formatDouble(power, 0);
  model::codegen::CodeStream body;
  details::setBodyFormat(body);

  if (writer.mode == 1) {
    details::declareOctaveOutput(writer);
    // Points are the columns of X and Y and inputs are their rows, so the row counts must agree
    // while nx and ny may differ. The result is an nx by ny matrix.
    body << "  assert(size(X,1) == size(Y,1))\n\n  nx = size(X,2);\n  ny = size(Y,2);\n  \n";
    const std::string P = power == 1.0 ? "" : ".^" + powerText;
    // j counts from 1 here. X(j,:)' is a column repeated ny times and Y(j,:) a row repeated nx
    // times, so entry (a, b) of z compares input j of column a of X with that of column b of Y.
    const auto zLine = [&](int64_t j) {
      return fillTemplate("  z = exp(-scale(%1%) * abs(repmat(X(%1%,:)',1,ny)-repmat(Y(%1%,:),nx,1))%2%);\n",
                          std::to_string(j), P);
    };
    if (form != General) {
      if (form != ProductOnly) body << "  e0 = zeros(nx, ny);\n";
      if (form != SumOnly) body << "  en = ones(nx, ny);\n";
      for (int64_t j = 1; j <= n; ++j) {
        // z is overwritten for each input, so its share of the sum and the product has to be taken
        // before the next input's line.
        body << "  \n" << zLine(j);
        if (form != ProductOnly) body << "  e0 = e0 + z;\n";
        if (form != SumOnly) body << "  en = en .* z;\n";
      }
      body << "  \n";
      if (form == SumOnly) body << "  covarianceValue = magnitude(1)*e0;\n";
      if (form == ProductOnly) body << "  covarianceValue = magnitude(1)*en;\n";
      if (form == SumAndProduct) body << "  covarianceValue = magnitude(1)*e0 + magnitude(2)*en;\n";
    } else {
      // Octave subscripts start at 1, so the polynomial of order c sits in slice c + 1 and needs D
      // + 1 slices, while the power sum of order k sits in slice k. Because of that shift
      // newtonSum, with its zero-based subscripts, can't write these lines.
      body << "  p = zeros(nx, ny," << D << ");\n  e = zeros(nx, ny," << D + 1 << ");\n";
      for (int64_t j = 1; j <= n; ++j) {
        body << "  \n"
             << zLine(j) << "  z_pow_k = z;           "
             << "  p(:,:,1) = p(:,:,1) + z_pow_k;\n";
        for (int64_t k = 2; k <= D; ++k)
          body << "  z_pow_k = z_pow_k .* z;"
               << fillTemplate("  p(:,:,%1%) = p(:,:,%1%) + z_pow_k;\n", std::to_string(k));
      }
      body << "  \n  e(:,:,1) = 1.;\n";
      for (int64_t k = 1; k <= D; ++k) {
        // Order 2 comes out as (e(:,:,2) .* p(:,:,1) - e(:,:,1) .* p(:,:,2)) / 2. The orders must
        // rise, since each one reads the slices of the lower ones.
        body << "  e(:,:," << k + 1 << ") = (e(:,:," << k << ") .* p(:,:,1)";
        for (int64_t i = 2; i <= k; ++i)
          body << (i % 2 == 0 ? " - " : " + ") << "e(:,:," << k - i + 1 << ") .* p(:,:," << i << ")";
        body << ") / " << k << ";\n";
      }
      body << "  \n  covarianceValue = magnitude(1)*e(:,:," << interactionCardinalities[0] + 1 << ")";
      for (int64_t l = 1; l < m; ++l)
        body << " + magnitude(" << l + 1 << ")*e(:,:," << interactionCardinalities[l] + 1 << ")";
      body << ";\n";
    }
    writer.setFunctionBody(body.str());
    return writer.finishFunction();
  }

  details::declareCOutputs(writer, n);
  const CCodeTemplates::LoopUnwindMode automatic;
  // The index reaches a pass as text, so passes must build their subscripts from that argument and
  // not write the letter j themselves; an unwound loop has no such variable.
  const auto loopJ = [&](const std::string& indentation, const Pass& pass) {
    CCodeTemplates::IncrementalLoop l("j", 0, n, 1, automatic);
    details::writeLoop(body, l, indentation, pass);
  };
  // A loop variable is declared only if its loop is really written as a loop. These probes must
  // keep the same bounds and mode as the loops below, or declaration and use would disagree.
  const bool writtenJ = !CCodeTemplates::IncrementalLoop("j", 0, n, 1, automatic).unwound();
  const bool writtenK = !CCodeTemplates::IncrementalLoop("k", 0, D, 1, automatic).unwound();
  // The gradient's coefficient -p and exponent p - 1, in the writer's number format as p
  // is in the terms.
  const std::string slopeFactor = writer.formatDouble(-power, 0);
  const std::string slopeExponent = writer.formatDouble(power - 1.0, 0);

  body << "  double delta[" << n << "];\n  double z[" << n << "];\n";
  if (writtenJ) body << "  int j;\n";
  if (form == General && writtenK) body << "  int k;\n";
  if (form != General) {
    if (form != ProductOnly) body << "  double e0 = 0.;\n";
    if (form != SumOnly) body << "  double en = 1.;\n";
  } else {
    // p is filled with += and therefore starts at zero. e has one entry more because it also holds
    // order 0; it starts as NaN, so an entry read before its assignment would spoil the result
    // visibly.
    body << "  double zj_pow_k;\n"
         << details::declareDoubleArray("  ", "p", D, 0.0)
         << details::declareDoubleArray("  ", "e", D + 1, std::numeric_limits<double>::quiet_NaN());
  }
  std::string term;
  if (power == 1.0) {
    term = "-scale[%1%] * fabs(delta[%1%])";
  } else if (power == 2.0) {
    term = "-scale[%1%] * delta[%1%] * delta[%1%]";
  } else {
    term = "-scale[%1%] * pow(fabs(delta[%1%]), " + powerText + ")";
  }
  // For the product alone z keeps the exponent t_j instead of exp(t_j), because the product of the
  // terms is the exp of the summed exponents. One exp replaces n of them, but nothing written for
  // this form may read z[j] as a term.
  if (form != ProductOnly) term = "exp(" + term + ")";
  body << "\n";
  loopJ("  ", [&](const std::string& prefix, const std::string& j) {
    body << "\n"
         << prefix << fillTemplate("delta[%1%] = X[%1%*incX] - Y[%1%*incY];\n", j) << prefix << "z[" << j
         << "] = " << fillTemplate(term, j) << ";\n";
    if (form != General) return;
    // The running power restarts at 1 for each input; otherwise powers of the previous input would
    // carry over into the sums.
    body << "\n" << prefix << "zj_pow_k = 1.;\n";
    CCodeTemplates::IncrementalLoop lk("k", 0, D, 1, automatic);
    details::writeLoop(body, lk, prefix, [&](const std::string& inner, const std::string& k) {
      // The written assignments group from the right: zj_pow_k is multiplied first, then its new
      // value is added. For z[j] = 0.5 the passes k = 0, 1, 2 add 0.5, 0.25 and 0.125, so p[k]
      // sums the powers k + 1.
      body << inner << "p[" << k << "] += zj_pow_k *= z[" << j << "];\n";
    });
  });
  body << "\n";

  if (form != General) {
    const auto joined = [&](const char* separator) {
      std::string s = "z[0]";
      // The inner parentheses build a std::string first; separator and the literal are both plain
      // character pointers and can't be added.
      for (int64_t i = 1; i < n; ++i) s += separator + ("z[" + std::to_string(i) + "]");
      return s;
    };
    if (form == ProductOnly) {
      body << "  en = exp(" << joined(" + ") << ");\n";
    } else {
      body << "  e0 = " << joined(" + ") << ";\n";
      if (form == SumAndProduct) body << "  en = " << joined(" * ") << ";\n";
    }
    // The gradient is the chain rule in two parts: slope is dt_j/dx_j and factor is dK/dt_j. A
    // null covarianceDerivative asks for the value alone.
    body << "\n  if(0 != covarianceDerivative) {\n";
    std::string slope;
    if (power == 2.0) {
      slope = "-2. * scale[%1%] * delta[%1%]";
    } else if (power == 1.0) {
      // copysign(1., 0.) is 1, so an equal component needs the explicit test to get slope 0.
      slope = "-scale[%1%] * ((0. == delta[%1%]) ? 0. : copysign(1., delta[%1%]))";
    } else {
      slope = slopeFactor + " * scale[%1%] * copysign(pow(fabs(delta[%1%]), " + slopeExponent + "), delta[%1%])";
    }
    // Changing t_j changes the sum at the rate z_j and the product at the rate en, since the
    // product is exp(t_1 + ... + t_n). The product form must use en here because its z holds
    // exponents.
    const std::string factor = form == SumOnly       ? "magnitude[0] * z[%1%]"
                               : form == ProductOnly ? "magnitude[0] * en"
                                                     : "(magnitude[0] * z[%1%] + magnitude[1] * en)";
    loopJ("    ", [&](const std::string& prefix, const std::string& j) {
      body << prefix << "covarianceDerivative[" << j << "*incCovarianceDerivative] = " << fillTemplate(slope, j)
           << " * " << fillTemplate(factor, j) << ";\n";
    });
    body << "  }\n\n  return "
         << (form == SumOnly       ? "magnitude[0] * e0"
             : form == ProductOnly ? "magnitude[0] * en"
                                   : "magnitude[0] * e0 + magnitude[1] * en")
         << ";\n";
    writer.setFunctionBody(body.str());
    return writer.finishFunction();
  }

  body << "  e[0] = 1.;\n";
  // Each line reads only entries assigned above it, so k must rise. For D = 2 the text is e[1] =
  // (e[0]*p[0]) / 1 and e[2] = (e[1]*p[0] - e[0]*p[1]) / 2.
  for (int64_t k = 1; k <= D; ++k)
    body << "  e[" << k << "] = " << newtonSum(k, "e", "p", "[", "]") << " / " << k << ";\n";
  body << "\n  if(0 != covarianceDerivative) {\n    double dKdZ_j;\n"
       << details::declareDoubleArray("    ", "dE", D, std::numeric_limits<double>::quiet_NaN())
       << details::declareDoubleArray("    ", "dP", D - 1, std::numeric_limits<double>::quiet_NaN());
  // The derivative of e_c by z_j is e_(c-1) of the other terms. dP is the power sums with input j
  // taken out, and Newton's identities over dP give dE. With three terms, c = 2 and j = 0: dE[1] =
  // dP[0] = p[0] - z[0] = z[1] + z[2].
  loopJ("    ", [&](const std::string& prefix, const std::string& j) {
    body << "\n" << prefix << "zj_pow_k = 1.;\n" << prefix << "dE[0] = 1.;\n";
    for (int64_t k = 1; k <= D - 1; ++k) {
      // The update inside the parentheses turns zj_pow_k into the k-th power of z[j], so these
      // lines can't be reordered or dropped singly. dP[k-1] must precede the dE[k] that reads it.
      body << prefix << "dP[" << k - 1 << "] = p[" << k - 1 << "] - (zj_pow_k *= z[" << j << "]);\n";
      body << prefix << "dE[" << k << "] = " << newtonSum(k, "dE", "dP", "[", "]") << " / " << k << ";\n";
    }
    // Cardinality c reads dE[c-1], which is why dE stops at order D - 1 and dP needs only D - 1
    // entries.
    body << prefix << "dKdZ_j = magnitude[0] * dE[" << interactionCardinalities[0] - 1 << "]";
    for (int64_t l = 1; l < m; ++l) body << " + magnitude[" << l << "] * dE[" << interactionCardinalities[l] - 1 << "]";
    body << ";\n" << prefix;
    if (power == 2.0) {
      body << fillTemplate(
          "covarianceDerivative[%1%*incCovarianceDerivative] = -2. * scale[%1%] * delta[%1%] * z[%1%] * dKdZ_j;\n", j);
    } else if (power == 1.0) {
      body << fillTemplate(
          "covarianceDerivative[%1%*incCovarianceDerivative] = -scale[%1%] * ((0. == delta[%1%]) ? 0. "
          ": copysign(1., delta[%1%])) * z[%1%] * dKdZ_j;\n",
          j);
    } else {
      body << fillTemplate("covarianceDerivative[%1%*incCovarianceDerivative] = " + slopeFactor +
                               " * scale[%1%] * copysign(pow(fabs(delta[%1%]), " + slopeExponent +
                               "), delta[%1%]) *  z[%1%] * dKdZ_j;\n",
                           j);
    }
  });
  body << "  }\n\n    return magnitude[0] * e[" << interactionCardinalities[0] << "]";
  for (int64_t l = 1; l < m; ++l) body << " + magnitude[" << l << "] * e[" << interactionCardinalities[l] << "]";
  body << ";\n";
  writer.setFunctionBody(body.str());
  return writer.finishFunction();
}

// Follows the same formulas as the C branch of writeHRF, so a change to a term, a slope or the
// recurrence belongs in both. The shortcut and the general branch each have to declare covXY,
// because the return statement at the end is shared.
std::string CovarianceAdditiveCalculator::exportModel(AlienCodeGenerator& generator,
                                                      const std::string& functionName) const {
  requireCSharp(generator);
  const int64_t n = inputwiseParameters.size;
  details::requireInputs(n);
  const int64_t m = interactionCardinalities.size;
  const int64_t D = interactionCardinalities[m - 1];
  const auto lit = [&](double v) { return generator.formatDouble(v); };
  generator.setDescription(description());
  model::codegen::CodeStream body;
  // Scale and Magnitude become members, while DeltaXY and Z are written into the method body.
  // DeltaXY has to come before Z, whose initializer reads it.
  body << generator.declare("Scale", scale, AlienCodeGenerator::Member, "Inputwise variance", "");
  body << generator.declare("Magnitude", magnitude, AlienCodeGenerator::Member, "Normalized magnitudes of interactions",
                            "");
  body << codegen::arrayInitializer("double[] DeltaXY = ", ";\n", n, [](int64_t i) {
    return "X[" + std::to_string(i) + "] - Y[" + std::to_string(i) + "]";
  });
  std::string term;
  if (power == 1.0) {
    term = "-Scale[%1%] * Math.Abs(DeltaXY[%1%])";
  } else if (power == 2.0) {
    term = "-Scale[%1%] * DeltaXY[%1%] * DeltaXY[%1%]";
  } else {
    term = "-Scale[%1%] * Math.Pow(Math.Abs(DeltaXY[%1%]), " + lit(power) + ")";
  }
  // As in the C code, Z holds bare exponents in the product form, and Math.Exp is applied once to
  // their sum.
  if (form != ProductOnly) term = "Math.Exp(" + term + ")";
  body << codegen::arrayInitializer("double[] Z = ", ";\n", n,
                                    [&](int64_t i) { return fillTemplate(term, std::to_string(i)); });
  const auto loopJ = [&](const std::string& indentation, const Pass& pass) {
    codegen::CSIncrementalLoop l("j", 0, n, 1, codegen::LoopUnwind::Auto);
    details::writeLoop(body, l, indentation, pass);
  };
  std::string slope;
  if (power == 2.0) {
    slope = "-2.0 * Scale[%1%] * DeltaXY[%1%]";
  } else if (power == 1.0) {
    // Math.Sign returns 0 for 0, so an equal component gets slope 0 without the separate test that
    // copysign needs in C.
    slope = "-Scale[%1%] * Math.Sign(DeltaXY[%1%])";
  } else {
    slope = lit(-power) + " * Scale[%1%] * Math.Pow(Math.Abs(DeltaXY[%1%]), " + lit(power - 1.0) +
            ") * Math.Sign(DeltaXY[%1%])";
  }

  if (form != General) {
    const auto joined = [&](const char* separator) {
      std::string s = "Z[0]";
      for (int64_t i = 1; i < n; ++i) s += separator + ("Z[" + std::to_string(i) + "]");
      return s;
    };
    // The combined form keeps its sum and product in variables because the gradient needs En again
    // under its own magnitude.
    if (form == SumAndProduct)
      body << "double E0 = " << joined(" + ") << ";\n"
           << "double En = " << joined(" * ") << ";\n";
    body << "\n";
    if (form == SumOnly) body << "double covXY = Magnitude[0] * (" << joined(" + ") << ");\n";
    if (form == ProductOnly) body << "double covXY = Magnitude[0] * Math.Exp(" << joined(" + ") << ");\n";
    if (form == SumAndProduct) body << "double covXY = Magnitude[0] * E0 + Magnitude[1] * En;\n";
    body << "\nif (dCovXYdX != null) {\n";
    // In the product form covXY is Magnitude[0] times the product, which already equals dK/dt_j
    // and can be reused as it is.
    const std::string factor = form == SumOnly       ? "Magnitude[0] * Z[%1%]"
                               : form == ProductOnly ? "covXY"
                                                     : "(Magnitude[0] * Z[%1%] + Magnitude[1] * En)";
    loopJ("  ", [&](const std::string& prefix, const std::string& j) {
      body << prefix << "dCovXYdX[" << j << "] = " << fillTemplate(slope, j) << " * " << fillTemplate(factor, j)
           << ";\n";
    });
    body << "}\n";
  } else {
    body << generator.declare("P", linalg::Vector(D, 0.0), AlienCodeGenerator::Local, "", "");
    body << "double[] E = new double[" << D + 1 << "];\ndouble Zj_pow_k;\n";
    loopJ("", [&](const std::string& prefix, const std::string& j) {
      // The first power is Z[j] itself, so the inner loop starts at k = 1 and multiplies before it
      // adds. P[k] still sums the powers k + 1, and for D = 1 the inner loop has no passes.
      body << "\n" << prefix << "Zj_pow_k = Z[" << j << "];\n" << prefix << "P[0] += Zj_pow_k;\n";
      codegen::CSIncrementalLoop lk("k", 1, D, 1, codegen::LoopUnwind::Auto);
      details::writeLoop(body, lk, prefix, [&](const std::string& inner, const std::string& k) {
        body << inner << "Zj_pow_k *= Z[" << j << "];\n" << inner << "P[" << k << "] += Zj_pow_k;\n";
      });
    });
    body << "\nE[0] = 1.0;\n";
    for (int64_t i = 1; i <= D; ++i) {
      body << "E[" << i << "] = " << newtonSum(i, "E", "P", "[", "]");
      // Order 1 needs no division; for the others the divisor is passed through the generator's
      // double format.
      if (i > 1) body << " / " << lit(static_cast<double>(i));
      body << ";\n";
    }
    body << "\ndouble covXY = Magnitude[0] * E[" << interactionCardinalities[0] << "]";
    for (int64_t l = 1; l < m; ++l) body << " + Magnitude[" << l << "] * E[" << interactionCardinalities[l] << "]";
    body << ";\n\nif (dCovXYdX != null) {\n  double dKdZ_j;\n  double[] dE = new double[" << D
         << "];\n  double[] dP = new double[" << D - 1 << "];\n";
    loopJ("  ", [&](const std::string& prefix, const std::string& j) {
      body << "\n" << prefix << "dE[0] = 1.0;\n";
      // With D = 1 dP has length 0 and only dE[0] is read, so this step must not be written. Order
      // 1 stands apart because it starts the running power and has no division; the loop goes on
      // from order 2.
      if (D > 1)
        body << prefix << "Zj_pow_k = Z[" << j << "];\n"
             << prefix << "dP[0] = P[0] - Zj_pow_k;\n"
             << prefix << "dE[1] = dE[0]*dP[0];\n";
      for (int64_t i = 2; i <= D - 1; ++i) {
        body << prefix << "Zj_pow_k *= Z[" << j << "];\n"
             << prefix << "dP[" << i - 1 << "] = P[" << i - 1 << "] - Zj_pow_k;\n"
             << prefix << "dE[" << i << "] = " << newtonSum(i, "dE", "dP", "[", "]") << " / "
             << lit(static_cast<double>(i)) << ";\n";
      }
      body << prefix << "dKdZ_j = Magnitude[0] * dE[" << interactionCardinalities[0] - 1 << "]";
      for (int64_t l = 1; l < m; ++l)
        body << " + Magnitude[" << l << "] * dE[" << interactionCardinalities[l] - 1 << "]";
      // Here Z[j] is the term itself, so slope times Z[j] is dz_j/dx_j, and dKdZ_j completes the
      // chain rule.
      body << ";\n"
           << prefix << "dCovXYdX[" << j << "] = " << fillTemplate(slope, j) << " * Z[" << j << "] * dKdZ_j;\n";
    });
    body << "}\n";
  }
  body << "\nreturn covXY;\n";
  return defineCSharpMethod(generator, functionName, body.str());
}

}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
