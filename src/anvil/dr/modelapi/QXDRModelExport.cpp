// The code export of dimension-reduction models and its three C functions: into a
// caller's buffer, into a file (replaced only when the whole text was written) and file
// by file into a caller's callback.

#include "anvil/dr/modelapi/QXDRModelExport.h"

#include "anvil/QXDR.h"
#include "anvil/approx/export/ExportFiles.h"
#include "anvil/approx/export/ExportGenerators.h"
#include "anvil/approx/export/ExportProjects.h"
#include "anvil/approx/model/ModelCFrame.h"
#include "anvil/dr/model/QXDRModelImpl.h"
#include "core/PortableComPtr.h"
#include "core/VectorIFile.h"
#include "tarn/codegen/CodeStream.h"
#include "tarn/codegen/HRFWriter.h"
#include "tarn/codegen/ModelHash.h"
#include "tarn/codegen/OctaveCodeWriter.h"
#include "toolbox/exception/Exception.h"

#include <boost/format.hpp>

#include <cstring>
#include <ios>
#include <limits>
#include <memory>
#include <sstream>
#include <vector>

namespace qv {
namespace k4core {
namespace qxdr {

namespace ex = qv::toolbox::exception;

namespace {

// Marked noreturn, so a branch that calls it needs no return after it: past the function type
// check in exportModel the value is known to be 0 or 1.
[[noreturn]] void argument(const std::string& message) {
  QV_THROW(ex::WrongArgumentException("Invalid argument is given") << ex::ErrMessage(message));
}

}  // namespace

// Saves the model into a memory stream, takes the bytes over, appends the two numbers that tell
// the procedures of one model apart and hashes the whole. Compression and decompression of the
// same model, or two compressed dimensions of it, therefore enter the hash with different bytes.
std::string generateModelNamespace(int32_t function, uint64_t compressedDimension, const QXDRModelImpl& model) {
  qv::toolbox::CVectorIFileAppend* created = qv::toolbox::CVectorIFileAppend::create();
  if (!created) argument("Can not create 'CVectorIFileAppend' instance!");
  vex::qx::PortableComPtr<vex::qx::IFile> stream;
  stream.attach(created);
  if (!model.model().save(stream.get())) QV_THROW(ex::IOStreamWriteError());
  // The raw pointer is still usable here because stream holds the object until the reset below.
  // The released vector belongs to the unique_ptr, so the bytes outlive the stream, and a throw
  // further down still frees them.
  const std::unique_ptr<std::vector<uint8_t>> collected(created->releaseData());
  if (!collected) QV_THROW(ex::IOStreamWriteError());
  stream.reset();
  std::vector<uint8_t>& bytes = *collected;
  // Widened first because eight bytes are copied from it: taken from the 32-bit parameter, the
  // copy would run past its end. On a little-endian machine function 1 at dimension 3 appends 01
  // and seven zero bytes, then 03 and seven zero bytes.
  const int64_t type = function;
  const uint8_t* t = reinterpret_cast<const uint8_t*>(&type);
  const uint8_t* k = reinterpret_cast<const uint8_t*>(&compressedDimension);
  bytes.insert(bytes.end(), t, t + 8);
  bytes.insert(bytes.end(), k, k + 8);
  return "k4_" + model::codegen::modelHashText(bytes.data(), bytes.size()) + "_";
}

// Checks name, dimension and function before the project is touched, then describes the procedure
// in a view and hands it to the generator of the format. The size limit reaches the formats other
// than the C99 header (3), and the warning callback goes to the C99 program (2) alone.
void exportModel(const QXDRModelImpl& drModel, int32_t format, int32_t function, uint64_t compressedDimension,
                 const char* name, const char* description, model::MultifileProject& project, uint64_t sizeLimit,
                 qx::ExportWarningCallback warning) {
  const IModel& m = drModel.model();
  if (!name) QV_THROW(ex::NullPointerException());
  // An empty name passes for the C99 program alone and is replaced by "model" further down. A null
  // name is refused for each format.
  if (!*name && format != 2) argument("Name of the DR model should not be empty");
  const uint64_t n = m.getOriginalDimension(), own = m.getCompressedDimension();
  if (compressedDimension != own) {
    // The model's own dimension needs no further check. Another one requires feature 0 and must
    // lie in [1, n]: with n = 10 and an own dimension of 3, a request for 5 passes if the model
    // has the feature, while 0 and 11 are refused either way.
    if (!m.hasFeature(0))
      argument((model::codegen::classicFormat("Invalid compressed vector dimensionality given: %1% (%2% expected)") %
                compressedDimension % own)
                   .str());
    if (compressedDimension == 0 || compressedDimension > n)
      argument((model::codegen::classicFormat(
                    "The compressed vector dimensionality given (%1%) is out of valid range [1, %2%]") %
                compressedDimension % n)
                   .str());
  }
  std::string comment;
  if (function == 0)
    comment = (model::codegen::classicFormat("Lumen Core R^%1%->R^%2% vector compression procedure") % n %
               compressedDimension)
                  .str();
  else if (function == 1)
    comment = (model::codegen::classicFormat("Lumen Core R^%1%->R^%2% vector decompression procedure") %
               compressedDimension % n)
                  .str();
  else
    argument("Invalid or unsupported DR function type");
  if (description && *description) comment += std::string("\n") + description;
  const std::string modelName = *name ? name : "model";
  try {
    // Captures by reference, and the view built below refers to the same locals, so both are good
    // only until this call returns.
    const auto writeRoot = [&](model::HRFWriter& writer) { return m.writeHRF(function, compressedDimension, writer); };
    qx::ExportedModelView view;
    // The two directions swap the sizes: with n = 10 and a compressed dimension of 3, compression
    // has 10 inputs and 3 outputs, decompression 3 inputs and 10 outputs.
    view.sizeX = function == 0 ? n : compressedDimension;
    view.sizeF = function == 0 ? compressedDimension : n;
    view.writeRoot = writeRoot;
    const std::string info = m.getInfo();
    namespace gen = qx::ExportedFormatGenerators;
    // The procedures have no categorical variables: no labels for any input or output.
    const qx::CategoricalLabels none(std::vector<qx::LabelMap>(view.sizeX), std::vector<qx::LabelMap>(view.sizeF));
    // The hash prefix is made inside the cases because it serializes the whole model; an unknown
    // format is refused without that work.
    switch (format) {
      case 0: {
        // The Octave text goes into one project file in two steps: the comment is written here,
        // then the code writer continues in the same file, and its result is what closes the file.
        const unsigned long long file = project.open(std::string());
        model::codegen::CodeStream text;
        text << model::details::octaveCommentText(comment, 0);
        if (text) project.get(file).write(text.str());
        const std::string prefix = generateModelNamespace(function, compressedDimension, drModel);
        project.close(model::details::writeOctaveModelCode(writeRoot, prefix, modelName, project, file, sizeLimit));
        break;
      }
      case 1:
        view.moduleName = generateModelNamespace(function, compressedDimension, drModel);
        gen::generate_mex_source(view, modelName, comment, info, project, sizeLimit, false, none);
        break;
      case 2:
        view.moduleName = generateModelNamespace(function, compressedDimension, drModel);
        gen::generate_c99_program(view, modelName, comment, info, project, sizeLimit, false, warning, none);
        break;
      case 3:
        view.moduleName = generateModelNamespace(function, compressedDimension, drModel);
        gen::generate_c99_header(view, modelName, comment, info, project, false);
        break;
      case 4:
        view.moduleName = generateModelNamespace(function, compressedDimension, drModel);
        gen::generate_c99_source(view, modelName, comment, info, project, sizeLimit, false);
        break;
      case 5:
        view.moduleName = generateModelNamespace(function, compressedDimension, drModel);
        gen::generate_excel_dll(view, false, modelName, comment, info, project, sizeLimit, false, none);
        break;
      default:
        argument("Invalid or unsupported QXDR model export format");
    }
  } catch (const ex::Exception&) {
    // Handlers are tried in order, so the specific ones must stay above std::exception.
    // ios_base::failure and bad_alloc derive from it and would otherwise be reported as wrong
    // usage.
    throw;
  } catch (const std::ios_base::failure&) {
    QV_THROW(ex::IOStreamError("I/O stream error detected.") << ex::ErrMessage(
                 "Failed to export due to internal output stream error. May be the model is too large for export."));
  } catch (const std::bad_alloc&) {
    // Running out of memory keeps its own type instead of being reported as a misuse of the
    // export.
    throw;
  } catch (const std::exception& e) {
    QV_THROW(ex::WrongUsageException() << ex::ErrMessage(std::string("Failed to export, cause: ") + e.what()));
  }
}

}  // namespace qxdr
}  // namespace k4core
}  // namespace qv

