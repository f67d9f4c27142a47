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
  // In a categorical row the entry is a level, not an exponent, and NaN means that the input does
  // not enter. The indicator is an exact comparison, which relies on the validity check writing
  // its levels through the same formatDouble.
  if (categorical) {
    if (std::isnan(e)) return "";
    return (model::codegen::classicFormat(" * ((X[%1%*incX] == %2%)? 1. : 0.)") % j % CCodeTemplates::formatDouble(e))
        .str();
  }
  // Each factor that is written starts with " * ", so callers can append it directly to "1." or to
  // the lead of a derivative. An exponent of 0 adds no text.
  if (e == 0.0) return "";
  if (e == 1.0) return (model::codegen::classicFormat(" * X[%1%*incX]") % j).str();
  if (e == 2.0) return (model::codegen::classicFormat(" * X[%1%*incX] * X[%1%*incX]") % j).str();
  // The counter has two uses: it keeps the temporaries of one term distinct, and a value above 0
  // tells the caller that decls holds declarations and the statement needs a block. Exponents 3 on
  // input 0 and 0.5 on input 2 give powTemp0 and powTemp1.
  const std::string name = (model::codegen::classicFormat("powTemp%1%") % counter++).str();
  decls += indent + "double " + name + " = pow(X[" + std::to_string(j) + "*incX], " + CCodeTemplates::formatDouble(e) +
           ");\n";
  return " * " + name;
}

// Whether a continuous input j has exponent 1 in some term.
bool linearInSomeTerm(const linalg::Matrix& terms, bool categorical, int64_t j) {
  // A categorical row may hold 1.0 as a level, which must not be read as an exponent of 1.
  if (categorical) return false;
  for (int64_t k = 0; k < terms.cols; ++k)
    if (terms(j, k) == 1.0) return true;
  return false;
}

}  // namespace

