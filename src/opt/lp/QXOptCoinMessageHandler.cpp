/*
 * Passes COIN-OR messages to an optimizer logger. The constructor fixes the log level once from
 * the logger, its context and the verbosity. After that, print() logs a finished message and
 * checkSeverity() marks a severe one, logging it itself when print() was silent. Both work on the
 * base class's current message and buffer.
 */
#include "opt/lp/QXOptCoinMessageHandler.h"

#include "opt/common/LoggerManager.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <utility>

namespace qx {
namespace opt {

QXOptCoinMessageHandler::QXOptCoinMessageHandler(const EnumWrapper<LoggingFacilityEnum>& facility,
                                                 LoggerDataPtr loggerData, int verbosity)
    : QXOptCoinMessageHandler(LoggerManager::getLogger(facility), std::move(loggerData), verbosity) {}

QXOptCoinMessageHandler::QXOptCoinMessageHandler(LoggerPtr logger, LoggerDataPtr loggerData, int verbosity)
    : logger_(std::move(logger)), loggerData_(std::move(loggerData)) {
  // Computed from the members, because the arguments have already been moved from.
  setLogLevel(computeLogLevel(logger_, loggerData_, verbosity));
}

QXOptCoinMessageHandler::~QXOptCoinMessageHandler() {
  loggerData_.reset();
  logger_.reset();
}

int QXOptCoinMessageHandler::computeLogLevel(LoggerPtr logger, LoggerDataPtr loggerData, int verbosity) {
  // The depth is cut toward zero: 2.7 counts as 2, so verbosity 3 leaves 1. Without context the
  // depth is 0.
  const int depth = loggerData ? static_cast<int>(std::trunc(loggerData->depth())) : 0;
  if (!logger) return 0;
  int cap = 0;
  // Tested from the most detailed level down, since a logger that accepts Trace accepts the
  // coarser levels too.
  if (logger->isEnabled(LoggingLevelEnum::Trace, loggerData)) {
    cap = 4;
  } else if (logger->isEnabled(LoggingLevelEnum::Debug, loggerData)) {
    cap = 3;
  } else if (logger->isEnabled(LoggingLevelEnum::Info, loggerData)) {
    cap = 2;
  } else if (logger->isEnabled(LoggingLevelEnum::Warn, loggerData)) {
    cap = 1;
  }
  return std::max(0, std::min(verbosity - depth, cap));
}

int QXOptCoinMessageHandler::print() {
  if (!logger_ || logLevel() == 0) return 0;
  LoggingLevelEnum level = LoggingLevelEnum::Trace;
  switch (currentMessage().severity()) {
    case 'S':
    case 'E':
      level = LoggingLevelEnum::Warn;
      break;
    case 'W':
      level = LoggingLevelEnum::Info;
      break;
    default:
      break;
  }
  // The threshold is asked again because it may have changed since construction. The text goes in
  // as an argument, so percent signs in it are not read as placeholders.
  if (logger_->isEnabled(level, loggerData_))
    logger_->write(level, (qv::toolbox::text::classicFormat("%1%") % messageBuffer()).str());
  return 0;
}

// Replaces the base class's check, which aborts the process on severity 'S'.
void QXOptCoinMessageHandler::checkSeverity() {
  if (currentMessage().severity() != 'S') return;
  // Logged here even when print() kept quiet: the call that raised it will fail.
  if (logger_ && logLevel() == 0 && logger_->isEnabled(LoggingLevelEnum::Warn, loggerData_)) {
    logger_->write(LoggingLevelEnum::Warn, (qv::toolbox::text::classicFormat("%1%") % messageBuffer()).str());
  }
  // Set even without a logger, so the failure still reaches the caller through severe().
  severe_ = true;
}

// Does not look at logLevel(), so a failure is logged even at verbosity 0.
void QXOptCoinMessageHandler::reportFailure(const std::string& text) {
  severe_ = true;
  if (logger_ && logger_->isEnabled(LoggingLevelEnum::Warn, loggerData_)) logger_->write(LoggingLevelEnum::Warn, text);
}

void QXOptCoinMessageHandler::reportInfeasible(const std::string& text) {
  if (logger_ && logger_->isEnabled(LoggingLevelEnum::Debug, loggerData_))
    logger_->write(LoggingLevelEnum::Debug, text);
}

CoinMessageHandler* QXOptCoinMessageHandler::clone() const {
  // The copy keeps the log level and shares the logger; the caller owns it.
  auto* copy = new QXOptCoinMessageHandler(*this);
  copy->severe_ = false;  // a clone serves another call
  return copy;
}

}  // namespace opt
}  // namespace qx
