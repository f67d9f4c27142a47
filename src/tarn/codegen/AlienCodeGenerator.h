#pragma once
// The interface through which a model writes itself as a class of a foreign language
// (C#): literals, constants, methods and the classes of inner models. Generators are
// owned by whoever runs the export; a model never keeps or destroys the one it is handed.

#include "linalg/FNDArray.h"

#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {

namespace codegen {

// One argument of a generated method or, passed as the result record, the method itself
// (type = return type, name = method name, extra = text after the parameter list).
struct MethodArgument {
  std::string type;
  std::string name;
  std::string extra;
  std::string description;
};

}  // namespace codegen

class AlienCodeGenerator {
 public:
  enum Scope : int { Global = 0, Member = 1, Local = 2 };
  enum MatrixStructure : int { Full = 0, LowerTriangular = 1, UpperTriangular = 2 };
  // Language code of C#.
  static constexpr int kCSharp = 5;
  // Feature code of accuracy evaluation.
  static constexpr int kAccuracyEvaluation = 0;

  using MethodArgument = codegen::MethodArgument;

  virtual const std::string& className() const = 0;
  virtual int language() const = 0;
  virtual bool isFeatureEnabled(int feature) const = 0;
  virtual void setDescription(const std::string& text) = 0;
  virtual std::string formatInteger(long long value) const = 0;
  virtual std::string formatFloat(float value) const = 0;
  virtual std::string formatDouble(double value) const = 0;
  virtual std::string declare(const std::string& name, const std::vector<std::string>& methodNames,
                              const MethodArgument& result, const std::vector<MethodArgument>& arguments, Scope scope,
                              const std::string& description) = 0;
  virtual std::string declare(const std::string& name, const std::vector<float>& value, Scope scope,
                              const std::string& description, const std::string& initializer) = 0;
  virtual std::string declare(const std::string& name, const linalg::FNDArray& value, Scope scope,
                              const std::string& description, const std::string& initializer) = 0;
  virtual std::string declare(const std::string& name, const linalg::Matrix& value, Scope scope,
                              const std::string& description, MatrixStructure structure,
                              const std::string& initializer) = 0;
  virtual std::string declare(const std::string& name, const linalg::Vector& value, Scope scope,
                              const std::string& description, const std::string& initializer) = 0;
  virtual std::string declare(const std::string& name, double value, Scope scope, const std::string& description,
                              const std::string& initializer) = 0;
  virtual std::string declare(const std::string& name, const linalg::IndexMatrix& value, Scope scope,
                              const std::string& description, MatrixStructure structure, const std::string& initializer,
                              const std::string& elementType) = 0;
  virtual std::string declare(const std::string& name, const linalg::IndexVector& value, Scope scope,
                              const std::string& description, const std::string& initializer,
                              const std::string& elementType) = 0;
  virtual std::string declare(const std::string& name, long long value, Scope scope, const std::string& description,
                              const std::string& initializer, const std::string& elementType) = 0;
  // A generator for the class of an inner model, owned by the root; null when a model with
  // the same key has a class already (className then names it).
  virtual AlienCodeGenerator* createSubgenerator(std::string& className, const std::vector<char>& modelKey) = 0;
  // Adds a method (an empty body asks for a delegate type) and returns the text by which
  // generated code calls it.
  virtual std::string defineMethod(const MethodArgument& result, const std::vector<MethodArgument>& arguments,
                                   const std::string& body, const std::string& description, bool fixedName) = 0;

 protected:
  ~AlienCodeGenerator() = default;
};

}  // namespace model
}  // namespace k4core
}  // namespace qv
