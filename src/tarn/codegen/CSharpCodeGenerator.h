#pragma once
// The C# back end of the foreign-code generator: one CSharpCodeGenerator per generated
// class, and the root generator of a file, which owns the classes of the inner models,
// keeps every equal constant, method and inner model once per file and writes the file.

#include "tarn/codegen/AlienCodeGenerator.h"
#include "tarn/codegen/ValueKeys.h"

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {

class MultifileProject;
class SomeFunction;

namespace codegen {

class CSharpRootCodeGenerator;

class CSharpCodeGenerator : public AlienCodeGenerator {
 public:
  // One field of the class: written as "    public static readonly " + type + " " + name
  // + initializer, where the initializer holds " = ", the value, ";", the comment and "\n".
  struct MemberDeclaration {
    std::string type;
    std::string name;
    std::string initializer;
  };
  // A delegate type: the text naming it (class name, point, type name) and the signature
  // written after "    public delegate ".
  struct DelegateEntry {
    std::string reference;
    std::string declaration;
  };

  // root: the root generator of the file (the root passes itself); null for a class
  // generated on its own, which keeps its own delegates and names.
  CSharpCodeGenerator(const std::string& name, CSharpRootCodeGenerator* root);
  virtual ~CSharpCodeGenerator();
  CSharpCodeGenerator(const CSharpCodeGenerator&) = delete;
  CSharpCodeGenerator& operator=(const CSharpCodeGenerator&) = delete;

  const std::string& className() const override { return name_; }
  int language() const override { return kCSharp; }
  bool isFeatureEnabled(int feature) const override;
  void setDescription(const std::string& text) override { description_ = text; }
  std::string formatInteger(long long value) const override;
  std::string formatFloat(float value) const override;
  std::string formatDouble(double value) const override;
  std::string declare(const std::string& name, const std::vector<std::string>& methodNames,
                      const MethodArgument& result, const std::vector<MethodArgument>& arguments, Scope scope,
                      const std::string& description) override;
  std::string declare(const std::string& name, const std::vector<float>& value, Scope scope,
                      const std::string& description, const std::string& initializer) override;
  std::string declare(const std::string& name, const linalg::FNDArray& value, Scope scope,
                      const std::string& description, const std::string& initializer) override;
  std::string declare(const std::string& name, const linalg::Matrix& value, Scope scope, const std::string& description,
                      MatrixStructure structure, const std::string& initializer) override;
  std::string declare(const std::string& name, const linalg::Vector& value, Scope scope, const std::string& description,
                      const std::string& initializer) override;
  std::string declare(const std::string& name, double value, Scope scope, const std::string& description,
                      const std::string& initializer) override;
  std::string declare(const std::string& name, const linalg::IndexMatrix& value, Scope scope,
                      const std::string& description, MatrixStructure structure, const std::string& initializer,
                      const std::string& elementType) override;
  std::string declare(const std::string& name, const linalg::IndexVector& value, Scope scope,
                      const std::string& description, const std::string& initializer,
                      const std::string& elementType) override;
  std::string declare(const std::string& name, long long value, Scope scope, const std::string& description,
                      const std::string& initializer, const std::string& elementType) override;
  AlienCodeGenerator* createSubgenerator(std::string& className, const std::vector<char>& modelKey) override;
  std::string defineMethod(const MethodArgument& result, const std::vector<MethodArgument>& arguments,
                           const std::string& body, const std::string& description, bool fixedName) override;

  // Registers and returns a name not yet taken in owner: the requested one, else the
  // requested one followed by 0001, 0002, ... (upper-case hexadecimal, at least 4 digits).
  static std::string uniqueName(CSharpCodeGenerator& owner, const std::string& requested);
  std::string qualifiedName(const std::string& member) const { return name_ + "." + member; }
  // The comment written after a declaration (lead 1: one blank, continuation lines under
  // the first "/*" at column + 1) or above a class (lead -1: every line at column).
  static std::string commentBlock(const std::string& text, int column, int lead);
  // type name(type name extra, ...) extra; nameOverride replaces the result's name.
  static std::string signatureText(const MethodArgument& result, const std::vector<MethodArgument>& arguments,
                                   const std::string& nameOverride);

  const std::string& description() const { return description_; }
  const std::vector<std::string>& methods() const { return methods_; }
  const std::vector<MemberDeclaration>& members() const { return members_; }
  const std::map<std::string, DelegateEntry>& delegates() const { return delegates_; }
  CSharpRootCodeGenerator* root() const { return root_; }

 protected:
  // The generator whose names serve the file: the root, or this one without a root.
  CSharpCodeGenerator& fileNames();

 private:
  struct Field;
  template <class Key>
  std::string declareArray(Field& field, ValueStore<Key>* store, const Key& key,
                           const std::function<std::string(const std::string& comment)>& fieldLiteral);
  std::string finish(Field& field, const std::string& initializer);

  std::string name_;
  std::string description_;
  CSharpRootCodeGenerator* root_;
  std::vector<std::string> methods_;
  std::vector<MemberDeclaration> members_;
  std::map<std::string, DelegateEntry> delegates_;
  std::set<std::string> usedNames_;
};

// The generator of the top class of a file.
class CSharpRootCodeGenerator : public CSharpCodeGenerator {
 public:
  CSharpRootCodeGenerator(const std::string& className, bool hasErrorPrediction);
  ~CSharpRootCodeGenerator() override;

  // Writes the classes of the model, the classes of its inner models and the support
  // class BLASX into the project, starting in the file handle (a new file when it is not
  // open), a section of a class ending once it holds sizeLimit characters (0: 524288).
  // Returns the handle of the file current at the end, still open. A model that cannot be
  // written in C# is refused with WrongArgumentException.
  static unsigned long long generate(const SomeFunction& model, const std::string& className, MultifileProject& project,
                                     const unsigned long long& handle, unsigned long long sizeLimit);

  bool isFeatureEnabled(int feature) const override;
  AlienCodeGenerator* createSubgenerator(std::string& className, const std::vector<char>& modelKey) override;

  // The recorded name of an identical method, or empty after recording producer(true).
  std::string offerMethod(const MethodArgument& result, const std::vector<MethodArgument>& arguments,
                          const std::string& body, const std::function<std::string(bool)>& producer);
  // Writes one class (in several sections and a companion data class when it passes the
  // limit); returns the handle of its last main section.
  unsigned long long writeClass(CSharpCodeGenerator& generator, MultifileProject& project, unsigned long long handle,
                                unsigned long long limit);
  // Writes the support class with the routines the methods need.
  void writeSupportClass(MultifileProject& project, unsigned long long handle) const;

  const std::set<std::string>& requiredRoutines() const { return requiredRoutines_; }
  const std::vector<std::shared_ptr<CSharpCodeGenerator>>& nested() const { return nested_; }

  ValueStore<linalg::Vector> vectorStore;
  ValueStore<linalg::Matrix> matrixStore;
  ValueStore<linalg::FNDArray> arrayStore;
  ValueStore<linalg::IndexVector> indexVectorStore;
  ValueStore<linalg::IndexMatrix> indexMatrixStore;
  // Float arrays by their bytes: equal only with the same length and the same bits.
  ValueStore<std::vector<char>> floatArrayStore;

 private:
  bool hasErrorPrediction_;
  std::set<std::string> requiredRoutines_;
  std::vector<std::shared_ptr<CSharpCodeGenerator>> nested_;
  ValueStore<std::vector<char>> codeStore_;
};

// The support class: one routine of generated C# code, the names of the routines it
// calls, in the order in which the routines are written.
struct BlasxRoutine {
  const char* name;
  const char* code;
  std::vector<std::string> needs;
};
const std::vector<BlasxRoutine>& blasxCatalogue();

extern const char* const submodelsRegionOpening;
extern const char* const submodelsRegionClosing;
extern const char* const supportClassOpening;
extern const char* const supportClassClosing;
extern const char* const fieldPrefix;

}  // namespace codegen
}  // namespace model
}  // namespace k4core
}  // namespace qv
