// Source code of a limited-input function: the routine tests the point against the domain
// (the limits' conditions joined by the formula) and calls the inner model's routine, or
// fills the outputs with NaN (C, Octave) or reports failure (C#).

#include "tarn/codegen/AlienCodeGenerator.h"
#include "tarn/codegen/CCodeTemplates.h"
#include "tarn/codegen/CodeStream.h"
#include "tarn/codegen/HRFWriter.h"
#include "tarn/codegen/ModelHash.h"
#include "tarn/common/limits/LimitedInputFunction.h"
#include "toolbox/exception/Exception.h"

#include <sstream>

namespace qv {
namespace k4core {
namespace model {

namespace ex = ::qv::toolbox::exception;

namespace {

// Operand on the stack of renderInfixFormula: the text built so far and the kind of its outermost
// operator, which decides whether it needs parentheses inside a larger term. The two writers,
// writeHRF and exportModel, first collect one condition text per limit, then join the texts
// through renderInfixFormula and put the inner model's call behind the result.
struct InfixNode {
  enum Kind { Atom = 0, Conjunction = 1, Disjunction = 2 };
  std::string text;
  Kind kind = Atom;
  // Offsets into text just behind each operator of the outermost chain, in rising order.
  std::vector<std::size_t> breaks;
};

// How often the formula names each limit.
std::vector<int> limitUses(const linalg::IndexVector& formula, std::size_t count) {
  std::vector<int> uses(count, 0);
  // Negative entries are operators and are skipped. With two limits, {0, 0, 1, -2, -1} gives {2,
  // 1}. The writers leave out a limit with count 0 and keep the result of one counted more than
  // once in a variable.
  for (int64_t k = 0; k < formula.size; ++k)
    if (formula[k] >= 0 && static_cast<std::size_t>(formula[k]) < count) ++uses[static_cast<std::size_t>(formula[k])];
  return uses;
}

std::string indexed(const char* prefix, std::size_t i) { return prefix + std::to_string(i); }

}  // namespace

// Runs the postfix formula on texts instead of truth values. The formula must be valid, since
// operands are popped without a check. Condition texts go in without parentheses, so each must
// already stand as a single operand, even behind a negation.
std::string LimitedInputFunction::renderInfixFormula(const std::vector<std::string>& conditions,
                                                     const std::string& lineBreak,
                                                     const std::map<int64_t, std::string>& operators) const {
  std::vector<InfixNode> stack;
  for (int64_t k = 0; k < formula_.size; ++k) {
    const int64_t e = formula_[k];
    if (e >= 0) {
      InfixNode atom;
      atom.text = conditions.at(static_cast<std::size_t>(e));
      stack.push_back(std::move(atom));
      continue;
    }
    if (e == Not) {
      InfixNode& top = stack.back();
      // Negating a gives !a, negating a && b gives !(a && b). The result counts as an atom and
      // loses its breaks, because operators inside the parentheses no longer belong to the
      // outermost chain.
      top.text = operators.at(Not) + (top.kind == InfixNode::Atom ? top.text : "(" + top.text + ")");
      top.kind = InfixNode::Atom;
      top.breaks.clear();
      continue;
    }
    if (e != And && e != Or) continue;
    const InfixNode::Kind kind = e == And ? InfixNode::Conjunction : InfixNode::Disjunction;
    // The right operand was pushed last, so it comes off first; this keeps the conditions in the
    // order of the formula.
    InfixNode right = std::move(stack.back());
    stack.pop_back();
    InfixNode left = std::move(stack.back());
    stack.pop_back();
    InfixNode joined;
    joined.kind = kind;
    const auto append = [&](const InfixNode& part) {
      // A part of the same kind merges without parentheses, its breaks shifted by the text before
      // it; another kind gets parentheses and loses its breaks. For conditions a, b, c, {0, 1, -1,
      // 2, -1} gives a && b && c with breaks at 5 and 10, while {0, 1, -1, 2, -2} gives (a && b)
      // || c with one break at 12.
      if (part.kind == InfixNode::Atom || part.kind == kind) {
        for (const std::size_t b : part.breaks) joined.breaks.push_back(joined.text.size() + b);
        joined.text += part.text;
      } else {
        joined.text += "(" + part.text + ")";
      }
    };
    append(left);
    joined.text += operators.at(e);
    joined.breaks.push_back(joined.text.size());
    append(right);
    stack.push_back(std::move(joined));
  }
  if (stack.empty()) return std::string();
  const InfixNode& result = stack.back();
  std::string text;
  std::size_t from = 0;
  // The offsets rise because those of the left part, the new operator and the right part were
  // added in that order, so b - from cannot wrap around.
  for (const std::size_t b : result.breaks) {
    text += result.text.substr(from, b - from) + lineBreak;
    from = b;
  }
  return text + result.text.substr(from);
}

std::string LimitedInputFunction::writeHRF(HRFWriter& writer) const {
  const int64_t n = sizeX();
  const int64_t m = sizeF();
  writer.declareStandardArguments(n, m);
  std::string innerName;
  if (std::unique_ptr<HRFWriter> nested = writer.createNestedWriter(writer, "")) innerName = inner_->writeHRF(*nested);
  writer.setFunctionDescription("Function with input limits");
  model::codegen::CodeStream body;
  // Scientific format with 17 digits after the point carries 18 significant digits, enough for a
  // double to be read back unchanged.
  body.setf(std::ios::scientific, std::ios::floatfield);
  body.precision(17);
  const std::vector<int> uses = limitUses(formula_, limits_.size());
  std::vector<std::string> conditions(limits_.size());

  if (writer.mode == 1) {
    for (std::size_t i = 0; i < limits_.size(); ++i) {
      // The formula does not name this limit, so its condition stays empty and is not looked up by
      // renderInfixFormula.
      if (uses[i] == 0) continue;
      conditions[i] = limits_[i]->writeOctaveCondition(writer, "input", indexed("D", i), body);
      if (uses[i] > 1) {
        body << indexed("P", i) << " = " << conditions[i] << ";\n";
        conditions[i] = indexed("P", i);
      }
    }
    const std::map<int64_t, std::string> ops = {{And, " & "}, {Or, " | "}, {Not, "~"}};
    body << "  active_inputs = " << renderInfixFormula(conditions, "...\n               ", ops) << ";\n";
    // Each column of input is a point. The output starts as NaN, and the inner routine gets just
    // the columns inside the domain, or is not called when there are none.
    body << "  output = zeros(" << m << ",size(input,2));\n"
         << "  output(:) = NaN;\n"
         << "  if any(active_inputs)\n"
         << "    output(:,active_inputs) = " << innerName << "(input(:,active_inputs), varargin{:});\n"
         << "  end\n";
  } else if (writer.isC99()) {
    for (std::size_t i = 0; i < limits_.size(); ++i) {
      if (uses[i] == 0) continue;
      conditions[i] = limits_[i]->writeCCondition(writer, "X", "incX", indexed("D", i));
      // Only the declaration goes here; the value is assigned behind the quick return, so these
      // tests are not run when no output is wanted.
      if (uses[i] > 1) body << "  short " << indexed("P", i) << ";\n";
    }
    body << "  \n"
         << "  if (!F && !gradF) {\n"
         << "    /* quick return */\n"
         << "    return;\n"
         << "  }\n"
         << "\n";
    const int nativeKind = writer.mode == 4 ? 4 : 3;
    // This class does not derive from the error prediction interface, but the wrapper stack around
    // it may, so the cast asks the complete object. With nativeKind, the mode test holds for modes
    // other than 3 and 4.
    if (!dynamic_cast<const SomeFunctionWithErrorPrediction*>(this) && writer.mode != nativeKind)
      body << writer.noAccuracyEstimateStub(n, m) << "\n";
    for (std::size_t i = 0; i < limits_.size(); ++i) {
      if (uses[i] <= 1) continue;
      body << "  " << indexed("P", i) << " = " << conditions[i] << ";\n";
      conditions[i] = indexed("P", i);
    }
    const std::map<int64_t, std::string> ops = {{And, " && "}, {Or, " || "}, {Not, "!"}};
    // The two fill calls differ in their last two arguments: ldGradF and 1 trade places with the
    // gradient layout.
    body << "  /* Validity domain test */\n"
         << "  if (" << renderInfixFormula(conditions, "\n    ", ops) << ") {\n"
         << "    " << innerName << "(X, incX, F, incF, gradF, ldGradF, options);\n"
         << "  } else if (" << CCodeTemplates::optionsDefaultOnCondition("_gradientMatrixFMajor") << ") {\n"
         << "    /* input point is out of valid domain and gradient matrix is F-major */\n"
         << "    aux_fillnan(" << m << ", " << n << ", F, incF, gradF, ldGradF, 1);\n"
         << "  } else {\n"
         << "    /* input point is out of valid domain and gradient matrix is X-major */\n"
         << "    aux_fillnan(" << m << ", " << n << ", F, incF, gradF, 1, ldGradF);\n"
         << "  }\n";
  } else {
    QV_THROW(ex::NotImplementedException());
  }
  writer.setFunctionBody(body.str());
  return writer.finishFunction();
}

void LimitedInputFunction::exportModel(AlienCodeGenerator& generator) const {
  if (generator.language() != AlienCodeGenerator::kCSharp)
    QV_THROW(ex::NotImplementedException() << ex::ErrMessage("The model supports export to C# only."));
  generator.setDescription("Function with limited domain");
  // The inner model must be able to export itself, since the generated class calls its class for
  // the values.
  const auto* alienable = dynamic_cast<const AlienableFunction*>(inner_.get());
  if (!alienable) QV_THROW(ex::NotImplementedException() << ex::ErrMessage("The model does not support export to C#."));
  std::string innerClass = "UnconstrainedModel";
  const std::vector<unsigned char> key = codegen::serializeModel(*inner_);
  if (AlienCodeGenerator* nested = generator.createSubgenerator(innerClass, std::vector<char>(key.begin(), key.end())))
    alienable->exportModel(*nested);

  model::codegen::CodeStream body;
  const std::vector<int> uses = limitUses(formula_, limits_.size());
  std::vector<std::string> conditions(limits_.size());
  // A limit named more than once is evaluated once into a bool; the others stay inline, where &&
  // and || can skip them.
  for (std::size_t i = 0; i < limits_.size(); ++i) {
    if (uses[i] == 0) continue;
    conditions[i] = limits_[i]->writeCSharpCondition(generator, "X", indexed("D", i));
    if (uses[i] > 1) {
      body << "bool " << indexed("P", i) << " = " << conditions[i] << ";\n";
      conditions[i] = indexed("P", i);
    }
  }
  const std::map<int64_t, std::string> ops = {{And, " && "}, {Or, " || "}, {Not, "!"}};
  body << "return " << renderInfixFormula(conditions, "\n   ", ops) << ";\n";
  const std::string test = generator.defineMethod({"bool", "ValidPoint", "", "true if input point is in valid domain"},
                                                  {{"double[]", "X", "", "input point"}}, body.str(),
                                                  "Test whether input point is in valid domain", false);

  // The standard methods: values, and accuracy estimates when the stack offers them; the
  // inner class answers only inside the domain.
  const codegen::MethodArgument success{"bool", "", "", "true if the input point is in the valid domain"};
  const std::vector<codegen::MethodArgument> arguments = {{"double[]", "X", "", "input point"},
                                                          {"double[]", "F", "", "output values"},
                                                          {"double[,]", "dFdX", "", "gradient"}};
  // Copies the shared result description for each method, so that only name and body differ.
  const auto standardMethod = [&](const char* name, const std::string& text) {
    codegen::MethodArgument result = success;
    result.name = name;
    generator.defineMethod(result, arguments, text, "", true);
  };
  // When a test method was defined, its call comes first, and && keeps the inner class from
  // running outside the domain; F and dFdX are then left as they were. An empty name leaves the
  // inner call alone.
  const std::string call = (test.empty() ? std::string() : test + "(X) && ");
  standardMethod("Calc", "return " + call + innerClass + ".Calc(X, F, dFdX);\n");
  if (dynamic_cast<const SomeFunctionWithErrorPrediction*>(this))
    standardMethod("CalcAE", "return " + call + innerClass + ".CalcAE(X, F, dFdX);\n");
  else
    standardMethod("CalcAE", "return false;\n");
}

}  // namespace model
}  // namespace k4core
}  // namespace qv
