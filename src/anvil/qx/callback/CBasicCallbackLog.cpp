/*
 * Funnels log messages and progress questions into the owner's deliver hook, under a recursive
 * lock with a time limit. Wide text is converted first. The answer of the latest delivery is
 * remembered as a stop flag, which a progress question checks before and after it asks the owner.
 */
#include "anvil/qx/callback/CBasicCallbackLog.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace vex {
namespace qx {
namespace common {

namespace {

// Multibyte text of the current locale; empty when the text is null or does not convert.
std::string narrowed(const wchar_t* text) {
  if (!text || !*text) return std::string();
  // A first pass without a target measures the bytes, excluding the terminator; hence the extra
  // byte in the buffer.
  const std::size_t measured = std::wcstombs(nullptr, text, 0);
  if (measured == static_cast<std::size_t>(-1)) return std::string();
  std::vector<char> buffer(measured + 1, '\0');
  const std::size_t written = std::wcstombs(buffer.data(), text, buffer.size());
  if (written == static_cast<std::size_t>(-1)) return std::string(buffer.data(), std::strlen(buffer.data()));
  return std::string(buffer.data(), written);
}

}  // namespace

int32_t CBasicCallbackLog::nonDelegatingQueryInterface(const PortableGuid& iid, void** out) {
  if (iid == IID_ILog) return answer(static_cast<ILog*>(this), out);
  if (iid == IID_IProgress) return answer(static_cast<IProgress*>(this), out);
  return CUnknown::nonDelegatingQueryInterface(iid, out);
}

bool CBasicCallbackLog::deliverLocked(int level, const char* text) {
  // After the time-out the call is dropped and the stop flag keeps its earlier value. The owning
  // thread may enter again, so deliver can itself log here.
  if (!lock_.try_lock_for(lockTimeout_)) return false;
  try {
    // Messages overwrite the flag too, so an owner whose stop must last has to remember it itself.
    stopRequested_.store(deliver(level, text) == 0);
  } catch (...) {
    lock_.unlock();
    throw;
  }
  lock_.unlock();
  return true;
}

void CBasicCallbackLog::log(ELogLevel level, const char* text) { deliverLocked(mapLevel(level), text ? text : ""); }

void CBasicCallbackLog::log(ELogLevel level, const wchar_t* text) {
  const std::string converted = narrowed(text);
  deliverLocked(mapLevel(level), converted.c_str());
}

bool CBasicCallbackLog::isInterrupted() {
  if (stopRequested_.load()) return true;
  deliverLocked(progressLevel(), nullptr);
  return stopRequested_.load();
}

}  // namespace common
}  // namespace qx
}  // namespace vex