namespace {

namespace qx = qv::k4core::qx;
namespace qxdr = qv::k4core::qxdr;
namespace ex = qv::toolbox::exception;
using qv::k4core::qxapprox::modelCall;

// Passed as the size limit by the two functions that deliver a single text; the multi-file export
// passes the caller's limit instead.
constexpr uint64_t kNoSizeLimit = std::numeric_limits<uint64_t>::max();

// Shared by the buffer and the file export: singleFileText supplies the project, the lambda fills
// it through exportModel, and the result comes back as one string.
std::string exportText(const QXDRModelImpl& model, QXDRExportedFormat format, QXDRFunctionType function,
                       size_t compressedDimension, const char* name, const char* description,
                       QXDRExportWarning warning) {
  return qx::singleFileText([&](qv::k4core::model::MultifileProject& project) {
    qxdr::exportModel(model, format, function, compressedDimension, name, description, project, kNoSizeLimit, warning);
  });
}

}  // namespace

extern "C" {

// On entry *size is the capacity of the buffer, on return the length of the text without its
// terminating zero, or the capacity needed when the text was not copied. For a text of 100 bytes,
// a null buffer or a capacity of 100 gives *size = 101 and copies nothing; a capacity of 101 fills
// the buffer and gives 100. If the export throws, *size stays 0.
QX_API short QXDRModelExportTo(const QXDRModelImpl* model, QXDRExportedFormat format, QXDRFunctionType function,
                               size_t compressedDimension, const char* name, const char* description, char* buffer,
                               size_t* size, QXDRExportWarning warning, QXErrorDescriptionImpl** error) {
  if (!model || !size) return qx::wrongUsage<short>(error, 0);
  // Read before the next line clears it, since the same variable carries the capacity in and the
  // length out.
  const size_t capacity = *size;
  *size = 0;
  return modelCall(error, [&] {
    const std::string text = exportText(*model, format, function, compressedDimension, name, description, warning);
    if (!buffer || capacity < text.size() + 1) {
      *size = text.size() + 1;
      // Leaves the lambda without an exception, so a buffer that is too small shows in *size and
      // not as an error.
      return;
    }
    std::memcpy(buffer, text.data(), text.size());
    // Clears the whole rest of the buffer. That is at least one byte, because the capacity exceeds
    // the text's length here, and so it also ends the string: 100 bytes of text in a buffer of 110
    // are followed by 10 zeros.
    std::memset(buffer + text.size(), 0, capacity - text.size());
    *size = text.size();
  });
}

// A null or empty file name is refused as wrong usage, and a name that is not valid UTF-8 as a
// wrong argument, both before the model is exported.
QX_API short QXDRModelExportToFile(const QXDRModelImpl* model, QXDRExportedFormat format, QXDRFunctionType function,
                                   size_t compressedDimension, const char* name, const char* description,
                                   const char* fileName, QXDRExportWarning warning, QXErrorDescriptionImpl** error) {
  if (!model || !fileName || !*fileName) return qx::wrongUsage<short>(error, 0);
  return modelCall(error, [&] {
    const std::string target = fileName;
    if (!qx::validUtf8(target))
      QV_THROW(ex::WrongArgumentException() << ex::ErrMessage("Failed to decode UTF-8 string: " + target));
    // The text is made first: a failed export never touches the file system.
    const std::string text = exportText(*model, format, function, compressedDimension, name, description, warning);
    // commit comes last: an exception from write skips it, and the existing target is not replaced
    // by a partial text.
    qx::ReplacingFile file(target);
    file.write(text);
    file.commit();
  });
}

// Hands each file of the project to the callback as a name and a text; a callback result of zero
// is passed on as a failure. The base name may be empty but not null, and a null description is
// accepted.
QX_API short QXDRModelExportToMultipleFiles(const QXDRModelImpl* model, QXDRExportedFormat format, const char* baseName,
                                            QXDRFunctionType function, size_t compressedDimension, const char* name,
                                            const char* description, QXDRExportFileCallback fileCallback,
                                            size_t sizeLimit, QXDRExportWarning warning,
                                            QXErrorDescriptionImpl** error) {
  if (!model || !fileCallback || !baseName) return qx::wrongUsage<short>(error, 0);
  return modelCall(error, [&] {
    const std::string base = baseName;
    // The MEX source, the C99 program, the C99 source and the Excel DLL source are all C files, so
    // they share the last choice.
    const char* extension = format == 0 ? ".m" : format == 3 ? ".h" : ".c";
    const qx::FileSink sink = [&](uint64_t id, const std::string& text, const std::string& fileName) {
      // The name is a temporary string that ends with this statement. The callback must copy the
      // name and the text if it needs them after it returns.
      return fileCallback(qx::deliveredFileName(base, id, fileName, extension).c_str(), text.c_str()) != 0;
    };
    qx::multifileCodeExport(
        [&](qv::k4core::model::MultifileProject& project) {
          qxdr::exportModel(*model, format, function, compressedDimension, name, description, project, sizeLimit,
                            warning);
        },
        sink);
  });
}

}  // extern "C"
