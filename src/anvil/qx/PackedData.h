#pragma once
// Reading and writing values in a caller's packed argument buffer: values lie back to
// back in native byte order without padding, so every access is an unaligned copy.

#include "toolbox/exception/Exception.h"

#include <cstring>

namespace qv {
namespace k4core {
namespace qx {
namespace data {

// A null position pointer, or a position that is itself null, is refused before any
// access: the caller's area cannot start at address zero.
inline void requireBuffer(void** buffer) {
  namespace ex = qv::toolbox::exception;
  if (!buffer) QV_THROW(ex::NullPointerException() << ex::ErrName("buffer"));
  if (!*buffer) QV_THROW(ex::NullPointerException() << ex::ErrName("*buffer"));
}

// Reads a T at the position and advances the position past it.
template <class T>
T extractScalar(void** buffer) {
  requireBuffer(buffer);
  T value;
  std::memcpy(&value, *buffer, sizeof(T));
  *buffer = static_cast<unsigned char*>(*buffer) + sizeof(T);
  return value;
}

// Writes a T at the position and advances the position past it.
template <class T>
void writeScalar(void** buffer, const T& value) {
  requireBuffer(buffer);
  std::memcpy(*buffer, &value, sizeof(T));
  *buffer = static_cast<unsigned char*>(*buffer) + sizeof(T);
}

}  // namespace data
}  // namespace qx
}  // namespace k4core
}  // namespace qv
