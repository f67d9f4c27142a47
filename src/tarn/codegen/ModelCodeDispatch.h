#pragma once
// The one entry through which model export writes the evaluation code of a model function
// into a multi-file project, in the language chosen by a small code: 1 Octave, 2 and 3 the
// C99 source forms, 4 the C99 header, 5 C#.

#include <cstdint>
#include <string>

namespace qv {
namespace k4core {
namespace model {

class SomeFunction;
class MultifileProject;

namespace codegen {

// Writes the model's code under the name into the project, starting in the file
// identified by file; value is handed to the back end (its size limit). Returns the
// identifier the back end reports; any other language code writes nothing and returns the
// identifier given. Failures of the back ends propagate.
uint64_t generateModelCode(const SomeFunction& model, const std::string& name, int language, MultifileProject& project,
                           const uint64_t& file, uint64_t value);

}  // namespace codegen
}  // namespace model
}  // namespace k4core
}  // namespace qv
