#pragma once
// The diagnostic log file named by "QUORVEL_LUMEN_LOG_FILENAME": one process-wide file,
// created anew (or emptied) at the first message of the process, one line per message.
// The variable is read once per process, at the first message or the first
// debugLogEnabled(), whichever comes first.

#include <string>

namespace qv {
namespace toolbox {

// True when the variable was set when the process first asked: messages go to the file.
bool debugLogEnabled();
// Writes "[tag thread-id HH:MM:SS] message" when the variable is set; else nothing.
void debugLog(const std::string& tag, const std::string& message);
// The message line, with its line break.
std::string formatLogLine(const std::string& tag, const std::string& message);
// Writes a line under the log mutex, opening the file on the first call of the process.
void writeLogLine(const std::string& line);
// Creates or empties the file and writes its first line; false when it cannot be opened.
bool openLogFile(const std::string& fileName);

}  // namespace toolbox
}  // namespace qv
