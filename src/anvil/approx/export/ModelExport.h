#pragma once
// Export of an approximation model as source code in one of the formats of the C
// interface, into a project given by the caller.

#include "anvil/approx/export/ExportTexts.h"

#include <cstdint>
#include <string>

struct QXApproxModelImpl;

namespace qv {
namespace k4core {
namespace model {
class MultifileProject;
}  // namespace model
namespace qx {

// The formats of exported code (values of the C interface).
enum ExportedFormat : int32_t {
  ExportOctave = 0,
  ExportMexSource = 1,
  ExportC99Program = 2,
  ExportC99Header = 3,
  ExportC99Source = 4,
  ExportExcelDllSource = 5,
  ExportCSharpSource = 6,
};

// The summary of the model written in front of the exported code; empty without general
// information.
std::string exportedModelSummary(const QXApproxModelImpl& model);

// Writes the model in the format under the function name (description may be null).
// Raises WrongUsageException for a model without function, WrongArgumentException for a
// null or (but for the C99 program, which takes "model") empty name and for a name the
// format cannot take (repaired only where the format lets the warning callback accept),
// IOStreamError when the output fails. Any other value of format writes nothing.
void exportModel(const QXApproxModelImpl& model, int32_t format, const char* name, const char* description,
                 model::MultifileProject& project, uint64_t sizeLimit, ExportWarningCallback warning);

}  // namespace qx
}  // namespace k4core
}  // namespace qv
