/*
 * Declares the writer that collects the parts of a C routine and registers the result with an
 * HRFModule. The declare and set methods only fill the private fields, or the module's pool for
 * pooled constants, and finishFunction reads them all once at the end. Nested routines get writers
 * of their own on the same module.
 */
#pragma once
// The C99 back end of the code-writer interface.

#include "tarn/codegen/CodeStream.h"
#include "tarn/codegen/HRFWriter.h"

#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace details {

class HRFModule;

// One object serves one routine: finishFunction does not clear the collected text, so the next
// routine needs a new writer.
class CCodeWriter : public HRFWriter {
 public:
  // The parts of one parameter; argumentText prints them as direction mark, type, name, suffix and
  // description, leaving out empty ones.
  struct FunctionArgument {
    ArgumentDirection direction = Input;
    std::string name;
    std::string type;
    // Text that C wants after the name, such as "[2][3]".
    std::string suffix;
    std::string description;
  };

  // spec: the routine name, optionally preceded by specifiers ("static"); an empty spec
  // gives the name "model". The module is not owned.
  CCodeWriter(HRFModule* module, const std::string& spec, int mode, uint64_t depth);

  // C arrays count from zero.
  int indexBase() const override { return 0; }
  std::string functionName() const override { return functionName_; }
  // Mode 4 is passed down unchanged; any other mode turns into 3, the value createNestedWriter
  // gives to its writers.
  int nestedWriterMode() const override { return mode == 4 ? 4 : 3; }
  std::string declareConstant(const std::string& name, const linalg::FNDArray& value, int flags,
                              const char* nanText) override;
  std::string declareConstant(const std::string& name, double value, int flags, const char* nanText) override;
  std::string declareConstant(const std::string& name, const linalg::IndexMatrix& value, int valueKind,
                              int flags) override;
  std::string declareConstant(const std::string& name, const linalg::IndexVector& value, int valueKind,
                              int flags) override;
  std::string declareConstant(const std::string& name, const linalg::Vector& value, int flags,
                              const char* nanText) override;
  std::string declareConstant(const std::string& name, const linalg::Matrix& value, int flags,
                              const char* nanText) override;
  // Replaces the previous body, so the last call wins.
  void setFunctionBody(const std::string& code) override { body_ = code; }
  // Returns the name under which the module registered the routine, which can differ from
  // functionName().
  std::string finishFunction() override;
  void declareFunctionArgument(ArgumentDirection direction, const std::string& name, const ArgumentType& type,
                               const std::string& description) override;
  void updateFunctionArgumentDescription(const std::string& name, const std::string& description) override;
  void declareFunctionNativeReturnType(const std::string& type) override { returnType_ = type; }
  void setFunctionDescription(const std::string& text) override { description_ = text; }
  void declareStandardArguments(int64_t sizeX, int64_t sizeF) override;
  std::string formatFloat(float value, int flags) const override;
  std::string formatDouble(double value, int flags) const override;
  std::unique_ptr<HRFWriter> createNestedWriter(const HRFWriter& parent, const std::string& name) override;
  void markNoAccuracyEstimate() override;

  // Declares the arguments of another routine, as it declared them.
  void copyArguments(const CCodeWriter& other) { arguments_ = other.arguments_; }
  const std::string& specifiers() const { return specifiers_; }
  const std::vector<FunctionArgument>& arguments() const { return arguments_; }

  // The declaration text of one argument whose continuation lines are indented by width.
  static std::string argumentText(const FunctionArgument& a, std::size_t width);

 private:
  void appendFunctionArgument(const FunctionArgument& a);
  template <class Value>
  std::string declareReal(const std::string& name, const Value& value, int flags, const char* nanText);
  template <class Value>
  std::string declarePooled(const std::string& name, const Value& value, const std::string& head,
                            const std::string& pooledName, int flags);

  // Used without a null check by pooled constants, markNoAccuracyEstimate and finishFunction, and
  // handed to nested writers, so it must outlive them all.
  HRFModule* module_;
  std::string functionName_;
  // Holds no trailing blank; finishFunction adds one if the text is not empty.
  std::string specifiers_;
  // Kept in the order of the C parameter list. appendFunctionArgument rejects duplicate names,
  // while copyArguments replaces the whole list.
  std::vector<FunctionArgument> arguments_;
  std::string description_;
  std::string returnType_ = "void";
  // Finished lines, each with its own indent and newline, in the order of the declare calls.
  model::codegen::CodeStream declarations_;
  std::string body_;
  // Local name to pooled name. Being a sorted map, it makes the order of the defines independent
  // of the order of the calls.
  std::map<std::string, std::string> aliasDefinitions_;
};

}  // namespace details
}  // namespace model
}  // namespace k4core
}  // namespace qv
