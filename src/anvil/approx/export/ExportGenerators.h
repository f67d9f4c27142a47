#pragma once
// The export generators: each writes one format of a model's source code into a project
// around the model's own code (the model view writes it through the code writers).

#include "anvil/approx/export/CategoricalLabels.h"
#include "anvil/approx/export/ExportTexts.h"

#include <cstdint>
#include <ostream>
#include <functional>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
class MultifileProject;
class HRFWriter;
class SomeFunction;
}  // namespace model
namespace qx {

// What the generators read of a model: its function (not owned, it writes its own code),
// its sizes and whether it has an accuracy evaluation.
struct ExportedModelView {
  const model::SomeFunction* function = nullptr;
  uint64_t sizeX = 0;
  uint64_t sizeF = 0;
  bool hasErrorPrediction = false;
  // A procedure that is no model function (function null): its writer of the standard
  // arguments and the module name of its code.
  std::function<std::string(model::HRFWriter&)> writeRoot;
  std::string moduleName;
};

// Splits a dotted name: the segments before the last dot and the last one as the class;
// a name without dot is the only segment and the class is defaultClass.
std::vector<std::string> splitNamespaceName(const std::string& text, const std::string& defaultClass,
                                            std::string& className);
// A C# verbatim literal: @"...", every double quote doubled.
std::string writeVerbatimStringLiteral(const std::string& text);

// Writes the body of a C string literal as printf calls of pieces of about pieceLength
// characters (escapes kept whole), a piece also ending after a \n escape lineBreakAfter or
// more characters into it.
void writePrintfChunks(std::ostream& s, const std::string& literal, const std::string& indentation,
                       std::size_t lineBreakAfter, std::size_t pieceLength);

// The Visual Basic procedure-name rules (length, letters, reserved words); false with the
// reason in message.
bool validateVisualBasicProcedureName(const std::string& name, std::string& message);

namespace ExportedFormatGenerators {

// One C file around the model's code: the opening text, the model's declarations, the
// wrapper functions, then the model's definitions (further files past sizeLimit).
void writeAroundModelCode(const ExportedModelView& model, const std::string& inner, const std::string& opening,
                          const std::string& wrappers, model::MultifileProject& project, uint64_t sizeLimit);

// The C header declaring the batch and single-point functions; one file, opened and
// closed here. name may carry declaration words in front ("__stdcall myModel").
void generate_c99_header(const ExportedModelView& model, const std::string& name, const std::string& description,
                         const std::string& modelInformation, model::MultifileProject& project, bool exportAE);
// The C99 source of those functions and of the model's code; a source longer than
// sizeLimit is spread over further files.
void generate_c99_source(const ExportedModelView& model, const std::string& name, const std::string& description,
                         const std::string& modelInformation, model::MultifileProject& project, uint64_t sizeLimit,
                         bool exportAE);

// A C99 program that reads points as comma-separated lines from a file or standard input
// and prints the values (with -d the derivatives, with -e the accuracy estimates) one line
// per point; categorical inputs are read as their labels and categorical outputs printed
// as theirs. The name may be repaired through the warning callback.
void generate_c99_program(const ExportedModelView& model, const std::string& name, const std::string& description,
                          const std::string& modelInformation, model::MultifileProject& project, uint64_t sizeLimit,
                          bool exportAE, ExportWarningCallback warning, const CategoricalLabels& labels);

// The C source of a MEX function: called with a matrix of points (one per column), it
// returns the values and on request the gradients, the accuracy estimates and their
// gradients (one to four results). With categorical inputs the points may be a cell array
// of numbers and labels; with categorical outputs the values are a cell array with labels.
void generate_mex_source(const ExportedModelView& model, const std::string& name, const std::string& description,
                         const std::string& modelInformation, model::MultifileProject& project, uint64_t sizeLimit,
                         bool exportAE, const CategoricalLabels& labels);

// The C source of a Windows DLL whose entry points an Excel workbook calls (NAME, NAMEGrad,
// NAMEAE, NAMEGradAE, NAMEInfo), with the Visual Basic module in a comment at its top and
// a result cache shared by the calls; categorical inputs are read from their labels and
// categorical outputs given as theirs.
void generate_excel_dll(const ExportedModelView& model, bool hasAE, const std::string& name,
                        const std::string& description, const std::string& modelInfo, model::MultifileProject& project,
                        uint64_t sizeLimit, bool exportAE, const CategoricalLabels& labels);

// The C# source: a public static class (namespaces and class from the dotted name, the
// class "Model" when the name has no dot) over the model's implementation class named by
// implementationName; the class offers Evaluate, Calc, Grad, CalcAE, GradAE and the
// argument checks; with categorical inputs the points are object arrays of numbers and
// labels (EncodeX), with categorical outputs Calc gives labels (DecodeF). Every segment
// must be an identifier (a leading "@" allowed).
void generate_csharp_source(bool hasAE, const std::string& name, const std::string& implementationName,
                            const model::SomeFunction& model, const std::string& description,
                            const std::string& modelInfo, model::MultifileProject& project, uint64_t sizeLimit,
                            const CategoricalLabels& labels);

}  // namespace ExportedFormatGenerators
}  // namespace qx
}  // namespace k4core
}  // namespace qv
