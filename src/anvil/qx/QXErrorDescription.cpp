// Exported functions of the error descriptions.

#include "anvil/QXCore.h"
#include "anvil/qx/CBoundary.h"

#include <new>

using qv::k4core::qx::catchAllFrame;
using qv::k4core::qx::copyOutText;

extern "C" {

// The caller owns the result and releases it with QXErrorDescriptionFree.
QX_API QXErrorDescriptionImpl* QXErrorDescriptionCreate(short code, const char* message) {
  return catchAllFrame<QXErrorDescriptionImpl*>(nullptr, [&]() -> QXErrorDescriptionImpl* {
    QXErrorDescriptionImpl* d = new QXErrorDescriptionImpl;
    d->code = code;
    // Copying the text can throw while only this raw pointer holds the object, so it is deleted
    // before the exception goes on to catchAllFrame.
    try {
      // A null message leaves the text empty; std::string must not be assigned from a null
      // pointer.
      if (message) d->message = message;
    } catch (...) {
      delete d;
      throw;
    }
    return d;
  });
}

QX_API short QXErrorDescriptionFree(QXErrorDescriptionImpl* description) {
  if (!description) return 0;
  delete description;
  return 1;
}

// When the answer is 0, nothing is written through code.
QX_API short QXErrorDescriptionGetErrorCode(const QXErrorDescriptionImpl* description, short* code) {
  if (!description || !code) return 0;
  *code = description->code;
  return 1;
}

QX_API short QXErrorDescriptionGetMessage(const QXErrorDescriptionImpl* description, char* buffer, size_t* size) {
  if (!description) return 0;
  return copyOutText(description->message, buffer, size);
}

}  // extern "C"
