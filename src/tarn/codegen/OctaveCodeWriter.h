#pragma once
// The Octave back end of the code-writer interface, its data literals and the module that
// lays the routines and data functions of one export out in .m files.

#include "tarn/codegen/CodeStream.h"
#include "tarn/codegen/HRFModule.h"
#include "tarn/codegen/HRFWriter.h"
#include "tarn/codegen/MultifileProject.h"

#include <functional>
#include <iosfwd>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {

class SomeFunction;

namespace details {

// Octave literals of the constant kinds; digits 17 (double) or 9 (single).
void writeOctaveVectorLiteral(const linalg::Vector& v, int digits, const char* nanText, std::ostream& out);
void writeOctaveMatrixLiteral(const linalg::Matrix& m, int digits, const char* nanText, std::ostream& out);
void writeOctaveArrayLiteral(const linalg::FNDArray& a, int digits, const char* nanText, std::ostream& out);
void writeOctaveIndexVectorLiteral(const linalg::IndexVector& v, int indexBase, std::ostream& out);
void writeOctaveIndexMatrixLiteral(const linalg::IndexMatrix& m, int indexBase, std::ostream& out);
// "function data = F()" building the constant once into a persistent variable.
void writeOctaveDataFunction(const std::string& name, const std::string& literal, std::ostream& out);

// The relative path of the file of a function under "private".
std::string privateFunctionFileName(const std::string& name);

class OctaveModule : public HRFModule {
 public:
  explicit OctaveModule(const std::string& prefix) : HRFModule(prefix) {}
  // prefix + requested (+ counter), never longer than 63 characters.
  std::string makeUniqueName(const std::string& requested) override;
  // Lays the module out (NAME.m and files under "private"); returns the main file's handle.
  unsigned long long writeFiles(const std::string& mainName, MultifileProject& project, unsigned long long handle,
                                uint64_t sizeLimit);
};

class OctaveCodeWriter : public HRFWriter {
 public:
  OctaveCodeWriter(OctaveModule* module, const std::string& name, uint64_t level);

  int indexBase() const override { return 1; }
  std::string functionName() const override { return name_; }
  int nestedWriterMode() const override { return 1; }
  std::string declareConstant(const std::string& name, const linalg::FNDArray& value, int flags,
                              const char* nanText) override;
  std::string declareConstant(const std::string& name, double value, int flags, const char* nanText) override;
  std::string declareConstant(const std::string& name, const linalg::IndexMatrix& value, int indexBase,
                              int flags) override;
  std::string declareConstant(const std::string& name, const linalg::IndexVector& value, int indexBase,
                              int flags) override;
  std::string declareConstant(const std::string& name, const linalg::Vector& value, int flags,
                              const char* nanText) override;
  std::string declareConstant(const std::string& name, const linalg::Matrix& value, int flags,
                              const char* nanText) override;
  void setFunctionBody(const std::string& code) override { code_ = code; }
  std::string finishFunction() override;
  void declareFunctionArgument(ArgumentDirection direction, const std::string& name, const ArgumentType& type,
                               const std::string& description) override;
  void updateFunctionArgumentDescription(const std::string& name, const std::string& description) override;
  void declareFunctionNativeReturnType(const std::string& type) override;
  void setFunctionDescription(const std::string& text) override { description_ = text; }
  void declareStandardArguments(int64_t sizeX, int64_t sizeF) override;
  std::string formatFloat(float value, int flags) const override;
  std::string formatDouble(double value, int flags) const override;
  std::unique_ptr<HRFWriter> createNestedWriter(const HRFWriter& parent, const std::string& name) override;

  // The Octave literal of a double with 17 digits.
  static std::string formatDouble(double value);

 private:
  struct Argument {
    ArgumentDirection direction;
    std::string name;
    std::string description;
  };
  std::string declare(const std::string& name, const std::string& literal, bool dataFunction,
                      const std::function<std::string()>& dataFunctionName);

  OctaveModule* module_;
  std::string name_;
  std::vector<Argument> arguments_;
  std::string description_;
  model::codegen::CodeStream declarations_;
  std::string code_;
};

// Runs an Octave export: the module, the top writer, the model writes itself, the top
// routine takes the name, the files are laid out. Returns the main file's handle.
unsigned long long writeOctaveModelCode(const std::function<std::string(HRFWriter&)>& writeModel,
                                        const std::string& prefix, const std::string& name, MultifileProject& project,
                                        unsigned long long handle, uint64_t sizeLimit);
unsigned long long writeOctaveModelCode(const SomeFunction& model, const std::string& name, MultifileProject& project,
                                        unsigned long long handle, uint64_t sizeLimit);

// Comment lines of a text, each indent blanks, "% " and the line; line feeds, carriage
// returns and both together break the text, a final break adds no empty line.
std::string octaveCommentText(const std::string& text, std::size_t indent);

}  // namespace details
}  // namespace model
}  // namespace k4core
}  // namespace qv

namespace qv {
namespace k4core {
namespace qx {

// Writes a text as Octave comment lines (octaveCommentText); at indent 0 at the top of a
// main file they are the help text of its function.
void writeOctaveComment(model::SequentialCodeStream& stream, const std::string& text, std::size_t indent);

}  // namespace qx
}  // namespace k4core
}  // namespace qv
