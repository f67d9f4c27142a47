// The diagnostic log file named by "QUORVEL_LUMEN_LOG_FILENAME".

#include "toolbox/parallel/DebugLog.h"

#include "toolbox/parallel/Environment.h"
#include "toolbox/parallel/Platform.h"

#include <cstdio>
#include <ctime>
#include <fstream>
#include <locale>
#include <mutex>
#include <stdexcept>

namespace qv {
namespace toolbox {

namespace {

const char* const kLogVariable = "QUORVEL_LUMEN_LOG_FILENAME";
// Fixed English names keep the date line independent of the host's locale.
const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Guards the opened flag and the stream below; writeLogLine holds it for its whole body.
std::mutex gLogMutex;
bool gLogOpened = false;
std::ofstream gLogFile;

std::tm localNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  // The reentrant form fills the caller's structure, so threads formatting lines at once share no
  // buffer.
  if (!localtime_r(&now, &local)) throw std::runtime_error("could not convert calendar time to local time");
  return local;
}

std::string timeOfDay(const std::tm& t) {
  char text[16];
  std::snprintf(text, sizeof(text), "%02d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec);
  return text;
}

}  // namespace

std::string formatLogLine(const std::string& tag, const std::string& message) {
  const std::string time = timeOfDay(localNow());
  return "[" + tag + " " + std::to_string(parallel::details::currentThreadId()) + " " + time + "] " + message + "\n";
}

// Takes no lock itself: writeLogLine calls it with the mutex held, and another caller must keep
// writers away.
bool openLogFile(const std::string& fileName) {
  const std::tm t = localNow();
  gLogFile.open(fileName, std::ios::out | std::ios::trunc);
  if (!gLogFile.is_open()) return false;
  // The process number in the C locale's digits, whatever the host's C++ global locale.
  gLogFile.imbue(std::locale::classic());
  char date[32];
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 print as 2024 and Jan.
  std::snprintf(date, sizeof(date), "%04d-%s-%02d ", t.tm_year + 1900, kMonths[t.tm_mon % 12], t.tm_mday);
  gLogFile << "Log started at " << date << timeOfDay(t) << " in process " << parallel::details::currentProcessId()
           << "\n";
  gLogFile.flush();
  return true;
}

void writeLogLine(const std::string& line) {
  std::lock_guard<std::mutex> lock(gLogMutex);
  if (!gLogOpened) {
    // Throws when the variable is missing, leaving the flag unset; debugLog avoids this by
    // checking first.
    const std::string name = Environment::get(kLogVariable);
    openLogFile(name);
    gLogOpened = true;  // a file that cannot be opened is not retried
  }
  if (gLogFile.is_open()) {
    gLogFile << line;
    // Flushed per line, so lines already written survive if the process then crashes.
    gLogFile.flush();
  }
}

bool debugLogEnabled() {
  // Initialised once, even with several threads asking; later changes to the environment have no
  // effect.
  static const bool enabled = Environment::isSet(kLogVariable);
  return enabled;
}

void debugLog(const std::string& tag, const std::string& message) {
  if (!debugLogEnabled()) return;
  writeLogLine(formatLogLine(tag, message));
}

}  // namespace toolbox
}  // namespace qv
