/*
 * Filters log messages by level and nesting depth, formats them and hands them to a logger's
 * appenders. The free log functions accept a null logger and pass through one helper that asks
 * isEnabled before calling write. From info upwards they can also record the message in a
 * diagnostic sink, whatever the logger's level. LoggerData carries a depth that grows from parent
 * to child and shifts the level a message needs. The appender list stays ordered by type, with one
 * appender for each type.
 */
#include "opt/common/Logger.h"

#include "opt/common/LoggerManager.h"
#include "toolbox/parallel/Platform.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace qx {
namespace opt {
namespace {

using Level = Logger::Level;

// Checks the level because write does not; write in turn checks the appenders.
void writeIfEnabled(const Logger& logger, Level level, const std::string& message, const LoggerDataPtr& data) {
  if (logger.isEnabled(level, data)) logger.write(level, message);
}

void logAt(Level level, const LoggerPtr& logger, const LoggerDataPtr& data, const std::string& message) {
  if (logger) writeIfEnabled(*logger, level, message, data);
}

// The sink is independent of the logger: it gets the message even when the logger is null or
// disabled for this level. The facility prefix is added only when there is a logger to take it
// from.
void logAndRecord(Level level, DiagnosticSeverityEnum severity, const LoggerPtr& logger, const LoggerDataPtr& data,
                  const std::string& message, DiagnosticSinkInterface* sink) {
  logAt(level, logger, data, message);
  if (sink)
    sink->addDiagnostic(severity, logger ? std::string(logger->facility().toString()) + ": " + message : message);
}

}  // namespace

// Adds the manager's current step to the parent's depth, or to 0 without a parent. With a step of
// 0.4, a root gets 0.4, its child 0.8 and a grandchild 1.2. The step is read at creation, so
// nested data may be built from different steps.
std::shared_ptr<const LoggerData> LoggerData::create(const std::shared_ptr<const LoggerData>& parent) {
  const double base = parent ? parent->depth() : 0.0;
  return std::make_shared<const LoggerData>(base + LoggerManager::instance()->loggerDepth());
}

Logger::Logger(Facility facility) : facility_(facility) {}

bool Logger::isEnabled(Level level, const LoggerDataPtr& data) const {
  if (!enabled_) return false;
  const double depth = data ? data->depth() : 0.0;
  // In the default rounding mode ties go to the even number: 2.5 becomes 2, but 3.5 becomes 4.
  const double threshold = std::nearbyint(static_cast<double>(level_.value()) + depth);
  return static_cast<double>(level.value()) >= threshold;
}

// True only if the level passes and at least one appender takes it, so a logger without appenders
// gives false.
bool Logger::writes(Level level, const LoggerDataPtr& data) const {
  return isEnabled(level, data) &&
         std::any_of(appenders_.begin(), appenders_.end(), [&](const auto& a) { return a->writes(level); });
}

void Logger::trace(const std::string& message, const LoggerDataPtr& data) const {
  writeIfEnabled(*this, LoggingLevelEnum::Trace, message, data);
}
void Logger::debug(const std::string& message, const LoggerDataPtr& data) const {
  writeIfEnabled(*this, LoggingLevelEnum::Debug, message, data);
}
void Logger::info(const std::string& message, const LoggerDataPtr& data) const {
  writeIfEnabled(*this, LoggingLevelEnum::Info, message, data);
}
void Logger::warn(const std::string& message, const LoggerDataPtr& data) const {
  writeIfEnabled(*this, LoggingLevelEnum::Warn, message, data);
}
void Logger::error(const std::string& message, const LoggerDataPtr& data) const {
  writeIfEnabled(*this, LoggingLevelEnum::Error, message, data);
}
void Logger::fatal(const std::string& message, const LoggerDataPtr& data) const {
  writeIfEnabled(*this, LoggingLevelEnum::Fatal, message, data);
}

// Does not consult isEnabled, so callers must do that first. Returns before any formatting when no
// appender takes the level, which includes an empty list.
void Logger::write(Level level, const std::string& message) const {
  if (std::none_of(appenders_.begin(), appenders_.end(), [&](const auto& a) { return a->writes(level); })) return;
  const uint32_t osThread = qv::toolbox::parallel::details::currentThreadId();
  const bool showThread = LoggerManager::instance()->showThread();
  char head[96];
  // The widths are minimums that right-align short names, so the message text lines up between
  // lines.
  int headLength = std::snprintf(head, sizeof head, "[%20s] [%5s] ", facility_.toString(), level.toString());
  if (showThread) {
    headLength += std::snprintf(head + headLength, sizeof head - static_cast<size_t>(headLength), "[%x] ",
                                static_cast<unsigned>(osThread));
  }
  std::string text;
  text.reserve(message.size() + static_cast<size_t>(headLength) + 2);
  // Each line of the message gets its own head: "a\nb" becomes two headed lines. An empty message
  // still gives one line with just the head, and a trailing newline adds such a line at the end.
  size_t begin = 0;
  for (;;) {
    const size_t end = message.find('\n', begin);
    text.append(head, static_cast<size_t>(headLength));
    text.append(message, begin, end == std::string::npos ? std::string::npos : end - begin);
    text += '\n';
    if (end == std::string::npos) break;
    begin = end + 1;
  }
  // One accepting appender is enough to get here, and then all of them receive the text; the level
  // goes along with it.
  for (const auto& appender : appenders_) appender->append(level, text);
}

void Logger::addAppender(std::shared_ptr<AppenderInterface> appender) {
  if (!appender) return;
  // The list is ordered by type, one of each: the new one goes after the lower types, and a
  // type already there keeps its appender.
  const int type = static_cast<int>(appender->type().value());
  // Stops at the first type equal or higher, so one comparison settles whether the type is taken.
  // With types 1 and 3 present, a 2 goes before the 3, and another 3 is dropped. To replace an
  // appender, call removeAppenders for its type first.
  const auto at = std::find_if(appenders_.begin(), appenders_.end(),
                               [type](const auto& a) { return static_cast<int>(a->type().value()) >= type; });
  if (at != appenders_.end() && static_cast<int>((*at)->type().value()) == type) return;
  appenders_.insert(at, std::move(appender));
}

// The remaining appenders keep their order, which addAppender's search relies on.
void Logger::removeAppenders(int type) {
  appenders_.erase(std::remove_if(appenders_.begin(), appenders_.end(),
                                  [type](const auto& a) { return static_cast<int>(a->type().value()) == type; }),
                   appenders_.end());
}

void logTrace(const LoggerPtr& logger, const LoggerDataPtr& data, const std::string& message) {
  logAt(LoggingLevelEnum::Trace, logger, data, message);
}
// The format is rendered before the level is checked, so its cost, and any exception for missing
// arguments, arises even with a null or disabled logger. The other boost::format overloads behave
// the same way.
void logTrace(const LoggerPtr& logger, const LoggerDataPtr& data, const boost::format& message) {
  logAt(LoggingLevelEnum::Trace, logger, data, message.str());
}
void logDebug(const LoggerPtr& logger, const LoggerDataPtr& data, const std::string& message) {
  logAt(LoggingLevelEnum::Debug, logger, data, message);
}
void logDebug(const LoggerPtr& logger, const LoggerDataPtr& data, const boost::format& message) {
  logAt(LoggingLevelEnum::Debug, logger, data, message.str());
}
void logInfo(const LoggerPtr& logger, const LoggerDataPtr& data, const std::string& message,
             DiagnosticSinkInterface* sink) {
  logAndRecord(LoggingLevelEnum::Info, DIAGNOSTIC_INFO, logger, data, message, sink);
}
void logInfo(const LoggerPtr& logger, const LoggerDataPtr& data, const boost::format& message,
             DiagnosticSinkInterface* sink) {
  logAndRecord(LoggingLevelEnum::Info, DIAGNOSTIC_INFO, logger, data, message.str(), sink);
}
void logWarning(const LoggerPtr& logger, const LoggerDataPtr& data, const std::string& message,
                DiagnosticSinkInterface* sink) {
  logAndRecord(LoggingLevelEnum::Warn, DIAGNOSTIC_WARNING, logger, data, message, sink);
}
void logWarning(const LoggerPtr& logger, const LoggerDataPtr& data, const boost::format& message,
                DiagnosticSinkInterface* sink) {
  logAndRecord(LoggingLevelEnum::Warn, DIAGNOSTIC_WARNING, logger, data, message.str(), sink);
}
void logError(const LoggerPtr& logger, const LoggerDataPtr& data, const std::string& message,
              DiagnosticSinkInterface* sink) {
  logAndRecord(LoggingLevelEnum::Error, DIAGNOSTIC_ERROR, logger, data, message, sink);
}
void logError(const LoggerPtr& logger, const LoggerDataPtr& data, const boost::format& message,
              DiagnosticSinkInterface* sink) {
  logAndRecord(LoggingLevelEnum::Error, DIAGNOSTIC_ERROR, logger, data, message.str(), sink);
}
// Fatal messages reach the sink with error severity, so there only the text can set them apart
// from logError's.
void logFatal(const LoggerPtr& logger, const LoggerDataPtr& data, const std::string& message,
              DiagnosticSinkInterface* sink) {
  logAndRecord(LoggingLevelEnum::Fatal, DIAGNOSTIC_ERROR, logger, data, message, sink);
}
void logFatal(const LoggerPtr& logger, const LoggerDataPtr& data, const boost::format& message,
              DiagnosticSinkInterface* sink) {
  logAndRecord(LoggingLevelEnum::Fatal, DIAGNOSTIC_ERROR, logger, data, message.str(), sink);
}

void logAtLevel(Logger& logger, const EnumWrapper<LoggingLevelEnum>& level, boost::format& message,
                LoggerDataPtr data) {
  // Rendered even if the level is disabled. boost::format drops its old arguments when fed again
  // after str(), so a caller can reuse the same object either way.
  const std::string text = message.str();
  if (logger.isEnabled(level, data)) logger.write(level, text);
}

}  // namespace opt
}  // namespace qx
