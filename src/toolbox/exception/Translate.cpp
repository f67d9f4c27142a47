/*
 * Sorts the exception being handled by throwing it again inside a local try block, where the
 * handlers pick the outcome by type. Handlers are tried from top to bottom, so the specific types
 * stand before std::exception. A bare throw passes the same object on with its type and details;
 * QV_THROW starts a new one.
 */
#include "toolbox/exception/Translate.h"

#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <ios>

namespace qv {
namespace toolbox {
namespace exception {

const char* const kModelLoadCause = "Failed to load model, cause: '%1%'";
const char* const kModelReadCause = "Failed to read model data, cause: '%1%'";
const char* const kExportCauseQuoted = "Failed to export, cause: '%1%'";
const char* const kExportCausePlain = "Failed to export, cause: %1%";

void rethrowModelReadFailure(const char* causeFormat) {
  try {
    // Needs a current exception: outside a handler a bare throw calls std::terminate.
    throw;
  } catch (const WrongLoadedModelFile&) {
    throw;
  } catch (const std::exception& e) {
    QV_THROW(WrongLoadedModelFile() << ErrMessage((qv::toolbox::text::classicFormat(causeFormat) % e.what()).str()));
  } catch (...) {
    QV_THROW(WrongLoadedModelFile() << ErrMessage("Failed to read model data: internal error."));
  }
}

void rethrowExportFailure(const char* causeFormat) {
  try {
    throw;
  } catch (const Exception&) {
    // Placed first because the family derives from std::exception and would otherwise turn into
    // WrongUsageException below.
    throw;
  } catch (const std::ios_base::failure&) {
    QV_THROW(IOStreamError() << ErrMessage(
                 "Failed to export due to internal output stream error. May be the model is too large for export."));
  } catch (const std::exception& e) {
    QV_THROW(WrongUsageException() << ErrMessage((qv::toolbox::text::classicFormat(causeFormat) % e.what()).str()));
  }
}

void rethrowFeatureExtractionFailure() {
  try {
    throw;
  } catch (const InapplicableTechniqueException& e) {
    // The new exception takes over the text alone; other attached items stay behind.
    QV_THROW(InapplicableTechniqueException() << ErrMessage(e.what()));
  } catch (const WrongDataException&) {
    // Subclasses such as NanInfDataException pass here too, keeping their type.
    throw;
  } catch (const WrongOptionException&) {
    throw;
  } catch (const std::exception& e) {
    QV_THROW(Exception(e.what()));
  } catch (...) {
    QV_THROW(Exception("Internal error occurred: no particular reason given."));
  }
}

}  // namespace exception
}  // namespace toolbox
}  // namespace qv
