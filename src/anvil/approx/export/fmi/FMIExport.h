#pragma once
// The FMI exports of an approximation model: the model description data (the caller's
// model-info document enlarged with the model's FMI variables) and the C sources of FMI
// 1.0 co-simulation and model-exchange units, FMI 2.0 and FMI 3.0 units, whose value
// references agree with that description. Writing the model description file and
// packaging the unit stay the caller's.

#include "anvil/approx/export/fmi/FMIVariables.h"

#include <rapidjson/document.h>

#include <cstdint>
#include <string>

struct QXApproxModelImpl;

namespace qv {
namespace k4core {
namespace model {
class MultifileProject;
}  // namespace model
namespace FMI {

// Appends "variables" (replacing a member of that name) and, when some input is constant
// or neglected, "output_dependencies" to the document (whose root is an object) and
// returns the whole document as compact JSON text.
std::string describeModel(const QXApproxModelImpl& model, rapidjson::Document& document, Version version);

// The unit generators: each writes its unit's C source, the model's own code included, into
// new files of the project (the model's code continues in further files once a file holds
// fileSizeLimit bytes; 0 selects 524288). The model info is checked before any file is
// opened; a failure later leaves the opened file unclosed.
void generateCodeCS(const QXApproxModelImpl& model, const rapidjson::Value& info, model::MultifileProject& project,
                    uint64_t fileSizeLimit);
void generateCodeME(const QXApproxModelImpl& model, const rapidjson::Value& info, model::MultifileProject& project,
                    uint64_t fileSizeLimit);
void generateCodeFMU20(const QXApproxModelImpl& model, const rapidjson::Value& info, model::MultifileProject& project,
                       uint64_t fileSizeLimit);
void generateCodeFMU30(const QXApproxModelImpl& model, const rapidjson::Value& info, model::MultifileProject& project,
                       uint64_t fileSizeLimit);

}  // namespace FMI
}  // namespace k4core
}  // namespace qv
