// Source code of the response-surface design matrix: the C99 routine (values and
// gradients in either layout, categorical inputs checked against their levels first), the
// Octave function (values) and the C# class.

#include "tarn/codegen/AlienCodeGenerator.h"
#include "tarn/codegen/CCodeTemplates.h"
#include "tarn/codegen/CodeStream.h"
#include "tarn/codegen/HRFWriter.h"
#include "tarn/codegen/Literals.h"
#include "tarn/codegen/Loops.h"
#include "tarn/codegen/StandardMethods.h"
#include "tarn/hda/DesignMatrix.h"
#include "tarn/hda/HdaCodeSupport.h"
#include "toolbox/exception/Exception.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <sstream>

namespace qv {
namespace k4core {
namespace model {
namespace HDA2 {

namespace ex = ::qv::toolbox::exception;

namespace {

// C# repeats a factor for these whole exponents and raises it by Math.Pow above.
constexpr double kRepeatedFactors = 4.0;

// The C99 factor of input j with element e of a term; temporaries are declared into decls
// at the indentation, numbered from counter on.
std::string cFactor(bool categorical, int64_t j, double e, const std::string& indent, int& counter,
                    std::string& decls) {
  if (categorical) {
    if (std::isnan(e)) return "";
    return (model::codegen::classicFormat(" * ((X[%1%*incX] == %2%)? 1. : 0.)") % j % CCodeTemplates::formatDouble(e))
        .str();
  }
  if (e == 0.0) return "";
  if (e == 1.0) return (model::codegen::classicFormat(" * X[%1%*incX]") % j).str();
  if (e == 2.0) return (model::codegen::classicFormat(" * X[%1%*incX] * X[%1%*incX]") % j).str();
  const std::string name = (model::codegen::classicFormat("powTemp%1%") % counter++).str();
  decls += indent + "double " + name + " = pow(X[" + std::to_string(j) + "*incX], " + CCodeTemplates::formatDouble(e) +
           ");\n";
  return " * " + name;
}

}  // namespace

std::string DesignMatrix::writeHRF(HRFWriter& writer) const {
  const int64_t d = sizeX(), n = sizeF();
  writer.declareStandardArguments(d, n);
  writer.setFunctionDescription("response surface model");
  model::codegen::CodeStream body;
  if (writer.mode == 1) {
    const int B = writer.indexBase();
    model::codegen::CodeStream number;
    number << std::scientific << std::setprecision(17);
    const auto octaveNumber = [&](double v) {
      number.str("");
      number << v;
      return number.str();
    };
    body << "  assert(size(input,1) == " << d << ");\n";
    body << "  output=[ ";
    for (int64_t k = 0; k < n; ++k) {
      if (k > 0) body << " ...\n           ";
      std::string row;
      for (int64_t j = 0; j < d; ++j) {
        const double e = terms_(j, k);
        std::string factor;
        if (isCategorical(j)) {
          if (!std::isnan(e)) factor = "double(input(" + std::to_string(j + B) + ",:) == " + octaveNumber(e) + ")";
        } else if (e != 0.0) {
          factor = "input(" + std::to_string(j + B) + ",:)";
          if (e != 1.0) factor += ".^" + octaveNumber(e);
        }
        if (factor.empty()) continue;
        row += (row.empty() ? "" : " .* ") + factor;
      }
      body << (row.empty() ? std::string("ones(1,size(input,2))") : row) << ";";
    }
    body << "];\n";
    for (int64_t j = 0; j < d; ++j) {
      if (!isCategorical(j)) continue;
      const linalg::Vector& levels = levels_[static_cast<std::size_t>(j)];
      // A value equal to none of the levels (NaN among them) gives NaN.
      body << "  output(:,~any(repmat(input(" << j + B << ",:)," << levels.size << ",1)==repmat([";
      for (int64_t l = 0; l < levels.size; ++l) body << octaveNumber(levels[l]) << ";";
      body << "],1,size(input,2)), 1))=nan;\n";
    }
  } else if (writer.isC99()) {
    const int64_t U = std::max<int64_t>(1, CCodeTemplates::loopUnwindLimit());
    int64_t Q = 0;
    for (const linalg::Vector& v : levels_) Q = std::max(Q, v.size);
    const std::string guard = hrfOptionGuard(0);
    if (Q > U) body << "  int L, R, M;\n  double currentX;\n";
    if (writer.mode != writer.nestedWriterMode()) body << "\n" << writer.noAccuracyEstimateStub(d, n) << "\n";
    if (Q > 0) {
      body << "  \n  /* validate categorical variables */\n";
      for (int64_t j = 0; j < d; ++j) {
        if (!isCategorical(j)) continue;
        const linalg::Vector& levels = levels_[static_cast<std::size_t>(j)];
        body << "  \n";
        if (levels.size > U) {
          const std::string a = writer.declareConstant("categoricalLevels" + std::to_string(j), levels,
                                                       HRFWriter::kPooled | HRFWriter::kNoAlias, nullptr);
          body << model::codegen::classicFormat("  currentX = X[%1%*incX];\n") % j << "  for(L = 0, R = " << levels.size
               << "; (M = (L + R) / 2) > L;) {\n"
               << model::codegen::classicFormat("    (currentX < %1%[M])? (R = M) : (L = M);\n") % a << "  }\n"
               << model::codegen::classicFormat("  if(currentX != %1%[L]) {\n") % a;
        } else {
          body << "  if(";
          // The literal of the term factors, so that an exact level passes the check.
          for (int64_t l = 0; l < levels.size; ++l)
            body << (l ? " && " : "")
                 << model::codegen::classicFormat("%2% != X[%1% * incX]") % j % CCodeTemplates::formatDouble(levels[l]);
          body << ") {\n";
        }
        body << "    " << CCodeTemplates::declareOutputGradientStride("nextDF", "ldGradF", "options") << "\n"
             << "    " << CCodeTemplates::declareInputGradientStride("nextDX", "ldGradF", "options") << "\n"
             << "    aux_fillnan(" << n << ", " << d << ", F, incF, gradF, nextDF, nextDX);\n"
             << "    return;\n"
             << "  }\n";
      }
    }
    body << "  \n  if(0 != F) {\n";
    for (int64_t k = 0; k < n; ++k) {
      int counter = 0;
      std::string decls, factors;
      for (int64_t j = 0; j < d; ++j) factors += cFactor(isCategorical(j), j, terms_(j, k), "      ", counter, decls);
      if (counter == 0)
        body << "    F[" << k << " * incF] = 1." << factors << ";\n";
      else
        body << "    {\n" << decls << "      F[" << k << " * incF] = 1." << factors << ";\n    }\n";
    }
    body << "  }\n";
    body << "  \n  if(0 != gradF) {\n";
    if (Q > 0) body << "    const double NaN = doubleQNAN();    \n";
    body << "    if(" << guard << ") {\n";
    const auto derivative = [&](int64_t i, int64_t j, const std::string& target) {
      const double e = terms_(j, i);
      if (isCategorical(j))
        return "      " + target +
               (model::codegen::classicFormat(" = NaN; /* dF[%2%]/dX[%1%]  X[%1%] is a categorical variable */\n") % j %
                i)
                   .str();
      const std::string comment = (model::codegen::classicFormat("; /* dF[%2%]/dX[%1%] */\n") % j % i).str();
      if (e == 0.0) return "      " + target + " = 0." + comment;
      int counter = 0;
      std::string decls, lead;
      if (e == 1.0) {
        // The slope of a linear factor is NaN at a NaN input, as its value is.
        lead = (model::codegen::classicFormat("(X[%1%*incX] != X[%1%*incX] ? X[%1%*incX] : 1.)") % j).str();
      } else if (e == 2.0) {
        lead = (model::codegen::classicFormat("2. * X[%1%*incX]") % j).str();
      } else {
        const std::string E = writer.formatDouble(e, 0);
        decls = "        double powTemp0 = pow(X[" + std::to_string(j) + "*incX], " + E + " - 1.);\n";
        lead = E + " * powTemp0";
        counter = 1;
      }
      for (int64_t l = 0; l < d; ++l)
        if (l != j) lead += cFactor(isCategorical(l), l, terms_(l, i), "        ", counter, decls);
      if (counter == 0) return "      " + target + " = " + lead + comment;
      return "      {\n" + decls + "        " + target + " = " + lead + comment + "      }\n";
    };
    for (int64_t t = 0; t < n * d; ++t) {
      const int64_t i = t / d, j = t % d;
      body << derivative(i, j, (model::codegen::classicFormat("gradF[%2%*ldGradF + %1%]") % j % i).str());
    }
    body << "    } else {\n";
    for (int64_t t = 0; t < n * d; ++t) {
      const int64_t i = t % n, j = t / n;
      body << derivative(i, j, (model::codegen::classicFormat("gradF[%2% + %1%*ldGradF]") % j % i).str());
    }
    body << "    }\n  }\n";
  } else {
    QV_THROW(ex::NotImplementedException());
  }
  return details::finishRoutine(writer, body);
}

std::string DesignMatrix::farSumCode(CodeLanguage language, const std::function<std::string(int64_t)>& weight,
                                     const std::function<std::string(int64_t)>& input, const std::string& target,
                                     const std::string& indent) const {
  const bool octave = language == CodeLanguage::Octave, csharp = language == CodeLanguage::CSharp;
  const std::string isInfinite = csharp ? "Double.IsInfinity(farT)" : "isinf(farT)";
  const std::string infinity = csharp ? "Double.PositiveInfinity" : octave ? "Inf" : "INFINITY";
  const std::string nan = csharp ? "Double.NaN" : octave ? "NaN" : "NAN";
  const std::string yes = csharp || octave ? "true" : "1";
  const auto literal = [](double v) {
    std::string text = (model::codegen::classicFormat("%1$.17g") % v).str();
    if (text.find_first_of(".eE") == std::string::npos) text += ".0";
    return text;
  };
  // if (condition) then [else otherwise] on one line.
  const auto choice = [&](const std::string& condition, const std::string& then, const std::string& otherwise) {
    if (octave) return "if " + condition + ", " + then + (otherwise.empty() ? "" : " else " + otherwise) + " end";
    return "if (" + condition + ") { " + then + " }" + (otherwise.empty() ? "" : " else { " + otherwise + " }");
  };
  const auto pow = [&](const std::string& e) {
    return std::string(csharp ? "Math.Pow(farT, " : octave ? "realpow(farT, " : "pow(farT, ") + e + ")";
  };
  // An infinite factor raised to power, counted in farD, with its sign when the power is odd.
  const auto infinitePower = [&](int64_t power) {
    return "farD = farD + " + std::to_string(power) + ";" +
           (power % 2 == 1 ? " " + choice("farT < 0.0", "farC = -farC;", "") : std::string());
  };
  bool anyTerm = false, anyFactor = false;
  for (int64_t k = 0; k < terms_.cols; ++k)
    if (!weight(k).empty()) {
      anyTerm = true;
      anyFactor =
          anyFactor || factorStart_[static_cast<std::size_t>(k)] < factorStart_[static_cast<std::size_t>(k) + 1];
    }
  // A categorical input off its levels leaves the value NaN, as the regressors fail there.
  std::vector<std::string> offLevels;
  for (int64_t j = 0; j < terms_.rows; ++j) {
    const linalg::Vector& levels = levels_[static_cast<std::size_t>(j)];
    if (levels.size == 0) continue;
    std::string off;
    for (int64_t l = 0; l < levels.size; ++l)
      off += (l ? " && " : "") + input(j) + (octave ? " ~= " : " != ") + literal(levels[l]);
    offLevels.push_back(off);
  }
  model::codegen::CodeStream out;
  if (!anyTerm) {
    for (const std::string& off : offLevels)
      out << indent
          << (octave ? "if " + off + ", " + target + " = NaN; end"
                     : "if (" + off + ") { " + target + " = " + nan + "; }")
          << "\n";
    out << indent
        << (offLevels.empty() ? ""
            : octave          ? "if ~isnan(" + target + "), "
                              : "if (" + target + " == " + target + ") { ")
        << target << " = 0.0;"
        << (offLevels.empty() ? ""
            : octave          ? " end"
                              : " }")
        << "\n";
    return out.str();
  }
  std::string at = indent;
  if (octave) {
    out << at << "farUnknown = false;\n" << at << "farTop = -1;\n" << at << "farLead = 0.0;\n";
  } else {
    out << at << "{\n";
    at += "  ";
    out << at << (csharp ? "bool" : "int") << " farUnknown = " << (csharp ? "false" : "0") << ";\n"
        << at << "int farD, farTop = -1;\n"
        << at << "double farC, " << (anyFactor ? "farT, " : "") << "farLead = 0.0;\n";
  }
  for (const std::string& off : offLevels)
    out << at << (octave ? "if " + off + ", farUnknown = true; end" : "if (" + off + ") { farUnknown = " + yes + "; }")
        << "\n";
  const std::string accumulate =
      octave ? "if isnan(farC), farUnknown = true; elseif farC ~= 0.0, if farD > farTop, farTop = farD; farLead = "
               "farC; elseif farD == farTop, farLead = farLead + farC; end, end"
             : "if (" + std::string(csharp ? "Double.IsNaN(farC)" : "farC != farC") + ") { farUnknown = " + yes +
                   "; } else if (farC != 0.0) { if (farD > farTop) { farTop = farD; farLead = farC; } else if (farD == "
                   "farTop) { farLead = farLead + farC; } }";
  for (int64_t k = 0; k < terms_.cols; ++k) {
    const std::string w = weight(k);
    if (w.empty()) continue;
    out << at << "farC = " << w << ";\n" << at << (octave ? "if farC ~= 0.0\n" : "if (farC != 0.0) {\n");
    const std::string in = at + "  ";
    out << in << "farD = 0;\n";
    for (std::size_t a = factorStart_[static_cast<std::size_t>(k)]; a < factorStart_[static_cast<std::size_t>(k) + 1];
         ++a) {
      const Factor& factor = factors_[a];
      const double e = factor.exponent;
      out << in << "farT = " << input(factor.input) << "; ";
      if (factor.kind == Factor::Indicator) {
        const std::string other = "farT != " + literal(e);
        out << (octave ? "if isnan(farT), farC = farT; elseif " + other + ", farC = 0.0; end"
                       : "if (" + std::string(csharp ? "Double.IsNaN(farT)" : "farT != farT") +
                             ") { farC = farT; } else if (" + other + ") { farC = 0.0; }")
            << "\n";
        continue;
      }
      const bool whole = factor.kind != Factor::Power || (e > 0.0 && std::floor(e) == e && e <= 1024.0);
      if (whole) {
        const int64_t power = factor.kind == Factor::Value ? 1 : factor.kind == Factor::Square ? 2 : int64_t(e);
        const std::string finite = power == 1 ? "farT" : power == 2 ? "(farT * farT)" : pow(literal(e));
        out << choice(isInfinite, infinitePower(power), "farC = farC * " + finite + ";") << "\n";
        continue;
      }
      // Any other power: pow's value, an infinite one as a single infinite factor (a
      // negative input gives NaN, as pow does).
      if (octave)
        out << choice("farT < 0.0", "farT = NaN;", "farT = " + pow(literal(e)) + ";") << "\n";
      else
        out << "farT = " << pow(literal(e)) << ";\n";
      out << in << choice(isInfinite, infinitePower(1), "farC = farC * farT;") << "\n";
    }
    out << in << accumulate << "\n" << at << (octave ? "end\n" : "}\n");
  }
  const std::string leading = "farTop > 0 && farLead ";
  if (octave)
    out << at << "if farUnknown\n"
        << at << "  " << target << " = NaN;\n"
        << at << "elseif farTop > 0\n"
        << at << "  " << target << " = sign(farLead) * Inf;\n"
        << at << "  " << choice("farLead == 0.0", target + " = 0.0;", "") << "\n"
        << at << "else\n"
        << at << "  " << target << " = farLead;\n"
        << at << "end\n";
  else
    out << at << target << " = farUnknown ? " << nan << " : (" << leading << "> 0.0) ? " << infinity << " : ("
        << leading << "< 0.0) ? -" << infinity << " : (farTop > 0) ? 0.0 : farLead;\n";
  if (!octave) out << indent << "}\n";
  return out.str();
}

void DesignMatrix::exportModel(AlienCodeGenerator& generator) const {
  details::beginCSharpClass(generator, "Response surface regressors");
  const int64_t d = sizeX(), n = sizeF();
  // The expression of term k, differentiated by input s when s is an input.
  const auto expression = [&](int64_t k, int64_t s) {
    if (s >= 0 && isCategorical(s)) return std::string("Double.NaN");
    double c = 1.0;
    std::string factors;
    for (int64_t l = 0; l < d; ++l) {
      double e = terms_(l, k);
      if (l == s) {
        c = e;
        e -= 1.0;
        // The slope of a linear factor is NaN at a NaN input, as its value is.
        if (e == 0.0) factors += " * (Double.IsNaN(X[" + std::to_string(l) + "]) ? Double.NaN : 1.0)";
      }
      if (isCategorical(l)) {
        if (std::isfinite(e))
          factors +=
              " * " +
              (model::codegen::classicFormat("((X[%1%] == %2%) ? 1.0 : 0.0)") % l % generator.formatDouble(e)).str();
      } else if (e != 0.0) {
        if (e >= 1.0 && e <= kRepeatedFactors && std::floor(e) == e) {
          for (int r = 0; r < static_cast<int>(e); ++r) factors += " * X[" + std::to_string(l) + "]";
        } else {
          factors +=
              " * " + (model::codegen::classicFormat("Math.Pow(X[%1%], %2%)") % l % generator.formatDouble(e)).str();
        }
      }
    }
    if (c == 1.0) return factors.empty() ? generator.formatDouble(1.0) : factors.substr(3);
    return generator.formatDouble(c) + factors;
  };
  model::codegen::CodeStream body;
  bool anyCategorical = false, allCategorical = true;
  for (int64_t i = 0; i < d; ++i) {
    if (!isCategorical(i)) {
      allCategorical = false;
      continue;
    }
    anyCategorical = true;
    body << generator.declare("categoricalLevelsX" + std::to_string(i), levels_[static_cast<std::size_t>(i)],
                              AlienCodeGenerator::Member, "", "");
  }
  if (anyCategorical) {
    body << "// Check categorical variables values\n";
    bool firstCheck = true;
    for (int64_t i = 0; i < d; ++i) {
      if (!isCategorical(i)) continue;
      body << (firstCheck ? "if ( " : "\n  || ") << "BLASX.BinarySearch(X[" << i << "], categoricalLevelsX" << i
           << ") < 0";
      firstCheck = false;
    }
    body << ") {\n  return false;\n}\n\n";
  }
  body << "if (F != null) {\n";
  for (int64_t k = 0; k < n; ++k) body << "  F[" << k << "] = " << expression(k, -1) << ";\n";
  body << "}\n\nif (dFdX != null) {\n";
  if (allCategorical) {
    body << "  BLASX.initialize(" << d << ", dFdX, Double.NaN);\n";
  } else {
    body << "  BLASX.initialize(" << d << ", dFdX, 0.0);\n";
    for (int64_t i = 0; i < d; ++i)
      if (isCategorical(i)) body << "  BLASX.fill_col(dFdX, " << i << ", Double.NaN);\n";
    body << "\n";
    for (int64_t k = 0; k < n; ++k)
      for (int64_t j = 0; j < d; ++j)
        if (!isCategorical(j) && terms_(j, k) != 0.0)
          body << "  dFdX[" << k << "][" << j << "] = " << expression(k, j) << ";\n";
  }
  body << "}\n\nreturn true;\n";
  details::finishCSharpClass(generator, body.str());
}

}  // namespace HDA2
}  // namespace model
}  // namespace k4core
}  // namespace qv
