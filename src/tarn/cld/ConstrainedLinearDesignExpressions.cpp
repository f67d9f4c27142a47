// The text of sparse linear combinations in generated code: constant, then the terms with
// the sign folded into the operator, unit factors dropped and zero terms left out.

#include "tarn/cld/ConstrainedLinearDesign.h"
#include "tarn/codegen/AlienCodeGenerator.h"
#include "tarn/codegen/Literals.h"

#include <cmath>
#include <functional>
#include <string>

namespace qv {
namespace k4core {
namespace model {

namespace {

// Each term brings its own sign, so terms can be appended without looking at what precedes them,
// and the caller's literal function decides how numbers are spelled. For terms 2 at index 0 and -1
// at index 3, name x, offset 1 and no constant, the text grows to "+2*x[1]-x[4]" and ends as
// "2*x[1]-x[4]", give or take the spelling of 2.
std::string expressionText(const linalg::SparseVector& terms, const std::string& name, int64_t offset,
                           const std::string& suffix, double constant, double multiplier,
                           const std::function<std::string(double)>& literal) {
  std::string text;
  if (constant != 0.0) text = literal(constant);
  for (int64_t k = 0; k < terms.values.size; ++k) {
    const double t = terms.values[k] * multiplier;
    // The test is on the product, so a zero multiplier drops all terms, and a NaN product is left
    // out as well.
    if (t == 0.0 || std::isnan(t)) continue;
    const std::string element = name + "[" + std::to_string(terms.indices[k] + offset) + "]" + suffix;
    if (t == 1.0)
      text += "+" + element;
    else if (t == -1.0)
      text += "-" + element;
    else
      text += (t > 0.0 ? "+" : "") + literal(t) + "*" + element;
  }
  // The result must stay a valid operand where it is pasted, so an empty sum becomes a zero
  // literal.
  if (text.empty()) return literal(0.0);
  // Only a plus is removed; a leading minus is needed as the sign of the first term.
  if (text[0] == '+') text.erase(0, 1);
  return text;
}

}  // namespace

std::string ConstrainedLinearDesign::linearExpressionText(const linalg::SparseVector& terms, const std::string& name,
                                                          int64_t offset, double constant, double multiplier) {
  return expressionText(terms, name, offset, std::string(), constant, multiplier,
                        [](double v) { return CCodeTemplates::formatDouble(v); });
}

std::string ConstrainedLinearDesign::linearExpressionCSharpText(const AlienCodeGenerator& generator,
                                                                const linalg::SparseVector& terms,
                                                                const std::string& name, const std::string& suffix,
                                                                double constant, double multiplier) {
  return expressionText(terms, name, 0, suffix, constant, multiplier,
                        [&generator](double v) { return generator.formatDouble(v); });
}

}  // namespace model
}  // namespace k4core
}  // namespace qv
