/*
 * Generates Octave source for a model: literals, constant declarations, functions with help text,
 * and their distribution over files. An OctaveCodeWriter collects the arguments, declarations and
 * code of one function, and finishFunction hands the result to the OctaveModule, which nested
 * writers share. Constants are either written into the function or pooled in the module as
 * separate data functions. When the model has been written, writeFiles puts everything into the
 * main file if it fits the size limit, and otherwise spreads functions over files in a private
 * directory. The module must therefore outlive its writers, and writeFiles comes last because it
 * consumes the collected code.
 */
#include "tarn/codegen/CodeStream.h"
#include "tarn/codegen/OctaveCodeWriter.h"

#include "tarn/codegen/Literals.h"
#include "tarn/codegen/ModelHash.h"
#include "tarn/codegen/ValueKeys.h"
#include "tarn/model/SomeFunction.h"
#include "toolbox/exception/Exception.h"

#include <algorithm>
#include <limits>
#include <ostream>
#include <set>

namespace qv {
namespace k4core {
namespace model {
namespace details {

using toolbox::exception::ErrMessage;
using toolbox::exception::WrongArgumentException;

namespace {

// The lines of a text that goes into Octave comments. Octave ends a line, and with it a
// comment, at a line feed, a carriage return or both together, so all three break the
// text here: a carriage return passed through would turn the rest of its line into code.
// A final break gives no empty last line; an empty text is one empty line.
std::vector<std::string> commentLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  bool broken = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // After the loop this tells whether the text ended in a break. It starts as false, so an empty
    // text still yields its one empty line.
    broken = c == '\n' || c == '\r';
    if (!broken) {
      line += c;
      continue;
    }
    // A carriage return followed by a line feed is one break; without the skip, "a\r\nb" would
    // gain an empty line between a and b.
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    lines.push_back(line);
    line.clear();
  }
  if (!broken) lines.push_back(line);
  return lines;
}

// Writes element texts separated by "; " with a line continuation once a line holds
// 160 characters and at least two elements follow.
template <class Text>
void writeColumn(int64_t n, Text text, const char* continuation, std::ostream& out) {
  if (n == 0) {
    out << "[]";
    return;
  }
  out << "[ ";
  std::size_t S = 0;
  for (int64_t i = 0; i < n; ++i) {
    const std::string t = text(i);
    out << t << "; ";
    S += t.size() + 2;
    // With elements of 20 characters each counts as 22, so the line is continued after the eighth
    // (176), seven giving only 154.
    if (S >= 160 && i + 2 < n) {
      out << continuation;
      S = 0;
    }
  }
  out << " ]";
}

// A negative size means that the size is not known; 0 is a real size and is printed.
std::string sizeText(int64_t n, const char* unknown) { return n < 0 ? unknown : std::to_string(n); }

// Help lines of a text: the first after the caller's prefix when width is not 0.
std::string helpLines(const std::string& text, std::size_t width) {
  const std::vector<std::string> lines = commentLines(text);
  std::string prefix = "  % ";
  // Pads the prefix so that further lines align with the first. A width of 20 gives the 4
  // characters of the marker and 16 spaces.
  if (prefix.size() < width) prefix += std::string(width - prefix.size(), ' ');
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) out += (i == 0 && width != 0 ? "" : prefix) + lines[i] + "\n";
  return out;
}

// The literalOf overloads give the value types one calling form, so that the templates and
// declareConstant need not tell them apart. For index types the second argument is the index base
// instead of a digit count, and the third is ignored.
std::string literalOf(const linalg::Vector& v, int digits, const char* nanText) {
  model::codegen::CodeStream s;
  writeOctaveVectorLiteral(v, digits, nanText, s);
  return s.str();
}
std::string literalOf(const linalg::Matrix& v, int digits, const char* nanText) {
  model::codegen::CodeStream s;
  writeOctaveMatrixLiteral(v, digits, nanText, s);
  return s.str();
}
std::string literalOf(const linalg::FNDArray& v, int digits, const char* nanText) {
  model::codegen::CodeStream s;
  writeOctaveArrayLiteral(v, digits, nanText, s);
  return s.str();
}
std::string literalOf(const linalg::IndexVector& v, int base, const char*) {
  model::codegen::CodeStream s;
  writeOctaveIndexVectorLiteral(v, base, s);
  return s.str();
}
std::string literalOf(const linalg::IndexMatrix& v, int base, const char*) {
  model::codegen::CodeStream s;
  writeOctaveIndexMatrixLiteral(v, base, s);
  return s.str();
}

// The data function text of a pool entry: flag is the single precision of the real kinds
// and "index base is one" of the integer kinds.
template <class Entry>
std::string realDataText(const Entry& e) {
  model::codegen::CodeStream s;
  // Nine significant digits identify a float and 17 a double, so the numbers read back unchanged.
  writeOctaveDataFunction(e.name, literalOf(e.value, e.flag ? 9 : 17, e.nanText.c_str()), s);
  return s.str();
}
template <class Entry>
std::string indexDataText(const Entry& e) {
  model::codegen::CodeStream s;
  writeOctaveDataFunction(e.name, literalOf(e.value, e.flag ? 1 : 0, nullptr), s);
  return s.str();
}

}  // namespace

void writeOctaveVectorLiteral(const linalg::Vector& v, int digits, const char* nanText, std::ostream& out) {
  writeColumn(
      v.size, [&](int64_t i) { return formatOctaveNumber(v[i], digits, nanText, false); }, " ...\n        ", out);
}

void writeOctaveIndexVectorLiteral(const linalg::IndexVector& v, int indexBase, std::ostream& out) {
  writeColumn(
      v.size, [&](int64_t i) { return std::to_string(v[i] + indexBase); }, " ...\n    ", out);
}

namespace {
// The rows of a matrix literal: rows of at most perLine / 2 elements share a line
// (perLine / columns rows each); wider rows are one line each, continued once a line holds
// 160 characters and at least `follow` elements remain.
template <class Element>
void writeOctaveRows(int64_t rows, int64_t cols, Element element, int64_t perLine, const char* sharedIndent,
                     int64_t follow, const char* rowEnd, const char* closing, std::ostream& out) {
  // Plain brackets would lose the shape of an empty matrix; reshape keeps, for instance, 0 by 3.
  if (rows == 0 || cols == 0) {
    out << "reshape([], " << rows << ", " << cols << ")";
    return;
  }
  out << "[ ";
  // With perLine 4, two columns put two rows on a line, while three columns give 4 / 3 = 1 and
  // take the other branch. With perLine 16, five columns put three rows on a line.
  if (perLine / cols > 1) {
    const int64_t b = perLine / cols;
    for (int64_t i = 0; i < rows; ++i) {
      out << (i % b == 0 ? sharedIndent : " ");
      for (int64_t j = 0; j < cols; ++j) out << element(i, j) << ", ";
      out << "; ";
    }
    out << "\n";
  } else {
    for (int64_t i = 0; i < rows; ++i) {
      out << sharedIndent;
      std::size_t S = 0;
      for (int64_t j = 0; j < cols; ++j) {
        const std::string t = element(i, j) + ", ";
        out << t;
        S += t.size();
        // Inside brackets a bare line end would start a new matrix row, so a break within a row
        // needs the continuation dots.
        if (S >= 160 && j + follow < cols) {
          out << " ...\n    ";
          S = 0;
        }
      }
      out << rowEnd;
    }
  }
  out << closing;
}
}  // namespace

void writeOctaveMatrixLiteral(const linalg::Matrix& m, int digits, const char* nanText, std::ostream& out) {
  writeOctaveRows(
      m.rows, m.cols, [&](int64_t i, int64_t j) { return formatOctaveNumber(m(i, j), digits, nanText, false); }, 4,
      "\n        ", 2, ";", "\n    ]", out);
}

void writeOctaveIndexMatrixLiteral(const linalg::IndexMatrix& m, int indexBase, std::ostream& out) {
  writeOctaveRows(
      m.rows, m.cols, [&](int64_t i, int64_t j) { return std::to_string(m(i, j) + indexBase); }, 16, "\n    ", 1, ";\n",
      "    ]", out);
}

void writeOctaveArrayLiteral(const linalg::FNDArray& a, int digits, const char* nanText, std::ostream& out) {
  out << "reshape(";
  // The product of the dimensions except the last. If it is 0 there are no elements, and the empty
  // brackets are written directly.
  int64_t leading = 1;
  for (int64_t i = 0; i + 1 < a.dimensions(); ++i) leading *= a.shape[i];
  if (a.dimensions() >= 1 && leading != 0) {
    // reshape fills its result with the first index running fastest, so the elements must be
    // listed in that order.
    const linalg::Vector e = elementsOf(a);
    writeColumn(
        e.size, [&](int64_t i) { return formatOctaveNumber(e[i], digits, nanText, false); }, " ...\n    ", out);
  } else {
    out << "[]";
  }
  for (int64_t i = 0; i < a.dimensions(); ++i) out << ", " << a.shape[i];
  out << ")";
}

// Writes a function that builds its data on the first call and keeps it in a persistent variable
// for later calls. An empty literal leaves isempty true and is simply assigned again each time.
void writeOctaveDataFunction(const std::string& name, const std::string& literal, std::ostream& out) {
  const std::string P = "data" + name;
  out << "function data = " << name << "()\n  persistent " << P << ";\n  if isempty(" << P << ")\n    " << P << " = "
      << literal << ";\n  end\n\n  data = " << P << ";\nend\n\n";
}

// Octave lets functions in a private directory be called only from the directory above it and from
// within it, which keeps helpers out of the user's name space.
std::string privateFunctionFileName(const std::string& name) { return "private/" + name + ".m"; }

// Returns the module prefix plus the requested name, made unique by a number and kept to 63
// characters. The result is recorded in usedNames, so a second call with the same request gives a
// different name.
std::string OctaveModule::makeUniqueName(const std::string& requested) {
  std::string candidate = name + requested;
  // The first repeat gets 1 appended, the next 2, and so on.
  for (uint64_t c = 1; usedNames.count(candidate); ++c) candidate = name + requested + std::to_string(c);
  if (candidate.size() >= 64) {
    // Cutting can make two different long names equal, so uniqueness is checked again.
    candidate.resize(63);
    const std::string cut = candidate;
    for (uint64_t f = 1; usedNames.count(candidate); ++f) {
      const std::string digits = std::to_string(f);
      // The number replaces the end of the name instead of extending it: attempt 1 keeps 62
      // characters and adds "1", attempt 10 keeps 61 and adds "10".
      candidate = cut.substr(0, 63 - std::min<std::size_t>(63, digits.size())) + digits;
    }
  }
  usedNames.insert(candidate);
  return candidate;
}

OctaveCodeWriter::OctaveCodeWriter(OctaveModule* module, const std::string& name, uint64_t level)
    : module_(module), name_(name) {
  mode = 1;
  depth = level;
}

std::string OctaveCodeWriter::formatDouble(double value) { return formatOctaveNumber(value, 17, nullptr, false); }
std::string OctaveCodeWriter::formatFloat(float value, int flags) const {
  return formatOctaveNumber(static_cast<double>(value), 9, nullptr, flags != 0);
}
std::string OctaveCodeWriter::formatDouble(double value, int flags) const {
  return formatOctaveNumber(value, 17, nullptr, flags != 0);
}

// Adds a constant to the declarations in one of two forms: a call of a pooled data function, or a
// persistent variable that is filled on first use. The name of the data function comes from a
// callback, so the pool is touched only when the pooled form is chosen.
std::string OctaveCodeWriter::declare(const std::string& name, const std::string& literal, bool dataFunction,
                                      const std::function<std::string()>& dataFunctionName) {
  if (dataFunction) {
    declarations_ << "  " << name << " = " << dataFunctionName() << "();\n";
  } else {
    declarations_ << "  persistent " << name << ";\n  if isempty(" << name << ")\n    " << name << " = " << literal
                  << ";\n  end\n\n";
  }
  return name;
}

// A scalar is cheap to assign on each call, so it gets neither a persistent variable nor a place
// in the pool, whatever the flags say.
std::string OctaveCodeWriter::declareConstant(const std::string& name, double value, int flags, const char* nanText) {
  declarations_ << "  " << name << " = " << formatOctaveNumber(value, flags & kSinglePrecision ? 9 : 17, nanText, false)
                << ";\n";
  return name;
}

std::string OctaveCodeWriter::declareConstant(const std::string& name, const linalg::Vector& v, int flags,
                                              const char* nanText) {
  // The precision goes to the pool along with the value, because the data text is formatted later
  // from the pool entry.
  const bool single = flags & kSinglePrecision;
  return declare(name, literalOf(v, single ? 9 : 17, nanText), flags & kPooled,
                 [&] { return module_->poolConstant(name, v, single, nanText); });
}
std::string OctaveCodeWriter::declareConstant(const std::string& name, const linalg::Matrix& v, int flags,
                                              const char* nanText) {
  const bool single = flags & kSinglePrecision;
  return declare(name, literalOf(v, single ? 9 : 17, nanText), flags & kPooled,
                 [&] { return module_->poolConstant(name, v, single, nanText); });
}
std::string OctaveCodeWriter::declareConstant(const std::string& name, const linalg::FNDArray& v, int flags,
                                              const char* nanText) {
  const bool single = flags & kSinglePrecision;
  return declare(name, literalOf(v, single ? 9 : 17, nanText), flags & kPooled,
                 [&] { return module_->poolConstant(name, v, single, nanText); });
}
std::string OctaveCodeWriter::declareConstant(const std::string& name, const linalg::IndexVector& v, int indexBase,
                                              int flags) {
  // Any base other than 1 is treated as 0. The base is added to the stored indices when the
  // literal is written.
  const bool one = indexBase == 1;
  return declare(name, literalOf(v, one ? 1 : 0, nullptr), flags & kPooled,
                 [&] { return module_->poolConstant(name, v, one); });
}
std::string OctaveCodeWriter::declareConstant(const std::string& name, const linalg::IndexMatrix& v, int indexBase,
                                              int flags) {
  const bool one = indexBase == 1;
  return declare(name, literalOf(v, one ? 1 : 0, nullptr), flags & kPooled,
                 [&] { return module_->poolConstant(name, v, one); });
}

// Records an argument for the function head and the help text. Without a description, one is made
// from the type; a 3 by unknown matrix becomes "3-by-N dimensional matrix".
void OctaveCodeWriter::declareFunctionArgument(ArgumentDirection direction, const std::string& given,
                                               const ArgumentType& type, const std::string& description) {
  // A direction other than Input is recorded as Output.
  const bool in = direction == Input;
  std::string text = description;
  if (text.empty()) {
    switch (type.kind) {
      case ArgumentType::MatrixPointer:
      case ArgumentType::FixedArray2D:
        text = sizeText(type.size1, "M") + "-by-" + sizeText(type.size2, "N") + " dimensional matrix";
        break;
      case ArgumentType::VectorPointer:
      case ArgumentType::FixedArray1D:
        text = sizeText(type.size1, "N") + "-dimensional vector";
        break;
      case ArgumentType::ScalarDouble:
        text = "float scalar value";
        break;
      case ArgumentType::OptionsPointer: {
        const std::string what = in ? "input" : "output";
        text = given + " provides variable number of optional " + what + "s. " + given +
               " is a cell array where each " + what + " is in its own cell.";
        break;
      }
      case ArgumentType::ScalarInt:
        text = "integer scalar value";
        break;
      case ArgumentType::CustomType:
        text = "custom " + type.customType + type.customSuffix;
        break;
      default:
        break;
    }
  }
  // Octave recognises a variable argument list by these fixed names, so the given name survives
  // only in the description.
  const std::string name = type.kind == ArgumentType::OptionsPointer ? (in ? "varargin" : "varargout") : given;
  // Compares the final names across both directions, so an input and an output cannot share a
  // name, and a second options argument of the same direction is refused.
  for (const auto& a : arguments_)
    if (a.name == name)
      QV_THROW(WrongArgumentException() << ErrMessage("The Octave function argument '" + given + "' already exists"));
  arguments_.push_back(Argument{in ? Input : Output, name, text});
}

// The lookup uses the stored name: an options argument is found as varargin or varargout, not
// under the name it was declared with.
void OctaveCodeWriter::updateFunctionArgumentDescription(const std::string& name, const std::string& description) {
  for (auto& a : arguments_)
    if (a.name == name) {
      a.description = description;
      return;
    }
  QV_THROW(WrongArgumentException() << ErrMessage("The Octave function argument '" + name + "' not found"));
}

void OctaveCodeWriter::declareFunctionNativeReturnType(const std::string&) {
  QV_THROW(toolbox::exception::WrongUsageException() << ErrMessage("Octave does not support return type declaration"));
}

// Declares one output matrix and one input matrix with a sample in each column; the -1 marks the
// number of samples as open. With sizeF 3 the output is described as "3-by-N dimensional matrix
// containing N output samples of size 3".
void OctaveCodeWriter::declareStandardArguments(int64_t sizeX, int64_t sizeF) {
  const std::string f = sizeText(sizeF, "M"), x = sizeText(sizeX, "K");
  declareFunctionArgument(Output, "output", ArgumentType::matrix(sizeF, -1),
                          f + "-by-N dimensional matrix containing N output samples of size " + f);
  declareFunctionArgument(Input, "input", ArgumentType::matrix(sizeX, -1),
                          x + "-by-N dimensional matrix containing N input samples of size " + x);
  // Declared after the other input because Octave treats varargin as a variable list only in the
  // last place.
  declareFunctionArgument(Input, "varargin", ArgumentType::options(),
                          "provides variable number of optional inputs.\nvarargin is a cell array where each input is "
                          "in its own cell.\nNot used for now. Added for compatibility with future releases.");
}

std::unique_ptr<HRFWriter> OctaveCodeWriter::createNestedWriter(const HRFWriter& parent, const std::string& name) {
  // The nested writer adds to the same module, so its function and constants end up in the same
  // export. Its depth is one more than that of the parent passed in, and writeFiles later uses the
  // depth to order functions.
  return std::make_unique<OctaveCodeWriter>(module_, name.empty() ? name_ : name, parent.depth + 1);
}

// Assembles the function and gives it to the module. The help text comes first, outputs before
// inputs, then the constant declarations and finally the code, which can thus rely on the
// constants being set.
std::string OctaveCodeWriter::finishFunction() {
  std::vector<const Argument*> outputs, inputs;
  for (const auto& a : arguments_) (a.direction == Input ? inputs : outputs).push_back(&a);
  auto join = [](const std::vector<const Argument*>& v) {
    std::string s;
    for (std::size_t i = 0; i < v.size(); ++i) s += (i ? ", " : "") + v[i]->name;
    return s;
  };
  // No output gives "[ ]", a single one stands without brackets, and several are listed in
  // brackets.
  const std::string head = "function " +
                           (outputs.empty()       ? std::string("[ ]")
                            : outputs.size() == 1 ? outputs[0]->name
                                                  : "[" + join(outputs) + "]") +
                           " = ";
  const std::string args = "(" + join(inputs) + ")\n";
  std::string body;
  if (!description_.empty()) body += helpLines(description_, 0) + "  %\n";
  for (const auto* group : {&outputs, &inputs})
    for (const Argument* a : *group) {
      if (a->description.empty()) continue;
      const std::string prefix = "  % " + a->name + (a->direction == Input ? " [in] " : " [out] ");
      // The prefix already opens the first line, so helpLines adds its own only from the second
      // line on, padded to the same width.
      body += prefix + helpLines(a->description, prefix.size());
    }
  body += declarations_.str() + "\n" + code_ + "end\n\n";
  return module_->addFunction(*this, head, name_, args, body);
}

// Distributes the collected functions over files and returns the handle of the main file. Data
// functions that reach the limit alone go to private files at once. If the rest fits, it is
// written to the main file; otherwise functions are joined with their sole caller where the limit
// allows, and what remains separate gets private files.
unsigned long long OctaveModule::writeFiles(const std::string& mainName, MultifileProject& project,
                                            unsigned long long handle, uint64_t sizeLimit) {
  // The returned handle differs from the one given when that file was not open.
  if (!project.isOpen(handle)) handle = project.open(std::string());
  // This reference is used after further files have been opened, so a project must keep earlier
  // streams valid when open is called.
  SequentialCodeStream& main = project.get(handle);
  // A file that already has a name keeps it.
  if (main.name().empty()) main.setName(mainName + ".m");
  // A limit of 0 selects the default of 262144 characters.
  const uint64_t L = sizeLimit == 0 ? 262144 : sizeLimit;

  // Records: data functions (kinds 1 to 5) and routines (kind 6); kind 0 is consumed.
  struct Record {
    int kind;
    std::string name;
    uint64_t size;
    uint64_t level;
    // Positions in records, not names; records must not be reordered once these sets are filled.
    std::set<std::size_t> callers, callees;
    // The records whose text follows this one in the same file.
    std::vector<std::size_t> merged;
  };
  std::vector<Record> records;
  auto privateFile = [&](const std::string& name, const std::string& text) {
    const unsigned long long h = project.open(std::string());
    project.get(h).setName(privateFunctionFileName(name));
    project.get(h).write(text);
    project.close(h);
  };
  // Data texts by name, computed once.
  std::map<std::string, std::string> dataText;
  // Sorts one pool by text size. Texts below the limit become records, the others are written to
  // private files straight away and take no part in the merging.
  auto collect = [&](auto& pool, int kind, auto text) {
    std::vector<std::string> large;
    for (const auto& e : pool.entries()) {
      const std::string t = text(e);
      if (t.size() < L) {
        // The highest possible level places data below every routine, so the level test further
        // down never rules out a call to it.
        records.push_back(Record{kind, e.name, t.size(), std::numeric_limits<uint64_t>::max(), {}, {}, {}});
        dataText[e.name] = t;
      } else {
        privateFile(e.name, t);
        large.push_back(e.name);
      }
    }
    // Removal waits until the loop is over, so the pool does not change while its entries are
    // being visited.
    for (const auto& n : large) pool.remove(n);
  };
  collect(vectorPool, 1, [](const auto& e) { return realDataText(e); });
  collect(matrixPool, 2, [](const auto& e) { return realDataText(e); });
  collect(arrayPool, 3, [](const auto& e) { return realDataText(e); });
  collect(indexVectorPool, 4, [](const auto& e) { return indexDataText(e); });
  collect(indexMatrixPool, 5, [](const auto& e) { return indexDataText(e); });

  // Text already in the main file counts towards the limit.
  uint64_t total = main.size();
  for (const auto& r : records) total += r.size;
  for (const auto& r : routines) total += r.second.codeSize;

  // Returns the final text of a routine and removes its code from the module. A second request for
  // the same name gives an empty string, and the loop over the codebase below ends because of this
  // removal.
  auto routineText = [&](const std::string& name) {
    const CodeEntry* e = findCode(name);
    if (!e) return std::string();
    const std::string text = routines[name].declaration + reconstructFunctionCode(*e, name, false) + "\n";
    eraseCode(name);
    return text;
  };

  if (total <= L) {
    // Octave calls the first function of a function file, so the main function must precede the
    // helpers.
    if (findCode(mainName)) main.write(routineText(mainName));
    while (!codebase.empty()) main.write(routineText(codebase.front().second));
    for (const auto& r : records) main.write(dataText[r.name]);
    return handle;
  }

  for (const auto& e : codebase)
    records.push_back(Record{6, e.second, routines[e.second].codeSize, routines[e.second].depth, {}, {}, {}});
  for (std::size_t r = 0; r < records.size(); ++r) {
    if (records[r].kind != 6) continue;
    // Calls are found by looking for the other names as identifiers in the routine's text. Only
    // records at the same or a deeper level are considered.
    const std::string body = reconstructFunctionCode(*findCode(records[r].name), records[r].name, false);
    for (std::size_t g = 0; g < records.size(); ++g)
      if (g != r && records[g].level >= records[r].level && containsIdentifier(records[g].name, body))
        records[r].callees.insert(g);
  }
  // Callers are the same relation read backwards, and the merging needs both directions.
  for (std::size_t f = 0; f < records.size(); ++f)
    for (std::size_t g : records[f].callees) records[g].callers.insert(f);
  std::vector<std::size_t> order(records.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Data functions come first in their recorded order. Routines follow from the deepest level
  // upwards, so helpers are offered for merging before the functions that call them; within a
  // level the smaller go first, and the index settles ties.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const Record &A = records[a], &B = records[b];
    if ((A.kind != 6) != (B.kind != 6)) return A.kind != 6;
    if (A.kind != 6) return false;
    if (A.level != B.level) return A.level > B.level;
    if (A.size != B.size) return A.size < B.size;
    return a < b;
  });
  // Repeats until a pass merges nothing, because each merge can leave another record with a single
  // caller. If F and H both call G, then G has two callers until F moves into H, and only H
  // afterwards.
  for (bool merged = true; merged;) {
    merged = false;
    for (std::size_t f : order) {
      Record& F = records[f];
      // A function that shares a file with another one is hidden from other files, so a record
      // with several callers must keep its own file.
      if (F.kind <= 0 || F.callers.size() != 1) continue;
      const std::size_t h = *F.callers.begin();
      Record& H = records[h];
      // The joined size must stay below the limit. With a limit of 1000, sizes 300 and 600 are
      // joined, but a further 100 is not.
      if (H.kind <= 0 || F.size + H.size >= L) continue;
      H.size += F.size;
      H.callees.erase(f);
      // The host takes over the calls of the merged record, so that caller counts describe files
      // rather than single functions.
      for (std::size_t g : F.callees) {
        records[g].callers.erase(f);
        records[g].callers.insert(h);
        H.callees.insert(g);
      }
      F.callers.clear();
      F.callees.clear();
      H.merged.push_back(f);
      F.kind = -F.kind;  // consumed; the sign keeps what it was for writing
      merged = true;
    }
  }
  // Writes a record and then, recursively, the records merged into it, so the host function stands
  // first in its file.
  std::function<void(std::size_t, SequentialCodeStream&)> writeRecord = [&](std::size_t r, SequentialCodeStream& out) {
    Record& R = records[r];
    const int kind = R.kind < 0 ? -R.kind : R.kind;
    // Cleared before the recursion, so a record is not written a second time.
    R.kind = 0;
    out.write(kind == 6 ? routineText(R.name) : dataText[R.name]);
    for (std::size_t m : R.merged)
      if (records[m].kind != 0) writeRecord(m, out);
  };
  for (std::size_t r : order) {
    // Merged records have a negative kind and are skipped here; their host writes them.
    if (records[r].kind <= 0) continue;
    if (records[r].name == mainName) {
      writeRecord(r, main);
    } else {
      const unsigned long long h = project.open(std::string());
      project.get(h).setName(privateFunctionFileName(records[r].name));
      writeRecord(r, project.get(h));
      project.close(h);
    }
  }
  return handle;
}

