#pragma once
// The byte stream interface through which all stored data travels. Results are
// errno-style codes (22 invalid argument, 9 bad stream) and item counts, never exceptions.

#include "core/IPortableUnknown.h"

#include <cstdint>

namespace vex {
namespace qx {

struct IFile : IPortableUnknown {
  static constexpr int32_t kInvalidArgument = 22;
  static constexpr int32_t kBadStream = 9;

  virtual void clearError() = 0;
  virtual int32_t isEof() = 0;
  virtual int32_t error() = 0;
  virtual int32_t flush() = 0;
  virtual int32_t getPosition(uint64_t* position) = 0;
  virtual int32_t setPosition(const uint64_t* position) = 0;
  // Whole items moved.
  virtual int32_t read(void* destination, int32_t size, int32_t count) = 0;
  virtual int32_t write(const void* source, int32_t size, int32_t count) = 0;
  // origin: 0 from the start, 1 from the current position, 2 from the end.
  virtual int32_t seek(int32_t offset, int32_t origin) = 0;
  virtual int32_t tell() = 0;
  virtual int32_t isBinary() = 0;

 protected:
  ~IFile() = default;
};

}  // namespace qx
}  // namespace vex
