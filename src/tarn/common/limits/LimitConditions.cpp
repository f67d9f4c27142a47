// The tests of the input limits as expressions of generated C, C# and Octave code. Each
// carries out the limit's contains in the target language; a NaN input component never
// puts a point outside.

#include "tarn/codegen/AlienCodeGenerator.h"
#include "tarn/codegen/CodeStream.h"
#include "tarn/codegen/HRFWriter.h"
#include "tarn/common/limits/InputLimit.h"

#include <boost/format.hpp>

#include <cmath>
#include <ostream>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace model_domain {

namespace {

// Joins terms with a logical and. Several terms get outer parentheses so that a negation or an or
// around the result applies to the whole; a single term is returned as it is, because the formats
// in use already enclose it. An empty list gives the target language's text for true.
std::string joinTerms(const std::vector<std::string>& terms, const char* none) {
  if (terms.empty()) return none;
  if (terms.size() == 1) return terms.front();
  std::string s = "(";
  for (std::size_t k = 0; k < terms.size(); ++k) s += (k ? " && " : "") + terms[k];
  return s + ")";
}

// One term per constrained input of a box: formats are (element, bound) for one finite
// side and (element, lower, upper) for both.
template <class Element, class Number>
std::string boxTerms(const BoxInputLimit& box, const Element& element, const Number& number, const char* upperOnly,
                     const char* lowerOnly, const char* both, const char* none) {
  std::vector<std::string> terms;
  for (int64_t i = 0; i < box.sizeX(); ++i) {
    // Skipping inputs without a finite bound means at least one side is finite below: if the lower
    // is not, the upper must be. Bounds (-inf, 4) take the upper-only format, (2, inf) the
    // lower-only one and (2, 3) the one for both.
    if (!box.constrains(i)) continue;
    const double lo = box.lowerBounds()[i];
    const double hi = box.upperBounds()[i];
    const std::string e = element(i);
    if (!std::isfinite(lo))
      terms.push_back((model::codegen::classicFormat(upperOnly) % e % number(hi)).str());
    else if (!std::isfinite(hi))
      terms.push_back((model::codegen::classicFormat(lowerOnly) % e % number(lo)).str());
    else
      terms.push_back((model::codegen::classicFormat(both) % e % number(lo) % number(hi)).str());
  }
  return joinTerms(terms, none);
}

// Gives the inputs that take part in an ellipsoid, in ascending order. NaN and infinite center
// components both drop out, so a center {0, NaN, 2} yields {0, 2}.
std::vector<int64_t> finiteCenter(const linalg::Vector& center) {
  std::vector<int64_t> idx;
  for (int64_t i = 0; i < center.size; ++i)
    if (std::isfinite(center[i])) idx.push_back(i);
  return idx;
}

// The block of the factor over the constrained inputs.
linalg::Matrix constrainedBlock(const linalg::Matrix& U, const std::vector<int64_t>& idx) {
  const int64_t m = static_cast<int64_t>(idx.size());
  // Because the indices ascend, the block stays upper triangular and only s >= r has to be copied.
  // For inputs {0, 2}, Q(0, 1) is U(0, 2) and Q(1, 1) is U(2, 2); the rest stays zero.
  linalg::Matrix Q(m, m, 0.0);
  for (int64_t r = 0; r < m; ++r)
    for (int64_t s = r; s < m; ++s) Q(r, s) = U(idx[static_cast<std::size_t>(r)], idx[static_cast<std::size_t>(s)]);
  return Q;
}

}  // namespace

std::string BoxInputLimit::writeCCondition(HRFWriter& writer, const std::string& name, const std::string& stride,
                                           const std::string&) const {
  const std::string format = stride.empty() ? "[%1%]" : "[" + stride + "*%1%]";
  // The isnan alternative comes first in each term, since a comparison with NaN is false in C and
  // would otherwise put the point outside.
  return boxTerms(
      *this, [&](int64_t i) { return name + (model::codegen::classicFormat(format) % i).str(); },
      [&](double v) { return writer.formatDouble(v, 0); }, "(isnan(%1%) || %1% <= %2%)", "(isnan(%1%) || %1% >= %2%)",
      "(isnan(%1%) || (%1% >= %2% && %1% <= %3%))", "1");
}

std::string BoxInputLimit::writeCSharpCondition(AlienCodeGenerator& generator, const std::string& name,
                                                const std::string&) const {
  return boxTerms(
      *this, [&](int64_t i) { return name + "[" + std::to_string(i) + "]"; },
      [&](double v) { return generator.formatDouble(v); }, "(Double.IsNaN(%1%) || %1% <= %2%)",
      "(Double.IsNaN(%1%) || %1% >= %2%)", "(Double.IsNaN(%1%) || (%1% >= %2% && %1% <= %3%))", "true");
}

