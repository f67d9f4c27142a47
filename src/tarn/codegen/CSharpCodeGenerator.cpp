#include "tarn/codegen/CSharpCodeGenerator.h"

#include "tarn/codegen/CodeStream.h"
#include "tarn/codegen/LinearTransforms.h"
#include "tarn/codegen/Literals.h"
#include "toolbox/exception/Exception.h"

#include <boost/format.hpp>

#include <cstring>

namespace qv {
namespace k4core {
namespace model {
namespace codegen {

using linalg::FNDArray;
using linalg::IndexMatrix;
using linalg::IndexVector;
using linalg::Matrix;
using linalg::Vector;
using toolbox::exception::ErrMessage;
using toolbox::exception::WrongArgumentException;

namespace {

const std::size_t kFieldPrefixLength = 27;

std::string blanks(int64_t n) { return std::string(static_cast<std::size_t>(n > 0 ? n : 0), ' '); }

// "{ a, b, c }" with a line break after every eighth value once the list has passed 80
// characters (lists of 16 values or more).
template <class Format>
std::string realList(int64_t count, const Format& literal, int64_t continuation) {
  if (count == 0) return "{ }";
  std::string s = "{ ";
  for (int64_t i = 0; i < count; ++i) {
    s += literal(i);
    if (i + 1 == count) break;
    s += ", ";
    if (count >= 16 && i % 8 == 7 && s.size() > 80) s += "\n" + blanks(continuation + 2);
  }
  return s + " }";
}

std::string integerList(int64_t count, const int64_t* values, int64_t stride, int64_t continuation) {
  if (count == 0) return "{ }";
  std::string s = "{ ";
  for (int64_t i = 0; i < count; ++i) {
    s += std::to_string(values[i * stride]);
    if (i + 1 == count) break;
    s += ", ";
    if (count >= 32 && i % 16 == 15) s += "\n" + blanks(continuation + 2);
  }
  return s + " }";
}

std::string nameList(const std::vector<std::string>& names, int64_t continuation) {
  if (names.empty()) return "{ }";
  std::string s = "{ ";
  std::size_t width = 0;
  for (std::size_t i = 0; i < names.size(); ++i) {
    s += names[i];
    if (i + 1 == names.size()) break;
    s += ", ";
    width += names[i].size() + 2;
    if (width >= 80) s += "\n" + blanks(continuation + 2);
  }
  return s + " }";
}

// The first column and the count of row i of a rows x cols matrix of the structure;
// triangles of a matrix with more rows than columns stop at the last column.
void rowRange(AlienCodeGenerator::MatrixStructure structure, int64_t i, int64_t cols, int64_t& first, int64_t& count) {
  switch (structure) {
    case AlienCodeGenerator::LowerTriangular:
      first = 0;
      count = std::min(i + 1, cols);
      return;
    case AlienCodeGenerator::UpperTriangular:
      first = std::min(i, cols);
      count = cols - first;
      return;
    default:
      first = 0;
      count = cols;
  }
}

bool validStructure(AlienCodeGenerator::MatrixStructure s) {
  return s == AlienCodeGenerator::Full || s == AlienCodeGenerator::LowerTriangular ||
         s == AlienCodeGenerator::UpperTriangular;
}

void refuseStructure() { QV_THROW(WrongArgumentException() << ErrMessage("Invalid or unsupported matrix structure.")); }

// The column of a comment after the text written so far on its line: after a line break
// the characters behind it plus 2, else the whole head and text.
std::size_t commentColumn(std::size_t headLength, const std::string& soFar) {
  const std::size_t br = soFar.rfind('\n');
  if (br != std::string::npos) return soFar.size() - br - 1 + 2;
  return headLength + soFar.size();
}

bool containsWord(const std::string& text, const char* word) { return containsIdentifier(word, text); }

std::vector<char> floatKey(const std::vector<float>& v) {
  std::vector<char> bytes(v.size() * sizeof(float));
  if (!v.empty()) std::memcpy(bytes.data(), v.data(), bytes.size());
  return bytes;
}

}  // namespace

// What one declaration call knows about its field.
struct CSharpCodeGenerator::Field {
  Field(const std::string& r, const std::string& t, Scope s, const std::string& d, const std::string& i)
      : requested(r), type(t), scope(s), description(d), initializer(i) {}
  std::string requested;
  std::string type;
  Scope scope;
  std::string description;
  std::string initializer;
  std::string name;  // fixed when first needed
  bool named = false;
  std::string reference;  // of an equal value stored before

