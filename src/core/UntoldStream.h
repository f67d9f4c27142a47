#pragma once
// A stream that passes every operation to another one, except that it cannot seek to its
// end, so it cannot tell how many bytes remain: what loaders face on streams that only
// move forward or from their start. Tests and fuzz targets wrap memory streams in it. It
// counts no references and must outlive its users; the inner stream must outlive it.

#include "core/IFile.h"

#include <cstdint>

namespace vex {
namespace qx {

class UntoldStream : public IFile {
 public:
  explicit UntoldStream(IFile* inner) : inner_(inner) {}

  int32_t QueryInterface(const PortableGuid&, void** out) override {
    *out = nullptr;
    return -1;
  }
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  void clearError() override { inner_->clearError(); }
  int32_t isEof() override { return inner_->isEof(); }
  int32_t error() override { return inner_->error(); }
  int32_t flush() override { return inner_->flush(); }
  int32_t getPosition(uint64_t* p) override { return inner_->getPosition(p); }
  int32_t setPosition(const uint64_t* p) override { return inner_->setPosition(p); }
  int32_t read(void* d, int32_t size, int32_t count) override { return inner_->read(d, size, count); }
  int32_t write(const void* s, int32_t size, int32_t count) override { return inner_->write(s, size, count); }
  int32_t seek(int32_t offset, int32_t origin) override {
    return origin == 2 ? kBadStream : inner_->seek(offset, origin);
  }
  int32_t tell() override { return inner_->tell(); }
  int32_t isBinary() override { return inner_->isBinary(); }

 private:
  IFile* inner_;
};

}  // namespace qx
}  // namespace vex
