// The exported functions that write a model's source code: into a caller's buffer, into
// a file (replaced only when the whole text was written) or file by file into a caller's
// callback.

#include "anvil/QXApprox.h"
#include "anvil/approx/export/ExportFiles.h"
#include "anvil/approx/export/ExportProjects.h"
#include "anvil/approx/export/ModelExport.h"
#include "anvil/approx/model/ModelCFrame.h"
#include "anvil/approx/model/QXApproxModelImpl.h"
#include "toolbox/exception/Exception.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace qx = qv::k4core::qx;
namespace ex = qv::toolbox::exception;
using qv::k4core::qxapprox::modelCall;

namespace {

// As the largest uint64_t value, it is a split size that no text length can exceed.
constexpr uint64_t kNoSizeLimit = std::numeric_limits<uint64_t>::max();

// The whole exported text, written into memory.
std::string exportText(const QXApproxModelImpl& model, QXApproxExportedFormat format, const char* functionName,
                       const char* description, ExportWarningCallback warning) {
  // The exporter writes into a project here too, as in the multi-file export; singleFileText
  // supplies that project and hands back its text as one string.
  return qx::singleFileText([&](qv::k4core::model::MultifileProject& project) {
    qx::exportModel(model, format, functionName, description, project, kNoSizeLimit, warning);
  });
}

// The default branch serves C99 sources and also a format value unknown to this switch, so the
// result is never null.
const char* extensionOf(QXApproxExportedFormat format) {
  switch (format) {
    case QXApproxExportedFormatOctave:
      return ".m";
    case QXApproxExportedFormatC99Header:
      return ".h";
    case QXApproxExportedFormatCSharpSource:
      return ".cs";
    default:
      return ".c";
  }
}

}  // namespace

// Meant to be called twice: with a null buffer, size receives the room needed including the
// terminator; with a buffer, size gives its capacity on entry and the text length without the
// terminator on success. For a text of 10 characters the query reports 11, and a buffer of 11 is
// accepted and leaves 10.
QX_API short QXApproxModelExportTo(const QXApproxModelImpl* model, QXApproxExportedFormat format,
                                   const char* functionName, const char* description, char* buffer, size_t* size,
                                   ExportWarningCallback warning, QXErrorDescriptionImpl** error) {
  if (!model || !size) return qx::wrongUsage<short>(error, 0);
  // The capacity has to be read before size is cleared; clearing it first means that a failure
  // during the export or a short buffer leaves 0 there.
  const size_t capacity = *size;
  *size = 0;
  return modelCall(error, [&] {
    const std::string text = exportText(*model, format, functionName, description, warning);
    // The query needs the real length, so it runs the complete export as well, with the same
    // warning callback.
    if (!buffer) {
      *size = text.size() + 1;
      return;
    }
    if (capacity < text.size() + 1) QV_THROW(ex::IOStreamWriteError());
    std::memcpy(buffer, text.data(), text.size());
    // Zeroes everything behind the text, terminator included, so the stated capacity must be the
    // true size of the buffer. With 10 characters and a capacity of 16, six zero bytes follow.
    std::memset(buffer + text.size(), 0, capacity - text.size());
    *size = text.size();
  });
}

QX_API short QXApproxModelExportToFile(const QXApproxModelImpl* model, QXApproxExportedFormat format,
                                       const char* functionName, const char* description, const char* fileName,
                                       ExportWarningCallback warning, QXErrorDescriptionImpl** error) {
  if (!model || !fileName || !*fileName) return qx::wrongUsage<short>(error, 0);
  return modelCall(error, [&] {
    const std::string name = fileName;
    // Checked ahead of the export, so an undecodable name fails before any text is generated.
    if (!qx::validUtf8(name))
      QV_THROW(ex::WrongArgumentException() << ex::ErrMessage("Failed to decode UTF-8 string: " + name));
    // The text is made first: a failed export never touches the file system.
    const std::string text = exportText(*model, format, functionName, description, warning);
    // An exception from write skips commit, which is what keeps an existing file from being
    // replaced by a partial one.
    qx::ReplacingFile file(name);
    file.write(text);
    file.commit();
  });
}

QX_API short QXApproxModelExportToMultipleFiles(const QXApproxModelImpl* model, QXApproxExportedFormat format,
                                                const char* baseFileName, const char* functionName,
                                                const char* description, MultifileExportFileCallback fileCallback,
                                                uint64_t fileSizeLimit, ExportWarningCallback warning,
                                                QXErrorDescriptionImpl** error) {
  if (!model || !fileCallback || !baseFileName) return qx::wrongUsage<short>(error, 0);
  return modelCall(error, [&] {
    const std::string base = baseFileName;
    const std::string extension = extensionOf(format);
    // A nonzero result of the callback counts as success. The file name is a temporary that ends
    // with the call, so a callback that wants to keep it must copy it.
    const qx::FileSink sink = [&](uint64_t id, const std::string& text, const std::string& name) {
      return fileCallback(qx::deliveredFileName(base, id, name, extension).c_str(), text.c_str()) != 0;
    };
    qx::multifileCodeExport(
        [&](qv::k4core::model::MultifileProject& project) {
          qx::exportModel(*model, format, functionName, description, project, fileSizeLimit, warning);
        },
        sink);
  });
}
