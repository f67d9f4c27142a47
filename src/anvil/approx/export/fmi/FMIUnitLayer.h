#pragma once
// The FMI layer of the FMI 2.0 and FMI 3.0 units: the text both write alike up to their
// names, types and argument names (the dialect): the data record, the enumerator
// tables, the evaluation and the initial point, the state tests and the value accessors.
// Each unit writes its own records, instantiation and interface functions around them.

#include "anvil/approx/export/fmi/FMIUnitText.h"
#include "anvil/approx/export/fmi/FMIVariables.h"
#include "tarn/codegen/CodeStream.h"

#include <initializer_list>
#include <sstream>
#include <string>

namespace qv {
namespace k4core {
namespace FMI {

struct Dialect {
  int version;                // 2 or 3
  const char* prefix;         // "fmi2"
  const char* real;           // "fmi2Real"
  const char* integer;        // "fmi2Integer"
  const char* integerFormat;  // "%d"
  const char* integerCast;    // "(int)"
  const char* vr;             // "vr"
  const char* nvr;            // "nvr"
  const char* values;         // "value"
  const char* setMask;        // the states of the setters
  const char* stateMask;      // the states of the FMU state functions and directional derivatives
  const char* stateWord;      // "FMUstate"
};

class UnitLayer {
 public:
  UnitLayer(const UnitVariables& variables, const Dialect& dialect);
  virtual ~UnitLayer() = default;

  const std::string& implementation() const { return impl_; }
  // Every line of the text with by in front.
  static std::string indentedLines(const std::string& lines, const std::string& by);

 protected:
  // "fmi2" + name.
  std::string n(const std::string& name) const { return d_.prefix + name; }
  bool any(std::initializer_list<CaseList> lists) const;
  std::string labels(std::initializer_list<CaseList> lists) const;

  // A message of the instance var through the importer's logger when its bit is set.
  virtual std::string log(const std::string& indent, const std::string& var, const std::string& bit,
                          const std::string& status, const std::string& formatAndArgs) const = 0;
  std::string error(const std::string& indent, const std::string& formatAndArgs, const char* var = "comp") const;
  std::string warning(const std::string& indent, const std::string& formatAndArgs) const;
  std::string trace(const std::string& indent, const std::string& formatAndArgs, const char* var = "comp") const;
  // The error that also puts the instance into the error state, then returns the error.
  std::string fail(const std::string& indent, const std::string& formatAndArgs) const;

  void header(const std::string& functionsHeader, const std::string& includes);
  void enumeratorArrays();
  void dataRecord(std::size_t paddingIntegers);
  void logCategory();
  void stateTests();
  void evaluateModel();
  void setupInitialPoint();

  // Function openings: the instance, the state test and the call trace; with the value
  // arrays tested; with the interface type tested (no trace).
  std::string standard(const std::string& f, const std::string& mask, const std::string& locals = "") const;
  std::string arrays(const std::string& f, const std::string& mask, bool loop = true) const;
  std::string typed(const char* field, const char* type, const std::string& f, const std::string& given) const;

  // The set-up of the log categories (noLogger: the test of an instance without logger;
  // traceFormat: the format literal of the trace of the five categories).
  void setDebugLogging(const std::string& noLogger, const std::string& traceFormat);
  // The rest of a getter or setter of a type without variables.
  std::string noVariables(const std::string& f, const std::string& word) const;

  // The Real/Float64 and Integer/Int64 accessors; the message names of the FMI 2.0 setter
  // are those of FMI 1.0.
  void setReal(const std::string& f, const std::string& messageName);
  void getReal(const std::string& f, const std::string& specialCases);
  void setInteger(const std::string& f);
  void getInteger(const std::string& f);
  // The FMU state functions: blocks of the data record's size from allocation (an
  // expression of the size), freed by release (an expression of the block).
  void fmuStates(const std::string& allocation, const std::string& release, const std::string& serialize,
                 const std::string& deserialize);
  // The directional derivative over the outputs and the real inputs; extraTests between
  // the pointer tests and the evaluation.
  void directionalDerivative(const std::string& signature, const char* unknowns, const char* nUnknowns,
                             const char* knowns, const char* nKnowns, const char* seed, const char* sensitivity,
                             const std::string& extraTests);

  const UnitVariables& v_;
  const Dialect d_;
  std::size_t nIn_, nOut_;
  std::string ir_, dr_, impl_;
  model::codegen::CodeStream s_;
};

// A unit generator: the variables of the model info for the version, the unit's layer
// (Unit has a text() and the implementation() name), written around the model's code.
template <class Unit>
void generateUnit(const QXApproxModelImpl& model, const rapidjson::Value& info, model::MultifileProject& project,
                  uint64_t fileSizeLimit, Version version) {
  const UnitVariables variables = unitVariables(model, info, version);
  Unit unit(variables);
  const std::string layer = unit.text();
  writeUnit(model, unit.implementation(), layer, project, fileSizeLimit);
}

}  // namespace FMI
}  // namespace k4core
}  // namespace qv