// Runs a model's own writer on a fresh module and then writes the files. The prefix goes in front
// of generated names, while the top function receives the plain name.
unsigned long long writeOctaveModelCode(const std::function<std::string(HRFWriter&)>& writeModel,
                                        const std::string& prefix, const std::string& name, MultifileProject& project,
                                        unsigned long long handle, uint64_t sizeLimit) {
  OctaveModule module(prefix);
  OctaveCodeWriter writer(&module, name, 0);
  // Reserved before the model writes anything, so no generated helper can take the public name.
  module.usedNames.insert(name);
  const std::string top = writeModel(writer);
  // The text returned by the model's writer names its top function, which is now given the public
  // name.
  module.renameFunction(name, top);
  return module.writeFiles(name, project, handle, sizeLimit);
}

unsigned long long writeOctaveModelCode(const SomeFunction& model, const std::string& name, MultifileProject& project,
                                        unsigned long long handle, uint64_t sizeLimit) {
  const std::vector<unsigned char> image = codegen::serializeModel(model);
  // The prefix has 3 + 16 + 1 = 20 characters and depends on the saved image, so helpers of models
  // with different hash texts do not collide. It leaves 43 of the 63 characters for the rest of a
  // name.
  return writeOctaveModelCode([&model](HRFWriter& w) { return model.writeHRF(w); },
                              "k4_" + codegen::modelHashText(image.data(), image.size()) + "_", name, project, handle,
                              sizeLimit);
}

// Puts the comment marker before each line, so that no part of the text can become code. With
// indent 2, "a\r\nb" gives "  % a" and "  % b" on separate lines.
std::string octaveCommentText(const std::string& text, std::size_t indent) {
  const std::string marker = std::string(indent, ' ') + "% ";
  std::string out;
  for (const std::string& line : commentLines(text)) out += marker + line + "\n";
  return out;
}

}  // namespace details
}  // namespace model
}  // namespace k4core
}  // namespace qv

namespace qv {
namespace k4core {
namespace qx {

// An empty text still writes one line that holds just the marker.
void writeOctaveComment(model::SequentialCodeStream& stream, const std::string& text, std::size_t indent) {
  stream.write(model::details::octaveCommentText(text, indent));
}

}  // namespace qx
}  // namespace k4core
}  // namespace qv
