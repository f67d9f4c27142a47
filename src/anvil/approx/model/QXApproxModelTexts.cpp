// The exported text functions of a model handle: the information text, comment,
// annotations, metainfo and build log by both copy-out protocols, and the JSON documents
// of its variables, its training details and its training domains.

#include "anvil/QXApprox.h"
#include "anvil/approx/model/ModelCFrame.h"
#include "anvil/approx/model/ModelDocuments.h"
#include "anvil/approx/model/QXApproxModelImpl.h"
#include "toolbox/exception/Exception.h"

#include <cstring>
#include <string>

namespace qx = qv::k4core::qx;
namespace ex = qv::toolbox::exception;
namespace qa = qv::k4core::qxapprox;
using qa::modelCall;

namespace {

// Protocol A of a text the model holds.
template <class Text>
short bufferText(const QXApproxModelImpl* model, char* buffer, size_t* size, QXErrorDescriptionImpl** error,
                 Text&& text) {
  if (!model || !size) return qx::wrongUsage<short>(error, 0);
  return modelCall(error, [&] { qa::copyTextToBuffer(text(*model), buffer, size); });
}

// Protocol B of a text the model holds.
template <class Text>
short allocatedText(const QXApproxModelImpl* model, QXApproxAllocator allocate, QXErrorDescriptionImpl** error,
                    Text&& text) {
  if (!model || !allocate) return qx::wrongUsage<short>(error, 0);
  return modelCall(error, [&] { qa::copyTextByAllocator(text(*model), allocate); });
}

const std::string& infoOf(const QXApproxModelImpl& m) { return m.info; }
const std::string& commentOf(const QXApproxModelImpl& m) { return *m.comment; }
const std::string& annotationsOf(const QXApproxModelImpl& m) { return *m.annotations; }
const std::string& metainfoOf(const QXApproxModelImpl& m) { return *m.metainfo; }
std::string logOf(const QXApproxModelImpl& m) { return m.buildLog.text(); }

}  // namespace

QX_API short QXApproxModelGetInfo(const QXApproxModelImpl* model, char* buffer, size_t* size,
                                  QXErrorDescriptionImpl** error) {
  return bufferText(model, buffer, size, error, infoOf);
}

QX_API short QXApproxModelGetComment(const QXApproxModelImpl* model, char* buffer, size_t* size,
                                     QXErrorDescriptionImpl** error) {
  return bufferText(model, buffer, size, error, commentOf);
}

QX_API short QXApproxModelGetAnnotations(const QXApproxModelImpl* model, char* buffer, size_t* size,
                                         QXErrorDescriptionImpl** error) {
  return bufferText(model, buffer, size, error, annotationsOf);
}

QX_API short QXApproxModelGetMetainfo(const QXApproxModelImpl* model, char* buffer, size_t* size,
                                      QXErrorDescriptionImpl** error) {
  return bufferText(model, buffer, size, error, metainfoOf);
}

QX_API short QXApproxModelGetLog(const QXApproxModelImpl* model, char* buffer, size_t* size,
                                 QXErrorDescriptionImpl** error) {
  return bufferText(model, buffer, size, error, logOf);
}

QX_API short QXApproxModelGetInfo2(const QXApproxModelImpl* model, QXApproxAllocator allocate,
                                   QXErrorDescriptionImpl** error) {
  return allocatedText(model, allocate, error, infoOf);
}

QX_API short QXApproxModelGetComment2(const QXApproxModelImpl* model, QXApproxAllocator allocate,
                                      QXErrorDescriptionImpl** error) {
  return allocatedText(model, allocate, error, commentOf);
}

QX_API short QXApproxModelGetAnnotations2(const QXApproxModelImpl* model, QXApproxAllocator allocate,
                                          QXErrorDescriptionImpl** error) {
  return allocatedText(model, allocate, error, annotationsOf);
}

QX_API short QXApproxModelGetMetainfo2(const QXApproxModelImpl* model, QXApproxAllocator allocate,
                                       QXErrorDescriptionImpl** error) {
  return allocatedText(model, allocate, error, metainfoOf);
}

QX_API short QXApproxModelGetLog2(const QXApproxModelImpl* model, QXApproxAllocator allocate,
                                  QXErrorDescriptionImpl** error) {
  return allocatedText(model, allocate, error, logOf);
}

// The JSON documents. A document that cannot be written (a NaN or infinite number) leaves
// the caller's size as it was.

QX_API short QXApproxModelVariablesInfo(const QXApproxModelImpl* model, char* buffer, size_t* size,
                                        QXErrorDescriptionImpl** error) {
  if (!model || !size) return qx::wrongUsage<short>(error, 0);
  return modelCall(error, [&] {
    std::string text;
    if (!qa::variablesInfoText(*model, text)) throw qa::InternalFailure();
    qa::copyTextToBuffer(text, buffer, size);
  });
}

QX_API short QXApproxModelVariablesInfo2(const QXApproxModelImpl* model, QXApproxAllocator allocate,
                                         QXErrorDescriptionImpl** error) {
  if (!model || !allocate) return qx::wrongUsage<short>(error, 0);
  std::string text;
  bool written = false;
  if (!modelCall(error, [&] { written = qa::variablesInfoText(*model, text); })) return 0;
  if (!written) return qx::wrongUsage<short>(error, 0);
  return modelCall(error, [&] { qa::copyTextByAllocator(text, allocate); });
}

QX_API short QXApproxModelTrainingDetails(const QXApproxModelImpl* model, char* buffer, size_t* size,
                                          QXErrorDescriptionImpl** error) {
  if (!model || !size) return qx::wrongUsage<short>(error, 0);
  return modelCall(error, [&] {
    std::string text;
    if (!qa::trainingDetailsText(*model, text)) throw qa::InternalFailure();
    qa::copyTextToBuffer(text, buffer, size);
  });
}

QX_API short QXApproxModelTrainingDetails2(const QXApproxModelImpl* model, QXApproxAllocator allocate,
                                           QXErrorDescriptionImpl** error) {
  if (!model || !allocate) return qx::wrongUsage<short>(error, 0);
  return modelCall(error, [&] {
    std::string text;
    if (!qa::trainingDetailsText(*model, text)) throw qa::InternalFailure();
    // An allocator that gives no memory is a failed sink here: "Internal error.".
    void* block = allocate(text.size() + 1);
    if (!block) throw qa::InternalFailure();
    std::memcpy(block, text.c_str(), text.size() + 1);
  });
}

QX_API short QXApproxModelTrainingDomains(QXApproxModelImpl* model, char* buffer, size_t* size,
                                          QXErrorDescriptionImpl** error) {
  if (!model || !size) return qx::wrongUsage<short>(error, 0);
  return modelCall(error, [&] {
    std::string text;
    if (!qa::trainingDomainsText(*model, text))
      QV_THROW(ex::GeneralAlgorithmError() << ex::ErrMessage("Failed to write JSON data"));
    qa::copyTextToBuffer(text, buffer, size);
  });
}
