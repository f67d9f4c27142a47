#pragma once
// Recording doubles of the code-writer interfaces, for tests of the code a model writes:
// every call is kept as one line of text, in call order, and the texts the model hands
// over (body, description, arguments) are kept as given.

#include "tarn/codegen/AlienCodeGenerator.h"
#include "tarn/codegen/HRFWriter.h"
#include "tarn/codegen/Literals.h"

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace testing {

class RecordingHRFWriter : public HRFWriter {
 public:
  struct Argument {
    ArgumentDirection direction;
    std::string name;
    ArgumentType type;
    std::string description;
  };

  // mode 2 records like the top-level C99 writer, 1 like the Octave writer.
  explicit RecordingHRFWriter(std::string name = "model", int writerMode = 2, uint64_t writerDepth = 0)
      : name_(std::move(name)) {
    mode = writerMode;
    depth = writerDepth;
  }

  std::vector<std::string> calls;
  std::vector<Argument> arguments;
  std::string body;
  std::string description;
  std::string returnType;
  // The nested writers made so far, in creation order (they stay alive here).
  std::vector<std::shared_ptr<RecordingHRFWriter>> nested;
  // What finishFunction returns; the routine name when empty.
  std::string finishedName;
  int finishCount = 0;

  int indexBase() const override { return mode == 1 ? 1 : 0; }
  std::string functionName() const override { return name_; }
  int nestedWriterMode() const override { return mode == 1 ? 1 : mode == 4 ? 4 : 3; }
  std::string declareConstant(const std::string& name, const linalg::FNDArray& v, int flags,
                              const char* nanText) override {
    return constant("array", name, shape(v), flags, nanText);
  }
  std::string declareConstant(const std::string& name, double v, int flags, const char* nanText) override {
    calls.push_back("scalar " + name + " = " + CCodeTemplates::formatDouble(v) + " flags " + std::to_string(flags) +
                    nan(nanText));
    return name;
  }
  std::string declareConstant(const std::string& name, const linalg::IndexMatrix& v, int kind, int flags) override {
    return constant("indexMatrix", name,
                    std::to_string(v.rows) + "x" + std::to_string(v.cols) + " kind " + std::to_string(kind), flags,
                    nullptr);
  }
  std::string declareConstant(const std::string& name, const linalg::IndexVector& v, int kind, int flags) override {
    return constant("indexVector", name, std::to_string(v.size) + " kind " + std::to_string(kind), flags, nullptr);
  }
  std::string declareConstant(const std::string& name, const linalg::Vector& v, int flags,
                              const char* nanText) override {
    return constant("vector", name, std::to_string(v.size), flags, nanText);
  }
  std::string declareConstant(const std::string& name, const linalg::Matrix& v, int flags,
                              const char* nanText) override {
    return constant("matrix", name, std::to_string(v.rows) + "x" + std::to_string(v.cols), flags, nanText);
  }
  void setFunctionBody(const std::string& code) override {
    calls.push_back("body");
    body = code;
  }
  std::string finishFunction() override {
    calls.push_back("finish");
    ++finishCount;
    return finishedName.empty() ? name_ : finishedName;
  }
  void declareFunctionArgument(ArgumentDirection d, const std::string& name, const ArgumentType& type,
                               const std::string& text) override {
    calls.push_back(std::string("argument ") + (d == Input ? "in " : "out ") + name + " kind " +
                    std::to_string(type.kind));
    arguments.push_back(Argument{d, name, type, text});
  }
  void updateFunctionArgumentDescription(const std::string& name, const std::string& text) override {
    calls.push_back("describe " + name);
    for (auto& a : arguments)
      if (a.name == name) a.description = text;
  }
  void declareFunctionNativeReturnType(const std::string& type) override {
    calls.push_back("returns " + type);
    returnType = type;
  }
  void setFunctionDescription(const std::string& text) override {
    calls.push_back("description");
    description = text;
  }
  void declareStandardArguments(int64_t sizeX, int64_t sizeF) override {
    calls.push_back("standard arguments " + std::to_string(sizeX) + " " + std::to_string(sizeF));
  }
  std::string formatFloat(float v, int flags) const override { return codegen::formatFloatLiteral(v, flags); }
  std::string formatDouble(double v, int flags) const override { return CCodeTemplates::formatDouble(v, flags); }
  std::unique_ptr<HRFWriter> createNestedWriter(const HRFWriter& parent, const std::string& name) override;

  // All calls as one text, one call per line.
  std::string transcript() const {
    std::string s;
    for (const auto& c : calls) s += c + "\n";
    return s;
  }

 private:
  // The writer handed out by createNestedWriter: owned by the caller, recording into a
  // writer the parent keeps.
  class Forwarder;

  static std::string nan(const char* t) { return t && *t ? std::string(" nan ") + t : std::string(); }
  static std::string shape(const linalg::FNDArray& a) {
    std::string s;
    for (int64_t i = 0; i < a.dimensions(); ++i) s += (i ? "x" : "") + std::to_string(a.shape[i]);
    return s;
  }
  std::string constant(const char* kind, const std::string& name, const std::string& shapeText, int flags,
                       const char* nanText) {
    calls.push_back(std::string(kind) + " " + name + " " + shapeText + " flags " + std::to_string(flags) +
                    nan(nanText));
    return (flags & kPooled) && (flags & kNoAlias) ? "pooled_" + name : name;
  }

  std::string name_;
};

class RecordingHRFWriter::Forwarder : public HRFWriter {
 public:
  explicit Forwarder(RecordingHRFWriter& to) : to_(to) {
    mode = to.mode;
    depth = to.depth;
  }
  int indexBase() const override { return to_.indexBase(); }
  std::string functionName() const override { return to_.functionName(); }
  int nestedWriterMode() const override { return to_.nestedWriterMode(); }
  std::string declareConstant(const std::string& n, const linalg::FNDArray& v, int f, const char* t) override {
    return to_.declareConstant(n, v, f, t);
  }
  std::string declareConstant(const std::string& n, double v, int f, const char* t) override {
    return to_.declareConstant(n, v, f, t);
  }
  std::string declareConstant(const std::string& n, const linalg::IndexMatrix& v, int k, int f) override {
    return to_.declareConstant(n, v, k, f);
  }
  std::string declareConstant(const std::string& n, const linalg::IndexVector& v, int k, int f) override {
    return to_.declareConstant(n, v, k, f);
  }
  std::string declareConstant(const std::string& n, const linalg::Vector& v, int f, const char* t) override {
    return to_.declareConstant(n, v, f, t);
  }
  std::string declareConstant(const std::string& n, const linalg::Matrix& v, int f, const char* t) override {
    return to_.declareConstant(n, v, f, t);
  }
  void setFunctionBody(const std::string& c) override { to_.setFunctionBody(c); }
  std::string finishFunction() override { return to_.finishFunction(); }
  void declareFunctionArgument(ArgumentDirection d, const std::string& n, const ArgumentType& t,
                               const std::string& s) override {
    to_.declareFunctionArgument(d, n, t, s);
  }
  void updateFunctionArgumentDescription(const std::string& n, const std::string& s) override {
    to_.updateFunctionArgumentDescription(n, s);
  }
  void declareFunctionNativeReturnType(const std::string& t) override { to_.declareFunctionNativeReturnType(t); }
  void setFunctionDescription(const std::string& t) override { to_.setFunctionDescription(t); }
  void declareStandardArguments(int64_t x, int64_t f) override { to_.declareStandardArguments(x, f); }
  std::string formatFloat(float v, int f) const override { return to_.formatFloat(v, f); }
  std::string formatDouble(double v, int f) const override { return to_.formatDouble(v, f); }
  std::unique_ptr<HRFWriter> createNestedWriter(const HRFWriter& p, const std::string& n) override {
    return to_.createNestedWriter(p, n);
  }

 private:
  RecordingHRFWriter& to_;
};

inline std::unique_ptr<HRFWriter> RecordingHRFWriter::createNestedWriter(const HRFWriter& parent,
                                                                         const std::string& name) {
  calls.push_back("nested " + name);
  if (mode == 4) return nullptr;
  auto w = std::make_shared<RecordingHRFWriter>(name.empty() ? name_ : name, nestedWriterMode(), parent.depth + 1);
  nested.push_back(w);
  return std::make_unique<Forwarder>(*w);
}

}  // namespace testing
}  // namespace model
}  // namespace k4core
}  // namespace qv
