#pragma once
// Re-raising the failures of called steps as one class of the family, with context,
// so that the C interface reports a precise code and message. Each guard runs the work
// and translates whatever escapes; the rethrow functions do the translation and must be
// called from inside a catch block.

#include <utility>

namespace qv {
namespace toolbox {
namespace exception {

// Causes of a failed model read, formatted with the caught what-text as %1%.
extern const char* const kModelLoadCause;  // "Failed to load model, cause: '%1%'"
extern const char* const kModelReadCause;  // "Failed to read model data, cause: '%1%'"
// Causes of a failed export.
extern const char* const kExportCauseQuoted;  // "Failed to export, cause: '%1%'"
extern const char* const kExportCausePlain;   // "Failed to export, cause: %1%"

// WrongLoadedModelFile passes unchanged; any other std::exception becomes a
// WrongLoadedModelFile whose message is causeFormat filled with its what-text; anything
// else one with the message "Failed to read model data: internal error.".
[[noreturn]] void rethrowModelReadFailure(const char* causeFormat);

// Any exception of the family passes unchanged; std::ios_base::failure becomes an
// IOStreamError ("Failed to export due to internal output stream error. ..."); any other
// std::exception a WrongUsageException with causeFormat filled; anything else passes.
[[noreturn]] void rethrowExportFailure(const char* causeFormat);

// InapplicableTechniqueException is raised again as a new one carrying the caught text as
// its message; WrongDataException and WrongOptionException pass; any other
// std::exception becomes an Exception with its text; anything else an Exception with
// "Internal error occurred: no particular reason given.".
[[noreturn]] void rethrowFeatureExtractionFailure();

template <class F>
decltype(auto) guardModelRead(F&& work, const char* causeFormat = kModelLoadCause) {
  try {
    return std::forward<F>(work)();
  } catch (...) {
    rethrowModelReadFailure(causeFormat);
  }
}

template <class F>
decltype(auto) guardExport(F&& work, const char* causeFormat) {
  try {
    return std::forward<F>(work)();
  } catch (...) {
    rethrowExportFailure(causeFormat);
  }
}

template <class F>
decltype(auto) guardFeatureExtraction(F&& work) {
  try {
    return std::forward<F>(work)();
  } catch (...) {
    rethrowFeatureExtractionFailure();
  }
}

}  // namespace exception
}  // namespace toolbox
}  // namespace qv
