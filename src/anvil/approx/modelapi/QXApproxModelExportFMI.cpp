// The exported FMI functions: the model description data of a model and the C sources of
// its FMI 1.0 co-simulation and model-exchange, FMI 2.0 and FMI 3.0 units, file by file
// into a caller's callback.

#include "anvil/QXApprox.h"
#include "anvil/approx/export/ExportProjects.h"
#include "anvil/approx/export/fmi/FMIExport.h"
#include "anvil/approx/model/ModelCFrame.h"
#include "anvil/approx/model/QXApproxModelImpl.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/options/JsonParsing.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace qx = qv::k4core::qx;
namespace fmi = qv::k4core::FMI;
namespace ex = qv::toolbox::exception;
using qv::k4core::qxapprox::modelCall;

namespace {

// Being noreturn, it lets callers use the checked pointer right after the test. Passing "model"
// yields "NULL pointer to the model is given."
[[noreturn]] void nullPointer(const char* what) {
  QV_THROW(ex::NullPointerException() << ex::ErrMessage(std::string("NULL pointer to the ") + what + " is given."));
}

// The null test has to come before strlen, which needs a terminated string. A syntax error is
// reported with the parser's message and offset.
void parseModelInfo(rapidjson::Document& document, const char* modelInfo) {
  if (!modelInfo) nullPointer("model metadata");
  qv::toolbox::options::JsonParseError error;
  if (!qv::toolbox::options::parseJson(document, modelInfo, std::strlen(modelInfo), error, true))
    QV_THROW(ex::WrongArgumentException() << ex::ErrMessage("Failed to parse JSON model info: " + error.message + " (" +
                                                            std::to_string(error.offset) + ")"));
}

using Generator = void (*)(const QXApproxModelImpl&, const rapidjson::Value&, qv::k4core::model::MultifileProject&,
                           uint64_t);

// Common body of the four source exports; the generator is the only part that differs. A null
// model or callback is answered through wrongUsage at once, while null or malformed metadata
// throws inside modelCall.
short exportUnit(Generator generate, const QXApproxModelImpl* model, const char* modelInfo, const char* fileBase,
                 MultifileExportFileCallback fileCallback, uint64_t splitSize, QXErrorDescriptionImpl** error) {
  if (!model || !model->function || !fileCallback) return qx::wrongUsage<short>(error, 0);
  return modelCall(error, [&] {
    rapidjson::Document document;
    parseModelInfo(document, modelInfo);
    // A null and an empty base name are treated alike: both fall back to "sources/model".
    const std::string base = fileBase && *fileBase ? std::string(fileBase) : std::string("sources/model");
    // The extension is always ".c" here. Both this lambda and the one below capture locals by
    // reference, so neither may be kept beyond this call.
    const qx::FileSink sink = [&](uint64_t id, const std::string& text, const std::string& name) {
      return fileCallback(qx::deliveredFileName(base, id, name, ".c").c_str(), text.c_str()) != 0;
    };
    qx::multifileCodeExport(
        [&](qv::k4core::model::MultifileProject& project) { generate(*model, document, project, splitSize); }, sink);
  });
}

}  // namespace

// Delivers the description as a terminated string in a block from the caller's allocator. The
// block's address is not returned, so the allocator itself has to remember it; the function never
// frees the block.
QX_API short QXApproxModelExportFMIInfo(const QXApproxModelImpl* model, const char* modelInfo,
                                        QXApproxAllocator allocate, const uint64_t fmiVersion,
                                        QXErrorDescriptionImpl** error) {
  return qx::standardFrame<short>(error, 0, [&]() -> short {
    if (!model || !model->function) nullPointer("model");
    if (!modelInfo) nullPointer("model metadata");
    if (!allocate) nullPointer("memory allocator");
    rapidjson::Document document;
    parseModelInfo(document, modelInfo);
    // A text can be valid JSON and still have an array or a number at its root, so the root's type
    // needs a test of its own.
    if (!document.IsObject())
      QV_THROW(ex::WrongArgumentException()
               << ex::ErrMessage("The root element of JSON model info must be an object."));
    // The range is tested before the cast, so only 1, 2 or 3 is ever turned into an fmi::Version.
    if (fmiVersion < 1 || fmiVersion > 3)
      QV_THROW(ex::WrongArgumentException()
               << ex::ErrMessage("Invalid or unsupported FMI version: " + std::to_string(fmiVersion) + "."));
    const std::string text = fmi::describeModel(*model, document, static_cast<fmi::Version>(fmiVersion));
    // One byte more than the text for the terminator: 20 characters request 21 bytes, and the copy
    // below takes the terminator along from c_str.
    char* block = static_cast<char*>(allocate(text.size() + 1));
    // A null block is the allocator's way to fail; it must be caught before the copy writes
    // through it.
    if (!block) throw qv::k4core::qxapprox::InternalFailure{};
    std::memcpy(block, text.c_str(), text.size() + 1);
    return 1;
  });
}

// This export and the three below only choose a generator, so argument checks, the default base
// name and file naming are changed in exportUnit for all four at once.
QX_API short QXApproxModelExportFMICSCode(const QXApproxModelImpl* model, const char* modelInfo,
                                          const char* const fileBase, MultifileExportFileCallback fileCallback,
                                          const uint64_t splitSize, QXErrorDescriptionImpl** error) {
  return exportUnit(fmi::generateCodeCS, model, modelInfo, fileBase, fileCallback, splitSize, error);
}

QX_API short QXApproxModelExportFMIMECode(const QXApproxModelImpl* model, const char* modelInfo,
                                          const char* const fileBase, MultifileExportFileCallback fileCallback,
                                          const uint64_t splitSize, QXErrorDescriptionImpl** error) {
  return exportUnit(fmi::generateCodeME, model, modelInfo, fileBase, fileCallback, splitSize, error);
}

QX_API short QXApproxModelExportFMI20Code(const QXApproxModelImpl* model, const char* modelInfo,
                                          const char* const fileBase, MultifileExportFileCallback fileCallback,
                                          const uint64_t splitSize, QXErrorDescriptionImpl** error) {
  return exportUnit(fmi::generateCodeFMU20, model, modelInfo, fileBase, fileCallback, splitSize, error);
}

QX_API short QXApproxModelExportFMI30Code(const QXApproxModelImpl* model, const char* modelInfo,
                                          const char* const fileBase, MultifileExportFileCallback fileCallback,
                                          const uint64_t splitSize, QXErrorDescriptionImpl** error) {
  return exportUnit(fmi::generateCodeFMU30, model, modelInfo, fileBase, fileCallback, splitSize, error);
}
