#pragma once
// Sink for the text messages of the model library's training code.

#include "core/IPortableUnknown.h"

#include <cstdint>

namespace vex {
namespace qx {

struct ILog : IPortableUnknown {
  // Levels of this interface. Warn and Info stand in the other order than in the levels of
  // the library's own loggers.
  enum ELogLevel : int32_t { Debug = 0, Warn = 1, Info = 2, Error = 3, Fatal = 4, Silent = 32 };

  // Lowest level the sink records.
  virtual int32_t minimumLevel() = 0;
  // Bit mask of the levels the sink records (bit n for level n).
  virtual int32_t levelMask() = 0;
  // Hands buffered messages on.
  virtual void flush() = 0;

  virtual void log(ELogLevel level, const char* text) = 0;
  virtual void log(ELogLevel level, const wchar_t* text) = 0;
  // The wide log at Debug, Info, Warn and Error.
  virtual void debug(const wchar_t* text) = 0;
  virtual void info(const wchar_t* text) = 0;
  virtual void warn(const wchar_t* text) = 0;
  virtual void error(const wchar_t* text) = 0;

 protected:
  ~ILog() = default;
};

}  // namespace qx
}  // namespace vex
