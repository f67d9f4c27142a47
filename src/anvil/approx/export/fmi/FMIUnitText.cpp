#include "anvil/approx/export/fmi/FMIUnitText.h"

#include "anvil/approx/export/ExportGenerators.h"
#include "anvil/approx/model/QXApproxModelImpl.h"
#include "tarn/model/SomeFunction.h"
#include "toolbox/exception/Exception.h"

#include <cctype>
#include <regex>
#include <vector>

namespace qv {
namespace k4core {
namespace FMI {

namespace ex = qv::toolbox::exception;

const char* const kNanFallback =
    "#ifdef __TINYC__\n"
    "#undef NAN\n"
    "#define NAN (1.e310*1.e310-1.e310*1.e310)\n"
    "#endif\n"
    "\n"
    "#ifndef NAN\n"
    "#ifdef INFINITY\n"
    "#define NAN (HUGE_VAL*HUGE_VAL-INFINITY)\n"
    "#else\n"
    "#define NAN (HUGE_VAL*HUGE_VAL-(HUGE_VAL*HUGE_VAL/HUGE_VAL))\n"
    "#endif\n"
    "#endif\n";

const char* const kModelStates =
    "typedef enum {\n"
    "  FMI_MODEL_ERROR        = 0,\n"
    "  FMI_MODEL_INSTANTIATED = 1,\n"
    "  FMI_MODEL_INITIALIZED  = 2,\n"
    "  FMI_MODEL_TERMINATED   = 4,\n"
    "} ModelState;\n"
    "\n"
    "#define ANY_VALID_STATE (FMI_MODEL_INSTANTIATED|FMI_MODEL_INITIALIZED|FMI_MODEL_TERMINATED)\n"
    "\n";

const char* const kInstantiatedOrInitialized = "FMI_MODEL_INSTANTIATED|FMI_MODEL_INITIALIZED";

const char* const kLogCategories =
    "typedef enum {\n"
    "  LOG_NONE           = 0,\n"
    "  LOG_ALL            = 65535,\n"
    "  LOG_FMI_CALL       = 1,\n"
    "  LOG_STATUS_WARN    = 2,\n"
    "  LOG_STATUS_DISCARD = 4,\n"
    "  LOG_STATUS_ERROR   = 8,\n"
    "  LOG_TRACE          = 16,\n"
    "} LogCategory;\n"
    "\n";

std::string commentBox(const std::vector<std::string>& titles, std::size_t dashes, std::size_t titleWidth) {
  const std::string rule = "/* " + std::string(dashes, '-') + " */\n";
  std::string box = rule;
  for (const std::string& t : titles)
    box += "/* " + t + std::string(t.size() < titleWidth ? titleWidth - t.size() : 0, ' ') + " */\n";
  return box + rule;
}

void unsupportedVariablility() {
  QV_THROW(ex::NotImplementedException() << ex::ErrMessage("Invalid or unsupported variablility type detected."));
}

const char* variabilityWord(int32_t variability) {
  switch (variability) {
    case kConstant:
      return "constant";
    case kEnumeration:
      return "categorical";
    case kContinuous:
      return "variable";
    case kNeglected:
      return "neglected";
    case kSet:
      return "enumerated";
    default:
      unsupportedVariablility();
  }
}

std::string initialDerivative(int32_t outputVariability, int32_t inputVariability, const char* setWord) {
  const char* inputWord = inputVariability == kSet ? setWord : variabilityWord(inputVariability);
  const char* outputWord = variabilityWord(outputVariability);
  bool zero = false;
  switch (outputVariability) {
    case kConstant:
      zero = inputVariability == kConstant || inputVariability == kContinuous || inputVariability == kNeglected;
      break;
    case kContinuous:
      zero = inputVariability == kConstant || inputVariability == kNeglected;
      break;
    case kNeglected:
      break;
    default:
      // Outputs never keep the enumerated variabilities.
      unsupportedVariablility();
  }
  return std::string(zero ? "0." : "NAN") + "; /* " + outputWord + " output w.r.t. " + inputWord + " input */";
}

namespace {

bool identifierCharacter(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Whether the identifier occurs as a whole word in text.
bool mentions(const std::string& text, const std::string& name) {
  for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
    const bool before = at > 0 && identifierCharacter(text[at - 1]);
    const bool after = at + name.size() < text.size() && identifierCharacter(text[at + name.size()]);
    if (!before && !after) return true;
  }
  return false;
}

// The names of the parameters of a parameter list ("void": none).
std::vector<std::string> parameterNames(const std::string& list) {
  std::vector<std::string> names;
  std::size_t begin = 0;
  while (begin <= list.size()) {
    std::size_t end = list.find(',', begin);
    if (end == std::string::npos) end = list.size();
    std::string one = list.substr(begin, end - begin);
    const std::size_t bracket = one.find('[');
    if (bracket != std::string::npos) one.erase(bracket);
    std::size_t last = one.size();
    while (last > 0 && !identifierCharacter(one[last - 1])) --last;
    std::size_t first = last;
    while (first > 0 && identifierCharacter(one[first - 1])) --first;
    const std::string name = one.substr(first, last - first);
    // A lone type (a "void" list) has no name before it.
    bool typed = false;
    for (std::size_t i = 0; i < first; ++i) typed = typed || identifierCharacter(one[i]);
    if (!name.empty() && typed) names.push_back(name);
    begin = end + 1;
  }
  return names;
}

// The text without its string and character literals and its comments.
std::string codeOnly(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"' || c == '\'') {
      for (++i; i < text.size() && text[i] != c; ++i)
        if (text[i] == '\\') ++i;
      out += ' ';
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      const std::size_t end = text.find("*/", i + 2);
      i = end == std::string::npos ? text.size() : end + 1;
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

// Whether a line of a body declares a variable ("  type name;", "  type* name = ...;").
bool declaration(const std::string& line) {
  static const std::regex kDeclaration(
      "  (const |static |unsigned |struct )*[A-Za-z_][A-Za-z0-9_]*[ *]+[A-Za-z_][A-Za-z0-9_]*(\\[[^]]*\\])?( = .*)?;");
  return line.compare(0, 9, "  return ") != 0 && std::regex_match(line, kDeclaration);
}

}  // namespace

std::string markUnusedParameters(const std::string& code) {
  // Each definition opens with a line at the left margin "... name(parameters) {" and
  // closes with a line "}" there: a parameter its body never names gets "(void)name;"
  // after the body's declarations.
  std::string out;
  out.reserve(code.size() + code.size() / 16);
  std::size_t at = 0;
  while (at < code.size()) {
    std::size_t lineEnd = code.find('\n', at);
    if (lineEnd == std::string::npos) lineEnd = code.size();
    const std::string line = code.substr(at, lineEnd - at);
    out += line;
    if (lineEnd < code.size()) out += '\n';
    const std::size_t open = line.find('(');
    const bool definition = !line.empty() && identifierCharacter(line[0]) && line.size() > 3 &&
                            line.compare(line.size() - 3, 3, ") {") == 0 && open != std::string::npos &&
                            line.find('=') == std::string::npos;
    at = lineEnd + 1;
    if (!definition || at >= code.size()) continue;
    const std::size_t close = code.find("\n}\n", lineEnd);
    const std::size_t bodyEnd = close == std::string::npos ? code.size() : close + 1;
    const std::string body = codeOnly(code.substr(at, bodyEnd - at));
    std::string marks;
    for (const std::string& name : parameterNames(line.substr(open + 1, line.size() - 3 - open - 1)))
      if (!mentions(body, name)) marks += "  (void)" + name + ";\n";
    if (marks.empty()) continue;
    // The body's leading declarations stay first.
    while (at < bodyEnd) {
      std::size_t end = code.find('\n', at);
      if (end == std::string::npos || end >= bodyEnd || !declaration(code.substr(at, end - at))) break;
      out.append(code, at, end + 1 - at);
      at = end + 1;
    }
    out += marks;
  }
  return out;
}

void writeUnit(const QXApproxModelImpl& model, const std::string& implementation, const std::string& layer,
               model::MultifileProject& project, uint64_t fileSizeLimit) {
  qx::ExportedModelView view;
  view.function = model.function.get();
  view.sizeX = static_cast<uint64_t>(model.function->sizeX());
  view.sizeF = static_cast<uint64_t>(model.function->sizeF());
  qx::ExportedFormatGenerators::writeAroundModelCode(view, "static " + implementation, std::string(),
                                                     markUnusedParameters(layer), project,
                                                     fileSizeLimit);
}

std::string logStatement(const std::string& indent, const std::string& var, const std::string& bit,
                         const std::string& status, const std::string& categoryName, const std::string& formatAndArgs) {
  return indent + "if (" + var + "->_logLevel & " + bit + ") " + var + "->_callbacks->logger(" + var +
         "->_callbacks->componentEnvironment, " + var + "->_instanceName, " + status + ", " + categoryName + ", " +
         formatAndArgs + ");\n";
}

}  // namespace FMI
}  // namespace k4core
}  // namespace qv
