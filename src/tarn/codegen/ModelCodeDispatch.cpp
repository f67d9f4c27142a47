/*
 * Routes a model export to the Octave, C99 or C# back end by language code and returns the
 * identifier that back end reports. An unknown code leaves the project untouched.
 */
#include "tarn/codegen/ModelCodeDispatch.h"

#include "tarn/codegen/C99Export.h"
#include "tarn/codegen/CSharpCodeGenerator.h"
#include "tarn/codegen/OctaveCodeWriter.h"

namespace qv {
namespace k4core {
namespace model {
namespace codegen {

uint64_t generateModelCode(const SomeFunction& model, const std::string& name, int language, MultifileProject& project,
                           const uint64_t& file, uint64_t value) {
  // The back ends are given an unsigned long long, which need not be the same type as uint64_t.
  const unsigned long long handle = file;
  switch (language) {
    case 1:
      return details::writeOctaveModelCode(model, name, project, handle, value);
    case 2:
    case 3:
      return generateC99FunctionCode(model, name, language, project, handle, value);
    // The all-ones limit replaces the caller's value, so no size can exceed it.
    case 4:
      // Headers never split.
      return generateC99FunctionCode(model, name, 4, project, handle, ~uint64_t(0));
    case 5:
      return CSharpRootCodeGenerator::generate(model, name, project, handle, value);
    default:
      return file;
  }
}

}  // namespace codegen
}  // namespace model
}  // namespace k4core
}  // namespace qv
