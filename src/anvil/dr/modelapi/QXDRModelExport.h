#pragma once
// Export of one procedure of a dimension-reduction model (its compression or its
// decompression at a compressed dimension) as source code into a project.

#include "anvil/approx/export/ExportTexts.h"

#include <cstdint>
#include <string>

struct QXDRModelImpl;

namespace qv {
namespace k4core {
namespace model {
class MultifileProject;
}  // namespace model
namespace qxdr {

// "k4_" + the hash text of the model's stored form (without the build log) followed by
// the function type (signed 64-bit) and the compressed dimension (unsigned 64-bit) + "_".
std::string generateModelNamespace(int32_t function, uint64_t compressedDimension, const QXDRModelImpl& model);

// Writes the procedure in the format (0 Octave, 1 MEX source, 2 C99 program, 3 C99 header,
// 4 C99 source, 5 Excel DLL source) under the name into the project.
void exportModel(const QXDRModelImpl& model, int32_t format, int32_t function, uint64_t compressedDimension,
                 const char* name, const char* description, model::MultifileProject& project, uint64_t sizeLimit,
                 qx::ExportWarningCallback warning);

}  // namespace qxdr
}  // namespace k4core
}  // namespace qv
