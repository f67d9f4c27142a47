#pragma once
// The optimizer's COIN-OR message routing for a Cbc run whose callbacks go through a
// callback frame: printing and the severity test run under the frame's mutex, and a
// failure of the logger is kept by the frame. Included by this module's sources only.

#include "opt/lp/QXOptCoinMessageHandler.h"
#include "opt/mip/CbcCallbackFrame.h"

namespace qx::opt {

// The optimizer's COIN-OR message routing under the callback mutex; a failure of the
// logger is kept by the frame.
class LockedMessageHandler : public QXOptCoinMessageHandler {
 public:
  LockedMessageHandler(LoggerPtr logger, LoggerDataPtr loggerData, int verbosity, CbcCallbackFrame& frame)
      : QXOptCoinMessageHandler(std::move(logger), std::move(loggerData), verbosity), frame_(frame) {}
  CoinMessageHandler* clone() const override { return new LockedMessageHandler(*this); }
  int print() override {
    int result = 0;
    frame_.run([&] { result = QXOptCoinMessageHandler::print(); }, [] {});
    return result;
  }
  void checkSeverity() override {
    std::lock_guard<std::recursive_mutex> lock(frame_.mutex());
    QXOptCoinMessageHandler::checkSeverity();
  }
  void reportFailure(const std::string& text) override {
    frame_.run([&] { QXOptCoinMessageHandler::reportFailure(text); }, [] {});
  }

 private:
  CbcCallbackFrame& frame_;
};

}  // namespace qx::opt
