#pragma once
// A window onto a stretch of another stream. The window has no position of its own: it
// moves the parent's position and reports positions relative to its beginning.

#include "core/CUnknown.h"
#include "core/IFile.h"
#include "core/PortableComPtr.h"

#include <cstdint>

namespace qv {
namespace toolbox {

class FileRange : public vex::qx::com_impl::CUnknown, public vex::qx::IFile {
 public:
  // A window of length bytes from the parent's current position; null for a null parent
  // or when out of memory. The window holds one reference on the parent.
  static vex::qx::IFile* create(vex::qx::IFile* parent, uint64_t length);

  int32_t nonDelegatingQueryInterface(const vex::qx::PortableGuid& iid, void** out) override;

  void clearError() override;
  int32_t isEof() override;
  int32_t error() override;
  int32_t flush() override;
  int32_t getPosition(uint64_t* position) override;
  int32_t setPosition(const uint64_t* position) override;
  int32_t read(void* destination, int32_t size, int32_t count) override;
  // A window is never written through: it stores nothing and returns 0 items.
  int32_t write(const void* source, int32_t size, int32_t count) override;
  // From the end (origin 2), the end is the parent's end when the parent holds fewer
  // bytes than the window's length.
  int32_t seek(int32_t offset, int32_t origin) override;
  int32_t tell() override;
  int32_t isBinary() override;

 protected:
  FileRange(vex::qx::IFile* parent, uint64_t begin, uint64_t end);

 private:
  int32_t moveParent(uint64_t target);

  vex::qx::PortableComPtr<vex::qx::IFile> parent_;
  uint64_t begin_;
  uint64_t end_;
};

}  // namespace toolbox
}  // namespace qv
