#pragma once
// The argument checks of the stored-model readers and writers, shared by the model kinds
// kept in model files.

#include "core/IFile.h"
#include "core/PortableComPtr.h"

#include <cstdint>

namespace qv {
namespace k4core {
namespace qxapprox {

// WrongArgumentException for a null stream or one not opened in binary mode.
void checkInputStream(vex::qx::IFile* stream);
void checkOutputStream(vex::qx::IFile* stream);
// A read-only stream over a caller's stored model, read in place; WrongArgumentException
// for empty or null data.
vex::qx::PortableComPtr<vex::qx::IFile> readOnlyModelStream(const void* data, uint64_t size);

}  // namespace qxapprox
}  // namespace k4core
}  // namespace qv