std::string BoxInputLimit::writeOctaveCondition(HRFWriter& writer, const std::string& name, const std::string&,
                                                std::ostream&) const {
  std::string indices;
  std::string lower;
  std::string upper;
  int64_t m = 0;
  for (int64_t i = 0; i < sizeX(); ++i) {
    if (!constrains(i)) continue;
    ++m;
    // Octave rows count from 1. Both bounds are collected for each constrained input, infinite
    // ones too, so that the three lists stay aligned and one matrix comparison covers them all.
    indices += std::to_string(i + 1) + ",";
    lower += writer.formatDouble(lowerBounds_[i], 0) + ";";
    upper += writer.formatDouble(upperBounds_[i], 0) + ";";
  }
  if (m == 0) return "true";
  // Rows are selected only when some input is free; otherwise the whole matrix is used by name.
  const std::string S = m == sizeX() ? name : name + "([" + indices + "], :)";
  const std::string L = "repmat([" + lower + "], 1, size(" + name + ", 2))";
  const std::string U = "repmat([" + upper + "], 1, size(" + name + ", 2))";
  // The explicit dimension 1 matters when a single input is constrained: on a one-row matrix,
  // all() without it would run along the row and merge all points into one flag.
  return "all((isnan(" + S + ") | ((" + S + " >= " + L + ") & (" + S + " <= " + U + "))), 1)";
}

std::string EllipsoidInputLimit::writeCCondition(HRFWriter& writer, const std::string& name, const std::string& stride,
                                                 const std::string& suffix) const {
  const std::vector<int64_t> idx = finiteCenter(center_);
  const int64_t m = static_cast<int64_t>(idx.size());
  if (m == 0) return "1";
  // Writes x[i] - c[i], or zero for a NaN component, which then adds nothing to the distance. The
  // center is negated and printed with its sign, so 3 becomes "-3." and -3 becomes "+3."; a zero
  // center leaves the bare element.
  const auto difference = [&](int64_t i) {
    const std::string e = name + "[" + std::to_string(i) + (stride.empty() ? "" : "*" + stride) + "]";
    const std::string t = center_[i] == 0.0 ? e : "(" + e + writer.formatDouble(-center_[i], 1) + ")";
    return "(isnan(" + e + ") ? 0. : " + t + ")";
  };
  // With one input the test reduces to |u (x - c)| <= 1 and fits in an expression. For u = 2 and c
  // = 3 it holds from 2.5 to 3.5.
  if (m == 1) {
    const int64_t h = idx.front();
    return "(fabs(" + writer.formatDouble(sqrtQ_(h, h), 0) + " * " + difference(h) + ") <= 1.)";
  }
  std::string function = "Distance" + suffix;
  // The body is written only when a nested writer is obtained; without one, the call at the end
  // uses the name already held in function.
  if (std::unique_ptr<HRFWriter> w = writer.createNestedWriter(writer, function)) {
    w->declareFunctionArgument(HRFWriter::Input, "X", HRFWriter::ArgumentType::vector(sizeX()), "Test point");
    w->declareFunctionNativeReturnType("double");
    std::string body = "  double Z[" + std::to_string(m) + "] = {\n";
    for (const int64_t i : idx) body += "    " + difference(i) + ",\n";
    body += "  };\n\n";
    // Here the function returns the distance itself, while the loop for more inputs returns its
    // square. Both can be compared with 1 by the same caller, since d <= 1 exactly when d^2 <= 1.
    if (m == 2) {
      const int64_t a = idx[0];
      const int64_t b = idx[1];
      body += "  return hypot(" + w->formatDouble(sqrtQ_(a, a), 0) + "*Z[0]" + w->formatDouble(sqrtQ_(a, b), 1) +
              "*Z[1], " + w->formatDouble(sqrtQ_(b, b), 0) + "*Z[1]);\n";
    } else {
      const std::string q = w->declareConstant("Q", constrainedBlock(sqrtQ_, idx), 0, nullptr);
      const std::string ms = std::to_string(m);
      // The generated loop sums the squares of the rows of Q * Z as scale^2 * ssq, squaring only
      // ratios of at most 1 on the way. Rows of 3 and 4 go from scale 3, ssq 1 to scale 4, ssq 1 +
      // 0.75^2 = 1.5625, and 16 * 1.5625 = 25. Zero rows are skipped, which avoids dividing by a
      // zero scale.
      body += "  double scale = 0.0;\n  double ssq = 1.0;\n  int i, j;\n\n  for (i = 0; i < " + ms +
              "; ++ i) {\n    double absxi = 0.;\n    for (j = i; j < " + ms + "; ++ j) {\n      absxi += " + q +
              "[i][j] * Z[j];\n    }\n    absxi = fabs(absxi);\n\n    if (absxi > 0.0) {\n"
              "      if (scale < absxi) {\n        const double temp = scale / absxi;\n"
              "        ssq = 1.0 + ssq * (temp * temp);\n        scale = absxi;\n      } else {\n"
              "        const double temp = absxi / scale;\n        ssq += temp * temp;\n      }\n    }\n  }\n\n"
              "  return scale * scale * ssq;\n";
    }
    w->setFunctionBody(body);
    // The name returned here replaces the proposed one, so the call below must be composed after
    // this step.
    function = w->finishFunction();
  }
  return "(" + function + "(" + name + ", " + stride + ") <= 1.)";
}