  const std::string& fieldName(CSharpCodeGenerator& g) {
    if (!named) {
      name = scope == Global   ? uniqueName(g.fileNames(), requested)
             : scope == Member ? uniqueName(g, requested)
                               : requested;
      named = true;
    }
    return name;
  }
  // Length of the line head before the initializer, as the line will be written.
  std::size_t headLength(CSharpCodeGenerator& g) {
    if (scope == Local) return type.size() + 1 + requested.size();
    return kFieldPrefixLength + type.size() + 1 + fieldName(g).size();
  }
};

CSharpCodeGenerator::CSharpCodeGenerator(const std::string& name, CSharpRootCodeGenerator* root)
    : name_(name), root_(root) {}

CSharpCodeGenerator::~CSharpCodeGenerator() = default;

CSharpCodeGenerator& CSharpCodeGenerator::fileNames() {
  return root_ ? static_cast<CSharpCodeGenerator&>(*root_) : *this;
}

bool CSharpCodeGenerator::isFeatureEnabled(int feature) const {
  if (root_ && static_cast<const CSharpCodeGenerator*>(root_) != this) return root_->isFeatureEnabled(feature);
  return true;
}

std::string CSharpCodeGenerator::formatInteger(long long value) const { return std::to_string(value); }
std::string CSharpCodeGenerator::formatFloat(float value) const { return codegen::formatFloat(value); }
std::string CSharpCodeGenerator::formatDouble(double value) const { return codegen::formatDouble(value); }

std::string CSharpCodeGenerator::uniqueName(CSharpCodeGenerator& owner, const std::string& requested) {
  if (owner.usedNames_.insert(requested).second) return requested;
  for (unsigned long long k = 1;; ++k) {
    std::string candidate = boost::str(model::codegen::classicFormat("%1%%2$04X") % requested % k);
    if (owner.usedNames_.insert(candidate).second) return candidate;
  }
}

std::string CSharpCodeGenerator::commentBlock(const std::string& text, int column, int lead) {
  if (text.empty()) return std::string();
  const std::string indentation = blanks(lead > 0 ? column + lead : column);
  const std::string start = lead >= 0 ? blanks(lead) : indentation;
  return start + model::details::safeComment(text, indentation);
}

std::string CSharpCodeGenerator::signatureText(const MethodArgument& result,
                                               const std::vector<MethodArgument>& arguments,
                                               const std::string& nameOverride) {
  std::string s = result.type + " " + (nameOverride.empty() ? result.name : nameOverride) + "(";
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (i) s += ", ";
    s += arguments[i].type + " " + arguments[i].name + arguments[i].extra;
  }
  s += ")";
  if (!result.extra.empty()) s += " " + result.extra;
  return s;
}

// Steps shared by every declaration once the field initializer is known: a local
// statement, or a field and the local alias of it.
std::string CSharpCodeGenerator::finish(Field& f, const std::string& initializer) {
  if (f.scope == Local) return f.type + " " + f.requested + initializer;
  members_.push_back(MemberDeclaration{f.type, f.fieldName(*this), initializer});
  const std::string line = f.type + " " + f.requested + " = " + qualifiedName(f.name) + ";";
  return line + commentBlock(f.description, static_cast<int>(line.size()), 1) + "\n";
}

template <class Key>
std::string CSharpCodeGenerator::declareArray(Field& f, ValueStore<Key>* store, const Key& key,
                                              const std::function<std::string(const std::string&)>& fieldLiteral) {
  if (f.scope != Local && root_ && store) {
    f.reference = offerValue(*store, key, [&](bool) { return qualifiedName(f.fieldName(*this)); });
    if (!f.reference.empty()) f.scope = Local;
  }
  const std::string value = !f.reference.empty() ? f.reference : f.initializer;
  if (!value.empty()) {
    const std::string soFar = " = " + value + ";";
    const std::size_t column = commentColumn(f.headLength(*this), soFar);
    return finish(f, soFar + commentBlock(f.description, static_cast<int>(column), 1) + "\n");
  }
  return finish(f, fieldLiteral(std::string()));
}

namespace {
// The field initializer of a one-line list literal: " = " + list + ";" + comment + "\n".
std::string oneLineInitializer(const std::string& list, std::size_t headLength, const std::string& description) {
  const std::string soFar = " = " + list + ";";
  return soFar + CSharpCodeGenerator::commentBlock(description, static_cast<int>(commentColumn(headLength, soFar)), 1) +
         "\n";
}
}  // namespace

std::string CSharpCodeGenerator::declare(const std::string& name, const std::vector<float>& value, Scope scope,
                                         const std::string& description, const std::string& initializer) {
  Field f{name, "float[]", scope, description, initializer};
  const std::vector<char> key = floatKey(value);
  return declareArray<std::vector<char>>(f, root_ ? &root_->floatArrayStore : nullptr, key, [&](const std::string&) {
    const auto literal = [&](int64_t i) { return formatFloat(value[static_cast<std::size_t>(i)]); };
    return oneLineInitializer(realList(static_cast<int64_t>(value.size()), literal, 0), f.headLength(*this),
                              description);
  });
}

std::string CSharpCodeGenerator::declare(const std::string& name, const Vector& value, Scope scope,
                                         const std::string& description, const std::string& initializer) {
  Field f{name, "double[]", scope, description, initializer};
  return declareArray<Vector>(f, root_ ? &root_->vectorStore : nullptr, value, [&](const std::string&) {
    const auto literal = [&](int64_t i) { return formatDouble(value[i]); };
    return oneLineInitializer(realList(value.size, literal, 0), f.headLength(*this), description);
  });
}

std::string CSharpCodeGenerator::declare(const std::string& name, const IndexVector& value, Scope scope,
                                         const std::string& description, const std::string& initializer,
                                         const std::string& elementType) {
  Field f{name, (elementType.empty() ? std::string("int") : elementType) + "[]", scope, description, initializer};
  return declareArray<IndexVector>(f, root_ ? &root_->indexVectorStore : nullptr, value, [&](const std::string&) {
    return oneLineInitializer(integerList(value.size, value.data, value.stride, 0), f.headLength(*this), description);
  });
}

std::string CSharpCodeGenerator::declare(const std::string& name, const Matrix& value, Scope scope,
                                         const std::string& description, MatrixStructure structure,
                                         const std::string& initializer) {
  Field f{name, "double[][]", scope, description, initializer};
  const bool valid = validStructure(structure);
  if (!valid && initializer.empty() && !(scope != Local && root_ && root_->matrixStore.find(value))) refuseStructure();
  const Matrix key = valid ? clearOutsideStructure(value, structure, 0.0) : value;
  return declareArray<Matrix>(f, root_ ? &root_->matrixStore : nullptr, key, [&](const std::string&) {
    const std::string open = " = {";
    std::string s = open + commentBlock(description, static_cast<int>(f.headLength(*this) + open.size() + 1), 1);
    s += "\n";
    const std::string prefix = "      new double[] ";
    for (int64_t i = 0; i < value.rows; ++i) {
      int64_t first = 0, count = 0;
      rowRange(structure, i, value.cols, first, count);
      const auto literal = [&](int64_t j) { return formatDouble(value(i, first + j)); };
      s += prefix + realList(count, literal, static_cast<int64_t>(prefix.size())) + ",\n";
    }
    return s + "    };\n";
  });
}

std::string CSharpCodeGenerator::declare(const std::string& name, const IndexMatrix& value, Scope scope,
                                         const std::string& description, MatrixStructure structure,
                                         const std::string& initializer, const std::string& elementType) {
  const std::string element = elementType.empty() ? std::string("int") : elementType;
  Field f{name, element + "[][]", scope, description, initializer};
  const bool valid = validStructure(structure);
  if (!valid && initializer.empty() && !(scope != Local && root_ && root_->indexMatrixStore.find(value)))
    refuseStructure();
  const IndexMatrix key = valid ? clearOutsideStructure(value, structure, int64_t{0}) : value;
  return declareArray<IndexMatrix>(f, root_ ? &root_->indexMatrixStore : nullptr, key, [&](const std::string&) {
    const std::string open = " = {";
    std::string s = open + commentBlock(description, static_cast<int>(f.headLength(*this) + open.size() + 1), 1);
    s += "\n";
    const std::string prefix = "      new " + element + "[] ";
    for (int64_t i = 0; i < value.rows; ++i) {
      int64_t first = 0, count = 0;
      rowRange(structure, i, value.cols, first, count);
      s += prefix + integerList(count, value.data + i * value.ld + first, 1, static_cast<int64_t>(prefix.size())) +
           ",\n";
    }
    return s + "    };\n";
  });
}

namespace {
// One level of the nested literal of an N-dimensional array: the elements of dimension
// `dim` (counted from 0 in storage order) at the given storage offset.
void writeLevel(const FNDArray& a, int64_t dim, int64_t offset, std::string& s) {
  const int64_t n = a.dimensions();
  const int64_t depth = n - dim;  // of the elements: 1 for the outermost level
  for (int64_t k = 0; k < a.shape[dim]; ++k) {
    if (k) s += ",";
    const int64_t at = offset + k * a.strides[dim];
    if (dim == 1) {
      const auto literal = [&](int64_t i) { return codegen::formatDouble(a.data[at + i * a.strides[0]]); };
      s += "\n" + blanks(2 * n + 2) + "new double [] " + realList(a.shape[0], literal, 2 * n + 17);
    } else {
      std::string brackets;
      for (int64_t j = 0; j < n - depth; ++j) brackets += "[]";
      s += "\n" + blanks(2 * depth + 4) + "new double" + brackets + " {";
      writeLevel(a, dim - 1, at, s);
      s += "\n" + blanks(2 * depth + 4) + "}";
    }
  }
}
}  // namespace

std::string CSharpCodeGenerator::declare(const std::string& name, const FNDArray& value, Scope scope,
                                         const std::string& description, const std::string& initializer) {
  const int64_t n = value.dimensions();
  std::string type = "double";
  for (int64_t i = 0; i < std::max<int64_t>(n, 1); ++i) type += "[]";
  Field f{name, type, scope, description, initializer};
  if (n == 0 && initializer.empty())
    QV_THROW(WrongArgumentException() << ErrMessage("An array without dimensions has no C# literal."));
  return declareArray<FNDArray>(f, root_ ? &root_->arrayStore : nullptr, value, [&](const std::string&) {
    if (n == 1) {
      // A one-dimensional array is written as a vector.
      const auto literal = [&](int64_t i) { return formatDouble(value.data[i * value.strides[0]]); };
      return oneLineInitializer(realList(value.shape[0], literal, 0), f.headLength(*this), description);
    }
    const std::string open = " = {";
    std::string s = open + commentBlock(description, static_cast<int>(f.headLength(*this) + open.size() + 1), 1);
    writeLevel(value, n - 1, 0, s);
    return s + "\n    };\n";
  });
}

std::string CSharpCodeGenerator::declare(const std::string& name, double value, Scope scope,
                                         const std::string& description, const std::string& initializer) {
  const std::string text = initializer.empty() ? formatDouble(value) : initializer;
  Field f{name, "double", scope, description, initializer};
  if (scope == Local) {
    const std::string line = "const double " + name + " = " + text + ";";
    return line + commentBlock(description, static_cast<int>(line.size()), 1) + "\n";
  }
  const std::string soFar = " = " + text + ";";
  return finish(f, soFar + commentBlock(description, static_cast<int>(f.headLength(*this) + soFar.size()), 1) + "\n");
}

std::string CSharpCodeGenerator::declare(const std::string& name, long long value, Scope scope,
                                         const std::string& description, const std::string& initializer,
                                         const std::string& elementType) {
  const std::string element = elementType.empty() ? std::string("int") : elementType;
  const std::string text = initializer.empty() ? formatInteger(value) : initializer;
  Field f{name, element, scope, description, initializer};
  if (scope == Local) {
    const std::string line = "const " + element + " " + name + " = " + text + ";";
    return line + commentBlock(description, static_cast<int>(line.size()), 1) + "\n";
  }
  const std::string soFar = " = " + text + ";";
  return finish(f, soFar + commentBlock(description, static_cast<int>(f.headLength(*this) + soFar.size()), 1) + "\n");
}

std::string CSharpCodeGenerator::declare(const std::string& name, const std::vector<std::string>& methodNames,
                                         const MethodArgument& result, const std::vector<MethodArgument>& arguments,
                                         Scope scope, const std::string& description) {
  MethodArgument signature = result;
  if (signature.name.empty()) signature.name = name;
  std::string delegate = defineMethod(signature, arguments, std::string(), std::string(), false);
  const std::string own = name_ + ".";
  if (delegate.compare(0, own.size(), own) == 0) delegate.erase(0, own.size());
  Field f{name, delegate + "[]", scope, description, std::string()};
  const std::string soFar = " = " + nameList(methodNames, 0) + ";";
  const std::size_t column = commentColumn(f.headLength(*this), soFar);
  return finish(f, soFar + commentBlock(description, static_cast<int>(column), 1) + "\n");
}

AlienCodeGenerator* CSharpCodeGenerator::createSubgenerator(std::string& className, const std::vector<char>& modelKey) {
  if (root_ && static_cast<CSharpCodeGenerator*>(root_) != this) return root_->createSubgenerator(className, modelKey);
  return nullptr;
}

std::string CSharpCodeGenerator::defineMethod(const MethodArgument& result,
                                              const std::vector<MethodArgument>& arguments, const std::string& body,
                                              const std::string& /*description*/, bool fixedName) {
  if (body.empty()) {
    if (root_ && static_cast<CSharpCodeGenerator*>(root_) != this)
      return root_->defineMethod(result, arguments, body, std::string(), fixedName);
    const std::string key = signatureText(result, arguments, "Delegate");
    const auto found = delegates_.find(key);
    if (found != delegates_.end()) return found->second.reference;
    const std::string t = uniqueName(*this, result.name);
    DelegateEntry entry{qualifiedName(t), signatureText(result, arguments, t)};
    delegates_.emplace(key, entry);
    return entry.reference;
  }
  std::string n = result.name;
  if (root_) {
    const std::string recorded = root_->offerMethod(result, arguments, body, [&](bool) {
      if (!fixedName) n = uniqueName(*this, n);
      return qualifiedName(n);
    });
    if (!recorded.empty()) {
      if (fixedName && recorded != qualifiedName(result.name)) {
        std::string call;
        for (std::size_t i = 0; i < arguments.size(); ++i) {
          if (i) call += ", ";
          if (containsWord(arguments[i].type, "out")) {
            call += "out ";
          } else if (containsWord(arguments[i].type, "ref")) {
            call += "ref ";
          }
          call += arguments[i].name;
        }
        methods_.push_back("    public static " + signatureText(result, arguments, result.name) + " {\n" + "      " +
                           (containsWord(result.type, "void") ? "" : "return ") + recorded + "(" + call + ");\n" +
                           "    }\n");
      }
      return recorded;
    }
  }
  methods_.push_back("    public static " + signatureText(result, arguments, n) + " {\n" + indentText(body, 6) +
                     "    }\n");
  return qualifiedName(n);
}

}  // namespace codegen
}  // namespace model
}  // namespace k4core
}  // namespace qv
