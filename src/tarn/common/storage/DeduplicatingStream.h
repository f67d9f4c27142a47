#pragma once
// The stream through which the fields of a stored composite model go: the given stream
// when it de-duplicates records already, else a de-duplicating stream over it, held for
// the duration of the save or load.

#include "core/IFile.h"
#include "core/PortableComPtr.h"
#include "tarn/common/storage/SmartFileStream.h"

namespace qv {
namespace k4core {
namespace model {
namespace details {

inline vex::qx::PortableComPtr<vex::qx::IFile> deduplicatingStream(vex::qx::IFile* file) {
  vex::qx::PortableComPtr<vex::qx::IFile> s;
  if (SmartFileStream::fromFile(file))
    s = file;
  else
    s.attach(SmartFileStream::create(file));
  return s;
}

}  // namespace details
}  // namespace model
}  // namespace k4core
}  // namespace qv