std::string EllipsoidInputLimit::writeCSharpCondition(AlienCodeGenerator& generator, const std::string& name,
                                                      const std::string& suffix) const {
  const std::vector<int64_t> idx = finiteCenter(center_);
  const int64_t m = static_cast<int64_t>(idx.size());
  if (m == 0) return "true";
  const auto difference = [&](int64_t i) {
    const std::string e = name + "[" + std::to_string(i) + "]";
    const double c = center_[i];
    // The sign is chosen here and only the magnitude is formatted, so a negative center is written
    // as an addition rather than as a minus followed by a negative number.
    const std::string t = c > 0.0   ? "(" + e + "-" + generator.formatDouble(c) + ")"
                          : c < 0.0 ? "(" + e + "+" + generator.formatDouble(-c) + ")"
                                    : e;
    return "(Double.IsNaN(" + e + ") ? 0.0 : " + t + ")";
  };
  if (m == 1) {
    const int64_t h = idx.front();
    return "(Math.Abs(" + generator.formatDouble(sqrtQ_(h, h)) + " * " + difference(h) + ") <= 1.0)";
  }
  std::string body = "double[] Z = new double[] {\n  " + difference(idx[0]);
  for (int64_t k = 1; k < m; ++k) body += ",\n  " + difference(idx[static_cast<std::size_t>(k)]);
  body += "\n};\n";
  if (m == 2) {
    const int64_t a = idx[0];
    const int64_t b = idx[1];
    body += "return BLASX.Hypot(Z[0] * " + generator.formatDouble(sqrtQ_(a, a)) + " + Z[1] * " +
            generator.formatDouble(sqrtQ_(a, b)) + ", Z[1] * " + generator.formatDouble(sqrtQ_(b, b)) + ");\n";
  } else {
    const std::string ms = std::to_string(m);
    // The declaration has to precede the loop text that uses Q. The loop reads row i at j - i, so
    // each row is expected to start at its diagonal element: Q(1, 2) is Qi[1].
    body += generator.declare("Q", constrainedBlock(sqrtQ_, idx), AlienCodeGenerator::Member, "",
                              AlienCodeGenerator::UpperTriangular, "");
    body += "double scale = 0.0;\ndouble ssq = 1.0;\n\nfor (int i = 0; i < " + ms +
            "; ++ i) {\n  double absxi = 0.0;\n  double[] Qi = Q[i];\n  for (int j = i; j < " + ms +
            "; ++ j) {\n    absxi += Qi[j - i] * Z[j];\n  }\n  absxi = Math.Abs(absxi);\n\n  if (absxi > 0.0) {\n"
            "    if (scale < absxi) {\n      double temp = scale / absxi;\n      ssq = 1.0 + ssq * (temp * temp);\n"
            "      scale = absxi;\n    } else {\n      double temp = absxi / scale;\n      ssq += temp * temp;\n"
            "    }\n  }\n}\n\nreturn scale * scale * ssq;\n";
  }
  // The parameter carries the caller's variable name because the differences in the body were
  // already written with it.
  const std::string method =
      generator.defineMethod({"double", "Distance" + suffix, "", "distance to center point of ellipsoid"},
                             {{"double[]", name, "", "input point"}}, body, "", false);
  return "(" + method + "(" + name + ") <= 1.0)";
}

std::string EllipsoidInputLimit::writeOctaveCondition(HRFWriter& writer, const std::string& name,
                                                      const std::string& prefix, std::ostream& statements) const {
  const std::vector<int64_t> idx = finiteCenter(center_);
  const int64_t m = static_cast<int64_t>(idx.size());
  if (m == 0) return "true";
  std::string S = name;
  if (m != sizeX()) {
    S += "([";
    for (const int64_t i : idx) S += std::to_string(i + 1) + ",";
    S += "], :)";
  }
  // The center is packed in the same order as the selected rows and the block of the factor, so
  // that all three line up in the generated product.
  linalg::Vector mu(m);
  for (int64_t k = 0; k < m; ++k) mu[k] = center_[idx[static_cast<std::size_t>(k)]];
  const std::string q = writer.declareConstant(prefix + "_sqrtQ", constrainedBlock(sqrtQ_, idx), 0, nullptr);
  const std::string c = writer.declareConstant(prefix + "_Mu", mu, 0, nullptr);
  const std::string delta = prefix + "_delta";
  statements << delta << " = " << S << " - repmat(" << c << ", 1, size(" << S << ", 2));\n";
  // Zeroing must come after the subtraction and before the product: a NaN left in the difference
  // would spread through the matrix product to the whole sum for that point.
  statements << delta << "(isnan(" << delta << ")) = 0.;\n";
  // In parentheses: a negation in the domain formula must not bind to the sum alone.
  return "(sum((" + q + " * " + delta + ").^2, 1) <= 1.)";
}

}  // namespace model_domain
}  // namespace model
}  // namespace k4core
}  // namespace qv
