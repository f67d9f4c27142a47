#pragma once
// Routes the messages of the COIN-OR libraries into one optimizer logger, never to the
// console, and asks them for no more detail than the logger keeps. A severe message
// never stops the process: it is logged at Warn and marks the handler, so that the code
// that ran the COIN-OR call reports that call as failed (severe()).
//
// This header includes COIN-OR's; only the modules that run COIN-OR models include it.

#include "opt/common/Logger.h"

#include <coin/CoinMessageHandler.hpp>

#include <memory>
#include <string>

namespace qx {
namespace opt {

class QXOptCoinMessageHandler : public CoinMessageHandler {
 public:
  // The process-wide logger of the facility.
  QXOptCoinMessageHandler(const EnumWrapper<LoggingFacilityEnum>& facility, LoggerDataPtr loggerData, int verbosity);
  QXOptCoinMessageHandler(LoggerPtr logger, LoggerDataPtr loggerData, int verbosity);
  QXOptCoinMessageHandler(const QXOptCoinMessageHandler&) = default;
  QXOptCoinMessageHandler& operator=(const QXOptCoinMessageHandler&) = default;
  ~QXOptCoinMessageHandler() override;

  // max(0, min(verbosity − depth, the most detailed level the logger accepts: Trace 4,
  // Debug 3, Info 2, Warn 1, none 0)); 0 without a logger.
  static int computeLogLevel(LoggerPtr logger, LoggerDataPtr loggerData, int verbosity);

  int print() override;
  // Never aborts: a severe message is logged at Warn and marks the handler.
  void checkSeverity() override;
  // A handler sharing the logger and its context.
  CoinMessageHandler* clone() const override;

  // A failure of the optimizer's own around a COIN-OR call (a model it does not hand over):
  // logged at Warn and marked as a severe message is.
  virtual void reportFailure(const std::string& text);
  // An answer of the optimizer's own around a COIN-OR call (a model found infeasible before
  // it is handed over): logged at Debug, not marked.
  void reportInfeasible(const std::string& text);

  // True once a severe message has been seen.
  bool severe() const { return severe_; }
  void resetSevere() { severe_ = false; }

 private:
  LoggerPtr logger_;
  LoggerDataPtr loggerData_;
  bool severe_ = false;
};

}  // namespace opt
}  // namespace qx
