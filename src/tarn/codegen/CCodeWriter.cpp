/*
 * Assembles the text of one C routine piece by piece and hands it to a shared module. Calls on the
 * writer gather arguments, local declarations, a description and a body in member fields; nothing
 * reaches the module's code until finishFunction joins them. Pooled constants are the exception:
 * the module receives them at once, and the routine keeps just an extern declaration and perhaps a
 * #define alias. So arguments, constants and body must all be set before finishFunction, whose
 * result is the name to call.
 */
#include "tarn/codegen/CCodeWriter.h"

#include "tarn/codegen/CCodeTemplates.h"
#include "tarn/codegen/CConstants.h"
#include "tarn/codegen/CodeStream.h"
#include "tarn/codegen/HRFModule.h"
#include "tarn/codegen/Literals.h"
#include "toolbox/exception/Exception.h"

#include <boost/format.hpp>

#include <cctype>
#include <cmath>
#include <locale>
#include <stdexcept>

namespace qv {
namespace k4core {
namespace model {
namespace details {

using toolbox::exception::ErrMessage;
using toolbox::exception::ErrName;
using toolbox::exception::UnknownEnumerator;
using toolbox::exception::WrongArgumentException;

namespace {
// A value with a NaN or infinity gets the conditional storage class, which the tests see printed
// as _COND_STATIC; finite data is plain static.
std::string storageClass(bool nonFinite) {
  return nonFinite ? CCodeTemplates::conditionalStorageClass : CCodeTemplates::staticStorageClass;
}
// Zero or a negative size means no size is known and adds no text; 3 gives " of size 3".
std::string sizePhrase(int64_t n) { return n > 0 ? " of size " + std::to_string(n) : std::string(); }

// The cast matters because std::isalnum is undefined for a negative char.
bool identifierCharacter(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Whether the code names the identifier, outside its comments and literals.
bool names(const std::string& code, const std::string& name) {
  // First pass: a copy of the code in which each literal and block comment shrinks to one blank.
  // The blank keeps the tokens on both sides from merging into a new identifier.
  std::string bare;
  bare.reserve(code.size());
  for (std::size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    if (c == '"' || c == '\'') {
      // A backslash skips the character after it, so an escaped quote does not end the literal.
      // The loop stops on the closing quote, and the outer ++i steps past it.
      for (++i; i < code.size() && code[i] != c; ++i)
        if (code[i] == '\\') ++i;
      bare += ' ';
    } else if (c == '/' && i + 1 < code.size() && code[i + 1] == '*') {
      // Searching from i + 2 keeps the star of the opening mark from also serving as the closing
      // one. An unterminated comment swallows the rest of the code.
      const std::size_t end = code.find("*/", i + 2);
      i = end == std::string::npos ? code.size() : end + 1;
      bare += ' ';
    } else {
      bare += c;
    }
  }
  // Second pass: a hit counts when no identifier character touches it on either side. "incX" is
  // thus not found in "incX1", and the search resumes one character further on.
  for (std::size_t at = bare.find(name); at != std::string::npos; at = bare.find(name, at + 1))
    if ((at == 0 || !identifierCharacter(bare[at - 1])) &&
        (at + name.size() == bare.size() || !identifierCharacter(bare[at + name.size()])))
      return true;
  return false;
}
}  // namespace

// Splits the spec at white space: the last word is the routine name, the words before it become
// the specifiers, joined by single blanks. "static inline calc" gives the name "calc" and the
// specifiers "static inline".
CCodeWriter::CCodeWriter(HRFModule* module, const std::string& spec, int m, uint64_t d) : module_(module) {
  mode = m;
  depth = d;
  std::istringstream words(spec);
  std::vector<std::string> w;
  for (std::string s; words >> s;) w.push_back(s);
  if (w.empty()) {
    functionName_ = "model";
    return;
  }
  functionName_ = w.back();
  for (std::size_t i = 0; i + 1 < w.size(); ++i) specifiers_ += (i ? " " : "") + w[i];
}

std::string CCodeWriter::formatFloat(float value, int flags) const { return codegen::formatFloatLiteral(value, flags); }
std::string CCodeWriter::formatDouble(double value, int flags) const {
  return CCodeTemplates::formatDouble(value, flags);
}

// The module holds the definition of a pooled array, so the routine declares it extern under the
// name the pool chose. Unless kNoAlias is set, the local name is recorded too, and finishFunction
// turns it into a #define so that the body can go on using it. With kNoAlias the caller must write
// the returned name into the body itself.
template <class Value>
std::string CCodeWriter::declarePooled(const std::string& name, const Value& value, const std::string& head,
                                       const std::string& pooledName, int flags) {
  declarations_ << "  extern " << head << pooledName << dimensionsText(value) << ";\n";
  if (!(flags & kNoAlias) && pooledName != name) aliasDefinitions_[name] = pooledName;
  return pooledName;
}

// Scalars are written in place even when kPooled is set, as this overload looks at
// kSinglePrecision alone. A NaN prints as nanText, or as NAN when that is null or empty. For
// example, 2.5 in single precision gives "static const float half = 2.5f;".
std::string CCodeWriter::declareConstant(const std::string& name, double value, int flags, const char* nanText) {
  const bool single = flags & kSinglePrecision;
  std::string literal;
  if (std::isnan(value)) {
    literal = nanText && *nanText ? nanText : "NAN";
  } else if (std::isinf(value)) {
    literal = value > 0 ? "INFINITY" : "-INFINITY";
  } else {
    literal = single ? formatFloat(static_cast<float>(value), 0) : formatDouble(value, 0);
  }
  declarations_ << "  " << storageClass(!std::isfinite(value)) << " const " << elementType(single) << " " << name
                << " = " << literal << ";\n";
  return name;
}

// Common path of the vector, matrix and array overloads, which replace empty input before they
// call it. A pooled value goes to the module first, since the name that poolConstant returns is
// needed for the extern line.
template <class Value>
std::string CCodeWriter::declareReal(const std::string& name, const Value& value, int flags, const char* nanText) {
  const bool single = flags & kSinglePrecision;
  if (flags & kPooled)
    return declarePooled(name, value, std::string("const ") + elementType(single) + " ",
                         module_->poolConstant(name, value, single, nanText), flags);
  declarations_ << cDefinition("  " + storageClass(holdsNonFinite(value)) + " ", name, value, single, nanText);
  return name;
}

std::string CCodeWriter::declareConstant(const std::string& name, const linalg::Vector& given, int flags,
                                         const char* nanText) {
  // C has no arrays of length zero, so an empty vector is declared with one NaN element, which
  // prints as nanText.
  return declareReal(name, nonEmptyVector(given), flags, nanText);
}

std::string CCodeWriter::declareConstant(const std::string& name, const linalg::Matrix& given, int flags,
                                         const char* nanText) {
  return declareReal(name, nonEmptyMatrix(given), flags, nanText);
}

std::string CCodeWriter::declareConstant(const std::string& name, const linalg::FNDArray& given, int flags,
                                         const char* nanText) {
  // An array without dimensions would pass nonEmptyArray unchanged and get no brackets, so it is
  // declared as an empty vector, that is with length 1.
  if (given.dimensions() == 0) return declareConstant(name, linalg::Vector(), flags, nanText);
  return declareReal(name, nonEmptyArray(given), flags, nanText);
}

// The third parameter is the kind of values and the fourth the flags, unlike the overloads for
// reals. The kind matters only to the pool, which is told whether the numbers are kIndexValues.
std::string CCodeWriter::declareConstant(const std::string& name, const linalg::IndexVector& given, int valueKind,
                                         int flags) {
  const linalg::IndexVector value = nonEmptyIndexVector(given);
  if (flags & kPooled)
    return declarePooled(name, value, "const int ", module_->poolConstant(name, value, valueKind == kIndexValues),
                         flags);
  // Integers have no NaN or infinity, so plain static always fits.
  declarations_ << cDefinition("  static ", name, value);
  return name;
}

std::string CCodeWriter::declareConstant(const std::string& name, const linalg::IndexMatrix& given, int valueKind,
                                         int flags) {
  const linalg::IndexMatrix value = nonEmptyIndexMatrix(given);
  if (flags & kPooled)
    return declarePooled(name, value, "const int ", module_->poolConstant(name, value, valueKind == kIndexValues),
                         flags);
  declarations_ << cDefinition("  static ", name, value);
  return name;
}

std::string CCodeWriter::argumentText(const FunctionArgument& a, std::size_t width) {
  // Both marks are ten characters wide, so the types after them line up.
  std::string s = a.direction == Input ? "/*[in] */ " : "/*[out]*/ ";
  if (!a.type.empty()) s += a.type + " ";
  s += a.name;
  if (!a.suffix.empty()) s += " " + a.suffix;
  if (!a.description.empty()) {
    s += " ";
    // The indent is measured after the separating blank is added: s.size() is the column of the
    // comment within the argument and width the space before the argument. Continuation lines
    // therefore start under the first one.
    s += safeComment(a.description, std::string(s.size() + width, ' '));
  }
  return s;
}

// Every declared argument passes through here, the implied strides included, which keeps the names
// unique. The comparison is case-sensitive: "X" and "x" may coexist as scalars, but as vectors
// both would ask for "incX" and the second would throw.
void CCodeWriter::appendFunctionArgument(const FunctionArgument& a) {
  for (const auto& old : arguments_)
    if (old.name == a.name)
      QV_THROW(
          WrongArgumentException() << ErrMessage(
              (model::codegen::classicFormat("The C function argument '%1%' already exsists.\nExisting specification: "
                                             "%2%\nNew specification: %3%") %
               a.name % argumentText(old, 0) % argumentText(a, 0))
                  .str()));
  arguments_.push_back(a);
}

// Translates the kind of argument into C text. A scalar output becomes a pointer, while a fixed
// array needs none because C passes arrays by address. A vector or matrix pointer also brings an
// int argument for its stride, placed right after it: "gradF" as a matrix adds "ldGradF".
void CCodeWriter::declareFunctionArgument(ArgumentDirection direction, const std::string& name,
                                          const ArgumentType& type, const std::string& description) {
  const bool in = direction == Input;
  FunctionArgument a{in ? Input : Output, name, std::string(), std::string(), description};
  FunctionArgument extra;
  bool hasExtra = false;
  switch (type.kind) {
    case ArgumentType::MatrixPointer:
    case ArgumentType::VectorPointer: {
      const bool matrix = type.kind == ArgumentType::MatrixPointer;
      a.type = in ? "const double*" : "double*";
      // For an empty name, at(0) throws std::out_of_range before anything is appended. The classic
      // locale keeps the generated name independent of the global locale.
      const char first = std::toupper(name.at(0), std::locale::classic());
      extra = FunctionArgument{
          Input, (matrix ? "ld" : "inc") + std::string(1, first) + name.substr(1), "int", std::string(),
          (matrix ? "Leading dimension of the matrix " : "distance between elements of the vector ") + name};
      hasExtra = true;
      break;
    }
    case ArgumentType::ScalarDouble:
      a.type = in ? "const double" : "double*";
      break;
    case ArgumentType::OptionsPointer:
      a.type = CCodeTemplates::optionsPointerType;
      break;
    case ArgumentType::ScalarInt:
      a.type = in ? "const int" : "int*";
      break;
    case ArgumentType::FixedArray2D:
      a.type = in ? "const double" : "double";
      a.suffix = "[" + std::to_string(type.size1) + "][" + std::to_string(type.size2) + "]";
      break;
    case ArgumentType::FixedArray1D:
      a.type = in ? "const double" : "double";
      a.suffix = "[" + std::to_string(type.size1) + "]";
      break;
    case ArgumentType::CustomType:
      a.type = in ? "const " + type.customType : type.customType;
      a.suffix = type.customSuffix;
      break;
    default:
      QV_THROW(UnknownEnumerator() << ErrName("C method argument type"));
  }
  appendFunctionArgument(a);
  if (hasExtra) appendFunctionArgument(extra);
}

// Also reaches the implied strides, for instance "incX" after a vector "X". The old description is
// replaced, not extended.
void CCodeWriter::updateFunctionArgumentDescription(const std::string& name, const std::string& description) {
  for (auto& a : arguments_)
    if (a.name == name) {
      a.description = description;
      return;
    }
  QV_THROW(WrongArgumentException() << ErrMessage(
               (model::codegen::classicFormat("The function %1% doesn't have argument '%2%'") % functionName_ % name)
                   .str()));
}

// Gives seven arguments in this order: X, incX, F, incF, gradF, ldGradF, options. The sizes show
// up only in the descriptions.
void CCodeWriter::declareStandardArguments(int64_t sizeX, int64_t sizeF) {
  declareFunctionArgument(Input, "X", ArgumentType::vector(sizeX), "input vector" + sizePhrase(sizeX));
  declareFunctionArgument(Output, "F", ArgumentType::vector(sizeF),
                          "optional (may be NULL) output vector" + sizePhrase(sizeF));
  declareFunctionArgument(Output, "gradF", ArgumentType::matrix(-1, -1),
                          std::string("optional (may be NULL) array to store partial derivatives of \nthe output "
                                      "vector F with respect to elements of the input vector X (dF_i/dX_j) \nsee "
                                      "declaration of ") +
                              CCodeTemplates::optionsRecordType + " for details");
  declareFunctionArgument(Input, "options", ArgumentType::options(), std::string());
}

std::unique_ptr<HRFWriter> CCodeWriter::createNestedWriter(const HRFWriter& parent, const std::string& name) {
  // In mode 4 there is no writer for nested routines, so callers must be ready for null.
  if (mode == 4) return nullptr;
  // The nested writer shares the module and sits one level below parent. An empty name falls back
  // to the name of this writer.
  return std::make_unique<CCodeWriter>(module_, name.empty() ? functionName_ : name, 3, parent.depth + 1);
}

void CCodeWriter::markNoAccuracyEstimate() { module_->accuracyUnavailable = true; }

std::string CCodeWriter::finishFunction() {
  const std::string prefix = (specifiers_.empty() ? "" : specifiers_ + " ") + returnType_ + " ";
  // Width of the text before the opening parenthesis, counted with the name as requested, not the
  // one the module assigns.
  const std::size_t w = prefix.size() + functionName_.size();
  std::string args = "(";
  for (std::size_t i = 0; i < arguments_.size(); ++i) {
    // An argument with a description ends its line, and the next starts with a comma two columns
    // before w. For "static inline void calc", w is 23, so 21 blanks and ", " put the argument at
    // column 23.
    if (i > 0) args += arguments_[i - 1].description.empty() ? ", " : "\n" + std::string(w > 2 ? w - 2 : 0, ' ') + ", ";
    args += argumentText(arguments_[i], w);
  }
  args += ")";
  std::string body = " {\n";
  if (!description_.empty()) body += "  " + safeComment(description_, "  ");
  body += "\n" + declarations_.str();
  // An argument the function does not read (a constant model's input, a stride of a
  // vector it reads by other means) is marked as such for the compilers' warnings.
  std::string used = declarations_.str() + "\n" + body_;
  // Alias targets count as used text, because the body reaches them through the defines.
  for (const auto& a : aliasDefinitions_) used += "\n" + a.second;
  for (const auto& a : arguments_)
    if (!names(used, a.name)) body += "  (void)" + a.name + ";\n";
  // The defines follow the declarations so that they rewrite the body alone, and the matching
  // #undef lines keep them from leaking into the next routine of the same source.
  for (const auto& a : aliasDefinitions_) body += "\n#define " + a.first + " " + a.second;
  body += "\n" + body_;
  for (const auto& a : aliasDefinitions_) body += "\n#undef " + a.first;
  body += "\n}\n\n";
  // The name travels apart from the text around it, since the module settles the final one.
  // Identical code may come back under the name of a routine registered earlier, so calls must use
  // the returned name.
  return module_->addFunction(*this, prefix, functionName_, args, body);
}

}  // namespace details
}  // namespace model
}  // namespace k4core
}  // namespace qv
