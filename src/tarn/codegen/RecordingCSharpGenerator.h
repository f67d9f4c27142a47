#pragma once
// A recording double of the foreign-code generator, for tests of the C# code a model
// writes: every call is kept as one line of text in call order, the methods with their
// bodies as given, and each nested generator stays alive in the double.

#include "tarn/codegen/AlienCodeGenerator.h"
#include "tarn/codegen/Literals.h"

#include <memory>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace testing {

class RecordingCSharpGenerator : public AlienCodeGenerator {
 public:
  struct Method {
    MethodArgument result;
    std::vector<MethodArgument> arguments;
    std::string body;
    std::string description;
    bool fixedName;
  };

  explicit RecordingCSharpGenerator(std::string name = "Model") : name_(std::move(name)) {}

  // What language and isFeatureEnabled answer.
  int languageCode = kCSharp;
  bool accuracyEnabled = true;
  // Keys for which createSubgenerator answers null (a class exists already).
  std::vector<std::vector<char>> knownKeys;

  mutable std::vector<std::string> calls;
  std::vector<Method> methods;
  std::string description;
  std::vector<std::shared_ptr<RecordingCSharpGenerator>> nested;

  const std::string& className() const override { return name_; }
  int language() const override { return languageCode; }
  bool isFeatureEnabled(int feature) const override {
    calls.push_back("feature " + std::to_string(feature));
    return accuracyEnabled;
  }
  void setDescription(const std::string& text) override {
    calls.push_back("description");
    description = text;
  }
  std::string formatInteger(long long v) const override { return std::to_string(v); }
  std::string formatFloat(float v) const override { return codegen::formatFloat(v); }
  std::string formatDouble(double v) const override { return codegen::formatDouble(v); }
  std::string declare(const std::string& n, const std::vector<std::string>& names, const MethodArgument&,
                      const std::vector<MethodArgument>&, Scope s, const std::string&) override {
    return record("delegates", n, std::to_string(names.size()), s);
  }
  std::string declare(const std::string& n, const std::vector<float>& v, Scope s, const std::string&,
                      const std::string&) override {
    return record("floats", n, std::to_string(v.size()), s);
  }
  std::string declare(const std::string& n, const linalg::FNDArray& v, Scope s, const std::string&,
                      const std::string&) override {
    return record("array", n, std::to_string(v.dimensions()) + "d", s);
  }
  std::string declare(const std::string& n, const linalg::Matrix& v, Scope s, const std::string&, MatrixStructure m,
                      const std::string&) override {
    return record("matrix", n, std::to_string(v.rows) + "x" + std::to_string(v.cols) + " " + std::to_string(m), s);
  }
  std::string declare(const std::string& n, const linalg::Vector& v, Scope s, const std::string&,
                      const std::string&) override {
    return record("vector", n, std::to_string(v.size), s);
  }
  std::string declare(const std::string& n, double v, Scope s, const std::string&, const std::string&) override {
    return record("double", n, formatDouble(v), s);
  }
  std::string declare(const std::string& n, const linalg::IndexMatrix& v, Scope s, const std::string&,
                      MatrixStructure m, const std::string&, const std::string&) override {
    return record("indexMatrix", n, std::to_string(v.rows) + "x" + std::to_string(v.cols) + " " + std::to_string(m), s);
  }
  std::string declare(const std::string& n, const linalg::IndexVector& v, Scope s, const std::string&,
                      const std::string&, const std::string&) override {
    return record("indexVector", n, std::to_string(v.size), s);
  }
  std::string declare(const std::string& n, long long v, Scope s, const std::string&, const std::string&,
                      const std::string&) override {
    return record("integer", n, std::to_string(v), s);
  }
  AlienCodeGenerator* createSubgenerator(std::string& className, const std::vector<char>& key) override {
    calls.push_back("subgenerator " + className);
    for (const auto& k : knownKeys)
      if (!key.empty() && k == key) return nullptr;
    nested.push_back(std::make_shared<RecordingCSharpGenerator>(className));
    return nested.back().get();
  }
  std::string defineMethod(const MethodArgument& result, const std::vector<MethodArgument>& arguments,
                           const std::string& body, const std::string& text, bool fixedName) override {
    calls.push_back("method " + result.name + (fixedName ? " fixed" : ""));
    methods.push_back(Method{result, arguments, body, text, fixedName});
    return name_ + "." + result.name;
  }

  // All calls as one text, one call per line.
  std::string transcript() const {
    std::string s;
    for (const auto& c : calls) s += c + "\n";
    return s;
  }

 private:
  std::string record(const char* kind, const std::string& n, const std::string& shape, Scope s) {
    calls.push_back(std::string(kind) + " " + n + " " + shape + " scope " + std::to_string(static_cast<int>(s)));
    return "/* " + std::string(kind) + " " + n + " */\n";
  }

  std::string name_;
};

}  // namespace testing
}  // namespace model
}  // namespace k4core
}  // namespace qv