// Collects the routine's statements in body and hands them to finishRoutine. Mode 1 gets the
// Octave text with values alone, C99 gets values and gradients, and any other mode raises
// NotImplementedException.
std::string DesignMatrix::writeHRF(HRFWriter& writer) const {
  const int64_t d = sizeX(), n = sizeF();
  const auto entersLinearly = [&](int64_t j) { return linearInSomeTerm(terms_, isCategorical(j), j); };
  writer.declareStandardArguments(d, n);
  writer.setFunctionDescription("response surface model");
  model::codegen::CodeStream body;
  if (writer.mode == 1) {
    const int B = writer.indexBase();
    model::codegen::CodeStream number;
    // Scientific format with 17 digits after the point gives 18 significant digits, enough for a
    // double to read back as the same value. A level therefore still matches in the exact
    // comparisons below.
    number << std::scientific << std::setprecision(17);
    const auto octaveNumber = [&](double v) {
      // Empties the text of the shared stream but keeps its format settings, so each number starts
      // afresh.
      number.str("");
      number << v;
      return number.str();
    };
    // In the Octave function a point is a column of input. Each term becomes one row of output,
    // built from elementwise products over all the points at once.
    body << "  assert(size(input,1) == " << d << ");\n";
    body << "  output=[ ";
    for (int64_t k = 0; k < n; ++k) {
      if (k > 0) body << " ...\n           ";
      std::string row;
      for (int64_t j = 0; j < d; ++j) {
        const double e = terms_(j, k);
        std::string factor;
        if (isCategorical(j)) {
          // The comparison yields a logical row, and double turns it into zeros and ones. A NaN
          // entry leaves factor empty, and the input is skipped for this term.
          if (!std::isnan(e)) factor = "double(input(" + std::to_string(j + B) + ",:) == " + octaveNumber(e) + ")";
        } else if (e != 0.0) {
          factor = "input(" + std::to_string(j + B) + ",:)";
          if (e != 1.0) factor += ".^" + octaveNumber(e);
        }
        if (factor.empty()) continue;
        row += (row.empty() ? "" : " .* ") + factor;
      }
      // A term without factors still needs one entry per point, because the rows of the bracketed
      // matrix must have equal width.
      body << (row.empty() ? std::string("ones(1,size(input,2))") : row) << ";";
    }
    body << "];\n";
    for (int64_t j = 0; j < d; ++j) {
      if (!isCategorical(j)) continue;
      const linalg::Vector& levels = levels_[static_cast<std::size_t>(j)];
      // A value equal to none of the levels (NaN among them) gives NaN.
      body << "  output(:,~any(repmat(input(" << j + B << ",:)," << levels.size << ",1)==repmat([";
      // The levels form a column that is repeated across the points and compared with the input
      // repeated down the levels. For levels 1 and 2 and points 1 and 3 the comparison is [1 0; 0
      // 0], any along the first dimension gives [1 0], and so the whole second output column
      // becomes NaN.
      for (int64_t l = 0; l < levels.size; ++l) body << octaveNumber(levels[l]) << ";";
      body << "],1,size(input,2)), 1))=nan;\n";
    }
  } else if (writer.isC99()) {
    // Up to U levels are checked by a chain of comparisons, longer lists by bisection. Q is the
    // length of the longest list, 0 without categorical inputs.
    const int64_t U = std::max<int64_t>(1, CCodeTemplates::loopUnwindLimit());
    int64_t Q = 0;
    for (const linalg::Vector& v : levels_) Q = std::max(Q, v.size);
    const std::string guard = hrfOptionGuard(0);
    // The bisection variables are declared only when some list is longer than U, the same test
    // that selects the bisection for an input below.
    if (Q > U) body << "  int L, R, M;\n  double currentX;\n";
    if (writer.mode != writer.nestedWriterMode()) body << "\n" << writer.noAccuracyEstimateStub(d, n) << "\n";
    // The checks come before any output, so a value off its levels leaves the routine before the
    // indicators could quietly turn it into zeros.
    if (Q > 0) {
      body << "  \n  /* validate categorical variables */\n";
      for (int64_t j = 0; j < d; ++j) {
        if (!isCategorical(j)) continue;
        const linalg::Vector& levels = levels_[static_cast<std::size_t>(j)];
        body << "  \n";
        // The bisection needs ascending levels and ends when R is L + 1. With levels 1, 2, 3, 5
        // and the value 3, M = 2 moves L to 2, M = 3 moves R to 3, and then M equals L and the
        // loop stops at level 3. A value below the first level stops at L = 0, and a NaN drifts to
        // the last level because its comparison is false; the inequality test after the loop
        // rejects both.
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
        // The two strides are declared inside the rejecting branch, so the same names can be
        // declared again for the next categorical input.
        body << "    " << CCodeTemplates::declareOutputGradientStride("nextDF", "ldGradF", "options") << "\n"
             << "    " << CCodeTemplates::declareInputGradientStride("nextDX", "ldGradF", "options") << "\n"
             << "    aux_fillnan(" << n << ", " << d << ", F, incF, gradF, nextDF, nextDX);\n"
             << "    return;\n"
             << "  }\n";
      }
    }
    body << "  \n  if(0 != F) {\n";
    for (int64_t k = 0; k < n; ++k) {
      // The counter restarts with each term, so powTemp0 is declared again and again. That is why
      // a term with temporaries gets braces of its own, while x0^2*x3 as term 0 is the single
      // statement F[0 * incF] = 1. * X[0*incX] * X[0*incX] * X[3*incX].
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
    // The NaN constant is used by the derivatives by categorical inputs alone, so it is declared
    // only when there is such an input.
    if (Q > 0) body << "    const double NaN = doubleQNAN();    \n";
    // The slope of a linear factor: NaN at a NaN input, as its value is.
    for (int64_t j = 0; j < d; ++j)
      if (entersLinearly(j))
        body << model::codegen::classicFormat(
                    "    const double slope%1% = X[%1%*incX] != X[%1%*incX] ? X[%1%*incX] : 1.;\n") %
                    j;
    // The guard chooses the gradient layout at run time. The first branch keeps the derivatives of
    // one term together at i * ldGradF + j, the second those by one input at i + j * ldGradF.
    body << "    if(" << guard << ") {\n";
    // Writes the statement for the derivative of term i by input j into target. The factor of
    // input j is replaced by its derivative in lead, and the factors of the other inputs are
    // appended unchanged.
    const auto derivative = [&](int64_t i, int64_t j, const std::string& target) {
      const double e = terms_(j, i);
      if (isCategorical(j))
        return "      " + target +
               (model::codegen::classicFormat(" = NaN; /* dF[%2%]/dX[%1%]  X[%1%] is a categorical variable */\n") % j %
                i)
                   .str();
      const std::string comment = (model::codegen::classicFormat("; /* dF[%2%]/dX[%1%] */\n") % j % i).str();
      // A term without this input has the derivative 0 whatever the other inputs hold, so their
      // factors are not written.
      if (e == 0.0) return "      " + target + " = 0." + comment;
      int counter = 0;
      std::string decls, lead;
      if (e == 1.0) {
        // The slope variable exists because this test on the exponent is the one linearInSomeTerm
        // makes when the declarations are written. The two must change together.
        lead = (model::codegen::classicFormat("slope%1%") % j).str();
      } else if (e == 2.0) {
        lead = (model::codegen::classicFormat("2. * X[%1%*incX]") % j).str();
      } else {
        // The general power rule: exponent 3 gives 3 times pow(x, 3 - 1). That value takes the
        // name powTemp0, so the counter starts at 1 and the powers of the other inputs continue
        // with powTemp1.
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
    // Visits the elements in the memory order of this layout, input by input within a term. With d
    // = 3, t = 5 is term 1 and input 2.
    for (int64_t t = 0; t < n * d; ++t) {
      const int64_t i = t / d, j = t % d;
      body << derivative(i, j, (model::codegen::classicFormat("gradF[%2%*ldGradF + %1%]") % j % i).str());
    }
    body << "    } else {\n";
    // Here the terms run fastest, again in memory order. With n = 4, t = 6 is term 2 and input 1.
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

// Turns the factor lists into constant tables and emits a loop over them, so the generated code
// grows by table entries and not by statements per term. The text has four parts: the tables and
// state, the check of the categorical inputs, the walk over the terms, and the choice of the final
// value.
std::string DesignMatrix::farSumCode(CodeLanguage language, const std::string& weight, const std::string& input,
                                     const std::string& target, const std::string& indent) const {
  const bool octave = language == CodeLanguage::Octave, csharp = language == CodeLanguage::CSharp;
  const auto at = [](const std::string& format, const std::string& index) {
    return (model::codegen::classicFormat(format) % index).str();
  };
  // 17 significant digits bring back the same double. A whole number such as 3 becomes 3.0, so
  // that the target language reads it as floating point and not as an integer.
  const auto literal = [](double v) {
    std::string text = (model::codegen::classicFormat("%1$.17g") % v).str();
    if (text.find_first_of(".eE") == std::string::npos) text += ".0";
    return text;
  };
  // The factors term after term: the input, the whole power (0 for a level indicator, -1
  // for any other power) and the level or that power; the end of each term's factors.
  std::string inputs, powers, levels, firsts, ends;
  bool anyOther = false;
  // Octave counts from 1, so the input numbers in its tables are shifted by one.
  const int64_t base = octave ? 1 : 0;
  for (int64_t k = 0; k < terms_.cols; ++k) {
    for (std::size_t a = factorStart_[static_cast<std::size_t>(k)]; a < factorStart_[static_cast<std::size_t>(k) + 1];
         ++a) {
      const Factor& factor = factors_[a];
      const double e = factor.exponent;
      int64_t power = factor.kind == Factor::Value ? 1 : factor.kind == Factor::Square ? 2 : 0;
      // Whole positive powers are kept as integers because the loop adds them up and tests their
      // parity. Exponent 3 is stored as 3, while 0.5 and -2 are stored as -1 with the exponent
      // itself in the level table.
      if (factor.kind == Factor::Power) power = e > 0.0 && std::floor(e) == e && e <= 1024.0 ? int64_t(e) : -1;
      // The level table is emitted only if some code is 0 or below. The Octave loop names farLevel
      // in any case, but reaches it only for such codes.
      anyOther = anyOther || power <= 0;
      inputs += std::to_string(factor.input + base) + ", ";
      powers += std::to_string(power) + ", ";
      levels += literal(power > 0 ? 0.0 : e) + ", ";
    }
    // The same end serves both conventions: it is exclusive when counting from 0 and inclusive
    // when counting from 1. Two terms with 2 and 1 factors have the starts 0, 2, 3, which gives
    // firsts 1, 3 and ends 2, 3. A constant term has a first one past its end, an empty range in
    // Octave.
    firsts += std::to_string(factorStart_[static_cast<std::size_t>(k)] + 1) + ", ";
    ends += std::to_string(factorStart_[static_cast<std::size_t>(k) + 1]) + ", ";
  }
  // One entry past the last factor, so that no table is empty.
  inputs += std::to_string(base);
  powers += "1";
  levels += "0.0";
  // Cuts the separator after the last entry. The other three tables need no cut, since their extra
  // entry follows it.
  ends.resize(ends.size() - 2);
  firsts.resize(firsts.size() - 2);
  const std::string K = std::to_string(terms_.cols);
  const std::string nan = csharp ? "Double.NaN" : octave ? "NaN" : "NAN";
  const std::string infinity = csharp ? "Double.PositiveInfinity" : octave ? "Inf" : "INFINITY";
  model::codegen::CodeStream out;
  // The C and C# statements sit in a block of their own, which keeps the far names local and
  // allows the text to appear more than once in a routine. The Octave variables stay in the
  // surrounding scope.
  const std::string in = octave ? indent : indent + "  ";
  if (octave) {
    // farTop starts at -1, below the count 0 of a term without infinite factors, so the first term
    // that contributes sets both farTop and farLead. If no term contributes, farLead is still 0
    // and becomes the result.
    out << in << "farInput = [" << inputs << "];\n"
        << in << "farPower = [" << powers << "];\n"
        << (anyOther ? in + "farLevel = [" + levels + "];\n" : "") << in << "farFirst = [" << firsts << "];\n"
        << in << "farEnd = [" << ends << "];\n"
        << in << "farUnknown = false;\n"
        << in << "farTop = -1;\n"
        << in << "farLead = 0.0;\n";
  } else if (csharp) {
    out << indent << "{\n"
        << in << "int[] farInput = { " << inputs << " };\n"
        << in << "int[] farPower = { " << powers << " };\n"
        << (anyOther ? in + "double[] farLevel = { " + levels + " };\n" : "") << in << "int[] farEnd = { " << ends
        << " };\n"
        << in << "bool farUnknown = false;\n"
        << in << "int farD, farTop = -1, farA = 0, farPow;\n"
        << in << "double farC, farT, farLead = 0.0;\n";
  } else {
    out << indent << "{\n"
        << in << "static const int farInput[] = { " << inputs << " };\n"
        << in << "static const int farPower[] = { " << powers << " };\n"
        << (anyOther ? in + "static const double farLevel[] = { " + levels + " };\n" : "") << in
        << "static const int farEnd[] = { " << ends << " };\n"
        << in << "int farUnknown = 0, farD, farTop = -1, farK, farA = 0, farPow;\n"
        << in << "double farC, farT, farLead = 0.0;\n";
  }
  // A categorical input off its levels leaves the value NaN, as the regressors fail there.
  for (int64_t j = 0; j < terms_.rows; ++j) {
    const linalg::Vector& values = levels_[static_cast<std::size_t>(j)];
    if (values.size == 0) continue;
    std::string off;
    // Levels 1 and 2 give the test x != 1.0 && x != 2.0. A NaN differs from every level and is
    // caught as well.
    for (int64_t l = 0; l < values.size; ++l)
      off += (l ? " && " : "") + at(input, std::to_string(j + base)) + (octave ? " ~= " : " != ") + literal(values[l]);
    out << in
        << (octave ? "if " + off + ", farUnknown = true; end"
                   : "if (" + off + ") { farUnknown = " + std::string(csharp ? "true" : "1") + "; }")
        << "\n";
  }
  // The input format is filled with a table lookup instead of a number, so it must accept an
  // expression as its index.
  const std::string factorInput = at(input, "farInput[farA]");
  if (octave) {
    const std::string x = at(input, "farInput(farA)");
    // Each term takes its range from farFirst and farEnd, so a term of weight 0 can be skipped
    // without moving an index along. The rest follows the same steps as the C loop.
    out << in << "for farTerm = 1:" << K << "\n"
        << in << "  farC = " << at(weight, "farTerm") << ";\n"
        << in << "  if farC ~= 0\n"
        << in << "    farD = 0;\n"
        << in << "    for farA = farFirst(farTerm):farEnd(farTerm)\n"
        << in << "      farPow = farPower(farA);\n"
        << in << "      farT = " << x << ";\n"
        << in << "      if farPow == 0\n"
        << in << "        if isnan(farT), farC = farT; elseif farT ~= farLevel(farA), farC = 0; end\n"
        << in << "        continue;\n"
        << in << "      elseif farPow < 0\n"
        << in << "        if farT < 0, farT = NaN; else farT = realpow(farT, farLevel(farA)); end\n"
        << in << "        farPow = 1;\n"
        << in << "      end\n"
        << in << "      if isinf(farT)\n"
        << in << "        farD = farD + farPow;\n"
        << in << "        if farT < 0 && mod(farPow, 2) == 1, farC = -farC; end\n"
        << in << "      else\n"
        << in << "        farC = farC * farT ^ farPow;\n"
        << in << "      end\n"
        << in << "    end\n"
        << in
        << "    if isnan(farC), farUnknown = true; elseif farC ~= 0, if farD > farTop, farTop = farD; farLead = "
           "farC; elseif farD == farTop, farLead = farLead + farC; end, end\n"
        << in << "  end\n"
        << in << "end\n"
        << in << "if farUnknown\n"
        << in << "  " << target << " = NaN;\n"
        << in << "elseif farTop > 0 && farLead ~= 0\n"
        << in << "  " << target << " = sign(farLead) * Inf;\n"
        << in << "elseif farTop > 0\n"
        << in << "  " << target << " = 0;\n"
        << in << "else\n"
        << in << "  " << target << " = farLead;\n"
        << in << "end\n";
    return out.str();
  }
  const std::string isNaN = csharp ? "Double.IsNaN(farC)" : "farC != farC";
  const std::string isNaNT = csharp ? "Double.IsNaN(farT)" : "farT != farT";
  const std::string isInf = csharp ? "Double.IsInfinity(farT)" : "isinf(farT)";
  const std::string pow = csharp ? "Math.Pow" : "pow";
  // farA runs on through all the factors. The loop's increment sets it to the end of the current
  // term before moving to the next, which matters when a weight of 0 skips the inner loop: without
  // it the next term would read the skipped term's factors.
  out << in << "for (" << (csharp ? "int " : "") << "farK = 0; farK < " << K << "; farA = farEnd[farK], ++farK) {\n"
      << in << "  farC = " << at(weight, "farK") << ";\n"
      << in << "  if (farC == 0.0) {\n"
      << in << "    continue;\n"
      << in << "  }\n"
      << in << "  for (farD = 0; farA < farEnd[farK]; ++farA) {\n"
      << in << "    farPow = farPower[farA];\n"
      << in << "    farT = " << factorInput << ";\n";
  // Without indicators or other powers farLevel is not declared, so this branch must be left out
  // for the code to compile. A raised value goes on with power 1, so an infinite result counts as
  // one infinite factor whatever its exponent.
  if (anyOther)
    out << in << "    if (farPow == 0) {\n"
        << in << "      if (" << isNaNT << ") {\n"
        << in << "        farC = farT;\n"
        << in << "      } else if (farT != farLevel[farA]) {\n"
        << in << "        farC = 0.0;\n"
        << in << "      }\n"
        << in << "      continue;\n"
        << in << "    }\n"
        << in << "    if (farPow < 0) {\n"
        << in << "      farT = " << pow << "(farT, farLevel[farA]);\n"
        << in << "      farPow = 1;\n"
        << in << "    }\n";
  // An infinite factor adds its power to farD instead of entering the product, and an odd power of
  // a negative one flips the sign. For x0 = -infinity, 2*x0^2 has count 2 and product 2, 5*x0 has
  // count 1 and product -5, so the first leads and the result is +infinity. A finite factor of 0
  // makes the product 0 and drops the term. Products of equal count are added, and if they cancel
  // at a count above 0 the result is 0.
  out << in << "    if (" << isInf << ") {\n"
      << in << "      farD += farPow;\n"
      << in << "      if (farT < 0.0 && farPow % 2 == 1) {\n"
      << in << "        farC = -farC;\n"
      << in << "      }\n"
      << in << "    } else {\n"
      << in << "      farC *= farPow == 1 ? farT : farPow == 2 ? farT * farT : " << pow << "(farT, farPow);\n"
      << in << "    }\n"
      << in << "  }\n"
      << in << "  if (" << isNaN << ") {\n"
      << in << "    farUnknown = " << (csharp ? "true" : "1") << ";\n"
      << in << "  } else if (farC != 0.0) {\n"
      << in << "    if (farD > farTop) {\n"
      << in << "      farTop = farD;\n"
      << in << "      farLead = farC;\n"
      << in << "    } else if (farD == farTop) {\n"
      << in << "      farLead += farC;\n"
      << in << "    }\n"
      << in << "  }\n"
      << in << "}\n"
      << in << target << " = farUnknown ? " << nan << " : (farTop > 0 && farLead > 0.0) ? " << infinity
      << " : (farTop > 0 && farLead < 0.0) ? -" << infinity << " : (farTop > 0) ? 0.0 : farLead;\n"
      << indent << "}\n";
  return out.str();
}

// Builds the body of the C# method in the order it runs: level check, values, gradient. One lambda
// writes both the values and the derivatives, so the two share their treatment of factors.
void DesignMatrix::exportModel(AlienCodeGenerator& generator) const {
  details::beginCSharpClass(generator, "Response surface regressors");
  const int64_t d = sizeX(), n = sizeF();
  const auto entersLinearly = [&](int64_t j) { return linearInSomeTerm(terms_, isCategorical(j), j); };
  // The expression of term k, differentiated by input s when s is an input.
  const auto expression = [&](int64_t k, int64_t s) {
    // An s of -1 matches no input and asks for the plain value. A derivative by a categorical
    // input is NaN, as in the C99 code.
    if (s >= 0 && isCategorical(s)) return std::string("Double.NaN");
    double c = 1.0;
    std::string factors;
    for (int64_t l = 0; l < d; ++l) {
      double e = terms_(l, k);
      // Moves the exponent into the coefficient and lowers it by one. For x0^2*x1, s = 0 gives 2
      // times X[0] * X[1], and s = 1 gives X[0] * X[0] * slope1. The input must enter the term: an
      // exponent of 0 would leave a factor with power -1 behind.
      if (l == s) {
        c = e;
        e -= 1.0;
        if (e == 0.0) factors += " * slope" + std::to_string(l);
      }
      if (isCategorical(l)) {
        if (std::isfinite(e))
          factors +=
              " * " +
              (model::codegen::classicFormat("((X[%1%] == %2%) ? 1.0 : 0.0)") % l % generator.formatDouble(e)).str();
      } else if (e != 0.0) {
        // The test sees the exponent after differentiation, so x^5 is written with Math.Pow as a
        // value but its derivative is 5 times four repeated factors.
        if (e >= 1.0 && e <= kRepeatedFactors && std::floor(e) == e) {
          for (int r = 0; r < static_cast<int>(e); ++r) factors += " * X[" + std::to_string(l) + "]";
        } else {
          factors +=
              " * " + (model::codegen::classicFormat("Math.Pow(X[%1%], %2%)") % l % generator.formatDouble(e)).str();
        }
      }
    }
    // A coefficient of 1 is not written, so the leading " * " of three characters is cut from the
    // factors. With any other coefficient that separator joins the two.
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
    // The member name is put together again in the check below, so the two spellings must agree.
    body << generator.declare("categoricalLevelsX" + std::to_string(i), levels_[static_cast<std::size_t>(i)],
                              AlienCodeGenerator::Member, "", "");
  }
  if (anyCategorical) {
    body << "// Check categorical variables values\n";
    bool firstCheck = true;
    for (int64_t i = 0; i < d; ++i) {
      if (!isCategorical(i)) continue;
      // A negative search result counts as a value off its levels. One such input is enough to
      // return false before F or dFdX is written.
      body << (firstCheck ? "if ( " : "\n  || ") << "BLASX.BinarySearch(X[" << i << "], categoricalLevelsX" << i
           << ") < 0";
      firstCheck = false;
    }
    body << ") {\n  return false;\n}\n\n";
  }
  body << "if (F != null) {\n";
  for (int64_t k = 0; k < n; ++k) body << "  F[" << k << "] = " << expression(k, -1) << ";\n";
  body << "}\n\nif (dFdX != null) {\n";
  // With categorical inputs alone the whole gradient is NaN, and neither slopes nor statements per
  // term are needed.
  if (allCategorical) {
    body << "  BLASX.initialize(" << d << ", dFdX, Double.NaN);\n";
  } else {
    // Zeros go in first, so only the inputs that enter a term need a statement. The NaN columns of
    // the categorical inputs must come after this fill, which would otherwise erase them.
    body << "  BLASX.initialize(" << d << ", dFdX, 0.0);\n";
    // The slope of a linear factor: NaN at a NaN input, as its value is.
    for (int64_t j = 0; j < d; ++j)
      if (entersLinearly(j)) body << "  double slope" << j << " = Double.IsNaN(X[" << j << "]) ? Double.NaN : 1.0;\n";
    for (int64_t i = 0; i < d; ++i)
      if (isCategorical(i)) body << "  BLASX.fill_col(dFdX, " << i << ", Double.NaN);\n";
    body << "\n";
    // The test for a nonzero exponent keeps the condition that expression sets for its
    // differentiated input.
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
