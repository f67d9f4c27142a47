#pragma once
// The export generators: each writes one format of a model's source code into a project
// around the model's own code (the model view writes it through the code writers).

#include "anvil/approx/export/ExportTexts.h"

#include <cstdint>
#include <string>

namespace qv {
namespace k4core {
namespace model {
class MultifileProject;
class SomeFunction;
}  // namespace model
namespace qx {

// What the generators read of a model: its sizes, the prefix of its internal names and
// whether it has an accuracy evaluation; the function is not owned.
struct ExportedModelView {
  const model::SomeFunction* function = nullptr;
  uint64_t sizeX = 0;
  uint64_t sizeF = 0;
  bool hasErrorPrediction = false;
};

namespace ExportedFormatGenerators {

// The C header declaring the batch and single-point functions; one file, opened and
// closed here. name may carry declaration words in front ("__stdcall myModel").
void generate_c99_header(const ExportedModelView& model, const std::string& name, const std::string& description,
                         const std::string& modelInformation, model::MultifileProject& project, bool exportAE);
// The C99 source of those functions and of the model's code; a source longer than
// sizeLimit is spread over further files.
void generate_c99_source(const ExportedModelView& model, const std::string& name, const std::string& description,
                         const std::string& modelInformation, model::MultifileProject& project, uint64_t sizeLimit,
                         bool exportAE);

}  // namespace ExportedFormatGenerators
}  // namespace qx
}  // namespace k4core
}  // namespace qv
