#pragma once
// Progress reports of the model library's training code, and its question whether to stop.

#include "core/IPortableUnknown.h"

namespace vex {
namespace qx {

struct IProgress : IPortableUnknown {
  // True when the computation must stop.
  virtual bool isInterrupted() = 0;

  // Stage and amount reports; sinks may ignore them.
  virtual void beginStage(const char* name) = 0;
  virtual void endStage() = 0;
  virtual void setTotal(double total) = 0;
  virtual void setDone(double done) = 0;
  virtual void advance(double amount) = 0;
  virtual void setStatus(const char* text) = 0;
  virtual void suspend() = 0;
  virtual void resume() = 0;

 protected:
  ~IProgress() = default;
};

}  // namespace qx
}  // namespace vex
